/*
 * Presents the application's TFileList as a five-column table. TFileListModel wraps each list
 * change in Qt's begin/end notices, TFileListDelegate paints every cell and toggles the check box,
 * and TFileListView joins them. The view hands dropped or given paths to a TFileAdder, which
 * appends rows through the model's AppendRow; a single-shot timer shows a progress dialog only
 * when adding outlasts the delay. The list's own selected index rules: the view copies user moves
 * into it except while the model changes, and ShowListSelection copies it back afterwards. Column
 * widths live in columnWidths_ and are applied again on every reset and viewport resize.
 */
#include "gui/widgets/FileListView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QStyle>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressDialog>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <filesystem>
#include <set>

#include "app/Desktop.h"
#include "app/FileAdder.h"
#include "app/Skins.h"
#include "gui/widgets/SkinStyle.h"

namespace orvo {

namespace {

// How long adding may run before its progress dialog shows.
constexpr int kProgressDelayMs = 400;
// The caption starts right of the check box.
constexpr int kCaptionIndent = 18;
// Space between a cell's edges and its text, on both sides.
constexpr int kTextPadding = 4;
// The narrowest "Source" column, when the list leaves it no more.
constexpr int kMinSourceWidth = 100;

// A drag carrying only non-file URLs gives an empty vector, which the drag handlers below refuse.
std::vector<std::string> LocalFiles(const QMimeData* mime) {
  std::vector<std::string> paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls())
    if (url.isLocalFile()) paths.push_back(url.toLocalFile().toStdString());
  return paths;
}

QString Text(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Model

QString TFileListModel::ColumnTitle(int column) {
  // Indexed by TColumn; an index outside 0 to kColumnCount - 1 gives an empty title instead of
  // reading past the array.
  static const char* const titles[kColumnCount] = {"Source", "Length", "Trimmed Length",
                                                   "Destination File", "Progress"};
  return column >= 0 && column < kColumnCount ? QString(titles[column]) : QString();
}

int TFileListModel::ColumnWidth(int column) {
  // The view's constructor reads only columns 1 to 4 from here; "Source" starts at kMinSourceWidth
  // and fills the remaining room.
  static const int widths[kColumnCount] = {140, 65, 90, 120, 60};
  return column >= 0 && column < kColumnCount ? widths[column] : 0;
}

TFileListModel::TFileListModel(TFileList& files, QObject* parent)
    : QAbstractTableModel(parent), files_(files) {}

int TFileListModel::rowCount(const QModelIndex& parent) const {
  // A flat table: only the invisible root has rows.
  return parent.isValid() ? 0 : files_.Count();
}

int TFileListModel::columnCount(const QModelIndex& parent) const {
  // An empty list is a plain list without columns; the first row brings them back.
  return parent.isValid() || files_.Empty() ? 0 : kColumnCount;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
  // A row past the list's end gets an empty QVariant.
  if (!index.isValid() || index.row() >= files_.Count()) return {};
  const TFileRow& row = files_.Row(index.row());
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        // Only the name shows: a caption of a/b/clip.swf displays clip.swf, and the full path is
        // the tool tip.
        case colSource: return Text(std::filesystem::path(row.Caption).filename().string());
        case colLength: return Text(row.Length);
        case colTrimmedLength: return Text(row.TrimmedLength);
        case colDestination: return Text(row.Destination);
        case colProgress: return Text(row.Progress);
      }
      return {};
    case Qt::ToolTipRole:
      if (index.column() == colSource) return Text(row.Caption);
      // Reads the row's Record, so every row reaching this role needs one.
      if (index.column() == colDestination) return Text(row.Record->DestFile);
      return {};
    case Qt::CheckStateRole:
      // Only "Source" has a check state; an empty QVariant in the other columns keeps Qt from
      // drawing boxes there.
      if (index.column() == colSource) return row.Checked ? Qt::Checked : Qt::Unchecked;
      return {};
    case Qt::TextAlignmentRole:
      return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
    default:
      return {};
  }
}

