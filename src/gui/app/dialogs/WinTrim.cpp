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

constexpr QSize kShownSize(598, 460);
constexpr QSize kDesignSize(580, 429);
constexpr QSize kPreviewSize(564, 275);
constexpr int kBandHeight = 5;

QPushButton* Button(const QString& caption, const char* name, QWidget* parent) {
  auto* button = new QPushButton(caption, parent);
  button->setObjectName(name);
  button->setAutoDefault(false);
  button->setMinimumWidth(90);
  return button;
}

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
  setPageStep(1);
}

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
  return {base.width(), base.height() + kBandHeight + 5};
}

QSize TTrimSlider::minimumSizeHint() const {
  const QSize base = QSlider::minimumSizeHint();
  return {base.width(), base.height() + kBandHeight + 5};
}

void TTrimSlider::mousePressEvent(QMouseEvent* event) {
  if (!thumbVisible_) {
    event->ignore();
    return;
  }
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
    const int top = std::min(groove.bottom() + 4, height() - kBandHeight - 1);
    const int from = PixelOf(selection_.Start);
    const int to = PixelOf(selection_.End);
    QColor fill = palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                  QPalette::Highlight);
    if (!isEnabled()) fill.setAlpha(140);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    if (to > from) painter.drawRect(QRect(QPoint(from, top), QPoint(to, top + kBandHeight - 1)));
    painter.setBrush(fill.darker(140));
    for (int x : {from, to}) painter.drawRect(QRect(x - 1, top - 2, 3, kBandHeight + 4));
    painter.restore();
  }
  QStyleOptionSlider option;
  initStyleOption(&option);
  option.subControls = QStyle::SC_SliderGroove;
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

  imgPreview_ = new TPlayerSurfaceWidget(this);
  imgPreview_->setObjectName("imgPreview");
  imgPreview_->SetBackgroundColor(Qt::black);
  imgPreview_->setMinimumSize(kPreviewSize);

  imgbtnPlay_ = PlayerButton("play", "play", "imgbtnPlay", this);
  imgbtnpause_ = PlayerButton("pause", "pause", "imgbtnpause", this);
  lblPTS_ = new QLabel("Play Time", this);
  lblPTS_->setObjectName("lblPTS");
  lblLength_ = new QLabel("Length", this);
  lblLength_->setObjectName("lblLength");
  lblLength_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  for (QLabel* label : {lblPTS_, lblLength_}) label->setMinimumWidth(190);

  trcPreview_ = new TTrimSlider(this);
  trcPreview_->setObjectName("trcPreview");

  btnSetStart_ = Button("<- &Set Start", "btnSetStart", this);
  edtStart_ = MarkEdit("edtStart", this);
  btnSetEnd_ = Button("Set &End ->", "btnSetEnd", this);
  edtTrimLength_ = MarkEdit("edtTrimLength", this);
  btnDefault_ = Button("&Reset", "btnDefault", this);
  btnOk_ = Button("Ok", "btnOk", this);
  btnOk_->setDefault(true);
  btnCancel_ = Button("Cancel", "btnCancel", this);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(8, 8, 8, 8);
  root->setSpacing(4);
  root->addWidget(imgPreview_, 1);

  auto* playing = new QHBoxLayout;
  playing->setSpacing(2);
  playing->addWidget(imgbtnPlay_);
  playing->addWidget(imgbtnpause_);
  playing->addSpacing(10);
  playing->addWidget(lblPTS_);
  playing->addStretch(1);
  playing->addWidget(lblLength_);
  root->addLayout(playing);
  root->addWidget(trcPreview_);

  auto* marks = new QHBoxLayout;
  marks->setSpacing(6);
  marks->addWidget(btnSetStart_);
  marks->addWidget(edtStart_);
  marks->addSpacing(16);
  marks->addWidget(btnSetEnd_);
  marks->addWidget(edtTrimLength_);
  marks->addStretch(1);
  marks->addWidget(btnDefault_);
  root->addLayout(marks);

  auto* rule = new QFrame(this);
  rule->setObjectName("bvlButtons");
  rule->setFrameShape(QFrame::HLine);
  rule->setFrameShadow(QFrame::Sunken);
  root->addSpacing(4);
  root->addWidget(rule);

  auto* closing = new QHBoxLayout;
  closing->addStretch(1);
  closing->addWidget(btnOk_);
  closing->addWidget(btnCancel_);
  root->addLayout(closing);

  connect(imgbtnPlay_, &QToolButton::clicked, this, &TfrmTrim::Play);
  connect(imgbtnpause_, &QToolButton::clicked, this, &TfrmTrim::Pause);
  connect(btnSetStart_, &QPushButton::clicked, this, &TfrmTrim::SetStart);
  connect(btnSetEnd_, &QPushButton::clicked, this, &TfrmTrim::SetEnd);
  connect(btnDefault_, &QPushButton::clicked, this, &TfrmTrim::Reset);
  connect(btnOk_, &QPushButton::clicked, this, &TfrmTrim::Ok);
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(trcPreview_, &QSlider::sliderPressed, this, [this] { editor_.SliderPressed(); });
  connect(trcPreview_, &QSlider::sliderReleased, this, &TfrmTrim::SliderReleased);
  // Keys and the wheel move the handle without a press: each such step seeks at once.
  connect(trcPreview_, &QAbstractSlider::actionTriggered, this, [this](int action) {
    if (action != QAbstractSlider::SliderMove && !trcPreview_->isSliderDown())
      SeekTo(trcPreview_->sliderPosition());
  });

  FFPlayer.OnFileOpen = [this](TCustomPlayer&, int64_t duration, int32_t, int32_t,
                               int32_t& screenWidth, int32_t& screenHeight) {
    FileOpened(duration, screenWidth, screenHeight);
  };
  FFPlayer.OnPosition = [this](TCustomPlayer&, int64_t position) { PositionChanged(position); };
  FFPlayer.OnState = [this](TCustomPlayer&, TPlayState state) {
    if (state == TPlayState::psEnd) FileEnded();
  };
  // A failure shows when the file is opened.
  if (!FFPlayer.LibrariesLoaded()) FFPlayer.LoadLibraries();
}

