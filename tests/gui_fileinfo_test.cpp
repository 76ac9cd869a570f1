// The file information window opened from the list menu on generated files: the fields of a
// clip with sound, a clip without, a sound-only file, the list's first row taken when none is
// selected, file names of 45 and 46 characters, reuse of the window, and every colour scheme.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/FileInfo.h"
#include "app/Skins.h"
#include "gui/app/WinMain.h"
#include "gui/app/dialogs/WinFileInfo.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/SkinStyle.h"
#include "support/main_window_fixture.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using testing::WaitFor;

// Builds a one-second 640x480 clip at 25 frames per second. The callers pass an empty encoder name
// for the stream a file should lack. One second at 25 frames is where the tests' expected total of
// 25 frames comes from.
testing::TestMediaSpec Recipe(const std::string& container, const std::string& video,
                              const std::string& audio) {
  testing::TestMediaSpec recipe;
  recipe.container = container;
  recipe.videoEncoder = video;
  recipe.audioEncoder = audio;
  recipe.width = 640;
  recipe.height = 480;
  recipe.frameRate = {25, 1};
  recipe.seconds = 1.0;
  return recipe;
}
// The three files cover the three stream makeups the window must handle: pictures with sound
// (AVI), pictures alone (Matroska) and sound alone (WAV).
std::string WithSound() { return testing::MediaOnce("fi_av.avi", Recipe("avi", "mpeg4", "mp2")); }
std::string Silent() { return testing::MediaOnce("fi_v.mkv", Recipe("matroska", "mpeg4", "")); }
std::string SoundOnly() { return testing::MediaOnce("fi_a.wav", Recipe("wav", "", "pcm_s16le")); }

// The nine value fields in the window's order.
const char* const kValueEdits[] = {"edtFormat",      "edtResloution",   "edtBitRate",
                                   "edtFrameRate",   "edtTotalFrame",   "edtAudioForamt",
                                   "edtAudioBitRate", "edtSampleRate",  "edtChannel"};

// Builds on the fixture's main window. The helpers open the info window the way a user would, read
// its fields and close it with its button, so each test only states what it expects.
class FileInfoTest : public testing::MainWindowFixture {
 protected:
  // Opens the window through the list menu's "Video Infomation".
  TfrmFileInfo* OpenInfo() {
    // The menu is never popped up, so its aboutToShow is emitted by hand before the command's
    // enabled state is checked and the command is triggered.
    emit window_->ListMenu()->aboutToShow();
    QAction* command = Find<QAction>("lstInfo");
    EXPECT_TRUE(command->isEnabled());
    command->trigger();
    // The window is fetched from the main window after the trigger. A null result is reported
    // rather than dereferenced, and callers assert on it before going on.
    TfrmFileInfo* dialog = window_->FileInfoDialog();
    EXPECT_NE(dialog, nullptr);
    if (dialog) {
      EXPECT_TRUE(WaitFor([&] { return dialog->isVisible(); }));
    }
    return dialog;
  }
  QString Text(TfrmFileInfo* dialog, const char* name) const {
    // The value fields are line edits while the name and duration are labels, so a line edit is
    // looked for first and the label is the fallback.
    if (auto* edit = dialog->findChild<QLineEdit*>(name)) return edit->text();
    return Find<QLabel>(dialog, name)->text();
  }
  void CloseWithOk(TfrmFileInfo* dialog) {
    QTest::mouseClick(Find<QPushButton>(dialog, "btn1"), Qt::LeftButton);
    EXPECT_TRUE(WaitFor([&] { return !dialog->isVisible(); }));
  }
  // Only sets the list view's current index; the tests rely on the main window's selection
  // following it.
  void Select(int row) {
    window_->FileListView()->setCurrentIndex(window_->FileListView()->model()->index(row, 0));
  }
  // Both labels and all nine value fields must read empty, the state shown when there is no
  // picture to describe.
  void ExpectAllEmpty(TfrmFileInfo* dialog) {
    for (const char* name : {"lblSourceName", "lblFileLength"}) EXPECT_EQ(Text(dialog, name), "") << name;
    for (const char* name : kValueEdits) EXPECT_EQ(Text(dialog, name), "") << name;
  }
};

