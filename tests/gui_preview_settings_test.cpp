// What the main window takes from the settings file and gives back: the preview's volume on a
// first start (heard through SDL's disk audio driver) and as stored, the hidden output-format
// index, and snapshots that cannot be saved reaching the program's error handler.
#include <gtest/gtest.h>

#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QToolButton>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/SettingsStore.h"
#include "gui/app/WinMain.h"
#include "gui/widgets/ErrorHandler.h"
#include "support/main_window_fixture.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::WaitFor;

// The loudest sample written so far to a raw file of 16-bit samples.
int Peak(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  int peak = 0;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                             (static_cast<uint8_t>(bytes[i + 1]) << 8));
    peak = std::max(peak, std::abs(static_cast<int>(sample)));
  }
  return peak;
}

class PreviewSettingsTest : public testing::MainWindowFixture {
 protected:
  void TearDown() override {
    MainWindowFixture::TearDown();
    unsetenv("SDL_DISKAUDIOFILE");
    InstallErrorHandler(nullptr, "");
  }
  std::string Clip() { return testing::MediaOnce("settings-clip.avi", testing::AviClip(160, 120, 3.0)); }
  std::optional<std::string> Stored(const char* key) const {
    const std::string value = TIniFile(Settings()).ReadString(kSettingsSection, key, "\x01");
    if (value == "\x01") return std::nullopt;
    return value;
  }
  // Presses and releases the mouse on the slider's handle, as a user lets go of it.
  static void ReleaseHandle(QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option,
                                                         QStyle::SC_SliderHandle, slider);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, handle.center());
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, handle.center());
  }
  void PlayFirstRow() {
    QTest::mouseClick(Find<QToolButton>("imgbtnPlay"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return window_->Player().CurrentPosition() > 0; }));
  }
};

TEST_F(PreviewSettingsTest, AFirstStartPlaysTheSoundAtAHeardLevel) {
  // The sound device writes what it plays into a file.
  const std::string played = (root_ / "played.raw").string();
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", played.c_str(), 1);
  OpenWindow();
  auto* volume = Find<QSlider>("trcVolume");
  EXPECT_EQ(volume->value(), 100);
  EXPECT_EQ(window_->Player().AudioVolume(), 100);
  EXPECT_EQ(Stored("volume"), std::nullopt) << "nothing is stored before the user chooses";

  AddThroughDialog({Clip()});
  ASSERT_NO_FATAL_FAILURE(PlayFirstRow());
  // The clip's tone peaks near 4096; at 100 of 128 it is clearly above silence.
  ASSERT_TRUE(WaitFor([&] { return Peak(played) > 1000; }, 30000)) << Peak(played);
  QTest::mouseClick(Find<QToolButton>("imgbtnStop"), Qt::LeftButton);

  // Letting go of the slider stores what it shows.
  ReleaseHandle(volume);
  EXPECT_EQ(Stored("volume"), "100");
  QTest::keyClick(volume, Qt::Key_Left);
  ReleaseHandle(volume);
  EXPECT_EQ(Stored("volume"), std::to_string(volume->value()));
  EXPECT_EQ(volume->value(), 99);
}

TEST_F(PreviewSettingsTest, AStoredVolumeIsKeptAndOneOutOfRangeShowsTheMiddle) {
  const struct {
    std::optional<std::string> stored;
    int shown;
  } cases[] = {{std::nullopt, 100}, {"0", 0},    {"1", 1},    {"77", 77},
               {"128", 128},        {"129", 64}, {"-1", 64},  {"200", 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored.value_or("(none)"));
    fs::remove(Settings());
    if (c.stored) TIniFile(Settings()).WriteString(kSettingsSection, "volume", *c.stored);
    OpenWindow();
    EXPECT_EQ(Find<QSlider>("trcVolume")->value(), c.shown);
    EXPECT_EQ(window_->Player().AudioVolume(), c.shown);
    // Showing the window leaves the stored value as it was.
    EXPECT_EQ(Stored("volume"), c.stored);
    CloseWindow();
  }
}

