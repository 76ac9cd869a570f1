// The Settings dialog's encoding group driven through its widgets: rate control, the quality on
// the main encoder's scale, the speed preset and loudness, stored by "&Ok"; and the chooser's
// modern categories in the main window. Pictures of both go to screens/ of the build.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <memory>
#include <string>
#include <vector>

#include "app/EncoderControls.h"
#include "app/GlobalUnit.h"
#include "app/ProfileEditor.h"
#include "app/Skins.h"
#include "app/SettingsStore.h"
#include "gui/app/WinMain.h"
#include "gui/app/WinSettings.h"
#include "gui/widgets/ProfileChooser.h"
#include "gui/widgets/SkinStyle.h"
#include "support/main_window_fixture.h"
#include "support/widget_tests.h"

namespace orvo {
namespace {

constexpr char kHevc[] = "MP4 HEVC/H.265 (*.mp4)";
constexpr char kFlashVideo[] = "Flash Video Format (*.flv)";
constexpr char kMp3Vbr[] = "MP3 VBR V2 (*.mp3)";
constexpr int kModernVideo = 3;
constexpr int kModernAudio = 4;

void ClickRow(QListView* list, int row, int x) {
  const QRect rect = list->visualRect(list->model()->index(row, 0));
  ASSERT_TRUE(rect.isValid()) << "row " << row;
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
}

// The row of a category's header, -1 when the list has none.
int HeaderRow(QListView* list, int category) {
  for (int row = 0; row < list->model()->rowCount(); ++row) {
    const QModelIndex index = list->model()->index(row, 0);
    if (index.data(TProfileListModel::CategoryRole).toBool() &&
        index.data(TProfileListModel::CodeRole).toInt() == category)
      return row;
  }
  return -1;
}

// Expands a collapsed category with a click in its expander column.
void Expand(QListView* list, int category) {
  const int header = HeaderRow(list, category);
  ASSERT_GE(header, 0) << "category " << category;
  if (list->model()->index(header, 0).data(TProfileListModel::CollapsedRole).toBool())
    ClickRow(list, header, 8);
  ASSERT_FALSE(list->model()->index(HeaderRow(list, category), 0)
                   .data(TProfileListModel::CollapsedRole)
                   .toBool());
}

QStringList Entries(const QComboBox* box) {
  QStringList entries;
  for (int i = 0; i < box->count(); ++i) entries << box->itemText(i);
  return entries;
}

QStringList ToQt(const std::vector<std::string>& texts) {
  QStringList list;
  for (const std::string& text : texts) list << QString::fromStdString(text);
  return list;
}

class EncodingSettings : public testing::MainWindowFixture {
 protected:
  void TearDown() override {
    dialog_.reset();
    owner_.reset();
    SetCurrentSkin(-1);
    MainWindowFixture::TearDown();
  }

  static std::string Catalogue() { return TGlobalObject::FindFormatFile(); }
  std::string Setting(int code, const char* key) const {
    return TIniFile(Settings()).ReadString(FormatSection(code), key, "<none>");
  }

  // The dialog as the main window shows it, over the first start's settings (or the window's
  // own); show() in place of exec().
  TfrmSettings& OpenDialog(QWidget* owner = nullptr) {
    if (!std::filesystem::exists(Settings())) {
      EXPECT_TRUE(WriteFirstStartSettings(Settings(), Catalogue()));
    }
    if (!owner) {
      owner_ = std::make_unique<QWidget>();
      owner_->setGeometry(100, 100, 800, 600);
      owner_->show();
      owner = owner_.get();
    }
    dialog_ = std::make_unique<TfrmSettings>(Settings(), Catalogue(), desktop_, owner);
    dialog_->show();
    QApplication::processEvents();
    return *dialog_;
  }
  template <class T>
  T* Child(const char* name) {
    T* child = dialog_->findChild<T*>(name);
    EXPECT_NE(child, nullptr) << name;
    return child;
  }
  QComboBox* Box(const char* name) { return Child<QComboBox>(name); }
  QString Caption(const char* name) { return Child<QLabel>(name)->text(); }

