// The trim dialog opened from the main window's menus on generated clips, with its own real
// player: the picture playing, marks set at positions reached with the slider, what Ok and Cancel
// leave in the row, reopening, the end of the file, every colour scheme, and many openings.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/Skins.h"
#include "binding/display_helpers.h"
#include "component/FFPlay.h"
#include "gui/app/WinMain.h"
#include "gui/app/dialogs/WinTrim.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/PlayerSurface.h"
#include "gui/widgets/SkinStyle.h"
#include "support/main_window_fixture.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using testing::WaitFor;

// Times in the editor, the player and the stored rows are counted in microseconds, so one second
// is a million. The 60 s clip's duration is checked against 60 * kSecond, and every mark and
// tolerance below is built from this constant.
constexpr int64_t kSecond = 1000000;
// At the 10 frames a second that Clip sets, one picture lasts 100000 µs. A seek can land up to one
// picture away from its target, so each position comparison allows kFrame of slack.
constexpr int64_t kFrame = kSecond / 10;  // the clips' frame time

// Small pictures at few frames a second keep the minute-long clip quick to make and play.
std::string Clip(const std::string& name, double seconds) {
  // The recipe's frame rate is overridden to 10/1 so that kFrame really is one picture of these
  // clips.
  testing::TestMediaSpec recipe = testing::AviClip(160, 120, seconds);
  recipe.frameRate = {10, 1};
  return testing::MediaOnce(name, recipe);
}
// Each call asks for the same name and recipe. The first test compares the dialog's title with the
// title built from a second call, so it expects the same path back each time.
std::string Minute() { return Clip("trim60.avi", 60.0); }

// The helpers reach the dialog only through the window's menu commands, its widgets' object names,
// and the editor and player that TfrmTrim exposes.
class TrimTest : public testing::MainWindowFixture {
 protected:
  // Opens the dialog through a menu command and waits until its player shows a moving picture.
  TfrmTrim* OpenTrim(const char* command = "actTrim") {
    // Both menus are told they are about to show before the command fires, as opening them would,
    // so whatever they do on showing has already happened when the action is triggered.
    emit window_->EditMenu()->aboutToShow();
    emit window_->ListMenu()->aboutToShow();
    // The command is either "actTrim" (the Edit menu's) or "lstTrim" (the list menu's). Both are
    // expected to show the window's one trim dialog.
    Find<QAction>(command)->trigger();
    TfrmTrim* dialog = window_->TrimDialog();
    EXPECT_NE(dialog, nullptr);
    // A missing dialog is only a non-fatal failure here, so callers check the returned pointer
    // with ASSERT_NE to stop the test.
    if (!dialog) return nullptr;
    EXPECT_TRUE(dialog->isVisible());
    // A closed dialog's player reports -1, as the tests check after each closing, so a position
    // above zero shows that this opening's playback has started.
    EXPECT_TRUE(WaitFor([&] { return dialog->Player().CurrentPosition() > 0; }))
        << "the dialog's player never reported a position";
    return dialog;
  }
  template <class T>
  T* In(TfrmTrim* dialog, const char* name) const {
    return Find<T>(dialog, name);
  }
  QString Text(TfrmTrim* dialog, const char* name) const {
    // A line edit of that name is tried first and a label second, so one helper reads the mark
    // boxes and the length and time labels alike.
    if (auto* edit = dialog->findChild<QLineEdit*>(name)) return edit->text();
    return In<QLabel>(dialog, name)->text();
  }
  void Click(TfrmTrim* dialog, const char* name) {
    QWidget* button = In<QWidget>(dialog, name);
    // The click lands on the centre of the widget's own rect, which serves QPushButton and
    // QToolButton alike.
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, button->rect().center());
  }
  // Pauses, presses and releases the mouse on the slider at the value nearest `time` moved by
  // `pixels`, and waits until the player shows the picture of the seek. The seek's target.
  int64_t SeekWithSlider(TfrmTrim* dialog, int64_t time, int pixels) {
    // Pausing first keeps playback from carrying the position past the target before the wait
    // below compares them.
    if (!dialog->Player().IsPaused()) Click(dialog, "imgbtnpause");
    auto* slider = In<TTrimSlider>(dialog, "trcPreview");
    // SliderValue maps a time onto a slider scale of 0..maximum, and PixelOf maps that value to an
    // x coordinate. `pixels` then moves the press off that point, so the seek does not have to
    // land exactly on the value asked for.
    const QPoint at(slider->PixelOf(dialog->Editor().SliderValue(time, slider->maximum())) + pixels,
                    slider->height() / 2);
    QTest::mousePress(slider, Qt::LeftButton, Qt::NoModifier, at);
    // Between the press and the release the editor must report that a seek is in progress.
    EXPECT_TRUE(dialog->Editor().Seeking()) << "held";
    QTest::mouseRelease(slider, Qt::LeftButton, Qt::NoModifier, at);
    // The target comes from the value the slider holds after the release, not from `time`, because
    // the press may have put the handle on a neighbouring value. SeekTarget maps that value back
    // to microseconds.
    const int64_t target = dialog->Editor().SeekTarget(slider->value(), slider->maximum());
    // The seek counts as finished only once the shown position is within a picture of the target
    // and the editor has left its seeking state.
    EXPECT_TRUE(WaitFor([&] {
      return std::llabs(dialog->Player().CurrentPosition() - target) <= kFrame &&
             !dialog->Editor().Seeking();
    })) << dialog->Player().CurrentPosition() << " for " << target;
    return target;
  }
  // One step of the slider in time.
  int64_t SliderStep(TfrmTrim* dialog) const {
    // The duration is divided by the slider's maximum and one is added to round up. For example,
    // 60,000,000 µs over a maximum of 1000 gives a step of 60,001 µs.
    return dialog->Editor().Duration / In<QSlider>(dialog, "trcPreview")->maximum() + 1;
  }
  // The record is returned by const reference, so reads made after Ok or Cancel see what the
  // dialog stored.
  const TlvFilesRecord& Record(int row) { return window_->Files().Record(row); }
};

