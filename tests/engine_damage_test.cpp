// Damaged and changing inputs convert to their end: a damaged packet in the middle of a file, a
// picture size that changes inside a stream, and stamps that jump or are damaged. The outputs are
// read back with the libraries and must last about as long as their inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "binding/FFmpegLoader.h"
#include "engine/FFmpeg.h"
#include "support/read_back.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using testing::MediaPath;
using testing::TestMediaSpec;
using TOptionList = std::vector<std::pair<std::string, std::string>>;

constexpr double kSeconds = 4.0;  // every source's length

// Converts one input into one output; "" when the run ends normally, else the failure.
std::string Convert(const std::string& input, const TOptionList& options,
                    const std::string& output) {
  TCustomFFmpeg engine;
  engine.DispatchOption("v", "-1");
  if (!engine.OpenInputFile(input)) return "input refused: " + engine.LastErrorText();
  for (const auto& [name, value] : options) engine.DispatchOption(name, value);
  if (engine.OpenOutputFile(output, false) < 1) return "output refused: " + engine.LastErrorText();
  std::string failure;
  try {
    engine.Transcode();
  } catch (const FFmpegException& e) {
    failure = e.what();
  }
  engine.CloseFiles();
  return failure;
}

// The picture and sound lengths of a written file, s (0: no such stream).
struct TLengths {
  double video = 0;
  double audio = 0;
  int width = 0, height = 0;
  bool oneSize = true;
};

TLengths Lengths(const std::string& path) {
  TLengths lengths;
  const testing::TFileRead read = testing::ReadBack(path);
  EXPECT_TRUE(read.Opened) << path << ": " << read.Error;
  if (const testing::TStreamRead* video = read.Find(AVMEDIA_TYPE_VIDEO)) {
    lengths.video = video->Duration();
    lengths.width = video->Width;
    lengths.height = video->Height;
  }
  if (const testing::TStreamRead* audio = read.Find(AVMEDIA_TYPE_AUDIO))
    lengths.audio = audio->Duration();
  const testing::TVideoRead first = testing::ReadFirstVideo(path);
  lengths.oneSize = first.Width == lengths.width && first.Height == lengths.height;
  return lengths;
}

// A copy of `source` whose first PES header of stream `streamId` (0xE0 pictures, 0xC0 sound)
// past the middle of the file has its five stamp bytes overwritten: they say `shift` seconds
// more than they did. Both MPEG-1 (program stream) and MPEG-2 (transport stream) headers.
std::string DamagedStampCopy(const std::string& source, const std::string& name, int streamId,
                             double shift) {
  std::string bytes = testing::ReadBytes(source);
  const std::string start{'\0', '\0', '\1', char(streamId)};
  const size_t header = bytes.find(start, bytes.size() / 2);
  if (header == std::string::npos) throw std::runtime_error("no PES header past the middle");
  size_t at = header + 6;
  if ((uint8_t(bytes[at]) & 0xC0) == 0x80) {
    at += 3;  // MPEG-2: flags and header length come first
  } else {
    while (uint8_t(bytes[at]) == 0xFF) ++at;  // MPEG-1: stuffing, buffer size, then the stamp
    if ((uint8_t(bytes[at]) & 0xC0) == 0x40) at += 2;
  }
  const uint8_t marker = uint8_t(bytes[at]) & 0xF0;
  if (marker != 0x20 && marker != 0x30) throw std::runtime_error("no stamp in the PES header");
  const uint64_t stamp = (uint64_t(uint8_t(bytes[at]) & 0x0E) << 29) |
                         (uint64_t(uint8_t(bytes[at + 1])) << 22) |
                         (uint64_t(uint8_t(bytes[at + 2]) >> 1) << 15) |
                         (uint64_t(uint8_t(bytes[at + 3])) << 7) | (uint64_t(uint8_t(bytes[at + 4])) >> 1);
  const uint64_t pts = uint64_t(int64_t(stamp) + std::llround(shift * 90000));
  bytes[at] = char(marker | ((pts >> 29) & 0x0E) | 1);
  bytes[at + 1] = char(pts >> 22);
  bytes[at + 2] = char(((pts >> 14) & 0xFE) | 1);
  bytes[at + 3] = char(pts >> 7);
  bytes[at + 4] = char(((pts << 1) & 0xFE) | 1);
  return testing::WriteBytes(MediaPath(name), bytes);
}