bool TFileListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Only check-state changes of "Source" are taken; every other edit returns false.
  if (role != Qt::CheckStateRole || !index.isValid() || index.column() != colSource ||
      index.row() >= files_.Count())
    return false;
  // Any value other than Qt::Checked, Qt::PartiallyChecked included, unchecks the row.
  files_.Row(index.row()).Checked = value.toInt() == Qt::Checked;
  // Only the check-state role is announced, so the texts are not read again.
  emit dataChanged(index, index, {Qt::CheckStateRole});
  return true;
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Bounded by columnCount(), so an empty list has no captions at all.
  if (orientation != Qt::Horizontal || section >= columnCount()) return {};
  if (role == Qt::DisplayRole) return ColumnTitle(section);
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue(Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
  return {};
}

Qt::ItemFlags TFileListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  // ItemNeverHasChildren tells the tree view that no row expands.
  Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  if (index.column() == colSource) flags |= Qt::ItemIsUserCheckable;
  return flags;
}

// Returns the new row's index: AddRow's answer for the first row, the old count otherwise.
int TFileListModel::AppendRow(const std::string& path, const std::string& destFile,
                              int64_t durationUs, const std::string& zoom) {
  // Going from no columns to five is a change of shape an insert notice cannot describe, so the
  // first row resets the model.
  if (files_.Empty()) {
    // The columns come with the first row.
    beginResetModel();
    const int row = files_.AddRow(path, destFile, durationUs, zoom);
    endResetModel();
    return row;
  }
  // Taken before AddRow so the insert notice names the slot the row will hold: with 3 rows the new
  // one is row 3.
  const int row = files_.Count();
  beginInsertRows(QModelIndex(), row, row);
  files_.AddRow(path, destFile, durationUs, zoom);
  endInsertRows();
  return row;
}

// Takes the rows by value and moves each into the list, so the caller's vector is used up.
void TFileListModel::AppendRows(std::vector<TFileRow> rows) {
  if (rows.empty()) return;
  const bool first = files_.Empty();  // the columns come with the first row
  const int from = files_.Count();
  // Same rule as AppendRow: a reset for the first rows, else one notice spanning all of them; 2
  // rows plus 3 appended gives rows 2 to 4.
  if (first)
    beginResetModel();
  else
    beginInsertRows(QModelIndex(), from, from + static_cast<int>(rows.size()) - 1);
  for (TFileRow& row : rows) files_.AppendRow(std::move(row));
  if (first)
    endResetModel();
  else
    endInsertRows();
}

// False when no row is selected; the view then does nothing more.
bool TFileListModel::RemoveSelected() {
  const int selected = files_.Selected();
  if (selected < 0) return false;
  // Removing the only row leaves no columns, which only a reset can tell the views.
  if (files_.Count() == 1) {
    // The last row takes the columns with it.
    beginResetModel();
    files_.Select(selected);
    files_.RemoveSelected();
    endResetModel();
    return true;
  }
  // The notice names the row before it leaves; the list's RemoveSelected decides which row is
  // selected afterwards.
  beginRemoveRows(QModelIndex(), selected, selected);
  files_.Select(selected);  // views may have moved their current row away from the leaving one
  files_.RemoveSelected();
  endRemoveRows();
  return true;
}

void TFileListModel::Clear() {
  // An empty list needs no reset.
  if (files_.Empty()) return;
  beginResetModel();
  files_.Clear();
  endResetModel();
}

// One notice over every cell for a single role; skipped on an empty list, where there are no
// columns and index(0, 0) would be invalid.
void TFileListModel::AllRowsChanged(int role) {
  if (files_.Empty()) return;
  emit dataChanged(index(0, 0), index(files_.Count() - 1, columnCount() - 1), {role});
}

// Each of the check operations changes the whole list, then announces every row's check state.
void TFileListModel::CheckAll() {
  files_.CheckAll();
  AllRowsChanged(Qt::CheckStateRole);
}

void TFileListModel::UncheckAll() {
  files_.UncheckAll();
  AllRowsChanged(Qt::CheckStateRole);
}

