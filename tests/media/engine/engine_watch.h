// Records one engine's events for the engine tests: its progress reports (a report can be held
// on the thread that raises it until the test releases it) and its terminations.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "../tasks/task_manager_support.h"
#include "media/engine/engine.h"

namespace tmtest {

struct Report {
  int file_index, frame_number, fps;
  float quality, bitrate;
  int64_t size, duration, total;
};

// Records one engine's events; HoldNext makes the next progress report wait until Release.
class EngineWatch {
public:
  void Attach(TCustomFFmpeg& AEngine) {
    AEngine.OnProgress = [this](TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS,
                                float AQuality, float ABitRate, int64_t ASize, int64_t ADuration,
                                int64_t ATotal) {
      std::unique_lock lock(mutex_);
      reports.push_back(
          {AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ASize, ADuration, ATotal});
      cond_.notify_all();
      if (in_handler) {
        auto action = in_handler;
        lock.unlock();
        action(ASender);
        lock.lock();
      }
      if (hold_) {
        hold_ = false;
        held_ = true;
        cond_.notify_all();
        cond_.wait(lock, [this] { return release_; });
        release_ = false;
        held_ = false;
      }
    };
    AEngine.OnTerminate = [this](TCustomFFmpeg*) {
      std::lock_guard lock(mutex_);
      ++terminations;
      term_thread = std::this_thread::get_id();
      cond_.notify_all();
    };
  }
  bool Wait(const std::function<bool()>& APred, std::chrono::milliseconds ATimeout = kTimeout) {
    std::unique_lock lock(mutex_);
    return cond_.wait_for(lock, ATimeout, APred);
  }
  void HoldNext() {
    std::lock_guard lock(mutex_);
    hold_ = true;
  }
  bool WaitHeld() {
    return Wait([this] { return held_; });
  }
  void Release() {
    {
      std::lock_guard lock(mutex_);
      release_ = true;
    }
    cond_.notify_all();
  }
  size_t ReportCount() {
    std::lock_guard lock(mutex_);
    return reports.size();
  }
  int Terminations() {
    std::lock_guard lock(mutex_);
    return terminations;
  }

  // Read under the lock, or after the engine has terminated.
  std::vector<Report> reports;
  int terminations = 0;
  std::thread::id term_thread;
  std::function<void(TCustomFFmpeg*)> in_handler;  // set before the run

private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool hold_ = false;
  bool held_ = false;
  bool release_ = false;
};

}  // namespace tmtest
