// Video filter graphs through whole conversions: the pictures a filter holds back until the end
// of its input (tpad, reverse, palettegen) reach the file, also across a size change inside the
// stream; without -r the encoder runs at the rate the graph puts out, with -r the engine's own
// rate conversion follows the graph; the graph's pixel shape reaches the file unless -aspect
// is given; a stop in the middle of a graph that holds everything still ends with a readable file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "binding/av_handles.h"
#include "engine/ConvertThread.h"
#include "engine/FFmpeg.h"
#include "platform/main_thread.h"
#include "support/engine_log_capture.h"
#include "support/read_back.h"
#include "support/read_pictures.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using testing::MediaPath;
using testing::TestMediaSpec;
using TOptionList = std::vector<std::pair<std::string, std::string>>;

// Every clip is 25 pictures a second of testsrc, which changes from picture to picture.
struct TClips {
  std::string Plain;        // 160x120, 2 s: 50 pictures
  std::string Interlaced;   // 160x120, 2 s: 50 pictures woven from 100 fields
  std::string Shaped;       // 360x288 with pixels of 16:15, 1 s: 25 pictures
  std::string Switching;    // MPEG-TS: 96x64 for 0.6 s, then 48x32 for 0.6 s
};

const TClips& Clips() {
  static const TClips clips = [] {
    TClips c;
    TestMediaSpec plain;
    plain.container = "avi";
    plain.videoEncoder = "mpeg4";
    plain.width = 160;
    plain.height = 120;
    plain.seconds = 2.0;
    c.Plain = testing::WriteTestMedia(MediaPath("plain.avi"), plain);

    // Two moments of a 50 Hz source in each picture, on alternate lines, top field first.
    TestMediaSpec interlaced = plain;
    interlaced.videoSource =
        "testsrc=size=160x120:rate=50:duration=2,tinterlace=mode=interleave_top,setfield=tff";
    c.Interlaced = testing::WriteTestMedia(MediaPath("interlaced.avi"), interlaced);

    TestMediaSpec shaped = plain;
    shaped.width = 360;
    shaped.height = 288;
    shaped.seconds = 1.0;
    shaped.sampleAspect = {16, 15};
    c.Shaped = testing::WriteTestMedia(MediaPath("shaped.avi"), shaped);

    TestMediaSpec big;
    big.container = "mpegts";
    big.videoEncoder = "mpeg2video";
    big.width = 96;
    big.height = 64;
    big.seconds = 0.6;
    TestMediaSpec small = big;
    small.width = 48;
    small.height = 32;
    const std::string first = testing::WriteTestMedia(MediaPath("big.ts"), big);
    const std::string second = testing::WriteTestMedia(MediaPath("small.ts"), small);
    c.Switching = testing::WriteBytes(MediaPath("switching.ts"),
                                      testing::ReadBytes(first) + testing::ReadBytes(second));
    return c;
  }();
  return clips;
}

const std::string& PlainClip() { return Clips().Plain; }
const std::string& InterlacedClip() { return Clips().Interlaced; }
const std::string& ShapedClip() { return Clips().Shaped; }

// What the container says of its best video stream.
struct TStoredShape {
  bool Opened = false;
  AVRational Rate{0, 1};      // the stream's frame rate
  AVRational TimeBase{0, 1};
  AVRational Aspect{0, 1};    // sample aspect ratio, container or codec
};

TStoredShape ReadStoredShape(const std::string& path) {
  TStoredShape shape;
  AVFormatContext* raw = nullptr;
  if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) < 0) return shape;
  InputFormatContextPtr input(raw);
  if (avformat_find_stream_info(input.get(), nullptr) < 0) return shape;
  const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (index < 0) return shape;
  AVStream* st = input->streams[index];
  shape.Opened = true;
  shape.Rate = st->avg_frame_rate.num ? st->avg_frame_rate : st->r_frame_rate;
  shape.TimeBase = st->time_base;
  shape.Aspect = av_guess_sample_aspect_ratio(input.get(), st, nullptr);
  return shape;
}

