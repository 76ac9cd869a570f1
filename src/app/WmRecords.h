#pragma once
// The watermark records: one text or image item with its font, box, opacity and time window, and
// the neutral values of the picture adjustments. Plain data shared by the file list's rows, the
// rendering and the watermark dialog.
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
// item, opacities, kind and the window of whole source seconds [StartSec, EndSec] it shows in.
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
  int32_t StartSec = 0;
  int32_t EndSec = 0;
};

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
