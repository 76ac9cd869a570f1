// The main window's file list driven as a user drives it: adding, the mouse, the keys, drops, and
// the drawing of its rows.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/FileList.h"
#include "app/Skins.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/SkinStyle.h"
#include "platform/ini_file.h"
#include "support/scripted_desktop.h"
#include "support/test_media.h"
#include "support/widget_tests.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;

// Pumps the event loop in 20 ms slices until done() holds or the timeout passes, then asks done()
// once more. A condition that turns true during the last slice still counts, and false always
// means the wait ran out.
bool Settle(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  return done();
}

std::string SettingsFile() {
  // Both SetUp and the fixture's view use this one path under ORVO_CONFIG_DIR, so the output
  // folder SetUp writes lands in the same settings file the view was given.
  return std::string(std::getenv("ORVO_CONFIG_DIR")) + "/orvoswfconverter.ini";
}

const std::string& Clip(const std::string& name, double seconds) {
  // The clip is 64x48 and `seconds` long, and the Length column shows that length. For example,
  // two.avi made with 2 reads "2" in column 1.
  return testing::MediaOnce(name, testing::AviClip(64, 48, seconds));
}

class FileListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // SetUp writes the output folder and picks skin 0, whose stripe colour the drawing test
    // compares against. It then gives the view a fixed size and shows it, and processes events so
    // rows have real rectangles before any test clicks into them.
    TIniFile(SettingsFile()).WriteString("settings", "OutPutDir", testing::MediaPath("out"));
    SetCurrentSkin(0);
    view_.resize(484, 277);
    view_.show();
    QApplication::processEvents();
  }

  // AddPaths and the event loop until the add has ended; the number it reports.
  int AddAndWait(const std::vector<std::string>& paths) {
    // The spy exists before AddPaths so a FilesAdded emitted during the call itself is still
    // caught.
    QSignalSpy added(&view_, &TFileListView::FilesAdded);
    view_.AddPaths(paths);
    // -1 means the add never reported its end within the wait. No count asserted by a caller can
    // match it.
    if (!Settle([&] { return added.count() > 0; })) return -1;
    // The signal's first argument is how many files the add put in the list. A file that is
    // already listed counts 0.
    return added.takeFirst().at(0).toInt();
  }
  void AddThree() {
    ASSERT_EQ(AddAndWait({Clip("one.avi", 1), Clip("two.avi", 2), Clip("three.avi", 3)}), 3);
  }
  QString Cell(int row, int column) const {
    return view_.Model()->index(row, column).data().toString();
  }
  bool Checked(int row) const {
    // Column 0 carries the row's check box. Only Qt::Checked reads as true, so a partial state
    // would count as unchecked.
    return view_.Model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
  }
  QRect RowRect(int row, int column = 0) const {
    return view_.visualRect(view_.Model()->index(row, column));
  }
  QPoint TextPoint(int row) const { return RowRect(row).center(); }
  QPoint BoxPoint(int row) const {
    // The delegate's own CheckBoxRect gives the click the spot where the box is drawn, so the box
    // and caption clicks hit different targets.
    return TFileListDelegate::CheckBoxRect(RowRect(row)).center();
  }

  // files_ and desktop_ are declared before view_ because view_ is built from them, and members
  // are constructed in declaration order.
  TFileList files_;
  TScriptedDesktop desktop_;
  TFileListView view_{files_, SettingsFile(), testing::MediaPath("no-catalogue.ini"), desktop_};
};