// A filter's case: what its run must write.
struct TGraphCase {
  const char* Name;
  const std::string& (*Input)();
  TOptionList Options;
  const char* Output;
  int MinFrames, MaxFrames;
  double Rate;       // pictures a second as stored; 0: not checked
  double Duration;   // s, first picture to the end of the last; 0: not checked
  AVRational Aspect; // as stored; {0, 0}: not checked
};

class EngineVideoGraphTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(FFLoader().LoadLibraries(ConverterLibraries));
    Clips();
  }
  void SetUp() override {
    log_.Start(llVerbose);
    log_.FollowCurrent([this] { return static_cast<const void*>(engine_.get()); });
    engine_ = std::make_unique<TCustomFFmpeg>();
  }
  void TearDown() override {
    engine_->CloseFiles();
    log_.Stop();
  }

  // One input, one output, the whole run on this thread; "" when it ends normally.
  std::string Convert(const std::string& input, const TOptionList& options,
                      const std::string& output) {
    engine_ = std::make_unique<TCustomFFmpeg>();
    if (!engine_->OpenInputFile(input)) return "input: " + engine_->LastErrorText();
    for (const auto& [name, value] : options) engine_->DispatchOption(name, value);
    if (engine_->OpenOutputFile(output, false) < 1) return "output: " + engine_->LastErrorText();
    std::string failure;
    try {
      engine_->Transcode();
    } catch (const FFmpegException& e) {
      failure = std::string(e.what()) + "\n" + log_.LastLines(12);
    }
    engine_->CloseFiles();
    return failure;
  }

  // The output time of the run's last report line; -1 when there is none.
  double ReportedTime() const {
    double time = -1;
    for (const auto& line : log_.Lines()) {
      const size_t at = line.Text.find("time=");
      if (at != std::string::npos && line.Text.find("size=") != std::string::npos)
        std::sscanf(line.Text.c_str() + at, "time=%lf", &time);
    }
    return time;
  }

  // One case of the table: its run, then what the file holds.
  void Check(const TGraphCase& c) {
    log_.Clear();
    const std::string output = MediaPath(c.Output);
    const std::string failure = Convert(c.Input(), c.Options, output);
    ASSERT_EQ(failure, "");
    const testing::TFileRead read = testing::ReadBack(output);
    ASSERT_TRUE(read.Opened) << read.Error;
    const testing::TStreamRead* video = read.Find(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Errors, 0);
    EXPECT_GE(video->Frames, c.MinFrames);
    EXPECT_LE(video->Frames, c.MaxFrames);
    const TStoredShape shape = ReadStoredShape(output);
    ASSERT_TRUE(shape.Opened);
    if (c.Rate > 0) {
      EXPECT_NEAR(av_q2d(shape.Rate), c.Rate, 0.01);
      EXPECT_NEAR(1.0 / video->Interval(), c.Rate, 0.01);
    }
    if (c.Duration > 0) {
      EXPECT_NEAR(video->Duration(), c.Duration, 0.05);
      // The report follows the output's clock.
      EXPECT_NEAR(ReportedTime(), c.Duration, 0.1);
    }
    if (c.Aspect.den != 0) {
      EXPECT_EQ(shape.Aspect.num, c.Aspect.num);
      EXPECT_EQ(shape.Aspect.den, c.Aspect.den);
    }
  }

  std::unique_ptr<TCustomFFmpeg> engine_;
  testing::EngineLogCapture log_;
};

// ---------------------------------------------------------------------------------------------
// What each filter makes of the clips

