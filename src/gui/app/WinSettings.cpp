#include "gui/app/WinSettings.h"
