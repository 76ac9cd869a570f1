// Runs the orvo-probe program and compares its output with the probe's own answers.
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "binding/FFmpegLoader.h"
#include "component/AVProbe.h"
#include "support/run_tool.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using nlohmann::json;

using testing::ToolRun;

// Runs orvo-probe; gives up (and kills it) after a minute.
ToolRun RunTool(const std::vector<std::string>& args) {
  return testing::RunTool(ORVO_PROBE_TOOL, args);
}

// Two media files are written once per suite and used by every test: a Matroska movie and an
// MPEG-TS with two programs. The static members keep their paths between tests.
class ProbeToolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // WriteTestMedia and TAVProbe need the libraries, so a load failure stops suite setup here.
    ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries));
    testing::TestMediaSpec movie;
    movie.container = "matroska";
    movie.videoEncoder = "mpeg4";
    movie.audioEncoder = "mp2";
    // On the 320x240 picture the JSON test expects, this sample aspect yields the display aspect
    // 64:45.
    movie.sampleAspect = {16, 15};
    movie.audioMetadata = {{"language", "ger"}};
    movie.metadata = {{"title", "Tool Title"}, {"artist", "Tool Artist"}, {"genre", "Jazz"}};
    // The space in the name checks that the path reaches the tool as one argument and comes back
    // unchanged as format.filename.
    movie_ = testing::WriteTestMedia(testing::TestMediaDir() + "/tool movie.mkv", movie);

    testing::TestMediaSpec ts;
    ts.container = "mpegts";
    ts.videoEncoder = "mpeg2video";
    ts.audioEncoder = "mp2";
    ts.secondPair = true;
    // Service ids 10 and 20 with their own names and a shared provider; the JSON test expects two
    // programs and four streams from this file.
    ts.programs = {{10, {{"service_name", "Ten"}, {"service_provider", "P"}}, {0, 1}},
                   {20, {{"service_name", "Twenty"}, {"service_provider", "P"}}, {2, 3}}};
    ts_ = testing::WriteTestMedia(testing::TestMediaDir() + "/tool.ts", ts);
  }
  static std::string movie_;
  static std::string ts_;
};
std::string ProbeToolTest::movie_;
std::string ProbeToolTest::ts_;

TEST_F(ProbeToolTest, TextOutputIsTheReportWithLineFeedsAndTrueSizes) {
  for (const std::string& file : {movie_, ts_}) {
    SCOPED_TRACE(file);
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(file)) << probe.LastErrorMessage();
    const ToolRun run = RunTool({file});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The in-process probe's report is the expected text: the tool must print exactly that.
    EXPECT_EQ(run.out, probe.GetInfoText());
    EXPECT_EQ(run.out.find('\r'), std::string::npos);
    // Checked before back(), which must not be called on an empty string.
    ASSERT_FALSE(run.out.empty());
    EXPECT_EQ(run.out.back(), '\n');
    // The size line against the size on disk, in units of 1024 bytes.
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // The bounds keep the size where "%.2f KB" reads sensibly; e.g. 5632 bytes gives "\nFile Size:
    // 5.50 KB\n". The line feeds on both sides make the match a whole line.
    ASSERT_GT(info.st_size, 1024);
    ASSERT_LE(info.st_size, 1024 * 1024);
    char expected[64];
    std::snprintf(expected, sizeof expected, "\nFile Size: %.2f KB\n", info.st_size / 1024.0);
    EXPECT_NE(run.out.find(expected), std::string::npos) << expected << run.out;
  }
}

// Walks a document: no number -1 and no text that stands for an unknown value.
void ExpectNoUnknowns(const json& value, const std::string& where) {
  // Recurses through objects and arrays, building the path as ".key" or "[i]" so a failure names
  // e.g. ".streams[0].index". Integers must be at least 0; strings must be none of the listed
  // placeholders; floats, booleans and null are not checked.
  if (value.is_object()) {
    for (const auto& [key, item] : value.items()) ExpectNoUnknowns(item, where + "." + key);
  } else if (value.is_array()) {
    for (size_t i = 0; i < value.size(); ++i) {
      ExpectNoUnknowns(value[i], where + "[" + std::to_string(i) + "]");
    }
  } else if (value.is_number_integer()) {
    EXPECT_GE(value.get<int64_t>(), 0) << where;
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    for (const char* unknown : {"-1", "N/A", "unknown", "-9223372036854775808", "nan", "inf"}) {
      EXPECT_NE(text, unknown) << where;
    }
    // rfind from position 0 only tests the start, so "-0.5" fails while "a-b" passes.
    EXPECT_NE(text.rfind("-", 0), 0u) << where << " " << text;
  }
}

