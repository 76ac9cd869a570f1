#pragma once
// The folder chooser ("Brows"): a tree of the file system's folders with Ok and Cancel. Ok
// refuses folders on discs and read-only mounts and stays open; the caller reads ChosenPath after
// the dialog closed and checks it with StoreChosenFolder (app/FolderChooser.h).
#include <QDialog>
#include <functional>
#include <memory>
#include <string>

#include "gui/widgets/QtDesktop.h"

class QFileSystemModel;
class QLabel;
class QModelIndex;
class QPushButton;
class QTreeView;

namespace orvo {

class TDesktop;

class TfmDirectory : public QDialog {
  Q_OBJECT

 public:
  // Tells whether output cannot go into a folder; IsOnReadOnlyMedia unless a test says otherwise.
  using TMediaCheck = std::function<bool(const std::string& folder)>;

  // Messages go through `desktop`, titled `title` (the application's title).
  TfmDirectory(TDesktop& desktop, std::string title, QWidget* parent = nullptr,
               TMediaCheck readOnlyMedia = {});
  ~TfmDirectory() override;

  // The folder accepted with Ok; empty after Cancel or a refused Ok.
  const std::string& ChosenPath() const { return chosenPath_; }
  // Selects `folder` in the tree (its parents expanded) and applies the click rule.
  void SelectPath(const std::string& folder);
  // The selected folder's path, empty when nothing is selected.
  std::string SelectedPath() const;
  QTreeView* Tree() const { return folderTree_; }
  QFileSystemModel* Model() const { return model_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void TreeClicked();
  void OkClicked();
  void CancelClicked();

  TDesktop& desktop_;
  std::string title_;
  TMediaCheck readOnlyMedia_;
  std::string chosenPath_;
  QFileSystemModel* model_ = nullptr;
  QLabel* promptLabel_ = nullptr;
  QTreeView* folderTree_ = nullptr;
  QPushButton* okButton_ = nullptr;
  QPushButton* cancelButton_ = nullptr;
};

// Shows the chooser modally and returns its ChosenPath. The dialog is made on first use, with
// `desktop` for its messages and the application's name as their title, and kept in `dialog`.
// Every showing starts at the file-system root, wherever the caller's folder is.
std::string RunFolderChooser(std::unique_ptr<TfmDirectory>& dialog, TDesktop& desktop);

// The program's desktop: Qt's, with the folder chooser above in place of the platform's folder
// dialog, so that every caller of ChooseFolder (and ChooseWritableFolder) gets it.
class TProgramDesktop : public TQtDesktop {
 public:
  TProgramDesktop();
  ~TProgramDesktop() override;
  std::string ChooseFolder(const std::string& start) override;
  TfmDirectory* FolderDialog() const { return folderDialog_.get(); }

 private:
  std::unique_ptr<TfmDirectory> folderDialog_;
};

}  // namespace orvo
