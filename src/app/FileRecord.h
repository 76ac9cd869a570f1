#pragma once
// The edits of one file list row: trim range, crop and zoom, watermarks and picture adjustments.
// The editing dialogs write it; the output options builder and the rendering read it.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/WmRecords.h"

namespace orvo {

struct TlvFilesRecord {
  std::string SourceFile;
  std::string DestFile;
  int64_t TrimStart = 0;   // µs; 0 from the beginning
  int64_t TrimLength = 0;  // µs; 0 up to the end
  std::string Zoom;        // "full", "lbox" or "pan"
  int32_t CropTop = 0, CropLeft = 0, CropBottom = 0, CropRight = 0;  // source pixels, even
  int32_t ViewCropTop = 0, ViewCropLeft = 0, ViewCropBottom = 0, ViewCropRight = 0;
  std::vector<std::unique_ptr<TWmRec>> WaterMarks;  // drawing order
  int32_t Brightness = kNeutralBrightness;
  int32_t Contrast = kNeutralContrast;
  int32_t Saturation = kNeutralSaturation;
  int32_t Exposure = kNeutralExposure;
  bool ProcessText = false;
  bool ProcessImage = false;

  bool HasCrop() const { return CropTop > 0 || CropLeft > 0 || CropBottom > 0 || CropRight > 0; }
  // Whether a conversion of this row needs the frame hook: an adjustment off neutral, or a first
  // watermark with a text or an image file.
  bool NeedsFrameHook() const;
  // A copy with watermarks of its own (the record owns them, so it has no copy constructor).
  TlvFilesRecord Copy() const;
};

}  // namespace orvo
