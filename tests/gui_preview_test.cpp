// The main window's preview group driven with the mouse: playing a row with the real player,
// pause, resume and stop, seeking with the position bar, the end of a file, snapshots and a file
// the player cannot open.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "app/AppSession.h"
#include "app/SettingsStore.h"
#include "gui/app/WinMain.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/SkinStyle.h"
#include "platform/ini_file.h"
#include "support/main_window_fixture.h"
#include "support/scripted_desktop.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::MediaOnce;
using testing::MediaPath;

using testing::WaitFor;

// Lets the given number of milliseconds pass on the GUI thread, for checks that must still hold
// after time has gone by, such as the stopped labels staying put.
void Pump(int ms) { testing::Spin(ms); }

// Every clip is 160x120, which the log check and the full-size snapshot check rely on; the seconds
// become the duration shown in lblPTS, e.g. 3.0 shows as "0:00:03".
std::string Clip(const std::string& name, double seconds) {
  return MediaOnce(name, testing::AviClip(160, 120, seconds));
}

// Drives the preview group through its widget names and reads the player's state to check what the
// controls show.
class PreviewTest : public testing::MainWindowFixture {
 protected:
  QToolButton* Button(const char* name) const { return Find<QToolButton>(name); }
  QString Text(const char* label) const { return Find<QLabel>(label)->text(); }
  void Click(const char* name) { QTest::mouseClick(Button(name), Qt::LeftButton); }

  // Clicks at the row's center moved 20 pixels right, so the press lands on the caption text
  // rather than on the row's check box.
  void DoubleClickRow(int row) {
    TFileListView* view = window_->FileListView();
    const QRect cell = view->visualRect(view->model()->index(row, 0));
    const QPoint at = cell.center() + QPoint(20, 0);  // on the text, away from the check box
    // As the platform delivers it: press, release, double click, release.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseRelease(view->viewport(), Qt::LeftButton, Qt::NoModifier, at);
  }
  // Play, Pause, Stop, Capture and the position bar as enabled now.
  std::string Enabled() const {
    std::string s;
    for (const char* name : {"imgbtnPlay", "imgbtnPAuse", "imgbtnStop", "imgbtnSnap"})
      s += Button(name)->isEnabled() ? '1' : '0';
    return s + (Find<QSlider>("trcPreview")->isEnabled() ? '1' : '0');
  }
  // A closed file reports -1 and a just-opened one 0, so only a position past 0 shows that
  // playback has moved.
  bool Playing() const { return window_->Player().CurrentPosition() > 0; }
  // Stopped means only Play enabled and both time labels back at zero; the labels use a different
  // format from lblPTS's "0:00:03".
  bool ShowsStopped() const {
    return Enabled() == "10000" && Text("lblTime") == "00:00:00" && Text("lblPTS") == "00:00:00";
  }
};

TEST_F(PreviewTest, DoubleClickPlaysTheRowPauseResumeAndStop) {
  OpenWindow();
  EXPECT_EQ(Enabled(), "10000");
  const std::string clip = Clip("preview3.avi", 3.0);
  AddThroughDialog({clip});
  DoubleClickRow(0);
  // Playing enables every control but Play, and lblPTS shows the 3-second length of the row's
  // file.
  EXPECT_EQ(Enabled(), "01111");
  EXPECT_EQ(Text("lblPTS"), "0:00:03");
  const QString log = window_->LogView()->toPlainText();
  EXPECT_TRUE(log.contains("duration: 3.0")) << log.toStdString();
  EXPECT_TRUE(log.contains(", frame size: 160x120")) << log.toStdString();

  // The left label follows the playing position.
  ASSERT_TRUE(WaitFor([&] { return Text("lblTime").startsWith("00:00:00.") && Text("lblTime") != "00:00:00.000"; }))
      << Text("lblTime").toStdString();
  // The label is zero-padded to a fixed width, so comparing the strings compares the times.
  const QString early = Text("lblTime");
  ASSERT_TRUE(WaitFor([&] { return Text("lblTime") > early; })) << early.toStdString();
  EXPECT_GT(Find<QSlider>("trcPreview")->value(), 0);

  fs::create_directories(ORVO_SCREENS_DIR);
  EXPECT_TRUE(window_->grab().save(ORVO_SCREENS_DIR "/main_playing.png"));

  Click("imgbtnPAuse");
  EXPECT_EQ(Enabled(), "10111");
  EXPECT_TRUE(window_->Player().IsPaused());
  // Both a click on the disabled button and a direct call while already paused must leave the
  // pause unchanged.
  Click("imgbtnPAuse");  // disabled: nothing happens
  window_->PausePreview();  // paused already: nothing happens
  EXPECT_TRUE(window_->Player().IsPaused());
  // Kept so that, after resuming, a later position proves the player moved on from where the pause
  // held it.
  const int64_t held = window_->Player().CurrentPosition();

  Click("imgbtnPlay");
  EXPECT_EQ(Enabled(), "01111");
  EXPECT_FALSE(window_->Player().IsPaused());
  ASSERT_TRUE(WaitFor([&] { return window_->Player().CurrentPosition() > held; }));

  Click("imgbtnStop");
  EXPECT_TRUE(ShowsStopped()) << Enabled();
  EXPECT_EQ(Find<QSlider>("trcPreview")->value(), 0);
  // -1 shows that Stop closes the file instead of only rewinding it.
  EXPECT_EQ(window_->Player().CurrentPosition(), -1) << "the file is closed";
  window_->StopPreview();  // stopped already: nothing happens
  EXPECT_TRUE(ShowsStopped());
  // A position report already queued before Stop must not move the labels once it arrives.
  Pump(300);
  EXPECT_TRUE(ShowsStopped()) << "no late position report moves the labels";
}