TEST_F(FileInfoTest, AClipWithSoundShowsItsContainerPictureAndSound) {
  OpenWindow();
  AddThroughDialog({WithSound()});
  Select(0);
  TfrmFileInfo* dialog = OpenInfo();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "File infomation");
  EXPECT_EQ(dialog->size(), QSize(420, 460));
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(Find<QGroupBox>(dialog, "grpbx1")->title(), "Video ");
  EXPECT_EQ(Find<QGroupBox>(dialog, "grpbx2")->title(), "Audio");
  const std::pair<const char*, const char*> captions[] = {
      {"lblFileName", "File Name:"},     {"lblDuration", "Duration:"},
      {"lblFormat", "Format:"},          {"lblResloution", "Resloution:"},
      {"lblBitRate", "Bit Rate:"},       {"lblFrameRate", "Frame Rate:"},
      {"lblTotalFrame", "Total Frame:"}, {"lblAudioForamt", "Format:"},
      {"lblAudioBitRate", "Bit Rate:"},  {"lblSampleRate", "Sample Rate:"},
      {"lblChannel", "Channel:"}};
  for (const auto& [name, text] : captions) EXPECT_EQ(Find<QLabel>(dialog, name)->text(), text) << name;
  EXPECT_EQ(Find<QPushButton>(dialog, "btn1")->text(), "&Ok");

  EXPECT_EQ(Text(dialog, "lblSourceName").toStdString(), ShortSourceName(WithSound()));
  // The clip lasts one second, so the duration starts "1.0", whatever further digits follow, and
  // ends with the unit.
  EXPECT_TRUE(Text(dialog, "lblFileLength").startsWith("1.0")) << Text(dialog, "lblFileLength").toStdString();
  EXPECT_TRUE(Text(dialog, "lblFileLength").endsWith(" Second"));
  EXPECT_EQ(Text(dialog, "edtFormat"), "avi");
  EXPECT_EQ(Text(dialog, "edtResloution"), "640x480");
  // What the container tells of the pictures' bit rate (a short AVI may not know it: 0).
  EXPECT_TRUE(QRegularExpression("^-?\\d+$").match(Text(dialog, "edtBitRate")).hasMatch())
      << Text(dialog, "edtBitRate").toStdString();
  EXPECT_EQ(Text(dialog, "edtFrameRate"), "25");
  EXPECT_EQ(Text(dialog, "edtTotalFrame"), "25");
  EXPECT_TRUE(Text(dialog, "edtAudioForamt").startsWith("mp2")) << Text(dialog, "edtAudioForamt").toStdString();
  EXPECT_FALSE(Text(dialog, "edtAudioForamt").contains(','));
  EXPECT_GT(Text(dialog, "edtAudioBitRate").toLongLong(), 0);
  EXPECT_EQ(Text(dialog, "edtSampleRate"), "44100");
  EXPECT_EQ(Text(dialog, "edtChannel"), "2");
  // Only shown: every value field is read-only.
  for (const char* name : kValueEdits) EXPECT_TRUE(Find<QLineEdit>(dialog, name)->isReadOnly()) << name;

  // The window holds the file while it is open and lets go when it closes.
  EXPECT_EQ(dialog->Probe().Component().TasksCount(), 1);
  CloseWithOk(dialog);
  EXPECT_EQ(dialog->Probe().Component().TasksCount(), 0);
  EXPECT_EQ(dialog->Probe().Component().Probe().FormatContext(), nullptr);
}

TEST_F(FileInfoTest, EachOpeningShowsTheSelectedRowInTheSameWindow) {
  OpenWindow();
  AddThroughDialog({WithSound(), Silent(), SoundOnly()});
  ASSERT_EQ(window_->Files().Count(), 3);

  // Nothing selected: the first row is selected, focused and shown.
  window_->FileListView()->setCurrentIndex(QModelIndex());
  // With no current index, nothing is selected (-1). Opening must then pick row 0 itself.
  ASSERT_EQ(window_->Files().Selected(), -1);
  // Called directly rather than through the menu, so the empty-selection path is reached without
  // the menu's own checks.
  window_->OpenFileInfo();
  TfrmFileInfo* dialog = window_->FileInfoDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return dialog->isVisible(); }));
  EXPECT_EQ(window_->Files().Selected(), 0);
  EXPECT_EQ(window_->FileListView()->currentIndex().row(), 0);
  EXPECT_EQ(Text(dialog, "edtSampleRate"), "44100");
  CloseWithOk(dialog);

  // Pictures without sound: the sound fields are empty, nothing of the first file lingers.
  Select(1);
  // The same window object comes back on each opening; only its fields are refilled.
  ASSERT_EQ(OpenInfo(), dialog);
  EXPECT_EQ(Text(dialog, "lblSourceName").toStdString(), ShortSourceName(Silent()));
  // The Matroska demuxer names itself with both formats, comma included, and the field shows that
  // name unchanged.
  EXPECT_EQ(Text(dialog, "edtFormat"), "matroska,webm");
  EXPECT_EQ(Text(dialog, "edtResloution"), "640x480");
  EXPECT_EQ(Text(dialog, "edtFrameRate"), "25");
  for (const char* name : {"edtAudioForamt", "edtAudioBitRate", "edtSampleRate", "edtChannel"})
    EXPECT_EQ(Text(dialog, name), "") << name;
  // Escape closes the window as well, and the file is released just as after "&Ok".
  QTest::keyClick(dialog, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return !dialog->isVisible(); }));
  EXPECT_EQ(dialog->Probe().Component().TasksCount(), 0);

  // Sound only: the window is about pictures, so nothing at all is shown.
  Select(2);
  // A sound-only file fills no field at all, not even the name or duration.
  ASSERT_EQ(OpenInfo(), dialog);
  ExpectAllEmpty(dialog);
  CloseWithOk(dialog);
}

