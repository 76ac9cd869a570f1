#include "platform/main_thread.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <thread>

namespace orvo {
namespace {

struct PendingCall {
  std::function<void()> call;
  std::exception_ptr error;
  bool done = false;
  bool posted = false;  // nobody waits for it
};

struct CallQueue {
  std::mutex mutex;
  std::condition_variable queued;    // main thread waits here for calls or a wake-up
  std::condition_variable finished;  // callers wait here for their call to complete
  std::deque<std::shared_ptr<PendingCall>> calls;
  std::function<void()> wakeUp;
  std::thread::id mainThread = std::this_thread::get_id();
  unsigned wakeCount = 0;
  // Main-thread waits in progress: with none, waking costs a load (players wake per packet).
  std::atomic<int> waiters{0};
};

CallQueue& Queue() {
  static CallQueue queue;
  return queue;
}

// Make sure the queue (and so the main thread id) is set up during static initialisation.
[[maybe_unused]] const CallQueue& kInitialQueue = Queue();

}  // namespace

void SetMainThread() {
  std::lock_guard lock(Queue().mutex);
  Queue().mainThread = std::this_thread::get_id();
}

bool IsMainThread() {
  std::lock_guard lock(Queue().mutex);
  return Queue().mainThread == std::this_thread::get_id();
}

void RunInMainThread(const std::function<void()>& call) {
  if (IsMainThread()) {
    call();
    return;
  }
  auto& queue = Queue();
  auto pending = std::make_shared<PendingCall>();
  pending->call = call;
  std::function<void()> wakeUp;
  {
    std::lock_guard lock(queue.mutex);
    queue.calls.push_back(pending);
    ++queue.wakeCount;
    wakeUp = queue.wakeUp;
  }
  queue.queued.notify_all();
  if (wakeUp) wakeUp();
  std::unique_lock lock(queue.mutex);
  queue.finished.wait(lock, [&] { return pending->done; });
  if (pending->error) std::rethrow_exception(pending->error);
}

void PostToMainThread(std::function<void()> call) {
  if (IsMainThread()) {
    try {
      call();
    } catch (...) {
    }
    return;
  }
  auto& queue = Queue();
  auto pending = std::make_shared<PendingCall>();
  pending->call = std::move(call);
  pending->posted = true;
  std::function<void()> wakeUp;
  {
    std::lock_guard lock(queue.mutex);
    queue.calls.push_back(std::move(pending));
    ++queue.wakeCount;
    wakeUp = queue.wakeUp;
  }
  queue.queued.notify_all();
  if (wakeUp) wakeUp();
}

int ProcessPendingCalls() {
  auto& queue = Queue();
  // Only the calls queued so far: threads that queue again as fast as their calls run must not
  // keep the main thread here forever.
  std::deque<std::shared_ptr<PendingCall>> batch;
  {
    std::lock_guard lock(queue.mutex);
    batch.swap(queue.calls);
  }
  for (auto& pending : batch) {
    try {
      pending->call();
    } catch (...) {
      if (!pending->posted) pending->error = std::current_exception();
    }
    if (pending->posted) continue;
    {
      std::lock_guard lock(queue.mutex);
      pending->done = true;
    }
    queue.finished.notify_all();
  }
  return static_cast<int>(batch.size());
}

void SetMainThreadWakeUp(std::function<void()> wakeUp) {
  std::lock_guard lock(Queue().mutex);
  Queue().wakeUp = std::move(wakeUp);
}

void WakeMainThreadWait() {
  // A wait counts itself (a read-modify-write) before it reads the wake count and asks its
  // condition. This is a read-modify-write too: when it finds no wait, the wait that comes
  // later reads what it wrote, and so sees every change made before this call.
  if (Queue().waiters.fetch_add(0) == 0) return;
  // Notified under the lock: a thread that wakes the main thread as its last step is then
  // ordered before the main thread's next wait.
  std::lock_guard lock(Queue().mutex);
  ++Queue().wakeCount;
  Queue().queued.notify_all();
}

bool WaitProcessingCalls(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  auto& queue = Queue();
  const bool forever = timeout == std::chrono::milliseconds::max();
  const auto deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
  struct TCounted {
    std::atomic<int>& waiters;
    explicit TCounted(std::atomic<int>& count) : waiters(count) { ++waiters; }
    ~TCounted() { --waiters; }
  } counted(queue.waiters);
  for (;;) {
    // The count is read before the calls run and `done` is asked: a wake-up that comes
    // meanwhile is seen by the wait below.
    unsigned seen = 0;
    {
      std::lock_guard lock(queue.mutex);
      seen = queue.wakeCount;
    }
    ProcessPendingCalls();
    if (done()) {
      // What was posted before the condition came true has run when the wait returns.
      ProcessPendingCalls();
      return true;
    }
    std::unique_lock lock(queue.mutex);
    const auto woken = [&] { return queue.wakeCount != seen; };
    if (forever) {
      queue.queued.wait(lock, woken);
    } else if (!queue.queued.wait_until(lock, deadline, woken)) {
      lock.unlock();
      ProcessPendingCalls();
      const bool met = done();
      if (met) ProcessPendingCalls();
      return met;
    }
  }
}

void WaitOnCondition(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                     const std::function<bool()>& done) {
  if (!IsMainThread()) {
    changed.wait(lock, done);
    return;
  }
  while (!done()) {
    lock.unlock();
    WaitProcessingCalls([&] {
      std::lock_guard relock(*lock.mutex());
      return done();
    });
    // A call run after the answer came may have changed it again: asked once more, locked.
    lock.lock();
  }
}

void NotifyWaits(std::condition_variable& changed) {
  changed.notify_all();
  WakeMainThreadWait();
}

}  // namespace orvo
