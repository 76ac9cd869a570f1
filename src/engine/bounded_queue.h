#pragma once
// A queue of at most a few items between one producing and one consuming thread. Both sides
// wait on condition variables, never in sleep loops; either side can end the exchange: the
// producer by finishing (the consumer still takes what is queued), the consumer by closing
// (the producer's next or current push fails at once, queued items are dropped).
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace orvo {

template <typename T>
class TBoundedQueue {
 public:
  explicit TBoundedQueue(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}
  TBoundedQueue(const TBoundedQueue&) = delete;
  TBoundedQueue& operator=(const TBoundedQueue&) = delete;

  // Waits for room. False when the consumer closed the queue; the item is then left as it was.
  bool Push(T&& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    notFull_.wait(lock, [this] { return closed_ || items_.size() < capacity_; });
    if (closed_ || finished_) return false;
    items_.push_back(std::move(item));
    notEmpty_.notify_one();
    return true;
  }

  // Waits for an item. False once the producer finished and everything was taken, or at once
  // when the queue was closed.
  bool Pop(T& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [this] { return closed_ || finished_ || !items_.empty(); });
    if (closed_ || items_.empty()) return false;
    item = std::move(items_.front());
    items_.pop_front();
    notFull_.notify_one();
    return true;
  }

  // The producer's end: nothing more will come.
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    finished_ = true;
    notEmpty_.notify_all();
  }

  // The consumer's end: pushes fail from now on and what is queued is dropped.
  void Close() {
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      dropped.swap(items_);
      notFull_.notify_all();
      notEmpty_.notify_all();
    }
  }

  size_t Capacity() const { return capacity_; }

 private:
  const size_t capacity_;
  std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<T> items_;
  bool finished_ = false;
  bool closed_ = false;
};

}  // namespace orvo
