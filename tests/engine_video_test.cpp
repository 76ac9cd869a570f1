// The video output path through whole conversions: frame-rate conversion by dropping and
// duplicating, the frame limit, cropping and scaling, filter chains, a picture size that changes
// mid-stream, two-pass logs and the statistics file. Outputs are read back with the libraries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "engine/FFmpeg.h"
#include "support/engine_log_capture.h"
#include "support/read_back.h"
#include "support/test_media.h"

namespace orvo {
namespace {

namespace fs = std::filesystem;
using testing::MediaPath;
using testing::ReadBytes;
using testing::TestMediaSpec;
using TOptionList = std::vector<std::pair<std::string, std::string>>;

// Paths of the generated clips; Media() fills it once, and every test converts these same files.
struct TMedia {
  std::string Base;      // 96x64, 25 fps, 0.8 s mpeg4
  std::string Fast;      // 64x48, 50 fps, 1 s
  std::string Slow;      // 64x48, 15 fps, 1 s
  std::string Switching; // MPEG-TS: 96x64 for 0.4 s, then 48x32 for 0.4 s
};

const TMedia& Media() {
  // A function-local static built by a lambda is made on the first call only, and C++ runs that
  // first initialization once even across threads; SetUpTestSuite calls Media() so the clips exist
  // before any test body starts.
  static const TMedia media = [] {
    TMedia m;
    TestMediaSpec base;
    base.container = "avi";
    base.videoEncoder = "mpeg4";
    base.width = 96;
    base.height = 64;
    base.seconds = 0.8;
    // The frame rate is left at the spec's default, which the field comment gives as 25 fps, so
    // 0.8 s yields 20 pictures.
    m.Base = testing::WriteTestMedia(MediaPath("base.avi"), base);

    // Copied from base so the container and encoder carry over; at 50 fps for 1 s the clip holds
    // 50 pictures, the InputFrames of the drop case below.
    TestMediaSpec fast = base;
    fast.width = 64;
    fast.height = 48;
    fast.frameRate = {50, 1};
    fast.seconds = 1.0;
    m.Fast = testing::WriteTestMedia(MediaPath("fast.avi"), fast);
    // Only the rate differs from fast: 15 fps over 1 s gives the 15 input pictures that the
    // duplicate and no-sync cases expect.
    TestMediaSpec slow = fast;
    slow.frameRate = {15, 1};
    m.Slow = testing::WriteTestMedia(MediaPath("slow.avi"), slow);

    // Two transport streams back to back: the second sequence header brings the new size.
    TestMediaSpec big;
    // Not copied from base, so the container and encoder are set again; the frame rate stays at
    // the default, giving about 10 pictures per 0.4 s part.
    big.container = "mpegts";
    big.videoEncoder = "mpeg2video";
    big.width = 96;
    big.height = 64;
    big.seconds = 0.4;
    TestMediaSpec small = big;
    small.width = 48;
    small.height = 32;
    const std::string first = testing::WriteTestMedia(MediaPath("big.ts"), big);
    const std::string second = testing::WriteTestMedia(MediaPath("small.ts"), small);
    // The two streams' bytes are joined and written as one file, whose path is kept; the two part
    // files stay on disk.
    m.Switching = testing::WriteBytes(MediaPath("switching.ts"), ReadBytes(first) + ReadBytes(second));
    return m;
  }();
  return media;
}

// What a file's first video stream holds, decoded; a file that cannot be decoded fails the test.
using TVideoInfo = testing::TVideoRead;
// ADD_FAILURE is not fatal, so the caller still receives info and goes on comparing its fields,
// which then fail on their own.
TVideoInfo ReadVideo(const std::string& path) {
  TVideoInfo info = testing::ReadFirstVideo(path);
  if (!info.Decoding) ADD_FAILURE() << info.Error;
  return info;
}

// The luma of `a` at (ax, ay) against `b` at (bx, by), over width x height.
::testing::AssertionResult SameRegion(const TVideoInfo& a, int ax, int ay, const TVideoInfo& b,
                                      int bx, int by, int width, int height) {
  // Checked before indexing because FirstLuma holds Width bytes per row; e.g. the crop case reads
  // 64x32 at (8,16) of a 96x64 picture: 8+64=72 and 16+32=48, both inside.
  if (ax + width > a.Width || ay + height > a.Height || bx + width > b.Width ||
      by + height > b.Height)
    return ::testing::AssertionFailure() << "region outside the pictures";
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Row-major index: in a 96-wide picture, point (8,16) is byte 16*96+8 = 1544.
      const int va = a.FirstLuma[size_t((ay + y) * a.Width + ax + x)];
      const int vb = b.FirstLuma[size_t((by + y) * b.Width + bx + x)];
      // The first differing sample ends the comparison; its position is reported relative to the
      // region's corner, not the picture's.
      if (va != vb)
        return ::testing::AssertionFailure()
               << "differs at (" << x << "," << y << "): " << va << " against " << vb;
    }
  }
  return ::testing::AssertionSuccess();
}

