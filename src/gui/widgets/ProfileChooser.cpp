#include "gui/widgets/ProfileChooser.h"
