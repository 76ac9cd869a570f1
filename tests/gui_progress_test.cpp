// Converting from the main window: Start, the modal progress window with its real buttons, the
// rows' "Progress" column, the after-conversion actions and what the outputs hold.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <filesystem>
#include <functional>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "app/AppSession.h"
#include "app/BatchConversion.h"
#include "app/Preferences.h"
#include "app/Snapshots.h"
#include "app/SettingsStore.h"
#include "app/WaterMark.h"
#include "gui/app/WinMain.h"
#include "gui/app/dialogs/WinProgress.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/SkinStyle.h"
#include "support/read_back.h"
#include "support/read_pictures.h"
#include "support/main_window_fixture.h"
#include "support/scripted_desktop.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

using testing::Spin;
using testing::WaitFor;

class ProgressWindowTest : public testing::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    OpenWindow();
    // The profile converts to 176x144, so the outputs show that the profile's size was used.
    TIniFile settings(Settings());
    code_ = ReadFormatCode(settings);
    settings.WriteString(FormatSection(code_), "paraVideoSize", "176x144");
  }

  std::string OutputDir() const { return ReadOutputDir(TIniFile(Settings())); }
  // A copy of a generated clip under a name of its own.
  std::string Copy(const std::string& source, const std::string& name) {
    const fs::path path = root_ / name;
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    return path.string();
  }
  std::string SmallClip(const std::string& name) {
    return Copy(testing::MediaOnce("small.avi", testing::AviClip(160, 120, 2.0)), name);
  }
  // Long enough to be paused or cancelled in the middle.
  std::string LongClip(const std::string& name) {
    return Copy(testing::MediaOnce("long.avi", testing::AviClip(480, 360, 10.0)), name);
  }
  // Where a row's file is written: the source's name with "_(new)" and the profile's extension.
  std::string Output(int row) const {
    const fs::path source = window_->Files().Row(row).Caption;
    const std::string ext = fs::path(Cell(row, 3).toStdString()).extension().string();
    return OutputDir() + "/" + source.stem().string() + "_(new)" + ext;
  }
  void Uncheck(int row) {
    window_->Files().Select(row);
    window_->FileListView()->CheckSelected(false);
  }
  // Clicks the large Start button; `during` runs once the progress window is up, in its loop,
  // `atSummary` when the run's summary shows. Returns when the progress window has closed, with
  // whether it showed the summary.
  bool StartWith(const std::function<void(TfrmProgress&)>& during = {},
                 const std::function<void(TfrmProgress&)>& atSummary = {}) {
    return RunBatch(during, atSummary);
  }
  // The video of an output: readable, without errors, with the profile's size.
  void ExpectProfileVideo(const std::string& path) {
    const auto read = testing::ReadBack(path);
    ASSERT_TRUE(read.Opened) << path << ": " << read.Error;
    const auto* video = read.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr) << path;
    EXPECT_EQ(video->Errors, 0) << path;
    EXPECT_GT(video->Frames, 0) << path;
    EXPECT_EQ(video->Width, 176) << path;
    EXPECT_EQ(video->Height, 144) << path;
    TIniFile settings(Settings());
    const std::string encoder = settings.ReadString(FormatSection(code_), "paraVideoEncoder", "");
    if (const AVCodec* codec = avcodec_find_encoder_by_name(encoder.c_str())) {
      EXPECT_EQ(video->Codec, codec->id) << path << " " << encoder;
    }
    const std::string audioEncoder =
        settings.ReadString(FormatSection(code_), "paraAudioEncoder", "");
    if (const AVCodec* codec = avcodec_find_encoder_by_name(audioEncoder.c_str())) {
      const auto* audio = read.Find(AVMEDIA_TYPE_AUDIO);
      ASSERT_NE(audio, nullptr) << path;
      EXPECT_EQ(audio->Codec, codec->id) << path << " " << audioEncoder;
      EXPECT_EQ(audio->Errors, 0) << path;
    }
  }

  int code_ = 1;
};

