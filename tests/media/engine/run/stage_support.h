// What the tests of the run's stages share: a gate and a counter threads wait on (with a bound,
// so a broken wake-up fails the test instead of hanging it), and a run control of their own
// whose pause the tests hold and release.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "media/engine/run/run_control.h"

namespace stagetest {

// Longest wait for something that must happen: far beyond what it takes on a loaded machine.
constexpr std::chrono::seconds kPatience{20};
// How long a thread is given to get into a wait before the test acts on it; the tests pass
// however the threads are scheduled, this only makes a missing wake-up show.
constexpr std::chrono::milliseconds kSettle{30};

// A gate threads wait at until it is opened.
class TGate {
public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    cond_.notify_all();
  }
  // False when the gate stayed shut for kPatience.
  bool Wait() {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, kPatience, [this] { return open_; });
  }
  bool IsOpen() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  bool open_ = false;
};

// A count threads raise and others wait to reach.
class TCounter {
public:
  void Add(int64_t AHowMany = 1) {
    {
      std::lock_guard lock(mutex_);
      count_ += AHowMany;
    }
    cond_.notify_all();
  }
  // False when the count did not reach ACount within ALimit.
  bool WaitFor(int64_t ACount,
               std::chrono::milliseconds ALimit = std::chrono::milliseconds(kPatience)) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, ALimit, [&] { return count_ >= ACount; });
  }
  int64_t Value() const {
    std::lock_guard lock(mutex_);
    return count_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  int64_t count_ = 0;
};

// A run without a task: not threaded, paused and resumed by the test; the holders that wait in
// the pause are counted.
class TFakeRunControl : public TRunControl {
public:
  TCustomFFmpeg& Task() override {
    ADD_FAILURE() << "a stage asked for the task";
    throw std::logic_error("no task in this test");
  }
  bool Threaded() const override { return false; }
  TThreadPriority Priority() const override { return tpNormal; }
  int CoreShare() const override { return 1; }
  bool CheckContinue() override { return true; }
  void WaitWhilePaused(const std::atomic<bool>& AAbort) override {
    std::unique_lock lock(mutex_);
    if (paused_ && !AAbort) {
      ++held_;
      cond_.notify_all();
      cond_.wait(lock, [&] { return !paused_ || AAbort; });
      --held_;
    }
  }
  void WakePauseWaiters() override {
    { std::lock_guard lock(mutex_); }
    cond_.notify_all();
  }
  void RecordThreading(const AVCodecContext*, bool) override {}
  void SetResumedFrom(int64_t) override {}
  void SetOutputDuration(int64_t) override {}
  void RaiseProgress(const TProgressEventInfo&) override {}

  void Pause() {
    std::lock_guard lock(mutex_);
    paused_ = true;
  }
  void Resume() {
    {
      std::lock_guard lock(mutex_);
      paused_ = false;
    }
    cond_.notify_all();
  }
  // False when fewer than ACount threads were held by the pause within kPatience.
  bool WaitHeld(int ACount) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, kPatience, [&] { return held_ >= ACount; });
  }
  int Held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

private:
  mutable std::mutex mutex_;
  std::condition_variable cond_;
  bool paused_ = false;
  int held_ = 0;
};

}  // namespace stagetest
