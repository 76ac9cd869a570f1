// orvo-convert's profile mode with several files: each is converted by a process of its own,
// under the name the file list gives it before any starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/read_back.h"
#include "support/run_tool.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::ToolRun;

class ProfileTasksTest : public testing::AppFolders {
 protected:
  std::string Copy(const std::string& name) {
    const std::string& clip =
        testing::MediaOnce("tasks-clip.avi", testing::AviClip(160, 120, 1.0));
    fs::create_directories(fs::path(PathIn(name)).parent_path());
    return testing::WriteBytes(PathIn(name), testing::ReadBytes(clip));
  }
  static double SoundSeconds(const std::string& path) {
    const auto read = testing::ReadBack(path);
    const auto* audio = read.Opened ? read.Find(AVMEDIA_TYPE_AUDIO) : nullptr;
    return audio ? audio->Duration() : -1;
  }
};

// A file whose conversion aborts ends alone: the others are converted and counted, and the
// output folder holds nothing of the aborted one.
TEST_F(ProfileTasksTest, AFileWhoseConversionAbortsEndsAlone) {
  const std::string first = Copy("a.avi"), broken = Copy("b.avi"), last = Copy("c.avi");
  const std::string out = PathIn("out");
  for (const char* jobs : {"1", "2"}) {
    SCOPED_TRACE(jobs);
    fs::remove_all(out);
    setenv("ORVO_CONVERT_TEST_ABORT", broken.c_str(), 1);
    const ToolRun run = testing::RunTool(
        ORVO_CONVERT_TOOL, {"--profile", "200", "--jobs", jobs, "--outdir", out, first, broken, last});
    unsetenv("ORVO_CONVERT_TEST_ABORT");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.err.find("Task 2 (" + broken + ") failed: killed by SIGABRT"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("\nConverted 2 of 3 files\n"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("Converted 1 of 1"), std::string::npos) << run.err;
    const std::vector<std::string> expected{"a_(new).mp3", "c_(new).mp3"};
    EXPECT_EQ(testing::SortedNamesIn(out), expected);
    for (const std::string& name : expected) {
      EXPECT_NE(run.out.find(out + "/" + name + "\n"), std::string::npos) << run.out;
      EXPECT_NEAR(SoundSeconds(out + "/" + name), 1.0, 0.1) << name;
    }
  }
}

// Files of one name from two folders, converted at once, never get the same output name.
TEST_F(ProfileTasksTest, FilesOfOneNameConvertedAtOnceGetNamesOfTheirOwn) {
  const std::string one = Copy("x/clip.avi"), two = Copy("y/clip.avi");
  const std::string out = PathIn("out");
  const ToolRun run = testing::RunTool(
      ORVO_CONVERT_TOOL, {"--profile", "200", "--jobs", "2", "--outdir", out, one, two});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find(out + "/clip_(new).mp3\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(out + "/clip_(new_1).mp3\n"), std::string::npos) << run.out;
  EXPECT_EQ(testing::SortedNamesIn(out),
            (std::vector<std::string>{"clip_(new).mp3", "clip_(new_1).mp3"}));
  EXPECT_NE(run.err.find("\nConverted 2 of 2 files\n"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace orvo
