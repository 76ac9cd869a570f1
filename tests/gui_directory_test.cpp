// The folder chooser driven through its tree and buttons, the folder checks that follow it, and
// the program started with files.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <set>

#include "app/FolderChooser.h"
#include "app/GlobalUnit.h"
#include "app/SettingsStore.h"
#include "gui/app/StartFiles.h"
#include "gui/app/dialogs/WinDirectory.h"
#include "gui/widgets/SkinStyle.h"
#include "platform/ini_file.h"
#include "support/main_window_fixture.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::WaitFor;

// Passed to every dialog as its caption text; the read-only test expects the refusal message box
// to carry exactly this caption.
constexpr char kTitle[] = "Orvo SWF Converter";

// Each test gets a folder `tree` under `root_` with exactly three children, which the helpers
// below expect: OpenTreeFolder waits for a row count of 3, so adding a folder here would make that
// wait time out.
class DirectoryTest : public testing::MainWindowFixture {
 protected:
  void SetUp() override {
    MainWindowFixture::SetUp();
    // The base SetUp runs first, before these folders are created under `root_`.
    for (const char* name : {"alpha", "beta", "gamma"}) fs::create_directories(root_ / "tree" / name);
  }
  std::string Tree(const std::string& name = "") const {
    // An empty name gives the `tree` folder itself; any other name gives that child. The strings
    // must match exactly, because the read-only set and SelectedPath comparisons are plain string
    // equality.
    return name.empty() ? (root_ / "tree").string() : (root_ / "tree" / name).string();
  }
  // The dialog over the scripted desktop; folders named in `readOnly` count as read-only media.
  std::unique_ptr<TfmDirectory> MakeDialog(std::set<std::string> readOnly = {}) {
    // The lambda captures `readOnly` by value, so the set outlives this call. It answers by exact
    // path lookup, so only folders spelled as Tree() spells them count as read-only.
    return std::make_unique<TfmDirectory>(
        desktop_, kTitle, nullptr,
        [readOnly](const std::string& folder) { return readOnly.count(folder) > 0; });
  }
  // Shows the tree folder's children in the dialog, once the model has read them.
  void OpenTreeFolder(TfmDirectory& dialog) {
    // The model fills its rows asynchronously. Selecting the path and expanding its index only
    // starts the read, so the wait below polls until all three children are present.
    dialog.SelectPath(Tree());
    QFileSystemModel* model = dialog.Model();
    const QModelIndex tree = model->index(QString::fromStdString(Tree()));
    dialog.Tree()->expand(tree);
    ASSERT_TRUE(WaitFor([&] { return model->rowCount(tree) == 3; }));
    // Sorting by the name column fixes the row order at alpha, beta, gamma. That lets the row list
    // comparison and the clicks rely on it.
    model->sort(0);
    QApplication::processEvents();
  }
  // Clicks the row of a folder in the tree with `button`.
  void ClickFolder(TfmDirectory& dialog, const std::string& folder, Qt::MouseButton button) {
    // An invalid index means the model has not loaded that path yet. The assertion stops the click
    // rather than sending it to the wrong place.
    const QModelIndex index = dialog.Model()->index(QString::fromStdString(folder));
    ASSERT_TRUE(index.isValid()) << folder;
    // Scrolling first keeps the row inside the viewport. Without it visualRect can be empty or lie
    // outside, and the click would miss.
    dialog.Tree()->scrollTo(index);
    QApplication::processEvents();
    const QRect rect = dialog.Tree()->visualRect(index);
    ASSERT_FALSE(rect.isEmpty()) << folder;
    // On the folder's icon and name start: long names make the row wider than the view.
    const QPoint point(std::max(rect.left(), 0) + 12, rect.center().y());
    ASSERT_TRUE(dialog.Tree()->viewport()->rect().contains(point));
    QTest::mouseClick(dialog.Tree()->viewport(), button, Qt::NoModifier, point);
  }
};

