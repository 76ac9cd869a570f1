/*
 * Decides whether a row's conversion needs per-frame processing, and makes deep copies of records,
 * giving each copied watermark its own new unique_ptr.
 */
#include "app/FileRecord.h"

namespace orvo {

bool TlvFilesRecord::NeedsFrameHook() const {
  if (Brightness != kNeutralBrightness || Contrast != kNeutralContrast ||
      Saturation != kNeutralSaturation || Exposure != kNeutralExposure)
    return true;
  // Only the first watermark counts. A null first entry counts as no watermark, and later entries
  // never require the hook.
  if (WaterMarks.empty() || !WaterMarks.front()) return false;
  return !WaterMarks.front()->Text.empty() || !WaterMarks.front()->ImageFile.empty();
}

TlvFilesRecord TlvFilesRecord::Copy() const {
  TlvFilesRecord c;
  c.SourceFile = SourceFile;
  c.DestFile = DestFile;
  c.TrimStart = TrimStart;
  c.TrimLength = TrimLength;
  c.Zoom = Zoom;
  c.CropTop = CropTop, c.CropLeft = CropLeft, c.CropBottom = CropBottom, c.CropRight = CropRight;
  c.ViewCropTop = ViewCropTop, c.ViewCropLeft = ViewCropLeft;
  c.ViewCropBottom = ViewCropBottom, c.ViewCropRight = ViewCropRight;
  // Null watermark entries are dropped, so a copy can hold fewer entries than its source.
  for (const auto& mark : WaterMarks)
    if (mark) c.WaterMarks.push_back(std::make_unique<TWmRec>(*mark));
  c.Brightness = Brightness;
  c.Contrast = Contrast;
  c.Saturation = Saturation;
  c.Exposure = Exposure;
  c.ProcessText = ProcessText;
  c.ProcessImage = ProcessImage;
  return c;
}

}  // namespace orvo
