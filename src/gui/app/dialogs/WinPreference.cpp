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

  grpbx2_ = new QGroupBox("Snapshot", this);
  grpbx2_->setObjectName("grpbx2");

  lbl1_ = Label("Snapshot folder:", "lbl1", grpbx2_);
  edtSnapDirectory_ = new QLineEdit(grpbx2_);
  edtSnapDirectory_->setObjectName("edtSnapDirectory");
  edtSnapDirectory_->setReadOnly(true);
  {
    // A folder to look at, not to type: the light 3-D colour of the system.
    QPalette palette = edtSnapDirectory_->palette();
    palette.setColor(QPalette::Base, QApplication::style()->standardPalette().color(QPalette::Midlight));
    edtSnapDirectory_->setPalette(palette);
  }
  btnOpen_ = Button("&Open", "btnOpen", grpbx2_);
  btnBrows_ = Button("&Brows", "btnBrows", grpbx2_);
  // Narrow, so the folder gets the room.
  for (QPushButton* button : {btnOpen_, btnBrows_}) button->setMinimumWidth(64);

  lbl2_ = Label("Snapshot size:", "lbl2", grpbx2_);
  ckFullSize_ = Box("Full Size", "ckFullSize", grpbx2_);
  ckSmallSize_ = Box("Small Size", "ckSmallSize", grpbx2_);
  lbl3_ = Label("Snapshot format:", "lbl3", grpbx2_);
  ckBmp_ = Box("BMP", "ckBmp", grpbx2_);
  ckJpg_ = Box("JPG", "ckJpg", grpbx2_);

  lbl4_ = Label("Jpg Compression Quality:", "lbl4", grpbx2_);
  trcCmp_ = new QSlider(Qt::Horizontal, grpbx2_);
  trcCmp_->setObjectName("trcCmp");
  trcCmp_->setRange(kJpegQualityMin, kJpegQualityMax);
  trcCmp_->setTickPosition(QSlider::TicksBelow);
  trcCmp_->setTickInterval(10);
  trcCmp_->setPageStep(10);
  spedCmp_ = new QSpinBox(grpbx2_);
  spedCmp_->setObjectName("spedCmp");
  spedCmp_->setRange(kJpegQualityMin, kJpegQualityMax);
  spedCmp_->setMinimumWidth(64);
  // Changed with the arrows (buttons, keys, wheel) only: no typing into it.
  if (QLineEdit* text = spedCmp_->findChild<QLineEdit*>()) text->setReadOnly(true);
  QStringList hint;
  for (const char* line : kQualityHint) hint << line;
  spedCmp_->setToolTip(hint.join('\n'));
  lbl5_ = Label("(The higher the value, the better the image quality.)", "lbl5", grpbx2_);

  auto* snapshot = new QGridLayout(grpbx2_);
  snapshot->setContentsMargins(12, 18, 12, 10);
  snapshot->setHorizontalSpacing(8);
  snapshot->setVerticalSpacing(8);
  snapshot->addWidget(lbl1_, 0, 0);
  auto* folder = new QHBoxLayout;
  folder->setSpacing(6);
  folder->addWidget(edtSnapDirectory_, 1);
  folder->addWidget(btnOpen_);
  folder->addWidget(btnBrows_);
  snapshot->addLayout(folder, 0, 1);
  snapshot->addWidget(lbl2_, 1, 0);
  auto* sizes = new QHBoxLayout;
  sizes->addWidget(ckFullSize_);
  sizes->addWidget(ckSmallSize_);
  sizes->addStretch(1);
  snapshot->addLayout(sizes, 1, 1);
  snapshot->addWidget(lbl3_, 2, 0);
  auto* formats = new QHBoxLayout;
  formats->addWidget(ckBmp_);
  formats->addWidget(ckJpg_);
  formats->addStretch(1);
  snapshot->addLayout(formats, 2, 1);
  snapshot->addWidget(lbl4_, 3, 0, 1, 2);
  auto* quality = new QHBoxLayout;
  quality->setSpacing(8);
  quality->addWidget(trcCmp_, 1);
  quality->addWidget(spedCmp_);
  snapshot->addLayout(quality, 4, 0, 1, 2);
  snapshot->addWidget(lbl5_, 5, 0, 1, 2);
  snapshot->setColumnStretch(1, 1);

  rdGrpPriority_ = new QGroupBox("Work priority", this);
  rdGrpPriority_->setObjectName("rdGrpPriority");
  priorities_ = new QButtonGroup(this);
  auto* columns = new QHBoxLayout(rdGrpPriority_);
  columns->setContentsMargins(12, 16, 12, 8);
  for (int i = 0; i < kPriorityCount; ++i) {
    auto* radio = new QRadioButton(kPriorityNames[i], rdGrpPriority_);
    radio->setObjectName(kPriorityObjects[i]);
    priorities_->addButton(radio, i);
    columns->addWidget(radio, 1);
  }

  lblSimultaneous_ = Label("Simultaneous conversions", "lblSimultaneous", this);
  spedSimultaneous_ = new QSpinBox(this);
  spedSimultaneous_->setObjectName("spedSimultaneous");
  spedSimultaneous_->setRange(1, MaxSimultaneousConversions());
  spedSimultaneous_->setToolTip("How many files are converted at the same time");
  lblSimultaneous_->setBuddy(spedSimultaneous_);

  btnDefault_ = Button("&Default", "btnDefault", this);
  btnOk_ = Button("&Ok", "btnOk", this);
  btnOk_->setDefault(true);
  btnCancel_ = Button("&Cancel", "btnCancel", this);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(10, 10, 10, 10);
  root->setSpacing(8);
  root->addWidget(grpbx2_);
  root->addWidget(rdGrpPriority_);
  auto* simultaneous = new QHBoxLayout;
  simultaneous->setContentsMargins(4, 0, 4, 0);
  simultaneous->addWidget(lblSimultaneous_);
  simultaneous->addWidget(spedSimultaneous_);
  simultaneous->addStretch(1);
  root->addLayout(simultaneous);
  root->addStretch(1);
  auto* closing = new QHBoxLayout;
  closing->addWidget(btnDefault_);
  closing->addStretch(1);
  closing->addWidget(btnOk_);
  closing->addWidget(btnCancel_);
  root->addLayout(closing);

  connect(ckFullSize_, &QCheckBox::toggled, this, [this] { KeepOneChecked(ckFullSize_, ckSmallSize_); });
  connect(ckSmallSize_, &QCheckBox::toggled, this, [this] { KeepOneChecked(ckSmallSize_, ckFullSize_); });
  connect(ckBmp_, &QCheckBox::toggled, this, [this] { KeepOneChecked(ckBmp_, ckJpg_); });
  connect(ckJpg_, &QCheckBox::toggled, this, [this] {
    KeepOneChecked(ckJpg_, ckBmp_);
    UpdateQualityControls();
  });
  connect(trcCmp_, &QSlider::valueChanged, spedCmp_, &QSpinBox::setValue);
  connect(spedCmp_, &QSpinBox::valueChanged, trcCmp_, &QSlider::setValue);
  connect(btnOpen_, &QPushButton::clicked, this,
          [this] { OpenSnapshotFolder(edtSnapDirectory_->text().toStdString(), settingsFile_, desktop_); });
  connect(btnBrows_, &QPushButton::clicked, this, [this] {
    edtSnapDirectory_->setText(
        Q(BrowseSnapshotFolder(edtSnapDirectory_->text().toStdString(), settingsFile_, desktop_)));
    edtSnapDirectory_->setCursorPosition(0);
  });
  connect(btnDefault_, &QPushButton::clicked, this, [this] { ShowValues(DefaultPreferences()); });
  connect(btnOk_, &QPushButton::clicked, this, &TfrmPreference::Ok);
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmPreference::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  resize(kShownSize);
  ApplySkin(this, CurrentSkin());
  // Every opening starts from the stored settings; changes abandoned with Cancel are gone.
  ShowValues(LoadPreferences(settingsFile_));
}

