// The first half of adding a file to the list: is it a regular file, does it open as a task
// (and when it does not, does the probe read it at all). An add command checks its files on worker
// threads several at once (TFileCheckPool) and lists them afterwards on the window's thread in
// their order, so the rows, their order and the log lines are those of checking one file after
// another there.
#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/core/stream_copy_plan.h"
#include "media/engine/option_records.h"
#include "media/log/logger.h"

class TFFmpeg;
class TMediaProbe;
class TTaskManager;

struct TFileCheck {
  enum TOutcome {
    coAbsent,      // nothing at the path
    coNotRegular,  // a folder, FIFO, socket or device: never opened
    coLoadError,   // the probe cannot read it
    coOpenError,   // it does not open as a task
    coOpened,      // Task holds it, opened
  };
  QString Path;
  QString SubFolder;  // of the output folder, where the output goes (made when listed)
  TOutcome Outcome = coAbsent;
  QString Error;          // the probe's or the task's error text
  int64_t Duration = -1;  // the task's input probe's, microseconds
  int64_t FileSize = -1;  // the task's input probe's, bytes
  TInputOptions Input;    // the task's input record, FileName filled
  std::unique_ptr<TFFmpeg> Task;
  QString InfoText;           // the description of the task's input
  TCopyFacts CopyFacts;       // what its streams are, as copying them needs it
  QStringList LogLines;       // log lines raised by the check on a worker, in their order
  std::exception_ptr Thrown;  // what the check threw on a worker, thrown again when listed

  TFileCheck();
  ~TFileCheck();
  TFileCheck(TFileCheck&&) noexcept;
  TFileCheck& operator=(TFileCheck&&) noexcept;
};

// A line of the diagnostic log for a message of the logger: "#<thread>.<level ordinal>: <text>".
QString LogLineText(uint32_t AThreadID, TLogLevel ALogLevel, const QString& ALogMsg);

// Checks ACheck.Path with a task that AManager prepares but does not list, and, only when that
// fails, with AProbe (left loaded with the file when it reads it). Any thread; AProbe belongs to
// the caller's thread.
void CheckFile(TFileCheck& ACheck, TMediaProbe& AProbe, const TTaskManager& AManager);

// Worker threads that check a list of files, each taking the next unchecked one in the list's
// order. The owner (the core's thread) reads a check once Ready says it is complete, and says
// how far it has listed: the workers keep at most a few checks (each holding its file open)
// ahead of that.
class TFileCheckPool {
public:
  // Starts AThreads workers over AChecks (their Path set). ANotify runs on a worker after each
  // check it completed.
  TFileCheckPool(const TTaskManager& AManager, std::vector<TFileCheck>& AChecks, int AThreads,
                 std::function<void()> ANotify);
  // Cancels and waits for the workers (servicing the window's thread meanwhile).
  ~TFileCheckPool();
  TFileCheckPool(const TFileCheckPool&) = delete;
  TFileCheckPool& operator=(const TFileCheckPool&) = delete;

  bool Ready(size_t AIndex) const;
  // The owner has listed (and let go) the checks before AIndex.
  void Listed(size_t AIndex);
  // No further check starts; the ones under way complete.
  void Cancel();

private:
  void Work();

  const TTaskManager& manager_;
  std::vector<TFileCheck>& checks_;
  std::function<void()> notify_;
  std::atomic<size_t> next_{0};  // the next check to take
  std::atomic<bool> cancelled_{false};
  std::atomic<int> running_{0};   // workers not yet finished
  const size_t ahead_;            // checks a worker may take beyond the listed ones
  mutable std::mutex mutex_;      // protects done_ and listed_
  std::condition_variable room_;  // a check was listed, or the pool cancelled
  std::vector<char> done_;        // per check: complete
  size_t listed_ = 0;
  std::vector<std::thread> workers_;
};
