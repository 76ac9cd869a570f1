// The main window's file list as a user reads it: the file Start writes in "Destination File"
// whatever was changed since the add, one word on the files an add left out, names first with
// their paths as tips, natural order, and a list and preview that grow with the window.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/avutil.h>
}

#include "app/BatchManifest.h"
#include "app/LeftOutFiles.h"
#include "app/SettingsStore.h"
#include "gui/app/StartFiles.h"
#include "gui/app/WinMain.h"
#include "gui/app/WinSettings.h"
#include "gui/app/dialogs/WinProgress.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/PlayerSurface.h"
#include "gui/widgets/ProfileChooser.h"
#include "gui/widgets/SkinStyle.h"
#include "support/main_window_fixture.h"
#include "support/read_back.h"
#include "support/scripted_desktop.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::WaitFor;

// Opens a chooser's list with its arrow, expands the category if needed and clicks the profile.
void ChooseProfile(QAbstractButton* arrow, QListView* list, int category, const QString& name) {
  // Clicking the arrow must open the popup list; the rows are clicked inside it.
  QTest::mouseClick(arrow, Qt::LeftButton);
  ASSERT_TRUE(list->isVisible());
  QAbstractItemModel* model = list->model();
  // A failed ASSERT inside the lambda returns only from the lambda. Each call is therefore wrapped
  // in ASSERT_NO_FATAL_FAILURE so ChooseProfile stops too.
  auto click = [&](int row, int x) {
    const QRect rect = list->visualRect(model->index(row, 0));
    ASSERT_TRUE(rect.isValid()) << row;
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
  };
  // A collapsed category row with the wanted code is clicked near its left edge to expand it.
  // rowCount is read again on each pass, so rows the expansion inserts are walked as well.
  for (int row = 0; row < model->rowCount(); ++row) {
    const QModelIndex index = model->index(row, 0);
    if (index.data(TProfileListModel::CategoryRole).toBool() &&
        index.data(TProfileListModel::CodeRole).toInt() == category &&
        index.data(TProfileListModel::CollapsedRole).toBool()) {
      ASSERT_NO_FATAL_FAILURE(click(row, 8));
    }
  }
  int chosen = -1;
  // If several rows carry the name, the last one wins.
  for (int row = 0; row < model->rowCount(); ++row)
    if (model->index(row, 0).data().toString() == name) chosen = row;
  ASSERT_GE(chosen, 0) << name.toStdString();
  // The profile row is clicked further right. Choosing a profile is expected to close the list.
  ASSERT_NO_FATAL_FAILURE(click(chosen, 60));
  EXPECT_FALSE(list->isVisible());
}

class ListNamesTest : public testing::MainWindowFixture {
 protected:
  // A copy of one small generated clip at `name` under the test's folder.
  std::string ClipAt(const std::string& name) {
    // ClipAt copies one generated 160x120, 1 s clip to the path, creating its folders. Overwriting
    // lets a test reuse a name.
    const fs::path path = root_ / name;
    fs::create_directories(path.parent_path());
    fs::copy_file(testing::MediaOnce("names-clip.avi", testing::AviClip(160, 120, 1.0)), path,
                  fs::copy_options::overwrite_existing);
    return path.string();
  }
  std::vector<QString> Column(int column, int role = Qt::DisplayRole) const {
    // The texts come from the view's model, so they are what the user sees, in display order.
    QAbstractItemModel* model = window_->FileListView()->model();
    std::vector<QString> texts;
    for (int row = 0; row < model->rowCount(); ++row)
      texts.push_back(model->index(row, column).data(role).toString());
    return texts;
  }
  std::vector<QString> Destinations() const { return Column(TFileListModel::colDestination); }
  // Start, closing the run's summary when it shows.
  void StartAndWait() {
    ASSERT_TRUE(RunBatch());
    // RunBatch starts the run. The wait then holds until the converter has no tasks left, so the
    // outputs are complete before they are read.
    ASSERT_TRUE(WaitFor([&] { return window_->Converter().TasksCount() == 0; }));
  }
  // Drops local files and folders on `target` as the platform delivers a drop.
  static void Drop(QWidget* target, const std::vector<std::string>& paths) {
    QMimeData data;
    QList<QUrl> urls;
    for (const std::string& path : paths)
      urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
    data.setUrls(urls);
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    // The enter event goes first, then the drop, on the same target and point.
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
  }
};

