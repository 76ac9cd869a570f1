#include "gui/widgets/LayerView.h"

#include <QGraphicsItem>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QResizeEvent>
#include <QStyleOptionGraphicsItem>
#include <algorithm>
#include <map>
#include <memory>

namespace orvo {

namespace {

// A bitmap stretched into a rectangle of picture coordinates: the item sits at the rectangle's
// top-left and paints the whole bitmap into its size.
class TLayerItem : public QGraphicsItem {
 public:
  TLayerItem(const QImage& bitmap, const QRectF& rect, int tag)
      : bitmap_(bitmap.copy()), pixmap_(QPixmap::fromImage(bitmap_)), tag_(tag) {
    SetRect(rect);
  }

  void SetRect(const QRectF& rect) {
    const QRectF r = rect.normalized();
    if (r.size() != size_) {
      prepareGeometryChange();
      size_ = r.size();
    }
    setPos(r.topLeft());
  }
  QRectF Rect() const { return QRectF(pos(), size_); }
  const QImage& Bitmap() const { return bitmap_; }
  int Tag() const { return tag_; }
  int Opacity() const { return opacity_; }
  void SetOpacity(int opacity) {
    opacity_ = std::clamp(opacity, 0, 255);
    setOpacity(opacity_ / 255.0);
  }

  QRectF boundingRect() const override { return QRectF(QPointF(0, 0), size_); }
  void paint(QPainter* painter, const QStyleOptionGraphicsItem*, QWidget*) override {
    if (pixmap_.isNull() || size_.isEmpty()) return;
    painter->drawPixmap(boundingRect(), pixmap_, QRectF(pixmap_.rect()));
  }

 private:
  QImage bitmap_;
  QPixmap pixmap_;
  QSizeF size_;
  int tag_;
  int opacity_ = 255;
};

// Layers are drawn above the picture in their order; the picture stays below them all.
constexpr qreal kPictureZ = -1;

QPixmap CheckerTile() {
  const int s = TLayerView::kCheckerSquare;
  QPixmap tile(2 * s, 2 * s);
  tile.fill(Qt::white);
  QPainter p(&tile);
  const QColor gray = QColor::fromRgb(TLayerView::kCheckerGray);
  p.fillRect(0, 0, s, s, gray);
  p.fillRect(s, s, s, s, gray);
  return tile;
}

}  // namespace

struct TLayerView::TImpl {
  QGraphicsScene scene;
  QGraphicsPixmapItem* picture = nullptr;  // owned by the scene
  QImage pictureImage;
  QPixmap checker = CheckerTile();
  std::map<int, std::unique_ptr<TLayerItem>> layers;
  std::vector<int> order;  // lowest first
  int nextId = 0;
  int selected = -1;
  // A drag of the selected layer: the layer's top-left minus the picture point under the mouse at
  // the press, so a changed picture scale or a program move during the drag never drifts it.
  int dragging = -1;
  QPointF grabOffset;

