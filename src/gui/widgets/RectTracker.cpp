/*
 * Keeps a draggable, resizable rectangle whose bounds are the widget's own geometry. A left press
 * stores three things: what HitTest found under the mouse, the press point in parent coordinates
 * and the starting geometry. Each later move rebuilds the geometry from those, never from the
 * previous step, and then emits Moved; release ends the drag. Without a drag, moves only set the
 * cursor.
 */
#include "gui/widgets/RectTracker.h"

#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace orvo {

namespace {

using THit = TRectTracker::THit;

// HitTest tries every corner before any side, so where handles overlap on a small rectangle the
// corner takes the point.
constexpr THit kCorners[] = {THit::TopLeft, THit::TopRight, THit::BottomLeft, THit::BottomRight};
constexpr THit kSides[] = {THit::Left, THit::Top, THit::Right, THit::Bottom};

// Which edges a resize handle drags: a corner moves two, a side handle one.
bool MovesLeft(THit h) { return h == THit::Left || h == THit::TopLeft || h == THit::BottomLeft; }
bool MovesRight(THit h) {
  return h == THit::Right || h == THit::TopRight || h == THit::BottomRight;
}
bool MovesTop(THit h) { return h == THit::Top || h == THit::TopLeft || h == THit::TopRight; }
bool MovesBottom(THit h) {
  return h == THit::Bottom || h == THit::BottomLeft || h == THit::BottomRight;
}

}  // namespace

// Mouse tracking delivers moves with no button held, so the cursor can follow the handle under it.
TRectTracker::TRectTracker(QWidget* parent) : QWidget(parent) {
  setMouseTracking(true);
  setMinimumSize(kMinimumSize, kMinimumSize);
  resize(kMinimumSize * 5, kMinimumSize * 5);
  setCursor(Qt::SizeAllCursor);
}

void TRectTracker::SetLeft(int left) { move(left, y()); }
void TRectTracker::SetTop(int top) { move(x(), top); }
// A width below kMinimumSize is raised to it: SetWidth(4) leaves the widget 10 wide.
void TRectTracker::SetWidth(int width) { resize(std::max(width, kMinimumSize), height()); }
void TRectTracker::SetHeight(int height) { resize(width(), std::max(height, kMinimumSize)); }

void TRectTracker::SetBounds(const QRect& bounds) {
  setGeometry(bounds.x(), bounds.y(), std::max(bounds.width(), kMinimumSize),
              std::max(bounds.height(), kMinimumSize));
}

QRect TRectTracker::InnerRect() const {
  return geometry().adjusted(kInset, kInset, -kInset, -kInset);
}

// Side handles are centred and corner handles sit flush with the edges. At 50 x 40 this gives midX
// = 22, midY = 17, right = 45 and bottom = 35, so Right sits at (45, 17). None and Move give an
// empty rectangle.
QRect TRectTracker::HandleRect(THit handle) const {
  const int w = width(), h = height();
  const int midX = (w - kHandleSize) / 2, midY = (h - kHandleSize) / 2;
  const int right = w - kHandleSize, bottom = h - kHandleSize;
  QPoint at;
  switch (handle) {
    case THit::Left: at = {0, midY}; break;
    case THit::Top: at = {midX, 0}; break;
    case THit::Right: at = {right, midY}; break;
    case THit::Bottom: at = {midX, bottom}; break;
    case THit::TopLeft: at = {0, 0}; break;
    case THit::TopRight: at = {right, 0}; break;
    case THit::BottomLeft: at = {0, bottom}; break;
    case THit::BottomRight: at = {right, bottom}; break;
    case THit::None:
    case THit::Move: return {};
  }
  return QRect(at, QSize(kHandleSize, kHandleSize));
}

