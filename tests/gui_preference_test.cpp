// The preferences window opened from the Tools menu: what it shows of fresh and stored settings,
// the pairs that keep one box checked, the quality controls, Default with Cancel and with Ok,
// Open and Brows of the snapshot folder, reopening after Cancel, and every colour scheme.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <string>

#include "app/Preferences.h"
#include "app/Skins.h"
#include "app/SettingsStore.h"
#include "gui/app/WinMain.h"
#include "gui/app/dialogs/WinPreference.h"
#include "gui/widgets/SkinStyle.h"
#include "platform/ini_file.h"
#include "support/main_window_fixture.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using testing::WaitFor;

// Builds on the main-window fixture with helpers that open the preferences dialog, click its
// controls by object name, and read back the settings file.
class PreferenceTest : public testing::MainWindowFixture {
 protected:
  // Triggers actPreference and returns the window's dialog once it is visible, or nullptr. It
  // checks with EXPECT because gtest's ASSERT macros work only in functions returning void, so
  // callers ASSERT on the result.
  TfrmPreference* OpenPreference() {
    Find<QAction>("actPreference")->trigger();
    TfrmPreference* dialog = window_->PreferenceDialog();
    EXPECT_NE(dialog, nullptr);
    if (dialog) {
      // The dialog is polled until visible, since the tests go on working with it while it stays
      // open.
      EXPECT_TRUE(WaitFor([&] { return dialog->isVisible(); }));
    }
    return dialog;
  }
  template <class T>
  T* In(TfrmPreference* dialog, const char* name) const {
    // Finds a child of the dialog by type and object name through the fixture's Find.
    return Find<T>(dialog, name);
  }
  void Click(TfrmPreference* dialog, const char* name) {
    QWidget* control = In<QWidget>(dialog, name);
    // Check boxes and radio buttons react to a click on their indicator or text, at the left.
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, QPoint(8, control->height() / 2));
  }
  // Clicks the named button at its centre and waits until the dialog has hidden.
  void Close(TfrmPreference* dialog, const char* button) {
    QWidget* control = In<QWidget>(dialog, button);
    QTest::mouseClick(control, Qt::LeftButton, Qt::NoModifier, control->rect().center());
    EXPECT_TRUE(WaitFor([&] { return !dialog->isVisible(); }));
  }
  bool Checked(TfrmPreference* dialog, const char* name) const {
    return In<QAbstractButton>(dialog, name)->isChecked();
  }
  std::string Stored(const char* key) const {
    return TIniFile(Settings()).ReadString(kSettingsSection, key, "<none>");
  }
  // The home folder the dialog falls back to lies under the fixture's root_.
  std::string HomeFolder() const { return (root_ / "home" / "duzezoredizore").string(); }
  // Creates the named folder under root_ and returns its path.
  std::string MakeFolder(const char* name) const {
    const auto folder = root_ / name;
    std::filesystem::create_directories(folder);
    return folder.string();
  }
};

