/*
 * Works out where and how a picture, a sound waveform and subtitles are drawn. PictureArea fits
 * and centres a picture in the display area at a chosen aspect ratio. WaveformStart picks a start
 * index in the ring of interleaved 16-bit samples, and DrawWaveform takes such an index and draws
 * each channel's trace into a 3-byte-per-pixel bitmap. PaletteEntryToYuva turns an ARGB palette
 * entry into packed studio-range AYUV bytes. BlendSubtitleRect reads that packed form to blend a
 * paletted rectangle into a planar overlay whose chroma planes are half resolution both ways.
 */
#include "component/player_display.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace orvo {

namespace {

// Rounds to nearest (ties to even) and clears the lowest bit, so chroma stays whole.
int EvenRound(double value) {
  if (!std::isfinite(value) || value <= 0) return 0;
  // Huge values clamp to the largest even int rather than overflowing the cast.
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX & ~1;
  return static_cast<int>(std::nearbyint(value)) & ~1;
}

int RingIndex(int64_t index) {
  // C++ `%` keeps the sign of `index`, so a negative remainder is shifted up by the ring size: -3
  // becomes kSampleArraySize - 3.
  const int64_t m = index % kSampleArraySize;
  return static_cast<int>(m < 0 ? m + kSampleArraySize : m);
}

}  // namespace

TRect PictureArea(float aspectSetting, AVRational sampleAspect, int pictureWidth,
                  int pictureHeight, int displayLeft, int displayTop, int displayWidth,
                  int displayHeight) {
  const bool displayKnown = displayWidth > 0 && displayHeight > 0;
  double aspect;
  // A negative setting follows the display's own shape. Zero, or negative with an unknown display,
  // uses the picture size times its sample aspect, falling back to 1 for missing values.
  if (aspectSetting < 0 && displayKnown) {
    aspect = static_cast<double>(displayWidth) / displayHeight;
  } else if (aspectSetting > 0) {
    aspect = aspectSetting;
  } else {
    const double sar = sampleAspect.num > 0 && sampleAspect.den > 0 ? av_q2d(sampleAspect) : 1.0;
    aspect = pictureWidth > 0 && pictureHeight > 0
                 ? sar * pictureWidth / pictureHeight
                 : 1.0;
  }
  if (!std::isfinite(aspect) || aspect <= 0) aspect = 1.0;

  int height = std::max(displayHeight, 0);
  // Height is fitted first and width only if that overflows. For a 1000 x 500 display at 16:9, 500
  // * 1.778 = 888.9 rounds to 889, is evened to 888 and sits at left offset (1000 - 888) / 2 = 56.
  int width = EvenRound(height * aspect);
  if (width > displayWidth) {
    width = std::max(displayWidth, 0);
    height = EvenRound(width / aspect);
  }
  return TRect{displayLeft + (displayWidth - width) / 2, displayTop + (displayHeight - height) / 2,
               width, height};
}

int WaveformStart(const TWaveformInput& input, int displayWidth) {
  if (!input.Samples) return 0;
  const int n = std::max(input.Channels, 1);
  // Bytes become frames at two bytes per sample per channel, so 4096 unplayed bytes in stereo is
  // 1024 frames.
  int64_t delay = input.UnplayedBytes / (2 * n);
  // What the device played since its last callback is no longer in the buffer.
  if (input.SinceLastCallbackUs >= 0)
    delay -= static_cast<int64_t>(input.SampleRate) * input.SinceLastCallbackUs / 1000000;
  delay += 2 * static_cast<int64_t>(displayWidth);
  // Keeping at least displayWidth frames behind the write position lets the drawing read
  // displayWidth frames forward without passing it.
  delay = std::max<int64_t>(delay, displayWidth);
  const int from = RingIndex(input.WriteIndex - delay * n);

  // Lock onto a falling zero crossing near the playing position so a steady tone stands still.
  int start = from;
  // INT_MIN lets the first sign change found win. If no sign change turns up in the 1000 slots
  // searched backwards, `start` stays at `from`.
  int best = INT_MIN;
  const int16_t* s = input.Samples;
  for (int i = 0; i < 1000; i += n) {
    const int idx = RingIndex(int64_t{from} - i);
    const int b = s[RingIndex(int64_t{idx} + 4 * n)];
    const int c = s[RingIndex(int64_t{idx} + 5 * n)];
    const int score = s[idx] - s[RingIndex(int64_t{idx} + 9 * n)];
    if (score > best && ((b < 0) != (c < 0))) {
      best = score;
      start = idx;
    }
  }
  return start;
}