void TFileListModel::ReverseCheck() {
  files_.ReverseCheck();
  AllRowsChanged(Qt::CheckStateRole);
}

// The selected row is read before the change so the notice names it; with none selected nothing
// changes.
void TFileListModel::SetSelectedChecked(bool checked) {
  const int selected = files_.Selected();
  if (selected < 0) return;
  files_.SetSelectedChecked(checked);
  emit dataChanged(index(selected, colSource), index(selected, colSource), {Qt::CheckStateRole});
}

// Goes through setData, the same path and notice as a click on the box; out-of-range rows are
// ignored.
void TFileListModel::ToggleChecked(int row) {
  if (row < 0 || row >= files_.Count()) return;
  setData(index(row, colSource), files_.Row(row).Checked ? Qt::Unchecked : Qt::Checked,
          Qt::CheckStateRole);
}

// The text is stored in the row, so later repaints show it; only the "Progress" cell is announced.
void TFileListModel::SetRowProgress(int row, const QString& text) {
  if (row < 0 || row >= files_.Count()) return;
  files_.Row(row).Progress = text.toStdString();
  emit dataChanged(index(row, colProgress), index(row, colProgress), {Qt::DisplayRole});
}

void TFileListModel::RowChanged(int row) {
  if (row < 0 || row >= files_.Count()) return;
  // No roles given, so views take every role of the row as changed.
  emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

// The list says whether any destination changed; only then are views told.
void TFileListModel::UpdateDestinations(const TDestinationRule& rule) {
  if (files_.UpdateDestinations(rule)) DestinationsChanged();
}

void TFileListModel::DestinationsChanged() {
  if (files_.Empty()) return;
  // Both roles, since the cell's text and its tool tip both show the destination.
  emit dataChanged(index(0, colDestination), index(files_.Count() - 1, colDestination),
                   {Qt::DisplayRole, Qt::ToolTipRole});
}

// ---------------------------------------------------------------------------------------------
// Delegate

QRect TFileListDelegate::CheckBoxRect(const QRect& cell) {
  // From (left + 2, top + 2) to (left + 14, bottom - 2), bottom being the row's exclusive end.
  const int bottom = cell.top() + cell.height();
  // A cell at (0, 20) that is 18 high gives a box from (2, 22) to (14, 36), 13 by 15 pixels.
  return QRect(QPoint(cell.left() + 2, cell.top() + 2), QPoint(cell.left() + 14, bottom - 2));
}

void TFileListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  // Saved here and restored at the end so the pen, brush and hints set below do not carry over to
  // other cells.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  const QRect cell = option.rect;
  const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
  const bool selected = option.state & QStyle::State_Selected;
  // A selected row that is also the view's current row takes the focused fill and frame colours.
  const bool focused = view && view->currentIndex().row() == index.row();
  // So that only the row's last cell draws the frame's right end.
  const int lastColumn = index.model()->columnCount(index.parent()) - 1;

  // Background: white and the scheme's stripe in turn; a selected row is filled and framed.
  QColor fill = ToQColor(index.row() % 2 == 0 ? kEvenRow : SkinScheme(CurrentSkin()).Stripe);
  // Selection replaces the stripe; focus picks between the two selection colours.
  if (selected) fill = ToQColor(focused ? kFocusedFill : kSelectedFill);
  painter->fillRect(cell, fill);
  if (selected) {
    // Each cell draws its part of the row's frame: top and bottom, the ends at the outer cells.
    painter->setPen(ToQColor(focused ? kFocusedFrame : kSelectedFrame));
    painter->drawLine(cell.topLeft(), cell.topRight());
    painter->drawLine(cell.bottomLeft(), cell.bottomRight());
    if (index.column() == 0) painter->drawLine(cell.topLeft(), cell.bottomLeft());
    if (index.column() == lastColumn) painter->drawLine(cell.topRight(), cell.bottomRight());
  }

  // Padding on both sides; the first column moves the left edge past the check box.
  QRect textRect = cell.adjusted(kTextPadding, 0, -kTextPadding, 0);
  if (index.column() == 0) {
    const QRect box = CheckBoxRect(cell);
    // A 2-pixel pen with mitre joins, antialiasing off, gives the box square corners.
    QPen pen(Qt::black, 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter->setPen(pen);
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(box);
    if (index.data(Qt::CheckStateRole).toInt() == Qt::Checked) {
      // Three points from the cell's corner draw the tick inside the box, which spans x 2 to 14.
      const QPoint tick[] = {cell.topLeft() + QPoint(4, 6), cell.topLeft() + QPoint(6, 11),
                             cell.topLeft() + QPoint(11, 5)};
      painter->drawPolyline(tick, 3);
    }
    // The caption starts at left + 18, just right of the box ending at left + 14.
    textRect.setLeft(cell.left() + kCaptionIndent);
  }

  // Only the model's horizontal alignment is kept; vertical centring is added when drawing.
  const Qt::Alignment alignment =
      index.data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignHorizontal_Mask;
  // Long texts are cut with an ellipsis to the rect's width, so they never wrap or run into the
  // next cell.
  const QString text = option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                     Qt::ElideRight, textRect.width());
  painter->setPen(option.palette.color(QPalette::Text));
  painter->setFont(option.font);
  painter->drawText(textRect, int(alignment | Qt::AlignVCenter) | Qt::TextSingleLine, text);
  painter->restore();
}