TEST_F(EngineVideoGraphTest, GraphsGiveTheirPicturesRateDurationAndShapeToTheFile) {
  const TGraphCase cases[] = {
      // 50 pictures and 25 copies of the last one.
      {"tpad holds its padding until the end", PlainClip,
       {{"vcodec", "mpeg4"}, {"vf", "tpad=stop=25"}}, "tpad.mp4", 75, 75, 25, 3.0, {0, 0}},
      // Nothing comes out of reverse before its input ends.
      {"reverse gives every picture at the end", PlainClip,
       {{"vcodec", "mpeg4"}, {"vf", "reverse"}}, "reverse.mp4", 50, 50, 25, 2.0, {0, 0}},
      // One picture every 1/12 s over 2 s; the encoder runs at 12 pictures a second.
      {"fps sets the encoder's rate", PlainClip, {{"vcodec", "mpeg4"}, {"vf", "fps=12"}},
       "fps12.avi", 24, 24, 12, 2.0, {0, 0}},
      // With -r the engine's own conversion follows the graph: 12 a second become 25 by
      // duplicating; the last picture, at 23/12 s, falls on frame 48 of 25 a second.
      {"-r converts what the graph gives", PlainClip,
       {{"vcodec", "mpeg4"}, {"vf", "fps=12"}, {"r", "25"}}, "fps12r25.avi", 48, 50, 25, 0,
       {0, 0}},
      // Each field becomes a picture: twice the pictures at twice the rate, same duration.
      {"yadif=1 doubles count and rate", InterlacedClip,
       {{"vcodec", "mpeg4"}, {"vf", "yadif=1"}}, "yadif.avi", 100, 100, 50, 2.0, {0, 0}},
      // Stamps at half their time: 2 s of pictures in 1 s at the input's rate; the rate
      // conversion drops every other one (the first drop waits for a lag of 1.1 pictures).
      {"setpts halves the duration", PlainClip,
       {{"vcodec", "mpeg4"}, {"vf", "setpts=0.5*PTS"}}, "setpts.mp4", 25, 27, 0, 1.0, {0, 0}},
      // 360x288 at 16:15 scaled to 320x256 keeps the shape of the picture: pixels stay 16:15
      // (256·360 / (320·288) = 1), unless setsar says otherwise.
      {"scale keeps the pixel shape", ShapedClip, {{"vcodec", "mpeg4"}, {"vf", "scale=320:-2"}},
       "scaled.mp4", 25, 25, 25, 1.0, {16, 15}},
      {"setsar=1 reaches the container", ShapedClip,
       {{"vcodec", "mpeg4"}, {"vf", "scale=320:-2,setsar=1"}}, "setsar.mp4", 25, 25, 25, 1.0,
       {1, 1}},
      // -aspect 4:3 on 320x256 asks for pixels of 4/3 · 256 / 320 = 16:15.
      {"-aspect wins over the graph", ShapedClip,
       {{"vcodec", "mpeg4"}, {"vf", "scale=320:-2,setsar=1"}, {"aspect", "4:3"}}, "aspect.mp4",
       25, 25, 25, 1.0, {16, 15}},
  };
  for (const TGraphCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Check(c);
  }
}

// AVI counts time in the encoder's own ticks: the graph's rate is the stream's clock.
TEST_F(EngineVideoGraphTest, GraphRateIsTheStreamClock) {
  const std::string output = MediaPath("clock.avi");
  ASSERT_EQ(Convert(PlainClip(), {{"vcodec", "mpeg4"}, {"vf", "fps=10"}}, output), "");
  const TStoredShape shape = ReadStoredShape(output);
  ASSERT_TRUE(shape.Opened);
  EXPECT_EQ(shape.TimeBase.num, 1);
  EXPECT_EQ(shape.TimeBase.den, 10);
  EXPECT_EQ(testing::ReadFirstVideo(output).Frames, 20);
}

