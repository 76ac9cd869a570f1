// The watermark and effects dialog, opened through the main window's command on generated clips:
// adding and editing items on the layered preview, the Effect page, Ok and Cancel, what a real
// conversion of the edited row shows, the screens of both pages, and opening and closing it many
// times while it plays.
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QPointer>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontComboBox>
#include <QFontInfo>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "app/FileRecord.h"
#include "app/SettingsStore.h"
#include "app/Skins.h"
#include "app/WaterMark.h"
#include "app/WaterMarkEditor.h"
#include "binding/display_helpers.h"
#include "component/FFPlay.h"
#include "gui/app/WinMain.h"
#include "gui/app/dialogs/WinProgress.h"
#include "gui/app/dialogs/WinWaterMark.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/LayerView.h"
#include "gui/widgets/PlayerSurface.h"
#include "gui/widgets/RangeSlider.h"
#include "gui/widgets/SkinStyle.h"
#include "platform/ini_file.h"
#include "support/main_window_fixture.h"
#include "support/read_pictures.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

using testing::Spin;
using testing::WaitFor;

// Unlike the trim dialog, this dialog deletes itself on closing, so each opening builds a new one
// with its own player.
class WaterMarkDialogTest : public testing::MainWindowFixture {
 protected:
  void SetUp() override {
    // SetUp opens the main window, so every test starts with it shown.
    MainWindowFixture::SetUp();
    OpenWindow();
    // Outputs at the source's size, so item positions compare pixel for pixel.
    TIniFile settings(Settings());
    // The size goes into the section of whichever format the settings currently name, which is the
    // one the conversions in these tests use.
    settings.WriteString(FormatSection(ReadFormatCode(settings)), "paraVideoSize", "320x240");
  }

  std::string Clip(const std::string& name, double seconds = 7.0) {
    // One clip is generated per length, named by tenths of a second; 7.0 s gives "wm_70.avi". It
    // is then copied under root_ with the name asked for, so rows with the same content still have
    // distinct names and outputs.
    const std::string& source = testing::MediaOnce(
        "wm_" + std::to_string(static_cast<int>(seconds * 10)) + ".avi",
        testing::AviClip(320, 240, seconds));
    const fs::path path = root_ / name;
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    return path.string();
  }

  // Opens the dialog for `row` through the Edit menu's command and waits until it plays: the
  // file is open and a processed frame is on the view.
  TfrmWaterMark& OpenDialog(int row = 0) {
    // The row is made current first, because the command opens the selected row.
    window_->FileListView()->setCurrentIndex(window_->FileListView()->model()->index(row, 0));
    auto* command = window_->findChild<QAction*>("actWaterMark");
    EXPECT_NE(command, nullptr);
    // The command is enabled by hand before triggering, so opening does not depend on when the
    // window updates its commands.
    command->setEnabled(true);
    command->trigger();
    TfrmWaterMark* dialog = window_->WaterMarkDialog();
    EXPECT_NE(dialog, nullptr);
    // The dialog counts as open once it is visible, knows a duration, has processed a frame and
    // shows a picture on its view.
    EXPECT_TRUE(WaitFor([&] {
      return dialog->isVisible() && dialog->Duration() > 0 && dialog->FramesProcessed() > 0 &&
             !dialog->View()->Picture().isNull();
    }));
    // The returned reference must not be used after Close, which deletes the dialog.
    return *dialog;
  }

  template <class T>
  T* In(TfrmWaterMark& dialog, const char* name) {
    return Find<T>(&dialog, name);
  }

  // Clicks Ok or Cancel and waits for the dialog to go.
  void Close(TfrmWaterMark& dialog, const char* button) {
    // The QPointer becomes null once the dialog is deleted, which is how Close sees it go.
    QPointer<TfrmWaterMark> alive(&dialog);
    // A null button name means Escape.
    if (button)
      QTest::mouseClick(In<QPushButton>(dialog, button), Qt::LeftButton);
    else
      QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(WaitFor([&] { return alive.isNull() || !alive->isVisible(); }));
    // The closed dialog deletes itself from the loop; done here so counts can be compared.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // After the posted deletions run, the dialog must be gone.
    EXPECT_TRUE(alive.isNull());
  }

  // A viewport point of the view over a picture point.
  static QPoint ToView(TLayerView* view, QPointF picture) {
    // A picture point is scaled by the shown area's size over the picture's size, then offset by
    // the area's corner. For example, with a 320×240 picture in a 640×480 area at (10, 5), the
    // point (160, 120) maps to (330, 245).
    const QRect area = view->PictureArea();
    const QSize size = view->PictureSize();
    return QPoint(static_cast<int>(std::lround(area.left() + picture.x() * area.width() / size.width())),
                  static_cast<int>(std::lround(area.top() + picture.y() * area.height() / size.height())));
  }

  // Converts the checked rows through Start and waits for the end of the run.
  void Convert() {
    // The run ends on its summary, which RunBatch closes.
    EXPECT_TRUE(RunBatch());
    // The run counts as over once the progress window exists and is hidden and the converter has
    // no tasks left. Up to 180 s are allowed.
    ASSERT_TRUE(WaitFor([&] {
      return window_->ProgressWindow() && !window_->ProgressWindow()->isVisible() &&
             window_->Converter().TasksCount() == 0;
    }, 180000));
  }

  std::string Output(int row) const {
    // The output path is the output folder, the source's stem and "_(new)", plus the extension of
    // column 3's text. For "clip.avi" with ".mp4" there, that gives "<dir>/clip_(new).mp4".
    const fs::path source = window_->Files().Row(row).Caption;
    const std::string ext = fs::path(Cell(row, 3).toStdString()).extension().string();
    return ReadOutputDir(TIniFile(Settings())) + "/" + source.stem().string() + "_(new)" + ext;
  }

  // Mean absolute difference of two pictures over a rectangle, all channels.
  static double Difference(const testing::TRgbPicture& a, const testing::TRgbPicture& b, QRect r) {
    // The rectangle is clipped to both pictures; an empty result counts as no difference.
    r = r.intersected(QRect(0, 0, std::min(a.Width, b.Width), std::min(a.Height, b.Height)));
    if (r.isEmpty()) return 0;
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
      for (int x = r.left(); x <= r.right(); ++x)
        for (int c = 0; c < 3; ++c) sum += std::abs(int(a.At(x, y)[c]) - int(b.At(x, y)[c]));
    // The sum covers every pixel and all three channels, so the result is on the 0..255 scale of
    // one channel.
    return sum / (r.width() * r.height() * 3.0);
  }
  static double Mean(const QImage& image) {
    // The image is converted to 24-bit RGB first, so any format the preview returns is averaged
    // the same way.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int y = 0; y < rgb.height(); ++y)
      for (int x = 0; x < rgb.width(); ++x) {
        const QColor c = rgb.pixelColor(x, y);
        sum += c.red() + c.green() + c.blue();
      }
    return sum / (rgb.width() * rgb.height() * 3.0);
  }
};