QSize TFileListDelegate::sizeHint(const QStyleOptionViewItem& option,
                                  const QModelIndex& index) const {
  // Room for the check box and its tick whatever the font.
  const int height = std::max(option.fontMetrics.height() + 4, 18);
  // The width is the base class's; a font 14 high gives max(18, 18) = 18, one 20 high gives 24.
  return QSize(QStyledItemDelegate::sizeHint(option, index).width(), height);
}

// Acts only on left clicks on the first column's box; true swallows the event, false leaves it to
// the view's selection and double click.
bool TFileListDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                    const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (index.column() != 0) return false;
  const bool release = event->type() == QEvent::MouseButtonRelease;
  // Presses pass through, so pressing the box still selects the row; only the release toggles.
  if (!release && event->type() != QEvent::MouseButtonDblClick) return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  if (mouse->button() != Qt::LeftButton) return false;
  // A little slack around the small box, as a click target wants.
  if (!CheckBoxRect(option.rect).adjusted(-2, -2, 2, 2).contains(mouse->position().toPoint()))
    return false;
  // The double click's second press stays on the box: no preview from there.
  if (!release) return true;
  const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
  // Toggles through setData, which also emits dataChanged; its answer tells the view whether the
  // event was used.
  return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

// ---------------------------------------------------------------------------------------------
// View

