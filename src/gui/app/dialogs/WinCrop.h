#pragma once
// Placeholder: being built.
#include <QDialog>

namespace orvo {

class TDesktop;
class TFileList;
class TFileListView;

class TfrmCrop : public QDialog {
  Q_OBJECT

 public:
  TfrmCrop(TFileList& files, TFileListView& list, TDesktop& desktop, QWidget* parent = nullptr);

 private:
  TFileList& files_;
  TFileListView& list_;
  TDesktop& desktop_;
};

}  // namespace orvo
