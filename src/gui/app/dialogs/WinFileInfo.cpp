/*
 * Builds the file information dialog: a file name and a duration at the top, then a video group
 * and an audio group of read-only line edits, closed with Ok. Each show called by the program
 * resets the size, applies the current skin and runs ShowRow, which blanks every field, probes the
 * selected or first row's source file with the dialog's own probe_ and fills the fields from the
 * result. fields_ keeps the texts of that latest probe for Fields(). done closes the probe before
 * the dialog closes, whichever way it closes.
 */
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

// Each show resizes to kShownSize. kDesignSize is only the smallest size the user may drag the
// dialog to.
constexpr QSize kShownSize(420, 460);
constexpr QSize kDesignSize(407, 453);
constexpr int kNameWidth = 270;

// Values sit on the tool tip colours, as notes to read rather than fields to edit.
QLineEdit* ValueEdit(const char* name, QWidget* parent) {
  // ClickFocus keeps Tab from stopping on these edits, but a click still focuses one so its text
  // can be selected. The colours come from the application palette's tool tip roles.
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
  // Drops the first three letters of the value's name: "edtFormat" gives "lblFormat", and
  // "lblFileName".mid(3) gives "FileName", so it stays "lblFileName".
  label->setObjectName("lbl" + valueName.mid(3));
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setMinimumWidth(80);
  return label;
}

// Rows appear in the order given. Each edit is reparented from the dialog into the group, and its
// caption is made from the edit's object name, so every edit must be named before it is passed in.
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

  sourceNameLabel_ = new QLabel(this);
  sourceNameLabel_->setObjectName("lblSourceName");
  sourceNameLabel_->setMinimumWidth(kNameWidth);
  sourceNameLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  fileLengthLabel_ = new QLabel(this);
  fileLengthLabel_->setObjectName("lblFileLength");

  // These object names also name the captions through Caption, so "edtResloution" is captioned
  // "lblResloution".
  videoFormatEdit_ = ValueEdit("edtFormat", this);
  resolutionEdit_ = ValueEdit("edtResloution", this);
  videoBitRateEdit_ = ValueEdit("edtBitRate", this);
  frameRateEdit_ = ValueEdit("edtFrameRate", this);
  totalFramesEdit_ = ValueEdit("edtTotalFrame", this);
  videoGroup_ = Group("Video ", "grpbx1",
                      {{"Format:", videoFormatEdit_},
                       {"Resloution:", resolutionEdit_},
                       {"Bit Rate:", videoBitRateEdit_},
                       {"Frame Rate:", frameRateEdit_},
                       {"Total Frame:", totalFramesEdit_}},
                      this);

  audioFormatEdit_ = ValueEdit("edtAudioForamt", this);
  audioBitRateEdit_ = ValueEdit("edtAudioBitRate", this);
  sampleRateEdit_ = ValueEdit("edtSampleRate", this);
  channelsEdit_ = ValueEdit("edtChannel", this);
  audioGroup_ = Group("Audio", "grpbx2",
                      {{"Format:", audioFormatEdit_},
                       {"Bit Rate:", audioBitRateEdit_},
                       {"Sample Rate:", sampleRateEdit_},
                       {"Channel:", channelsEdit_}},
                      this);

  okButton_ = new QPushButton("&Ok", this);
  okButton_->setObjectName("btn1");
  okButton_->setDefault(true);
  okButton_->setMinimumWidth(90);
  connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(12, 12, 12, 12);
  root->setSpacing(10);
  auto* file = new QGridLayout;
  file->setContentsMargins(14, 0, 14, 0);
  file->setHorizontalSpacing(10);
  file->setVerticalSpacing(6);
  file->addWidget(Caption("File Name:", "lblFileName", this), 0, 0);
  file->addWidget(sourceNameLabel_, 0, 1);
  file->addWidget(Caption("Duration:", "lblDuration", this), 1, 0);
  file->addWidget(fileLengthLabel_, 1, 1);
  file->setColumnStretch(1, 1);
  root->addLayout(file);
  root->addWidget(videoGroup_);
  root->addWidget(audioGroup_);
  root->addStretch(1);
  auto* closing = new QHBoxLayout;
  closing->addStretch(1);
  closing->addWidget(okButton_);
  root->addLayout(closing);
}

TfrmFileInfo::~TfrmFileInfo() = default;

// Spontaneous show events come from the window system, for example when a minimized window is
// restored. They return after the base call, so only a show() from the program probes the file
// again.
void TfrmFileInfo::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  resize(kShownSize);
  ApplySkin(this, CurrentSkin());
  ShowRow();
}

// Ok, Esc and the close box all end in done, so every closing lets the probe release the file.
void TfrmFileInfo::done(int result) {
  // The probe lets go of the file.
  probe_.Close();
  QDialog::done(result);
}

// The fields are blanked first so that an empty list leaves the dialog empty and not showing the
// previous file. The boolean passed to SelectedOrFirstRow is used as it stands.
void TfrmFileInfo::ShowRow() {
  fields_ = TFileInfoFields{};
  ShowFields(fields_);
  if (files_.Empty()) return;
  const int row = list_.SelectedOrFirstRow(true);
  const std::string& path = files_.Record(row).SourceFile;
  fields_ = probe_.Probe(path);
  ShowFields(fields_);
  // This must follow ShowFields, because ShowFields clears the tool tip. The full path is offered
  // only when the probe produced a name.
  sourceNameLabel_->setToolTip(fields_.SourceName.empty() ? QString() : Q(path));
}

void TfrmFileInfo::ShowFields(const TFileInfoFields& fields) {
  sourceNameLabel_->setText(Q(fields.SourceName));
  sourceNameLabel_->setToolTip(QString());
  fileLengthLabel_->setText(Q(fields.FileLength));
  // Each entry pairs an edit with the field it shows, so adding a field means one more entry here
  // and one more row in a Group call.
  const std::pair<QLineEdit*, const std::string*> edits[] = {
      {videoFormatEdit_, &fields.Format},          {resolutionEdit_, &fields.Resolution},
      {videoBitRateEdit_, &fields.BitRate},        {frameRateEdit_, &fields.FrameRate},
      {totalFramesEdit_, &fields.TotalFrame},  {audioFormatEdit_, &fields.AudioFormat},
      {audioBitRateEdit_, &fields.AudioBitRate}, {sampleRateEdit_, &fields.SampleRate},
      {channelsEdit_, &fields.Channel}};
  for (const auto& [edit, text] : edits) {
    // setText leaves the cursor at the end of the text. Moving it to 0 makes a value longer than
    // the edit show its beginning.
    edit->setText(Q(*text));
    edit->setCursorPosition(0);
  }
}

}  // namespace orvo
