#pragma once
// The profile chooser of the main window and the Settings dialog: a read-only profile box, an
// arrow button beside it and a floating list of categories and profiles. The rows and every
// rule live in TProfileChooserModel; this wires them to the widgets and draws the rows.
#include <QAbstractListModel>
#include <QListView>
#include <QObject>
#include <QStyledItemDelegate>
#include <QSvgRenderer>
#include <functional>
#include <memory>
#include <string>

#include "app/ProfileCatalogue.h"
#include "app/ProfileChooser.h"

class QAbstractButton;
class QLineEdit;

namespace orvo {

// The chooser's rows for a QListView.
class TProfileListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { CategoryRole = Qt::UserRole + 1, CollapsedRole, CodeRole };

  explicit TProfileListModel(TProfileChooserModel& rows, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // Runs a change of the rows; views start afresh afterwards.
  void Change(const std::function<void()>& change);

 private:
  TProfileChooserModel& rows_;
};

// Draws a chooser row: fixed height 20, the focused row framed, headers bold with their
// expander glyph and category icon, profiles in navy.
class TProfileRowDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  explicit TProfileRowDelegate(QObject* parent = nullptr);

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  std::unique_ptr<QSvgRenderer> expander_[2];  // collapsed, expanded
  std::unique_ptr<QSvgRenderer> category_[kProfileCategories];
};

class TProfileChooser : public QObject {
  Q_OBJECT

 public:
  enum class TMode { Main, Settings };

  // box: the read-only profile box ("edt1"), arrow: the arrow button ("imgbtn1"); the list
  // ("lst1") is created as a child of listParent and floats over it.
  TProfileChooser(TMode mode, QLineEdit* box, QAbstractButton* arrow, QWidget* listParent,
                  std::string settingsFile);
  ~TProfileChooser() override;

  // Rebuilds the list from the settings file; the box shows the stored FormatName.
  void Fill();
  // Writes the collapse state of the categories ("lstformat").
  void SaveState();
  QListView* List() const { return list_; }
  int CurrentCode() const { return rows_.CurrentCode(); }
  std::string CurrentName() const { return rows_.CurrentName(); }
  // The Settings dialog's own current profile.
  void SetCurrent(int code, const std::string& name) { rows_.SetCurrent(code, name); }

 signals:
  void ProfileChosen(int code, const QString& name);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  enum class TToggle { Arrow, BoxClick, BoxDoubleClick };

  void Toggle(TToggle how);
  void Hide();
  void SelectRow(int row);
  // Moves and sizes the list: the main window's ends level with the box (filled) or just above
  // it (after a click), the Settings dialog's opens below its box.
  void Place(bool filling);
  void ListPress(const QPoint& pos);
  void ListDoubleClick();
  bool IsChooserWidget(QWidget* widget) const;

  TMode mode_;
  QLineEdit* box_;
  QAbstractButton* arrow_;
  QWidget* listParent_;
  TProfileChooserModel rows_;
  TProfileListModel* model_ = nullptr;
  QListView* list_ = nullptr;
  bool boxDoubleClicked_ = false;
};

}  // namespace orvo
