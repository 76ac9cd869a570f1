#pragma once
// The progress window: shown modally while the checked files are converted. Showing it starts
// the queued tasks of the main window's conversion component, as many side by side as the
// "Simultaneous conversions" preference says, and follows the oldest one running; Pause, Resume
// and closing it while they run (Cancel, the close box) act on all of them. When the run is over it shows a summary until
// the user closes it. The labels, the bar and the summary come from the main window's batch
// handling.
#include <QDialog>
#include <string>

#include "app/BatchConversion.h"
#include "app/BatchSummary.h"
#include "app/Desktop.h"
#include "component/FFmpegVCL.h"
#include "platform/bitmap.h"

class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QToolButton;

namespace orvo {

class TfrmProgress : public QDialog {
  Q_OBJECT

 public:
  // `picture` is the main window's copy of the component's latest preview frame.
  TfrmProgress(TFFmpegVCL& component, TBitmap& picture, std::string settingsFile,
               TDesktop& desktop, QWidget* parent = nullptr);

  // A progress report of the running task.
  void ShowProgress(const TProgressView& view);
  // The bar alone (100 when a task finished).
  void SetPercent(int percent);
  bool OpenFolderChecked() const;
  bool ShutDownChecked() const;
  // What the live picture shows now.
  QImage ShownPicture() const { return shown_; }

  void Pause();
  void Resume();
  // Saves the frame and the picture box as the snapshot settings say; nothing before a frame.
  void Snapshot();

  // The run is over: the window shows how it went (with Open and Close) instead of its
  // progress, until the user closes it.
  void ShowSummary(const TBatchSummary& summary);
  bool SummaryShown() const { return summaryShown_; }
  // Whether the user closed the window while the run went on, which cancels it.
  bool Cancelled() const { return cancelled_; }
  // Closes the window at once, whether or not the run is over (the program is closing, or the
  // computer is being powered off).
  void CloseNow();

 public slots:
  void done(int result) override;

 signals:
  // Pause (true) or Resume (false) was chosen.
  void PausedChanged(bool paused);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Tick();
  void BuildSummaryPage();

  TFFmpegVCL& component_;
  TBitmap& picture_;
  std::string settingsFile_;
  TDesktop& desktop_;
  QImage shown_;
  bool closing_ = false;
  bool summaryShown_ = false;
  bool cancelled_ = false;
  bool closeNow_ = false;
  std::string summaryFolder_;

  QWidget* runPage_ = nullptr;
  QWidget* summaryPage_ = nullptr;

  QLabel* pictureLabel_ = nullptr;
  QLabel* timeLabel_ = nullptr;
  QLabel* lengthLabel_ = nullptr;
  QLabel* sizeLabel_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QLabel* outputLabel_ = nullptr;
  QProgressBar* fileProgressBar_ = nullptr;
  QCheckBox* shutDownCheck_ = nullptr;
  QCheckBox* openFolderCheck_ = nullptr;
  QToolButton* snapshotButton_ = nullptr;
  QPushButton* pauseButton_ = nullptr;
  QPushButton* resumeButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
  QTimer* refreshTimer_ = nullptr;

  // The summary page.
  QLabel* summaryTitleLabel_ = nullptr;
  QLabel* summaryCountLabel_ = nullptr;
  QLabel* failuresLabel_ = nullptr;
  QPlainTextEdit* failuresView_ = nullptr;
  QLabel* summaryFolderLabel_ = nullptr;
  QWidget* summaryStretch_ = nullptr;
  QPushButton* openFolderButton_ = nullptr;
  QPushButton* closeButton_ = nullptr;
};

}  // namespace orvo