// How far the last picture of `output` is from the last one of `source`, as the mean absolute
// luma difference: the output's region at (left, top) of the source's aspect, `mirrored` when
// flipped left to right, against the source picture scaled to it (nearest pixel).
double LastPictureDifference(const std::string& source, const std::string& output, int left,
                             int top, bool mirrored) {
  const testing::TFileRead in = testing::ReadBack(source, true);
  const testing::TFileRead out = testing::ReadBack(output, true);
  const testing::TStreamRead* a = in.Find(AVMEDIA_TYPE_VIDEO);
  const testing::TStreamRead* b = out.Find(AVMEDIA_TYPE_VIDEO);
  if (!a || !b || a->Luma.empty() || b->Luma.empty()) return 255;
  const std::vector<uint8_t>& from = a->Luma.back();
  const std::vector<uint8_t>& to = b->Luma.back();
  const int width = b->Width - 2 * left;
  const int height = b->Height - 2 * top;
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      int sx = x * a->Width / width;
      if (mirrored) sx = a->Width - 1 - sx;
      const int sy = y * a->Height / height;
      sum += std::abs(int(to[size_t((y + top) * b->Width + x + left)]) -
                      int(from[size_t(sy * a->Width + sx)]));
    }
  }
  return sum / (double(width) * height);
}

// The outputs a source is converted into: muxer, extension, picture and sound encoders.
struct TTarget {
  const char* format;
  const char* extension;
  const char* video;
  const char* audio;
};
const TTarget kTargets[] = {{"mp4", "mp4", "mpeg4", "aac"},
                            {"matroska", "mkv", "mpeg4", "mp2"},
                            {"avi", "avi", "mpeg4", "mp2"},
                            {"mpeg", "mpg", "mpeg1video", "mp2"}};

// The program stream the damaged copies are made from: MPEG-2 pictures and MP2 sound.
std::string ProgramStreamSource() {
  TestMediaSpec recipe;
  recipe.container = "mpeg";
  recipe.videoEncoder = "mpeg2video";
  recipe.audioEncoder = "mp2";
  recipe.width = 160;
  recipe.height = 120;
  recipe.seconds = kSeconds;
  return testing::MediaOnce("source.mpg", recipe);
}

class EngineDamageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries)); }

  // Converts `input` to every target; each must finish with pictures and sound about as long
  // as the source (the pictures as `videoSeconds` when a gap is kept).
  static void ExpectWholeConversions(const std::string& input, const std::string& name,
                                     double seconds, double tolerance, double videoSeconds = 0) {
    for (const TTarget& target : kTargets) {
      SCOPED_TRACE(target.format);
      const std::string output = MediaPath(name + ".out." + target.extension);
      const std::string failure = Convert(
          input, {{"f", target.format}, {"vcodec", target.video}, {"acodec", target.audio}},
          output);
      ASSERT_EQ(failure, "");
      const TLengths out = Lengths(output);
      std::printf("%s -> %s: video %.3f s, audio %.3f s (input %.3f s)\n", name.c_str(),
                  target.extension, out.video, out.audio, seconds);
      EXPECT_NEAR(out.video, videoSeconds > 0 ? videoSeconds : seconds, tolerance);
      EXPECT_NEAR(out.audio, seconds, tolerance);
    }
  }
};

// ---------------------------------------------------------------------------------------------
// A damaged stamp in the middle, stamps that jump

TEST_F(EngineDamageTest, ProgramStreamWithDamagedMiddleConvertsToTheEnd) {
  const std::string source = ProgramStreamSource();
  // One stamp of the sound or of the pictures in the middle moved back or ahead.
  struct TDamage {
    const char* name;
    int streamId;
    double shift;
  };
  for (const TDamage& damage : {TDamage{"damaged-middle", 0xC0, -1.5},
                                TDamage{"sound-ahead", 0xC0, 0.6},
                                TDamage{"picture-ahead", 0xE0, 1.5},
                                TDamage{"picture-back", 0xE0, -1.5}}) {
    SCOPED_TRACE(damage.name);
    const std::string damaged = DamagedStampCopy(source, std::string(damage.name) + ".mpg",
                                                 damage.streamId, damage.shift);
    ExpectWholeConversions(damaged, damage.name, kSeconds, 0.25);
  }
}

