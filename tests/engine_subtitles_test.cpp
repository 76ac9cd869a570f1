// Subtitle streams: text cues keep their text and times through every text codec and container
// that takes them, copies go where the container allows, picture subtitles are copied or refused
// with the stream named, and the subtitles and ass filters burn a cue into the pictures it
// covers and no others.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "binding/FFmpegLoader.h"
#include "binding/av_handles.h"
#include "engine/FFmpeg.h"
#include "platform/main_thread.h"
#include "support/read_back.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using testing::MediaPath;
using Options = std::vector<std::pair<std::string, std::string>>;

struct TCue {
  int64_t StartMs = 0;
  int64_t EndMs = 0;
  std::string Text;  // the dialogue text as the decoders give it ("\N" between lines)
};

// The cues of the fixtures. Times are whole centiseconds so that ASS, which counts in them,
// holds them exactly; the second cue has two lines.
const std::vector<TCue>& SourceCues() {
  static const std::vector<TCue> cues = {
      {420, 1220, "Hello there"},
      {1500, 1830, "Second cue\\Nwith two lines"},
  };
  return cues;
}

std::string SrtTime(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d,%03d", int(ms / 3600000), int(ms / 60000 % 60),
                int(ms / 1000 % 60), int(ms % 1000));
  return text;
}

std::string AssTime(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d:%02d.%02d", int(ms / 3600000), int(ms / 60000 % 60),
                int(ms / 1000 % 60), int(ms / 10 % 100));
  return text;
}

std::string WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  return path;
}

std::string WriteSrt(const std::string& path, const std::vector<TCue>& cues) {
  std::string text;
  for (size_t i = 0; i < cues.size(); ++i) {
    std::string lines = cues[i].Text;
    for (size_t at; (at = lines.find("\\N")) != std::string::npos;) lines.replace(at, 2, "\n");
    text += std::to_string(i + 1) + "\n" + SrtTime(cues[i].StartMs) + " --> " +
            SrtTime(cues[i].EndMs) + "\n" + lines + "\n\n";
  }
  return WriteText(path, text);
}

std::string WriteAss(const std::string& path, const std::vector<TCue>& cues) {
  std::string text =
      "[Script Info]\nScriptType: v4.00+\nPlayResX: 320\nPlayResY: 240\n\n"
      "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
      "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
      "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
      "Style: Default,DejaVu Sans,28,&H00FFFFFF,&H00FFFFFF,&H00000000,&H00000000,0,0,0,0,100,"
      "100,0,0,1,2,0,2,10,10,10,1\n\n"
      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
  for (const TCue& cue : cues)
    text += "Dialogue: 0," + AssTime(cue.StartMs) + "," + AssTime(cue.EndMs) +
            ",Default,,0,0,0,," + cue.Text + "\n";
  return WriteText(path, text);
}

// Runs one conversion in the calling thread; the error text, empty when it finished.
std::string Convert(const std::vector<std::string>& inputs, const std::string& output,
                    const Options& options) {
  TCustomFFmpeg engine;
  engine.DispatchOption("v", "-1");
  for (const std::string& input : inputs) {
    if (!engine.OpenInputFile(input)) return "input: " + engine.LastErrorText();
  }
  for (const auto& [name, value] : options) engine.DispatchOption(name, value);
  if (engine.OpenOutputFile(output, false) < 0) return "output: " + engine.LastErrorText();
  engine.StartConvert(false, TThreadPriority::tpNormal);
  if (engine.Error()) return engine.ErrorText();
  return engine.Finished() ? "" : "not finished";
}

// The first subtitle stream of a file, its packets and what they decode to.
struct TSubtitleRead {
  std::string Error;  // empty when the stream was found and its decoder opened
  AVCodecID Codec = AV_CODEC_ID_NONE;
  std::vector<int64_t> PacketMs;  // stored packet times
  std::vector<TCue> Cues;         // text rectangles
  int PictureRects = 0;
  int SubtitleStreams = 0;
  int OtherStreams = 0;
};

