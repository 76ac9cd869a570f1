#include "gui/app/dialogs/WinTrim.h"

namespace orvo {

TfrmTrim::TfrmTrim(TFileList& files, TFileListView& list, TDesktop& desktop, QWidget* parent)
    : QDialog(parent), files_(files), list_(list), desktop_(desktop) {}

}  // namespace orvo
