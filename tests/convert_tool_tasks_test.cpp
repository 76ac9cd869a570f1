// orvo-convert with several tasks: each runs in a process of its own, so one that crashes or
// cannot open ends alone; and the small rules of a run (where --jobs stands, nameless tags, a
// full disk, an early stop).
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "binding/FFmpegLoader.h"
#include "support/read_back.h"
#include "support/run_tool.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using testing::ToolRun;

std::string Media(const std::string& name) { return testing::MediaPath(name); }

ToolRun Convert(const std::vector<std::string>& args,
                const std::function<void(pid_t, const std::string&)>& watch = {}) {
  return testing::RunTool(ORVO_CONVERT_TOOL, args, watch);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Video frames of a file decoded to its end; -1 when it cannot be read.
int VideoFrames(const std::string& path) {
  const testing::TFileRead file = testing::ReadBack(path);
  if (!file.Opened) return -1;
  const auto* video = file.Find(AVMEDIA_TYPE_VIDEO);
  return video ? int(video->Frames) : 0;
}

// Sets an environment variable for one scope.
struct ScopedEnv {
  std::string Name;
  ScopedEnv(std::string name, const std::string& value) : Name(std::move(name)) {
    if (!value.empty()) setenv(Name.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() { unsetenv(Name.c_str()); }
};

class ConvertTasksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries));
    one_ = testing::WriteTestMedia(Media("task-one.avi"), testing::AviClip(160, 120, 1.0));
    two_ = testing::WriteTestMedia(Media("task-two.avi"), testing::AviClip(160, 120, 2.0));
  }
  static std::string one_;
  static std::string two_;
};
std::string ConvertTasksTest::one_;
std::string ConvertTasksTest::two_;

// One faulty task among three: it is reported with its cause, leaves no output behind, and the
// other two convert to their end whatever the number of jobs and the faulty task's place.
TEST_F(ConvertTasksTest, AFaultyTaskEndsAloneAndTheOthersFinish) {
  enum class Fault { Abort, Missing, NotMedia };
  struct Case {
    const char* name;
    Fault fault;
    int jobs;
    size_t place;
    std::string reason;
  };
  const Case cases[] = {
      {"abort", Fault::Abort, 3, 1, "killed by SIGABRT"},
      {"abort-first-one-job", Fault::Abort, 1, 0, "killed by SIGABRT"},
      {"missing", Fault::Missing, 3, 0, "exit status 1"},
      {"not-media", Fault::NotMedia, 2, 2, "exit status 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> inputs, outputs;
    for (size_t t = 0; t < 3; ++t) {
      const std::string stem = std::string("task-") + c.name + "-" + std::to_string(t);
      std::string input = testing::WriteBytes(Media(stem + ".avi"), testing::ReadBytes(one_));
      if (t == c.place && c.fault == Fault::Missing) {
        std::remove(input.c_str());
      } else if (t == c.place && c.fault == Fault::NotMedia) {
        input = testing::WriteRandomBytes(Media(stem + ".avi"), 4096, 7);
      }
      inputs.push_back(input);
      outputs.push_back(Media(stem + "-out.avi"));
      std::remove(outputs.back().c_str());
    }
    std::vector<std::string> args{"--jobs", std::to_string(c.jobs)};
    for (size_t t = 0; t < 3; ++t) {
      if (t > 0) args.push_back("--");
      args.insert(args.end(), {"-i", inputs[t], "-c:a", "mp2", outputs[t]});
    }
    const ScopedEnv hook("ORVO_CONVERT_TEST_ABORT",
                         c.fault == Fault::Abort ? inputs[c.place] : std::string());
    const ToolRun run = Convert(args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "Task " + std::to_string(c.place + 1) + " (" + inputs[c.place] +
                                      ") failed: " + c.reason))
        << run.err;
    EXPECT_FALSE(Exists(outputs[c.place])) << "a failed task left " << outputs[c.place];
    for (size_t t = 0; t < 3; ++t) {
      if (t == c.place) continue;
      SCOPED_TRACE(outputs[t]);
      EXPECT_NEAR(VideoFrames(outputs[t]), 25, 1);
      EXPECT_TRUE(Contains(run.err, "Output " + outputs[t] + ": 00:00:01")) << run.err;
      EXPECT_TRUE(Contains(run.err, "[" + std::to_string(t + 1) + "] frame=")) << run.err;
      EXPECT_FALSE(Contains(run.err, "Task " + std::to_string(t + 1) + " (")) << run.err;
    }
  }
}

// Ctrl+C or SIGTERM on the run stops every running task; the outputs stay playable files.
TEST_F(ConvertTasksTest, StoppingTheRunStopsEveryTask) {
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    const std::string first = Media("stop-task-1.avi"), second = Media("stop-task-2.avi");
    for (const std::string& name : {first, second, Media("stop-task-1.partial.avi"),
                                    Media("stop-task-2.partial.avi")})
      std::remove(name.c_str());
    bool sent = false;
    // Long enough at the input's own pace that neither task ends before the other reports,
    // however late a busy machine starts it.
    const std::string& source =
        testing::MediaOnce("task-long.avi", testing::AviClip(160, 120, 8.0));
    const ToolRun run = Convert(
        {"--jobs", "2", "-re", "-i", source, first, "--", "-re", "-i", source, second},
        [&](pid_t pid, const std::string& err) {
          if (sent || !Contains(err, "[1] frame=") || !Contains(err, "[2] frame=")) return;
          kill(pid, signal);
          sent = true;
        });
    ASSERT_TRUE(sent) << run.err;
    EXPECT_EQ(run.exitCode, 130) << run.err;
    EXPECT_FALSE(Contains(run.err, "failed")) << run.err;
    for (const std::string& output : {first, second}) {
      // Kept beside the final name, which only a complete file takes.
      EXPECT_FALSE(Exists(output)) << output;
      const std::string partial = output.substr(0, output.size() - 4) + ".partial.avi";
      const int frames = VideoFrames(partial);
      EXPECT_GT(frames, 0) << partial << " must play";
      EXPECT_LT(frames, 200) << partial << " was not stopped";
    }
  }
}

