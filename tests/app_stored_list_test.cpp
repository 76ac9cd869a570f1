// The file list kept between runs: every field of a row comes back, damaged files give an empty
// list without throwing, sources that are gone are named, destinations follow today's settings,
// and the file is replaced as a whole. Also the window's place in the settings file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/FileList.h"
#include "app/SettingsStore.h"
#include "app/StoredList.h"
#include "app/WindowPlacement.h"
#include "support/app_fixture.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// Fields are compared one by one so that a field the file forgets names itself.
void ExpectSameMark(const TWmRec& a, const TWmRec& b, const std::string& what) {
  // The trace names which watermark a failing field belongs to.
  SCOPED_TRACE(what);
  EXPECT_EQ(a.Text, b.Text);
  EXPECT_EQ(a.Kind, b.Kind);
  EXPECT_EQ(a.Font.Name, b.Font.Name);
  EXPECT_EQ(a.Font.Size, b.Font.Size);
  EXPECT_EQ(a.Font.Bold, b.Font.Bold);
  EXPECT_EQ(a.Font.Italic, b.Font.Italic);
  EXPECT_EQ(a.Font.Underline, b.Font.Underline);
  EXPECT_EQ(a.Font.StrikeOut, b.Font.StrikeOut);
  EXPECT_EQ(a.Font.Color, b.Font.Color);
  EXPECT_EQ(a.TextLeft, b.TextLeft);
  EXPECT_EQ(a.TextTop, b.TextTop);
  EXPECT_EQ(a.TextWidth, b.TextWidth);
  EXPECT_EQ(a.TextHeight, b.TextHeight);
  EXPECT_EQ(a.TextAlpha, b.TextAlpha);
  EXPECT_EQ(a.BackColor, b.BackColor);
  EXPECT_EQ(a.HasBackColor, b.HasBackColor);
  EXPECT_EQ(a.ImageFile, b.ImageFile);
  EXPECT_EQ(a.ImageLeft, b.ImageLeft);
  EXPECT_EQ(a.ImageTop, b.ImageTop);
  EXPECT_EQ(a.ImageWidth, b.ImageWidth);
  EXPECT_EQ(a.ImageHeight, b.ImageHeight);
  EXPECT_EQ(a.ImageAlpha, b.ImageAlpha);
  EXPECT_EQ(a.StartSec, b.StartSec);
  EXPECT_EQ(a.EndSec, b.EndSec);
}

// Destination and Progress are left out on purpose: restoring rebuilds the destination from the
// current settings and drops progress, as the tests below check separately.
void ExpectSameRow(const TFileRow& a, const TFileRow& b) {
  SCOPED_TRACE(a.Caption);
  EXPECT_EQ(a.Caption, b.Caption);
  EXPECT_EQ(a.Checked, b.Checked);
  EXPECT_EQ(a.Length, b.Length);
  EXPECT_EQ(a.TrimmedLength, b.TrimmedLength);
  const TlvFilesRecord& x = *a.Record;
  const TlvFilesRecord& y = *b.Record;
  EXPECT_EQ(x.SourceFile, y.SourceFile);
  EXPECT_EQ(x.TrimStart, y.TrimStart);
  EXPECT_EQ(x.TrimLength, y.TrimLength);
  EXPECT_EQ(x.Zoom, y.Zoom);
  EXPECT_EQ(x.CropTop, y.CropTop);
  EXPECT_EQ(x.CropLeft, y.CropLeft);
  EXPECT_EQ(x.CropBottom, y.CropBottom);
  EXPECT_EQ(x.CropRight, y.CropRight);
  EXPECT_EQ(x.ViewCropTop, y.ViewCropTop);
  EXPECT_EQ(x.ViewCropLeft, y.ViewCropLeft);
  EXPECT_EQ(x.ViewCropBottom, y.ViewCropBottom);
  EXPECT_EQ(x.ViewCropRight, y.ViewCropRight);
  EXPECT_EQ(x.Brightness, y.Brightness);
  EXPECT_EQ(x.Contrast, y.Contrast);
  EXPECT_EQ(x.Saturation, y.Saturation);
  EXPECT_EQ(x.Exposure, y.Exposure);
  EXPECT_EQ(x.ProcessText, y.ProcessText);
  EXPECT_EQ(x.ProcessImage, y.ProcessImage);
  // ASSERT stops this helper before indexing past the shorter list; it returns only from the
  // helper, not from the test.
  ASSERT_EQ(x.WaterMarks.size(), y.WaterMarks.size());
  // Watermarks are compared by position, so their order has to survive as well.
  for (size_t i = 0; i < x.WaterMarks.size(); ++i)
    ExpectSameMark(*x.WaterMarks[i], *y.WaterMarks[i], "watermark " + std::to_string(i));
}