TEST_F(DirectoryTest, ShowsTheTreeAtTheRootWithItsControlsAndSize) {
  auto dialog = MakeDialog();
  dialog->show();
  EXPECT_EQ(dialog->windowTitle(), "Brows");
  EXPECT_EQ(Find<QLabel>(dialog.get(), "Label1")->text(), "Please select an output directory:");
  EXPECT_EQ(Find<QPushButton>(dialog.get(), "btnOk")->text(), "Ok");
  EXPECT_EQ(Find<QPushButton>(dialog.get(), "btnCancel")->text(), "Cancel");
  EXPECT_EQ(Find<QTreeView>(dialog.get(), "stview_selectdir"), dialog->Tree());
  EXPECT_EQ(dialog->size(), QSize(322, 351));
  EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMinimizeButtonHint);
  EXPECT_FALSE(dialog->windowFlags() & Qt::WindowMaximizeButtonHint);
  // A freshly shown dialog always starts at the root "/", whatever folder exists under `root_`.
  EXPECT_EQ(dialog->SelectedPath(), "/");
  EXPECT_TRUE(Find<QPushButton>(dialog.get(), "btnOk")->isEnabled());

  // Folders only, and no hidden ones: neither a file nor a dot folder becomes a row.
  testing::WriteBytes((root_ / "tree" / "clip.avi").string(), "not a clip");
  fs::create_directories(root_ / "tree" / ".hidden");
  OpenTreeFolder(*dialog);
  const QModelIndex tree = dialog->Model()->index(QString::fromStdString(Tree()));
  std::vector<std::string> rows;
  for (int row = 0; row < dialog->Model()->rowCount(tree); ++row)
    rows.push_back(dialog->Model()->index(row, 0, tree).data().toString().toStdString());
  EXPECT_EQ(rows, (std::vector<std::string>{"alpha", "beta", "gamma"}));

  // Every showing starts at the root again.
  dialog->SelectPath(Tree("beta"));
  dialog->hide();
  dialog->show();
  EXPECT_EQ(dialog->SelectedPath(), "/");
}

TEST_F(DirectoryTest, OkTakesTheClickedFolderAndCancelOrTheCloseBoxTakesNothing) {
  auto dialog = MakeDialog();
  dialog->show();
  OpenTreeFolder(*dialog);
  ClickFolder(*dialog, Tree("beta"), Qt::LeftButton);
  EXPECT_EQ(dialog->SelectedPath(), Tree("beta"));
  ClickFolder(*dialog, Tree("gamma"), Qt::RightButton);  // a right click selects too
  EXPECT_EQ(dialog->SelectedPath(), Tree("gamma"));
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "btnOk"), Qt::LeftButton);
  EXPECT_EQ(dialog->ChosenPath(), Tree("gamma"));
  EXPECT_EQ(dialog->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_TRUE(desktop_.Messages.empty());

  dialog->show();
  // Showing the dialog again does not clear the last Ok result. ChosenPath changes only on the
  // next Ok, Cancel or close.
  EXPECT_EQ(dialog->ChosenPath(), Tree("gamma"));  // kept until the next Ok or Cancel
  OpenTreeFolder(*dialog);
  ClickFolder(*dialog, Tree("alpha"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "btnCancel"), Qt::LeftButton);
  EXPECT_EQ(dialog->ChosenPath(), "");
  EXPECT_EQ(dialog->result(), QDialog::Rejected);
  EXPECT_FALSE(dialog->isVisible());

  dialog->show();
  OpenTreeFolder(*dialog);
  ClickFolder(*dialog, Tree("alpha"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "btnOk"), Qt::LeftButton);
  EXPECT_EQ(dialog->ChosenPath(), Tree("alpha"));
  dialog->show();
  // Closing through the window, like Cancel, empties ChosenPath even though a folder was taken by
  // Ok just before.
  dialog->close();  // the close box
  EXPECT_EQ(dialog->ChosenPath(), "");
}

TEST_F(DirectoryTest, OkWithoutASelectionIsDisabled) {
  auto dialog = MakeDialog();
  dialog->show();
  auto* ok = Find<QPushButton>(dialog.get(), "btnOk");
  // A path that does not exist selects nothing. SelectedPath is then empty and Ok stays disabled
  // until a real folder is clicked.
  dialog->SelectPath((root_ / "no such folder").string());
  EXPECT_EQ(dialog->SelectedPath(), "");
  EXPECT_FALSE(ok->isEnabled());
  OpenTreeFolder(*dialog);
  ClickFolder(*dialog, Tree("alpha"), Qt::LeftButton);
  EXPECT_TRUE(ok->isEnabled());
}

