// The conversion task's life: starting in a worker or in the caller's thread, the end delivered
// once, stopping, pausing and resuming from the main thread while events are handed to it, the
// custom hook and preview bitmaps.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/time.h>
}

#include "binding/FFmpegLoader.h"
#include "binding/FFmpegLogger.h"
#include "engine/ConvertThread.h"
#include "engine/FFmpeg.h"
#include "platform/main_thread.h"
#include "platform/threads.h"
#include "support/read_back.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

// A short form of MediaPath, used by every test below.
std::string Media(const std::string& name) { return testing::MediaPath(name); }

// A clip with picture and sound, made once per suite.
const std::string& Clip() {
  // 160x120 for 2 s; the tests below expect 50 pictures from it and a width of 160 in hooks and
  // previews.
  return testing::MediaOnce("worker-clip.avi", testing::AviClip(160, 120, 2.0));
}

// A longer clip for the tests that act while the conversion runs.
const std::string& LongClip() {
  // Long enough that stopping, pausing and resuming happen while the run is still going; at Clip's
  // rate it holds 500 pictures, the upper bound in the stop test.
  return testing::MediaOnce("worker-long.avi", testing::AviClip(320, 240, 20.0));
}

// Opened is false when the file could not be decoded; the other fields are then left at zero.
struct TReadBack {
  bool Opened = false;
  int VideoFrames = 0;
  double Duration = 0;  // seconds, from the last decoded picture's end
  std::vector<uint8_t> FirstLuma;  // first picture's Y plane, row by row
  int Width = 0, Height = 0;
};

// Decodes the file's video to its end.
TReadBack ReadBack(const std::string& path) {
  testing::TVideoRead video = testing::ReadFirstVideo(path);
  // An empty initializer gives a TReadBack with Opened false.
  if (!video.Decoding) return {};
  // The aggregate order must follow the field order: Opened, VideoFrames, Duration, FirstLuma,
  // Width, Height.
  return {true, video.Frames, video.LastTime, std::move(video.FirstLuma), video.Width,
          video.Height};
}

class WorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FFLoader().LoadLibraries(ConverterLibraries);
    // Marks the test thread as the main one, so the calls that workers hand to the main thread are
    // run by WaitFor on this thread.
    SetMainThread();
  }

  // An engine with the clip opened and an output created.
  std::unique_ptr<TCustomFFmpeg> Prepare(const std::string& input, const std::string& output,
                                         const std::vector<std::pair<std::string, std::string>>&
                                             outputOptions = {}) {
    auto engine = std::make_unique<TCustomFFmpeg>();
    // Verbosity is set before anything is opened, so it holds from the input on.
    engine->DispatchOption("v", "-1");
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void;
    // after a failed open the engine is still returned.
    EXPECT_TRUE(engine->OpenInputFile(input)) << engine->LastErrorText();
    // Output options are dispatched after the input is opened and before the output, so they apply
    // to the output.
    for (const auto& [name, value] : outputOptions) engine->DispatchOption(name, value);
    EXPECT_GT(engine->OpenOutputFile(output, false), 0) << engine->LastErrorText();
    return engine;
  }

  // Waits on the main thread, running the calls workers hand to it.
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
    // A plain sleep would not do here: a worker waiting on a main-thread call would stay blocked
    // until the sleep ended.
    return WaitProcessingCalls(done, limit);
  }
};

