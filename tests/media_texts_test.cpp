/*
 * Checks the engine's text helpers with tables of inputs and wanted strings, and its converter
 * between decoded frames and TBitmap with frames built here. Each table row is checked in a loop
 * that prints the failing input, so one bad row does not hide the others. The converter tests fill
 * frames with known patterns through MakeFrame and the fill helpers. They then check that
 * PictureToBitmap takes a BGR24 frame directly only when its rows already match the bitmap's
 * padded layout and converts it otherwise. They also check that BitmapToPicture writes an edited
 * bitmap back only into the picture last converted.
 */
#include "engine/media_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/frame.h>
}

#include "support/test_media.h"

namespace orvo {
namespace {

TEST(MediaTexts, DurationText) {
  const struct {
    int64_t us;
    const char* text;
  } cases[] = {
      {3723004000LL, "01:02:03.004"},
      {360000000000LL, "100:00:00.000"},
      {AV_NOPTS_VALUE, "N/A"},
      {0, "00:00:00.000"},
      {59999999, "00:00:59.999"},
      {86400000000LL + 61001000, "24:01:01.001"},
  };
  // Times are microseconds shown as hours:minutes:seconds.milliseconds. 3723004000 is 3723.004 s,
  // so 01:02:03.004. Hours are neither capped nor folded into days (100 and 24 stay as hours).
  // 59999999 shows as 59.999, so parts below a millisecond are cut, not rounded.
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.us), c.text) << c.us;
}

TEST(MediaTexts, ErrorTexts) {
  const struct {
    int code;
    const char* text;
  } cases[] = {
      {-1163346256, "Not yet implemented in FFmpeg"},
      {-10043, "Unsupported network protocol"},
      {-42, "Unknown format"},
      {-33, "Number syntax expected in filename"},
      {-32, "End of file"},
      {-22, "Invalid data found when processing input"},
      {-12, "Not enough memory"},
      {-5, "I/O error"},
      {-2, "No such file or directory"},
      {AVERROR_INVALIDDATA, "Invalid data found when processing input"},
      {AVERROR_EOF, "End of file"},
      {AVERROR(ENOENT), "No such file or directory"},
      {AVERROR(EIO), "I/O error"},
      {AVERROR(ENOMEM), "Not enough memory"},
      {AVERROR(EINVAL), "Invalid data found when processing input"},
      {AVERROR_DEMUXER_NOT_FOUND, "Unknown format"},
      {AVERROR(EILSEQ), "Unknown format"},
      {AVERROR_PROTOCOL_NOT_FOUND, "Unsupported network protocol"},
      {AVERROR_PATCHWELCOME, "Not yet implemented in FFmpeg"},
      {AVERROR(ENOSPC), "No space left on device"},
      {AVERROR(EACCES), "Permission denied"},
      {AVERROR_EXIT, "stopped"},
      {-7, "Error number -7 occurred"},
      {0, "Error number 0 occurred"},
  };
  // Plain negative numbers and the named AVERROR forms must give the same texts. Several codes
  // share one text: EINVAL shares the invalid-data text and EILSEQ the unknown-format text. A code
  // with no entry, 0 included, falls back to "Error number N occurred".
  for (const auto& c : cases) EXPECT_EQ(LibraryErrorText(c.code), c.text) << c.code;
  // The path is expected verbatim, spaces kept, before a colon and the library text.
  EXPECT_EQ(ErrorText("/tmp/a b.avi", -2), "/tmp/a b.avi: No such file or directory");
}

TEST(MediaTexts, MediaKindNames) {
  const char* names[] = {"Video", "Audio", "Data", "Subtitle", "Attachment"};
  // Kinds 0 to 4 have names; anything outside that range, on either side, is "Unknown".
  for (int kind = 0; kind < 5; ++kind) EXPECT_EQ(MediaKindName(kind), names[kind]);
  EXPECT_EQ(MediaKindName(-1), "Unknown");
  EXPECT_EQ(MediaKindName(5), "Unknown");
}

