// The modern profiles (HEVC, VP9, AV1, GIF, FFV1, ProRes and the modern sound formats), constant
// quality, speed presets, "Same as source" sizes and loudness normalisation, through the program's
// batch path on generated clips; and settings files written before these profiles existed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include "app/EncoderControls.h"
#include "app/FileRecord.h"
#include "app/OutputBuilder.h"
#include "app/ProfileCatalogue.h"
#include "app/ProfileEditor.h"
#include "binding/av_handles.h"
#include "support/loudness.h"
#include "support/profile_run.h"
#include "support/read_back.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using testing::DemuxerOf;
using testing::IntegratedLoudness;
using testing::ProfileRun;

// The first video or audio stream's stored parameters, as a player finds them.
struct TStoredStream {
  bool Found = false;
  AVCodecID Codec = AV_CODEC_ID_NONE;
  std::string PixelFormat;
  std::string Tag;  // the FourCC, "" when none is stored
  int Width = 0, Height = 0;
};

TStoredStream StoredStream(const std::string& path, AVMediaType kind) {
  TStoredStream s;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return s;
  InputFormatContextPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return s;
  const int index = av_find_best_stream(input.get(), kind, -1, -1, nullptr, 0);
  if (index < 0) return s;
  const AVCodecParameters* par = input->streams[index]->codecpar;
  s.Found = true;
  s.Codec = par->codec_id;
  if (const char* name = av_get_pix_fmt_name(AVPixelFormat(par->format))) s.PixelFormat = name;
  if (par->codec_tag != 0) {
    char tag[AV_FOURCC_MAX_STRING_SIZE] = {};
    av_fourcc_make_string(tag, par->codec_tag);
    s.Tag = tag;
  }
  s.Width = par->width;
  s.Height = par->height;
  return s;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The top-level boxes of an MP4 file in order.
std::vector<std::string> TopLevelBoxes(const std::string& path) {
  const std::string bytes = FileBytes(path);
  std::vector<std::string> boxes;
  size_t at = 0;
  while (at + 8 <= bytes.size()) {
    auto byte = [&](size_t i) { return uint64_t(uint8_t(bytes[at + i])); };
    uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    if (size == 1 && at + 16 <= bytes.size()) {
      size = 0;
      for (size_t i = 8; i < 16; ++i) size = size << 8 | byte(i);
    }
    boxes.push_back(bytes.substr(at + 4, 4));
    if (size < 8) break;
    at += size;
  }
  return boxes;
}

bool IndexBeforeMedia(const std::string& path) {
  const std::vector<std::string> boxes = TopLevelBoxes(path);
  const auto moov = std::find(boxes.begin(), boxes.end(), "moov");
  const auto mdat = std::find(boxes.begin(), boxes.end(), "mdat");
  return moov != boxes.end() && mdat != boxes.end() && moov < mdat;
}

const std::string& WideClip() {
  testing::TestMediaSpec spec = testing::AviClip(1280, 720, 1.0);
  spec.container = "matroska";
  spec.audioEncoder = "aac";
  spec.sampleRate = 48000;
  return testing::MediaOnce("modern-wide.mkv", spec);
}

const std::string& NarrowClip() {
  testing::TestMediaSpec spec = testing::AviClip(320, 240, 1.0);
  spec.audioEncoder.clear();
  return testing::MediaOnce("modern-narrow.avi", spec);
}

struct TModernOutput {
  int Code;
  const char* Container;  // the demuxer that reads the file back
  AVCodecID Video;        // AV_CODEC_ID_NONE: sound only
  AVCodecID Audio;        // AV_CODEC_ID_NONE: pictures only
  const char* PixelFormat;
  const char* Tag;        // the stored FourCC of the pictures, "" when the container keeps none
  bool IndexFirst;        // an MP4 whose index stands before the media data
  int WideWidth, WideHeight, NarrowWidth, NarrowHeight;  // picture sizes of the two clips
};

void PrintTo(const TModernOutput& output, std::ostream* os) { *os << "profile " << output.Code; }

constexpr char kMp4[] = "mov,mp4,m4a,3gp,3g2,mj2";
constexpr char kMatroska[] = "matroska,webm";

// Every profile's default choices: "Same as source" keeps both clips' sizes; the GIF is 480 wide
// with the height of the clip's shape.
const TModernOutput kModernOutputs[] = {
    {300, kMp4, AV_CODEC_ID_H264, AV_CODEC_ID_AAC, "yuv420p", "avc1", true, 1280, 720, 320, 240},
    {301, kMp4, AV_CODEC_ID_HEVC, AV_CODEC_ID_AAC, "yuv420p", "hvc1", true, 1280, 720, 320, 240},
    {302, kMatroska, AV_CODEC_ID_VP9, AV_CODEC_ID_OPUS, "yuv420p", "", false, 1280, 720, 320, 240},
    {303, kMatroska, AV_CODEC_ID_AV1, AV_CODEC_ID_OPUS, "yuv420p", "", false, 1280, 720, 320, 240},
    {304, "gif", AV_CODEC_ID_GIF, AV_CODEC_ID_NONE, nullptr, "", false, 480, 270, 480, 360},
    {305, kMatroska, AV_CODEC_ID_FFV1, AV_CODEC_ID_FLAC, "yuv420p", "FFV1", false, 1280, 720, 320,
     240},
    {306, "mov,mp4,m4a,3gp,3g2,mj2", AV_CODEC_ID_PRORES, AV_CODEC_ID_PCM_S16LE, "yuv422p10le",
     "apch", false, 1280, 720, 320, 240},
    {400, "ogg", AV_CODEC_ID_NONE, AV_CODEC_ID_OPUS, nullptr, "", false, 0, 0, 0, 0},
    {401, "flac", AV_CODEC_ID_NONE, AV_CODEC_ID_FLAC, nullptr, "", false, 0, 0, 0, 0},
    {402, kMp4, AV_CODEC_ID_NONE, AV_CODEC_ID_AAC, nullptr, "", true, 0, 0, 0, 0},
    {403, "mp3", AV_CODEC_ID_NONE, AV_CODEC_ID_MP3, nullptr, "", false, 0, 0, 0, 0},
};

class ModernProfileTest : public ProfileRun,
                          public ::testing::WithParamInterface<TModernOutput> {
 protected:
  void CheckOutput(const std::string& output, bool wide) {
    const TModernOutput& expected = GetParam();
    SCOPED_TRACE(output);
    EXPECT_EQ(DemuxerOf(output), expected.Container);
    const testing::TFileRead read = testing::ReadBack(output);
    ASSERT_TRUE(read.Opened) << read.Error;

    const testing::TStreamRead* video = read.Find(AVMEDIA_TYPE_VIDEO);
    if (expected.Video == AV_CODEC_ID_NONE) {
      EXPECT_EQ(video, nullptr);
    } else {
      ASSERT_NE(video, nullptr);
      EXPECT_EQ(video->Codec, expected.Video);
      EXPECT_EQ(video->Errors, 0);
      EXPECT_EQ(video->Width, wide ? expected.WideWidth : expected.NarrowWidth);
      EXPECT_EQ(video->Height, wide ? expected.WideHeight : expected.NarrowHeight);
      EXPECT_NEAR(video->Duration(), 1.0, 0.1);
      const TStoredStream stored = StoredStream(output, AVMEDIA_TYPE_VIDEO);
      if (expected.PixelFormat) EXPECT_EQ(stored.PixelFormat, expected.PixelFormat);
      EXPECT_EQ(stored.Tag, expected.Tag);
    }
    const testing::TStreamRead* audio = read.Find(AVMEDIA_TYPE_AUDIO);
    if (expected.Audio == AV_CODEC_ID_NONE || !wide) {
      EXPECT_EQ(audio, nullptr);
    } else {
      ASSERT_NE(audio, nullptr);
      EXPECT_EQ(audio->Codec, expected.Audio);
      EXPECT_EQ(audio->Errors, 0);
      EXPECT_NEAR(audio->Duration(), 1.0, 0.1);
    }
    if (expected.IndexFirst) EXPECT_TRUE(IndexBeforeMedia(output));
  }
};

TEST_P(ModernProfileTest, ConvertsBothClipsWithTheDefaultChoices) {
  const TModernOutput& expected = GetParam();
  CheckOutput(Convert(WideClip(), expected.Code, nullptr, "wide", 1000000), true);
  // Sound profiles have nothing to take from a clip without sound.
  if (expected.Video != AV_CODEC_ID_NONE)
    CheckOutput(Convert(NarrowClip(), expected.Code, nullptr, "narrow", 1000000), false);
}

INSTANTIATE_TEST_SUITE_P(ModernProfiles, ModernProfileTest, ::testing::ValuesIn(kModernOutputs),
                         [](const ::testing::TestParamInfo<TModernOutput>& info) {
                           return "Code" + std::to_string(info.param.Code);
                         });

TEST(ModernProfileListTest, EverySoftwareProfileOfTheNewCategoriesIsConverted) {
  std::vector<int> listed, converted;
  for (int category : {3, 4}) {
    for (const TProfileName& profile : CategoryProfiles(category))
      if (!profile.HardwareEncoder) listed.push_back(profile.Code);
  }
  for (const TModernOutput& output : kModernOutputs) converted.push_back(output.Code);
  EXPECT_EQ(converted, listed);
  // Codes of their own: no new profile reuses an old range.
  for (int code : listed) EXPECT_GE(code, 300);
}

// Constant quality: the value chosen reaches the encoder, which writes its settings into the
// stream, and a lower value (better quality) makes a bigger file.
class ConstantQualityTest : public ProfileRun, public ::testing::WithParamInterface<int> {};

TEST_P(ConstantQualityTest, TheChosenValueReachesTheEncoder) {
  const int code = GetParam();
  std::map<std::string, uintmax_t> sizes;
  for (const std::string quality : {"20", "34"}) {
    const std::string output = Convert(
        WideClip(), code,
        [&](TIniFile& settings) {
          settings.WriteString(FormatSection(code), "paraRateControl", "quality");
          settings.WriteString(FormatSection(code), "paraQuality", quality);
        },
        "q" + quality, 1000000);
    ASSERT_TRUE(std::filesystem::exists(output));
    EXPECT_NE(FileBytes(output).find("crf=" + quality + ".0"), std::string::npos) << quality;
    sizes[quality] = std::filesystem::file_size(output);
  }
  EXPECT_GT(sizes["20"], sizes["34"]);
}

INSTANTIATE_TEST_SUITE_P(X264AndX265, ConstantQualityTest, ::testing::Values(300, 301));

// Bit rate mode on the same profile: no quality is given, the stream is coded at a rate.
TEST_F(ProfileRun, BitRateModeOfAConstantQualityProfile) {
  const std::string output = Convert(
      WideClip(), 300,
      [](TIniFile& settings) {
        settings.WriteString(FormatSection(300), "paraRateControl", "bitrate");
        settings.WriteString(FormatSection(300), "paraVideoBitRate", "800");
      },
      "out", 1000000);
  const std::string bytes = FileBytes(output);
  EXPECT_NE(bytes.find("rc=abr"), std::string::npos);
  EXPECT_NE(bytes.find("bitrate=800"), std::string::npos);
}

// Every distinct colour of every picture of a GIF, as its decoder gives them (packed BGRA).
struct TGifColours {
  int Frames = 0;
  std::set<uint32_t> Colours;
  bool Decoded = false;
};

TGifColours GifColours(const std::string& path) {
  TGifColours result;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return result;
  InputFormatContextPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0 || input->nb_streams < 1) return result;
  const AVCodec* codec = avcodec_find_decoder(input->streams[0]->codecpar->codec_id);
  CodecContextPtr decoder(avcodec_alloc_context3(codec));
  avcodec_parameters_to_context(decoder.get(), input->streams[0]->codecpar);
  if (avcodec_open2(decoder.get(), codec, nullptr) < 0) return result;
  PacketPtr packet(av_packet_alloc());
  FramePtr frame(av_frame_alloc());
  auto drain = [&] {
    while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
      if (frame->format != AV_PIX_FMT_BGRA) return false;
      ++result.Frames;
      for (int y = 0; y < frame->height; ++y) {
        const uint8_t* row = frame->data[0] + size_t(y) * size_t(frame->linesize[0]);
        for (int x = 0; x < frame->width; ++x) {
          uint32_t pixel;
          std::memcpy(&pixel, row + 4 * x, 4);
          result.Colours.insert(pixel);
        }
      }
      av_frame_unref(frame.get());
    }
    return true;
  };
  while (av_read_frame(input.get(), packet.get()) >= 0) {
    avcodec_send_packet(decoder.get(), packet.get());
    av_packet_unref(packet.get());
    if (!drain()) return result;
  }
  avcodec_send_packet(decoder.get(), nullptr);
  result.Decoded = drain();
  return result;
}