TEST_F(WaterMarkDialogTest, AddTextMakesACentredTransparentItemThatTypingResizes) {
  AddThroughDialog({Clip("clip.avi")});
  TfrmWaterMark& dialog = OpenDialog();
  EXPECT_EQ(dialog.windowTitle().toStdString(), WaterMarkTitle(window_->Files().Row(0).Caption));
  EXPECT_EQ(In<QLabel>(dialog, "lblLength")->text().toStdString(),
            "Duration:    " + FormatClock(dialog.Duration()));
  TLayerView* view = dialog.View();
  // The view's picture is the clip's own 320×240.
  ASSERT_EQ(view->PictureSize(), QSize(320, 240));
  // A new dialog starts with font size 26 and the transparency slider at 125.
  EXPECT_EQ(In<QComboBox>(dialog, "suiFontSizeCmb")->currentText(), "26");
  EXPECT_EQ(In<QSlider>(dialog, "trcTextTran")->value(), 125);

  QTest::mouseClick(In<QPushButton>(dialog, "btnAddText"), Qt::LeftButton);
  // Add Text makes one entry, with the text "Add Text", whose layer is the view's selected one.
  ASSERT_EQ(dialog.Editor().Count(), 1);
  const TWmEntry& entry = dialog.Editor().Entry(0);
  EXPECT_EQ(entry.Text, "Add Text");
  const int layer = entry.Item.LayerId;
  ASSERT_TRUE(view->HasLayer(layer));
  EXPECT_EQ(view->Selected(), layer);
  int32_t w = 0, h = 0;
  TWmFont font = entry.Item.Font;
  EXPECT_EQ(font.Size, 26);
  // The layer's size is exactly the text's extent in the entry's font.
  TextExtent(font, "Add Text", w, h);
  const QRectF rect = view->LayerRect(layer);
  EXPECT_DOUBLE_EQ(rect.width(), w);
  EXPECT_DOUBLE_EQ(rect.height(), h);
  // The item is centred on the view's centre, which for this fitted picture is the picture's
  // middle (160, 120).
  const QPointF centre = view->ViewCentreInPicture();
  EXPECT_NEAR(rect.center().x(), centre.x(), 0.01);
  EXPECT_NEAR(rect.center().y(), centre.y(), 0.01);
  EXPECT_NEAR(centre.x(), 160, 1.0);
  EXPECT_NEAR(centre.y(), 120, 1.0);
  // The layer's opacity follows the transparency slider. Tag 0 marks a text layer; the picture
  // test expects tag 1 for an image.
  EXPECT_EQ(view->LayerOpacity(layer), 125);
  EXPECT_EQ(view->LayerTag(layer), 0);
  EXPECT_EQ(entry.Item.StartSec, 0);
  // The window runs from 0 to the duration in whole seconds, and EndSec covers at least the full
  // duration.
  EXPECT_EQ(entry.Item.EndSec, DurationSeconds(dialog.Duration()));
  EXPECT_GE(entry.Item.EndSec * 1e6, dialog.Duration());
  EXPECT_FALSE(entry.Item.HasBackColor);
  // rb2 is checked for a new text, which leaves the background colour disabled and the box fully
  // transparent.
  EXPECT_TRUE(In<QRadioButton>(dialog, "rb2")->isChecked());
  EXPECT_FALSE(In<QComboBox>(dialog, "suiColorBoxbackground")->isEnabled());
  EXPECT_EQ(qAlpha(view->LayerBitmap(layer).pixel(0, 0)), 0);  // a transparent box
  auto* list = In<QListWidget>(dialog, "lsbox");
  EXPECT_EQ(list->count(), 1);
  EXPECT_EQ(list->item(0)->text(), "Add Text");

  // The entry opens for typing; each change redraws the item at its corner, of the new size.
  auto* edit = In<QLineEdit>(dialog, "edt1");
  // The edit opens on adding. The typed text replaces "Add Text" entirely, so the test expects its
  // text to be selected on opening.
  ASSERT_TRUE(edit->isVisible());
  EXPECT_EQ(edit->text(), "Add Text");
  QTest::keyClicks(edit, "Hello, watermark!");
  EXPECT_EQ(dialog.Editor().Entry(0).Text, "Hello, watermark!");
  EXPECT_EQ(list->item(0)->text(), "Hello, watermark!");
  // The layer id is read again because each change draws a new layer and removes the old one.
  const int typed = dialog.Editor().Entry(0).Item.LayerId;
  ASSERT_TRUE(view->HasLayer(typed));
  TextExtent(font, "Hello, watermark!", w, h);
  const QRectF after = view->LayerRect(typed);
  EXPECT_DOUBLE_EQ(after.width(), w);
  EXPECT_DOUBLE_EQ(after.height(), h);
  // The top-left corner stays put while the size changes, so a longer text grows to the right and
  // downward.
  EXPECT_DOUBLE_EQ(after.left(), rect.left());
  EXPECT_DOUBLE_EQ(after.top(), rect.top());
  EXPECT_EQ(view->LayerOpacity(typed), 125);
  EXPECT_EQ(view->LayerOrder().size(), 1u);  // the old layer went
  // Return ends typing and hides the edit.
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_FALSE(edit->isVisible());
  // A double click opens it again; Escape ends typing and leaves the dialog open.
  const QPoint entryCentre = list->visualItemRect(list->item(0)).center();
  // A click makes the entry current, and a double click on the same point reopens the edit.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, entryCentre);
  QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, entryCentre);
  ASSERT_TRUE(edit->isVisible());
  // End moves past the existing text before " 2" is typed, so the text is kept and extended.
  QTest::keyClick(edit, Qt::Key_End);
  QTest::keyClicks(edit, " 2");
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(edit->isVisible());
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_EQ(dialog.Editor().Entry(0).Text, "Hello, watermark! 2");
  QTest::keyClick(edit, Qt::Key_Backspace);  // hidden: nothing happens
  EXPECT_EQ(dialog.Editor().Entry(0).Text, "Hello, watermark! 2");

  // Choosing a filled box and a bigger size redraws it filled, still at its corner.
  QTest::mouseClick(In<QRadioButton>(dialog, "rb1"), Qt::LeftButton);
  // rb1 gives the item a background, and the colour box becomes usable.
  EXPECT_TRUE(dialog.Editor().Entry(0).Item.HasBackColor);
  EXPECT_TRUE(In<QComboBox>(dialog, "suiColorBoxbackground")->isEnabled());
  const int filled = dialog.Editor().Entry(0).Item.LayerId;
  EXPECT_EQ(view->LayerBitmap(filled).pixel(0, 0), qRgb(0, 128, 0));  // green by default
  // The size is set through the combo's text. The width is then compared with the extent of the
  // same text at size 40.
  In<QComboBox>(dialog, "suiFontSizeCmb")->setCurrentText("40");
  font.Size = 40;
  TextExtent(font, "Hello, watermark! 2", w, h);
  EXPECT_DOUBLE_EQ(view->LayerRect(dialog.Editor().Entry(0).Item.LayerId).width(), w);
  EXPECT_EQ(dialog.Editor().Entry(0).Item.Font.Size, 40);
  // Cancel stores nothing, so the row still has no watermarks.
  Close(dialog, "btnCancel");
  EXPECT_TRUE(window_->Files().Record(0).WaterMarks.empty());
}

