/*
 * Trim window: plays one row's source file in a preview, lets the user set start and end marks
 * from the play position, shows them as a band under a custom slider, and writes them back to the
 * row on Ok. TTrimSlider is a QSlider that paints a band between two slider values under its
 * groove and can hide its handle, ignoring presses while it is hidden. TfrmTrim owns a player and
 * a TTrimEditor. The player's callbacks (file open, position, end) feed the editor, which chooses
 * slider values, seeks and mark texts; the dialog passes the results to the controls. Each
 * shown-by-code event resets everything and opens the row, and any hide or close stops the player.
 */
#include "gui/app/dialogs/WinTrim.h"

#include <QAbstractItemModel>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStyleOptionSlider>
#include <QStylePainter>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/FileList.h"
#include "gui/app/PlayerButton.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/PlayerSurface.h"
#include "gui/widgets/SkinStyle.h"

namespace orvo {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// kShownSize is reapplied on every showing; kDesignSize is the smallest allowed size; kPreviewSize
// is the preview's minimum size; kBandHeight is the mark band's height in pixels.
constexpr QSize kShownSize(598, 460);
constexpr QSize kDesignSize(580, 429);
constexpr QSize kPreviewSize(564, 275);
constexpr int kBandHeight = 5;

// Auto-default is off so Enter always reaches Ok, the one default button.
QPushButton* Button(const QString& caption, const char* name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  button->setMinimumWidth(90);
  return button;
}

// Read-only: the texts change only through Set Start, Set End, Reset and the opening code.
QLineEdit* MarkEdit(const char* name, QWidget* parent) {
  auto* edit = new QLineEdit("0", parent);
  edit->setObjectName(name);
  edit->setReadOnly(true);
  edit->setAlignment(Qt::AlignCenter);
  edit->setFixedWidth(110);
  return edit;
}

}  // namespace

// ---- TTrimSlider ------------------------------------------------------------------------------

TTrimSlider::TTrimSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
  setTickPosition(QSlider::NoTicks);
  // Page keys move one step, the same as the arrow keys.
  setPageStep(1);
}

// Repaints only on a real change, which needs TTrimSelection's equality.
void TTrimSlider::SetSelection(const TTrimSelection& selection) {
  if (selection == selection_) return;
  selection_ = selection;
  update();
}

void TTrimSlider::SetThumbVisible(bool visible) {
  if (visible == thumbVisible_) return;
  thumbVisible_ = visible;
  update();
}

// Taken from the current style, so the band lines up with the groove however the style draws it.
QRect TTrimSlider::GrooveRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
}

QRect TTrimSlider::HandleRect() const {
  QStyleOptionSlider option;
  initStyleOption(&option);
  return style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
}

// The x of the handle's centre for a value. Example: groove from 0, 200 px wide, handle 20 px,
// range 0..100, value 50: 0 + 10 + 90 = 100.
int TTrimSlider::PixelOf(int value) const {
  const QRect groove = GrooveRect();
  const int handle = HandleRect().width();
  return groove.left() + handle / 2 +
         QStyle::sliderPositionFromValue(minimum(), maximum(), value, groove.width() - handle,
                                         invertedAppearance());
}

QSize TTrimSlider::sizeHint() const {
  // Room under the groove for the band of the marks.
  const QSize base = QSlider::sizeHint();
  // 10 extra pixels: the band plus the gap and the posts' overhang.
  return {base.width(), base.height() + kBandHeight + 5};
}

QSize TTrimSlider::minimumSizeHint() const {
  const QSize base = QSlider::minimumSizeHint();
  return {base.width(), base.height() + kBandHeight + 5};
}

void TTrimSlider::mousePressEvent(QMouseEvent* event) {
  // With no handle shown, the press is passed to the parent, so no drag or sliderPressed ever
  // starts.
  if (!thumbVisible_) {
    event->ignore();
    return;
  }
  // A click off the handle jumps there instead of page-stepping. Example with the groove above: x
  // = 110 gives position 100 of 180 px, about value 56. The base press then finds the handle under
  // the pointer and starts a drag.
  if (event->button() == Qt::LeftButton && !HandleRect().contains(event->position().toPoint())) {
    // Bring the handle under the pointer; the press below then grabs it.
    const QRect groove = GrooveRect();
    const int handle = HandleRect().width();
    setSliderPosition(QStyle::sliderValueFromPosition(
        minimum(), maximum(), event->position().toPoint().x() - groove.left() - handle / 2,
        groove.width() - handle, invertedAppearance()));
  }
  QSlider::mousePressEvent(event);
}