TEST_F(ListNamesTest, TheDestinationColumnIsTheFileStartWrites) {
  OpenWindow();
  // The two clips share a file name but sit in different folders, so both rows want the same
  // destination name.
  AddThroughDialog({ClipAt("x/clip.avi"), ClipAt("y/clip.avi")});
  ASSERT_EQ(window_->Files().Count(), 2);
  // Same name, one batch: the second row does not take the first one's file.
  EXPECT_EQ(Destinations(), (std::vector<QString>{"clip_(new).swf", "clip_(new_1).swf"}));

  // Another profile in the chooser renames the rows at once.
  ASSERT_NO_FATAL_FAILURE(ChooseProfile(Find<QToolButton>("imgbtn1"), window_->Chooser()->List(),
                                        1, "H.264/MPEG-4 AVC Video (*.mp4)"));
  // Choosing the profile renames both rows at once, with the .mp4 extension, keeping the
  // numbering.
  EXPECT_EQ(Destinations(), (std::vector<QString>{"clip_(new).mp4", "clip_(new_1).mp4"}));

  // Another folder, in which the first name is taken already.
  const fs::path chosen = root_ / "chosen";
  fs::create_directories(chosen);
  // A file already at the first row's name forces both rows to move on. (new) is taken, so the
  // rows get _1 and _2.
  const std::string taken = testing::WriteBytes((chosen / "clip_(new).mp4").string(), "taken");
  // The scripted desktop answers the folder dialog that btnBrows opens with this folder.
  desktop_.FolderAnswers = {chosen.string()};
  QTest::mouseClick(Find<QPushButton>("btnBrows"), Qt::LeftButton);
  EXPECT_EQ(Destinations(), (std::vector<QString>{"clip_(new_1).mp4", "clip_(new_2).mp4"}));
  const std::vector<std::string> shown = {(chosen / "clip_(new_1).mp4").string(),
                                          (chosen / "clip_(new_2).mp4").string()};
  // The tip on each Destination File cell is the full path in the chosen folder.
  EXPECT_EQ(Column(TFileListModel::colDestination, Qt::ToolTipRole),
            (std::vector<QString>{QString::fromStdString(shown[0]),
                                  QString::fromStdString(shown[1])}));
  for (int row = 0; row < 2; ++row)
    EXPECT_EQ(window_->Files().Record(row).DestFile, shown[size_t(row)]);
  // Renaming around a taken name raises no message.
  EXPECT_TRUE(desktop_.Messages.empty());

  // Start writes exactly the files shown, and leaves the one that was there alone.
  ASSERT_NO_FATAL_FAILURE(StartAndWait());
  std::set<std::string> written;
  // The folder ends up holding exactly the file that was there before and the two names shown.
  for (const auto& entry : fs::directory_iterator(chosen)) written.insert(entry.path().string());
  EXPECT_EQ(written, (std::set<std::string>{taken, shown[0], shown[1]}));
  EXPECT_EQ(testing::ReadBytes(taken), "taken");
  for (const std::string& path : shown) {
    // Each output is opened again and must carry a video stream with at least one frame.
    const testing::TFileRead read = testing::ReadBack(path);
    ASSERT_TRUE(read.Opened) << path << ": " << read.Error;
    const auto* video = read.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr) << path;
    EXPECT_GT(video->Frames, 0) << path;
  }
  // The next Start would write beside them, and the column says so.
  EXPECT_EQ(Destinations(), (std::vector<QString>{"clip_(new_3).mp4", "clip_(new_4).mp4"}));
}