TSubtitleRead ReadSubtitles(const std::string& path) {
  TSubtitleRead read;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) {
    read.Error = "cannot open " + path;
    return read;
  }
  InputFormatContextPtr ic(raw);
  if (avformat_find_stream_info(ic.get(), nullptr) < 0) {
    read.Error = "no stream information";
    return read;
  }
  int index = -1;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    if (ic->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_SUBTITLE) {
      ++read.OtherStreams;
      continue;
    }
    ++read.SubtitleStreams;
    if (index < 0) index = int(i);
  }
  if (index < 0) {
    read.Error = "no subtitle stream";
    return read;
  }
  const AVStream* st = ic->streams[index];
  read.Codec = st->codecpar->codec_id;
  const AVCodec* decoder = avcodec_find_decoder(read.Codec);
  CodecContextPtr dec(avcodec_alloc_context3(decoder));
  if (!decoder || !dec || avcodec_parameters_to_context(dec.get(), st->codecpar) < 0) {
    read.Error = "no decoder";
    return read;
  }
  dec->pkt_timebase = st->time_base;
  if (avcodec_open2(dec.get(), decoder, nullptr) < 0) {
    read.Error = "decoder does not open";
    return read;
  }
  PacketPtr packet(av_packet_alloc());
  while (av_read_frame(ic.get(), packet.get()) >= 0) {
    if (packet->stream_index == index) {
      read.PacketMs.push_back(av_rescale_q(packet->pts, st->time_base, AVRational{1, 1000}));
      AVSubtitle sub{};
      int got = 0;
      if (avcodec_decode_subtitle2(dec.get(), &sub, &got, packet.get()) >= 0 && got) {
        const int64_t at = sub.pts != AV_NOPTS_VALUE ? sub.pts : 0;
        for (unsigned r = 0; r < sub.num_rects; ++r) {
          const AVSubtitleRect* rect = sub.rects[r];
          if (rect->type == SUBTITLE_BITMAP) {
            ++read.PictureRects;
            continue;
          }
          if (!rect->ass) continue;
          // "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text"
          std::string text = rect->ass;
          size_t cut = 0;
          for (int commas = 0; commas < 8 && cut != std::string::npos; ++commas)
            cut = text.find(',', cut) + 1;
          TCue cue;
          cue.StartMs = std::llround((at + int64_t(sub.start_display_time) * 1000) / 1000.0);
          cue.EndMs = std::llround((at + int64_t(sub.end_display_time) * 1000) / 1000.0);
          cue.Text = cut == 0 ? text : text.substr(cut);
          while (!cue.Text.empty() && (cue.Text.back() == '\r' || cue.Text.back() == '\n'))
            cue.Text.pop_back();
          read.Cues.push_back(cue);
        }
        avsubtitle_free(&sub);
      }
    }
    av_packet_unref(packet.get());
  }
  return read;
}

void ExpectCues(const std::vector<TCue>& got, const std::vector<TCue>& wanted) {
  ASSERT_EQ(got.size(), wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    SCOPED_TRACE("cue " + std::to_string(i));
    EXPECT_EQ(got[i].Text, wanted[i].Text);
    EXPECT_NEAR(double(got[i].StartMs), double(wanted[i].StartMs), 1.0);
    EXPECT_NEAR(double(got[i].EndMs), double(wanted[i].EndMs), 1.0);
  }
}

