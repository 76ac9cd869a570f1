// Bad inputs and bad places to write: every task ends, once, with a clear error or a readable
// best-effort output; nothing crashes or hangs. Stopping at any moment ends the task cleanly, and
// a stopped output with pictures in it can be read.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "binding/FFmpegLoader.h"
#include "engine/ConvertThread.h"
#include "engine/FFmpeg.h"
#include "platform/main_thread.h"
#include "support/engine_run.h"
#include "support/read_back.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using testing::Convert;
using testing::Options;
using testing::Outcome;
using testing::Pictures;
using testing::StopAt;

std::string Media(const std::string& name) { return testing::MediaPath(name); }

// A source in each container, with the codecs its outputs are written with.
struct Container {
  // The muxer name goes into the recipe's container field in Source, so it must name a format the
  // library can write; the extension only names the files.
  const char* name;  // muxer
  const char* extension;
  const char* video;
  const char* audio;
};
// Each row's codecs both make the source and convert it, so every damaged copy is converted with
// the codecs it was written with.
const Container kContainers[] = {{"avi", "avi", "mpeg4", "mp2"},
                                 {"mp4", "mp4", "mpeg4", "aac"},
                                 {"matroska", "mkv", "mpeg4", "mp2"},
                                 {"mpegts", "ts", "mpeg2video", "mp2"},
                                 {"flv", "flv", "flv", "aac"}};

// Builds the 2 s, 160x120 source for a container through MediaOnce and returns the path it gives
// back; the file name differs only by extension, so two rows with one extension would share one
// source.
const std::string& Source(const Container& c) {
  testing::TestMediaSpec recipe;
  recipe.container = c.name;
  recipe.videoEncoder = c.video;
  recipe.audioEncoder = c.audio;
  recipe.width = 160;
  recipe.height = 120;
  recipe.seconds = 2.0;
  return testing::MediaOnce(std::string("source.") + c.extension, recipe);
}

Options CodecsOf(const Container& c) { return {{"vcodec", c.video}, {"acodec", c.audio}}; }

// Whether a file opens and how many pictures it decodes to.
struct Readable {
  bool opened = false;
  int videoFrames = 0;
};

// Reduces the read-back to the two facts the tests check: whether the file opened and how many
// video frames decode from it.
Readable Read(const std::string& path) {
  const testing::TVideoRead video = testing::ReadFirstVideo(path);
  return {video.Opened, video.Frames};
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// A bad input ends with a clear reason, or with an output that can be read.
void ExpectClearEnd(const Outcome& outcome, const std::string& output) {
  // Three ends are accepted: refused at opening with a reason; failed in the run with a reason and
  // not finished; or finished.
  if (!outcome.opened) {
    EXPECT_FALSE(outcome.openError.empty());
    return;
  }
  if (outcome.error) {
    EXPECT_FALSE(outcome.errorText.empty());
    EXPECT_FALSE(outcome.finished);
    return;
  }
  EXPECT_TRUE(outcome.finished);
  // A finished run need not leave a file, but a file that is there must open.
  if (Exists(output)) {
    EXPECT_TRUE(Read(output).opened) << "a best-effort output must be readable";
  }
}

class RobustnessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries));
    SetMainThread();
  }
};

