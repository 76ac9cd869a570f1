// The main window driven as a user drives it: clicks and keys on the real widgets, with every
// box and file dialog answered by a scripted desktop.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <chrono>
#include <filesystem>
#include <functional>

#include "app/AppSession.h"
#include "app/SettingsStore.h"
#include "engine/FFmpeg.h"
#include "gui/app/WinMain.h"
#include "gui/app/WinSettings.h"
#include "gui/app/dialogs/WinAbout.h"
#include "gui/app/dialogs/WinCover.h"
#include "gui/widgets/ErrorHandler.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/ProfileChooser.h"
#include "gui/widgets/SkinStyle.h"
#include "support/main_window_fixture.h"
#include "support/scripted_desktop.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::MediaOnce;
using testing::MediaPath;

using testing::WaitFor;

std::string Clip(const std::string& name, double seconds) {
  return MediaOnce(name, testing::AviClip(160, 120, seconds));
}

using MainWindowTest = testing::MainWindowFixture;

TEST_F(MainWindowTest, FirstStartWritesTheSettingsAndShowsTheSwfProfile) {
  // The fixture starts without a settings file, so its existence after OpenWindow shows that the
  // first opening writes it.
  ASSERT_FALSE(fs::exists(Settings()));
  TfrmMain& window = OpenWindow();
  EXPECT_TRUE(fs::exists(Settings()));
  // A first start shows the SWF profile in edt1 and the default output folder in edDirectory.
  EXPECT_EQ(Find<QLineEdit>("edt1")->text().trimmed().toStdString(), "Flash SWF Format (*.swf)");
  EXPECT_EQ(window.windowTitle().toStdString(), "Orvo SWF Converter 3.600 ");
  EXPECT_EQ(Find<QLineEdit>("edDirectory")->text().toStdString(), DefaultOutputFolder());
  // The log view starts hidden on a fresh start.
  EXPECT_FALSE(window.LogView()->isVisible());
  // The design's size is the smallest; the window grows from there.
  EXPECT_GE(window.minimumWidth(), 770);
  EXPECT_GE(window.minimumHeight(), 475);
  // Resizing and then processing events lets the layout apply the new size before the file list's
  // width is read. The width must exceed 684, that is 484 plus 200, so the list takes up the extra
  // width.
  window.resize(1100, 700);
  QApplication::processEvents();
  EXPECT_GT(window.FileListView()->width(), 484 + 200);
}

TEST_F(MainWindowTest, AddedAndDroppedFilesBecomeRowsAndNonMediaIsSkipped) {
  OpenWindow();
  const std::string a = Clip("a.avi", 2.0), b = Clip("b.avi", 1.0);
  // A plain text file between the two clips must be skipped, while a and b keep their order as
  // rows 0 and 1.
  const std::string text = testing::WriteBytes(MediaPath("notes.txt"), "not a film");
  AddThroughDialog({a, text, b});
  ASSERT_EQ(desktop_.OpenFileFilters.size(), 1u);
  // Only one open dialog was shown, and its filter must contain the supported-formats group in the
  // pipe-separated filter form.
  EXPECT_NE(desktop_.OpenFileFilters[0].find("All Supported Video Formats|*.AVI;"), std::string::npos);
  ASSERT_EQ(window_->Files().Count(), 2);
  EXPECT_EQ(window_->Files().Row(0).Caption, a);
  EXPECT_EQ(Cell(0, 0), "a.avi");
  // For the two-second clip, columns 1 and 2 both read 2. Column 3 is the file's stem with
  // "_(new)" and the extension of the SWF profile shown at start.
  EXPECT_EQ(Cell(0, 1), "2");
  EXPECT_EQ(Cell(0, 2), "2");
  EXPECT_EQ(Cell(0, 3), "a_(new).swf");
  EXPECT_EQ(window_->Files().Row(1).Caption, b);
  EXPECT_EQ(Cell(1, 1), "1");

  // Two more dropped on the window.
  const std::string c = Clip("c.avi", 1.0), d = Clip("d.avi", 1.0);
  QMimeData data;
  // Two local file URLs make up the drag payload.
  data.setUrls({QUrl::fromLocalFile(QString::fromStdString(c)), QUrl::fromLocalFile(QString::fromStdString(d))});
  const QPoint at = window_->rect().center();
  // The enter event must be accepted, since Qt delivers a real drop only to a target that accepted
  // the drag.
  QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window_.get(), &drop);
  // The count is polled rather than read at once, so the test still passes if the dropped files
  // are added later from the event loop.
  ASSERT_TRUE(WaitFor([&] { return window_->Files().Count() == 4; }));
  EXPECT_EQ(window_->Files().Row(3).Caption, d);
  // Remove, Clear and Start follow the list.
  EXPECT_TRUE(Find<QToolButton>("btnRemove")->isEnabled());
  // Clearing the list also disables Remove and Start.
  QTest::mouseClick(Find<QToolButton>("btnClear"), Qt::LeftButton);
  EXPECT_EQ(window_->Files().Count(), 0);
  EXPECT_FALSE(Find<QToolButton>("btnRemove")->isEnabled());
  EXPECT_FALSE(Find<QPushButton>("btnStart2")->isEnabled());
}