  // Opens the dialog's list with its arrow, expands the category and clicks the profile.
  void ChooseProfile(int category, const QString& name) {
    QTest::mouseClick(Child<QToolButton>("imgbtn1"), Qt::LeftButton);
    QListView* list = Child<QListView>("lst1");
    ASSERT_TRUE(list->isVisible());
    ASSERT_NO_FATAL_FAILURE(Expand(list, category));
    int row = -1;
    for (int r = 0; r < list->model()->rowCount(); ++r)
      if (list->model()->index(r, 0).data().toString() == name) row = r;
    ASSERT_GE(row, 0) << name.toStdString();
    ClickRow(list, row, 60);
    ASSERT_FALSE(list->isVisible());
    ASSERT_EQ(Child<QLineEdit>("edt1")->text(), name);
  }

  // Opens a box's drop-down with a click and clicks the entry.
  void Pick(QComboBox* box, const QString& entry) {
    const int index = box->findText(entry);
    ASSERT_GE(index, 0) << entry.toStdString();
    // An editable box opens its list from the arrow at its right end.
    const QPoint arrow(box->width() - 8, box->height() / 2);
    QTest::mouseClick(box, Qt::LeftButton, {}, box->isEditable() ? arrow : box->rect().center());
    QAbstractItemView* view = box->view();
    ASSERT_TRUE(view->isVisible()) << box->objectName().toStdString();
    // A release soon after the press that opened the list is taken as part of that press.
    QTest::qWait(QApplication::doubleClickInterval() + 50);
    const QPoint centre = view->visualRect(view->model()->index(index, 0)).center();
    QTest::mouseMove(view->viewport(), centre);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
    ASSERT_TRUE(testing::WaitFor([view] { return !view->isVisible(); }, 2000));
    ASSERT_EQ(box->currentText(), entry) << box->objectName().toStdString();
  }

  // Empties an editable box as a user would and types a text.
  void Retype(QComboBox* box, const QString& text) {
    box->setFocus();
    box->lineEdit()->selectAll();
    QTest::keyClick(box, Qt::Key_Backspace);
    QTest::keyClicks(box, text);
  }

  std::unique_ptr<QWidget> owner_;
  std::unique_ptr<TfrmSettings> dialog_;
};

TEST_F(EncodingSettings, OkStoresTheHevcProfilesRateControlQualityPresetAndLoudness) {
  OpenDialog();
  ChooseProfile(kModernVideo, kHevc);
  EXPECT_EQ(Caption("lblQuality"), "CRF (0-51, lower is better):");
  EXPECT_EQ(Caption("lblPreset"), "Preset:");
  QComboBox* rate = Box("cmbRateControl");
  QComboBox* quality = Box("cmbQuality");
  QComboBox* preset = Box("cmbPreset");
  QComboBox* loudness = Box("cmbLoudness");
  EXPECT_EQ(Entries(rate), (QStringList{"Bit rate", "Constant quality"}));
  EXPECT_EQ(Entries(preset).front(), "Default");
  EXPECT_TRUE(Entries(preset).contains("veryslow"));
  EXPECT_EQ(Entries(loudness), (QStringList{"Off", "EBU R128 -23 LUFS (broadcast)",
                                            "EBU R128 -16 LUFS (streaming)"}));

  Pick(rate, "Bit rate");
  Pick(rate, "Constant quality");
  EXPECT_TRUE(quality->isEnabled());
  EXPECT_FALSE(Box("cmbVideoBitRate")->isEnabled());
  // A value between the offered entries is typed; leaving the box keeps it.
  Retype(quality, "25");
  Pick(preset, "slow");
  Pick(loudness, "EBU R128 -16 LUFS (streaming)");
  EXPECT_TRUE(desktop_.Messages.empty());
  QTest::mouseClick(Child<QPushButton>("btnOk"), Qt::LeftButton);
  EXPECT_TRUE(desktop_.Messages.empty());
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);

