// Every profile of the shipped catalogue, with the settings the first start writes, converts a
// clip with pictures and sound the way the program's Start does: the container, codecs, picture
// size, frame rate, sample rate and channels are the profile's default choices, and the file
// decodes to its end with the clip's duration.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "app/BatchConversion.h"
#include "app/FileList.h"
#include "app/GlobalUnit.h"
#include "app/ProfileCatalogue.h"
#include "app/ProfileEditor.h"
#include "app/SettingsStore.h"
#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "binding/av_handles.h"
#include "platform/main_thread.h"
#include "support/app_fixture.h"
#include "support/profile_run.h"
#include "support/read_back.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using testing::DemuxerOf;
using testing::ProfileRun;

using namespace std::chrono_literals;

// One row per profile of the first three catalogue categories, giving only what the read-back can
// check against a fixed value: the demuxer name and the two codec IDs. Size, rate and channels are
// checked against the settings file instead.
struct TProfileOutput {
  int Code;
  const char* Container;  // the demuxer that reads the file back
  AVCodecID Video;        // AV_CODEC_ID_NONE: sound only
  AVCodecID Audio;
};

// The order and count must equal the catalogue's listing of categories 0, 1 and 2 exactly, because
// CoverTheWholeCatalogue compares the two code lists element by element. The mov family's
// container string is the single comma-joined demuxer name that reading back reports.
const TProfileOutput kOutputs[] = {
    {0, "flv", AV_CODEC_ID_FLV1, AV_CODEC_ID_MP3},
    {1, "swf", AV_CODEC_ID_FLV1, AV_CODEC_ID_MP3},
    {100, "mpeg", AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MP2},
    {101, "mpeg", AV_CODEC_ID_MPEG2VIDEO, AV_CODEC_ID_MP2},
    {102, "mov,mp4,m4a,3gp,3g2,mj2", AV_CODEC_ID_MPEG4, AV_CODEC_ID_AAC},
    {103, "mov,mp4,m4a,3gp,3g2,mj2", AV_CODEC_ID_H264, AV_CODEC_ID_AAC},
    {104, "avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3},
    {105, "asf", AV_CODEC_ID_WMV2, AV_CODEC_ID_WMAV2},
    {106, "avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3},
    {107, "avi", AV_CODEC_ID_MPEG4, AV_CODEC_ID_MP3},
    {108, "dv", AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_PCM_S16LE},
    {109, "dv", AV_CODEC_ID_DVVIDEO, AV_CODEC_ID_PCM_S16LE},
    {200, "mp3", AV_CODEC_ID_NONE, AV_CODEC_ID_MP3},
    {201, "aac", AV_CODEC_ID_NONE, AV_CODEC_ID_AAC},
    {202, "mov,mp4,m4a,3gp,3g2,mj2", AV_CODEC_ID_NONE, AV_CODEC_ID_AAC},
    {203, "asf", AV_CODEC_ID_NONE, AV_CODEC_ID_WMAV2},
    {204, "wav", AV_CODEC_ID_NONE, AV_CODEC_ID_PCM_S16LE},
    {205, "ogg", AV_CODEC_ID_NONE, AV_CODEC_ID_VORBIS},
    {206, "ac3", AV_CODEC_ID_NONE, AV_CODEC_ID_AC3},
};

// Lets gtest name a failing parameter as "profile 104" instead of dumping the struct's bytes.
void PrintTo(const TProfileOutput& output, std::ostream* os) { *os << "profile " << output.Code; }

class ProfileConvertTest : public ProfileRun,
                           public ::testing::WithParamInterface<TProfileOutput> {
 protected:
  static const std::string& Clip() {
    return testing::MediaOnce("profiles-clip.avi", testing::AviClip(320, 240, 2.0));
  }
};

// The expected picture size, frame rate, sample rate and channel count are read from the settings
// file left at SettingsPath after the run, so a wrong first-start value still fails when the
// encoder does not honour it.
TEST_P(ProfileConvertTest, DefaultChoicesOfTheFirstStart) {
  const TProfileOutput& expected = GetParam();
  const std::string output = Convert(Clip(), expected.Code);
  ASSERT_FALSE(output.empty());
  const std::string section = FormatSection(expected.Code);
  TIniFile settings(SettingsPath());
  EXPECT_EQ(DemuxerOf(output), expected.Container);
  const testing::TFileRead read = testing::ReadBack(output);
  ASSERT_TRUE(read.Opened) << read.Error;

  const testing::TStreamRead* video = read.Find(AVMEDIA_TYPE_VIDEO);
  // Sound-only profiles must produce no video stream at all, not an empty one.
  if (expected.Video == AV_CODEC_ID_NONE) {
    EXPECT_EQ(video, nullptr);
  } else {
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Codec, expected.Video);
    const std::string size = settings.ReadString(section, "paraVideoSize", "");
    // The stored size is compared as text, so 320 by 240 must be stored exactly as "320x240".
    EXPECT_EQ(std::to_string(video->Width) + "x" + std::to_string(video->Height), size);
    // atof gives 0 for empty or unparsable text, which the next assertion stops before the rate
    // comparison. 1 / Interval turns a frame interval of 0.04 s into 25 frames per second.
    const double rate = std::atof(settings.ReadString(section, "paraFrameRate", "").c_str());
    ASSERT_GT(rate, 0);
    EXPECT_NEAR(1.0 / video->Interval(), rate, 0.05);
    EXPECT_NEAR(video->Duration(), 2.0, 0.1);
    EXPECT_EQ(video->Errors, 0);
  }
  const testing::TStreamRead* audio = read.Find(AVMEDIA_TYPE_AUDIO);
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->Codec, expected.Audio);
  // Sample rate and channels are compared as decimal text, e.g. 44100 with "44100".
  EXPECT_EQ(std::to_string(audio->SampleRate),
            settings.ReadString(section, "paraSampleRate", ""));
  EXPECT_EQ(std::to_string(audio->Channels), settings.ReadString(section, "paraChannel", ""));
  EXPECT_NEAR(audio->Duration(), 2.0, 0.15);
  EXPECT_EQ(audio->Errors, 0);
}

