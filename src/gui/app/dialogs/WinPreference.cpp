/*
 * Builds the preference dialog and moves values between its controls and the settings file. The
 * controls are the snapshot group (folder with Open and Brows, a size pair, a format pair, a JPEG
 * quality slider mirrored by a spin box), the work priority radios, the simultaneous conversions
 * count, and Default, Ok and Cancel. Each show called by the program loads the stored preferences
 * and shows them with ShowValues. Default only shows the default values. Ok reads the controls
 * back with Values, stores them to settingsFile_ and accepts; Cancel and the close box store
 * nothing. User clicks on either box of a check pair go through KeepOneChecked. Unchecking or
 * checking JPG also enables or disables the quality controls.
 */
#include "gui/app/dialogs/WinPreference.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/widgets/SkinStyle.h"

namespace orvo {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr QSize kShownSize(480, 390);
constexpr QSize kDesignSize(468, 383);

// Joined with newlines into the quality spin's tool tip. An entry's leading space stays in the
// text, and the empty entry gives a blank line between the two paragraphs.
const char* const kQualityHint[] = {
    "Use Compression Quality to set the compression quality of the ",
    "JPEG image when writing out a snapshot jpeg image. Higher compression ",
    "results in a poorer picture quality, but a smaller file size. ",
    "",
    " The higher the Compression Quality value (up to a maximum of 100), ",
    "the better the image quality, but the larger the file size. ",
    "The lower the Compression Quality value (to a minimum of 1),",
    " the smaller the resulting file size, but at the expense of picture quality.",
};

// Index i is the radio's id in priorities_. ShowValues checks button(ValidPriority(...)) without a
// null test, and QButtonGroup::button returns null for an unknown id, so ValidPriority's result
// must be an id in 0..kPriorityCount-1.
const char* const kPriorityNames[kPriorityCount] = {"Idle", "Normal", "Lower", "Lowest"};
const char* const kPriorityObjects[kPriorityCount] = {"rdIdle", "rdNormal", "rdLower", "rdLowest"};

QPushButton* Button(const QString& text, const char* name, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setObjectName(name);
  button->setMinimumWidth(80);
  return button;
}

QCheckBox* Box(const QString& text, const char* name, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  box->setMinimumWidth(100);
  return box;
}

QLabel* Label(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

}  // namespace

TfrmPreference::TfrmPreference(std::string settingsFile, TDesktop& desktop, QWidget* parent)
    : QDialog(parent), settingsFile_(std::move(settingsFile)), desktop_(desktop) {
  setObjectName("frmPreference");
  setWindowTitle("Preference");
  setMinimumSize(kDesignSize);
  resize(kShownSize);

  snapshotGroup_ = new QGroupBox("Snapshot", this);
  snapshotGroup_->setObjectName("grpbx2");

  snapshotFolderLabel_ = Label("Snapshot folder:", "lbl1", snapshotGroup_);
  snapshotFolderEdit_ = new QLineEdit(snapshotGroup_);
  snapshotFolderEdit_->setObjectName("edtSnapDirectory");
  snapshotFolderEdit_->setReadOnly(true);
  {
    // A folder to look at, not to type: the light 3-D colour of the system.
    QPalette palette = snapshotFolderEdit_->palette();
    // The base colour comes from the style's standard palette and not the widget's own, so it does
    // not follow the skin applied later.
    palette.setColor(QPalette::Base, QApplication::style()->standardPalette().color(QPalette::Midlight));
    snapshotFolderEdit_->setPalette(palette);
  }
  openFolderButton_ = Button("&Open", "btnOpen", snapshotGroup_);
  browseButton_ = Button("&Brows", "btnBrows", snapshotGroup_);
  // Narrow, so the folder gets the room.
  for (QPushButton* button : {openFolderButton_, browseButton_}) button->setMinimumWidth(64);

  snapshotSizeLabel_ = Label("Snapshot size:", "lbl2", snapshotGroup_);
  fullSizeCheck_ = Box("Full Size", "ckFullSize", snapshotGroup_);
  smallSizeCheck_ = Box("Small Size", "ckSmallSize", snapshotGroup_);
  snapshotFormatLabel_ = Label("Snapshot format:", "lbl3", snapshotGroup_);
  bmpCheck_ = Box("BMP", "ckBmp", snapshotGroup_);
  jpgCheck_ = Box("JPG", "ckJpg", snapshotGroup_);

  jpgQualityLabel_ = Label("Jpg Compression Quality:", "lbl4", snapshotGroup_);
  jpgQualitySlider_ = new QSlider(Qt::Horizontal, snapshotGroup_);
  jpgQualitySlider_->setObjectName("trcCmp");
  // The slider and the spin share one range, so the two-way mirror never has to clamp a value on
  // only one side.
  jpgQualitySlider_->setRange(kJpegQualityMin, kJpegQualityMax);
  jpgQualitySlider_->setTickPosition(QSlider::TicksBelow);
  jpgQualitySlider_->setTickInterval(10);
  jpgQualitySlider_->setPageStep(10);
  jpgQualitySpin_ = new QSpinBox(snapshotGroup_);
  jpgQualitySpin_->setObjectName("spedCmp");
  jpgQualitySpin_->setRange(kJpegQualityMin, kJpegQualityMax);
  jpgQualitySpin_->setMinimumWidth(64);
  // Changed with the arrows (buttons, keys, wheel) only: no typing into it.
  if (QLineEdit* text = jpgQualitySpin_->findChild<QLineEdit*>()) text->setReadOnly(true);
  // The hint goes on the spin only; the slider has no tool tip.
  QStringList hint;
  for (const char* line : kQualityHint) hint << line;
  jpgQualitySpin_->setToolTip(hint.join('\n'));
  qualityHintLabel_ =
      Label("(The higher the value, the better the image quality.)", "lbl5", snapshotGroup_);

  // Column 0 holds the captions and column 1 the controls. The quality caption, the slider with
  // its spin, and the hint span both columns in rows 3 to 5.
  auto* snapshot = new QGridLayout(snapshotGroup_);
  snapshot->setContentsMargins(12, 18, 12, 10);
  snapshot->setHorizontalSpacing(8);
  snapshot->setVerticalSpacing(8);
  snapshot->addWidget(snapshotFolderLabel_, 0, 0);
  auto* folder = new QHBoxLayout;
  folder->setSpacing(6);
  folder->addWidget(snapshotFolderEdit_, 1);
  folder->addWidget(openFolderButton_);
  folder->addWidget(browseButton_);
  snapshot->addLayout(folder, 0, 1);
  snapshot->addWidget(snapshotSizeLabel_, 1, 0);
  auto* sizes = new QHBoxLayout;
  sizes->addWidget(fullSizeCheck_);
  sizes->addWidget(smallSizeCheck_);
  sizes->addStretch(1);
  snapshot->addLayout(sizes, 1, 1);
  snapshot->addWidget(snapshotFormatLabel_, 2, 0);
  auto* formats = new QHBoxLayout;
  formats->addWidget(bmpCheck_);
  formats->addWidget(jpgCheck_);
  formats->addStretch(1);
  snapshot->addLayout(formats, 2, 1);
  snapshot->addWidget(jpgQualityLabel_, 3, 0, 1, 2);
  auto* quality = new QHBoxLayout;
  quality->setSpacing(8);
  quality->addWidget(jpgQualitySlider_, 1);
  quality->addWidget(jpgQualitySpin_);
  snapshot->addLayout(quality, 4, 0, 1, 2);
  snapshot->addWidget(qualityHintLabel_, 5, 0, 1, 2);
  snapshot->setColumnStretch(1, 1);

  priorityGroup_ = new QGroupBox("Work priority", this);
  priorityGroup_->setObjectName("rdGrpPriority");
  // A QButtonGroup is exclusive by default, so exactly one priority radio is checked once
  // ShowValues has run. checkedId gives the index from kPriorityNames.
  priorities_ = new QButtonGroup(this);
  auto* columns = new QHBoxLayout(priorityGroup_);
  columns->setContentsMargins(12, 16, 12, 8);
  for (int i = 0; i < kPriorityCount; ++i) {
    auto* radio = new QRadioButton(kPriorityNames[i], priorityGroup_);
    radio->setObjectName(kPriorityObjects[i]);
    priorities_->addButton(radio, i);
    columns->addWidget(radio, 1);
  }

  simultaneousLabel_ = Label("Simultaneous conversions", "lblSimultaneous", this);
  simultaneousSpin_ = new QSpinBox(this);
  simultaneousSpin_->setObjectName("spedSimultaneous");
  // ShowValues passes the stored count through ClampSimultaneous. The spin would also clamp it
  // into this range by itself.
  simultaneousSpin_->setRange(1, MaxSimultaneousConversions());
  simultaneousSpin_->setToolTip("How many files are converted at the same time");
  simultaneousLabel_->setBuddy(simultaneousSpin_);

  defaultButton_ = Button("&Default", "btnDefault", this);
  okButton_ = Button("&Ok", "btnOk", this);
  okButton_->setDefault(true);
  cancelButton_ = Button("&Cancel", "btnCancel", this);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(10, 10, 10, 10);
  root->setSpacing(8);
  root->addWidget(snapshotGroup_);
  root->addWidget(priorityGroup_);
  auto* simultaneous = new QHBoxLayout;
  simultaneous->setContentsMargins(4, 0, 4, 0);
  simultaneous->addWidget(simultaneousLabel_);
  simultaneous->addWidget(simultaneousSpin_);
  simultaneous->addStretch(1);
  root->addLayout(simultaneous);
  root->addStretch(1);
  auto* closing = new QHBoxLayout;
  closing->addWidget(defaultButton_);
  closing->addStretch(1);
  closing->addWidget(okButton_);
  closing->addWidget(cancelButton_);
  root->addLayout(closing);

  // toggled also fires when code calls setChecked, which is why ShowValues blocks these four boxes
  // while it loads them.
  connect(fullSizeCheck_, &QCheckBox::toggled, this,
          [this] { KeepOneChecked(fullSizeCheck_, smallSizeCheck_); });
  connect(smallSizeCheck_, &QCheckBox::toggled, this,
          [this] { KeepOneChecked(smallSizeCheck_, fullSizeCheck_); });
  connect(bmpCheck_, &QCheckBox::toggled, this, [this] { KeepOneChecked(bmpCheck_, jpgCheck_); });
  // Only the JPG box changes which quality controls are enabled. BMP leaves them alone.
  connect(jpgCheck_, &QCheckBox::toggled, this, [this] {
    KeepOneChecked(jpgCheck_, bmpCheck_);
    UpdateQualityControls();
  });
  // Mirrors the two quality controls. The loop ends because setValue emits valueChanged only when
  // the value really changes.
  connect(jpgQualitySlider_, &QSlider::valueChanged, jpgQualitySpin_, &QSpinBox::setValue);
  connect(jpgQualitySpin_, &QSpinBox::valueChanged, jpgQualitySlider_, &QSlider::setValue);
  connect(openFolderButton_, &QPushButton::clicked, this, [this] {
    OpenSnapshotFolder(snapshotFolderEdit_->text().toStdString(), settingsFile_, desktop_);
  });
  // Whatever BrowseSnapshotFolder returns replaces the folder text, which reaches the settings
  // file only through Ok.
  connect(browseButton_, &QPushButton::clicked, this, [this] {
    snapshotFolderEdit_->setText(
        Q(BrowseSnapshotFolder(snapshotFolderEdit_->text().toStdString(), settingsFile_, desktop_)));
    snapshotFolderEdit_->setCursorPosition(0);
  });
  // Nothing is stored here. Cancel after Default keeps the stored settings.
  connect(defaultButton_, &QPushButton::clicked, this, [this] { ShowValues(DefaultPreferences()); });
  connect(okButton_, &QPushButton::clicked, this, &TfrmPreference::Ok);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmPreference::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A spontaneous show, such as a restore from minimized, keeps the user's unsaved changes instead
  // of reloading them.
  if (event->spontaneous()) return;
  resize(kShownSize);
  ApplySkin(this, CurrentSkin());
  // Every opening starts from the stored settings; changes abandoned with Cancel are gone.
  ShowValues(LoadPreferences(settingsFile_));
}

void TfrmPreference::ShowValues(const TPreferenceValues& values) {
  snapshotFolderEdit_->setText(Q(values.SnapDir));
  snapshotFolderEdit_->setCursorPosition(0);
  {
    // As stored, even a pair with both boxes unchecked: the rule applies to the user's clicks.
    const QSignalBlocker b1(fullSizeCheck_), b2(smallSizeCheck_), b3(bmpCheck_), b4(jpgCheck_);
    fullSizeCheck_->setChecked(values.FullSize);
    smallSizeCheck_->setChecked(values.SmallSize);
    bmpCheck_->setChecked(values.Bmp);
    jpgCheck_->setChecked(values.Jpg);
  }
  // Signals were blocked while the boxes were set, so the JPG handler did not run, and the enabled
  // state is brought up to date here.
  UpdateQualityControls();
  jpgQualitySpin_->setValue(ClampQuality(values.Quality));
  // If the clamped value equals the spin's current value, the spin emits no valueChanged. The
  // slider is therefore set directly rather than through the mirror.
  jpgQualitySlider_->setValue(jpgQualitySpin_->value());
  priorities_->button(ValidPriority(values.Priority))->setChecked(true);
  simultaneousSpin_->setValue(ClampSimultaneous(values.Simultaneous));
}

TPreferenceValues TfrmPreference::Values() const {
  TPreferenceValues values;
  values.SnapDir = snapshotFolderEdit_->text().toStdString();
  values.FullSize = fullSizeCheck_->isChecked();
  values.SmallSize = smallSizeCheck_->isChecked();
  values.Bmp = bmpCheck_->isChecked();
  values.Jpg = jpgCheck_->isChecked();
  values.Quality = jpgQualitySpin_->value();
  // checkedId gives -1 when no radio is checked. The id goes through ValidPriority, as in
  // ShowValues, rather than being stored raw.
  values.Priority = ValidPriority(priorities_->checkedId());
  values.Simultaneous = simultaneousSpin_->value();
  return values;
}

// `box` is the box that just toggled and `partner` is the other box of its pair. When
// MustCheckAgain judges the two new states, box is checked again. Its toggled signal then runs
// this once more with box checked.
void TfrmPreference::KeepOneChecked(QCheckBox* box, QCheckBox* partner) {
  if (MustCheckAgain(box->isChecked(), partner->isChecked())) box->setChecked(true);
}

// Called from the JPG box's handler and from ShowValues, so the quality controls are enabled only
// while JPG is checked.
void TfrmPreference::UpdateQualityControls() {
  const bool jpeg = jpgCheck_->isChecked();
  jpgQualitySlider_->setEnabled(jpeg);
  jpgQualitySpin_->setEnabled(jpeg);
}

// Stores before accepting, so the settings file is written only by Ok.
void TfrmPreference::Ok() {
  StorePreferences(settingsFile_, Values());
  accept();
}

}  // namespace orvo
