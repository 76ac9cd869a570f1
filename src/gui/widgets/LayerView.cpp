#include "gui/widgets/LayerView.h"
