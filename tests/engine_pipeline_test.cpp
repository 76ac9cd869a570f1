// Reading and decoding ahead of the outputs: the queue between the two threads, outputs equal
// to the byte with and without reading ahead, and stops and pauses at any moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "binding/FFmpegLoader.h"
#include "engine/ConvertThread.h"
#include "engine/FFmpeg.h"
#include "engine/bounded_queue.h"
#include "platform/main_thread.h"
#include "platform/threads.h"
#include "support/read_back.h"
#include "support/test_media.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;
using Options = std::vector<std::pair<std::string, std::string>>;

// ---- The queue.

TEST(BoundedQueueTest, KeepsOrderAndHandsOverEverythingBeforeTheProducersEnd) {
  TBoundedQueue<int> queue(3);
  std::thread producer([&] {
    for (int i = 0; i < 1000; ++i) ASSERT_TRUE(queue.Push(int(i)));
    queue.Finish();
  });
  std::vector<int> got;
  int value = 0;
  while (queue.Pop(value)) got.push_back(value);
  producer.join();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[size_t(i)], i);
}

TEST(BoundedQueueTest, ClosingReleasesAProducerWaitingForRoomAndDropsTheQueue) {
  TBoundedQueue<std::unique_ptr<int>> queue(2);
  ASSERT_TRUE(queue.Push(std::make_unique<int>(1)));
  ASSERT_TRUE(queue.Push(std::make_unique<int>(2)));
  std::atomic<int> result{-1};
  std::thread producer([&] {
    auto item = std::make_unique<int>(3);
    result = queue.Push(std::move(item)) ? 1 : 0;
    // Refused: the item stays with its owner.
    EXPECT_NE(item, nullptr);
  });
  // The queue is full: the producer can only come back through Close.
  queue.Close();
  producer.join();
  EXPECT_EQ(result.load(), 0);
  std::unique_ptr<int> out;
  EXPECT_FALSE(queue.Pop(out));
  EXPECT_FALSE(queue.Push(std::make_unique<int>(4)));
}

TEST(BoundedQueueTest, ClosingReleasesAConsumerWaitingForItems) {
  TBoundedQueue<int> queue(4);
  std::atomic<bool> popped{true};
  std::thread consumer([&] {
    int value = 0;
    popped = queue.Pop(value);
  });
  queue.Close();
  consumer.join();
  EXPECT_FALSE(popped.load());
}

// A producer far faster than its consumer fills the queue to its bounds and no further: heavy
// items to theirs, all items to the whole capacity; nothing is lost or reordered on the way.
TEST(BoundedQueueTest, HoldsAtMostItsCapacityAndAtMostItsHeavyCapacity) {
  for (const bool someHeavy : {true, false}) {
    SCOPED_TRACE(someHeavy);
    // Capacity 6 with at most 2 heavy. With every other item heavy the heavy bound holds the
    // producer, at five queued at most (light, heavy, light, heavy, light).
    TBoundedQueue<int> queue(6, 2);
    constexpr int kItems = 300;
    std::atomic<bool> done{false};
    std::thread producer([&] {
      for (int i = 0; i < kItems; ++i) ASSERT_TRUE(queue.Push(int(i), someHeavy && i % 2 == 0));
      queue.Finish();
      done = true;
    });
    const auto heldBack = [&] {
      return someHeavy ? queue.HeavyQueued() >= 2 : queue.Queued() >= 6;
    };
    size_t mostQueued = 0, mostHeavy = 0;
    int expected = 0, value = 0;
    for (;;) {
      // Each take waits until the producer is held back by its bound (or has finished).
      while (!done && !heldBack()) std::this_thread::yield();
      mostQueued = std::max(mostQueued, queue.Queued());
      mostHeavy = std::max(mostHeavy, queue.HeavyQueued());
      if (!queue.Pop(value)) break;
      ASSERT_EQ(value, expected++);
    }
    producer.join();
    EXPECT_EQ(expected, kItems);
    EXPECT_EQ(mostHeavy, someHeavy ? 2u : 0u);
    if (someHeavy) {
      EXPECT_LE(mostQueued, 5u);
    } else {
      EXPECT_EQ(mostQueued, 6u);
    }
  }
}

