// orvo-convert with damaged extra streams, stream maps and surround sound: what the user sees
// on the command line (exit status, messages) and what the output holds.
#include <gtest/gtest.h>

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

// Writes the program-stream clip with an empty sound stream on the first call only, and the static
// hands the same path to every later case instead of rewriting the file per case.
const std::string& Phantom() {
  static const std::string path =
      testing::WriteProgramStreamWithEmptySound(Media("tool_phantom.vob"), 3.0);
  return path;
}

// Names of their own: the engine's suite makes the same clips and may run at the same time.
const std::string& TwoLanguages() {
  return testing::MediaOnce("tool_two_languages.mkv", testing::TwoLanguageClip());
}

const std::string& Surround() {
  return testing::MediaOnce("tool_surround.mkv", testing::SurroundClip());
}

class ConvertToolStreamsTest : public ::testing::Test {
 protected:
  // Loads the converter libraries once for the whole suite, before any case starts the tool.
  static void SetUpTestSuite() { ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries)); }
};

TEST_F(ConvertToolStreamsTest, StreamsAndMapsOnTheCommandLine) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "OUT" stands for the output file
    int exitCode;
    const char* message;  // a line of standard error
    int videoStreams;
    int audioStreams;
    int channels;  // of the first sound; 0: not checked
  };
  // Used by the phantom_mapped case, where this error alone is expected; the phantom.flv case
  // looks for the same words followed by the note that the stream is left out of automatic
  // selection.
  const std::string emptySound =
      "Stream #0.2 (Audio) cannot be converted: no sample rate, no channels";
  // For phantom.flv, the empty sound stream #0.2 is only warned about and skipped, so one video
  // and one audio stream remain; mapping 0:2 by hand instead refuses the run with exit 1.
  const std::vector<Case> cases = {
      {"phantom.flv", {"-i", Phantom(), "OUT"}, 0,
       "Stream #0.2 (Audio) cannot be converted: no sample rate, no channels; it is left out of "
       "the automatic stream selection",
       1, 1, 0},
      {"phantom.mpg", {"-i", Phantom(), "OUT"}, 0, nullptr, 1, 1, 0},
      {"phantom_numbered.mkv", {"-i", Phantom(), "-map", "0:0", "-map", "0:1", "OUT"}, 0,
       nullptr, 1, 1, 0},
      {"phantom_mapped.mkv", {"-i", Phantom(), "-map", "0:0", "-map", "0:2", "OUT"}, 1,
       emptySound.c_str(), 0, 0, 0},
      {"no_pictures.mkv", {"-i", TwoLanguages(), "-map", "0", "-map", "-0:v", "OUT"}, 0, nullptr,
       0, 2, 0},
      {"french.mkv", {"-i", TwoLanguages(), "-map", "0:v:0", "-map", "0:m:language:fre", "OUT"},
       0, nullptr, 1, 1, 0},
      {"subtitles.mkv", {"-i", TwoLanguages(), "-map", "0:s", "OUT"}, 1,
       "Stream map '0:s' matches no streams", 0, 0, 0},
      {"surround.flv", {"-i", Surround(), "OUT"}, 0, nullptr, 1, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case writes its own "tool_"-prefixed file, so a leftover from one case cannot satisfy
    // another.
    const std::string output = Media(std::string("tool_") + c.name);
    std::vector<std::string> args = {"-y", "-nostats"};
    // Only an argument equal to "OUT" is swapped for the output path; input paths and options pass
    // through unchanged.
    for (const std::string& arg : c.args) args.push_back(arg == "OUT" ? output : arg);
    const ToolRun run = testing::RunTool(ORVO_CONVERT_TOOL, args);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    if (c.message) {
      // The message is searched as a substring anywhere in standard error, so surrounding text
      // does not fail the case.
      EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
    if (c.exitCode != 0) {
      // A refused run must not leave even an empty file behind.
      EXPECT_TRUE(testing::ReadBytes(output).empty()) << "a refused run left " << output;
      continue;
    }
    const testing::TFileRead read = testing::ReadBack(output);
    ASSERT_TRUE(read.Opened) << read.Error;
    int video = 0, audio = 0;
    for (const testing::TStreamRead& s : read.Streams) {
      // Each comparison adds 0 or 1, so a stream counts toward at most one kind; subtitle streams
      // count toward neither.
      video += s.Kind == AVMEDIA_TYPE_VIDEO;
      audio += s.Kind == AVMEDIA_TYPE_AUDIO;
      // Every kept stream must decode at least one frame, so a stream written empty fails here.
      EXPECT_GT(s.Frames, 0);
    }
    EXPECT_EQ(video, c.videoStreams);
    EXPECT_EQ(audio, c.audioStreams);
    if (c.channels) {
      // Find gives the first audio stream, so only that one's channel count is compared.
      const testing::TStreamRead* sound = read.Find(AVMEDIA_TYPE_AUDIO);
      ASSERT_TRUE(sound);
      EXPECT_EQ(sound->Channels, c.channels);
    }
  }
}

}  // namespace
}  // namespace orvo
