/*
 * Builds and runs the modal progress window: a run page placed at fixed pixel positions (preview,
 * labels, bar, check boxes, buttons) and a summary page laid over the same area, swapped by
 * ShowSummary. Each showing resets both pages and the flags, starts a 100 ms timer that redraws
 * the preview from the shared bitmap, and starts the component's queued tasks. Every close path
 * ends in done: while a run goes on, the first close only cancels it and the window waits for the
 * summary; after the summary, or through CloseNow, it stops the timer, closes, and stops any
 * remaining work. closing_ keeps done from running twice while StopTask waits and serves queued
 * events.
 */
#include "gui/app/dialogs/WinProgress.h"

#include <QCheckBox>
#include <QIcon>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStringList>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Preferences.h"
#include "app/ProgressPicture.h"
#include "app/Snapshots.h"
#include "gui/widgets/SkinStyle.h"

namespace orvo {

namespace {

// Size of the preview label and of shown_. Tick scales each frame to it, and Snapshot saves shown_
// next to the full frame.
constexpr QSize kPictureSize(372, 210);

// The run page uses fixed rectangles rather than layouts, so every rectangle must fit inside the
// 408x453 window.
QLabel* Label(const QString& text, const char* name, QRect at, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(at);
  return label;
}

}  // namespace

TfrmProgress::TfrmProgress(TFFmpegVCL& component, TBitmap& picture, std::string settingsFile,
                           TDesktop& desktop, QWidget* parent)
    : QDialog(parent),
      component_(component),
      picture_(picture),
      settingsFile_(std::move(settingsFile)),
      desktop_(desktop) {
  setObjectName("frmProgress");
  setWindowTitle("Progress");
  setModal(true);
  // Must come before the pages are made: they take rect() at construction. Set later, the pages
  // would keep the default size.
  setFixedSize(408, 453);

  // The run's controls and, once the run is over, its summary: two pages over the same area.
  runPage_ = new QWidget(this);
  runPage_->setObjectName("pnlRun");
  runPage_->setGeometry(rect());
  QWidget* page = runPage_;

  pictureLabel_ = new QLabel(page);
  pictureLabel_->setObjectName("imgPreview");
  pictureLabel_->setGeometry(QRect(QPoint(18, 10), kPictureSize));

  Label("Current Time:", "lbl1", QRect(18, 232, 90, 18), page);
  timeLabel_ = Label("", "lblTime", QRect(108, 232, 100, 18), page);
  Label("Length:", "lbl2", QRect(214, 232, 70, 18), page);
  lengthLabel_ = Label("", "lblLength", QRect(286, 232, 104, 18), page);
  Label("File Size:", "lbl3", QRect(18, 254, 90, 18), page);
  sizeLabel_ = Label("", "lblSize", QRect(108, 254, 100, 18), page);
  Label("Progress:", "lbl4", QRect(214, 254, 70, 18), page);
  progressLabel_ = Label("", "lblProgress", QRect(286, 254, 104, 18), page);
  Label("File:", "lbl5", QRect(18, 276, 90, 18), page);
  outputLabel_ = Label("", "lblOutput", QRect(108, 276, 283, 18), page);

  fileProgressBar_ = new QProgressBar(page);
  fileProgressBar_->setObjectName("progbarFile");
  fileProgressBar_->setGeometry(18, 304, 372, 22);
  fileProgressBar_->setRange(0, 100);
  fileProgressBar_->setTextVisible(true);

  openFolderCheck_ = new QCheckBox("Open the output folder after conversion", page);
  openFolderCheck_->setObjectName("ckOpen");
  openFolderCheck_->setGeometry(18, 338, 372, 20);
  shutDownCheck_ = new QCheckBox("Shut down computer after conversion", page);
  shutDownCheck_->setObjectName("ckShutDown");
  shutDownCheck_->setGeometry(18, 362, 372, 20);

  snapshotButton_ = new QToolButton(page);
  snapshotButton_->setObjectName("imgbtnSnap");
  snapshotButton_->setIcon(QIcon(":/orvo/icons/capture.svg"));
  snapshotButton_->setIconSize(QSize(22, 22));
  snapshotButton_->setToolTip("Save snapshot picture");
  snapshotButton_->setAutoRaise(true);
  snapshotButton_->setGeometry(18, 404, 34, 30);

  pauseButton_ = new QPushButton("Pause", page);
  pauseButton_->setObjectName("btnPause");
  pauseButton_->setGeometry(152, 404, 75, 28);
  resumeButton_ = new QPushButton("Resume", page);
  resumeButton_->setObjectName("btnResume");
  resumeButton_->setGeometry(233, 404, 75, 28);
  cancelButton_ = new QPushButton("Cancel", page);
  cancelButton_->setObjectName("btnCancel");
  cancelButton_->setGeometry(314, 404, 75, 28);
  // With auto-default off, focusing Pause or Cancel does not make Enter press it.
  for (QPushButton* b : {pauseButton_, resumeButton_, cancelButton_}) b->setAutoDefault(false);

  refreshTimer_ = new QTimer(this);
  refreshTimer_->setObjectName("Timer1");
  // About ten preview refreshes a second.
  refreshTimer_->setInterval(100);
  connect(refreshTimer_, &QTimer::timeout, this, &TfrmProgress::Tick);
  connect(pauseButton_, &QPushButton::clicked, this, &TfrmProgress::Pause);
  connect(resumeButton_, &QPushButton::clicked, this, &TfrmProgress::Resume);
  // Cancel goes through reject and then done, so during a run it cancels rather than closes.
  connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);
  connect(snapshotButton_, &QToolButton::clicked, this, &TfrmProgress::Snapshot);
  BuildSummaryPage();
}