TEST_F(ProfileRun, TheGifHasItsOwnPaletteAtItsRate) {
  testing::TestMediaSpec spec = testing::AviClip(320, 240, 2.0);
  spec.audioEncoder.clear();
  // A smooth ramp of one hue: a fixed palette has only a few steps of it.
  spec.videoSource = "color=c=black:size=320x240:rate=25:duration=2,geq=r='X*255/W':g='X*64/W':b=0";
  spec.videoEncoder = "ffv1";
  spec.container = "matroska";
  const std::string clip = testing::MediaOnce("modern-ramp.mkv", spec);
  for (const auto& [rate, frames] : {std::pair{"12", 24}, std::pair{"15", 30}}) {
    const std::string output = Convert(
        clip, 304,
        [rate = std::string(rate)](TIniFile& settings) {
          settings.WriteString(FormatSection(304), "paraFrameRate", rate);
        },
        std::string("gif") + rate, 2000000);
    const TGifColours gif = GifColours(output);
    ASSERT_TRUE(gif.Decoded) << output;
    EXPECT_EQ(gif.Frames, frames) << rate;
    EXPECT_LE(gif.Colours.size(), 256u);
    // The 3-3-2 palette a GIF gets without one of its own holds 8 steps of red; the clip's
    // palette follows its ramp.
    std::set<uint32_t> reds;
    for (uint32_t colour : gif.Colours) reds.insert((colour >> 16) & 0xff);
    EXPECT_GT(reds.size(), 64u) << rate;
  }
}