void TTrimSlider::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  if (selection_.Visible) {
    painter.save();
    // The band sits just under the groove, from the start mark to the end mark, with a post at
    // each end so that an empty or reversed stretch still shows where the marks are.
    const QRect groove = GrooveRect();
    // Clamped so the band stays inside the widget when the style puts the groove low.
    const int top = std::min(groove.bottom() + 4, height() - kBandHeight - 1);
    const int from = PixelOf(selection_.Start);
    const int to = PixelOf(selection_.End);
    QColor fill = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                  QPalette::Highlight);
    if (!isEnabled()) fill.setAlpha(140);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The fill needs end > start; the posts are drawn either way.
    if (to > from) painter.drawRect(QRect(QPoint(from, top), QPoint(to, top + kBandHeight - 1)));
    painter.setBrush(fill.darker(140));
    // Posts are 3 px wide around each mark and reach 2 px above and below the band.
    for (int x : {from, to}) painter.drawRect(QRect(x - 1, top - 2, 3, kBandHeight + 4));
    painter.restore();
  }
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_SliderGroove;
  // The groove is always drawn; the handle only when shown.
  if (thumbVisible_) option.subControls |= QStyle::SC_SliderHandle;
  painter.drawComplexControl(QStyle::CC_Slider, option);
}

// ---- TfrmTrim ---------------------------------------------------------------------------------

TfrmTrim::TfrmTrim(TFileList& files, TFileListView& list, TDesktop& desktop, QWidget* parent)
    : QDialog(parent), files_(files), list_(list), desktop_(desktop) {
  setObjectName("frmTrim");
  setWindowTitle("Trim");
  setMinimumSize(kDesignSize);
  resize(kShownSize);

  previewSurface_ = new TPlayerSurfaceWidget(this);
  previewSurface_->setObjectName("imgPreview");
  previewSurface_->SetBackgroundColor(Qt::black);
  previewSurface_->setMinimumSize(kPreviewSize);

  playButton_ = PlayerButton("play", "play", "imgbtnPlay", this);
  pauseButton_ = PlayerButton("pause", "pause", "imgbtnpause", this);
  positionLabel_ = new QLabel("Play Time", this);
  positionLabel_->setObjectName("lblPTS");
  lengthLabel_ = new QLabel("Length", this);
  lengthLabel_->setObjectName("lblLength");
  lengthLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // A fixed minimum width keeps the row still while the texts change.
  for (QLabel* label : {positionLabel_, lengthLabel_}) label->setMinimumWidth(190);

  positionSlider_ = new TTrimSlider(this);
  positionSlider_->setObjectName("trcPreview");

  setStartButton_ = Button("<- &Set Start", "btnSetStart", this);
  startEdit_ = MarkEdit("edtStart", this);
  setEndButton_ = Button("Set &End ->", "btnSetEnd", this);
  endEdit_ = MarkEdit("edtTrimLength", this);
  resetButton_ = Button("&Reset", "btnDefault", this);
  okButton_ = Button("Ok", "btnOk", this);
  okButton_->setDefault(true);
  cancelButton_ = Button("Cancel", "btnCancel", this);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(4);
  root->addWidget(previewSurface_, 1);

  auto* playing = new QHBoxLayout;
  playing->setSpacing(2);
  playing->addWidget(playButton_);
  playing->addWidget(pauseButton_);
  playing->addSpacing(10);
  playing->addWidget(positionLabel_);
  playing->addStretch(1);
  playing->addWidget(lengthLabel_);
  root->addLayout(playing);
  root->addWidget(positionSlider_);

  auto* marks = new QHBoxLayout;
  marks->setSpacing(6);
  marks->addWidget(setStartButton_);
  marks->addWidget(startEdit_);
  marks->addSpacing(16);
  marks->addWidget(setEndButton_);
  marks->addWidget(endEdit_);
  marks->addStretch(1);
  marks->addWidget(resetButton_);
  root->addLayout(marks);

  auto* rule = new QFrame(this);
  rule->setObjectName("bvlButtons");
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  root->addSpacing(4);
  root->addWidget(rule);

  auto* closing = new QHBoxLayout;
  closing->addStretch(1);
  closing->addWidget(okButton_);
  closing->addWidget(cancelButton_);
  root->addLayout(closing);

  connect(playButton_, &QToolButton::clicked, this, &TfrmTrim::Play);
  connect(pauseButton_, &QToolButton::clicked, this, &TfrmTrim::Pause);
  connect(setStartButton_, &QPushButton::clicked, this, &TfrmTrim::SetStart);
  connect(setEndButton_, &QPushButton::clicked, this, &TfrmTrim::SetEnd);
  connect(resetButton_, &QPushButton::clicked, this, &TfrmTrim::Reset);
  connect(okButton_, &QPushButton::clicked, this, &TfrmTrim::Ok);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  // Tells the editor a drag started; SliderReleased ends it with a seek.
  connect(positionSlider_, &QSlider::sliderPressed, this, [this] { editor_.SliderPressed(); });
  connect(positionSlider_, &QSlider::sliderReleased, this, &TfrmTrim::SliderReleased);
  // Keys and the wheel move the handle without a press: each such step seeks at once.
  connect(positionSlider_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    // SliderMove is dragging, and held handles seek on release. At this signal sliderPosition
    // already holds the step's new position while value does not yet.
    if (action != QAbstractSlider::SliderMove && !positionSlider_->isSliderDown())
      SeekTo(positionSlider_->sliderPosition());
  });

  // The player asks for the picture size through screenWidth and screenHeight; FileOpened fills
  // them with the preview's current size.
  player_.OnFileOpen = [this](TCustomPlayer&, int64_t duration, int32_t, int32_t,
                              int32_t& screenWidth, int32_t& screenHeight) {
    FileOpened(duration, screenWidth, screenHeight);
  };
  player_.OnPosition = [this](TCustomPlayer&, int64_t position) { PositionChanged(position); };
  player_.OnState = [this](TCustomPlayer&, TPlayState state) {
    if (state == TPlayState::psEnd) FileEnded();
  };
  // A failure shows when the file is opened.
  if (!player_.LibrariesLoaded()) player_.LoadLibraries();
}

