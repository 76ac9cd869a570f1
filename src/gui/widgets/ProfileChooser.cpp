/*
 * The widget side of the profile chooser. TProfileListModel shows the rows of a
 * TProfileChooserModel to a QListView as display text plus three custom roles, and
 * TProfileRowDelegate paints each row from those roles with SVG glyphs. TProfileChooser creates
 * and styles the list and the box, then sends all mouse input through one application-wide event
 * filter: presses on the list viewport become ListPress and ListDoubleClick, releases on the box
 * toggle the list, and presses elsewhere hide it. Every change that alters the set of rows is
 * wrapped in TProfileListModel::Change, so the view resets around it and the selection has to be
 * restored afterwards.
 */
#include "gui/widgets/ProfileChooser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <iterator>
#include <mutex>

#include "gui/widgets/SkinStyle.h"

// The artwork lives in this static library: its resources must be registered by hand, outside
// any namespace.
static void InitChooserResources() {
  // Each TProfileRowDelegate constructor calls this, so call_once keeps the resource registration
  // to a single run however many delegates are built.
  static std::once_flag once;
  std::call_once(once, [] { Q_INIT_RESOURCE(chooser); });
}

namespace orvo {
namespace {

// Pixel layout inside a row: the 16 px glyphs start at x 0 (expander) and x 20 (category icon),
// header text starts at x 45, profile text at x 25, and all text sits 2 px below the row's top.
constexpr int kGlyphSize = 16;
constexpr int kCategoryIconX = 20;
constexpr int kHeaderTextX = 45;
constexpr int kProfileTextX = 25;
constexpr int kTextY = 2;

// Indexed by state: paint picks entry 0 for a collapsed header and entry 1 for an expanded one.
const char* const kExpanderFiles[2] = {":/chooser/expander_collapsed.svg",
                                        ":/chooser/expander_expanded.svg"};
// One icon per category, in category order; a category added without its icon fails to build.
const char* const kCategoryFiles[] = {
    ":/chooser/category_flash.svg",        ":/chooser/category_video.svg",
    ":/chooser/category_audio.svg",        ":/chooser/category_modern_video.svg",
    ":/chooser/category_modern_audio.svg"};
static_assert(std::size(kCategoryFiles) == kProfileCategories);

// Takes the palette by value and returns the altered copy, so the list and the box get the same
// background without sharing one palette object.
QPalette ListPalette(QPalette palette) {
  palette.setColor(QPalette::Base, ToQColor(kListBackground));
  palette.setColor(QPalette::Window, ToQColor(kListBackground));
  return palette;
}

}  // namespace

// Only a reference is kept, so the TProfileChooserModel must outlive this model; TProfileChooser
// meets this by holding both, with the rows as a member.
TProfileListModel::TProfileListModel(TProfileChooserModel& rows, QObject* parent)
    : QAbstractListModel(parent), rows_(rows) {}

int TProfileListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent asks for children, and a flat list has none.
  return parent.isValid() ? 0 : rows_.Count();
}

QVariant TProfileListModel::data(const QModelIndex& index, int role) const {
  // An invalid index or a row past Count yields an empty QVariant rather than reading outside the
  // rows.
  if (!index.isValid() || index.row() >= rows_.Count()) return {};
  const TChooserRow& row = rows_.Rows()[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return QString::fromStdString(row.Text);
    case CategoryRole:
      return row.Info.IsCategory;
    case CollapsedRole:
      return row.Info.Collapsed;
    case CodeRole:
      // For header rows paint treats this code as the category index.
      return row.Info.Code;
    default:
      return {};
  }
}

void TProfileListModel::Change(const std::function<void()>& change) {
  // The mutation must run between the reset brackets: at beginResetModel views drop every index
  // and the selection, and at endResetModel they re-read rowCount and data. Because of this,
  // callers reselect a row after Change.
  beginResetModel();
  change();
  endResetModel();
}

TProfileRowDelegate::TProfileRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {
  InitChooserResources();
  // The loop over kCategoryFiles stays in bounds because the static_assert ties its size to
  // kProfileCategories.
  for (int i = 0; i < 2; ++i) expander_[i] = std::make_unique<QSvgRenderer>(QString(kExpanderFiles[i]));
  for (int i = 0; i < kProfileCategories; ++i)
    category_[i] = std::make_unique<QSvgRenderer>(QString(kCategoryFiles[i]));
}

void TProfileRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
  // The font and pen changes below are undone by restore, so they do not leak into the next row
  // painted with this painter.
  painter->save();
  const QRect r = option.rect;
  painter->fillRect(r, ToQColor(kListBackground));
  if (option.state & QStyle::State_Selected) {
    // The selection frame is inset 2 px; the extra -1 keeps the 1 px pen of drawRect inside that
    // inset.
    const QRect inset = r.adjusted(2, 2, -2, -2);
    painter->fillRect(inset, ToQColor(kFocusedFill));
    painter->setPen(ToQColor(kFocusedFrame));
    painter->drawRect(inset.adjusted(0, 0, -1, -1));
  }

  const QString text = index.data(Qt::DisplayRole).toString();
  QFont font = option.font;
  if (index.data(TProfileListModel::CategoryRole).toBool()) {
    const bool collapsed = index.data(TProfileListModel::CollapsedRole).toBool();
    const int category = index.data(TProfileListModel::CodeRole).toInt();
    // Centres the glyphs vertically: in a 20 px row a 16 px glyph starts (20 - 16) / 2 = 2 px
    // below the row's top.
    const int glyphTop = r.top() + (r.height() - kGlyphSize) / 2;
    expander_[collapsed ? 0 : 1]->render(painter, QRectF(r.left(), glyphTop, kGlyphSize, kGlyphSize));
    // A code outside the category range draws no icon, but the row still gets its expander and
    // bold text.
    if (category >= 0 && category < kProfileCategories)
      category_[category]->render(
          painter, QRectF(r.left() + kCategoryIconX, glyphTop, kGlyphSize, kGlyphSize));
    font.setBold(true);
    painter->setFont(font);
    painter->setPen(Qt::black);
    painter->drawText(r.adjusted(kHeaderTextX, kTextY, 0, 0),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  } else {
    painter->setFont(font);
    painter->setPen(ToQColor(kProfileText));
    painter->drawText(r.adjusted(kProfileTextX, kTextY, 0, 0),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
  }
  painter->restore();
}

QSize TProfileRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const {
  // The base width is widened by the 45 px text offset so the text after the glyphs fits; the
  // height is the fixed row height whatever the font. Place's sizeHintForColumn reads this width.
  return {QStyledItemDelegate::sizeHint(option, index).width() + kHeaderTextX, kChooserRowHeight};
}

TProfileChooser::TProfileChooser(TMode mode, QLineEdit* box, QAbstractButton* arrow,
                                 QWidget* listParent, std::string settingsFile)
    : QObject(listParent),
      mode_(mode),
      box_(box),
      arrow_(arrow),
      listParent_(listParent),
      rows_(mode == TMode::Main ? TChooserMode::Main : TChooserMode::Settings,
            std::move(settingsFile)) {
  // The list is a child of listParent, so it floats over that widget rather than being a separate
  // window; it starts hidden until Toggle shows it.
  model_ = new TProfileListModel(rows_, this);
  list_ = new QListView(listParent);
  list_->setObjectName("lst1");
  list_->setModel(model_);
  list_->setItemDelegate(new TProfileRowDelegate(list_));
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setMouseTracking(true);
  // Without tracking, the viewport gets MouseMove only while a button is held, and the hot
  // tracking in eventFilter would not follow a bare pointer.
  list_->viewport()->setMouseTracking(true);
  list_->setPalette(ListPalette(list_->palette()));
  list_->setAutoFillBackground(true);
  list_->hide();

  // The box reads like a label: read-only without a caret, its text moved in.
  if (box_->objectName().isEmpty()) box_->setObjectName("edt1");
  box_->setReadOnly(true);
  box_->setTextMargins(4, 2, 0, 0);
  box_->setCursor(Qt::ArrowCursor);
  box_->setPalette(ListPalette(box_->palette()));
  // The background is set in the box's own style sheet as well as in its palette, so the colour
  // also holds where a style sheet is in force.
  box_->setStyleSheet(QString("QLineEdit { background: %1; }").arg(ToQColor(kListBackground).name()));
  if (arrow_->objectName().isEmpty()) arrow_->setObjectName("imgbtn1");

  connect(arrow_, &QAbstractButton::clicked, this, [this] { Toggle(TToggle::Arrow); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    // The list hides whenever the application stops being active, for example when the user
    // switches to another program.
    if (state != Qt::ApplicationActive) Hide();
  });
  // One application-wide filter sees the list's and the box's mouse events as well as the
  // presses elsewhere that close the list.
  qApp->installEventFilter(this);
}

// The filter sits on qApp, which outlives this object, so it must be removed here or events would
// keep reaching a destroyed filter.
TProfileChooser::~TProfileChooser() { qApp->removeEventFilter(this); }

void TProfileChooser::Fill() {
  // The rows are rebuilt inside a reset. Then the box gets the stored name, the row with that name
  // is selected (a name that is not found gives -1 and clears the selection), and the list is
  // placed in its filled position.
  model_->Change([this] { rows_.Fill(); });
  list_->hide();
  box_->setText(QString::fromStdString(rows_.StoredBoxName()));
  SelectRow(rows_.FindRow(box_->text().toStdString()));
  Place(true);
}

void TProfileChooser::SaveState() { rows_.SaveState(); }

// Calling it while the list is open closes it. In Main mode the stored name is used, and a single
// box click leaves the box text as it is. Settings mode uses its own current name. A double click
// keeps the list's present geometry. The pointer is moved onto the found row only after Place,
// because visualRect depends on the final geometry.
void TProfileChooser::Toggle(TToggle how) {
  if (list_->isVisible()) {
    Hide();
    return;
  }
  std::string name;
  if (mode_ == TMode::Main) {
    name = rows_.StoredBoxName();
    if (how != TToggle::BoxClick) box_->setText(QString::fromStdString(name));
  } else {
    name = rows_.CurrentName();
  }
  const int row = rows_.FindRow(name);
  SelectRow(row);
  list_->show();
  list_->raise();
  list_->setFocus(Qt::PopupFocusReason);
  if (how != TToggle::BoxDoubleClick) Place(false);
  if (mode_ == TMode::Main && how == TToggle::BoxClick && row >= 0) {
    const QRect rect = list_->visualRect(model_->index(row));
    QCursor::setPos(list_->viewport()->mapToGlobal(rect.center()));
  }
}

void TProfileChooser::Hide() {
  // Calling this on a hidden list does nothing.
  if (list_->isVisible()) list_->hide();
}

void TProfileChooser::SelectRow(int row) {
  QItemSelectionModel* selection = list_->selectionModel();
  // Any row outside the list, such as -1 from FindRow when the name is missing, clears the
  // selection instead of indexing.
  if (row < 0 || row >= rows_.Count()) {
    selection->clear();
    return;
  }
  const QModelIndex index = model_->index(row);
  selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  list_->scrollTo(index);
}

void TProfileChooser::Place(bool filling) {
  // mapTo works only when listParent contains the box, so any other box is mapped through global
  // coordinates.
  const QPoint boxPos = listParent_->isAncestorOf(box_)
                            ? box_->mapTo(listParent_, QPoint(0, 0))
                            : listParent_->mapFromGlobal(box_->mapToGlobal(QPoint(0, 0)));
  // As wide as the box with its arrow, wider when a row's text needs it (and the parent allows).
  const int textWidth = list_->sizeHintForColumn(0) + 2 * list_->frameWidth() + 4;
  const int room = listParent_->width() - boxPos.x();
  // Example: box 150 + arrow 20 = 170, text needs 240, and there are 200 px of room to the
  // parent's right edge. min(240, 200) = 200 and max(170, 200) = 200.
  const int width = std::max(box_->width() + arrow_->width(), std::min(textWidth, room));
  TListPlacement placement;
  if (mode_ == TMode::Main)
    placement = filling ? MainFillPlacement(rows_.Count(), boxPos.y())
                        : MainClickPlacement(rows_.Count(), boxPos.y());
  else
    placement = SettingsPlacement(rows_.Count(), boxPos.y() + box_->height());
  list_->setGeometry(boxPos.x(), placement.Top, width, placement.Height);
  list_->raise();
}

void TProfileChooser::ListPress(const QPoint& pos) {
  const QModelIndex index = list_->indexAt(pos);
  if (!index.isValid()) {
    // A press below the last row selects nothing and only re-places the list.
    Place(false);
    return;
  }
  const int row = index.row();
  auto press = TProfileChooserModel::TPress::Nothing;
  // Only a toggle changes the rows; the view starts afresh then.
  if (rows_.Rows()[size_t(row)].Info.IsCategory && pos.x() < kExpanderColumnWidth)
    model_->Change([&] { press = rows_.Press(row, pos.x()); });
  else
    press = rows_.Press(row, pos.x());

  if (press == TProfileChooserModel::TPress::Chosen) {
    box_->setText(QString::fromStdString(rows_.CurrentName()));
    Hide();
    emit ProfileChosen(rows_.CurrentCode(), QString::fromStdString(rows_.CurrentName()));
    return;
  }
  // After a header toggle the reset has cleared the selection, and the row count (and so the list
  // height) may have changed; reselecting and re-placing cover both cases.
  SelectRow(row);
  Place(false);
}

void TProfileChooser::ListDoubleClick() {
  const QModelIndexList selected = list_->selectionModel()->selectedIndexes();
  // The row comes from the selection, not from a position, so it is the row the preceding
  // ListPress left selected; an empty selection gives -1 and returns early.
  const int row = selected.isEmpty() ? -1 : selected.front().row();
  if (row < 0 || row >= rows_.Count() || !rows_.Rows()[size_t(row)].Info.IsCategory) return;
  model_->Change([&] { rows_.ToggleHeader(row); });
  SelectRow(row);
  Place(false);
}

// Presses on the list, the arrow or the box are handled elsewhere. Exempting the arrow lets its
// click close the open list, instead of the press hiding the list and the click reopening it.
bool TProfileChooser::IsChooserWidget(QWidget* widget) const {
  for (const QWidget* own : {static_cast<QWidget*>(list_), static_cast<QWidget*>(arrow_),
                             static_cast<QWidget*>(box_)}) {
    if (widget == own || own->isAncestorOf(widget)) return true;
  }
  return false;
}

bool TProfileChooser::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched == list_->viewport()) {
    // The cast is made before the type is checked, but the pointer is only used in the mouse
    // cases.
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (type) {
      case QEvent::MouseMove: {
        // Hot tracking: the row under the pointer is the selected one.
        const QModelIndex index = list_->indexAt(mouse->position().toPoint());
        // Selecting only an unselected row avoids reselecting and scrolling on every pixel of
        // movement.
        if (index.isValid() && !list_->selectionModel()->isSelected(index)) SelectRow(index.row());
        return false;
      }
      case QEvent::MouseButtonPress:
        if (mouse->button() == Qt::LeftButton) ListPress(mouse->position().toPoint());
        // Presses, double clicks and releases on the viewport are consumed, so QListView's own
        // selection handling never acts on them; only moves pass through.
        return true;
      case QEvent::MouseButtonDblClick:
        // The second press of a double click is a press as well.
        if (mouse->button() == Qt::LeftButton) {
          ListPress(mouse->position().toPoint());
          // If ListPress chose a profile it has already hidden the list, and the double click
          // stops there.
          if (list_->isVisible()) ListDoubleClick();
        }
        return true;
      case QEvent::MouseButtonRelease:
        return true;
      default:
        return false;
    }
  }

  if (watched == box_) {
    switch (type) {
      case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) return false;
        // The release that ends a double click is no click of its own.
        if (boxDoubleClicked_) {
          boxDoubleClicked_ = false;
        } else if (box_->rect().contains(mouse->position().toPoint())) {
          Toggle(TToggle::BoxClick);
        }
        // Returning false lets the line edit still receive the release.
        return false;
      }
      case QEvent::MouseButtonDblClick:
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) return false;
        boxDoubleClicked_ = true;
        Toggle(TToggle::BoxDoubleClick);
        return true;
      default:
        return false;
    }
  }

  // While the list is open, a left press anywhere else closes it, and so does leaving the window.
  if (list_->isVisible()) {
    if (type == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // watched may be an object that is not a widget; the cast then gives null and the press is
      // ignored.
      auto* widget = qobject_cast<QWidget*>(watched);
      if (widget && !IsChooserWidget(widget)) Hide();
    } else if (type == QEvent::WindowDeactivate && watched == list_->window()) {
      Hide();
    }
  }
  return false;
}

}  // namespace orvo