struct TLoudnessCase {
  int Code;
  const char* Target;
};

class LoudnessTest : public ProfileRun, public ::testing::WithParamInterface<TLoudnessCase> {};

TEST_P(LoudnessTest, TheSoundEndsNearTheTarget) {
  const TLoudnessCase c = GetParam();
  testing::TestMediaSpec spec = testing::AviClip(320, 240, 6.0);
  spec.container = "matroska";
  spec.audioEncoder = "flac";
  spec.sampleRate = 48000;
  // Pink noise far below both targets.
  spec.audioSource = "anoisesrc=color=pink:amplitude=0.02:sample_rate=48000:duration=6";
  const std::string clip = testing::MediaOnce("modern-quiet.mkv", spec);
  const double before = IntegratedLoudness(testing::ReadFirstAudio(clip));
  const double target = std::atof(c.Target);
  ASSERT_LT(before, target - 5) << "the clip must start well away from the target";
  const std::string output = Convert(
      clip, c.Code,
      [&](TIniFile& settings) {
        settings.WriteString(FormatSection(c.Code), "paraLoudness", c.Target);
      },
      "out", 6000000);
  EXPECT_NEAR(IntegratedLoudness(testing::ReadFirstAudio(output)), target, 1.0) << output;
}

INSTANTIATE_TEST_SUITE_P(Targets, LoudnessTest,
                         ::testing::Values(TLoudnessCase{400, "-16"}, TLoudnessCase{400, "-23"},
                                           TLoudnessCase{300, "-23"}),
                         [](const ::testing::TestParamInfo<TLoudnessCase>& info) {
                           return "Code" + std::to_string(info.param.Code) + "_" +
                                  std::string(info.param.Target + 1);
                         });