TEST_F(MainWindowTest, ChooserOpensCollapsedExpandsAndStoresTheChosenProfile) {
  OpenWindow();
  // The chooser's list exists from the start but stays hidden until imgbtn1 is clicked.
  QListView* list = window_->Chooser()->List();
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->objectName(), "lst1");
  EXPECT_FALSE(list->isVisible());
  QTest::mouseClick(Find<QToolButton>("imgbtn1"), Qt::LeftButton);
  ASSERT_TRUE(list->isVisible());
  QAbstractItemModel* model = list->model();
  // Collapsed, the list holds five top-level rows in a list 120 pixels high.
  ASSERT_EQ(model->rowCount(), 5);
  EXPECT_EQ(list->height(), 120);
  // The list opens upward from the profile box, over the file list.
  const QPoint boxTop = Find<QLineEdit>("edt1")->mapTo(window_.get(), QPoint(0, 0));
  const QPoint listBottom = list->mapTo(window_.get(), QPoint(0, list->height()));
  // The list's bottom must lie within three pixels of the profile box's top, and its left edge
  // must match the box's.
  EXPECT_NEAR(listBottom.y(), boxTop.y(), 3);
  EXPECT_EQ(list->mapTo(window_.get(), QPoint(0, 0)).x(), boxTop.x());

  const QRect video = list->visualRect(model->index(1, 0));
  EXPECT_EQ(model->data(model->index(1, 0)).toString(), "General Video formates");
  // Clicking row 1, the General Video group, near its left edge expands it. The model grows from
  // five to fifteen rows, and row 5 becomes the H.264 profile.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(8, video.center().y()));
  ASSERT_EQ(model->rowCount(), 15);
  EXPECT_EQ(model->data(model->index(5, 0)).toString(), "H.264/MPEG-4 AVC Video (*.mp4)");

  const QRect h264 = list->visualRect(model->index(5, 0));
  // Choosing a profile closes the list, stores its code and name in the settings section at once,
  // and shows the name in edt1.
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, h264.center());
  EXPECT_FALSE(list->isVisible());
  TIniFile settings(Settings());
  EXPECT_EQ(settings.ReadString(kSettingsSection, "FormatCode", ""), "103");
  EXPECT_EQ(settings.ReadString(kSettingsSection, "FormatName", ""), "H.264/MPEG-4 AVC Video (*.mp4)");
  EXPECT_EQ(Find<QLineEdit>("edt1")->text().trimmed().toStdString(), "H.264/MPEG-4 AVC Video (*.mp4)");
  // A file added now is named for the chosen profile.
  AddThroughDialog({Clip("a.avi", 2.0)});
  // The new row's output name now takes the .mp4 extension of the chosen profile.
  EXPECT_EQ(Cell(0, 3), "a_(new).mp4");
}

