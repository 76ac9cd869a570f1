#include "gui/widgets/FileListView.h"
