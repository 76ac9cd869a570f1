/*
 * TCropEditor keeps three views of the crop in step: the rectangle in widget pixels, the four
 * margins in display pixels, and last_, the margins most recently accepted. Layout comes first,
 * because it fits the frame into the preview and sets the origin and display size that every other
 * method measures from. Restore, SpinChanged and MouseMoved then derive the rectangle from the
 * margins or the margins from the rectangle. SourceMargins scales the margins to even source
 * pixels. The free functions map the zoom choice and the slider position, and format the dialog's
 * texts.
 */
#include "app/CropEditor.h"

#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <cmath>

#include "binding/display_helpers.h"

namespace orvo {

namespace {

// The rectangle's dotted frame lies this far inside its bounds.
constexpr int kInset = 2;

struct TInner {
  int Left, Top, Right, Bottom;  // right and bottom exclusive
};
// Example: Left 10, Width 100 gives an inner Left of 12 and an inner Right of 108.
TInner Inner(const TCropRect& r) {
  return {r.Left + kInset, r.Top + kInset, r.Left + r.Width - kInset, r.Top + r.Height - kInset};
}

// Round to nearest, ties to even (the default rounding mode), then keep the value even,
// truncating toward zero.
int32_t EvenSourcePixels(int margin, double scale) {
  // Example: margin 15 at scale 1.5 is 22.5, which rounds to the even 22 and stays 22. Margin 5 at
  // scale 1.0 stays 5, then the even step drops it to 4.
  const auto rounded = static_cast<int64_t>(std::nearbyint(margin * scale));
  return static_cast<int32_t>(2 * (rounded / 2));
}

}  // namespace

void TCropEditor::Layout(int previewLeft, int previewTop, int previewWidth, int previewHeight,
                         int frameWidth, int frameHeight, int videoWidth, int videoHeight) {
  const TFitRect fit = FitRect(frameWidth, frameHeight, previewWidth, previewHeight);
  // Example: a fit at Left 20, Width 300 in a preview at 0 gives origin 21 and display width 298,
  // one pixel inside on each side. A fit narrower than 2 gives display 0.
  originX_ = previewLeft + fit.Left + 1;
  originY_ = previewTop + fit.Top + 1;
  displayWidth_ = std::max(0, fit.Width - 2);
  displayHeight_ = std::max(0, fit.Height - 2);
  videoWidth_ = videoWidth;
  videoHeight_ = videoHeight;
}

void TCropEditor::Restore(const TCropMargins& margins) {
  margins_ = margins;
  last_ = margins;
  // Width is the display size less both margins. The press positions move to the new rectangle, so
  // a drag that falls back to them starts from it.
  rect_ = {originX_ + margins.Left, originY_ + margins.Up,
           displayWidth_ - margins.Right - margins.Left, displayHeight_ - margins.Down - margins.Up};
  topAtPress_ = rect_.Top;
  leftAtPress_ = rect_.Left;
}

void TCropEditor::Reset() { Restore(TCropMargins{}); }

void TCropEditor::Clear() {
  originX_ = originY_ = displayWidth_ = displayHeight_ = 0;
  videoWidth_ = videoHeight_ = 0;
  // With the layout zeroed first, the rectangle becomes {0, 0, 0, 0}.
  Restore(TCropMargins{});
}

void TCropEditor::ApplyVertical() {
  rect_.Top = originY_ + margins_.Up;
  rect_.Height = displayHeight_ - margins_.Up - margins_.Down;
  last_.Up = margins_.Up;
  last_.Down = margins_.Down;
  // The press top moves along, so a later drag that falls back to it uses the spin's rectangle.
  topAtPress_ = originY_ + margins_.Up;
}

void TCropEditor::ApplyHorizontal() {
  rect_.Left = originX_ + margins_.Left;
  rect_.Width = displayWidth_ - margins_.Left - margins_.Right;
  last_.Left = margins_.Left;
  last_.Right = margins_.Right;
  leftAtPress_ = originX_ + margins_.Left;
}

void TCropEditor::SpinChanged(TCropSide side, int value) {
  if (updating_) return;
  const bool vertical = side == TCropSide::Up || side == TCropSide::Down;
  // A reference into margins_, so assigning it changes the chosen side.
  int& margin = side == TCropSide::Up     ? margins_.Up
                : side == TCropSide::Down ? margins_.Down
                : side == TCropSide::Left ? margins_.Left
                                          : margins_.Right;
  const int last = side == TCropSide::Up     ? last_.Up
                   : side == TCropSide::Down ? last_.Down
                   : side == TCropSide::Left ? last_.Left
                                             : last_.Right;
  const int opposite = side == TCropSide::Up     ? margins_.Down
                       : side == TCropSide::Down ? margins_.Up
                       : side == TCropSide::Left ? margins_.Right
                                                 : margins_.Left;
  const int extent = vertical ? rect_.Height : rect_.Width;
  const int display = vertical ? displayHeight_ : displayWidth_;
  // A margin cannot grow while the rectangle is at its minimum.
  if (extent <= kMinimumSize && value >= last) {
    // The refused value is replaced by the last accepted one, and last_ is refreshed for both
    // margins of the axis.
    margin = last;
    if (vertical) {
      last_.Up = margins_.Up;
      last_.Down = margins_.Down;
    } else {
      last_.Left = margins_.Left;
      last_.Right = margins_.Right;
    }
    return;
  }
  value = std::max(0, value);
  // A step of more than one pixel (page keys) stops at the minimum instead of passing it.
  value = std::min(value, std::max(0, display - opposite - kMinimumSize));
  margin = value;
  if (vertical)
    ApplyVertical();
  else
    ApplyHorizontal();
}

void TCropEditor::Pressed(const TCropRect& rect) {
  topAtPress_ = rect.Top;
  leftAtPress_ = rect.Left;
}

void TCropEditor::MouseMoved(const TCropRect& rect, int x, int y) {
  updating_ = true;
  TCropRect r = rect;
  const int dw = displayWidth_, dh = displayHeight_;
  const int ox = originX_, oy = originY_;
  // Each test reads the rectangle as the steps before it left it.
  if (Inner(r).Left < ox + 3) r.Left = ox + margins_.Left;
  if (Inner(r).Top < oy + 3) r.Top = oy;
  if (Inner(r).Right > dw && x >= dw - (r.Left - ox)) r.Width = dw - (r.Left - ox) - margins_.Right;
  if (r.Width > dw) r.Width = dw - (r.Left - ox);
  if (Inner(r).Bottom > dh && y >= dh - (r.Top - oy)) r.Height = dh - (r.Top - oy);
  if (r.Height > dh) r.Height = dh - (r.Top - oy);
  // When the rectangle passes both the right and the bottom edge, it returns to its press position
  // and stretches to both picture edges. The two tests below do the same for one axis at a time.
  if (Inner(r).Right - ox > dw && Inner(r).Bottom - oy > dh) {
    r.Top = topAtPress_;
    r.Left = leftAtPress_;
    r.Width = dw - (r.Left - ox);
    r.Height = dh - (r.Top - oy);
  }
  if (Inner(r).Right - ox > dw) {
    r.Left = leftAtPress_;
    r.Width = dw - (r.Left - ox);
  }
  if (Inner(r).Bottom - oy > dh) {
    r.Top = topAtPress_;
    r.Height = dh - (r.Top - oy);
  }
  // Dragging the rectangle by its middle past the right or bottom edge takes the edge rules
  // above for a resize and can leave it thinner than its minimum, or empty: keep the minimum
  // size, inside the picture.
  if (r.Width < kMinimumSize) {
    r.Width = std::min(kMinimumSize, dw);
    r.Left = std::max(ox, std::min(r.Left, ox + dw - r.Width));
  }
  if (r.Height < kMinimumSize) {
    r.Height = std::min(kMinimumSize, dh);
    r.Top = std::max(oy, std::min(r.Top, oy + dh - r.Height));
  }
  rect_ = r;
  // Margins are measured from the corrected rectangle and kept at least 0. Example: display width
  // 298, left offset 20, width 200 give Left 20 and Right 78. last_ takes them, so the next spin
  // change compares against the dragged size.
  margins_.Up = std::max(0, r.Top - oy);
  margins_.Down = std::max(0, dh - r.Height - (r.Top - oy));
  margins_.Left = std::max(0, r.Left - ox);
  margins_.Right = std::max(0, dw - r.Width - (r.Left - ox));
  last_ = margins_;
  updating_ = false;
}

TSourceCrop TCropEditor::SourceMargins() const {
  // Equal sizes (and a picture not laid out) take the margins as they are.
  const double sy = displayHeight_ > 0 && videoHeight_ > 0 && displayHeight_ != videoHeight_
                        ? static_cast<double>(videoHeight_) / displayHeight_
                        : 1.0;
  const double sx = displayWidth_ > 0 && videoWidth_ > 0 && displayWidth_ != videoWidth_
                        ? static_cast<double>(videoWidth_) / displayWidth_
                        : 1.0;
  return {EvenSourcePixels(margins_.Up, sy), EvenSourcePixels(margins_.Left, sx),
          EvenSourcePixels(margins_.Down, sy), EvenSourcePixels(margins_.Right, sx)};
}

int CropZoomIndex(const std::string& zoom) {
  if (zoom == "full") return 0;
  if (zoom == "lbox") return 1;
  if (zoom == "orig" || zoom == "cent") return -1;  // no such item: nothing selected
  // Any other value, including an empty one, selects "full".
  return 0;
}

std::string CropZoomAfterOk(int index, const std::string& zoom) {
  if (index == 0) return "full";
  if (index == 1) return "lbox";
  // Index -1 keeps the zoom, so "orig" stays "orig".
  return zoom;
}

std::string CropSourceLabel(const std::string& sourceFile) {
  const QString name = QString::fromStdString(sourceFile);
  // Length counts UTF-16 units of the QString. Example: a 60-unit name ending in ".mp4" becomes 44
  // units, "..", ".mp4" and two spaces. A name without a suffix gets no dot.
  if (name.size() <= 50) return sourceFile;
  const QString suffix = QFileInfo(name).suffix();
  const QString extension = suffix.isEmpty() ? QString() : "." + suffix;
  return (name.left(44) + ".." + extension + "  ").toStdString();
}

std::string CropSourcePixelsText(int32_t sourcePixels) {
  return "= " + std::to_string(sourcePixels) + " px";
}

std::string CropLengthText(int64_t durationUs) { return FormatSeconds(durationUs) + " Second"; }

std::string CropClockText(int64_t us) {
  // Example: 1,500,000 µs is 1.5 s, which rounds to 2; 2,500,000 µs also rounds to 2 (ties to
  // even).
  return FormatHMS(static_cast<int64_t>(std::nearbyint(static_cast<double>(us) / 1000000.0)));
}

std::optional<int64_t> CropSeekTarget(int position, int maximum, int64_t durationUs) {
  if (maximum <= 0) return std::nullopt;
  // The test uses integer arithmetic, so position 1 of 1000 over 500 µs gives 0 and no seek.
  // Otherwise the target is computed in double: position 250 of 1000 over 8,000,000 µs gives
  // 2,000,000.
  if (durationUs * position / maximum <= 0) return std::nullopt;
  return static_cast<int64_t>(static_cast<double>(position) / maximum *
                              static_cast<double>(durationUs));
}

}  // namespace orvo