TEST_F(PreferenceTest, FreshSettingsShowTheHomeFolderEveryBoxQualityThirtyAndNormal) {
  OpenWindow();
  TfrmPreference* dialog = OpenPreference();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Preference");
  // The dialog opens modal at 480 by 390.
  EXPECT_EQ(dialog->size(), QSize(480, 390));
  EXPECT_TRUE(dialog->isModal());
  EXPECT_EQ(In<QGroupBox>(dialog, "grpbx2")->title(), "Snapshot");
  EXPECT_EQ(In<QGroupBox>(dialog, "rdGrpPriority")->title(), "Work priority");
  const std::pair<const char*, const char*> texts[] = {
      {"lbl1", "Snapshot folder:"},        {"lbl2", "Snapshot size:"},
      {"lbl3", "Snapshot format:"},        {"lbl4", "Jpg Compression Quality:"},
      {"lbl5", "(The higher the value, the better the image quality.)"},
      {"btnOpen", "&Open"},                {"btnBrows", "&Brows"},
      {"ckFullSize", "Full Size"},         {"ckSmallSize", "Small Size"},
      {"ckBmp", "BMP"},                    {"ckJpg", "JPG"},
      {"rdIdle", "Idle"},                  {"rdNormal", "Normal"},
      {"rdLower", "Lower"},                {"rdLowest", "Lowest"},
      {"btnDefault", "&Default"},          {"btnOk", "&Ok"},
      {"btnCancel", "&Cancel"}};
  // Each name must be a label or a button; any other widget type would make the second cast null.
  for (const auto& [name, text] : texts) {
    QWidget* control = In<QWidget>(dialog, name);
    if (auto* label = qobject_cast<QLabel*>(control))
      EXPECT_EQ(label->text(), text) << name;
    else
      EXPECT_EQ(qobject_cast<QAbstractButton*>(control)->text(), text) << name;
  }
  // The snapshot folder box is read-only, so the folder changes only through Brows or Default.
  EXPECT_EQ(In<QLineEdit>(dialog, "edtSnapDirectory")->text().toStdString(), HomeFolder());
  EXPECT_TRUE(In<QLineEdit>(dialog, "edtSnapDirectory")->isReadOnly());
  // All four snapshot boxes start checked.
  for (const char* box : {"ckFullSize", "ckSmallSize", "ckBmp", "ckJpg"}) EXPECT_TRUE(Checked(dialog, box)) << box;
  // The slider and spin box start at 30, and the slider is enabled because JPG starts checked.
  EXPECT_EQ(In<QSlider>(dialog, "trcCmp")->value(), 30);
  EXPECT_EQ(In<QSpinBox>(dialog, "spedCmp")->value(), 30);
  EXPECT_TRUE(In<QSlider>(dialog, "trcCmp")->isEnabled());
  EXPECT_TRUE(Checked(dialog, "rdNormal"));
  // The quality hint, eight lines.
  EXPECT_EQ(In<QSpinBox>(dialog, "spedCmp")->toolTip().split('\n').size(), 8);
  Close(dialog, "btnCancel");
}

TEST_F(PreferenceTest, OneBoxOfEachPairStaysCheckedAndJpegDrivesTheQuality) {
  OpenWindow();
  TfrmPreference* dialog = OpenPreference();
  ASSERT_NE(dialog, nullptr);
  struct Pair {
    const char* first;
    const char* second;
  };
  // Both boxes of each pair start checked. First goes off; second, now alone, stays on; first goes
  // back on; second now goes off; first, alone, refuses to go off. Each pair ends with the first
  // box checked and the second not.
  for (const Pair& pair : {Pair{"ckFullSize", "ckSmallSize"}, Pair{"ckBmp", "ckJpg"}}) {
    Click(dialog, pair.first);
    EXPECT_FALSE(Checked(dialog, pair.first)) << pair.first;
    // The last one checked cannot be unchecked...
    Click(dialog, pair.second);
    EXPECT_TRUE(Checked(dialog, pair.second)) << pair.second;
    // ...until its partner is checked again.
    Click(dialog, pair.first);
    Click(dialog, pair.second);
    EXPECT_TRUE(Checked(dialog, pair.first));
    EXPECT_FALSE(Checked(dialog, pair.second));
    Click(dialog, pair.first);
    EXPECT_TRUE(Checked(dialog, pair.first)) << pair.first;
  }
  // JPG is unchecked now: the quality controls rest.
  EXPECT_FALSE(In<QSlider>(dialog, "trcCmp")->isEnabled());
  EXPECT_FALSE(In<QSpinBox>(dialog, "spedCmp")->isEnabled());
  // Checking JPG again enables both quality controls.
  Click(dialog, "ckJpg");
  EXPECT_TRUE(In<QSlider>(dialog, "trcCmp")->isEnabled());
  EXPECT_TRUE(In<QSpinBox>(dialog, "spedCmp")->isEnabled());
  Close(dialog, "btnCancel");
}

TEST_F(PreferenceTest, SliderAndSpinFollowEachOtherAndTheSpinTakesNoTyping) {
  OpenWindow();
  TfrmPreference* dialog = OpenPreference();
  ASSERT_NE(dialog, nullptr);
  auto* slider = In<QSlider>(dialog, "trcCmp");
  auto* spin = In<QSpinBox>(dialog, "spedCmp");
  slider->setFocus();
  // PageUp moves the slider from 30 to 40 and the spin box follows; End then takes both to 100.
  QTest::keyClick(slider, Qt::Key_PageUp);
  EXPECT_EQ(slider->value(), 40);
  EXPECT_EQ(spin->value(), 40);
  QTest::keyClick(slider, Qt::Key_End);
  EXPECT_EQ(spin->value(), 100);
  spin->setFocus();
  // Down on the spin box gives 99, and the slider follows the other way.
  QTest::keyClick(spin, Qt::Key_Down);
  EXPECT_EQ(spin->value(), 99);
  EXPECT_EQ(slider->value(), 99);
  QTest::keyClick(spin, Qt::Key_Up);
  QTest::keyClick(spin, Qt::Key_Up);
  EXPECT_EQ(spin->value(), 100);  // the top holds
  // Typing a digit leaves 100 unchanged.
  QTest::keyClicks(spin, "5");
  EXPECT_EQ(spin->value(), 100);
  // Home on the slider gives 1, the lowest quality, on both controls.
  QTest::keyClick(slider, Qt::Key_Home);
  EXPECT_EQ(spin->value(), 1);
  Close(dialog, "btnCancel");
}