TEST_F(FileListViewTest, ColumnsComeWithTheFirstRowAndGoWithTheLast) {
  EXPECT_EQ(view_.objectName(), "lvFiles");
  // An empty list has no columns at all, not just no rows, so the header has no sections either.
  EXPECT_EQ(view_.Model()->columnCount(), 0);
  EXPECT_EQ(view_.header()->count(), 0);
  // The spy exists before the add so the ListChanged the add sends is counted.
  QSignalSpy changed(&view_, &TFileListView::ListChanged);

  ASSERT_EQ(AddAndWait({Clip("two.avi", 2)}), 1);
  EXPECT_FALSE(view_.IsAdding());
  EXPECT_GE(changed.count(), 1);
  // These are the captions in model order and the designed minimum width of each column.
  const std::vector<std::pair<QString, int>> columns = {
      {"Source", 140}, {"Length", 65}, {"Trimmed Length", 90}, {"Destination File", 120},
      {"Progress", 60}};
  ASSERT_EQ(view_.header()->count(), 5);
  EXPECT_FALSE(view_.isHeaderHidden());
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(view_.Model()->headerData(i, Qt::Horizontal, Qt::DisplayRole).toString(),
              columns[i].first);
    // The others are as wide as designed or as their captions; "Source" takes the rest.
    if (i > 0) {
      EXPECT_GE(view_.header()->sectionSize(i), columns[i].second) << i;
      EXPECT_GE(view_.header()->sectionSize(i), view_.CaptionWidth(i)) << i;
      // CaptionWidth is strictly wider than the caption's text advance, so it includes a margin
      // around the text.
      EXPECT_GT(view_.CaptionWidth(i), view_.header()->fontMetrics().horizontalAdvance(columns[i].first)) << i;
    }
  }
  EXPECT_EQ(Cell(0, 0), "two.avi");
  EXPECT_EQ(files_.Row(0).Caption, Clip("two.avi", 2));
  EXPECT_EQ(Cell(0, 1), "2");
  EXPECT_EQ(Cell(0, 2), "2");
  EXPECT_EQ(Cell(0, 3), "two_(new).mp4");  // the default profile's extension
  // Progress stays empty until SetRowProgress writes into it.
  EXPECT_EQ(Cell(0, 4), "");
  EXPECT_TRUE(Checked(0));
  // The first row added becomes both the list's selected row and the view's current index.
  EXPECT_EQ(files_.Selected(), 0);
  EXPECT_EQ(view_.currentIndex().row(), 0);

  // The same file again adds nothing, and says so.
  EXPECT_EQ(AddAndWait({Clip("two.avi", 2)}), 0);
  EXPECT_EQ(files_.Count(), 1);

  // Clearing the spy first means only ClearAll's signals are counted, and there must be exactly
  // one.
  changed.clear();
  view_.ClearAll();
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(files_.Count(), 0);
  // Removing the last row takes the columns away as well.
  EXPECT_EQ(view_.Model()->columnCount(), 0);
  EXPECT_EQ(view_.header()->count(), 0);

  // Columns come back, with their widths, with the next first row.
  ASSERT_EQ(AddAndWait({Clip("one.avi", 1)}), 1);
  ASSERT_EQ(view_.header()->count(), 5);
  // Destination File comes back at exactly its designed 120, not at a width kept from before the
  // clear.
  EXPECT_EQ(view_.header()->sectionSize(3), 120);
  int total = 0;
  for (int i = 0; i < 5; ++i) total += view_.header()->sectionSize(i);
  // The sections add up to the viewport width with no gap, because Source takes whatever the fixed
  // columns leave.
  EXPECT_EQ(total, view_.viewport()->width());
}

