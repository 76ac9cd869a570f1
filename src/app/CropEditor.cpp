#include "app/CropEditor.h"
