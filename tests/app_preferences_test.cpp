// The preferences window's settings: what it opens with, Default, what Ok stores, the pairs that
// keep one box checked, and the snapshot folder's Open and Brows.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/GlobalUnit.h"
#include "app/Preferences.h"
#include "app/SettingsStore.h"
#include "platform/ini_file.h"
#include "support/scripted_desktop.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder under the test media folder, named after the test. HOME points at
// a fresh home subfolder inside it, so the home fallback the code under test builds lands inside
// the test's own tree.
class PreferencesTest : public ::testing::Test {
 protected:
  // The folder is wiped before it is recreated, so files left by an earlier run of the same test
  // cannot leak in. HOME is overwritten before any code under test runs, because the fallback
  // folder is read from it.
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(testing::TestMediaDir()) / (std::string("prefs.") + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    settings_ = (root_ / "settings.ini").string();
  }
  // Creates the folder before returning it, so tests that need a writable snapshot folder get one
  // that exists.
  std::string Folder(const std::string& name) {
    const fs::path folder = root_ / name;
    fs::create_directories(folder);
    return folder.string();
  }
  // The folder the tests expect as fallback and default. SetUp creates only its parent, so it does
  // not exist and the code under test treats it as not writable.
  std::string Home() const { return (root_ / "home" / "duzezoredizore").string(); }
  std::string Read(const char* key) const {
    return TIniFile(settings_).ReadString(kSettingsSection, key, "<none>");
  }

  fs::path root_;
  std::string settings_;
  // Records the folders opened and the messages shown, and hands out the scripted folder answers
  // in order.
  TScriptedDesktop desktop_;
};

TEST_F(PreferencesTest, NoStoredSettingsShowEveryBoxCheckedQualityThirtyNormalPriority) {
  // The home fallback does not exist, so it is not writable: it is shown and stored.
  const TPreferenceValues values = LoadPreferences(settings_);
  EXPECT_EQ(values.SnapDir, Home());
  EXPECT_TRUE(values.FullSize && values.SmallSize && values.Bmp && values.Jpg);
  EXPECT_EQ(values.Quality, 30);
  EXPECT_EQ(values.Priority, 1);
  // Loading is not read-only: the fallback folder it chose is written back to the settings file.
  EXPECT_EQ(Read("SnapOutPutDir"), Home());
}

TEST_F(PreferencesTest, StoredValuesAreShownAndAWritableFolderLeavesTheFileAlone) {
  const std::string snaps = Folder("snaps");
  TIniFile settings(settings_);
  // These keys are written in other casings than Read uses, for example snapOutPutDir and
  // SNAPSMALLSIZE, and LoadPreferences still finds them.
  settings.WriteString(kSettingsSection, "snapOutPutDir", snaps);
  settings.WriteInteger(kSettingsSection, "snapFullSize", 0);
  settings.WriteInteger(kSettingsSection, "SNAPSMALLSIZE", 1);
  settings.WriteInteger(kSettingsSection, "snapBmp", 2);  // only 1 checks a box
  settings.WriteInteger(kSettingsSection, "snapJpg", 1);
  settings.WriteInteger(kSettingsSection, "jpgCmp", 75);
  settings.WriteInteger(kSettingsSection, "priority", 3);
  // A byte snapshot taken before the load, compared afterwards, shows that a writable stored
  // folder leads to no write at all.
  const std::string before = testing::ReadBytes(settings_);

  const TPreferenceValues values = LoadPreferences(settings_);
  EXPECT_EQ(values.SnapDir, snaps);
  EXPECT_FALSE(values.FullSize);
  EXPECT_TRUE(values.SmallSize);
  EXPECT_FALSE(values.Bmp);
  EXPECT_TRUE(values.Jpg);
  EXPECT_EQ(values.Quality, 75);
  EXPECT_EQ(values.Priority, 3);
  EXPECT_EQ(testing::ReadBytes(settings_), before);
}

// Quality is clamped to 1..100: 0 and -5 show 1, and 101 shows 100. Priority keeps 0..3 (0, 2 and
// 3 stay) and shows 1 for anything outside that range, such as -1 and 4.
TEST_F(PreferencesTest, OutOfRangeValuesAreShownAsTheControlsCanHoldThem) {
  struct Case {
    int quality, priority;
    int shownQuality, shownPriority;
  };
  const Case cases[] = {{0, -1, 1, 1}, {101, 4, 100, 1}, {-5, 0, 1, 0}, {100, 2, 100, 2}};
  for (const Case& c : cases) {
    // Both keys are overwritten on every pass, so no value carries over from the previous case.
    TIniFile settings(settings_);
    settings.WriteInteger(kSettingsSection, "jpgCmp", c.quality);
    settings.WriteInteger(kSettingsSection, "priority", c.priority);
    const TPreferenceValues values = LoadPreferences(settings_);
    EXPECT_EQ(values.Quality, c.shownQuality) << c.quality;
    EXPECT_EQ(values.Priority, c.shownPriority) << c.priority;
  }
}

