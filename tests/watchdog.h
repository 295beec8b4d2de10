// A watchdog that turns a deadlock into a failure of the test program (plain C++, shared by the
// media tests).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

// Aborts the test program when the guarded scope does not end within ALimit (a deadlock would
// otherwise hang the run).
class Watchdog {
public:
  Watchdog(std::chrono::seconds ALimit, std::string AWhat) : what_(std::move(AWhat)) {
    thread_ = std::thread([this, ALimit] {
      std::unique_lock lock(mutex_);
      if (!cond_.wait_for(lock, ALimit, [this] { return done_; })) {
        std::fprintf(stderr, "watchdog: %s did not finish in time\n", what_.c_str());
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    cond_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
  std::thread thread_;
};