TfrmTrim::~TfrmTrim() {
  FFPlayer.OnFileOpen = nullptr;
  FFPlayer.OnPosition = nullptr;
  FFPlayer.OnState = nullptr;
  FFPlayer.Stop(true);
}

void TfrmTrim::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  resize(kShownSize);
  ApplySkin(this, CurrentSkin());
  // The controls take their sizes now: the slider's width is its range once the file opens.
  layout()->activate();
  lblPTS_->clear();
  lblLength_->clear();
  OpenRow();
}

void TfrmTrim::hideEvent(QHideEvent* event) {
  // Hidden by any road (also with its parent): the file is closed.
  if (!event->spontaneous()) StopPlayer();
  QDialog::hideEvent(event);
}

void TfrmTrim::done(int result) {
  StopPlayer();
  QDialog::done(result);
}

void TfrmTrim::StopPlayer() {
  editor_.ClearSeeking();
  if (!open_) return;
  open_ = false;
  // Waits for the player's threads, so that the next opening starts from a closed player.
  FFPlayer.Stop(true);
}

void TfrmTrim::OpenRow() {
  StopPlayer();
  // Nothing of an earlier opening (another row, perhaps) may reach this row's Ok.
  editor_ = TTrimEditor{};
  row_ = -1;
  setWindowTitle("Trim");
  edtStart_->setText("0");
  edtTrimLength_->setText("0");
  imgPreview_->ClearPicture();
  imgPreview_->update();
  // Nothing to play until the file is open.
  imgbtnPlay_->setEnabled(false);
  imgbtnpause_->setEnabled(false);
  trcPreview_->setEnabled(false);
  trcPreview_->SetThumbVisible(false);
  trcPreview_->setValue(0);
  ShowSelection();
  if (files_.Empty()) return;
  row_ = list_.SelectedOrFirstRow(true);
  if (!FFPlayer.LibrariesLoaded() && !FFPlayer.LoadLibraries()) return;
  const TlvFilesRecord& record = files_.Record(row_);
  open_ = true;
  if (!FFPlayer.Open(record.SourceFile, imgPreview_, false)) {
    open_ = false;
    return;
  }
  setWindowTitle(Q(TTrimEditor::Title(record.SourceFile)));
  editor_.LoadMarks(record);
  ShowPlaying(true);
  trcPreview_->setEnabled(true);
  edtStart_->setText(Q(editor_.StartText()));
  edtTrimLength_->setText(Q(editor_.EndText()));
  ShowSelection();
}