void DrawWaveform(const TWaveformInput& input, int start, TBitmap& bitmap) {
  bitmap.Fill(0x000000);
  const int width = bitmap.Width();
  const int height = bitmap.Height();
  if (!input.Samples || width == 0 || height == 0) return;
  const int n = std::max(input.Channels, 1);
  // A bitmap with fewer rows than channels draws nothing.
  const int band = height / n;
  if (band == 0) return;

  auto setWhite = [&](int x, int y) {
    if (y < 0 || y >= height) return;
    // Only `y` needs checking because every caller loops `x` inside the width.
    uint8_t* p = bitmap.ScanLine(y) + x * 3;
    p[0] = p[1] = p[2] = 255;
  };

  // A full-scale sample gives just under `scale`, so a trace reaches at most 45% of the band
  // either side of its centre. With a band of 100, scale is 45 and a sample of 16384 spans 22
  // rows.
  const int scale = (band * 9) / 20;
  for (int c = 0; c < n; ++c) {
    const int centre = c * band + band / 2;
    // Channel c's samples begin c slots after `start` and repeat every n slots.
    int index = RingIndex(int64_t{start} + c);
    for (int x = 0; x < width; ++x) {
      const int s = (input.Samples[index] * scale) >> 15;
      // Positive samples extend downwards from the centre line, negative ones upwards.
      const int top = s >= 0 ? centre : centre + s;
      for (int y = top; y < top + std::abs(s); ++y) setWhite(x, y);
      index = RingIndex(int64_t{index} + n);
    }
  }
  // One-pixel separator rows mark each band boundary.
  for (int c = 1; c < n; ++c)
    for (int x = 0; x < width; ++x) setWhite(x, c * band);
}

namespace {

// BT.601 studio range, 10 fractional bits.
constexpr int kScaleBits = 10;
// Positive constants round to the nearest 1/1024.
constexpr int Fix(double x) { return static_cast<int>(x * (1 << kScaleBits) + 0.5); }
constexpr int kHalf = 1 << (kScaleBits - 1);

}  // namespace

uint32_t PaletteEntryToYuva(uint32_t argb) {
  const int a = (argb >> 24) & 0xFF;
  const int r = (argb >> 16) & 0xFF;
  const int g = (argb >> 8) & 0xFF;
  const int b = argb & 0xFF;
  // White (255, 255, 255) gives (879 * 255 + 512 + 16384) >> 10 = 235, and black gives 16.
  const int y = (Fix(0.29900 * 219.0 / 255.0) * r + Fix(0.58700 * 219.0 / 255.0) * g +
                 Fix(0.11400 * 219.0 / 255.0) * b + kHalf + (16 << kScaleBits)) >>
                kScaleBits;
  // Arithmetic shifts floor the negative sums, so adding half rounds to nearest.
  const int u = ((-Fix(0.16874 * 224.0 / 255.0) * r - Fix(0.33126 * 224.0 / 255.0) * g +
                  Fix(0.50000 * 224.0 / 255.0) * b + kHalf) >>
                 kScaleBits) +
                128;
  // The chroma coefficients sum to zero, so any grey gives U = V = 128.
  const int v = ((Fix(0.50000 * 224.0 / 255.0) * r - Fix(0.41869 * 224.0 / 255.0) * g -
                  Fix(0.08131 * 224.0 / 255.0) * b + kHalf) >>
                 kScaleBits) +
                128;
  auto clip = [](int value) { return static_cast<uint32_t>(std::clamp(value, 0, 255)); };
  return static_cast<uint32_t>(a) << 24 | clip(y) << 16 | clip(u) << 8 | clip(v);
}

