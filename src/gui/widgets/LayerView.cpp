#include "gui/widgets/LayerView.h"

// Placeholder bodies: being built.
namespace orvo {

struct TLayerView::TImpl {};

TLayerView::TLayerView(QWidget* parent) : QGraphicsView(parent), impl_(new TImpl) {}
TLayerView::~TLayerView() { delete impl_; }
void TLayerView::SetPicture(const QImage&) {}
QImage TLayerView::Picture() const { return {}; }
QSize TLayerView::PictureSize() const { return {}; }
int TLayerView::AddLayer(const QImage&, const QRectF&, int, int) { return -1; }
void TLayerView::RemoveLayer(int) {}
void TLayerView::ClearLayers() {}
bool TLayerView::HasLayer(int) const { return false; }
QRectF TLayerView::LayerRect(int) const { return {}; }
void TLayerView::SetLayerRect(int, const QRectF&) {}
int TLayerView::LayerOpacity(int) const { return 0; }
void TLayerView::SetLayerOpacity(int, int) {}
int TLayerView::LayerTag(int) const { return 0; }
bool TLayerView::LayerVisible(int) const { return false; }
void TLayerView::SetLayerVisible(int, bool) {}
QImage TLayerView::LayerBitmap(int) const { return {}; }
std::vector<int> TLayerView::LayerOrder() const { return {}; }
void TLayerView::RaiseLayer(int) {}
void TLayerView::LowerLayer(int) {}
void TLayerView::Select(int) {}
int TLayerView::Selected() const { return -1; }
QPointF TLayerView::ViewToPicture(QPoint) const { return {}; }
QPointF TLayerView::ViewCentreInPicture() const { return {}; }
QRect TLayerView::PictureArea() const { return {}; }
void TLayerView::drawBackground(QPainter* painter, const QRectF& rect) {
  QGraphicsView::drawBackground(painter, rect);
}
void TLayerView::resizeEvent(QResizeEvent* event) { QGraphicsView::resizeEvent(event); }
void TLayerView::mousePressEvent(QMouseEvent* event) { QGraphicsView::mousePressEvent(event); }
void TLayerView::mouseMoveEvent(QMouseEvent* event) { QGraphicsView::mouseMoveEvent(event); }
void TLayerView::mouseReleaseEvent(QMouseEvent* event) { QGraphicsView::mouseReleaseEvent(event); }

}  // namespace orvo