class StoredListTest : public testing::AppFolders {
 protected:
  // The base SetUp runs first so PathIn and SettingsPath point at the fresh folders. The catalogue
  // gives profile 104 the extension avi and profile 200 mp3, and the settings select 104 with
  // out-a as the output folder.
  void SetUp() override {
    AppFolders::SetUp();
    std::ofstream(Catalogue()) << "[formatInfo104]\nFileExt=avi\n[formatInfo200]\nFileExt=mp3\n";
    TIniFile settings(SettingsPath());
    settings.WriteString(kSettingsSection, "OutPutDir", PathIn("out-a"));
    settings.WriteString(kSettingsSection, "FormatCode", "104");
  }
  std::string Catalogue() const { return PathIn("catalogue.ini"); }
  // The list file is found from the settings path; the test of atomic writes shows it lands in
  // Config() next to the settings file.
  std::string ListFile() const { return StoredListPath(SettingsPath()); }
  // A file that exists, so the row is not left out; its contents do not matter here.
  std::string Source(const std::string& name) { return testing::WriteBytes(PathIn(name), "x"); }

  // Restoring needs the list file, today's settings and the catalogue, because destinations are
  // rebuilt from the last two.
  TRestoredList Restore() { return RestoreStoredList(ListFile(), SettingsPath(), Catalogue()); }

  // A row whose every field is off its default, with a text and an image watermark.
  void AddEditedRow(TFileList& list, const std::string& path) {
    // The destination passed here is not what today's settings would give, so a restore that kept
    // it would be caught.
    const int index = list.AddRow(path, "/somewhere/else.avi", 7250000, "pan");
    TFileRow& row = list.Row(index);
    row.Checked = false;
    row.TrimmedLength = "3";
    // Set only to show that progress is not stored.
    row.Progress = "100%";
    TlvFilesRecord& r = *row.Record;
    r.TrimStart = 1500000;
    r.TrimLength = 3250000;
    r.CropTop = 8, r.CropLeft = 6, r.CropBottom = 4, r.CropRight = 2;
    r.ViewCropTop = 11, r.ViewCropLeft = 13, r.ViewCropBottom = 17, r.ViewCropRight = 19;
    r.Brightness = 300, r.Contrast = -40, r.Saturation = 100, r.Exposure = -20;
    r.ProcessText = true;
    r.ProcessImage = true;
    auto text = std::make_unique<TWmRec>();
    // A letter beyond ASCII, quotes and a line break test how the text is escaped in the stored
    // JSON.
    text->Text = "(c) Ørvo \"quoted\"\nsecond line";
    text->Kind = 0;
    // All four style flags are on and the colour is not black, so each one differs from its
    // default.
    text->Font = TWmFont{"DejaVu Serif", 23, true, true, true, true, 0x123456};
    text->TextLeft = 10, text->TextTop = 20, text->TextWidth = 120, text->TextHeight = 30;
    text->TextAlpha = 200;
    text->BackColor = 0x00FF00;
    text->HasBackColor = true;
    text->StartSec = 1.25, text->EndSec = 4.5;  // windows keep their milliseconds
    auto image = std::make_unique<TWmRec>();
    image->Kind = 1;
    image->ImageFile = PathIn("logo.bmp");
    image->ImageLeft = 40, image->ImageTop = 50, image->ImageWidth = 64, image->ImageHeight = 32;
    image->ImageAlpha = 128;
    image->StartSec = 0, image->EndSec = 9;
    r.WaterMarks.push_back(std::move(text));
    r.WaterMarks.push_back(std::move(image));
  }
};

