/*
 * Lets the user set crop margins for one row of the file list while its source plays in a small
 * preview. The player's video thread copies each frame into frameCopy_ under that object's own
 * lock, and a 100 ms timer draws the latest copy with the cut-off area dimmed. editor_ holds the
 * margins: the spin edits and the rectangle tracker feed it, and ShowEditor writes its state back
 * to them. FirstShow runs once on the first show. Ok writes the view and source margins into the
 * record, and ShutDown, reached from done() or the destructor, stops the player before its
 * handlers are removed.
 */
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

// The preview picture's fixed size; FirstShow passes the label's size to the editor as the area
// the frame is laid out in.
constexpr QSize kPreviewSize(370, 253);
constexpr QSize kDialogSize(615, 435);

QString Q(const std::string& s) { return QString::fromStdString(s); }

QLabel* Label(const QString& text, const char* name, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

// Each margin is limited to 0 to 9999 here; after every change ShowEditor writes the editor's own
// margins back, so the spin shows what the editor kept.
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

// The destructor stops the player even when the dialog goes without done(); closed_ turns any
// second ShutDown into a no-op.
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
  pictureLabel_ = new QLabel(pictureFrame);
  pictureLabel_->setObjectName("imgPreview");
  pictureLabel_->setFixedSize(kPreviewSize);
  pictureLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  pictureLayout->addWidget(pictureLabel_);
  left->addWidget(pictureFrame, 0, Qt::AlignLeft);
  // The tracker is a child of the picture label, so its coordinates are the label's, the same
  // origin 0,0 that the editor is laid out with.
  cropTracker_ = new TRectTracker(pictureLabel_);
  cropTracker_->setObjectName("RectTracker");
  // It stays hidden until FirstShow finds a video stream, and DrawFrame dims nothing while it is
  // hidden.
  cropTracker_->hide();

  auto* source = new QHBoxLayout;
  source->addWidget(Label("Source File:", "lbl2", this));
  sourceNameLabel_ = Label("", "lblSourceName", this);
  sourceNameLabel_->setFixedWidth(290);
  source->addWidget(sourceNameLabel_, 1);
  left->addLayout(source);

  auto* times = new QHBoxLayout;
  times->addWidget(Label("Time:", "lbl1", this));
  positionLabel_ = Label("", "lblPTS", this);
  positionLabel_->setMinimumWidth(70);
  times->addWidget(positionLabel_);
  times->addStretch(1);
  times->addWidget(Label("Length:", "lblLength1", this));
  lengthLabel_ = Label("", "lblLength", this);
  lengthLabel_->setMinimumWidth(110);
  times->addWidget(lengthLabel_);
  left->addLayout(times);

  auto* player = new QHBoxLayout;
  player->setSpacing(2);
  playButton_ = PlayerButton("play", "Play", "imgbtnPlay", this);
  pauseButton_ = PlayerButton("pause", "Pause", "imgbtnpause", this);
  player->addWidget(playButton_);
  player->addWidget(pauseButton_);
  positionSlider_ = new QSlider(Qt::Horizontal, this);
  positionSlider_->setObjectName("trcPreview");
  positionSlider_->setTickPosition(QSlider::NoTicks);
  positionSlider_->setPageStep(5);
  // Enabled in OnFileOpen only when the opened file reports a positive duration.
  positionSlider_->setEnabled(false);
  player->addWidget(positionSlider_, 1);
  // The player controls line up with the bottom of the page beside them.
  left->addStretch(1);
  left->addLayout(player);

  // Right: the page with the margins.
  editTabs_ = new QTabWidget(this);
  editTabs_->setObjectName("pageEdit");
  auto* tabCrop = new QWidget;
  tabCrop->setObjectName("tabCrop");
  editTabs_->addTab(tabCrop, "Crop");
  top->addWidget(editTabs_, 1);
  auto* page = new QVBoxLayout(tabCrop);
  page->setContentsMargins(10, 10, 10, 10);
  cropGroup_ = new QGroupBox("Crop Size", tabCrop);
  cropGroup_->setObjectName("grpbxCrop");
  page->addWidget(cropGroup_);
  auto* form = new QFormLayout(cropGroup_);
  form->setContentsMargins(14, 18, 14, 12);
  form->setHorizontalSpacing(14);
  form->setVerticalSpacing(8);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  upSpin_ = SpinEdit("spedUp", cropGroup_);
  downSpin_ = SpinEdit("spedDown", cropGroup_);
  leftSpin_ = SpinEdit("spedLeft", cropGroup_);
  rightSpin_ = SpinEdit("spedRight", cropGroup_);
  // Beside each margin, the even source pixels Ok would store for it.
  const auto marginRow = [this, form](const char* text, const char* name, QSpinBox* spin,
                                      const char* pixelsName) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(spin);
    QLabel* pixels = Label("", pixelsName, cropGroup_);
    pixels->setMinimumWidth(64);
    row->addWidget(pixels);
    form->addRow(Label(text, name, cropGroup_), row);
    return pixels;
  };
  upPixelsLabel_ = marginRow("Up", "lblUp", upSpin_, "lblUpPixels");
  downPixelsLabel_ = marginRow("Down", "lblDown", downSpin_, "lblDownPixels");
  leftPixelsLabel_ = marginRow("Left", "lblLeft", leftSpin_, "lblLeftPixels");
  rightPixelsLabel_ = marginRow("Right", "lblRight", rightSpin_, "lblRightPixels");
  resetButton_ = new QPushButton("Reset", cropGroup_);
  resetButton_->setObjectName("btnReset");
  resetButton_->setAutoDefault(false);
  form->addRow(QString(), resetButton_);
  // The zoom choice is kept for what Ok stores, but not shown.
  auto* zoom = new QHBoxLayout;
  auto* zoomLabel = Label("Zoom", "lblZoom", tabCrop);
  zoomCombo_ = new QComboBox(tabCrop);
  zoomCombo_->setObjectName("cmbZoom");
  zoomCombo_->addItems({"Full screen", "Letterbox"});
  zoom->addWidget(zoomLabel);
  zoom->addWidget(zoomCombo_, 1);
  zoomLabel->hide();
  zoomCombo_->hide();
  page->addLayout(zoom);
  page->addStretch(1);

  // Bottom: the buttons.
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  defaultButton_ = new QPushButton("&Default", this);
  defaultButton_->setObjectName("btnDefault");
  okButton_ = new QPushButton("Ok", this);
  okButton_->setObjectName("btnOk");
  cancelButton_ = new QPushButton("Cancel", this);
  cancelButton_->setObjectName("btnCancel");
  for (QPushButton* b : {defaultButton_, okButton_, cancelButton_}) {
    b->setAutoDefault(false);
    b->setMinimumSize(80, 26);
    buttons->addWidget(b);
  }
  // Index 2 falls between "&Default" and "Ok" (after the stretch and the Default button), so the
  // extra 16 pixels separate Default from Ok and Cancel.
  buttons->insertSpacing(2, 16);
  main->addLayout(buttons);

  frameTimer_ = new QTimer(this);
  frameTimer_->setObjectName("Timer");
  // The timer starts at construction and redraws the last copied frame up to ten times a second
  // until ShutDown stops it.
  frameTimer_->setInterval(100);
  connect(frameTimer_, &QTimer::timeout, this, &TfrmCrop::DrawFrame);
  frameTimer_->start();

  const std::pair<QSpinBox*, TCropSide> spins[] = {{upSpin_, TCropSide::Up},
                                                   {downSpin_, TCropSide::Down},
                                                   {leftSpin_, TCropSide::Left},
                                                   {rightSpin_, TCropSide::Right}};
  for (const auto& [spin, side] : spins) {
    const TCropSide s = side;
    connect(spin, &QSpinBox::valueChanged, this, [this, s](int value) { SpinChanged(s, value); });
  }
  // The press point is not used; the editor takes the tracker's whole rectangle at the moment of
  // the press.
  connect(cropTracker_, &TRectTracker::Pressed, this, [this](QPoint) { TrackerPressed(); });
  connect(cropTracker_, &TRectTracker::Moved, this, &TfrmCrop::TrackerMoved);
  connect(resetButton_, &QPushButton::clicked, this, &TfrmCrop::ResetCrop);
  connect(defaultButton_, &QPushButton::clicked, this, &TfrmCrop::ResetCrop);
  connect(playButton_, &QToolButton::clicked, this, &TfrmCrop::Play);
  connect(pauseButton_, &QToolButton::clicked, this, &TfrmCrop::PauseClicked);
  connect(positionSlider_, &QSlider::valueChanged, this, &TfrmCrop::SliderChanged);
  // While the thumb is held, SliderChanged ignores value changes, so a drag seeks once, on
  // release.
  connect(positionSlider_, &QSlider::sliderReleased, this, &TfrmCrop::SliderChanged);
  connect(okButton_, &QPushButton::clicked, this, &TfrmCrop::Store);
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmCrop::BuildPlayer() {
  // A failure shows when the file does not open.
  if (!player_.LibrariesLoaded()) player_.LoadLibraries();
  // The hook is switched on here and off again in ShutDown, after the handlers are cleared.
  player_.Hook = true;
  player_.OnFileOpen = [this](TCustomPlayer&, int64_t duration, int32_t, int32_t, int32_t&,
                              int32_t&) {
    duration_ = duration;
    lengthLabel_->setText(Q(CropClockText(duration)));
    positionLabel_->setText("0.0");
    // loading_ keeps SliderChanged from seeking while the range and value are set from code.
    loading_ = true;
    // The range is the slider's width in pixels, at least 1; with a width of 300, a position at
    // half the duration maps to 150.
    positionSlider_->setRange(0, std::max(1, positionSlider_->width()));
    positionSlider_->setValue(0);
    positionSlider_->setEnabled(duration > 0);
    loading_ = false;
  };
  player_.OnPosition = [this](TCustomPlayer&, int64_t pts) {
    positionLabel_->setText(Q(CropClockText(pts)));
    // The thumb follows the picture unless the user holds it.
    if (duration_ > 0 && !positionSlider_->isSliderDown()) {
      loading_ = true;
      positionSlider_->setValue(
          static_cast<int>(std::clamp<int64_t>(pts * positionSlider_->maximum() / duration_, 0,
                                               positionSlider_->maximum())));
      loading_ = false;
    }
  };
  player_.OnState = [this](TCustomPlayer& player, TPlayState state) {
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
  player_.OnHook = [this](TCustomPlayer&, TBitmap& bitmap, int64_t) {
    // Nothing is copied while paused or stopped, so the timer keeps drawing the last frame.
    if (stopped_ || paused_) return;
    // frameCopy_ serves as its own mutex; the timer thread and this handler take it in turn.
    std::lock_guard lock(frameCopy_);
    frameCopy_.Assign(bitmap);
  };
}

void TfrmCrop::showEvent(QShowEvent* event) {
  ApplySkin(this, CurrentSkin());
  QDialog::showEvent(event);
  // The skin is applied on every show, but shown_ lets FirstShow run only on the first one.
  if (shown_) return;
  shown_ = true;
  FirstShow();
}

void TfrmCrop::SetPlayButtons(bool play, bool pause) {
  playButton_->setEnabled(play);
  pauseButton_->setEnabled(pause);
}

void TfrmCrop::FirstShow() {
  // Activating the layout first gives the picture label and slider their final sizes before the
  // editor and the slider range use them.
  if (layout()) layout()->activate();
  sourceNameLabel_->clear();
  positionLabel_->clear();
  lengthLabel_->clear();
  paused_ = true;
  stopped_ = true;

  // A negative row means nothing to show: both play buttons are disabled and the dialog stays
  // empty.
  row_ = list_.SelectedOrFirstRow(true);
  if (row_ < 0) {
    SetPlayButtons(false, false);
    return;
  }
  const TlvFilesRecord& record = files_.Record(row_);
  zoomCombo_->setCurrentIndex(CropZoomIndex(record.Zoom));

  {
    std::lock_guard lock(frameCopy_);
    // The old copy is emptied and drawn once, so no frame from an earlier file shows while this
    // one opens.
    frameCopy_.SetSize(0, 0);
  }
  DrawFrame();
  if (!player_.Open(record.SourceFile, nullptr, false)) {
    SetPlayButtons(false, false);
    // Nothing to crop: the margins stay 0 and Ok stores zeros.
    editor_.Clear();
    for (QSpinBox* spin : {upSpin_, downSpin_, leftSpin_, rightSpin_}) spin->setEnabled(false);
    return;
  }
  paused_ = false;
  stopped_ = false;
  SetPlayButtons(false, true);

  TAVProbe& probe = player_.Probe();
  TVideoStreamInfo video;
  // Without a video stream or its details, the editor is cleared and the tracker is hidden and
  // disabled, but playback continues.
  if (probe.VideoStreamCount() <= 0 || !probe.GetVideoStreamInfo(probe.FirstVideoStream(), video)) {
    editor_.Clear();
    cropTracker_->hide();
    cropTracker_->setEnabled(false);
    for (QSpinBox* spin : {upSpin_, downSpin_, leftSpin_, rightSpin_}) spin->setEnabled(false);
    ShowEditor();
  } else {
    int frameWidth = 0, frameHeight = 0;
    {
      // Before the first picture is decoded this is a black picture of the stream's size.
      TBitmap& current = player_.CurrentFrame();
      std::lock_guard lock(frameCopy_);
      if (frameCopy_.Empty()) frameCopy_.Assign(current);
      frameWidth = current.Width();
      frameHeight = current.Height();
    }
    // When the current frame has no size yet, the stream's own width and height stand in for the
    // frame's.
    if (frameWidth <= 0 || frameHeight <= 0) {
      frameWidth = video.Width;
      frameHeight = video.Height;
    }
    DrawFrame();
    // The editor gets the drawing area in label coordinates, the shown frame's size and the
    // stream's size, and converts between them for the source margins.
    editor_.Layout(0, 0, pictureLabel_->width(), pictureLabel_->height(), frameWidth, frameHeight,
                   video.Width, video.Height);
    // Only the view margins are restored; ShowEditor then derives the source pixels from them.
    editor_.Restore({record.ViewCropTop, record.ViewCropBottom, record.ViewCropLeft,
                     record.ViewCropRight});
    cropTracker_->setEnabled(true);
    cropTracker_->show();
    for (QSpinBox* spin : {upSpin_, downSpin_, leftSpin_, rightSpin_}) spin->setEnabled(true);
    ShowEditor();
  }

  sourceNameLabel_->setText(Q(CropSourceLabel(record.SourceFile)));
  sourceNameLabel_->setToolTip(Q(record.SourceFile));
  TFileStreamInfo info;
  // When the file reports its duration, that text replaces the length set in OnFileOpen.
  if (probe.GetFileStreamInfo(info)) lengthLabel_->setText(Q(CropLengthText(info.Duration)));
  probe.CloseFile();
  cropTracker_->update();
}

void TfrmCrop::ShowEditor() {
  const TCropMargins& m = editor_.Margins();
  const std::pair<QSpinBox*, int> values[] = {
      {upSpin_, m.Up}, {downSpin_, m.Down}, {leftSpin_, m.Left}, {rightSpin_, m.Right}};
  for (const auto& [spin, value] : values) {
    // The blocker keeps setValue from calling SpinChanged and feeding the editor's own value back
    // into it.
    const QSignalBlocker quiet(spin);
    spin->setValue(value);
  }
  const TSourceCrop source = editor_.SourceMargins();
  const std::pair<QLabel*, int32_t> pixels[] = {{upPixelsLabel_, source.Top},
                                                {downPixelsLabel_, source.Bottom},
                                                {leftPixelsLabel_, source.Left},
                                                {rightPixelsLabel_, source.Right}};
  for (const auto& [label, value] : pixels) label->setText(Q(CropSourcePixelsText(value)));
  const TCropRect& r = editor_.Rect();
  cropTracker_->SetBounds(QRect(r.Left, r.Top, r.Width, r.Height));
  DrawFrame();
}

void TfrmCrop::DrawFrame() {
  QImage picture = ProgressPicture(frameCopy_, pictureLabel_->size());
  if (cropTracker_->isVisibleTo(pictureLabel_) && editor_.DisplayWidth() > 0) {
    // What the crop cuts off is shown dimmed, so the kept part stands out.
    const TCropRect d = editor_.DisplayRect();
    // The kept area is widened by one pixel on each side and the tracker's inner rectangle is
    // taken out of it. The resulting ring is darkened with black at alpha 120 of 255.
    QRegion cut(QRect(d.Left - 1, d.Top - 1, d.Width + 2, d.Height + 2));
    cut -= cropTracker_->InnerRect();
    QPainter painter(&picture);
    painter.setClipRegion(cut);
    painter.fillRect(picture.rect(), QColor(0, 0, 0, 120));
  }
  pictureLabel_->setPixmap(QPixmap::fromImage(picture));
}

void TfrmCrop::SpinChanged(TCropSide side, int value) {
  // Ignores changes made while the editor itself is updating.
  if (editor_.Updating()) return;
  editor_.SpinChanged(side, value);
  ShowEditor();
}

void TfrmCrop::TrackerPressed() {
  editor_.Pressed({cropTracker_->Left(), cropTracker_->Top(), cropTracker_->Width(),
                   cropTracker_->Height()});
}

void TfrmCrop::TrackerMoved(QPoint local) {
  editor_.MouseMoved({cropTracker_->Left(), cropTracker_->Top(), cropTracker_->Width(),
                      cropTracker_->Height()},
                     local.x(), local.y());
  ShowEditor();
}

void TfrmCrop::ResetCrop() {
  editor_.Reset();
  ShowEditor();
}

void TfrmCrop::Play() {
  // With no row there is nothing to play.
  if (row_ < 0) return;
  if (paused_) {
    player_.Resume();
    paused_ = false;
    stopped_ = false;
    SetPlayButtons(false, true);
  } else if (stopped_) {
    // When the reopen fails, both buttons are disabled.
    if (player_.Open(files_.Record(row_).SourceFile, nullptr, false)) {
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
  player_.Pause();
  SetPlayButtons(true, false);
}

void TfrmCrop::SliderChanged() {
  // CropSeekTarget may give no target, and then no seek happens.
  if (loading_ || positionSlider_->isSliderDown()) return;
  if (const auto target =
          CropSeekTarget(positionSlider_->value(), positionSlider_->maximum(), duration_))
    player_.Seek(0, false, *target);
}

void TfrmCrop::Store() {
  // A row outside the list stores nothing, but the dialog is still accepted.
  if (row_ >= 0 && row_ < files_.Count()) {
    TlvFilesRecord& record = files_.Record(row_);
    const TCropMargins& m = editor_.Margins();
    // The view margins are what the spins show, and the source margins hold the even source pixels
    // derived from them; both are stored.
    record.ViewCropTop = m.Up;
    record.ViewCropLeft = m.Left;
    record.ViewCropBottom = m.Down;
    record.ViewCropRight = m.Right;
    const TSourceCrop source = editor_.SourceMargins();
    record.CropTop = source.Top;
    record.CropBottom = source.Bottom;
    record.CropLeft = source.Left;
    record.CropRight = source.Right;
    record.Zoom = CropZoomAfterOk(zoomCombo_->currentIndex(), record.Zoom);
    // Lets the list view redraw the changed row.
    list_.Model()->RowChanged(row_);
  }
  accept();
}

// accept(), reject(), Esc and the window's close button all end here, so the player always stops
// before the dialog closes.
void TfrmCrop::done(int result) {
  ShutDown();
  QDialog::done(result);
}

void TfrmCrop::ShutDown() {
  if (closed_) return;
  closed_ = true;
  stopped_ = true;
  if (frameTimer_) frameTimer_->stop();
  // The player's threads end before its handlers, which use this window's controls, go.
  player_.Stop(true);
  player_.OnFileOpen = nullptr;
  player_.OnPosition = nullptr;
  player_.OnState = nullptr;
  player_.OnHook = nullptr;
  player_.Hook = false;
  // The lock waits for any copy in progress before the frame is emptied.
  std::lock_guard lock(frameCopy_);
  frameCopy_.SetSize(0, 0);
}

}  // namespace orvo