// What the builder makes of the new stored choices, without converting.
class ModernBuilderTest : public testing::AppFolders {
 protected:
  TOutputOptions Build(int code, const std::map<std::string, std::string>& stored,
                       const TSourcePicture& source = {1, 1280, 720, -1, 0}) {
    TIniFile settings(SettingsPath());
    for (const auto& [key, value] : stored) settings.WriteString(FormatSection(code), key, value);
    TlvFilesRecord row;
    row.Zoom = "lbox";
    TOutputOptions out;
    InitOutputOptions(out);
    TInputOptions in;
    InitInputOptions(in);
    TBuildContext context{SettingsPath(), TGlobalObject::FindFormatFile(), {}};
    context.Prompts.AskYesNo = [](const std::string&, const std::string& text) {
      ADD_FAILURE() << "asked: " << text;
      return true;
    };
    BuildOutputOptions(row, code, out, source, in, context);
    return out;
  }

  static bool HasLine(const TOutputOptions& out, const std::string& line) {
    for (const auto& [key, value] : ParseExtraOptions(out.ExtOptions))
      if (key + "=" + value == line) return true;
    return false;
  }
};

const std::map<std::string, std::string> kH264 = {
    {"paraVideoEncoder", "libx264"}, {"paraVideoSize", "640x480"}, {"paraVideoBitRate", "768"},
    {"paraFrameRate", "25"},         {"paraAudioEncoder", "libfaac"}};

