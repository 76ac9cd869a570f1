// Which input streams an output gets: streams the probe found nothing usable in stay out of the
// automatic choice (and fail only a map naming them), maps with stream specifiers make one
// output stream per stream they select, and sound an encoder cannot lay out as given gets the
// nearest layout the encoder takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "binding/FFmpegLoader.h"
#include "binding/av_handles.h"
#include "engine/FFmpeg.h"
#include "platform/main_thread.h"
#include "support/engine_log_capture.h"
#include "support/engine_run.h"
#include "support/read_back.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using testing::Convert;
using testing::Options;
using testing::Outcome;

// One stream of a file as the demuxer reports it after probing.
struct TProbedStream {
  AVMediaType Kind = AVMEDIA_TYPE_UNKNOWN;
  int SampleRate = 0;
  int Channels = 0;
  std::string Language;
};

std::vector<TProbedStream> ProbeStreams(const std::string& path) {
  std::vector<TProbedStream> streams;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return streams;
  InputFormatContextPtr ic(raw);
  if (avformat_find_stream_info(ic.get(), nullptr) < 0) return streams;
  for (unsigned i = 0; i < ic->nb_streams; ++i) {
    const AVStream* st = ic->streams[i];
    TProbedStream probed;
    probed.Kind = st->codecpar->codec_type;
    probed.SampleRate = st->codecpar->sample_rate;
    probed.Channels = st->codecpar->ch_layout.nb_channels;
    if (const AVDictionaryEntry* tag = av_dict_get(st->metadata, "language", nullptr, 0))
      probed.Language = tag->value;
    streams.push_back(probed);
  }
  return streams;
}

// The kinds and languages of a file's streams, e.g. "video audio:eng audio:fre".
std::string Layout(const std::vector<TProbedStream>& streams) {
  std::string text;
  for (const TProbedStream& s : streams) {
    if (!text.empty()) text += ' ';
    text += s.Kind == AVMEDIA_TYPE_VIDEO   ? "video"
            : s.Kind == AVMEDIA_TYPE_AUDIO ? "audio"
                                           : "other";
    if (!s.Language.empty()) text += ":" + s.Language;
  }
  return text;
}

const std::string& PhantomProgramStream() {
  static const std::string path =
      testing::WriteProgramStreamWithEmptySound(testing::MediaPath("phantom.vob"), 3.0);
  return path;
}

const std::string& TwoLanguageClip() {
  return testing::MediaOnce("two_languages.mkv", testing::TwoLanguageClip());
}

const std::string& SurroundClip() {
  return testing::MediaOnce("surround.mkv", testing::SurroundClip());
}

std::string Failure(const Outcome& outcome) {
  return outcome.opened ? outcome.errorText : outcome.openError;
}

class StreamsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries));
    SetMainThread();
  }
};

TEST_F(StreamsTest, PhantomFixtureShowsAStreamWithoutRateOrChannels) {
  const std::string& input = PhantomProgramStream();
  const std::vector<TProbedStream> streams = ProbeStreams(input);
  ASSERT_EQ(streams.size(), 3u) << Layout(streams);
  EXPECT_EQ(streams[0].Kind, AVMEDIA_TYPE_VIDEO);
  EXPECT_EQ(streams[1].Kind, AVMEDIA_TYPE_AUDIO);
  EXPECT_GT(streams[1].SampleRate, 0);
  EXPECT_EQ(streams[2].Kind, AVMEDIA_TYPE_AUDIO);
  EXPECT_EQ(streams[2].SampleRate, 0);
  EXPECT_EQ(streams[2].Channels, 0);
}