TFileListView::TFileListView(TFileList& files, std::string settingsFile, std::string formatFile,
                             TDesktop& desktop, QWidget* parent)
    : QTreeView(parent),
      files_(files),
      settingsFile_(settingsFile),
      formatFile_(formatFile),
      model_(new TFileListModel(files, this)),
      progressDelay_(new QTimer(this)),
      progressDelayMs_(kProgressDelayMs) {
  setObjectName("lvFiles");
  setModel(model_);
  // Parented to the view, which deletes it.
  setItemDelegate(new TFileListDelegate(this));
  // Whole rows, one at a time, matching TFileList's single selected index.
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::SingleSelection);
  // The only change users make is the check box, through the delegate's editorEvent.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSortingEnabled(false);
  setRootIsDecorated(false);
  setItemsExpandable(false);
  setIndentation(0);
  // Every row has the delegate's one height, so the view need not measure each row.
  setUniformRowHeights(true);
  setAllColumnsShowFocus(false);
  setAcceptDrops(true);
  // Drops arrive at the viewport, so it accepts them too.
  viewport()->setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  setDropIndicatorShown(false);
  header()->setObjectName("lvFilesHeader");
  // No stretching: ApplyColumnWidths sizes "Source" itself to fill the room.
  header()->setStretchLastSection(false);
  header()->setSectionsMovable(false);
  header()->setSectionsClickable(false);
  header()->setMinimumSectionSize(20);
  // "Source" fills what the others leave unless the user drags it wider.
  columnWidths_.push_back(kMinSourceWidth);
  // Columns 1 to 4 start at the design widths.
  for (int column = 1; column < TFileListModel::kColumnCount; ++column)
    columnWidths_.push_back(TFileListModel::ColumnWidth(column));
  // With no columns yet this only hides the header.
  ApplyColumnWidths();
  // A border the user drags is remembered, so the columns keep that width when they come back.
  connect(header(), &QHeaderView::sectionResized, this, [this](int column, int, int width) {
    // Only user drags are kept: resizes while the model changes, while ApplyColumnWidths sets
    // widths, to zero, or with no columns are ignored, so an emptied list cannot overwrite the
    // saved widths.
    if (!modelChanging_ && !applyingWidths_ && width > 0 &&
        column < static_cast<int>(columnWidths_.size()) &&
        model_->columnCount() > 0)
      columnWidths_[column] = width;
  });

  // Each reset (first row in, last row out) applies the stored widths to the columns again.
  connect(model_, &QAbstractItemModel::modelReset, this, &TFileListView::ApplyColumnWidths);
  // The list's selected row follows the user; while the model changes, Qt moves the current
  // row on its own, and the list's own rule decides instead (ShowListSelection afterwards).
  connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // -1 when the view loses its current index.
            if (!modelChanging_) files_.Select(current.isValid() ? current.row() : -1);
          });
  // modelChanging_ brackets every reset, insert and remove, so Qt's own moves of the current row
  // leave the list's selection alone.
  auto changing = [this] { modelChanging_ = true; };
  auto changed = [this] { modelChanging_ = false; };
  connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, changing);
  // Connected after ApplyColumnWidths, and slots run in connection order, so a reset's widths are
  // set while modelChanging_ is still true and the resize handler ignores them.
  connect(model_, &QAbstractItemModel::modelReset, this, changed);
  connect(model_, &QAbstractItemModel::rowsAboutToBeInserted, this, changing);
  connect(model_, &QAbstractItemModel::rowsInserted, this, changed);
  connect(model_, &QAbstractItemModel::rowsAboutToBeRemoved, this, changing);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, changed);
  // A double click sends its row number as PreviewRequested.
  connect(this, &QAbstractItemView::doubleClicked, this,
          [this](const QModelIndex& index) { emit PreviewRequested(index.row()); });

  // settingsFile and formatFile were copied into members in the init list, so moving the
  // parameters here leaves those members intact; rows go through AppendRow so views hear of each.
  adder_ = std::make_unique<TFileAdder>(
      files, std::move(settingsFile), std::move(formatFile), desktop.Prompts(),
      [this](const std::string& path, const std::string& destFile, int64_t durationUs,
             const std::string& zoom) { return model_->AppendRow(path, destFile, durationUs, zoom); });
  // Each added row becomes the visible selection and counts as a list change.
  adder_->OnRowAdded = [this](int) {
    ShowListSelection();
    emit ListChanged();
  };
  // Counts are kept before the dialog exists, so a dialog shown later starts at the current value.
  adder_->OnProgress = [this](int done, int total) {
    progressDone_ = done;
    progressTotal_ = total;
    if (progress_) {
      progress_->setMaximum(total);
      progress_->setValue(done);
    }
  };
  // AddingFinished closes the dialog and refreshes the destinations.
  adder_->OnFinished = [this](int added, bool) { AddingFinished(added); };

  // Fires once per add; ShowProgressDialog checks that the adder still runs.
  progressDelay_->setSingleShot(true);
  connect(progressDelay_, &QTimer::timeout, this, &TFileListView::ShowProgressDialog);
}

TFileListView::~TFileListView() {
  // The adder's last rows would go to the model: stop it while the model is still here.
  adder_.reset();
}