// A file that cannot be opened gives no lines, so size checks on the result fail instead of the
// test crashing.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class EngineVideoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Libraries are loaded once for the whole suite, and the clips are made here so their encoding
    // happens before any test starts its log capture.
    ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries));
    Media();
  }
  void SetUp() override {
    // Capture starts before the engine exists; the lambda reads engine_ on each call instead of
    // capturing its value, so tests that replace engine_ midway keep following the new engine's
    // lines.
    log_.Start(llVerbose);
    log_.FollowCurrent([this] { return static_cast<const void*>(engine_.get()); });
    engine_ = std::make_unique<TCustomFFmpeg>();
  }
  void TearDown() override {
    // Files are closed while the capture still runs, so lines written on close are kept; Convert
    // has usually closed them already, so this second call on the same engine must be harmless.
    engine_->CloseFiles();
    log_.Stop();
  }

  void Apply(const TOptionList& options) {
    // Options are dispatched in list order before the file is opened, so a later entry reaches the
    // engine after an earlier one.
    for (const auto& [name, value] : options) engine_->DispatchOption(name, value);
  }
  void OpenInput(const std::string& input, const TOptionList& options = {}) {
    Apply(options);
    // A fatal assertion in a helper returns only from the helper: the calling test continues, so
    // Convert goes on to OpenOutput even after a failed open.
    ASSERT_TRUE(engine_->OpenInputFile(input)) << engine_->LastErrorText();
  }
  void OpenOutput(const std::string& output, const TOptionList& options) {
    Apply(options);
    // A result below 1 counts as failure; the message comes from the engine's last error.
    ASSERT_GE(engine_->OpenOutputFile(output, false), 1) << engine_->LastErrorText();
  }
  // One input, one output, the whole run; the output is closed afterwards.
  void Convert(const std::string& input, const TOptionList& options, const std::string& output) {
    OpenInput(input);
    OpenOutput(output, options);
    try {
      // Only FFmpegException is caught and turned into a non-fatal failure that carries the last
      // 12 log lines, so CloseFiles still runs and the output can be inspected; other exceptions
      // reach gtest.
      engine_->Transcode();
    } catch (const FFmpegException& e) {
      ADD_FAILURE() << "the run failed: " << e.what() << "\n" << LastLines(12);
    }
    engine_->CloseFiles();
  }
  std::string LastLines(size_t count) { return log_.LastLines(count); }
  // The text of the failure a run ends with ("" when it ends normally).
  std::string ConvertFailure(const std::string& input, const TOptionList& options,
                             const std::string& output) {
    std::string text;
    OpenInput(input);
    OpenOutput(output, options);
    try {
      engine_->Transcode();
    } catch (const FFmpegException& e) {
      // The message is kept so tests can compare it exactly; on a normal end text stays empty.
      text = e.what();
    }
    engine_->CloseFiles();
    return text;
  }

  int CountLines(TLogLevel level, const std::string& text) { return log_.Count(level, text); }
  // Duplicates and drops as the last report line gives them; none when it names none.
  std::pair<int, int> ReportedDupDrop() {
    std::pair<int, int> result{0, 0};
    // Every captured line is scanned and each report line overwrites the result, so the last one
    // wins; e.g. "frame= 30 ... size= 12kB ... dup=15 drop=0" gives {15, 0}. If only dup parses,
    // drop keeps the previous line's value.
    for (const auto& l : log_.Lines()) {
      const size_t at = l.Text.find(" dup=");
      if (at != std::string::npos && l.Text.find("size=") != std::string::npos)
        std::sscanf(l.Text.c_str() + at, " dup=%d drop=%d", &result.first, &result.second);
    }
    return result;
  }

  std::unique_ptr<TCustomFFmpeg> engine_;
  testing::EngineLogCapture log_;  // lines of the engine engine_ holds
};

