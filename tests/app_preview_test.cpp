// The preview group's rules without widgets: enabling per state, time labels, seek targets, and
// the snapshot files.
#include <gtest/gtest.h>

#include <QImage>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/PreviewPanel.h"
#include "app/SettingsStore.h"
#include "platform/bitmap.h"
#include "platform/ini_file.h"
#include "support/scripted_desktop.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using TStep = TPreviewPanel::TPlayStep;

// Walks the panel through closed, playing and paused. Pause and Stop return whether they changed
// anything, so repeating either one in the same state returns false.
TEST(PreviewPanel, EachStateEnablesItsButtons) {
  TPreviewPanel panel;
  // Designated initializers leave every unnamed control false, so each expectation lists just the
  // enabled ones.
  const TPreviewControls closed{.Play = true};
  const TPreviewControls playing{.Play = false, .Pause = true, .Stop = true, .Snap = true, .PositionBar = true};
  const TPreviewControls paused{.Play = true, .Pause = false, .Stop = true, .Snap = true, .PositionBar = true};
  EXPECT_EQ(panel.Controls(), closed);

  // The argument tells PlayStep whether the file list is empty; with files and nothing open, Play
  // means open.
  EXPECT_EQ(panel.PlayStep(false), TStep::Open);
  panel.Opened();
  EXPECT_EQ(panel.Controls(), playing);
  EXPECT_TRUE(panel.Pause());
  EXPECT_EQ(panel.Controls(), paused);
  EXPECT_FALSE(panel.Pause()) << "pause while paused does nothing";
  // From paused, Play resumes the open file instead of opening it again, and Resumed restores the
  // playing controls.
  EXPECT_EQ(panel.PlayStep(false), TStep::Resume);
  panel.Resumed();
  EXPECT_EQ(panel.Controls(), playing);
  EXPECT_TRUE(panel.Stop());
  EXPECT_EQ(panel.Controls(), closed);
  EXPECT_FALSE(panel.Stop()) << "stop while stopped does nothing";

  // Reaching the end of the file returns the controls to the closed set, so the next Play opens
  // the file anew.
  panel.Opened();
  panel.EndOfFile();
  EXPECT_EQ(panel.Controls(), closed);
  EXPECT_EQ(panel.PlayStep(false), TStep::Open) << "play after the end opens the file again";

  // A failed open also returns to closed, and it sets the public Stopped flag.
  panel.Opened();
  panel.OpenFailed();
  EXPECT_EQ(panel.Controls(), closed);
  EXPECT_TRUE(panel.Stopped);
}

// With an empty list, Play asks for files first and sets PlayAfterAdd. TakePlayAfterAdd returns
// the flag and clears it, so playback starts once after the add and not on later adds.
TEST(PreviewPanel, PlayOnAnEmptyListAddsFirstAndPlaysOnceAfterwards) {
  TPreviewPanel panel;
  EXPECT_EQ(panel.PlayStep(true), TStep::AddFiles);
  EXPECT_TRUE(panel.PlayAfterAdd);
  EXPECT_TRUE(panel.TakePlayAfterAdd());
  EXPECT_FALSE(panel.TakePlayAfterAdd());
  EXPECT_FALSE(panel.PlayAfterAdd);
}

// The position keeps milliseconds and truncates them: 59999999 µs gives 59.999. The duration
// rounds to whole seconds: 5.4 s stays 05, 5.6 s becomes 06, and 59.999999 s becomes 1:00. Hours
// do not wrap at 24, so 90061001000 µs is 25:01:01.
TEST(PreviewPanel, LabelTexts) {
  struct Case {
    int64_t us;
    const char* position;
    const char* duration;
  } cases[] = {
      {3725400000, "01:02:05.400", "1:02:05"},
      {3725600000, "01:02:05.600", "1:02:06"},
      {0, "00:00:00.000", "0:00:00"},
      {59999999, "00:00:59.999", "0:01:00"},
      {90061001000, "25:01:01.001", "25:01:01"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TPreviewPanel::PositionText(c.us), c.position) << c.us;
    EXPECT_EQ(TPreviewPanel::DurationText(c.us), c.duration) << c.us;
  }
  // The duration is printed in seconds with six decimals, so 3000000 µs becomes 3.000000.
  EXPECT_EQ(TPreviewPanel::OpenedLogLine(3000000, 160, 120), "duration: 3.000000, frame size: 160x120");
}

