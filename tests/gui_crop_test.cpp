// The crop dialog opened from the main window on a real 720 x 576 clip: the playing picture in
// the preview, the rectangle dragged with the mouse and moved with the spin arrows, what Ok and
// Cancel leave in the row, reopening, the colour schemes, and many openings while it plays.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSpinBox>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "app/FileRecord.h"
#include "app/SettingsStore.h"
#include "app/Skins.h"
#include "component/FFPlay.h"
#include "platform/ini_file.h"
#include "gui/app/WinMain.h"
#include "gui/app/dialogs/WinCrop.h"
#include "gui/app/dialogs/WinProgress.h"
#include "gui/widgets/RectTracker.h"
#include "support/main_window_fixture.h"
#include "support/read_pictures.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using testing::WaitFor;

const QColor kSkyBlue(166, 202, 240);

std::string PalClip() {
  testing::TestMediaSpec spec = testing::AviClip(720, 576, 8.0);
  spec.frameRate = {5, 1};
  return testing::MediaOnce("crop720.avi", spec);
}

class CropDialogTest : public testing::MainWindowFixture {
 protected:
  void OpenWithClip() {
    OpenWindow();
    AddThroughDialog({PalClip()});
    ASSERT_EQ(window_->Files().Count(), 1);
  }
  TlvFilesRecord& Record() { return window_->Files().Record(0); }

  // Edit > &Crop, as the menu offers it; waits until the dialog has laid out the picture.
  TfrmCrop* OpenCrop() {
    QMenu* edit = window_->EditMenu();
    edit->popup(window_->mapToGlobal(QPoint(10, 10)));
    QApplication::processEvents();
    QAction* crop = nullptr;
    for (QAction* action : edit->actions())
      if (action->text() == "&Crop") crop = action;
    EXPECT_NE(crop, nullptr);
    EXPECT_TRUE(crop && crop->isEnabled());
    if (crop) crop->trigger();
    edit->hide();
    TfrmCrop* dialog = window_->CropDialog();
    EXPECT_NE(dialog, nullptr);
    if (!dialog) return nullptr;
    EXPECT_TRUE(WaitFor([&] { return dialog->isVisible() && !dialog->Stopped(); }));
    return dialog;
  }
  // Waits until the dialog of the last opening has gone.
  void WaitClosed() {
    EXPECT_TRUE(WaitFor([&] {
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return window_->CropDialog() == nullptr;
    }));
  }
  template <class T>
  T* In(TfrmCrop* dialog, const char* name) {
    return Find<T>(dialog, name);
  }
  QImage Preview(TfrmCrop* dialog) {
    return In<QLabel>(dialog, "imgPreview")->pixmap().toImage();
  }
  // Whether the fitted picture of a 720 x 576 source (x 27..342 of the preview) shows something
  // else than the ground at a few places.
  static bool ShowsPicture(const QImage& image) {
    if (image.isNull()) return false;
    int picture = 0;
    for (QPoint p : {QPoint(60, 60), QPoint(185, 126), QPoint(300, 200), QPoint(100, 220)})
      if (image.pixelColor(p) != kSkyBlue) ++picture;
    return picture == 4;
  }
  static QRect Bounds(TRectTracker* tracker) { return tracker->geometry(); }

  // Presses at `from` inside the tracker, moves there by `by` in steps, releases.
  static void Drag(TRectTracker* tracker, QPoint from, QPoint by) {
    QTest::mousePress(tracker, Qt::LeftButton, Qt::NoModifier, from);
    const QPoint start = tracker->mapToParent(from);
    for (int step = 1; step <= 5; ++step)
      QTest::mouseMove(tracker, tracker->mapFromParent(start + by * step / 5));
    QTest::mouseRelease(tracker, Qt::LeftButton, Qt::NoModifier,
                        tracker->mapFromParent(start + by));
  }
  // Clicks a spin edit's up or down arrow with the mouse.
  static void ClickArrow(QSpinBox* spin, bool up) {
    QStyleOptionSpinBox option;
    option.initFrom(spin);
    option.rect = spin->rect();
    option.subControls = QStyle::SC_SpinBoxUp | QStyle::SC_SpinBoxDown | QStyle::SC_SpinBoxFrame;
    option.buttonSymbols = spin->buttonSymbols();
    option.stepEnabled = QAbstractSpinBox::StepUpEnabled | QAbstractSpinBox::StepDownEnabled;
    option.frame = spin->hasFrame();
    const QRect arrow = spin->style()->subControlRect(
        QStyle::CC_SpinBox, &option, up ? QStyle::SC_SpinBoxUp : QStyle::SC_SpinBoxDown, spin);
    QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, arrow.center());
  }
};

