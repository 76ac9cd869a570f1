#pragma once
// A queue of at most a few items between one producing and one consuming thread, of which at most
// a few may be heavy (large pictures, say, beside small blocks of sound). Both sides wait on
// condition variables, never in sleep loops; either side can end the exchange: the producer by
// finishing (the consumer still takes what is queued), the consumer by closing (the producer's
// next or current push fails at once, queued items are dropped).
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <utility>

namespace orvo {

template <typename T>
class TBoundedQueue {
 public:
  explicit TBoundedQueue(size_t capacity, size_t heavyCapacity = 0)
      : capacity_(capacity > 0 ? capacity : 1),
        heavyCapacity_(heavyCapacity > 0 ? std::min(heavyCapacity, capacity_) : capacity_) {}
  TBoundedQueue(const TBoundedQueue&) = delete;
  TBoundedQueue& operator=(const TBoundedQueue&) = delete;

  // Waits for room. False when the consumer closed the queue; the item is then left as it was.
  bool Push(T&& item, bool heavy = false) {
    std::unique_lock<std::mutex> lock(mutex_);
    notFull_.wait(lock, [this, heavy] {
      return closed_ || (items_.size() < capacity_ && (!heavy || heavyCount_ < heavyCapacity_));
    });
    if (closed_ || finished_) return false;
    items_.push_back({std::move(item), heavy});
    if (heavy) ++heavyCount_;
    notEmpty_.notify_one();
    return true;
  }

  // Waits for an item. False once the producer finished and everything was taken, or at once
  // when the queue was closed.
  bool Pop(T& item) {
    std::unique_lock<std::mutex> lock(mutex_);
    notEmpty_.wait(lock, [this] { return closed_ || finished_ || !items_.empty(); });
    if (closed_ || items_.empty()) return false;
    item = std::move(items_.front().Item);
    if (items_.front().Heavy) --heavyCount_;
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
    std::deque<TEntry> dropped;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      dropped.swap(items_);
      heavyCount_ = 0;
      notFull_.notify_all();
      notEmpty_.notify_all();
    }
  }

  size_t Capacity() const { return capacity_; }
  size_t HeavyCapacity() const { return heavyCapacity_; }
  size_t Queued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.size();
  }
  size_t HeavyQueued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heavyCount_;
  }

 private:
  struct TEntry {
    T Item;
    bool Heavy = false;
  };

  const size_t capacity_;
  const size_t heavyCapacity_;
  mutable std::mutex mutex_;
  std::condition_variable notFull_;
  std::condition_variable notEmpty_;
  std::deque<TEntry> items_;
  size_t heavyCount_ = 0;
  bool finished_ = false;
  bool closed_ = false;
};

}  // namespace orvo
