#include "gui/app/dialogs/WinCrop.h"

#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegion>
#include <QPixmap>
#include <QPushButton>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "app/FileList.h"
#include "app/ProgressPicture.h"
#include "gui/app/PlayerButton.h"
#include "gui/widgets/FileListView.h"
#include "gui/widgets/RectTracker.h"
#include "gui/widgets/SkinStyle.h"

namespace orvo {

namespace {

constexpr QSize kPreviewSize(370, 253);
constexpr QSize kDialogSize(615, 435);

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* Label(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

QSpinBox* SpinEdit(const char* name, QWidget* parent) {
  auto* spin = new QSpinBox(parent);
  spin->setObjectName(name);
  spin->setRange(0, 9999);
  spin->setSingleStep(1);
  spin->setAlignment(Qt::AlignRight);
  spin->setMinimumWidth(90);
  // Arrows only: the text cannot be typed into, the arrows and arrow keys still step.
  if (auto* edit = spin->findChild<QLineEdit*>()) edit->setReadOnly(true);
  return spin;
}

}  // namespace

TfrmCrop::TfrmCrop(TFileList& files, TFileListView& list, TDesktop& desktop, QWidget* parent)
    : QDialog(parent), files_(files), list_(list), desktop_(desktop) {
  setObjectName("frmCrop");
  setWindowTitle("Crop");
  setModal(true);
  BuildControls();
  BuildPlayer();
  // The design's size, or what the controls need when that is more (the margins' source
  // pixels beside the spin edits take room the design did not have).
  const QSize size = kDialogSize.expandedTo(layout()->minimumSize());
  resize(size);
  setMinimumSize(size);
}

TfrmCrop::~TfrmCrop() { ShutDown(); }

void TfrmCrop::BuildControls() {
  auto* main = new QVBoxLayout(this);
  main->setContentsMargins(12, 12, 12, 12);
  main->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(12);
  main->addLayout(top, 1);

  // Left: the picture with the rectangle over it, the texts and the player controls.
  auto* left = new QVBoxLayout;
  left->setSpacing(4);
  top->addLayout(left);
  auto* pictureFrame = new QFrame(this);
  pictureFrame->setObjectName("pnlPreview");
  pictureFrame->setFrameShape(QFrame::Box);
  pictureFrame->setLineWidth(1);
  auto* pictureLayout = new QVBoxLayout(pictureFrame);
  pictureLayout->setContentsMargins(1, 1, 1, 1);
  imgPreview_ = new QLabel(pictureFrame);
  imgPreview_->setObjectName("imgPreview");
  imgPreview_->setFixedSize(kPreviewSize);
  imgPreview_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  pictureLayout->addWidget(imgPreview_);
  left->addWidget(pictureFrame, 0, Qt::AlignLeft);
  RectTracker_ = new TRectTracker(imgPreview_);
  RectTracker_->setObjectName("RectTracker");
  RectTracker_->hide();

  auto* source = new QHBoxLayout;
  source->addWidget(Label("Source File:", "lbl2", this));
  lblSourceName_ = Label("", "lblSourceName", this);
  lblSourceName_->setFixedWidth(290);
  source->addWidget(lblSourceName_, 1);
  left->addLayout(source);

  auto* times = new QHBoxLayout;
  times->addWidget(Label("Time:", "lbl1", this));
  lblPTS_ = Label("", "lblPTS", this);
  lblPTS_->setMinimumWidth(70);
  times->addWidget(lblPTS_);
  times->addStretch(1);
  times->addWidget(Label("Length:", "lblLength1", this));
  lblLength_ = Label("", "lblLength", this);
  lblLength_->setMinimumWidth(110);
  times->addWidget(lblLength_);
  left->addLayout(times);

  auto* player = new QHBoxLayout;
  player->setSpacing(2);
  imgbtnPlay_ = PlayerButton("play", "Play", "imgbtnPlay", this);
  imgbtnpause_ = PlayerButton("pause", "Pause", "imgbtnpause", this);
  player->addWidget(imgbtnPlay_);
  player->addWidget(imgbtnpause_);
  trcPreview_ = new QSlider(Qt::Horizontal, this);
  trcPreview_->setObjectName("trcPreview");
  trcPreview_->setTickPosition(QSlider::NoTicks);
  trcPreview_->setPageStep(5);
  trcPreview_->setEnabled(false);
  player->addWidget(trcPreview_, 1);
  // The player controls line up with the bottom of the page beside them.
  left->addStretch(1);
  left->addLayout(player);

  // Right: the page with the margins.
  pageEdit_ = new QTabWidget(this);
  pageEdit_->setObjectName("pageEdit");
  auto* tabCrop = new QWidget;
  tabCrop->setObjectName("tabCrop");
  pageEdit_->addTab(tabCrop, "Crop");
  top->addWidget(pageEdit_, 1);
  auto* page = new QVBoxLayout(tabCrop);
  page->setContentsMargins(10, 10, 10, 10);
  grpbxCrop_ = new QGroupBox("Crop Size", tabCrop);
  grpbxCrop_->setObjectName("grpbxCrop");
  page->addWidget(grpbxCrop_);
  auto* form = new QFormLayout(grpbxCrop_);
  form->setContentsMargins(14, 18, 14, 12);
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(8);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  spedUp_ = SpinEdit("spedUp", grpbxCrop_);
  spedDown_ = SpinEdit("spedDown", grpbxCrop_);
  spedLeft_ = SpinEdit("spedLeft", grpbxCrop_);
  spedRight_ = SpinEdit("spedRight", grpbxCrop_);
  // Beside each margin, the even source pixels Ok would store for it.
  const auto marginRow = [this, form](const char* text, const char* name, QSpinBox* spin,
                                      const char* pixelsName) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(spin);
    QLabel* pixels = Label("", pixelsName, grpbxCrop_);
    pixels->setMinimumWidth(64);
    row->addWidget(pixels);
    form->addRow(Label(text, name, grpbxCrop_), row);
    return pixels;
  };
  lblUpPixels_ = marginRow("Up", "lblUp", spedUp_, "lblUpPixels");
  lblDownPixels_ = marginRow("Down", "lblDown", spedDown_, "lblDownPixels");
  lblLeftPixels_ = marginRow("Left", "lblLeft", spedLeft_, "lblLeftPixels");
  lblRightPixels_ = marginRow("Right", "lblRight", spedRight_, "lblRightPixels");
  btnReset_ = new QPushButton("Reset", grpbxCrop_);
  btnReset_->setObjectName("btnReset");
  btnReset_->setAutoDefault(false);
  form->addRow(QString(), btnReset_);
  // The zoom choice is kept for what Ok stores, but not shown.
  auto* zoom = new QHBoxLayout;
  auto* lblZoom = Label("Zoom", "lblZoom", tabCrop);
  cmbZoom_ = new QComboBox(tabCrop);
  cmbZoom_->setObjectName("cmbZoom");
  cmbZoom_->addItems({"Full screen", "Letterbox"});
  zoom->addWidget(lblZoom);
  zoom->addWidget(cmbZoom_, 1);
  lblZoom->hide();
  cmbZoom_->hide();
  page->addLayout(zoom);
  page->addStretch(1);