TEST_F(TrimTest, PlaysTheRowAndOkStoresTheMarksSetWithTheSlider) {
  OpenWindow();
  AddThroughDialog({Minute()});
  TfrmTrim* dialog = OpenTrim();
  ASSERT_NE(dialog, nullptr);
  auto* surface = In<TPlayerSurfaceWidget>(dialog, "imgPreview");
  // The labels are read only after the surface has a picture, so the file is open and playing.
  ASSERT_TRUE(WaitFor([&] { return surface->HasPicture(); }));
  EXPECT_EQ(dialog->windowTitle().toStdString(), TTrimEditor::Title(Minute()));
  EXPECT_EQ(Text(dialog, "lblLength").toStdString(),
            "Duration:    " + FormatClock(dialog->Editor().Duration));
  // The generated clip may differ from 60 s by a fraction of a second, so 0.2 s is allowed.
  EXPECT_NEAR(static_cast<double>(dialog->Editor().Duration), 60.0 * kSecond, 0.2 * kSecond);
  // An untrimmed row opens with the whole file marked.
  EXPECT_EQ(Text(dialog, "edtStart"), "00:00:00.000");
  // The box named edtTrimLength shows the end mark, not a length. On a fresh row that end is the
  // whole duration.
  EXPECT_EQ(Text(dialog, "edtTrimLength").toStdString(), FormatClock(dialog->Editor().Duration));
  const QString first = Text(dialog, "lblPTS");
  // Waiting for the time label to change shows that it follows playback rather than being set
  // once.
  ASSERT_TRUE(WaitFor([&] { return Text(dialog, "lblPTS") != first; }));
  EXPECT_TRUE(Text(dialog, "lblPTS").startsWith("Time:    00:00:")) << Text(dialog, "lblPTS").toStdString();
  // While playing, Play is disabled and Pause is enabled. The end-of-file test checks the reverse.
  EXPECT_FALSE(In<QToolButton>(dialog, "imgbtnPlay")->isEnabled());
  EXPECT_TRUE(In<QToolButton>(dialog, "imgbtnpause")->isEnabled());

  // The start a pixel below 10 s and the end two above 20 s: marks within a slider step and a
  // frame of 10 s and 20 s, and a kept part of at least 10 whole seconds.
  const int64_t step = SliderStep(dialog);
  const int64_t startTarget = SeekWithSlider(dialog, 10 * kSecond, -1);
  Click(dialog, "btnSetStart");
  const int64_t start = dialog->Editor().MarkStart;
  // Set Start takes the player's current position exactly, so the mark equals the paused picture's
  // time.
  EXPECT_EQ(start, dialog->Player().CurrentPosition());
  EXPECT_LE(std::llabs(start - startTarget), kFrame);
  EXPECT_LE(std::llabs(start - 10 * kSecond), 2 * step + kFrame);
  EXPECT_EQ(Text(dialog, "edtStart").toStdString(), FormatClock(start));

  // The end is pressed two pixels above 20 s. Its tolerance adds one more slider step than the
  // start's because of the larger offset.
  const int64_t endTarget = SeekWithSlider(dialog, 20 * kSecond, 2);
  Click(dialog, "btnSetEnd");
  const int64_t end = dialog->Editor().MarkEnd;
  EXPECT_LE(std::llabs(end - endTarget), kFrame);
  EXPECT_LE(std::llabs(end - 20 * kSecond), 3 * step + kFrame);
  // The end box shows the end mark itself. When stored, the end becomes TrimLength = end - start.
  EXPECT_EQ(Text(dialog, "edtTrimLength").toStdString(), FormatClock(end));

  auto* slider = In<TTrimSlider>(dialog, "trcPreview");
  const TTrimSelection selection = slider->Selection();
  EXPECT_TRUE(selection.Visible);
  // The slider's selection band is kept in slider values, converted from the marks with the same
  // SliderValue mapping the seek used.
  EXPECT_EQ(selection.Start, dialog->Editor().SliderValue(start, slider->maximum()));
  EXPECT_EQ(selection.End, dialog->Editor().SliderValue(end, slider->maximum()));
  EXPECT_LT(selection.Start, selection.End);

  Click(dialog, "btnOk");
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(Record(0).TrimStart, start);
  // The row stores a start and a length, so the end mark is turned into end - start when Ok is
  // pressed.
  EXPECT_EQ(Record(0).TrimLength, end - start);
  EXPECT_LE(std::llabs(Record(0).TrimLength - 10 * kSecond), 5 * step + 2 * kFrame);
  // The trimmed-length column holds whole seconds as text, so a kept part of about 10 s reads
  // "10".
  EXPECT_EQ(Cell(0, TFileListModel::colTrimmedLength), "10");
  // Ok closes the player as well as the dialog; a closed player reports -1.
  EXPECT_EQ(dialog->Player().CurrentPosition(), -1) << "closing stops the player";
}