void BlendSubtitleRect(TOverlay& overlay, const AVSubtitleRect& rect, const uint32_t* yuvaPalette) {
  if (!yuvaPalette || !rect.data[0] || rect.w <= 0 || rect.h <= 0) return;
  const int x0 = std::max(rect.x, 0);
  const int y0 = std::max(rect.y, 0);
  // The 64-bit sum keeps x + w from overflowing before it is clipped to the overlay.
  const int x1 = static_cast<int>(std::min<int64_t>(int64_t{rect.x} + rect.w, overlay.Width()));
  const int y1 = static_cast<int>(std::min<int64_t>(int64_t{rect.y} + rect.h, overlay.Height()));
  if (x0 >= x1 || y0 >= y1) return;

  // A palette index beyond the rectangle's colours counts as transparent.
  const int colours = rect.nb_colors > 0 ? std::min(rect.nb_colors, 256) : 256;
  auto entry = [&](int x, int y) -> uint32_t {
    const uint8_t index =
        rect.data[0][static_cast<ptrdiff_t>(y - rect.y) * rect.linesize[0] + (x - rect.x)];
    return index < colours ? yuvaPalette[index] : 0;
  };

  uint8_t* luma = overlay.WritablePlane(0);
  const int lumaPitch = overlay.Pitch(0);
  for (int y = y0; y < y1; ++y) {
    uint8_t* row = luma + static_cast<ptrdiff_t>(y) * lumaPitch;
    for (int x = x0; x < x1; ++x) {
      const uint32_t yuva = entry(x, y);
      const int a = yuva >> 24;
      const int value = (yuva >> 16) & 0xFF;
      // Alpha 255 replaces the luma value and alpha 0 leaves it unchanged.
      row[x] = static_cast<uint8_t>(((255 - a) * row[x] + a * value) / 255);
    }
  }

  // Each chroma sample once, from the rectangle's pixels of its 2 x 2 block.
  uint8_t* cb = overlay.WritablePlane(1);
  uint8_t* cr = overlay.WritablePlane(2);
  const int chromaPitch = overlay.Pitch(1);
  // The ranges cover every chroma sample the clipped rectangle touches, and each overlaps at least
  // one pixel, so k is 1 to 4. For y0 = 3 and y1 = 6, cy 1 takes row 3 only and cy 2 takes rows 4
  // and 5.
  for (int cy = y0 / 2; cy <= (y1 - 1) / 2; ++cy) {
    for (int cx = x0 / 2; cx <= (x1 - 1) / 2; ++cx) {
      int k = 0, alphaSum = 0, uSum = 0, vSum = 0;
      for (int y = std::max(2 * cy, y0); y < std::min(2 * cy + 2, y1); ++y) {
        for (int x = std::max(2 * cx, x0); x < std::min(2 * cx + 2, x1); ++x) {
          const uint32_t yuva = entry(x, y);
          ++k;
          alphaSum += yuva >> 24;
          uSum += (yuva >> 8) & 0xFF;
          vSum += yuva & 0xFF;
        }
      }
      const int a = alphaSum / k;
      const ptrdiff_t at = static_cast<ptrdiff_t>(cy) * chromaPitch + cx;
      // This blends the mean alpha toward the mean U, keeping ((255 - a) * old + a * uSum / k) /
      // 255 in integers.
      cb[at] = static_cast<uint8_t>(((255 - a) * cb[at] * k + a * uSum) / (255 * k));
      cr[at] = static_cast<uint8_t>(((255 - a) * cr[at] * k + a * vSum) / (255 * k));
    }
  }
}

}  // namespace orvo
