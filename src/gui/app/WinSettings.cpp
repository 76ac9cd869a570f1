/*
 * A fixed-size dialog for editing the chosen output profile. Each choice box is tied through a
 * pointer to a member of TProfileEditorModel and kept in bindings_. On every opening the model is
 * read from the settings and format files and copied into the boxes (ShowModel). Before Default,
 * Ok or an encoder change, the boxes are copied back into the model (TakeBoxes). The editable
 * boxes pass through eventFilter, which rejects unwanted keys while typing and checks the whole
 * value when the focus moves to another control. Ok writes the model to the files, emits Stored
 * and closes; a failed write keeps the dialog open.
 */
#include "gui/app/WinSettings.h"

#include <QComboBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QAbstractItemView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <algorithm>
#include <exception>

#include "app/SettingsStore.h"
#include "gui/widgets/ErrorHandler.h"
#include "gui/widgets/ProfileChooser.h"
#include "gui/widgets/SkinStyle.h"

namespace orvo {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Layout of the dialog: the profile row on top, two groups of five boxes side by side, the
// encoding group across the width below them, the buttons at the bottom.
constexpr int kDialogWidth = 540;
constexpr int kGroupTop = 50;
// (540 - 24) / 2 = 258. The video group spans 8..266 and the audio group 274..532, leaving 8
// pixels at both edges and between them.
constexpr int kGroupWidth = (kDialogWidth - 24) / 2;
constexpr int kFirstRowTop = 28;
constexpr int kRowPitch = 36;
constexpr int kLabelLeft = 8;
constexpr int kBoxLeft = 118;
constexpr int kBoxWidth = 132;  // "stereo 2 channels" and "Same as source" whole
constexpr int kBoxHeight = 24;
// Five rows, 0..4: the last starts at 28 + 4 * 36 = 172 and ends at 196, and 10 more gives 206.
constexpr int kGroupHeight = kFirstRowTop + 4 * kRowPitch + kBoxHeight + 10;
// The encoding group: one row per box, the captions in a column wide enough for the longest
// scale caption ("VBR quality (V0-V9, lower is better):").
constexpr int kEncodingTop = kGroupTop + kGroupHeight + 8;
// 540 - 16 = 524, the same 8-pixel margins as the two groups above.
constexpr int kEncodingWidth = kDialogWidth - 16;
constexpr int kEncodingFirstRowTop = 24;
constexpr int kEncodingRowPitch = 32;
constexpr int kEncodingRows = 4;
constexpr int kEncodingCaptionWidth = 232;
// 8 + 232 + 6 = 246. The widest box, loudness, ends at 246 + 240 = 486, inside the group's 524.
constexpr int kEncodingBoxLeft = kLabelLeft + kEncodingCaptionWidth + 6;
constexpr int kEncodingBoxWidth = 140;
constexpr int kLoudnessBoxWidth = 240;  // "EBU R128 -23 LUFS (broadcast)" whole
// Four rows: 24 + 3 * 32 + 24 + 10 = 154.
constexpr int kEncodingHeight =
    kEncodingFirstRowTop + (kEncodingRows - 1) * kEncodingRowPitch + kBoxHeight + 10;
// kEncodingTop is 50 + 206 + 8 = 264, so the buttons start at 264 + 154 + 12 = 430.
constexpr int kButtonTop = kEncodingTop + kEncodingHeight + 12;
constexpr int kButtonWidth = 86;
constexpr int kButtonHeight = 28;
// 430 + 28 + 14 = 472.
constexpr int kDialogHeight = kButtonTop + kButtonHeight + 14;

// Entries of the choice boxes: the focused one framed on a light blue fill, the others white;
// one line of text 3 pixels in, cut with an ellipsis.
class TChoiceItemDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // The painter state is saved and restored because the same painter draws the view's other
  // entries. The frame is drawn one pixel short on the right and bottom because drawRect with a
  // pen covers its far edges; this keeps the frame on the filled inset.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    painter->save();
    const QRect r = option.rect;
    painter->fillRect(r, Qt::white);
    if (option.state & (QStyle::State_Selected | QStyle::State_HasFocus)) {
      const QRect inset = r.adjusted(2, 2, -2, -2);
      painter->fillRect(inset, ToQColor(kFocusedFill));
      painter->setPen(ToQColor(kFocusedFrame));
      painter->drawRect(inset.adjusted(0, 0, -1, -1));
    }
    const QRect textRect = r.adjusted(3, 0, -3, 0);
    const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                       Qt::ElideRight, textRect.width());
    painter->setFont(option.font);
    painter->setPen(option.state & QStyle::State_Enabled ? QColor(Qt::black) : QColor(Qt::gray));
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
  }

  // The extra 6 pixels match the 3-pixel text insets used by paint. The height is at least one
  // font line plus 6, even when the base style asks for less.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QSize base = QStyledItemDelegate::sizeHint(option, index);
    return {base.width() + 6, std::max(base.height(), option.fontMetrics.height() + 6)};
  }
};