TEST_F(MainWindowTest, SettingsDialogOkStoresAndCancelStoresNothing) {
  OpenWindow();
  TIniFile settings(Settings());
  // runDialog sets the bit-rate box and presses the named button in the settings dialog; the test
  // then reads the outcome from the settings file.
  auto runDialog = [&](const QString& bitRate, const char* button) {
    // The work is queued with a zero-delay timer before the click, so if the dialog runs its own
    // modal loop the timer fires inside it. bitRate and button are copied into the timer's lambda.
    QTimer::singleShot(0, [&, bitRate, button] {
      TfrmSettings* dialog = window_->SettingsDialog();
      ASSERT_NE(dialog, nullptr);
      ASSERT_TRUE(dialog->isVisible());
      auto* box = dialog->findChild<QComboBox*>("cmbVideoBitRate");
      ASSERT_NE(box, nullptr);
      box->setCurrentText(bitRate);
      QTest::mouseClick(dialog->findChild<QPushButton*>(button), Qt::LeftButton);
      // A dialog still open after the button is rejected, so the click that opened it can return.
      if (dialog->isVisible()) dialog->reject();
    });
    QTest::mouseClick(Find<QPushButton>("btnProfileSettings"), Qt::LeftButton);
  };
  runDialog("1234", "btnOk");
  // Ok writes the bit rate under the section of format 1.
  EXPECT_EQ(settings.ReadString(FormatSection(1), "paraVideoBitRate", ""), "1234");
  // Comparing the whole file byte for byte shows that Cancel writes nothing at all, not even
  // unchanged values.
  const std::string before = testing::ReadBytes(Settings());
  runDialog("999", "btnCancel");
  EXPECT_EQ(testing::ReadBytes(Settings()), before);
}

TEST_F(MainWindowTest, EditAndListMenusEnableRowCommandsOnlyForASelectedRow) {
  OpenWindow();
  // Emitting aboutToShow runs the menus' enabling handlers without the menus being shown.
  auto opened = [](QMenu* menu) { emit menu->aboutToShow(); };
  auto enabled = [this](const char* name) { return Find<QAction>(name)->isEnabled(); };
  opened(window_->EditMenu());
  opened(window_->ListMenu());
  for (const char* name : {"actCrop", "actTrim", "actWaterMark", "actCheckAll", "actUncheckAll",
                           "actReverseCheck", "lstCrop", "lstTrim", "lstWaterMark", "lstRemove",
                           "lstClear", "lstStart", "lstInfo"})
    EXPECT_FALSE(enabled(name)) << name;
  // With no rows, lstAdd is the only enabled command of those checked, and the watermark command
  // stays visible though disabled.
  EXPECT_TRUE(enabled("lstAdd"));
  EXPECT_TRUE(Find<QAction>("actWaterMark")->isVisible());

  AddThroughDialog({Clip("a.avi", 2.0), Clip("b.avi", 1.0)});
  // The menus are opened again so their handlers recompute the state for the two new rows.
  opened(window_->EditMenu());
  opened(window_->ListMenu());
  for (const char* name : {"actCrop", "actTrim", "actWaterMark", "actCheckAll", "lstCrop", "lstRemove",
                           "lstStart", "lstInfo", "lstAdd"})
    EXPECT_TRUE(enabled(name)) << name;
  // The check commands act on the list.
  Find<QAction>("actUncheckAll")->trigger();
  EXPECT_TRUE(window_->Files().CheckedRows().empty());
  // After Uncheck All leaves no checked rows, Reverse Check turns both rows back on, giving two.
  Find<QAction>("actReverseCheck")->trigger();
  EXPECT_EQ(window_->Files().CheckedRows().size(), 2u);
}