// Example, with every caption fitting: a 600-pixel viewport leaves 600 - 335 = 265 for "Source",
// so it gets max(100, stored, 265); at 400 pixels it gets at least 100 and the row overflows.
void TFileListView::ApplyColumnWidths() {
  const int columns = model_->columnCount();
  setHeaderHidden(columns == 0);  // the plain list view of an empty list
  // The other columns keep their widths (the user's, or the design's), never narrower than
  // their captions; "Source" takes the room they leave, or the width the user dragged it to when
  // that is more.
  const bool applying = applyingWidths_;
  // Saved and restored instead of cleared, so a call made inside another one leaves the outer
  // call's flag set.
  applyingWidths_ = true;
  int others = 0;
  for (int column = 1; column < columns; ++column) {
    // The caption width is a floor for what is shown; the stored width itself stays as it is.
    const int width = std::max(columnWidths_.at(column), CaptionWidth(column));
    setColumnWidth(column, width);
    others += width;
  }
  if (columns > 0)
    setColumnWidth(0, std::max({kMinSourceWidth, columnWidths_.at(0), viewport()->width() - others}));
  applyingWidths_ = applying;
}

void TFileListView::SetColumnWidths(const std::vector<int>& widths) {
  // Rejects a vector of the wrong length or with any width under 1, such as {0, 65, 90, 120, 60},
  // keeping the current widths.
  if (widths.size() != columnWidths_.size() ||
      std::any_of(widths.begin(), widths.end(), [](int width) { return width < 1; }))
    return;
  columnWidths_ = widths;
  ApplyColumnWidths();
}

void TFileListView::AppendRows(std::vector<TFileRow> rows) {
  if (rows.empty()) return;
  model_->AppendRows(std::move(rows));
  // With no selection, restored rows select row 0, as an add does.
  if (files_.Selected() < 0) files_.Select(0);
  ShowListSelection();
  emit ListChanged();
}

int TFileListView::CaptionWidth(int column) const {
  // The style's header margin, doubled below for both sides.
  const int margin = header()->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header());
  return header()->fontMetrics().horizontalAdvance(TFileListModel::ColumnTitle(column)) +
         2 * margin + 10;  // and the frame and spacing the style draws around the text
}

bool TFileListView::viewportEvent(QEvent* event) {
  // Base handling first, so the viewport has its new size when the widths are worked out.
  const bool handled = QTreeView::viewportEvent(event);
  // The window grew or shrank, or a scroll bar came or went.
  if (event->type() == QEvent::Resize) ApplyColumnWidths();
  return handled;
}

void TFileListView::RefreshDestinations() {
  // Reads the rule from both files on each call.
  model_->UpdateDestinations(ReadDestinationRule(settingsFile_, formatFile_));
}