  EXPECT_EQ(Setting(301, "paraRateControl"), "quality");
  EXPECT_EQ(Setting(301, "paraQuality"), "25");
  EXPECT_EQ(Setting(301, "paraPreset"), "slow");
  EXPECT_EQ(Setting(301, "paraLoudness"), "-16");
  EXPECT_EQ(ReadFormatCode(TIniFile(Settings())), 301);

  // Shown again, the boxes read what was stored.
  dialog_->show();
  QApplication::processEvents();
  EXPECT_EQ(rate->currentText(), "Constant quality");
  EXPECT_EQ(quality->currentText(), "25");
  EXPECT_EQ(preset->currentText(), "slow");
  EXPECT_EQ(loudness->currentText(), "EBU R128 -16 LUFS (streaming)");
  EXPECT_TRUE(quality->isEnabled());
  EXPECT_FALSE(Box("cmbVideoBitRate")->isEnabled());

  // "&Default" brings back the catalogue's encoding choices; only "&Ok" would store them.
  Pick(rate, "Bit rate");
  QTest::mouseClick(Child<QPushButton>("btnDefault"), Qt::LeftButton);
  const TIniFile catalogue(Catalogue());
  EXPECT_EQ(rate->currentText(), "Constant quality");
  EXPECT_EQ(quality->currentText().toStdString(), catalogue.ReadString("formatInfo301", "Quality", ""));
  EXPECT_EQ(preset->currentText().toStdString(), catalogue.ReadString("formatInfo301", "Preset", ""));
  EXPECT_EQ(loudness->currentText(), "Off");
  EXPECT_TRUE(quality->isEnabled());
  EXPECT_FALSE(Box("cmbVideoBitRate")->isEnabled());
  EXPECT_EQ(Setting(301, "paraQuality"), "25");
}

TEST_F(EncodingSettings, RateControlEnablesEitherTheQualityOrTheMainEncodersBitRate) {
  struct TCase {
    int category;
    const char* profile;
    const char* bitRateBox;  // the main encoder's
    const char* otherBitRateBox;
  };
  const TCase cases[] = {
      {kModernVideo, kHevc, "cmbVideoBitRate", "cmbAudioBitRate"},
      {kModernAudio, kMp3Vbr, "cmbAudioBitRate", "cmbVideoBitRate"},
  };
  OpenDialog();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.profile);
    ChooseProfile(c.category, c.profile);
    const bool audioOnly = c.category == kModernAudio;
    QComboBox* quality = Box("cmbQuality");
    QComboBox* bitRate = Box(c.bitRateBox);
    Pick(Box("cmbRateControl"), "Bit rate");
    EXPECT_FALSE(quality->isEnabled());
    EXPECT_TRUE(bitRate->isEnabled());
    Pick(Box("cmbRateControl"), "Constant quality");
    EXPECT_TRUE(quality->isEnabled());
    EXPECT_FALSE(bitRate->isEnabled());
    // Greyed like the other disabled boxes.
    EXPECT_EQ(bitRate->palette().color(QPalette::Disabled, QPalette::Text), QColor(Qt::gray));
    // The other kind's bit rate does not follow the rate control: a video profile keeps its
    // sound's, an audio profile has no video boxes at all.
    EXPECT_EQ(Box(c.otherBitRateBox)->isEnabled(), !audioOnly);
    EXPECT_TRUE(Box("cmbLoudness")->isEnabled());
  }
  EXPECT_EQ(Caption("lblQuality"), "VBR quality (V0-V9, lower is better):");
  EXPECT_FALSE(Box("cmbPreset")->isEnabled());  // LAME has no speed presets
}