TEST_F(MainWindowTest, SkinChoiceSurvivesARestartAndUnknownIndexKeepsTheDesign) {
  OpenWindow();
  EXPECT_EQ(CurrentSkin(), 0);  // nothing stored: the first scheme
  // The skin menu's handler marks the current scheme's action, so actSkin0 is checked before any
  // choice.
  emit window_->SkinMenu()->aboutToShow();
  EXPECT_TRUE(Find<QAction>("actSkin0")->isChecked());
  Find<QAction>("actSkin3")->trigger();
  EXPECT_EQ(CurrentSkin(), 3);
  // Choosing scheme 3 stores skinIndex 3 at once and recolours the window palette with that
  // scheme's window colour.
  EXPECT_EQ(TIniFile(Settings()).ReadInteger(kSettingsSection, "skinIndex", -1), 3);
  EXPECT_EQ(window_->palette().color(QPalette::Window), ToQColor(SkinScheme(3).Window));
  CloseWindow();

  // The current skin is reset to -1 before reopening, so the 3 seen afterwards can only come from
  // the settings file.
  SetCurrentSkin(-1);
  OpenWindow();
  EXPECT_EQ(CurrentSkin(), 3);
  emit window_->SkinMenu()->aboutToShow();
  EXPECT_TRUE(Find<QAction>("actSkin3")->isChecked());
  EXPECT_FALSE(Find<QAction>("actSkin0")->isChecked());
  CloseWindow();

  // With the unknown index 9 stored, the window opens with current skin -1 and no style sheet.
  // SkinScheme(-1) then yields a scheme whose stripe is 0xEBEBEB.
  TIniFile(Settings()).WriteInteger(kSettingsSection, "skinIndex", 9);
  OpenWindow();
  EXPECT_EQ(CurrentSkin(), -1);
  EXPECT_TRUE(window_->styleSheet().isEmpty());
  EXPECT_EQ(SkinScheme(CurrentSkin()).Stripe, 0xEBEBEBu);
}

TEST_F(MainWindowTest, ExitAsksAndNoKeepsTheWindow) {
  OpenWindow();
  // One scripted No makes the exit question return false; the window asks exactly once and stays
  // open.
  desktop_.Answers = {false};
  QTest::mouseClick(Find<QToolButton>("btnExit"), Qt::LeftButton);
  ASSERT_EQ(desktop_.Questions.size(), 1u);
  EXPECT_EQ(desktop_.Questions[0], "Warning: Do you really want to exit?");
  EXPECT_TRUE(window_->isVisible());
  // Yes closes and saves the profile list's state.
  TIniFile(Settings()).DeleteKey(kListStateSection, "1");
  // The list-state key was deleted just before, so its presence afterwards proves that Yes on exit
  // wrote it.
  desktop_.Answers = {true};
  Find<QAction>("actExit")->trigger();
  EXPECT_FALSE(window_->isVisible());
  EXPECT_TRUE(TIniFile(Settings()).ValueExists(kListStateSection, "1"));
}

TEST_F(MainWindowTest, OutputFolderBrowsingRefusesShortAndUnwritableFolders) {
  OpenWindow();
  auto* box = Find<QLineEdit>("edDirectory");
  const std::string writable = (root_ / "out").string();
  fs::create_directories(writable);
  // The desktop answers the three folder dialogs in turn, one per click on btnBrows.
  desktop_.FolderAnswers = {writable, "/ab", "/proc"};
  QTest::mouseClick(Find<QPushButton>("btnBrows"), Qt::LeftButton);
  // A writable folder goes into the box and into the settings file at once.
  EXPECT_EQ(box->text().toStdString(), writable);
  EXPECT_EQ(ReadOutputDir(TIniFile(Settings())), writable);

  QTest::mouseClick(Find<QPushButton>("btnBrows"), Qt::LeftButton);
  // "/ab" is refused with a warning box, and the box keeps the writable folder chosen before.
  ASSERT_EQ(desktop_.Messages.size(), 1u);
  EXPECT_EQ(desktop_.Messages[0].Caption, "Warning");
  EXPECT_EQ(desktop_.Messages[0].Text, "The path /ab is not a valid directory.");
  EXPECT_EQ(box->text().toStdString(), writable);

  // A folder the process cannot write to brings a permission message. Unlike the refused path, it
  // resets the box to the default output folder.
  QTest::mouseClick(Find<QPushButton>("btnBrows"), Qt::LeftButton);
  ASSERT_EQ(desktop_.Messages.size(), 2u);
  EXPECT_NE(desktop_.Messages[1].Text.find(" .You don't have permission to write to directory:/proc"),
            std::string::npos);
  EXPECT_EQ(box->text().toStdString(), DefaultOutputFolder());

  // Open hands the folder now in the box, the default, to the desktop.
  QTest::mouseClick(Find<QPushButton>("btnOpen"), Qt::LeftButton);
  ASSERT_EQ(desktop_.OpenedFolders.size(), 1u);
  EXPECT_EQ(desktop_.OpenedFolders[0], DefaultOutputFolder());
}

