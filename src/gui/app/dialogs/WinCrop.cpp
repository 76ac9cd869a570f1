#include "gui/app/dialogs/WinCrop.h"

namespace orvo {

TfrmCrop::TfrmCrop(TFileList& files, TFileListView& list, TDesktop& desktop, QWidget* parent)
    : QDialog(parent), files_(files), list_(list), desktop_(desktop) {}

}  // namespace orvo
