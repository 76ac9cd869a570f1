// Events posted through a channel: the order they are told in, the latest-value stream, the
// threads they are told on, and closing, also from inside a call and while a call runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/event_channel.h"
#include "platform/main_thread.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

class EventChannelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetMainThread(); }
};

// Posts from a worker never wait for the main thread; they are told there in the order posted,
// and of the values posted under a key while the main thread was busy only the newest is told,
// in its place.
TEST_F(EventChannelTest, PostsAreToldInOrderAndALatestKeyKeepsItsNewestValue) {
  TEventChannel channel(TEventDelivery::MainThread);
  std::vector<std::string> told;
  std::vector<std::thread::id> threads;
  std::atomic<bool> posted{false};
  std::thread worker([&] {
    channel.Post([&] { told.push_back("first"); });
    for (int i = 0; i < 5; ++i)
      channel.PostLatest(7, [&, i] {
        told.push_back("progress " + std::to_string(i));
        threads.push_back(std::this_thread::get_id());
      });
    channel.PostLatest(8, [&] { told.push_back("other key"); });
    channel.Post([&] { told.push_back("end"); });
    posted = true;  // reached without the main thread running anything
  });
  worker.join();
  EXPECT_TRUE(posted.load());
  EXPECT_TRUE(told.empty());
  ASSERT_TRUE(WaitProcessingCalls([&] { return told.size() >= 4; }, 5s));
  EXPECT_EQ(told, (std::vector<std::string>{"first", "progress 4", "other key", "end"}));
  EXPECT_EQ(threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(EventChannelTest, TellerCallsRunInOrderOnOneThreadThatIsNeitherMainNorTheSender) {
  TEventChannel channel(TEventDelivery::TellerThread);
  std::mutex lock;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::thread::id sender;
  std::thread worker([&] {
    sender = std::this_thread::get_id();
    for (int i = 0; i < 20; ++i)
      channel.Post([&, i] {
        std::lock_guard guard(lock);
        order.push_back(i);
        threads.push_back(std::this_thread::get_id());
        EXPECT_TRUE(OnTellerThread());
      });
  });
  worker.join();
  ASSERT_TRUE(WaitProcessingCalls(
      [&] {
        std::lock_guard guard(lock);
        return order.size() == 20;
      },
      5s));
  std::lock_guard guard(lock);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[size_t(i)], i);
  for (std::thread::id id : threads) {
    EXPECT_EQ(id, threads.front());
    EXPECT_NE(id, std::this_thread::get_id());
    EXPECT_NE(id, sender);
  }
  EXPECT_FALSE(OnTellerThread());
}

// An owner freed from its own handler: the rest of what it posted is dropped, Send says so, and
// the call that freed it returns normally.
TEST_F(EventChannelTest, ClosingFromInsideACallDropsTheRestAndSendTellsTheCaller) {
  for (const TEventDelivery delivery : {TEventDelivery::MainThread, TEventDelivery::TellerThread}) {
    SCOPED_TRACE(delivery == TEventDelivery::MainThread ? "main thread" : "teller thread");
    auto* owner = new TEventChannel(delivery);
    std::atomic<int> told{0};
    std::atomic<bool> freed{false};
    std::thread worker([&] {
      owner->Post([&] {
        ++told;
        delete owner;  // closes the channel from inside its own call
        freed = true;
      });
      owner->Post([&] { ++told; });
    });
    worker.join();
    ASSERT_TRUE(WaitProcessingCalls([&] { return freed.load(); }, 5s));
    WaitProcessingCalls([] { return false; }, 100ms);
    EXPECT_EQ(told.load(), 1);
  }
  auto* owner = new TEventChannel(TEventDelivery::MainThread);
  const TEventChannel::TWatch watch = owner->Watch();
  EXPECT_TRUE(owner->Send([] {}));
  EXPECT_FALSE(owner->Send([&] { delete owner; }));
  EXPECT_TRUE(watch.Closed());
}

// Closing on the main thread while a call runs on the teller waits for it, and serves the main
// thread's queue meanwhile: the call may hand work to the main thread.
TEST_F(EventChannelTest, ClosingWaitsForACallRunningElsewhere) {
  TEventChannel channel(TEventDelivery::TellerThread);
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  channel.Post([&] {
    started = true;
    WakeMainThreadWait();
    std::this_thread::sleep_for(50ms);
    RunInMainThread([] {});
    finished = true;
  });
  channel.Post([] { ADD_FAILURE() << "told after the channel was closed"; });
  ASSERT_TRUE(WaitProcessingCalls([&] { return started.load(); }, 5s));
  channel.Close();
  EXPECT_TRUE(finished.load());
  EXPECT_TRUE(channel.Closed());
  WaitProcessingCalls([] { return false; }, 50ms);
}

// A call sent on a worker through a main-thread channel: closing on the main thread waits for it
// and ends as soon as it returns, with nothing else queued for the main thread to wake it. A close
// that misses the end is rescued by a call queued seconds later, and fails the time check.
TEST_F(EventChannelTest, ClosingOnTheMainThreadEndsWhenACallSentElsewhereReturns) {
  using Clock = std::chrono::steady_clock;
  TEventChannel channel(TEventDelivery::MainThread);
  std::atomic<bool> started{false}, finished{false}, closed{false};
  std::thread worker([&] {
    EXPECT_FALSE(channel.Send([&] {
      started = true;
      WakeMainThreadWait();
      std::this_thread::sleep_for(100ms);
      finished = true;
    }));
    for (int i = 0; i < 300 && !closed; ++i) std::this_thread::sleep_for(10ms);
    if (!closed) PostToMainThread([] {});
  });
  ASSERT_TRUE(WaitProcessingCalls([&] { return started.load(); }, 5s));
  const auto start = Clock::now();
  channel.Close();
  const auto waited = Clock::now() - start;
  closed = true;
  EXPECT_TRUE(finished.load());
  worker.join();
  EXPECT_LT(waited, 1500ms);
}

}  // namespace
}  // namespace orvo