// Parameter names must be alphanumeric, so each case is named by its code, as in "Code104".
INSTANTIATE_TEST_SUITE_P(AllProfiles, ProfileConvertTest, ::testing::ValuesIn(kOutputs),
                         [](const ::testing::TestParamInfo<TProfileOutput>& info) {
                           return "Code" + std::to_string(info.param.Code);
                         });

// Fails when a profile is added to or removed from these categories without a matching kOutputs
// row, or when the rows are out of order.
TEST(ProfileOutputsTest, CoverTheWholeCatalogue) {
  std::vector<int> codes;
  for (const TProfileOutput& output : kOutputs) codes.push_back(output.Code);
  // The first three categories; the modern ones have their own conversions.
  std::vector<int> listed;
  for (int category : {0, 1, 2})
    for (const TProfileName& profile : CategoryProfiles(category)) listed.push_back(profile.Code);
  EXPECT_EQ(codes, listed);
}

// What a written file's first video stream says of itself, as a player finds it.
struct TStoredPicture {
  // Stays false on any failure to open, probe or find a video stream, and also when the stream
  // reports no positive size.
  bool Opened = false;
  int Width = 0, Height = 0;
  AVRational SampleAspect{1, 1};  // square when the file gives none
  int PixelFormat = -1;
  int Profile = -1;
  uint32_t Tag = 0;
  // Width times pixel aspect over height. For example, 720 x 576 with 64/45 gives 1024 / 576 =
  // 16:9, and with 16/15 gives 768 / 576 = 4:3.
  double ShownAspect() const { return Width * av_q2d(SampleAspect) / Height; }
};