TEST_F(WaterMarkDialogTest, AMovedTimedTextShowsInTheOutputFromItsStartUpToItsEnd) {
  AddThroughDialog({Clip("plain.avi"), Clip("marked.avi")});
  // Row 1 is edited while row 0 stays plain. Both are converted, and row 0's output serves as the
  // reference picture for picture.
  TfrmWaterMark& dialog = OpenDialog(1);
  TLayerView* view = dialog.View();
  QTest::mouseClick(In<QPushButton>(dialog, "btnAddText"), Qt::LeftButton);
  QTest::keyClicks(In<QLineEdit>(dialog, "edt1"), "MARK");
  QTest::keyClick(In<QLineEdit>(dialog, "edt1"), Qt::Key_Return);
  // Opaque, on a white box, so the output shows it plainly.
  QTest::mouseClick(In<QRadioButton>(dialog, "rb1"), Qt::LeftButton);
  In<QComboBox>(dialog, "suiColorBoxbackground")->setCurrentIndex(15);  // white
  // At 255 the layer is fully opaque.
  In<QSlider>(dialog, "trcTextTran")->setValue(255);
  const int layer = dialog.Editor().Entry(0).Item.LayerId;
  ASSERT_TRUE(view->HasLayer(layer));
  EXPECT_EQ(view->LayerOpacity(layer), 255);

  // Dragged by the frame: 60 picture pixels left and 50 up.
  const QRectF before = view->LayerRect(layer);
  // The drag starts at the item's centre and goes in four moves to a point 60 picture pixels left
  // and 50 up.
  const QPoint from = ToView(view, before.center());
  const QPoint to = ToView(view, before.center() - QPointF(60, 50));
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
  for (int step = 1; step <= 4; ++step)
    QTest::mouseMove(view->viewport(), from + (to - from) * step / 4);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
  const QRectF moved = view->LayerRect(layer);
  // Two picture pixels are allowed because viewport points are whole pixels on a scaled view.
  EXPECT_NEAR(moved.left(), before.left() - 60, 2.0);
  EXPECT_NEAR(moved.top(), before.top() - 50, 2.0);
  // The position sliders show the new corner rounded by RoundCoordinate.
  EXPECT_EQ(In<QSlider>(dialog, "trcTextHoriz")->value(), RoundCoordinate(moved.left()));
  EXPECT_EQ(In<QSlider>(dialog, "trcTextVert")->value(), RoundCoordinate(moved.top()));

  // Window 2..4 s: the start up twice by its arrow, the end typed.
  auto* range = In<TRangeSlider>(dialog, "trcRange");
  // The clip must be at least 6 s long so that the 2..4 s window fits.
  ASSERT_GE(dialog.Duration(), 6'000'000);
  // Each arrow click raises the start by one second, so two clicks give 2000 on the millisecond
  // range slider.
  for (int i = 0; i < 2; ++i) QTest::mouseClick(In<QToolButton>(dialog, "btnStartUp1"), Qt::LeftButton);
  auto* end = In<QLineEdit>(dialog, "edtEnd");
  end->setFocus();
  end->selectAll();
  QTest::keyClicks(end, "4");
  QTest::keyClick(end, Qt::Key_Return);
  // The range slider counts milliseconds: 2 s and 4 s give 2000 and 4000.
  EXPECT_EQ(range->Lower(), 2000);
  EXPECT_EQ(range->Upper(), 4000);
  EXPECT_EQ(In<QLineEdit>(dialog, "edtStart")->text(), "00:00:02.000");
  EXPECT_EQ(end->text(), "00:00:04.000");
  Close(dialog, "btnOk");

  const TlvFilesRecord& row = window_->Files().Record(1);
  // Ok stores one record holding the typed text, the whole-second window, full opacity, the filled
  // box and the rounded corner; row 0 stays without watermarks.
  ASSERT_EQ(row.WaterMarks.size(), 1u);
  const TWmRec& item = *row.WaterMarks[0];
  EXPECT_EQ(item.Text, "MARK");
  EXPECT_EQ(item.StartSec, 2);
  EXPECT_EQ(item.EndSec, 4);
  EXPECT_EQ(item.TextAlpha, 255);
  EXPECT_TRUE(item.HasBackColor);
  EXPECT_EQ(item.TextLeft, RoundCoordinate(moved.left()));
  EXPECT_EQ(item.TextTop, RoundCoordinate(moved.top()));
  EXPECT_TRUE(window_->Files().Record(0).WaterMarks.empty());

  ASSERT_NO_FATAL_FAILURE(Convert());
  const auto plain = testing::ReadRgbPictures(Output(0));
  const auto marked = testing::ReadRgbPictures(Output(1));
  // Both outputs are decoded to pictures. They must have the same count, and more than 150 of
  // them.
  ASSERT_GT(plain.size(), 150u);
  ASSERT_EQ(plain.size(), marked.size());
  // The compared box is inset two pixels from each side of the stored text box, leaving out edges
  // the encoder may blur.
  const QRect box(item.TextLeft + 2, item.TextTop + 2, item.TextWidth - 4, item.TextHeight - 4);
  int shown = 0;
  for (size_t i = 0; i < plain.size(); ++i) {
    const double t = marked[i].Time;
    const double diff = Difference(plain[i], marked[i], box);
    // A picture is inside the window if its time is in [2, 4) s, with 1 ms of slack for rounded
    // timestamps.
    const bool inside = t >= 2.0 - 1e-3 && t < 4.0 - 1e-3;
    if (inside) {
      ++shown;
      // Inside the window the box must differ from the plain picture by more than 40 on average;
      // outside it by less than 3, which is encoder noise.
      EXPECT_GT(diff, 40) << "t=" << t;
    } else {
      EXPECT_LT(diff, 3) << "t=" << t;
    }
    // Away from the box the pictures agree.
    EXPECT_LT(Difference(plain[i], marked[i], QRect(0, 200, 320, 40)), 3) << "t=" << t;
  }
  // At least 45 pictures must fall in the window.
  EXPECT_GE(shown, 45);
}

TEST_F(WaterMarkDialogTest, AnEffectShowsOnThePreviewAndInTheOutput) {
  AddThroughDialog({Clip("plain.avi"), Clip("dark.avi")});
  TfrmWaterMark& dialog = OpenDialog(1);
  // The mean brightness of the unchanged preview is taken first.
  const double before = Mean(dialog.PreviewPicture());
  auto* pages = In<QTabWidget>(dialog, "suiPageControl1");
  // The Effect page shows the player surface and hides the layered view.
  pages->setCurrentIndex(1);
  EXPECT_TRUE(In<TPlayerSurfaceWidget>(dialog, "imgPreview")->isVisible());
  EXPECT_FALSE(dialog.View()->isVisible());
  // Brightness about halved with the keyboard, contrast one step down with the spin edit's arrow.
  auto* brightness = In<QSlider>(dialog, "trcBrightness");
  // Eight PageDown presses take the slider from 255, the value an untouched row keeps, down to
  // 127: a step of 16 each. The spin box follows.
  brightness->setFocus();
  for (int i = 0; i < 8; ++i) QTest::keyClick(brightness, Qt::Key_PageDown);
  EXPECT_EQ(brightness->value(), 127);
  EXPECT_EQ(In<QSpinBox>(dialog, "spedtBrightness")->value(), 127);
  auto* contrast = In<QSpinBox>(dialog, "spedtContrast");
  contrast->setFocus();
  QTest::keyClick(contrast, Qt::Key_Down);
  // One Down on the spin box moves contrast from 0 to -1, and the slider follows.
  EXPECT_EQ(In<QSlider>(dialog, "trcContrast")->value(), -1);
  // Typing is not taken.
  QTest::keyClicks(contrast, "7");
  // The typed "7" is ignored, so the value stays -1.
  EXPECT_EQ(contrast->value(), -1);
  // A few more processed frames are awaited so that the mean reflects the new settings; it must
  // fall below 65% of the one before.
  const int64_t seen = dialog.FramesProcessed();
  ASSERT_TRUE(WaitFor([&] { return dialog.FramesProcessed() > seen + 2; }));
  const double after = Mean(dialog.PreviewPicture());
  EXPECT_LT(after, before * 0.65) << before << " -> " << after;

  // Paused, a change shows on the still picture at once, and going back shows it as it was.
  QTest::mouseClick(In<QToolButton>(dialog, "spdBtnPause"), Qt::LeftButton);
  // The effect page's Pause stops the player.
  EXPECT_TRUE(dialog.Player().IsPaused());
  Spin(100);
  // While paused, a change shows at once on the still picture in the layered view, which is then
  // visible. Stepping back by the same 200 restores it, and the brightened mean must beat the
  // restored one by more than 20.
  In<QSpinBox>(dialog, "spedtExposure")->stepBy(200);
  EXPECT_TRUE(dialog.View()->isVisible());
  const double exposed = Mean(dialog.View()->Picture());
  In<QSpinBox>(dialog, "spedtExposure")->stepBy(-200);
  const double back = Mean(dialog.View()->Picture());
  EXPECT_GT(exposed, back + 20) << back << " -> " << exposed;
  QTest::mouseClick(In<QToolButton>(dialog, "spdBtnPlay"), Qt::LeftButton);
  // Play resumes and hides the layered view again.
  EXPECT_FALSE(dialog.Player().IsPaused());
  EXPECT_FALSE(dialog.View()->isVisible());
  Close(dialog, "btnOk");
  const TlvFilesRecord& row = window_->Files().Record(1);
  // Ok stores the effect values. Saturation keeps its 255, exposure is back at 0, and row 0 still
  // has 255 brightness.
  EXPECT_EQ(row.Brightness, 127);
  EXPECT_EQ(row.Contrast, -1);
  EXPECT_EQ(row.Saturation, 255);
  EXPECT_EQ(row.Exposure, 0);
  EXPECT_EQ(window_->Files().Record(0).Brightness, 255);

  // The output is the plain conversion with the same adjustment, up to the encoder's noise.
  ASSERT_NO_FATAL_FAILURE(Convert());
  // Every 25th picture of the plain output is adjusted with the same AdjustColors call and
  // compared with the dark output.
  const auto plain = testing::ReadRgbPictures(Output(0));
  const auto dark = testing::ReadRgbPictures(Output(1));
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(plain.size(), dark.size());
  for (size_t i = 0; i < plain.size(); i += 25) {
    testing::TRgbPicture expected = plain[i];
    // The RGB rows are copied into a TBitmap, adjusted, and copied back, giving the expected
    // picture for that time.
    TBitmap frame(expected.Width, expected.Height);
    for (int y = 0; y < frame.Height(); ++y)
      std::memcpy(frame.ScanLine(y), expected.At(0, y), expected.Width * 3);
    AdjustColors(frame, 127, -1, 255);
    for (int y = 0; y < frame.Height(); ++y)
      std::memcpy(expected.Rgb.data() + size_t(y) * expected.Width * 3, frame.ScanLine(y),
                  expected.Width * 3);
    const QRect all(0, 0, plain[i].Width, plain[i].Height);
    // The dark output must differ clearly from the plain one and match the adjusted plain one
    // within 6.
    EXPECT_GT(Difference(plain[i], dark[i], all), 40) << "t=" << plain[i].Time;
    EXPECT_LT(Difference(expected, dark[i], all), 6) << "t=" << plain[i].Time;
  }
}