TRectTracker::THit TRectTracker::HitTest(QPoint local) const {
  if (!rect().contains(local)) return THit::None;
  // Corners win where handles overlap on a small rectangle; a pixel around each handle counts,
  // as five pixels are hard to hit.
  for (THit corner : kCorners)
    if (HandleRect(corner).adjusted(-1, -1, 1, 1).contains(local)) return corner;
  for (THit side : kSides)
    if (HandleRect(side).adjusted(-1, -1, 1, 1).contains(local)) return side;
  return THit::Move;
}

void TRectTracker::ShowCursorFor(THit hit) {
  switch (hit) {
    case THit::Left:
    case THit::Right: setCursor(Qt::SizeHorCursor); break;
    case THit::Top:
    case THit::Bottom: setCursor(Qt::SizeVerCursor); break;
    case THit::TopLeft:
    case THit::BottomRight: setCursor(Qt::SizeFDiagCursor); break;
    case THit::TopRight:
    case THit::BottomLeft: setCursor(Qt::SizeBDiagCursor); break;
    case THit::Move:
    case THit::None: setCursor(Qt::SizeAllCursor); break;
  }
}

void TRectTracker::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The frame: black dots over white, so that it shows on dark and light pictures alike.
  const QRect frame = rect().adjusted(kInset, kInset, -kInset - 1, -kInset - 1);
  painter.setPen(QPen(Qt::white, 1, Qt::SolidLine));
  painter.drawRect(frame);
  painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
  painter.drawRect(frame);
  for (THit handle : {THit::Left, THit::Top, THit::Right, THit::Bottom, THit::TopLeft,
                      THit::TopRight, THit::BottomLeft, THit::BottomRight}) {
    const QRect r = HandleRect(handle);
    painter.fillRect(r, Qt::black);
    painter.fillRect(r.adjusted(1, 1, -1, -1), Qt::white);
  }
}

void TRectTracker::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const QPoint local = event->position().toPoint();
  drag_ = HitTest(local);
  // The press point and bounds are kept in the parent's coordinates, which do not change as the
  // widget itself moves during the drag.
  pressGlobal_ = mapToParent(local);
  pressBounds_ = geometry();
  emit Pressed(local);
}

void TRectTracker::mouseMoveEvent(QMouseEvent* event) {
  const QPoint local = event->position().toPoint();
  if (drag_ == THit::None || !(event->buttons() & Qt::LeftButton)) {
    ShowCursorFor(HitTest(local));
    return;
  }
  // Everything from the press, in the parent's coordinates: the rectangle keeps its relation to
  // the mouse even after its owner has pulled it back.
  const QPoint delta = mapToParent(local) - pressGlobal_;
  const QRect p = pressBounds_;
  QRect next = p;
  if (drag_ == THit::Move) {
    next.translate(delta);
  } else {
    int left = p.x(), top = p.y(), right = p.x() + p.width(), bottom = p.y() + p.height();
    // Each moved edge stops kMinimumSize short of the opposite one: with right at 150, dragging
    // the left edge by +45 gives min(145, 140) = 140, a width of 10.
    if (MovesLeft(drag_)) left = std::min(left + delta.x(), right - kMinimumSize);
    if (MovesRight(drag_)) right = std::max(right + delta.x(), left + kMinimumSize);
    if (MovesTop(drag_)) top = std::min(top + delta.y(), bottom - kMinimumSize);
    if (MovesBottom(drag_)) bottom = std::max(bottom + delta.y(), top + kMinimumSize);
    next = QRect(left, top, right - left, bottom - top);
  }
  // Read before setGeometry, so subtracting the new pos() reports the mouse in the moved widget's
  // own coordinates.
  const QPoint mouseInParent = mapToParent(local);
  if (next != geometry()) setGeometry(next);
  emit Moved(mouseInParent - pos());
}

void TRectTracker::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || drag_ == THit::None) {
    QWidget::mouseReleaseEvent(event);
    return;
  }
  drag_ = THit::None;
  emit Released(event->position().toPoint());
}

}  // namespace orvo
