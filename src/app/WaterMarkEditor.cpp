#include "app/WaterMarkEditor.h"
