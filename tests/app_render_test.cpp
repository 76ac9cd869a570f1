// Picture adjustments, overlay blending, text and image watermarks and the per-frame rendering.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/FileList.h"
#include "app/WaterMark.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using Rgb = std::array<int, 3>;  // red, green, blue

// Each row stores 3 bytes per pixel in blue, green, red order; this reads them back as red, green,
// blue, each in 0..255.
Rgb PixelAt(const TBitmap& bmp, int x, int y) {
  const uint8_t* p = bmp.ScanLine(y) + x * 3;
  return {p[2], p[1], p[0]};
}

// Writes in the row's blue, green, red byte order. Values are cast to uint8_t, so a level outside
// 0..255 wraps instead of clamping.
void SetPixel(TBitmap& bmp, int x, int y, Rgb c) {
  uint8_t* p = bmp.ScanLine(y) + x * 3;
  p[0] = static_cast<uint8_t>(c[2]);
  p[1] = static_cast<uint8_t>(c[1]);
  p[2] = static_cast<uint8_t>(c[0]);
}

// A frame of pseudo-random pixels: every position has its own value, so a pixel written to the
// wrong place or copied from the wrong place shows.
void FillNoise(TBitmap& bmp, unsigned seed) {
  // A fixed seed gives the same frame on every run. Only the low byte of each draw is kept. Only
  // the Width*3 pixel bytes of a row are filled, not its padding.
  std::mt19937 gen(seed);
  for (int y = 0; y < bmp.Height(); ++y)
    for (int x = 0; x < bmp.Width() * 3; ++x) bmp.ScanLine(y)[x] = static_cast<uint8_t>(gen());
}

// Compares only the Width*3 pixel bytes of each row, so differences in row padding are ignored.
bool SamePixels(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
  for (int y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), static_cast<size_t>(a.Width()) * 3) != 0)
      return false;
  return true;
}

// The blend the tests expect from the code under test: weights 256-alpha and alpha, then a shift
// that floors. Example: frame 100, over 200, alpha 255 gives (100 + 51000) >> 8 = 199. Alpha 0
// gives (256 f) >> 8 = f exactly.
Rgb Blend(Rgb frame, Rgb over, int alpha) {
  Rgb r;
  for (int c = 0; c < 3; ++c) r[c] = ((256 - alpha) * frame[c] + alpha * over[c]) >> 8;
  return r;
}

// Red is the lowest byte of a TColor, then green, then blue. For example, 0x00C08040 gives {0x40,
// 0x80, 0xC0}.
Rgb FromTColor(TColor c) { return {int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)}; }

// ---------------------------------------------------------------------------------------------
// Adjustments

struct PixelCase {
  const char* name;
  // Applied in place to a frame built from `in`. Afterwards row i must hold out[i].
  std::function<void(TBitmap&)> op;
  std::vector<Rgb> in, out;
};