// The conversions side by side: one per core at most, one at least, whatever the file says;
// the batch reads the same value as the window shows.
TEST_F(PreferencesTest, SimultaneousConversionsReadWithinOneToTheCores) {
  // std::thread::hardware_concurrency may return 0 when the count is unknown, so the cap is
  // floored at 1.
  const int cores = MaxSimultaneousConversions();
  ASSERT_GE(cores, 1);
  EXPECT_EQ(cores, std::max(1, int(std::thread::hardware_concurrency())));
  EXPECT_EQ(LoadPreferences(settings_).Simultaneous, 1);  // nothing stored
  EXPECT_EQ(ReadSimultaneousConversions(settings_), 1);
  // Each stored text maps to the value shown. Text that is not a number, like "two", shows 1, as
  // do 0 and negatives; anything above the core count shows the core count. The window and the
  // batch reader must agree on every case.
  const std::pair<std::string, int> cases[] = {
      {"0", 1}, {"-3", 1}, {"1", 1}, {std::to_string(cores), cores},
      {std::to_string(cores + 1), cores}, {"999999", cores}, {"two", 1}};
  for (const auto& [stored, shown] : cases) {
    TIniFile(settings_).WriteString(kSettingsSection, "SimultaneousConversions", stored);
    EXPECT_EQ(LoadPreferences(settings_).Simultaneous, shown) << stored;
    EXPECT_EQ(ReadSimultaneousConversions(settings_), shown) << stored;
  }
  EXPECT_EQ(DefaultPreferences().Simultaneous, 1);
  TPreferenceValues values = LoadPreferences(settings_);
  values.Simultaneous = cores;
  StorePreferences(settings_, values);
  EXPECT_EQ(Read("SimultaneousConversions"), std::to_string(cores));
  // The clamp applies on storing as well: cores + 7 is written as cores.
  values.Simultaneous = cores + 7;  // stored as the controls could hold it
  StorePreferences(settings_, values);
  EXPECT_EQ(Read("SimultaneousConversions"), std::to_string(cores));
}

// The path sits under a folder that is never created. The lowercase key read afterwards still
// finds the home folder that was written back.
TEST_F(PreferencesTest, AnUnwritableFolderIsReplacedByTheHomeFolderAndStored) {
  // A folder that is not there cannot be written to (whoever runs the test).
  const std::string gone = (root_ / "gone" / "shots").string();
  TIniFile(settings_).WriteString(kSettingsSection, "SnapOutPutDir", gone);
  EXPECT_EQ(LoadPreferences(settings_).SnapDir, Home());
  EXPECT_EQ(Read("snapoutputdir"), Home());
}

