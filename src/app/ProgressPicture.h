#pragma once
// The progress window's live picture: the latest frame of the running conversion fitted into the
// picture box over a sky-blue ground.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSize>

#include "binding/display_helpers.h"
#include "platform/bitmap.h"

namespace orvo {

// The ground of the picture box (RGB 166, 202, 240).
inline QColor ProgressPictureGround() { return QColor(166, 202, 240); }

// Where a frame of the given size is drawn in the box: stretched to fit, centred, aspect kept.
inline QRect ProgressPictureRect(int frameWidth, int frameHeight, QSize box) {
  const TFitRect r = FitRect(frameWidth, frameHeight, box.width(), box.height());
  return QRect(r.Left, r.Top, r.Width, r.Height);
}

// The box's picture for a frame; the plain ground for an empty frame. The frame's canvas is
// locked while it is read.
inline QImage ProgressPicture(TBitmap& frame, QSize box) {
  QImage picture(box, QImage::Format_RGB888);
  picture.fill(ProgressPictureGround());
  std::lock_guard<TBitmap> lock(frame);
  if (frame.Empty() || box.isEmpty()) return picture;
  const QImage source(frame.Bits(), frame.Width(), frame.Height(), frame.BytesPerLine(),
                      QImage::Format_BGR888);
  QPainter painter(&picture);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(ProgressPictureRect(frame.Width(), frame.Height(), box), source);
  return picture;
}

}  // namespace orvo
