#include "gui/app/dialogs/WinCover.h"