// Enabled boxes read black, disabled ones grey.
QPalette BoxPalette(QPalette palette) {
  // Active and Inactive both get black, so the text does not change colour when the dialog loses
  // or gains activation. Only the Disabled group turns grey.
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::Text, Qt::black);
    palette.setColor(group, QPalette::ButtonText, Qt::black);
  }
  palette.setColor(QPalette::Disabled, QPalette::Text, Qt::gray);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, Qt::gray);
  return palette;
}

}  // namespace

// Only the paths and the desktop are kept here. Nothing is read from the files until the dialog is
// first shown (Load from showEvent).
TfrmSettings::TfrmSettings(std::string settingsFile, std::string formatFile, TDesktop& desktop,
                           QWidget* parent)
    : QDialog(parent),
      settingsFile_(std::move(settingsFile)),
      formatFile_(std::move(formatFile)),
      desktop_(desktop) {
  setObjectName("frmSettings");
  setWindowTitle("Settings");
  setWindowFlags(windowFlags() | Qt::MSWindowsFixedSizeDialogHint);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setFixedSize(kDialogWidth, kDialogHeight);
  BuildControls();
}

TfrmSettings::~TfrmSettings() = default;

// Maps a row index to its top edge: row 2 sits at 28 + 2 * 36 = 100. The caption takes 118 - 8 - 2
// = 108 pixels, and the box starts 2 pixels after it.
QComboBox* TfrmSettings::AddBox(QWidget* group, int row, const char* caption, const char* name,
                                TChoiceBox TProfileEditorModel::*box, bool editable,
                                TEditableBox kind) {
  const int top = kFirstRowTop + row * kRowPitch;
  return AddBoxAt(group, QRect(kLabelLeft, top, kBoxLeft - kLabelLeft - 2, kBoxHeight),
                  QRect(kBoxLeft, top, kBoxWidth, kBoxHeight), caption, name, box, editable, kind);
}

// The caption label is named "lbl" plus the box name without its first three characters, so
// "cmbQuality" gives "lblQuality". BuildEncodingGroup finds the quality and preset captions by
// those names. Only editable boxes get the filter, on both the box and its line edit, so typed
// keys and focus changes reach eventFilter. Bindings are kept in creation order.
QComboBox* TfrmSettings::AddBoxAt(QWidget* group, const QRect& captionRect, const QRect& boxRect,
                                  const char* caption, const char* name,
                                  TChoiceBox TProfileEditorModel::*box, bool editable,
                                  TEditableBox kind) {
  auto* label = new QLabel(caption, group);
  label->setObjectName(QString("lbl") + (name + 3));
  label->setGeometry(captionRect);

  auto* combo = new QComboBox(group);
  combo->setObjectName(name);
  combo->setGeometry(boxRect);
  combo->setEditable(editable);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->setItemDelegate(new TChoiceItemDelegate(combo));
  combo->setPalette(BoxPalette(combo->palette()));
  label->setBuddy(combo);
  if (editable) {
    combo->installEventFilter(this);
    combo->lineEdit()->installEventFilter(this);
    // A typed value is checked when the box is left, not completed from the entries.
    combo->setCompleter(nullptr);
  }
  bindings_.push_back({combo, box, editable, kind});
  return combo;
}

