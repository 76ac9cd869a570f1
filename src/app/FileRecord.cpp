#include "app/FileRecord.h"

namespace orvo {

bool TlvFilesRecord::NeedsFrameHook() const {
  if (Brightness != kNeutralBrightness || Contrast != kNeutralContrast ||
      Saturation != kNeutralSaturation || Exposure != kNeutralExposure)
    return true;
  if (WaterMarks.empty() || !WaterMarks.front()) return false;
  return !WaterMarks.front()->Text.empty() || !WaterMarks.front()->ImageFile.empty();
}

}  // namespace orvo