void TfrmTrim::FileOpened(int64_t duration, int32_t& screenWidth, int32_t& screenHeight) {
  screenWidth = imgPreview_->width();
  screenHeight = imgPreview_->height();
  editor_.FileOpened(duration);
  edtStart_->setText("0");
  edtTrimLength_->setText("0");
  lblLength_->setText(Q(TTrimEditor::LengthText(duration)));
  lblPTS_->setText("0.0");
  trcPreview_->setRange(0, std::max(1, trcPreview_->width()));
  trcPreview_->SetThumbVisible(duration > 0);
  trcPreview_->setValue(0);
  ShowSelection();
}

void TfrmTrim::PositionChanged(int64_t position) {
  if (!open_) return;
  lblPTS_->setText(Q(TTrimEditor::PositionText(position)));
  const TTrimEditor::TReport report = editor_.PositionReported(position);
  if (report.Seek) FFPlayer.Seek(0, false, *report.Seek);
  if (report.Follow) trcPreview_->setValue(editor_.SliderValue(position, trcPreview_->maximum()));
}

void TfrmTrim::FileEnded() {
  if (!open_) return;
  // Rewound and paused, ready to play again; the marks stay.
  trcPreview_->setValue(0);
  FFPlayer.Seek(4, false, 0);
  FFPlayer.Pause();
  ShowPlaying(false);
  trcPreview_->setEnabled(false);
  lblPTS_->setText("00:00:00");
  lblLength_->setText("00:00:00");
}

void TfrmTrim::Play() {
  if (!open_) return;
  FFPlayer.Resume();
  ShowPlaying(true);
  trcPreview_->setEnabled(true);
}

void TfrmTrim::Pause() {
  if (!open_) return;
  FFPlayer.Pause();
  ShowPlaying(false);
}

void TfrmTrim::ShowPlaying(bool playing) {
  imgbtnPlay_->setEnabled(!playing);
  imgbtnpause_->setEnabled(playing);
}

void TfrmTrim::SetStart() {
  if (!open_ || !editor_.SetStart(FFPlayer.CurrentPosition())) return;
  edtStart_->setText(Q(editor_.StartText()));
  ShowSelection();
}

void TfrmTrim::SetEnd() {
  if (!open_ || !editor_.SetEnd(FFPlayer.CurrentPosition())) return;
  edtTrimLength_->setText(Q(editor_.EndText()));
  ShowSelection();
}

void TfrmTrim::Reset() {
  editor_.Reset();
  edtStart_->setText("00:00:00");
  edtTrimLength_->setText(Q(editor_.EndText()));
  ShowSelection();
}

void TfrmTrim::Ok() {
  if (row_ >= 0 && row_ < files_.Count()) {
    editor_.Store(files_.Row(row_));
    list_.Model()->RowChanged(row_);
  }
  accept();
}

void TfrmTrim::SliderReleased() { SeekTo(trcPreview_->value()); }

void TfrmTrim::SeekTo(int position) {
  if (!open_ || !trcPreview_->ThumbVisible()) {
    editor_.ClearSeeking();
    return;
  }
  if (const std::optional<int64_t> target = editor_.SliderReleased(position, trcPreview_->maximum()))
    FFPlayer.Seek(0, false, *target);
}

void TfrmTrim::ShowSelection() { trcPreview_->SetSelection(editor_.Selection(trcPreview_->maximum())); }

}  // namespace orvo