  TLayerItem* Layer(int id) const {
    const auto it = layers.find(id);
    return it == layers.end() ? nullptr : it->second.get();
  }
  void Restack() {
    for (size_t i = 0; i < order.size(); ++i) Layer(order[i])->setZValue(static_cast<qreal>(i));
  }
};

TLayerView::TLayerView(QWidget* parent) : QGraphicsView(parent), impl_(new TImpl) {
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setAlignment(Qt::AlignCenter);
  setDragMode(QGraphicsView::NoDrag);
  setRenderHint(QPainter::SmoothPixmapTransform, true);
  setCacheMode(QGraphicsView::CacheNone);
  // The frame and checkerboard are drawn in viewport pixels: repaint whole rather than in pieces.
  setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  setMouseTracking(true);
  viewport()->setMouseTracking(true);
  // A handful of items, one of them repainted every frame: a spatial index would only cost.
  impl_->scene.setItemIndexMethod(QGraphicsScene::NoIndex);
  impl_->picture = impl_->scene.addPixmap(QPixmap());
  impl_->picture->setZValue(kPictureZ);
  impl_->picture->setTransformationMode(Qt::SmoothTransformation);
  impl_->picture->setVisible(false);
  setScene(&impl_->scene);
  Refit();
}

TLayerView::~TLayerView() {
  setScene(nullptr);
  impl_->layers.clear();
  delete impl_;
}

void TLayerView::Refit() {
  const QSizeF area = viewport()->size();
  const QSize pic = PictureSize();
  if (pic.isEmpty() || area.isEmpty()) {
    setTransform(QTransform());
    setSceneRect(QRectF(QPointF(0, 0), area.isEmpty() ? QSizeF(1, 1) : area));
  } else {
    const qreal s = std::min(area.width() / pic.width(), area.height() / pic.height());
    setTransform(QTransform::fromScale(s, s));
    // A scene rectangle exactly the viewport's size, centred on the picture: nothing to scroll.
    const QSizeF seen(area.width() / s, area.height() / s);
    setSceneRect(QRectF(QPointF((pic.width() - seen.width()) / 2, (pic.height() - seen.height()) / 2),
                        seen));
  }
  viewport()->update();
}

void TLayerView::SetPicture(const QImage& picture) {
  const QSize before = PictureSize();
  if (picture.isNull()) {
    impl_->pictureImage = QImage();
    impl_->picture->setPixmap(QPixmap());
    impl_->picture->setVisible(false);
  } else {
    // A frame may wrap a buffer its owner reuses for the next one, and a pixmap made from an
    // image of the display's format would keep pointing into it: own the pixels (one copy, or
    // the format conversion that copies anyway).
    const bool displayFormat = picture.format() == QImage::Format_RGB32 ||
                               picture.format() == QImage::Format_ARGB32_Premultiplied;
    impl_->pictureImage =
        displayFormat ? picture.copy()
                      : picture.convertToFormat(picture.hasAlphaChannel()
                                                    ? QImage::Format_ARGB32_Premultiplied
                                                    : QImage::Format_RGB32);
    impl_->picture->setPixmap(QPixmap::fromImage(impl_->pictureImage));
    impl_->picture->setVisible(true);
  }
  if (PictureSize() != before) Refit();
}

QImage TLayerView::Picture() const { return impl_->pictureImage; }
QSize TLayerView::PictureSize() const {
  return impl_->pictureImage.isNull() ? QSize() : impl_->pictureImage.size();
}

int TLayerView::AddLayer(const QImage& bitmap, const QRectF& rect, int opacity, int tag) {
  const int id = impl_->nextId++;
  auto item = std::make_unique<TLayerItem>(bitmap, rect, tag);
  item->SetOpacity(opacity);
  impl_->scene.addItem(item.get());
  impl_->layers.emplace(id, std::move(item));
  impl_->order.push_back(id);
  impl_->Restack();
  return id;
}

void TLayerView::RemoveLayer(int id) {
  const auto it = impl_->layers.find(id);
  if (it == impl_->layers.end()) return;
  impl_->scene.removeItem(it->second.get());
  impl_->layers.erase(it);
  impl_->order.erase(std::find(impl_->order.begin(), impl_->order.end(), id));
  impl_->Restack();
  if (impl_->dragging == id) impl_->dragging = -1;
  if (impl_->selected == id) Select(-1);
}

void TLayerView::ClearLayers() {
  for (auto& [id, item] : impl_->layers) impl_->scene.removeItem(item.get());
  impl_->layers.clear();
  impl_->order.clear();
  impl_->dragging = -1;
  Select(-1);
}

bool TLayerView::HasLayer(int id) const { return impl_->Layer(id) != nullptr; }

QRectF TLayerView::LayerRect(int id) const {
  const TLayerItem* l = impl_->Layer(id);
  return l ? l->Rect() : QRectF();
}

void TLayerView::SetLayerRect(int id, const QRectF& rect) {
  TLayerItem* l = impl_->Layer(id);
  if (!l) return;
  l->SetRect(rect);
  if (id == impl_->selected) viewport()->update();
}

int TLayerView::LayerOpacity(int id) const {
  const TLayerItem* l = impl_->Layer(id);
  return l ? l->Opacity() : 0;
}

void TLayerView::SetLayerOpacity(int id, int opacity) {
  if (TLayerItem* l = impl_->Layer(id)) l->SetOpacity(opacity);
}

int TLayerView::LayerTag(int id) const {
  const TLayerItem* l = impl_->Layer(id);
  return l ? l->Tag() : 0;
}

bool TLayerView::LayerVisible(int id) const {
  const TLayerItem* l = impl_->Layer(id);
  return l && l->isVisible();
}

void TLayerView::SetLayerVisible(int id, bool visible) {
  if (TLayerItem* l = impl_->Layer(id)) l->setVisible(visible);
}

QImage TLayerView::LayerBitmap(int id) const {
  const TLayerItem* l = impl_->Layer(id);
  return l ? l->Bitmap() : QImage();
}

std::vector<int> TLayerView::LayerOrder() const { return impl_->order; }

void TLayerView::RaiseLayer(int id) {
  auto& order = impl_->order;
  const auto it = std::find(order.begin(), order.end(), id);
  if (it == order.end() || it + 1 == order.end()) return;
  std::iter_swap(it, it + 1);
  impl_->Restack();
}

void TLayerView::LowerLayer(int id) {
  auto& order = impl_->order;
  const auto it = std::find(order.begin(), order.end(), id);
  if (it == order.end() || it == order.begin()) return;
  std::iter_swap(it, it - 1);
  impl_->Restack();
}

void TLayerView::Select(int id) {
  if (!HasLayer(id)) id = -1;
  if (id == impl_->selected) return;
  impl_->selected = id;
  if (impl_->dragging != id) impl_->dragging = -1;
  viewport()->update();
}

int TLayerView::Selected() const { return impl_->selected; }

QPointF TLayerView::ViewToPicture(QPoint viewPoint) const {
  return ViewToPicture(QPointF(viewPoint));
}

QPointF TLayerView::ViewToPicture(QPointF viewPoint) const {
  return viewportTransform().inverted().map(viewPoint);
}

QPointF TLayerView::ViewCentreInPicture() const {
  const QSize area = viewport()->size();
  return ViewToPicture(QPointF(area.width() / 2.0, area.height() / 2.0));
}

QRect TLayerView::PictureArea() const {
  if (PictureSize().isEmpty()) return {};
  return viewportTransform().mapRect(QRectF(QPointF(0, 0), QSizeF(PictureSize()))).toRect();
}

int TLayerView::LayerAt(QPoint viewPoint) const {
  const QPointF p = ViewToPicture(QPointF(viewPoint));
  for (auto it = impl_->order.rbegin(); it != impl_->order.rend(); ++it) {
    const TLayerItem* l = impl_->Layer(*it);
    if (!l->isVisible()) continue;
    const QRectF r = l->Rect();
    if (p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom()) return *it;
  }
  return -1;
}

QRect TLayerView::SelectionFrame() const {
  const TLayerItem* l = impl_->Layer(impl_->selected);
  if (!l) return {};
  // Never smaller than one view pixel, so even a tiny layer keeps a handle to grab.
  QRectF r = viewportTransform().mapRect(l->Rect());
  r.setWidth(std::max<qreal>(r.width(), 1));
  r.setHeight(std::max<qreal>(r.height(), 1));
  return r.toRect();
}

void TLayerView::drawBackground(QPainter* painter, const QRectF&) {
  // The checkerboard stays fixed to the viewport whatever the picture's scale.
  painter->save();
  painter->resetTransform();
  painter->setBrushOrigin(0, 0);
  painter->fillRect(viewport()->rect(), QBrush(impl_->checker));
  painter->restore();
}

void TLayerView::drawForeground(QPainter* painter, const QRectF&) {
  const QRect frame = SelectionFrame();
  if (frame.isNull()) return;
  painter->save();
  painter->resetTransform();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setBrush(Qt::NoBrush);
  // White under black dots: the frame stays visible on dark and light pictures alike.
  const QRect outline = frame.adjusted(-1, -1, 0, 0);
  painter->setPen(QPen(Qt::white, 0, Qt::SolidLine));
  painter->drawRect(outline);
  painter->setPen(QPen(Qt::black, 0, Qt::DotLine));
  painter->drawRect(outline);
  painter->restore();
}

void TLayerView::resizeEvent(QResizeEvent* event) {
  QGraphicsView::resizeEvent(event);
  Refit();
}

void TLayerView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    event->accept();
    return;
  }
  const QPoint at = event->position().toPoint();
  // The owner may select the pressed layer in its handler; the drag below then takes it at once.
  emit LayerPressed(LayerAt(at));
  const int selected = Selected();
  if (selected >= 0 && SelectionFrame().contains(at)) {
    impl_->dragging = selected;
    impl_->grabOffset = LayerRect(selected).topLeft() - ViewToPicture(event->position());
    viewport()->setCursor(Qt::SizeAllCursor);
  }
  event->accept();
}

void TLayerView::mouseMoveEvent(QMouseEvent* event) {
  const int id = impl_->dragging;
  if (id >= 0 && (event->buttons() & Qt::LeftButton) && HasLayer(id)) {
    const QRectF old = LayerRect(id);
    const QPointF topLeft = ViewToPicture(event->position()) + impl_->grabOffset;
    if (topLeft != old.topLeft()) {
      SetLayerRect(id, QRectF(topLeft, old.size()));
      emit LayerMoved(id);
    }
  } else {
    impl_->dragging = -1;
    const bool overFrame = Selected() >= 0 && SelectionFrame().contains(event->position().toPoint());
    if (overFrame)
      viewport()->setCursor(Qt::SizeAllCursor);
    else
      viewport()->unsetCursor();
  }
  event->accept();
}

void TLayerView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) impl_->dragging = -1;
  event->accept();
}

}  // namespace orvo
