#include "gui/widgets/RangeSlider.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace orvo {

TRangeSlider::TRangeSlider(QWidget* parent) : QWidget(parent) {}

void TRangeSlider::SetRange(int minimum, int maximum) {
  minimum_ = minimum;
  maximum_ = std::max(minimum, maximum);
  SetValues(lower_, upper_);
}

void TRangeSlider::SetLower(int value) {
  value = std::clamp(value, minimum_, maximum_);
  if (value >= upper_) value = upper_ - 1;
  value = std::max(value, minimum_);
  if (value == lower_) return;
  lower_ = value;
  update();
  emit Changed(lower_, upper_);
}

void TRangeSlider::SetUpper(int value) {
  value = std::clamp(value, minimum_, maximum_);
  if (value <= lower_) value = lower_ + 1;
  value = std::min(value, maximum_);
  if (value == upper_) return;
  upper_ = value;
  update();
  emit Changed(lower_, upper_);
}

void TRangeSlider::SetValues(int lower, int upper) {
  if (lower >= upper_) {
    SetUpper(upper);
    SetLower(lower);
  } else {
    SetLower(lower);
    SetUpper(upper);
  }
}

QSize TRangeSlider::sizeHint() const { return {200, 24}; }
QSize TRangeSlider::minimumSizeHint() const { return {40, 24}; }

void TRangeSlider::paintEvent(QPaintEvent*) {}
void TRangeSlider::mousePressEvent(QMouseEvent* event) { QWidget::mousePressEvent(event); }
void TRangeSlider::mouseMoveEvent(QMouseEvent* event) { QWidget::mouseMoveEvent(event); }
void TRangeSlider::mouseReleaseEvent(QMouseEvent* event) { QWidget::mouseReleaseEvent(event); }
void TRangeSlider::keyPressEvent(QKeyEvent* event) { QWidget::keyPressEvent(event); }

}  // namespace orvo