// ---------------------------------------------------------------------------------------------
// Frame-rate conversion

struct TRateCase {
  const char* Name;
  // A function rather than a path, so the case table does not cause clip creation until the loop
  // calls it.
  const std::string& (*Input)();
  TOptionList Options;
  const char* Output;
  // InputFrames is the input clip's picture count; MinWritten and MaxWritten bound the packets
  // written; Dups and Drops say whether any duplicate or drop must be reported.
  int InputFrames;
  int MinWritten, MaxWritten;
  bool Dups, Drops;
};

// These match the Input pointer type and return references into the static media, which stay valid
// for the whole run.
const std::string& FastClip() { return Media().Fast; }
const std::string& SlowClip() { return Media().Slow; }

TEST_F(EngineVideoTest, FrameRateConversionDropsAndDuplicatesAndReportsIt) {
  // E.g. 50 to 25: 50 pictures in, about half dropped, 25 to 28 packets out; 15 to 30: each
  // picture written about twice, 27 to 31 out.
  const TRateCase cases[] = {
      {"50 to 25 drops", FastClip, {{"vsync", "1"}, {"r", "25"}}, "drop.avi", 50, 25, 28, false,
       true},
      {"15 to 30 duplicates", SlowClip, {{"vsync", "1"}, {"r", "30"}}, "dup.avi", 15, 27, 31,
       true, false},
      // Without sync every picture is one frame at its own time.
      {"no sync", SlowClip, {{"vsync", "0"}, {"r", "30"}}, "nosync.avi", 15, 15, 15, false,
       false},
      // A container of variable frame rate with automatic sync never duplicates.
      {"automatic, variable rate", SlowClip, {{"r", "30"}}, "auto.mkv", 15, 15, 15, false,
       false},
  };
  for (const TRateCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new engine and an emptied log per case, so the dup/drop report and the counted lines
    // belong to this case alone.
    engine_ = std::make_unique<TCustomFFmpeg>();
    log_.Clear();
    TOptionList options = c.Options;
    // Verbosity 3 and the encoder are put before the case's options, so they are dispatched first.
    options.insert(options.begin(), {{"v", "3"}, {"vcodec", "mpeg4"}});
    Convert(c.Input(), options, MediaPath(c.Output));
    const TVideoInfo out = ReadVideo(MediaPath(c.Output));
    const auto [dups, drops] = ReportedDupDrop();
    EXPECT_GE(out.Packets, c.MinWritten);
    EXPECT_LE(out.Packets, c.MaxWritten);
    // Written packets must equal input pictures plus duplicates minus drops; e.g. 15 pictures with
    // 15 duplicates and no drops give 30.
    EXPECT_EQ(out.Packets, c.InputFrames + dups - drops);
    EXPECT_EQ(dups > 0, c.Dups) << dups;
    EXPECT_EQ(drops > 0, c.Drops) << drops;
    // At verbosity 3 every decision is logged.
    EXPECT_EQ(CountLines(llVerbose, "*** drop!"), drops);
    int dupLines = 0;
    for (const auto& l : log_.Lines()) {
      int n = 0;
      // One line can name several copies, as "*** 2 dup!", so the numbers are summed rather than
      // lines counted.
      if (std::sscanf(l.Text.c_str(), "*** %d dup!", &n) == 1) dupLines += n;
    }
    EXPECT_EQ(dupLines, dups);
  }
}

TEST_F(EngineVideoTest, FrameLimitEndsTheRun) {
  // Base holds 20 pictures (25 fps for 0.8 s), so a limit of 7 must cut the run short.
  Convert(Media().Base, {{"vcodec", "mpeg4"}, {"vframes", "7"}}, MediaPath("limit.avi"));
  EXPECT_EQ(ReadVideo(MediaPath("limit.avi")).Packets, 7);
}

// ---------------------------------------------------------------------------------------------
// Cropping, scaling and filter chains

