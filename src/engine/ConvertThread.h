#pragma once
// The worker thread of one conversion task.
#include <memory>
#include <thread>

#include "platform/threads.h"

namespace orvo {

class TCustomFFmpeg;
struct TEngineThreadState;

class TConvertThread {
 public:
  TConvertThread(TCustomFFmpeg& engine, TThreadPriority priority);
  ~TConvertThread();
  TConvertThread(const TConvertThread&) = delete;
  TConvertThread& operator=(const TConvertThread&) = delete;

  // Starts the task body; a thread is started once.
  void Start();
  // Once started, also after the task body has ended and the thread was joined.
  bool Started() const { return started_; }
  bool OnWorkerThread() const;
  // Waits for the task body to end (never from the worker itself).
  void Join() {
    if (thread_.joinable() && !OnWorkerThread()) thread_.join();
  }

 private:
  TCustomFFmpeg& engine_;
  std::shared_ptr<TEngineThreadState> state_;
  TThreadPriority priority_;
  std::thread thread_;
  bool started_ = false;
};

}  // namespace orvo