TEST_F(RobustnessTest, DamagedInputsEndClearly) {
  for (const Container& c : kContainers) {
    SCOPED_TRACE(c.name);
    const std::string& source = Source(c);
    // Opening at the end makes tellg return the size in bytes. The 8192 floor keeps the 4096-byte
    // noise window around size/2 inside the file; at 8193 bytes, for example, the window runs from
    // 2048 to 6144.
    const auto size = static_cast<size_t>(std::ifstream(source, std::ios::ate).tellg());
    ASSERT_GT(size, 8192u);

    // Keeps only the first half of the source.
    const std::string truncated = testing::WriteTruncatedCopy(
        source, Media(std::string("truncated.") + c.extension), size / 2);

    // A copy with a block in the middle overwritten by noise.
    const std::string corrupted = Media(std::string("corrupted.") + c.extension);
    {
      std::ifstream in(source, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // The fixed seed makes the noise, and with it the outcome, the same on every run.
      std::mt19937 noise(7);
      for (size_t i = size / 2 - 2048; i < size / 2 + 2048; ++i) bytes[i] = char(noise());
      testing::WriteBytes(corrupted, bytes);
    }

    for (const std::string& input : {truncated, corrupted}) {
      SCOPED_TRACE(input);
      const std::string output = input + ".out." + c.extension;
      const Outcome outcome =
          Convert(input, output, CodecsOf(c), StopAt::Never, Pictures::AllSteps);
      ExpectClearEnd(outcome, output);
      // What could be read before (and after) the damage is converted.
      if (outcome.finished) {
        // A finished run on a damaged copy must still yield at least 20 pictures from the parts
        // around the damage.
        EXPECT_GE(Read(output).videoFrames, 20);
      }
    }
  }
}

TEST_F(RobustnessTest, InputsThatAreNoMediaAreRefused) {
  // Three inputs that are no media: a zero-byte file, and 64 KiB of seeded random bytes under two
  // container extensions.
  const std::string empty = testing::WriteBytes(Media("empty.avi"), "");
  const std::string noise = testing::WriteRandomBytes(Media("noise.mkv"), 64 * 1024, 11);
  const std::string noiseTs = testing::WriteRandomBytes(Media("noise.ts"), 64 * 1024, 12);
  for (const std::string& input : {empty, noise, noiseTs}) {
    SCOPED_TRACE(input);
    const std::string output = input + ".out.avi";
    const Outcome outcome = Convert(input, output, CodecsOf(kContainers[0]));
    ExpectClearEnd(outcome, output);
  }
  // The empty file says why.
  TCustomFFmpeg engine;
  // A fresh engine must refuse the empty file at OpenInputFile. Its text must begin with the input
  // path and ": "; rfind from position 0 tests for that prefix.
  EXPECT_FALSE(engine.OpenInputFile(empty));
  EXPECT_EQ(engine.LastErrorText().rfind(empty + ": ", 0), 0u) << engine.LastErrorText();
}

TEST_F(RobustnessTest, OutputInAFolderThatCannotBeWrittenIsRefused) {
  // A regular file used as a folder: writing beneath it must fail just as writing beneath a folder
  // that does not exist.
  const std::string notAFolder = testing::WriteBytes(Media("plain-file"), "x");
  for (const std::string& output :
       {Media("missing-folder/out.avi"), notAFolder + "/out.avi"}) {
    SCOPED_TRACE(output);
    const Outcome outcome = Convert(Source(kContainers[0]), output, {});
    EXPECT_FALSE(outcome.opened);
    // The refusal comes at opening, and its text begins with the output path.
    EXPECT_EQ(outcome.openError.rfind(output + ": ", 0), 0u) << outcome.openError;
  }
}

TEST_F(RobustnessTest, FileSizeLimitEndsTheOutputEarlyButReadable) {
  const std::string full = Media("unlimited.avi");
  const std::string limited = Media("limited.avi");
  // The unlimited run is the yardstick. The 20000-byte limit must end the output with fewer
  // pictures, yet as finished and without error.
  ASSERT_TRUE(Convert(Source(kContainers[0]), full, {}).finished);
  const Outcome outcome = Convert(Source(kContainers[0]), limited, {{"fs", "20000"}});
  EXPECT_TRUE(outcome.finished) << outcome.errorText;
  EXPECT_FALSE(outcome.error);
  const Readable out = Read(limited);
  ASSERT_TRUE(out.opened);
  EXPECT_GT(out.videoFrames, 0);
  EXPECT_LT(out.videoFrames, Read(full).videoFrames);
}

TEST_F(RobustnessTest, WritingToAFullDeviceFailsWithTheReason) {
  // A link to the always-full device stands for the output; the device itself is never named
  // so nothing can harm it.
  const std::string output = Media("full-device-link");
  // Exists uses lstat, which sees the link itself, so the final check is on the link and not on
  // the device behind it.
  ASSERT_EQ(::symlink("/dev/full", output.c_str()), 0);
  Options options = CodecsOf(kContainers[0]);
  // The format is given outright, since the link's name has no extension to choose a muxer by.
  options.push_back({"f", "avi"});
  const Outcome outcome = Convert(Source(kContainers[0]), output, options);
  ASSERT_TRUE(outcome.opened) << outcome.openError;
  EXPECT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.finished);
  // The reason must carry the system's text for ENOSPC, the error every write to the full device
  // returns.
  EXPECT_NE(outcome.errorText.find("No space left on device"), std::string::npos)
      << outcome.errorText;
  EXPECT_TRUE(Exists(output)) << "an output that is no regular file is never removed";
}

TEST_F(RobustnessTest, StoppingAtAnyMomentLeavesAReadableFile) {
  for (const Container& c : kContainers) {
    SCOPED_TRACE(c.name);
    // Two stop points. At the start nothing is read back. At FirstReport the output must open with
    // some pictures, but fewer than 50.
    for (StopAt stop : {StopAt::Start, StopAt::FirstReport}) {
      const std::string output = Media(std::string("stopped-") +
                                       (stop == StopAt::Start ? "start." : "run.") + c.extension);
      const Outcome outcome = Convert(Source(c), output, CodecsOf(c), stop);
      ASSERT_TRUE(outcome.opened) << outcome.openError;
      EXPECT_FALSE(outcome.error) << outcome.errorText;
      // A stop counts neither as an error nor as a finish.
      EXPECT_FALSE(outcome.finished);
      if (stop == StopAt::FirstReport) {
        const Readable out = Read(output);
        ASSERT_TRUE(out.opened);
        EXPECT_GT(out.videoFrames, 0);
        EXPECT_LT(out.videoFrames, 50);
      }
    }
  }
}

}  // namespace
}  // namespace orvo