void TfrmProgress::BuildSummaryPage() {
  summaryPage_ = new QWidget(this);
  summaryPage_->setObjectName("pnlSummary");
  summaryPage_->setGeometry(rect());
  summaryPage_->hide();
  auto* column = new QVBoxLayout(summaryPage_);
  // The 18 px side margins leave 408 - 36 = 372 px of width, the width the folder text is elided
  // to in ShowSummary.
  column->setContentsMargins(18, 18, 18, 19);
  column->setSpacing(6);

  summaryTitleLabel_ = new QLabel(summaryPage_);
  summaryTitleLabel_->setObjectName("lblSummaryTitle");
  QFont big = summaryTitleLabel_->font();
  big.setPointSize(big.pointSize() + 4);
  big.setBold(true);
  summaryTitleLabel_->setFont(big);
  column->addWidget(summaryTitleLabel_);
  summaryCountLabel_ = new QLabel(summaryPage_);
  summaryCountLabel_->setObjectName("lblSummaryCount");
  column->addWidget(summaryCountLabel_);
  column->addSpacing(8);

  failuresLabel_ = new QLabel("Not converted:", summaryPage_);
  failuresLabel_->setObjectName("lblFailures");
  column->addWidget(failuresLabel_);
  failuresView_ = new QPlainTextEdit(summaryPage_);
  failuresView_->setObjectName("mmoFailures");
  failuresView_->setReadOnly(true);
  failuresView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // The list of failures takes the spare height when shown. When it is hidden, summaryStretch_
  // takes that height instead and keeps the folder and buttons at the bottom.
  column->addWidget(failuresView_, 1);

  auto* folderHeading = new QLabel("Output folder:", summaryPage_);
  folderHeading->setObjectName("lblSummaryFolderHeading");
  column->addSpacing(8);
  column->addWidget(folderHeading);
  summaryFolderLabel_ = new QLabel(summaryPage_);
  summaryFolderLabel_->setObjectName("lblSummaryFolder");
  summaryFolderLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(summaryFolderLabel_);
  summaryStretch_ = new QWidget(summaryPage_);
  summaryStretch_->setObjectName("pnlSummaryStretch");
  column->addWidget(summaryStretch_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  buttons->addStretch(1);
  openFolderButton_ = new QPushButton("Open", summaryPage_);
  openFolderButton_->setObjectName("btnOpenFolder");
  closeButton_ = new QPushButton("Close", summaryPage_);
  closeButton_->setObjectName("btnClose");
  for (QPushButton* b : {openFolderButton_, closeButton_}) {
    b->setAutoDefault(false);
    b->setFixedSize(75, 28);
    buttons->addWidget(b);
  }
  column->addLayout(buttons);

  // Reads summaryFolder_ at click time, so it opens the folder of the latest ShowSummary.
  connect(openFolderButton_, &QPushButton::clicked, this,
          [this] { desktop_.OpenFolder(summaryFolder_); });
  // Accept reaches done with summaryShown_ set, so the window closes instead of cancelling.
  connect(closeButton_, &QPushButton::clicked, this, &QDialog::accept);
}

// Runs on every showing, so nothing of an earlier run stays. The shut-down box is not reset and
// keeps its last state.
void TfrmProgress::showEvent(QShowEvent* event) {
  ApplySkin(this, CurrentSkin());
  summaryPage_->hide();
  runPage_->show();
  summaryShown_ = false;
  cancelled_ = false;
  closeNow_ = false;
  for (QLabel* label : {timeLabel_, sizeLabel_, lengthLabel_, progressLabel_, outputLabel_})
    label->clear();
  openFolderCheck_->setChecked(true);
  pauseButton_->setEnabled(true);
  resumeButton_->setEnabled(false);
  // A blank picture in the ground colour; Tick leaves it in place until the bitmap holds a frame.
  shown_ = QImage(kPictureSize, QImage::Format_RGB888);
  shown_.fill(ProgressPictureGround());
  pictureLabel_->setPixmap(QPixmap::fromImage(shown_));
  fileProgressBar_->setValue(0);
  QDialog::showEvent(event);
  // The timer and the tasks start only after the base show has run.
  refreshTimer_->start();
  // The tasks run in worker threads, as many at a time as the preferences say; their events
  // come through the loop.
  if (!component_.Working() && component_.TasksCount() > 0)
    component_.StartTask(ReadSimultaneousConversions(settingsFile_));
}

// StopTask serves events while it waits; a close they cause (Close, CloseNow, a second Cancel) is
// ignored here.
void TfrmProgress::done(int result) {
  if (closing_) return;
  // Closed while the run goes on (Cancel, the close box, Escape): the run is cancelled and the
  // window stays for the summary the run's end brings.
  if (!summaryShown_ && !closeNow_ && component_.Working() && !component_.AllDone()) {
    cancelled_ = true;
    closing_ = true;
    // Clears closing_ when the function leaves, even if StopTask throws, so a later close still
    // works.
    struct TStopped {
      bool& closing;
      ~TStopped() { closing = false; }
    } stopped{closing_};
    // Stopping waits for the running task's end; the ends it tells are served meanwhile.
    component_.StopTask(true);
    return;
  }
  // From here on, the window closes once this function leaves.
  closing_ = true;
  // The window closes however stopping ends: an error raised by a call served while waiting
  // still reaches the error handler, but must not leave the window open with nothing running.
  struct TClose {
    // Its destructor runs after StopTask at the end of the scope, also during unwinding. So the
    // timer stops and the dialog closes even when a call served while waiting throws.
    TfrmProgress& window;
    int result;
    ~TClose() {
      window.refreshTimer_->stop();
      window.QDialog::done(result);
      window.closing_ = false;
    }
  } close{*this, result};
  // Stopping waits for the running task's end; the ends it tells are served meanwhile.
  if (component_.Working() && !component_.AllDone()) component_.StopTask(true);
}

void TfrmProgress::Tick() {
  {
    // TBitmap is lockable, which lets lock_guard hold it; the lock is held only for the emptiness
    // check.
    std::lock_guard<TBitmap> lock(picture_);
    if (picture_.Empty()) return;
  }
  // Kept in shown_ so Snapshot and ShownPicture use the picture the user sees.
  shown_ = ProgressPicture(picture_, kPictureSize);
  pictureLabel_->setPixmap(QPixmap::fromImage(shown_));
}

void TfrmProgress::ShowProgress(const TProgressView& view) {
  fileProgressBar_->setValue(view.Percent);
  timeLabel_->setText(QString::fromStdString(view.TimeText));
  lengthLabel_->setText(QString::fromStdString(view.LengthText));
  sizeLabel_->setText(QString::fromStdString(view.SizeText));
  progressLabel_->setText(QString::fromStdString(view.ProgressText));
  outputLabel_->setText(QString::fromStdString(view.OutputText));
}

void TfrmProgress::SetPercent(int percent) { fileProgressBar_->setValue(percent); }

bool TfrmProgress::OpenFolderChecked() const { return openFolderCheck_->isChecked(); }

bool TfrmProgress::ShutDownChecked() const { return shutDownCheck_->isChecked(); }

void TfrmProgress::Snapshot() {
  QImage full;
  {
    std::lock_guard<TBitmap> lock(picture_);
    if (picture_.Empty()) return;
    // This QImage only wraps the bitmap's bytes (3 per pixel, blue first). copy() detaches it
    // before the lock is released, so the saved image cannot change under the component.
    full = QImage(picture_.Bits(), picture_.Width(), picture_.Height(), picture_.BytesPerLine(),
                  QImage::Format_BGR888)
               .copy();
  }
  SaveSnapshotFiles(full, shown_, settingsFile_, desktop_, TSnapshotFailures::ReportAndStop);
}

// Stopping the timer first keeps later Ticks from redrawing the hidden run page.
void TfrmProgress::ShowSummary(const TBatchSummary& summary) {
  refreshTimer_->stop();
  summaryFolder_ = summary.OutputFolder();
  summaryTitleLabel_->setText(QString::fromStdString(summary.Title()));
  summaryCountLabel_->setText(QString::fromStdString(summary.CountText()));
  QStringList failures;
  for (const std::string& line : summary.FailureLines()) failures << QString::fromStdString(line);
  failuresView_->setPlainText(failures.join('\n'));
  // Example: no failure lines hides the heading and the list and shows the stretch widget instead.
  failuresLabel_->setVisible(!failures.isEmpty());
  failuresView_->setVisible(!failures.isEmpty());
  summaryStretch_->setVisible(failures.isEmpty());
  const QString folder = QString::fromStdString(summaryFolder_);
  // Long paths lose their middle to fit 372 px; the tooltip keeps the full path.
  summaryFolderLabel_->setText(
      summaryFolderLabel_->fontMetrics().elidedText(folder, Qt::ElideMiddle, 372));
  summaryFolderLabel_->setToolTip(folder);
  runPage_->hide();
  summaryPage_->show();
  // From now on, done closes the window instead of cancelling.
  summaryShown_ = true;
  // Enter now presses Close.
  closeButton_->setDefault(true);
  closeButton_->setFocus();
}

void TfrmProgress::CloseNow() {
  // Makes done skip the cancel branch and close even while tasks run.
  closeNow_ = true;
  reject();
}

// Only one of Pause and Resume is enabled at a time. PausedChanged tells listeners, and Resume
// mirrors this.
void TfrmProgress::Pause() {
  component_.PauseTask();
  pauseButton_->setEnabled(false);
  resumeButton_->setEnabled(true);
  emit PausedChanged(true);
}

void TfrmProgress::Resume() {
  component_.ResumeTask();
  pauseButton_->setEnabled(true);
  resumeButton_->setEnabled(false);
  emit PausedChanged(false);
}

}  // namespace orvo