TEST_F(CropDialogTest, ShowsThePlayingPictureAndStoresATopMarginDraggedWithTheMouse) {
  OpenWithClip();
  TfrmCrop* dialog = OpenCrop();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(In<QLabel>(dialog, "lblSourceName")->text(), QString::fromStdString(PalClip()));
  // The probed length in seconds with milliseconds (the sound may run a little longer).
  EXPECT_TRUE(QRegularExpression("^8\\.0\\d\\d Second$")
                  .match(In<QLabel>(dialog, "lblLength")->text())
                  .hasMatch())
      << In<QLabel>(dialog, "lblLength")->text().toStdString();

  // The picture: pixels of the fitted area leave the ground, and change as the clip plays.
  ASSERT_TRUE(WaitFor([&] { return ShowsPicture(Preview(dialog)); }));
  const QImage first = Preview(dialog);
  EXPECT_EQ(first.size(), QSize(370, 253));
  EXPECT_EQ(first.pixelColor(5, 126), kSkyBlue);  // left of the picture
  EXPECT_EQ(first.pixelColor(365, 126), kSkyBlue);
  EXPECT_TRUE(WaitFor([&] { return Preview(dialog) != first; }));

  // 720 x 576 fitted into 370 x 253 spans the height with side margins of 27; the rectangle
  // covers it less a pixel on every side: 314 x 251 at (28, 1).
  auto* tracker = In<TRectTracker>(dialog, "RectTracker");
  ASSERT_TRUE(tracker->isVisible());
  EXPECT_EQ(Bounds(tracker), QRect(28, 1, 314, 251));

  // The top handle dragged 10 preview pixels down.
  Drag(tracker, tracker->HandleRect(TRectTracker::THit::Top).center(), QPoint(0, 10));
  EXPECT_EQ(Bounds(tracker), QRect(28, 11, 314, 241));
  EXPECT_EQ(In<QSpinBox>(dialog, "spedUp")->value(), 10);
  EXPECT_EQ(In<QSpinBox>(dialog, "spedDown")->value(), 0);

  QTest::mouseClick(In<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  WaitClosed();
  EXPECT_EQ(Record().ViewCropTop, 10);
  // 10 preview pixels of 251 over 576 source lines: 10 x 576 / 251 = 22.95, rounded 23, made
  // even 22.
  EXPECT_EQ(Record().CropTop, 22);
  EXPECT_EQ(Record().CropBottom, 0);
  EXPECT_EQ(Record().CropLeft, 0);
  EXPECT_EQ(Record().CropRight, 0);
  EXPECT_EQ(Record().ViewCropBottom + Record().ViewCropLeft + Record().ViewCropRight, 0);
}

TEST_F(CropDialogTest, SpinArrowsMoveTheRectangleAndTypingIsRefused) {
  OpenWithClip();
  TfrmCrop* dialog = OpenCrop();
  ASSERT_NE(dialog, nullptr);
  auto* tracker = In<TRectTracker>(dialog, "RectTracker");
  auto* left = In<QSpinBox>(dialog, "spedLeft");
  auto* down = In<QSpinBox>(dialog, "spedDown");
  for (int i = 0; i < 3; ++i) ClickArrow(left, true);
  EXPECT_EQ(left->value(), 3);
  EXPECT_EQ(Bounds(tracker), QRect(31, 1, 311, 251));
  ClickArrow(left, false);
  EXPECT_EQ(Bounds(tracker), QRect(30, 1, 312, 251));
  // The arrow keys step as well.
  QTest::keyClick(down, Qt::Key_Up);
  QTest::keyClick(down, Qt::Key_Up);
  EXPECT_EQ(Bounds(tracker), QRect(30, 1, 312, 249));
  // Typed digits do not reach the value.
  QTest::keyClicks(down, "77");
  EXPECT_EQ(down->value(), 2);
  // Reset and Default give back the whole picture.
  QTest::mouseClick(In<QPushButton>(dialog, "btnReset"), Qt::LeftButton);
  EXPECT_EQ(Bounds(tracker), QRect(28, 1, 314, 251));
  EXPECT_EQ(left->value(), 0);
  ClickArrow(left, true);
  QTest::mouseClick(In<QPushButton>(dialog, "btnDefault"), Qt::LeftButton);
  EXPECT_EQ(Bounds(tracker), QRect(28, 1, 314, 251));
  dialog->reject();
  WaitClosed();
}

TEST_F(CropDialogTest, CancelLeavesTheRowUnchanged) {
  OpenWithClip();
  Record().ViewCropTop = 4;
  Record().ViewCropRight = 6;
  Record().CropTop = 8;
  Record().CropRight = 14;
  Record().Zoom = "pan";
  TfrmCrop* dialog = OpenCrop();
  ASSERT_NE(dialog, nullptr);
  auto* tracker = In<TRectTracker>(dialog, "RectTracker");
  Drag(tracker, QPoint(100, 100), QPoint(-20, 15));
  ClickArrow(In<QSpinBox>(dialog, "spedDown"), true);
  QTest::mouseClick(In<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  WaitClosed();
  EXPECT_EQ(Record().ViewCropTop, 4);
  EXPECT_EQ(Record().ViewCropLeft, 0);
  EXPECT_EQ(Record().ViewCropBottom, 0);
  EXPECT_EQ(Record().ViewCropRight, 6);
  EXPECT_EQ(Record().CropTop, 8);
  EXPECT_EQ(Record().CropLeft, 0);
  EXPECT_EQ(Record().CropBottom, 0);
  EXPECT_EQ(Record().CropRight, 14);
  EXPECT_EQ(Record().Zoom, "pan");
  // The window's close box and Escape cancel too.
  for (int way = 0; way < 2; ++way) {
    dialog = OpenCrop();
    ASSERT_NE(dialog, nullptr);
    ClickArrow(In<QSpinBox>(dialog, "spedUp"), true);
    if (way == 0)
      dialog->close();
    else
      QTest::keyClick(dialog, Qt::Key_Escape);
    WaitClosed();
    EXPECT_EQ(Record().ViewCropTop, 4) << way;
    EXPECT_EQ(Record().CropTop, 8) << way;
  }
}

TEST_F(CropDialogTest, ReopeningRestoresTheRectangleAndOkSetsTheZoom) {
  OpenWithClip();
  Record().Zoom = "pan";
  TfrmCrop* dialog = OpenCrop();
  ASSERT_NE(dialog, nullptr);
  In<QSpinBox>(dialog, "spedUp")->setValue(20);
  In<QSpinBox>(dialog, "spedRight")->setValue(30);
  EXPECT_EQ(Bounds(In<TRectTracker>(dialog, "RectTracker")), QRect(28, 21, 284, 231));
  QTest::mouseClick(In<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  WaitClosed();
  EXPECT_EQ(Record().Zoom, "full");  // a "pan" row comes back as "full"
  // 20 x 576 / 251 = 45.9 -> 46; 30 x 720 / 314 = 68.8 -> 69 -> 68.
  EXPECT_EQ(Record().CropTop, 46);
  EXPECT_EQ(Record().CropRight, 68);

  Record().Zoom = "orig";
  dialog = OpenCrop();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Bounds(In<TRectTracker>(dialog, "RectTracker")), QRect(28, 21, 284, 231));
  EXPECT_EQ(In<QSpinBox>(dialog, "spedUp")->value(), 20);
  EXPECT_EQ(In<QSpinBox>(dialog, "spedRight")->value(), 30);
  EXPECT_EQ(In<QSpinBox>(dialog, "spedDown")->value(), 0);
  QTest::mouseClick(In<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  WaitClosed();
  EXPECT_EQ(Record().Zoom, "orig");  // no such choice: left as it was
  EXPECT_EQ(Record().ViewCropTop, 20);
  EXPECT_EQ(Record().ViewCropRight, 30);
}

TEST_F(CropDialogTest, WithNoRowSelectedTheFirstRowIsSelectedAndEdited) {
  OpenWithClip();
  window_->FileListView()->setCurrentIndex(QModelIndex());
  ASSERT_EQ(window_->Files().Selected(), -1);
  window_->OpenCrop();
  TfrmCrop* dialog = window_->CropDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return dialog->isVisible() && !dialog->Stopped(); }));
  EXPECT_EQ(dialog->Row(), 0);
  EXPECT_EQ(window_->Files().Selected(), 0);
  EXPECT_EQ(window_->FileListView()->currentIndex().row(), 0);
  In<QSpinBox>(dialog, "spedLeft")->setValue(8);
  QTest::mouseClick(In<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  WaitClosed();
  EXPECT_EQ(Record().ViewCropLeft, 8);
  EXPECT_EQ(Record().CropLeft, 18);  // 8 x 720 / 314 = 18.3 -> 18
}

TEST_F(CropDialogTest, AFileThePlayerCannotOpenStoresZeros) {
  OpenWithClip();
  Record().ViewCropTop = 12;
  Record().CropTop = 26;
  // The row's file is replaced by bytes that are no media.
  const std::string broken = testing::WriteRandomBytes(testing::MediaPath("crop_broken.avi"), 4096, 3);
  Record().SourceFile = broken;
  window_->Files().Row(0).Caption = broken;
  QMenu* edit = window_->EditMenu();
  edit->popup(window_->mapToGlobal(QPoint(10, 10)));
  QApplication::processEvents();
  for (QAction* action : edit->actions())
    if (action->text() == "&Crop") action->trigger();
  edit->hide();
  TfrmCrop* dialog = window_->CropDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return dialog->isVisible(); }));
  EXPECT_FALSE(In<QToolButton>(dialog, "imgbtnPlay")->isEnabled());
  EXPECT_FALSE(In<QToolButton>(dialog, "imgbtnpause")->isEnabled());
  EXPECT_EQ(Preview(dialog).pixelColor(185, 126), kSkyBlue);
  QTest::mouseClick(In<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  WaitClosed();
  EXPECT_EQ(Record().ViewCropTop, 0);
  EXPECT_EQ(Record().CropTop, 0);
}