TEST_F(TrimTest, ReopeningShowsTheStoredMarksAndCancelOrEscapeLeaveTheRow) {
  OpenWindow();
  AddThroughDialog({Minute()});
  // The marks are written straight into the record and the row's column text, bypassing the
  // dialog, so opening it must read them from the row.
  window_->Files().Record(0).TrimStart = 10 * kSecond;
  window_->Files().Record(0).TrimLength = 5 * kSecond;
  window_->Files().Row(0).TrimmedLength = "5";

  TfrmTrim* dialog = OpenTrim("lstTrim");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Text(dialog, "edtStart"), "00:00:10.000");
  // The end box shows start + length: 10 s + 5 s = "00:00:15.000".
  EXPECT_EQ(Text(dialog, "edtTrimLength"), "00:00:15.000");
  auto* slider = In<TTrimSlider>(dialog, "trcPreview");
  EXPECT_EQ(slider->Selection(),
            (TTrimSelection{true, dialog->Editor().SliderValue(10 * kSecond, slider->maximum()),
                            dialog->Editor().SliderValue(15 * kSecond, slider->maximum())}));

  // Changed marks are dropped by Cancel.
  Click(dialog, "btnDefault");
  // After Default the start box reads "00:00:00" without milliseconds, a different form from the
  // "00:00:00.000" shown on opening. The test expects exactly that.
  EXPECT_EQ(Text(dialog, "edtStart"), "00:00:00");
  EXPECT_EQ(Text(dialog, "edtTrimLength").toStdString(), FormatClock(dialog->Editor().Duration));
  // Default marks the whole file, so the band runs from 0 to the slider's maximum.
  EXPECT_EQ(slider->Selection(), (TTrimSelection{true, 0, slider->maximum()}));
  SeekWithSlider(dialog, 30 * kSecond, 0);
  Click(dialog, "btnSetStart");
  // The seek aimed at 30 s lands within a slider step or two of it, so "after 25 s" is enough to
  // show the start moved.
  EXPECT_GT(dialog->Editor().MarkStart, 25 * kSecond);
  // Keys move the handle and seek without a press.
  QTest::keyClick(slider, Qt::Key_Home);
  // Home takes the handle to 0 and the player seeks near the file's start without any mouse press.
  EXPECT_EQ(slider->value(), 0);
  EXPECT_TRUE(WaitFor([&] { return dialog->Player().CurrentPosition() <= kFrame; }))
      << dialog->Player().CurrentPosition();
  for (int i = 0; i < 20; ++i) QTest::keyClick(slider, Qt::Key_Right);
  // Twenty Right presses are expected to leave the handle at value 20, and the seek target is that
  // value mapped back to time.
  const int64_t stepped = dialog->Editor().SeekTarget(20, slider->maximum());
  EXPECT_TRUE(WaitFor([&] {
    return std::llabs(dialog->Player().CurrentPosition() - stepped) <= kFrame &&
           !dialog->Editor().Seeking();
  })) << dialog->Player().CurrentPosition() << " for " << stepped;
  Click(dialog, "btnCancel");
  EXPECT_FALSE(dialog->isVisible());
  // Cancel leaves the stored start and length as they were before this opening, however the marks
  // were changed inside.
  EXPECT_EQ(Record(0).TrimStart, 10 * kSecond);
  EXPECT_EQ(Record(0).TrimLength, 5 * kSecond);
  EXPECT_EQ(Cell(0, TFileListModel::colTrimmedLength), "5");

  // The same dialog again, from the Edit menu: the stored marks, not the dropped ones.
  EXPECT_EQ(OpenTrim("actTrim"), dialog);
  // The trim dialog is one object kept by the window, so reopening returns the same pointer and
  // must reload the row's marks.
  EXPECT_EQ(Text(dialog, "edtStart"), "00:00:10.000");
  EXPECT_EQ(Text(dialog, "edtTrimLength"), "00:00:15.000");
  SeekWithSlider(dialog, 40 * kSecond, 0);
  Click(dialog, "btnSetEnd");
  // Escape acts as Cancel: the end set at about 40 s is dropped and the row keeps 5 s.
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_EQ(Record(0).TrimLength, 5 * kSecond);
  EXPECT_EQ(Cell(0, TFileListModel::colTrimmedLength), "5");
}