// Written without loss, the reversed clip starts with the clip's last picture exactly and ends
// with its first.
TEST_F(EngineVideoGraphTest, ReverseStartsWithTheLastPicture) {
  const std::string output = MediaPath("reverse.mkv");
  ASSERT_EQ(Convert(PlainClip(), {{"vcodec", "ffv1"}, {"vf", "reverse"}}, output), "");
  const testing::TFileRead in = testing::ReadBack(PlainClip(), true);
  const testing::TFileRead out = testing::ReadBack(output, true);
  ASSERT_TRUE(in.Opened && out.Opened) << in.Error << out.Error;
  const testing::TStreamRead* source = in.Find(AVMEDIA_TYPE_VIDEO);
  const testing::TStreamRead* reversed = out.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(source && reversed);
  ASSERT_EQ(source->Luma.size(), 50u);
  ASSERT_EQ(reversed->Luma.size(), source->Luma.size());
  EXPECT_TRUE(reversed->Luma.front() == source->Luma.back());
  EXPECT_TRUE(reversed->Luma.back() == source->Luma.front());
  EXPECT_FALSE(reversed->Luma.front() == source->Luma.front()) << "the clip's pictures differ";
}

// A palette made from the whole clip, then applied to every picture: GIF takes it as it is.
TEST_F(EngineVideoGraphTest, PaletteGifHasEveryPictureInAtMost256Colours) {
  const std::string output = MediaPath("palette.gif");
  ASSERT_EQ(Convert(PlainClip(), {{"vf", "split[a][b];[a]palettegen[p];[b][p]paletteuse"}},
                    output),
            "");
  const std::vector<testing::TRgbPicture> pictures = testing::ReadRgbPictures(output);
  ASSERT_EQ(pictures.size(), 50u);
  std::set<uint32_t> colours;
  for (const testing::TRgbPicture& picture : pictures) {
    for (size_t i = 0; i + 2 < picture.Rgb.size(); i += 3)
      colours.insert(uint32_t(picture.Rgb[i]) << 16 | uint32_t(picture.Rgb[i + 1]) << 8 |
                     picture.Rgb[i + 2]);
  }
  EXPECT_LE(colours.size(), 256u);
  // testsrc's colour bars, gradient and digits need many of them.
  EXPECT_GT(colours.size(), 32u);
  // The chain's own palette, not the encoder's fixed one of 8 reds, 8 greens and 4 blues
  // (steps of 36, 36 and 85).
  size_t offFixed = 0;
  for (uint32_t colour : colours) {
    const uint32_t r = colour >> 16, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    if (r % 36 != 0 || g % 36 != 0 || b % 85 != 0) ++offFixed;
  }
  EXPECT_GT(offFixed, colours.size() / 2);
}

// A size change inside the stream drains the old graph before the new one is built: reverse
// gives back the pictures of both sizes.
TEST_F(EngineVideoGraphTest, SizeChangeDrainsTheOldGraph) {
  const testing::TFileRead in = testing::ReadBack(Clips().Switching);
  ASSERT_TRUE(in.Opened) << in.Error;
  const int pictures = in.Find(AVMEDIA_TYPE_VIDEO)->Frames;
  ASSERT_GT(pictures, 20);
  const std::string output = MediaPath("switching.mkv");
  ASSERT_EQ(Convert(Clips().Switching, {{"vcodec", "mpeg4"}, {"vf", "reverse"}}, output), "");
  EXPECT_EQ(log_.Count(llQuiet, "Input Stream #0.0 frame size changed to 48x32, yuv420p"), 1);
  const testing::TVideoRead out = testing::ReadFirstVideo(output);
  ASSERT_TRUE(out.Decoding) << out.Error;
  EXPECT_EQ(out.Frames, pictures);
  EXPECT_EQ(out.Width, 96);
}

