// Sound filter chains on the audio outputs: what each filter does to the sound reaches the file
// (length, level, loudness), whatever the chain gives out is converted to what the encoder takes,
// what a filter holds back is given out at the end, the option's two spellings, chains that
// cannot be built, the task record's field, and a stopped run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
}

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "binding/av_handles.h"
#include "component/FFmpegVCL.h"
#include "component/TaskOptions.h"
#include "platform/main_thread.h"
#include "support/engine_run.h"
#include "support/loudness.h"
#include "support/read_back.h"
#include "support/run_tool.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using testing::IntegratedLoudness;
using testing::MediaPath;
using testing::Options;
using testing::TAudioRead;

constexpr int kRate = 44100;
// The sine sources' amplitude is 1/8.
constexpr double kToneAmplitude = 1.0 / 8.0;

testing::TestMediaSpec Tone(const std::string& container, const std::string& encoder,
                            double seconds, int channels = 2) {
  testing::TestMediaSpec recipe;
  recipe.container = container;
  recipe.audioEncoder = encoder;
  recipe.sampleRate = kRate;
  recipe.channels = channels;
  recipe.seconds = seconds;
  return recipe;
}

// 2 s of a 440 Hz tone, stereo 16-bit: the clip most cases run on.
const std::string& ToneWav() {
  return testing::MediaOnce("tone.wav", Tone("wav", "pcm_s16le", 2.0));
}
// Pictures and MP2 sound.
const std::string& ToneAvi() {
  return testing::MediaOnce("tone.avi", testing::AviClip(96, 72, 2.0));
}
// 8 s: long enough for loudness gating and the normaliser's look-ahead.
const std::string& LongToneWav() {
  return testing::MediaOnce("long-tone.wav", Tone("wav", "pcm_s16le", 8.0));
}
// 30 s, for runs stopped long before their end even on a slow machine.
const std::string& StopToneWav() {
  return testing::MediaOnce("stop-tone.wav", Tone("wav", "pcm_s16le", 30.0));
}
// 1 s of mono 22050 Hz tone: a format the chain's output has to be converted from.
const std::string& MonoTone() {
  testing::TestMediaSpec recipe = Tone("wav", "pcm_s16le", 1.0, 1);
  recipe.sampleRate = 22050;
  return testing::MediaOnce("mono-tone.wav", recipe);
}

double Seconds(const TAudioRead& sound) {
  return sound.Rate > 0 ? double(sound.Samples) / sound.Rate : 0;
}

double LevelDb(const TAudioRead& sound) { return 20.0 * std::log10(sound.Rms()); }

class SoundGraphTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries));
    SetMainThread();
    Logger().SetLogLevel(llQuiet);
  }
};

// ---------------------------------------------------------------------------------------------
// What the filters do to the sound

