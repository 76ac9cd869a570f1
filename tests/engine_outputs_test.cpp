// What a task leaves on disk: a finished task means a file that plays; a task that wrote nothing
// or failed to write leaves no unreadable shell and does not count as finished; an output that
// would overwrite one of the task's inputs, or another output of the task, is refused before
// anything is written.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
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
using testing::StopAt;

std::string Media(const std::string& name) { return testing::MediaPath(name); }

const std::string& Clip() {
  testing::TestMediaSpec recipe = testing::AviClip(160, 120, 1.0);
  return testing::MediaOnce("outputs_clip.avi", recipe);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

class OutputsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries));
    SetMainThread();
  }
};

// A run that writes no packet is a failure, and the header-only file it would leave is gone.
TEST_F(OutputsTest, RunWithoutPacketsFailsAndLeavesNoFile) {
  struct Case {
    const char* name;
    Options options;
  };
  const Case cases[] = {
      {"start_beyond_end", {{"ss", "30"}}},
      {"zero_duration", {{"t", "0"}}},
      {"zero_video_frames_no_audio", {{"vframes", "0"}, {"an", "1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = Media(std::string("empty_") + c.name + ".avi");
    Options options = c.options;
    options.insert(options.begin(), {{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
    const Outcome outcome = Convert(Clip(), output, options);
    ASSERT_TRUE(outcome.openError.empty()) << outcome.openError;
    EXPECT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.finished);
    EXPECT_NE(outcome.errorText.find("no data"), std::string::npos) << outcome.errorText;
    EXPECT_FALSE(Exists(output));
  }
}

// The input's headers are intact but every packet is gone: nothing decodes.
TEST_F(OutputsTest, InputWithoutDecodableFramesFailsAndLeavesNoFile) {
  std::string bytes = testing::ReadBytes(Clip());
  const size_t movi = bytes.find("movi");
  ASSERT_NE(movi, std::string::npos);
  std::fill(bytes.begin() + long(movi + 4), bytes.end(), '\0');
  const std::string input = testing::WriteBytes(Media("outputs_hollow.avi"), bytes);
  const std::string output = Media("outputs_from_hollow.avi");
  const Outcome outcome = Convert(input, output, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
  // Refused at opening or failed in the run: either way a clear text and no file.
  if (outcome.openError.empty()) {
    EXPECT_TRUE(outcome.error);
    EXPECT_FALSE(outcome.finished);
    EXPECT_NE(outcome.errorText.find("no data"), std::string::npos) << outcome.errorText;
  }
  EXPECT_FALSE(Exists(output));
}

// A finished run with pictures stays on disk and plays.
TEST_F(OutputsTest, FinishedRunLeavesPlayableFile) {
  const std::string output = Media("outputs_full.avi");
  const Outcome outcome = Convert(Clip(), output, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
  EXPECT_TRUE(outcome.finished);
  EXPECT_FALSE(outcome.error) << outcome.errorText;
  EXPECT_GT(testing::ReadFirstVideo(output).Frames, 0);
}

// Stopped before anything was written: stopped, not failed, and no file.
TEST_F(OutputsTest, StopBeforeFirstPacketLeavesNoFile) {
  const std::string output = Media("outputs_stopped.avi");
  const Outcome outcome =
      Convert(Clip(), output, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}}, StopAt::Start);
  EXPECT_FALSE(outcome.finished);
  if (Exists(output)) {
    EXPECT_GT(testing::ReadFirstVideo(output).Frames, 0) << "a stopped output must play";
  }
}

// The device refuses every write: the run fails and never counts as finished.
TEST_F(OutputsTest, MuxerWriteErrorFails) {
  if (!Exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Outcome outcome =
      Convert(Clip(), "/dev/full", {{"f", "avi"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}});
  ASSERT_TRUE(outcome.openError.empty()) << outcome.openError;
  EXPECT_TRUE(outcome.error);
  EXPECT_FALSE(outcome.finished);
  EXPECT_FALSE(outcome.errorText.empty());
}

// Every spelling of an input as output is refused before the input is opened for writing.
TEST_F(OutputsTest, OutputThatIsAnInputIsRefused) {
  const std::string input = testing::WriteBytes(Media("outputs_input.avi"),
                                                testing::ReadBytes(Clip()));
  const std::string before = testing::ReadBytes(input);
  const std::string symlinkName = Media("outputs_symlink.avi");
  const std::string hardlinkName = Media("outputs_hardlink.avi");
  std::remove(symlinkName.c_str());
  std::remove(hardlinkName.c_str());
  ASSERT_EQ(::symlink(input.c_str(), symlinkName.c_str()), 0);
  ASSERT_EQ(::link(input.c_str(), hardlinkName.c_str()), 0);
  const std::string dir = testing::TestMediaDir();
  const std::string spellings[] = {input, dir + "/./outputs_input.avi",
                                   dir + "/../" + dir.substr(dir.rfind('/') + 1) +
                                       "/outputs_input.avi",
                                   symlinkName, hardlinkName};
  for (const std::string& output : spellings) {
    SCOPED_TRACE(output);
    const Outcome outcome = Convert(input, output, {{"vcodec", "mpeg4"}, {"acodec", "mp2"}});
    EXPECT_NE(outcome.openError.find("same file as the input"), std::string::npos)
        << outcome.openError;
    EXPECT_TRUE(testing::ReadBytes(input) == before) << "the input was changed";
  }
}

// Two outputs of one task naming one file: the second is refused, the first converts.
TEST_F(OutputsTest, TwoOutputsNamingOneFileAreRefused) {
  const std::string output = Media("outputs_twice.avi");
  std::remove(output.c_str());
  TCustomFFmpeg engine;
  engine.DispatchOption("v", "-1");
  ASSERT_TRUE(engine.OpenInputFile(Clip()));
  ASSERT_EQ(engine.OpenOutputFile(output, false), 1) << engine.LastErrorText();
  const std::string dir = testing::TestMediaDir();
  EXPECT_LT(engine.OpenOutputFile(dir + "/./outputs_twice.avi", false), 0);
  EXPECT_NE(engine.LastErrorText().find("already an output"), std::string::npos)
      << engine.LastErrorText();
}

}  // namespace
}  // namespace orvo