TEST_F(TrimTest, WithoutASelectedRowTheFirstRowIsOpened) {
  OpenWindow();
  AddThroughDialog({Clip("trim_a.avi", 3.0), Clip("trim_b.avi", 2.0)});
  window_->Files().Record(0).TrimStart = 1 * kSecond;
  // Making row 1 current is what Selected() reports, and the command opens that row.
  window_->FileListView()->setCurrentIndex(window_->FileListView()->model()->index(1, 0));
  ASSERT_EQ(window_->Files().Selected(), 1);
  TfrmTrim* dialog = OpenTrim();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->Row(), 1);
  EXPECT_EQ(dialog->windowTitle().toStdString(), TTrimEditor::Title(Clip("trim_b.avi", 2.0)));
  // Row 0 was given a 1 s start, so a zero start proves row 1's marks were loaded.
  EXPECT_EQ(Text(dialog, "edtStart"), "00:00:00.000") << "row 1's marks, not row 0's";
  Click(dialog, "btnCancel");

  window_->FileListView()->setCurrentIndex(QModelIndex());
  // With no current index, Selected() reports -1.
  ASSERT_EQ(window_->Files().Selected(), -1);
  // The commands need a selected row; the dialog itself falls back to row 0 when shown.
  dialog->open();
  // Showing the dialog with no row selected makes row 0 selected in the list as well as opening
  // it.
  EXPECT_EQ(window_->Files().Selected(), 0);
  EXPECT_EQ(dialog->Row(), 0);
  EXPECT_EQ(dialog->windowTitle().toStdString(), TTrimEditor::Title(Clip("trim_a.avi", 3.0)));
  // This time row 0 is loaded, with its 1 s start.
  EXPECT_EQ(Text(dialog, "edtStart"), "00:00:01.000");
  dialog->close();
  EXPECT_FALSE(dialog->isVisible());
}