TEST_F(SoundGraphTest, EachFilterChangesTheSoundAsItShould) {
  struct Case {
    const char* name;
    const std::string* input;
    Options options;
    const char* output;
    std::function<void(const TAudioRead& in, const TAudioRead& out)> check;
  };
  const Case cases[] = {
      {"atempo=2 halves the length",
       &ToneWav(),
       {{"acodec", "pcm_s16le"}, {"af", "atempo=2"}},
       "tempo.wav",
       [](const TAudioRead& in, const TAudioRead& out) {
         EXPECT_EQ(out.Rate, in.Rate);
         EXPECT_NEAR(Seconds(out), Seconds(in) / 2, 0.03);
       }},
      {"atempo=2 into an encoder of fixed frame size",
       &ToneWav(),
       {{"acodec", "mp2"}, {"af", "atempo=2"}},
       "tempo.mp2",
       [](const TAudioRead& in, const TAudioRead& out) {
         // The last frame of 1152 samples is padded, and the decoder adds its own delay.
         EXPECT_NEAR(Seconds(out), Seconds(in) / 2, 0.06);
         for (size_t i = 0; i + 1 < out.PacketSamples.size(); ++i)
           EXPECT_EQ(out.PacketSamples[i], 1152) << "packet " << i;
       }},
      {"atempo=0.5 doubles it in a file with pictures",
       &ToneAvi(),
       {{"vcodec", "mpeg4"}, {"acodec", "mp2"}, {"af", "atempo=0.5"}},
       "slow.avi",
       [](const TAudioRead& in, const TAudioRead& out) {
         EXPECT_NEAR(Seconds(out), Seconds(in) * 2, 0.1);
       }},
      {"volume=0.25 lowers the mean level by 12 dB",
       &ToneWav(),
       {{"acodec", "pcm_s16le"}, {"af", "volume=0.25"}},
       "quieter.wav",
       [](const TAudioRead& in, const TAudioRead& out) {
         EXPECT_NEAR(LevelDb(out) - LevelDb(in), 20.0 * std::log10(0.25), 0.5);
         EXPECT_EQ(out.Samples, in.Samples);
       }},
      {"highpass at 2 kHz takes most of a 440 Hz tone away",
       &ToneWav(),
       {{"acodec", "pcm_s16le"}, {"af", "highpass=f=2000"}},
       "highpass.wav",
       [](const TAudioRead& in, const TAudioRead& out) {
         // Two poles: |H| = r^2 / sqrt(1 + r^4) with r = 440/2000, about -26 dB.
         EXPECT_LT(LevelDb(out) - LevelDb(in), -20.0);
         EXPECT_EQ(out.Samples, in.Samples);
       }},
      {"a chain of two filters applies both",
       &ToneWav(),
       {{"acodec", "pcm_s16le"}, {"af", "volume=0.5,atempo=2"}},
       "both.wav",
       [](const TAudioRead& in, const TAudioRead& out) {
         EXPECT_NEAR(LevelDb(out) - LevelDb(in), 20.0 * std::log10(0.5), 0.5);
         EXPECT_NEAR(Seconds(out), Seconds(in) / 2, 0.03);
       }},
      {"what the chain gives out becomes the encoder's rate and channels",
       &MonoTone(),
       {{"acodec", "pcm_s16le"}, {"ar", "48000"}, {"ac", "2"},
        {"af", "aresample=8000,volume=0.5"}},
       "converted.wav",
       [](const TAudioRead& in, const TAudioRead& out) {
         EXPECT_EQ(out.Rate, 48000);
         EXPECT_EQ(out.Channels, 2);
         EXPECT_NEAR(Seconds(out), Seconds(in), 0.02);
         // A 440 Hz tone passes 8 kHz sampling unharmed; the volume halves it, and one channel
         // spread over two gives each of them the sound at -3 dB.
         EXPECT_NEAR(LevelDb(out) - LevelDb(in), 20.0 * std::log10(0.5 * M_SQRT1_2), 0.5);
       }},
      {"areverse gives out everything at the end, last sample first",
       &ToneWav(),
       {{"acodec", "pcm_s16le"}, {"af", "areverse"}},
       "reversed.wav",
       [](const TAudioRead& in, const TAudioRead& out) {
         ASSERT_EQ(out.Samples, in.Samples);
         ASSERT_EQ(out.Channels, in.Channels);
         ASSERT_EQ(out.S16.size(), in.S16.size());
         const size_t frames = in.S16.size() / size_t(in.Channels);
         size_t differing = 0;
         for (size_t i = 0; i < frames; ++i)
           for (size_t c = 0; c < size_t(in.Channels); ++c)
             differing += out.S16[i * in.Channels + c] != in.S16[(frames - 1 - i) * in.Channels + c];
         EXPECT_EQ(differing, 0u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = MediaPath(c.output);
    const testing::Outcome outcome = testing::Convert(*c.input, output, c.options);
    ASSERT_TRUE(outcome.opened) << outcome.openError;
    ASSERT_TRUE(outcome.finished) << outcome.errorText;
    const TAudioRead in = testing::ReadFirstAudio(*c.input);
    const TAudioRead out = testing::ReadFirstAudio(output);
    ASSERT_TRUE(in.Opened);
    ASSERT_TRUE(out.Opened);
    ASSERT_GT(out.Samples, 0);
    c.check(in, out);
  }
}

TEST_F(SoundGraphTest, LoudnormBringsIntegratedLoudnessToItsTarget) {
  const TAudioRead in = testing::ReadFirstAudio(LongToneWav());
  ASSERT_TRUE(in.Opened);
  // The clip's one-channel tone of amplitude a is spread over two channels at a / sqrt(2) each:
  // -0.691 + 10 log10(2 (a^2 / 4)) LUFS, K-weighting being flat at 440 Hz. About -21.8, away
  // from both targets below.
  const double expectedIn = -0.691 + 10.0 * std::log10(kToneAmplitude * kToneAmplitude / 2);
  EXPECT_NEAR(IntegratedLoudness(in), expectedIn, 0.5);

  struct Case {
    const char* chain;
    double target;
  };
  for (const Case& c : {Case{"loudnorm", -24.0}, Case{"loudnorm=I=-16", -16.0}}) {
    SCOPED_TRACE(c.chain);
    ASSERT_GT(std::fabs(expectedIn - c.target), 2.0) << "the input is already at the target";
    const std::string output = MediaPath(std::string("loudnorm") + std::to_string(int(c.target)) +
                                         ".wav");
    const testing::Outcome outcome =
        testing::Convert(LongToneWav(), output, {{"acodec", "pcm_s16le"}, {"af", c.chain}});
    ASSERT_TRUE(outcome.finished) << outcome.errorText;
    const TAudioRead out = testing::ReadFirstAudio(output);
    ASSERT_TRUE(out.Opened);
    // The normaliser works at 192 kHz inside; the file keeps the encoder's rate.
    EXPECT_EQ(out.Rate, kRate);
    EXPECT_NEAR(Seconds(out), Seconds(in), 0.05);
    EXPECT_NEAR(IntegratedLoudness(out), c.target, 1.0);
  }
}

// ---------------------------------------------------------------------------------------------
// Chains that cannot be built

TEST_F(SoundGraphTest, AChainThatCannotBeBuiltFailsBeforeAnythingIsWritten) {
  const std::string prefix = "Error opening sound filters: ";
  struct Case {
    const char* chain;
    std::string reason;  // empty: the library's reason, followed by the chain
  };
  const Case cases[] = {
      {"nosuchfilter=1", "No such filter: 'nosuchfilter'"},
      {"volume=0.5,[x] nosuch@one=3", "No such filter: 'nosuch'"},
      // Commas inside quotes belong to the option value.
      {"volume='if(lt(t,1),0,1)':eval=frame,nosuch", "No such filter: 'nosuch'"},
      {"hflip", "'hflip' is not a sound filter"},
      {"volume=loud", ""},
      {"volume=0.5,,", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chain);
    const std::string output = MediaPath("refused.wav");
    const testing::Outcome outcome =
        testing::Convert(ToneWav(), output, {{"acodec", "pcm_s16le"}, {"af", c.chain}});
    ASSERT_TRUE(outcome.opened) << outcome.openError;
    EXPECT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.finished);
    if (!c.reason.empty()) {
      EXPECT_EQ(outcome.errorText, prefix + c.reason);
    } else {
      const std::string suffix = std::string(" (") + c.chain + ")";
      EXPECT_EQ(outcome.errorText.rfind(prefix, 0), 0u) << outcome.errorText;
      EXPECT_GT(outcome.errorText.size(), prefix.size() + suffix.size()) << outcome.errorText;
      EXPECT_EQ(outcome.errorText.substr(outcome.errorText.size() - suffix.size()), suffix)
          << outcome.errorText;
    }
    // Nothing was converted: the output is not left behind.
    EXPECT_FALSE(std::ifstream(output).good());
  }

  // Copied sound is never decoded, so no chain can apply to it.
  const testing::Outcome copied = testing::Convert(
      ToneWav(), MediaPath("copied.wav"), {{"acodec", "copy"}, {"af", "volume=0.5"}});
  EXPECT_TRUE(copied.error);
  EXPECT_EQ(copied.errorText, "-acodec copy and -af are incompatible (frames are not decoded)");
}

// ---------------------------------------------------------------------------------------------
// The command line

testing::ToolRun RunConvert(const std::vector<std::string>& args) {
  return testing::RunTool(ORVO_CONVERT_TOOL, args);
}

TEST_F(SoundGraphTest, BothSpellingsOfTheOptionGiveTheSameFile) {
  const std::string plain = MediaPath("spelled-none.wav");
  const std::string af = MediaPath("spelled-af.wav");
  const std::string filterA = MediaPath("spelled-filter-a.wav");
  ASSERT_EQ(RunConvert({"-i", ToneWav(), "-c:a", "pcm_s16le", plain}).exitCode, 0);
  const testing::ToolRun first =
      RunConvert({"-i", ToneWav(), "-c:a", "pcm_s16le", "-af", "volume=0.5,atempo=1.5", af});
  ASSERT_EQ(first.exitCode, 0) << first.err;
  const testing::ToolRun second = RunConvert(
      {"-i", ToneWav(), "-c:a", "pcm_s16le", "-filter:a", "volume=0.5,atempo=1.5", filterA});
  ASSERT_EQ(second.exitCode, 0) << second.err;
  const std::string bytes = testing::ReadBytes(af);
  ASSERT_FALSE(bytes.empty());
  EXPECT_TRUE(bytes == testing::ReadBytes(filterA)) << "the two spellings differ";
  EXPECT_FALSE(bytes == testing::ReadBytes(plain)) << "the chain had no effect";
  EXPECT_NEAR(Seconds(testing::ReadFirstAudio(af)), 2.0 / 1.5, 0.03);

  const testing::ToolRun help = RunConvert({"--help"});
  EXPECT_NE(help.out.find("-filter:a / -af"), std::string::npos) << help.out;
  EXPECT_NE(help.out.find("-filter:v / -vf"), std::string::npos) << help.out;
}

TEST_F(SoundGraphTest, AnUnknownFilterEndsTheToolLikeARefusedValue) {
  for (const char* spelling : {"-af", "-filter:a"}) {
    SCOPED_TRACE(spelling);
    const std::string output = MediaPath("tool-refused.wav");
    const testing::ToolRun run =
        RunConvert({"-i", ToneWav(), "-c:a", "pcm_s16le", spelling, "nosuchfilter", output});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("Error opening sound filters: No such filter: 'nosuchfilter'"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("Unrecognized option"), std::string::npos) << run.err;
    EXPECT_FALSE(std::ifstream(output).good());
  }
}

TEST_F(SoundGraphTest, JoinedInputsGoThroughOneChain) {
  // Joined at tempo 2: half the sum of the lengths, with no gap or overlap at the boundary. A
  // second input of another rate and channel count is given a graph of its own after the first
  // one has given out what it held.
  struct Case {
    const char* name;
    const std::string* second;
    double seconds;
  };
  const Case cases[] = {
      {"same format", &ToneWav(), (2.0 + 2.0) / 2},
      {"another format", &MonoTone(), (2.0 + 1.0) / 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = MediaPath("joined" + std::to_string(n++) + ".wav");
    const testing::ToolRun run = RunConvert({"-i", ToneWav(), "-i", *c.second, "-c:a",
                                             "pcm_s16le", "-af", "atempo=2", "-join", output});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NEAR(Seconds(testing::ReadFirstAudio(output)), c.seconds, 0.05);
  }
}

// ---------------------------------------------------------------------------------------------
// The task record

// Runs one task of the component with `edit` applied to its output record.
bool RunTask(const std::string& input, const std::string& output,
             const std::function<void(TOutputOptions&)>& edit, std::string& error) {
  TFFmpegVCL vcl;
  bool ended = false;
  TTerminateInfo end{};
  vcl.OnTerminate = [&](TCustomFFmpegVCL&, const TTerminateInfo& info) {
    if (info.TaskIndex >= 0) end = info;
    if (info.TaskIndex < 0) ended = true;
  };
  const int index = vcl.AddTask(input);
  if (index < 0) {
    error = vcl.LastErrMsg();
    return false;
  }
  TOutputOptions o;
  InitOutputOptions(o);
  o.AudioCodec = "pcm_s16le";
  edit(o);
  if (!vcl.SetOutputFile(index, output, &o)) {
    error = vcl.LastErrMsg();
    return false;
  }
  vcl.StartTask(1);
  if (!WaitProcessingCalls([&] { return ended; }, 60s)) {
    error = "the task did not end";
    vcl.StopTask(true);
    return false;
  }
  error = end.ExceptionMsg;
  return end.Finished && !end.Exception;
}

TEST_F(SoundGraphTest, TheTaskRecordCarriesTheChainToTheEngine) {
  // Tempo changes leave the level of a steady tone where it was (within a dB or two); a volume
  // of 0.25 takes 12 dB off.
  const double quarter = 20.0 * std::log10(0.25);
  struct Case {
    const char* name;
    std::function<void(TOutputOptions&)> edit;
    double levelDb;
    double levelTolerance;
    double lengthFactor;
  };
  const Case cases[] = {
      {"the field", [](TOutputOptions& o) { o.AudioFilters = "volume=0.25"; }, quarter, 0.5, 1.0},
      {"an extra options line", [](TOutputOptions& o) { o.ExtOptions = "af=atempo=2"; }, 0.0,
       2.0, 0.5},
      {"the older name in an extra line",
       [](TOutputOptions& o) { o.ExtOptions = "AFilters=volume=0.25"; }, quarter, 0.5, 1.0},
      {"the field wins over an extra line",
       [](TOutputOptions& o) {
         o.AudioFilters = "atempo=2";
         o.ExtOptions = "af=volume=0.25";
       },
       0.0, 2.0, 0.5},
      {"after the volume field",
       [](TOutputOptions& o) {
         o.AudioVolume = 128;  // half
         o.AudioFilters = "volume=0.5";
       },
       quarter, 0.5, 1.0},
  };
  const TAudioRead in = testing::ReadFirstAudio(ToneWav());
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = MediaPath("task" + std::to_string(n++) + ".wav");
    std::string error;
    ASSERT_TRUE(RunTask(ToneWav(), output, c.edit, error)) << error;
    const TAudioRead out = testing::ReadFirstAudio(output);
    ASSERT_TRUE(out.Opened);
    EXPECT_NEAR(LevelDb(out) - LevelDb(in), c.levelDb, c.levelTolerance);
    EXPECT_NEAR(Seconds(out), Seconds(in) * c.lengthFactor, 0.03);
  }

  // The field's default is empty: the record without it converts the sound unchanged.
  TOutputOptions defaults;
  InitOutputOptions(defaults);
  EXPECT_TRUE(defaults.AudioFilters.empty());
}

TEST_F(SoundGraphTest, TheOptionAndTheRecordLinesSetTheChainAsTheVideoOnesDo) {
  // Both names of the option; an empty value keeps the chain.
  TCustomFFmpeg engine;
  engine.DispatchOption("af", "volume=0.5");
  EXPECT_EQ(engine.Options().AudioFilters, "volume=0.5");
  engine.DispatchOption("af", "");
  EXPECT_EQ(engine.Options().AudioFilters, "volume=0.5");
  engine.DispatchOption("afilters", "atempo=2");
  EXPECT_EQ(engine.Options().AudioFilters, "atempo=2");
  engine.SetAudioFilters("highpass=f=100");
  EXPECT_EQ(engine.Options().AudioFilters, "highpass=f=100");
  EXPECT_TRUE(engine.Options().VideoFilters.empty());
  EXPECT_TRUE(TCustomFFmpeg::IsKnownOption("af"));
  EXPECT_TRUE(TCustomFFmpeg::IsKnownOption("afilters"));

  TFFmpegVCL vcl;
  // A chain is an output's: an input record's line leaves it alone.
  TInputOptions input;
  InitInputOptions(input);
  input.ExtOptions = "af=volume=0.5";
  ASSERT_EQ(vcl.AddTask(ToneWav(), &input), 0) << vcl.LastErrMsg();
  EXPECT_TRUE(vcl.Task(0)->Options().AudioFilters.empty());

  // The first line serves the main stream when the field is empty; every line waits for an
  // extra sound stream, and the record's chain serves those left.
  TOutputOptions o;
  InitOutputOptions(o);
  o.ExtOptions = "afilters=atempo=2<CRLF>af=volume=0.5";
  TPendingStreamOptions pending;
  ApplyOutputOptions(*vcl.Task(0), o, pending, 0);
  EXPECT_EQ(vcl.Task(0)->Options().AudioFilters, "atempo=2");
  EXPECT_EQ(pending.Take("af"), "atempo=2");
  EXPECT_EQ(pending.Take("af"), "volume=0.5");
  EXPECT_EQ(pending.Take("af"), "atempo=2");
  EXPECT_EQ(pending.Take("vf"), "");

  o.AudioFilters = "aecho=0.8:0.9:100:0.3";
  ApplyOutputOptions(*vcl.Task(0), o, pending, 0);
  EXPECT_EQ(vcl.Task(0)->Options().AudioFilters, "aecho=0.8:0.9:100:0.3");
  EXPECT_EQ(pending.Take("af"), "atempo=2");
}

// ---------------------------------------------------------------------------------------------
// Stopping

TEST_F(SoundGraphTest, AStoppedRunWithAChainEndsPromptly) {
  // 30 s read at its own pace, stopped at the first report, long before the end. A stop does not
  // wait for what the chain still holds: a tempo change has given out most of what it read, a
  // reversal nothing (and an output without a packet is not left behind).
  struct Case {
    const char* chain;
    bool leavesFile;
  };
  for (const Case& c : {Case{"atempo=2", true}, Case{"areverse", false}}) {
    SCOPED_TRACE(c.chain);
    const std::string output = MediaPath(std::string("stopped-") + c.chain + ".wav");
    const testing::Outcome outcome =
        testing::Convert(StopToneWav(), output, {{"acodec", "pcm_s16le"}, {"af", c.chain}},
                         testing::StopAt::FirstReport);
    ASSERT_TRUE(outcome.opened) << outcome.openError;
    EXPECT_FALSE(outcome.error) << outcome.errorText;
    EXPECT_FALSE(outcome.finished);
    if (!c.leavesFile) {
      EXPECT_FALSE(std::ifstream(output).good());
      continue;
    }
    const TAudioRead out = testing::ReadFirstAudio(output);
    ASSERT_TRUE(out.Opened) << "the stopped file cannot be read";
    EXPECT_GT(out.Samples, 0);
    EXPECT_LT(Seconds(out), 15.0) << "the whole input at tempo 2";
  }
}

}  // namespace
}  // namespace orvo
