// The window across restarts and starts: the list with its edits comes back in a second window
// on the same settings folder and converts as before, files gone meanwhile are named, a damaged
// list file starts empty, the window's size and columns come back, and a second start of the
// program hands its files to the running window (in-process, and with the real program).
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "app/FileList.h"
#include "app/LeftOutFiles.h"
#include "app/SettingsStore.h"
#include "app/SingleInstance.h"
#include "app/StoredList.h"
#include "gui/app/Application.h"
#include "gui/app/ListKeeper.h"
#include "gui/app/WinMain.h"
#include "gui/app/dialogs/WinProgress.h"
#include "gui/app/dialogs/WinWaterMark.h"
#include "gui/widgets/FileListView.h"
#include "support/main_window_fixture.h"
#include "support/read_pictures.h"
#include "support/test_media.h"
#include "support/widget_tests.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::WaitFor;

class SessionTest : public testing::MainWindowFixture {
 protected:
  // A copy of a small generated clip under a name of the test's own.
  std::string Clip(const std::string& name, double seconds = 2.0) {
    const std::string& source = testing::MediaOnce(
        "session_" + std::to_string(static_cast<int>(seconds * 10)) + ".avi",
        testing::AviClip(160, 120, seconds));
    const fs::path path = root_ / name;
    fs::copy_file(source, path, fs::copy_options::overwrite_existing);
    return path.string();
  }
  std::string ListFile() const { return StoredListPath(Settings()); }
  // The stored list as it is on disk now (null when missing or not JSON).
  json Stored() const {
    std::error_code error;
    if (!fs::exists(ListFile(), error)) return nullptr;
    return json::parse(testing::ReadBytes(ListFile()), nullptr, false);
  }
  // Waits until the stored list satisfies `wanted` (it is written shortly after a change).
  bool WaitForStored(const std::function<bool(const json&)>& wanted) {
    return WaitFor([&] {
      const json stored = Stored();
      return stored.is_object() && stored.contains("rows") && wanted(stored);
    });
  }
  void Restart() {
    CloseWindow();
    OpenWindow();
  }
  QHeaderView* Header() const { return window_->FileListView()->header(); }
  // Converts the checked rows with Start and returns the files it wrote.
  std::vector<std::string> Convert() {
    const std::string folder = ReadOutputDir(TIniFile(Settings()));
    std::set<fs::path> before;
    fs::create_directories(folder);  // adding names the outputs without making their folder
    for (const auto& entry : fs::directory_iterator(folder)) before.insert(entry.path());
    EXPECT_TRUE(RunBatch());
    EXPECT_TRUE(WaitFor([&] { return window_->Converter().TasksCount() == 0; }, 180000));
    std::vector<std::string> made;
    for (const auto& entry : fs::directory_iterator(folder))
      if (!before.contains(entry.path())) made.push_back(entry.path().string());
    return made;
  }
  void SaveScreen(const char* name) {
    const QString screens = QString(ORVO_SCREENS_DIR);
    QDir().mkpath(screens);
    EXPECT_TRUE(window_->grab().save(screens + "/" + name + ".png"));
  }
};

