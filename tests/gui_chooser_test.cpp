// The profile chooser and the Settings dialog driven through their widgets as a user would:
// mouse clicks on the arrow, the list and the buttons, typing into the boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/GlobalUnit.h"
#include "app/ProfileEditor.h"
#include "app/SettingsStore.h"
#include "gui/app/WinSettings.h"
#include "gui/widgets/ErrorHandler.h"
#include "gui/widgets/ProfileChooser.h"
#include "gui/widgets/SkinStyle.h"
#include "support/scripted_desktop.h"
#include "support/widget_tests.h"

namespace orvo {
namespace {

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A press and release in the list at a row, x pixels from its left edge.
void ClickRow(QListView* list, int row, int x) {
  const QRect rect = list->visualRect(list->model()->index(row, 0));
  ASSERT_TRUE(rect.isValid()) << "row " << row;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
}
// Pointer moves and double clicks go through the window, as the platform delivers them (a
// widget-level move would warp the shared cursor to whichever window lies under it).
QPoint InWindow(QWidget* widget, QPoint pos) {
  return widget->window()->windowHandle()->mapFromGlobal(widget->mapToGlobal(pos));
}
// Two moves within the row: the platform drops a move to where the pointer already is.
void HoverRow(QListView* list, int row) {
  const QPoint centre = list->visualRect(list->model()->index(row, 0)).center();
  for (QPoint pos : {centre - QPoint(0, 3), centre})
    QTest::mouseMove(list->window()->windowHandle(), InWindow(list->viewport(), pos));
}
void DoubleClick(QWidget* widget, QPoint pos) {
  QTest::mouseDClick(widget->window()->windowHandle(), Qt::LeftButton, {}, InWindow(widget, pos));
}

// The row drawn as the focused one; -1 when none is.
int SelectedRow(QListView* list) {
  const QModelIndexList rows = list->selectionModel()->selectedIndexes();
  return rows.size() == 1 ? rows.front().row() : -1;
}
QString RowText(QListView* list, int row) {
  return list->model()->index(row, 0).data().toString();
}

// A private settings file (and catalogue, when a test writes one) for each test.
class ChooserWidgets : public ::testing::Test {
 protected:
  std::string SettingsPath() const { return (folder_.path() + "/orvoswfconverter.ini").toStdString(); }
  std::string OwnCatalogue(const std::string& text) const {
    const std::string path = (folder_.path() + "/orvoswfformat.ini").toStdString();
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  static std::string ShippedCatalogue() { return TGlobalObject::FindFormatFile(); }
  std::string Setting(const std::string& section, const std::string& key) const {
    return TIniFile(SettingsPath()).ReadString(section, key, "<none>");
  }

  QTemporaryDir folder_;
};

// The main window's arrangement: the box and arrow at y 409 of the list's parent.
struct TMainHost {
  QWidget window;
  QLineEdit* box = new QLineEdit(&window);
  QToolButton* arrow = new QToolButton(&window);
  QPushButton* other = new QPushButton("Start", &window);
  TProfileChooser* chooser;