TEST_F(WaterMarkDialogTest, CancelAfterChangesLeavesTheRowAsItWas) {
  AddThroughDialog({Clip("clip.avi")});
  {
    // The first dialog lives in its own scope, because Close deletes it and the reference must not
    // outlive that.
    TfrmWaterMark& dialog = OpenDialog();
    QTest::mouseClick(In<QPushButton>(dialog, "btnAddText"), Qt::LeftButton);
    QTest::keyClicks(In<QLineEdit>(dialog, "edt1"), "kept");
    QTest::keyClick(In<QLineEdit>(dialog, "edt1"), Qt::Key_Return);
    In<QSlider>(dialog, "trcSaturation")->setValue(300);
    Close(dialog, "btnOk");
  }
  TlvFilesRecord& row = window_->Files().Record(0);
  ASSERT_EQ(row.WaterMarks.size(), 1u);
  // The record's address and a copy of its fields are kept, to check after Cancel that the same
  // object holds the same values.
  const TWmRec* record = row.WaterMarks[0].get();
  const TWmRec saved = *record;
  ASSERT_EQ(row.Saturation, 300);

  TfrmWaterMark& dialog = OpenDialog();
  // The item came back as a layer at its place.
  ASSERT_EQ(dialog.Editor().Count(), 1);
  // Reopening rebuilds a layer for the stored item at its stored left, and restores saturation 300
  // on the sliders.
  const int layer = dialog.Editor().Entry(0).Item.LayerId;
  ASSERT_TRUE(dialog.View()->HasLayer(layer));
  EXPECT_EQ(RoundCoordinate(dialog.View()->LayerRect(layer).left()), saved.TextLeft);
  EXPECT_EQ(In<QSlider>(dialog, "trcSaturation")->value(), 300);
  // Changes everywhere, then Cancel.
  In<QSlider>(dialog, "trcTextHoriz")->setValue(3);
  // Position, opacity, window, bold, a second entry and the effect page's reset all change before
  // Cancel.
  In<QSlider>(dialog, "trcTextTran")->setValue(10);
  QTest::mouseClick(In<QToolButton>(dialog, "btnStartUp1"), Qt::LeftButton);
  QTest::mouseClick(In<QCheckBox>(dialog, "suiChkBold"), Qt::LeftButton);
  QTest::mouseClick(In<QPushButton>(dialog, "btnAddText"), Qt::LeftButton);
  QTest::keyClick(In<QLineEdit>(dialog, "edt1"), Qt::Key_Return);
  In<QTabWidget>(dialog, "suiPageControl1")->setCurrentIndex(1);
  QTest::mouseClick(In<QPushButton>(dialog, "btnReset"), Qt::LeftButton);
  // Reset puts saturation back to 255, and the added entry makes two.
  EXPECT_EQ(In<QSlider>(dialog, "trcSaturation")->value(), 255);
  EXPECT_EQ(dialog.Editor().Count(), 2);
  Close(dialog, "btnCancel");

  ASSERT_EQ(row.WaterMarks.size(), 1u);
  // After Cancel the row holds the very same record object, not a replacement, with every checked
  // field unchanged.
  EXPECT_EQ(row.WaterMarks[0].get(), record);
  const TWmRec& now = *row.WaterMarks[0];
  EXPECT_EQ(now.Text, saved.Text);
  EXPECT_EQ(now.TextLeft, saved.TextLeft);
  EXPECT_EQ(now.TextTop, saved.TextTop);
  EXPECT_EQ(now.TextWidth, saved.TextWidth);
  EXPECT_EQ(now.TextAlpha, saved.TextAlpha);
  EXPECT_EQ(now.Font.Bold, saved.Font.Bold);
  EXPECT_EQ(now.StartSec, saved.StartSec);
  EXPECT_EQ(now.EndSec, saved.EndSec);
  // Cancel also keeps the stored effect values: saturation 300, and brightness at its 255.
  EXPECT_EQ(row.Saturation, 300);
  EXPECT_EQ(row.Brightness, 255);
}

TEST_F(WaterMarkDialogTest, ReorderingTwoOverlappingItemsChangesWhichIsOnTopInTheOutput) {
  AddThroughDialog({Clip("order.avi", 2.0)});
  TfrmWaterMark& dialog = OpenDialog();
  // Two opaque boxes at the same place: red first, then blue over it.
  auto add = [&](int colourIndex) {
    // Each added item gets the same index for text and background colour, making a solid box in
    // one colour. It also gets full opacity.
    QTest::mouseClick(In<QPushButton>(dialog, "btnAddText"), Qt::LeftButton);
    QTest::keyClicks(In<QLineEdit>(dialog, "edt1"), "XXXX");
    QTest::keyClick(In<QLineEdit>(dialog, "edt1"), Qt::Key_Return);
    QTest::mouseClick(In<QRadioButton>(dialog, "rb1"), Qt::LeftButton);
    In<QComboBox>(dialog, "suiColorBoxbackground")->setCurrentIndex(colourIndex);
    In<QComboBox>(dialog, "suiColorBoxcmb")->setCurrentIndex(colourIndex);
    In<QSlider>(dialog, "trcTextTran")->setValue(255);
  };
  add(9);   // red
  add(12);  // blue
  TLayerView* view = dialog.View();
  const int red = dialog.Editor().Entry(0).Item.LayerId;
  const int blue = dialog.Editor().Entry(1).Item.LayerId;
  // The layer order lists the red item before the blue one drawn over it, so later layers are on
  // top.
  EXPECT_EQ(view->LayerOrder(), (std::vector<int>{red, blue}));
  // The blue one is current: Up puts it under the red one, in the list and in the view.
  QTest::mouseClick(In<QPushButton>(dialog, "btnUp"), Qt::LeftButton);
  // Up moves the current entry toward the start of the list and the bottom of the stack, and the
  // list's current row follows it.
  EXPECT_EQ(dialog.Editor().Entry(0).Item.LayerId, blue);
  EXPECT_EQ(view->LayerOrder(), (std::vector<int>{blue, red}));
  EXPECT_EQ(In<QListWidget>(dialog, "lsbox")->currentRow(), 0);
  // Redrawing an item keeps its place in the order.
  In<QCheckBox>(dialog, "suiChkItalic")->setChecked(true);
  // Setting italic redraws the current entry with a new layer, and the red item's layer must still
  // be last; the redrawn layer takes the old one's place rather than going on top.
  EXPECT_EQ(view->LayerOrder().back(), dialog.Editor().Entry(1).Item.LayerId);
  Close(dialog, "btnOk");

  const TlvFilesRecord& row = window_->Files().Record(0);
  ASSERT_EQ(row.WaterMarks.size(), 2u);
  // The stored records follow the list's order: blue first, red second.
  EXPECT_EQ(row.WaterMarks[0]->BackColor, WmColorTable()[12].Color);
  EXPECT_EQ(row.WaterMarks[1]->BackColor, WmColorTable()[9].Color);
  ASSERT_NO_FATAL_FAILURE(Convert());
  const auto pictures = testing::ReadRgbPictures(Output(0));
  ASSERT_FALSE(pictures.empty());
  const TWmRec& top = *row.WaterMarks[1];
  const auto& middle = pictures[pictures.size() / 2];
  // A 3×3 block two pixels inside the top item's box in the middle picture must be strongly red in
  // channel 0 and weak in channel 2.
  const int x = top.TextLeft + 2, y = top.TextTop + 2;
  EXPECT_GT(middle.Mean(x, y, 3, 3, 0), 180);  // red on top
  EXPECT_LT(middle.Mean(x, y, 3, 3, 2), 80);
}