TEST_F(ProgressWindowTest, StartConvertsTheCheckedRowsAndRunsTheChosenActionsAfterTheLast) {
  AddThroughDialog({SmallClip("first.avi"), SmallClip("skipped.avi"), SmallClip("third.avi")});
  ASSERT_EQ(window_->Files().Count(), 3);
  Uncheck(1);
  // Smallest reporting step, so the run shows its progress on the way.
  window_->Converter().SetProgressInterval(100);

  std::vector<std::string> counters;
  // What the task counter says as the folder is opened: it must be the last task's.
  QLabel* counterLabel = nullptr;
  std::string counterWhenOpened;
  desktop_.OnOpenFolder = [&](const std::string&) {
    if (counterLabel) counterWhenOpened = counterLabel->text().toStdString();
  };
  // The computer is powered off at the end: the window closes without a summary.
  const bool firstSummary = StartWith([&](TfrmProgress& dialog) {
    EXPECT_EQ(dialog.windowTitle(), "Progress");
    EXPECT_TRUE(Find<QCheckBox>(&dialog, "ckOpen")->isChecked());
    EXPECT_FALSE(Find<QPushButton>(&dialog, "btnResume")->isEnabled());
    QTest::mouseClick(Find<QCheckBox>(&dialog, "ckShutDown"), Qt::LeftButton);
    auto* counter = Find<QLabel>(&dialog, "lblProgress");
    counterLabel = counter;
    // Follow the task counter while the run goes on.
    auto* watch = new QTimer(&dialog);
    QObject::connect(watch, &QTimer::timeout, [&, counter] {
      const std::string text = counter->text().toStdString();
      if (!text.empty() && (counters.empty() || counters.back() != text)) {
        counters.push_back(text);
      }
    });
    watch->start(1);
  });

  EXPECT_FALSE(firstSummary);
  EXPECT_FALSE(window_->ProgressWindow()->isVisible());
  EXPECT_EQ(Cell(0, 4), "100%");
  EXPECT_EQ(Cell(1, 4), "");
  EXPECT_EQ(Cell(2, 4), "100%");
  EXPECT_EQ(window_->Converter().TasksCount(), 0);  // emptied after the run
  // The folder is opened once, after the last task; the power-off was chosen and asked for.
  EXPECT_EQ(desktop_.OpenedFolders, std::vector<std::string>{OutputDir()});
  EXPECT_EQ(desktop_.PowerOffs, 1);
  EXPECT_EQ(counterWhenOpened, "[2/2]");
  desktop_.OnOpenFolder = nullptr;
  for (const std::string& c : counters) EXPECT_TRUE(c == "[1/2]" || c == "[2/2]") << c;
  ASSERT_NO_FATAL_FAILURE(ExpectProfileVideo(Output(0)));
  ASSERT_NO_FATAL_FAILURE(ExpectProfileVideo(Output(2)));
  EXPECT_FALSE(fs::exists(Output(1)));

  // A second run: the open box is checked again on show, the shut-down box kept as left; both
  // unchecked now, so nothing is opened or powered off.
  fs::remove(Output(0));
  fs::remove(Output(2));
  // Nothing to do after the run: it ends on its summary, closed with Close.
  const bool secondSummary = StartWith([&](TfrmProgress& dialog) {
    auto* open = Find<QCheckBox>(&dialog, "ckOpen");
    auto* shutDown = Find<QCheckBox>(&dialog, "ckShutDown");
    EXPECT_TRUE(open->isChecked());
    EXPECT_TRUE(shutDown->isChecked());
    QTest::mouseClick(open, Qt::LeftButton);
    QTest::mouseClick(shutDown, Qt::LeftButton);
  });
  EXPECT_TRUE(secondSummary);
  EXPECT_FALSE(window_->ProgressWindow()->isVisible());
  EXPECT_EQ(desktop_.OpenedFolders.size(), 1u);
  EXPECT_EQ(desktop_.PowerOffs, 1);
  EXPECT_TRUE(fs::exists(Output(0)));
  EXPECT_TRUE(fs::exists(Output(2)));
}

TEST_F(ProgressWindowTest, NothingCheckedWarnsAndOpensNoWindow) {
  AddThroughDialog({SmallClip("only.avi")});
  Uncheck(0);
  QTest::mouseClick(Find<QToolButton>(window_.get(), "btnStart"), Qt::LeftButton);
  ASSERT_EQ(desktop_.Messages.size(), 1u);
  EXPECT_EQ(desktop_.Messages[0].Caption, "Warning");
  EXPECT_EQ(desktop_.Messages[0].Text, "Please select a file by clicking the check box!");
  EXPECT_TRUE(window_->ProgressWindow() == nullptr || !window_->ProgressWindow()->isVisible());
  EXPECT_EQ(window_->Converter().TasksCount(), 0);
}