TEST_F(CropDialogTest, RendersThePictureAndRectangleInEachScheme) {
  const QString screens = QString(ORVO_SCREENS_DIR);
  QDir().mkpath(screens);
  OpenWithClip();
  for (int skin = 0; skin < kSkinCount; ++skin) {
    window_->SelectSkin(skin);
    TfrmCrop* dialog = OpenCrop();
    ASSERT_NE(dialog, nullptr);
    In<QSpinBox>(dialog, "spedUp")->setValue(20);
    In<QSpinBox>(dialog, "spedDown")->setValue(15);
    In<QSpinBox>(dialog, "spedLeft")->setValue(30);
    In<QSpinBox>(dialog, "spedRight")->setValue(25);
    ASSERT_TRUE(WaitFor([&] { return ShowsPicture(Preview(dialog)); }));
    // Let a few more pictures and position reports through.
    testing::Spin(400);
    const QImage shot = dialog->grab().toImage();
    EXPECT_TRUE(shot.save(screens + QString("/crop_skin%1.png").arg(skin)));
    EXPECT_GE(shot.width(), 615);
    EXPECT_GE(shot.height(), 435);
    dialog->reject();
    WaitClosed();
  }
}

TEST_F(CropDialogTest, OpeningAndClosingFiftyTimesWhilePlayingLeavesNothingBehind) {
  OpenWithClip();
  QApplication::processEvents();
  const int players = TCustomPlayer::LiveCount();
  const int threads = testing::LiveThreadCount();
  for (int i = 0; i < 50; ++i) {
    TfrmCrop* dialog = OpenCrop();
    ASSERT_NE(dialog, nullptr) << i;
    EXPECT_EQ(TCustomPlayer::LiveCount(), players + 1);
    // Some openings close while the first pictures are still coming, others once it plays.
    if (i % 3 == 0) WaitFor([&] { return dialog->Player().CurrentPosition() > 0; }, 10000);
    switch (i % 4) {
      case 0: QTest::mouseClick(In<QPushButton>(dialog, "btnOk"), Qt::LeftButton); break;
      case 1: QTest::mouseClick(In<QPushButton>(dialog, "btnCancel"), Qt::LeftButton); break;
      case 2: dialog->close(); break;
      default: QTest::keyClick(dialog, Qt::Key_Escape); break;
    }
    WaitClosed();
  }
  EXPECT_TRUE(WaitFor([&] {
    return TCustomPlayer::LiveCount() == players && testing::LiveThreadCount() <= threads;
  }, 20000)) << TCustomPlayer::LiveCount() << " players, " << testing::LiveThreadCount()
             << " threads";
}