TEST(AdjustmentTest, KnownLevels) {
  // Going by the case names below, the arguments are brightness, contrast and saturation in that
  // order, with 256, 0, 256 as the neutral setting.
  auto colors = [](int b, int c, int s) {
    return [=](TBitmap& f) { AdjustColors(f, b, c, s); };
  };
  auto exposure = [](double x) { return [=](TBitmap& f) { AdjustExposure(f, x); }; };
  // Brightness seems to scale by b/256 with flooring: 255 gives 255*255 >> 8 = 254 and 100*255 >>
  // 8 = 99. That is why 255/0/255 is only "neutral-ish".
  const std::vector<PixelCase> cases = {
      {"neutral-ish 255/0/255", colors(255, 0, 255),
       {{255, 255, 255}, {100, 150, 200}, {0, 0, 0}},
       {{254, 254, 254}, {99, 149, 199}, {0, 0, 0}}},
      {"saturation 0", colors(256, 0, 0), {{10, 20, 90}}, {{40, 40, 40}}},
      {"saturation 512", colors(256, 0, 512), {{10, 20, 90}}, {{0, 0, 140}}},
      {"contrast -100", colors(256, -100, 256), {{0, 128, 255}, {170, 1, 254}},
       {{170, 170, 170}, {170, 170, 170}}},
      {"contrast 100 acts as 99", colors(256, 100, 256),
       {{0, 167, 168}, {169, 170, 171}, {172, 200, 255}},
       {{0, 0, 43}, {106, 170, 234}, {255, 255, 255}}},
      {"contrast 50", colors(256, 50, 256), {{0, 128, 255}}, {{0, 111, 255}}},
      {"contrast -50", colors(256, -50, 256), {{0, 128, 255}}, {{50, 140, 230}}},
      {"brightness 0", colors(0, 0, 256), {{0, 128, 255}}, {{1, 1, 1}}},
      {"brightness 512", colors(512, 0, 256), {{10, 100, 200}, {0, 0, 0}},
       {{19, 199, 255}, {0, 0, 0}}},
      {"exposure 0", exposure(0), {{64, 128, 192}, {0, 1, 255}}, {{64, 128, 192}, {0, 1, 255}}},
      {"exposure 255", exposure(255), {{64, 128, 192}, {0, 255, 0}},
       {{184, 237, 251}, {0, 255, 0}}},
      {"exposure 100 rounds to nearest", exposure(100), {{3, 4, 5}}, {{7, 9, 12}}},
      {"exposure -100", exposure(-100), {{64, 128, 192}, {255, 0, 255}},
       {{0, 0, 52}, {255, 0, 255}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // One pixel per column; the width 3 pads every row and the padding is left alone.
    TBitmap frame(3, static_cast<int>(tc.in.size()));
    // Fills the whole buffer, padding included, with 0xA5 so that any write into padding is
    // detected.
    std::fill(frame.Bits(), frame.Bits() + frame.SizeInBytes(), 0xA5);
    // Only column 1 gets a test colour. Columns 0 and 2 keep 0xA5 and are adjusted too, but they
    // are not checked.
    for (size_t i = 0; i < tc.in.size(); ++i) SetPixel(frame, 1, static_cast<int>(i), tc.in[i]);
    tc.op(frame);
    for (size_t i = 0; i < tc.out.size(); ++i) {
      EXPECT_EQ(PixelAt(frame, 1, static_cast<int>(i)), tc.out[i]) << "pixel " << i;
      // Each row's padding must still be 0xA5 after the adjustment.
      EXPECT_EQ(frame.ScanLine(static_cast<int>(i))[9], 0xA5) << "row padding";
    }
  }
}

TEST(AdjustmentTest, IdentitySettingsKeepEveryPixel) {
  TBitmap frame(97, 61), before;
  FillNoise(frame, 7);
  // Puts every level 0..255 in the red and blue channels, and its complement in green, across the
  // first three rows. This way the identity check covers the full range, not only noise.
  for (int v = 0; v < 256; ++v) SetPixel(frame, v % 97, v / 97, {v, 255 - v, v});
  before.Assign(frame);
  AdjustColors(frame, 256, 0, 256);
  EXPECT_TRUE(SamePixels(frame, before));
  AdjustExposure(frame, 0);
  EXPECT_TRUE(SamePixels(frame, before));
}

// ---------------------------------------------------------------------------------------------
// Blending

TEST(BlendBitmapTest, ClipsToTheFrame) {
  struct Case {
    const char* name;
    int ow, oh, x, y, alpha;
  };
  // The frame is 20x16. The cases cover each side of clipping. The "bottom-right edge" case covers
  // x 16..19 and y 13..15, which are exactly the last columns and rows.
  const Case cases[] = {
      {"inside", 5, 4, 3, 2, 128},
      {"left of and above", 7, 6, -3, -2, 200},
      {"larger than the frame at 0,0", 30, 25, 0, 0, 255},
      {"larger than the frame, off to the upper left", 30, 25, -4, -5, 255},
      {"past the right and bottom edges", 8, 8, 15, 10, 100},
      {"exactly at the bottom-right edge", 4, 3, 16, 13, 255},
      {"wholly right", 4, 4, 20, 0, 255},
      {"wholly below", 4, 4, 0, 16, 255},
      {"wholly left", 4, 4, -4, 3, 255},
      {"wholly above", 4, 4, 3, -4, 255},
      {"alpha 0", 5, 5, 1, 1, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TBitmap frame(20, 16), overlay(tc.ow, tc.oh), before;
    FillNoise(frame, 1);
    FillNoise(overlay, 2);
    before.Assign(frame);
    BlendBitmap(frame, overlay, tc.x, tc.y, tc.alpha);
    for (int y = 0; y < frame.Height(); ++y)
      for (int x = 0; x < frame.Width(); ++x) {
        // Maps the frame pixel into overlay coordinates. The pixel is covered only inside the
        // overlay's rectangle, so anything beyond the frame is never expected to be drawn.
        const int ox = x - tc.x, oy = y - tc.y;
        const bool covered = ox >= 0 && oy >= 0 && ox < tc.ow && oy < tc.oh;
        const Rgb expected = covered
                                 ? Blend(PixelAt(before, x, y), PixelAt(overlay, ox, oy), tc.alpha)
                                 : PixelAt(before, x, y);
        // ASSERT stops this case at the first wrong pixel rather than reporting hundreds.
        ASSERT_EQ(PixelAt(frame, x, y), expected) << "at " << x << "," << y;
      }
  }
}

TEST(BlendBitmapTest, OpaqueKeepsOne256thOfTheFrame) {
  TBitmap frame(1, 1), overlay(1, 1);
  SetPixel(frame, 0, 0, {100, 0, 255});
  SetPixel(overlay, 0, 0, {200, 255, 0});
  BlendBitmap(frame, overlay, 0, 0, 255);
  // Per channel: red (100 + 51000) >> 8 = 199, green (0 + 65025) >> 8 = 254, blue (255 + 0) >> 8 =
  // 0.
  EXPECT_EQ(PixelAt(frame, 0, 0), (Rgb{199, 254, 0}));  // (d + 255 v) >> 8
}

// ---------------------------------------------------------------------------------------------
// Text items

TWmRec TextItem(const std::string& text, int left, int top, int w, int h) {
  // Kind 0 marks a text item. The fixed font, size and weight keep glyph rendering the same across
  // the tests that compare drawn pixels.
  TWmRec item;
  item.Kind = 0;
  item.Text = text;
  item.TextLeft = left;
  item.TextTop = top;
  item.TextWidth = w;
  item.TextHeight = h;
  item.Font.Name = "DejaVu Sans";
  item.Font.Size = 18;
  item.Font.Bold = true;
  return item;
}

TEST(TextItemTest, BoxFillClippedAndBlended) {
  // A text of spaces has no glyph pixels: with a box colour the whole box is that colour.
  struct Case {
    const char* name;
    int left, top, w, h, alpha;
  };
  const Case cases[] = {
      {"inside, opaque", 10, 8, 40, 20, 255},
      {"inside, half", 10, 8, 40, 20, 128},
      {"partly left of and above", -12, -6, 30, 20, 255},
      {"partly past the right and bottom", 60, 40, 30, 30, 255},
      {"wholly outside", 100, 10, 20, 20, 255},
      {"alpha 0", 10, 8, 40, 20, 0},
      {"zero width", 10, 8, 0, 20, 255},
      {"negative height", 10, 8, 40, -5, 255},
  };
  // Red 0x40, green 0x80, blue 0xC0 by the lowest-byte-red rule.
  const TColor back = 0x00C08040;  // blue C0, green 80, red 40
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TBitmap frame(80, 50), before;
    FillNoise(frame, 3);
    before.Assign(frame);
    TWmRec item = TextItem("     ", tc.left, tc.top, tc.w, tc.h);
    item.HasBackColor = true;
    item.BackColor = back;
    item.TextAlpha = tc.alpha;
    DrawTextItem(frame, item);
    for (int y = 0; y < frame.Height(); ++y)
      for (int x = 0; x < frame.Width(); ++x) {
        // With zero width or negative height no pixel is in the box, so the frame must stay
        // unchanged.
        const bool inBox = x >= tc.left && y >= tc.top && x < tc.left + tc.w && y < tc.top + tc.h;
        // The box colour is blended with the item's TextAlpha, so alpha 0 must leave every pixel
        // as it was.
        const Rgb expected =
            inBox ? Blend(PixelAt(before, x, y), FromTColor(back), tc.alpha) : PixelAt(before, x, y);
        ASSERT_EQ(PixelAt(frame, x, y), expected) << "at " << x << "," << y;
      }
  }
}

TEST(TextItemTest, TransparentBoxChangesOnlyGlyphPixels) {
  // The text is longer than its box, and the box sits partly outside the frame, so cutting and
  // clipping are both in play.
  const struct {
    // The first box starts 6 pixels left of the frame; the second starts 5 pixels above it.
    int left, top;
  } boxes[] = {{-6, 9}, {23, -5}};
  const int w = 120, h = 30;
  for (const auto& box : boxes) {
    SCOPED_TRACE(std::to_string(box.left) + "," + std::to_string(box.top));
    TWmRec item = TextItem("Orvo WATERMARK text that runs past the box", box.left, box.top, w, h);
    item.Font.Color = 0x000000FF;  // red

    // Glyph pixels: drawn black on a white box over a black frame, every pixel of the box that
    // is not the blended white (254) is touched by a glyph.
    TBitmap mask(160, 60);
    {
      // A copy drawn opaque onto a new frame. The assertion below expects that frame to start
      // black, so white blended at 255 reads (0 + 65025) >> 8 = 254 wherever no glyph touches.
      TWmRec opaque = item;
      opaque.HasBackColor = true;
      opaque.BackColor = 0xFFFFFF;
      opaque.Font.Color = 0x000000;
      DrawTextItem(mask, opaque);
    }

    TBitmap frame(160, 60), before;
    FillNoise(frame, 4);
    before.Assign(frame);
    DrawTextItem(frame, item);

    int glyphPixels = 0, changed = 0;
    for (int y = 0; y < frame.Height(); ++y)
      for (int x = 0; x < frame.Width(); ++x) {
        const bool inBox = x >= box.left && y >= box.top && x < box.left + w && y < box.top + h;
        // Anti-aliased edges also differ from 254, so edge pixels count as glyph pixels.
        const bool glyph = inBox && PixelAt(mask, x, y) != Rgb{254, 254, 254};
        if (!inBox) {
          // Outside the box the mask must stay black, which shows that text running past the box
          // is cut off at its edge.
          ASSERT_EQ(PixelAt(mask, x, y), (Rgb{0, 0, 0})) << "mask at " << x << "," << y;
        }
        glyphPixels += glyph;
        if (PixelAt(frame, x, y) != PixelAt(before, x, y)) {
          ++changed;
          ASSERT_TRUE(glyph) << "non-glyph pixel changed at " << x << "," << y;
        }
      }
    // At least 100 glyph pixels keeps the test from passing with nothing drawn. Only a majority of
    // them must change, because a faint edge pixel can blend back to its old value.
    EXPECT_GT(glyphPixels, 100);
    EXPECT_GT(changed, glyphPixels / 2);
  }
}

TEST(TextItemTest, ClippedBoxKeepsItsTextInPlace) {
  // The same box drawn partly above-left of the frame and wholly inside: the visible part of the
  // first is the matching part of the second.
  TWmRec item = TextItem("Wg|", 0, 0, 40, 30);
  item.Font.Size = 20;
  item.HasBackColor = true;
  item.BackColor = 0x202020;
  item.Font.Color = 0xF0F0F0;
  // The box is 40x30. Drawn at -9,-7, its visible part is 31 columns by 23 rows. The matching part
  // of the box drawn at 10,10 starts at 10+9 = 19 and 10+7 = 17.
  TBitmap clipped(40, 40), whole(60, 60);
  item.TextLeft = -9;
  item.TextTop = -7;
  DrawTextItem(clipped, item);
  item.TextLeft = 10;
  item.TextTop = 10;
  DrawTextItem(whole, item);
  int glyph = 0;
  for (int y = 0; y < 23; ++y)
    for (int x = 0; x < 31; ++x) {
      const Rgb p = PixelAt(whole, x + 19, y + 17);
      glyph += p != Rgb{31, 31, 31};  // box colour 32 blended at 255 over black
      ASSERT_EQ(PixelAt(clipped, x, y), p) << "at " << x << "," << y;
    }
  // Makes sure the compared region holds text, not only box colour.
  EXPECT_GT(glyph, 20);
}

TEST(TextItemTest, WorkerThreadDrawsLikeTheMainThread) {
  // Conversions draw on their worker thread; the painter's font caches there are its own.
  TWmRec item = TextItem("Thread 42", 3, 4, 90, 30);
  item.Font.Italic = true;
  item.Font.Underline = true;
  TBitmap onMain(100, 40), onWorker(100, 40);
  FillNoise(onMain, 6);
  // Both frames start from identical noise, so any rendering difference shows.
  onWorker.Assign(onMain);
  DrawTextItem(onMain, item);
  std::string error;
  std::thread worker([&] {
    try {
      DrawTextItem(onWorker, item);
    } catch (const std::exception& e) {
      // An exception escaping a std::thread would terminate the program, so the message is carried
      // back to be checked on the main thread.
      error = e.what();
    }
  });
  worker.join();
  EXPECT_EQ(error, "");
  EXPECT_TRUE(SamePixels(onMain, onWorker));
}

TEST(TextItemTest, FontColourIsRedInTheLowestByte) {
  TBitmap frame(100, 40);
  TWmRec item = TextItem("MMMM", 0, 0, 100, 40);
  item.Font.Size = 24;
  item.HasBackColor = true;
  item.BackColor = 0x000000;
  item.Font.Color = 0x000000FF;
  DrawTextItem(frame, item);
  int red = 0, other = 0;
  for (int y = 0; y < frame.Height(); ++y)
    for (int x = 0; x < frame.Width(); ++x) {
      const Rgb p = PixelAt(frame, x, y);
      // Red 255 blended at 255 over black: 65025 >> 8 = 254.
      if (p == Rgb{254, 0, 0}) ++red;  // full glyph coverage, blended at 255
      // Any green or blue level means the channel order was mixed up.
      if (p[1] != 0 || p[2] != 0) ++other;
    }
  EXPECT_GT(red, 50);
  EXPECT_EQ(other, 0);
}

// ---------------------------------------------------------------------------------------------
// BMP files

void Put16(std::string& s, uint32_t v) {
  // Little-endian: low byte first, as BMP headers require.
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
  // Low half first, which keeps the whole 32-bit value little-endian.
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}

// A bottom-up BI_RGB bitmap: `raw` holds one value per pixel, top row first (a palette index,
// a 5-5-5 word or 0x00RRGGBB, by depth).
std::string BmpBytes(int width, int height, int bpp, const std::vector<Rgb>& palette,
                     const std::vector<uint32_t>& raw) {
  // Rows are padded to a multiple of 4 bytes. With width 3: 1 bit gives 4 bytes, 16 bits gives 8
  // (6 used), 32 bits gives 12 (no padding).
  const int stride = ((width * bpp + 31) / 32) * 4;
  std::string pixels;
  // Bottom-up layout: the last row of `raw` is written first.
  for (int y = height - 1; y >= 0; --y) {
    std::string row(stride, '\0');
    for (int x = 0; x < width; ++x) {
      // Depth 24 has no case below, so its rows stay all zero.
      const uint32_t v = raw[y * width + x];
      const int bit = x * bpp;
      switch (bpp) {
        case 1:
        case 4:
          // Packs indices from the most significant bits down. At 4 bits, x 0 shifts by 4 (high
          // nibble) and x 1 by 0. At 1 bit, x 2 shifts by 8-1-2 = 5.
          row[bit / 8] = static_cast<char>(row[bit / 8] | (v << (8 - bpp - bit % 8)));
          break;
        case 8: row[x] = static_cast<char>(v); break;
        case 16:
          // Each 5-5-5 word is stored low byte first.
          row[x * 2] = static_cast<char>(v & 0xFF);
          row[x * 2 + 1] = static_cast<char>(v >> 8);
          break;
        case 32:
          // 0x00RRGGBB stored low byte first lands as blue, green, red, 0, the order BMP uses.
          for (int i = 0; i < 4; ++i) row[x * 4 + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
          break;
      }
    }
    pixels += row;
  }
  // 14-byte file header plus 40-byte info header, then 4 bytes per palette entry; the pixels
  // follow.
  const uint32_t offset = 14 + 40 + 4 * static_cast<uint32_t>(palette.size());
  std::string f = "BM";
  // Total file size, then two reserved 16-bit fields written as one zero.
  Put32(f, offset + static_cast<uint32_t>(pixels.size()));
  Put32(f, 0);
  Put32(f, offset);
  Put32(f, 40);
  Put32(f, width);
  // A positive height marks the rows as bottom-up.
  Put32(f, height);
  Put16(f, 1);
  Put16(f, bpp);
  Put32(f, 0);  // BI_RGB
  Put32(f, static_cast<uint32_t>(pixels.size()));
  // 2835 pixels per metre on each axis, about 72 dpi; the value does not affect the pixels.
  Put32(f, 2835);
  Put32(f, 2835);
  // Colours used equals the palette length; a count of 0 with no palette suits the 16- and 32-bit
  // files.
  Put32(f, static_cast<uint32_t>(palette.size()));
  Put32(f, 0);
  for (const Rgb& c : palette) {
    // Palette entries are stored blue, green, red, reserved.
    f += static_cast<char>(c[2]);
    f += static_cast<char>(c[1]);
    f += static_cast<char>(c[0]);
    f += '\0';
  }
  return f + pixels;
}

// 3 x 2 pixels: rows of 3 pixels are padded at every depth. Levels are multiples of 8 so that
// 5-bit channels hold them exactly.
const std::vector<Rgb> kColors = {{200, 16, 40}, {8, 240, 96}, {120, 56, 248},
                                  {0, 0, 0},     {248, 248, 248}, {64, 128, 192}};

std::string WriteBmp(const std::string& name, int bpp) {
  const std::string path = testing::MediaPath(name);
  std::vector<Rgb> palette;
  std::vector<uint32_t> raw;
  if (bpp == 24) {
    // Depth 24 is written by Qt's BMP writer rather than by BmpBytes. The test checks the header
    // to confirm that the file really is 24-bit.
    QImage image(3, 2, QImage::Format_RGB888);
    for (int i = 0; i < 6; ++i)
      image.setPixel(i % 3, i / 3, qRgb(kColors[i][0], kColors[i][1], kColors[i][2]));
    if (!image.save(QString::fromStdString(path), "BMP")) throw std::runtime_error("save");
    return path;
  }
  if (bpp == 1) {
    palette = {kColors[0], kColors[1]};
    // Only two colours fit, so the expected colour per pixel is chosen by index: 1 at pixels 1, 3
    // and 4.
    raw = {0, 1, 0, 1, 1, 0};
  } else if (bpp == 4 || bpp == 8) {
    // The used entries sit at the top of the palette, so a misread index width shows.
    const int entries = 1 << bpp, first = entries - 6;
    palette.assign(entries, Rgb{1, 2, 3});
    for (int i = 0; i < 6; ++i) {
      palette[first + i] = kColors[i];
      raw.push_back(first + i);
    }
  } else {
    for (const Rgb& c : kColors)
      raw.push_back(bpp == 16 ? ((c[0] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[2] >> 3)
                              : (c[0] << 16) | (c[1] << 8) | c[2]);
  }
  return testing::WriteBytes(path, BmpBytes(3, 2, bpp, palette, raw));
}

TEST(LoadBmpTest, EveryDepthGivesTheSameColours) {
  for (int bpp : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE("bpp " + std::to_string(bpp));
    const std::string path = WriteBmp("depth" + std::to_string(bpp) + ".bmp", bpp);
    // Byte 28 is the low byte of the bit-count field (14-byte file header + 14 bytes into the info
    // header). This confirms the depth actually written.
    ASSERT_EQ(static_cast<uint8_t>(testing::ReadBytes(path).at(28)), bpp);
    // Starts at 9x9 so that the loader must resize the bitmap to the file's 3x2.
    TBitmap bmp(9, 9);
    LoadBmp24(path, bmp);
    ASSERT_EQ(bmp.Width(), 3);
    ASSERT_EQ(bmp.Height(), 2);
    for (int i = 0; i < 6; ++i) {
      const Rgb expected = bpp == 1 ? kColors[i == 1 || i == 3 || i == 4 ? 1 : 0] : kColors[i];
      EXPECT_EQ(PixelAt(bmp, i % 3, i / 3), expected) << "pixel " << i;
    }
  }
}

TEST(LoadBmpTest, UnreadableFilesRaiseNamingTheFile) {
  const std::string missing = testing::MediaPath("no such image.bmp");
  const std::string garbage = testing::WriteRandomBytes(testing::MediaPath("garbage.bmp"), 300, 5);
  const std::string truncated =
      testing::WriteBytes(testing::MediaPath("truncated.bmp"), BmpBytes(3, 2, 24, {}, {0, 0, 0, 0, 0, 0}).substr(0, 40));
  // The media directory is included as a path that exists but is not a file.
  for (const std::string& path : {missing, garbage, truncated, testing::TestMediaDir()}) {
    SCOPED_TRACE(path);
    TBitmap bmp;
    try {
      LoadBmp24(path, bmp);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      // Every message must quote the path in double quotes.
      EXPECT_NE(std::string(e.what()).find("\"" + path + "\""), std::string::npos) << e.what();
    }
  }
  TBitmap bmp;
  try {
    LoadBmp24(missing, bmp);
  } catch (const std::runtime_error& e) {
    // rfind at position 0 tests that the message starts with the text.
    EXPECT_EQ(std::string(e.what()).rfind("Cannot open file \"" + missing + "\".", 0), 0u) << e.what();
  }
}

// ---------------------------------------------------------------------------------------------
// Per-frame rendering

std::unique_ptr<TWmRec> BoxItem(int left, int top, TColor back, double startSec, double endSec) {
  // A 10x10 box of two spaces. With a box colour it paints a plain square while the timestamp is
  // inside the window.
  auto item = std::make_unique<TWmRec>(TextItem("  ", left, top, 10, 10));
  item->HasBackColor = true;
  item->BackColor = back;
  item->StartSec = startSec;
  item->EndSec = endSec;
  return item;
}

std::unique_ptr<TWmRec> ImageItem(const std::string& file, int left, int top, int alpha) {
  auto item = std::make_unique<TWmRec>();
  // Kind 1 marks an image item. EndSec 1000 keeps it within the window for every timestamp these
  // tests use.
  item->Kind = 1;
  item->ImageFile = file;
  item->ImageLeft = left;
  item->ImageTop = top;
  item->ImageAlpha = alpha;
  item->EndSec = 1000;
  return item;
}

std::string WriteSolidBmp(const std::string& name, int w, int h, Rgb c) {
  // Every pixel is one 32-bit 0x00RRGGBB value.
  const std::vector<uint32_t> raw(w * h, (c[0] << 16) | (c[1] << 8) | c[2]);
  return testing::WriteBytes(testing::MediaPath(name), BmpBytes(w, h, 32, {}, raw));
}

TEST(RenderWaterMarksTest, ItemsShowFromTheStartOfTheirWindowUpToItsEnd) {
  TlvFilesRecord row;
  row.WaterMarks.push_back(BoxItem(2, 2, 0xFFFFFF, 5, 10.25));
  const struct {
    int64_t pts;
    bool drawn;
  } cases[] = {{4999999, false}, {5000000, true}, {7500000, true}, {10249999, true},
               {10250000, false}, {10999999, false}, {-1, false}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.pts);
    TBitmap frame(16, 16);
    RenderWaterMarks(frame, row, tc.pts);
    // White blended at 255 over a black frame reads 254.
    EXPECT_EQ(PixelAt(frame, 5, 5), (tc.drawn ? Rgb{254, 254, 254} : Rgb{0, 0, 0}));
    // 13,13 lies outside the box, which spans 2..11.
    EXPECT_EQ(PixelAt(frame, 13, 13), (Rgb{0, 0, 0}));
  }
}

TEST(RenderWaterMarksTest, NeutralRowAndSkippedItemsLeaveTheFrame) {
  TlvFilesRecord row;
  auto emptyText = BoxItem(0, 0, 0x00FF00, 0, 100);
  emptyText->Text.clear();
  auto textAsImage = BoxItem(0, 0, 0x00FF00, 0, 100);
  textAsImage->Kind = 1;  // an image item with no file: its old text is not read
  auto imageAsText = ImageItem(WriteSolidBmp("skip.bmp", 4, 4, {0, 255, 0}), 0, 0, 255);
  imageAsText->Kind = 0;  // a text item with no text: its old file is not read
  row.WaterMarks.push_back(std::move(emptyText));
  row.WaterMarks.push_back(std::move(textAsImage));
  row.WaterMarks.push_back(std::move(imageAsText));

  TBitmap frame(12, 12), before;
  FillNoise(frame, 9);
  SetPixel(frame, 11, 11, {255, 255, 255});  // AdjustColors(255, 0, 255) would make it 254
  before.Assign(frame);
  // One second in, every item's window is open. The row's untouched adjustment fields must leave
  // even the 255 pixel unchanged.
  RenderWaterMarks(frame, row, 1000000);
  EXPECT_TRUE(SamePixels(frame, before));
}

TEST(RenderWaterMarksTest, AdjustsFirstThenDrawsItemsInIndexOrder) {
  TlvFilesRecord row;
  row.Brightness = 0;  // every level becomes 1
  row.Exposure = 255;  // level 1 becomes 2; the items drawn afterwards are not adjusted
  row.WaterMarks.push_back(BoxItem(0, 0, 0xFFFFFF, 0, 100));
  row.WaterMarks.push_back(ImageItem(WriteSolidBmp("blue.bmp", 6, 6, {0, 0, 200}), 5, 5, 255));
  TBitmap frame(20, 20);
  FillNoise(frame, 11);
  RenderWaterMarks(frame, row, 3000000);

  // Finds the exposed level of 1 by running the same call on a one-pixel bitmap, so the test does
  // not depend on the exposure formula.
  uint8_t exposed = 1;
  {
    TBitmap one(1, 1);
    one.Fill(0x010101);
    AdjustExposure(one, 255);
    exposed = one.ScanLine(0)[0];
  }
  ASSERT_GT(exposed, 1);
  // The frame becomes level d everywhere before drawing. The opaque white box then gives (d +
  // 65025) >> 8.
  const int d = exposed, white = (d + 255 * 255) >> 8;
  EXPECT_EQ(PixelAt(frame, 15, 15), (Rgb{d, d, d}));                 // neither item
  EXPECT_EQ(PixelAt(frame, 2, 2), (Rgb{white, white, white}));       // text box only
  // 7,7 lies in both the box (0..9) and the image (5..10). The image is drawn last, so its blue
  // 200 blends over the white: red and green shrink to white >> 8.
  EXPECT_EQ(PixelAt(frame, 7, 7), (Rgb{white >> 8, white >> 8, (white + 255 * 200) >> 8}));
  // 10,10 is the last image pixel and lies outside the box, so the blue blends straight over d.
  EXPECT_EQ(PixelAt(frame, 10, 10), (Rgb{d >> 8, d >> 8, (d + 255 * 200) >> 8}));  // image only
}

TEST(RenderWaterMarksTest, ImageIsReadAgainForEveryFrame) {
  const std::string path = WriteSolidBmp("changing.bmp", 4, 4, {0, 0, 248});
  TlvFilesRecord row;
  row.WaterMarks.push_back(ImageItem(path, 1, 1, 255));
  TBitmap frame(8, 8);
  RenderWaterMarks(frame, row, 0);
  // Blue 248 blended at 255 over black: (255 * 248) >> 8 = 247.
  EXPECT_EQ(PixelAt(frame, 2, 2), (Rgb{0, 0, 247}));

  // Rewrites the same path with red. The next frame must show red, so the image is not kept
  // between frames.
  WriteSolidBmp("changing.bmp", 4, 4, {248, 0, 0});
  frame.Fill(0);
  RenderWaterMarks(frame, row, 0);
  EXPECT_EQ(PixelAt(frame, 2, 2), (Rgb{247, 0, 0}));

  // An empty file must fail the frame.
  testing::WriteBytes(path, "");
  EXPECT_THROW(RenderWaterMarks(frame, row, 0), std::runtime_error);
  // Once the file is removed, the error message must name its path.
  std::remove(path.c_str());
  try {
    RenderWaterMarks(frame, row, 0);
    ADD_FAILURE() << "a missing image must fail the frame";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace orvo