TEST(MediaTexts, CodecText) {
  // A codec the library has: name and long name.
  EXPECT_EQ(CodecText(AV_CODEC_ID_MPEG4, 0, false), "mpeg4(MPEG-4 part 2)");
  // The transport stream pseudo codec has neither decoder nor encoder.
  EXPECT_EQ(CodecText(AV_CODEC_ID_MPEG2TS, 0, false), "mpeg2ts");
  // A decode-only codec asked for its encoder falls back to the codec's registered name.
  ASSERT_EQ(avcodec_find_encoder(AV_CODEC_ID_VP6), nullptr);
  // Asked for the encoder when there is none, the text is the bare name; asked for the decoder,
  // the long name follows in parentheses.
  EXPECT_EQ(CodecText(AV_CODEC_ID_VP6, 0, true), "vp6");
  EXPECT_NE(CodecText(AV_CODEC_ID_VP6, 0, false).find("vp6("), std::string::npos);

  // No codec at all: the tag decides.
  EXPECT_EQ(CodecText(AV_CODEC_ID_NONE, MKTAG('X', 'V', 'I', 'D'), false), "XVID / 0x44495658");
  // MKTAG puts the first character in the lowest byte, so " ~aZ" reads as 0x5A617E20. A tag of
  // printable characters shows as text, then uppercase hex.
  EXPECT_EQ(CodecText(AV_CODEC_ID_NONE, MKTAG(' ', '~', 'a', 'Z'), false), " ~aZ / 0x5A617E20");
  // A zero byte or 0x7F makes the tag unprintable; then only hex is expected, in lowercase and
  // without leading zeros.
  EXPECT_EQ(CodecText(AV_CODEC_ID_NONE, MKTAG('A', 'B', 'C', 0), false), "0x434241");
  EXPECT_EQ(CodecText(AV_CODEC_ID_NONE, MKTAG('A', 'B', 0x7F, 'D'), false), "0x447f4241");
  // A small tag is padded to at least four hex digits.
  EXPECT_EQ(CodecText(AV_CODEC_ID_NONE, 1, false), "0x0001");

  // The parameter and context forms read the same fields.
  CodecContextPtr ctx(avcodec_alloc_context3(nullptr));
  ASSERT_TRUE(ctx);
  ctx->codec_id = AV_CODEC_ID_NONE;
  ctx->codec_tag = MKTAG('D', 'I', 'V', '3');
  // With no codec id the context's codec_tag decides, as in the tag cases above.
  EXPECT_EQ(CodecText(ctx.get(), false), "DIV3 / 0x33564944");
  std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> par(
      avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
  ASSERT_TRUE(par);
  par->codec_id = AV_CODEC_ID_PCM_S16LE;
  // A parameters object with a known id gives the name and long name, as the id form does.
  EXPECT_EQ(CodecText(par.get(), true), "pcm_s16le(PCM signed 16-bit little-endian)");
}

TEST(MediaTexts, MetadataValueMatchesKeyExactly) {
  AVDictionary* raw = nullptr;
  // AV_DICT_MATCH_CASE keeps "Title" and "title" as two entries instead of letting one overwrite
  // the other.
  av_dict_set(&raw, "Title", "upper", AV_DICT_MATCH_CASE);
  av_dict_set(&raw, "title", "lower", AV_DICT_MATCH_CASE);
  av_dict_set(&raw, "titles", "longer", AV_DICT_MATCH_CASE);
  std::unique_ptr<AVDictionary, DictionaryDeleter> dict(raw);
  EXPECT_EQ(MetadataValue(dict.get(), "Title", "-"), "upper");
  EXPECT_EQ(MetadataValue(dict.get(), "title", "-"), "lower");
  // Lookup is exact: a different case or a prefix of a stored key gives the default.
  EXPECT_EQ(MetadataValue(dict.get(), "TITLE", "-"), "-");
  EXPECT_EQ(MetadataValue(dict.get(), "titl", "-"), "-");
  // A null dictionary gives the default.
  EXPECT_EQ(MetadataValue(nullptr, "title", "none"), "none");
}

TEST(MediaTexts, ReadWholeFile) {
  // The bytes include an embedded NUL and a 0xFF, so a read that stops at a zero byte would fail.
  const std::string bytes("ab\0cd\xff", 6);
  const std::string path = testing::WriteBytes(testing::TestMediaDir() + "/whole.bin", bytes);
  TWholeFile file = ReadWholeFile(path);
  EXPECT_EQ(file.Status, 0);
  EXPECT_EQ(file.Data, bytes);
  // A terminator must follow the six bytes when the data is read through c_str.
  EXPECT_EQ(file.Data.c_str()[6], '\0');

  TWholeFile missing = ReadWholeFile(testing::TestMediaDir() + "/no such file");
  // A missing file gives Status -1 and no data.
  EXPECT_EQ(missing.Status, -1);
  EXPECT_TRUE(missing.Data.empty());
}

// A frame with its own buffers; align 1 keeps line sizes at width * bytes per pixel.
FramePtr MakeFrame(AVPixelFormat format, int width, int height, int align) {
  FramePtr frame(av_frame_alloc());
  frame->format = format;
  frame->width = width;
  frame->height = height;
  // A failed buffer allocation returns null, which callers check with ASSERT_TRUE; align 0 lets
  // the library choose the alignment.
  if (av_frame_get_buffer(frame.get(), align) < 0) return nullptr;
  return frame;
}

void FillBgrPattern(AVFrame* frame) {
  for (int y = 0; y < frame->height; ++y) {
    uint8_t* row = frame->data[0] + y * frame->linesize[0];
    for (int x = 0; x < frame->width; ++x) {
      // Each channel is a different function of the position, wrapping at 256 through the cast, so
      // a swapped channel or a shifted row or column shows at its pixel.
      row[3 * x] = static_cast<uint8_t>(x);
      row[3 * x + 1] = static_cast<uint8_t>(y);
      row[3 * x + 2] = static_cast<uint8_t>(x ^ y);
    }
  }
}

void ExpectBitmapHoldsPattern(const TBitmap& bitmap) {
  for (int y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* row = bitmap.ScanLine(y);
    for (int x = 0; x < bitmap.Width(); ++x) {
      ASSERT_EQ(row[3 * x], static_cast<uint8_t>(x)) << x << "," << y;
      ASSERT_EQ(row[3 * x + 1], static_cast<uint8_t>(y)) << x << "," << y;
      ASSERT_EQ(row[3 * x + 2], static_cast<uint8_t>(x ^ y)) << x << "," << y;
    }
  }
}

TEST(BitmapConverter, MatchingLayoutIsUsedDirectlyOtherwiseConverted) {
  TBitmapConverter converter;
  EXPECT_EQ(converter.Bitmap(), nullptr);

  // At 640 pixels a row is 1920 bytes, already a multiple of four, so with align 1 the frame's
  // line size equals the bitmap's.
  FramePtr even = MakeFrame(AV_PIX_FMT_BGR24, 640, 480, 1);
  ASSERT_TRUE(even);
  ASSERT_EQ(even->linesize[0], TBitmap::BytesPerLineFor(640));
  FillBgrPattern(even.get());
  ASSERT_TRUE(converter.PictureToBitmap(even.get()));
  // The frame is used directly only for this matching layout.
  EXPECT_TRUE(converter.UsedPictureDirectly());
  ASSERT_NE(converter.Bitmap(), nullptr);
  EXPECT_EQ(converter.Bitmap()->Width(), 640);
  EXPECT_EQ(converter.Bitmap()->Height(), 480);
  ExpectBitmapHoldsPattern(*converter.Bitmap());

  // Odd width: rows of 1923 bytes do not match the bitmap's padded 1924.
  FramePtr odd = MakeFrame(AV_PIX_FMT_BGR24, 641, 480, 1);
  ASSERT_TRUE(odd);
  FillBgrPattern(odd.get());
  ASSERT_TRUE(converter.PictureToBitmap(odd.get()));
  EXPECT_FALSE(converter.UsedPictureDirectly());
  EXPECT_EQ(converter.Bitmap()->Width(), 641);
  ExpectBitmapHoldsPattern(*converter.Bitmap());

  // Even size but line size padded beyond the bitmap's row: converted as well.
  FramePtr padded = MakeFrame(AV_PIX_FMT_BGR24, 322, 240, 64);
  ASSERT_TRUE(padded);
  ASSERT_NE(padded->linesize[0], TBitmap::BytesPerLineFor(322));
  FillBgrPattern(padded.get());
  ASSERT_TRUE(converter.PictureToBitmap(padded.get()));
  EXPECT_FALSE(converter.UsedPictureDirectly());
  ExpectBitmapHoldsPattern(*converter.Bitmap());

  // A null picture is refused.
  EXPECT_FALSE(converter.PictureToBitmap(nullptr));
  converter.Reset();
  // Reset drops the bitmap, leaving the converter as it was when built.
  EXPECT_EQ(converter.Bitmap(), nullptr);
}

// Fills a YUV 4:2:0 picture: left half red, right half blue (BT.601 limited range).
void FillRedBlue(AVFrame* frame) {
  for (int y = 0; y < frame->height; ++y) {
    for (int x = 0; x < frame->width; ++x) {
      // Luma 81 belongs to red and 41 to blue; the chroma loop below sets the matching U and V.
      frame->data[0][y * frame->linesize[0] + x] = x < frame->width / 2 ? 81 : 41;
    }
  }
  for (int y = 0; y < frame->height / 2; ++y) {
    for (int x = 0; x < frame->width / 2; ++x) {
      // The chroma planes are half width, so chroma x below width/4 covers the left half of the
      // luma plane. At 160 pixels that is chroma x below 40, which is luma x below 80.
      const bool left = x < frame->width / 4;
      frame->data[1][y * frame->linesize[1] + x] = left ? 90 : 240;
      frame->data[2][y * frame->linesize[2] + x] = left ? 240 : 110;
    }
  }
}

// Compares a bitmap pixel with 0xRRGGBB within a tolerance per channel.
::testing::AssertionResult PixelNear(const TBitmap& bitmap, int x, int y, uint32_t rgb, int tolerance) {
  const uint8_t* p = bitmap.ScanLine(y) + 3 * x;
  // Splits the wanted colour into the bitmap's byte order, blue first: 0xFF0000 gives {0, 0, 255}.
  const int want[3] = {static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                       static_cast<int>((rgb >> 16) & 0xFF)};
  for (int c = 0; c < 3; ++c) {
    if (std::abs(p[c] - want[c]) > tolerance) {
      return ::testing::AssertionFailure()
             << "pixel " << x << "," << y << " BGR " << int(p[0]) << "," << int(p[1]) << ","
             << int(p[2]) << " far from " << std::hex << rgb;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(BitmapConverter, YuvRoundTripThroughBitmapToPicture) {
  TBitmapConverter converter;
  FramePtr frame = MakeFrame(AV_PIX_FMT_YUV420P, 160, 120, 0);
  ASSERT_TRUE(frame);
  // Nothing has been converted yet, so there is no picture to write back into.
  EXPECT_FALSE(converter.BitmapToPicture(frame.get())) << "nothing converted yet";
  FillRedBlue(frame.get());

  ASSERT_TRUE(converter.PictureToBitmap(frame.get()));
  // A YUV frame is never used directly.
  EXPECT_FALSE(converter.UsedPictureDirectly());
  TBitmap& bitmap = *converter.Bitmap();
  EXPECT_TRUE(PixelNear(bitmap, 20, 60, 0xFF0000, 8));
  EXPECT_TRUE(PixelNear(bitmap, 140, 60, 0x0000FF, 8));

  // Draw a green square on the bitmap as a frame hook would, and write it back.
  for (int y = 40; y < 80; ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int x = 60; x < 100; ++x) {
      row[3 * x] = 0;
      row[3 * x + 1] = 255;
      row[3 * x + 2] = 0;
    }
  }
  // Writes the edited bitmap back into the same frame that was converted.
  ASSERT_TRUE(converter.BitmapToPicture(frame.get()));
  // The picture itself now carries the square: convert it afresh.
  TBitmapConverter check;
  ASSERT_TRUE(check.PictureToBitmap(frame.get()));
  // The square covers x 60 to 99 and y 40 to 79, so (80, 60) lies inside it and the other three
  // points lie outside. The tolerance widens to 12 because the colours pass through 4:2:0 twice.
  EXPECT_TRUE(PixelNear(*check.Bitmap(), 80, 60, 0x00FF00, 12));
  EXPECT_TRUE(PixelNear(*check.Bitmap(), 20, 60, 0xFF0000, 12));
  EXPECT_TRUE(PixelNear(*check.Bitmap(), 140, 60, 0x0000FF, 12));
  EXPECT_TRUE(PixelNear(*check.Bitmap(), 40, 10, 0xFF0000, 12));

  // A picture of another size is not the one last converted.
  FramePtr other = MakeFrame(AV_PIX_FMT_YUV420P, 162, 120, 0);
  ASSERT_TRUE(other);
  // Only the picture last converted takes the bitmap back, and a frame 162 wide is not that
  // picture.
  EXPECT_FALSE(converter.BitmapToPicture(other.get()));
}

TEST(BitmapConverter, DirectPictureGetsBitmapBackExactly) {
  TBitmapConverter converter;
  FramePtr frame = MakeFrame(AV_PIX_FMT_BGR24, 64, 32, 1);
  ASSERT_TRUE(frame);
  FillBgrPattern(frame.get());
  ASSERT_TRUE(converter.PictureToBitmap(frame.get()));
  ASSERT_TRUE(converter.UsedPictureDirectly());
  // Fill takes 0xRRGGBB, so each pixel must read 0x56, 0x34, 0x12 in the frame's blue-first order.
  converter.Bitmap()->Fill(0x123456);
  ASSERT_TRUE(converter.BitmapToPicture(frame.get()));
  for (int y = 0; y < 32; ++y) {
    const uint8_t* row = frame->data[0] + y * frame->linesize[0];
    for (int x = 0; x < 64; ++x) {
      ASSERT_EQ(row[3 * x], 0x56);
      ASSERT_EQ(row[3 * x + 1], 0x34);
      ASSERT_EQ(row[3 * x + 2], 0x12);
    }
  }
}

}  // namespace
}  // namespace orvo
