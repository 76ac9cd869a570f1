/*
 * Shows the splash picture: a JPEG from the program folder's skin subfolder when it loads,
 * otherwise the built-in vector picture drawn on black. On showing, the window takes the picture's
 * size, centres itself on the primary screen and starts its timer. Each tick checks the window
 * given to SetMainWindow, and the splash stays open until that window is set and visible.
 */
#include "gui/app/dialogs/WinCover.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>

namespace orvo {

QPixmap BuiltInCoverPicture() {
  QPixmap picture(399, 239);
  // The black fill shows through wherever the vector picture leaves pixels transparent.
  picture.fill(Qt::black);
  QSvgRenderer renderer(QStringLiteral(":/orvo/icons/cover.svg"));
  QPainter painter(&picture);
  renderer.render(&painter, QRectF(0, 0, 399, 239));
  return picture;
}

TfrmCover::TfrmCover(const QString& programFolder, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName("frmCover");
  const QString replacement = programFolder + "/skin/swfcover.jpg";
  if (QFileInfo::exists(replacement)) picture_.load(replacement);
  // A replacement that exists but fails to load leaves the pixmap null, so the built-in picture is
  // used instead.
  if (picture_.isNull()) picture_ = BuiltInCoverPicture();
  pictureLabel_ = new QLabel(this);
  pictureLabel_->setObjectName("imgCover");
  pictureLabel_->setPixmap(picture_);
  closeTimer_.setInterval(1000);
  connect(&closeTimer_, &QTimer::timeout, this, &TfrmCover::CloseOnceMainWindowShows);
}

void TfrmCover::showEvent(QShowEvent* event) {
  // The window takes the picture's size and sits in the middle of the screen.
  setFixedSize(picture_.size());
  pictureLabel_->setGeometry(0, 0, picture_.width(), picture_.height());
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - rect().center());
  closeTimer_.start();
  QWidget::showEvent(event);
}

void TfrmCover::CloseOnceMainWindowShows() {
  if (mainWindow_ && mainWindow_->isVisible()) {
    closeTimer_.stop();
    close();
  }
}

}  // namespace orvo
