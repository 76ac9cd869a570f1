#pragma once
// The watermark records: one text or image item with its font, box, opacity and time window, and
// the neutral values of the picture adjustments. Plain data shared by the file list's rows, the
// rendering and the watermark dialog.
#include <cmath>
#include <cstdint>
#include <string>

namespace orvo {

// Colours are 0x00BBGGRR: red in the lowest byte, as the dialog's colour pickers deliver them.
using TColor = uint32_t;

struct TWmFont {
  std::string Name = "DejaVu Sans";
  int Size = 12;  // points; pixels = Size x 96 / 72
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  bool StrikeOut = false;
  TColor Color = 0x000000;
};

// What an item is, apart from its text: font and box of a text item, file and place of an image
// item, opacities, kind and the window of source seconds [StartSec, EndSec) it shows in (times on
// the source file's clock, from its start, to the millisecond).
struct TWmItemFields {
  TWmFont Font;
  int32_t TextLeft = 0;
  int32_t TextTop = 0;
  int32_t TextWidth = 0;
  int32_t TextHeight = 0;
  int32_t TextAlpha = 255;
  TColor BackColor = 0xFFFFFF;
  bool HasBackColor = false;
  std::string ImageFile;
  int32_t ImageLeft = 0;
  int32_t ImageTop = 0;
  int32_t ImageWidth = 0;   // the file's own size; drawing does not read it
  int32_t ImageHeight = 0;
  int32_t ImageAlpha = 255;
  int32_t Kind = 0;  // 0 text, 1 image
  double StartSec = 0;
  double EndSec = 0;
};

// A window time in whole microseconds (its milliseconds kept exactly).
inline int64_t WindowMicroseconds(double seconds) {
  return static_cast<int64_t>(std::llround(seconds * 1000.0)) * 1000;
}

// Whether an item shows on a picture at pts (µs on the source's clock): from its start up to,
// not including, its end; a window from 0 holds the pictures a file stamps before its start too.
// The conversion and the watermark dialog's preview both ask this.
inline bool WindowHolds(const TWmItemFields& item, int64_t pts) {
  const int64_t start = WindowMicroseconds(item.StartSec);
  return (start <= 0 || start <= pts) && pts < WindowMicroseconds(item.EndSec);
}

// One watermark item of a row.
struct TWmRec : TWmItemFields {
  std::string Text;
};

// The watermark dialog's working twin of an item: the dialog keeps the text in its list entry and
// names the view layer that shows the item by an id of its own (-1: none yet).
struct TWmItemRec : TWmItemFields {
  int LayerId = -1;
};

// Neutral adjustment values.
inline constexpr int kNeutralBrightness = 255;
inline constexpr int kNeutralContrast = 0;
inline constexpr int kNeutralSaturation = 255;
inline constexpr int kNeutralExposure = 0;

}  // namespace orvo