TEST_F(PreviewTest, PlayOnAnEmptyListAddsFilesThenPlaysTheFirstAndClearingStops) {
  OpenWindow();
  const std::string a = Clip("preview3.avi", 3.0), b = Clip("preview1.avi", 1.0);
  // The scripted desktop answers the add dialog with both clips; the single recorded filter proves
  // the dialog opened exactly once.
  desktop_.OpenFileAnswers.push_back({a, b});
  Click("imgbtnPlay");
  ASSERT_EQ(desktop_.OpenFileFilters.size(), 1u) << "the add dialog opened";
  ASSERT_TRUE(WaitFor([&] { return Enabled() == "01111"; })) << Enabled();
  EXPECT_EQ(window_->Files().Selected(), 0);
  EXPECT_EQ(Text("lblPTS"), "0:00:03");
  ASSERT_TRUE(WaitFor([&] { return Playing(); }));
  // The flag is cleared once the first row plays, which is why the later add at the end of the
  // test stays stopped.
  EXPECT_FALSE(window_->Preview().PlayAfterAdd);

  Click("btnClear");
  EXPECT_TRUE(ShowsStopped()) << Enabled();
  EXPECT_EQ(window_->Player().CurrentPosition(), -1);

  // A later add does not start playing by itself.
  AddThroughDialog({b});
  Pump(200);
  EXPECT_TRUE(ShowsStopped());
}

TEST_F(PreviewTest, VolumeAndMuteFollowTheSettingsAndTheControls) {
  {
    TIniFile settings(Settings());
    settings.WriteInteger(kSettingsSection, "volume", 0);
    settings.WriteInteger(kSettingsSection, "mute", 1);
  }
  OpenWindow();
  // The stored volume of 0 shows up as the player's volume, and the stored mute as muted.
  EXPECT_EQ(window_->Player().AudioVolume(), 0) << "the slider's value, unchanged by the setting";
  EXPECT_TRUE(window_->Player().Mute());
  QSlider* volume = Find<QSlider>("trcVolume");
  volume->setValue(100);
  EXPECT_EQ(window_->Player().AudioVolume(), 100);
  // The Left key lowers the slider by one step, and the player follows at once: 100 becomes 99.
  QTest::keyClick(volume, Qt::Key_Left);
  EXPECT_EQ(window_->Player().AudioVolume(), 99);
  // Toggling mute off both reaches the player and writes 0 to the settings file.
  QTest::mouseClick(Find<QWidget>("ckMute"), Qt::LeftButton);
  EXPECT_FALSE(window_->Player().Mute());
  EXPECT_EQ(TIniFile(Settings()).ReadInteger(kSettingsSection, "mute", -1), 0);
}