// With or without an input, the missing output is the reason given.
TEST_F(WorkerTest, StartWithoutFilesEndsAtOnceWithTheReason) {
  struct Case {
    bool withInput;
    const char* text;
  };
  for (const Case& c : {Case{false, "At least one output file must be specified"},
                        Case{true, "At least one output file must be specified"}}) {
    TCustomFFmpeg engine;
    if (c.withInput) {
      ASSERT_TRUE(engine.OpenInputFile(Clip()));
    }
    int ends = 0;
    std::thread::id endThread;
    engine.OnTerminate = [&](TCustomFFmpeg& sender) {
      ++ends;
      endThread = std::this_thread::get_id();
      EXPECT_EQ(&sender, &engine);
    };
    // With no output nothing can run: no worker comes back even though a thread was asked for, and
    // the end has already been delivered on the calling thread when StartConvert returns.
    EXPECT_EQ(engine.StartConvert(true, TThreadPriority::tpNormal), nullptr);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(endThread, std::this_thread::get_id());
    EXPECT_TRUE(engine.Error());
    EXPECT_EQ(engine.ErrorText(), c.text);
    EXPECT_TRUE(engine.Terminated());
    // Terminated but not finished: the task ended without completing a conversion.
    EXPECT_FALSE(engine.Finished());
    // A terminated task does not start again.
    EXPECT_EQ(engine.StartConvert(true, TThreadPriority::tpNormal), nullptr);
    EXPECT_EQ(ends, 1);
  }
  // Output without input.
  TCustomFFmpeg engine;
  // A wav output with a PCM encoder can be opened without any input, so the start fails only for
  // the missing input.
  engine.DispatchOption("f", "wav");
  engine.DispatchOption("acodec", "pcm_s16le");
  ASSERT_GT(engine.OpenOutputFile(Media("no-input.wav"), false), 0);
  // Runs in the calling thread, so the error text is set by the time it returns.
  engine.StartConvert(false, TThreadPriority::tpNormal);
  EXPECT_EQ(engine.ErrorText(), "At least one input file must be specified");
}

TEST_F(WorkerTest, ThreadedRunFinishesAndDeliversTheEndOnceOnTheWorker) {
  auto engine = Prepare(Clip(), Media("threaded.mp4"), {{"vcodec", "mpeg4"}, {"acodec", "aac"}});
  std::atomic<int> ends{0};
  std::thread::id endThread;
  engine->OnTerminate = [&](TCustomFFmpeg&) {
    endThread = std::this_thread::get_id();
    ++ends;
  };
  std::atomic<int> reports{0};
  std::atomic<bool> sawFinal{false};
  // An interval of 0 lets every report through, so more than one is seen.
  engine->ProgressInterval = 0;
  engine->OnProgress = [&](TCustomFFmpeg&, const TConversionProgress& info) {
    ++reports;
    // FileIndex -1 marks the final report.
    if (info.FileIndex == -1) sawFinal = true;
  };
  // The worker comes back created but not started, and the engine already counts as running before
  // Start.
  TConvertThread* worker = engine->StartConvert(true, TThreadPriority::tpLower);
  ASSERT_NE(worker, nullptr);
  EXPECT_TRUE(engine->Running());
  worker->Start();
  ASSERT_TRUE(WaitFor([&] { return ends.load() == 1; }));
  // Joined before the state checks, so the worker has finished every step after the end event.
  worker->Join();
  EXPECT_NE(endThread, std::this_thread::get_id());
  EXPECT_TRUE(engine->Finished());
  EXPECT_FALSE(engine->Error()) << engine->ErrorText();
  EXPECT_FALSE(engine->Running());
  EXPECT_TRUE(sawFinal);
  EXPECT_GT(reports.load(), 1);
  // Freeing the engine closes the output before it is read back.
  engine.reset();
  const TReadBack out = ReadBack(Media("threaded.mp4"));
  ASSERT_TRUE(out.Opened);
  // 2 s at 25 pictures a second, give or take one.
  EXPECT_NEAR(out.VideoFrames, 50, 1);
}

TEST_F(WorkerTest, StopNeverStartedTaskDeliversTheEndFromAnotherThread) {
  auto engine = Prepare(Clip(), Media("never.avi"));
  std::thread::id endThread;
  int ends = 0;
  engine->OnTerminate = [&](TCustomFFmpeg&) {
    ++ends;
    endThread = std::this_thread::get_id();
  };
  // The end has already been delivered when Stop(true) returns, and it came from a thread other
  // than the caller's.
  engine->Stop(true);
  EXPECT_EQ(ends, 1);
  EXPECT_NE(endThread, std::this_thread::get_id());
  EXPECT_FALSE(engine->Finished());
  EXPECT_FALSE(engine->Error());
  EXPECT_TRUE(engine->Terminated());
}

