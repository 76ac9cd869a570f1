#include "gui/app/dialogs/WinFileInfo.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "app/FileList.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/SkinStyle.h"

namespace orvo {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

constexpr QSize kShownSize(420, 460);
constexpr QSize kDesignSize(407, 453);
constexpr int kNameWidth = 270;

// Values sit on the tool tip colours, as notes to read rather than fields to edit.
QLineEdit* ValueEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(name);
  edit->setReadOnly(true);
  edit->setFocusPolicy(Qt::ClickFocus);
  QPalette palette = edit->palette();
  const QPalette system = QApplication::palette();
  palette.setColor(QPalette::Base, system.color(QPalette::ToolTipBase));
  palette.setColor(QPalette::Text, system.color(QPalette::ToolTipText));
  edit->setPalette(palette);
  return edit;
}

// The caption of a value, named after it: "edtFormat" has "lblFormat".
QLabel* Caption(const QString& text, const QString& valueName, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName("lbl" + valueName.mid(3));
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setMinimumWidth(80);
  return label;
}

QGroupBox* Group(const QString& title, const char* name,
                 std::initializer_list<std::pair<QString, QLineEdit*>> rows, QWidget* parent) {
  auto* group = new QGroupBox(title, parent);
  group->setObjectName(name);
  auto* form = new QFormLayout(group);
  form->setContentsMargins(14, 18, 14, 12);
  form->setHorizontalSpacing(10);
  form->setVerticalSpacing(8);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  for (const auto& [text, edit] : rows) {
    edit->setParent(group);
    form->addRow(Caption(text, edit->objectName(), group), edit);
  }
  return group;
}

}  // namespace

TfrmFileInfo::TfrmFileInfo(TFileList& files, TFileListView& list, TDesktop&, QWidget* parent)
    : QDialog(parent), files_(files), list_(list) {
  setObjectName("frmFileInfo");
  setWindowTitle("File infomation");
  setMinimumSize(kDesignSize);
  resize(kShownSize);

  lblSourceName_ = new QLabel(this);
  lblSourceName_->setObjectName("lblSourceName");
  lblSourceName_->setMinimumWidth(kNameWidth);
  lblSourceName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  lblFileLength_ = new QLabel(this);
  lblFileLength_->setObjectName("lblFileLength");

  edtFormat_ = ValueEdit("edtFormat", this);
  edtResloution_ = ValueEdit("edtResloution", this);
  edtBitRate_ = ValueEdit("edtBitRate", this);
  edtFrameRate_ = ValueEdit("edtFrameRate", this);
  edtTotalFrame_ = ValueEdit("edtTotalFrame", this);
  grpbx1_ = Group("Video ", "grpbx1",
                  {{"Format:", edtFormat_},
                   {"Resloution:", edtResloution_},
                   {"Bit Rate:", edtBitRate_},
                   {"Frame Rate:", edtFrameRate_},
                   {"Total Frame:", edtTotalFrame_}},
                  this);

  edtAudioForamt_ = ValueEdit("edtAudioForamt", this);
  edtAudioBitRate_ = ValueEdit("edtAudioBitRate", this);
  edtSampleRate_ = ValueEdit("edtSampleRate", this);
  edtChannel_ = ValueEdit("edtChannel", this);
  grpbx2_ = Group("Audio", "grpbx2",
                  {{"Format:", edtAudioForamt_},
                   {"Bit Rate:", edtAudioBitRate_},
                   {"Sample Rate:", edtSampleRate_},
                   {"Channel:", edtChannel_}},
                  this);

  btn1_ = new QPushButton("&Ok", this);
  btn1_->setObjectName("btn1");
  btn1_->setDefault(true);
  btn1_->setMinimumWidth(90);
  connect(btn1_, &QPushButton::clicked, this, &QDialog::accept);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(12, 12, 12, 12);
  root->setSpacing(10);
  auto* file = new QGridLayout;
  file->setContentsMargins(14, 0, 14, 0);
  file->setHorizontalSpacing(10);
  file->setVerticalSpacing(6);
  file->addWidget(Caption("File Name:", "lblFileName", this), 0, 0);
  file->addWidget(lblSourceName_, 0, 1);
  file->addWidget(Caption("Duration:", "lblDuration", this), 1, 0);
  file->addWidget(lblFileLength_, 1, 1);
  file->setColumnStretch(1, 1);
  root->addLayout(file);
  root->addWidget(grpbx1_);
  root->addWidget(grpbx2_);
  root->addStretch(1);
  auto* closing = new QHBoxLayout;
  closing->addStretch(1);
  closing->addWidget(btn1_);
  root->addLayout(closing);
}

TfrmFileInfo::~TfrmFileInfo() = default;

void TfrmFileInfo::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  resize(kShownSize);
  ApplySkin(this, CurrentSkin());
  ShowRow();
}

void TfrmFileInfo::done(int result) {
  // The probe lets go of the file.
  probe_.Close();
  QDialog::done(result);
}

void TfrmFileInfo::ShowRow() {
  fields_ = TFileInfoFields{};
  ShowFields(fields_);
  if (files_.Empty()) return;
  const int row = list_.SelectedOrFirstRow(true);
  const std::string& path = files_.Record(row).SourceFile;
  fields_ = probe_.Probe(path);
  ShowFields(fields_);
  lblSourceName_->setToolTip(fields_.SourceName.empty() ? QString() : Q(path));
}

void TfrmFileInfo::ShowFields(const TFileInfoFields& fields) {
  lblSourceName_->setText(Q(fields.SourceName));
  lblSourceName_->setToolTip(QString());
  lblFileLength_->setText(Q(fields.FileLength));
  const std::pair<QLineEdit*, const std::string*> edits[] = {
      {edtFormat_, &fields.Format},          {edtResloution_, &fields.Resolution},
      {edtBitRate_, &fields.BitRate},        {edtFrameRate_, &fields.FrameRate},
      {edtTotalFrame_, &fields.TotalFrame},  {edtAudioForamt_, &fields.AudioFormat},
      {edtAudioBitRate_, &fields.AudioBitRate}, {edtSampleRate_, &fields.SampleRate},
      {edtChannel_, &fields.Channel}};
  for (const auto& [edit, text] : edits) {
    edit->setText(Q(*text));
    edit->setCursorPosition(0);
  }
}

}  // namespace orvo
