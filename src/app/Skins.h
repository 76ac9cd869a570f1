#pragma once
// The seven colour schemes of the Skin menu as one table of colours, and the fixed colours of the
// owner-drawn lists. The windows build their palettes and style sheets from this table alone.
#include <cstdint>

namespace orvo {

// 0xRRGGBB.
using TRgb = uint32_t;

struct TSkinScheme {
  const char* Name;   // the Skin menu's entry
  TRgb Window;        // window and dialog background
  TRgb Panel;         // group boxes, menu bar and tool bar
  TRgb Frame;         // group frames, button borders, the menu's selection frame
  TRgb ButtonTop;     // button gradient
  TRgb ButtonBottom;
  TRgb Highlight;     // selected menu item and hot button
  TRgb Text;
  TRgb Stripe;        // odd rows of the file list
};

inline constexpr int kSkinCount = 7;

// The scheme of a Skin menu entry 0..6; any other index gives the window's design scheme (the
// Fusion look with the stripe colour #EBEBEB), which has no menu entry.
const TSkinScheme& SkinScheme(int index);
// Whether an index names one of the seven schemes.
inline bool IsSkinIndex(int index) { return index >= 0 && index < kSkinCount; }

// Fixed colours of the owner-drawn rows, whatever the scheme.
inline constexpr TRgb kListBackground = 0xF6F7F8;    // profile list, profile box, folder box
inline constexpr TRgb kFocusedFill = 0xB9CCEC;       // focused (and selected) row, inset by 2
inline constexpr TRgb kFocusedFrame = 0x7AA0DA;
inline constexpr TRgb kSelectedFill = 0xE5ECF8;      // selected row without focus
inline constexpr TRgb kSelectedFrame = 0x98B5E2;
inline constexpr TRgb kEvenRow = 0xFFFFFF;
inline constexpr TRgb kProfileText = 0x000080;       // profile rows of the chooser: navy

}  // namespace orvo
