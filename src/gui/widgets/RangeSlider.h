#pragma once
// A slider with two thumbs over one integer range: the lower thumb always stays below the upper
// one. Setting the lower thumb at or above the upper puts it at upper - 1; setting the upper at
// or below the lower puts it at lower + 1; values are clamped to the range. Every change, by the
// mouse, the keys or the program, is reported.
#include <QWidget>

namespace orvo {

class TRangeSlider : public QWidget {
  Q_OBJECT

 public:
  explicit TRangeSlider(QWidget* parent = nullptr);

  void SetRange(int minimum, int maximum);
  int Minimum() const { return minimum_; }
  int Maximum() const { return maximum_; }
  int Lower() const { return lower_; }
  int Upper() const { return upper_; }
  void SetLower(int value);
  void SetUpper(int value);
  // Both thumbs at once, in the order that lets valid values (lower < upper) through unchanged.
  void SetValues(int lower, int upper);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 signals:
  void Changed(int lower, int upper);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  int minimum_ = 0;
  int maximum_ = 100;
  int lower_ = 0;
  int upper_ = 100;
  int dragging_ = 0;  // 0 none, 1 lower, 2 upper
};

}  // namespace orvo