// Graphs that hold everything back to the end of the input (reversed pictures, sound at double
// tempo) take a damaged stamp like any other: the run ends, with the lengths the graphs make.
TEST_F(EngineDamageTest, DamagedInputThroughHoldingGraphsConvertsToTheEnd) {
  const std::string source = ProgramStreamSource();
  for (const int streamId : {0xE0, 0xC0}) {
    SCOPED_TRACE(streamId);
    const std::string damaged =
        DamagedStampCopy(source, "graphs-damaged-" + std::to_string(streamId) + ".mpg", streamId,
                         -1.5);
    const std::string output = MediaPath("graphs-damaged.out.mkv");
    ASSERT_EQ(Convert(damaged,
                      {{"f", "matroska"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"},
                       {"vf", "reverse"}, {"af", "atempo=2"}},
                      output),
              "");
    const TLengths out = Lengths(output);
    EXPECT_NEAR(out.video, kSeconds, 0.25);
    EXPECT_NEAR(out.audio, kSeconds / 2, 0.25);
  }
}

// A transport stream whose stamps jump: by more than the discontinuity threshold, the jump is
// taken out; a smaller gap the stream keeps stays and the pictures fill it. One sound stamp
// damaged back moves nothing.
TEST_F(EngineDamageTest, TransportStreamWithJumpingStampsConvertsToTheEnd) {
  for (const auto& [jump, videoSeconds] : {std::pair{30.0, kSeconds}, std::pair{3.0, kSeconds + 3}}) {
    SCOPED_TRACE(jump);
    TestMediaSpec recipe;
    recipe.container = "mpegts";
    recipe.videoEncoder = "mpeg2video";
    recipe.audioEncoder = "mp2";
    recipe.width = 160;
    recipe.height = 120;
    recipe.seconds = kSeconds;
    recipe.jumpAt = 2.0;
    recipe.jumpSeconds = jump;
    const std::string name = "jump" + std::to_string(int(jump * 10));
    const std::string source = testing::WriteTestMedia(MediaPath(name + ".ts"), recipe);
    ExpectWholeConversions(source, name, kSeconds, 0.25, videoSeconds);
    if (jump == 30.0) {
      SCOPED_TRACE("one sound stamp damaged back");
      recipe.jumpSeconds = 0;
      const std::string plain = testing::WriteTestMedia(MediaPath("plain.ts"), recipe);
      ExpectWholeConversions(DamagedStampCopy(plain, "sound-back.ts", 0xC0, -1.5), "sound-back",
                             kSeconds, 0.25);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// A damaged stamp ahead of the stream: the gap it opens is filled within bounds

TEST_F(EngineDamageTest, DamagedStampAheadNeverGrowsTheOutputPastTheInput) {
  TestMediaSpec recipe;
  recipe.container = "mpegts";
  recipe.videoEncoder = "mpeg2video";
  recipe.width = 160;
  recipe.height = 120;
  recipe.seconds = kSeconds;
  const std::string source = testing::MediaOnce("pictures.ts", recipe);
  // 8 s ahead: below the threshold that takes jumps out, so the video path sees the gap.
  const std::string damaged = DamagedStampCopy(source, "stamp-ahead.ts", 0xE0, 8.0);
  for (const TTarget& target : {kTargets[0], kTargets[2]}) {
    SCOPED_TRACE(target.format);
    const std::string output = MediaPath(std::string("stamp-ahead.") + target.extension);
    ASSERT_EQ(Convert(damaged, {{"f", target.format}, {"vcodec", target.video}}, output), "");
    const testing::TFileRead read = testing::ReadBack(output);
    const testing::TStreamRead* video = read.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_LE(video->Duration(), kSeconds * 1.5);
    EXPECT_LE(video->Frames, int(kSeconds * 25 * 1.5));
    EXPECT_GE(video->Frames, int(kSeconds * 25 * 0.5));
  }
}

// A Matroska cluster (a second or so of pictures) stamped half a minute ahead, in a file whose
// header says it lasts four seconds: the pictures fill no more than the input's length.
TEST_F(EngineDamageTest, DamagedClusterStampFillsNoMoreThanTheInputLasts) {
  TestMediaSpec recipe;
  recipe.container = "matroska";
  recipe.videoEncoder = "mpeg4";
  recipe.width = 160;
  recipe.height = 120;
  recipe.seconds = kSeconds;
  std::string bytes = testing::ReadBytes(testing::MediaOnce("pictures.mkv", recipe));
  // Cluster id, its size (a variable-length number), then the cluster time element.
  const std::string cluster{'\x1F', '\x43', '\xB6', '\x75'};
  const size_t at = bytes.find(cluster, bytes.size() / 2);
  ASSERT_NE(at, std::string::npos);
  const uint8_t sizeMarker = uint8_t(bytes[at + 4]);
  ASSERT_NE(sizeMarker, 0);
  int sizeLength = 1;
  while (!(sizeMarker & (0x80 >> (sizeLength - 1)))) ++sizeLength;
  size_t time = at + 4 + size_t(sizeLength);
  if (uint8_t(bytes[time]) == 0xBF) time += 6;  // the cluster's checksum, which goes unchecked
  ASSERT_EQ(uint8_t(bytes[time]), 0xE7) << "the cluster time follows the size";
  ASSERT_EQ(uint8_t(bytes[time + 1]), 0x82) << "a cluster time of two bytes, ms";
  bytes[time + 2] = '\x7F';  // about 32 s
  const std::string damaged = testing::WriteBytes(MediaPath("cluster-ahead.mkv"), bytes);
  for (const TTarget& target : {kTargets[0], kTargets[2]}) {
    SCOPED_TRACE(target.format);
    const std::string output = MediaPath(std::string("cluster-ahead.") + target.extension);
    ASSERT_EQ(Convert(damaged, {{"f", target.format}, {"vcodec", target.video}}, output), "");
    const testing::TFileRead read = testing::ReadBack(output);
    const testing::TStreamRead* video = read.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_LE(video->Duration(), kSeconds * 1.25);
    EXPECT_LE(video->Frames, int(kSeconds * 25 * 1.25));
  }
}

// ---------------------------------------------------------------------------------------------
// A picture size that changes inside the stream

TEST_F(EngineDamageTest, PictureSizeChangeIsScaledToTheOutputSize) {
  TestMediaSpec recipe;
  recipe.container = "mpegts";
  recipe.videoEncoder = "mpeg2video";
  recipe.audioEncoder = "mp2";
  recipe.width = 160;
  recipe.height = 120;
  recipe.seconds = kSeconds;
  recipe.resizeAt = 2.0;
  recipe.resizeWidth = 96;
  recipe.resizeHeight = 64;
  const std::string source = testing::MediaOnce("resizing.ts", recipe);
  ASSERT_EQ(testing::ReadFirstVideo(source).Width, 160);
  {
    const testing::TFileRead read = testing::ReadBack(source);
    ASSERT_NE(read.Find(AVMEDIA_TYPE_VIDEO), nullptr);
    ASSERT_EQ(read.Find(AVMEDIA_TYPE_VIDEO)->Width, 96) << "the source must change its size";
  }
  struct TCase {
    const char* name;
    TOptionList options;
    int width, height;
    int inset;  // the picture's border in the output; -1: not compared (cropped)
    bool mirrored;
  };
  const TCase cases[] = {
      {"same-size", {}, 160, 120, 0, false},
      {"scaled", {{"s", "128x96"}}, 128, 96, 0, false},
      {"cropped", {{"croptop", "8"}, {"cropbottom", "8"}}, 160, 104, -1, false},
      {"filtered", {{"vf", "hflip"}}, 160, 120, 0, true},
      {"padded", {{"vf", "pad=iw+16:ih+16:8:8"}}, 176, 136, 8, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TOptionList options = c.options;
    options.push_back({"vcodec", "mpeg4"});
    options.push_back({"acodec", "mp2"});
    const std::string output = MediaPath(std::string("resized-") + c.name + ".avi");
    const std::string failure = Convert(source, options, output);
    EXPECT_EQ(failure, "");
    if (!failure.empty()) continue;
    const TLengths out = Lengths(output);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_TRUE(out.oneSize);
    EXPECT_NEAR(out.video, kSeconds, 0.25);
    EXPECT_NEAR(out.audio, kSeconds, 0.25);
    // The pictures after the change are the new ones scaled, not bytes of the wrong size.
    if (c.inset >= 0) {
      EXPECT_LT(LastPictureDifference(source, output, c.inset, c.inset, c.mirrored), 12.0);
    }
  }
}

}  // namespace
}  // namespace orvo