TEST_F(SessionTest, ARestartKeepsTheRowsWithTheirEditsAndConvertsThemAlike) {
  OpenWindow();
  // Small, quick outputs: the AVI profile at the clips' own size.
  {
    TIniFile settings(Settings());
    settings.WriteString(kSettingsSection, "FormatCode", "104");
    settings.WriteString(FormatSection(104), "paraVideoSize", "160x120");
  }
  const std::string edited = Clip("edited clip.avi", 3.0), plain = Clip("plain.avi");
  AddThroughDialog({edited, plain});
  ASSERT_EQ(window_->Files().Count(), 2);

  // The edits the trim, crop and watermark dialogs leave in a row.
  TFileRow& row = window_->Files().Row(0);
  TlvFilesRecord& r = *row.Record;
  r.TrimStart = 500000;
  r.TrimLength = 1500000;
  row.TrimmedLength = "1";
  r.CropTop = 10, r.CropBottom = 20, r.CropLeft = 16, r.CropRight = 4;
  r.ViewCropTop = 21, r.ViewCropBottom = 42, r.ViewCropLeft = 33, r.ViewCropRight = 8;
  r.Zoom = "full";
  r.Brightness = 330;
  r.Saturation = 120;
  auto mark = std::make_unique<TWmRec>();
  mark->Text = "(c) Orvo";
  mark->Font.Size = 14;
  mark->Font.Bold = true;
  mark->Font.Color = 0x0000FF;
  mark->TextLeft = 8, mark->TextTop = 70, mark->TextWidth = 110, mark->TextHeight = 24;
  mark->TextAlpha = 220;
  mark->StartSec = 0, mark->EndSec = 1;
  r.WaterMarks.push_back(std::move(mark));
  window_->FileListView()->Model()->RowChanged(0);
  // The second row unchecked with the keyboard: only the edited row converts.
  window_->FileListView()->setCurrentIndex(window_->FileListView()->model()->index(1, 0));
  QTest::keyClick(window_->FileListView(), Qt::Key_Space);
  ASSERT_FALSE(window_->Files().Row(1).Checked);

  // Both changes reach the file without waiting for the exit.
  ASSERT_TRUE(WaitForStored([](const json& stored) {
    const json& rows = stored["rows"];
    return rows.size() == 2 && rows[0].value("trimStart", 0) == 500000 &&
           rows[0]["waterMarks"].size() == 1 && !rows[1].value("checked", true);
  })) << testing::ReadBytes(ListFile());

  const std::vector<std::string> firstRun = Convert();
  ASSERT_EQ(firstRun.size(), 1u);
  const std::string first = firstRun[0];
  // Start sets the rows' zoom to the profile's; the list is kept as the batch left it.
  const std::string kept = StoredListText(window_->Files());
  const std::vector<std::string> texts = {Cell(0, 1).toStdString(), Cell(0, 2).toStdString(),
                                          Cell(1, 1).toStdString(), Cell(1, 2).toStdString()};

  Restart();
  ASSERT_EQ(window_->Files().Count(), 2);
  EXPECT_EQ(window_->Files().Row(0).Caption, edited);
  EXPECT_EQ(window_->Files().Row(1).Caption, plain);
  EXPECT_EQ((std::vector<std::string>{Cell(0, 1).toStdString(), Cell(0, 2).toStdString(),
                                      Cell(1, 1).toStdString(), Cell(1, 2).toStdString()}),
            texts);
  EXPECT_EQ(Cell(0, 2), "1");
  // Every stored field of every row, watermark and check marks included, is as it was.
  EXPECT_EQ(StoredListText(window_->Files()), kept);
  EXPECT_FALSE(window_->Files().Row(1).Checked);
  // The destination is named afresh, as for a file added now: the first output is in the way.
  const std::string destination = TFileList().NextDestination(
      edited, ReadDestinationRule(Settings(), window_->Globals().FormatFile()));
  EXPECT_EQ(window_->Files().Record(0).DestFile, destination);
  EXPECT_EQ(Cell(0, 3).toStdString(), fs::path(destination).filename().string());
  EXPECT_TRUE(desktop_.Messages.empty());
  SaveScreen("session_restored_list");

  const std::vector<std::string> secondRun = Convert();
  ASSERT_EQ(secondRun.size(), 1u);
  const std::string second = secondRun[0];
  ASSERT_NE(first, second);
  const std::vector<testing::TRgbPicture> before = testing::ReadRgbPictures(first);
  const std::vector<testing::TRgbPicture> after = testing::ReadRgbPictures(second);
  // The trimmed 1.5 s at 25 frames a second, not the clip's 3 s.
  ASSERT_GE(before.size(), 30u);
  ASSERT_LE(before.size(), 45u);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    EXPECT_EQ(after[i].Width, before[i].Width);
    EXPECT_EQ(after[i].Height, before[i].Height);
    EXPECT_DOUBLE_EQ(after[i].Time, before[i].Time);
    EXPECT_TRUE(after[i].Rgb == before[i].Rgb);
  }
}