TEST_F(ListNamesTest, ExportBatchWritesTheCheckedRowsAsStartWouldConvertThem) {
  OpenWindow();
  AddThroughDialog({ClipAt("x/clip.avi"), ClipAt("y/clip.avi")});
  ASSERT_EQ(window_->Files().Count(), 2);
  QAction* exportBatch = Find<QAction>("actExportBatch");
  ASSERT_NE(exportBatch, nullptr);
  // Export Batch is also reachable from the File menu.
  EXPECT_TRUE(window_->findChild<QMenu*>("mnuFile")->actions().contains(exportBatch));

  // Nothing checked: the warning Start gives, and no dialog.
  Find<QAction>("actUncheckAll")->trigger();
  exportBatch->trigger();
  ASSERT_EQ(desktop_.Messages.size(), 1u);
  EXPECT_EQ(desktop_.Messages[0].Text, "Please select a file by clicking the check box!");
  // Export Batch gives the same warning as Start, and no save dialog is asked for.
  EXPECT_TRUE(desktop_.SaveFileAsked.empty());
  desktop_.Messages.clear();

  // The second row checked, trimmed, with another profile chosen in the meantime.
  QTreeView* view = window_->FileListView();
  // The click selects row 1, and actCheck then checks that selected row only.
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {},
                    view->visualRect(view->model()->index(1, TFileListModel::colDestination))
                        .center());
  Find<QAction>("actCheck")->trigger();
  ASSERT_EQ(window_->Files().CheckedRows(), std::vector<int>{1});
  // The trim values are set straight on the record and must reach the manifest unchanged.
  window_->Files().Record(1).TrimStart = 250000;
  window_->Files().Record(1).TrimLength = 500000;
  ASSERT_NO_FATAL_FAILURE(ChooseProfile(Find<QToolButton>("imgbtn1"), window_->Chooser()->List(),
                                        1, "H.264/MPEG-4 AVC Video (*.mp4)"));

  // Cancelled: nothing is written.
  exportBatch->trigger();
  // No save answer is queued, so the one dialog is cancelled. It suggested batch.jsonl in the
  // configured output folder.
  ASSERT_EQ(desktop_.SaveFileAsked.size(), 1u);
  EXPECT_EQ(desktop_.SaveFileAsked[0].second,
            ReadOutputDir(TIniFile(Settings())) + "/batch.jsonl");
  // Cancelling leaves no file at the suggested path.
  EXPECT_FALSE(fs::exists(desktop_.SaveFileAsked[0].second));

  const std::string manifest = (root_ / "batch.jsonl").string();
  desktop_.SaveFileAnswers = {manifest};
  exportBatch->trigger();
  EXPECT_TRUE(desktop_.Messages.empty());
  const TManifestRead read = ReadBatchManifest(manifest);
  ASSERT_TRUE(read.Problem.empty()) << read.Problem;
  ASSERT_EQ(read.Tasks.size(), 1u);
  const TManifestTask& task = read.Tasks[0];
  EXPECT_EQ(task.Input, window_->Files().Row(1).Caption);
  EXPECT_EQ(task.Output, window_->Files().Record(1).DestFile);
  // The exported output is row 1's current destination, the renamed _1 file after the profile
  // change.
  EXPECT_EQ(fs::path(task.Output).filename(), "clip_(new_1).mp4");
  // The task carries the profile code stored in the settings file, not one copied when the row was
  // added.
  EXPECT_EQ(task.ProfileCode, ReadFormatCode(TIniFile(Settings())));
  EXPECT_EQ(task.Edits.TrimStart, 250000);
  EXPECT_EQ(task.Edits.TrimLength, 500000);

  // A place that cannot be written is named, and leaves nothing behind.
  const std::string nowhere = (root_ / "missing" / "batch.jsonl").string();
  desktop_.SaveFileAnswers = {nowhere};
  exportBatch->trigger();
  ASSERT_EQ(desktop_.Messages.size(), 1u);
  EXPECT_EQ(desktop_.Messages[0].Kind, TBoxKind::Error);
  EXPECT_NE(desktop_.Messages[0].Text.find(nowhere), std::string::npos);
  // The write fails because the folder is missing. The error names the path, and the folder is not
  // created.
  EXPECT_FALSE(fs::exists(root_ / "missing"));
}