TEST_F(PreferenceTest, DefaultThenCancelLeavesTheFileAndReopeningShowsTheStoredValues) {
  const std::string shots = MakeFolder("shots");
  {
    // Small JPG snapshots at quality 85 with priority 0 are stored before the window opens.
    TIniFile settings(Settings());
    settings.WriteString(kSettingsSection, "SnapOutPutDir", shots);
    settings.WriteInteger(kSettingsSection, "snapSmallSize", 1);
    settings.WriteInteger(kSettingsSection, "snapFullSize", 0);
    settings.WriteInteger(kSettingsSection, "snapJpg", 1);
    settings.WriteInteger(kSettingsSection, "snapBmp", 0);
    settings.WriteInteger(kSettingsSection, "jpgCmp", 85);
    settings.WriteInteger(kSettingsSection, "priority", 0);
  }
  OpenWindow();
  const std::string before = testing::ReadBytes(Settings());
  // before holds the file as it is after the window has opened, so anything written at startup is
  // already in it.
  ASSERT_FALSE(before.empty());

  TfrmPreference* dialog = OpenPreference();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(In<QLineEdit>(dialog, "edtSnapDirectory")->text().toStdString(), shots);
  EXPECT_EQ(In<QSpinBox>(dialog, "spedCmp")->value(), 85);
  // Priority 0 is shown as Idle.
  EXPECT_TRUE(Checked(dialog, "rdIdle"));
  EXPECT_FALSE(Checked(dialog, "ckBmp"));

  // Default resets the controls to the home folder, full-size BMP, and quality 20 with the quality
  // controls disabled since JPG is off, plus Normal priority, but writes nothing.
  Click(dialog, "btnDefault");
  EXPECT_EQ(In<QLineEdit>(dialog, "edtSnapDirectory")->text().toStdString(), HomeFolder());
  EXPECT_TRUE(Checked(dialog, "ckFullSize"));
  EXPECT_FALSE(Checked(dialog, "ckSmallSize"));
  EXPECT_TRUE(Checked(dialog, "ckBmp"));
  EXPECT_FALSE(Checked(dialog, "ckJpg"));
  EXPECT_EQ(In<QSpinBox>(dialog, "spedCmp")->value(), 20);
  EXPECT_EQ(In<QSlider>(dialog, "trcCmp")->value(), 20);
  EXPECT_FALSE(In<QSlider>(dialog, "trcCmp")->isEnabled());
  EXPECT_TRUE(Checked(dialog, "rdNormal"));
  Click(dialog, "rdLowest");
  Close(dialog, "btnCancel");
  // Cancel after Default and Lowest leaves the file byte for byte as before.
  EXPECT_EQ(testing::ReadBytes(Settings()), before);

  // The abandoned changes are gone at the next opening.
  ASSERT_EQ(OpenPreference(), dialog);
  // The same dialog object is returned again, and it shows the stored values rather than the
  // abandoned ones.
  EXPECT_EQ(In<QLineEdit>(dialog, "edtSnapDirectory")->text().toStdString(), shots);
  EXPECT_EQ(In<QSpinBox>(dialog, "spedCmp")->value(), 85);
  EXPECT_TRUE(Checked(dialog, "rdIdle"));
  EXPECT_FALSE(Checked(dialog, "ckFullSize"));
  EXPECT_TRUE(Checked(dialog, "ckJpg"));
  // Escape also closes the dialog without writing.
  QTest::keyClick(dialog, Qt::Key_Escape);
  ASSERT_TRUE(WaitFor([&] { return !dialog->isVisible(); }));
  EXPECT_EQ(testing::ReadBytes(Settings()), before);
}