  // Bottom: the buttons.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btnDefault_ = new QPushButton("&Default", this);
  btnDefault_->setObjectName("btnDefault");
  btnOk_ = new QPushButton("Ok", this);
  btnOk_->setObjectName("btnOk");
  btnCancel_ = new QPushButton("Cancel", this);
  btnCancel_->setObjectName("btnCancel");
  for (QPushButton* b : {btnDefault_, btnOk_, btnCancel_}) {
    b->setAutoDefault(false);
    b->setMinimumSize(80, 26);
    buttons->addWidget(b);
  }
  buttons->insertSpacing(2, 16);
  main->addLayout(buttons);

  Timer_ = new QTimer(this);
  Timer_->setObjectName("Timer");
  Timer_->setInterval(100);
  connect(Timer_, &QTimer::timeout, this, &TfrmCrop::DrawFrame);
  Timer_->start();

  const std::pair<QSpinBox*, TCropSide> spins[] = {{spedUp_, TCropSide::Up},
                                                   {spedDown_, TCropSide::Down},
                                                   {spedLeft_, TCropSide::Left},
                                                   {spedRight_, TCropSide::Right}};
  for (const auto& [spin, side] : spins) {
    const TCropSide s = side;
    connect(spin, &QSpinBox::valueChanged, this, [this, s](int value) { SpinChanged(s, value); });
  }
  connect(RectTracker_, &TRectTracker::Pressed, this, [this](QPoint) { TrackerPressed(); });
  connect(RectTracker_, &TRectTracker::Moved, this, &TfrmCrop::TrackerMoved);
  connect(btnReset_, &QPushButton::clicked, this, &TfrmCrop::ResetCrop);
  connect(btnDefault_, &QPushButton::clicked, this, &TfrmCrop::ResetCrop);
  connect(imgbtnPlay_, &QToolButton::clicked, this, &TfrmCrop::Play);
  connect(imgbtnpause_, &QToolButton::clicked, this, &TfrmCrop::PauseClicked);
  connect(trcPreview_, &QSlider::valueChanged, this, &TfrmCrop::SliderChanged);
  connect(trcPreview_, &QSlider::sliderReleased, this, &TfrmCrop::SliderChanged);
  connect(btnOk_, &QPushButton::clicked, this, &TfrmCrop::Store);
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmCrop::BuildPlayer() {
  // A failure shows when the file does not open.
  if (!FFPlayer.LibrariesLoaded()) FFPlayer.LoadLibraries();
  FFPlayer.Hook = true;
  FFPlayer.OnFileOpen = [this](TCustomPlayer&, int64_t duration, int32_t, int32_t, int32_t&,
                               int32_t&) {
    duration_ = duration;
    lblLength_->setText(Q(CropClockText(duration)));
    lblPTS_->setText("0.0");
    loading_ = true;
    trcPreview_->setRange(0, std::max(1, trcPreview_->width()));
    trcPreview_->setValue(0);
    trcPreview_->setEnabled(duration > 0);
    loading_ = false;
  };
  FFPlayer.OnPosition = [this](TCustomPlayer&, int64_t pts) {
    lblPTS_->setText(Q(CropClockText(pts)));
    // The thumb follows the picture unless the user holds it.
    if (duration_ > 0 && !trcPreview_->isSliderDown()) {
      loading_ = true;
      trcPreview_->setValue(
          static_cast<int>(std::clamp<int64_t>(pts * trcPreview_->maximum() / duration_, 0,
                                               trcPreview_->maximum())));
      loading_ = false;
    }
  };
  FFPlayer.OnState = [this](TCustomPlayer& player, TPlayState state) {
    if (state == TPlayState::psPause) {
      paused_ = true;
      stopped_ = false;
      SetPlayButtons(true, false);
    } else if (state == TPlayState::psEnd) {
      SetPlayButtons(true, false);
      stopped_ = true;
      player.Seek(0, false, 0);
      player.Pause();
    }
  };
  // The player's video thread: copy the picture and leave the drawing to the timer.
  FFPlayer.OnHook = [this](TCustomPlayer&, TBitmap& bitmap, int64_t) {
    if (stopped_ || paused_) return;
    std::lock_guard lock(FrameCopy);
    FrameCopy.Assign(bitmap);
  };
}

void TfrmCrop::showEvent(QShowEvent* event) {
  ApplySkin(this, CurrentSkin());
  QDialog::showEvent(event);
  if (shown_) return;
  shown_ = true;
  FirstShow();
}

void TfrmCrop::SetPlayButtons(bool play, bool pause) {
  imgbtnPlay_->setEnabled(play);
  imgbtnpause_->setEnabled(pause);
}

void TfrmCrop::FirstShow() {
  if (layout()) layout()->activate();
  lblSourceName_->clear();
  lblPTS_->clear();
  lblLength_->clear();
  paused_ = true;
  stopped_ = true;

  row_ = list_.SelectedOrFirstRow(true);
  if (row_ < 0) {
    SetPlayButtons(false, false);
    return;
  }
  const TlvFilesRecord& record = files_.Record(row_);
  cmbZoom_->setCurrentIndex(CropZoomIndex(record.Zoom));

  {
    std::lock_guard lock(FrameCopy);
    FrameCopy.SetSize(0, 0);
  }
  DrawFrame();
  if (!FFPlayer.Open(record.SourceFile, nullptr, false)) {
    SetPlayButtons(false, false);
    // Nothing to crop: the margins stay 0 and Ok stores zeros.
    editor_.Clear();
    for (QSpinBox* spin : {spedUp_, spedDown_, spedLeft_, spedRight_}) spin->setEnabled(false);
    return;
  }
  paused_ = false;
  stopped_ = false;
  SetPlayButtons(false, true);

  TAVProbe& probe = FFPlayer.Probe();
  TVideoStreamInfo video;
  if (probe.VideoStreamCount() <= 0 || !probe.GetVideoStreamInfo(probe.FirstVideoStream(), video)) {
    editor_.Clear();
    RectTracker_->hide();
    RectTracker_->setEnabled(false);
    for (QSpinBox* spin : {spedUp_, spedDown_, spedLeft_, spedRight_}) spin->setEnabled(false);
    ShowEditor();
  } else {
    int frameWidth = 0, frameHeight = 0;
    {
      // Before the first picture is decoded this is a black picture of the stream's size.
      TBitmap& current = FFPlayer.CurrentFrame();
      std::lock_guard lock(FrameCopy);
      if (FrameCopy.Empty()) FrameCopy.Assign(current);
      frameWidth = current.Width();
      frameHeight = current.Height();
    }
    if (frameWidth <= 0 || frameHeight <= 0) {
      frameWidth = video.Width;
      frameHeight = video.Height;
    }
    DrawFrame();
    editor_.Layout(0, 0, imgPreview_->width(), imgPreview_->height(), frameWidth, frameHeight,
                   video.Width, video.Height);
    editor_.Restore({record.ViewCropTop, record.ViewCropBottom, record.ViewCropLeft,
                     record.ViewCropRight});
    RectTracker_->setEnabled(true);
    RectTracker_->show();
    for (QSpinBox* spin : {spedUp_, spedDown_, spedLeft_, spedRight_}) spin->setEnabled(true);
    ShowEditor();
  }

  lblSourceName_->setText(Q(CropSourceLabel(record.SourceFile)));
  lblSourceName_->setToolTip(Q(record.SourceFile));
  TFileStreamInfo info;
  if (probe.GetFileStreamInfo(info)) lblLength_->setText(Q(CropLengthText(info.Duration)));
  probe.CloseFile();
  RectTracker_->update();
}

void TfrmCrop::ShowEditor() {
  const TCropMargins& m = editor_.Margins();
  const std::pair<QSpinBox*, int> values[] = {
      {spedUp_, m.Up}, {spedDown_, m.Down}, {spedLeft_, m.Left}, {spedRight_, m.Right}};
  for (const auto& [spin, value] : values) {
    const QSignalBlocker quiet(spin);
    spin->setValue(value);
  }
  const TSourceCrop source = editor_.SourceMargins();
  const std::pair<QLabel*, int32_t> pixels[] = {{lblUpPixels_, source.Top},
                                                {lblDownPixels_, source.Bottom},
                                                {lblLeftPixels_, source.Left},
                                                {lblRightPixels_, source.Right}};
  for (const auto& [label, value] : pixels) label->setText(Q(CropSourcePixelsText(value)));
  const TCropRect& r = editor_.Rect();
  RectTracker_->SetBounds(QRect(r.Left, r.Top, r.Width, r.Height));
  DrawFrame();
}

void TfrmCrop::DrawFrame() {
  QImage picture = ProgressPicture(FrameCopy, imgPreview_->size());
  if (RectTracker_->isVisibleTo(imgPreview_) && editor_.DisplayWidth() > 0) {
    // What the crop cuts off is shown dimmed, so the kept part stands out.
    const TCropRect d = editor_.DisplayRect();
    QRegion cut(QRect(d.Left - 1, d.Top - 1, d.Width + 2, d.Height + 2));
    cut -= RectTracker_->InnerRect();
    QPainter painter(&picture);
    painter.setClipRegion(cut);
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 120));
  }
  imgPreview_->setPixmap(QPixmap::fromImage(picture));
}

