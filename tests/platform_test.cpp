/*
 * Tests the platform layer: the queue that runs calls on the main thread, TBitmap's row layout,
 * TIniFile and thread priorities. Workers hand calls to the main thread in two ways.
 * RunInMainThread blocks the worker until the main thread has run the call, and PostToMainThread
 * does not block. The main thread runs queued calls while it waits in WaitProcessingCalls or
 * WaitOnCondition, or at once through ProcessPendingCalls. Each worker sets its flag and then
 * calls WakeMainThreadWait, so the main thread's wait checks its condition again. The queue tests
 * run on the main thread, as the first one asserts, and every worker is joined before the state it
 * captured goes out of scope.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/bitmap.h"
#include "platform/ini_file.h"
#include "platform/main_thread.h"
#include "platform/threads.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace orvo {
namespace {

TEST(MainThreadQueue, WorkerCallRunsOnMainThreadWhileCallerWaits) {
  ASSERT_TRUE(IsMainThread());
  std::atomic<int> wakeUps{0};
  // The hook counts how often a worker's call wakes the main thread. It is cleared at the end so
  // later calls do not touch this test's dead counter.
  SetMainThreadWakeUp([&] { ++wakeUps; });
  std::atomic<bool> ranOnMain{false}, callerResumed{false};
  std::thread worker([&] {
    EXPECT_FALSE(IsMainThread());
    RunInMainThread([&] { ranOnMain = IsMainThread(); });
    callerResumed = true;
    // After RunInMainThread returns, the worker wakes the wait so that callerResumed is seen
    // promptly.
    WakeMainThreadWait();
  });
  EXPECT_TRUE(WaitProcessingCalls([&] { return callerResumed.load(); }, 5000ms));
  worker.join();
  SetMainThreadWakeUp(nullptr);
  EXPECT_TRUE(ranOnMain);
  EXPECT_GE(wakeUps.load(), 1);
}

TEST(MainThreadQueue, CallerBlocksUntilMainThreadProcesses) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    RunInMainThread([] {});
    done = true;
    WakeMainThreadWait();
  });
  std::this_thread::sleep_for(50ms);
  // For 50 ms the main thread runs nothing, so the worker must still be blocked in
  // RunInMainThread.
  EXPECT_FALSE(done) << "the call must wait for the main thread";
  EXPECT_TRUE(WaitProcessingCalls([&] { return done.load(); }, 5000ms));
  worker.join();
}

TEST(MainThreadQueue, ExceptionReachesTheCallingThread) {
  std::string caught;
  std::thread worker([&] {
    try {
      // The exception thrown on the main thread must be rethrown here, in the worker that asked
      // for the call.
      RunInMainThread([] { throw std::runtime_error("from handler"); });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    WakeMainThreadWait();
  });
  WaitProcessingCalls([&] { return !caught.empty(); }, 5000ms);
  worker.join();
  EXPECT_EQ(caught, "from handler");
}

TEST(MainThreadQueue, OnMainThreadRunsDirectlyAndWaitTimesOut) {
  int value = 0;
  // On the main thread the call runs before RunInMainThread returns, with no processing needed.
  RunInMainThread([&] { value = 7; });
  EXPECT_EQ(value, 7);
  const auto start = std::chrono::steady_clock::now();
  // With nothing to end it, the wait returns false after at least the timeout.
  EXPECT_FALSE(WaitProcessingCalls([] { return false; }, 30ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST(MainThreadQueue, CallsFromManyThreadsAllRunInOrderPerThread) {
  constexpr int kThreads = 4, kCalls = 50;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> finished{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      // Each call blocks until it has run, so a worker's 50 calls reach the main thread one at a
      // time and must run in the order issued; calls from different workers may interleave.
      for (int i = 0; i < kCalls; ++i) RunInMainThread([&, t, i] { seen[t].push_back(i); });
      ++finished;
      WakeMainThreadWait();
    });
  }
  EXPECT_TRUE(WaitProcessingCalls([&] { return finished == kThreads; }, 10000ms));
  for (auto& w : workers) w.join();
  for (const auto& calls : seen) {
    ASSERT_EQ(calls.size(), static_cast<size_t>(kCalls));
    for (int i = 0; i < kCalls; ++i) EXPECT_EQ(calls[i], i);
  }
}

TEST(MainThreadQueue, ProcessingRunsOnlyCallsQueuedBeforeItStarted) {
  // A worker that queues its next call as soon as the previous one ran must not keep
  // ProcessPendingCalls (and with it every timed main-thread wait) from returning.
  std::atomic<bool> stop{false}, finished{false};
  std::atomic<int> ran{0};
  std::thread worker([&] {
    while (!stop) RunInMainThread([&] { ++ran; });
    finished = true;
    WakeMainThreadWait();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WaitProcessingCalls([] { return false; }, 100ms));
  // 5 s is a loose bound; what matters is that the 100 ms wait returns while the calls keep
  // coming.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  stop = true;
  EXPECT_TRUE(WaitProcessingCalls([&] { return finished.load(); }, 5000ms));
  worker.join();
  EXPECT_GT(ran.load(), 0);
}

// A wait for a condition. On the main thread it runs the calls queued meanwhile, without the
// lock, and a change told through NotifyWaits ends it. On another thread it is a plain wait on the
// condition that leaves the main thread's calls alone. A wait that misses what it should see is
// rescued after a few seconds, so that the fault fails the time checks instead of hanging.
TEST(MainThreadQueue, WaitOnConditionServesTheMainThreadAndEndsOnANotify) {
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::condition_variable changed;
  bool ready = false;
  {
    std::atomic<bool> callRan{false}, callOnMain{false}, lockFree{false}, waitEnded{false};
    std::thread worker([&] {
      PostToMainThread([&] {
        callOnMain = IsMainThread();
        // try_lock succeeds only if the waiting main thread let go of the mutex while it ran the
        // call.
        lockFree = mutex.try_lock();
        if (lockFree) mutex.unlock();
        callRan = true;
      });
      // Waits up to 200 × 10 ms for the call to run, then 20 ms more so the main thread is back in
      // its wait before the change.
      for (int i = 0; i < 200 && !callRan; ++i) std::this_thread::sleep_for(10ms);
      std::this_thread::sleep_for(20ms);
      {
        std::lock_guard lock(mutex);
        ready = true;
      }
      NotifyWaits(changed);
      // The rescue window is 300 × 10 ms, 3 s, well past the 1500 ms limit checked below.
      for (int i = 0; i < 300 && !waitEnded; ++i) std::this_thread::sleep_for(10ms);
      if (!waitEnded) PostToMainThread([] {});
    });
    const auto start = Clock::now();
    std::unique_lock lock(mutex);
    WaitOnCondition(lock, changed, [&] { return ready; });
    const auto waited = Clock::now() - start;
    // WaitOnCondition returns with the lock held again, as a condition-variable wait does.
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_TRUE(ready);
    lock.unlock();
    waitEnded = true;
    worker.join();
    EXPECT_TRUE(callRan.load()) << "the queued call ran during the wait";
    EXPECT_TRUE(callOnMain.load());
    EXPECT_TRUE(lockFree.load()) << "the lock is let go while calls run";
    EXPECT_LT(waited, 1500ms) << "the notify ended the wait";
  }
  {
    ready = false;
    std::atomic<bool> waitEnded{false}, waiterRanCall{false};
    const std::thread::id mainThread = std::this_thread::get_id();
    // The call is posted from a short-lived thread, so it sits in the main queue for the whole of
    // the waiter's wait.
    std::thread([&] {
      PostToMainThread([&] { waiterRanCall = std::this_thread::get_id() != mainThread; });
    }).join();
    std::thread waiter([&] {
      std::unique_lock lock(mutex);
      WaitOnCondition(lock, changed, [&] { return ready; });
      EXPECT_TRUE(lock.owns_lock());
      waitEnded = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(waitEnded.load());
    {
      std::lock_guard lock(mutex);
      ready = true;
    }
    // Off the main thread a plain notify_all ends the wait.
    changed.notify_all();
    waiter.join();
    EXPECT_TRUE(waitEnded.load());
    // The posted call is still queued and runs here on the main thread; ProcessPendingCalls
    // returns the number of calls it ran.
    EXPECT_EQ(ProcessPendingCalls(), 1) << "the main thread's call waited for the main thread";
    EXPECT_FALSE(waiterRanCall.load());
  }
}

TEST(Bitmap, RowsArePaddedToFourBytesAndAddressedTopDown) {
  struct Case { int width, bytesPerLine; };
  // Rows hold 3 bytes per pixel, padded up to a multiple of four. Width 3 gives 9 bytes padded to
  // 12, and width 641 gives 1923 padded to 1924.
  for (const Case c : {Case{1, 4}, Case{2, 8}, Case{3, 12}, Case{4, 12}, Case{641, 1924}, Case{640, 1920}}) {
    TBitmap bitmap(c.width, 3);
    EXPECT_EQ(bitmap.BytesPerLine(), c.bytesPerLine) << c.width;
    EXPECT_EQ(bitmap.SizeInBytes(), static_cast<size_t>(c.bytesPerLine) * 3);
    // ScanLine(0) is the first row in memory, so row 2 starts two padded rows after it.
    EXPECT_EQ(bitmap.ScanLine(2) - bitmap.ScanLine(0), 2 * c.bytesPerLine);
  }
  TBitmap bitmap(2, 2);
  bitmap.Fill(0x102030);  // red 0x10, green 0x20, blue 0x30
  const uint8_t* p = bitmap.ScanLine(1) + 3;
  // Pixels are stored blue, green, red.
  EXPECT_EQ(p[0], 0x30);
  EXPECT_EQ(p[1], 0x20);
  EXPECT_EQ(p[2], 0x10);
  // A negative dimension leaves the bitmap empty, holding no bytes.
  bitmap.SetSize(-5, 4);
  EXPECT_TRUE(bitmap.Empty());
  EXPECT_EQ(bitmap.SizeInBytes(), 0u);
}

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs apart. The file sits in a subdirectory that does not
    // exist yet, so the first write must create it.
    dir_ = fs::temp_directory_path() / ("orvo_ini_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    path_ = (dir_ / "sub" / "settings.ini").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Contents() const {
    std::ifstream in(path_);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
  std::string path_;
};

TEST_F(IniFileTest, MissingFileGivesDefaultsAndWriteCreatesIt) {
  TIniFile ini(path_);
  // Reads of a missing file give the defaults and create nothing.
  EXPECT_EQ(ini.ReadString("settings", "OutPutDir", "fallback"), "fallback");
  EXPECT_EQ(ini.ReadInteger("settings", "volume", 64), 64);
  EXPECT_TRUE(ini.ReadBool("lstformat", "0", true));
  EXPECT_FALSE(ini.SectionExists("settings"));
  ASSERT_TRUE(ini.WriteInteger("settings", "volume", 100));
  // The first write creates the directory, the file and the section. The expected text fixes the
  // layout: no spaces around "=" and a newline after each line.
  EXPECT_EQ(Contents(), "[settings]\nvolume=100\n");
}

TEST_F(IniFileTest, NamesIgnoreCaseAndValuesStayVerbatim) {
  TIniFile ini(path_);
  ini.WriteString("Settings", "snapOutPutDir", "/home/u/snaps");
  ini.WriteString("formatInfo1", "VideoSize", "320x240,640x480,");
  ini.WriteString("formatInfo1", "Quoted", "\"a;b\"=c");
  EXPECT_EQ(ini.ReadString("SETTINGS", "SnapOutPutDir", ""), "/home/u/snaps");
  EXPECT_EQ(ini.ReadString("formatinfo1", "videosize", ""), "320x240,640x480,");
  EXPECT_EQ(ini.ReadString("formatInfo1", "Quoted", ""), "\"a;b\"=c");
  // Rewriting under another case replaces the key in place.
  ini.WriteString("settings", "SNAPOUTPUTDIR", "/tmp/x");
  // The key keeps its single entry and takes the spelling of the latest write. The section keeps
  // the spelling it was created with, "Settings".
  EXPECT_EQ(ini.ReadSection("settings"), std::vector<std::string>{"SNAPOUTPUTDIR"});
  EXPECT_EQ(ini.ReadString("settings", "snapOutPutDir", ""), "/tmp/x");
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Settings", "formatInfo1"}));
}

TEST_F(IniFileTest, EveryOperationRereadsTheFile) {
  TIniFile writer(path_), reader(path_);
  writer.WriteInteger("settings", "skinIndex", 3);
  EXPECT_EQ(reader.ReadInteger("settings", "skinIndex", 0), 3);
  {
    std::ofstream out(path_, std::ios::trunc);
    // A hand edit with CRLF endings, a comment, blank lines and spaces around key and value; the
    // reader must still find 5, so whitespace and carriage returns are trimmed on read.
    out << "; edited by hand\r\n[settings]\r\n  skinIndex = 5 \r\n\r\n[other]\r\nk=v\r\n";
  }
  EXPECT_EQ(reader.ReadInteger("settings", "skinIndex", 0), 5);
  writer.WriteString("settings", "mute", "1");
  EXPECT_TRUE(reader.ReadBool("settings", "mute", false));
  EXPECT_EQ(reader.ReadString("other", "k", ""), "v");
  EXPECT_NE(Contents().find("; edited by hand"), std::string::npos) << "comments survive writes";
  // The key written later is appended after the one that was already there.
  EXPECT_EQ(reader.ReadSection("settings"), (std::vector<std::string>{"skinIndex", "mute"}));
}

TEST_F(IniFileTest, IntegersAndBooleansParseLikeTheSettingsExpect) {
  TIniFile ini(path_);
  struct Case { const char* stored; int expected; };
  // Hex in both the 0x and $ forms is read. Trailing junk, empty text, words and values beyond int
  // all give the default -1.
  for (const Case c : {Case{"42", 42}, Case{"-7", -7}, Case{"0x1F", 31}, Case{"$10", 16},
                       Case{"12abc", -1}, Case{"", -1}, Case{"abc", -1}, Case{"99999999999", -1}}) {
    ini.WriteString("s", "k", c.stored);
    EXPECT_EQ(ini.ReadInteger("s", "k", -1), c.expected) << c.stored;
  }
  for (const auto& [stored, expected] : std::vector<std::pair<std::string, bool>>{
           {"0", false}, {"1", true}, {"2", true}, {"-1", true}, {"yes", false}}) {
    ini.WriteString("s", "b", stored);
    EXPECT_EQ(ini.ReadBool("s", "b", false), expected) << stored;
  }
}

TEST_F(IniFileTest, EraseAndDelete) {
  TIniFile ini(path_);
  ini.WriteString("a", "x", "1");
  ini.WriteString("a", "y", "2");
  ini.WriteString("b", "z", "3");
  // Deleting matches names without regard to case as well.
  EXPECT_TRUE(ini.DeleteKey("A", "X"));
  EXPECT_FALSE(ini.ValueExists("a", "x"));
  EXPECT_TRUE(ini.ValueExists("a", "y"));
  EXPECT_TRUE(ini.EraseSection("a"));
  EXPECT_FALSE(ini.SectionExists("a"));
  // Erasing one section leaves the others intact.
  EXPECT_EQ(ini.ReadString("b", "z", ""), "3");
}

TEST_F(IniFileTest, UnwritableLocationReportsFalse) {
  fs::create_directories(dir_);
  std::ofstream(dir_ / "file") << "x";
  // The parent path runs through a regular file, so the directory cannot be created.
  TIniFile ini((dir_ / "file" / "settings.ini").string());  // parent is a file
  EXPECT_FALSE(ini.WriteString("s", "k", "v"));
  // The failed write leaves nothing to read, so the default comes back.
  EXPECT_EQ(ini.ReadString("s", "k", "d"), "d");
}

TEST(Threads, PriorityLowersTheCallingThreadOnly) {
  EXPECT_EQ(NicenessOf(TThreadPriority::tpNormal), 0);
  // Lower priorities map to larger niceness values, and tpNormal is 0.
  EXPECT_GT(NicenessOf(TThreadPriority::tpIdle), NicenessOf(TThreadPriority::tpLowest));
  EXPECT_GT(NicenessOf(TThreadPriority::tpLowest), NicenessOf(TThreadPriority::tpLower));
  const uint32_t mainId = CurrentThreadId();
  // On Linux, getpriority with a thread id reads that single thread's niceness.
  const int mainNiceBefore = ::getpriority(PRIO_PROCESS, mainId);
  uint32_t workerId = 0;
  int workerNice = 0;
  std::thread worker([&] {
    workerId = CurrentThreadId();
    EXPECT_TRUE(SetCurrentThreadPriority(TThreadPriority::tpLowest));
    workerNice = ::getpriority(PRIO_PROCESS, workerId);
  });
  worker.join();
  EXPECT_NE(workerId, mainId);
  // The worker starts from the main thread's niceness. The expected value is the larger of that
  // and tpLowest's, so a process already niced beyond tpLowest stays where it was.
  EXPECT_EQ(workerNice, std::max(mainNiceBefore, NicenessOf(TThreadPriority::tpLowest)));
  // The main thread's niceness is unchanged, so the call affected only the worker.
  EXPECT_EQ(::getpriority(PRIO_PROCESS, mainId), mainNiceBefore);
}

}  // namespace
}  // namespace orvo