// Three rows: a fully edited one, one with all defaults, and an edited one whose text watermark
// has been erased.
TEST_F(StoredListTest, EveryFieldOfEveryRowComesBackInOrder) {
  TFileList list;
  AddEditedRow(list, Source("first clip.avi"));
  list.AddRow(Source("second.avi"), "", 2000000, "lbox");  // all defaults
  AddEditedRow(list, Source("third.avi"));
  list.Record(2).WaterMarks.erase(list.Record(2).WaterMarks.begin());  // the image alone
  std::string error;
  // The error text is filled only when the write fails.
  ASSERT_TRUE(WriteFileAtomically(ListFile(), StoredListText(list), &error)) << error;

  const TRestoredList restored = Restore();
  EXPECT_EQ(restored.Problem, "");
  EXPECT_TRUE(restored.LeftOut.empty());
  ASSERT_EQ(restored.Rows.size(), 3u);
  // Rows come back in the order they were stored.
  for (int i = 0; i < 3; ++i) ExpectSameRow(restored.Rows[i], list.Row(i));
  // Progress belongs to one run of a batch, not to the list.
  EXPECT_EQ(restored.Rows[0].Progress, "");

  // The stored file is JSON with a top-level "version" equal to kStoredListVersion.
  const nlohmann::json document = nlohmann::json::parse(testing::ReadBytes(ListFile()));
  EXPECT_EQ(document.at("version"), kStoredListVersion);
}

// The stored destination ends in "_ipod.avi" under out-a. After the folder and profile change, the
// restored row points to out-b with the mp3 extension instead.
TEST_F(StoredListTest, DestinationsAreMadeAfreshFromTodaysSettings) {
  TFileList list;
  const std::string source = Source("holiday.mov");
  list.AddRow(source, PathIn("out-a/holiday_(new)_ipod.avi"), 1000000, "lbox");
  ASSERT_TRUE(WriteFileAtomically(ListFile(), StoredListText(list), nullptr));

  // Since the list was stored the user chose another folder and an audio profile.
  TIniFile settings(SettingsPath());
  // The change is made after the list was written, to stand for a later run.
  settings.WriteString(kSettingsSection, "OutPutDir", PathIn("out-b"));
  settings.WriteString(kSettingsSection, "FormatCode", "200");
  const TRestoredList restored = Restore();
  ASSERT_EQ(restored.Rows.size(), 1u);
  const std::string expected = PathIn("out-b/holiday_(new).mp3");
  EXPECT_EQ(restored.Rows[0].Record->DestFile, expected);
  EXPECT_EQ(restored.Rows[0].Destination, "holiday_(new).mp3");
  // The same name an add of the file gives now.
  EXPECT_EQ(restored.Rows[0].Record->DestFile,
            TFileList().NextDestination(source, ReadDestinationRule(SettingsPath(), Catalogue())));
}

// Four rows are stored: two that stay, one whose file gets deleted, and one whose file is later
// replaced by a folder of the same name.
TEST_F(StoredListTest, SourcesThatAreGoneAreLeftOutAndNamed) {
  TFileList list;
  const std::string kept1 = Source("kept1.avi"), gone = Source("gone.avi"),
                    kept2 = Source("kept2.avi"), folder = PathIn("now-a-folder.avi");
  testing::WriteBytes(folder, "x");
  for (const std::string& path : {kept1, gone, folder, kept2}) list.AddRow(path, "", 0, "full");
  ASSERT_TRUE(WriteFileAtomically(ListFile(), StoredListText(list), nullptr));
  fs::remove(gone);
  fs::remove(folder);
  fs::create_directory(folder);

  // Existing files keep their rows in stored order. Each path that is skipped, a folder included,
  // is listed in LeftOut in stored order.
  const TRestoredList restored = Restore();
  ASSERT_EQ(restored.Rows.size(), 2u);
  EXPECT_EQ(restored.Rows[0].Caption, kept1);
  EXPECT_EQ(restored.Rows[1].Caption, kept2);
  ASSERT_EQ(restored.LeftOut.size(), 2u);
  EXPECT_EQ(restored.LeftOut[0].Path, gone);
  EXPECT_EQ(restored.LeftOut[0].Reason, kLeftOutGone);
  EXPECT_EQ(restored.LeftOut[1].Path, folder);
  // The message gives one "path - no longer exists" piece for a deleted source.
  EXPECT_NE(LeftOutMessage(restored.LeftOut).find(gone + " - no longer exists"), std::string::npos);
}