// Every target gets the picture and the sound to the end; only a map naming the empty stream
// fails, and says which stream it is.
TEST_F(StreamsTest, PhantomStreamIsLeftOutUnlessMapped) {
  const std::string& input = PhantomProgramStream();
  struct Case {
    const char* output;
    Options options;
    const char* failure;  // nullptr: converts
  };
  const std::vector<Case> cases = {
      {"phantom.avi", {}, nullptr},
      {"phantom.flv", {}, nullptr},
      {"phantom.mpg", {}, nullptr},
      {"phantom.mp4", {}, nullptr},
      {"phantom_numbered.mkv", {{"map", "0:0"}, {"map", "0:1"}}, nullptr},
      {"phantom_all_sound.mkv", {{"map", "0:v"}, {"map", "0:a"}}, nullptr},
      {"phantom_mapped.mkv",
       {{"map", "0:0"}, {"map", "0:2"}},
       "Stream #0.2 (Audio) cannot be converted: no sample rate, no channels"},
      {"phantom_selected.mkv",
       {{"map", "0:v"}, {"map", "0:a:1"}},
       "Stream #0.2 (Audio) cannot be converted: no sample rate, no channels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string output = testing::MediaPath(c.output);
    const Outcome outcome = Convert(input, output, c.options);
    if (c.failure) {
      EXPECT_FALSE(outcome.finished);
      EXPECT_NE(Failure(outcome).find(c.failure), std::string::npos) << Failure(outcome);
      continue;
    }
    ASSERT_TRUE(outcome.opened) << outcome.openError;
    EXPECT_TRUE(outcome.finished) << outcome.errorText;
    const testing::TFileRead read = testing::ReadBack(output);
    ASSERT_TRUE(read.Opened) << read.Error;
    EXPECT_EQ(read.Streams.size(), 2u);
    const testing::TStreamRead* video = read.Find(AVMEDIA_TYPE_VIDEO);
    const testing::TStreamRead* audio = read.Find(AVMEDIA_TYPE_AUDIO);
    ASSERT_TRUE(video && audio);
    EXPECT_GT(video->Duration(), 2.6);
    EXPECT_GT(audio->Duration(), 2.6);
    EXPECT_EQ(audio->SampleRate, 44100);
    EXPECT_EQ(audio->Channels, 2);
  }
}

// The stream left out is named: when the input opens, and when a map selecting it leaves it
// out, unless a later negative map takes it out anyway.
TEST_F(StreamsTest, StreamLeftOutIsNamedInAWarning) {
  const std::string& input = PhantomProgramStream();
  const std::string opened =
      "Stream #0.2 (Audio) cannot be converted: no sample rate, no channels; it is left out of "
      "the automatic stream selection";
  const std::string selected =
      "Stream #0.2 (Audio) cannot be converted: no sample rate, no channels; map '0:a' leaves "
      "it out";
  struct Case {
    std::vector<std::string> maps;
    bool warnedAtMap;
  };
  const std::vector<Case> cases = {{{}, false}, {{"0:a"}, true}, {{"0:a", "-0:a:1"}, false}};
  for (const Case& c : cases) {
    testing::EngineLogCapture log;
    log.Start(llWarning);
    TCustomFFmpeg engine;
    log.Follow(&engine);
    engine.DispatchOption("v", "-1");
    ASSERT_TRUE(engine.OpenInputFile(input)) << engine.LastErrorText();
    EXPECT_EQ(log.Count(llWarning, opened), 1) << log.LastLines(5);
    for (const std::string& map : c.maps) engine.DispatchOption("map", map);
    ASSERT_GT(engine.OpenOutputFile(testing::MediaPath("warned.mkv"), false), 0)
        << engine.LastErrorText();
    EXPECT_EQ(log.Count(llWarning, selected), c.warnedAtMap ? 1 : 0) << log.LastLines(5);
  }
}

// Without a channel count of the user's the sound takes the nearest layout the encoder lists;
// a count the user gives is kept, and refused by an encoder that cannot take it.
TEST_F(StreamsTest, SurroundSoundGetsTheNearestLayoutTheEncoderTakes) {
  struct Case {
    const char* output;
    Options options;
    int channels;  // 0: the run fails
  };
  const std::vector<Case> cases = {
      {"surround.flv", {}, 2},
      {"surround.mpg", {}, 2},
      {"surround_ac3.mkv", {{"acodec", "ac3"}}, 6},
      {"surround_mono.flv", {{"ac", "1"}}, 1},
      {"surround_six.flv", {{"ac", "6"}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    const std::string output = testing::MediaPath(c.output);
    const Outcome outcome = Convert(SurroundClip(), output, c.options);
    if (c.channels == 0) {
      EXPECT_FALSE(outcome.finished);
      EXPECT_FALSE(Failure(outcome).empty());
      continue;
    }
    ASSERT_TRUE(outcome.opened) << outcome.openError;
    ASSERT_TRUE(outcome.finished) << outcome.errorText;
    const testing::TAudioRead audio = testing::ReadFirstAudio(output);
    ASSERT_TRUE(audio.Opened);
    EXPECT_EQ(audio.Channels, c.channels);
    EXPECT_GT(audio.Samples, audio.Rate / 2);
    EXPECT_GT(audio.Rms(), 0.01);  // the downmix carries the tone
  }
}

// Maps against the streams the output gets: video 0, sound 1 (eng), video 2, sound 3 (fre).
TEST_F(StreamsTest, MapsSelectTheOutputStreams) {
  struct Case {
    const char* name;
    Options maps;
    const char* streams;  // the output's streams; "" when the output is refused
    const char* failure;
  };
  const std::vector<Case> cases = {
      {"all_sound", {{"map", "0:a"}}, "audio:eng audio:fre", nullptr},
      {"first_picture", {{"map", "0:v:0"}}, "video", nullptr},
      {"whole_file", {{"map", "0"}}, "video audio:eng video audio:fre", nullptr},
      {"no_pictures", {{"map", "0"}, {"map", "-0:v"}}, "audio:eng audio:fre", nullptr},
      {"no_subtitles", {{"map", "0"}, {"map", "-0:s"}}, "video audio:eng video audio:fre", nullptr},
      {"by_language", {{"map", "0:m:language:fre"}}, "audio:fre", nullptr},
      {"without_language",
       {{"map", "0:a"}, {"map", "-0:m:language:eng"}, {"map", "0:v:1"}},
       "audio:fre video",
       nullptr},
      {"maps_in_order", {{"map", "0:a:1"}, {"map", "0:v:0"}}, "audio:fre video", nullptr},
      {"numbered_among_selecting", {{"map", "0:3"}, {"map", "0:v"}}, "audio:fre video video",
       nullptr},
      {"sound_switched_off", {{"map", "0"}, {"an", ""}}, "video video", nullptr},
      // The numbered form: one map per output stream, the output's streams as before.
      {"numbered", {{"map", "0:2"}, {"map", "0:3"}}, "video audio:fre", nullptr},
      {"numbered_too_few", {{"map", "0:0"}}, "",
       "Number of stream maps must match number of output streams"},
      {"no_subtitle", {{"map", "0:s"}}, "", "Stream map '0:s' matches no streams"},
      {"no_german", {{"map", "0:v"}, {"map", "0:m:language:ger"}}, "",
       "Stream map '0:m:language:ger' matches no streams"},
      {"no_second_file", {{"map", "1:a"}}, "", "Invalid input file index 1 in map '1:a'"},
      {"bad_specifier", {{"map", "0:x"}}, "", "Invalid stream specifier in map '0:x'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = testing::MediaPath(std::string("map_") + c.name + ".mkv");
    Options options = c.maps;
    options.insert(options.begin(), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
    const Outcome outcome = Convert(TwoLanguageClip(), output, options);
    if (c.failure) {
      EXPECT_FALSE(outcome.finished);
      EXPECT_EQ(Failure(outcome), c.failure);
      continue;
    }
    ASSERT_TRUE(outcome.opened) << outcome.openError;
    ASSERT_TRUE(outcome.finished) << outcome.errorText;
    EXPECT_EQ(Layout(ProbeStreams(output)), c.streams);
    // Every stream of the kind gets the codec asked for, not just the first.
    const testing::TFileRead read = testing::ReadBack(output);
    ASSERT_TRUE(read.Opened) << read.Error;
    for (const testing::TStreamRead& s : read.Streams) {
      EXPECT_EQ(s.Codec, s.Kind == AVMEDIA_TYPE_VIDEO ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_MP2);
      EXPECT_GT(s.Frames, 0);
    }
  }
}

// Map texts are checked as they are given: a negative map needs maps before it to take from.
TEST_F(StreamsTest, MapTextsAreCheckedWhenGiven) {
  struct Case {
    std::vector<std::string> maps;
    const char* refused;  // the last map's text when it is refused, else nullptr
  };
  const std::vector<Case> cases = {
      {{"-0:s"}, "-0:s"},
      {{"0:a", "-0:s"}, nullptr},
      {{"a:0"}, "a:0"},
      {{"0:"}, "0:"},
      {{"20:a"}, "20:a"},
      {{"0:m:language:eng"}, nullptr},
  };
  for (const Case& c : cases) {
    TCustomFFmpeg engine;
    std::string error;
    try {
      for (const std::string& map : c.maps) engine.DispatchOption("map", map);
    } catch (const FFmpegException& e) {
      error = e.what();
    }
    if (c.refused) {
      EXPECT_EQ(error, std::string("Invalid value \"") + c.refused + "\" for option \"map\"");
    } else {
      EXPECT_EQ(error, "");
      EXPECT_EQ(engine.Options().StreamMaps.size(), c.maps.size());
      EXPECT_TRUE(engine.Options().StreamMaps.back().Selects);
    }
  }
}

}  // namespace
}  // namespace orvo