// Either side ends at a random moment while the other runs at its own uneven pace; nothing is
// lost before the end, nothing hangs (and, in the thread-checking build, nothing races).
TEST(BoundedQueueTest, EitherSideEndingAtRandomMomentsNeverHangs) {
  std::mt19937 random(20261213);
  for (int round = 0; round < 200; ++round) {
    TBoundedQueue<std::vector<int>> queue(1 + random() % 8);
    const int total = int(random() % 300);
    const int consumerStopsAt = random() % 2 ? int(random() % 300) : -1;
    const unsigned seed = random();
    std::atomic<int> pushed{0};
    std::thread producer([&] {
      std::mt19937 own(seed);
      for (int i = 0; i < total; ++i) {
        if (own() % 16 == 0) std::this_thread::yield();
        if (!queue.Push(std::vector<int>(4, i))) return;
        ++pushed;
      }
      queue.Finish();
    });
    int expected = 0;
    std::vector<int> item;
    while (expected != consumerStopsAt && queue.Pop(item)) {
      ASSERT_EQ(item.front(), expected);
      ++expected;
    }
    queue.Close();
    producer.join();
    if (consumerStopsAt < 0 || consumerStopsAt >= total) {
      EXPECT_EQ(expected, total);
    }
    EXPECT_LE(expected, pushed.load());
  }
}

// ---- The engine.

class PipelineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    FFLoader().LoadLibraries(ConverterLibraries);
    SetMainThread();
  }

  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Converts on the calling thread with one codec thread, so the output depends only on what
  // the outputs are handed.
  static std::string Convert(const std::string& input, const std::string& output,
                             const Options& inputOptions, const Options& outputOptions,
                             bool ahead) {
    TCustomFFmpeg engine;
    engine.DispatchOption("v", "-1");
    engine.DispatchOption("threads", "1");
    engine.SetDecodeAhead(ahead);
    for (const auto& [name, value] : inputOptions) engine.DispatchOption(name, value);
    EXPECT_TRUE(engine.OpenInputFile(input)) << engine.LastErrorText();
    for (const auto& [name, value] : outputOptions) engine.DispatchOption(name, value);
    EXPECT_GT(engine.OpenOutputFile(output, false), 0) << engine.LastErrorText();
    engine.StartConvert(false, TThreadPriority::tpNormal);
    EXPECT_FALSE(engine.Error()) << engine.ErrorText();
    return Read(output);
  }
};

