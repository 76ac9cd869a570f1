// Runs the orvo-convert program: argument order, usage, failures with their texts, progress
// lines, Ctrl+C and joining.
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "binding/FFmpegLoader.h"
#include "engine/FFmpeg.h"
#include "support/read_back.h"
#include "support/run_tool.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using testing::ToolRun;

std::string Media(const std::string& name) { return testing::MediaPath(name); }

// Whether an output called `name` is being written in a staging folder of the media folder.
bool WorkFileExists(const std::string& name) {
  // The error_code overload keeps a missing or unreadable media folder from throwing: the iterator
  // then equals its end, the loop does not run, and the answer is false.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(testing::TestMediaDir(), ec)) {
    // rfind with position 0 is a starts-with test, so only entries named ".orvo-convert-…" are
    // searched for the output name.
    if (entry.path().filename().string().rfind(".orvo-convert-", 0) != 0) continue;
    if (std::filesystem::exists(entry.path() / name, ec)) return true;
  }
  return false;
}

// Runs orvo-convert.
ToolRun RunTool(const std::vector<std::string>& args,
                const std::function<void(pid_t, const std::string&)>& watch = {},
                bool terminal = false) {
  // The program is the one named by ORVO_CONVERT_TOOL. The tests call watch with the child's pid
  // and the error text read so far. They set terminal only when they expect the progress line to
  // be redrawn with '\r'.
  return testing::RunTool(ORVO_CONVERT_TOOL, args, watch, terminal);
}

// getline splits on '\n' only, so a trailing newline adds no empty last entry and any '\r' stays
// inside its line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Both prefixes count as progress, so a report that starts with "size=" is still collected and the
// progress test can then fail it for not starting with "frame=".
bool IsProgressLine(const std::string& line) {
  return line.rfind("frame=", 0) == 0 || line.rfind("size=", 0) == 0;
}

// What a converted file holds, decoded to its end.
struct Decoded {
  bool opened = false;
  int videoStreams = 0;
  int audioStreams = 0;
  int videoFrames = 0;
  int64_t audioSamples = 0;
  // sampleRate and audioBitRate are overwritten by each audio stream, so they hold the last one's
  // values; the tests that read them expect a single audio stream.
  int sampleRate = 0;
  int64_t audioBitRate = 0;
};

// Every stream must have a decoder for the file to count as opened.
Decoded Decode(const std::string& path) {
  // The tests assert opened after a run exits 0. A file that fails to open gives an all-zero
  // result.
  const testing::TFileRead file = testing::ReadBack(path);
  Decoded result;
  if (!file.Opened) return result;
  for (const testing::TStreamRead& s : file.Streams) {
    // An undecodable stream returns at once with opened still false, though counts from earlier
    // streams may already be filled in.
    if (!avcodec_find_decoder(s.Codec)) return result;
    if (s.Kind == AVMEDIA_TYPE_VIDEO) {
      ++result.videoStreams;
      result.videoFrames += s.Frames;
    }
    if (s.Kind == AVMEDIA_TYPE_AUDIO) {
      ++result.audioStreams;
      result.sampleRate = s.StoredSampleRate;
      result.audioBitRate = s.StoredBitRate;
      result.audioSamples += s.Samples;
    }
  }
  // opened is set only after every stream has passed the decoder check.
  result.opened = true;
  return result;
}

// The tests expect about 25 pictures per second of such a clip: 25 for one_ and 75 when one_ and
// two_ are joined.
testing::TestMediaSpec ClipRecipe(double seconds) { return testing::AviClip(160, 120, seconds); }

class ConvertToolTest : public ::testing::Test {
 protected:
  // Runs once before the suite. The libraries must be loaded first because Decode calls
  // avcodec_find_decoder and the tests build TCustomFFmpeg engines.
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries));
    // one_ lasts 1 s and two_ lasts 2 s. Every test reads both, and none of them writes to either.
    one_ = testing::WriteTestMedia(Media("one.avi"), ClipRecipe(1.0));
    two_ = testing::WriteTestMedia(Media("two.avi"), ClipRecipe(2.0));
  }
  static std::string one_;
  static std::string two_;
};
std::string ConvertToolTest::one_;
std::string ConvertToolTest::two_;

