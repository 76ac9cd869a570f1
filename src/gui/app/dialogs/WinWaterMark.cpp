#include "gui/app/dialogs/WinWaterMark.h"

namespace orvo {

TfrmWaterMark::TfrmWaterMark(TFileList& files, TFileListView& list, TDesktop& desktop, QWidget* parent)
    : QDialog(parent), files_(files), list_(list), desktop_(desktop) {}

}  // namespace orvo