TEST_F(SessionTest, FilesGoneSinceAreNamedOnceAndLeaveTheList) {
  OpenWindow();
  const std::string kept = Clip("kept.avi"), gone1 = Clip("gone one.avi"), gone2 = Clip("gone2.avi");
  AddThroughDialog({gone1, kept, gone2});
  ASSERT_EQ(window_->Files().Count(), 3);
  CloseWindow();
  fs::remove(gone1);
  fs::remove(gone2);

  OpenWindow();
  ASSERT_EQ(window_->Files().Count(), 1);
  EXPECT_EQ(window_->Files().Row(0).Caption, kept);
  ASSERT_TRUE(WaitFor([&] { return !desktop_.Messages.empty(); }));
  testing::Spin(200);
  ASSERT_EQ(desktop_.Messages.size(), 1u);
  EXPECT_EQ(desktop_.Messages[0].Caption, kLeftOutCaption);
  EXPECT_EQ(desktop_.Messages[0].Text,
            LeftOutMessage({{gone1, kLeftOutGone}, {gone2, kLeftOutGone}}));
  // The stored list forgets them, so the next start does not name them again.
  ASSERT_TRUE(WaitForStored([](const json& stored) { return stored["rows"].size() == 1; }));
  Restart();
  EXPECT_EQ(window_->Files().Count(), 1);
  testing::Spin(200);
  EXPECT_EQ(desktop_.Messages.size(), 1u) << "named a second time";
}

TEST_F(SessionTest, ADamagedListFileStartsEmptyAndIsReplacedByTheNextList) {
  const std::string clip = Clip("a.avi");
  testing::WriteBytes(ListFile(), "{\"version\":1,\"rows\":[{\"source\":\"" + clip + "\",");
  TfrmMain& window = OpenWindow();
  EXPECT_EQ(window.Files().Count(), 0);
  EXPECT_TRUE(window.LogView()->toPlainText().contains("was not used")) << window.LogView()->toPlainText().toStdString();
  testing::Spin(100);
  EXPECT_TRUE(desktop_.Messages.empty());
  // The damaged file is kept aside for a look.
  EXPECT_TRUE(fs::exists(ListFile() + ".damaged"));

  AddThroughDialog({clip});
  ASSERT_TRUE(WaitForStored([&](const json& stored) {
    return stored["rows"].size() == 1 && stored["rows"][0]["source"] == clip;
  }));
  // The list a removal leaves is stored too.
  QTest::keyClick(window.FileListView(), Qt::Key_Delete);
  ASSERT_TRUE(WaitForStored([](const json& stored) { return stored["rows"].empty(); }));

  // A list that cannot be written (a folder in its place) is logged, and the exit goes on.
  fs::remove(ListFile());
  fs::create_directory(ListFile());
  AddThroughDialog({clip});
  desktop_.Answers.push_front(true);
  window.close();
  EXPECT_FALSE(window.isVisible());
  EXPECT_TRUE(window.LogView()->toPlainText().contains("The file list could not be stored: " +
                                                       QString::fromStdString(ListFile())))
      << window.LogView()->toPlainText().toStdString();
}