TEST_F(PreviewTest, ClosingTheWindowStopsThePreviewOnlyAfterYes) {
  OpenWindow();
  AddThroughDialog({Clip("preview3.avi", 3.0)});
  DoubleClickRow(0);
  ASSERT_TRUE(WaitFor([&] { return Playing(); }));
  // The scripted answer No to the exit question must keep both the window and its playing preview.
  desktop_.Answers.push_back(false);
  window_->close();
  EXPECT_EQ(Enabled(), "01111") << "No keeps the window and its preview";
  EXPECT_GE(window_->Player().CurrentPosition(), 0);
  desktop_.Answers.push_back(true);
  window_->close();
  EXPECT_TRUE(ShowsStopped()) << Enabled();
  EXPECT_EQ(window_->Player().CurrentPosition(), -1);
  // Releases the closed window here rather than in the fixture's teardown.
  window_.reset();
}

TEST_F(PreviewTest, PlayWithoutASelectedRowPlaysRowZero) {
  OpenWindow();
  AddThroughDialog({Clip("preview3.avi", 3.0), Clip("preview1.avi", 1.0)});
  // Clears both the list's selection and the view's current index, so Play finds no row to use.
  window_->Files().Select(-1);
  window_->FileListView()->setCurrentIndex(QModelIndex());
  Click("imgbtnPlay");
  EXPECT_EQ(window_->Files().Selected(), 0);
  // The 3-second length proves row 0 was played, not the 1-second clip in row 1.
  EXPECT_EQ(Text("lblPTS"), "0:00:03");
}

TEST_F(PreviewTest, ReleasingTheMouseOnThePositionBarSeeks) {
  OpenWindow();
  AddThroughDialog({Clip("preview3.avi", 3.0)});
  DoubleClickRow(0);
  ASSERT_TRUE(WaitFor([&] { return Playing(); }));
  Click("imgbtnPAuse");
  ASSERT_TRUE(window_->Player().IsPaused());
  Pump(200);
  const int64_t held = window_->Player().CurrentPosition();
  // Pausing before the 2-second mark keeps the seek at three quarters clearly ahead of the held
  // position.
  ASSERT_LT(held, 2000000);

  QSlider* bar = Find<QSlider>("trcPreview");
  // One slider step per pixel, so the click position maps straight to a value.
  EXPECT_EQ(bar->maximum(), bar->width());
  QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() * 3 / 4, bar->height() / 2));
  // The bounds bracket 2,250,000, three quarters of the 3-second clip in the player's position
  // units.
  const int64_t target = window_->Preview().SeekTarget(bar->value(), bar->maximum());
  EXPECT_GT(target, 1800000);
  EXPECT_LT(target, 2700000);
  // Paused, the position only moves by the seek.
  ASSERT_TRUE(WaitFor([&] { return std::llabs(window_->Player().CurrentPosition() - target) < 100000; }))
      << window_->Player().CurrentPosition() << " for " << target;
  // Seeking while paused must not resume playback.
  EXPECT_TRUE(window_->Player().IsPaused());
}

TEST_F(PreviewTest, TheEndOfTheFileReturnsToTheStoppedStateAndPlayReopens) {
  OpenWindow();
  AddThroughDialog({Clip("preview1.avi", 1.0)});
  DoubleClickRow(0);
  EXPECT_EQ(Enabled(), "01111");
  // A 1-second clip reaches its end quickly; the preview then returns to the stopped state,
  // rewound and paused.
  ASSERT_TRUE(WaitFor([&] { return window_->Preview().Stopped; }));
  EXPECT_TRUE(ShowsStopped()) << Enabled();
  EXPECT_EQ(Find<QSlider>("trcPreview")->value(), 0);
  EXPECT_TRUE(window_->Player().IsPaused()) << "rewound and paused";

  Click("imgbtnPlay");
  EXPECT_EQ(Enabled(), "01111");
  // Play reopens the row, so lblPTS shows the clip's length again.
  EXPECT_EQ(Text("lblPTS"), "0:00:01");
  EXPECT_FALSE(window_->Player().IsPaused());
}