// Picture subtitles written through the libraries' DVB subtitle encoder: each cue a 64x16
// rectangle of a four-colour palette, alone in a Matroska file.
std::string WritePictureSubtitles(const std::string& path, const std::vector<TCue>& cues) {
  const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_DVB_SUBTITLE);
  if (!encoder) throw std::runtime_error("no DVB subtitle encoder");
  CodecContextPtr enc(avcodec_alloc_context3(encoder));
  enc->width = 320;
  enc->height = 240;
  enc->time_base = AVRational{1, 1000};
  if (avcodec_open2(enc.get(), encoder, nullptr) < 0)
    throw std::runtime_error("the DVB subtitle encoder does not open");
  AVFormatContext* raw = nullptr;
  if (avformat_alloc_output_context2(&raw, nullptr, "matroska", path.c_str()) < 0)
    throw std::runtime_error("no Matroska muxer");
  OutputFormatContextPtr oc(raw);
  AVStream* st = avformat_new_stream(oc.get(), nullptr);
  if (!st || avcodec_parameters_from_context(st->codecpar, enc.get()) < 0)
    throw std::runtime_error("no subtitle stream");
  st->time_base = AVRational{1, 1000};
  if (avio_open(&oc->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
      avformat_write_header(oc.get(), nullptr) < 0)
    throw std::runtime_error("cannot write " + path);

  constexpr int kWidth = 64, kHeight = 16;
  std::vector<uint8_t> indexes(size_t(kWidth * kHeight));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) indexes[size_t(y * kWidth + x)] = uint8_t((x / 8 + y / 4) % 4);
  const uint32_t palette[4] = {0x00000000, 0xFFFFFFFF, 0xFF000000, 0xFFFF0000};
  std::vector<uint8_t> buffer(1 << 16);
  for (const TCue& cue : cues) {
    AVSubtitleRect rect{};
    rect.type = SUBTITLE_BITMAP;
    rect.x = 128;
    rect.y = 200;
    rect.w = kWidth;
    rect.h = kHeight;
    rect.nb_colors = 4;
    rect.data[0] = indexes.data();
    rect.linesize[0] = kWidth;
    rect.data[1] = reinterpret_cast<uint8_t*>(const_cast<uint32_t*>(palette));
    AVSubtitleRect* rects[] = {&rect};
    AVSubtitle sub{};
    sub.num_rects = 1;
    sub.rects = rects;
    sub.start_display_time = 0;
    sub.end_display_time = uint32_t(cue.EndMs - cue.StartMs);
    sub.pts = cue.StartMs * 1000;
    const int size = avcodec_encode_subtitle(enc.get(), buffer.data(), int(buffer.size()), &sub);
    if (size <= 0) throw std::runtime_error("DVB subtitle encoding failed");
    PacketPtr packet(av_packet_alloc());
    if (av_new_packet(packet.get(), size) < 0) throw std::runtime_error("no packet");
    std::memcpy(packet->data, buffer.data(), size_t(size));
    packet->stream_index = st->index;
    packet->pts = packet->dts = av_rescale_q(cue.StartMs, AVRational{1, 1000}, st->time_base);
    packet->duration = av_rescale_q(cue.EndMs - cue.StartMs, AVRational{1, 1000}, st->time_base);
    packet->flags |= AV_PKT_FLAG_KEY;
    if (av_interleaved_write_frame(oc.get(), packet.get()) < 0)
      throw std::runtime_error("cannot write a subtitle packet");
  }
  if (av_write_trailer(oc.get()) < 0) throw std::runtime_error("cannot finish " + path);
  return path;
}

class EngineSubtitlesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries));
    SetMainThread();
  }

  // 2 s of MPEG-4 pictures at 25 per second with MP2 sound.
  static const std::string& Clip() {
    return testing::MediaOnce("clip.avi", testing::AviClip(320, 240, 2.0));
  }

  // The clip with the SRT cues as a third stream, muxed by the engine itself.
  static const std::string& TextMkv() {
    static const std::string path = [] {
      const std::string srt = WriteSrt(MediaPath("cues.srt"), SourceCues());
      const std::string out = MediaPath("text.mkv");
      const std::string error = Convert({Clip(), srt}, out,
                                        {{"map", "0"}, {"map", "1"}, {"vcodec", "copy"},
                                         {"acodec", "copy"}, {"scodec", "srt"}});
      EXPECT_EQ(error, "");
      return out;
    }();
    return path;
  }

  // The clip with DVB picture subtitles as a third stream, copied in by the engine.
  static const std::string& PictureMkv() {
    static const std::string path = [] {
      const std::string pictures =
          WritePictureSubtitles(MediaPath("pictures_only.mkv"), SourceCues());
      const std::string out = MediaPath("pictures.mkv");
      const std::string error = Convert({Clip(), pictures}, out,
                                        {{"map", "0"}, {"map", "1"}, {"vcodec", "copy"},
                                         {"acodec", "copy"}, {"scodec", "copy"}});
      EXPECT_EQ(error, "");
      return out;
    }();
    return path;
  }
};

