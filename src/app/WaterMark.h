#pragma once
// Watermark items and the picture adjustments drawn into every converted frame: the item records
// and the per-frame operations on a 24-bit bitmap. Adjustments are table driven; nothing is kept
// between frames. Text items are drawn with Qt's painter on an image, which needs the Qt
// application object (a QGuiApplication, the offscreen platform is enough).
#include <cstdint>
#include <string>

#include "app/WmRecords.h"
#include "platform/bitmap.h"

class QColor;
class QFont;

namespace orvo {

struct TlvFilesRecord;

// Saturation, then brightness, then contrast around level 170, in place.
void AdjustColors(TBitmap& frame, int brightness, int contrast, int saturation);
// The exposure curve, in place; levels 0 and 255 stay.
void AdjustExposure(TBitmap& frame, double exposure);
// Draws overlay with its top-left corner at (x, y) and opacity alpha 0..255, clipped to frame.
void BlendBitmap(TBitmap& frame, const TBitmap& overlay, int x, int y, int alpha);
// An item's colour and font as Qt draws them (interface colours resolved, 96 pixels per inch).
QColor WmQColor(TColor color);
QFont WmQFont(const TWmFont& font);
// Loads a BMP (or PNG or JPEG) file of any colour depth as 24 bits. Raises std::runtime_error
// with the file's error when it cannot be opened or read.
void LoadBmp24(const std::string& fileName, TBitmap& bitmap);
// The extent of a one-line text in a font: what the watermark dialog makes an item's box.
void TextExtent(const TWmFont& font, const std::string& text, int32_t& width, int32_t& height);
// Draws one text item (its box, font and opacity) onto the frame.
void DrawTextItem(TBitmap& frame, const TWmRec& item);
// The conversion's per-frame step: the row's adjustments, then every item whose window holds
// pts (microseconds) in index order. Raises std::runtime_error when an image cannot be read.
void RenderWaterMarks(TBitmap& frame, const TlvFilesRecord& row, int64_t pts);

}  // namespace orvo
