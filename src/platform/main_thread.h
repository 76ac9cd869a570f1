#pragma once
// Calls handed to the main thread.
//
// A thread that needs an answer from the main thread queues a call with RunInMainThread and
// waits; a thread that only tells something (progress, a log line, an end) posts it and goes on.
// Both kinds share one queue, so the main thread runs them in the order they were queued. The
// main thread runs queued calls whenever it processes pending calls: from the Qt event loop in
// the program (the wake-up handler posts the processing step), and in every place where the main
// thread waits for a worker or player thread. Works without Qt, so command-line tools and tests
// use the same mechanism.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace orvo {

// Declares the calling thread the main thread. The thread that initialises the program's static
// data is the main thread until this is called.
void SetMainThread();
bool IsMainThread();

// Runs `call` on the main thread. From another thread the call is queued and the caller waits
// until the main thread has run it; an exception thrown by the call is rethrown to the caller.
// On the main thread the call runs at once.
void RunInMainThread(const std::function<void()>& call);

// Queues `call` for the main thread and returns at once; on the main thread it runs at once.
// What the call throws is dropped: nobody waits for it.
void PostToMainThread(std::function<void()> call);

// Runs every call queued so far (main thread only). Returns how many ran.
int ProcessPendingCalls();

// Installs the handler that wakes the main thread's event loop when a call is queued. It runs on
// the queuing thread and must only post a notification (Qt: a queued invocation). Empty removes it.
void SetMainThreadWakeUp(std::function<void()> wakeUp);

// Main-thread wait: processes pending calls until `done` returns true or `timeout` passes.
// Returns the last answer of `done`, which is asked again whenever a call is queued or a thread
// calls WakeMainThreadWait: a thread that changes what `done` reads must do one of the two.
bool WaitProcessingCalls(const std::function<bool()>& done,
                         std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
void WakeMainThreadWait();

// Waits until `done` holds, for any thread: `lock` holds the mutex guarding what `done` reads,
// and is held whenever `done` is asked and when the wait returns. Elsewhere than on the main
// thread a plain wait on `changed`; on the main thread the lock is let go between the questions
// and pending calls run meanwhile, as a call the main thread has not run may be what the wait
// waits for. Whoever changes what `done` reads does so under the mutex and then calls
// NotifyWaits(changed), which wakes both kinds of wait.
void WaitOnCondition(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                     const std::function<bool()>& done);
void NotifyWaits(std::condition_variable& changed);

}  // namespace orvo