TEST_F(ProgressWindowTest, PauseHoldsTheProgressAndResumeContinues) {
  AddThroughDialog({LongClip("long.avi")});
  window_->Converter().SetProgressInterval(100);
  bool paused = false, resumed = false;
  int heldAt = -1, afterHold = -1;
  std::string timeAtPause, timeAfterHold;
  StartWith([&](TfrmProgress& dialog) {
    auto* bar = Find<QProgressBar>(&dialog, "progbarFile");
    auto* pause = Find<QPushButton>(&dialog, "btnPause");
    auto* resume = Find<QPushButton>(&dialog, "btnResume");
    auto* time = Find<QLabel>(&dialog, "lblTime");
    // Pause at the first report, while the conversion thread waits for it to be shown.
    QObject::connect(bar, &QProgressBar::valueChanged, &dialog, [&, pause](int value) {
      if (paused || value <= 0 || value >= 100) return;
      QTest::mouseClick(pause, Qt::LeftButton);
      paused = true;
    });
    ASSERT_TRUE(WaitFor([&] { return paused || !dialog.isVisible(); }));
    ASSERT_TRUE(paused) << "the run ended before its first report";
    EXPECT_FALSE(pause->isEnabled());
    EXPECT_TRUE(resume->isEnabled());
    // The main window's hidden run controls follow; its list commands wait for the run.
    EXPECT_FALSE(Find<QPushButton>(window_.get(), "btnPause")->isEnabled());
    EXPECT_TRUE(Find<QPushButton>(window_.get(), "btnResume")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(window_.get(), "btnStart2")->isEnabled());
    EXPECT_FALSE(Find<QToolButton>(window_.get(), "btnAdd")->isEnabled());
    Spin(400);  // reports already on their way arrive
    heldAt = bar->value();
    timeAtPause = time->text().toStdString();
    Spin(1500);
    afterHold = bar->value();
    timeAfterHold = time->text().toStdString();
    EXPECT_TRUE(dialog.isVisible());
    QTest::mouseClick(resume, Qt::LeftButton);
    resumed = true;
    EXPECT_TRUE(pause->isEnabled());
    EXPECT_FALSE(resume->isEnabled());
  });
  ASSERT_TRUE(resumed);
  EXPECT_TRUE(Find<QPushButton>(window_.get(), "btnStart2")->isEnabled());
  EXPECT_TRUE(Find<QToolButton>(window_.get(), "btnAdd")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(window_.get(), "btnPause")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>(window_.get(), "btnStop")->isEnabled());
  EXPECT_LT(heldAt, 100);
  EXPECT_EQ(afterHold, heldAt);
  EXPECT_EQ(timeAfterHold, timeAtPause);
  // Resumed, the file was converted to its end.
  EXPECT_EQ(Cell(0, 4), "100%");
  ASSERT_NO_FATAL_FAILURE(ExpectProfileVideo(Output(0)));
  const auto read = testing::ReadBack(Output(0));
  EXPECT_NEAR(read.Find(AVMEDIA_TYPE_VIDEO)->Duration(), 10.0, 0.3);
}