TEST_F(PreferenceTest, OkStoresWhatTheControlsHold) {
  OpenWindow();
  TfrmPreference* dialog = OpenPreference();
  ASSERT_NE(dialog, nullptr);
  Click(dialog, "btnDefault");
  Close(dialog, "btnOk");
  // Ok after Default stores each control: 1 and 0 for the boxes, 20 for quality, and 1 for Normal.
  EXPECT_EQ(Stored("SnapOutPutDir"), HomeFolder());
  EXPECT_EQ(Stored("snapFullSize"), "1");
  EXPECT_EQ(Stored("snapSmallSize"), "0");
  EXPECT_EQ(Stored("snapBmp"), "1");
  EXPECT_EQ(Stored("snapJpg"), "0");
  EXPECT_EQ(Stored("jpgCmp"), "20");
  EXPECT_EQ(Stored("priority"), "1");

  ASSERT_EQ(OpenPreference(), dialog);
  // JPG is checked first so that BMP can then be unchecked; checking Small Size leaves both size
  // boxes on.
  Click(dialog, "ckJpg");
  Click(dialog, "ckBmp");
  Click(dialog, "ckSmallSize");
  auto* spin = In<QSpinBox>(dialog, "spedCmp");
  spin->setFocus();
  // Five steps up from 20 give 25.
  for (int i = 0; i < 5; ++i) QTest::keyClick(spin, Qt::Key_Up);
  Click(dialog, "rdLower");
  Close(dialog, "btnOk");
  EXPECT_EQ(Stored("snapBmp"), "0");
  EXPECT_EQ(Stored("snapJpg"), "1");
  EXPECT_EQ(Stored("snapSmallSize"), "1");
  EXPECT_EQ(Stored("snapFullSize"), "1");
  EXPECT_EQ(Stored("jpgCmp"), "25");
  // Lower is stored as 2, after Idle as 0 and Normal as 1.
  EXPECT_EQ(Stored("priority"), "2");
  // The conversions read the priority the way it was stored.
  TThreadPriority priority = TThreadPriority::tpNormal;
  // ReadThreadPriority must succeed and map the stored 2 back to tpLower.
  ASSERT_TRUE(ReadThreadPriority(TIniFile(Settings()), priority));
  EXPECT_EQ(priority, TThreadPriority::tpLower);
}

// The spin box of conversions side by side: its caption, its range up to the cores, a stored
// value out of range shown clamped, Default, and Ok storing what it holds.
TEST_F(PreferenceTest, SimultaneousConversionsSpinShowsClampedValuesAndOkStoresIt) {
  // cores is the largest count allowed, and the spin box's maximum must equal it.
  const int cores = MaxSimultaneousConversions();
  OpenWindow();
  // The value is written after the window opens but before the dialog does, and cores + 5 must be
  // shown clamped to cores.
  TIniFile(Settings()).WriteInteger(kSettingsSection, "SimultaneousConversions", cores + 5);
  TfrmPreference* dialog = OpenPreference();
  ASSERT_NE(dialog, nullptr);
  auto* label = In<QLabel>(dialog, "lblSimultaneous");
  auto* spin = In<QSpinBox>(dialog, "spedSimultaneous");
  EXPECT_EQ(label->text(), "Simultaneous conversions");
  EXPECT_EQ(label->buddy(), spin);
  EXPECT_TRUE(spin->isVisible());
  EXPECT_EQ(spin->minimum(), 1);
  EXPECT_EQ(spin->maximum(), cores);
  EXPECT_EQ(spin->value(), cores);
  // The extra spin box does not change the dialog's 480 by 390 size.
  EXPECT_EQ(dialog->size(), QSize(480, 390));
  // Laid out inside the window, below the priorities and clear of the closing buttons.
  const QRect spinArea(spin->mapTo(dialog, QPoint(0, 0)), spin->size());
  // The spin box's area is mapped into dialog coordinates and compared with the geometry of the
  // priority group and the Ok button.
  const QRect priorities = In<QGroupBox>(dialog, "rdGrpPriority")->geometry();
  const QRect ok = In<QPushButton>(dialog, "btnOk")->geometry();
  EXPECT_TRUE(dialog->rect().contains(spinArea)) << spinArea.y();
  EXPECT_GE(spinArea.top(), priorities.bottom());
  EXPECT_LT(spinArea.bottom(), ok.top());

  // Default sets one conversion. One step up gives 2, or stays at 1 when cores is 1, hence
  // std::min.
  Click(dialog, "btnDefault");
  EXPECT_EQ(spin->value(), 1);
  spin->setFocus();
  QTest::keyClick(spin, Qt::Key_Up);
  const int chosen = std::min(2, cores);
  EXPECT_EQ(spin->value(), chosen);
  Close(dialog, "btnOk");
  EXPECT_EQ(Stored("SimultaneousConversions"), std::to_string(chosen));
  // ReadSimultaneousConversions must read back the same number from the file.
  EXPECT_EQ(ReadSimultaneousConversions(Settings()), chosen);

  // Stored out of range the other way: shown as one.
  TIniFile(Settings()).WriteInteger(kSettingsSection, "SimultaneousConversions", 0);
  // Zero, below the minimum, is shown as 1, while Cancel leaves the stored 0 untouched.
  ASSERT_EQ(OpenPreference(), dialog);
  EXPECT_EQ(spin->value(), 1);
  Close(dialog, "btnCancel");
  EXPECT_EQ(Stored("SimultaneousConversions"), "0");  // Cancel stores nothing
}

