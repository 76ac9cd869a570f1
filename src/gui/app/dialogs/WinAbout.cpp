#include "gui/app/dialogs/WinAbout.h"