TEST_F(ProgressWindowTest, CancelStopsTheRunningTaskKeepsItsPartAndStartsNoOther) {
  AddThroughDialog({LongClip("cut.avi"), SmallClip("never.avi")});
  window_->Converter().SetProgressInterval(100);
  const fs::path snaps = root_ / "snaps";
  TIniFile(Settings()).WriteString(kSettingsSection, "SnapOutPutDir", snaps.string());
  bool cancelled = false;
  bool pictureSeen = false;
  std::string summaryTitle, summaryCount;
  StartWith([&](TfrmProgress& dialog) {
    auto* bar = Find<QProgressBar>(&dialog, "progbarFile");
    // Wait for a few reports and a live picture, render the window, then cancel.
    ASSERT_TRUE(WaitFor([&] {
      const QImage shown = dialog.ShownPicture();
      pictureSeen = !shown.isNull() && shown.pixelColor(shown.width() / 2, shown.height() / 2) !=
                                           QColor(166, 202, 240);
      return (bar->value() >= 10 && pictureSeen) || !dialog.isVisible();
    }));
    ASSERT_TRUE(dialog.isVisible()) << "the run ended before it could be cancelled";
    fs::create_directories(ORVO_SCREENS_DIR);
    EXPECT_TRUE(dialog.grab().save(ORVO_SCREENS_DIR "/progress.png"));
    EXPECT_FALSE(Find<QLabel>(&dialog, "lblTime")->text().isEmpty());
    EXPECT_EQ(Find<QLabel>(&dialog, "lblProgress")->text(), "[1/2]");
    EXPECT_EQ(Find<QLabel>(&dialog, "lblOutput")->text().toStdString(),
              TBatchConversion::ShortOutputText((root_ / "cut.avi").string()));
    // The snapshot: the frame at its own size and the picture box as shown.
    QTest::mouseClick(Find<QToolButton>(&dialog, "imgbtnSnap"), Qt::LeftButton);
    QTest::mouseClick(Find<QPushButton>(&dialog, "btnCancel"), Qt::LeftButton);
    cancelled = true;
  }, [&](TfrmProgress& dialog) {
    // The window stays with what the cancelled run did.
    summaryTitle = Find<QLabel>(&dialog, "lblSummaryTitle")->text().toStdString();
    summaryCount = Find<QLabel>(&dialog, "lblSummaryCount")->text().toStdString();
  });
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(summaryTitle, "Conversion cancelled");
  EXPECT_EQ(summaryCount, "0 of 2 files converted.");
  EXPECT_TRUE(pictureSeen);
  const QImage fullSnap(QString::fromStdString((snaps / "Snapshot_full.bmp").string()));
  const QImage smallSnap(QString::fromStdString((snaps / "Snapshot_small.jpg").string()));
  EXPECT_EQ(fullSnap.size(), QSize(176, 144));
  EXPECT_EQ(smallSnap.size(), QSize(372, 210));
  EXPECT_TRUE(fs::exists(snaps / "Snapshot_small.bmp"));
  EXPECT_TRUE(fs::exists(snaps / "Snapshot_full.jpg"));
  EXPECT_FALSE(window_->ProgressWindow()->isVisible());
  EXPECT_NE(Cell(0, 4), "100%");
  EXPECT_EQ(Cell(1, 4), "");
  EXPECT_EQ(window_->Converter().TasksCount(), 0);
  EXPECT_TRUE(desktop_.OpenedFolders.empty());
  // The part written so far is a file that plays; the second task never ran.
  const auto read = testing::ReadBack(Output(0));
  ASSERT_TRUE(read.Opened) << read.Error;
  const auto* video = read.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(video, nullptr);
  EXPECT_GT(video->Frames, 0);
  EXPECT_LT(video->Duration(), 9.5);
  EXPECT_FALSE(fs::exists(Output(1)));
}

// Two conversions side by side, as the preference says: both rows move, the window follows
// the oldest one, and Cancel keeps both parts while the row that never started writes nothing.
TEST_F(ProgressWindowTest, SimultaneousConversionsRunTogetherAndCancelKeepsEveryRunningPart) {
  if (MaxSimultaneousConversions() < 2) GTEST_SKIP() << "one core";
  AddThroughDialog({LongClip("left.avi"), LongClip("right.avi"), SmallClip("later.avi")});
  TIniFile(Settings()).WriteInteger(kSettingsSection, "SimultaneousConversions", 2);
  window_->Converter().SetProgressInterval(100);
  auto moving = [this](int row) {
    const QString cell = Cell(row, 4);
    return !cell.isEmpty() && cell != "0%" && cell != "100%";
  };
  bool cancelled = false;
  std::string summaryCount;
  StartWith([&](TfrmProgress& dialog) {
    ASSERT_TRUE(WaitFor([&] { return (moving(0) && moving(1)) || !dialog.isVisible(); }));
    ASSERT_TRUE(dialog.isVisible()) << "the run ended before both rows moved";
    EXPECT_EQ(Find<QLabel>(&dialog, "lblProgress")->text(), "[1/3]");
    EXPECT_EQ(Find<QLabel>(&dialog, "lblOutput")->text().toStdString(),
              TBatchConversion::ShortOutputText((root_ / "left.avi").string()));
    QTest::mouseClick(Find<QPushButton>(&dialog, "btnCancel"), Qt::LeftButton);
    cancelled = true;
  }, [&](TfrmProgress& dialog) {
    summaryCount = Find<QLabel>(&dialog, "lblSummaryCount")->text().toStdString();
  });
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(summaryCount, "0 of 3 files converted.");
  EXPECT_EQ(window_->Converter().TasksCount(), 0);
  for (int row : {0, 1}) {
    const auto read = testing::ReadBack(Output(row));
    ASSERT_TRUE(read.Opened) << row << ": " << read.Error;
    const auto* video = read.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr) << row;
    EXPECT_GT(video->Frames, 0) << row;
    EXPECT_LT(video->Duration(), 9.5) << row;
  }
  EXPECT_FALSE(fs::exists(Output(2)));
  EXPECT_EQ(Cell(2, 4), "");
}

