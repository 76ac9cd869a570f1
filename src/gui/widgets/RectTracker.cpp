#include "gui/widgets/RectTracker.h"
