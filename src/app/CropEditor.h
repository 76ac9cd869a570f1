#pragma once
// The crop dialog without its widgets: where the picture lies in the preview, the rectangle the
// user drags over it, the four margins shown in the spin edits, the corrections applied while
// the rectangle is dragged, and the conversion of preview margins to even source pixels. All
// coordinates are pixels of the widget that holds both the preview area and the rectangle.
#include <cstdint>
#include <optional>
#include <string>

namespace orvo {

// A rectangle as the tracker reports and takes it: left, top, width, height.
struct TCropRect {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  bool operator==(const TCropRect&) const = default;
};

// The four margins, in the order of the spin edits.
struct TCropMargins {
  int Up = 0, Down = 0, Left = 0, Right = 0;
  bool operator==(const TCropMargins&) const = default;
};

// Margins cut from the source picture, as the row stores them.
struct TSourceCrop {
  int32_t Top = 0, Left = 0, Bottom = 0, Right = 0;
  bool operator==(const TSourceCrop&) const = default;
};

enum class TCropSide { Up, Down, Left, Right };

class TCropEditor {
 public:
  // The rectangle never gets smaller than this, in either direction.
  static constexpr int kMinimumSize = 10;

  // Places the picture: a frame of frameWidth x frameHeight fitted into the preview area; the
  // rectangle at zero margins covers the fitted picture less one pixel on every side. The
  // source size is what the conversion margins are scaled to.
  void Layout(int previewLeft, int previewTop, int previewWidth, int previewHeight,
              int frameWidth, int frameHeight, int videoWidth, int videoHeight);
  // Sets the margins (preview pixels) and the rectangle from them, as a row's stored margins
  // come back when the dialog opens again.
  void Restore(const TCropMargins& margins);
  // Back to zero margins and the whole picture.
  void Reset();
  // A file without video: no rectangle, zero margins, nothing to convert.
  void Clear();

  // A spin edit's new value. The margins and the rectangle follow; the value may be refused
  // (a margin cannot grow while the rectangle is at its minimum) or corrected (never below 0),
  // so the caller shows Margins() afterwards. Nothing happens while a drag rewrites the spins.
  void SpinChanged(TCropSide side, int value);
  // The mouse went down on the rectangle.
  void Pressed(const TCropRect& rect);
  // The rectangle after the tracker moved or resized it, with the mouse position inside it
  // (x, y). Pulls the rectangle back inside the picture and derives the margins.
  void MouseMoved(const TCropRect& rect, int x, int y);

  const TCropRect& Rect() const { return rect_; }
  const TCropMargins& Margins() const { return margins_; }
  bool Updating() const { return updating_; }
  int OriginX() const { return originX_; }
  int OriginY() const { return originY_; }
  int DisplayWidth() const { return displayWidth_; }
  int DisplayHeight() const { return displayHeight_; }
  // The rectangle of the whole picture (zero margins).
  TCropRect DisplayRect() const { return {originX_, originY_, displayWidth_, displayHeight_}; }

  // The margins in source pixels: scaled by source size / display size, rounded to nearest
  // (ties to even), then made even by dropping the lowest bit toward zero.
  TSourceCrop SourceMargins() const;

 private:
  void ApplyVertical();
  void ApplyHorizontal();

  int originX_ = 0, originY_ = 0;
  int displayWidth_ = 0, displayHeight_ = 0;
  int videoWidth_ = 0, videoHeight_ = 0;
  TCropRect rect_;
  TCropMargins margins_;
  TCropMargins last_;
  int topAtPress_ = 0, leftAtPress_ = 0;
  bool updating_ = false;
};

// The hidden zoom choice: "full" 0, "lbox" 1; "orig" and "cent" select nothing (-1); any other
// value 0.
int CropZoomIndex(const std::string& zoom);
// The row's zoom after Ok: "full" at index 0, "lbox" at 1, otherwise unchanged.
std::string CropZoomAfterOk(int index, const std::string& zoom);

// The source name as its label shows it: the whole name up to 50 characters, otherwise the first
// 44, "..", the extension (with its dot) and two spaces.
std::string CropSourceLabel(const std::string& sourceFile);
// What a margin keeps of the source, beside its spin edit: "= 24 px".
std::string CropSourcePixelsText(int32_t sourcePixels);
// "Length:" text from the probed duration in µs: seconds with milliseconds and " Second".
std::string CropLengthText(int64_t durationUs);
// Whole seconds of a time in µs (rounded to nearest) as H:MM:SS.
std::string CropClockText(int64_t us);

// The seek target of the position slider at `position` of 0..maximum over a file of
// `durationUs`; nothing when the product duration x position / maximum is 0 (the very start).
std::optional<int64_t> CropSeekTarget(int position, int maximum, int64_t durationUs);

}  // namespace orvo