TEST_F(TrimTest, AFileThatCannotBeOpenedShowsNoMarksAndOkKeepsNoOtherRowsMarks) {
  OpenWindow();
  const std::string gone = testing::MediaPath("trim_gone.avi");
  // The clip is copied to a path of its own and, once added, the copy is deleted, so row 1 points
  // at a file that no longer exists.
  std::filesystem::copy_file(Clip("trim_c.avi", 2.0), gone,
                             std::filesystem::copy_options::overwrite_existing);
  AddThroughDialog({Minute(), gone});
  std::filesystem::remove(gone);
  // Row 0 gets marks, and row 1 gets a start and column text, so state carried over from one row
  // to the other would show up.
  window_->Files().Record(0).TrimStart = 10 * kSecond;
  window_->Files().Record(0).TrimLength = 5 * kSecond;
  window_->Files().Record(1).TrimStart = 1 * kSecond;
  window_->Files().Row(1).TrimmedLength = "1";
  TfrmTrim* dialog = OpenTrim();
  ASSERT_NE(dialog, nullptr);
  // Opening row 0 first and cancelling leaves the dialog holding row 0's state before the missing
  // file is opened.
  Click(dialog, "btnCancel");

  window_->FileListView()->setCurrentIndex(window_->FileListView()->model()->index(1, 0));
  emit window_->EditMenu()->aboutToShow();
  // The command is triggered directly rather than through OpenTrim, because a file that cannot be
  // opened never gives the player a positive position to wait for.
  Find<QAction>("actTrim")->trigger();
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->Row(), 1);
  // For a file that cannot be opened the title is plain "Trim", both boxes show "0" and the length
  // label is empty.
  EXPECT_EQ(dialog->windowTitle(), "Trim");
  EXPECT_EQ(Text(dialog, "edtStart"), "0");
  EXPECT_EQ(Text(dialog, "edtTrimLength"), "0");
  EXPECT_EQ(Text(dialog, "lblLength"), "");
  // The editor's start is 0, not row 0's 10 s.
  EXPECT_EQ(dialog->Editor().MarkStart, 0) << "nothing of row 0's opening";
  for (const char* name : {"imgbtnPlay", "imgbtnpause", "trcPreview"})
    EXPECT_FALSE(In<QWidget>(dialog, name)->isEnabled()) << name;
  // With nothing open, Set Start leaves the start box at "0".
  Click(dialog, "btnSetStart");
  EXPECT_EQ(Text(dialog, "edtStart"), "0");
  Click(dialog, "btnOk");
  EXPECT_FALSE(dialog->isVisible());
  // Ok on the unopened file stores zero start and length for row 1, while its column keeps the
  // text set before.
  EXPECT_EQ(Record(1).TrimStart, 0);
  EXPECT_EQ(Record(1).TrimLength, 0);
  EXPECT_EQ(Cell(1, TFileListModel::colTrimmedLength), "1") << "the column keeps its text";
  // Row 0's marks are untouched by row 1's Ok.
  EXPECT_EQ(Record(0).TrimStart, 10 * kSecond);
  EXPECT_EQ(Record(0).TrimLength, 5 * kSecond);
}