TEST_F(FileListViewTest, MouseAndKeysCheckSelectRemoveAndAskForPreviewAndMenu) {
  AddThree();
  QWidget* viewport = view_.viewport();

  // The check box toggles; a click on the caption selects and leaves the check alone.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, BoxPoint(1));
  // Every row starts checked, so the first click on row 1's box unchecks it.
  EXPECT_FALSE(Checked(1));
  QTest::mouseClick(viewport, Qt::LeftButton, {}, TextPoint(1));
  EXPECT_FALSE(Checked(1));
  EXPECT_EQ(files_.Selected(), 1);
  QTest::mouseClick(viewport, Qt::LeftButton, {}, BoxPoint(1));
  EXPECT_TRUE(Checked(1));
  EXPECT_TRUE(Checked(0));
  EXPECT_TRUE(Checked(2));

  // Space toggles the selected row only.
  view_.setFocus();
  // Space acts on the current row, which is row 1 after the caption click. Rows 0 and 2 keep their
  // checks.
  QTest::keyClick(&view_, Qt::Key_Space);
  EXPECT_FALSE(Checked(1));
  EXPECT_TRUE(Checked(0));
  QTest::keyClick(&view_, Qt::Key_Space);
  EXPECT_TRUE(Checked(1));

  // The menu commands.
  view_.ReverseCheck();
  // ReverseCheck flips every row. With all three checked, all three end up unchecked.
  EXPECT_FALSE(Checked(0) || Checked(1) || Checked(2));
  view_.CheckAll();
  EXPECT_TRUE(Checked(0) && Checked(1) && Checked(2));
  // CheckSelected(false) unchecks only the selected row 1.
  view_.CheckSelected(false);
  EXPECT_TRUE(Checked(0) && !Checked(1) && Checked(2));
  view_.UncheckAll();
  EXPECT_FALSE(Checked(0) || Checked(1) || Checked(2));
  // The text given for row 2 shows verbatim in column 4.
  view_.SetRowProgress(2, "45%");
  EXPECT_EQ(Cell(2, 4), "45%");

  QSignalSpy preview(&view_, &TFileListView::PreviewRequested);
  // As the platform delivers it: press, release, double click, release.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, TextPoint(2));
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, TextPoint(2));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, TextPoint(2));
  // The single click before the double click asks for no preview. Only the double click sends one,
  // carrying row 2.
  ASSERT_EQ(preview.count(), 1);
  EXPECT_EQ(preview.at(0).at(0).toInt(), 2);

  QSignalSpy menu(&view_, &TFileListView::MenuRequested);
  // The menu is asked for on the right button press, not the release. It carries the click's
  // position mapped to global coordinates.
  QTest::mousePress(viewport, Qt::RightButton, {}, TextPoint(0));
  ASSERT_EQ(menu.count(), 1);
  EXPECT_EQ(menu.at(0).at(0).toPoint(), viewport->mapToGlobal(TextPoint(0)));
  QTest::mouseRelease(viewport, Qt::RightButton, {}, TextPoint(0));

  // Delete takes the selected row; the one after it is selected, at the end the new last one.
  QTest::mouseClick(viewport, Qt::LeftButton, {}, TextPoint(1));
  QTest::keyClick(&view_, Qt::Key_Delete);
  // Removing row 1 moves three.avi up to index 1, and that row becomes both selected and current.
  ASSERT_EQ(files_.Count(), 2);
  EXPECT_EQ(files_.Row(1).Caption, Clip("three.avi", 3));
  EXPECT_EQ(files_.Selected(), 1);
  EXPECT_EQ(view_.currentIndex().row(), 1);
  // Row 1 is now the last row. Deleting it selects the new last row, 0, in both the list and the
  // view's selection model.
  QTest::keyClick(&view_, Qt::Key_Delete);
  ASSERT_EQ(files_.Count(), 1);
  EXPECT_EQ(files_.Selected(), 0);
  EXPECT_TRUE(view_.selectionModel()->isRowSelected(0, {}));
  QTest::keyClick(&view_, Qt::Key_Delete);
  EXPECT_EQ(files_.Count(), 0);
  // Deleting the only row also removes the header's sections.
  EXPECT_EQ(view_.header()->count(), 0);
}

