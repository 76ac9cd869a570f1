#pragma once
// The splash window shown while the program starts: a borderless picture in the middle of the
// screen that closes itself, on its one-second timer, once the main window is showing.
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace orvo {

class TfrmCover : public QWidget {
  Q_OBJECT

 public:
  // "skin/swfcover.jpg" in `programFolder`, when it exists, replaces the built-in picture.
  explicit TfrmCover(const QString& programFolder, QWidget* parent = nullptr);

  // The window whose showing ends the splash.
  void SetMainWindow(QWidget* window) { mainWindow_ = window; }
  const QPixmap& Picture() const { return picture_; }
  QTimer& Timer() { return closeTimer_; }
  // One tick of the timer: closes the splash once the main window is showing.
  void CloseOnceMainWindowShows();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QPixmap picture_;
  QLabel* pictureLabel_ = nullptr;
  QTimer closeTimer_;
  QPointer<QWidget> mainWindow_;
};

// The built-in splash picture, 399 x 239.
QPixmap BuiltInCoverPicture();

}  // namespace orvo