TEST_F(ConvertToolTest, OptionsBeforeAndAfterTheInputApply) {
  // "-t" before -i still limits the output; "-vn" stands alone, followed by another option.
  const std::string output = Media("options.mp2");
  // two_ lasts 2 s, so one second of sound shows that "-t 1" took effect even though it came
  // before "-i".
  const ToolRun run = RunTool({"-t", "1", "-i", two_, "-vn", "-ab", "64000", output});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Decoded out = Decode(output);
  ASSERT_TRUE(out.opened);
  EXPECT_EQ(out.videoStreams, 0);
  ASSERT_EQ(out.audioStreams, 1);
  EXPECT_EQ(out.audioBitRate, 64000);
  EXPECT_EQ(out.sampleRate, 44100);
  // Length in seconds is samples over rate; for example, 44100 samples at 44100 Hz give 1.0, which
  // must lie within 0.1.
  EXPECT_NEAR(double(out.audioSamples) / out.sampleRate, 1.0, 0.1);

  // A switch takes a following 0 or 1 as its value: "-vn 0" keeps the video.
  const std::string both = Media("options-both.avi");
  // one_ lasts 1 s, so about 25 pictures prove that the video stream was kept.
  const ToolRun withVideo = RunTool({"-i", one_, "-vn", "0", "-acodec", "mp2", both});
  ASSERT_EQ(withVideo.exitCode, 0) << withVideo.err;
  const Decoded second = Decode(both);
  EXPECT_EQ(second.videoStreams, 1);
  EXPECT_NEAR(second.videoFrames, 25, 1);
}

TEST_F(ConvertToolTest, HelpAndBadUsage) {
  const ToolRun help = RunTool({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  // A position of 0 means the help text begins with the usage line.
  EXPECT_EQ(help.out.rfind("usage: orvo-convert", 0), 0u) << help.out;
  for (const char* word : {"-i FILE", "-join", "Ctrl+C", "130", "Examples:", "-c:v / -vcodec",
                           "-b:a / -ab", "-q:v / -qscale", "-to END", "--list-profiles",
                           "Profile codes:", "-y ", "-n ", "-map SPEC", "0:m:language:eng",
                           "-vaapi_device PATH", "format=nv12,hwupload"})
    EXPECT_NE(help.out.find(word), std::string::npos) << word;

  // There are three bad command lines: no arguments, "-i" without a file, and "-ab" without a
  // value. The size of args in the message tells which one failed.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-i"},
        std::vector<std::string>{"-i", one_, "-ab"}}) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 2) << args.size() << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(run.err.empty());
  }
}