TEST_F(PreferenceTest, BrowsStoresAtOnceAndOpenOpensTheStoredFolder) {
  const std::string shots = MakeFolder("shots");
  const std::string chosen = MakeFolder("chosen");
  TIniFile(Settings()).WriteString(kSettingsSection, "SnapOutPutDir", shots);
  OpenWindow();
  TfrmPreference* dialog = OpenPreference();
  ASSERT_NE(dialog, nullptr);

  // Brows writes the chosen folder to the file at once, while the dialog stays open.
  desktop_.FolderAnswers = {chosen};
  QTest::mouseClick(In<QPushButton>(dialog, "btnBrows"), Qt::LeftButton);
  ASSERT_TRUE(dialog->isVisible());
  EXPECT_EQ(In<QLineEdit>(dialog, "edtSnapDirectory")->text().toStdString(), chosen);
  EXPECT_EQ(Stored("SnapOutPutDir"), chosen);

  // A folder that cannot be written: the login message, the home folder stored and shown.
  const std::string gone = (root_ / "gone").string();
  // gone is never created, and choosing it brings the permission message and the home folder.
  desktop_.FolderAnswers = {gone};
  QTest::mouseClick(In<QPushButton>(dialog, "btnBrows"), Qt::LeftButton);
  EXPECT_EQ(In<QLineEdit>(dialog, "edtSnapDirectory")->text().toStdString(), HomeFolder());
  EXPECT_EQ(Stored("SnapOutPutDir"), HomeFolder());
  ASSERT_FALSE(desktop_.Messages.empty());
  EXPECT_NE(desktop_.Messages.back().Text.find("You don't have permission to write to directory:" + gone),
            std::string::npos);

  // With a good folder chosen again, Open hands that stored folder to the desktop.
  desktop_.FolderAnswers = {chosen};
  QTest::mouseClick(In<QPushButton>(dialog, "btnBrows"), Qt::LeftButton);
  QTest::mouseClick(In<QPushButton>(dialog, "btnOpen"), Qt::LeftButton);
  ASSERT_EQ(desktop_.OpenedFolders.size(), 1u);
  EXPECT_EQ(desktop_.OpenedFolders[0], chosen);

  // Cancel does not take back a folder chosen with Brows.
  QTest::mouseClick(In<QPushButton>(dialog, "btnCancel"), Qt::LeftButton);
  // Cancel after Brows keeps the folder, since Brows had already written it.
  ASSERT_TRUE(WaitFor([&] { return !dialog->isVisible(); }));
  EXPECT_EQ(Stored("SnapOutPutDir"), chosen);
}

TEST_F(PreferenceTest, EveryColourSchemeIsRendered) {
  const QString screens = QString(ORVO_SCREENS_DIR);
  QDir().mkpath(screens);
  OpenWindow();
  // Each pass selects a scheme in the main window and opens the dialog, whose window colour must
  // match that scheme.
  for (int skin = 0; skin < kSkinCount; ++skin) {
    window_->SelectSkin(skin);
    TfrmPreference* dialog = OpenPreference();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->palette().color(QPalette::Window), ToQColor(SkinScheme(skin).Window)) << skin;
    // One box of a pair off, so both states are in the picture.
    Click(dialog, "ckSmallSize");
    EXPECT_TRUE(dialog->grab().toImage().save(screens + QString("/preference_skin%1.png").arg(skin)));
    // Cancel discards the click, so the next opening again starts with both size boxes checked.
    Close(dialog, "btnCancel");
  }
}

}  // namespace
}  // namespace orvo