TEST_F(WaterMarkDialogTest, PicturesTheListOperationsAndThePositionControls) {
  AddThroughDialog({Clip("clip.avi")});
  const fs::path picture = root_ / "logo.png";
  // A 40×30 solid red PNG is a readable picture, and a file of a few text bytes named .bmp is an
  // unreadable one.
  QImage logo(40, 30, QImage::Format_RGB32);
  logo.fill(qRgb(250, 20, 20));
  ASSERT_TRUE(logo.save(QString::fromStdString(picture.string())));
  const std::string junk = testing::WriteBytes((root_ / "junk.bmp").string(), "BM not really");
  TfrmWaterMark& dialog = OpenDialog();
  TLayerView* view = dialog.View();
  auto* list = In<QListWidget>(dialog, "lsbox");
  auto* addImage = In<QPushButton>(dialog, "btnAddImage");

  // Cancelled, then unreadable: no entry; the preview goes on.
  QTest::mouseClick(addImage, Qt::LeftButton);
  // With no answer queued, the file dialog returns nothing, so no entry is made. The filter passed
  // to it must be kWaterMarkImageFilter, including the bitmap entry.
  ASSERT_FALSE(desktop_.OpenFileFilters.empty());
  EXPECT_EQ(desktop_.OpenFileFilters.back(), kWaterMarkImageFilter);
  EXPECT_NE(desktop_.OpenFileFilters.back().find("Bitmap files (*.bmp)|*.bmp"), std::string::npos);
  EXPECT_EQ(dialog.Editor().Count(), 0);
  desktop_.OpenFileAnswers.push_back({junk});
  QTest::mouseClick(addImage, Qt::LeftButton);
  // The unreadable file gives one message naming it, and no entry or layer is added.
  ASSERT_EQ(desktop_.Messages.size(), 1u);
  EXPECT_NE(desktop_.Messages[0].Text.find("junk.bmp"), std::string::npos);
  EXPECT_EQ(dialog.Editor().Count(), 0);
  EXPECT_TRUE(view->LayerOrder().empty());
  const int64_t frames = dialog.FramesProcessed();
  // The preview keeps processing frames after the failed load.
  EXPECT_TRUE(WaitFor([&] { return dialog.FramesProcessed() > frames + 2; }));

  // A PNG: a layer of its own size at the view's centre; the text controls are idle for it.
  desktop_.OpenFileAnswers.push_back({picture.string()});
  // The PNG becomes a tag-1 layer of its own 40×30 size, centred on the view. Its list entry is
  // its full path.
  QTest::mouseClick(addImage, Qt::LeftButton);
  ASSERT_EQ(dialog.Editor().Count(), 1);
  const int image = dialog.Editor().Entry(0).Item.LayerId;
  ASSERT_TRUE(view->HasLayer(image));
  EXPECT_EQ(view->LayerTag(image), 1);
  EXPECT_EQ(view->LayerRect(image).size(), QSizeF(40, 30));
  EXPECT_NEAR(view->LayerRect(image).center().x(), view->ViewCentreInPicture().x(), 0.01);
  EXPECT_EQ(list->item(0)->text().toStdString(), picture.string());
  // While the picture is current, the colour, font and box controls are disabled; the position
  // sliders stay usable.
  for (const char* name : {"rb1", "rb2", "suiColorBoxcmb", "suiColorBoxbackground", "suiFontCmb",
                           "suiFontSizeCmb", "suiChkBold", "suiChkStrikeOut"})
    EXPECT_FALSE(Find<QWidget>(&dialog, name)->isEnabled()) << name;
  EXPECT_TRUE(In<QSlider>(dialog, "trcTextHoriz")->isEnabled());

  // Two texts after it; a press on the picture's layer selects it again, a press on the empty
  // view selects nothing.
  // Moved apart with the position sliders, so each can be pressed alone.
  for (int top : {10, 200}) {
    // Each new text is moved with the vertical slider, to top 10 and top 200, and the layer
    // follows exactly.
    QTest::mouseClick(In<QPushButton>(dialog, "btnAddText"), Qt::LeftButton);
    QTest::keyClick(In<QLineEdit>(dialog, "edt1"), Qt::Key_Return);
    In<QSlider>(dialog, "trcTextVert")->setValue(top);
    EXPECT_DOUBLE_EQ(view->LayerRect(dialog.Editor().CurrentEntry()->Item.LayerId).top(), top);
  }
  ASSERT_EQ(dialog.Editor().Count(), 3);
  // With a text current again, the box controls are enabled.
  EXPECT_TRUE(In<QRadioButton>(dialog, "rb1")->isEnabled());
  const QPoint onImage = ToView(view, view->LayerRect(image).center());
  // Clicking the picture's centre selects it in the editor, the list and the view.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, onImage);
  EXPECT_EQ(dialog.Editor().Current(), 0);
  EXPECT_EQ(list->currentRow(), 0);
  EXPECT_EQ(view->Selected(), image);
  // Picture point (3, 3) is clear of all three items, so clicking there selects nothing and
  // disables Delete.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, ToView(view, QPointF(3, 3)));
  EXPECT_EQ(view->Selected(), -1);
  EXPECT_EQ(dialog.Editor().Current(), -1);
  EXPECT_FALSE(In<QPushButton>(dialog, "btnDelete")->isEnabled());

  // Delete the middle one: the one before it becomes current, and its layer goes.
  list->setCurrentRow(1);
  // Deleting entry 1 removes its layer and makes entry 0 current, the one before it.
  const int middle = dialog.Editor().Entry(1).Item.LayerId;
  QTest::mouseClick(In<QPushButton>(dialog, "btnDelete"), Qt::LeftButton);
  EXPECT_EQ(dialog.Editor().Count(), 2);
  EXPECT_FALSE(view->HasLayer(middle));
  EXPECT_EQ(dialog.Editor().Current(), 0);
  EXPECT_EQ(view->Selected(), image);
  // Deleting the first leaves the next one current.
  QTest::mouseClick(In<QPushButton>(dialog, "btnDelete"), Qt::LeftButton);
  // Deleting entry 0 leaves the one text behind it, as entry 0 of kind 0.
  ASSERT_EQ(dialog.Editor().Count(), 1);
  EXPECT_EQ(dialog.Editor().Current(), 0);
  EXPECT_EQ(dialog.Editor().Entry(0).Item.Kind, 0);

  // The horizontal slider places the layer; dragged off the picture's left edge, the slider no
  // longer moves it, and Ok keeps the negative position.
  const int text = dialog.Editor().Entry(0).Item.LayerId;
  // The slider value 5 places the layer's left edge at 5, and the edit beside it shows "5".
  In<QSlider>(dialog, "trcTextHoriz")->setValue(5);
  EXPECT_DOUBLE_EQ(view->LayerRect(text).left(), 5);
  EXPECT_EQ(In<QLineEdit>(dialog, "edtTextHoriz")->text(), "5");
  const QRectF r = view->LayerRect(text);
  const QPoint from = ToView(view, r.center());
  const QPoint to = ToView(view, r.center() - QPointF(40, 0));
  // A drag 40 picture pixels to the left from x about 5 takes the left edge below -30.
  QTest::mousePress(view->viewport(), Qt::LeftButton, {}, from);
  QTest::mouseMove(view->viewport(), (from + to) / 2);
  QTest::mouseMove(view->viewport(), to);
  QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, to);
  const double left = view->LayerRect(text).left();
  ASSERT_LT(left, -30) << r.left() << "," << r.top() << " " << r.width() << "x" << r.height()
                       << " selected " << view->Selected() << " of " << text;
  In<QSlider>(dialog, "trcTextHoriz")->setValue(50);
  // Once the layer is past the left edge, setting the slider to 50 leaves its left where the drag
  // put it.
  EXPECT_DOUBLE_EQ(view->LayerRect(text).left(), left);

  // The start pushed by its arrow onto the end stops there (the window is then empty and the
  // layer hides); the slider's thumbs stay a millisecond apart.
  auto* range = In<TRangeSlider>(dialog, "trcRange");
  // Pressing the start arrow more times than the window has seconds shows that it stops at the
  // end.
  const double last = dialog.Editor().Entry(0).Item.EndSec;
  for (int i = 0; i < static_cast<int>(last) + 3; ++i)
    QTest::mouseClick(In<QToolButton>(dialog, "btnStartUp1"), Qt::LeftButton);
  EXPECT_EQ(dialog.Editor().Entry(0).Item.StartSec, last);
  EXPECT_EQ(dialog.Editor().Entry(0).Item.EndSec, last);
  // The equal times still show as thumbs one millisecond apart, and both boxes read the same time.
  EXPECT_EQ(range->Lower(), range->Upper() - 1);
  EXPECT_EQ(In<QLineEdit>(dialog, "edtStart")->text(), In<QLineEdit>(dialog, "edtEnd")->text());

  QTest::mouseClick(In<QPushButton>(dialog, "btnHelp"), Qt::LeftButton);
  // Help opens kWaterMarkHelpUrl through the desktop and nothing else.
  EXPECT_EQ(desktop_.OpenedUrls, std::vector<std::string>{kWaterMarkHelpUrl});
  Close(dialog, "btnOk");
  const TlvFilesRecord& row = window_->Files().Record(0);
  ASSERT_EQ(row.WaterMarks.size(), 1u);
  // Ok stores the negative left, rounded.
  EXPECT_EQ(row.WaterMarks[0]->TextLeft, RoundCoordinate(left));
  EXPECT_LT(row.WaterMarks[0]->TextLeft, 0);
}

