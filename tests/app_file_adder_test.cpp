/*
 * Tests how media files are added to the file list. Names are filtered by extension and dropped
 * folders are expanded one level. TFileAdder probes files on a worker thread and hands the new
 * rows over through the main-thread queue. The fixture writes a settings file and a catalogue into
 * its temporary folders, so each row gets an output path, a destination name and a stored zoom.
 * MakeAdder records every event into a TRecorded, and after Wait returns each test checks the
 * rows, the progress steps and the single finish event, including duplicates, cancelling and
 * destruction while running.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/FileAdder.h"
#include "app/FileList.h"
#include "platform/ini_file.h"
#include "platform/main_thread.h"
#include "support/app_fixture.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::AppFolders;

// The extension is matched whatever its case, and only as the path's last extension: a bare "avi"
// with no dot and "a.avi.txt" are both refused.
TEST(MediaFileNames, AreTheAllSupportedPatternsInAnyCase) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"/m/a.avi", true},   {"/m/a.AVI", true},  {"/m/a.Mp4", true},  {"/m/a.swf", true},
      {"/m/a.flac", true},  {"/m/a.wv", true},   {"/m/a.spx", false},  // own entry only
      {"/m/a.gif", false},  {"/m/a.txt", false}, {"/m/avi", false},   {"/m/a.avi.txt", false}};
  // Streaming the path into the failure message names the case that failed.
  for (const auto& [path, media] : cases) EXPECT_EQ(IsMediaFileName(path), media) << path;
}

class FileAdderTest : public AppFolders {
 protected:
  static void SetUpTestSuite() { UseConverter(); }

  void SetUp() override {
    AppFolders::SetUp();
    // Profile 104 is the chosen format, with its stored zoom "pan"; the catalogue gives that
    // profile the extension "avi", which is where the destination names' ".avi" comes from.
    TIniFile settings(SettingsPath());
    settings.WriteString("settings", "OutPutDir", PathIn("out"));
    settings.WriteString("settings", "FormatCode", "104");
    settings.WriteString("formatInfo104", "paraZoom", "pan");
    TIniFile catalogue(Catalogue());
    catalogue.WriteString("formatInfo104", "FileExt", "avi");
  }

  std::string Catalogue() const { return PathIn("catalogue.ini"); }
  // The two clips are 2 and 3 seconds long, which the row checks expect as the Length texts "2"
  // and "3".
  static const std::string& ClipA() {
    return testing::MediaOnce("adder-a.avi", testing::AviClip(64, 48, 2.0));
  }
  static const std::string& ClipB() {
    return testing::MediaOnce("adder-b.avi", testing::AviClip(64, 48, 3.0));
  }

  // An adder with its events recorded; each row checks it arrived on the main thread.
  struct TRecorded {
    std::vector<int> Rows;
    std::vector<std::pair<int, int>> Progress;
    // Added starts at -1 so that a finish event that never came cannot pass for "nothing added".
    int Finished = 0, Added = -1;
    bool Cancelled = false, OffMainThread = false;
  };
  // The callbacks capture seen by reference, so seen must outlive the adder, as it does in every
  // test here.
  std::unique_ptr<TFileAdder> MakeAdder(TRecorded& seen) {
    auto adder = std::make_unique<TFileAdder>(list_, SettingsPath(), Catalogue(), TUserPrompts{});
    adder->OnRowAdded = [&seen](int row) {
      seen.Rows.push_back(row);
      // The flag is sticky: a single call off the main thread keeps it true for the whole run.
      seen.OffMainThread = seen.OffMainThread || !IsMainThread();
    };
    adder->OnProgress = [&seen](int done, int total) { seen.Progress.emplace_back(done, total); };
    adder->OnFinished = [&seen](int added, bool cancelled) {
      ++seen.Finished;
      seen.Added = added;
      seen.Cancelled = cancelled;
    };
    return adder;
  }

  TFileList list_;
};

TEST_F(FileAdderTest, DroppedFoldersGiveTheirOwnMediaFilesSortedByName) {
  const fs::path folder = PathIn("drop");
  fs::create_directories(folder / "sub");
  // The subfolder's file is not expected, so a folder is expanded one level only.
  for (const char* name : {"c.Mkv", "a.avi", "B.MP4", "notes.txt", "sub/d.avi"})
    testing::WriteBytes((folder / name).string(), "x");
  const std::string loose = testing::WriteBytes(PathIn("loose.txt"), "x");

  // A loose file named directly is kept even though it is not media. A folder gives only its media
  // files, sorted without regard to case (a, B, c), in place of the folder.
  EXPECT_EQ(ExpandDroppedPaths({loose, folder.string()}),
            (std::vector<std::string>{loose, (folder / "a.avi").string(),
                                      (folder / "B.MP4").string(), (folder / "c.Mkv").string()}));
}

TEST_F(FileAdderTest, ProbesOffTheMainThreadAndAddsTheFilesItCanOpen) {
  // The name is media but the content is not, so probing fails: the file counts in progress (3 in
  // total, the folder excluded) but gives no row.
  const std::string notMedia = testing::WriteBytes(PathIn("notes.avi"), "not a media file");
  TRecorded seen;
  auto adder = MakeAdder(seen);
  adder->Add({ClipA(), notMedia, ClipB(), Root()});
  // The rows come through the main-thread queue: none before it runs.
  EXPECT_TRUE(adder->Running());
  EXPECT_EQ(list_.Count(), 0);
  ASSERT_TRUE(adder->Wait(std::chrono::seconds(30)));

  EXPECT_FALSE(adder->Running());
  EXPECT_FALSE(seen.OffMainThread);
  EXPECT_EQ(seen.Rows, (std::vector<int>{0, 1}));
  EXPECT_EQ(seen.Finished, 1);
  EXPECT_EQ(seen.Added, 2);
  EXPECT_FALSE(seen.Cancelled);
  // The folder is left out before probing.
  EXPECT_EQ(seen.Progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
  ASSERT_EQ(list_.Count(), 2);
  // After the add, the first row is the selected one.
  EXPECT_EQ(list_.Selected(), 0);
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {ClipA(), "2", "adder-a_(new).avi"}, {ClipB(), "3", "adder-b_(new).avi"}};
  for (int i = 0; i < 2; ++i) {
    const auto& [caption, seconds, destination] = expected[i];
    const TFileRow& row = list_.Row(i);
    EXPECT_EQ(row.Caption, caption);
    EXPECT_EQ(row.Length, seconds);
    EXPECT_EQ(row.TrimmedLength, seconds);
    EXPECT_EQ(row.Destination, destination);
    EXPECT_TRUE(row.Checked);
    EXPECT_EQ(row.Record->DestFile, PathIn("out") + "/" + destination);
    EXPECT_EQ(row.Record->Zoom, "pan");  // the profile's stored zoom
  }
}

TEST_F(FileAdderTest, APathAlreadyQueuedOrListedIsAddedOnce) {
  TRecorded seen;
  auto adder = MakeAdder(seen);
  // A path repeated within one call is probed once.
  adder->Add({ClipA(), ClipA()});
  adder->Add({ClipA()});  // joins the running add, which has it already
  ASSERT_TRUE(adder->Wait(std::chrono::seconds(30)));
  EXPECT_EQ(list_.Count(), 1);
  EXPECT_EQ(seen.Finished, 1);

  // Already a row: nothing to probe, the add ends at once with nothing added.
  adder->Add({ClipA()});
  // No Wait is needed here: the add finishes synchronously, so Running is already false and the
  // finish event has fired.
  EXPECT_FALSE(adder->Running());
  EXPECT_EQ(seen.Finished, 2);
  EXPECT_EQ(seen.Added, 0);
  EXPECT_EQ(list_.Count(), 1);
}

TEST_F(FileAdderTest, CancelKeepsTheRowsProbedSoFar) {
  TRecorded seen;
  auto adder = MakeAdder(seen);
  // This replaces the recording callback, so the first row cancels the run and the next two clips
  // are never added.
  adder->OnRowAdded = [&](int row) {
    seen.Rows.push_back(row);
    adder->Cancel();
  };
  const std::string clipC = testing::MediaOnce("adder-c.avi", testing::AviClip(64, 48, 1.0));
  adder->Add({ClipA(), ClipB(), clipC});
  ASSERT_TRUE(adder->Wait(std::chrono::seconds(30)));
  EXPECT_EQ(seen.Rows, (std::vector<int>{0}));
  EXPECT_EQ(seen.Finished, 1);
  EXPECT_EQ(seen.Added, 1);
  EXPECT_TRUE(seen.Cancelled);
  ASSERT_EQ(list_.Count(), 1);
  EXPECT_EQ(list_.Row(0).Caption, ClipA());

  // A later add starts afresh.
  adder->OnRowAdded = nullptr;
  adder->Add({ClipB(), clipC});
  ASSERT_TRUE(adder->Wait(std::chrono::seconds(30)));
  EXPECT_FALSE(seen.Cancelled);
  EXPECT_EQ(list_.Count(), 3);
}

TEST_F(FileAdderTest, DestroyingARunningAdderStopsIt) {
  TRecorded seen;
  {
    auto adder = MakeAdder(seen);
    adder->Add({ClipA(), ClipB()});
  }
  // The worker is gone and no event reached a listener that may be gone too.
  EXPECT_EQ(seen.Finished, 0);
  EXPECT_TRUE(seen.Rows.empty());
  // Zero pending calls means nothing was left queued for the main thread after the adder was
  // destroyed.
  EXPECT_EQ(ProcessPendingCalls(), 0);
}

}  // namespace
}  // namespace orvo