TEST_F(TrimTest, TheEndOfTheFileRewindsAndPausesKeepingTheMarks) {
  OpenWindow();
  AddThroughDialog({Clip("trim2.avi", 2.0)});
  // On a 2 s clip the kept part starts at 0.5 s and lasts 1 s.
  window_->Files().Record(0).TrimStart = 500000;
  window_->Files().Record(0).TrimLength = 1 * kSecond;
  TfrmTrim* dialog = OpenTrim();
  ASSERT_NE(dialog, nullptr);
  auto* play = In<QToolButton>(dialog, "imgbtnPlay");
  auto* pause = In<QToolButton>(dialog, "imgbtnpause");
  auto* slider = In<TTrimSlider>(dialog, "trcPreview");
  // Reaching the end switches the buttons back to Play. 30 s are allowed for the 2 s clip to play
  // out.
  ASSERT_TRUE(WaitFor([&] { return play->isEnabled(); }, 30000)) << "the end never came";
  EXPECT_FALSE(pause->isEnabled());
  EXPECT_FALSE(slider->isEnabled());
  // At the end the length label reads "00:00:00", and the slider is disabled along with Pause.
  EXPECT_EQ(Text(dialog, "lblLength"), "00:00:00");
  EXPECT_TRUE(WaitFor([&] { return dialog->Player().IsPaused(); }));
  EXPECT_EQ(Text(dialog, "edtStart"), "00:00:00.500");
  EXPECT_EQ(Text(dialog, "edtTrimLength"), "00:00:01.500");
  // The marks survive the end: the end mark is start + length = 500000 + 1000000 = 1500000.
  EXPECT_EQ(dialog->Editor().MarkEnd, 1500000);

  // Play after the end restarts playback and enables Pause and the slider again; Pause then
  // reverses each of those.
  Click(dialog, "imgbtnPlay");
  EXPECT_FALSE(play->isEnabled());
  EXPECT_TRUE(pause->isEnabled());
  EXPECT_TRUE(slider->isEnabled());
  EXPECT_FALSE(dialog->Player().IsPaused());
  Click(dialog, "imgbtnpause");
  EXPECT_TRUE(play->isEnabled());
  EXPECT_TRUE(dialog->Player().IsPaused());
  Click(dialog, "btnOk");
  // Ok with unchanged marks stores the same start and length, and the column shows "1".
  EXPECT_EQ(Record(0).TrimStart, 500000);
  EXPECT_EQ(Record(0).TrimLength, 1 * kSecond);
  EXPECT_EQ(Cell(0, TFileListModel::colTrimmedLength), "1");
}