TEST_F(PipelineTest, OutputsAreTheSameWithAndWithoutReadingAhead) {
  const std::string& avi = testing::MediaOnce("pipe.avi", testing::AviClip(176, 144, 3.0));
  testing::TestMediaSpec jump;
  jump.container = "mpegts";
  jump.videoEncoder = "mpeg2video";
  jump.audioEncoder = "mp2";
  jump.width = 176;
  jump.height = 144;
  jump.seconds = 3.0;
  jump.jumpAt = 1.2;
  jump.jumpSeconds = 30.0;
  const std::string& jumping = testing::MediaOnce("pipe-jump.ts", jump);
  testing::TestMediaSpec resize = jump;
  resize.jumpAt = 0;
  resize.jumpSeconds = 0;
  resize.resizeAt = 1.0;
  resize.resizeWidth = 320;
  resize.resizeHeight = 240;
  const std::string& resizing = testing::MediaOnce("pipe-resize.ts", resize);

  const Options flv = {{"f", "flv"}, {"vcodec", "flv"}, {"s", "320x240"},
                       {"acodec", "libmp3lame"}, {"ar", "44100"}};
  const Options avi4 = {{"f", "avi"}, {"vcodec", "mpeg4"}, {"acodec", "mp2"}};
  struct Case {
    const char* name;
    std::string input;
    Options inputOptions;
    Options outputOptions;
    const char* extension;
  };
  auto with = [](Options base, const Options& more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  const Case cases[] = {
      {"scaled", avi, {}, flv, "flv"},
      {"start and length", avi, {{"ss", "0.7"}}, with(flv, {{"t", "1.3"}}), "flv"},
      {"picture limit", avi, {}, with(avi4, {{"vframes", "20"}}), "avi"},
      {"sound limit", avi, {}, with(avi4, {{"aframes", "15"}}), "avi"},
      {"size limit", avi, {}, with(avi4, {{"fs", "60000"}}), "avi"},
      {"sound copied", avi, {}, {{"f", "avi"}, {"vcodec", "mpeg4"}, {"acodec", "copy"}}, "avi"},
      {"filters and volume", avi, {}, with(avi4, {{"vf", "hflip"}, {"vol", "512"}}), "avi"},
      {"cropped", avi, {}, with(avi4, {{"croptop", "16"}, {"cropleft", "8"}}), "avi"},
      {"stamp jump", jumping, {}, avi4, "avi"},
      {"size change", resizing, {}, with(avi4, {{"s", "176x144"}}), "avi"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string base = testing::MediaPath(std::string("pipe-out-") + c.name);
    const std::string ahead =
        Convert(c.input, base + "-ahead." + c.extension, c.inputOptions, c.outputOptions, true);
    const std::string serial =
        Convert(c.input, base + "-serial." + c.extension, c.inputOptions, c.outputOptions, false);
    ASSERT_GT(serial.size(), 1000u);
    EXPECT_TRUE(ahead == serial) << "sizes " << ahead.size() << " and " << serial.size();
  }
}

// Which runs read ahead: one input outside join mode, unless switched off or an encoder runs
// frame threads of its own beside it.
TEST_F(PipelineTest, RunsReadAheadWhereItPays) {
  const std::string& avi = testing::MediaOnce("pipe-choice.avi", testing::AviClip(160, 120, 0.5));
  struct Case {
    const char* name;
    int inputs;
    bool join;
    bool switchedOn;
    const char* threads;
    const char* videoCodec;
    bool readAhead;
  };
  const Case cases[] = {
      {"flv at automatic threads", 1, false, true, "0", "flv", true},
      {"mpeg4 at two threads", 1, false, true, "2", "mpeg4", true},
      {"x264 at one thread", 1, false, true, "1", "libx264", true},
      {"x264 at automatic threads", 1, false, true, "0", "libx264", false},
      {"switched off", 1, false, false, "0", "flv", false},
      {"two inputs", 2, false, true, "0", "flv", false},
      {"joined", 2, true, true, "0", "flv", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TCustomFFmpeg engine;
    engine.DispatchOption("v", "-1");
    engine.DispatchOption("threads", c.threads);
    engine.SetDecodeAhead(c.switchedOn);
    for (int i = 0; i < c.inputs; ++i) ASSERT_TRUE(engine.OpenInputFile(avi));
    for (const auto& [name, value] :
         Options{{"f", "matroska"}, {"vcodec", c.videoCodec}, {"an", ""}})
      engine.DispatchOption(name, value);
    ASSERT_GT(engine.OpenOutputFile(testing::MediaPath("pipe-choice.mkv"), c.join), 0)
        << engine.LastErrorText();
    engine.StartConvert(false, TThreadPriority::tpNormal);
    ASSERT_FALSE(engine.Error()) << engine.ErrorText();
    EXPECT_EQ(engine.ReadAhead(), c.readAhead);
  }
}

// A failure on the reading thread ends the run as it would on one thread: what came before it is
// written, and the end carries the reason.
TEST_F(PipelineTest, ADecodingFailureEndsTheRunWithItsReasonEitherWay) {
  testing::TestMediaSpec raw;
  raw.container = "avi";
  raw.videoEncoder = "rawvideo";
  raw.pixelFormat = "yuv420p";
  raw.width = 64;
  raw.height = 48;
  raw.seconds = 2.0;
  std::string bytes = testing::ReadBytes(testing::MediaOnce("pipe-raw.avi", raw));
  // Cut inside a picture past the middle: its packet comes out short and cannot be decoded.
  const std::string cut =
      testing::WriteBytes(testing::MediaPath("pipe-cut.avi"), bytes.substr(0, bytes.size() * 2 / 3));
  for (const bool ahead : {true, false}) {
    SCOPED_TRACE(ahead);
    for (const bool exitOnError : {true, false}) {
      const std::string output = testing::MediaPath("pipe-cut-out.avi");
      TCustomFFmpeg engine;
      engine.DispatchOption("v", "-1");
      engine.SetDecodeAhead(ahead);
      ASSERT_TRUE(engine.OpenInputFile(cut)) << engine.LastErrorText();
      engine.DispatchOption("f", "avi");
      engine.DispatchOption("vcodec", "mpeg4");
      if (exitOnError) engine.DispatchOption("xerror", "1");
      ASSERT_GT(engine.OpenOutputFile(output, false), 0) << engine.LastErrorText();
      engine.StartConvert(false, TThreadPriority::tpNormal);
      EXPECT_EQ(engine.Error(), exitOnError) << engine.ErrorText();
      if (exitOnError) {
        EXPECT_NE(engine.ErrorText().find("Error while decoding stream #0.0 (Video)"),
                  std::string::npos)
            << engine.ErrorText();
      }
      // Whole pictures before the cut are converted either way.
      const testing::TVideoRead out = testing::ReadFirstVideo(output);
      EXPECT_GE(out.Frames, 20);
      EXPECT_LT(out.Frames, 50);
    }
  }
}

// The scaler works on slices in several threads: the pictures are the same as on one.
TEST_F(PipelineTest, ScaledPicturesAreTheSameOnOneAndOnSeveralThreads) {
  const std::string& clip = testing::MediaOnce("pipe-720.avi", testing::AviClip(1280, 720, 0.6));
  for (const char* size : {"640x360", "1920x1080", "352x288"}) {
    SCOPED_TRACE(size);
    std::string pictures[2];
    for (int i = 0; i < 2; ++i) {
      const std::string output = testing::MediaPath("pipe-raw-" + std::to_string(i) + ".avi");
      TCustomFFmpeg engine;
      engine.DispatchOption("v", "-1");
      engine.DispatchOption("threads", i == 0 ? "1" : "4");
      ASSERT_TRUE(engine.OpenInputFile(clip)) << engine.LastErrorText();
      for (const auto& [name, value] : Options{{"f", "avi"}, {"vcodec", "rawvideo"},
                                               {"pix_fmt", "yuv420p"}, {"s", size}, {"an", ""}})
        engine.DispatchOption(name, value);
      ASSERT_GT(engine.OpenOutputFile(output, false), 0) << engine.LastErrorText();
      engine.StartConvert(false, TThreadPriority::tpNormal);
      ASSERT_FALSE(engine.Error()) << engine.ErrorText();
      pictures[i] = Read(output);
    }
    ASSERT_GT(pictures[0].size(), 100000u);
    EXPECT_TRUE(pictures[0] == pictures[1]);
  }
}

// Stops, pauses and resumes at random moments of threaded runs: each run ends exactly once,
// promptly, and a run that was not stopped finishes whole.
TEST_F(PipelineTest, StopAndPauseAtRandomMomentsEndEachRunOnce) {
  const std::string& clip = testing::MediaOnce("pipe-long.avi", testing::AviClip(320, 240, 8.0));
  std::mt19937 random(1213);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    const std::string output = testing::MediaPath("pipe-random.avi");
    auto engine = std::make_unique<TCustomFFmpeg>();
    engine->DispatchOption("v", "-1");
    engine->DispatchOption("threads", std::to_string(random() % 3));
    ASSERT_TRUE(engine->OpenInputFile(clip)) << engine->LastErrorText();
    engine->DispatchOption("f", "avi");
    engine->DispatchOption("vcodec", "mpeg4");
    engine->DispatchOption("acodec", "mp2");
    ASSERT_GT(engine->OpenOutputFile(output, false), 0) << engine->LastErrorText();
    std::atomic<int> ends{0};
    engine->OnTerminate = [&](TCustomFFmpeg&) { ++ends; };
    TConvertThread* worker = engine->StartConvert(true, TThreadPriority::tpNormal);
    ASSERT_NE(worker, nullptr);
    worker->Start();
    const bool stop = round % 4 != 3;
    for (int step = 0; step < 3; ++step) {
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
      engine->PauseConvert();
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 30));
      engine->ResumeConvert();
    }
    if (stop) {
      if (random() % 2) engine->PauseConvert();  // a stop releases a paused run too
      engine->StopConvert(true);
    }
    ASSERT_TRUE(WaitProcessingCalls([&] { return ends.load() == 1; }, 120s));
    EXPECT_FALSE(engine->Error()) << engine->ErrorText();
    if (!stop) {
      EXPECT_TRUE(engine->Finished());
      const testing::TVideoRead out = testing::ReadFirstVideo(output);
      EXPECT_EQ(out.Frames, 200);
    }
    worker->Join();
    engine.reset();
    EXPECT_EQ(ends.load(), 1);
  }
}

}  // namespace
}  // namespace orvo
