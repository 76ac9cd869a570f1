// The profile chooser's rows, choosing and collapse state, its sizing, and the key filters and
// focus-out checks of the Settings dialog's editable boxes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ProfileChooser.h"
#include "app/SettingsStore.h"
#include "support/app_fixture.h"

namespace orvo {
namespace {

using testing::AppFolders;
using ChooserTest = AppFolders;

// Gives the rows' codes top to bottom, so a whole expand or collapse is checked by one vector
// comparison; header codes 0, 1 and 2 come out as -1, -2 and -3.
std::vector<int> Codes(const TProfileChooserModel& model) {
  std::vector<int> codes;
  // Headers as -1 - category, so that they read apart from profile codes.
  for (const TChooserRow& row : model.Rows())
    codes.push_back(row.Info.IsCategory ? -1 - row.Info.Code : row.Info.Code);
  return codes;
}

// With no settings file, Fill shows only the five category headers, each collapsed and numbered 0
// to 4 in list order, and the current profile is the iPod one with code 1.
TEST_F(ChooserTest, WithoutSettingsEveryHeaderCollapsedAndTheListSizedForThem) {
  TProfileChooserModel model(TChooserMode::Main, SettingsPath());
  model.Fill();
  ASSERT_EQ(model.Count(), 5);
  const char* names[] = {"Flash Video", "General Video formates", "General Audio formates",
                         "Modern Video", "Modern Audio"};
  for (int i = 0; i < 5; ++i) {
    const TChooserRow& row = model.Rows()[size_t(i)];
    EXPECT_EQ(row.Text, names[i]);
    EXPECT_TRUE(row.Info.IsCategory);
    EXPECT_FALSE(row.Info.IsFormat);
    EXPECT_TRUE(row.Info.Collapsed);
    EXPECT_EQ(row.Info.Code, i);
  }
  // Five rows give a height of 5 x 20 + 20 = 120 and a top of 409 - 120 = 289, the same rule the
  // placement table below follows.
  EXPECT_EQ(MainFillPlacement(model.Count()), (TListPlacement{409 - 120, 120}));
  EXPECT_EQ(model.StoredBoxName(), "Apple iPod Video MPEG-4 Movie (*.mp4)");
  EXPECT_EQ(model.CurrentName(), "iPod Video MPEG-4");
  EXPECT_EQ(model.CurrentCode(), 1);
}

TEST_F(ChooserTest, ExpandingInsertsTheCategoryBelowItsHeaderAndCollapsingRemovesExactlyThose) {
  TProfileChooserModel model(TChooserMode::Main, SettingsPath());
  model.Fill();
  // Flash first, so that the video header no longer stands at its filled position.
  ASSERT_EQ(model.Press(0, 5), TProfileChooserModel::TPress::Toggled);
  EXPECT_EQ(Codes(model), (std::vector<int>{-1, 0, 1, -2, -3, -4, -5}));
  // Row 3 is now the video header, pushed down by Flash's two profiles; x = 19 still toggles,
  // while x = 20 does nothing in the next test.
  ASSERT_EQ(model.Press(3, 19), TProfileChooserModel::TPress::Toggled);
  EXPECT_EQ(Codes(model),
            (std::vector<int>{-1, 0, 1, -2, 100, 101, 102, 103, 104, 105, 106, 107, 108, 109, -3,
                              -4, -5}));
  EXPECT_EQ(model.Rows()[4].Text, "MPEG-1 Video (*.mpg)");
  EXPECT_TRUE(model.Rows()[4].Info.IsFormat);
  EXPECT_FALSE(model.Rows()[3].Info.Collapsed);
  model.ToggleHeader(14);  // audio, below the video rows
  // The 17 rows gain audio's seven profiles, 200 to 206, which fill rows 15 to 21 below the audio
  // header at 14.
  ASSERT_EQ(model.Count(), 24);
  EXPECT_EQ(model.Rows()[21].Info.Code, 206);

  // Collapsing video drops exactly its ten rows, so the still open audio header moves up from row
  // 14 to row 4.
  ASSERT_TRUE(model.ToggleHeader(3));
  EXPECT_EQ(Codes(model),
            (std::vector<int>{-1, 0, 1, -2, -3, 200, 201, 202, 203, 204, 205, 206, -4, -5}));
  EXPECT_TRUE(model.Rows()[3].Info.Collapsed);
  // A profile row is no header.
  EXPECT_FALSE(model.ToggleHeader(1));
}

TEST_F(ChooserTest, PressOnAHeaderOutsideTheExpanderColumnDoesNothing) {
  TProfileChooserModel model(TChooserMode::Main, SettingsPath());
  model.Fill();
  // x = 20 and x = 200 lie past the expander column, where a press on a header changes nothing.
  EXPECT_EQ(model.Press(1, 20), TProfileChooserModel::TPress::Nothing);
  EXPECT_EQ(model.Press(1, 200), TProfileChooserModel::TPress::Nothing);
  EXPECT_EQ(model.Press(7, 5), TProfileChooserModel::TPress::Nothing);  // no such row
  EXPECT_EQ(model.Count(), 5);
  EXPECT_TRUE(model.Rows()[1].Info.Collapsed);
  EXPECT_FALSE(TIniFile(SettingsPath()).SectionExists(kSettingsSection));
}

TEST_F(ChooserTest, ChoosingWritesTheProfileInTheMainWindowOnly) {
  for (TChooserMode mode : {TChooserMode::Main, TChooserMode::Settings}) {
    // Each mode starts with no settings file, so values written in the Main pass cannot pass for
    // the Settings pass's.
    std::filesystem::remove(SettingsPath());
    TProfileChooserModel model(mode, SettingsPath());
    model.Fill();
    // Opening Flash puts its two profiles on rows 1 and 2; row 2 is the one with code 1.
    model.ToggleHeader(0);
    // A press anywhere on a profile row chooses it, the expander column included.
    ASSERT_EQ(model.Press(2, 3), TProfileChooserModel::TPress::Chosen);
    EXPECT_EQ(model.CurrentName(), "Flash SWF Format (*.swf)");
    EXPECT_EQ(model.CurrentCode(), 1);
    const TIniFile settings(SettingsPath());
    if (mode == TChooserMode::Main) {
      EXPECT_EQ(settings.ReadString(kSettingsSection, "FormatName", ""), "Flash SWF Format (*.swf)");
      EXPECT_EQ(settings.ReadString(kSettingsSection, "FormatCode", ""), "1");
    } else {
      EXPECT_FALSE(settings.ValueExists(kSettingsSection, "FormatName"));
      EXPECT_FALSE(settings.ValueExists(kSettingsSection, "FormatCode"));
    }
  }
}

TEST_F(ChooserTest, StoredNameSelectsItsRowTrimmedAndAnUnknownNameNone) {
  TIniFile settings(SettingsPath());
  // Key 2 is the audio category's code, and false stores it as open, so after Fill its seven
  // profiles take rows 3 to 9 and WAV lands on row 7.
  settings.WriteBool(kListStateSection, "2", false);
  TProfileChooserModel model(TChooserMode::Main, SettingsPath());
  model.Fill();
  EXPECT_EQ(model.FindRow("  WAV - Waveform Audio (*.wav) "), 7);
  EXPECT_EQ(model.FindRow("General Audio formates"), 2);
  // Only rows in the list count: the video category is collapsed.
  EXPECT_EQ(model.FindRow("AVI Video (*.avi)"), -1);
  // The name is written after Fill and StoredBoxName still returns it; this short form matches no
  // row's text, so FindRow gives -1.
  settings.WriteString(kSettingsSection, "FormatName", "iPod Video MPEG-4");
  EXPECT_EQ(model.StoredBoxName(), "iPod Video MPEG-4");
  EXPECT_EQ(model.FindRow(model.StoredBoxName()), -1);
  // Trimming is all the matching forgives: a name that differs only in case is not found.
  EXPECT_EQ(model.FindRow("wav - waveform audio (*.wav)"), -1);
}

TEST_F(ChooserTest, CollapseStateSurvivesSaveAndFill) {
  TProfileChooserModel model(TChooserMode::Settings, SettingsPath());
  model.Fill();
  model.ToggleHeader(2);
  model.ToggleHeader(1);
  // Nothing is written before the save point.
  EXPECT_FALSE(TIniFile(SettingsPath()).SectionExists(kListStateSection));
  model.SaveState();
  const TIniFile settings(SettingsPath());
  // A stored 1 marks a collapsed header and 0 an open one, keyed by category code.
  EXPECT_EQ(settings.ReadString(kListStateSection, "0", ""), "1");
  EXPECT_EQ(settings.ReadString(kListStateSection, "1", ""), "0");
  EXPECT_EQ(settings.ReadString(kListStateSection, "2", ""), "0");

  TProfileChooserModel again(TChooserMode::Main, SettingsPath());
  again.Fill();
  EXPECT_EQ(Codes(again), Codes(model));
  // Five headers plus video's 10 and audio's 7 profiles make 22 rows.
  EXPECT_EQ(again.Count(), 5 + 10 + 7);
}

TEST(ChooserPlacement, MainAndSettingsArithmetic) {
  struct Case {
    int rows;
    TListPlacement fill, click, settings;
  };
  // Heights are 20 per row plus 20 up to a cap; the fill list's top is 409 less its height and the
  // click list's two pixels higher, while the settings list sits at 49, one above its box at 50,
  // with 247 as its tallest.
  const Case cases[] = {
      {3, {329, 80}, {327, 80}, {49, 80}},
      {12, {149, 260}, {147, 260}, {49, 260}},   // 240 is not above 247
      {13, {129, 280}, {127, 280}, {49, 247}},
      {18, {29, 380}, {49, 358}, {49, 247}},     // 360 is below 363: one row more than 362
      {19, {47, 362}, {49, 358}, {49, 247}},
      {22, {47, 362}, {49, 358}, {49, 247}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    EXPECT_EQ(MainFillPlacement(c.rows), c.fill);
    EXPECT_EQ(MainClickPlacement(c.rows), c.click);
    EXPECT_EQ(SettingsPlacement(c.rows, 50), c.settings);
  }
  // A box elsewhere moves the list with it.
  EXPECT_EQ(MainFillPlacement(3, 300), (TListPlacement{220, 80}));
  EXPECT_EQ(MainClickPlacement(3, 300), (TListPlacement{218, 80}));
}

TEST(ChooserKeys, FrameSizeAndNumberFilters) {
  // The two refusals differ only in their text: a plain beep, or one that carries the numerical
  // hint.
  const TKeyVerdict accept{};
  const TKeyVerdict beep{false, true, ""};
  const TKeyVerdict numerical{false, true, "Please enter numerical."};
  struct Case {
    const char* text;
    char32_t key;
    TKeyVerdict frameSize;
    TKeyVerdict number;
  };
  // Frame size takes digits, backspace and one lower-case x, and any key at all while the box is
  // empty; the number filter takes only digits and backspace.
  const Case cases[] = {
      {"320", U'5', accept, accept},
      {"320", U'\b', accept, accept},
      {"320", U'x', accept, numerical},
      {"320x", U'x', beep, numerical},
      {"320x240", U'0', accept, accept},
      {"320", U'X', beep, numerical},
      {"320", U'a', beep, numerical},
      {"320", U' ', beep, numerical},
      {"320", U'.', beep, numerical},
      {"", U'a', accept, numerical},  // an empty frame size box takes any key
      {"", U'x', accept, numerical},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " + " + char(c.key));
    EXPECT_EQ(FrameSizeKey(c.text, c.key), c.frameSize);
    EXPECT_EQ(NumberKey(c.key), c.number);
  }
}

TEST(ChooserFocusOut, MessagesCorrectionsAndTheSecondEntry) {
  struct Case {
    TEditableBox box;
    const char* text;
    int entries;
    const char* caption;
    const char* message;
    const char* replace;
    int select;
  };
  // A bad value selects entry 1, the second, only when the box holds two or more entries, and -1
  // otherwise. An odd frame size is corrected down to even and 0 up to 2, with the correction
  // shown in the message and given back as Replace. Audio bit rate accepts 80.5, which video bit
  // rate refuses.
  const Case cases[] = {
      {TEditableBox::VideoSize, "640x480", 5, "", "", "", -1},
      {TEditableBox::VideoSize, "As Source", 5, "", "", "", -1},
      {TEditableBox::VideoSize, "641x480", 5, "Input Error!",
       "Frame Size must be a multiple of 2.\nThe correct value:640x480", "640x480", -1},
      {TEditableBox::VideoSize, "0x0", 5, "Input Error!",
       "Frame Size must be a multiple of 2.\nThe correct value:2x2", "2x2", -1},
      {TEditableBox::VideoSize, "640", 5, "", "Frame Size is not a valid value!", "", 1},
      {TEditableBox::VideoSize, "640", 1, "", "Frame Size is not a valid value!", "", -1},
      {TEditableBox::VideoBitRate, "800", 3, "", "", "", -1},
      {TEditableBox::VideoBitRate, "as source", 3, "", "", "", -1},
      {TEditableBox::VideoBitRate, "80.5", 3, "", "Video BitRate is not a valid value!", "", 1},
      {TEditableBox::AudioBitRate, "80.5", 3, "", "", "", -1},
      {TEditableBox::AudioBitRate, "8k", 2, "", "Audio BitRate is not a valid value!", "", 1},
      {TEditableBox::SampleRate, "44100", 0, "", "", "", -1},
      {TEditableBox::SampleRate, "", 0, "", "Audio SampleRate is not a valid value!", "", -1},
      {TEditableBox::SampleRate, "4.1", 4, "", "Audio SampleRate is not a valid value!", "", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " in box " + std::to_string(int(c.box)));
    const TFocusOutCheck check = CheckOnFocusOut(c.box, c.text, c.entries);
    EXPECT_EQ(check.Caption, c.caption);
    EXPECT_EQ(check.Message, c.message);
    EXPECT_EQ(check.Replace, c.replace);
    EXPECT_EQ(check.SelectEntry, c.select);
  }
}

// The shown entry is kept only when the index lies inside the entries and the text equals that
// very entry; otherwise the index becomes -1 and Text holds what was typed.
TEST(ChooserEditedText, ShownEntryWhileUnchangedElseTypedValue) {
  TChoiceBox box;
  box.Entries = {"320x240", "640x480", "640x480"};
  TakeEditedText(box, 2, "640x480");
  EXPECT_EQ(box.ItemIndex, 2);
  EXPECT_EQ(box.Text, "640x480");
  // Typed over the shown entry: a typed value, even when another entry reads the same.
  TakeEditedText(box, 0, "640x480");
  EXPECT_EQ(box.ItemIndex, -1);
  EXPECT_EQ(box.Text, "640x480");
  TakeEditedText(box, -1, "320x240");
  EXPECT_EQ(box.ItemIndex, -1);
  // Index 7 is past the three entries, so the text is taken as typed, even when it is empty.
  TakeEditedText(box, 7, "");
  EXPECT_EQ(box.ItemIndex, -1);
  EXPECT_EQ(box.Text, "");
}

}  // namespace
}  // namespace orvo