TEST_F(ProgressWindowTest, ClosingTheMainWindowDuringARunStopsItAndKeepsThePart) {
  AddThroughDialog({LongClip("closing.avi")});
  window_->Converter().SetProgressInterval(100);
  bool closed = false;
  StartWith([&](TfrmProgress& dialog) {
    auto* bar = Find<QProgressBar>(&dialog, "progbarFile");
    ASSERT_TRUE(WaitFor([&] { return bar->value() > 0 || !dialog.isVisible(); }));
    ASSERT_TRUE(dialog.isVisible());
    desktop_.Answers.push_back(true);
    closed = window_->close();
  });
  ASSERT_TRUE(closed);
  ASSERT_EQ(desktop_.Questions.size(), 1u);
  EXPECT_EQ(desktop_.Questions[0], "Warning: Do you really want to exit?");
  EXPECT_FALSE(window_->ProgressWindow()->isVisible());
  const auto read = testing::ReadBack(Output(0));
  ASSERT_TRUE(read.Opened) << read.Error;
  ASSERT_NE(read.Find(AVMEDIA_TYPE_VIDEO), nullptr);
  EXPECT_GT(read.Find(AVMEDIA_TYPE_VIDEO)->Frames, 0);
  window_.reset();
}

TEST_F(ProgressWindowTest, RowEditsShowInThatRowsOutputOnly) {
  // A white square over the whole clip, a crop and a trim on the first row; the second plain.
  const std::string logo = (root_ / "logo.bmp").string();
  QImage white(40, 40, QImage::Format_RGB888);
  white.fill(Qt::white);
  ASSERT_TRUE(white.save(QString::fromStdString(logo), "BMP"));
  AddThroughDialog({SmallClip("edited.avi"), SmallClip("plain.avi")});
  TlvFilesRecord& edited = window_->Files().Record(0);
  auto mark = std::make_unique<TWmRec>();
  mark->Kind = 1;
  mark->ImageFile = logo;
  // Inside the kept part of the picture.
  mark->ImageLeft = 60;
  mark->ImageTop = 40;
  mark->StartSec = 0;
  mark->EndSec = 10;
  edited.WaterMarks.push_back(std::move(mark));
  edited.CropLeft = 40;
  edited.CropRight = 40;
  edited.CropTop = 30;
  edited.CropBottom = 30;
  edited.TrimStart = 500000;
  edited.TrimLength = 1000000;

  StartWith();
  ASSERT_EQ(Cell(0, 4), "100%");
  ASSERT_EQ(Cell(1, 4), "100%");
  const auto editedRead = testing::ReadBack(Output(0));
  const auto plainRead = testing::ReadBack(Output(1));
  ASSERT_TRUE(editedRead.Opened && plainRead.Opened);
  EXPECT_NEAR(editedRead.Find(AVMEDIA_TYPE_VIDEO)->Duration(), 1.0, 0.15);
  EXPECT_NEAR(plainRead.Find(AVMEDIA_TYPE_VIDEO)->Duration(), 2.0, 0.15);

  const auto editedPictures = testing::ReadRgbPictures(Output(0));
  const auto plainPictures = testing::ReadRgbPictures(Output(1));
  ASSERT_FALSE(editedPictures.empty());
  ASSERT_FALSE(plainPictures.empty());
  // The mark is drawn in the edited file only.
  for (const auto& p : editedPictures)
    for (int c = 0; c < 3; ++c) EXPECT_GT(p.Mean(75, 55, 12, 12, c), 220) << p.Time;
  double plainWhite = 0;
  for (int c = 0; c < 3; ++c) plainWhite += plainPictures[0].Mean(75, 55, 12, 12, c) / 3;
  EXPECT_LT(plainWhite, 200);
  // The crop enlarges the middle of the picture: beside the mark the pictures differ clearly
  // from the plain file's picture of the same time (0.5 s later in the source).
  const auto& e = editedPictures.front();
  const testing::TRgbPicture* same = nullptr;
  for (const auto& p : plainPictures)
    if (std::abs(p.Time - (e.Time + 0.5)) < 0.03) same = &p;
  ASSERT_NE(same, nullptr);
  double difference = 0;
  int count = 0;
  for (int y = 90; y < 140; y += 2)
    for (int x = 140; x < 174; x += 2, ++count)
      for (int c = 0; c < 3; ++c) difference += std::abs(e.At(x, y)[c] - same->At(x, y)[c]);
  EXPECT_GT(difference / (count * 3), 20);
}