TEST_F(ModernBuilderTest, RateControlAndPresetOfTheOldH264Profile) {
  // As stored before: a bit rate and the profile's preset file.
  TOutputOptions out = Build(103, kH264);
  EXPECT_EQ(out.VideoBitrate, 768000);
  EXPECT_EQ(out.VideoPreset, "libx264-mp4");
  EXPECT_FALSE(HasLine(out, "crf=23"));

  // Constant quality and a speed preset: no bit rate, the preset replaces the preset file.
  auto stored = kH264;
  stored.insert({{"paraRateControl", "quality"}, {"paraQuality", "21"}, {"paraPreset", "slow"}});
  out = Build(103, stored);
  EXPECT_EQ(out.VideoBitrate, -1);
  EXPECT_EQ(out.VideoPreset, "");
  EXPECT_TRUE(HasLine(out, "crf=21"));
  EXPECT_TRUE(HasLine(out, "preset=slow"));
}

TEST_F(ModernBuilderTest, QualityOnEachEncodersOwnScale) {
  struct TCase {
    const char* Encoder;
    const char* Stored;  // the stored quality
    const char* Line;    // what reaches the engine
  };
  const TCase cases[] = {
      {"libx265", "26", "crf=26"},   {"libvpx-vp9", "40", "crf=40"},
      {"libsvtav1", "30", "crf=30"}, {"mpeg4", "6", "qscale=6"},
      // Off the scale: the encoder's own default.
      {"libx264", "99", "crf=23"},   {"libvpx-vp9", "x", "crf=31"},
  };
  for (const TCase& c : cases) {
    auto stored = kH264;
    stored["paraVideoEncoder"] = c.Encoder;
    stored["paraRateControl"] = "quality";
    stored["paraQuality"] = c.Stored;
    const TOutputOptions out = Build(103, stored);
    EXPECT_TRUE(HasLine(out, c.Line)) << c.Encoder << " " << c.Stored << ": " << out.ExtOptions;
    EXPECT_EQ(out.VideoBitrate, -1) << c.Encoder;
  }
  // Sound only: LAME's variable quality in place of the bit rate.
  const TOutputOptions mp3 = Build(200, {{"paraAudioEncoder", "libmp3lame"},
                                         {"paraRateControl", "quality"},
                                         {"paraQuality", "2"},
                                         {"paraAudioBitRate", "128"}});
  EXPECT_TRUE(HasLine(mp3, "aq=2"));
  EXPECT_EQ(mp3.AudioBitrate, -1);
}

