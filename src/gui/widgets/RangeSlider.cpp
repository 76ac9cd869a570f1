#include "gui/widgets/RangeSlider.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>

namespace orvo {

namespace {

constexpr int kThumbWidth = 11;
constexpr int kThumbHalf = kThumbWidth / 2;
constexpr int kGrooveHeight = 6;

}  // namespace

TRangeSlider::TRangeSlider(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void TRangeSlider::PutLower(int value) {
  if (maximum_ == minimum_) return;  // both thumbs stay on the single value
  value = std::clamp(value, minimum_, maximum_);
  if (value >= upper_) value = upper_ - 1;
  lower_ = std::max(value, minimum_);
}

void TRangeSlider::PutUpper(int value) {
  if (maximum_ == minimum_) return;
  value = std::clamp(value, minimum_, maximum_);
  if (value <= lower_) value = lower_ + 1;
  upper_ = std::min(value, maximum_);
}

void TRangeSlider::Report(int oldLower, int oldUpper) {
  if (lower_ == oldLower && upper_ == oldUpper) return;
  update();
  emit Changed(lower_, upper_);
}

void TRangeSlider::SetRange(int minimum, int maximum) {
  const int oldLower = lower_, oldUpper = upper_;
  const bool rangeChanged = minimum != minimum_ || std::max(minimum, maximum) != maximum_;
  minimum_ = minimum;
  maximum_ = std::max(minimum, maximum);
  if (maximum_ == minimum_) {
    lower_ = upper_ = minimum_;
  } else {
    // The lower thumb first, leaving room above it, then the upper above the lower.
    lower_ = std::clamp(lower_, minimum_, maximum_ - 1);
    upper_ = std::clamp(upper_, lower_ + 1, maximum_);
  }
  if (rangeChanged) update();
  Report(oldLower, oldUpper);
}

void TRangeSlider::SetLower(int value) {
  const int oldLower = lower_, oldUpper = upper_;
  PutLower(value);
  Report(oldLower, oldUpper);
}

void TRangeSlider::SetUpper(int value) {
  const int oldLower = lower_, oldUpper = upper_;
  PutUpper(value);
  Report(oldLower, oldUpper);
}

void TRangeSlider::SetValues(int lower, int upper) {
  const int oldLower = lower_, oldUpper = upper_;
  // Moving up, the upper thumb goes first so the lower one has room; otherwise the lower first.
  if (lower >= upper_) {
    PutUpper(upper);
    PutLower(lower);
  } else {
    PutLower(lower);
    PutUpper(upper);
  }
  Report(oldLower, oldUpper);
}

QRect TRangeSlider::GrooveRect() const {
  const int top = (height() - kGrooveHeight) / 2;
  return QRect(kThumbHalf + 1, top, std::max(1, width() - 2 * kThumbHalf - 2), kGrooveHeight);
}

int TRangeSlider::PositionOf(int value) const {
  const QRect groove = GrooveRect();
  const double span = double(maximum_) - minimum_;
  if (span <= 0) return groove.left();
  const double fraction = (double(std::clamp(value, minimum_, maximum_)) - minimum_) / span;
  return groove.left() + static_cast<int>(std::lround(fraction * (groove.width() - 1)));
}

int TRangeSlider::ValueAt(int x) const {
  const QRect groove = GrooveRect();
  const double span = double(maximum_) - minimum_;
  if (span <= 0 || groove.width() <= 1) return minimum_;
  const double fraction = std::clamp(double(x - groove.left()) / (groove.width() - 1), 0.0, 1.0);
  return static_cast<int>(std::clamp(std::llround(minimum_ + fraction * span),
                                     static_cast<long long>(minimum_),
                                     static_cast<long long>(maximum_)));
}

QRect TRangeSlider::ThumbRect(int value) const {
  const int h = std::max(8, height() - 6);
  return QRect(PositionOf(value) - kThumbHalf, (height() - h) / 2, kThumbWidth, h);
}

QSize TRangeSlider::sizeHint() const { return {200, 24}; }
QSize TRangeSlider::minimumSizeHint() const { return {4 * kThumbWidth, 20}; }

void TRangeSlider::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
  // A window styled by a style sheet resets its children's palettes when it polishes them, so the
  // scheme's colours are read from the window unless this slider was given a palette of its own.
  const QPalette& pal = testAttribute(Qt::WA_SetPalette) ? palette() : window()->palette();
  const QColor frame = pal.color(group, QPalette::Mid).darker(isEnabled() ? 120 : 100);
  if (!isEnabled()) p.setOpacity(0.55);

  // The groove, and the selected stretch between the thumbs.
  const QRectF groove = QRectF(GrooveRect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(frame, 1));
  p.setBrush(pal.color(group, QPalette::Base));
  p.drawRoundedRect(groove, 2, 2);
  const int x0 = PositionOf(lower_), x1 = PositionOf(upper_);
  if (x1 > x0) {
    p.setPen(Qt::NoPen);
    p.setBrush(pal.color(group, QPalette::Highlight));
    p.drawRect(QRectF(x0, groove.top() + 1, x1 - x0, groove.height() - 2));
  }

  // The thumbs: the one being dragged is drawn last so it stays on top.
  const auto drawThumb = [&](int value, bool active) {
    const QRectF r = QRectF(ThumbRect(value)).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, pal.color(group, QPalette::Light));
    fill.setColorAt(1, pal.color(group, QPalette::Button));
    p.setPen(QPen(active ? pal.color(group, QPalette::Highlight).darker(130) : frame, 1));
    p.setBrush(fill);
    p.drawRoundedRect(r, 2, 2);
    // A grip line down the middle marks the thumb's value.
    p.setPen(QPen(frame, 1));
    const qreal cx = PositionOf(value) + 0.5;
    p.drawLine(QPointF(cx, r.top() + 4), QPointF(cx, r.bottom() - 4));
  };
  if (dragging_ == 1) {
    drawThumb(upper_, false);
    drawThumb(lower_, true);
  } else {
    drawThumb(lower_, false);
    drawThumb(upper_, dragging_ == 2);
  }

