// Choosing the output and snapshot folders: what is stored after the chooser closes, and which
// media the chooser refuses.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/FolderChooser.h"
#include "app/GlobalUnit.h"
#include "app/SettingsStore.h"
#include "app/StartFiles.h"
#include "platform/ini_file.h"
#include "support/app_fixture.h"
#include "support/scripted_desktop.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using FolderChooserTest = testing::AppFolders;

// Remembers where the chooser was asked to start.
class TStartRecordingDesktop : public TScriptedDesktop {
 public:
  std::vector<std::string> Starts;
  // Each chooser call records its start folder, and the answer comes from the scripted
  // FolderAnswers.
  std::string ChooseFolder(const std::string& start) override {
    Starts.push_back(start);
    return TScriptedDesktop::ChooseFolder(start);
  }
};

TEST_F(FolderChooserTest, ChosenFoldersAreCheckedBeforeTheyAreStoredUnderTheirKey) {
  const std::string out = PathIn("out");
  const std::string snaps = PathIn("snaps");
  fs::create_directories(out);
  fs::create_directories(snaps);
  const std::string login = TGlobalObject::GetLoginName();
  // This folder is what gets stored, and created, when the chosen folder cannot be written.
  const std::string fallback = Home() + "/duzezoredizore";
  struct Case {
    std::string chosen, key, current;
    std::string stored;   // what the call returns and the key then holds; empty: nothing stored
    std::string message;  // the one warning shown, empty for none
  } cases[] = {
      {"", "OutPutDir", out, "", ""},
      {out, "OutPutDir", out, "", ""},  // the folder already shown
      {"/", "OutPutDir", out, "", "The path / is not a valid directory."},
      {"/ab", "SnapOutPutDir", out, "", "The path /ab is not a valid directory."},
      {out, "OutPutDir", "", out, ""},
      {snaps, "SnapOutPutDir", out, snaps, ""},
      {"/tmp", "OutPutDir", out, "/tmp", ""},  // four characters are enough
      {"/proc", "OutPutDir", out, fallback,
       "You login as " + login + " .You don't have permission to write to directory:/proc"},
      {"/proc/self", "SnapOutPutDir", snaps, fallback,
       "You login as " + login + " .You don't have permission to write to directory:/proc/self"},
  };
  for (const Case& c : cases) {
    // Each case starts with no settings file and no fallback folder, so the stored key and the
    // is_directory check reflect that case alone.
    fs::remove(SettingsPath());
    fs::remove_all(fallback);
    TStartRecordingDesktop desktop;
    desktop.FolderAnswers = {c.chosen};
    const std::string stored = ChooseWritableFolder(desktop, SettingsPath(), c.key, c.current);
    SCOPED_TRACE(c.chosen + " for " + c.key);
    EXPECT_EQ(stored, c.stored);
    ASSERT_EQ(desktop.Starts.size(), 1u);
    // The chooser opens at the folder currently shown.
    EXPECT_EQ(desktop.Starts[0], c.current);
    const TIniFile settings(SettingsPath());
    // The "(none)" default tells an absent key apart from a stored empty one.
    EXPECT_EQ(settings.ReadString(kSettingsSection, c.key, "(none)"), c.stored.empty() ? "(none)" : c.stored);
    // The other key is left alone.
    const std::string other = c.key == "OutPutDir" ? "SnapOutPutDir" : "OutPutDir";
    EXPECT_FALSE(settings.ValueExists(kSettingsSection, other));
    if (c.message.empty()) {
      EXPECT_TRUE(desktop.Messages.empty());
    } else {
      ASSERT_EQ(desktop.Messages.size(), 1u);
      EXPECT_EQ(desktop.Messages[0].Kind, TBoxKind::Warning);
      EXPECT_EQ(desktop.Messages[0].Caption, "Warning");
      EXPECT_EQ(desktop.Messages[0].Text, c.message);
    }
    EXPECT_EQ(fs::is_directory(fallback), c.stored == fallback);
  }
}

// Media are refused for a read-only mount, an iso9660 or udf file system, or an /dev/sr device
// followed by digits. "/dev/srv" and a bare "sr" pass. Invalid facts are never refused.
TEST(ReadOnlyMedia, DiscsOpticalDrivesAndReadOnlyMountsAreRefused) {
  struct Case {
    TStorageFacts facts;
    bool refused;
  } cases[] = {
      {{true, "ext4", "/dev/sda1", false}, false},
      {{true, "ext4", "/dev/sda1", true}, true},
      {{true, "iso9660", "/dev/loop3", false}, true},
      {{true, "udf", "/dev/sdb", false}, true},
      {{true, "auto", "/dev/sr0", false}, true},
      {{true, "auto", "/dev/sr12", false}, true},
      {{true, "ext4", "/dev/srv", false}, false},
      {{true, "tmpfs", "sr", false}, false},
      {{true, "overlay", "overlay", false}, false},
      {{false, "iso9660", "/dev/sr0", true}, false},  // no such folder: nothing to refuse
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsReadOnlyMedia(c.facts), c.refused) << c.facts.FileSystemType << " " << c.facts.Device;
}

TEST_F(FolderChooserTest, StorageFactsComeFromTheMountedFileSystem) {
  // These are real mounts: the fixture's root is valid and writable, /proc/self reports "proc",
  // and a missing or empty path gives invalid facts.
  const TStorageFacts here = StorageOf(Root());
  EXPECT_TRUE(here.Valid);
  EXPECT_FALSE(here.FileSystemType.empty());
  EXPECT_FALSE(here.ReadOnly);
  EXPECT_FALSE(IsOnReadOnlyMedia(Root()));

  const TStorageFacts proc = StorageOf("/proc/self");
  EXPECT_TRUE(proc.Valid);
  EXPECT_EQ(proc.FileSystemType, "proc");

  EXPECT_FALSE(StorageOf(PathIn("missing/folder")).Valid);
  EXPECT_FALSE(StorageOf("").Valid);
  EXPECT_FALSE(IsOnReadOnlyMedia(PathIn("missing/folder")));
}

// The first argument, the program, is dropped. Relative paths are resolved against the given
// folder and normalized, keeping a trailing slash. Empty arguments are skipped, file URLs are
// percent-decoded, and other URLs are dropped.
TEST(StartPaths, ArgumentsAfterTheProgramBecomeAbsolutePathsInOrder) {
  struct Case {
    std::vector<std::string> arguments;
    std::vector<std::string> paths;
  } cases[] = {
      {{"orvoswfconverter"}, {}},
      {{}, {}},
      {{"orvoswfconverter", "/m/a.avi", "b.mp4", "../c d.flv", "./sub/"},
       {"/m/a.avi", "/work/here/b.mp4", "/work/c d.flv", "/work/here/sub/"}},
      {{"orvoswfconverter", "", "file:///m/with%20space.avi", "https://example.org/x.avi"},
       {"/m/with space.avi"}},
  };
  for (const Case& c : cases) EXPECT_EQ(StartPaths(c.arguments, "/work/here"), c.paths);
}

}  // namespace
}  // namespace orvo
