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

constexpr QSize kPictureSize(372, 210);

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
  setFixedSize(408, 453);

  // The run's controls and, once the run is over, its summary: two pages over the same area.
  runPage_ = new QWidget(this);
  runPage_->setObjectName("pnlRun");
  runPage_->setGeometry(rect());
  QWidget* page = runPage_;

  imgPreview_ = new QLabel(page);
  imgPreview_->setObjectName("imgPreview");
  imgPreview_->setGeometry(QRect(QPoint(18, 10), kPictureSize));

  Label("Current Time:", "lbl1", QRect(18, 232, 90, 18), page);
  lblTime_ = Label("", "lblTime", QRect(108, 232, 100, 18), page);
  Label("Length:", "lbl2", QRect(214, 232, 70, 18), page);
  lblLength_ = Label("", "lblLength", QRect(286, 232, 104, 18), page);
  Label("File Size:", "lbl3", QRect(18, 254, 90, 18), page);
  lblSize_ = Label("", "lblSize", QRect(108, 254, 100, 18), page);
  Label("Progress:", "lbl4", QRect(214, 254, 70, 18), page);
  lblProgress_ = Label("", "lblProgress", QRect(286, 254, 104, 18), page);
  Label("File:", "lbl5", QRect(18, 276, 90, 18), page);
  lblOutput_ = Label("", "lblOutput", QRect(108, 276, 283, 18), page);

  progbarFile_ = new QProgressBar(page);
  progbarFile_->setObjectName("progbarFile");
  progbarFile_->setGeometry(18, 304, 372, 22);
  progbarFile_->setRange(0, 100);
  progbarFile_->setTextVisible(true);

  ckOpen_ = new QCheckBox("Open the output folder after conversion", page);
  ckOpen_->setObjectName("ckOpen");
  ckOpen_->setGeometry(18, 338, 372, 20);
  ckShutDown_ = new QCheckBox("Shut down computer after conversion", page);
  ckShutDown_->setObjectName("ckShutDown");
  ckShutDown_->setGeometry(18, 362, 372, 20);

  imgbtnSnap_ = new QToolButton(page);
  imgbtnSnap_->setObjectName("imgbtnSnap");
  imgbtnSnap_->setIcon(QIcon(":/orvo/icons/capture.svg"));
  imgbtnSnap_->setIconSize(QSize(22, 22));
  imgbtnSnap_->setToolTip("Save snapshot picture");
  imgbtnSnap_->setAutoRaise(true);
  imgbtnSnap_->setGeometry(18, 404, 34, 30);

  btnPause_ = new QPushButton("Pause", page);
  btnPause_->setObjectName("btnPause");
  btnPause_->setGeometry(152, 404, 75, 28);
  btnResume_ = new QPushButton("Resume", page);
  btnResume_->setObjectName("btnResume");
  btnResume_->setGeometry(233, 404, 75, 28);
  btnCancel_ = new QPushButton("Cancel", page);
  btnCancel_->setObjectName("btnCancel");
  btnCancel_->setGeometry(314, 404, 75, 28);
  for (QPushButton* b : {btnPause_, btnResume_, btnCancel_}) b->setAutoDefault(false);

  Timer1_ = new QTimer(this);
  Timer1_->setObjectName("Timer1");
  Timer1_->setInterval(100);
  connect(Timer1_, &QTimer::timeout, this, &TfrmProgress::Tick);
  connect(btnPause_, &QPushButton::clicked, this, &TfrmProgress::Pause);
  connect(btnResume_, &QPushButton::clicked, this, &TfrmProgress::Resume);
  connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(imgbtnSnap_, &QToolButton::clicked, this, &TfrmProgress::Snapshot);
  BuildSummaryPage();
}