void TfrmSettings::BuildEncodingGroup() {
  auto* group = new QGroupBox("Encoding", this);
  group->setObjectName("grpEncoding");
  group->setGeometry(8, kEncodingTop, kEncodingWidth, kEncodingHeight);
  // Same as AddBox, but with the encoding group's single caption column and a width chosen per
  // row.
  auto row = [group, this](int index, const char* caption, const char* name,
                           TChoiceBox TProfileEditorModel::*box, bool editable, int width) {
    const int top = kEncodingFirstRowTop + index * kEncodingRowPitch;
    // The kind is unused here: the one editable box, the quality, has a check of its own.
    return AddBoxAt(group, QRect(kLabelLeft, top, kEncodingCaptionWidth, kBoxHeight),
                    QRect(kEncodingBoxLeft, top, width, kBoxHeight), caption, name, box, editable,
                    TEditableBox::VideoSize);
  };
  QComboBox* rateControl = row(0, "Rate control:", "cmbRateControl",
                               &TProfileEditorModel::RateControl, false, kEncodingBoxWidth);
  row(1, "Quality:", "cmbQuality", &TProfileEditorModel::Quality, true, kEncodingBoxWidth);
  // bindings_.back() is the quality binding that row(1) just added. The flag makes FilterKey let
  // every key through and sends its focus-out to CheckQualityBox instead of CheckLeftBox.
  bindings_.back().Quality = true;
  row(2, "Preset:", "cmbPreset", &TProfileEditorModel::Preset, false, kEncodingBoxWidth);
  row(3, "Loudness:", "cmbLoudness", &TProfileEditorModel::Loudness, false, kLoudnessBoxWidth);
  qualityLabel_ = group->findChild<QLabel*>("lblQuality");
  presetLabel_ = group->findChild<QLabel*>("lblPreset");
  // A rate control change only re-enables boxes (RateControlChosen); it does not refill them.
  connect(rateControl, &QComboBox::currentIndexChanged, this, &TfrmSettings::RateControlChosen);
}