enum class Kind { Number, Text, Object };

// The keys a script written for ffprobe reads, with the types ffprobe writes them in.
void ExpectTypes(const json& object, const std::vector<std::pair<const char*, Kind>>& keys) {
  for (const auto& [key, kind] : keys) {
    SCOPED_TRACE(key);
    // ASSERT_TRUE on a missing key returns only from this helper: the remaining keys of the list
    // go unchecked, but the test goes on. The dump shows what the object held.
    ASSERT_TRUE(object.contains(key)) << object.dump(2);
    const json& value = object.at(key);
    switch (kind) {
      case Kind::Number: EXPECT_TRUE(value.is_number_integer()) << value; break;
      case Kind::Text: EXPECT_TRUE(value.is_string()) << value; break;
      case Kind::Object: EXPECT_TRUE(value.is_object()) << value; break;
    }
  }
}

// Rates, times and bit rates are expected as strings, counts and indexes as integers; every stream
// needs these keys plus kVideoKeys or kAudioKeys by its codec_type.
const std::vector<std::pair<const char*, Kind>> kStreamKeys = {
    {"index", Kind::Number},      {"codec_name", Kind::Text},   {"codec_long_name", Kind::Text},
    {"codec_type", Kind::Text},   {"codec_tag_string", Kind::Text}, {"r_frame_rate", Kind::Text},
    {"avg_frame_rate", Kind::Text}, {"time_base", Kind::Text},  {"start_time", Kind::Text},
    {"disposition", Kind::Object}};
const std::vector<std::pair<const char*, Kind>> kVideoKeys = {
    {"width", Kind::Number}, {"height", Kind::Number}, {"pix_fmt", Kind::Text},
    {"sample_aspect_ratio", Kind::Text}, {"display_aspect_ratio", Kind::Text}};
const std::vector<std::pair<const char*, Kind>> kAudioKeys = {
    {"sample_fmt", Kind::Text}, {"sample_rate", Kind::Text}, {"channels", Kind::Number},
    {"channel_layout", Kind::Text}, {"bit_rate", Kind::Text}};
const std::vector<std::pair<const char*, Kind>> kFormatKeys = {
    {"filename", Kind::Text},   {"nb_streams", Kind::Number}, {"format_name", Kind::Text},
    {"format_long_name", Kind::Text}, {"start_time", Kind::Text}, {"duration", Kind::Text},
    {"size", Kind::Text},       {"bit_rate", Kind::Text},    {"probe_score", Kind::Number}};

std::string FileSizeText(const std::string& file) {
  struct stat info {};
  // "?" can never equal a size string, so a failing stat makes the comparison fail.
  return stat(file.c_str(), &info) == 0 ? std::to_string(info.st_size) : "?";
}

