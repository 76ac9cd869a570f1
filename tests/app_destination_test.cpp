// Destination names of the list's rows and of a batch, the natural order of a folder's files,
// and the files an add leaves out with their reasons.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/FileAdder.h"
#include "app/FileList.h"
#include "app/LeftOutFiles.h"
#include "app/OutputBuilder.h"
#include "app/SettingsStore.h"
#include "platform/ini_file.h"
#include "support/app_fixture.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::AppFolders;

class DestinationTest : public AppFolders {};

// Each source is named after its stem with _(new), then _(new_1), _(new_2) and so on, skipping
// names already on disk or given earlier in the batch; the source's extension gives way to the
// suffix passed.
TEST_F(DestinationTest, NamesOfOneBatchNeverMeetAndSkipExistingFiles) {
  struct TCase {
    const char* what;
    std::vector<std::string> existing;  // files already in the folder
    std::vector<std::string> sources;
    std::vector<std::string> expected;  // names inside the folder
  };
  const std::vector<TCase> cases = {
      {"distinct names", {}, {"/a/one.avi", "/b/two.mkv"}, {"one_(new).mp4", "two_(new).mp4"}},
      {"same name in two folders",
       {},
       {"/a/clip.avi", "/b/clip.avi", "/c/clip.mov"},
       {"clip_(new).mp4", "clip_(new_1).mp4", "clip_(new_2).mp4"}},
      {"existing files and batch names together",
       {"clip_(new).mp4", "clip_(new_2).mp4"},
       {"/a/clip.avi", "/b/other.avi", "/c/clip.avi"},
       {"clip_(new_1).mp4", "other_(new).mp4", "clip_(new_3).mp4"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    // Each case gets its own folder, so the files one case writes cannot shift the next case's
    // numbers.
    const std::string folder = PathIn("out" + std::to_string(i));
    fs::create_directories(folder);
    for (const std::string& name : c.existing) testing::WriteBytes(folder + "/" + name, "x");
    // With and without the closing separator alike.
    for (const std::string& given : {folder, folder + "/"}) {
      const std::vector<std::string> names = DestinationNames(c.sources, given, ".mp4");
      ASSERT_EQ(names.size(), c.expected.size()) << c.what;
      for (size_t k = 0; k < names.size(); ++k)
        EXPECT_EQ(names[k], folder + "/" + c.expected[k]) << c.what << " " << k;
    }
  }
}

// The rule takes the output folder from the settings and the suffix from the catalogue entry of
// the stored profile code; naming rows with it neither creates that folder nor rewrites the
// settings.
TEST_F(DestinationTest, TheListsNamesFollowTheStoredRuleAndTouchNothing) {
  const std::string folder = PathIn("not-yet/out");
  TIniFile settings(SettingsPath());
  settings.WriteString(kSettingsSection, "OutPutDir", folder);
  settings.WriteString(kSettingsSection, "FormatCode", "104");
  TIniFile(PathIn("catalogue.ini")).WriteString("formatInfo104", "FileExt", "avi");
  // Bytes of the settings file before any naming, compared at the end to show that nothing was
  // written.
  const std::string before = testing::ReadBytes(SettingsPath());

  TFileList list;
  const TDestinationRule rule = ReadDestinationRule(SettingsPath(), PathIn("catalogue.ini"));
  EXPECT_EQ(rule.Folder, folder);
  EXPECT_EQ(rule.Suffix, ".avi");
  // Rows appended one by one get what the whole list's names give them.
  for (const char* source : {"/a/clip.mkv", "/b/clip.mp4", "/c/solo.mkv"})
    list.AddRow(source, list.NextDestination(source, rule), 1000000, "lbox");
  const std::vector<std::string> expected = {folder + "/clip_(new).avi",
                                             folder + "/clip_(new_1).avi",
                                             folder + "/solo_(new).avi"};
  EXPECT_EQ(list.Destinations(rule), expected);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(list.Record(row).DestFile, expected[size_t(row)]);
    EXPECT_EQ(list.Row(row).Destination, fs::path(expected[size_t(row)]).filename().string());
  }
  // UpdateDestinations reports whether any row's name changed.
  EXPECT_FALSE(list.UpdateDestinations(rule));  // nothing changed

  // Another profile renames every row; the first row gone frees its name for the second.
  const TDestinationRule h264 = ReadDestinationRule(SettingsPath(), PathIn("catalogue.ini"), 103);
  EXPECT_TRUE(list.UpdateDestinations(h264));
  EXPECT_EQ(list.Row(1).Destination, "clip_(new_1).mp4");
  list.Select(0);
  ASSERT_TRUE(list.RemoveSelected());
  // The former second clip is now row 0 and, back under the .avi rule, takes the plain
  // clip_(new).avi that its removed twin held.
  EXPECT_TRUE(list.UpdateDestinations(rule));
  EXPECT_EQ(list.Row(0).Destination, "clip_(new).avi");
  EXPECT_EQ(list.Record(0).DestFile, folder + "/clip_(new).avi");

  // Naming made no folder and wrote no setting.
  EXPECT_FALSE(fs::exists(PathIn("not-yet")));
  EXPECT_EQ(testing::ReadBytes(SettingsPath()), before);
}

TEST(NaturalOrder, DigitRunsCompareByValueAndLettersWithoutCase) {
  // Equal values fall back on how they are written: a run with more leading zeros comes first, and
  // letters equal but for case put upper case first. Runs too long for a 64-bit integer still
  // compare by value.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"f2", "f10", true},      {"f10", "f2", false},   {"F3", "f10", true},
      {"f2", "F3", true},       {"a9b", "a10b", true},  {"a10b", "f1", true},
      {"file", "file1", true},  {"file1", "file", false}, {"f007", "f8", true},
      {"f010", "f10", true},    {"f10", "f010", false}, {"F3", "f3", true},
      {"f3", "F3", false},      {"a", "a", false},      {"x2y10", "x2y9", false},
      {"n99999999999999999999", "n100000000000000000000", true},
      {"clip 2.avi", "clip 10.avi", true}, {"Zebra", "apple", false}};
  for (const auto& [a, b, less] : cases) EXPECT_EQ(NaturalLess(a, b), less) << a << " < " << b;
}