TfrmTrim::~TfrmTrim() {
  // Cleared before Stop so that callbacks served while the threads end cannot reach a dialog being
  // destroyed.
  player_.OnFileOpen = nullptr;
  player_.OnPosition = nullptr;
  player_.OnState = nullptr;
  player_.Stop(true);
}

void TfrmTrim::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Shows from the window system, such as a restore, keep the open file; only shows by code start
  // over.
  if (event->spontaneous()) return;
  resize(kShownSize);
  ApplySkin(this, CurrentSkin());
  // The controls take their sizes now: the slider's width is its range once the file opens.
  layout()->activate();
  positionLabel_->clear();
  lengthLabel_->clear();
  OpenRow();
}

void TfrmTrim::hideEvent(QHideEvent* event) {
  // Hidden by any road (also with its parent): the file is closed.
  if (!event->spontaneous()) StopPlayer();
  QDialog::hideEvent(event);
}

void TfrmTrim::done(int result) {
  // Ok, Cancel and Escape all pass here, so the player stops before the dialog closes.
  StopPlayer();
  QDialog::done(result);
}

void TfrmTrim::StopPlayer() {
  // Dropped even with no file open, so a stale pending seek never outlives a closing.
  editor_.ClearSeeking();
  if (!open_) return;
  // Cleared before the wait so that position and end reports served meanwhile return early.
  open_ = false;
  // Waits for the player's threads, so that the next opening starts from a closed player.
  player_.Stop(true);
}

void TfrmTrim::OpenRow() {
  StopPlayer();
  // Nothing of an earlier opening (another row, perhaps) may reach this row's Ok.
  editor_ = TTrimEditor{};
  row_ = -1;
  setWindowTitle("Trim");
  startEdit_->setText("0");
  endEdit_->setText("0");
  previewSurface_->ClearPicture();
  previewSurface_->update();
  // Nothing to play until the file is open.
  playButton_->setEnabled(false);
  pauseButton_->setEnabled(false);
  positionSlider_->setEnabled(false);
  positionSlider_->SetThumbVisible(false);
  positionSlider_->setValue(0);
  ShowSelection();
  // With an empty list, row_ stays -1 and Ok stores nothing.
  if (files_.Empty()) return;
  row_ = list_.SelectedOrFirstRow(true);
  if (!player_.LibrariesLoaded() && !player_.LoadLibraries()) return;
  const TlvFilesRecord& record = files_.Record(row_);
  // Set before Open so that position reports during opening pass the open_ check.
  open_ = true;
  if (!player_.Open(record.SourceFile, previewSurface_, false)) {
    open_ = false;
    return;
  }
  setWindowTitle(Q(TTrimEditor::Title(record.SourceFile)));
  // Marks are loaded only after a successful Open; the edits and the band below then show them.
  editor_.LoadMarks(record);
  ShowPlaying(true);
  positionSlider_->setEnabled(true);
  startEdit_->setText(Q(editor_.StartText()));
  endEdit_->setText(Q(editor_.EndText()));
  ShowSelection();
}