TEST_F(FileInfoTest, AnEmptyListAndAVanishedFileShowEmptyFields) {
  OpenWindow();
  window_->OpenFileInfo();
  TfrmFileInfo* dialog = window_->FileInfoDialog();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return dialog->isVisible(); }));
  ExpectAllEmpty(dialog);
  CloseWithOk(dialog);

  // A file removed after it was added: the probe fails and the fields stay empty.
  const std::string copy = testing::MediaPath("fi_gone.avi");
  // The copy is added to the list and then deleted from disk. The row keeps its path, so probing
  // it fails and every field stays empty.
  std::filesystem::copy_file(WithSound(), copy, std::filesystem::copy_options::overwrite_existing);
  AddThroughDialog({copy});
  std::filesystem::remove(copy);
  Select(0);
  ASSERT_EQ(OpenInfo(), dialog);
  ExpectAllEmpty(dialog);
  CloseWithOk(dialog);
}

TEST_F(FileInfoTest, NamesOfFortyFiveCharactersAreShownWholeLongerOnesShortened) {
  // mkdtemp fills the six X's in place. The path is 13 characters, and 14 with the slash appended
  // below.
  char folderName[] = "/tmp/oiXXXXXX";
  ASSERT_NE(mkdtemp(folderName), nullptr);
  const std::string folder = std::string(folderName) + "/";  // 14 characters
  // 14 + 27 + 4 = 45 and 14 + 28 + 4 = 46, which puts the two names on either side of the length
  // at which shortening starts.
  const std::string name45 = folder + std::string(45 - 14 - 4, 'a') + ".avi";
  const std::string name46 = folder + std::string(46 - 14 - 4, 'b') + ".avi";
  ASSERT_EQ(name45.size(), 45u);
  ASSERT_EQ(name46.size(), 46u);
  for (const std::string& name : {name45, name46}) std::filesystem::copy_file(WithSound(), name);

  OpenWindow();
  AddThroughDialog({name45, name46});
  ASSERT_EQ(window_->Files().Count(), 2);
  Select(0);
  TfrmFileInfo* dialog = OpenInfo();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Text(dialog, "lblSourceName").toStdString(), name45);
  CloseWithOk(dialog);
  Select(1);
  ASSERT_EQ(OpenInfo(), dialog);
  // A 46-character name is cut to its first 40 characters, followed by "..." and the extension,
  // then two spaces.
  EXPECT_EQ(Text(dialog, "lblSourceName").toStdString(), name46.substr(0, 40) + "...avi  ");
  // The whole name is a hover away.
  EXPECT_EQ(Find<QLabel>(dialog, "lblSourceName")->toolTip().toStdString(), name46);
  EXPECT_EQ(Text(dialog, "edtResloution"), "640x480");
  CloseWithOk(dialog);
  // Removes the temporary folder together with both copies made in it.
  std::filesystem::remove_all(folderName);
}

TEST_F(FileInfoTest, EveryColourSchemeIsRendered) {
  const QString screens = QString(ORVO_SCREENS_DIR);
  QDir().mkpath(screens);
  OpenWindow();
  AddThroughDialog({WithSound()});
  Select(0);
  // Each scheme is applied to the main window before opening, and the info window must pick up
  // that scheme's window colour.
  for (int skin = 0; skin < kSkinCount; ++skin) {
    window_->SelectSkin(skin);
    TfrmFileInfo* dialog = OpenInfo();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->palette().color(QPalette::Window), ToQColor(SkinScheme(skin).Window)) << skin;
    EXPECT_EQ(Text(dialog, "edtResloution"), "640x480");
    // One picture per scheme, numbered by its index, so the files of different schemes don't
    // overwrite one another.
    EXPECT_TRUE(dialog->grab().toImage().save(screens + QString("/fileinfo_skin%1.png").arg(skin)));
    CloseWithOk(dialog);
  }
}

}  // namespace
}  // namespace orvo