// Reads only the container's and stream's parameters, without decoding pictures. Any failure
// returns the default-built picture.
TStoredPicture ReadStoredPicture(const std::string& path) {
  TStoredPicture picture;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return picture;
  // From here the context is owned by input, so each early return closes it.
  InputFormatContextPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return picture;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return picture;
  AVStream* stream = input->streams[index];
  const AVCodecParameters* par = stream->codecpar;
  picture.Opened = par->width > 0 && par->height > 0;
  picture.Width = par->width;
  picture.Height = par->height;
  // Gives 0/1 when neither the stream nor the codec states an aspect, and the check then keeps the
  // square default.
  const AVRational sar = av_guess_sample_aspect_ratio(input.get(), stream, nullptr);
  if (sar.num > 0 && sar.den > 0) picture.SampleAspect = sar;
  picture.PixelFormat = par->format;
  picture.Profile = par->profile;
  picture.Tag = par->codec_tag;
  return picture;
}

// The bright part of a picture's luma (the clip is white, the bars black): columns and rows
// whose mean is above mid grey.
struct TBrightPart {
  int Width = 0, Height = 0;
};
// A column counts when its mean luma is above 128, i.e. its sum exceeds 128 × height (73728 for
// 576 rows); rows are counted the same way. Luma must be packed at width bytes per row. A
// too-short buffer or a non-positive size yields 0 x 0. The 64-bit sums cannot overflow for any
// frame size used here.
TBrightPart BrightPart(const std::vector<uint8_t>& luma, int width, int height) {
  TBrightPart part;
  if (width <= 0 || height <= 0 || luma.size() < size_t(width) * size_t(height)) return part;
  for (int x = 0; x < width; ++x) {
    int64_t sum = 0;
    for (int y = 0; y < height; ++y) sum += luma[size_t(y) * size_t(width) + size_t(x)];
    if (sum > int64_t(128) * height) ++part.Width;
  }
  for (int y = 0; y < height; ++y) {
    int64_t sum = 0;
    for (int x = 0; x < width; ++x) sum += luma[size_t(y) * size_t(width) + size_t(x)];
    if (sum > int64_t(128) * width) ++part.Height;
  }
  return part;
}

// One picture-shape case: the profile, an optional zoom written before conversion, and the shapes
// the frame and the white picture must show.
struct TShapeCase {
  int Code;
  const char* Zoom;    // stored for the profile; nullptr: what the first start stored
  double FrameShape;   // the whole frame as shown; 0: any (square-pixel profiles)
  double PictureShape; // the source's picture as shown inside the bars
  bool DvdSource = false;  // 720 x 576 shown as 16:9 instead of 640 x 360 square pixels
};

void PrintTo(const TShapeCase& c, std::ostream* os) {
  *os << "profile " << c.Code << " zoom " << (c.Zoom ? c.Zoom : "(first start)")
      << (c.DvdSource ? " from 16:9 720 x 576" : "");
}

constexpr double kWide = 16.0 / 9.0;
constexpr double kNarrow = 4.0 / 3.0;

// Letterboxed cases keep a 16:9 picture inside a 4:3 frame. "full" stretches the picture over a
// frame flagged 16:9, and "pan" cuts it to 4:3.
const TShapeCase kShapes[] = {
    {0, nullptr, 0, kWide},           // FLV, 320 x 240: bars above and below
    {103, nullptr, 0, kWide},         // H.264, 640 x 480
    {101, nullptr, kNarrow, kWide},   // MPEG-2, 720 x 576 shown as 4:3, letterboxed
    {108, nullptr, kNarrow, kWide},   // DV NTSC, 720 x 480 shown as 4:3, letterboxed
    {109, nullptr, kNarrow, kWide},   // DV PAL, 720 x 576
    {101, "full", kWide, kWide},      // the whole frame, shown as 16:9
    {108, "full", kWide, kWide},
    {109, "pan", kNarrow, kNarrow},   // cut to 4:3 and shown so
    {101, nullptr, kNarrow, kWide, true},
};