void TfrmTrim::FileOpened(int64_t duration, int32_t& screenWidth, int32_t& screenHeight) {
  screenWidth = previewSurface_->width();
  screenHeight = previewSurface_->height();
  editor_.FileOpened(duration);
  startEdit_->setText("0");
  endEdit_->setText("0");
  lengthLabel_->setText(Q(TTrimEditor::LengthText(duration)));
  positionLabel_->setText("0.0");
  // One step per pixel, at least 1 to avoid an empty range. Example: a 564 px slider gets range
  // 0..564.
  positionSlider_->setRange(0, std::max(1, positionSlider_->width()));
  // An unknown length (0) keeps the handle hidden and presses ignored.
  positionSlider_->SetThumbVisible(duration > 0);
  positionSlider_->setValue(0);
  ShowSelection();
}

void TfrmTrim::PositionChanged(int64_t position) {
  if (!open_) return;
  positionLabel_->setText(Q(TTrimEditor::PositionText(position)));
  const TTrimEditor::TReport report = editor_.PositionReported(position);
  // The editor decides whether a report needs a seek and whether the slider should follow, scaled
  // to its maximum.
  if (report.Seek) player_.Seek(0, false, *report.Seek);
  if (report.Follow)
    positionSlider_->setValue(editor_.SliderValue(position, positionSlider_->maximum()));
}

void TfrmTrim::FileEnded() {
  if (!open_) return;
  // Rewound and paused, ready to play again; the marks stay.
  positionSlider_->setValue(0);
  player_.Seek(4, false, 0);
  player_.Pause();
  ShowPlaying(false);
  // The slider stays disabled until Play enables it again.
  positionSlider_->setEnabled(false);
  positionLabel_->setText("00:00:00");
  lengthLabel_->setText("00:00:00");
}

void TfrmTrim::Play() {
  if (!open_) return;
  player_.Resume();
  ShowPlaying(true);
  positionSlider_->setEnabled(true);
}

void TfrmTrim::Pause() {
  if (!open_) return;
  player_.Pause();
  ShowPlaying(false);
}

void TfrmTrim::ShowPlaying(bool playing) {
  playButton_->setEnabled(!playing);
  pauseButton_->setEnabled(playing);
}

void TfrmTrim::SetStart() {
  // A mark the editor refuses leaves the edit and the band unchanged.
  if (!open_ || !editor_.SetStart(player_.CurrentPosition())) return;
  startEdit_->setText(Q(editor_.StartText()));
  ShowSelection();
}

void TfrmTrim::SetEnd() {
  if (!open_ || !editor_.SetEnd(player_.CurrentPosition())) return;
  endEdit_->setText(Q(editor_.EndText()));
  ShowSelection();
}

void TfrmTrim::Reset() {
  editor_.Reset();
  // The start text is set directly; the end text comes from the editor.
  startEdit_->setText("00:00:00");
  endEdit_->setText(Q(editor_.EndText()));
  ShowSelection();
}

void TfrmTrim::Ok() {
  // Stores only for a row inside the list; the model's RowChanged then updates that row's view.
  if (row_ >= 0 && row_ < files_.Count()) {
    editor_.Store(files_.Row(row_));
    list_.Model()->RowChanged(row_);
  }
  accept();
}

// Drags seek only once, on release.
void TfrmTrim::SliderReleased() { SeekTo(positionSlider_->value()); }

void TfrmTrim::SeekTo(int position) {
  // With no file or no handle, any pending seek is dropped; otherwise the editor turns the slider
  // value into a target, or none.
  if (!open_ || !positionSlider_->ThumbVisible()) {
    editor_.ClearSeeking();
    return;
  }
  if (const std::optional<int64_t> target = editor_.SliderReleased(position, positionSlider_->maximum()))
    player_.Seek(0, false, *target);
}

void TfrmTrim::ShowSelection() {
  // The selection is given in slider units, scaled to the current maximum.
  positionSlider_->SetSelection(editor_.Selection(positionSlider_->maximum()));
}

}  // namespace orvo