TEST_F(ListNamesTest, TheSettingsDialogsProfileRenamesTheRowsAndNamingTouchesNothing) {
  OpenWindow();
  AddThroughDialog({ClipAt("clip.avi")});
  // Under the starting profile the row's destination ends in .swf.
  ASSERT_EQ(Destinations(), (std::vector<QString>{"clip_(new).swf"}));
  // A folder that does not exist yet: only Start may make it.
  const fs::path later = root_ / "later" / "out";
  TIniFile(Settings()).WriteString(kSettingsSection, "OutPutDir", later.string());

  // The timer fires while the click on btnProfileSettings below is still inside the dialog, so it
  // can drive the dialog that the click opened.
  QTimer::singleShot(0, [&] {
    TfrmSettings* dialog = window_->SettingsDialog();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    ChooseProfile(dialog->findChild<QToolButton*>("imgbtn1"), dialog->findChild<QListView*>("lst1"),
                  1, "AVI Video (*.avi)");
    QTest::mouseClick(dialog->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
    // If OK left the dialog open, it is rejected so the click below returns.
    if (dialog->isVisible()) dialog->reject();
  });
  QTest::mouseClick(Find<QPushButton>("btnProfileSettings"), Qt::LeftButton);
  // The profile chosen in the dialog is saved to the settings file.
  EXPECT_EQ(ReadFormatCode(TIniFile(Settings())), 104);
  EXPECT_EQ(Destinations(), (std::vector<QString>{"clip_(new).avi"}));
  // DestFile already names a file in the folder that does not exist yet.
  EXPECT_EQ(window_->Files().Record(0).DestFile, (later / "clip_(new).avi").string());
  // Renaming the rows creates neither the folder nor any file.
  EXPECT_FALSE(fs::exists(root_ / "later"));
  EXPECT_TRUE(desktop_.Messages.empty());
}

TEST_F(ListNamesTest, EachWayOfAddingNamesTheFilesItLeftOutOnceItHasEnded) {
  OpenWindow();
  const std::string good = ClipAt("good.avi");
  const std::string empty = testing::WriteBytes((root_ / "empty.mp4").string(), "");
  const std::string text = testing::WriteBytes((root_ / "text.mkv").string(), "plain words\n");
  // These inputs cover an empty file, text behind a media extension, and random bytes. Each is
  // expected to be reported, with a reason, at the end of the add.
  const std::string noise = testing::WriteRandomBytes((root_ / "noise.avi").string(), 8192, 11);
  const fs::path folder = root_ / "folder";
  const std::string inFolder = ClipAt("folder/inside.avi");
  const std::string broken = testing::WriteRandomBytes((folder / "broken.mp4").string(), 8192, 5);
  testing::WriteBytes((folder / "readme.txt").string(), "not a media name: passed over");

  // Each way pairs how it adds, the rows it should leave, and the left-out files, in the order the
  // message is expected to list them.
  struct TWay {
    const char* name;
    std::function<void()> add;
    int rows;
    std::vector<TLeftOutFile> leftOut;
  };
  // In the window drop, the folder adds inside.avi and reports broken.mp4. Its readme.txt is
  // passed over without a mention. The command line's first item is the program name and is not
  // treated as a file.
  const std::vector<TWay> ways = {
      {"the Add dialog",
       [&] { AddThroughDialog({good, empty, text, noise}); },
       1,
       {{empty, kLeftOutEmpty}, {text, kLeftOutNotMedia}, {noise, kLeftOutNotMedia}}},
      {"a drop on the window",
       [&] { Drop(window_.get(), {good, empty, folder.string()}); },
       2,
       {{empty, kLeftOutEmpty}, {broken, kLeftOutNotMedia}}},
      {"a drop on the list",
       [&] { Drop(window_->FileListView()->viewport(), {text, good}); },
       1,
       {{text, kLeftOutNotMedia}}},
      {"the command line",
       [&] { AddStartFiles(*window_, {"orvoswfconverter", QString::fromStdString(noise),
                                      QString::fromStdString(good)}); },
       1,
       {{noise, kLeftOutNotMedia}}},
      {"only media", [&] { Drop(window_.get(), {good, inFolder}); }, 2, {}},
  };
  for (const TWay& way : ways) {
    // Each way starts from an empty list and no messages.
    QTest::mouseClick(Find<QToolButton>("btnClear"), Qt::LeftButton);
    desktop_.Messages.clear();
    // The message comes after the add has ended, not while it runs.
    size_t messagesAtEnd = 99;
    bool ended = false;
    auto connection =
        QObject::connect(window_->FileListView(), &TFileListView::FilesAdded, [&](int) {
          messagesAtEnd = desktop_.Messages.size();
          ended = true;
        });
    way.add();
    // The wait holds both for the signal and for the view no longer adding, since the message
    // comes after the end.
    EXPECT_TRUE(WaitFor([&] { return ended && !window_->FileListView()->IsAdding(); })) << way.name;
    // The handler captures locals of this pass by reference, so it is disconnected before they go
    // out of scope.
    QObject::disconnect(connection);
    EXPECT_EQ(messagesAtEnd, 0u) << way.name;
    EXPECT_EQ(window_->Files().Count(), way.rows) << way.name;
    if (way.leftOut.empty()) {
      EXPECT_TRUE(desktop_.Messages.empty()) << way.name;
      continue;
    }
    ASSERT_EQ(desktop_.Messages.size(), 1u) << way.name;
    EXPECT_EQ(desktop_.Messages[0].Kind, TBoxKind::Warning) << way.name;
    EXPECT_EQ(desktop_.Messages[0].Caption, kLeftOutCaption) << way.name;
    // Exactly one warning is expected, with the fixed caption and the text LeftOutMessage builds
    // from the expected list.
    EXPECT_EQ(desktop_.Messages[0].Text, LeftOutMessage(way.leftOut)) << way.name;
  }

  // A file already in the list is not left out: adding it again says nothing.
  desktop_.Messages.clear();
  AddThroughDialog({good});
  // The two rows are still the ones left by the "only media" way.
  EXPECT_EQ(window_->Files().Count(), 2);
  EXPECT_TRUE(desktop_.Messages.empty());

  // The dialog offers every supported file in its first entry.
  ASSERT_FALSE(desktop_.OpenFileFilters.empty());
  const std::string& filter = desktop_.OpenFileFilters.back();
  // Entries in the filter are separated by '|'. The part before the video entry is the "All
  // Supported Media Files" pattern list, and each listed extension must appear in it.
  EXPECT_TRUE(filter.starts_with("All Supported Media Files|*.AVI;")) << filter.substr(0, 80);
  const size_t video = filter.find("|All Supported Video Formats|");
  ASSERT_NE(video, std::string::npos);
  const std::string media = filter.substr(0, video);
  for (const char* pattern : {"*.MKV;", "*.WEBM;", "*.SWF;", "*.MP3;", "*.OPUS;", "*.FLAC;", "*.DTS;"})
    EXPECT_NE(media.find(pattern), std::string::npos) << pattern;

  // The window after an add that left files out, drawn for a look.
  QTest::mouseClick(Find<QToolButton>("btnClear"), Qt::LeftButton);
  AddThroughDialog({good, inFolder, empty, text});
  const QString screens = ORVO_SCREENS_DIR;
  QDir().mkpath(screens);
  EXPECT_TRUE(window_->grab().save(screens + "/main_after_left_out.png"));
}

TEST_F(ListNamesTest, NamesComeFirstInNaturalOrderAndTheListAndPreviewGrowWithTheWindow) {
  OpenWindow();
  // The names mix case and multi-digit numbers, so plain character order would differ from the
  // order expected below.
  const std::vector<std::string> names = {"f10.avi", "F3.avi", "f2.avi", "a10b.avi", "f1.avi",
                                          "a9b.avi"};
  for (const std::string& name : names) ClipAt("natural/" + name);
  bool ended = false;
  auto connection = QObject::connect(window_->FileListView(), &TFileListView::FilesAdded,
                                     [&](int) { ended = true; });
  // The folder is dropped onto the list itself. FilesAdded marks the end of the add.
  Drop(window_->FileListView()->viewport(), {(root_ / "natural").string()});
  ASSERT_TRUE(WaitFor([&] { return ended; }));
  QObject::disconnect(connection);
  // Digit runs compare by value, so 9 comes before 10 and 2 before 10. Case is ignored, so F3 sits
  // between f2 and f10.
  const std::vector<QString> ordered = {"a9b.avi", "a10b.avi", "f1.avi",
                                       "f2.avi",  "F3.avi",   "f10.avi"};
  EXPECT_EQ(Column(TFileListModel::colSource), ordered);
  std::vector<QString> paths;
  for (const QString& name : ordered)
    paths.push_back(QString::fromStdString((root_ / "natural" / name.toStdString()).string()));
  // The column shows only the file name, while its tip and the row's Caption hold the full path.
  EXPECT_EQ(Column(TFileListModel::colSource, Qt::ToolTipRole), paths);
  for (int row = 0; row < int(ordered.size()); ++row)
    EXPECT_EQ(QString::fromStdString(window_->Files().Row(row).Caption), paths[size_t(row)]);

  // "Source" takes the room the others leave; they keep their widths as the window grows.
  TFileListView* list = window_->FileListView();
  QHeaderView* header = list->header();
  auto sectionsFill = [&] {
    int total = 0;
    for (int column = 0; column < header->count(); ++column) total += header->sectionSize(column);
    return total;
  };
  auto* surface = Find<TPlayerSurfaceWidget>("pan1");
  const QSize surfaceBefore = surface->size();
  const QSize listBefore = list->size();
  const int sourceBefore = header->sectionSize(0);
  std::vector<int> othersBefore;
  for (int column = 1; column < header->count(); ++column) {
    othersBefore.push_back(header->sectionSize(column));
    // Each caption is shown whole.
    EXPECT_GE(header->sectionSize(column),
              header->fontMetrics().horizontalAdvance(TFileListModel::ColumnTitle(column)))
        << column;
    // Every fixed column is at least its designed width as well as its caption's width.
    EXPECT_GE(header->sectionSize(column), TFileListModel::ColumnWidth(column)) << column;
  }
  // The sections fill the viewport exactly before the resize.
  EXPECT_EQ(sectionsFill(), list->viewport()->width());

  const QString screens = ORVO_SCREENS_DIR;
  QDir().mkpath(screens);
  for (int scheme : {0, 4}) {
    // One screenshot is taken for each of schemes 0 and 4. Events are processed first so the new
    // colours are painted.
    window_->ChooseSkin(scheme);
    QApplication::processEvents();
    EXPECT_TRUE(window_->grab().save(screens + QString("/main_names_first_%1.png").arg(scheme)));
  }

  // Growing the window must grow both the player surface and the list.
  window_->resize(window_->width() + 420, window_->height() + 260);
  // The surface resizes through the layout, so the test waits for it before comparing sizes.
  ASSERT_TRUE(WaitFor([&] { return surface->width() > surfaceBefore.width(); }, 10000));
  EXPECT_GT(surface->height(), surfaceBefore.height());
  EXPECT_GT(list->width(), listBefore.width());
  EXPECT_GT(list->height(), listBefore.height());
  // Only Source takes the extra width. Every other column keeps its size, and the sum still equals
  // the viewport.
  EXPECT_GT(header->sectionSize(0), sourceBefore);
  for (int column = 1; column < header->count(); ++column)
    EXPECT_EQ(header->sectionSize(column), othersBefore[size_t(column - 1)]) << column;
  EXPECT_EQ(sectionsFill(), list->viewport()->width());
  EXPECT_TRUE(window_->grab().save(screens + "/main_names_first_large.png"));
}

}  // namespace
}  // namespace orvo