// The dialog in every colour scheme with a picture and the marks on the slider, for a person to
// look at; the band of the marks must show in the scheme's highlight colour.
TEST_F(TrimTest, RendersTheDialogInEachSchemeToScreens) {
  // The screens directory is given by the build as ORVO_SCREENS_DIR and is created if missing.
  const QString screens = QString(ORVO_SCREENS_DIR);
  QDir().mkpath(screens);
  OpenWindow();
  AddThroughDialog({Minute()});
  window_->Files().Record(0).TrimStart = 10 * kSecond;
  window_->Files().Record(0).TrimLength = 20 * kSecond;
  // Each scheme index from 0 to kSkinCount - 1 is selected through the window before the dialog
  // opens.
  for (int skin = 0; skin < kSkinCount; ++skin) {
    window_->SelectSkin(skin);
    TfrmTrim* dialog = OpenTrim();
    ASSERT_NE(dialog, nullptr);
    auto* surface = In<TPlayerSurfaceWidget>(dialog, "imgPreview");
    ASSERT_TRUE(WaitFor([&] { return surface->HasPicture(); }));
    // Pausing and spinning the loop for 100 ms leave a still picture for the grab.
    Click(dialog, "imgbtnpause");
    testing::Spin(100);
    // The dialog is expected to keep the same fixed size in every scheme.
    EXPECT_EQ(dialog->size(), QSize(598, 460));
    // The dialog's Window colour must be the selected scheme's.
    EXPECT_EQ(dialog->palette().color(QPalette::Window), ToQColor(SkinScheme(skin).Window));

    auto* slider = In<TTrimSlider>(dialog, "trcPreview");
    const QImage bar = slider->grab().toImage();
    // The column in the middle of the selection band is searched for any pixel in the slider's
    // active Highlight colour.
    const int middle = slider->PixelOf((slider->Selection().Start + slider->Selection().End) / 2);
    const QColor highlight = slider->palette().color(QPalette::Active, QPalette::Highlight);
    bool band = false;
    for (int y = 0; y < bar.height(); ++y) band = band || bar.pixelColor(middle, y) == highlight;
    EXPECT_TRUE(band) << "scheme " << skin;
    // A column 40 slider values past the band's end must hold no pixel of that colour, so the band
    // stops at the end mark.
    const int outside = slider->PixelOf(slider->Selection().End + 40);
    for (int y = 0; y < bar.height(); ++y) EXPECT_NE(bar.pixelColor(outside, y), highlight) << y;

    const QImage shot = dialog->grab().toImage();
    // Each scheme's picture is saved as trim_skin<N>.png for a person to look at.
    EXPECT_TRUE(shot.save(screens + QString("/trim_skin%1.png").arg(skin)));
    // Cancel keeps the stored 10 s and 20 s marks for the next scheme's opening.
    Click(dialog, "btnCancel");
  }
}

TEST_F(TrimTest, OpeningAndClosingFiftyTimesWhilePlayingLeavesNoPlayerOrThread) {
  OpenWindow();
  AddThroughDialog({Minute()});
  // The dialog and its player exist from the first opening on.
  TfrmTrim* dialog = OpenTrim();
  // The dialog and its player stay alive after closing, so they are made before the counts are
  // taken.
  ASSERT_NE(dialog, nullptr);
  Click(dialog, "btnCancel");
  ASSERT_FALSE(dialog->isVisible());
  // Counts are taken after the first opening so that the loop is compared against a state where
  // the dialog's player already exists.
  const int players = TCustomPlayer::LiveCount();
  const int threads = testing::LiveThreadCount();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(OpenTrim(), dialog) << "opening " << i;
    // The loop cycles through four ways of closing: Ok, Cancel, Escape and close().
    switch (i % 4) {
      case 0: Click(dialog, "btnOk"); break;
      case 1: Click(dialog, "btnCancel"); break;
      case 2: QTest::keyClick(dialog, Qt::Key_Escape); break;
      case 3: dialog->close(); break;
    }
    ASSERT_FALSE(dialog->isVisible()) << "closing " << i;
    // Whichever way it closes, the player must be stopped, reporting -1.
    ASSERT_EQ(dialog->Player().CurrentPosition(), -1) << "closing " << i;
  }
  // Threads may take a while to end after the last closing, so their count is awaited for up to 10
  // s, while the player count must match at once.
  EXPECT_EQ(TCustomPlayer::LiveCount(), players);
  EXPECT_TRUE(WaitFor([&] { return testing::LiveThreadCount() <= threads; }, 10000))
      << testing::LiveThreadCount() << " threads, " << threads << " before";
}

}  // namespace
}  // namespace orvo
