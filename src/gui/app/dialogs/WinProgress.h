#pragma once
// The progress window: shown modally while the checked files are converted. Showing it starts
// the queued tasks of the main window's conversion component one at a time; closing it (Cancel,
// the window's close box, or the main window at the end of the run) stops them. The labels and
// the bar are written by the main window's batch handling.
#include <QDialog>
#include <string>

#include "app/BatchConversion.h"
#include "app/Desktop.h"
#include "component/FFmpegVCL.h"
#include "platform/bitmap.h"

class QCheckBox;
class QLabel;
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

 public slots:
  void done(int result) override;

 signals:
  // Pause (true) or Resume (false) was chosen.
  void PausedChanged(bool paused);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Tick();

  TFFmpegVCL& component_;
  TBitmap& picture_;
  std::string settingsFile_;
  TDesktop& desktop_;
  QImage shown_;
  bool closing_ = false;

  QLabel* imgPreview_ = nullptr;
  QLabel* lblTime_ = nullptr;
  QLabel* lblLength_ = nullptr;
  QLabel* lblSize_ = nullptr;
  QLabel* lblProgress_ = nullptr;
  QLabel* lblOutput_ = nullptr;
  QProgressBar* progbarFile_ = nullptr;
  QCheckBox* ckShutDown_ = nullptr;
  QCheckBox* ckOpen_ = nullptr;
  QToolButton* imgbtnSnap_ = nullptr;
  QPushButton* btnPause_ = nullptr;
  QPushButton* btnResume_ = nullptr;
  QPushButton* btnCancel_ = nullptr;
  QTimer* Timer1_ = nullptr;
};

}  // namespace orvo