TEST_F(MainWindowTest, HelpCommandsOpenTheirAddressesAndAboutShowsTitleAndVersion) {
  TfrmMain& window = OpenWindow();
  // Each help command opens the address that the window's globals give for it, in the order
  // triggered.
  Find<QAction>("actHelp")->trigger();
  Find<QAction>("actWebSite")->trigger();
  Find<QAction>("actSupport")->trigger();
  ASSERT_EQ(desktop_.OpenedUrls.size(), 3u);
  EXPECT_EQ(desktop_.OpenedUrls[0], window.Globals().HelpUrl());
  EXPECT_EQ(desktop_.OpenedUrls[1], window.Globals().WebSiteUrl());
  EXPECT_EQ(desktop_.OpenedUrls[2], window.Globals().SupportUrl());

  // The About window is driven from a zero-delay timer queued before it opens, so this runs even
  // if About has its own modal loop. Clicking the web-site label opens a fourth address, and btn1
  // closes the window.
  QTimer::singleShot(0, [&] {
    TfrmAbout* about = window.AboutWindow();
    ASSERT_NE(about, nullptr);
    EXPECT_EQ(about->windowTitle(), "About");
    EXPECT_EQ(about->findChild<QLabel*>("lblAppNameVer")->text(), "Orvo SWF Converter 3.600 ");
    QLabel* link = about->findChild<QLabel*>("lblWebSite");
    EXPECT_EQ(link->text().toStdString(), window.Globals().WebSiteUrl());
    QTest::mouseClick(link, Qt::LeftButton);
    QTest::mouseClick(about->findChild<QPushButton*>("btn1"), Qt::LeftButton);
  });
  Find<QAction>("actAbout")->trigger();
  // The link click adds one address to the three opened before.
  EXPECT_EQ(desktop_.OpenedUrls.size(), 4u);
  EXPECT_FALSE(window.AboutWindow()->isVisible());
}

// An object whose event handler raises, as a window's handler might.
class TThrowingObject : public QObject {
 public:
  // Raise must be set before a User event arrives, since calling an empty std::function throws
  // std::bad_function_call.
  std::function<void()> Raise;
  // Only User events reach Raise; every event then goes on to QObject::event.
  bool event(QEvent* e) override {
    if (e->type() == QEvent::User) Raise();
    return QObject::event(e);
  }
};

TEST(ErrorHandler, EngineErrorsAreWarningsOthersErrorsEndingInAPeriod) {
  TScriptedDesktop desktop;
  // The handler reports through the scripted desktop under the given caption. The call is repeated
  // with nullptr before desktop, a local, goes out of scope.
  InstallErrorHandler(&desktop, "Orvo SWF Converter");
  TThrowingObject object;
  QEvent event(QEvent::User);
  // Each exception is thrown inside sendEvent, where the installed handler turns it into a box.
  object.Raise = [] { throw FFmpegException("Invalid frame size"); };
  QApplication::sendEvent(&object, &event);
  object.Raise = [] { throw std::runtime_error("stoi: no conversion"); };
  QApplication::sendEvent(&object, &event);
  object.Raise = [] { throw std::runtime_error("Done."); };
  QApplication::sendEvent(&object, &event);
  InstallErrorHandler(nullptr, "");
  ASSERT_EQ(desktop.Messages.size(), 3u);
  // An FFmpegException becomes a warning and other exceptions become errors. A period is added
  // unless the text already ends with one, so "Done." stays as it is.
  EXPECT_EQ(desktop.Messages[0].Kind, TBoxKind::Warning);
  EXPECT_EQ(desktop.Messages[0].Caption, "Orvo SWF Converter");
  EXPECT_EQ(desktop.Messages[0].Text, "Invalid frame size.");
  EXPECT_EQ(desktop.Messages[1].Kind, TBoxKind::Error);
  EXPECT_EQ(desktop.Messages[1].Text, "stoi: no conversion.");
  EXPECT_EQ(desktop.Messages[2].Text, "Done.");
}