TEST_F(ModernBuilderTest, SourceSizesAndWidthsThatKeepTheShape) {
  struct TCase {
    const char* Size;
    TSourcePicture Source;
    const char* Frame;  // the letterboxed frame, "W:H"
  };
  const TCase cases[] = {
      {"as source", {1, 1280, 720, -1, 0}, "1280:720"},
      // Odd sizes become even: 4:2:0 pictures have no odd sizes.
      {"as source", {1, 641, 361, -1, 0}, "640:360"},
      {"480xauto", {1, 1280, 720, -1, 0}, "480:270"},
      {"480xauto", {1, 320, 240, -1, 0}, "480:360"},
      // A 16:9 DVD picture (720 x 576 shown wide).
      {"480xauto", {1, 720, 576, -1, 16.0 / 9.0}, "480:270"},
  };
  for (const TCase& c : cases) {
    auto stored = kH264;
    stored["paraVideoSize"] = c.Size;
    const TOutputOptions out = Build(103, stored, c.Source);
    EXPECT_EQ(out.VideoFilters.rfind("pad=" + std::string(c.Frame) + ":", 0), 0u)
        << c.Size << " of " << c.Source.Width << ": " << out.VideoFilters;
  }
}

TEST_F(ModernBuilderTest, LoudnessFollowsOtherSoundFiltersAndNeedsSound) {
  auto stored = kH264;
  stored["paraLoudness"] = "-16";
  TOutputOptions out = Build(103, stored);
  EXPECT_EQ(out.AudioFilters, LoudnessFilter("-16"));
  stored["paraLoudness"] = "off";
  EXPECT_EQ(Build(103, stored).AudioFilters, "");
  // A profile without a sound encoder has nothing to normalise.
  stored["paraLoudness"] = "-23";
  stored["paraAudioEncoder"] = "";
  out = Build(103, stored);
  EXPECT_TRUE(out.DisableAudio);
  EXPECT_EQ(out.AudioFilters, "");
}

// A settings file as the program wrote it before the modern profiles: the H.264 profile edited
// by the user, the MP3 profile with its defaults, the H.264 profile current.
constexpr char kOldSettings[] =
    "[settings]\n"
    "FormatCode=103\n"
    "FormatName=H.264/MPEG-4 AVC Video (*.mp4)\n"
    "[formatInfo103]\n"
    "Description=H.264/MPEG-4 AVC Video (*.mp4)\n"
    "iVideoSize=1\niVideoBitRate=2\niFrameRate=3\niVideoEncoder=0\niSampleRate=0\n"
    "iAudioBitRate=2\niChannel=0\niVolume=3\niAudioEncoder=0\n"
    "paraVideoSize=480x360\nparaVideoBitRate=768\nparaFrameRate=25\nparaZoom=lbox\n"
    "paraVideoEncoder=libx264\nparaMaxBitrate=1500\nparaBufferSize=4000\nparaLevel=30\n"
    "paraGop=250\nparaCoder=1\nparaSampleRate=44100\nparaAudioBitRate=128\nparaChannel=2\n"
    "paraVolume=256\nparaAudioEncoder=libfaac\n"
    "[formatInfo200]\n"
    "Description=MP3 MPEG Layer-3 Audio (*.mp3)\n"
    "iVideoSize=-1\niVideoBitRate=-1\niFrameRate=-1\niVideoEncoder=-1\niSampleRate=7\n"
    "iAudioBitRate=3\niChannel=0\niVolume=3\niAudioEncoder=0\n"
    "paraVideoSize=\nparaVideoBitRate=\nparaFrameRate=\nparaZoom=lbox\nparaSampleRate=44100\n"
    "paraAudioBitRate=128\nparaChannel=2\nparaVolume=256\nparaAudioEncoder=libmp3lame\n";