void TfrmProgress::BuildSummaryPage() {
  summaryPage_ = new QWidget(this);
  summaryPage_->setObjectName("pnlSummary");
  summaryPage_->setGeometry(rect());
  summaryPage_->hide();
  auto* column = new QVBoxLayout(summaryPage_);
  column->setContentsMargins(18, 18, 18, 19);
  column->setSpacing(6);

  lblSummaryTitle_ = new QLabel(summaryPage_);
  lblSummaryTitle_->setObjectName("lblSummaryTitle");
  QFont big = lblSummaryTitle_->font();
  big.setPointSize(big.pointSize() + 4);
  big.setBold(true);
  lblSummaryTitle_->setFont(big);
  column->addWidget(lblSummaryTitle_);
  lblSummaryCount_ = new QLabel(summaryPage_);
  lblSummaryCount_->setObjectName("lblSummaryCount");
  column->addWidget(lblSummaryCount_);
  column->addSpacing(8);

  lblFailures_ = new QLabel("Not converted:", summaryPage_);
  lblFailures_->setObjectName("lblFailures");
  column->addWidget(lblFailures_);
  mmoFailures_ = new QPlainTextEdit(summaryPage_);
  mmoFailures_->setObjectName("mmoFailures");
  mmoFailures_->setReadOnly(true);
  mmoFailures_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  column->addWidget(mmoFailures_, 1);

  auto* folderHeading = new QLabel("Output folder:", summaryPage_);
  folderHeading->setObjectName("lblSummaryFolderHeading");
  column->addSpacing(8);
  column->addWidget(folderHeading);
  lblSummaryFolder_ = new QLabel(summaryPage_);
  lblSummaryFolder_->setObjectName("lblSummaryFolder");
  lblSummaryFolder_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  column->addWidget(lblSummaryFolder_);
  summaryStretch_ = new QWidget(summaryPage_);
  summaryStretch_->setObjectName("pnlSummaryStretch");
  column->addWidget(summaryStretch_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  buttons->addStretch(1);
  btnOpenFolder_ = new QPushButton("Open", summaryPage_);
  btnOpenFolder_->setObjectName("btnOpenFolder");
  btnClose_ = new QPushButton("Close", summaryPage_);
  btnClose_->setObjectName("btnClose");
  for (QPushButton* b : {btnOpenFolder_, btnClose_}) {
    b->setAutoDefault(false);
    b->setFixedSize(75, 28);
    buttons->addWidget(b);
  }
  column->addLayout(buttons);

  connect(btnOpenFolder_, &QPushButton::clicked, this,
          [this] { desktop_.OpenFolder(summaryFolder_); });
  connect(btnClose_, &QPushButton::clicked, this, &QDialog::accept);
}

void TfrmProgress::showEvent(QShowEvent* event) {
  ApplySkin(this, CurrentSkin());
  summaryPage_->hide();
  runPage_->show();
  summaryShown_ = false;
  cancelled_ = false;
  closeNow_ = false;
  for (QLabel* label : {lblTime_, lblSize_, lblLength_, lblProgress_, lblOutput_}) label->clear();
  ckOpen_->setChecked(true);
  btnPause_->setEnabled(true);
  btnResume_->setEnabled(false);
  shown_ = QImage(kPictureSize, QImage::Format_RGB888);
  shown_.fill(ProgressPictureGround());
  imgPreview_->setPixmap(QPixmap::fromImage(shown_));
  progbarFile_->setValue(0);
  QDialog::showEvent(event);
  Timer1_->start();
  // The tasks run in worker threads, as many at a time as the preferences say; their events
  // come through the loop.
  if (!component_.Working() && component_.TasksCount() > 0)
    component_.StartTask(ReadSimultaneousConversions(settingsFile_));
}

void TfrmProgress::done(int result) {
  if (closing_) return;
  // Closed while the run goes on (Cancel, the close box, Escape): the run is cancelled and the
  // window stays for the summary the run's end brings.
  if (!summaryShown_ && !closeNow_ && component_.Working() && !component_.AllDone()) {
    cancelled_ = true;
    closing_ = true;
    struct TStopped {
      bool& closing;
      ~TStopped() { closing = false; }
    } stopped{closing_};
    // Stopping waits for the running task's end; the ends it tells are served meanwhile.
    component_.StopTask(true);
    return;
  }
  closing_ = true;
  // The window closes however stopping ends: an error raised by a call served while waiting
  // still reaches the error handler, but must not leave the window open with nothing running.
  struct TClose {
    TfrmProgress& window;
    int result;
    ~TClose() {
      window.Timer1_->stop();
      window.QDialog::done(result);
      window.closing_ = false;
    }
  } close{*this, result};
  // Stopping waits for the running task's end; the ends it tells are served meanwhile.
  if (component_.Working() && !component_.AllDone()) component_.StopTask(true);
}

void TfrmProgress::Tick() {
  {
    std::lock_guard<TBitmap> lock(picture_);
    if (picture_.Empty()) return;
  }
  shown_ = ProgressPicture(picture_, kPictureSize);
  imgPreview_->setPixmap(QPixmap::fromImage(shown_));
}

void TfrmProgress::ShowProgress(const TProgressView& view) {
  progbarFile_->setValue(view.Percent);
  lblTime_->setText(QString::fromStdString(view.TimeText));
  lblLength_->setText(QString::fromStdString(view.LengthText));
  lblSize_->setText(QString::fromStdString(view.SizeText));
  lblProgress_->setText(QString::fromStdString(view.ProgressText));
  lblOutput_->setText(QString::fromStdString(view.OutputText));
}

void TfrmProgress::SetPercent(int percent) { progbarFile_->setValue(percent); }

bool TfrmProgress::OpenFolderChecked() const { return ckOpen_->isChecked(); }

bool TfrmProgress::ShutDownChecked() const { return ckShutDown_->isChecked(); }

void TfrmProgress::Snapshot() {
  QImage full;
  {
    std::lock_guard<TBitmap> lock(picture_);
    if (picture_.Empty()) return;
    full = QImage(picture_.Bits(), picture_.Width(), picture_.Height(), picture_.BytesPerLine(),
                  QImage::Format_BGR888)
               .copy();
  }
  SaveSnapshotFiles(full, shown_, settingsFile_, desktop_, TSnapshotFailures::ReportAndStop);
}

void TfrmProgress::ShowSummary(const TBatchSummary& summary) {
  Timer1_->stop();
  summaryFolder_ = summary.OutputFolder();
  lblSummaryTitle_->setText(QString::fromStdString(summary.Title()));
  lblSummaryCount_->setText(QString::fromStdString(summary.CountText()));
  QStringList failures;
  for (const std::string& line : summary.FailureLines()) failures << QString::fromStdString(line);
  mmoFailures_->setPlainText(failures.join('\n'));
  lblFailures_->setVisible(!failures.isEmpty());
  mmoFailures_->setVisible(!failures.isEmpty());
  summaryStretch_->setVisible(failures.isEmpty());
  const QString folder = QString::fromStdString(summaryFolder_);
  lblSummaryFolder_->setText(
      lblSummaryFolder_->fontMetrics().elidedText(folder, Qt::ElideMiddle, 372));
  lblSummaryFolder_->setToolTip(folder);
  runPage_->hide();
  summaryPage_->show();
  summaryShown_ = true;
  btnClose_->setDefault(true);
  btnClose_->setFocus();
}

void TfrmProgress::CloseNow() {
  closeNow_ = true;
  reject();
}

void TfrmProgress::Pause() {
  component_.PauseTask();
  btnPause_->setEnabled(false);
  btnResume_->setEnabled(true);
  emit PausedChanged(true);
}

void TfrmProgress::Resume() {
  component_.ResumeTask();
  btnPause_->setEnabled(true);
  btnResume_->setEnabled(false);
  emit PausedChanged(false);
}

}  // namespace orvo
