#pragma once
// A slider with two thumbs over one integer range: the lower thumb always stays below the upper
// one. Setting the lower thumb at or above the upper puts it at upper - 1; setting the upper at
// or below the lower puts it at lower + 1; values are clamped to the range. A range of a single
// value holds both thumbs on it. Every change, by the mouse, the keys or the program, is reported
// once, with the final values.
//
// Mouse: a press moves the nearer thumb to the pressed place and drags it. Keys: the arrows move
// the lower thumb, with Shift the upper; Page Up/Down move by a tenth of the range; Home puts the
// lower thumb at the minimum, End the upper at the maximum.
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

  // Geometry, for drawing and for tests: the x of a value's thumb centre, the thumbs' rectangles
  // and the groove.
  int PositionOf(int value) const;
  QRect ThumbRect(int value) const;
  QRect GrooveRect() const;
  // The thumb being dragged: 0 none, 1 lower, 2 upper.
  int Dragging() const { return dragging_; }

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
  // Applies the rules without reporting; the public setters report once when anything changed.
  void PutLower(int value);
  void PutUpper(int value);
  void Report(int oldLower, int oldUpper);
  int ValueAt(int x) const;

  int minimum_ = 0;
  int maximum_ = 100;
  int lower_ = 0;
  int upper_ = 100;
  int dragging_ = 0;  // 0 none, 1 lower, 2 upper
  int grabOffset_ = 0;  // pressed x minus the dragged thumb's centre, so a grab does not jump it
};

}  // namespace orvo