TEST_F(EncodingSettings, TheChosenVideoEncoderDecidesTheQualityScaleAndPresets) {
  OpenDialog();
  ChooseProfile(0, kFlashVideo);
  QComboBox* encoder = Box("cmbVideoEncoder");
  QComboBox* quality = Box("cmbQuality");
  QComboBox* preset = Box("cmbPreset");
  ASSERT_EQ(Entries(encoder), (QStringList{"flv", "h264"}));
  ASSERT_EQ(encoder->currentText(), "flv");
  Pick(Box("cmbRateControl"), "Constant quality");

  struct TCase {
    const char* encoder;
    const char* value;  // as stored
    const char* caption;
    bool presets;
  };
  const TCase cases[] = {
      {"h264", "libx264", "CRF (0-51, lower is better):", true},
      {"flv", "flv", "Quantizer (1-31, lower is better):", false},
      {"h264", "libx264", "CRF (0-51, lower is better):", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.encoder);
    Pick(encoder, c.encoder);
    const TEncoderControls controls = EncoderControlsOf(c.value);
    EXPECT_EQ(Caption("lblQuality"), c.caption);
    EXPECT_EQ(Entries(quality), ToQt(controls.Quality.Entries));
    EXPECT_EQ(preset->isEnabled(), c.presets);
    EXPECT_EQ(Entries(preset).size(), 1 + qsizetype(controls.Presets.size()));
    EXPECT_EQ(Caption("lblPreset"), "Preset:");
    // Still in quality mode: the quality box stays on, the bit rate off.
    EXPECT_TRUE(quality->isEnabled());
    EXPECT_FALSE(Box("cmbVideoBitRate")->isEnabled());
  }
  // A preset picked for x264, then the quantiser scale: the quantiser's quality is stored with
  // the encoder.
  Pick(preset, "fast");
  Pick(quality, "18");
  Pick(encoder, "flv");
  EXPECT_EQ(quality->currentText(), "18");  // within 1-31: kept
  QTest::mouseClick(Child<QPushButton>("btnOk"), Qt::LeftButton);
  EXPECT_EQ(Setting(0, "paraVideoEncoder"), "flv");
  EXPECT_EQ(Setting(0, "paraRateControl"), "quality");
  EXPECT_EQ(Setting(0, "paraQuality"), "18");
}

TEST_F(EncodingSettings, AQualityOffTheScaleIsReportedWhenLeftAndThePreviousValueComesBack) {
  OpenDialog();
  ChooseProfile(kModernVideo, kHevc);
  Pick(Box("cmbRateControl"), "Constant quality");
  QComboBox* quality = Box("cmbQuality");
  const QString shown = quality->currentText();
  ASSERT_FALSE(shown.isEmpty());

  struct TCase {
    const char* typed;
    const char* kept;  // the box's text once left; nullptr: the text before
    bool message;
  };
  const TCase cases[] = {
      {"52", nullptr, true},  {"-1", nullptr, true}, {"abc", nullptr, true},
      {"", nullptr, true},    {"30", "30", false},   {"99", "30", true},
      {"18.5", "18.5", false},
  };
  QString before = shown;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.typed);
    const size_t messages = desktop_.Messages.size();
    Retype(quality, c.typed);
    QTest::keyClick(quality, Qt::Key_Tab);
    const QString expected = c.kept ? QString(c.kept) : before;
    EXPECT_EQ(quality->currentText(), expected);
    ASSERT_EQ(desktop_.Messages.size(), messages + (c.message ? 1 : 0));
    if (c.message) {
      EXPECT_EQ(desktop_.Messages.back().Caption, "Input Error!");
      EXPECT_EQ(desktop_.Messages.back().Text, "Quality must be a number from 0 to 51.");
    }
    before = expected;
  }
  QTest::mouseClick(Child<QPushButton>("btnOk"), Qt::LeftButton);
  EXPECT_EQ(Setting(301, "paraQuality"), "18.5");
}