void TfrmCrop::SpinChanged(TCropSide side, int value) {
  if (editor_.Updating()) return;
  editor_.SpinChanged(side, value);
  ShowEditor();
}

void TfrmCrop::TrackerPressed() {
  editor_.Pressed({RectTracker_->Left(), RectTracker_->Top(), RectTracker_->Width(),
                   RectTracker_->Height()});
}

void TfrmCrop::TrackerMoved(QPoint local) {
  editor_.MouseMoved({RectTracker_->Left(), RectTracker_->Top(), RectTracker_->Width(),
                      RectTracker_->Height()},
                     local.x(), local.y());
  ShowEditor();
}

void TfrmCrop::ResetCrop() {
  editor_.Reset();
  ShowEditor();
}

void TfrmCrop::Play() {
  if (row_ < 0) return;
  if (paused_) {
    FFPlayer.Resume();
    paused_ = false;
    stopped_ = false;
    SetPlayButtons(false, true);
  } else if (stopped_) {
    if (FFPlayer.Open(files_.Record(row_).SourceFile, nullptr, false)) {
      paused_ = false;
      stopped_ = false;
      SetPlayButtons(false, true);
    } else {
      SetPlayButtons(false, false);
    }
  }
}

void TfrmCrop::PauseClicked() {
  paused_ = true;
  stopped_ = false;
  FFPlayer.Pause();
  SetPlayButtons(true, false);
}