TEST_F(SessionTest, AWatermarkDialogsOkIsStoredAtOnce) {
  OpenWindow();
  AddThroughDialog({Clip("effects.avi")});
  ASSERT_TRUE(WaitForStored([](const json& stored) { return stored["rows"].size() == 1; }));
  auto* command = window_->findChild<QAction*>("actWaterMark");
  ASSERT_NE(command, nullptr);
  command->setEnabled(true);
  command->trigger();
  QPointer<TfrmWaterMark> dialog = window_->WaterMarkDialog();
  ASSERT_TRUE(dialog);
  ASSERT_TRUE(WaitFor([&] { return dialog->isVisible() && dialog->Duration() > 0; }));
  auto* brightness = dialog->findChild<QSlider*>("trcBrightness");
  ASSERT_NE(brightness, nullptr);
  brightness->setFocus();
  for (int i = 0; i < 4; ++i) QTest::keyClick(brightness, Qt::Key_PageDown);
  const int value = brightness->value();
  ASSERT_NE(value, kNeutralBrightness);
  QTest::mouseClick(dialog->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
  ASSERT_TRUE(WaitFor([&] { return dialog.isNull() || !dialog->isVisible(); }));
  EXPECT_EQ(window_->Files().Record(0).Brightness, value);
  EXPECT_TRUE(WaitForStored([&](const json& stored) {
    return stored["rows"][0].value("brightness", 0) == value;
  })) << testing::ReadBytes(ListFile());
}

TEST_F(SessionTest, WindowSizeAndColumnWidthsComeBack) {
  TfrmMain& fresh = OpenWindow();
  // Settings without the window's section: the first-show size.
  const QSize firstShow = fresh.size();
  EXPECT_EQ(firstShow, fresh.minimumSize());
  AddThroughDialog({Clip("columns.avi")});
  // "Source" fills what the other columns leave.
  const int designWidth = Header()->sectionSize(0);
  int filled = 0;
  for (int column = 0; column < TFileListModel::kColumnCount; ++column)
    filled += Header()->sectionSize(column);
  EXPECT_EQ(filled, window_->FileListView()->viewport()->width());

  // The user widens the window and drags the first column's border 90 pixels to the right.
  fresh.resize(firstShow.width() + 230, firstShow.height() + 140);
  QApplication::processEvents();
  const QSize wanted = fresh.size();
  const int grown = Header()->sectionSize(0);
  EXPECT_GT(grown, designWidth);
  QWidget* header = Header()->viewport();
  const int border = Header()->sectionViewportPosition(0) + grown - 1;
  const int middle = header->height() / 2;
  QTest::mousePress(header, Qt::LeftButton, Qt::NoModifier, QPoint(border, middle));
  QTest::mouseMove(header, QPoint(border + 45, middle));
  QTest::mouseMove(header, QPoint(border + 90, middle));
  QTest::mouseRelease(header, Qt::LeftButton, Qt::NoModifier, QPoint(border + 90, middle));
  const int dragged = Header()->sectionSize(0);
  ASSERT_GT(dragged, grown + 60) << "the drag did not move the border";
  std::vector<int> others;
  for (int column = 1; column < TFileListModel::kColumnCount; ++column)
    others.push_back(Header()->sectionSize(column));
  // Clearing and adding again brings the columns back as the user left them.
  QTest::mouseClick(Find<QToolButton>("btnClear"), Qt::LeftButton);
  AddThroughDialog({Clip("columns2.avi")});
  EXPECT_EQ(Header()->sectionSize(0), dragged);

  Restart();
  EXPECT_EQ(window_->size(), wanted);
  ASSERT_EQ(window_->Files().Count(), 1);
  EXPECT_EQ(Header()->sectionSize(0), dragged);
  for (int column = 1; column < TFileListModel::kColumnCount; ++column)
    EXPECT_EQ(Header()->sectionSize(column), others[column - 1]) << column;
  EXPECT_EQ(TIniFile(Settings()).ReadInteger("window", "Width", 0), wanted.width());
  SaveScreen("session_restored_window");

  // An old settings file (no window section) opens at the first-show size again.
  CloseWindow();
  TIniFile settings(Settings());
  for (const char* key : {"Width", "Height", "Column0"}) settings.WriteString("window", key, "");
  OpenWindow();
  EXPECT_EQ(window_->size(), firstShow);
  EXPECT_EQ(Header()->sectionSize(0), designWidth);
}

// The hand-over between two starts in this process: the first wired to the window as the
// program wires it, the second sending from a thread of its own (the first answers from this
// thread's event loop).
TEST_F(SessionTest, FilesOfASecondStartLandInTheFirstWindow) {
  TfrmMain& window = OpenWindow();
  const std::string clip = Clip("handed.avi");
  fs::create_directories(root_ / "folder");
  fs::copy_file(clip, root_ / "folder" / "inside.avi");
  TSingleInstance first(window.Globals().SettingsFolder());
  ASSERT_EQ(first.Claim({}), TSingleInstance::TRole::First);
  first.SetOnFiles([&window](const std::vector<std::string>& paths) { window.TakeHandedFiles(paths); });
  window.showMinimized();
  QApplication::processEvents();

  const std::string folder = (root_ / "folder").string();
  TSingleInstance second(window.Globals().SettingsFolder());
  auto handed = std::async(std::launch::async, [&] { return second.Claim({clip, folder}); });
  ASSERT_TRUE(WaitFor([&] { return handed.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; }));
  EXPECT_EQ(handed.get(), TSingleInstance::TRole::HandedOver);
  ASSERT_TRUE(WaitFor([&] { return window.Files().Count() == 2 && !window.FileListView()->IsAdding(); }));
  EXPECT_EQ(window.Files().Row(0).Caption, clip);
  EXPECT_EQ(window.Files().Row(1).Caption, (root_ / "folder" / "inside.avi").string());
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());

  // While a batch runs the list stays as it is; a hand-over then joins when the batch ends.
  const std::string late = Clip("late.avi");
  int rowsWhileRunning = -1;
  QTimer watcher;
  watcher.setInterval(10);
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    TfrmProgress* progress = window.ProgressWindow();
    if (!progress || !progress->isVisible()) return;
    watcher.stop();
    window.TakeHandedFiles({late});
    testing::Spin(300);
    rowsWhileRunning = window.Files().Count();
  });
  watcher.start();
  EXPECT_EQ(Convert().size(), 2u);
  EXPECT_EQ(rowsWhileRunning, 2);
  ASSERT_TRUE(WaitFor([&] { return window.Files().Count() == 3 && !window.FileListView()->IsAdding(); }));
  EXPECT_EQ(window.Files().Row(2).Caption, late);
}