TEST_F(WaterMarkDialogTest, ReopeningKeepsBlankTextsAndUnreadablePicturesAndStoresThemBack) {
  AddThroughDialog({Clip("clip.avi")});
  TlvFilesRecord& row = window_->Files().Record(0);
  auto add = [&](int kind, const std::string& text, const std::string& file, int start) {
    // Records are built straight into the row, with matching text and image positions, opacity 200
    // and a two-second window from `start`.
    auto rec = std::make_unique<TWmRec>();
    rec->Kind = kind;
    rec->Text = text;
    rec->ImageFile = file;
    rec->TextLeft = rec->ImageLeft = 11;
    rec->TextTop = rec->ImageTop = 22;
    rec->TextWidth = 30;
    rec->TextHeight = 20;
    rec->ImageAlpha = rec->TextAlpha = 200;
    rec->StartSec = start;
    rec->EndSec = start + 2;
    row.WaterMarks.push_back(std::move(rec));
  };
  // The three records are a text, a blank text and a picture whose file does not exist.
  add(0, "shown", "", 0);
  add(0, "  ", "", 1);
  add(1, "", (root_ / "gone.bmp").string(), 2);
  TfrmWaterMark& dialog = OpenDialog();
  ASSERT_EQ(dialog.Editor().Count(), 3);
  // Only the missing picture is reported.
  EXPECT_EQ(desktop_.Messages.size(), 1u);  // the missing picture was reported
  // Only the first entry gets a layer. The blank text and the missing picture keep LayerId -1 but
  // remain entries.
  EXPECT_TRUE(dialog.View()->HasLayer(dialog.Editor().Entry(0).Item.LayerId));
  EXPECT_EQ(dialog.Editor().Entry(1).Item.LayerId, -1);
  EXPECT_EQ(dialog.Editor().Entry(2).Item.LayerId, -1);
  EXPECT_EQ(dialog.View()->LayerOrder().size(), 1u);
  // The last entry is current; selecting the others works without a layer.
  EXPECT_EQ(dialog.Editor().Current(), 2);
  // Making a layerless entry current fills in its window, here 1 s, and selects nothing in the
  // view.
  auto* list = In<QListWidget>(dialog, "lsbox");
  list->setCurrentRow(1);
  EXPECT_EQ(In<QLineEdit>(dialog, "edtStart")->text(), "00:00:01.000");
  EXPECT_EQ(dialog.View()->Selected(), -1);
  list->setCurrentRow(0);
  // The first entry's stored opacity of 200 is shown on the transparency slider.
  EXPECT_EQ(In<QSlider>(dialog, "trcTextTran")->value(), 200);
  const int64_t frames = dialog.FramesProcessed();
  EXPECT_TRUE(WaitFor([&] { return dialog.FramesProcessed() > frames + 2; }));
  Close(dialog, "btnOk");
  // Ok writes all three back, layerless ones included, with their text, kind, file, position and
  // window unchanged.
  ASSERT_EQ(row.WaterMarks.size(), 3u);
  EXPECT_EQ(row.WaterMarks[1]->Text, "  ");
  EXPECT_EQ(row.WaterMarks[1]->StartSec, 1);
  EXPECT_EQ(row.WaterMarks[1]->TextLeft, 11);
  EXPECT_EQ(row.WaterMarks[2]->Kind, 1);
  EXPECT_EQ(row.WaterMarks[2]->ImageFile, (root_ / "gone.bmp").string());
  EXPECT_EQ(row.WaterMarks[2]->ImageTop, 22);
  EXPECT_EQ(row.WaterMarks[2]->EndSec, 4);
}

TEST_F(WaterMarkDialogTest, ALayerShowsOnlyWhileThePlayingPictureIsInItsWindow) {
  AddThroughDialog({Clip("clip.avi", 4.0)});
  TfrmWaterMark& dialog = OpenDialog();
  QTest::mouseClick(In<QPushButton>(dialog, "btnAddText"), Qt::LeftButton);
  QTest::keyClick(In<QLineEdit>(dialog, "edt1"), Qt::Key_Return);
  // One arrow click puts the start at 1 s, and the end is typed as plain seconds.
  QTest::mouseClick(In<QToolButton>(dialog, "btnStartUp1"), Qt::LeftButton);
  auto* range = In<TRangeSlider>(dialog, "trcRange");
  // The window 1..2.5: the start up by its arrow, the end typed in plain seconds.
  auto* end = In<QLineEdit>(dialog, "edtEnd");
  end->setFocus();
  end->selectAll();
  QTest::keyClicks(end, "2.5");
  QTest::keyClick(end, Qt::Key_Return);
  ASSERT_EQ(range->Lower(), 1000);
  ASSERT_EQ(range->Upper(), 2500);
  const int layer = dialog.Editor().Entry(0).Item.LayerId;
  int seenVisible = 0, seenHidden = 0;
  auto* play = In<QToolButton>(dialog, "spdBtnPlay");
  // Until the end of the file, every shown picture agrees with the layer.
  EXPECT_TRUE(WaitFor([&] {
    // Each poll checks that the layer is visible exactly when the shown picture's time is in [1,
    // 2.5) s. The waiting ends when Play becomes enabled, at the end of the file.
    const bool visible = dialog.View()->LayerVisible(layer);
    const int64_t pts = dialog.ShownPts();
    EXPECT_EQ(visible, pts >= 1'000'000 && pts < 2'500'000) << pts;
    (visible ? seenVisible : seenHidden)++;
    return play->isEnabled();
  }));
  // Both states must have been seen at least once.
  EXPECT_GT(seenVisible, 0);
  EXPECT_GT(seenHidden, 0);
}

TEST_F(WaterMarkDialogTest, TheEndRewindsAndPausesAndReleasingThePositionSliderSeeks) {
  AddThroughDialog({Clip("short.avi", 2.0)});
  TfrmWaterMark& dialog = OpenDialog();
  auto* play = In<QToolButton>(dialog, "spdBtnPlay");
  auto* pause = In<QToolButton>(dialog, "spdBtnPause");
  auto* position = In<QSlider>(dialog, "trcPreview");
  // While playing, Pause and the position slider are enabled and Play is not.
  EXPECT_FALSE(play->isEnabled());
  EXPECT_TRUE(pause->isEnabled());
  EXPECT_TRUE(position->isEnabled());
  // At the end the player pauses with the handle back at 0, and Pause and the slider are disabled.
  ASSERT_TRUE(WaitFor([&] { return play->isEnabled(); }));
  EXPECT_FALSE(pause->isEnabled());
  EXPECT_FALSE(position->isEnabled());
  EXPECT_TRUE(dialog.Player().IsPaused());
  EXPECT_EQ(position->value(), 0);

  // Play after the end enables the slider again.
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_FALSE(dialog.Player().IsPaused());
  ASSERT_TRUE(position->isEnabled());
  // Pressed at three quarters and released: the picture jumps there.
  const QPoint at(position->width() * 3 / 4, position->height() / 2);
  QTest::mousePress(position, Qt::LeftButton, {}, at);
  QTest::mouseRelease(position, Qt::LeftButton, {}, at);
  EXPECT_TRUE(WaitFor([&] { return dialog.ShownPts() >= 1'300'000 || play->isEnabled(); }));
  // The time label then shows a time in the second second.
  EXPECT_TRUE(WaitFor([&] {
    return In<QLabel>(dialog, "lblPTS")->text().startsWith("Time:    00:00:01.");
  }, 10000)) << In<QLabel>(dialog, "lblPTS")->text().toStdString();
}