class ProfileShapeTest : public ProfileRun, public ::testing::WithParamInterface<TShapeCase> {
 protected:
  // 16:9 with square pixels, one bright colour so that bars and picture tell apart.
  static const std::string& WideClip() {
    testing::TestMediaSpec spec = testing::AviClip(640, 360, 1.0);
    // A single white colour makes BrightPart measure exactly the picture, with the black bars
    // falling below the threshold.
    spec.videoSource = "color=c=white:size=640x360:rate=25:duration=1";
    spec.sampleAspect = {1, 1};
    return testing::MediaOnce("wide-clip.avi", spec);
  }
  static const std::string& DvdClip() {
    testing::TestMediaSpec spec = testing::AviClip(720, 576, 1.0);
    spec.videoSource = "color=c=white:size=720x576:rate=25:duration=1";
    // 64/45 makes 720 x 576 display as 1024 x 576, the same 16:9 shape as the square-pixel clip.
    spec.sampleAspect = {64, 45};
    return testing::MediaOnce("dvd-clip.avi", spec);
  }
};

TEST_P(ProfileShapeTest, PictureKeepsItsShape) {
  const TShapeCase& c = GetParam();
  // The callback writes the zoom into the profile's section only when the case gives one;
  // otherwise the first start's "lbox" applies.
  const std::string output = Convert(c.DvdSource ? DvdClip() : WideClip(), c.Code,
                                     [&](TIniFile& settings) {
    if (c.Zoom) settings.WriteString(FormatSection(c.Code), "paraZoom", c.Zoom);
  });
  ASSERT_FALSE(output.empty());
  const TStoredPicture stored = ReadStoredPicture(output);
  ASSERT_TRUE(stored.Opened) << output;
  // Skipped for cases with FrameShape 0, whose frame shape depends on the profile's stored size.
  if (c.FrameShape > 0) {
    EXPECT_NEAR(stored.ShownAspect() / c.FrameShape, 1.0, 0.02);
  }

  const testing::TFileRead read = testing::ReadBack(output, true);
  ASSERT_TRUE(read.Opened) << read.Error;
  const testing::TStreamRead* video = read.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(video, nullptr);
  ASSERT_FALSE(video->Luma.empty());
  // Uses the middle decoded picture, away from any start or end frames.
  const TBrightPart part = BrightPart(video->Luma[video->Luma.size() / 2], video->Width,
                                      video->Height);
  ASSERT_GT(part.Width, 0);
  ASSERT_GT(part.Height, 0);
  // Bright width times pixel aspect over bright height. Example, profile 101 letterboxed: 720
  // columns at 16/15 show 768 wide, so a 16:9 picture must be 432 rows high, and 768 / 432 = 16/9.
  const double shown = part.Width * av_q2d(stored.SampleAspect) / part.Height;
  EXPECT_NEAR(shown / c.PictureShape, 1.0, 0.02)
      << part.Width << " x " << part.Height << " of " << stored.Width << " x " << stored.Height
      << ", pixel shape " << stored.SampleAspect.num << "/" << stored.SampleAspect.den;
}

INSTANTIATE_TEST_SUITE_P(WideSource, ProfileShapeTest, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<TShapeCase>& info) {
                           // Gives names such as "Code101_full", "Code0_stored" or
                           // "Code101_stored_dvd", so the two 101-without-zoom cases stay
                           // distinct.
                           return "Code" + std::to_string(info.param.Code) + "_" +
                                  (info.param.Zoom ? info.param.Zoom : "stored") +
                                  (info.param.DvdSource ? "_dvd" : "");
                         });

using ProfileFirstStartTest = ProfileRun;

TEST_F(ProfileFirstStartTest, EveryProfileStoresLetterbox) {
  ASSERT_TRUE(WriteFirstStartSettings(SettingsPath(), TGlobalObject::FindFormatFile()));
  const TIniFile settings(SettingsPath());
  for (int code : AllProfileCodes()) {
    // The "(none)" default makes a missing key fail visibly instead of matching an empty value.
    EXPECT_EQ(settings.ReadString(FormatSection(code), "paraZoom", "(none)"), "lbox")
        << "profile " << code;
  }
}