TEST_F(DirectoryTest, AFolderOnReadOnlyMediaIsRefusedAndTheDialogStaysOpen) {
  auto dialog = MakeDialog({Tree("beta")});
  dialog->show();
  OpenTreeFolder(*dialog);
  ClickFolder(*dialog, Tree("beta"), Qt::LeftButton);
  // Ok on a folder the predicate marks read-only leaves ChosenPath empty and keeps the dialog
  // open. It shows a single Information message instead.
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "btnOk"), Qt::LeftButton);
  EXPECT_EQ(dialog->ChosenPath(), "");
  EXPECT_TRUE(dialog->isVisible());
  ASSERT_EQ(desktop_.Messages.size(), 1u);
  EXPECT_EQ(desktop_.Messages[0].Kind, TBoxKind::Information);
  EXPECT_EQ(desktop_.Messages[0].Caption, kTitle);
  EXPECT_EQ(desktop_.Messages[0].Text,
            "Output folder cannot be located in CD-ROM.Please select another folder.");

  // Another folder is taken as usual.
  ClickFolder(*dialog, Tree("alpha"), Qt::LeftButton);
  QTest::mouseClick(Find<QPushButton>(dialog.get(), "btnOk"), Qt::LeftButton);
  EXPECT_EQ(dialog->ChosenPath(), Tree("alpha"));
  EXPECT_FALSE(dialog->isVisible());
  // Taking another folder afterwards adds no second message, so the count stays at one.
  EXPECT_EQ(desktop_.Messages.size(), 1u);
}

// A desktop whose folder chooser is the program's own dialog, shown modally as the program does.
class TDialogDesktop : public TScriptedDesktop {
 public:
  // Owned by the desktop and handed to RunFolderChooser on each call. The test later checks that
  // the same dialog object is reused between showings.
  std::unique_ptr<TfmDirectory> Dialog;
  std::string ChooseFolder(const std::string&) override { return RunFolderChooser(Dialog, *this); }
};

// While the chooser's modal loop runs: select `folder` and press Ok (Cancel when empty).
// `centre` receives where the dialog stood.
void AnswerChooser(const std::string& folder, QPoint* centre = nullptr) {
  // singleShot with 0 queues the callback, so it runs only once the modal loop of the next
  // ChooseWritableFolder call is spinning. It must therefore be called just before that call. The
  // ASSERT inside only leaves the lambda.
  QTimer::singleShot(0, [folder, centre] {
    auto* dialog = qobject_cast<TfmDirectory*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    if (centre) *centre = dialog->frameGeometry().center();
    if (folder.empty()) {
      QTest::mouseClick(dialog->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
      return;
    }
    dialog->SelectPath(folder);
    QTest::mouseClick(dialog->findChild<QPushButton*>("btnOk"), Qt::LeftButton);
  });
}

TEST_F(DirectoryTest, ChosenFoldersAreCheckedAndAnUnwritableOneGivesWayToTheHomeFolder) {
  TDialogDesktop desktop;
  const std::string settings = Settings();
  // The folder expected when a chosen folder cannot be written. It does not exist beforehand, and
  // the test checks that the fallback path creates it.
  const std::string fallback = (root_ / "home" / "duzezoredizore").string();

  // Asked from a window, the chooser stands over it.
  QWidget owner;
  owner.setGeometry(200, 150, 700, 500);
  owner.show();
  owner.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&owner));
  QPoint centre;
  AnswerChooser(Tree("alpha"), &centre);
  EXPECT_EQ(ChooseWritableFolder(desktop, settings, "SnapOutPutDir", Tree("beta")), Tree("alpha"));
  // The dialog's centre may differ from the owner's centre by a few pixels of frame rounding. A
  // Manhattan distance of at most 4 is accepted.
  EXPECT_LE((centre - owner.frameGeometry().center()).manhattanLength(), 4);
  owner.hide();
  EXPECT_EQ(TIniFile(settings).ReadString(kSettingsSection, "SnapOutPutDir", ""), Tree("alpha"));
  EXPECT_TRUE(desktop.Messages.empty());
  TfmDirectory* made = desktop.Dialog.get();

  // "/proc" takes no files, whoever runs the test.
  AnswerChooser("/proc");
  // An unwritable choice warns once with the login name. It returns the fallback folder, stores it
  // under the key and creates it.
  EXPECT_EQ(ChooseWritableFolder(desktop, settings, "SnapOutPutDir", Tree("alpha")), fallback);
  ASSERT_EQ(desktop.Messages.size(), 1u);
  EXPECT_EQ(desktop.Messages[0].Caption, "Warning");
  EXPECT_EQ(desktop.Messages[0].Text, "You login as " + TGlobalObject::GetLoginName() +
                                          " .You don't have permission to write to directory:/proc");
  EXPECT_EQ(TIniFile(settings).ReadString(kSettingsSection, "SnapOutPutDir", ""), fallback);
  EXPECT_TRUE(fs::is_directory(fallback));
  EXPECT_EQ(desktop.Dialog.get(), made);  // the dialog is kept between showings

  AnswerChooser("/");
  // Choosing "/" is refused as not a valid directory. The call returns an empty string and writes
  // no `OutPutDir` key at all.
  EXPECT_EQ(ChooseWritableFolder(desktop, settings, "OutPutDir", fallback), "");
  ASSERT_EQ(desktop.Messages.size(), 2u);
  EXPECT_EQ(desktop.Messages[1].Text, "The path / is not a valid directory.");
  EXPECT_FALSE(TIniFile(settings).ValueExists(kSettingsSection, "OutPutDir"));

  AnswerChooser("");
  // Cancel returns an empty string with no new message. The value stored earlier under
  // `SnapOutPutDir` stays as it was.
  EXPECT_EQ(ChooseWritableFolder(desktop, settings, "SnapOutPutDir", fallback), "");
  EXPECT_EQ(desktop.Messages.size(), 2u);
  EXPECT_EQ(TIniFile(settings).ReadString(kSettingsSection, "SnapOutPutDir", ""), fallback);
}