  if (hasFocus()) {
    p.setOpacity(1);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(pal.color(group, QPalette::WindowText), 0, Qt::DotLine));
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void TRangeSlider::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || maximum_ == minimum_) {
    QWidget::mousePressEvent(event);
    return;
  }
  const int x = event->position().toPoint().x();
  const int xl = PositionOf(lower_), xu = PositionOf(upper_);
  const int dl = std::abs(x - xl), du = std::abs(x - xu);
  if (dl != du)
    dragging_ = dl < du ? 1 : 2;
  else if (x < xl)
    dragging_ = 1;
  else if (x > xu)
    dragging_ = 2;
  else  // both thumbs under the mouse: take the one that has room to move
    dragging_ = upper_ == maximum_ ? 1 : 2;
  const int thumbX = dragging_ == 1 ? xl : xu;
  // Grabbing a thumb keeps it under the mouse as it was; a press on the groove moves it there.
  grabOffset_ = std::abs(x - thumbX) <= kThumbHalf ? x - thumbX : 0;
  if (grabOffset_ == 0) {
    if (dragging_ == 1)
      SetLower(ValueAt(x));
    else
      SetUpper(ValueAt(x));
  }
  update();
  event->accept();
}

void TRangeSlider::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ == 0 || !(event->buttons() & Qt::LeftButton)) {
    QWidget::mouseMoveEvent(event);
    return;
  }
  const int value = ValueAt(event->position().toPoint().x() - grabOffset_);
  if (dragging_ == 1)
    SetLower(value);
  else
    SetUpper(value);
  event->accept();
}

void TRangeSlider::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && dragging_ != 0) {
    dragging_ = 0;
    update();
    event->accept();
    return;
  }
  QWidget::mouseReleaseEvent(event);
}

void TRangeSlider::keyPressEvent(QKeyEvent* event) {
  const bool upper = event->modifiers() & Qt::ShiftModifier;
  const int page = static_cast<int>(std::max(1.0, (double(maximum_) - minimum_) / 10));
  int step = 0;
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
      step = -1;
      break;
    case Qt::Key_Right:
    case Qt::Key_Up:
      step = 1;
      break;
    case Qt::Key_PageDown:
      step = -page;
      break;
    case Qt::Key_PageUp:
      step = page;
      break;
    case Qt::Key_Home:
      SetLower(minimum_);
      return;
    case Qt::Key_End:
      SetUpper(maximum_);
      return;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  // Summed wide so a thumb at the end of the int range cannot overflow.
  const auto moved = [step](int value) {
    return static_cast<int>(std::clamp(static_cast<long long>(value) + step,
                                       static_cast<long long>(INT_MIN),
                                       static_cast<long long>(INT_MAX)));
  };
  if (upper)
    SetUpper(moved(upper_));
  else
    SetLower(moved(lower_));
}

}  // namespace orvo