void TfrmCrop::SliderChanged() {
  if (loading_ || trcPreview_->isSliderDown()) return;
  if (const auto target = CropSeekTarget(trcPreview_->value(), trcPreview_->maximum(), duration_))
    FFPlayer.Seek(0, false, *target);
}

void TfrmCrop::Store() {
  if (row_ >= 0 && row_ < files_.Count()) {
    TlvFilesRecord& record = files_.Record(row_);
    const TCropMargins& m = editor_.Margins();
    record.ViewCropTop = m.Up;
    record.ViewCropLeft = m.Left;
    record.ViewCropBottom = m.Down;
    record.ViewCropRight = m.Right;
    const TSourceCrop source = editor_.SourceMargins();
    record.CropTop = source.Top;
    record.CropBottom = source.Bottom;
    record.CropLeft = source.Left;
    record.CropRight = source.Right;
    record.Zoom = CropZoomAfterOk(cmbZoom_->currentIndex(), record.Zoom);
    list_.Model()->RowChanged(row_);
  }
  accept();
}

void TfrmCrop::done(int result) {
  ShutDown();
  QDialog::done(result);
}

void TfrmCrop::ShutDown() {
  if (closed_) return;
  closed_ = true;
  stopped_ = true;
  if (Timer_) Timer_->stop();
  // The player's threads end before its handlers, which use this window's controls, go.
  FFPlayer.Stop(true);
  FFPlayer.OnFileOpen = nullptr;
  FFPlayer.OnPosition = nullptr;
  FFPlayer.OnState = nullptr;
  FFPlayer.OnHook = nullptr;
  FFPlayer.Hook = false;
  std::lock_guard lock(FrameCopy);
  FrameCopy.SetSize(0, 0);
}

}  // namespace orvo