TEST_F(DestinationTest, AFolderGivesItsMediaFilesInNaturalOrder) {
  const fs::path folder = PathIn("dropped");
  // A subfolder named like a video, a text file and a file with no extension are all left out of
  // the expansion.
  fs::create_directories(folder / "sub.avi");
  for (const char* name : {"f10.avi", "F3.avi", "f2.avi", "a10b.avi", "f1.avi", "a9b.avi",
                           "notes.txt", "f4"})
    testing::WriteBytes((folder / name).string(), "x");
  // The folder's files take its place between the loose paths, which keep their given order even
  // though neither exists.
  const std::vector<std::string> expanded =
      ExpandDroppedPaths({"/loose/z.avi", folder.string(), "/loose/a.avi"});
  std::vector<std::string> names;
  for (const std::string& path : expanded) names.push_back(fs::path(path).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"z.avi", "a9b.avi", "a10b.avi", "f1.avi", "f2.avi",
                                             "F3.avi", "f10.avi", "a.avi"}));
}

TEST_F(DestinationTest, FilesThatCannotBeProbedAreToldApartBeforeProbing) {
  const std::string fifo = PathIn("pipe.avi");
  // A named pipe exists and has size 0, yet it must come out as unreadable rather than empty.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {testing::WriteBytes(PathIn("good.avi"), "some bytes"), std::nullopt},
      {testing::WriteBytes(PathIn("empty.mp4"), ""), kLeftOutEmpty},
      {PathIn("missing.avi"), kLeftOutMissing},
      {fifo, kLeftOutUnreadable},  // would block a reader
  };
  for (const auto& [path, reason] : cases) EXPECT_EQ(UnusableFileReason(path), reason) << path;
  if (geteuid() != 0) {  // permissions do not stop the super-user
    const std::string locked = testing::WriteBytes(PathIn("locked.avi"), "bytes");
    // Mode 0 also takes read permission away from the owner.
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    EXPECT_EQ(UnusableFileReason(locked), std::optional<std::string>(kLeftOutUnreadable));
  }
}

class LeftOutAdderTest : public AppFolders {
 protected:
  static void SetUpTestSuite() { UseConverter(); }
  void SetUp() override {
    AppFolders::SetUp();
    TIniFile(SettingsPath()).WriteString(kSettingsSection, "OutPutDir", PathIn("out"));
    // Each warning is kept as its caption and text, so a test can check that there was exactly one
    // and what it lists.
    prompts_.Warn = [this](const std::string& caption, const std::string& text) {
      warnings_.emplace_back(caption, text);
    };
  }
  // Adds and waits; the rows added.
  int AddAndWait(TFileAdder& adder, const std::vector<std::string>& paths) {
    int added = -1;
    // added stays -1 unless OnFinished fires with the count of rows added.
    adder.OnFinished = [&added](int count, bool) { added = count; };
    adder.Add(paths);
    // A timeout is recorded as a failure, and the count read so far is still returned.
    EXPECT_TRUE(adder.Wait(std::chrono::seconds(60)));
    return added;
  }

  TFileList list_;
  TUserPrompts prompts_;
  std::vector<std::pair<std::string, std::string>> warnings_;
};

TEST_F(LeftOutAdderTest, OneWarningNamesEachFileLeftOutWithItsReason) {
  const std::string clip = testing::MediaOnce("leftout-clip.avi", testing::AviClip(64, 48, 1.0));
  const std::string other = testing::MediaOnce("leftout-other.avi", testing::AviClip(64, 48, 1.0));
  const std::string empty = testing::WriteBytes(PathIn("empty.mp4"), "");
  const std::string text = testing::WriteBytes(PathIn("text.mkv"), "just some words\n");
  const std::string noise = testing::WriteRandomBytes(PathIn("noise.avi"), 4096, 7);
  const std::string missing = PathIn("missing.avi");
  TFileAdder adder(list_, SettingsPath(), PathIn("catalogue.ini"), prompts_);

  // Of the seven paths, only the first clip becomes a row. The folder and the repeated clip appear
  // in neither the rows nor the warning, and the four unusable files are listed in the order
  // given.
  EXPECT_EQ(AddAndWait(adder, {clip, empty, text, Root(), noise, missing, clip}), 1);
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0].first, kLeftOutCaption);
  EXPECT_EQ(warnings_[0].second, LeftOutMessage({{empty, kLeftOutEmpty},
                                                 {text, kLeftOutNotMedia},
                                                 {noise, kLeftOutNotMedia},
                                                 {missing, kLeftOutMissing}}));
  // Each entry of the text reads as the path, a dash and the reason, here not a media file.
  EXPECT_NE(warnings_[0].second.find(text + " - not a media file"), std::string::npos);

  // A file already listed is passed over without a word, and a clean add says nothing.
  EXPECT_EQ(AddAndWait(adder, {clip, other}), 1);
  EXPECT_EQ(warnings_.size(), 1u);
  // There is one row from each add: the first clip and now other.
  ASSERT_EQ(list_.Count(), 2);
}

}  // namespace
}  // namespace orvo
