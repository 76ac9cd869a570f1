#include "app/TrimEditor.h"