TEST_F(DirectoryTest, RendersInEveryColourScheme) {
  const QString screens = QString(ORVO_SCREENS_DIR);
  QDir().mkpath(screens);
  // Schemes 0 to 6. Each one must keep the fixed 322 x 351 size and is saved as a screenshot for
  // inspection.
  for (int skin = 0; skin <= 6; ++skin) {
    SetCurrentSkin(skin);
    auto dialog = MakeDialog();
    dialog->show();
    OpenTreeFolder(*dialog);
    ClickFolder(*dialog, Tree("beta"), Qt::LeftButton);
    QApplication::processEvents();
    const QImage shot = dialog->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(322, 351));
    EXPECT_TRUE(shot.save(screens + QString("/directory_skin%1.png").arg(skin)));
  }
}

TEST_F(DirectoryTest, TheProgramStartedWithFilesListsThem) {
  const std::string first = testing::MediaOnce("start_a.avi", testing::AviClip(160, 120, 1.0));
  const std::string second = testing::MediaOnce("start_b.avi", testing::AviClip(160, 120, 1.0));
  // The clips are generated before the window opens, so their files exist when they are added.
  TfrmMain& window = OpenWindow();
  // The second named relative to the working folder, as a shell passes it.
  const QString saved = QDir::currentPath();
  // The working folder is changed only around AddStartFiles. A relative name is resolved against
  // the current folder at that call, and restoring it right after keeps later tests unaffected.
  QDir::setCurrent(QString::fromStdString(fs::path(second).parent_path().string()));
  bool added = false;
  // Adding happens asynchronously. The FilesAdded signal sets the flag that the wait below polls.
  QObject::connect(window.FileListView(), &TFileListView::FilesAdded, [&added](int) { added = true; });
  // The first argument is the program's own name and is not added. The remaining two become rows
  // in the order given.
  AddStartFiles(window, {"orvoswfconverter", QString::fromStdString(first),
                         QString::fromStdString(fs::path(second).filename().string())});
  QDir::setCurrent(saved);
  ASSERT_TRUE(WaitFor([&] { return added; }));
  ASSERT_EQ(window.FileListView()->model()->rowCount(), 2);
  EXPECT_EQ(window.Files().Row(0).Caption, first);
  EXPECT_EQ(window.Files().Row(1).Caption, second);

  // The program's name alone adds nothing.
  AddStartFiles(window, {"orvoswfconverter"});
  QApplication::processEvents();
  EXPECT_EQ(window.FileListView()->model()->rowCount(), 2);
}

}  // namespace
}  // namespace orvo