// Every damaged text must give no rows, no left-out paths and a non-empty Problem, without
// throwing. Several cases hold one good row next to a bad one, so a single bad row throws away the
// whole list, not only itself.
TEST_F(StoredListTest, DamagedFilesGiveAnEmptyListAndSayWhy) {
  const std::string source = Source("a.avi");
  const std::string row = "{\"source\":\"" + source + "\"}";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"cut short", "{\"version\":1,\"rows\":[" + row},
      {"not an object", "[" + row + "]"},
      {"no version", "{\"rows\":[" + row + "]}"},
      {"version as text", "{\"version\":\"1\",\"rows\":[" + row + "]}"},
      {"unknown version", "{\"version\":99,\"rows\":[" + row + "]}"},
      {"no rows", "{\"version\":1}"},
      {"rows not a list", "{\"version\":1,\"rows\":{}}"},
      {"row without source", "{\"version\":1,\"rows\":[" + row + ",{\"checked\":true}]}"},
      {"row not an object", "{\"version\":1,\"rows\":[" + row + ",7]}"},
      {"number as text", "{\"version\":1,\"rows\":[{\"source\":\"" + source + "\",\"trimStart\":\"x\"}]}"},
      {"crop not an object", "{\"version\":1,\"rows\":[{\"source\":\"" + source + "\",\"crop\":3}]}"},
      {"watermarks not a list", "{\"version\":1,\"rows\":[{\"source\":\"" + source + "\",\"waterMarks\":{}}]}"},
      {"font of wrong type", "{\"version\":1,\"rows\":[{\"source\":\"" + source +
                                 "\",\"waterMarks\":[{\"font\":{\"size\":\"big\"}}]}]}"},
      {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\xff\xfe", 12)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteBytes(ListFile(), c.text);
    TRestoredList restored;
    // restored is declared outside so the assignment can sit inside the assertion.
    ASSERT_NO_THROW(restored = Restore());
    EXPECT_TRUE(restored.Rows.empty());
    EXPECT_TRUE(restored.LeftOut.empty());
    EXPECT_NE(restored.Problem, "");
  }
  // The same row in a sound file is taken, and a missing file is no problem at all.
  testing::WriteBytes(ListFile(), "{\"version\":1,\"rows\":[" + row + "]}");
  // A row holding only a source is accepted and its other fields take their defaults.
  EXPECT_EQ(Restore().Rows.size(), 1u);
  // With no list file at all, the result is empty and Problem stays empty.
  fs::remove(ListFile());
  const TRestoredList none = Restore();
  EXPECT_TRUE(none.Rows.empty());
  EXPECT_EQ(none.Problem, "");
}

// Two rows with the same source: the first is kept, as its zoom "pan" shows.
TEST_F(StoredListTest, ARepeatedSourceGivesOneRow) {
  const std::string source = Source("twice.avi");
  testing::WriteBytes(ListFile(), "{\"version\":1,\"rows\":[{\"source\":\"" + source +
                                      "\",\"zoom\":\"pan\"},{\"source\":\"" + source +
                                      "\",\"zoom\":\"full\"}]}");
  const TRestoredList restored = Restore();
  ASSERT_EQ(restored.Rows.size(), 1u);
  EXPECT_EQ(restored.Rows[0].Record->Zoom, "pan");
}