// The owner may free the engine from its end event, whichever thread delivers it: the threads
// that ran the task touch nothing of the engine once the handler returns.
TEST_F(WorkerTest, EngineFreedFromItsOwnEndEvent) {
  // The four ways an end is delivered: by a worker, in the calling thread, by Stop on a task never
  // started, and by a start that fails for lack of an output.
  enum class Run { Threaded, CallingThread, NeverStarted, NoOutput };
  for (Run run : {Run::Threaded, Run::CallingThread, Run::NeverStarted, Run::NoOutput}) {
    SCOPED_TRACE(static_cast<int>(run));
    TCustomFFmpeg* engine = nullptr;
    if (run == Run::NoOutput) {
      engine = new TCustomFFmpeg;
      ASSERT_TRUE(engine->OpenInputFile(Clip()));
    } else {
      // release hands ownership to the end handler, which deletes the engine.
      engine = Prepare(Clip(), Media("freed-by-end.avi"), {{"an", "1"}}).release();
    }
    std::atomic<int> ends{0};
    // The string is captured by value and read after the delete, so the case passes only if the
    // handler being run does not die together with the engine.
    engine->OnTerminate = [&ends, capturedByValue = std::string(64, 'x')](TCustomFFmpeg& sender) {
      delete &sender;
      // The handler itself outlives the engine that held it.
      EXPECT_EQ(capturedByValue.size(), 64u);
      ++ends;
    };
    switch (run) {
      case Run::Threaded:
        // The worker is started and not joined here; the engine is already deleted by the time the
        // end is seen.
        engine->StartConvert(true, TThreadPriority::tpNormal)->Start();
        break;
      case Run::CallingThread:
      case Run::NoOutput:
        engine->StartConvert(false, TThreadPriority::tpNormal);
        break;
      case Run::NeverStarted:
        engine->Stop(false);
        break;
    }
    // Waiting runs main-thread calls, which matters when the end comes from another thread.
    ASSERT_TRUE(WaitFor([&] { return ends.load() == 1; }));
    // Gives the delivering thread the moment it needs to finish its last steps.
    WaitFor([] { return false; }, 100ms);
    EXPECT_EQ(ends.load(), 1);
  }
}

TEST_F(WorkerTest, StopWithWaitingFromTheMainThreadWhileEventsGoThroughIt) {
  // re makes the input be read at its own pace, so the 20 s clip is still running when the stop
  // comes.
  auto engine = Prepare(LongClip(), Media("stopped.avi"), {{"re", "1"}});
  std::atomic<int> mainThreadReports{0};
  engine->ProgressInterval = 20000;
  engine->OnProgress = [&](TCustomFFmpeg&, const TConversionProgress&) {
    // Handed to the main thread and waited for, as the task component does.
    RunInMainThread([&] {
      EXPECT_TRUE(IsMainThread());
      ++mainThreadReports;
    });
  };
  std::atomic<int> ends{0};
  engine->OnTerminate = [&](TCustomFFmpeg&) { ++ends; };
  TConvertThread* worker = engine->StartConvert(true, TThreadPriority::tpNormal);
  ASSERT_NE(worker, nullptr);
  worker->Start();
  // Three reports show that the worker is converting and has passed calls through the main thread.
  ASSERT_TRUE(WaitFor([&] { return mainThreadReports.load() >= 3; }, 30s));
  const auto before = std::chrono::steady_clock::now();
  // Called on the main thread with waiting; the 10 s bound shows that a worker blocked in
  // RunInMainThread does not hold up the stop.
  engine->StopConvert(true);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 10s);
  // The end has been delivered by the time the waiting stop returns.
  EXPECT_EQ(ends.load(), 1);
  EXPECT_FALSE(engine->Finished());
  EXPECT_FALSE(engine->Error()) << engine->ErrorText();
  // Stopping again and freeing the engine do not run the task once more.
  engine->StopConvert(true);
  engine.reset();
  EXPECT_EQ(ends.load(), 1);
  // The stopped output is a complete file with what was converted.
  const TReadBack out = ReadBack(Media("stopped.avi"));
  ASSERT_TRUE(out.Opened);
  EXPECT_GT(out.VideoFrames, 0);
  // Fewer than the clip's 500 pictures shows the run was cut short.
  EXPECT_LT(out.VideoFrames, 500);
}