TEST_F(ProfileFirstStartTest, RepairKeepsTheStoredZoom) {
  {
    TIniFile settings(SettingsPath());
    settings.WriteString(FormatSection(103), "paraZoom", "pan");  // no encoder: repaired
  }
  WriteFirstStartSettings(SettingsPath(), TGlobalObject::FindFormatFile());
  const TIniFile settings(SettingsPath());
  EXPECT_FALSE(settings.ReadString(FormatSection(103), "paraVideoEncoder", "").empty());
  EXPECT_EQ(settings.ReadString(FormatSection(103), "paraZoom", ""), "pan");
  EXPECT_EQ(settings.ReadString(FormatSection(101), "paraZoom", ""), "lbox");
}

#ifdef AV_PROFILE_H264_HIGH
// Uses the AV_PROFILE_ names when the headers define them, the FF_PROFILE_ names otherwise. The
// list holds the 8-bit H.264 profiles an output may carry.
constexpr int kH264Profiles8Bit[] = {AV_PROFILE_H264_CONSTRAINED_BASELINE, AV_PROFILE_H264_MAIN,
                                     AV_PROFILE_H264_HIGH};
#else
constexpr int kH264Profiles8Bit[] = {FF_PROFILE_H264_CONSTRAINED_BASELINE, FF_PROFILE_H264_MAIN,
                                     FF_PROFILE_H264_HIGH};
#endif

TEST_F(ProfileRun, TenBitSourceGivesEightBitPictures) {
  testing::TestMediaSpec spec = testing::AviClip(320, 240, 1.0);
  spec.container = "matroska";
  spec.videoEncoder = "ffv1";
  spec.pixelFormat = "yuv420p10le";
  const std::string& clip = testing::MediaOnce("ten-bit.mkv", spec);
  // Confirms the source really is 10-bit, so that an 8-bit result proves a conversion took place.
  ASSERT_EQ(ReadStoredPicture(clip).PixelFormat, AV_PIX_FMT_YUV420P10LE);

  for (int code : {103, 102}) {
    SCOPED_TRACE("profile " + std::to_string(code));
    // Each profile starts with no output folder and no settings file, so it converts with fresh
    // first-start settings.
    std::filesystem::remove_all(PathIn("out"));
    std::filesystem::remove(SettingsPath());
    const std::string output = Convert(clip, code);
    ASSERT_FALSE(output.empty());
    const TStoredPicture stored = ReadStoredPicture(output);
    ASSERT_TRUE(stored.Opened);
    EXPECT_EQ(stored.PixelFormat, AV_PIX_FMT_YUV420P)
        << av_get_pix_fmt_name(static_cast<AVPixelFormat>(stored.PixelFormat));
    if (code == 103) {
      EXPECT_NE(std::find(std::begin(kH264Profiles8Bit), std::end(kH264Profiles8Bit),
                          stored.Profile),
                std::end(kH264Profiles8Bit))
          << "profile " << stored.Profile;
    }
  }
}

TEST_F(ProfileRun, DivxStoresItsFourCC) {
  const std::string& clip =
      testing::MediaOnce("profiles-clip.avi", testing::AviClip(320, 240, 2.0));
  const std::string output = Convert(clip, 106);
  ASSERT_FALSE(output.empty());
  const TStoredPicture stored = ReadStoredPicture(output);
  ASSERT_TRUE(stored.Opened);
  char tag[5] = {};
  // The codec tag holds its first character in the lowest byte, so shifting by 0, 8, 16 and 24
  // rebuilds the four characters; tag[4] stays 0 as the terminator.
  for (int i = 0; i < 4; ++i) tag[i] = char((stored.Tag >> (8 * i)) & 0xff);
  EXPECT_STREQ(tag, "DX50");
  // The other MPEG-4 profiles keep the container's usual tag.
  std::filesystem::remove_all(PathIn("out"));
  std::filesystem::remove(SettingsPath());
  const TStoredPicture plain = ReadStoredPicture(Convert(clip, 104));
  // Profile 104 writes the same MPEG-4 video into AVI, so only the tag tells the two apart.
  EXPECT_NE(plain.Tag, stored.Tag);
}

}  // namespace
}  // namespace orvo