void TfrmSettings::BuildControls() {
  auto* formatLabel = new QLabel("Output Format:", this);
  formatLabel->setObjectName("lblOutputFormat");
  formatLabel->setGeometry(14, 16, 92, 22);

  outputFormatEdit_ = new QLineEdit(this);
  outputFormatEdit_->setObjectName("edt1");
  // 540 - 14 - 22 - 106 = 398, so the edit ends at 504, exactly where the 22-pixel arrow button
  // starts.
  outputFormatEdit_->setGeometry(106, 16, kDialogWidth - 14 - 22 - 106, 22);
  formatArrowButton_ = new QToolButton(this);
  formatArrowButton_->setObjectName("imgbtn1");
  formatArrowButton_->setArrowType(Qt::DownArrow);
  formatArrowButton_->setGeometry(kDialogWidth - 14 - 22, 16, 22, 22);
  // The arrow button never takes the focus, so pressing it does not move the focus out of an
  // editable box and trigger that box's check.
  formatArrowButton_->setFocusPolicy(Qt::NoFocus);

  auto* videoGroup = new QGroupBox("Video Options", this);
  videoGroup->setObjectName("grpVideo");
  videoGroup->setGeometry(8, kGroupTop, kGroupWidth, kGroupHeight);
  AddBox(videoGroup, 0, "Frame Size:", "cmbVideoSize", &TProfileEditorModel::VideoSize, true,
         TEditableBox::VideoSize);
  AddBox(videoGroup, 1, "BitRate (Kbps):", "cmbVideoBitRate", &TProfileEditorModel::VideoBitRate,
         true, TEditableBox::VideoBitRate);
  AddBox(videoGroup, 2, "Encoder:", "cmbVideoEncoder", &TProfileEditorModel::VideoEncoder, false);
  AddBox(videoGroup, 3, "FrameRate (Fps):", "cmbFrameRate", &TProfileEditorModel::FrameRate, false);
  AddBox(videoGroup, 4, "Zoom:", "cmbZoom", &TProfileEditorModel::Zoom, false);

  auto* audioGroup = new QGroupBox("Audio Options", this);
  audioGroup->setObjectName("grpAudio");
  audioGroup->setGeometry(kDialogWidth - 8 - kGroupWidth, kGroupTop, kGroupWidth, kGroupHeight);
  AddBox(audioGroup, 0, "SampleRate (Hz):", "cmbSamplerate", &TProfileEditorModel::SampleRate, true,
         TEditableBox::SampleRate);
  AddBox(audioGroup, 1, "BitRate (Kbps):", "cmbAudioBitRate", &TProfileEditorModel::AudioBitRate,
         true, TEditableBox::AudioBitRate);
  AddBox(audioGroup, 2, "Encoder:", "cmbAudioEncoder", &TProfileEditorModel::AudioEncoder, false);
  AddBox(audioGroup, 3, "Channel:", "cmbChannel", &TProfileEditorModel::Channel, false);
  AddBox(audioGroup, 4, "Volume:", "cmbVolume", &TProfileEditorModel::Volume, false);

  // The encoding boxes must exist before the encoders are connected, because EncoderChosen
  // refreshes the quality and preset bindings.
  BuildEncodingGroup();
  // The encoders decide the quality scale and the presets.
  for (const char* name : {"cmbVideoEncoder", "cmbAudioEncoder"})
    connect(findChild<QComboBox*>(name), &QComboBox::currentIndexChanged, this,
            &TfrmSettings::EncoderChosen);

  auto addButton = [this](const char* caption, const char* name, int left) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(name);
    button->setGeometry(left, kButtonTop, kButtonWidth, kButtonHeight);
    // With auto-default off, no button becomes the default one just by taking the focus.
    button->setAutoDefault(false);
    return button;
  };
  defaultButton_ = addButton("&Default", "btnDefault", 10);
  // Ok at 540 - 10 - 172 - 8 = 350 and Cancel at 540 - 10 - 86 = 444, with 8 pixels between them.
  okButton_ = addButton("&Ok", "btnOk", kDialogWidth - 10 - 2 * kButtonWidth - 8);
  cancelButton_ = addButton("&Cancel", "btnCancel", kDialogWidth - 10 - kButtonWidth);
  connect(defaultButton_, &QPushButton::clicked, this, &TfrmSettings::RestoreDefaults);
  connect(okButton_, &QPushButton::clicked, this, &TfrmSettings::StoreAndClose);
  // Cancel takes nothing from the boxes. Whatever the model holds is discarded at the next
  // opening, when Load reads the files again.
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

  // Created last, so that its list floats over the groups.
  chooser_ = new TProfileChooser(TProfileChooser::TMode::Settings, outputFormatEdit_,
                                 formatArrowButton_, this, settingsFile_);
  // A profile picked in the chooser's list reloads the model for that profile.
  connect(chooser_, &TProfileChooser::ProfileChosen, this, &TfrmSettings::ProfileChosen);
}

// Spontaneous show events come from the window system, for example restoring after a minimise.
// Only a show started by the program applies the current skin, centres the dialog on the owner's
// window frame and reloads the files, which drops any unsaved edits from an earlier opening.
void TfrmSettings::showEvent(QShowEvent* event) {
  if (!event->spontaneous()) {
    ApplySkin(this, CurrentSkin());
    if (QWidget* owner = parentWidget()) {
      const QRect area = owner->window()->frameGeometry();
      move(area.center() - QPoint(width() / 2, height() / 2));
    }
    Load();
  }
  QDialog::showEvent(event);
}

// The chooser is filled before the model loads, so SetCurrent can mark the model's profile code
// and name among its entries.
void TfrmSettings::Load() {
  chooser_->Fill();
  model_.Load(TIniFile(settingsFile_), TIniFile(formatFile_));
  chooser_->SetCurrent(model_.FormatCode, model_.FormatName);
  ShowModel();
}