TEST_F(FileListViewTest, DroppedFilesAndFoldersAreAdded) {
  const fs::path folder = fs::path(testing::MediaPath("dropped"));
  // The folder holds an upper-case extension, a nested folder with its own clip, and a text file,
  // so each kind of entry is checked by one drop.
  fs::create_directories(folder / "inner");
  testing::WriteTestMedia((folder / "b.AVI").string(), testing::AviClip(64, 48, 1));
  testing::WriteTestMedia((folder / "a.avi").string(), testing::AviClip(64, 48, 2));
  testing::WriteTestMedia((folder / "inner" / "c.avi").string(), testing::AviClip(64, 48, 1));
  testing::WriteBytes((folder / "readme.txt").string(), "text");
  const std::string loose = Clip("three.avi", 3);

  QMimeData text;
  text.setText("not files");
  // A drag that carries only text and no URLs is refused at the enter stage.
  QDragEnterEvent refused(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, {});
  QApplication::sendEvent(view_.viewport(), &refused);
  EXPECT_FALSE(refused.isAccepted());

  QMimeData files;
  files.setUrls({QUrl::fromLocalFile(QString::fromStdString(loose)),
                 QUrl::fromLocalFile(QString::fromStdString(folder.string()))});
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &files, Qt::LeftButton, {});
  QApplication::sendEvent(view_.viewport(), &enter);
  // A URL list is accepted even though one entry is a folder.
  EXPECT_TRUE(enter.isAccepted());

  QSignalSpy added(&view_, &TFileListView::FilesAdded);
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &files, Qt::LeftButton, {});
  QApplication::sendEvent(view_.viewport(), &drop);
  EXPECT_TRUE(drop.isAccepted());
  ASSERT_TRUE(Settle([&] { return added.count() > 0; }));
  // Three rows are expected: the loose clip, then a.avi and b.AVI. Neither inner/c.avi nor
  // readme.txt is added.
  EXPECT_EQ(added.at(0).at(0).toInt(), 3);
  ASSERT_EQ(files_.Count(), 3);
  EXPECT_EQ(files_.Row(0).Caption, loose);
  // The folder's files follow the loose file in name order, and the upper-case .AVI is still taken
  // as media.
  EXPECT_EQ(files_.Row(1).Caption, (folder / "a.avi").string());
  EXPECT_EQ(files_.Row(1).Length, "2");
  EXPECT_EQ(files_.Row(2).Caption, (folder / "b.AVI").string());
}

TEST_F(FileListViewTest, ALongAddShowsItsProgressAndCancelKeepsTheRowsSoFar) {
  std::vector<std::string> paths;
  for (int i = 0; i < 8; ++i)
    paths.push_back(Clip("many" + std::to_string(i) + ".avi", 1));
  // ProgressDialog is polled below, so a zero delay shows the dialog as soon as the add starts.
  view_.SetProgressDelay(0);  // any add counts as long here
  QSignalSpy added(&view_, &TFileListView::FilesAdded);
  view_.AddPaths(paths);
  // The wait also ends if the add finished before any dialog appeared. In that case the test fails
  // on the null check instead of hanging.
  ASSERT_TRUE(Settle([&] { return view_.ProgressDialog() != nullptr || added.count() > 0; }));
  QProgressDialog* dialog = view_.ProgressDialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_TRUE(dialog->isVisible());
  EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
  // The worker cannot hand over a row while this thread clicks: at most the file it is probing
  // still comes.
  const int rowsAtCancel = files_.Count();
  // The skip applies when the rows so far plus the one being probed could already make all 8. For
  // example, with 7 rows at cancel, a cancelled add could not be told apart from a finished one.
  if (rowsAtCancel + 1 >= 8) GTEST_SKIP() << "the add ended before it could be cancelled";
  // The first push button found in the dialog is taken as its Cancel button.
  auto* cancel = dialog->findChild<QPushButton*>();
  ASSERT_NE(cancel, nullptr);
  QTest::mouseClick(cancel, Qt::LeftButton);
  // A cancelled add still ends with FilesAdded, and the count it reports equals the rows kept.
  ASSERT_TRUE(Settle([&] { return added.count() > 0; }));
  EXPECT_FALSE(view_.IsAdding());
  EXPECT_EQ(view_.ProgressDialog(), nullptr);
  EXPECT_LE(files_.Count(), rowsAtCancel + 1);
  EXPECT_EQ(added.at(0).at(0).toInt(), files_.Count());
  // The kept rows are the first paths in the order they were given, with no gaps.
  for (int row = 0; row < files_.Count(); ++row) EXPECT_EQ(files_.Row(row).Caption, paths[row]);
}

