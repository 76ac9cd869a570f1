#pragma once
// An image view with layers: a picture fitted into the view (keeping its shape) and centred over
// a checkerboard, and bitmap layers placed in picture coordinates over it, each with an opacity,
// a tag, a visible flag and a place in the drawing order. One layer at a time can be selected:
// a dotted frame around it with a move handle only, so dragging inside it moves the layer and
// nothing resizes it. Built on QGraphicsView; GUI thread only.
#include <QGraphicsView>
#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <vector>

namespace orvo {

class TLayerView : public QGraphicsView {
  Q_OBJECT

 public:
  // Side of one checkerboard square, in view pixels; the top-left square is gray.
  static constexpr int kCheckerSquare = 13;
  static constexpr QRgb kCheckerGray = qRgb(176, 176, 176);

  explicit TLayerView(QWidget* parent = nullptr);
  ~TLayerView() override;

  // The picture under the layers; the view fits it into itself and centres it. Layers keep their
  // picture coordinates when the picture changes (a picture of another size rescales them with
  // it). A null picture leaves the checkerboard; picture coordinates are then viewport pixels.
  // The pixels are copied, so the caller may reuse its buffer for the next frame.
  void SetPicture(const QImage& picture);
  QImage Picture() const;
  QSize PictureSize() const;

  // Adds a layer on top of the others and returns its id (ids are never reused). `rect` is in
  // picture coordinates; the bitmap is stretched into it. Opacity 0..255.
  int AddLayer(const QImage& bitmap, const QRectF& rect, int opacity, int tag);
  // Removing the selected layer clears the selection. Unknown ids are ignored.
  void RemoveLayer(int id);
  void ClearLayers();
  bool HasLayer(int id) const;
  QRectF LayerRect(int id) const;
  void SetLayerRect(int id, const QRectF& rect);
  int LayerOpacity(int id) const;
  void SetLayerOpacity(int id, int opacity);
  int LayerTag(int id) const;
  bool LayerVisible(int id) const;
  void SetLayerVisible(int id, bool visible);
  QImage LayerBitmap(int id) const;
  // Ids in drawing order, the lowest first.
  std::vector<int> LayerOrder() const;
  // One step up or down in the drawing order (nothing at the top or bottom).
  void RaiseLayer(int id);
  void LowerLayer(int id);

  // Selects a layer (-1: none); the selection frame follows the layer when it moves.
  void Select(int id);
  int Selected() const;

  // A point of the view's viewport in picture coordinates, and the picture point under the
  // viewport's centre.
  QPointF ViewToPicture(QPoint viewPoint) const;
  QPointF ViewToPicture(QPointF viewPoint) const;
  QPointF ViewCentreInPicture() const;
  // The viewport rectangle the picture occupies (for tests and for drawing around it).
  QRect PictureArea() const;
  // The topmost visible layer under a viewport point, or -1.
  int LayerAt(QPoint viewPoint) const;
  // The selection frame's rectangle in the viewport (null without a selection); pressing inside
  // it starts a move. At least one pixel wide and high.
  QRect SelectionFrame() const;

 signals:
  // A left press on a layer (the topmost visible one under the mouse), or -1 on the empty view.
  void LayerPressed(int id);
  // The selected layer was moved by dragging its frame; emitted on every move.
  void LayerMoved(int id);

 protected:
  void drawBackground(QPainter* painter, const QRectF& rect) override;
  void drawForeground(QPainter* painter, const QRectF& rect) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void Refit();

  struct TImpl;
  TImpl* impl_;
};

}  // namespace orvo
