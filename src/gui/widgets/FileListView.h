#pragma once
// The main window's file list: a table model over the application's TFileList, the owner-drawn
// rows (stripes in the colour scheme, selection fills, a hand-drawn check box) and the view with
// adding off the main thread, drops, keys and the mouse.
#include <QAbstractTableModel>
#include <QPointer>
#include <QProgressDialog>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <memory>
#include <string>
#include <vector>

#include "app/FileList.h"

class QTimer;

namespace orvo {

class TDesktop;
class TFileAdder;

// The five columns of a non-empty list; an empty list has none. "Source" shows the file's name,
// its full path is the cell's tool tip.
class TFileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum TColumn { colSource, colLength, colTrimmedLength, colDestination, colProgress, kColumnCount };
  static QString ColumnTitle(int column);
  static int ColumnWidth(int column);

  explicit TFileListModel(TFileList& files, QObject* parent = nullptr);
  TFileList& Files() const { return files_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role) override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  // Each operation changes the list and tells the views.
  int AppendRow(const std::string& path, const std::string& destFile, int64_t durationUs,
                const std::string& zoom);
  // Appends finished rows (a restored list) in one go.
  void AppendRows(std::vector<TFileRow> rows);
  bool RemoveSelected();  // the row that took its place (or the new last one) is selected
  void Clear();
  void CheckAll();
  void UncheckAll();
  void ReverseCheck();
  void SetSelectedChecked(bool checked);
  void ToggleChecked(int row);
  void SetRowProgress(int row, const QString& text);
  // A row's record or texts changed elsewhere (the trim dialog's "Trimmed Length").
  void RowChanged(int row);
  // The rows' destinations under `rule`; the views hear of the ones that changed.
  void UpdateDestinations(const TDestinationRule& rule);
  // Every row's "Destination File" may have changed (Start sets them).
  void DestinationsChanged();

 private:
  void AllRowsChanged(int role);
  TFileList& files_;
};

// Draws every row itself: stripes, selection fill and frame, check box, one-line elided texts.
class TFileListDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The check box of a row whose first cell is `cell`, as drawn and as hit by the mouse.
  static QRect CheckBoxRect(const QRect& cell);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 protected:
  bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;
};

class TFileListView : public QTreeView {
  Q_OBJECT
 public:
  TFileListView(TFileList& files, std::string settingsFile, std::string formatFile,
                TDesktop& desktop, QWidget* parent = nullptr);
  ~TFileListView() override;

  TFileListModel* Model() const { return model_; }
  // Adds files and folders (ExpandDroppedPaths) off the main thread; when adding lasts longer
  // than a moment a window-modal progress dialog with Cancel shows the progress.
  void AddPaths(const std::vector<std::string>& paths);
  bool IsAdding() const;
  // The progress dialog while it is shown, else null.
  QProgressDialog* ProgressDialog() const { return progress_; }
  // How long an add runs before its progress dialog shows (milliseconds).
  void SetProgressDelay(int ms) { progressDelayMs_ = ms; }

  // The selected row; with none selected, selects row 0, giving the list the focus when `focus`.
  // -1 on an empty list.
  int SelectedOrFirstRow(bool focus);

  void RemoveSelected();
  void ClearAll();
  void CheckAll();
  void UncheckAll();
  void ReverseCheck();
  void CheckSelected(bool checked);
  void SetRowProgress(int row, const QString& text);
  // Appends restored rows and selects the first row, as an add does.
  void AppendRows(std::vector<TFileRow> rows);

  // The widths the columns keep (or get with the first row): the design's until the user drags
  // a column border or SetColumnWidths sets them. "Source" fills the room the others leave, and
  // its entry is the least it takes.
  const std::vector<int>& ColumnWidths() const { return columnWidths_; }
  // Ignored unless there is one width of at least 1 for every column.
  void SetColumnWidths(const std::vector<int>& widths);
  // The width a column needs to show its caption whole.
  int CaptionWidth(int column) const;
  // Every row's "Destination File" follows the stored profile and output folder again. Reads
  // the settings only: no folder is made and nothing is asked.
  void RefreshDestinations();

 signals:
  void FilesAdded(int count);      // an AddPaths finished (count may be 0)
  void ListChanged();              // rows added, removed or cleared
  void PreviewRequested(int row);  // double click on a row
  void MenuRequested(const QPoint& globalPos);  // right button press

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void ApplyColumnWidths();
  void ShowListSelection();
  void ShowProgressDialog();
  void AddingFinished(int added);

  TFileList& files_;
  std::string settingsFile_;
  std::string formatFile_;
  TFileListModel* model_;
  std::vector<int> columnWidths_;
  std::unique_ptr<TFileAdder> adder_;
  QTimer* progressDelay_;
  QPointer<QProgressDialog> progress_;
  bool modelChanging_ = false;
  bool applyingWidths_ = false;  // the list's own width changes are not the user's
  int progressDelayMs_;
  int progressDone_ = 0;  // of the add in progress
  int progressTotal_ = 0;
};

}  // namespace orvo