// Every caption of the encoding group fits its place, whatever scale the encoder has.
TEST_F(EncodingSettings, TheLongestScaleCaptionFitsTheDialog) {
  TfrmSettings& dialog = OpenDialog();
  QLabel* caption = Child<QLabel>("lblQuality");
  for (const char* encoder : {"libx264", "libvpx-vp9", "h264_vaapi", "mpeg4", "libmp3lame"}) {
    const QString text = QString::fromStdString(EncoderControlsOf(encoder).Quality.Label);
    EXPECT_LE(caption->fontMetrics().horizontalAdvance(text), caption->width()) << encoder;
  }
  // Every entry of the boxes reads whole beside the box's arrow, "Same as source" among them.
  ChooseProfile(kModernVideo, kHevc);
  for (QComboBox* box : dialog.findChildren<QComboBox*>()) {
    for (int i = 0; i < box->count(); ++i)
      EXPECT_LE(box->fontMetrics().horizontalAdvance(box->itemText(i)) + 24, box->width())
          << box->objectName().toStdString() << ": " << box->itemText(i).toStdString();
  }
  // The group and the buttons stay inside the dialog.
  for (const char* name : {"grpEncoding", "btnOk", "btnCancel", "btnDefault"}) {
    const QWidget* child = dialog.findChild<QWidget*>(name);
    ASSERT_NE(child, nullptr) << name;
    EXPECT_TRUE(dialog.rect().contains(child->geometry())) << name;
  }
  EXPECT_LT(Child<QWidget>("grpVideo")->geometry().bottom(), Child<QWidget>("grpEncoding")->y());
  EXPECT_LT(Child<QWidget>("grpEncoding")->geometry().bottom(), Child<QWidget>("btnOk")->y());
}

// The main window's chooser with both modern categories open, and the dialog in constant-quality
// mode on the HEVC profile, in two colour schemes.
TEST_F(EncodingSettings, ScreensOfTheModernCategoriesAndTheEncodingGroup) {
  const QString screens = ORVO_SCREENS_DIR;
  ASSERT_TRUE(QDir().mkpath(screens));
  OpenWindow();
  for (int skin : {0, 4}) {
    const QString name = QString(SkinScheme(skin).Name).replace(' ', '_');
    SCOPED_TRACE(name.toStdString());
    window_->SelectSkin(skin);
    QListView* list = window_->Chooser()->List();
    QTest::mouseClick(Find<QToolButton>("imgbtn1"), Qt::LeftButton);
    ASSERT_TRUE(list->isVisible());
    ASSERT_NO_FATAL_FAILURE(Expand(list, kModernVideo));
    ASSERT_NO_FATAL_FAILURE(Expand(list, kModernAudio));
    // Every category's header, the modern profiles below theirs.
    for (int category = 0; category < kProfileCategories; ++category)
      EXPECT_GE(HeaderRow(list, category), 0) << category;
    EXPECT_EQ(list->model()->index(HeaderRow(list, kModernAudio) + 1, 0).data().toString(),
              "Opus Audio (*.opus)");
    // Opened inside the window.
    EXPECT_TRUE(window_->rect().contains(QRect(list->mapTo(window_.get(), QPoint(0, 0)), list->size())));
    const QImage shot = window_->grab().toImage();
    EXPECT_TRUE(shot.save(screens + "/main_chooser_modern_" + name + ".png"));
    // The modern headers carry an icon of their own: its middle is not the list's background.
    for (int category : {kModernVideo, kModernAudio}) {
      const QRect header = list->visualRect(list->model()->index(HeaderRow(list, category), 0));
      const QPoint iconMiddle = list->viewport()->mapTo(window_.get(), QPoint(28, header.center().y()));
      EXPECT_NE(shot.pixelColor(iconMiddle), ToQColor(kListBackground)) << category;
    }
    QTest::mouseClick(Find<QToolButton>("imgbtn1"), Qt::LeftButton);

    OpenDialog(window_.get());
    ChooseProfile(kModernVideo, kHevc);
    Pick(Box("cmbRateControl"), "Constant quality");
    EXPECT_TRUE(Box("cmbQuality")->isEnabled());
    EXPECT_TRUE(dialog_->grab().save(screens + "/settings_encoding_" + name + ".png"));
    dialog_.reset();
  }
  EXPECT_TRUE(desktop_.Messages.empty());
}

}  // namespace
}  // namespace orvo

int main(int argc, char** argv) {
  return orvo::testing::RunWidgetTests<QApplication>(argc, argv);
}