TEST_F(ProbeToolTest, JsonReadsLikeFfprobesOutput) {
  const std::string avi = testing::MediaOnce("tool clip.avi", testing::AviClip(160, 120, 2.0));
  struct Case {
    std::string file;
    std::string formatName;
    std::vector<std::string> types;
    int programs;
  };
  for (const Case& c : {Case{movie_, "matroska,webm", {"video", "audio"}, 0},
                        Case{ts_, "mpegts", {"video", "audio", "video", "audio"}, 2},
                        Case{avi, "avi", {"video", "audio"}, 0}}) {
    SCOPED_TRACE(c.file);
    const ToolRun run = RunTool({"--json", c.file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // rfind at 0 checks a prefix: streams before format, four-space indents and index as the first
    // key, an order json::parse would not keep.
    EXPECT_EQ(run.out.rfind("{\n    \"streams\": [\n        {\n            \"index\": 0,", 0), 0u)
        << "streams first, four spaces:\n" << run.out;
    const json doc = json::parse(run.out);
    ExpectNoUnknowns(doc, "");
    const json& format = doc.at("format");
    ExpectTypes(format, kFormatKeys);
    EXPECT_EQ(format.at("filename"), c.file);
    EXPECT_EQ(format.at("format_name"), c.formatName);
    // The byte count from stat, written as a decimal string.
    EXPECT_EQ(format.at("size"), FileSizeText(c.file));
    EXPECT_EQ(format.at("nb_streams"), c.types.size());
    // Not in kFormatKeys but required: 2 for the transport stream, 0 for the others.
    EXPECT_EQ(format.at("nb_programs"), c.programs);
    const json& streams = doc.at("streams");
    ASSERT_EQ(streams.size(), c.types.size());
    for (size_t i = 0; i < streams.size(); ++i) {
      const json& s = streams[i];
      EXPECT_EQ(s.at("index"), i);
      EXPECT_EQ(s.at("codec_type"), c.types[i]);
      ExpectTypes(s, kStreamKeys);
      ExpectTypes(s, c.types[i] == "video" ? kVideoKeys : kAudioKeys);
      EXPECT_EQ(s.at("disposition").at("default").is_number_integer(), true);
      // A stream carries only its own kind's fields: video has no sample_rate, audio no width.
      EXPECT_EQ(s.contains(c.types[i] == "video" ? "sample_rate" : "width"), false);
      if (c.types[i] == "video") {
        EXPECT_EQ(s.at("r_frame_rate"), "25/1");
      } else {
        EXPECT_EQ(s.at("codec_name"), "mp2");
        EXPECT_EQ(s.at("sample_rate"), "44100");
        EXPECT_EQ(s.at("channels"), 2);
        EXPECT_EQ(s.at("channel_layout"), "stereo");
      }
    }
  }

  // The values against the recipes.
  const json movie = json::parse(RunTool({"--json", movie_}).out);
  const json& video = movie.at("streams")[0];
  EXPECT_EQ(video.at("codec_name"), "mpeg4");
  EXPECT_EQ(video.at("width"), 320);
  EXPECT_EQ(video.at("height"), 240);
  EXPECT_EQ(video.at("sample_aspect_ratio"), "16:15");
  // 320x240 with sample aspect 16:15 shows as 320*16 : 240*15 = 5120:3600, which reduces to 64:45.
  EXPECT_EQ(video.at("display_aspect_ratio"), "64:45");
  // Matroska keeps no per-stream duration or frame count: left out, not invented.
  EXPECT_FALSE(video.contains("duration"));
  EXPECT_FALSE(video.contains("nb_frames"));
  EXPECT_EQ(movie.at("streams")[1].at("tags").at("language"), "ger");
  // Tag keys as the container stores them (Matroska writes most in capitals).
  const auto tag = [&movie](std::string key) {
    for (const auto& [stored, value] : movie.at("format").at("tags").items()) {
      if (strcasecmp(stored.c_str(), key.c_str()) == 0) return value.get<std::string>();
    }
    return std::string("(absent)");
  };
  EXPECT_EQ(tag("title"), "Tool Title");
  EXPECT_EQ(tag("artist"), "Tool Artist");
  EXPECT_EQ(tag("genre"), "Jazz");
  EXPECT_NEAR(std::stod(movie.at("format").at("duration").get<std::string>()), 1.0, 0.1);

  const json clip = json::parse(RunTool({"--json", avi}).out);
  const json& pictures = clip.at("streams")[0];
  EXPECT_EQ(pictures.at("time_base"), "1/25");
  EXPECT_EQ(pictures.at("start_time"), "0.000000");
  EXPECT_EQ(pictures.at("duration"), "2.000000");
  // Two seconds at time base 1/25 is 50 frames; unlike Matroska, this AVI gives a per-stream
  // duration and frame count.
  EXPECT_EQ(pictures.at("nb_frames"), "50");
  EXPECT_EQ(pictures.at("sample_aspect_ratio"), "1:1");
  // 160x120 with square pixels reduces to 4:3.
  EXPECT_EQ(pictures.at("display_aspect_ratio"), "4:3");
  EXPECT_EQ(clip.at("streams")[1].at("bit_rate"), "128000");

  const json ts = json::parse(RunTool({"--json", ts_}).out);
  EXPECT_EQ(ts.at("streams")[0].at("id").get<std::string>().rfind("0x", 0), 0u);
}

TEST_F(ProbeToolTest, SeveralFiles) {
  const std::string absent = testing::TestMediaDir() + "/absent.mkv";
  // Several files with --json give one top-level array in argument order; each element equals what
  // the tool prints for that file alone.
  const ToolRun both = RunTool({"--json", movie_, ts_});
  EXPECT_EQ(both.exitCode, 0) << both.err;
  const json array = json::parse(both.out);
  ASSERT_TRUE(array.is_array());
  ASSERT_EQ(array.size(), 2u);
  EXPECT_EQ(array[0].at("format").at("filename"), movie_);
  EXPECT_EQ(array[1].at("format").at("filename"), ts_);
  EXPECT_EQ(array[1], json::parse(RunTool({"--json", ts_}).out));

  // A file that cannot be opened keeps its place, with the reason; the others are answered.
  const ToolRun gap = RunTool({"--json", movie_, absent, ts_});
  // One failed file makes the exit code 1 even though the others were printed.
  EXPECT_EQ(gap.exitCode, 1);
  EXPECT_NE(gap.err.find("absent.mkv: No such file or directory"), std::string::npos) << gap.err;
  const json withGap = json::parse(gap.out);
  ASSERT_EQ(withGap.size(), 3u);
  EXPECT_EQ(withGap[0], array[0]);
  EXPECT_EQ(withGap[1].at("format").at("filename"), absent);
  EXPECT_NE(withGap[1].at("error").at("string").get<std::string>().find("No such file"),
            std::string::npos);
  EXPECT_FALSE(withGap[1].contains("streams"));
  EXPECT_EQ(withGap[2], array[1]);

  const ToolRun text = RunTool({ts_, absent, movie_});
  EXPECT_EQ(text.exitCode, 1);
  TAVProbe first, second;
  ASSERT_TRUE(first.LoadFile(ts_));
  ASSERT_TRUE(second.LoadFile(movie_));
  // The missing file prints nothing on stdout; each report ends with a line feed and one more is
  // added between reports, leaving an empty line.
  EXPECT_EQ(text.out, first.GetInfoText() + "\n" + second.GetInfoText());
}

TEST_F(ProbeToolTest, FailuresAndUsage) {
  // Text bytes under an .avi name, which the probe refuses; its error message is then the text
  // expected on stderr.
  const std::string bad =
      testing::WriteBytes(testing::TestMediaDir() + "/tool-bad.avi", "no pictures in here\n");
  TAVProbe probe;
  ASSERT_FALSE(probe.LoadFile(bad));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{bad}, std::vector<std::string>{"--json", bad}}) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(probe.LastErrorMessage() + "\n"), std::string::npos) << run.err;
  }

  const ToolRun missing = RunTool({testing::TestMediaDir() + "/absent.mkv"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_NE(missing.err.find("absent.mkv: No such file or directory"), std::string::npos)
      << missing.err;

  // No file, --json alone, an unknown short option and a misspelled long option are all usage
  // errors: exit 2, usage on stderr, nothing on stdout.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"--json"},
        std::vector<std::string>{"-x", movie_}, std::vector<std::string>{"--jsn", movie_}}) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 2) << args.size();
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: orvo-probe"), std::string::npos) << run.err;
  }
  // --help is not an error: exit 0, with the usage on stdout.
  const ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("several files give an array"), std::string::npos) << help.out;
}