  explicit TMainHost(const std::string& settings) {
    window.resize(560, 460);
    box->setObjectName("edt1");
    box->setGeometry(100, 409, 300, 22);
    arrow->setObjectName("imgbtn1");
    arrow->setArrowType(Qt::DownArrow);
    arrow->setGeometry(400, 409, 22, 22);
    other->setGeometry(10, 10, 80, 26);
    chooser = new TProfileChooser(TProfileChooser::TMode::Main, box, arrow, &window, settings);
    window.show();
    chooser->Fill();
    QApplication::processEvents();
  }
};

TEST_F(ChooserWidgets, MainChooserOpensExpandsChoosesAndCloses) {
  TMainHost host(SettingsPath());
  QListView* list = host.chooser->List();
  QSignalSpy chosen(host.chooser, &TProfileChooser::ProfileChosen);
  EXPECT_EQ(list->objectName(), "lst1");
  EXPECT_EQ(list->parentWidget(), &host.window);
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(host.box->text().toStdString(), "Apple iPod Video MPEG-4 Movie (*.mp4)");
  EXPECT_TRUE(host.box->isReadOnly());
  // Filled: five headers, (5 + 1) x 20 high, ending at y 409, as wide as box and arrow.
  EXPECT_EQ(list->geometry(), QRect(100, 409 - 120, 322, 120));

  QTest::mouseClick(host.arrow, Qt::LeftButton);
  ASSERT_TRUE(list->isVisible());
  EXPECT_EQ(list->geometry(), QRect(100, 407 - 120, 322, 120));
  EXPECT_EQ(SelectedRow(list), -1);  // the stored default names no row

  // Outside the expander column a header does nothing; inside it, it expands.
  ClickRow(list, 1, 60);
  EXPECT_EQ(list->model()->rowCount(), 5);
  ClickRow(list, 0, 8);
  ASSERT_EQ(list->model()->rowCount(), 7);
  EXPECT_EQ(RowText(list, 2).toStdString(), "Flash SWF Format (*.swf)");
  EXPECT_EQ(list->geometry(), QRect(100, 407 - 160, 322, 160));
  EXPECT_TRUE(list->isVisible());
  EXPECT_TRUE(chosen.isEmpty());

  // Hot tracking: the row under the pointer becomes the selected one.
  HoverRow(list, 3);
  EXPECT_EQ(SelectedRow(list), 3);

  ClickRow(list, 2, 60);
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(Setting(kSettingsSection, "FormatName"), "Flash SWF Format (*.swf)");
  EXPECT_EQ(Setting(kSettingsSection, "FormatCode"), "1");
  EXPECT_EQ(host.box->text().toStdString(), "Flash SWF Format (*.swf)");
  ASSERT_EQ(chosen.size(), 1);
  EXPECT_EQ(chosen[0][0].toInt(), 1);
  EXPECT_EQ(chosen[0][1].toString().toStdString(), "Flash SWF Format (*.swf)");
  EXPECT_EQ(host.chooser->CurrentCode(), 1);

  // A click on the box opens the list on the stored profile with the pointer on its row.
  QTest::mouseClick(host.box, Qt::LeftButton);
  ASSERT_TRUE(list->isVisible());
  EXPECT_EQ(SelectedRow(list), 2);
  EXPECT_EQ(list->viewport()->mapFromGlobal(QCursor::pos()),
            list->visualRect(list->model()->index(2, 0)).center());

  // A press on another control closes it; nothing is chosen.
  QTest::mouseClick(host.other, Qt::LeftButton);
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(chosen.size(), 1);

  // The expanded flash category is written only at the save point.
  EXPECT_EQ(Setting(kListStateSection, "0"), "<none>");
  host.chooser->SaveState();
  EXPECT_EQ(Setting(kListStateSection, "0"), "0");
  EXPECT_EQ(Setting(kListStateSection, "1"), "1");
}

TEST_F(ChooserWidgets, DoubleClickTogglesTheSelectedHeaderAndTheArrowClosesTheList) {
  TMainHost host(SettingsPath());
  QListView* list = host.chooser->List();
  QTest::mouseClick(host.arrow, Qt::LeftButton);
  ASSERT_TRUE(list->isVisible());
  const QPoint onVideoText(80, list->visualRect(list->model()->index(1, 0)).center().y());
  DoubleClick(list->viewport(), onVideoText);
  ASSERT_EQ(list->model()->rowCount(), 15);
  EXPECT_EQ(RowText(list, 2).toStdString(), "MPEG-1 Video (*.mpg)");
  EXPECT_EQ(RowText(list, 12).toStdString(), "General Audio formates");
  EXPECT_EQ(RowText(list, 14).toStdString(), "Modern Audio");
  // 15 rows: 320 high, ending at y 407.
  EXPECT_EQ(list->geometry(), QRect(100, 407 - 320, 322, 320));
  DoubleClick(list->viewport(), onVideoText);
  EXPECT_EQ(list->model()->rowCount(), 5);

  QTest::mouseClick(host.arrow, Qt::LeftButton);
  EXPECT_FALSE(list->isVisible());
}

// The dialog as the main window shows it; tests use show() in place of exec().
struct TSettingsHost {
  QWidget owner;
  TScriptedDesktop desktop;
  TfrmSettings dialog;
  QSignalSpy stored;