TEST_F(EngineSubtitlesTest, FixturesHoldTheirCues) {
  const TSubtitleRead text = ReadSubtitles(TextMkv());
  ASSERT_EQ(text.Error, "");
  EXPECT_EQ(text.Codec, AV_CODEC_ID_SUBRIP);
  EXPECT_EQ(text.OtherStreams, 2);
  ExpectCues(text.Cues, SourceCues());

  // Picture subtitles copied stay packet for packet where they were.
  const TSubtitleRead pictures = ReadSubtitles(PictureMkv());
  ASSERT_EQ(pictures.Error, "");
  EXPECT_EQ(pictures.Codec, AV_CODEC_ID_DVB_SUBTITLE);
  EXPECT_EQ(pictures.OtherStreams, 2);
  ASSERT_EQ(pictures.PacketMs.size(), SourceCues().size());
  for (size_t i = 0; i < SourceCues().size(); ++i)
    EXPECT_EQ(pictures.PacketMs[i], SourceCues()[i].StartMs);
  EXPECT_EQ(pictures.PictureRects, int(SourceCues().size()));
}

// Every text codec and container the cues pass through keeps each cue's text and times; without
// a codec named, the stream keeps the source's codec where the container takes it and gets the
// container's text codec where not.
TEST_F(EngineSubtitlesTest, TextCuesKeepTextAndTimesInEveryTextCodec) {
  struct Case {
    const char* name;
    const char* output;
    Options options;
    AVCodecID codec;
  };
  const Options keepOthers = {{"map", "0"}, {"vcodec", "copy"}, {"acodec", "copy"}};
  auto with = [&](Options extra) {
    Options all = keepOthers;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const std::vector<Case> cases = {
      {"mov_text_named", "named.mp4", with({{"scodec", "mov_text"}}), AV_CODEC_ID_MOV_TEXT},
      {"mp4_default", "default.mp4", keepOthers, AV_CODEC_ID_MOV_TEXT},
      {"ass_in_matroska", "named_ass.mkv", with({{"scodec", "ass"}}), AV_CODEC_ID_ASS},
      {"webvtt_in_matroska", "named_vtt.mkv", with({{"scodec", "webvtt"}}), AV_CODEC_ID_WEBVTT},
      {"matroska_keeps_srt", "default.mkv", keepOthers, AV_CODEC_ID_SUBRIP},
      {"ass_file", "cues.ass", {}, AV_CODEC_ID_ASS},
      {"webvtt_file", "cues.vtt", {}, AV_CODEC_ID_WEBVTT},
      {"srt_file", "cues_out.srt", {}, AV_CODEC_ID_SUBRIP},
      {"webm_default", "cues.webm", {{"vn", ""}, {"an", ""}}, AV_CODEC_ID_WEBVTT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = MediaPath(c.output);
    ASSERT_EQ(Convert({TextMkv()}, output, c.options), "");
    const TSubtitleRead read = ReadSubtitles(output);
    ASSERT_EQ(read.Error, "");
    EXPECT_EQ(read.Codec, c.codec) << avcodec_get_name(read.Codec);
    EXPECT_EQ(read.SubtitleStreams, 1);
    ExpectCues(read.Cues, SourceCues());
  }
}

// SRT to mov_text in MP4 and back to SRT: every cue's text and times as written.
TEST_F(EngineSubtitlesTest, SrtToMovTextAndBackKeepsEveryCue) {
  const std::string mp4 = MediaPath("round.mp4");
  ASSERT_EQ(Convert({TextMkv()}, mp4, {{"map", "0"}, {"vcodec", "copy"}, {"acodec", "copy"},
                                       {"scodec", "mov_text"}}),
            "");
  const std::string srt = MediaPath("round.srt");
  ASSERT_EQ(Convert({mp4}, srt, {}), "");
  const TSubtitleRead back = ReadSubtitles(srt);
  ASSERT_EQ(back.Error, "");
  EXPECT_EQ(back.Codec, AV_CODEC_ID_SUBRIP);
  ExpectCues(back.Cues, SourceCues());
  // The file itself reads as the source did.
  std::ifstream in(srt);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::erase(text, '\r');  // line ends inside a cue may be CR LF
  EXPECT_NE(text.find("00:00:00,420 --> 00:00:01,220\nHello there\n"), std::string::npos) << text;
  EXPECT_NE(text.find("00:00:01,500 --> 00:00:01,830\nSecond cue\nwith two lines\n"),
            std::string::npos)
      << text;
}

// An ASS source's own styles reach the written file: the encoder starts from the decoder's
// header, not a default one.
TEST_F(EngineSubtitlesTest, AssStylesReachTheOutput) {
  const std::string source = WriteAss(MediaPath("styled.ass"), SourceCues());
  const std::string mkv = MediaPath("styled.mkv");
  ASSERT_EQ(Convert({Clip(), source}, mkv,
                    {{"map", "0:v"}, {"map", "1"}, {"vcodec", "copy"}, {"scodec", "ass"}}),
            "");
  const std::string ass = MediaPath("styled_out.ass");
  ASSERT_EQ(Convert({mkv}, ass, {}), "");
  const TSubtitleRead read = ReadSubtitles(ass);
  ASSERT_EQ(read.Error, "");
  ExpectCues(read.Cues, SourceCues());
  std::ifstream in(ass);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("PlayResX: 320"), std::string::npos) << text;
  EXPECT_NE(text.find("Style: Default,DejaVu Sans,28,"), std::string::npos) << text;
  EXPECT_NE(text.find("Dialogue: 0,0:00:00.42,0:00:01.22,Default,,0,0,0,,Hello there"),
            std::string::npos)
      << text;
}

// With a start time the cues move by it; one that began before it shows from the output's
// start for what is left of it, and one that ended before it is left out.
TEST_F(EngineSubtitlesTest, StartTimeMovesTheCues) {
  struct Case {
    const char* start;
    std::vector<TCue> cues;
  };
  const std::vector<Case> cases = {
      {"0.3", {{120, 920, "Hello there"}, {1200, 1530, "Second cue\\Nwith two lines"}}},
      {"1", {{0, 220, "Hello there"}, {500, 830, "Second cue\\Nwith two lines"}}},
      {"1.3", {{200, 530, "Second cue\\Nwith two lines"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    const std::string output = MediaPath(std::string("from_") + c.start + ".srt");
    ASSERT_EQ(Convert({TextMkv()}, output, {{"ss", c.start}}), "");
    const TSubtitleRead read = ReadSubtitles(output);
    ASSERT_EQ(read.Error, "");
    ExpectCues(read.Cues, c.cues);
  }
}

// Copying goes where the container takes the codec; -sn leaves the stream out.
TEST_F(EngineSubtitlesTest, CopyAndLeavingOutText) {
  const std::string copied = MediaPath("copied.mkv");
  ASSERT_EQ(
      Convert({TextMkv()}, copied, {{"vcodec", "copy"}, {"acodec", "copy"}, {"scodec", "copy"}}),
      "");
  const TSubtitleRead read = ReadSubtitles(copied);
  ASSERT_EQ(read.Error, "");
  EXPECT_EQ(read.Codec, AV_CODEC_ID_SUBRIP);
  ExpectCues(read.Cues, SourceCues());

  const std::string left = MediaPath("left_out.mkv");
  ASSERT_EQ(Convert({TextMkv()}, left, {{"vcodec", "copy"}, {"acodec", "copy"}, {"sn", ""}}), "");
  const TSubtitleRead none = ReadSubtitles(left);
  EXPECT_EQ(none.Error, "no subtitle stream");
  EXPECT_EQ(none.OtherStreams, 2);
  EXPECT_EQ(testing::ReadFirstVideo(left).Frames, 50);
}

// A container that cannot store the text as asked is named with what it can take, before
// anything is written.
TEST_F(EngineSubtitlesTest, ContainersThatCannotStoreTheTextAreNamed) {
  struct Case {
    const char* output;
    Options options;
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"refused.avi", {},
       "Subtitle stream #0:2 (subrip) cannot be stored in avi, which takes no text subtitles; "
       "use -sn to leave it out"},
      {"refused.mkv", {{"scodec", "mov_text"}},
       "Subtitle stream #0:2 (subrip) cannot be converted to mov_text: matroska cannot store "
       "it; use -c:s ass or -sn to leave it out"},
      {"refused.mp4", {{"scodec", "copy"}},
       "Subtitle stream #0:2 (subrip) cannot be copied into mp4; convert it with -c:s mov_text "
       "or use -sn to leave it out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    Options options = {{"map", "0"}, {"vcodec", "copy"}, {"acodec", "copy"}};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const std::string output = MediaPath(c.output);
    EXPECT_EQ(Convert({TextMkv()}, output, options), c.failure);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
}

// Picture subtitles cannot become text: they are copied where the container takes them and
// refused, naming the stream, where it does not.
TEST_F(EngineSubtitlesTest, PictureSubtitlesAreCopiedOrRefused) {
  struct Case {
    const char* name;
    const std::string* input;
    const char* output;
    Options options;
    const char* failure;  // nullptr: converts
    AVCodecID codec;      // of the written subtitle stream; none: left out
    std::vector<int64_t> packets;  // their times, ms
  };
  const std::string& pictures = PictureMkv();
  const std::string& text = TextMkv();
  const Options all = {{"map", "0"}, {"vcodec", "copy"}, {"acodec", "copy"}};
  auto with = [&](Options extra) {
    Options options = all;
    options.insert(options.end(), extra.begin(), extra.end());
    return options;
  };
  const std::vector<Case> cases = {
      {"matroska_copies", &pictures, "pictures_out.mkv", all, nullptr,
       AV_CODEC_ID_DVB_SUBTITLE, {420, 1500}},
      // Encoded anew, each DVB cue is drawn at its start and cleared at its end.
      {"dvb_encoded", &pictures, "pictures_dvb.mkv", with({{"scodec", "dvbsub"}}), nullptr,
       AV_CODEC_ID_DVB_SUBTITLE, {420, 1220, 1500, 1830}},
      {"mp4_refuses", &pictures, "pictures.mp4", all,
       "Subtitle stream #0:2 (dvb_subtitle) is a picture subtitle that mp4 cannot take; use -sn "
       "to leave it out",
       AV_CODEC_ID_NONE, {}},
      {"webm_refuses", &pictures, "pictures.webm", {{"vn", ""}, {"an", ""}},
       "Subtitle stream #0:2 (dvb_subtitle) is a picture subtitle: webm can only take text "
       "subtitles; use -sn to leave it out",
       AV_CODEC_ID_NONE, {}},
      {"no_text_from_pictures", &pictures, "pictures_text.mkv", with({{"scodec", "srt"}}),
       "Subtitle stream #0:2 (dvb_subtitle) is a picture subtitle and cannot be converted to "
       "subrip text; use -sn to leave it out",
       AV_CODEC_ID_NONE, {}},
      {"no_pictures_from_text", &text, "text_pictures.mkv", with({{"scodec", "dvbsub"}}),
       "Subtitle stream #0:2 (subrip) is a text subtitle and cannot be converted to "
       "dvb_subtitle pictures; use -sn to leave it out",
       AV_CODEC_ID_NONE, {}},
      {"left_out", &pictures, "pictures_sn.mp4", with({{"sn", ""}}), nullptr, AV_CODEC_ID_NONE,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = MediaPath(c.output);
    const std::string error = Convert({*c.input}, output, c.options);
    if (c.failure) {
      EXPECT_EQ(error, c.failure);
      continue;
    }
    ASSERT_EQ(error, "");
    const TSubtitleRead read = ReadSubtitles(output);
    EXPECT_EQ(read.OtherStreams, 2);
    if (c.codec == AV_CODEC_ID_NONE) {
      EXPECT_EQ(read.SubtitleStreams, 0);
      continue;
    }
    ASSERT_EQ(read.Error, "");
    EXPECT_EQ(read.Codec, c.codec);
    EXPECT_EQ(read.PacketMs, c.packets);
    EXPECT_EQ(read.PictureRects, int(SourceCues().size()));
  }
}

// Escapes a path for a filter's option value inside single quotes of a filter graph: the
// option parser splits at colons, the graph keeps what is quoted.
std::string FilterPath(const std::string& path) {
  std::string escaped;
  for (char c : path) {
    if (c == ':' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "'" + escaped + "'";
}

// The cue is drawn on the pictures it covers, [start, end), and nowhere else: a lossless
// conversion with the filter and one without decode to the same pictures outside the cue and to
// different ones inside it. Both filters read files whose names hold a space and a colon.
TEST_F(EngineSubtitlesTest, BurnInChangesOnlyThePicturesInsideTheCue) {
  const std::vector<TCue> cue = {{420, 1220, "Burned in"}};
  const std::string srt = WriteSrt(MediaPath("burn cue: one.srt"), cue);
  const std::string ass = WriteAss(MediaPath("burn cue: two.ass"), cue);
  const Options lossless = {{"vcodec", "ffv1"}, {"an", ""}};

  const std::string plainPath = MediaPath("unburned.mkv");
  ASSERT_EQ(Convert({Clip()}, plainPath, lossless), "");
  const testing::TFileRead plain = testing::ReadBack(plainPath, true);
  ASSERT_TRUE(plain.Opened) << plain.Error;
  const testing::TStreamRead* plainVideo = plain.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_NE(plainVideo, nullptr);
  ASSERT_EQ(plainVideo->Luma.size(), 50u);

  struct Case {
    const char* name;
    std::string filter;
  };
  const std::vector<Case> cases = {
      {"subtitles", "subtitles=" + FilterPath(srt)},
      {"ass", "ass=" + FilterPath(ass)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Options options = lossless;
    options.push_back({"vf", c.filter});
    const std::string path = MediaPath(std::string("burned_") + c.name + ".mkv");
    ASSERT_EQ(Convert({Clip()}, path, options), "");
    const testing::TFileRead burned = testing::ReadBack(path, true);
    ASSERT_TRUE(burned.Opened) << burned.Error;
    const testing::TStreamRead* video = burned.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(video->Luma.size(), plainVideo->Luma.size());
    // Picture n shows at n / 25 s: 0.44 s (11) is the first inside the cue, 1.20 s (30) the last.
    for (size_t n = 0; n < video->Luma.size(); ++n) {
      const int64_t ms = int64_t(n) * 40;
      const bool inside = ms >= cue[0].StartMs && ms < cue[0].EndMs;
      EXPECT_EQ(video->Luma[n] != plainVideo->Luma[n], inside) << "picture " << n;
    }
  }
}

}  // namespace
}  // namespace orvo
