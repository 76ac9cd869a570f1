#pragma once
// A rectangle laid over a picture that the user moves by dragging inside it and resizes by
// dragging one of its eight handles (corners and side middles). Its bounds are the widget's own
// geometry in its parent; the dotted frame runs two pixels inside them. It never gets smaller
// than 10 x 10 and reports the mouse going down and every drag step, so that its owner can pull
// it back where it belongs.
#include <QPoint>
#include <QRect>
#include <QWidget>

namespace orvo {

class TRectTracker : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHandleSize = 5;
  static constexpr int kMinimumSize = 10;
  static constexpr int kInset = 2;

  // What a drag started at a point does.
  enum class THit { None, Move, Left, Top, Right, Bottom, TopLeft, TopRight, BottomLeft,
                    BottomRight };

  explicit TRectTracker(QWidget* parent = nullptr);

  int Left() const { return x(); }
  int Top() const { return y(); }
  int Width() const { return width(); }
  int Height() const { return height(); }
  void SetLeft(int left);
  void SetTop(int top);
  // Below the minimum the size stays at the minimum.
  void SetWidth(int width);
  void SetHeight(int height);
  void SetBounds(const QRect& bounds);
  // The bounds less two pixels on every side, in the parent's coordinates.
  QRect InnerRect() const;

  // The eight handles in the widget's own coordinates, in the order of THit's resize kinds:
  // left, top, right, bottom, then the corners top-left, top-right, bottom-left, bottom-right.
  QRect HandleRect(THit handle) const;
  THit HitTest(QPoint local) const;

 signals:
  // The primary button went down at `local`.
  void Pressed(QPoint local);
  // A drag step: the bounds have already followed the mouse, now at `local`.
  void Moved(QPoint local);
  void Released(QPoint local);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void ShowCursorFor(THit hit);

  THit drag_ = THit::None;
  QPoint pressGlobal_;
  QRect pressBounds_;
};

}  // namespace orvo
