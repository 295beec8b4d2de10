#include "app/core/file_check.h"

#include <QFileInfo>

#include <algorithm>
#include <chrono>

#include "media/base/dispatcher.h"
#include "media/base/vector_state.h"
#include "media/log/logger.h"
#include "media/probe/media_probe.h"
#include "media/tasks/task_manager.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Opens APath as the task ACheck will convert; false, with the error in ACheck.Error, when it
// cannot.
bool OpenCheckedTask(TFileCheck& ACheck, const std::string& APath, const TTaskManager& AManager) {
  ACheck.Input.Reset();
  std::string error;
  try {
    ACheck.Task = AManager.PrepareTask(APath, &ACheck.Input, error);
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!ACheck.Task)
    ACheck.Error = Q(error);
  return ACheck.Task != nullptr;
}

}  // namespace

QString LogLineText(uint32_t AThreadID, TLogLevel ALogLevel, const QString& ALogMsg) {
  return QString("#%1.%2: %3").arg(AThreadID).arg(static_cast<int>(ALogLevel)).arg(ALogMsg);
}

TFileCheck::TFileCheck() = default;
TFileCheck::~TFileCheck() = default;
TFileCheck::TFileCheck(TFileCheck&&) noexcept = default;
TFileCheck& TFileCheck::operator=(TFileCheck&&) noexcept = default;

void CheckFile(TFileCheck& ACheck, TMediaProbe& AProbe, const TTaskManager& AManager) {
  const QFileInfo info(ACheck.Path);
  if (!info.exists()) {
    ACheck.Outcome = TFileCheck::coAbsent;
    return;
  }
  // Only regular files: opening a FIFO, a socket or a device would block or read without end.
  if (!info.isFile()) {
    ACheck.Outcome = TFileCheck::coNotRegular;
    return;
  }
  const std::string path = ACheck.Path.toStdString();
  // The file is opened and analysed once, as the task that will convert it: the task's probe
  // shares its container and tells what a probe of its own would. Only a file the task cannot
  // open is probed apart, to tell one that cannot be read at all ("File load error") from one
  // that cannot be converted ("File open error"); the lines of that first failed opening are left
  // out, so the log reads as it always has: the probe's lines, then the task's.
  std::vector<TLogInfo> lines;
  {
    TThreadLogCapture capture([&lines](const TLogInfo& AInfo) { lines.push_back(AInfo); });
    OpenCheckedTask(ACheck, path, AManager);
  }
  if (ACheck.Task) {
    if (TMediaLogger* logger = ExistingLogger())
      for (const TLogInfo& line : lines)
        logger->Deliver(line.Sender, line.ThreadID, line.LogLevel, line.LogMsg);
  } else {
    if (!AProbe.LoadFile(path, "")) {
      ACheck.Outcome = TFileCheck::coLoadError;
      ACheck.Error = Q(AProbe.LastErrMsg());
      return;
    }
    if (!OpenCheckedTask(ACheck, path, AManager)) {
      ACheck.Outcome = TFileCheck::coOpenError;
      return;
    }
  }
  TMediaProbe* input = ACheck.Task->MediaProbe(0);
  // A file of subtitles, or of data only, opens but holds nothing a format converts.
  if (input->VideoStreamCount() == 0 && input->AudioStreamCount() == 0) {
    ACheck.Task.reset();
    ACheck.Outcome = TFileCheck::coLoadError;
    ACheck.Error = ACheck.Path + ": no pictures or sound to convert";
    return;
  }
  ACheck.Outcome = TFileCheck::coOpened;
  ACheck.Duration = input->FileStreamInfo().Duration;
  ACheck.FileSize = input->FileSize();
  ACheck.InfoText = Q(input->FileInfoText());
  ACheck.CopyFacts = ReadCopyFacts(input->FileHandle(), {});
}

TFileCheckPool::TFileCheckPool(const TTaskManager& AManager, std::vector<TFileCheck>& AChecks,
                               int AThreads, std::function<void()> ANotify)
    : manager_(AManager),
      checks_(AChecks),
      notify_(std::move(ANotify)),
      ahead_(4 * static_cast<size_t>(std::max(AThreads, 1)) + 8),
      done_(AChecks.size(), 0) {
  const int threads = AThreads > 0 ? AThreads : 1;
  running_ = threads;
  for (int w = 0; w < threads; ++w)
    workers_.emplace_back([this] { Work(); });
}

TFileCheckPool::~TFileCheckPool() {
  Cancel();
  while (running_ > 0) {
    ProcessPendingMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& t : workers_)
    t.join();
}

void TFileCheckPool::Cancel() {
  {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
  }
  room_.notify_all();
}

void TFileCheckPool::Listed(size_t AIndex) {
  {
    std::lock_guard lock(mutex_);
    listed_ = std::max(listed_, AIndex);
  }
  room_.notify_all();
}

bool TFileCheckPool::Ready(size_t AIndex) const {
  std::lock_guard lock(mutex_);
  return AIndex < done_.size() && done_[AIndex];
}

// On a worker: takes the next check until none is left or the pool is cancelled. The log lines
// of a check stay with it (the worker never waits for the window's thread).
void TFileCheckPool::Work() {
  ClearUpperVectorState();
  TFileCheck* current = nullptr;
  TThreadLogCapture capture([&current](const TLogInfo& AInfo) {
    if (current)
      current->LogLines << LogLineText(AInfo.ThreadID, AInfo.LogLevel, Q(AInfo.LogMsg));
  });
  TMediaProbe probe;
  for (;;) {
    if (cancelled_)
      break;
    const size_t index = next_++;
    if (index >= checks_.size())
      break;
    {
      // Not too far ahead of the listing: every check ready and waiting holds its file open.
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return cancelled_ || index < listed_ + ahead_; });
      if (cancelled_)
        break;
    }
    current = &checks_[index];
    try {
      CheckFile(*current, probe, manager_);
    } catch (...) {
      current->Thrown = std::current_exception();
    }
    probe.CloseFile();
    current = nullptr;
    {
      std::lock_guard lock(mutex_);
      done_[index] = 1;
    }
    if (notify_)
      notify_();
  }
  --running_;
}
