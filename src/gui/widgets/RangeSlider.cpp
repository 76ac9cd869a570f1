#include "gui/widgets/RangeSlider.h"