TEST_F(CropDialogTest, TheConversionCutsWhatTheDialogCropped) {
  OpenWindow();
  TIniFile settings(Settings());
  settings.WriteString(FormatSection(ReadFormatCode(settings)), "paraVideoSize", "360x288");
  // White pictures with a red band over the top 100 source lines.
  testing::TestMediaSpec spec = testing::AviClip(720, 576, 2.0);
  spec.frameRate = {5, 1};
  spec.videoSource =
      "color=c=white:s=720x576:r=5:d=2,drawbox=x=0:y=0:w=720:h=100:color=red:t=fill";
  const std::string clip = testing::MediaOnce("redtop.avi", spec);
  std::vector<std::string> copies;
  for (const char* name : {"cropped.avi", "plain.avi"}) {
    const auto path = root_ / name;
    std::filesystem::copy_file(clip, path, std::filesystem::copy_options::overwrite_existing);
    copies.push_back(path.string());
  }
  AddThroughDialog(copies);
  ASSERT_EQ(window_->Files().Count(), 2);
  window_->FileListView()->setCurrentIndex(window_->FileListView()->model()->index(0, 0));

  TfrmCrop* dialog = OpenCrop();
  ASSERT_NE(dialog, nullptr);
  In<QSpinBox>(dialog, "spedUp")->setValue(50);
  QTest::mouseClick(In<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  WaitClosed();
  // 50 x 576 / 251 = 114.7 -> 115 -> 114 source lines: the whole band and a little more.
  ASSERT_EQ(Record().CropTop, 114);

  // The run ends on its summary, which RunBatch closes.
  EXPECT_TRUE(RunBatch());
  ASSERT_TRUE(WaitFor([&] { return Cell(0, 4) == "100%" && Cell(1, 4) == "100%"; }, 120000));
  ASSERT_TRUE(WaitFor([&] {
    return !window_->ProgressWindow() || !window_->ProgressWindow()->isVisible();
  }));
  const std::string outputDir = ReadOutputDir(TIniFile(Settings()));
  const auto redShare = [&](int row) {
    const std::filesystem::path source = window_->Files().Row(row).Caption;
    const std::string ext =
        std::filesystem::path(Cell(row, 3).toStdString()).extension().string();
    const auto pictures =
        testing::ReadRgbPictures(outputDir + "/" + source.stem().string() + "_(new)" + ext);
    EXPECT_FALSE(pictures.empty()) << row;
    size_t red = 0, all = 0;
    for (const auto& picture : pictures)
      for (int y = 0; y < picture.Height; ++y)
        for (int x = 0; x < picture.Width; ++x, ++all) {
          const uint8_t* p = picture.At(x, y);
          if (p[0] > 150 && p[1] < 90 && p[2] < 90) ++red;
        }
    return all ? static_cast<double>(red) / all : -1.0;
  };
  // The uncropped copy keeps its band (about 100 of 576 lines); the cropped one has none left.
  EXPECT_GT(redShare(1), 0.08);
  EXPECT_LT(redShare(0), 0.002);
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

// Beside each margin the dialog shows the even source pixels Ok stores for it, following the
// spin arrows, the rectangle dragged with the mouse and Reset.
TEST_F(CropDialogTest, EachMarginShowsTheSourcePixelsOkStores) {
  OpenWithClip();
  TfrmCrop* dialog = OpenCrop();
  ASSERT_NE(dialog, nullptr);
  const char* const labels[] = {"lblUpPixels", "lblDownPixels", "lblLeftPixels", "lblRightPixels"};
  const auto shown = [&] {
    std::vector<std::string> texts;
    for (const char* label : labels) texts.push_back(In<QLabel>(dialog, label)->text().toStdString());
    return texts;
  };
  const auto px = [](int n) { return "= " + std::to_string(n) + " px"; };
  EXPECT_EQ(shown(), (std::vector<std::string>{px(0), px(0), px(0), px(0)}));
  // The labels take room of their own: the preview stays whole beside them.
  EXPECT_EQ(In<QLabel>(dialog, "imgPreview")->visibleRegion().boundingRect(),
            QRect(0, 0, 370, 253));
  EXPECT_LE(dialog->layout()->minimumSize().width(), dialog->width());

  // The picture is 314 x 251 preview pixels for 720 x 576 source pixels; each margin is scaled,
  // rounded and made even: up 10 -> 22.95 -> 22, down 3 -> 6.88 -> 6, left 7 -> 16.05 -> 16,
  // right 5 -> 11.46 -> 10.
  const struct {
    const char* spin;
    int steps;
  } steps[] = {{"spedUp", 10}, {"spedDown", 3}, {"spedLeft", 7}, {"spedRight", 5}};
  for (const auto& s : steps)
    for (int i = 0; i < s.steps; ++i) QTest::keyClick(In<QSpinBox>(dialog, s.spin), Qt::Key_Up);
  EXPECT_EQ(shown(), (std::vector<std::string>{px(22), px(6), px(16), px(10)}));
  QDir().mkpath(ORVO_SCREENS_DIR);
  EXPECT_TRUE(dialog->grab().save(ORVO_SCREENS_DIR "/crop_source_pixels.png"));

  // The rectangle's bottom handle dragged 20 preview pixels up: down is 23 -> 52.78 -> 52.
  auto* tracker = In<TRectTracker>(dialog, "RectTracker");
  Drag(tracker, tracker->HandleRect(TRectTracker::THit::Bottom).center(), QPoint(0, -20));
  EXPECT_EQ(In<QSpinBox>(dialog, "spedDown")->value(), 23);
  EXPECT_EQ(shown(), (std::vector<std::string>{px(22), px(52), px(16), px(10)}));

  // What Ok stores is what the labels said.
  QTest::mouseClick(In<QPushButton>(dialog, "btnOk"), Qt::LeftButton);
  WaitClosed();
  EXPECT_EQ(Record().CropTop, 22);
  EXPECT_EQ(Record().CropBottom, 52);
  EXPECT_EQ(Record().CropLeft, 16);
  EXPECT_EQ(Record().CropRight, 10);

  // Reopened, the labels follow the restored margins, and Reset brings them back to 0.
  dialog = OpenCrop();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(shown(), (std::vector<std::string>{px(22), px(52), px(16), px(10)}));
  QTest::mouseClick(In<QPushButton>(dialog, "btnReset"), Qt::LeftButton);
  EXPECT_EQ(shown(), (std::vector<std::string>{px(0), px(0), px(0), px(0)}));
  dialog->reject();
  WaitClosed();
}

}  // namespace
}  // namespace orvo
