// orvo-play: its event lines, the end of the file, --for, --seek, failures and usage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_tool.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using testing::ToolRun;

// Runs orvo-play with the environment changed as `env` says (nullopt: unset), then restores it.
ToolRun Play(const std::vector<std::string>& args,
             const std::map<std::string, std::optional<std::string>>& env = {}) {
  std::map<std::string, std::optional<std::string>> saved;
  auto change = [](const std::string& name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  };
  std::map<std::string, std::optional<std::string>> wanted{{"SDL_AUDIODRIVER", "dummy"}};
  for (const auto& [name, value] : env) wanted[name] = value;
  for (const auto& [name, value] : wanted) {
    const char* old = std::getenv(name.c_str());
    saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
    change(name, value);
  }
  ToolRun run = testing::RunTool(ORVO_PLAY_TOOL, args);
  for (const auto& [name, value] : saved) change(name, value);
  return run;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<long long> Positions(const std::vector<std::string>& lines) {
  std::vector<long long> positions;
  for (const std::string& line : lines)
    if (line.rfind("position ", 0) == 0) positions.push_back(std::atoll(line.c_str() + 9));
  return positions;
}

const std::string& Clip() {
  return testing::MediaOnce("play-clip.avi", testing::AviClip(160, 120, 2.0));
}

TEST(PlayToolTest, PlaysToTheEndPrintingEveryEvent) {
  const ToolRun run = Play({"--no-display", Clip()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto lines = Lines(run.out);
  ASSERT_GE(lines.size(), 4u) << run.out;
  std::istringstream open(lines[0]);
  std::string word;
  long long duration = 0;
  int width = 0, height = 0;
  open >> word >> duration >> width >> height;
  EXPECT_EQ(word, "open");
  EXPECT_NEAR(duration, 2000000, 50000);
  EXPECT_EQ(width, 160);
  EXPECT_EQ(height, 120);
  EXPECT_EQ(lines[1], "state play");
  EXPECT_EQ(lines.back(), "state stop");
  int ends = 0;
  for (const auto& line : lines) ends += line == "state end";
  EXPECT_EQ(ends, 1);
  const auto positions = Positions(lines);
  ASSERT_GE(positions.size(), 10u);
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_GE(positions.back(), 1900000);
}

// Position lines come at most every 100 ms: over a whole run, no more lines than tenths of a
// second passed (plus the first).
TEST(PlayToolTest, PositionLinesAtMostEveryTenthOfASecond) {
  const auto start = std::chrono::steady_clock::now();
  const ToolRun run = Play({"--no-display", Clip()});
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto positions = Positions(Lines(run.out));
  ASSERT_FALSE(positions.empty());
  EXPECT_LE(positions.size(), size_t(elapsed / std::chrono::milliseconds(100)) + 1) << run.out;
  EXPECT_GE(positions.back(), 1900000) << "the last position is still printed";
}

TEST(PlayToolTest, FirstPositionAfterSeekIsTheNewOne) {
  for (const double seek : {0.6, 1.0, 1.5}) {
    SCOPED_TRACE(seek);
    const ToolRun run =
        Play({"--no-display", "--seek", std::to_string(seek), "--for", "0.3", Clip()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const auto positions = Positions(Lines(run.out));
    ASSERT_FALSE(positions.empty()) << run.out;
    // Not a position of the start; how far past the target the first one is depends on the load.
    EXPECT_GE(positions.front(), std::llround(seek * 1e6) - 250000) << run.out;
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end())) << run.out;
  }
}

// No sound device (the driver cannot start, or starts and cannot open a device): the pictures
// play to the end without sound, after a warning.
TEST(PlayToolTest, PlaysWithoutASoundDevice) {
  const std::vector<std::map<std::string, std::optional<std::string>>> cases = {
      {{"SDL_AUDIODRIVER", "no-such-driver"}},
      {{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/nonexistent-folder/sound.raw"}},
  };
  for (const auto& env : cases) {
    SCOPED_TRACE(*env.at("SDL_AUDIODRIVER"));
    const ToolRun run = Play({"--no-display", Clip()}, env);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.err.find("orvo-play: warning: no sound device ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("playing without sound"), std::string::npos) << run.err;
    const auto lines = Lines(run.out);
    const auto positions = Positions(lines);
    ASSERT_GE(positions.size(), 5u) << run.out;
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    // The pictures alone: the last one starts at 1.96 s, positions are a tenth of a second apart.
    EXPECT_GE(positions.back(), 1800000);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "state end"), lines.end()) << run.out;
  }
}

#ifdef ORVO_PLAY_WINDOW
// Without a display for the window: a message and exit 1, not Qt's abort.
TEST(PlayToolTest, NoDisplayIsAClearError) {
  const std::vector<std::map<std::string, std::optional<std::string>>> cases = {
      {{"DISPLAY", std::nullopt},
       {"WAYLAND_DISPLAY", std::nullopt},
       {"QT_QPA_PLATFORM", std::nullopt}},
      {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", "xcb"}},
      {{"DISPLAY", std::nullopt},
       {"WAYLAND_DISPLAY", std::nullopt},
       {"QT_QPA_PLATFORM", "wayland;xcb"}},
  };
  for (const auto& env : cases) {
    SCOPED_TRACE(env.at("QT_QPA_PLATFORM").value_or("(unset)"));
    const ToolRun run = Play({Clip()}, env);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("orvo-play: no display available ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("use --no-display"), std::string::npos) << run.err;
  }
  // --no-display needs none.
  EXPECT_EQ(Play({"--no-display", "--for", "0.2", Clip()}, cases[0]).exitCode, 0);
}
#endif

TEST(PlayToolTest, SeekAndPlayingTime) {
  const ToolRun run = Play({"--no-display", "--mute", "--volume", "64", "--seek", "1",
                            "--for", "0.5", Clip()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto lines = Lines(run.out);
  const auto positions = Positions(lines);
  ASSERT_FALSE(positions.empty()) << run.out;
  // After the seek every position is from the second second on, and half a second of playing
  // does not reach the end.
  EXPECT_GE(positions.back(), 1000000);
  EXPECT_LT(positions.back(), 1900000);
  EXPECT_EQ(lines.back(), "state stop");
  for (const auto& line : lines) EXPECT_NE(line, "state end");
}

TEST(PlayToolTest, FailuresAndUsage) {
  const ToolRun missing = Play({"--no-display", testing::MediaPath("nothing.avi")});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("nothing.avi"), std::string::npos) << missing.err;
  const std::string notMedia =
      testing::WriteBytes(testing::MediaPath("notes.txt"), "this is not a media file");
  EXPECT_EQ(Play({"--no-display", notMedia}).exitCode, 1);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {"--volume", "129", Clip()}, {"--seek", "x", Clip()},
        {"--for"}, {"--frobnicate", Clip()}, {Clip(), Clip()}}) {
    const ToolRun run = Play(args);
    EXPECT_EQ(run.exitCode, 2) << run.err;
  }
}

}  // namespace
}  // namespace orvo