TEST_F(FileListViewTest, RowsAreDrawnInStripesWithTheSelectionAndHandDrawnCheckBoxes) {
  AddThree();
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, BoxPoint(0));  // row 0 unchecked
  QTest::mouseClick(view_.viewport(), Qt::LeftButton, {}, TextPoint(2));
  ASSERT_FALSE(Checked(0));
  ASSERT_EQ(view_.currentIndex().row(), 2);

  // The "Progress" cells are empty: their middle shows the row's fill alone.
  auto fillOf = [&](const QImage& shot, int row) {
    return shot.pixelColor(RowRect(row, 4).center());
  };
  QImage shot = view_.viewport()->grab().toImage();
  // Row 0 shows the even-row fill. Row 1 shows skin 0's stripe, and row 2, the current row, shows
  // the focused fill.
  EXPECT_EQ(fillOf(shot, 0), ToQColor(kEvenRow));
  EXPECT_EQ(fillOf(shot, 1), QColor("#E2E6F6"));
  EXPECT_EQ(fillOf(shot, 2), ToQColor(kFocusedFill));
  // The top edge of the current row's cell is drawn in the focused frame colour.
  EXPECT_EQ(shot.pixelColor(RowRect(2, 4).center().x(), RowRect(2, 4).top()),
            ToQColor(kFocusedFrame));

  // The check box frame is black in every row; the tick only in checked rows.
  for (int row = 0; row < 3; ++row) {
    const QRect cell = RowRect(row);
    // The points 2 and 14 pixels right of the cell's left edge, at mid height, are expected black
    // whether or not the row is checked.
    EXPECT_EQ(shot.pixelColor(cell.left() + 2, cell.center().y()), QColor(Qt::black)) << row;
    EXPECT_EQ(shot.pixelColor(cell.left() + 14, cell.center().y()), QColor(Qt::black)) << row;
  }
  // This offset from a row's top left is expected to fall on the tick mark.
  const QPoint tickMiddle(6, 11);
  // Row 0 was unchecked above, so the row fill shows there. Checked row 1 shows black.
  EXPECT_EQ(shot.pixelColor(RowRect(0).topLeft() + tickMiddle), ToQColor(kEvenRow));
  EXPECT_EQ(shot.pixelColor(RowRect(1).topLeft() + tickMiddle), QColor(Qt::black));

  const QString screens = ORVO_SCREENS_DIR;
  // ORVO_SCREENS_DIR is a compile-time macro. mkpath creates the folder if it is missing.
  QDir().mkpath(screens);
  EXPECT_TRUE(view_.grab().save(screens + "/file_list.png"));

  // Another scheme, another stripe.
  SetCurrentSkin(3);
  // The grab below paints the viewport again, now with skin 3's colours.
  view_.viewport()->update();
  shot = view_.viewport()->grab().toImage();
  EXPECT_EQ(fillOf(shot, 1), ToQColor(SkinScheme(3).Stripe));
  EXPECT_NE(ToQColor(SkinScheme(3).Stripe), QColor("#E2E6F6"));
  // The stripe changes with the scheme, while the even-row fill stays the same.
  EXPECT_EQ(fillOf(shot, 0), ToQColor(kEvenRow));
}

}  // namespace
}  // namespace orvo

int main(int argc, char** argv) {
  // The shared runner is handed argc and argv and is templated on QApplication, since these tests
  // create widgets.
  return orvo::testing::RunWidgetTests<QApplication>(argc, argv);
}