TEST_F(WorkerTest, PauseHoldsTheConversionAndResumeContinuesIt) {
  auto engine = Prepare(LongClip(), Media("paused.avi"));
  std::atomic<int64_t> lastTime{0};
  std::atomic<int> ends{0};
  engine->ProgressInterval = 0;
  // Time of the latest report; it stays the same while the conversion is held.
  engine->OnProgress = [&](TCustomFFmpeg&, const TConversionProgress& info) { lastTime = info.Time; };
  engine->OnTerminate = [&](TCustomFFmpeg&) { ++ends; };
  TConvertThread* worker = engine->StartConvert(true, TThreadPriority::tpNormal);
  ASSERT_NE(worker, nullptr);
  worker->Start();
  // Waits for a report with a time past zero, so the conversion is under way before the pause.
  ASSERT_TRUE(WaitFor([&] { return lastTime.load() > 0; }, 30s));
  engine->PauseConvert();
  std::this_thread::sleep_for(200ms);  // the worker reaches its next packet and stops there
  const int64_t held = lastTime.load();
  std::this_thread::sleep_for(300ms);
  // No report in the 300 ms after settling means the pause holds.
  EXPECT_EQ(lastTime.load(), held);
  // A paused task still counts as running.
  EXPECT_TRUE(engine->Running());
  engine->ResumeConvert();
  ASSERT_TRUE(WaitFor([&] { return ends.load() == 1; }));
  EXPECT_TRUE(engine->Finished());
  // Reports go on after resuming, reaching a later time than the held one.
  EXPECT_GT(lastTime.load(), held);
  worker->Join();
}

TEST_F(WorkerTest, FailingConversionEndsWithTheErrorText) {
  // H.263 takes only a few picture sizes: opening its encoder fails.
  auto engine =
      Prepare(Clip(), Media("failing.avi"), {{"vcodec", "h263"}, {"s", "300x200"}, {"an", "1"}});
  std::atomic<int> ends{0};
  engine->OnTerminate = [&](TCustomFFmpeg&) { ++ends; };
  // Runs in the calling thread, so the end has been delivered when it returns.
  engine->StartConvert(false, TThreadPriority::tpNormal);
  EXPECT_EQ(ends.load(), 1);
  EXPECT_TRUE(engine->Error());
  EXPECT_FALSE(engine->Finished());
  // rfind from position 0 checks only the start of the text; the encoder's own detail may follow
  // it.
  EXPECT_EQ(engine->ErrorText().rfind("Error while opening encoder for output stream #0.0 (Video)", 0),
            0u)
      << engine->ErrorText();
  engine.reset();
  // A failed output that stayed empty is removed.
  EXPECT_FALSE(std::ifstream(Media("failing.avi")).good());
}

TEST_F(WorkerTest, CustomHookDrawsIntoTheEncodedPictures) {
  struct Case {
    const char* name;
    bool draw;      // paint the bitmap white
    bool update;    // hand it back
    bool stop;      // no more pictures after the first
    bool raise;     // the handler throws
  };
  // Only white and stop-first hand a white picture to the encoder: no-update keeps the drawing
  // out, and raises throws after setting update.
  const Case cases[] = {{"white", true, true, false, false},
                        {"no-update", true, false, false, false},
                        {"raises", true, true, false, true},
                        {"stop-first", true, true, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string output = Media(std::string("hook-") + c.name + ".avi");
    auto engine = Prepare(Clip(), output, {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"an", "1"}});
    int calls = 0;
    int width = 0;
    engine->OnCustomHook = [&](TCustomFFmpeg&, TBitmap& bitmap, bool& stop, bool& update,
                               int64_t, int frame) {
      ++calls;
      EXPECT_EQ(frame, calls);
      width = bitmap.Width();
      if (c.draw) {
        for (int y = 0; y < bitmap.Height(); ++y)
          std::fill(bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Width() * 3, 255);
      }
      update = c.update;
      // stop ends the hook calls after the first picture; the run itself still ends without error.
      if (c.stop) stop = true;
      if (c.raise) throw std::runtime_error("handler failed");
    };
    engine->StartConvert(false, TThreadPriority::tpNormal);
    EXPECT_FALSE(engine->Error()) << engine->ErrorText();
    EXPECT_EQ(width, 160);
    // 50 calls for the clip's 50 pictures, or 1 when the hook asked to stop.
    EXPECT_EQ(calls, c.stop ? 1 : 50);
    engine.reset();
    const TReadBack out = ReadBack(output);
    ASSERT_TRUE(out.Opened);
    ASSERT_FALSE(out.FirstLuma.empty());
    // Mean of the first picture's luma: above 230 counts as white, below 200 as left as decoded.
    double mean = 0;
    for (uint8_t y : out.FirstLuma) mean += y;
    mean /= double(out.FirstLuma.size());
    // A throwing handler's drawing is dropped even with update set, and the run still does not
    // fail.
    const bool white = c.update && !c.raise;
    if (white)
      EXPECT_GT(mean, 230) << "the drawing reaches the encoder";
    else
      EXPECT_LT(mean, 200) << "the picture stays as decoded";
  }
}