// SeekTarget is position × FileDuration / maximum, truncated: 1/7 of 3000000 is 428571.43, giving
// 428571, and 5/7 gives 2142857. A maximum of 0 yields 0 rather than a division.
TEST(PreviewPanel, SeekTargetsAndBarPositions) {
  TPreviewPanel panel;
  panel.FileDuration = 3000000;
  struct Case {
    int position, maximum;
    int64_t target;
  } cases[] = {
      {0, 244, 0}, {244, 244, 3000000}, {122, 244, 1500000}, {1, 3, 1000000}, {2, 3, 2000000},
      {1, 7, 428571},  // 428571.43 rounds down
      {5, 7, 2142857}, {3, 0, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(panel.SeekTarget(c.position, c.maximum), c.target) << c.position << "/" << c.maximum;
  // BarPosition is the inverse mapping, clamped to 0..maximum: 1500000 of 3000000 on 244 gives
  // 122, past the end gives 244, and a negative value gives 0. With no duration it returns 0.
  EXPECT_EQ(panel.BarPosition(1500000, 244), 122);
  EXPECT_EQ(panel.BarPosition(4000000, 244), 244);
  EXPECT_EQ(panel.BarPosition(-1, 244), 0);
  panel.FileDuration = 0;
  EXPECT_EQ(panel.BarPosition(1500000, 244), 0);
}

// The bitmap stores 3 bytes per pixel with red as the last byte. Fill 0x102030 reads back as
// rgb(0x10, 0x20, 0x30), and byte 6 × 3 + 2 of row 2 is the red of pixel (6, 2).
TEST(PreviewPanel, FrameImageCopiesTheBitmapsPixels) {
  TBitmap frame(7, 3);
  frame.Fill(0x102030);
  frame.ScanLine(2)[6 * 3 + 2] = 0xFF;  // red of the last pixel
  const QImage image = FrameImage(frame);
  ASSERT_EQ(image.size(), QSize(7, 3));
  EXPECT_EQ(image.pixel(0, 0), qRgb(0x10, 0x20, 0x30));
  EXPECT_EQ(image.pixel(6, 2), qRgb(0xFF, 0x20, 0x30));
  // A default, empty bitmap yields a null image instead of a zero-sized one.
  EXPECT_TRUE(FrameImage(TBitmap()).isNull());
}

// Same isolation as the preferences fixture: a per-test folder, HOME redirected, a settings file
// path, and a solid 320x240 RGB888 frame to save.
class SnapshotTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::path(testing::TestMediaDir()) / (std::string("snap.") + info->name());
    fs::remove_all(root_);
    fs::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    settingsFile_ = (root_ / "settings.ini").string();
    frame_ = QImage(320, 240, QImage::Format_RGB888);
    frame_.fill(qRgb(200, 40, 10));
  }
  // The names are sorted so the comparison does not depend on directory iteration order; the
  // expected lists are written sorted.
  std::vector<std::string> FilesIn(const fs::path& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  std::string settingsFile_;
  QImage frame_;
  TScriptedDesktop desktop_;
};

// Each row stores the two size flags and the two format flags. The expected files are every
// size/format pair that is switched on, and a stored 2 counts as off.
TEST_F(SnapshotTest, WritesTheChosenFilesAtTheirSizesAndOpensTheFolder) {
  struct Case {
    int full, small, bmp, jpg;
    std::vector<std::string> files;
  } cases[] = {
      {1, 1, 1, 1, {"Snapshot_full.bmp", "Snapshot_full.jpg", "Snapshot_small.bmp", "Snapshot_small.jpg"}},
      {1, 1, 1, 0, {"Snapshot_full.bmp", "Snapshot_small.bmp"}},
      {0, 1, 2, 1, {"Snapshot_small.jpg"}},  // only 1 counts as on
      {1, 0, 1, 1, {"Snapshot_full.bmp", "Snapshot_full.jpg"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A new two-level folder per case, created by SaveSnapshots itself, so files from an earlier
    // case cannot be counted.
    const fs::path folder = root_ / ("out" + std::to_string(n++)) / "deeper";
    TIniFile settings(settingsFile_);
    settings.WriteString(kSettingsSection, "SnapOutPutDir", folder.string());
    settings.WriteInteger(kSettingsSection, "snapFullSize", c.full);
    settings.WriteInteger(kSettingsSection, "snapSmallSize", c.small);
    settings.WriteInteger(kSettingsSection, "snapBmp", c.bmp);
    settings.WriteInteger(kSettingsSection, "snapJpg", c.jpg);
    TSnapshotResult result;
    ASSERT_TRUE(SaveSnapshots(frame_, QSize(256, 183), settingsFile_, desktop_, &result));
    EXPECT_TRUE(result.Failed.empty());
    EXPECT_EQ(FilesIn(folder), c.files);
    // The opened folder is the output folder with a trailing slash.
    EXPECT_EQ(desktop_.OpenedFolders.back(), folder.string() + "/");
    for (const std::string& name : c.files) {
      const QImage saved(QString::fromStdString((folder / name).string()));
      const bool small = name.find("small") != std::string::npos;
      // Small files take the requested 256x183; full ones keep the frame's own 320x240.
      EXPECT_EQ(saved.size(), small ? QSize(256, 183) : QSize(320, 240)) << name;
    }
  }
  EXPECT_TRUE(desktop_.Messages.empty());
}

// A noisy picture makes the JPEG size depend on quality. The same file is saved first with no
// jpgCmp stored and then with 95, and the second must come out larger.
TEST_F(SnapshotTest, JpegQualityFollowsTheSetting) {
  TIniFile settings(settingsFile_);
  settings.WriteString(kSettingsSection, "SnapOutPutDir", (root_ / "q").string());
  settings.WriteInteger(kSettingsSection, "snapBmp", 0);
  QImage noisy(320, 240, QImage::Format_RGB888);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) noisy.setPixel(x, y, qRgb((x * 7 + y * 13) % 256, (x * y) % 256, (x ^ y) % 256));
  ASSERT_TRUE(SaveSnapshots(noisy, QSize(256, 183), settingsFile_, desktop_));
  const auto defaultSize = fs::file_size(root_ / "q" / "Snapshot_full.jpg");
  settings.WriteInteger(kSettingsSection, "jpgCmp", 95);
  ASSERT_TRUE(SaveSnapshots(noisy, QSize(256, 183), settingsFile_, desktop_));
  EXPECT_GT(fs::file_size(root_ / "q" / "Snapshot_full.jpg"), defaultSize);
}

TEST_F(SnapshotTest, AFolderThatCannotBeMadeWarnsAndTheDefaultTakesItsPlace) {
  // A plain file where a folder is needed makes the folder impossible to create under any
  // permissions.
  std::ofstream(root_ / "plain-file") << "x";
  const std::string bad = (root_ / "plain-file" / "snaps").string();
  TIniFile(settingsFile_).WriteString(kSettingsSection, "SnapOutPutDir", bad);
  TSnapshotResult result;
  ASSERT_TRUE(SaveSnapshots(frame_, QSize(256, 183), settingsFile_, desktop_, &result));
  ASSERT_EQ(desktop_.Messages.size(), 1u);
  EXPECT_EQ(desktop_.Messages[0].Kind, TBoxKind::Warning);
  EXPECT_EQ(desktop_.Messages[0].Caption, "Warning");
  EXPECT_EQ(desktop_.Messages[0].Text, "Cannot create output directory:" + bad +
                                           ".It will create default directory " +
                                           DefaultOutputFolder() + "!");
  EXPECT_TRUE(fs::is_directory(DefaultOutputFolder()));
  EXPECT_EQ(ReadSnapOutputDir(TIniFile(settingsFile_)), DefaultOutputFolder());
  // This snapshot still went to the folder read; the saves failed.
  EXPECT_TRUE(result.Saved.empty());
  // No flags are stored, so all four files are attempted in the unusable folder and every one
  // fails. The default folder only takes effect for the next snapshot.
  EXPECT_EQ(result.Failed.size(), 4u);
  EXPECT_TRUE(desktop_.OpenedFolders.empty()) << "no folder is shown after a failed save";

  // The next one uses the default folder.
  ASSERT_TRUE(SaveSnapshots(frame_, QSize(256, 183), settingsFile_, desktop_, &result));
  EXPECT_EQ(result.Saved.size(), 4u);
  EXPECT_EQ(desktop_.Messages.size(), 1u);
  EXPECT_EQ(desktop_.OpenedFolders, std::vector<std::string>{DefaultOutputFolder() + "/"});
  EXPECT_TRUE(fs::exists(fs::path(DefaultOutputFolder()) / "Snapshot_full.bmp"));
}

// An empty frame returns false before anything is touched: the folder is not created and nothing
// is opened.
TEST_F(SnapshotTest, AnEmptyFrameSavesNothing) {
  TIniFile(settingsFile_).WriteString(kSettingsSection, "SnapOutPutDir", (root_ / "none").string());
  EXPECT_FALSE(SaveSnapshots(QImage(), QSize(256, 183), settingsFile_, desktop_));
  EXPECT_FALSE(fs::exists(root_ / "none"));
  EXPECT_TRUE(desktop_.OpenedFolders.empty());
}

}  // namespace
}  // namespace orvo