// Defaults differ from what an empty settings file loads as: only FullSize and Bmp are checked,
// and quality is 20 rather than 30.
TEST_F(PreferencesTest, DefaultsAndOkStoring) {
  const TPreferenceValues defaults = DefaultPreferences();
  EXPECT_EQ(defaults.SnapDir, Home());
  EXPECT_TRUE(defaults.FullSize);
  EXPECT_FALSE(defaults.SmallSize);
  EXPECT_TRUE(defaults.Bmp);
  EXPECT_FALSE(defaults.Jpg);
  EXPECT_EQ(defaults.Quality, 20);
  EXPECT_EQ(defaults.Priority, 1);

  // The fields in order are SnapDir, FullSize, SmallSize, Bmp, Jpg, Quality and Priority, matching
  // the key lines checked below.
  TPreferenceValues values{Folder("shots"), false, true, true, false, 55, 0};
  StorePreferences(settings_, values);
  EXPECT_EQ(Read("SnapOutPutDir"), values.SnapDir);
  EXPECT_EQ(LoadPreferences(settings_), values);
  // Checks the exact key spellings and the 0/1 form of the booleans by substring search in the raw
  // file text.
  const std::string text = testing::ReadBytes(settings_);
  for (const char* line : {"snapOutPutDir=", "snapBmp=1", "snapJpg=0", "snapFullSize=0",
                           "snapSmallSize=1", "jpgCmp=55", "priority=0"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in\n" << text;

  // An empty folder stores the default one; a quality of 0 keeps the stored quality.
  values.SnapDir.clear();
  values.Quality = 0;
  StorePreferences(settings_, values);
  EXPECT_EQ(Read("SnapOutPutDir"), Home());
  EXPECT_EQ(Read("jpgCmp"), "55");
}

// True only when both boxes of a pair are unchecked, which is the one case where the window must
// check a box again.
TEST_F(PreferencesTest, OneBoxOfAPairStaysChecked) {
  EXPECT_TRUE(MustCheckAgain(false, false));
  EXPECT_FALSE(MustCheckAgain(false, true));
  EXPECT_FALSE(MustCheckAgain(true, false));
  EXPECT_FALSE(MustCheckAgain(true, true));
}

// Of the three calls, only the first returns true. Exactly one folder is opened in total, and it
// is the stored folder, never the text passed in.
TEST_F(PreferencesTest, OpenOpensTheStoredFolderNotTheShownText) {
  const std::string stored = Folder("stored");
  TIniFile(settings_).WriteString(kSettingsSection, "SnapOutPutDir", stored);
  EXPECT_TRUE(OpenSnapshotFolder("/something/else", settings_, desktop_));
  EXPECT_FALSE(OpenSnapshotFolder("/x", settings_, desktop_));
  EXPECT_FALSE(OpenSnapshotFolder("", settings_, desktop_));
  ASSERT_EQ(desktop_.OpenedFolders.size(), 1u);
  EXPECT_EQ(desktop_.OpenedFolders[0], stored);
}

// The scripted desktop consumes one FolderAnswer per call, and an empty answer stands for a
// cancelled dialog.
TEST_F(PreferencesTest, BrowsChecksAndStoresTheChosenFolderAtOnce) {
  const std::string shown = Folder("shown");
  const std::string other = Folder("other");
  const std::string gone = (root_ / "gone" / "shots").string();
  TIniFile(settings_).WriteString(kSettingsSection, "SnapOutPutDir", shown);

  // Cancelled, and the shown folder chosen again: nothing stored, nothing said.
  desktop_.FolderAnswers = {"", shown};
  // Both the cancel and the reselection of the shown folder return the shown folder unchanged.
  EXPECT_EQ(BrowseSnapshotFolder(shown, settings_, desktop_), shown);
  EXPECT_EQ(BrowseSnapshotFolder(shown, settings_, desktop_), shown);
  EXPECT_TRUE(desktop_.Messages.empty());
  EXPECT_EQ(Read("SnapOutPutDir"), shown);

  // A root is refused with a warning.
  desktop_.FolderAnswers = {"/"};
  // Choosing "/" is refused: the shown folder comes back, a warning is shown, and the stored value
  // is unchanged.
  EXPECT_EQ(BrowseSnapshotFolder(shown, settings_, desktop_), shown);
  ASSERT_EQ(desktop_.Messages.size(), 1u);
  EXPECT_EQ(desktop_.Messages[0].Caption, "Warning");
  EXPECT_EQ(desktop_.Messages[0].Text, "The path / is not a valid directory.");
  EXPECT_EQ(Read("SnapOutPutDir"), shown);

  // A writable folder is stored; the output folder's key is not touched.
  desktop_.FolderAnswers = {other};
  // The chosen folder is returned and stored at once under SnapOutPutDir. The separate OutPutDir
  // key stays absent.
  EXPECT_EQ(BrowseSnapshotFolder(shown, settings_, desktop_), other);
  EXPECT_EQ(Read("SnapOutPutDir"), other);
  EXPECT_EQ(Read("OutPutDir"), "<none>");

  // An unwritable one: the login message, and the home folder's stored instead.
  desktop_.FolderAnswers = {gone};
  // When the choice cannot be written to, Brows returns the home fallback instead of the shown
  // folder, stores it, and adds a second message naming the login.
  EXPECT_EQ(BrowseSnapshotFolder(other, settings_, desktop_), Home());
  ASSERT_EQ(desktop_.Messages.size(), 2u);
  EXPECT_EQ(desktop_.Messages[1].Caption, "Warning");
  EXPECT_EQ(desktop_.Messages[1].Text, "You login as " + TGlobalObject::GetLoginName() +
                                           " .You don't have permission to write to directory:" + gone);
  EXPECT_EQ(Read("SnapOutPutDir"), Home());
}

}  // namespace
}  // namespace orvo