// The boxes are not taken first, so any values typed for the previous profile are replaced by
// those read for the new one.
void TfrmSettings::ProfileChosen(int code, const QString& name) {
  model_.Reload(code, name.toStdString(), TIniFile(settingsFile_), TIniFile(formatFile_));
  ShowModel();
}

// The boxes are taken into the model first, so the model holds what the user sees before Default
// changes it.
void TfrmSettings::RestoreDefaults() {
  TakeBoxes();
  model_.Default(TIniFile(formatFile_));
  ShowModel();
}

void TfrmSettings::StoreAndClose() {
  TakeBoxes();
  try {
    TIniFile settings(settingsFile_);
    // Both files are written through the model. The chooser's own state is saved only after the
    // model has been stored.
    model_.Store(settings, TIniFile(formatFile_));
    chooser_->SaveState();
  } catch (...) {
    // The keys written so far stay; the dialog stays open.
    ReportError(std::current_exception());
    // Stored and accept are skipped, so the owner sees no change and the user can correct the
    // input and try again.
    return;
  }
  emit Stored();
  accept();
}

void TfrmSettings::ShowModel() {
  for (const TBinding& binding : bindings_) ShowBox(binding);
  ShowEnabling();
  ShowCaptions();
}

// The signal blocker stops clear and setCurrentIndex from firing EncoderChosen or
// RateControlChosen while a box is refilled; otherwise TakeBoxes would run on half-filled boxes.
// An ItemIndex of -1 leaves no entry selected, and an editable box then shows the model's free
// text.
void TfrmSettings::ShowBox(const TBinding& binding) {
  const TChoiceBox& box = model_.*binding.Box;
  QComboBox* combo = binding.Combo;
  const QSignalBlocker quiet(combo);
  combo->clear();
  for (const std::string& entry : box.Entries) combo->addItem(Q(entry));
  combo->setCurrentIndex(box.ItemIndex);
  if (binding.Editable && box.ItemIndex < 0) combo->setEditText(Q(box.Text));
  // Every entry fits in the drop-down without scrolling. The max with 1 keeps the value valid for
  // an empty box.
  combo->setMaxVisibleItems(std::max(1, combo->count()));
  // The drop-down is as wide as its longest entry, the box itself keeps its width.
  combo->view()->setMinimumWidth(std::max(combo->width(), combo->view()->sizeHintForColumn(0) + 8));
}

void TfrmSettings::ShowEnabling() {
  // Enabling comes only from the model's Enabled flags, so it is reapplied after every model
  // change.
  for (const TBinding& binding : bindings_) binding.Combo->setEnabled((model_.*binding.Box).Enabled);
}

void TfrmSettings::ShowCaptions() {
  qualityLabel_->setText(Q(model_.QualityLabel));
  presetLabel_->setText(Q(model_.PresetLabel));
}

// The encoder box's new index is not yet in the model when its signal fires, so TakeBoxes copies
// it first. Only the quality and preset boxes are refilled; the other boxes keep their text, which
// is already in the model.
void TfrmSettings::EncoderChosen() {
  TakeBoxes();
  model_.EncoderChanged();
  for (const TBinding& binding : bindings_) {
    if (binding.Box == &TProfileEditorModel::Quality || binding.Box == &TProfileEditorModel::Preset)
      ShowBox(binding);
  }
  ShowEnabling();
  ShowCaptions();
}

void TfrmSettings::RateControlChosen(int index) {
  // Only the rate control index is taken, not all the boxes, because only the enabling depends on
  // it.
  model_.RateControl.Select(index);
  model_.RateControlChanged();
  ShowEnabling();
}

void TfrmSettings::TakeBoxes() {
  for (const TBinding& binding : bindings_) {
    TChoiceBox& box = model_.*binding.Box;
    if (binding.Editable)
      TakeEditedText(box, binding.Combo->currentIndex(), binding.Combo->currentText().toStdString());
    else
      box.Select(binding.Combo->currentIndex());
  }
}