void TfrmPreference::ShowValues(const TPreferenceValues& values) {
  edtSnapDirectory_->setText(Q(values.SnapDir));
  edtSnapDirectory_->setCursorPosition(0);
  {
    // As stored, even a pair with both boxes unchecked: the rule applies to the user's clicks.
    const QSignalBlocker b1(ckFullSize_), b2(ckSmallSize_), b3(ckBmp_), b4(ckJpg_);
    ckFullSize_->setChecked(values.FullSize);
    ckSmallSize_->setChecked(values.SmallSize);
    ckBmp_->setChecked(values.Bmp);
    ckJpg_->setChecked(values.Jpg);
  }
  UpdateQualityControls();
  spedCmp_->setValue(ClampQuality(values.Quality));
  trcCmp_->setValue(spedCmp_->value());
  priorities_->button(ValidPriority(values.Priority))->setChecked(true);
  spedSimultaneous_->setValue(ClampSimultaneous(values.Simultaneous));
}

TPreferenceValues TfrmPreference::Values() const {
  TPreferenceValues values;
  values.SnapDir = edtSnapDirectory_->text().toStdString();
  values.FullSize = ckFullSize_->isChecked();
  values.SmallSize = ckSmallSize_->isChecked();
  values.Bmp = ckBmp_->isChecked();
  values.Jpg = ckJpg_->isChecked();
  values.Quality = spedCmp_->value();
  values.Priority = ValidPriority(priorities_->checkedId());
  values.Simultaneous = spedSimultaneous_->value();
  return values;
}

void TfrmPreference::KeepOneChecked(QCheckBox* box, QCheckBox* partner) {
  if (MustCheckAgain(box->isChecked(), partner->isChecked())) box->setChecked(true);
}

void TfrmPreference::UpdateQualityControls() {
  const bool jpeg = ckJpg_->isChecked();
  trcCmp_->setEnabled(jpeg);
  spedCmp_->setEnabled(jpeg);
}

void TfrmPreference::Ok() {
  StorePreferences(settingsFile_, Values());
  accept();
}

}  // namespace orvo
