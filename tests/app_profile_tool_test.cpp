// orvo-convert's profile mode: the program's Start from the command line with the stored settings
// and the dialogs' edits for the whole batch.
#include <signal.h>

#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "app/HardwareOutput.h"
#include "app/ProfileCatalogue.h"
#include "app/SettingsStore.h"
#include "platform/ini_file.h"
#include "support/app_fixture.h"
#include "support/read_back.h"
#include "support/read_pictures.h"
#include "support/run_tool.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::ToolRun;

ToolRun Convert(const std::vector<std::string>& args) {
  return testing::RunTool(ORVO_CONVERT_TOOL, args);
}

class ProfileToolTest : public testing::AppFolders {
 protected:
  static const std::string& Clip() {
    return testing::MediaOnce("tool-clip.avi", testing::AviClip(320, 240, 3.0));
  }
};

TEST_F(ProfileToolTest, ConvertsWithTheFirstStartSettingsAndLeavesTheStoredFolder) {
  const std::string out = PathIn("out");
  const ToolRun run = Convert({"--profile", "1", "--outdir", out, Clip()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::string made = out + "/tool-clip_(new).swf";
  EXPECT_EQ(run.out, made + "\n");
  // Progress to 100 %, the output's summary and the count at the end.
  EXPECT_NE(run.err.find(" 100.0%\nOutput " + made + ": 00:00:03"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("video flv1 "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("\nConverted 1 of 1 files\n"), std::string::npos) << run.err;
  // The first start wrote the settings file; --outdir was this run's only.
  const TIniFile settings(SettingsPath());
  const std::string stored = ReadOutputDir(settings);
  EXPECT_NE(stored, out);
  EXPECT_TRUE(settings.ValueExists(FormatSection(1), "paraVideoEncoder"));
  const auto read = testing::ReadBack(made);
  ASSERT_TRUE(read.Opened) << read.Error;
  const auto* video = read.Find(AVMEDIA_TYPE_VIDEO);
  const auto* audio = read.Find(AVMEDIA_TYPE_AUDIO);
  ASSERT_TRUE(video && audio);
  EXPECT_EQ(video->Codec, AV_CODEC_ID_FLV1);
  EXPECT_EQ(audio->Codec, AV_CODEC_ID_MP3);
  EXPECT_NEAR(video->Duration(), 3.0, 0.15);

  // Without --outdir the stored folder; a second run there does not overwrite: the next name.
  for (const char* name : {"/tool-clip_(new).swf", "/tool-clip_(new_1).swf"}) {
    const ToolRun again = Convert({"--profile", "1", Clip()});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    EXPECT_EQ(again.out, stored + name + "\n");
    EXPECT_TRUE(fs::exists(stored + name));
  }
  EXPECT_EQ(ReadOutputDir(TIniFile(SettingsPath())), stored);
}

TEST_F(ProfileToolTest, ListsTheProfilesWithTheirNames) {
  const ToolRun run = Convert({"--list-profiles"});
  EXPECT_EQ(run.exitCode, 0) << run.err;
  // The tool offers what this machine can run, as the program does.
  SetHardwareCheck(HardwareEncoderCheck());
  std::string expected;
  for (const int code : OfferedProfileCodes()) {
    ASSERT_FALSE(ProfileDisplayName(code).empty());
    expected += (code < 10 ? "  " : code < 100 ? " " : "") + std::to_string(code) + "  " +
                ProfileDisplayName(code) + "\n";
  }
  EXPECT_EQ(run.out, expected);
  // The help shows them too.
  const ToolRun help = Convert({"--help"});
  EXPECT_NE(help.out.find("    200  " + ProfileDisplayName(200) + "\n"), std::string::npos)
      << help.out;
}

// -o names the output of the one file; an existing file is replaced only with -y, and only by a
// finished conversion.
TEST_F(ProfileToolTest, OutputNamedWithOReplacesAnExistingFileOnlyWithYes) {
  const std::string target = PathIn("named.mp3");
  struct Case {
    std::vector<std::string> flags;
    bool exists;
    int exit;
    std::string text;
  };
  const Case cases[] = {
      {{}, false, 0, ""},
      {{}, true, 1, "File '" + target + "' already exists. Use -y to overwrite."},
      {{"-n"}, true, 1, "File '" + target + "' already exists. Exiting."},
      {{"-y"}, true, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.exists) + (c.flags.empty() ? "" : c.flags.front()));
    fs::remove(target);
    if (c.exists) testing::WriteBytes(target, "keep me");
    std::vector<std::string> args{"--profile", "200", "-o", target};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.push_back(Clip());
    const ToolRun run = Convert(args);
    EXPECT_EQ(run.exitCode, c.exit) << run.err;
    if (c.exit == 0) {
      EXPECT_EQ(run.out, target + "\n");
      const auto read = testing::ReadBack(target);
      ASSERT_TRUE(read.Opened) << read.Error;
      ASSERT_NE(read.Find(AVMEDIA_TYPE_AUDIO), nullptr);
      EXPECT_NEAR(read.Find(AVMEDIA_TYPE_AUDIO)->Duration(), 3.0, 0.15);
    } else {
      EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
      EXPECT_EQ(testing::ReadBytes(target), "keep me");
    }
    // Nothing else is left beside the named file.
    for (const auto& entry : fs::directory_iterator(Root()))
      EXPECT_EQ(entry.path().filename().string().find(".orvo-convert"), std::string::npos);
  }
}

// The source's tags (title, artist, album, date, comment, track) reach the profile's output.
TEST_F(ProfileToolTest, TagsOfTheSourceAreKept) {
  const std::map<std::string, std::string>& tags = testing::SampleTags();
  testing::TestMediaSpec recipe = testing::AviClip(320, 240, 1.0);
  recipe.container = "matroska";
  recipe.metadata = tags;
  const std::string clip = testing::WriteTestMedia(PathIn("tagged.mkv"), recipe);
  const std::string target = PathIn("tagged.mp3");
  const ToolRun run = Convert({"--profile", "200", "-o", target, clip});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto read = testing::ReadBack(target);
  ASSERT_TRUE(read.Opened) << read.Error;
  // ID3 keeps some of them under the source's spelling of the name.
  EXPECT_EQ(read.TagsNamed(tags), tags);
}

TEST_F(ProfileToolTest, EditsOfTheWholeBatchReachThePictures) {
  const std::string logo = PathIn("logo.bmp");
  QImage white(32, 32, QImage::Format_RGB888);
  white.fill(Qt::white);
  ASSERT_TRUE(white.save(QString::fromStdString(logo), "BMP"));
  const std::string out = PathIn("out");
  ASSERT_EQ(Convert({"--profile", "104", "--outdir", out, Clip()}).exitCode, 0);
  const std::string plainFile = out + "/tool-clip_(new).avi";
  const ToolRun run =
      Convert({"--profile", "104", "--outdir", out, "--zoom", "full", "--watermark-image", logo,
               "--watermark-at", "40,30", "--watermark-window", "1,2", "--saturation", "0",
               Clip()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto plain = testing::ReadRgbPictures(plainFile);
  const auto marked = testing::ReadRgbPictures(out + "/tool-clip_(new_1).avi");
  ASSERT_FALSE(plain.empty());
  ASSERT_EQ(marked.size(), plain.size());
  ASSERT_EQ(marked[0].Width, plain[0].Width);
  // The profile's size may differ from the source's: place the logo by the scale.
  const double sx = marked[0].Width / 320.0, sy = marked[0].Height / 240.0;
  const int x = int(44 * sx), y = int(34 * sy), w = int(24 * sx), h = int(24 * sy);
  for (size_t i = 0; i < marked.size(); ++i) {
    const double t = marked[i].Time;
    const double logo = marked[i].Mean(x, y, w, h, 1);
    // Outside its window the region is the plain picture turned grey.
    const double grey = (plain[i].Mean(x, y, w, h, 0) + plain[i].Mean(x, y, w, h, 1) +
                         plain[i].Mean(x, y, w, h, 2)) / 3;
    if (t > 1.02 && t < 1.98) {
      EXPECT_GT(logo, 220) << t;
    } else if (t < 0.98 || t > 2.02) {
      EXPECT_NEAR(logo, grey, 12) << t;
    }
    // Saturation 0 everywhere: red, green and blue agree.
    const auto* p = marked[i].At(marked[i].Width / 4, marked[i].Height / 2);
    EXPECT_NEAR(p[0], p[1], 12) << t;
    EXPECT_NEAR(p[1], p[2], 12) << t;
  }
}

// The stop handler is in place before any work (before the first output file exists); Ctrl+C
// then ends with 130 and nothing unreadable in the output folder.
TEST_F(ProfileToolTest, InterruptBeforeAnyOutputStopsWith130) {
  const std::string out = PathIn("out");
  bool sent = false;
  const ToolRun run = testing::RunTool(
      ORVO_CONVERT_TOOL, {"--profile", "1", "--outdir", out, Clip()},
      [&](pid_t pid, const std::string&) {
        if (sent || !testing::CatchesSignal(pid, SIGINT)) return;
        std::error_code ec;
        if (fs::exists(out, ec) && !fs::is_empty(out, ec)) return;  // too late: work began
        kill(pid, SIGINT);
        sent = true;
      });
  ASSERT_TRUE(sent) << "no stop handler before the work began\n" << run.err;
  EXPECT_EQ(run.signal, 0);
  EXPECT_EQ(run.exitCode, 130) << run.err;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(out, ec)) {
    SCOPED_TRACE(entry.path().string());
    const auto read = testing::ReadBack(entry.path().string());
    ASSERT_TRUE(read.Opened) << read.Error;
    const auto* video = read.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_GT(video->Frames, 0);
  }
}

TEST_F(ProfileToolTest, FailuresAndBadUsage) {
  const ToolRun missing =
      Convert({"--profile", "200", "--outdir", PathIn("out"), PathIn("nothing.avi"), Clip()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("nothing.avi"), std::string::npos) << missing.err;
  EXPECT_TRUE(fs::exists(PathIn("out/tool-clip_(new).mp3")));  // the good file still converts
  EXPECT_EQ(missing.out, PathIn("out/tool-clip_(new).mp3") + "\n");
  EXPECT_NE(missing.err.find("\nConverted 1 of 2 files\n"), std::string::npos) << missing.err;

  const std::vector<std::vector<std::string>> bad = {
      {"--profile", "99", Clip()},          {"--profile", "1"},
      {"--profile", "1", "--brightness", "513", Clip()},
      {"--profile", "1", "--contrast", "-101", Clip()},
      {"--profile", "1", "--exposure", "-256", Clip()},
      {"--profile", "1", "--zoom", "wide", Clip()},
      {"--profile", "1", "--crop", "1,2,3", Clip()},
      {"--profile", "1", "--trim", "x,1", Clip()},
      {"--profile", "1", "--watermark-window", "5,2", Clip()},
      {"--profile", "1", "--watermark-image", PathIn("no.bmp"), Clip()},
      {"--profile", "1", "--frobnicate", "1", Clip()},
      {"--profile", "1", "-o", PathIn("one.swf"), Clip(), Clip()},
  };
  for (const auto& args : bad) {
    const ToolRun run = Convert(args);
    EXPECT_EQ(run.exitCode, 2) << args[2] << ": " << run.err;
    EXPECT_FALSE(run.err.empty());
  }
}

}  // namespace
}  // namespace orvo