// Only editable bindings have the filter, so others never match. The returned pointer stays valid
// because bindings_ only grows in BuildControls.
const TfrmSettings::TBinding* TfrmSettings::BindingOf(QObject* watched) const {
  for (const TBinding& binding : bindings_) {
    if (binding.Editable && (watched == binding.Combo || watched == binding.Combo->lineEdit()))
      return &binding;
  }
  return nullptr;
}

// Returns true to swallow the key. Backspace is passed as '\b' so the checks can allow deleting.
// Control characters and DEL pass untouched.
bool TfrmSettings::FilterKey(const TBinding& binding, QKeyEvent* key) {
  char32_t typed = 0;
  if (key->key() == Qt::Key_Backspace) {
    typed = U'\b';
  } else {
    // Only typed characters are filtered; moving keys, shortcuts and Enter pass.
    const QList<uint> text = key->text().toUcs4();
    if (text.isEmpty() || text.front() < 0x20 || text.front() == 0x7F) return false;
    typed = text.front();
  }
  // A quality may be a decimal on some scales: it is checked as a whole when the box is left.
  if (binding.Quality) return false;
  const std::string current = binding.Combo->currentText().toStdString();
  // Frame sizes are checked against the whole current text plus the typed character. The other
  // boxes check each character on its own.
  const TKeyVerdict verdict = binding.Kind == TEditableBox::VideoSize
                                  ? FrameSizeKey(current, typed)
                                  : NumberKey(typed);
  if (verdict.Accept) return false;
  // A rejected key may show a message, beep, or both, and is then swallowed.
  if (!verdict.Message.empty()) desktop_.ShowMessage(TBoxKind::Information, "", verdict.Message);
  if (verdict.Beep) desktop_.Beep();
  return true;
}

void TfrmSettings::CheckLeftBox(const TBinding& binding) {
  QComboBox* combo = binding.Combo;
  const TFocusOutCheck check =
      CheckOnFocusOut(binding.Kind, combo->currentText().toStdString(), combo->count());
  // An empty message means the value is accepted, so the box is left as typed.
  if (check.Message.empty()) return;
  if (!check.Replace.empty()) combo->setEditText(Q(check.Replace));
  // Selecting an entry also sets the edit text, so the box shows that entry and not the rejected
  // input.
  if (check.SelectEntry >= 0) {
    combo->setCurrentIndex(check.SelectEntry);
    combo->setEditText(combo->itemText(check.SelectEntry));
  }
  desktop_.ShowMessage(TBoxKind::Information, check.Caption, check.Message);
}

void TfrmSettings::CheckQualityBox(const TBinding& binding) {
  QComboBox* combo = binding.Combo;
  const std::string text = combo->currentText().toStdString();
  // A fitting value goes into the model at once, so later checks and TakeBoxes see it.
  if (model_.CheckQuality(text)) {
    TakeEditedText(model_.Quality, combo->currentIndex(), text);
    return;
  }
  // The model still holds the last value that fitted the scale.
  ShowBox(binding);
  desktop_.ShowMessage(TBoxKind::Information, "Input Error!", model_.QualityMessage());
}

// Only the watched box's own focus-out is checked; its line edit's focus-out is ignored, so each
// leave is checked once. Returning false lets every event continue to the box.
bool TfrmSettings::eventFilter(QObject* watched, QEvent* event) {
  const TBinding* binding = BindingOf(watched);
  if (!binding) return QDialog::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::KeyPress:
      return FilterKey(*binding, static_cast<QKeyEvent*>(event));
    case QEvent::FocusOut: {
      // Only a move to another control of the dialog checks the box: not its own drop-down,
      // not another window taking the focus (a message box among them).
      const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
      if (watched == binding->Combo && reason != Qt::PopupFocusReason &&
          reason != Qt::ActiveWindowFocusReason) {
        if (binding->Quality)
          CheckQualityBox(*binding);
        else
          CheckLeftBox(*binding);
      }
      return false;
    }
    default:
      return false;
  }
}

}  // namespace orvo