// --jobs concerns the whole run: anywhere before the first input; after it, it is an option of
// the input like any other name, and unknown.
TEST_F(ConvertTasksTest, JobsStandsAnywhereBeforeTheFirstInput) {
  const std::string first = Media("jobs-place-1.mp2"), second = Media("jobs-place-2.mp2");
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> after;
    int exit;
  };
  const Case cases[] = {
      {{"--jobs", "2", "-y"}, {}, 0},
      {{"-y", "--jobs", "2"}, {}, 0},
      {{"-y", "-nostats", "--jobs", "2", "-vn"}, {}, 0},
      {{"-y"}, {"--jobs", "2"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.before) + ::testing::PrintToString(c.after));
    std::remove(first.c_str());
    std::remove(second.c_str());
    std::vector<std::string> args = c.before;
    args.insert(args.end(), {"-i", one_});
    args.insert(args.end(), c.after.begin(), c.after.end());
    args.insert(args.end(), {"-vn", first, "--", "-i", one_, "-vn", second});
    const ToolRun run = Convert(args);
    EXPECT_EQ(run.exitCode, c.exit) << run.err;
    EXPECT_EQ(Exists(first), c.exit == 0);
    EXPECT_EQ(Exists(second), c.exit == 0);
    if (c.exit == 2) {
      EXPECT_TRUE(Contains(run.err, "Unrecognized option '-jobs'")) << run.err;
    }
  }
}

TEST_F(ConvertTasksTest, MetadataWithoutATagNameIsRefused) {
  const std::string output = Media("tags.mkv");
  struct Case {
    std::string option, value;
    int exit;
  };
  const Case cases[] = {
      {"-metadata", "=", 1},
      {"-metadata", "=value", 1},
      {"-metadata", "", 1},
      {"-metadata:s:a:0", "=value", 1},
      {"-metadata", "title=", 0},
      {"-metadata", "title=x=y", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " " + c.value);
    std::remove(output.c_str());
    const ToolRun run = Convert({"-i", one_, c.option, c.value, output});
    EXPECT_EQ(run.exitCode, c.exit) << run.err;
    EXPECT_EQ(Exists(output), c.exit == 0);
    if (c.exit != 0) {
      EXPECT_TRUE(Contains(run.err, "the tag has no name")) << run.err;
    }
  }
}

// A full disk is named whatever the container, also when the header is the first write.
TEST_F(ConvertTasksTest, AFullDiskIsNamedForEveryContainer) {
  if (!std::ifstream("/dev/full").good()) GTEST_SKIP() << "no /dev/full";
  const std::vector<std::vector<std::string>> formats = {
      {"-f", "avi"},      {"-f", "mp4"}, {"-f", "mov"}, {"-f", "matroska"},
      {"-f", "flv"},      {"-f", "mpeg"}, {"-vn", "-f", "mp3"}, {"-vn", "-f", "wav"},
  };
  for (const auto& format : formats) {
    SCOPED_TRACE(format.back());
    std::vector<std::string> args{"-y", "-i", one_};
    args.insert(args.end(), format.begin(), format.end());
    args.push_back("/dev/full");
    const ToolRun run = Convert(args);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_TRUE(Contains(run.err, "No space left on device")) << run.err;
    EXPECT_FALSE(Contains(run.err, "incorrect codec parameters")) << run.err;
  }
}

// A stop ends the run with 130 from the first moments on, with one task or several: while the
// loader still maps the converter's libraries (the command holds the signal back until the
// converter's handler is in place), and as soon as that handler is in place.
TEST_F(ConvertTasksTest, AStopInTheFirstMomentsExitsWith130) {
  using namespace std::chrono_literals;
  const std::string first = Media("early-1.avi"), second = Media("early-2.avi");
  const std::vector<std::vector<std::string>> runs = {
      {"-y", "-i", two_, first},
      {"-y", "--jobs", "2", "-i", two_, first, "--", "-i", two_, second},
  };
  enum class Moment { LibrariesLoading, HandlerInstalled };
  for (const Moment moment : {Moment::LibrariesLoading, Moment::HandlerInstalled}) {
    for (const auto& args : runs) {
      SCOPED_TRACE(::testing::PrintToString(args) + (moment == Moment::LibrariesLoading
                                                         ? " while loading"
                                                         : " with the handler in place"));
      bool sent = false;
      const auto started = std::chrono::steady_clock::now();
      const ToolRun run = Convert(args, [&](pid_t pid, const std::string&) {
        if (sent) return;
        const bool ready = moment == Moment::HandlerInstalled
                               ? testing::CatchesSignal(pid, SIGTERM)
                               // Held back or caught; past a few tens of milliseconds the
                               // converter is still loading and must take it all the same.
                               : testing::BlocksSignal(pid, SIGTERM) ||
                                     testing::CatchesSignal(pid, SIGTERM) ||
                                     std::chrono::steady_clock::now() - started > 30ms;
        if (!ready) return;
        kill(pid, SIGTERM);
        sent = true;
      });
      ASSERT_TRUE(sent) << run.err;
      EXPECT_EQ(run.exitCode, 130) << run.err;
    }
  }
}

}  // namespace
}  // namespace orvo