// The real program started twice on the same settings folder: the second start ends at once
// with status 0 and its file shows in the first's list (read from the list it stores). Killed,
// the first leaves its socket behind, and the next start takes the name over.
TEST_F(SessionTest, TheProgramStartedTwiceKeepsOneWindow) {
  const std::string clip1 = Clip("one.avi"), clip2 = Clip("two.avi");
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  environment.insert("ORVO_CONFIG_DIR", QString::fromStdString((root_ / "config").string()));
  environment.insert("HOME", QString::fromStdString((root_ / "home").string()));
  environment.insert("SDL_AUDIODRIVER", "dummy");
  const std::string name = TSingleInstance::ServerName((root_ / "config").string());
  auto start = [&](QProcess& process, const QStringList& arguments) {
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(QString::fromStdString(root_.string()));
    process.start(ORVO_PROGRAM, arguments);
    return process.waitForStarted(30000);
  };
  auto listening = [&] {
    QLocalSocket probe;
    probe.connectToServer(QString::fromStdString(name));
    const bool up = probe.waitForConnected(1000);
    probe.abort();
    return up;
  };
  auto stored = [&](const std::string& path) {
    const json list = Stored();
    if (!list.is_object()) return false;
    for (const json& row : list.value("rows", json::array()))
      if (row.value("source", "") == path) return true;
    return false;
  };

  QProcess first;
  ASSERT_TRUE(start(first, {}));
  ASSERT_TRUE(WaitFor([&] { return listening() || first.state() == QProcess::NotRunning; }, 60000));
  ASSERT_EQ(first.state(), QProcess::Running) << first.readAllStandardError().toStdString();

  QProcess second;
  ASSERT_TRUE(start(second, {"one.avi"}));  // relative to its own working folder
  ASSERT_TRUE(second.waitForFinished(60000));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  EXPECT_TRUE(WaitFor([&] { return stored(clip1); }, 60000)) << testing::ReadBytes(ListFile());
  EXPECT_EQ(first.state(), QProcess::Running);

  // A crash: the socket stays, nobody answers on it.
  first.kill();
  ASSERT_TRUE(first.waitForFinished(30000));
  ASSERT_TRUE(fs::exists(fs::symlink_status(name)));
  QProcess third;
  ASSERT_TRUE(start(third, {}));
  ASSERT_TRUE(WaitFor([&] { return listening() || third.state() == QProcess::NotRunning; }, 60000));
  ASSERT_EQ(third.state(), QProcess::Running) << "the start after a crash did not stay";
  QProcess fourth;
  ASSERT_TRUE(start(fourth, {QString::fromStdString(clip2)}));
  ASSERT_TRUE(fourth.waitForFinished(60000));
  EXPECT_EQ(fourth.exitCode(), 0);
  // The third restored the first's list and took the fourth's file.
  EXPECT_TRUE(WaitFor([&] { return stored(clip1) && stored(clip2); }, 60000))
      << testing::ReadBytes(ListFile());
  third.kill();
  third.waitForFinished(30000);
}

}  // namespace
}  // namespace orvo

int main(int argc, char** argv) {
  return orvo::testing::RunWidgetTests<orvo::TOrvoApplication>(argc, argv);
}