TEST_F(WorkerTest, PreviewBitmapsAreThrottledToTheInterval) {
  // re reads in real time, so the 2 s clip takes about 2 s and the throttle has time to act.
  auto engine = Prepare(Clip(), Media("preview.avi"), {{"re", "1"}});
  std::vector<int64_t> clocks;
  int width = 0;
  engine->SetPreviewFlags(kPreviewBitmap);
  // Compared below with av_gettime_relative, which counts microseconds, so 100000 is 100 ms.
  engine->PreviewInterval = 100000;
  engine->OnPreviewBitmap = [&](TCustomFFmpeg&, TBitmap& bitmap, int64_t, int) {
    width = bitmap.Width();
    clocks.push_back(av_gettime_relative());
  };
  engine->StartConvert(false, TThreadPriority::tpNormal);
  EXPECT_FALSE(engine->Error()) << engine->ErrorText();
  EXPECT_EQ(width, 160);
  // Two seconds of pictures read in real time: about one preview per 100 ms, never closer.
  EXPECT_GE(clocks.size(), 10u);
  // 2 s at one preview per 100 ms gives 20, plus one allowed; the lower bound leaves room for a
  // slow machine.
  EXPECT_LE(clocks.size(), 21u);
  for (size_t i = 1; i < clocks.size(); ++i) EXPECT_GE(clocks[i] - clocks[i - 1], 100000);
}

TEST_F(WorkerTest, WorkerRunsAtTheRequestedPriority) {
  auto engine = Prepare(Clip(), Media("priority.avi"));
  // -100 lies outside the niceness range, so an unchanged value shows the handler never ran.
  std::atomic<int> niceness{-100};
  engine->OnProgress = [&](TCustomFFmpeg&, const TConversionProgress&) {
    // getpriority can return -1 as a valid niceness, so errno is cleared before the call.
    errno = 0;
    // Asked per thread id: on Linux, PRIO_PROCESS with a thread id gives that thread's niceness.
    niceness = getpriority(PRIO_PROCESS, static_cast<id_t>(CurrentThreadId()));
  };
  engine->ProgressInterval = 0;
  std::atomic<bool> ended{false};
  engine->OnTerminate = [&](TCustomFFmpeg&) { ended = true; };
  TConvertThread* worker = engine->StartConvert(true, TThreadPriority::tpLowest);
  ASSERT_NE(worker, nullptr);
  worker->Start();
  ASSERT_TRUE(WaitFor([&] { return ended.load(); }));
  worker->Join();
  // NicenessOf maps the requested priority to the niceness the worker must have.
  EXPECT_EQ(niceness.load(), NicenessOf(TThreadPriority::tpLowest));
}

TEST_F(WorkerTest, DeinterlacedPicturesReachTheHook) {
  // A picture of alternating black and white rows, kept lossless.
  const std::string combed = Media("combed.mkv");
  {
    // ffv1 is lossless, so the alternating rows drawn by the hook survive in the file.
    auto engine = Prepare(Clip(), combed, {{"vcodec", "ffv1"}, {"an", "1"}});
    engine->OnCustomHook = [](TCustomFFmpeg&, TBitmap& bitmap, bool&, bool&, int64_t, int) {
      // Even rows 0, odd rows 255: neighbouring rows differ by 255.
      for (int y = 0; y < bitmap.Height(); ++y)
        std::fill(bitmap.ScanLine(y), bitmap.ScanLine(y) + bitmap.Width() * 3, y % 2 ? 255 : 0);
    };
    engine->StartConvert(false, TThreadPriority::tpNormal);
    ASSERT_FALSE(engine->Error()) << engine->ErrorText();
  }
  // The largest step between neighbouring rows of the middle column, as the hook sees it.
  auto combing = [&](bool deinterlace) {
    // The combed file is read back through the hook, deinterlaced or not.
    auto engine = Prepare(combed, Media("decombed.avi"), {{"an", "1"}});
    if (deinterlace) engine->DispatchOption("deinterlace", "1");
    int step = 0;
    engine->OnCustomHook = [&](TCustomFFmpeg&, TBitmap& bitmap, bool& stop, bool& update,
                               int64_t, int) {
      // Byte offset of the middle pixel's first channel: 160/2*3 = 240 for the 160-wide clip.
      const int x = bitmap.Width() / 2 * 3;
      // 40 rows are skipped at the top and the bottom, so the edges do not count.
      for (int y = 40; y < bitmap.Height() - 40; ++y)
        step = std::max(step, std::abs(bitmap.ScanLine(y)[x] - bitmap.ScanLine(y + 1)[x]));
      // Nothing is handed back and no further calls come, so only the first picture is measured.
      update = false;
      stop = true;
    };
    engine->StartConvert(false, TThreadPriority::tpNormal);
    EXPECT_FALSE(engine->Error()) << engine->ErrorText();
    return step;
  };
  // Untouched, the rows still differ by about 255; deinterlacing must blend them to below 100.
  EXPECT_GT(combing(false), 200);
  EXPECT_LT(combing(true), 100);
}

