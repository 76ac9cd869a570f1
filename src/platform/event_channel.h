#pragma once
// Events an object tells its handlers without waiting for them.
//
// A worker that only reports something (progress, a log line, an end) posts it to the object's
// channel and goes on; the channel tells it on the main thread or on the process's teller thread,
// in the order posted. The channel is also how an object freed from one of its own handlers stays
// safe: freeing closes the channel, which drops what is not told yet, and the call that freed it
// touches nothing of the object once the handler returns.
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace orvo {

enum class TEventDelivery {
  MainThread,    // through the main thread's call queue (see main_thread.h)
  TellerThread,  // on one thread of the process kept for telling events, never a worker's
};

// Runs `call` on the teller thread, after everything handed to it before. For work that must not
// run on the thread asking for it, such as joining that very thread once it has ended.
void RunOnTellerThread(std::function<void()> call);
bool OnTellerThread();

class TEventChannel {
 public:
  explicit TEventChannel(TEventDelivery delivery);
  // Closes the channel.
  ~TEventChannel();
  TEventChannel(const TEventChannel&) = delete;
  TEventChannel& operator=(const TEventChannel&) = delete;

  // Queues `call` and returns at once. On the main thread, a main-thread channel tells it at once.
  void Post(std::function<void()> call);
  // As Post, but of the calls posted under one key only the newest one not told yet is told, in
  // its place in the order: a busy receiver sees the latest value (progress), not a backlog.
  void PostLatest(uint64_t key, std::function<void()> call);
  // Tells `call` on the calling thread, now. False when the channel was closed before or during
  // the call: its owner may be gone and must not be touched any more.
  bool Send(const std::function<void()>& call);
  // Drops every call not told yet and every later one. A call being told on another thread is
  // waited for (on the main thread, serving its call queue meanwhile); from inside a call of this
  // channel it returns at once.
  void Close();
  bool Closed() const;

  // Tells whether the channel has been closed, and may outlive it: code that called into a
  // handler which may have freed the channel's owner asks it before touching the owner again.
  class TWatch {
   public:
    bool Closed() const;

   private:
    friend class TEventChannel;
    explicit TWatch(std::shared_ptr<const void> state) : state_(std::move(state)) {}
    std::shared_ptr<const void> state_;
  };
  TWatch Watch() const;

 private:
  struct TState;
  std::shared_ptr<TState> state_;
};

}  // namespace orvo