TEST_F(ProgressWindowTest, SnapshotSettingsChooseTheFiles) {
  constexpr TSnapshotFailures kReportAndStop = TSnapshotFailures::ReportAndStop;
  QImage full(64, 48, QImage::Format_RGB888), small(372, 210, QImage::Format_RGB888);
  full.fill(Qt::red);
  small.fill(Qt::blue);
  const std::string folder = (root_ / "snaps").string();  // no trailing separator
  const struct {
    const char *fullSize, *smallSize, *bmp, *jpg;
    std::vector<std::string> files;
  } cases[] = {
      {"1", "1", "1", "1",
       {"Snapshot_full.bmp", "Snapshot_small.bmp", "Snapshot_full.jpg", "Snapshot_small.jpg"}},
      {"1", "0", "1", "0", {"Snapshot_full.bmp"}},
      {"0", "1", "2", "1", {"Snapshot_small.jpg"}},  // only 1 counts as on
      {"1", "1", "0", "0", {}},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    TIniFile settings(Settings());
    settings.WriteString(kSettingsSection, "SnapOutPutDir", folder);
    settings.WriteString(kSettingsSection, "snapFullSize", c.fullSize);
    settings.WriteString(kSettingsSection, "snapSmallSize", c.smallSize);
    settings.WriteString(kSettingsSection, "snapBmp", c.bmp);
    settings.WriteString(kSettingsSection, "snapJpg", c.jpg);
    TSnapshotResult result;
    ASSERT_TRUE(SaveSnapshotFiles(full, small, Settings(), desktop_, kReportAndStop, &result));
    EXPECT_EQ(result.Folder, folder + "/");
    std::vector<std::string> expected;
    for (const std::string& name : c.files) expected.push_back(folder + "/" + name);
    EXPECT_EQ(result.Saved, expected);
    for (const std::string& path : expected) EXPECT_TRUE(fs::exists(path)) << path;
  }
  EXPECT_TRUE(desktop_.Messages.empty());
  // No frame yet: nothing is written.
  EXPECT_FALSE(SaveSnapshotFiles(QImage(), small, Settings(), desktop_, kReportAndStop));

  // A folder that cannot be made: the warning, and the default folder for the next snapshot.
  const std::string blocked = testing::WriteBytes((root_ / "file").string(), "x") + "/sub";
  TIniFile(Settings()).WriteString(kSettingsSection, "SnapOutPutDir", blocked);
  TIniFile(Settings()).WriteString(kSettingsSection, "snapBmp", "1");
  TSnapshotResult result;
  ASSERT_TRUE(SaveSnapshotFiles(full, small, Settings(), desktop_, kReportAndStop, &result));
  ASSERT_GE(desktop_.Messages.size(), 1u);
  EXPECT_EQ(desktop_.Messages[0].Caption, "Warning");
  EXPECT_EQ(desktop_.Messages[0].Text, "Cannot create output directory:" + blocked +
                                           ".It will create default directory " +
                                           DefaultOutputFolder() + "!");
  EXPECT_TRUE(result.Saved.empty());
  EXPECT_EQ(TIniFile(Settings()).ReadString(kSettingsSection, "SnapOutPutDir", ""),
            DefaultOutputFolder());
}

}  // namespace
}  // namespace orvo