// A shorter text replaces a longer one completely, with no bytes of the old text left at the end.
TEST_F(StoredListTest, TheFileIsReplacedAsAWholeAndOnlyTheLatestTextIsKept) {
  std::string error;
  ASSERT_TRUE(WriteFileAtomically(ListFile(), "old and longer text", &error)) << error;
  ASSERT_TRUE(WriteFileAtomically(ListFile(), "new", &error)) << error;
  EXPECT_EQ(testing::ReadBytes(ListFile()), "new");
  // No temporary file stays beside it.
  std::vector<std::string> names;
  // Only the list file and the settings file may be in the folder, so no temporary file is left
  // behind.
  for (const auto& entry : fs::directory_iterator(Config())) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kStoredListFileName, "orvoswfconverter.ini"}));

  // A folder that is not there: the write fails, says where, and nothing is half written.
  EXPECT_FALSE(WriteFileAtomically(PathIn("missing/filelist.json"), "x", &error));
  // The error names the path that failed, and the missing folder is not created.
  EXPECT_NE(error.find("missing/filelist.json"), std::string::npos);
  EXPECT_FALSE(fs::exists(PathIn("missing")));

  {
    // Many Posts before a Flush leave only the last text on disk. A text posted after the Flush is
    // written when the writer is destroyed at the end of the block.
    TStoredListWriter writer(ListFile());
    for (int i = 0; i < 200; ++i) writer.Post("text " + std::to_string(i));
    EXPECT_TRUE(writer.Flush());
    EXPECT_EQ(testing::ReadBytes(ListFile()), "text 199");
    writer.Post("written when the writer goes");
  }
  EXPECT_EQ(testing::ReadBytes(ListFile()), "written when the writer goes");

  // A writer aimed at a folder that does not exist reports false from Flush and keeps a non-empty
  // error.
  TStoredListWriter failing(PathIn("missing/filelist.json"));
  failing.Post("x");
  EXPECT_FALSE(failing.Flush());
  EXPECT_NE(failing.LastError(), "");
}

TEST_F(StoredListTest, WindowPlaceRoundTripsAndOldSettingsHaveNone) {
  TIniFile settings(SettingsPath());
  // The 5 is the number of columns expected. Settings without any window keys read as not stored,
  // with no widths.
  const TWindowPlacement old = ReadWindowPlacement(settings, 5);
  EXPECT_FALSE(old.Stored);
  EXPECT_TRUE(old.ColumnWidths.empty());

  TWindowPlacement placement;
  placement.Stored = true;
  placement.Left = -20, placement.Top = 35, placement.Width = 1024, placement.Height = 700;
  placement.Maximized = true;
  placement.ColumnWidths = {300, 70, 95, 180, 61};
  // A negative Left survives the round trip. The widths are kept under "Column0" to "Column4" in
  // the "window" section.
  WriteWindowPlacement(settings, placement);
  const TWindowPlacement back = ReadWindowPlacement(settings, 5);
  EXPECT_TRUE(back.Stored);
  EXPECT_EQ(back.Left, -20);
  EXPECT_EQ(back.Top, 35);
  EXPECT_EQ(back.Width, 1024);
  EXPECT_EQ(back.Height, 700);
  EXPECT_TRUE(back.Maximized);
  EXPECT_EQ(back.ColumnWidths, placement.ColumnWidths);
  // The keys live in a section of their own; the settings keep theirs.
  EXPECT_EQ(settings.ReadInteger("window", "Column4", 0), 61);
  EXPECT_EQ(settings.ReadString(kSettingsSection, "FormatCode", ""), "104");

  // Damaged values count as not stored, part by part.
  const struct {
    const char* key;
    const char* value;
    bool stored;
    size_t columns;
  } cases[] = {
      {"Width", "0", false, 5}, {"Height", "-3", false, 5}, {"Width", "wide", false, 5},
      {"Column2", "0", true, 0}, {"Column4", "", true, 0},
  };
  // Each case first writes the whole placement again and then damages one key. A zero, negative or
  // non-numeric width or height makes the placement not stored but keeps the column widths. A zero
  // or empty column width drops all of them while the placement stays stored.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    WriteWindowPlacement(settings, placement);
    settings.WriteString("window", c.key, c.value);
    const TWindowPlacement read = ReadWindowPlacement(settings, 5);
    EXPECT_EQ(read.Stored, c.stored);
    EXPECT_EQ(read.ColumnWidths.size(), c.columns);
  }
}

}  // namespace
}  // namespace orvo