  TSettingsHost(const std::string& settings, const std::string& catalogue)
      : dialog(settings, catalogue, desktop, &owner), stored(&dialog, &TfrmSettings::Stored) {
    owner.setGeometry(100, 100, 800, 600);
    owner.show();
    dialog.show();
    QApplication::processEvents();
  }

  template <class T>
  T* Find(const char* name) {
    T* child = dialog.findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QComboBox* Box(const char* name) { return Find<QComboBox>(name); }
  QListView* List() { return Find<QListView>("lst1"); }

  // Opens the dialog's list, expands a category and clicks one of its profiles.
  void ChooseProfile(int category, const QString& name) {
    QTest::mouseClick(Find<QToolButton>("imgbtn1"), Qt::LeftButton);
    QListView* list = List();
    ASSERT_TRUE(list->isVisible());
    // The dialog's list opens downward from one pixel above the box's bottom edge.
    const QLineEdit* box = Find<QLineEdit>("edt1");
    EXPECT_EQ(list->y(), box->y() + box->height() - 1);
    EXPECT_EQ(list->x(), box->x());
    int header = -1;
    for (int row = 0; row < list->model()->rowCount(); ++row) {
      const QModelIndex index = list->model()->index(row, 0);
      if (index.data(TProfileListModel::CategoryRole).toBool() &&
          index.data(TProfileListModel::CodeRole).toInt() == category)
        header = row;
    }
    ASSERT_GE(header, 0);
    if (list->model()->index(header, 0).data(TProfileListModel::CollapsedRole).toBool())
      ClickRow(list, header, 8);
    int row = -1;
    for (int r = 0; r < list->model()->rowCount(); ++r)
      if (list->model()->index(r, 0).data().toString() == name) row = r;
    ASSERT_GE(row, 0) << name.toStdString();
    ClickRow(list, row, 60);
    ASSERT_FALSE(list->isVisible());
  }

  // Empties an editable box as a user would (all selected, Backspace) and types a text.
  void Retype(QComboBox* box, const QString& text) {
    box->setFocus();
    box->lineEdit()->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
  }
};

TEST_F(ChooserWidgets, SettingsOkStoresTheChosenProfileAndItsEditedBitRate) {
  ASSERT_TRUE(WriteFirstStartSettings(SettingsPath(), ShippedCatalogue()));
  TSettingsHost host(SettingsPath(), ShippedCatalogue());
  EXPECT_EQ(host.dialog.windowTitle(), "Settings");
  // Grown for the encoding group below the video and audio groups and its long captions.
  EXPECT_EQ(host.dialog.size(), QSize(540, 472));
  // Centred on the owner (within the window frame's few pixels).
  const QPoint offset = host.dialog.frameGeometry().center() - host.owner.frameGeometry().center();
  EXPECT_LE(offset.manhattanLength(), 6) << offset.x() << "," << offset.y();
  EXPECT_EQ(host.Find<QLineEdit>("edt1")->text().toStdString(), "Flash SWF Format (*.swf)");

  host.ChooseProfile(1, "AVI Video (*.avi)");
  EXPECT_EQ(host.Find<QLineEdit>("edt1")->text().toStdString(), "AVI Video (*.avi)");
  // The boxes now show the AVI profile's lists and stored choices.
  const TIniFile catalogue(ShippedCatalogue());
  QComboBox* bitRate = host.Box("cmbVideoBitRate");
  EXPECT_EQ(bitRate->count(), int(ReadCatalogueList(catalogue, 104, "VideoBitRate").Entries.size()));
  EXPECT_EQ(bitRate->currentIndex(), catalogue.ReadInteger("formatInfo104", "iVideoBitRate", 0));
  EXPECT_TRUE(bitRate->isEnabled());
  // Nothing is written before Ok.
  EXPECT_EQ(Setting(kSettingsSection, "FormatCode"), "1");

  host.Retype(bitRate, "1234");
  QTest::mouseClick(host.Find<QPushButton>("btnOk"), Qt::LeftButton);
  EXPECT_TRUE(host.desktop.Messages.empty());
  EXPECT_FALSE(host.dialog.isVisible());
  EXPECT_EQ(host.dialog.result(), QDialog::Accepted);
  EXPECT_EQ(host.stored.size(), 1);
  EXPECT_EQ(Setting("formatInfo104", "paraVideoBitRate"), "1234");
  EXPECT_EQ(Setting("formatInfo104", "iVideoBitRate"), "-1");
  EXPECT_EQ(Setting("formatInfo104", "Description"), "AVI Video (*.avi)");
  EXPECT_EQ(Setting(kSettingsSection, "FormatCode"), "104");
  EXPECT_EQ(Setting(kSettingsSection, "FormatName"), "AVI Video (*.avi)");
  EXPECT_EQ(Setting(kListStateSection, "1"), "0");

  // Shown again: the typed value comes back, and Default puts the catalogue's entry back.
  host.dialog.show();
  QApplication::processEvents();
  EXPECT_EQ(bitRate->currentText().toStdString(), "1234");
  EXPECT_EQ(bitRate->currentIndex(), -1);
  QTest::mouseClick(host.Find<QPushButton>("btnDefault"), Qt::LeftButton);
  EXPECT_EQ(bitRate->currentIndex(), catalogue.ReadInteger("formatInfo104", "iVideoBitRate", 0));
  EXPECT_EQ(Setting("formatInfo104", "paraVideoBitRate"), "1234");
}

TEST_F(ChooserWidgets, SettingsCancelAfterChangesLeavesTheFileUntouched) {
  ASSERT_TRUE(WriteFirstStartSettings(SettingsPath(), ShippedCatalogue()));
  const std::string before = ReadBytes(SettingsPath());
  TSettingsHost host(SettingsPath(), ShippedCatalogue());
  host.ChooseProfile(2, "MP3 MPEG Layer-3 Audio (*.mp3)");
  host.Retype(host.Box("cmbAudioBitRate"), "100");
  QTest::keyClick(host.Box("cmbVolume"), Qt::Key_Down);
  QTest::mouseClick(host.Find<QPushButton>("btnCancel"), Qt::LeftButton);
  EXPECT_FALSE(host.dialog.isVisible());
  EXPECT_EQ(host.dialog.result(), QDialog::Rejected);
  EXPECT_TRUE(host.stored.isEmpty());
  EXPECT_EQ(ReadBytes(SettingsPath()), before);
}

TEST_F(ChooserWidgets, SettingsTypingIsFilteredAndLeftBoxesAreChecked) {
  ASSERT_TRUE(WriteFirstStartSettings(SettingsPath(), ShippedCatalogue()));
  TSettingsHost host(SettingsPath(), ShippedCatalogue());
  QComboBox* size = host.Box("cmbVideoSize");
  QComboBox* bitRate = host.Box("cmbVideoBitRate");

  // A second "x" is refused with a beep; the box keeps what was typed.
  host.Retype(size, "641xx480");
  EXPECT_EQ(size->currentText().toStdString(), "641x480");
  EXPECT_EQ(host.desktop.Beeps, 1);
  EXPECT_TRUE(host.desktop.Messages.empty());

  // Leaving the box corrects the odd width.
  QTest::mouseClick(bitRate, Qt::LeftButton);
  ASSERT_EQ(host.desktop.Messages.size(), 1u);
  EXPECT_EQ(host.desktop.Messages[0].Caption, "Input Error!");
  EXPECT_EQ(host.desktop.Messages[0].Text,
            "Frame Size must be a multiple of 2.\nThe correct value:640x480");
  EXPECT_EQ(size->currentText().toStdString(), "640x480");

  // A letter in a bit-rate box is refused with a message and a beep.
  host.Retype(bitRate, "9a");
  EXPECT_EQ(bitRate->currentText().toStdString(), "9");
  ASSERT_EQ(host.desktop.Messages.size(), 2u);
  EXPECT_EQ(host.desktop.Messages[1].Text, "Please enter numerical.");
  EXPECT_EQ(host.desktop.Beeps, 2);

  // An empty sample rate is no number: the second entry takes its place when the box is left.
  QComboBox* sampleRate = host.Box("cmbSamplerate");
  host.Retype(sampleRate, "");
  QTest::keyClick(sampleRate, Qt::Key_Tab);
  ASSERT_EQ(host.desktop.Messages.size(), 3u);
  EXPECT_EQ(host.desktop.Messages[2].Text, "Audio SampleRate is not a valid value!");
  EXPECT_EQ(sampleRate->currentIndex(), 1);
  EXPECT_EQ(sampleRate->currentText(), sampleRate->itemText(1));

  QTest::mouseClick(host.Find<QPushButton>("btnOk"), Qt::LeftButton);
  EXPECT_EQ(Setting("formatInfo1", "paraVideoSize"), "640x480");
  EXPECT_EQ(Setting("formatInfo1", "paraVideoBitRate"), "9");
  EXPECT_EQ(Setting("formatInfo1", "iVideoBitRate"), "-1");
  EXPECT_EQ(Setting("formatInfo1", "iSampleRate"), "1");
}

TEST_F(ChooserWidgets, SettingsAudioProfileShowsTheVideoGroupDisabled) {
  ASSERT_TRUE(WriteFirstStartSettings(SettingsPath(), ShippedCatalogue()));
  TSettingsHost host(SettingsPath(), ShippedCatalogue());
  const char* video[] = {"cmbVideoSize", "cmbVideoBitRate", "cmbVideoEncoder", "cmbFrameRate", "cmbZoom"};
  const char* audio[] = {"cmbSamplerate", "cmbAudioBitRate", "cmbAudioEncoder", "cmbChannel", "cmbVolume"};
  for (const char* name : video) EXPECT_TRUE(host.Box(name)->isEnabled()) << name;
  host.ChooseProfile(2, "WAV - Waveform Audio (*.wav)");
  for (const char* name : video) {
    EXPECT_FALSE(host.Box(name)->isEnabled()) << name;
    EXPECT_EQ(host.Box(name)->palette().color(QPalette::Disabled, QPalette::Text), QColor(Qt::gray));
  }
  // The WAV profile has no audio bit-rate list: that box alone is disabled in its group.
  ASSERT_FALSE(ReadCatalogueList(TIniFile(ShippedCatalogue()), 204, "AudioBitRate").Enabled);
  for (const char* name : audio)
    EXPECT_EQ(host.Box(name)->isEnabled(), name != std::string("cmbAudioBitRate")) << name;
  EXPECT_EQ(host.Box("cmbVideoEncoder")->count(), 0);
}

TEST_F(ChooserWidgets, SettingsGsmStoresItsFixedRateAndChannel) {
  const std::string catalogue = OwnCatalogue(
      "[formatInfo1]\nVideoSize=320x240\nVideoBitRate=400\nFrameRate=25\nVideoEncoder=swf\n"
      "AudioBitRate=32,64\nSampleRate=44100,22050\nAudioEncoder=mp3,GSM\n"
      "Channel=stereo 2 channels,mono 1 channel\nVolume=100%,200%\n");
  TSettingsHost host(SettingsPath(), catalogue);
  QComboBox* encoder = host.Box("cmbAudioEncoder");
  ASSERT_EQ(encoder->currentText().toStdString(), "mp3");
  encoder->setFocus();
  QTest::keyClick(encoder, Qt::Key_Down);
  ASSERT_EQ(encoder->currentText().toStdString(), "GSM");
  QTest::mouseClick(host.Find<QPushButton>("btnOk"), Qt::LeftButton);
  EXPECT_FALSE(host.dialog.isVisible());
  EXPECT_EQ(Setting("formatInfo1", "paraAudioEncoder"), "libgsm");
  EXPECT_EQ(Setting("formatInfo1", "paraSampleRate"), "8000");
  EXPECT_EQ(Setting("formatInfo1", "paraChannel"), "1");
  EXPECT_EQ(Setting("formatInfo1", "paraVolume"), "256");
}

TEST_F(ChooserWidgets, SettingsOkFailureIsReportedAndTheDialogStaysOpen) {
  // No volume list: the volume conversion fails during Ok.
  const std::string catalogue = OwnCatalogue(
      "[formatInfo1]\nVideoSize=320x240\nVideoBitRate=400\nFrameRate=25\nVideoEncoder=swf\n"
      "AudioBitRate=64\nSampleRate=44100\nAudioEncoder=mp3\nChannel=mono 1 channel\n");
  TSettingsHost host(SettingsPath(), catalogue);
  InstallErrorHandler(&host.desktop, "Orvo SWF Converter");
  QTest::mouseClick(host.Find<QPushButton>("btnOk"), Qt::LeftButton);
  InstallErrorHandler(nullptr, "");
  ASSERT_EQ(host.desktop.Messages.size(), 1u);
  EXPECT_EQ(host.desktop.Messages[0].Kind, TBoxKind::Error);
  EXPECT_TRUE(host.dialog.isVisible());
  EXPECT_TRUE(host.stored.isEmpty());
  // The keys before the failing step stay written; the current profile is not.
  EXPECT_EQ(Setting("formatInfo1", "paraVideoSize"), "320x240");
  EXPECT_EQ(Setting(kSettingsSection, "FormatCode"), "<none>");
  EXPECT_EQ(Setting(kListStateSection, "0"), "<none>");
}

// Pictures of the dialog with its list open, and of the main window's list, in every scheme.
TEST_F(ChooserWidgets, ScreensInEveryScheme) {
  ASSERT_TRUE(WriteFirstStartSettings(SettingsPath(), ShippedCatalogue()));
  const QString screens = ORVO_SCREENS_DIR;
  ASSERT_TRUE(QDir().mkpath(screens));
  for (int skin = 0; skin < kSkinCount; ++skin) {
    SetCurrentSkin(skin);
    {
      TSettingsHost host(SettingsPath(), ShippedCatalogue());
      const QImage closed = host.dialog.grab().toImage();
      ASSERT_FALSE(closed.isNull());
      EXPECT_TRUE(closed.save(screens + QString("/settings_skin%1.png").arg(skin)));
      QTest::mouseClick(host.Find<QToolButton>("imgbtn1"), Qt::LeftButton);
      ClickRow(host.List(), 1, 8);
      HoverRow(host.List(), 4);
      EXPECT_EQ(SelectedRow(host.List()), 4);
      const QImage open = host.dialog.grab().toImage();
      EXPECT_TRUE(open.save(screens + QString("/settings_list_skin%1.png").arg(skin)));
      // The list's own background colour, whatever the scheme.
      const QRect lastRow = host.List()->visualRect(host.List()->model()->index(2, 0));
      const QPoint inList = host.List()->viewport()->mapTo(&host.dialog, lastRow.topRight() + QPoint(-4, 1));
      EXPECT_EQ(open.pixelColor(inList), QColor(0xF6, 0xF7, 0xF8));
    }
    TMainHost main(SettingsPath());
    ApplySkin(&main.window, skin);
    QTest::mouseClick(main.arrow, Qt::LeftButton);
    ClickRow(main.chooser->List(), 0, 8);
    EXPECT_TRUE(main.window.grab().toImage().save(screens + QString("/main_list_skin%1.png").arg(skin)));
  }
  SetCurrentSkin(-1);
}

}  // namespace
}  // namespace orvo

int main(int argc, char** argv) {
  return orvo::testing::RunWidgetTests<QApplication>(argc, argv);
}
