#include "platform/event_channel.h"

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/main_thread.h"

namespace orvo {
namespace {

// The process's teller thread: runs the calls posted to it, one after another, until the
// program ends. Started by the first post. It lives as long as the process: at exit it may be
// inside a handler that waits for a main thread that no longer serves it, so nothing joins it.
class TTeller {
 public:
  static TTeller& Instance() {
    static TTeller* const teller = new TTeller;
    return *teller;
  }

  bool OnThread() {
    std::lock_guard lock(lock_);
    return started_ && thread_ == std::this_thread::get_id();
  }

  void Post(std::function<void()> call) {
    {
      std::lock_guard lock(lock_);
      if (!started_) {
        started_ = true;
        std::thread([this] { Run(); }).detach();
      }
      calls_.push_back(std::move(call));
    }
    changed_.notify_one();
  }

 private:
  TTeller() = default;

  void Run() {
    std::unique_lock lock(lock_);
    thread_ = std::this_thread::get_id();
    for (;;) {
      changed_.wait(lock, [this] { return !calls_.empty(); });
      std::function<void()> call = std::move(calls_.front());
      calls_.pop_front();
      lock.unlock();
      call();
      call = nullptr;  // what the call holds goes before the next one is told
      lock.lock();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> calls_;
  std::thread::id thread_;
  bool started_ = false;
};

}  // namespace

void RunOnTellerThread(std::function<void()> call) { TTeller::Instance().Post(std::move(call)); }

bool OnTellerThread() { return TTeller::Instance().OnThread(); }

struct TEventChannel::TState {
  explicit TState(TEventDelivery delivery) : Delivery(delivery) {}

  const TEventDelivery Delivery;
  mutable std::mutex Lock;
  std::condition_variable Idle;
  bool Closed = false;
  std::thread::id TellingOn;  // the thread telling a call, none between calls
  int Depth = 0;              // calls told inside calls on that thread
  std::map<uint64_t, uint64_t> Latest;  // per key, the number of the newest call posted

  // False when closed before or during the call.
  bool Tell(const std::function<void()>& call) {
    {
      std::lock_guard lock(Lock);
      if (Closed) return false;
      TellingOn = std::this_thread::get_id();
      ++Depth;
    }
    try {
      call();
    } catch (...) {
      // Nobody waits for the call: its failure cannot be handed to anyone.
    }
    bool open = false;
    {
      std::lock_guard lock(Lock);
      if (--Depth == 0) TellingOn = std::thread::id();
      open = !Closed;
    }
    // A call told on any thread other than the main one (teller, or Send elsewhere) may be
    // what a Close on the main thread waits for.
    NotifyWaits(Idle);
    return open;
  }
};

TEventChannel::TEventChannel(TEventDelivery delivery)
    : state_(std::make_shared<TState>(delivery)) {}

TEventChannel::~TEventChannel() { Close(); }

void TEventChannel::Post(std::function<void()> call) {
  auto tell = [state = state_, call = std::move(call)] { state->Tell(call); };
  if (state_->Delivery == TEventDelivery::MainThread)
    PostToMainThread(std::move(tell));
  else
    TTeller::Instance().Post(std::move(tell));
}

void TEventChannel::PostLatest(uint64_t key, std::function<void()> call) {
  uint64_t number = 0;
  {
    std::lock_guard lock(state_->Lock);
    number = ++state_->Latest[key];
  }
  // The state outlives the posted call, which holds it through Post.
  Post([state = state_.get(), key, number, call = std::move(call)] {
    {
      std::lock_guard lock(state->Lock);
      if (state->Latest[key] != number) return;  // a newer value follows
    }
    call();
  });
}

bool TEventChannel::Send(const std::function<void()>& call) {
  const std::shared_ptr<TState> state = state_;  // the call may free the channel
  return state->Tell(call);
}

void TEventChannel::Close() {
  TState& state = *state_;
  std::unique_lock lock(state.Lock);
  state.Closed = true;
  const auto idle = [&] {
    return state.TellingOn == std::thread::id() || state.TellingOn == std::this_thread::get_id();
  };
  WaitOnCondition(lock, state.Idle, idle);
}

TEventChannel::TWatch TEventChannel::Watch() const { return TWatch(state_); }

bool TEventChannel::TWatch::Closed() const {
  const auto* state = static_cast<const TState*>(state_.get());
  std::lock_guard lock(state->Lock);
  return state->Closed;
}

bool TEventChannel::Closed() const {
  std::lock_guard lock(state_->Lock);
  return state_->Closed;
}

}  // namespace orvo