std::map<std::string, std::string> SectionKeys(const std::string& file, int code) {
  std::map<std::string, std::string> keys;
  const TIniFile ini(file);
  for (const std::string& key : ini.ReadSection(FormatSection(code)))
    keys[key] = ini.ReadString(FormatSection(code), key, "");
  return keys;
}

TEST_F(ProfileRun, SettingsFromBeforeReadConvertAndWriteBackUnchanged) {
  std::ofstream(SettingsPath()) << kOldSettings;
  const std::map<std::string, std::string> old103 = SectionKeys(SettingsPath(), 103);
  const std::map<std::string, std::string> old200 = SectionKeys(SettingsPath(), 200);
  ASSERT_FALSE(old103.empty());

  // The start fills in the profiles the file has never heard of and leaves the rest alone.
  const std::string catalogue = TGlobalObject::FindFormatFile();
  EXPECT_FALSE(WriteFirstStartSettings(SettingsPath(), catalogue));
  EXPECT_EQ(SectionKeys(SettingsPath(), 103), old103);
  EXPECT_EQ(SectionKeys(SettingsPath(), 200), old200);
  EXPECT_EQ(TIniFile(SettingsPath()).ReadString(FormatSection(301), "paraVideoEncoder", ""),
            "libx265");

  // It converts as before: 480 x 360 H.264 at a bit rate, the preset file's settings.
  const std::string output = Convert(WideClip(), 103, nullptr, "out", 1000000);
  const TStoredStream video = StoredStream(output, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(video.Codec, AV_CODEC_ID_H264);
  EXPECT_EQ(video.Width, 480);
  EXPECT_EQ(video.Height, 360);
  EXPECT_NE(FileBytes(output).find("rc=abr"), std::string::npos);

  // The Settings dialog shows it as stored and its OK writes the old keys back as they were.
  TIniFile settings(SettingsPath());
  const TIniFile catalogueFile(catalogue);
  TProfileEditorModel editor;
  editor.Load(settings, catalogueFile);
  EXPECT_EQ(editor.FormatCode, 103);
  EXPECT_EQ(editor.VideoSize.Text, "480x360");
  EXPECT_EQ(editor.RateControl.Text, "Bit rate");
  EXPECT_EQ(editor.Preset.Text, kProfilePreset);
  EXPECT_EQ(editor.Loudness.Text, "Off");
  editor.Store(settings, catalogueFile);
  std::map<std::string, std::string> written = SectionKeys(SettingsPath(), 103);
  for (const auto& [key, value] : old103) EXPECT_EQ(written[key], value) << key;
  EXPECT_EQ(written["paraRateControl"], "bitrate");
  EXPECT_EQ(written["paraPreset"], "");
  EXPECT_EQ(written["paraLoudness"], "off");
}

// The Settings dialog's model for the new choices.
class EncodingEditorTest : public testing::AppFolders {
 protected:
  void SetUp() override {
    AppFolders::SetUp();
    ASSERT_TRUE(WriteFirstStartSettings(SettingsPath(), TGlobalObject::FindFormatFile()));
  }
  TProfileEditorModel Edit(int code) {
    TProfileEditorModel editor;
    editor.Reload(code, ProfileDisplayName(code), TIniFile(SettingsPath()),
                  TIniFile(TGlobalObject::FindFormatFile()));
    return editor;
  }
};

TEST_F(EncodingEditorTest, ScalesFollowTheEncoder) {
  TProfileEditorModel hevc = Edit(301);
  EXPECT_TRUE(hevc.QualityMode());
  EXPECT_EQ(hevc.Quality.Text, "28");
  EXPECT_EQ(hevc.Preset.Text, "medium");
  EXPECT_FALSE(hevc.VideoBitRate.Enabled);
  EXPECT_TRUE(hevc.Quality.Enabled);
  EXPECT_TRUE(hevc.Loudness.Enabled);
  hevc.RateControl.Select(0);
  hevc.RateControlChanged();
  EXPECT_TRUE(hevc.VideoBitRate.Enabled);
  EXPECT_FALSE(hevc.Quality.Enabled);

  // The Flash profile offers two encoders with different scales: the quality follows.
  TProfileEditorModel flash = Edit(0);
  EXPECT_EQ(flash.QualityLabel, EncoderControlsOf("flv").Quality.Label);
  flash.Quality.Select(0);  // "2", on the quantiser scale
  const auto h264 = std::find(flash.VideoEncoder.Entries.begin(), flash.VideoEncoder.Entries.end(),
                              "h264");
  ASSERT_NE(h264, flash.VideoEncoder.Entries.end());
  flash.VideoEncoder.Select(int(h264 - flash.VideoEncoder.Entries.begin()));
  flash.EncoderChanged();
  EXPECT_EQ(flash.QualityLabel, EncoderControlsOf("libx264").Quality.Label);
  EXPECT_EQ(flash.Quality.Text, "2");  // on both scales: kept
  EXPECT_EQ(flash.Preset.Entries.size(), 1 + EncoderControlsOf("libx264").Presets.size());
  EXPECT_TRUE(flash.Preset.Enabled);
  EXPECT_FALSE(flash.CheckQuality("52"));
  EXPECT_TRUE(flash.CheckQuality("51"));

  // Sound only: the MP3 VBR profile's rate control is LAME's V scale; FLAC has none.
  TProfileEditorModel vbr = Edit(403);
  EXPECT_TRUE(vbr.QualityMode());
  EXPECT_EQ(vbr.Quality.Text, "2");
  EXPECT_FALSE(vbr.AudioBitRate.Enabled);
  TProfileEditorModel flac = Edit(401);
  EXPECT_FALSE(flac.RateControl.Enabled);
  EXPECT_FALSE(flac.Preset.Enabled);
  // The GIF has no sound to normalise.
  EXPECT_FALSE(Edit(304).Loudness.Enabled);
}

TEST_F(EncodingEditorTest, OkStoresTheChoicesAndSameAsSource) {
  TProfileEditorModel editor = Edit(303);
  editor.Quality.SetTyped("40");
  editor.Preset.Select(3);  // "2"
  editor.Loudness.Select(2);
  ASSERT_EQ(editor.VideoSize.Text, kSameAsSource);
  TIniFile settings(SettingsPath());
  editor.Store(settings, TIniFile(TGlobalObject::FindFormatFile()));
  const std::string section = FormatSection(303);
  EXPECT_EQ(settings.ReadString(section, "paraRateControl", ""), "quality");
  EXPECT_EQ(settings.ReadString(section, "paraQuality", ""), "40");
  EXPECT_EQ(settings.ReadInteger(section, "iQuality", 0), -1);
  EXPECT_EQ(settings.ReadString(section, "paraPreset", ""), "2");
  EXPECT_EQ(settings.ReadString(section, "paraLoudness", ""), "-16");
  EXPECT_EQ(settings.ReadString(section, "paraVideoSize", ""), "as source");
  EXPECT_EQ(settings.ReadString(section, "paraFrameRate", ""), "as source");
  // Read back as stored.
  const TProfileEditorModel again = Edit(303);
  EXPECT_EQ(again.Quality.Text, "40");
  EXPECT_EQ(again.Preset.Text, "2");
  EXPECT_EQ(again.Loudness.ItemIndex, 2);
}

}  // namespace
}  // namespace orvo