TEST_F(PreviewSettingsTest, TheHiddenOutputFormatIndexIsReadAtFirstShowAndWrittenWhenItChanges) {
  OpenWindow();
  auto* box = Find<QSpinBox>("cbOutputFormat");
  EXPECT_FALSE(box->isVisibleTo(window_.get()));
  EXPECT_EQ(box->value(), 0);
  EXPECT_EQ(Stored("OutPutFormat"), std::nullopt) << "the first show writes nothing";
  box->setValue(3);
  EXPECT_EQ(Stored("OutPutFormat"), "3");
  CloseWindow();

  OpenWindow();
  box = Find<QSpinBox>("cbOutputFormat");
  EXPECT_EQ(box->value(), 3);
  EXPECT_FALSE(box->isVisibleTo(window_.get()));
  box->setValue(5);
  EXPECT_EQ(ReadOutputFormatIndex(TIniFile(Settings())), 5);
  CloseWindow();

  TIniFile(Settings()).WriteInteger(kSettingsSection, "OutPutFormat", 7);
  OpenWindow();
  EXPECT_EQ(Find<QSpinBox>("cbOutputFormat")->value(), 7);
}

TEST_F(PreviewSettingsTest, SnapshotsThatCannotBeSavedGoToTheErrorHandler) {
  OpenWindow();
  InstallErrorHandler(&desktop_, "Orvo SWF Converter");
  AddThroughDialog({Clip()});
  ASSERT_NO_FATAL_FAILURE(PlayFirstRow());
  QTest::mouseClick(Find<QToolButton>("imgbtnPAuse"), Qt::LeftButton);

  const fs::path blocked = root_ / "blocked";
  const fs::path plainFile = root_ / "plain-file";
  testing::WriteBytes(plainFile.string(), "x");
  const struct {
    const char* name;
    std::string folder;       // SnapOutPutDir
    std::string failedFile;   // the file the error names
    size_t warnings;          // the folder warning before it
  } cases[] = {
      // The folder exists, but a folder stands where the first snapshot file goes.
      {"a file cannot be written", blocked.string(), (blocked / "Snapshot_full.bmp").string(), 0},
      // The folder is a file: it cannot be made, and nothing can be written into it.
      {"the folder is a file", plainFile.string(), (plainFile / "Snapshot_full.bmp").string(), 1},
  };
  fs::create_directories(blocked / "Snapshot_full.bmp");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_.Messages.clear();
    desktop_.OpenedFolders.clear();
    TIniFile(Settings()).WriteString(kSettingsSection, "SnapOutPutDir", c.folder);
    QTest::mouseClick(Find<QToolButton>("imgbtnSnap"), Qt::LeftButton);
    ASSERT_EQ(desktop_.Messages.size(), c.warnings + 1);
    if (c.warnings) {
      EXPECT_EQ(desktop_.Messages[0].Caption, "Warning");
    }
    const auto& error = desktop_.Messages.back();
    EXPECT_EQ(error.Kind, TBoxKind::Error);
    EXPECT_EQ(error.Caption, "Orvo SWF Converter");
    EXPECT_EQ(error.Text, "Cannot create file \"" + c.failedFile + "\".");
    EXPECT_TRUE(desktop_.OpenedFolders.empty()) << "no folder is shown after a failed save";
  }
  // The other files of the first case were written beside the one that failed.
  EXPECT_TRUE(fs::exists(blocked / "Snapshot_small.bmp"));
  EXPECT_TRUE(fs::exists(blocked / "Snapshot_full.jpg"));

  // A folder that takes every file: no error, the folder is opened.
  desktop_.Messages.clear();
  const fs::path good = root_ / "good";
  TIniFile(Settings()).WriteString(kSettingsSection, "SnapOutPutDir", good.string());
  QTest::mouseClick(Find<QToolButton>("imgbtnSnap"), Qt::LeftButton);
  EXPECT_TRUE(desktop_.Messages.empty());
  EXPECT_EQ(desktop_.OpenedFolders, std::vector<std::string>{good.string() + "/"});
  EXPECT_TRUE(fs::exists(good / "Snapshot_full.bmp"));
}

}  // namespace
}  // namespace orvo