TEST_F(WaterMarkDialogTest, ThePositionSliderFollowsPlaybackAndSeeksWhereClickedOrDragged) {
  AddThroughDialog({Clip("follow.avi", 12.0)});
  TfrmWaterMark& dialog = OpenDialog();
  auto* position = In<QSlider>(dialog, "trcPreview");
  auto* play = In<QToolButton>(dialog, "spdBtnPlay");
  ASSERT_TRUE(position->isEnabled());
  const int maximum = position->maximum();
  ASSERT_GT(maximum, 100);
  const int64_t duration = dialog.Duration();
  // A position counts as near a target from 0.4 s before it to 1.5 s after, because playback goes
  // on after the seek.
  auto near = [&](int64_t target) {
    const int64_t now = dialog.Player().CurrentPosition();
    return now >= target - 400'000 && now <= target + 1'500'000;
  };

  // Playing, the handle moves forward on its own, in step with the player's position.
  ASSERT_TRUE(WaitFor([&] { return position->value() > 0; }));
  // Once the handle starts moving it keeps moving forward, and stays within a tenth of the maximum
  // of the player's share of the duration.
  const int first = position->value();
  ASSERT_TRUE(WaitFor([&] { return position->value() > first; }));
  EXPECT_NEAR(position->value(), double(maximum) * dialog.Player().CurrentPosition() / duration,
              maximum * 0.1);

  // Dragged from a tenth to a third: while held the handle stays under the mouse whatever the
  // player reports; let go, the player goes there and the handle follows on from there.
  const int y = position->height() / 2;
  // The drag goes from a tenth to a third of the width in five moves, with the loop spun between
  // them so position reports can arrive.
  const QPoint from(position->width() / 10, y), to(position->width() / 3, y);
  QTest::mousePress(position, Qt::LeftButton, {}, from);
  for (int step = 1; step <= 5; ++step) {
    QTest::mouseMove(position, from + (to - from) * step / 5);
    Spin(20);
  }
  Spin(300);  // position reports arrive while it is held
  const int held = position->value();
  // While held, the handle stays within a twelfth of the maximum of a third, whatever the player
  // reports.
  EXPECT_NEAR(held, maximum / 3, maximum / 12);
  QTest::mouseRelease(position, Qt::LeftButton, {}, to);
  // The expected time is the held value's share of the duration; for example, a value of 400 out
  // of 1200 on a 12 s clip gives 4 s.
  const int64_t dragged = duration * held / maximum;
  EXPECT_TRUE(WaitFor([&] { return near(dragged); }))
      << dialog.Player().CurrentPosition() << " for " << dragged;
  // After the player goes there, the handle moves on from the held value.
  EXPECT_TRUE(WaitFor([&] { return position->value() > held; }));

  // A click at three quarters: the handle jumps there and the player follows.
  QTest::mouseClick(position, Qt::LeftButton, {}, QPoint(position->width() * 3 / 4, y));
  // The click aims at three quarters of the duration. Reaching the end first is accepted,
  // otherwise the handle must be past seven tenths.
  const int64_t target = duration * 3 / 4;
  EXPECT_TRUE(WaitFor([&] { return near(target) || play->isEnabled(); }))
      << dialog.Player().CurrentPosition() << " for " << target;
  EXPECT_TRUE(play->isEnabled() || position->value() >= maximum * 7 / 10) << position->value();
}

TEST_F(WaterMarkDialogTest, TypedTimesAndTheArrowKeysSetTheItemsWindow) {
  AddThroughDialog({Clip("times.avi", 7.0)});
  TfrmWaterMark& dialog = OpenDialog();
  QTest::mouseClick(In<QPushButton>(dialog, "btnAddText"), Qt::LeftButton);
  QTest::keyClick(In<QLineEdit>(dialog, "edt1"), Qt::Key_Return);
  // A new text starts in a font the system has.
  EXPECT_EQ(dialog.Editor().Entry(0).Item.Font.Name, "DejaVu Sans");
  // A new text's font is "DejaVu Sans" in the entry, in the font box, and in the font the system
  // actually resolves for it.
  EXPECT_EQ(In<QFontComboBox>(dialog, "suiFontCmb")->currentFont().family(), "DejaVu Sans");
  EXPECT_EQ(QFontInfo(WmQFont(dialog.Editor().Entry(0).Item.Font)).family(), "DejaVu Sans");

  const TWmItemRec& item = dialog.Editor().Entry(0).Item;
  // A new text's window ends at the file's last second, at least 7 s here.
  const double last = item.EndSec;
  ASSERT_GE(last, 7.0);
  auto* start = In<QLineEdit>(dialog, "edtStart");
  auto* end = In<QLineEdit>(dialog, "edtEnd");
  auto* range = In<TRangeSlider>(dialog, "trcRange");
  auto type = [&](QLineEdit* box, const char* text) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
    QTest::keyClick(box, Qt::Key_Return);
  };
  // Each case types into one box, then gives the expected window and the form the box should show
  // afterwards. "0:02" is read as minutes and seconds.
  const struct {
    bool start;
    const char* typed;
    double startSec, endSec;
    const char* shown;  // the box typed into, afterwards
  } cases[] = {
      {true, "00:00:01.500", 1.5, last, "00:00:01.500"},
      {false, "3.25", 1.5, 3.25, "00:00:03.250"},
      {true, "0:02", 2.0, 3.25, "00:00:02.000"},
      {true, "later", 2.0, 3.25, "00:00:02.000"},  // not a time: as it was
      {true, "5", 3.25, 3.25, "00:00:03.250"},     // not after the end
      {true, "1.2", 1.2, 3.25, "00:00:01.200"},
      {false, "1", 1.2, 1.2, "00:00:01.200"},      // not before the start
      {false, "1:00:00", 1.2, last, nullptr},      // not past the file
      {false, "4.5", 1.2, 4.5, "00:00:04.500"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    type(c.start ? start : end, c.typed);
    EXPECT_DOUBLE_EQ(item.StartSec, c.startSec);
    EXPECT_DOUBLE_EQ(item.EndSec, c.endSec);
    // After each case both boxes show the current window in WindowTimeText form, whichever box was
    // typed into.
    EXPECT_EQ(start->text().toStdString(), WindowTimeText(c.startSec));
    EXPECT_EQ(end->text().toStdString(), WindowTimeText(c.endSec));
    if (c.shown) {
      EXPECT_EQ((c.start ? start : end)->text(), c.shown);
    }
    // The slider's thumbs show the window in milliseconds; they never meet, so an empty window
    // shows as one millisecond.
    if (c.startSec < c.endSec) {
      // For a real window the thumbs sit at the rounded milliseconds; for example, 3.25 s is at
      // 3250.
      EXPECT_EQ(range->Lower(), std::lround(c.startSec * 1000));
      EXPECT_EQ(range->Upper(), std::lround(c.endSec * 1000));
    } else {
      EXPECT_EQ(range->Upper() - range->Lower(), 1);
      EXPECT_NEAR(range->Lower(), c.startSec * 1000, 1);
    }
  }

  // Up and Down step by a tenth of a second, and stop at the file's start and at the other end.
  start->setFocus();
  // Up raises the start from 1.2 s by a tenth each time, to 1.4 s.
  QTest::keyClick(start, Qt::Key_Up);
  QTest::keyClick(start, Qt::Key_Up);
  EXPECT_DOUBLE_EQ(item.StartSec, 1.4);
  EXPECT_EQ(start->text(), "00:00:01.400");
  // Twenty Down presses would reach -0.6 s, but the start stops at 0.
  for (int i = 0; i < 20; ++i) QTest::keyClick(start, Qt::Key_Down);
  EXPECT_DOUBLE_EQ(item.StartSec, 0);
  end->setFocus();
  // Down lowers the end from 4.5 s to 4.4 s.
  QTest::keyClick(end, Qt::Key_Down);
  EXPECT_DOUBLE_EQ(item.EndSec, 4.4);
  EXPECT_EQ(end->text(), "00:00:04.400");
  start->setFocus();
  // Sixty Up presses stop at the end, 4.4 s, and forty on the end stop at the file's last second.
  for (int i = 0; i < 60; ++i) QTest::keyClick(start, Qt::Key_Up);
  EXPECT_DOUBLE_EQ(item.StartSec, 4.4);
  end->setFocus();
  for (int i = 0; i < 40; ++i) QTest::keyClick(end, Qt::Key_Up);
  EXPECT_DOUBLE_EQ(item.EndSec, last);

  // Typed times are what Ok stores, and the dialog stays open on Enter.
  type(start, "2.5");
  // Typed values pressed with Return stay in the open dialog, and Ok stores them as typed: 2.5 s
  // and 4.75 s.
  type(end, "00:00:04.750");
  EXPECT_TRUE(dialog.isVisible());
  Close(dialog, "btnOk");
  const TlvFilesRecord& row = window_->Files().Record(0);
  ASSERT_EQ(row.WaterMarks.size(), 1u);
  EXPECT_DOUBLE_EQ(row.WaterMarks[0]->StartSec, 2.5);
  EXPECT_DOUBLE_EQ(row.WaterMarks[0]->EndSec, 4.75);
}