// Ctrl+C while the probe waits for an input that never comes (a pipe nobody writes to): the
// program ends at once with 130.
TEST_F(ProbeToolTest, InterruptWhileOpeningEndsWith130) {
  const std::string pipe = testing::TestMediaDir() + "/probe-silent.pipe";
  std::remove(pipe.c_str());
  // Opening a FIFO for reading blocks until a writer opens it, and none ever does; the remove
  // before it clears a pipe left from an earlier run so mkfifo can succeed.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  bool sent = false;
  auto handlerSeen = std::chrono::steady_clock::time_point::max();
  const ToolRun run = testing::RunTool(ORVO_PROBE_TOOL, {pipe}, [&](pid_t pid, const std::string&) {
    // Sent once, and only after the tool has a SIGINT handler; before that the default action
    // would kill it and no exit code would come back.
    if (sent || !testing::CatchesSignal(pid, SIGINT)) return;
    const auto now = std::chrono::steady_clock::now();
    handlerSeen = std::min(handlerSeen, now);
    // handlerSeen keeps the first moment the handler was seen; waiting 300 ms after it gives the
    // tool time to block on the pipe.
    if (now - handlerSeen < std::chrono::milliseconds(300)) return;  // let it reach the pipe
    kill(pid, SIGINT);
    sent = true;
  });
  ASSERT_TRUE(sent) << run.err;
  // Signal 0 means the tool exited by itself rather than dying from SIGINT; 130 is 128 plus
  // SIGINT's number 2, the usual shell convention.
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 130) << run.err;
}

}  // namespace
}  // namespace orvo