struct TPictureCase {
  const char* Name;
  TOptionList Options;
  int Width, Height;
  // Where the output's picture comes from: the input's luma at (SrcX, SrcY), found in the
  // output at (DstX, DstY); CompareW = 0 when the picture was scaled.
  int SrcX, SrcY, DstX, DstY, CompareW, CompareH;
};

TEST_F(EngineVideoTest, CropScaleAndFilterChainsGiveTheEncoderItsPicture) {
  // Read once: its first picture's luma is the reference for every case's region, and its frame
  // count the one every output must match.
  const TVideoInfo in = ReadVideo(Media().Base);
  ASSERT_EQ(in.Width, 96);
  // On the 96x64 input these bands leave 96-8-24 = 64 by 64-16-16 = 32, starting at (8,16), as the
  // crop cases expect.
  const TOptionList bands = {{"croptop", "16"}, {"cropbottom", "16"}, {"cropleft", "8"},
                             {"cropright", "24"}};
  // a is taken by value, so the list passed in is copied and left unchanged.
  auto with = [](TOptionList a, const TOptionList& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  // The pad case places the whole 96x64 input at (10,12) of 120x80; the chain crops 48x32 at
  // (8,8), scales to 24x16 and pads to 32x24; bands, then s 32x16, then pad=40:24:4:4 give 40x24.
  const TPictureCase cases[] = {
      {"unchanged", {}, 96, 64, 0, 0, 0, 0, 96, 64},
      {"scaled", {{"s", "48x32"}}, 48, 32, 0, 0, 0, 0, 0, 0},
      {"crop bands", bands, 64, 32, 8, 16, 0, 0, 64, 32},
      {"crop bands then scaled", with(bands, {{"s", "32x16"}}), 32, 16, 0, 0, 0, 0, 0, 0},
      {"pad filter", {{"vf", "pad=120:80:10:12"}}, 120, 80, 0, 0, 10, 12, 96, 64},
      {"crop bands through the graph", with(bands, {{"vf", "null"}}), 64, 32, 8, 16, 0, 0, 64,
       32},
      {"crop bands and size through the graph, then padded",
       with(bands, {{"s", "32x16"}, {"vf", "pad=40:24:4:4"}}), 40, 24, 0, 0, 0, 0, 0, 0},
      {"chain of crop, scale and pad", {{"vf", "crop=48:32:8:8,scale=24:16,pad=32:24:4:4"}}, 32,
       24, 0, 0, 0, 0, 0, 0},
  };
  int n = 0;
  for (const TPictureCase& c : cases) {
    SCOPED_TRACE(c.Name);
    engine_ = std::make_unique<TCustomFFmpeg>();
    // Each case writes its own file, numbered by n, so a case never reads back the previous case's
    // output.
    const std::string output = MediaPath("picture" + std::to_string(n++) + ".nut");
    // Raw pictures keep every value, so the picture's origin can be checked.
    Convert(Media().Base, with({{"vcodec", "rawvideo"}}, c.Options), output);
    const TVideoInfo out = ReadVideo(output);
    EXPECT_EQ(out.Width, c.Width);
    EXPECT_EQ(out.Height, c.Height);
    // No case changes the rate or limits frames, so every input picture must come out.
    EXPECT_EQ(out.Frames, in.Frames);
    if (c.CompareW > 0) {
      EXPECT_TRUE(SameRegion(in, c.SrcX, c.SrcY, out, c.DstX, c.DstY, c.CompareW, c.CompareH));
    }
  }
}

TEST_F(EngineVideoTest, EveryOutputOfOneInputGetsEveryFilteredPicture) {
  OpenInput(Media().Base);
  // pad=iw+16:ih+16:8:8 turns 96x64 into 112x80 with the picture at (8,8).
  OpenOutput(MediaPath("filtered_a.avi"), {{"vcodec", "mpeg4"}, {"vf", "pad=iw+16:ih+16:8:8"}});
  OpenOutput(MediaPath("filtered_b.avi"), {{"vcodec", "mpeg4"}, {"s", "48x32"}});
  engine_->Transcode();
  engine_->CloseFiles();
  const int frames = ReadVideo(Media().Base).Frames;
  const TVideoInfo a = ReadVideo(MediaPath("filtered_a.avi"));
  const TVideoInfo b = ReadVideo(MediaPath("filtered_b.avi"));
  EXPECT_EQ(a.Frames, frames);
  EXPECT_EQ(b.Frames, frames);
  EXPECT_EQ(a.Width, 112);
  // The chain is the engine's, not the file's: the second output is padded as well.
  EXPECT_EQ(b.Width, 48 + 16);
  EXPECT_EQ(b.Height, 32 + 16);
}

TEST_F(EngineVideoTest, FilterChainThatCannotBeBuiltFailsTheRun) {
  const std::string text = ConvertFailure(
      Media().Base, {{"vcodec", "mpeg4"}, {"vf", "nosuchfilter=1"}}, MediaPath("badvf.avi"));
  // rfind from position 0 can only match at the start, so this checks that the message begins with
  // the prefix.
  EXPECT_EQ(text.rfind("Error opening filters: ", 0), 0u) << text;
}

// ---------------------------------------------------------------------------------------------
// A picture size that changes during the run

TEST_F(EngineVideoTest, SizeChangeRebuildsTheScalerAndScalesTheBands) {
  // Half the height is cut at 96x64; at 48x32 the same bands would leave nothing.
  Convert(Media().Switching,
          {{"vcodec", "mpeg4"}, {"croptop", "16"}, {"cropbottom", "16"}, {"cropleft", "8"},
           {"cropright", "8"}, {"s", "40x24"}},
          MediaPath("switched.avi"));
  // Counted at the quiet level; exactly one line is expected because the clip changes size once.
  EXPECT_EQ(CountLines(llQuiet, "Input Stream #0.0 frame size changed to 48x32, yuv420p"), 1);
  const TVideoInfo out = ReadVideo(MediaPath("switched.avi"));
  // On the 96x64 part the bands leave 80x32, which is scaled to 40x24; the 48x32 part must come
  // out at the same 40x24.
  EXPECT_EQ(out.Width, 40);
  EXPECT_EQ(out.Height, 24);
  // Two 0.4 s parts at the default 25 fps make 20 pictures; the range allows two either way.
  EXPECT_GE(out.Frames, 18);
  EXPECT_LE(out.Frames, 22);
}

TEST_F(EngineVideoTest, SizeChangeWithoutScalerGetsOneAndKeepsTheOutputSize) {
  // ConvertFailure gives the failure text, and an empty text means the run ended normally.
  const std::string text =
      ConvertFailure(Media().Switching, {{"vcodec", "mpeg4"}}, MediaPath("noscaler.avi"));
  EXPECT_EQ(text, "");
  EXPECT_EQ(CountLines(llQuiet, "Input Stream #0.0 frame size changed to 48x32, yuv420p"), 1);
  const TVideoInfo out = ReadVideo(MediaPath("noscaler.avi"));
  // The output keeps the first part's 96x64, so the 48x32 pictures are scaled up to it.
  EXPECT_EQ(out.Width, 96);
  EXPECT_EQ(out.Height, 64);
  EXPECT_GE(out.Frames, 18);
}

// ---------------------------------------------------------------------------------------------
// Two-pass logs

TEST_F(EngineVideoTest, PassOneWritesOneLogPerOutputStreamAndPassTwoReadsIt) {
  const std::string prefix = MediaPath("twopass");
  OpenInput(Media().Base);
  // Both outputs name the same prefix; their logs are told apart by the output stream's number.
  OpenOutput(MediaPath("pass1a.avi"), {{"vcodec", "mpeg4"}, {"pass", "1"}, {"passlogfile", prefix}});
  OpenOutput(MediaPath("pass1b.avi"), {{"vcodec", "mpeg4"}, {"pass", "1"}, {"passlogfile", prefix}});
  engine_->Transcode();
  engine_->CloseFiles();
  const int frames = ReadVideo(Media().Base).Frames;
  // Numbered over all output streams; one statistics line per coded picture.
  for (const char* name : {"-0.log", "-1.log"}) {
    SCOPED_TRACE(name);
    const std::vector<std::string> log = ReadLines(prefix + name);
    // One line per coded picture, so each log has as many lines as the input has pictures.
    EXPECT_EQ(int(log.size()), frames);
    if (!log.empty()) {
      EXPECT_EQ(log[0].rfind("in:0 ", 0), 0u) << log[0];
    }
  }

  // Pass 2 runs on a fresh engine and reads the -0.log that pass 1 left under the same prefix.
  engine_ = std::make_unique<TCustomFFmpeg>();
  OpenInput(Media().Base);
  OpenOutput(MediaPath("pass2.avi"),
             {{"vcodec", "mpeg4"}, {"b", "100k"}, {"pass", "2"}, {"passlogfile", prefix}});
  engine_->Transcode();
  engine_->CloseFiles();
  EXPECT_EQ(ReadVideo(MediaPath("pass2.avi")).Frames, frames);
}

TEST_F(EngineVideoTest, PassLogThatCannotBeOpenedFailsTheRun) {
  // No file of this name is made, so the pass-2 read of missing-0.log fails.
  const std::string missing = MediaPath("missing");
  EXPECT_EQ(ConvertFailure(Media().Base,
                           {{"vcodec", "mpeg4"}, {"pass", "2"}, {"passlogfile", missing}},
                           MediaPath("nolog.avi")),
            "Cannot read file: Error reading log file \"" + missing +
                "-0.log\" for pass-2 encoding");
  // A fresh engine, so the first run's error state does not carry over.
  engine_ = std::make_unique<TCustomFFmpeg>();
  // The folders do not exist, so the pass-1 log cannot be created.
  const std::string unwritable = MediaPath("no/such/folder/log");
  EXPECT_EQ(ConvertFailure(Media().Base,
                           {{"vcodec", "mpeg4"}, {"pass", "1"}, {"passlogfile", unwritable}},
                           MediaPath("nolog1.avi")),
            "Cannot write log file " + unwritable + "-0.log for pass-1 encoding");
}

// ---------------------------------------------------------------------------------------------
// Statistics file

TEST_F(EngineVideoTest, StatisticsFileHasOneLinePerWrittenFrame) {
  for (const bool psnr : {false, true}) {
    SCOPED_TRACE(psnr ? "with PSNR" : "without PSNR");
    engine_ = std::make_unique<TCustomFFmpeg>();
    const std::string stats = MediaPath(psnr ? "vstats_psnr.log" : "vstats.log");
    TOptionList options = {{"vcodec", "mpeg4"}, {"vstats_file", stats}};
    // psnr works as a flag and is dispatched with an empty value.
    if (psnr) options.push_back({"psnr", ""});
    Convert(Media().Base, options, MediaPath("stats.avi"));
    const TVideoInfo out = ReadVideo(MediaPath("stats.avi"));
    const std::vector<std::string> lines = ReadLines(stats);
    // Fatal because the loop below indexes lines and expects one per packet.
    ASSERT_EQ(int(lines.size()), out.Packets);
    // Capture groups: 1 is the frame number, 2 the frame's size in bytes, 3 the running size in
    // kB, 4 the time; the PSNR part captures nothing, so the numbering is the same in both
    // variants.
    const std::regex format(
        std::string("frame= +(\\d+) q= *\\d+\\.\\d ") +
        (psnr ? "PSNR= *(?:\\d+\\.\\d\\d|inf) " : "") +
        "f_size= +(\\d+) s_size= *(\\d+)kB time= (\\d+\\.\\d{3}) br= *\\d+\\.\\dkbits/s "
        "avg_br= *\\d+\\.\\dkbits/s type= [IPB]");
    int64_t total = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(lines[i], m, format)) << lines[i];
      EXPECT_EQ(std::stoi(m[1]), int(i) + 1);
      // Running sum of the frame sizes, against which s_size is checked.
      total += std::stoll(m[2]);
      // The sync counter after the frame, in seconds at 25 frames a second.
      EXPECT_NEAR(std::stod(m[4]), std::max(0.01, double(i + 1) / 25), 0.0006);
      // s_size is the running total in kB; e.g. 5120 bytes so far must show 5, within half a kB.
      EXPECT_NEAR(std::stod(m[3]), double(total) / 1024, 0.5 + 1e-9);
    }
  }
}

TEST_F(EngineVideoTest, StatisticsFileThatCannotBeOpenedFailsTheRun) {
  // The missing folders make opening the statistics file fail; the expected message ends with the
  // path as given.
  const std::string stats = MediaPath("no/such/folder/vstats.log");
  EXPECT_EQ(ConvertFailure(Media().Base, {{"vcodec", "mpeg4"}, {"vstats_file", stats}},
                           MediaPath("nostats.avi")),
            "fopen fail: " + stats);
}

}  // namespace
}  // namespace orvo
