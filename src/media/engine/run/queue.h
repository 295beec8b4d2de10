// A bounded queue between two threads of a run, with an end and an abort: the worker hands
// frames to a stage through one, a stage (or the worker) hands packets to a muxer through
// another.
//
// Threads: one or more producers push, one consumer pops. A producer's waits on the main
// thread keep servicing it (a consumer may be waiting for the main thread).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <utility>

#include "media/engine/engine.h"

// Waits on ACond until APred holds. On the main thread (with a dispatcher) it keeps servicing
// the main thread's pending calls meanwhile.
template <class Pred>
void WaitServicingUntil(std::unique_lock<std::mutex>& ALock, std::condition_variable& ACond,
                        Pred APred) {
  if (!OnServicedMainThread()) {
    ACond.wait(ALock, APred);
    return;
  }
  while (!APred()) {
    ALock.unlock();
    ServicePendingBriefly();
    ALock.lock();
    if (!APred())
      ACond.wait_for(ALock, std::chrono::milliseconds(2));
  }
}

// TItem is moved in and out; TRelease(TItem&) frees what an item holds, for the items never
// taken and for an item pushed after the abort.
template <class TItem, class TRelease>
class TBoundedQueue {
public:
  // The consumer is woken once AWakeAt items wait (1: at every item), at the end, the abort,
  // and when a producer waits for everything to be handled; a producer waiting for room once
  // the consumer has taken half of a full queue. Batching the wake-ups saves two thread
  // switches an item where the consumer is quicker than the producer.
  TBoundedQueue(size_t ACapacity, size_t AWakeAt)
      : capacity_(ACapacity),
        wake_at_(AWakeAt < 1           ? 1
                 : AWakeAt > ACapacity ? ACapacity
                                       : AWakeAt) {}
  ~TBoundedQueue() {
    for (TItem& item : items_)
      TRelease()(item);
  }
  TBoundedQueue(const TBoundedQueue&) = delete;
  TBoundedQueue& operator=(const TBoundedQueue&) = delete;

  // Producer: waits for room, then queues AItem. False when aborted (the item is released).
  bool Push(TItem&& AItem) {
    std::unique_lock lock(mutex_);
    if (!aborted_ && items_.size() >= capacity_) {
      ++room_waiters_;
      WaitServicingUntil(lock, room_cond_,
                         [this] { return aborted_ || items_.size() < capacity_; });
      --room_waiters_;
    }
    if (aborted_) {
      TRelease()(AItem);
      return false;
    }
    items_.push_back(std::move(AItem));
    ++queued_;
    const bool wake = items_waiter_ && (items_.size() >= wake_at_ || handled_waiters_ > 0);
    // Woken after the unlock, the consumer finds the mutex free instead of sleeping on it
    // at once (two more thread switches).
    lock.unlock();
    if (wake)
      items_cond_.notify_one();
    return true;
  }
  // Consumer: waits for an item. False when aborted, or after the end once every item was taken.
  // A consumer that finds the queue empty sleeps until a batch has come; then it takes every
  // item before it sleeps again.
  bool Pop(TItem& AItem) {
    std::unique_lock lock(mutex_);
    if (items_.empty() && !aborted_ && !ended_) {
      items_waiter_ = true;
      // Items below the batch are taken after a while all the same, so what they say (the
      // size written, for one) is never long out of date.
      while (!BatchReady())
        if (!items_cond_.wait_for(lock, kLongestWait, [this] { return BatchReady(); }) &&
            !items_.empty())
          break;
      items_waiter_ = false;
    }
    if (aborted_ || items_.empty())
      return false;
    AItem = std::move(items_.front());
    items_.pop_front();
    const bool wake = room_waiters_ > 0 && items_.size() <= capacity_ / 2;
    lock.unlock();
    if (wake)
      room_cond_.notify_all();
    return true;
  }
  // Consumer: the item taken last has been handled.
  void Handled() {
    std::unique_lock lock(mutex_);
    ++handled_;
    const bool wake = handled_waiters_ > 0 && handled_ == queued_;
    lock.unlock();
    if (wake)
      handled_cond_.notify_all();
  }
  // Producer: nothing more comes.
  void End() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    items_cond_.notify_all();
  }
  // Any thread: every wait ends; Push, Pop and WaitHandled give false from now on.
  void Abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    room_cond_.notify_all();
    items_cond_.notify_all();
    handled_cond_.notify_all();
  }
  // Producer: waits until every item queued so far has been handled. False when aborted.
  bool WaitHandled() {
    std::unique_lock lock(mutex_);
    if (!aborted_ && handled_ != queued_) {
      ++handled_waiters_;
      if (items_waiter_)
        items_cond_.notify_one();
      WaitServicingUntil(lock, handled_cond_, [this] { return aborted_ || handled_ == queued_; });
      --handled_waiters_;
    }
    return !aborted_;
  }
  bool Aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
  }
  size_t Capacity() const { return capacity_; }

private:
  // Under mutex_: a sleeping consumer has something to do.
  bool BatchReady() const {
    return aborted_ || ended_ || items_.size() >= wake_at_ ||
           (!items_.empty() && handled_waiters_ > 0);
  }

  static constexpr std::chrono::milliseconds kLongestWait{100};

  mutable std::mutex mutex_;              // protects everything below
  std::condition_variable room_cond_;     // producers wait for room
  std::condition_variable items_cond_;    // the consumer waits for items or the end
  std::condition_variable handled_cond_;  // producers wait for every item to be handled
  int room_waiters_ = 0;
  bool items_waiter_ = false;
  int handled_waiters_ = 0;
  std::deque<TItem> items_;
  const size_t capacity_;
  const size_t wake_at_;
  uint64_t queued_ = 0;
  uint64_t handled_ = 0;
  bool ended_ = false;
  bool aborted_ = false;
};