void TFileListView::ShowListSelection() {
  // Copies the list's selected index into the view; -1 clears the view's selection.
  const int selected = files_.Selected();
  if (selected < 0) {
    selectionModel()->clear();
    return;
  }
  const QModelIndex index = model_->index(selected, 0);
  // This fires currentRowChanged, which writes the same index back into the list.
  selectionModel()->setCurrentIndex(
      index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  // Repaints so the focused colours follow the new current row.
  viewport()->update();
}

void TFileListView::AddPaths(const std::vector<std::string>& paths) {
  // Counters and timer start only for a fresh add; paths given while an add runs join it and keep
  // its dialog.
  if (!adder_->Running()) {
    progressDone_ = 0;
    progressTotal_ = 0;
    progressDelay_->start(progressDelayMs_);  // before Add: an add may end at once
  }
  // Folders become their files through ExpandDroppedPaths before the adder gets them.
  adder_->Add(ExpandDroppedPaths(paths));
}

bool TFileListView::IsAdding() const { return adder_->Running(); }

void TFileListView::ShowProgressDialog() {
  // The timer may fire after the add ended or while a dialog already shows; both show nothing.
  if (!IsAdding() || progress_) return;
  progress_ = new QProgressDialog("Adding files...", "Cancel", 0, progressTotal_, this);
  progress_->setObjectName("dlgAddingFiles");
  progress_->setWindowTitle("Add");
  progress_->setWindowModality(Qt::WindowModal);
  // Reaching the maximum neither closes nor resets the dialog; AddingFinished closes it.
  progress_->setAutoClose(false);
  progress_->setAutoReset(false);
  // Shown at once, since progressDelay_ already did the waiting.
  progress_->setMinimumDuration(0);
  progress_->setValue(progressDone_);
  // Cancel only asks the adder to stop; the dialog stays until AddingFinished.
  connect(progress_, &QProgressDialog::canceled, this, [this] { adder_->Cancel(); });
  progress_->show();
}

void TFileListView::AddingFinished(int added) {
  // Another add may have started while this one was ending: its dialog stays.
  if (!adder_->Running()) {
    progressDelay_->stop();
    if (progress_) {
      progress_->close();
      // Deletion waits for the event loop; the QPointer is nulled at once so a later add can make
      // a new dialog.
      progress_->deleteLater();
      progress_ = nullptr;
    }
  }
  // A row appended while the profile or folder changed may carry the old rule.
  RefreshDestinations();
  ShowListSelection();
  emit FilesAdded(added);
}

// setCurrentIndex fires currentRowChanged, which selects row 0 in the list; std::max returns 0
// should the list's selection still be -1.
int TFileListView::SelectedOrFirstRow(bool focus) {
  TFileList& files = model_->Files();
  if (files.Empty()) return -1;
  if (files.Selected() < 0) {
    setCurrentIndex(model_->index(0, 0));
    if (focus) setFocus();
  }
  return std::max(0, files.Selected());
}

void TFileListView::RemoveSelected() {
  // Nothing selected: no refresh and no signal.
  if (!model_->RemoveSelected()) return;
  // A name the removed row held is free again for the rows after it.
  RefreshDestinations();
  ShowListSelection();
  emit ListChanged();
}

void TFileListView::ClearAll() {
  // Clearing an empty list emits nothing.
  if (files_.Empty()) return;
  model_->Clear();
  emit ListChanged();
}

void TFileListView::CheckAll() { model_->CheckAll(); }
void TFileListView::UncheckAll() { model_->UncheckAll(); }
void TFileListView::ReverseCheck() { model_->ReverseCheck(); }
void TFileListView::CheckSelected(bool checked) { model_->SetSelectedChecked(checked); }

void TFileListView::SetRowProgress(int row, const QString& text) {
  model_->SetRowProgress(row, text);
}

void TFileListView::keyPressEvent(QKeyEvent* event) {
  // Only Delete without modifiers removes; Shift+Delete and others go to QTreeView.
  if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
    RemoveSelected();
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    // A set takes each selected row once, in ascending order; with the view's selection empty, the
    // list's own selected row is toggled.
    std::set<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows()) rows.insert(index.row());
    if (rows.empty() && files_.Selected() >= 0) rows.insert(files_.Selected());
    for (int row : rows) model_->ToggleChecked(row);
    event->accept();
    return;
  }
  QTreeView::keyPressEvent(event);
}

void TFileListView::mousePressEvent(QMouseEvent* event) {
  QTreeView::mousePressEvent(event);
  // Base handling first, so the pressed row is already selected when the menu is asked for.
  if (event->button() == Qt::RightButton) emit MenuRequested(event->globalPosition().toPoint());
}

void TFileListView::dragEnterEvent(QDragEnterEvent* event) {
  // Accepted only while the drag carries at least one local file, refused otherwise.
  if (LocalFiles(event->mimeData()).empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void TFileListView::dragMoveEvent(QDragMoveEvent* event) {
  // The same test on every move.
  if (LocalFiles(event->mimeData()).empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
}

void TFileListView::dropEvent(QDropEvent* event) {
  const std::vector<std::string> paths = LocalFiles(event->mimeData());
  if (paths.empty()) {
    event->ignore();
    return;
  }
  event->acceptProposedAction();
  // Only the local files reach AddPaths; other URLs in the same drop are left out.
  AddPaths(paths);
}

}  // namespace orvo