TEST_F(WorkerTest, FrameHookModuleChangesThePictures) {
  // "|" separates the words, so the module path could hold blanks.
  auto engine = Prepare(Clip(), Media("vhook.avi"),
                        {{"vcodec", "mpeg4"}, {"qscale", "2"}, {"an", "1"},
                         {"vhook", std::string(ORVO_TEST_HOOK) + "|200"}});
  // Runs in the calling thread; the module's changes are checked in the written file.
  engine->StartConvert(false, TThreadPriority::tpNormal);
  ASSERT_FALSE(engine->Error()) << engine->ErrorText();
  engine.reset();
  const TReadBack out = ReadBack(Media("vhook.avi"));
  ASSERT_FALSE(out.FirstLuma.empty());
  // Every luma sample of the first picture must sit within 3 of 200, the value given after the
  // "|".
  for (uint8_t y : out.FirstLuma) ASSERT_NEAR(y, 200, 3);
}

TEST_F(WorkerTest, ClosingThePreviewWindowTurnsThePreviewOff) {
  // A preview window whose Show reports the window as closed at the third picture.
  struct TFakeWindow : TPreviewer {
    std::atomic<int>* shows;
    explicit TFakeWindow(std::atomic<int>* s) : shows(s) {}
    bool Show(const TBitmap& picture, int, int64_t) override {
      EXPECT_EQ(picture.Width(), 160);
      // Returns false on the third call, which the engine takes as the window closing.
      return ++*shows < 3;  // closed by the user at the third picture
    }
  };
  std::atomic<int> shows{0};
  std::atomic<int> windows{0};
  // The factory counts the windows made; it is cleared after the run so that later tests do not
  // get this window.
  SetPreviewerFactory([&] {
    ++windows;
    return std::make_unique<TFakeWindow>(&shows);
  });
  auto engine = Prepare(Clip(), Media("preview-closed.avi"));
  // An interval of 0 offers every picture to the window.
  engine->PreviewInterval = 0;
  engine->SetPreviewFlags(kPreviewWindow);
  engine->StartConvert(false, TThreadPriority::tpNormal);
  SetPreviewerFactory(nullptr);
  EXPECT_FALSE(engine->Error()) << engine->ErrorText();
  EXPECT_EQ(shows.load(), 3);
  // One window for the whole run: after it closes, no new one is made and Show is not called
  // again.
  EXPECT_EQ(windows.load(), 1);
  // Closing the window clears the window flag.
  EXPECT_EQ(engine->PreviewFlags() & kPreviewWindow, 0);
}

TEST_F(WorkerTest, PreviewWindowWithoutAWindowTurnsItselfOff) {
  auto engine = Prepare(Clip(), Media("preview-window.avi"));
  engine->SetPreviewFlags(kPreviewWindow);
  engine->StartConvert(false, TThreadPriority::tpNormal);
  EXPECT_FALSE(engine->Error()) << engine->ErrorText();
  // The run ends normally, and the window flag is cleared when no window is shown.
  EXPECT_EQ(engine->PreviewFlags() & kPreviewWindow, 0);
}

}  // namespace
}  // namespace orvo
