// Watermark windows are times on the source's clock: a row trimmed to start late, or a file whose
// stamps start late, still shows its items from the window's start to its end in source time,
// through the batch and through orvo-convert's profile mode alike.
#include <gtest/gtest.h>

#include <QImage>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "app/BatchConversion.h"
#include "app/FileList.h"
#include "app/SettingsStore.h"
#include "component/FFmpegVCL.h"
#include "platform/ini_file.h"
#include "platform/main_thread.h"
#include "support/app_fixture.h"
#include "support/read_pictures.h"
#include "support/run_tool.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kCode = 104;  // MPEG-4 in AVI, at the source's size below
constexpr double kFrame = 0.04;

// An 8-second clip of one dark grey, so a white mark stands out wherever it is drawn.
testing::TestMediaSpec GreyClip(const std::string& container) {
  testing::TestMediaSpec recipe = testing::AviClip(320, 240, 8.0);
  recipe.container = container;
  if (container == "mpegts") recipe.videoEncoder = "mpeg2video";
  recipe.videoSource = "color=c=0x404040:s=320x240:r=25:d=8";
  return recipe;
}

struct TWindowCase {
  const char* Name;
  const char* Container;  // the source's
  double TrimStart;       // s; 0: untrimmed
  double TrimLength;      // s; 0: to the end
  bool ThroughTool;       // orvo-convert --profile instead of the batch object
};

void PrintTo(const TWindowCase& c, std::ostream* os) { *os << c.Name; }

class WatermarkTimesTest : public testing::AppFolders,
                           public ::testing::WithParamInterface<TWindowCase> {
 protected:
  static void SetUpTestSuite() { UseConverter(); }

  void SetUp() override {
    AppFolders::SetUp();
    StoreAviProfile(kCode, PathIn("catalogue.ini"), "2000");
    QImage white(48, 48, QImage::Format_RGB888);
    white.fill(Qt::white);
    ASSERT_TRUE(white.save(QString::fromStdString(Logo()), "BMP"));
  }

  std::string Logo() const { return PathIn("white.bmp"); }

  // The row's file: the shared clip of its container, copied under the test's own name.
  std::string Source(const TWindowCase& c) {
    const std::string ext = std::string(c.Container) == "mpegts" ? ".ts" : ".avi";
    const std::string& clip =
        testing::MediaOnce(std::string("wm-times-") + c.Container + ext, GreyClip(c.Container));
    const std::string path = PathIn(std::string("clip") + ext);
    fs::copy_file(clip, path, fs::copy_options::overwrite_existing);
    return path;
  }

  // Converts through the batch with one row: the white square at (40, 40) shown 3..5 s.
  std::string ConvertRow(const TWindowCase& c, const std::string& source) {
    TFileList files;
    files.AddRow(source, "", 8000000, "full");
    TlvFilesRecord& row = files.Record(0);
    row.TrimStart = std::llround(c.TrimStart * 1e6);
    row.TrimLength = std::llround(c.TrimLength * 1e6);
    auto mark = std::make_unique<TWmRec>();
    mark->Kind = 1;
    mark->ImageFile = Logo();
    mark->ImageLeft = mark->ImageTop = 40;
    mark->ImageAlpha = 255;
    mark->StartSec = 3;
    mark->EndSec = 5;
    row.WaterMarks.push_back(std::move(mark));

    TFFmpegVCL component;
    std::atomic<bool> ended{false};
    TBatchCallbacks callbacks;
    callbacks.RunEnded = [&] { ended = true; };
    TBatchConversion batch(component, files, SettingsPath(), PathIn("catalogue.ini"), callbacks);
    EXPECT_TRUE(batch.Prepare());
    component.StartTask(1);
    EXPECT_TRUE(WaitProcessingCalls([&] { return ended.load(); }, 180s));
    return PathIn("out/" + fs::path(source).stem().string() + "_(new).avi");
  }

  // The same through orvo-convert's profile mode.
  std::string ConvertWithTool(const TWindowCase& c, const std::string& source) {
    std::vector<std::string> args = {"--profile", std::to_string(kCode), "--outdir", PathIn("tool"),
                                     "--zoom", "full", "--watermark-image", Logo(),
                                     "--watermark-at", "40,40", "--watermark-window", "3,5"};
    if (c.TrimStart > 0 || c.TrimLength > 0) {
      args.push_back("--trim");
      args.push_back(std::to_string(c.TrimStart) + "," + std::to_string(c.TrimLength));
    }
    args.push_back(source);
    const testing::ToolRun run = testing::RunTool(ORVO_CONVERT_TOOL, args);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return PathIn("tool/" + fs::path(source).stem().string() + "_(new).avi");
  }
};

TEST_P(WatermarkTimesTest, TheMarkShowsExactlyInItsWindowOfSourceTime) {
  const TWindowCase& c = GetParam();
  const std::string source = Source(c);
  const std::string output = c.ThroughTool ? ConvertWithTool(c, source) : ConvertRow(c, source);
  ASSERT_FALSE(::testing::Test::HasFailure());
  const auto pictures = testing::ReadRgbPictures(output);
  ASSERT_FALSE(pictures.empty()) << output;
  const double kept = c.TrimLength > 0 ? c.TrimLength : 8.0 - c.TrimStart;
  // The output holds the kept stretch, which runs well past the window on both sides.
  EXPECT_NEAR(pictures.back().Time, kept - kFrame, 0.1);

  int inside = 0, before = 0, after = 0;
  for (const auto& picture : pictures) {
    // The profile may scale: the square is found by the picture's scale.
    const double sx = picture.Width / 320.0, sy = picture.Height / 240.0;
    const double mark = picture.Mean(int(48 * sx), int(48 * sy), int(32 * sx), int(32 * sy), 1);
    const double elsewhere = picture.Mean(int(200 * sx), int(150 * sy), int(60 * sx),
                                          int(60 * sy), 1);
    const double sourceTime = picture.Time + c.TrimStart;
    EXPECT_LT(elsewhere, 100) << "output " << picture.Time;
    // Within a frame of the window's edges either answer is right.
    if (sourceTime >= 3 + kFrame / 2 && sourceTime < 5 - kFrame / 2) {
      ++inside;
      EXPECT_GT(mark, 200) << "output " << picture.Time << ", source " << sourceTime;
    } else if (sourceTime < 3 - kFrame / 2 || sourceTime >= 5 + kFrame / 2) {
      (sourceTime < 3 ? before : after)++;
      EXPECT_LT(mark, 100) << "output " << picture.Time << ", source " << sourceTime;
    }
  }
  EXPECT_GE(inside, 45);  // two seconds at 25 pictures a second, less the edges
  EXPECT_GE(before, 20);
  EXPECT_GE(after, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WatermarkTimesTest,
    ::testing::Values(TWindowCase{"TrimmedAvi", "avi", 1.92, 5.44, false},
                      TWindowCase{"UntrimmedAvi", "avi", 0, 0, false},
                      TWindowCase{"TrimmedToTheEnd", "avi", 1.92, 0, false},
                      // MPEG-TS stamps its first picture well after 0.
                      TWindowCase{"TrimmedStreamWithLateStamps", "mpegts", 1.92, 5.44, false},
                      TWindowCase{"UntrimmedStreamWithLateStamps", "mpegts", 0, 0, false},
                      TWindowCase{"TrimmedThroughTheTool", "avi", 1.92, 5.44, true}),
    [](const ::testing::TestParamInfo<TWindowCase>& info) { return info.param.Name; });

}  // namespace
}  // namespace orvo