TEST_F(ConvertToolTest, FailuresExitWithOneAndTheirText) {
  // The texts the engine gives for the same mistakes.
  TCustomFFmpeg engine;
  const std::string missing = Media("absent.avi");
  ASSERT_FALSE(engine.OpenInputFile(missing));
  const std::string missingText = engine.LastErrorText();
  ASSERT_FALSE(missingText.empty());
  std::string optionText;
  try {
    // This value is expected to throw FFmpegException; if it does not, optionText stays empty and
    // the next assertion fails.
    engine.DispatchOption("s", "tiny");
  } catch (const FFmpegException& error) {
    optionText = error.what();
  }
  ASSERT_FALSE(optionText.empty());

  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const std::string unknown = Media("out.unknownext");
  const Case cases[] = {
      {{"-i", missing, Media("never.avi")}, missingText + "\n"},
      {{"-i", one_, unknown}, "Unable to find a suitable output format for '" + unknown + "'\n"},
      {{"-i", one_, "-s", "tiny", Media("never.avi")}, optionText + "\n"},
      // A hardware device that is not there fails the output, naming the device.
      {{"-i", one_, "-vaapi_device", "/nonexistent/dri/renderD128", "-vcodec", "mpeg4",
        Media("never.avi")},
       "Cannot open the VAAPI device '/nonexistent/dri/renderD128': No such file or directory\n"},
      // Fails in the run: H.263 takes only a few picture sizes.
      {{"-i", one_, "-vcodec", "h263", "-s", "300x200", "-an", Media("never.avi")},
       "Error while opening encoder for output stream #0.0 (Video)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ToolRun run = RunTool(c.args);
    EXPECT_EQ(run.exitCode, 1);
    // Searching again from just past the first match checks that the text is printed exactly once,
    // not repeated by several layers.
    const size_t first = run.err.find(c.text);
    EXPECT_NE(first, std::string::npos) << run.err;
    EXPECT_EQ(run.err.find(c.text, first + 1), std::string::npos) << "shown once:\n" << run.err;
  }
  // Every case names never.avi as its output, so none of the failing runs may leave it on disk.
  EXPECT_FALSE(std::ifstream(Media("never.avi")).good());
}

// Each progress line carries the speed and the time left; the last one of a task says 100 %,
// and every output gets a summary line with its codecs.
TEST_F(ConvertToolTest, ProgressIsOneLinePerReportWhenNotATerminal) {
  // Read in real time, two seconds give several reports.
  const ToolRun run =
      RunTool({"-re", "-i", two_, Media("progress.avi"), "-vn", "-acodec", "mp2",
               Media("progress.mp2")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // stderr here is a pipe, not a terminal, so each report must be a full line and never a
  // carriage-return redraw.
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no rewriting into a file";
  std::vector<double> percents;
  for (const std::string& line : Lines(run.err)) {
    if (!IsProgressLine(line)) continue;
    EXPECT_EQ(line.rfind("frame=", 0), 0u) << line;
    for (const char* field : {" fps=", " q=", "size=", " time=", " bitrate=", " speed=", " left="})
      EXPECT_NE(line.find(field), std::string::npos) << field << " in " << line;
    // Read in real time: about one second of media per second.
    const double speed = std::stod(line.substr(line.find(" speed=") + 7));
    EXPECT_GT(speed, 0.3) << line;
    EXPECT_LT(speed, 3.0) << line;
    ASSERT_EQ(line.back(), '%') << line;
    // The search starts before the final '%' and finds the space ahead of the percentage. For
    // example, "... left=0:00:01 50.0%" gives "50.0%", which stod reads as 50.0.
    const size_t space = line.find_last_of(' ', line.size() - 2);
    percents.push_back(std::stod(line.substr(space + 1)));
  }
  ASSERT_GE(percents.size(), 3u) << run.err;
  // Percentages may repeat but never go back.
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1]);
  EXPECT_GT(percents.front(), 0.0);
  // A first report below 90 % shows that reports came during the run, not only at its end.
  EXPECT_LT(percents.front(), 90.0);
  EXPECT_EQ(percents.back(), 100.0);
  const std::vector<std::string> lines = Lines(run.err);
  ASSERT_GE(lines.size(), 3u);
  // The last two lines are the two output summaries, so the third line from the end is the final
  // progress report.
  EXPECT_NE(lines[lines.size() - 3].find("left=0:00:00 100.0%"), std::string::npos) << run.err;
  const std::vector<std::string> summaries(lines.end() - 2, lines.end());
  // A summary begins with "Output", the path, and the length 00:00:02 of two_.
  EXPECT_EQ(summaries[0].rfind("Output " + Media("progress.avi") + ": 00:00:02", 0), 0u) << run.err;
  EXPECT_NE(summaries[0].find("video mpeg4 160x120, audio "), std::string::npos) << run.err;
  EXPECT_EQ(summaries[1].rfind("Output " + Media("progress.mp2") + ": 00:00:02", 0), 0u) << run.err;
  EXPECT_NE(summaries[1].find("kB, audio mp2 44100 Hz"), std::string::npos) << run.err;
  EXPECT_EQ(summaries[1].find("video"), std::string::npos) << run.err;
}

// The engine's time follows the video; when the pictures end a second before the sound, the
// finished task still ends at 100 %.
TEST_F(ConvertToolTest, AClipWhosePicturesEndFirstStillEndsAt100) {
  // The recipe lasts 3 s, but its picture source stops after 1 s, so only sound remains for the
  // rest.
  testing::TestMediaSpec recipe = ClipRecipe(3.0);
  recipe.videoSource = "testsrc=size=160x120:rate=25:duration=1";
  const std::string clip = testing::WriteTestMedia(Media("short-video.avi"), recipe);
  // Read in real time: reports come while only the sound is left.
  const ToolRun run = RunTool({"-re", "-i", clip, Media("short-video-out.avi")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  std::vector<double> percents;
  for (const std::string& line : Lines(run.err))
    if (IsProgressLine(line)) percents.push_back(std::stod(line.substr(line.size() - 6)));
  ASSERT_GE(percents.size(), 3u) << run.err;
  EXPECT_EQ(percents.back(), 100.0) << run.err;
  // Before the last line the percentage went on past the pictures' third.
  EXPECT_GT(percents[percents.size() - 2], 60.0) << run.err;
  for (size_t i = 1; i < percents.size(); ++i) EXPECT_GE(percents[i], percents[i - 1]);
  // "00:00:0" allows any length under ten seconds, since the output's length here depends on how
  // the pictures and sound are written.
  EXPECT_NE(run.err.find("Output " + Media("short-video-out.avi") + ": 00:00:0"),
            std::string::npos)
      << run.err;
}

TEST_F(ConvertToolTest, ProgressRewritesOneLineOnATerminal) {
  // The final true runs the program with a terminal as stderr.
  const ToolRun run = RunTool({"-re", "-i", two_, Media("progress-tty.avi")}, {}, true);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // On a terminal each redraw begins with '\r'; a later '\r' than the first shows that there were
  // several redraws.
  const size_t first = run.err.find("\rframe=");
  ASSERT_NE(first, std::string::npos) << run.err;
  const size_t last = run.err.rfind("\rframe=");
  EXPECT_GT(last, first) << "several reports:\n" << run.err;
  // One line, ended once; below it only the summary of the output.
  const size_t end = run.err.find('\n', first);
  ASSERT_NE(end, std::string::npos) << run.err;
  EXPECT_GT(end, last) << run.err;
  // "100.0%" plus ESC, '[' and 'K' (the ANSI erase-to-end-of-line sequence) is 9 characters, so it
  // must end exactly at the newline.
  EXPECT_EQ(run.err.rfind("100.0%\x1b[K", end), end - 9) << "last drawn at 100 %:\n" << run.err;
  // Only the summary for the single output may follow the progress line.
  const std::vector<std::string> after = Lines(run.err.substr(end + 1));
  ASSERT_EQ(after.size(), 1u) << run.err;
  EXPECT_EQ(after[0].rfind("Output " + Media("progress-tty.avi") + ": 00:00:02", 0), 0u)
      << run.err;
}

TEST_F(ConvertToolTest, InterruptStopsWith130AndAReadableFile) {
  // Twenty seconds read in real time take about twenty seconds, which gives room to interrupt well
  // before the end.
  const std::string longClip = testing::WriteTestMedia(Media("long.avi"), ClipRecipe(20.0));
  const std::string output = Media("interrupted.avi");
  bool sent = false;
  const auto started = std::chrono::steady_clock::now();
  // watch is called repeatedly while the program runs. The first "time=" in stderr marks the first
  // progress report; sent makes sure SIGINT goes out only once.
  const ToolRun run = RunTool({"-re", "-i", longClip, output}, [&](pid_t pid, const std::string& err) {
    if (!sent && err.find("time=") != std::string::npos) {
      kill(pid, SIGINT);
      sent = true;
    }
  });
  ASSERT_TRUE(sent) << run.err;
  EXPECT_EQ(run.exitCode, 130) << run.err;
  // Reaching 15 s would mean the signal was ignored and the 20 s clip ran to its end.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s) << "stopped before the end";
  // The part converted is kept beside the final name, which only a complete file takes.
  EXPECT_FALSE(std::ifstream(output).good());
  // The converted part is expected under the ".partial" name next to the output.
  const Decoded out = Decode(Media("interrupted.partial.avi"));
  ASSERT_TRUE(out.opened);
  EXPECT_GT(out.videoFrames, 0);
  // 400 pictures are 16 s at 25 per second, well short of the 500 the whole clip holds.
  EXPECT_LT(out.videoFrames, 400);
  EXPECT_GT(out.audioSamples, 0);
}

// Ctrl+C at any moment, even while the libraries load and the files open: exit 130, and what is
// left on disk plays. The earliest moment is when the program's own handler is in place; a pipe
// nobody writes to keeps the program waiting in the opening of its input.
TEST_F(ConvertToolTest, InterruptAtAnyMomentStopsWith130AndLeavesNoUnreadableFile) {
  const std::string longClip = testing::MediaOnce("long-early.avi", ClipRecipe(20.0));
  const std::string pipe = Media("silent.pipe");
  // A leftover from an earlier run would make mkfifo fail, so it is removed first.
  std::remove(pipe.c_str());
  // Opening a FIFO for reading blocks until a writer opens it, and nobody does, so the input stays
  // unopened.
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  enum class Moment { HandlerInstalled, OutputCreated, WaitingForInput };
  for (const Moment moment : {Moment::HandlerInstalled, Moment::OutputCreated,
                              Moment::WaitingForInput}) {
    // The trace shows 0, 1 or 2 for the three moments, in their declared order.
    SCOPED_TRACE(int(moment));
    const std::string input = moment == Moment::WaitingForInput ? pipe : longClip;
    const std::string output = Media("interrupted-early.avi");
    const std::string partial = Media("interrupted-early.partial.avi");
    std::remove(output.c_str());
    std::remove(partial.c_str());
    bool sent = false;
    // Starting at the largest time point lets min record the first moment the handler was seen.
    auto handlerSeen = std::chrono::steady_clock::time_point::max();
    const ToolRun run = RunTool({"-re", "-i", input, output}, [&](pid_t pid, const std::string&) {
      // Nothing is sent until the child has its own SIGINT handler. An earlier signal would kill
      // it by default and would not test the program's own exit path.
      if (sent || !testing::CatchesSignal(pid, SIGINT)) return;
      const auto now = std::chrono::steady_clock::now();
      handlerSeen = std::min(handlerSeen, now);
      // OutputCreated waits until the staging folder holds the output, so the signal arrives after
      // the file exists.
      if (moment == Moment::OutputCreated && !WorkFileExists("interrupted-early.avi")) return;
      // WaitingForInput waits 300 ms after the handler appears, giving the child time to block in
      // opening the FIFO.
      if (moment == Moment::WaitingForInput && now - handlerSeen < 300ms) return;
      kill(pid, SIGINT);
      sent = true;
    });
    ASSERT_TRUE(sent) << run.err;
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_FALSE(std::ifstream(output).good()) << "a stopped output under the final name";
    EXPECT_FALSE(WorkFileExists("interrupted-early.avi")) << "the staging folder stayed";
    // A partial file is optional, since no data may have been written yet. If one exists, it must
    // decode and hold pictures or sound.
    if (std::ifstream(partial).good()) {
      const Decoded out = Decode(partial);
      EXPECT_TRUE(out.opened);
      EXPECT_GT(out.videoFrames + out.audioSamples, 0) << "a stopped output must play";
    }
  }
}

// Tasks converting side by side never write one file, nor one task's input.
TEST_F(ConvertToolTest, TasksWritingOneFileAreRefused) {
  const std::string output = Media("shared-output.avi");
  // The file is removed first so that the later check shows the refused run created nothing.
  std::remove(output.c_str());
  // input is a byte copy of one_, so cases that name it as an output cannot damage the shared
  // clip.
  const std::string input = testing::WriteBytes(Media("jobs-input.avi"), testing::ReadBytes(one_));
  const std::string before = testing::ReadBytes(input);
  // "/./" spells the same path differently, so the check must compare the files named, not the
  // text of their names.
  const std::string dotted = testing::TestMediaDir() + "/./shared-output.avi";
  // The three cases are: two jobs writing one output, one job writing another job's input, and a
  // single task writing its own input.
  const std::vector<std::vector<std::string>> cases = {
      {"--jobs", "2", "-i", one_, output, "--", "-i", two_, dotted},
      {"--jobs", "2", "-i", input, Media("jobs-other.avi"), "--", "-i", two_, input},
      {"-i", input, input},
  };
  for (const auto& args : cases) {
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("Output file"), std::string::npos) << run.err;
    EXPECT_FALSE(std::ifstream(output).good());
    EXPECT_TRUE(testing::ReadBytes(input) == before) << "the input was changed";
  }
}

// A write error of the muxer is a failure, never a finished conversion.
TEST_F(ConvertToolTest, WriteErrorExitsWithOne) {
  // Writes to /dev/full fail with "no space left on device". Where it cannot be opened, the test
  // is skipped.
  if (!std::ifstream("/dev/full").good()) GTEST_SKIP() << "no /dev/full";
  // "-f avi" is needed because "/dev/full" has no extension to choose a muxer from.
  const ToolRun run = RunTool({"-i", one_, "-f", "avi", "/dev/full"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_FALSE(run.err.empty());
}

TEST_F(ConvertToolTest, JoinGivesOneOutputOfTheSummedLength) {
  // The container's own audio encoder, and one without options of its own.
  for (const std::string audio : {"", "mp2"}) {
    SCOPED_TRACE(audio);
    // The outputs are "joined.avi" and "joinedmp2.avi", one per pass.
    const std::string output = Media("joined" + audio + ".avi");
    std::vector<std::string> args{"-i", one_, "-i", two_};
    if (!audio.empty()) args.insert(args.end(), {"-acodec", audio});
    args.insert(args.end(), {"-join", output});
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const Decoded out = Decode(output);
    ASSERT_TRUE(out.opened);
    EXPECT_EQ(out.videoStreams, 1);
    ASSERT_EQ(out.audioStreams, 1);
    // 1 s plus 2 s is 3 s, or 75 pictures at 25 per second, within two.
    EXPECT_NEAR(out.videoFrames, 75, 2);
    EXPECT_NEAR(double(out.audioSamples) / out.sampleRate, 3.0, 0.15);
  }
}

// Each of today's spellings gives the very file its older spelling gives, and that file differs
// from a conversion without the option (the option took effect).
TEST_F(ConvertToolTest, TodaysSpellingsGiveTheSameOutputAsTheOldOnes) {
  struct Pair {
    std::vector<std::string> old, today;
    bool changes;
  };
  // changes is false only for the log-level pairs, which alter messages but not the file. The "-ss
  // 0.4 -to 1.4" pair equals "-t 1", so "-to" is an end time, not a length.
  const Pair pairs[] = {
      {{"-vcodec", "mpeg2video"}, {"-c:v", "mpeg2video"}, true},
      {{"-acodec", "pcm_s16le"}, {"-c:a", "pcm_s16le"}, true},
      {{"-vcodec", "copy", "-acodec", "copy"}, {"-c", "copy"}, true},
      {{"-b", "100000"}, {"-b:v", "100000"}, true},
      {{"-ab", "64000"}, {"-b:a", "64000"}, true},
      {{"-qscale", "12"}, {"-q:v", "12"}, true},
      {{"-aq", "7"}, {"-q:a", "7"}, true},
      {{"-vframes", "10"}, {"-frames:v", "10"}, true},
      {{"-vf", "hflip"}, {"-filter:v", "hflip"}, true},
      {{"-t", "1.2"}, {"-to", "1.2"}, true},
      {{"-ss", "0.4", "-t", "1"}, {"-ss", "0.4", "-to", "1.4"}, true},
      {{"-metadata", "title=spelled"}, {"-metadata:g", "title=spelled"}, true},
      {{"-loglevel", "error"}, {"-v", "error"}, false},
      {{"-loglevel", "16"}, {"-v", "error", "-hide_banner", "-nostdin", "-stats"}, false},
  };
  const std::string base = Media("spelling-base.avi");
  // The base is two_ converted with no options; each option's effect is measured against it.
  ASSERT_EQ(RunTool({"-i", two_, base}).exitCode, 0);
  const std::string baseBytes = testing::ReadBytes(base);
  int n = 0;
  for (const Pair& pair : pairs) {
    SCOPED_TRACE(pair.today.front());
    std::string outputs[2];
    for (int k = 0; k < 2; ++k) {
      // n numbers the pair, so pair 3 writes spelling-3-old.avi and spelling-3-today.avi.
      outputs[k] = Media("spelling-" + std::to_string(n) + (k ? "-today.avi" : "-old.avi"));
      std::vector<std::string> args{"-i", two_};
      const auto& options = k ? pair.today : pair.old;
      args.insert(args.end(), options.begin(), options.end());
      args.push_back(outputs[k]);
      const ToolRun run = RunTool(args);
      ASSERT_EQ(run.exitCode, 0) << run.err;
    }
    ++n;
    const std::string old = testing::ReadBytes(outputs[0]);
    ASSERT_FALSE(old.empty());
    EXPECT_TRUE(old == testing::ReadBytes(outputs[1])) << "the two spellings differ";
    // The output differs from the base exactly when the option is meant to change the file.
    EXPECT_EQ(old != baseBytes, pair.changes);
  }
}

// An option nobody knows ends with 2, a value the library refuses with 1 and its reason; in
// either case before any output file is made.
TEST_F(ConvertToolTest, UnknownOptionsAndRefusedValuesStopBeforeAnyOutput) {
  struct Case {
    std::vector<std::string> args;  // OUT stands for the output
    int exit;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {{"-i", one_, "-frobnicate", "1", "OUT"}, 2, {"Unrecognized option 'frobnicate'"}},
      {{"-frobnicate", "1", "-i", one_, "OUT"}, 2, {"Unrecognized option 'frobnicate'"}},
      {{"-i", one_, "-c:x", "mpeg4", "OUT"}, 2, {"Unrecognized option 'c:x'"}},
      {{"-i", one_, "-vcodecs", "mpeg4", "OUT"}, 2, {"Unrecognized option 'vcodecs'"}},
      {{"-i", one_, "-crf", "abc", "OUT"},
       1,
       {"Invalid value \"abc\" for option \"crf\"", "Unable to parse option value \"abc\""}},
      {{"-i", one_, "-b", "-1", "OUT"},
       1,
       {"Invalid value \"-1\" for option \"b\"", "out of range"}},
      {{"-i", one_, "-b:a", "-1", "OUT"},
       1,
       {"Invalid value \"-1\" for option \"ab\"", "out of range"}},
      {{"-i", one_, "-g", "many", "OUT"}, 1, {"Invalid value \"many\" for option \"g\""}},
      {{"-i", one_, "-ss", "1", "-to", "0.5", "OUT"}, 1, {"-to value smaller than -ss"}},
      {{"-i", one_, "-map_metadata", "first", "OUT"},
       1,
       {"Invalid value \"first\" for option \"map_metadata\""}},
      {{"-loglevel", "loud", "-i", one_, "OUT"}, 1, {"Invalid loglevel \"loud\""}},
  };
  const std::string output = Media("refused.avi");
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    // Every "OUT" placeholder becomes the real output path before the run.
    std::replace(args.begin(), args.end(), std::string("OUT"), output);
    // The trace shows the third argument. That is the offending option, except in cases where an
    // option comes before "-i".
    SCOPED_TRACE(args[2]);
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, c.exit) << run.err;
    for (const std::string& text : c.texts)
      EXPECT_NE(run.err.find(text), std::string::npos) << text << " in\n" << run.err;
    // No "frame=" line means the refusal came before any conversion started.
    EXPECT_EQ(run.err.find("frame="), std::string::npos) << "no conversion:\n" << run.err;
    EXPECT_FALSE(std::ifstream(output).good());
  }
  // A private option of the named encoder is taken without complaints of other encoders.
  const ToolRun good =
      RunTool({"-i", one_, "-c:v", "libx264", "-preset", "veryfast", "-crf", "30", output});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(good.err.find("Unable to parse"), std::string::npos) << good.err;
}

// An existing output file is replaced only with -y; -n never replaces it.
TEST_F(ConvertToolTest, AnExistingOutputIsReplacedOnlyWithYes) {
  struct Case {
    std::vector<std::string> flags;
    int exit;
    std::string text;
  };
  const std::string output = Media("existing.avi");
  const Case cases[] = {
      {{}, 1, "File '" + output + "' already exists. Use -y to overwrite."},
      {{"-n"}, 1, "File '" + output + "' already exists. Exiting."},
      {{"-y", "-n"}, 1, "File '" + output + "' already exists. Exiting."},
      {{"-y"}, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags.empty() ? "no flag" : c.flags.front());
    // The marker text is written again before each case, so a refused run can be shown to have
    // left it untouched.
    testing::WriteBytes(output, "keep me");
    std::vector<std::string> args = c.flags;
    args.insert(args.end(), {"-i", one_, output});
    const ToolRun run = RunTool(args);
    EXPECT_EQ(run.exitCode, c.exit) << run.err;
    if (c.exit != 0) {
      // In the "-y", "-n" case the run is still refused: "-n" wins over "-y".
      EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
      EXPECT_EQ(testing::ReadBytes(output), "keep me");
    } else {
      const Decoded out = Decode(output);
      ASSERT_TRUE(out.opened);
      // Only with "-y" is the marker replaced by the 1 s conversion of one_.
      EXPECT_NEAR(out.videoFrames, 25, 1);
    }
  }
}

TEST_F(ConvertToolTest, ListingsOfTheLibraries) {
  const ToolRun version = RunTool({"-version"});
  EXPECT_EQ(version.exitCode, 0);
  // The version text begins with the program's name, and the library versions follow on their own
  // lines.
  EXPECT_EQ(version.out.rfind("orvo-convert ", 0), 0u) << version.out;
  EXPECT_NE(version.out.find("\nlibavcodec "), std::string::npos) << version.out;
  const ToolRun encoders = RunTool({"-encoders"});
  EXPECT_EQ(encoders.exitCode, 0);
  EXPECT_NE(encoders.out.find("\n V mpeg4 "), std::string::npos) << encoders.out;
  EXPECT_NE(encoders.out.find("\n A mp2 "), std::string::npos) << encoders.out;
  // " h264 " must not appear in the encoder listing, which the message ties to decoders being left
  // out of it.
  EXPECT_EQ(encoders.out.find(" h264 "), std::string::npos) << "decoders are not listed";
  const ToolRun formats = RunTool({"-formats"});
  EXPECT_EQ(formats.exitCode, 0);
  // In the format listing, D marks demuxing and E muxing. avi has both, while lavfi is listed for
  // input only.
  EXPECT_NE(formats.out.find("\n DE avi "), std::string::npos) << formats.out;
  EXPECT_NE(formats.out.find("\n D  lavfi "), std::string::npos) << "devices too:\n" << formats.out;
}

// The first input's tags (title, artist, album, date, comment, track) reach each output unless
// the options say otherwise.
TEST_F(ConvertToolTest, TagsOfTheFirstInputAreKeptUnlessMappedOtherwise) {
  const std::map<std::string, std::string>& tags = testing::SampleTags();
  // AVI reads its album entry back under another name: Matroska keeps all six.
  testing::TestMediaSpec recipe = ClipRecipe(1.0);
  // Matroska is used for both inputs because, as the comment above says, AVI reads its album entry
  // back under another name.
  recipe.container = "matroska";
  recipe.metadata = tags;
  const std::string tagged = testing::WriteTestMedia(Media("tagged.mkv"), recipe);
  // The second input carries only the title "Other", so taking its tags must drop the other five.
  recipe.metadata = {{"title", "Other"}};
  const std::string other = testing::WriteTestMedia(Media("other-tags.mkv"), recipe);

  auto tagsOf = [&](const std::string& path) {
    const testing::TFileRead read = testing::ReadBack(path);
    EXPECT_TRUE(read.Opened) << read.Error;
    // TagsNamed is given the sample set, so each comparison covers those six names.
    return read.TagsNamed(tags);
  };
  ASSERT_EQ(tagsOf(tagged), tags) << "the input carries every tag";
  // An empty value removes a tag and any other value sets it. For example, {"title", "New"} gives
  // the sample set with title New.
  auto with = [&](std::map<std::string, std::string> changed) {
    std::map<std::string, std::string> expected = tags;
    for (const auto& [key, value] : changed) {
      if (value.empty())
        expected.erase(key);
      else
        expected[key] = value;
    }
    return expected;
  };
  const std::map<std::string, std::string> none = {};
  struct Case {
    std::vector<std::string> args;  // OUT stands for the output
    std::string extension;
    std::map<std::string, std::string> expected;
  };
  // In order: a plain copy, an MP3 with the video removed, one tag overridden, every tag dropped
  // with "-1", and the tags taken from input 1 only.
  const Case cases[] = {
      {{"-i", tagged, "OUT"}, "mkv", tags},
      {{"-i", tagged, "-vn", "OUT"}, "mp3", tags},
      {{"-i", tagged, "-metadata", "title=New", "OUT"}, "mkv", with({{"title", "New"}})},
      {{"-i", tagged, "-map_metadata", "-1", "OUT"}, "mkv", none},
      {{"-i", tagged, "-i", other, "-map_metadata", "1", "OUT"}, "mkv", {{"title", "Other"}}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // n numbers the outputs tags-0.mkv through tags-4.mkv; the second one is tags-1.mp3.
    const std::string output = Media("tags-" + std::to_string(n++) + "." + c.extension);
    std::vector<std::string> args = c.args;
    std::replace(args.begin(), args.end(), std::string("OUT"), output);
    SCOPED_TRACE(output);
    const ToolRun run = RunTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(tagsOf(output), c.expected);
  }
}

}  // namespace
}  // namespace orvo