TEST_F(WaterMarkDialogTest, RendersATypedTimeInTwoSchemesToScreens) {
  const QString screens = QString(ORVO_SCREENS_DIR);
  QDir().mkpath(screens);
  AddThroughDialog({Clip("typed.avi")});
  for (const int skin : {0, 2}) {  // Default and Orange
    window_->SelectSkin(skin);
    TfrmWaterMark& dialog = OpenDialog();
    QTest::mouseClick(In<QPushButton>(dialog, "btnAddText"), Qt::LeftButton);
    QTest::keyClicks(In<QLineEdit>(dialog, "edt1"), "Typed window");
    QTest::keyClick(In<QLineEdit>(dialog, "edt1"), Qt::Key_Return);
    QTest::mouseClick(In<QToolButton>(dialog, "spdBtnPause"), Qt::LeftButton);
    auto* start = In<QLineEdit>(dialog, "edtStart");
    start->setFocus();
    start->selectAll();
    // 1.5 is taken with Return, and Up then gives 1.6, which is checked before the grab.
    QTest::keyClicks(start, "1.5");
    QTest::keyClick(start, Qt::Key_Return);
    QTest::keyClick(start, Qt::Key_Up);
    auto* end = In<QLineEdit>(dialog, "edtEnd");
    end->setFocus();
    end->selectAll();
    QTest::keyClicks(end, "00:00:04.25");  // being typed, not yet taken
    ASSERT_EQ(start->text(), "00:00:01.600");
    Spin(50);
    const QImage picture = dialog.grab().toImage();
    // The picture is saved as watermark_typed_time_skin<N>.png.
    EXPECT_TRUE(picture.save(screens + QString("/watermark_typed_time_skin%1.png").arg(skin)));
    Close(dialog, "btnCancel");
  }
}

TEST_F(WaterMarkDialogTest, WithoutASelectedRowTheFirstRowIsChosen) {
  AddThroughDialog({Clip("first.avi", 2.0), Clip("second.avi", 2.0)});
  window_->FileListView()->setCurrentIndex(QModelIndex());
  ASSERT_EQ(window_->Files().Selected(), -1);
  // The dialog is built directly rather than through the command. Building it with no selected row
  // selects row 0 and titles the dialog after it.
  auto dialog = std::make_unique<TfrmWaterMark>(window_->Files(), *window_->FileListView(),
                                                desktop_, window_.get());
  EXPECT_EQ(dialog->Row(), 0);
  EXPECT_EQ(window_->Files().Selected(), 0);
  EXPECT_EQ(dialog->windowTitle().toStdString(), WaterMarkTitle(window_->Files().Row(0).Caption));
  dialog->show();
  // Shown, it plays row 0, then it is rejected and destroyed.
  EXPECT_TRUE(WaitFor([&] { return dialog->FramesProcessed() > 0; }));
  dialog->reject();
  dialog.reset();
}

TEST_F(WaterMarkDialogTest, RendersBothPagesInEachSchemeToScreens) {
  const QString screens = QString(ORVO_SCREENS_DIR);
  QDir().mkpath(screens);
  AddThroughDialog({Clip("screens.avi")});
  for (int skin = 0; skin < kSkinCount; ++skin) {
    window_->SelectSkin(skin);
    TfrmWaterMark& dialog = OpenDialog();
    QTest::mouseClick(In<QPushButton>(dialog, "btnAddText"), Qt::LeftButton);
    QTest::keyClicks(In<QLineEdit>(dialog, "edt1"), "Orvo watermark");
    QTest::keyClick(In<QLineEdit>(dialog, "edt1"), Qt::Key_Return);
    QTest::mouseClick(In<QToolButton>(dialog, "spdBtnPause"), Qt::LeftButton);
    Spin(50);
    const QImage watermark = dialog.grab().toImage();
    EXPECT_TRUE(watermark.save(screens + QString("/watermark_skin%1.png").arg(skin)));
    // The effect page is grabbed while playing with saturation 400, once the surface has a
    // picture.
    In<QTabWidget>(dialog, "suiPageControl1")->setCurrentIndex(1);
    In<QSlider>(dialog, "trcSaturation")->setValue(400);
    QTest::mouseClick(In<QToolButton>(dialog, "spdBtnPlay"), Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return In<TPlayerSurfaceWidget>(dialog, "imgPreview")->HasPicture(); }));
    Spin(100);
    const QImage effect = dialog.grab().toImage();
    EXPECT_TRUE(effect.save(screens + QString("/effect_skin%1.png").arg(skin)));
    // The dialog's face is the scheme's.
    EXPECT_EQ(watermark.pixelColor(3, dialog.height() - 3), ToQColor(SkinScheme(skin).Window))
        << skin;
    Close(dialog, "btnCancel");
  }
}

TEST_F(WaterMarkDialogTest, OpeningAndClosingFiftyTimesWhilePlayingLeavesNoPlayerOrThread) {
  AddThroughDialog({Clip("cycle.avi", 3.0)});
  // The main window's own player is one of them.
  const int players = TCustomPlayer::LiveCount();
  // Once first, so that whatever the libraries start once per process is running already.
  Close(OpenDialog(), "btnCancel");
  // After one opening and closing the player count is back where it was, so the dialog's player
  // was destroyed with it.
  ASSERT_EQ(TCustomPlayer::LiveCount(), players);
  const int threads = testing::LiveThreadCount();
  for (int i = 0; i < 50; ++i) {
    TfrmWaterMark& dialog = OpenDialog();
    // OpenDialog reports problems only as non-fatal failures, so the loop stops here if any
    // occurred.
    ASSERT_FALSE(::testing::Test::HasFailure()) << "opening " << i;
    // While the dialog is open there is exactly one more player, its own.
    EXPECT_EQ(TCustomPlayer::LiveCount(), players + 1);
    // Cancel, and the Escape key, alternately.
    Close(dialog, i % 2 == 0 ? "btnCancel" : nullptr);
    // Because Close runs the posted deletions, the dialog's player is gone right after each
    // closing.
    ASSERT_EQ(TCustomPlayer::LiveCount(), players) << "closing " << i;
  }
  // Threads may end later than the players, so their count is awaited for up to 20 s.
  EXPECT_TRUE(WaitFor([&] { return testing::LiveThreadCount() <= threads; }, 20000))
      << testing::LiveThreadCount() << " threads, " << threads << " before";
}

}  // namespace
}  // namespace orvo