TEST_F(PreviewTest, CaptureOverwritesTheSameFourFilesAndBmpOnlyWritesTwo) {
  OpenWindow();
  const fs::path snaps = root_ / "snaps";
  TIniFile(Settings()).WriteString(kSettingsSection, "SnapOutPutDir", snaps.string());
  AddThroughDialog({Clip("preview3.avi", 3.0)});
  DoubleClickRow(0);
  ASSERT_TRUE(WaitFor([&] { return Playing(); }));
  Click("imgbtnPAuse");
  ASSERT_TRUE(WaitFor([&] { return window_->Player().IsPaused(); }));
  // A picture due as the pause came may still take the screen: capture once it stays.
  ASSERT_TRUE(WaitFor([&] {
    // Two reads of the current frame 200 ms apart must match and be valid before the capture, so
    // that both snapshots take the same picture.
    int64_t before = -1, after = -1;
    window_->Player().CurrentFrame(&before);
    testing::Spin(200);
    window_->Player().CurrentFrame(&after);
    return before >= 0 && before == after;
  }));

  const std::vector<std::string> four = {"Snapshot_full.bmp", "Snapshot_full.jpg",
                                         "Snapshot_small.bmp", "Snapshot_small.jpg"};
  // Maps each file name in the folder to its last write time, so the second capture can be shown
  // to rewrite the same four files.
  const auto listing = [&] {
    std::map<std::string, fs::file_time_type> files;
    for (const auto& entry : fs::directory_iterator(snaps))
      files[entry.path().filename()] = entry.last_write_time();
    return files;
  };
  Click("imgbtnSnap");
  const auto first = listing();
  ASSERT_EQ(first.size(), 4u);
  for (const std::string& name : four) EXPECT_TRUE(first.count(name)) << name;
  EXPECT_EQ(desktop_.OpenedFolders.back(), snaps.string() + "/");
  const QImage full(QString::fromStdString((snaps / "Snapshot_full.bmp").string()));
  const QImage small(QString::fromStdString((snaps / "Snapshot_small.jpg").string()));
  // The full snapshot keeps the clip's own size, while the small one takes the size of the picture
  // box pan1.
  EXPECT_EQ(full.size(), QSize(160, 120));
  EXPECT_EQ(small.size(), window_->findChild<QWidget*>("pan1")->size());
  const std::string fullBytes = testing::ReadBytes((snaps / "Snapshot_full.bmp").string());

  // Makes the second capture's write times strictly later even when the file system stores them
  // coarsely.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Click("imgbtnSnap");
  const auto second = listing();
  ASSERT_EQ(second.size(), 4u);
  for (const std::string& name : four) EXPECT_GT(second.at(name), first.at(name)) << name;
  EXPECT_EQ(testing::ReadBytes((snaps / "Snapshot_full.bmp").string()), fullBytes)
      << "the same paused frame";

  // With the folder removed and only BMP switched on, the capture must recreate the folder and
  // write two files without any message.
  fs::remove_all(snaps);
  TIniFile settings(Settings());
  settings.WriteInteger(kSettingsSection, "snapJpg", 0);
  settings.WriteInteger(kSettingsSection, "snapBmp", 1);
  Click("imgbtnSnap");
  const auto bmpOnly = listing();
  ASSERT_EQ(bmpOnly.size(), 2u);
  EXPECT_TRUE(bmpOnly.count("Snapshot_full.bmp"));
  EXPECT_TRUE(bmpOnly.count("Snapshot_small.bmp"));
  EXPECT_TRUE(desktop_.Messages.empty());
}

TEST_F(PreviewTest, AFileThePlayerCannotOpenReturnsToStoppedWithTheReasonLogged) {
  OpenWindow();
  const std::string path = MediaPath("preview_broken.avi");
  // The copy is a valid clip when added, so the row is listed; it is overwritten with text only
  // afterwards, so it is the player's open that fails.
  fs::copy_file(Clip("preview1.avi", 1.0), path, fs::copy_options::overwrite_existing);
  AddThroughDialog({path});
  ASSERT_EQ(window_->Files().Count(), 1);
  testing::WriteBytes(path, "no longer a film");
  DoubleClickRow(0);
  // The failed open leaves the stopped controls, and the player's reason text must appear in the
  // log.
  EXPECT_TRUE(ShowsStopped()) << Enabled();
  const std::string reason = window_->Player().LastErrorMessage();
  ASSERT_FALSE(reason.empty());
  EXPECT_TRUE(window_->LogView()->toPlainText().contains(QString::fromStdString(reason)));
  EXPECT_TRUE(window_->Preview().Stopped);
}

}  // namespace
}  // namespace orvo