// Joined inputs each end their own graph: every segment's reversed pictures are written, the
// second segment right after the first.
TEST_F(EngineVideoGraphTest, JoinDrainsEachSegmentsGraph) {
  const std::string output = MediaPath("joined_reverse.mkv");
  engine_ = std::make_unique<TCustomFFmpeg>();
  ASSERT_TRUE(engine_->OpenInputFile(PlainClip())) << engine_->LastErrorText();
  ASSERT_TRUE(engine_->OpenInputFile(PlainClip())) << engine_->LastErrorText();
  engine_->DispatchOption("vcodec", "ffv1");
  engine_->DispatchOption("vf", "reverse");
  ASSERT_EQ(engine_->OpenOutputFile(output, true), 2) << engine_->LastErrorText();
  try {
    engine_->Transcode();
  } catch (const FFmpegException& e) {
    FAIL() << e.what() << "\n" << log_.LastLines(12);
  }
  engine_->CloseFiles();

  const testing::TFileRead in = testing::ReadBack(PlainClip(), true);
  const testing::TFileRead out = testing::ReadBack(output, true);
  ASSERT_TRUE(in.Opened && out.Opened) << in.Error << out.Error;
  const testing::TStreamRead* source = in.Find(AVMEDIA_TYPE_VIDEO);
  const testing::TStreamRead* joined = out.Find(AVMEDIA_TYPE_VIDEO);
  ASSERT_TRUE(source && joined);
  ASSERT_EQ(source->Luma.size(), 50u);
  ASSERT_EQ(joined->Luma.size(), 100u);
  for (size_t segment : {size_t(0), size_t(50)}) {
    EXPECT_TRUE(joined->Luma[segment] == source->Luma.back()) << segment;
    EXPECT_TRUE(joined->Luma[segment + 49] == source->Luma.front()) << segment;
  }
  EXPECT_NEAR(joined->Duration(), 4.0, 0.05);
  EXPECT_LE(joined->MaxStep(), 0.041);
}

// ---------------------------------------------------------------------------------------------
// Stop and pause with a graph that holds every picture

TEST_F(EngineVideoGraphTest, StopHalfWayThroughReverseLeavesAReadableFile) {
  const std::string output = MediaPath("reverse_stopped.mp4");
  auto engine = std::make_unique<TCustomFFmpeg>();
  engine->DispatchOption("v", "-1");
  engine->DispatchOption("re", "1");  // read at the clip's own pace: 2 s
  ASSERT_TRUE(engine->OpenInputFile(PlainClip())) << engine->LastErrorText();
  engine->DispatchOption("vcodec", "mpeg4");
  engine->DispatchOption("vf", "reverse");
  ASSERT_GE(engine->OpenOutputFile(output, false), 1) << engine->LastErrorText();
  // The hook sees each decoded picture before the graph does: half way is a picture at 1 s.
  std::atomic<bool> halfWay{false};
  std::atomic<int64_t> latest{-1};
  engine->OnCustomHook = [&](TCustomFFmpeg&, TBitmap&, bool&, bool& update, int64_t pts, int) {
    update = false;
    latest = std::max<int64_t>(latest, pts);
    if (pts >= 1000000) halfWay = true;
  };
  std::atomic<int> ends{0};
  engine->OnTerminate = [&ends](TCustomFFmpeg&) { ++ends; };
  TConvertThread* worker = engine->StartConvert(true, TThreadPriority::tpNormal);
  ASSERT_NE(worker, nullptr);
  worker->Start();
  ASSERT_TRUE(WaitProcessingCalls([&] { return halfWay.load() || ends.load() > 0; }, 60s));
  // Paused with everything in the graph, then stopped: the stop releases the pause.
  engine->PauseConvert();
  engine->StopConvert(true);
  ASSERT_TRUE(WaitProcessingCalls([&] { return ends.load() > 0; }, 60s)) << "the run must end";
  worker->Join();
  EXPECT_EQ(ends.load(), 1);
  EXPECT_FALSE(engine->Error()) << engine->ErrorText();
  engine.reset();

  const testing::TVideoRead out = testing::ReadFirstVideo(output);
  ASSERT_TRUE(out.Decoding) << out.Error;
  // Every picture up to 1 s went into the graph before the stop, and a stop still writes the
  // first 2 s of what a graph holds: all the pictures that reached it. Only a stop that came
  // too late for the last picture (at 1.96 s) finds them all.
  RecordProperty("pictures", out.Frames);
  EXPECT_GE(out.Frames, 26);
  if (latest < 1960000) EXPECT_LT(out.Frames, 50);
  else EXPECT_EQ(out.Frames, 50);
}

}  // namespace
}  // namespace orvo