TEST(Splash, BuiltInPictureOrTheReplacementBesideTheProgramSizesTheWindow) {
  // The first cover is built before skin/swfcover.jpg is written, and must have the built-in
  // picture's 399 by 239 size with no title bar.
  const fs::path folder = fs::path(testing::TestMediaDir()) / "splash";
  fs::create_directories(folder);
  {
    TfrmCover cover(QString::fromStdString(folder.string()));
    cover.show();
    EXPECT_EQ(cover.size(), QSize(399, 239));
    EXPECT_FALSE(cover.windowFlags() & Qt::WindowTitleHint);
    // It closes on its timer once the main window shows.
    QWidget main;
    cover.SetMainWindow(&main);
    // While main is hidden the cover stays up; once main is shown, the same call closes it.
    cover.CloseOnceMainWindowShows();
    EXPECT_TRUE(cover.isVisible());
    main.show();
    cover.CloseOnceMainWindowShows();
    EXPECT_FALSE(cover.isVisible());
  }
  fs::create_directories(folder / "skin");
  QImage replacement(300, 200, QImage::Format_RGB32);
  replacement.fill(Qt::red);
  // A 300 by 200 JPEG saved as skin/swfcover.jpg in the given folder replaces the built-in picture
  // and sizes the window to match.
  ASSERT_TRUE(replacement.save(QString::fromStdString((folder / "skin" / "swfcover.jpg").string()), "JPEG"));
  TfrmCover cover(QString::fromStdString(folder.string()));
  cover.show();
  EXPECT_EQ(cover.size(), QSize(300, 200));
}

// Every window in every colour scheme, for a person to look at.
TEST_F(MainWindowTest, RendersEachWindowInEachSchemeToScreens) {
  // ORVO_SCREENS_DIR is a compile-time macro naming where the pictures go; mkpath creates that
  // folder if it is missing.
  const QString screens = QString(ORVO_SCREENS_DIR);
  QDir().mkpath(screens);
  OpenWindow();
  AddThroughDialog({Clip("a.avi", 2.0), Clip("b.avi", 1.0), Clip("c.avi", 1.0)});
  // Selecting row 1 puts a selected row into each picture.
  window_->FileListView()->setCurrentIndex(window_->FileListView()->model()->index(1, 0));
  TfrmAbout about(window_->Globals(), desktop_);
  // The About and splash windows are built once and reskinned on each pass, while the settings
  // dialog is built anew on each pass.
  TfrmCover cover(QDir::currentPath());
  for (int skin = 0; skin < kSkinCount; ++skin) {
    window_->SelectSkin(skin);
    // imgbtn1 opens the chooser list for the picture, and the second click below closes it before
    // the next scheme.
    QTest::mouseClick(Find<QToolButton>("imgbtn1"), Qt::LeftButton);
    QApplication::processEvents();
    // Spaces in the scheme name become underscores in the file names.
    const QString name = QString(SkinScheme(skin).Name).replace(' ', '_');
    const QImage shot = window_->grab().toImage();
    EXPECT_TRUE(shot.save(screens + "/main_" + name + ".png"));
    // The pixel at (2, 40) of the central widget must carry the scheme's window colour.
    EXPECT_EQ(shot.pixelColor(window_->centralWidget()->mapTo(window_.get(), QPoint(2, 40))),
              ToQColor(SkinScheme(skin).Window))
        << name.toStdString();
    QTest::mouseClick(Find<QToolButton>("imgbtn1"), Qt::LeftButton);

    // The settings dialog gets the settings path, the format file from the globals, the scripted
    // desktop, and the window as parent.
    TfrmSettings settings(Settings(), window_->Globals().FormatFile(), desktop_, window_.get());
    settings.show();
    QApplication::processEvents();
    EXPECT_TRUE(settings.grab().save(screens + "/settings_" + name + ".png"));
    settings.close();
    about.show();
    QApplication::processEvents();
    EXPECT_TRUE(about.grab().save(screens + "/about_" + name + ".png"));
    about.close();
    // The splash window is skinned directly with ApplySkin before its picture is taken.
    ApplySkin(&cover, skin);
    cover.show();
    EXPECT_TRUE(cover.grab().save(screens + "/splash_" + name + ".png"));
    cover.hide();
  }
}

}  // namespace
}  // namespace orvo
