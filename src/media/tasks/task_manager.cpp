/*
 * Keeps an owned, locked list of conversion tasks and runs them, either one after another on the
 * caller's thread or several at once on worker threads, and forwards their progress, preview, hook
 * and termination events to the manager's handlers. Start and DoTerminate claim tasks through
 * StartNextTask under claim_mutex_. DoTerminate counts completions under terminate_mutex_, and
 * AllTasksDone raises the final notification with TaskIndex -1. In thread mode, termination
 * notifications run on short-lived threads, and the final one runs after every task notification.
 * Tasks, inputs and outputs can change only while no run is working.
 */
#include "media/tasks/task_manager.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <thread>

#include "media/base/dispatcher.h"
#include "media/loader/ffmpeg_loader.h"
#include "media/log/logger.h"

namespace {

// snprintf truncates anything longer than the 256-byte buffer, so these helpers suit only short
// one-argument messages.
std::string FormatText(const char* AFormat, const char* AValue) {
  char text[256];
  std::snprintf(text, sizeof text, AFormat, AValue);
  return text;
}

std::string FormatText(const char* AFormat, int AValue) {
  char text[256];
  std::snprintf(text, sizeof text, AFormat, AValue);
  return text;
}

// Marks the calling thread as the one inside the termination bookkeeping for its lifetime; a
// nested mark restores the outer one.
class TTerminatingMark {
public:
  // exchange returns the previous holder, which the destructor puts back. Stop compares the
  // current mark against the calling thread.
  explicit TTerminatingMark(std::atomic<std::thread::id>& AMark)
      : mark_(AMark), outer_(AMark.exchange(std::this_thread::get_id())) {}
  ~TTerminatingMark() { mark_ = outer_; }
  TTerminatingMark(const TTerminatingMark&) = delete;
  TTerminatingMark& operator=(const TTerminatingMark&) = delete;

private:
  std::atomic<std::thread::id>& mark_;
  const std::thread::id outer_;
};

// "stream:%d:%s" with the stream object's address in decimal.
std::string StreamName(const void* AStream, const std::string& APrivateData) {
  // Because the address is part of the name, two live stream objects get different names. The name
  // travels to the task as an ordinary file name.
  return "stream:" + std::to_string(reinterpret_cast<uintptr_t>(AStream)) + ":" + APrivateData;
}

}  // namespace

// ---- TFFmpegList -------------------------------------------------------------------------

void TFFmpegList::CheckIndex(int AIndex) const {
  // Takes no lock itself: Delete, Exchange and Get call it with mutex_ held. For example, Get(3)
  // on a three-item list throws "List index out of bounds (3)".
  if (AIndex < 0 || AIndex >= static_cast<int>(items_.size()))
    throw std::out_of_range(FormatText("List index out of bounds (%d)", AIndex));
}

// The index is derived from the size under the same lock, so concurrent adds get distinct indices.
int TFFmpegList::Add(std::unique_ptr<TFFmpeg> ATask) {
  std::lock_guard lock(mutex_);
  items_.push_back(std::move(ATask));
  return static_cast<int>(items_.size()) - 1;
}

void TFFmpegList::Clear() {
  // Items are swapped out under the lock and destroyed after it is released. This lets a task that
  // terminates while being destroyed still reach IndexOf without waiting on mutex_.
  std::vector<std::unique_ptr<TFFmpeg>> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(items_);
  }
  old.clear();  // outside the lock: each engine waits for its threads
}

void TFFmpegList::Delete(int AIndex) {
  // The removed task is destroyed when old goes out of scope, after the inner block has released
  // mutex_, for the same reason as in Clear.
  std::unique_ptr<TFFmpeg> old;
  {
    std::lock_guard lock(mutex_);
    CheckIndex(AIndex);
    old = std::move(items_[AIndex]);
    items_.erase(items_.begin() + AIndex);
  }
}

void TFFmpegList::Exchange(int AIndex1, int AIndex2) {
  std::lock_guard lock(mutex_);
  CheckIndex(AIndex1);
  CheckIndex(AIndex2);
  std::swap(items_[AIndex1], items_[AIndex2]);
}

TFFmpeg* TFFmpegList::Get(int AIndex) const {
  std::lock_guard lock(mutex_);
  CheckIndex(AIndex);
  return items_[AIndex].get();
}

// Matches by pointer. It returns -1 once the task is no longer listed.
int TFFmpegList::IndexOf(const TCustomFFmpeg* ATask) const {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < items_.size(); ++i)
    if (items_[i].get() == ATask)
      return static_cast<int>(i);
  return -1;
}

int TFFmpegList::Count() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(items_.size());
}

std::vector<TFFmpeg*> TFFmpegList::Snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<TFFmpeg*> tasks;
  for (const auto& item : items_)
    tasks.push_back(item.get());
  return tasks;
}

void TFFmpegList::PauseAll() {
  for (TFFmpeg* task : Snapshot())
    task->Pause();
}

void TFFmpegList::ResumeAll() {
  for (TFFmpeg* task : Snapshot())
    task->Resume();
}

// The list lock is not held while waiting: terminating tasks look themselves up.
void TFFmpegList::StopOrTerminateAll(bool AWaitFor, bool AHere) {
  for (TFFmpeg* task : Snapshot())
    task->StopOrTerminate(AWaitFor, AHere);
}

// ---- termination notifications ----------------------------------------------------------

// One termination notification on a short-lived thread with its own copy of the record.
class TCustomTaskManager::TDoTerminateThread {
public:
  // This is a copy, because terminate_info_ is overwritten by the next termination while this
  // notification may still be running.
  TTerminateInfo Info;
  bool Done = false;  // under note_mutex_: the handler has returned
  std::thread Thread;
};

// Without thread mode, the handler runs inline on the terminating thread. In thread mode, finished
// notifications are first joined and dropped, and then a new thread starts. Task notifications
// (TaskIndex >= 0) are counted so that the final one can wait for them.
void TCustomTaskManager::RaiseTerminate(const TTerminateInfo& AInfo) {
  if (!thread_mode_) {
    CallOnTerminate(AInfo);
    return;
  }
  std::lock_guard lock(note_mutex_);
  for (auto it = notes_.begin(); it != notes_.end();) {
    if ((*it)->Done) {
      (*it)->Thread.join();
      it = notes_.erase(it);
    } else {
      ++it;
    }
  }
  auto note = std::make_unique<TDoTerminateThread>();
  note->Info = AInfo;
  if (AInfo.TaskIndex >= 0)
    ++task_notes_running_;
  TDoTerminateThread* raw = note.get();
  notes_.push_back(std::move(note));
  // The thread is assigned while note_mutex_ is held, so WaitForNotifications, which reads Thread
  // ids under that lock, always sees the assignment complete.
  raw->Thread = std::thread([this, raw] { RunNotification(*raw); });
}

// Runs on the note's own thread. Done is set, and the task counter lowered, under note_mutex_
// after the handler returns. The broadcast then wakes both a waiting final notification and
// WaitForNotifications.
void TCustomTaskManager::RunNotification(TDoTerminateThread& ANote) {
  const bool final = ANote.Info.TaskIndex < 0;
  if (final) {
    // Every task notification of the run was raised before this one: let them finish first.
    std::unique_lock lock(note_mutex_);
    note_cond_.wait(lock, [this] { return task_notes_running_ == 0; });
  }
  CallOnTerminate(ANote.Info);
  {
    std::lock_guard lock(note_mutex_);
    ANote.Done = true;
    if (!final)
      --task_notes_running_;
  }
  note_cond_.notify_all();
}

// Calls a copy of the handler taken under handler_mutex_, so a concurrent SetOnTerminate does not
// change it mid-call. Handler exceptions are logged at llQuiet and never reach the terminating
// thread.
void TCustomTaskManager::CallOnTerminate(const TTerminateInfo& AInfo) {
  TTerminateEvent handler = OnTerminate();
  if (!handler)
    return;
  try {
    handler(this, AInfo);
  } catch (const std::exception& e) {
    LoggerInstance().Log(this, llQuiet, e.what());
  } catch (...) {
    LoggerInstance().Log(this, llQuiet, "Unknown exception in OnTerminate");
  }
}

// Waits until every notification has set Done, then joins and removes the finished ones. On a
// serviced main thread it keeps processing pending messages, waking at least every 20 ms;
// elsewhere it sleeps on note_cond_ until a notification finishes.
void TCustomTaskManager::WaitForNotifications() {
  const auto self = std::this_thread::get_id();
  const bool service = OnServicedMainThread();
  std::unique_lock lock(note_mutex_);
  bool on_note = false;
  for (const auto& note : notes_)
    on_note = on_note || note->Thread.get_id() == self;
  // Called from a notification handler: the final notification may be waiting for this very
  // handler, so only the finished ones are joined.
  while (!on_note) {
    bool busy = false;
    for (const auto& note : notes_)
      busy = busy || !note->Done;
    if (!busy)
      break;
    if (service) {
      lock.unlock();
      ProcessPendingMessages();
      lock.lock();
      note_cond_.wait_for(lock, std::chrono::milliseconds(20));
    } else {
      note_cond_.wait(lock);
    }
  }
  // When this is called from a handler, that handler's own unfinished thread stays listed for a
  // later call.
  for (auto it = notes_.begin(); it != notes_.end();) {
    if ((*it)->Done) {
      (*it)->Thread.join();
      it = notes_.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- TCustomTaskManager ------------------------------------------------------------------

TCustomTaskManager::TCustomTaskManager() : media_probe_(std::make_unique<TMediaProbe>()) {}

TMediaProbe* TCustomTaskManager::MediaProbes(int ATaskIndex, int AFileIndex) {
  return list_.Get(ATaskIndex)->MediaProbe(AFileIndex);
}

TCustomTaskManager::~TCustomTaskManager() { Shutdown(); }

TTaskManager::~TTaskManager() { Shutdown(); }

// Stop(true) waits for running tasks before Clear destroys them. Notifications are joined last,
// since stopping and clearing can still raise terminations.
void TCustomTaskManager::Shutdown() {
  Stop(true);
  list_.Clear();
  WaitForNotifications();
}

bool TCustomTaskManager::AVLibLoaded() const { return AVLibSetLoaded(EngineLibraries); }

bool TCustomTaskManager::LoadAVLib(const std::string& APath) {
  return LoadAVLibSet(EngineLibraries, APath, last_err_msg_);
}

void TCustomTaskManager::UnloadAVLib() { UnloadAVLibSet(EngineLibraries); }

// For example, this throws "Cannot AddTask while working.". Only ClearTasks lowers working_, so
// even after a run has ended these operations throw until it is called.
void TCustomTaskManager::CheckWorking(const char* AOperation) const {
  if (working_)
    throw std::runtime_error(FormatText("Cannot %s while working.", AOperation));
}

// The lambdas capture this; the tasks they are set on live in the manager's own list.
void TCustomTaskManager::ConnectTask(TFFmpeg& ATask) {
  ATask.OnProgress = [this](TCustomFFmpeg* ASender, int AFileIndex, int AFrameNumber, int AFPS,
                            float AQuality, float ABitRate, int64_t ACurrentSize,
                            int64_t ACurrentDuration, int64_t ATotalDuration) {
    DoProgress(ASender, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize,
               ACurrentDuration, ATotalDuration);
  };
  ATask.OnTerminate = [this](TCustomFFmpeg* ASender) { DoTerminate(ASender); };
}

// Fills the options slot at index InputCount, which becomes the new input's index (see index
// below). Any failure resets the slot, so the next input starts from defaults. An empty FileName
// in AOptions is filled in, which changes the caller's record.
bool TCustomTaskManager::OpenTaskInput(TFFmpeg& ATask, const std::string& AFileName,
                                       TInputOptions* AOptions) const {
  TInputOptions& slot = ATask.InputOptions(ATask.InputCount());
  if (AOptions) {
    if (AOptions->FileName.empty())
      AOptions->FileName = AFileName;
    slot = *AOptions;
    try {
      ATask.ApplyInputRecord(*AOptions);  // a refusal leaves the options as they were
    } catch (...) {
      slot.Reset();
      throw;
    }
  } else {
    slot.Reset();
  }
  const bool opened = ATask.OpenInput(AFileName);
  // What applied to this input only (format request, forced decoders) does not reach the next.
  ATask.Options().ResetInputSettings();
  if (!opened) {
    slot.Reset();
    return false;
  }
  // The probe of the input just opened shares the engine's container; the engine takes it
  // back (InputsClosing) before closing it.
  const int index = ATask.InputCount() - 1;
  auto probe = std::make_unique<TMediaProbe>();
  // The probe does not own the engine's context, so the probe's CloseFile leaves the container
  // open.
  probe->SetFileHandle(ATask.InputHandle(index));
  ATask.AttachMediaProbe(index, std::move(probe));
  return true;
}

// Returns the new index, or -1 with LastErrMsg set. A task is listed only after its first input
// has opened.
int TCustomTaskManager::AddTask(const std::string& AFileName, TInputOptions* AOptions) {
  CheckWorking("AddTask");
  std::unique_ptr<TFFmpeg> task = PrepareTask(AFileName, AOptions, last_err_msg_);
  return task ? AddPreparedTask(std::move(task)) : -1;
}

// Const, and touches neither the list nor the run state. Errors go into AErrMsg rather than
// last_err_msg_.
std::unique_ptr<TFFmpeg> TCustomTaskManager::PrepareTask(const std::string& AFileName,
                                                         TInputOptions* AOptions,
                                                         std::string& AErrMsg) const {
  auto task = std::make_unique<TFFmpeg>(custom_max_files_);  // a bad capacity reaches the caller
  try {
    task->InitEngine();
    task->SetVerbose(verbose_);
    if (!OpenTaskInput(*task, AFileName, AOptions)) {
      AErrMsg = task->LastErrMsg();
      return nullptr;
    }
    return task;
  } catch (const std::exception& e) {
    AErrMsg = e.what();
    return nullptr;
  }
}

// The manager-wide preview flags are applied under the post-hook lock before listing, so a task
// added after SetPreview gets the same hooks as those already listed.
int TCustomTaskManager::AddPreparedTask(std::unique_ptr<TFFmpeg> ATask) {
  CheckWorking("AddTask");
  {
    auto lock = LockServicing(PostHookLock());
    TPostHooks hooks = ATask->PostHooksLocked();
    if (preview_)
      hooks.Include(phPreview);
    if (preview_bitmap_)
      hooks.Include(phBitmap);
    ATask->SetPostHooksLocked(hooks);
  }
  ATask->OnPreviewBitmap = [this](TCustomFFmpeg* ASender, TBitmap24* ABitmap, int AFrameNumber,
                                  int64_t APTS) {
    DoPreviewBitmap(ASender, ABitmap, AFrameNumber, APTS);
  };
  ConnectTask(*ATask);
  return list_.Add(std::move(ATask));
}

int TCustomTaskManager::AddTask(const std::string& AFileName, const std::string& AExtOptions) {
  TInputOptions options = InputOptionsFromText(AExtOptions);
  return AddTask(AFileName, &options);
}

int TCustomTaskManager::AddTask(std::istream* AStream, const std::string& APrivateData,
                                TInputOptions* AOptions) {
  return AddTask(StreamName(AStream, APrivateData), AOptions);
}

bool TCustomTaskManager::AddInputFile(int ATaskIndex, const std::string& AFileName,
                                      TInputOptions* AOptions) {
  CheckWorking("AddInputFile");
  return AddPreparedInput(*list_.Get(ATaskIndex), AFileName, AOptions, last_err_msg_);
}

// For example, with MaxFiles 2 and two inputs this fails with "max input files 2 reached".
// Exceptions from opening become false, with their text in AErrMsg.
bool TCustomTaskManager::AddPreparedInput(TFFmpeg& ATask, const std::string& AFileName,
                                          TInputOptions* AOptions, std::string& AErrMsg) const {
  if (ATask.InputCount() >= ATask.MaxFiles()) {
    AErrMsg = FormatText("max input files %d reached", ATask.MaxFiles());
    return false;
  }
  try {
    if (!OpenTaskInput(ATask, AFileName, AOptions)) {
      AErrMsg = ATask.LastErrMsg();
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    AErrMsg = e.what();
    return false;
  }
}

bool TCustomTaskManager::AddInputFile(int ATaskIndex, const std::string& AFileName,
                                      const std::string& AExtOptions) {
  TInputOptions options = InputOptionsFromText(AExtOptions);
  return AddInputFile(ATaskIndex, AFileName, &options);
}

bool TCustomTaskManager::SetOutputFile(int ATaskIndex, const std::string& AFileName,
                                       TOutputOptions* AOptions) {
  CheckWorking("SetOutputFile");
  return SetPreparedOutput(*list_.Get(ATaskIndex), AFileName, AOptions, last_err_msg_);
}

// Works like inputs, for the slot at OutputCount. A record with CustomHook routes the task's
// OnCustomHook to DoCustomHook. A negative OpenOutput result is a failure. New-stream lines apply
// only after a successful open.
bool TCustomTaskManager::SetPreparedOutput(TFFmpeg& ATask, const std::string& AFileName,
                                           TOutputOptions* AOptions, std::string& AErrMsg) {
  const int index = ATask.OutputCount();
  if (index >= ATask.MaxFiles()) {
    AErrMsg = FormatText("max output files %d reached", ATask.MaxFiles());
    return false;
  }
  try {
    TOutputOptions& slot = ATask.OutputOptions(index);
    bool join = false;
    if (AOptions) {
      if (AOptions->FileName.empty())
        AOptions->FileName = AFileName;
      slot = *AOptions;
      try {
        ATask.ApplyOutputRecord(*AOptions);  // a refusal leaves the options as they were
      } catch (...) {
        slot.Reset();
        throw;
      }
      if (AOptions->CustomHook)
        ATask.OnCustomHook = [this](TCustomFFmpeg* ASender, TBitmap24* ABitmap, int AFrameNumber,
                                    int64_t APTS, bool& AUpdate, bool& AStopHook) {
          DoCustomHook(ASender, ABitmap, AFrameNumber, APTS, AUpdate, AStopHook);
        };
      join = AOptions->Join;
    } else {
      slot.Reset();
    }
    const bool opened = ATask.OpenOutput(AFileName, join) >= 0;
    // What applied to this output only (format request, stream ids, metadata, per-stream
    // codecs) does not reach the next.
    ATask.Options().ResetOutputSettings();
    if (!opened) {
      AErrMsg = ATask.LastErrMsg();
      slot.Reset();
      return false;
    }
    if (AOptions)
      ATask.ApplyNewStreamLines(*AOptions);
    return true;
  } catch (const std::exception& e) {
    AErrMsg = e.what();
    return false;
  }
}

bool TCustomTaskManager::SetOutputFile(int ATaskIndex, const std::string& AFileName,
                                       const std::string& AExtOptions) {
  TOutputOptions options = OutputOptionsFromText(AExtOptions);
  return SetOutputFile(ATaskIndex, AFileName, &options);
}

bool TCustomTaskManager::SetOutputStream(int ATaskIndex, std::ostream* AStream,
                                         const std::string& APrivateData,
                                         TOutputOptions* AOptions) {
  return SetOutputFile(ATaskIndex, StreamName(AStream, APrivateData), AOptions);
}

// Allowed during a run once AllTasksDone has set terminated_, for example from the final
// OnTerminate handler. The tasks are destroyed first and finished notifications joined; then the
// counters and flags return to idle, so AddTask works again.
void TCustomTaskManager::ClearTasks() {
  if (working_ && !terminated_)
    throw std::runtime_error("Cannot ClearTasks while working.");
  list_.Clear();
  WaitForNotifications();
  last_err_msg_.clear();
  {
    auto lock = LockServicing(terminate_mutex_);
    complete_tasks_ = 0;
  }
  {
    std::lock_guard lock(claim_mutex_);
    current_task_ = -1;
    pending_tasks_ = 0;
    running_.clear();
  }
  terminated_ = false;
  thread_mode_ = false;
  working_ = false;
}

void TCustomTaskManager::Exchange(int ATaskIndex1, int ATaskIndex2) {
  CheckWorking("Exchange");
  list_.Exchange(ATaskIndex1, ATaskIndex2);
}

void TCustomTaskManager::RemoveTask(int ATaskIndex) {
  CheckWorking("RemoveTask");
  list_.Delete(ATaskIndex);
}

// ---- running -----------------------------------------------------------------------------

int TCustomTaskManager::PendingTasks() const {
  std::lock_guard lock(claim_mutex_);
  return pending_tasks_;
}

// A positive AThreadCount runs that many tasks at once on worker threads. Otherwise one slot is
// used, and this loop claims every task in turn, because DoTerminate starts the next task only in
// thread mode.
void TCustomTaskManager::Start(int AThreadCount) {
  CheckWorking("StartTask");
  const int count = list_.Count();
  const bool thread_mode = AThreadCount > 0;
  {
    auto lock = LockServicing(terminate_mutex_);
    complete_tasks_ = 0;
  }
  {
    std::lock_guard lock(claim_mutex_);
    current_task_ = 0;
    pending_tasks_ = count;
    run_slots_ = thread_mode ? AThreadCount : 1;
    running_.clear();
  }
  terminated_ = false;
  thread_mode_ = thread_mode;
  working_ = true;
  if (count == 0) {
    // Nothing will terminate, so the run ends here.
    auto lock = LockServicing(terminate_mutex_);
    AllTasksDone();
    return;
  }
  while (PendingTasks() > 0) {
    StartNextTask();
    // For example, with 5 tasks and 2 threads this starts two tasks, and each termination then
    // claims one more. With 3 tasks and 8 threads the loop ends when none are pending.
    if (thread_mode && --AThreadCount == 0)
      break;
  }
}

// Called by Start (caller's thread, no lock held) and by DoTerminate (a terminating worker,
// inside terminate_mutex_) at the same time. The claim is one step under claim_mutex_, so each
// task starts exactly once and current_task_ moves on before the started task can terminate.
void TCustomTaskManager::StartNextTask() {
  TFFmpeg* task;
  int running;
  {
    std::lock_guard lock(claim_mutex_);
    if (pending_tasks_ <= 0)
      return;
    --pending_tasks_;
    task = list_.Get(current_task_++);
    // The tasks that will run at once: the running ones, this one and those still waiting,
    // as far as the run lets them run together.
    running = std::min(run_slots_, static_cast<int>(running_.size()) + 1 + pending_tasks_);
    running_.insert(task);
  }
  // With 4 slots, 1 task running and 1 pending, running is min(4, 1 + 1 + 1) = 3.
  task->SetCodecThreads(CodecThreadCount(running));
  task->ReportInterval = static_cast<int64_t>(progress_interval_) * 1000;
  if (thread_mode_) {
    if (TConvertThread* thread = task->StartConvert(true, thread_priority_))
      thread->Resume();
  } else {
    task->StartConvert(false, thread_priority_);
  }
}

void TCustomTaskManager::Pause() { list_.PauseAll(); }

void TCustomTaskManager::Resume() { list_.ResumeAll(); }

// Does nothing outside a run or after it has ended. pending_tasks_ is cleared first, so
// DoTerminate starts no further tasks while the listed ones stop.
void TCustomTaskManager::Stop(bool AWaitFor) {
  if (!working_ || terminated_)
    return;
  {
    std::lock_guard lock(claim_mutex_);
    pending_tasks_ = 0;
  }
  // Called from a termination handler of the synchronous mode, this thread holds the
  // termination bookkeeping that every termination needs: tasks that never started terminate
  // here, since a thread of their own would wait for this one while it waits for them.
  list_.StopOrTerminateAll(AWaitFor, AWaitFor && terminating_thread_ == std::this_thread::get_id());
}

// terminate_mutex_ makes terminations be handled one at a time. A null task ends the run directly.
// The record is filled only when a handler is set, and TaskIndex is -1 if the task is no longer
// listed.
void TCustomTaskManager::DoTerminate(TCustomFFmpeg* ATask) {
  auto lock = LockServicing(terminate_mutex_);
  TTerminatingMark mark(terminating_thread_);
  if (!ATask) {
    AllTasksDone();
    return;
  }
  {
    std::lock_guard claim(claim_mutex_);
    running_.erase(ATask);
  }
  if (OnTerminate()) {
    terminate_info_.TaskIndex = list_.IndexOf(ATask);
    terminate_info_.Finished = ATask->Finished();
    terminate_info_.Exception = ATask->FatalException();
    terminate_info_.ExceptionMsg = ATask->FatalMessage();
    terminate_info_.OutputDuration = ATask->Finished() ? ATask->OutputDuration() : -1;
    RaiseTerminate(terminate_info_);
  }
  ++complete_tasks_;
  // The run ends once nothing is pending and completions reach the list count. For example, with 3
  // tasks and 2 slots, the first completion starts the third task and the third completion ends
  // the run.
  if (PendingTasks() < 1) {
    if (complete_tasks_ >= list_.Count())
      AllTasksDone();
  } else if (thread_mode_) {
    StartNextTask();
  }
}

// The terminated_ check makes repeated calls do nothing, so the final notification is raised once
// per run.
void TCustomTaskManager::AllTasksDone() {
  if (terminated_)
    return;
  // Set before the notification, so its handler already sees the run as ended (and may clear).
  terminated_ = true;
  if (OnTerminate()) {
    terminate_info_.TaskIndex = -1;
    terminate_info_.Finished = true;
    terminate_info_.Exception = false;
    terminate_info_.ExceptionMsg.clear();
    terminate_info_.OutputDuration = -1;
    RaiseTerminate(terminate_info_);
  }
}

// ---- events ------------------------------------------------------------------------------

void TCustomTaskManager::RunHandler(const std::function<void()>& AHandler) {
  // With trigger_in_main_ set, the handler runs through RunInMainThread, and any exception it
  // throws is captured there and rethrown on the calling thread.
  if (!trigger_in_main_) {
    AHandler();
    return;
  }
  std::exception_ptr error;
  RunInMainThread([&] {
    try {
      AHandler();
    } catch (...) {
      error = std::current_exception();
    }
  });
  if (error)
    std::rethrow_exception(error);
}

// progress_mutex_ lets one event at a time fill the shared progress_info_, whose address the
// handler receives. The record also carries the task's ResumedFrom.
void TCustomTaskManager::DoProgress(TCustomFFmpeg* ATask, int AFileIndex, int AFrameNumber,
                                    int AFPS, float AQuality, float ABitRate, int64_t ACurrentSize,
                                    int64_t ACurrentDuration, int64_t ATotalDuration) {
  if (!OnProgress())
    return;
  std::lock_guard lock(progress_mutex_);
  if (ATask->Paused())
    return;  // paused while this event waited for its turn
  progress_info_ = TProgressInfo{list_.IndexOf(ATask),
                                 AFileIndex,
                                 AFrameNumber,
                                 AFPS,
                                 AQuality,
                                 ABitRate,
                                 ACurrentSize,
                                 ACurrentDuration,
                                 ATotalDuration,
                                 ATask->ResumedFrom()};
  RunHandler([this] {
    if (TProgressEvent handler = OnProgress())
      handler(this, &progress_info_);
  });
}

void TCustomTaskManager::DoPreviewBitmap(TCustomFFmpeg* ATask, TBitmap24* ABitmap, int AFrameNumber,
                                         int64_t APTS) {
  if (!OnPreviewBitmap())
    return;
  std::lock_guard lock(preview_mutex_);
  if (ATask->Paused())
    return;
  preview_info_ = TPreviewInfo{list_.IndexOf(ATask), ABitmap, AFrameNumber, APTS};
  RunHandler([this] {
    if (TPreviewBitmapEvent handler = OnPreviewBitmap())
      handler(this, preview_info_);
  });
}

// Always calls the handler on the engine's thread, holding hook_mutex_ and, when there is a
// bitmap, its Canvas mutex. The Update and StopHook values the handler leaves in hook_info_ are
// written back to the engine's flags afterwards.
void TCustomTaskManager::DoCustomHook(TCustomFFmpeg* ATask, TBitmap24* ABitmap, int AFrameNumber,
                                      int64_t APTS, bool& AUpdate, bool& AStopHook) {
  TCustomHookEvent handler = OnCustomHook();
  if (!handler)
    return;
  std::lock_guard lock(hook_mutex_);
  hook_info_ = THookInfo{list_.IndexOf(ATask), ABitmap, AFrameNumber, APTS, AUpdate, AStopHook};
  {
    std::unique_lock<std::mutex> canvas;
    if (ABitmap)
      canvas = std::unique_lock(ABitmap->Canvas());
    handler(this, &hook_info_);
  }
  AUpdate = hook_info_.Update;
  AStopHook = hook_info_.StopHook;
}

// ---- properties --------------------------------------------------------------------------

void TCustomTaskManager::SetProgressInterval(int AValue) {
  // For example, 50 becomes 100, while 250 stays 250.
  progress_interval_ = AValue <= 100 ? 100 : AValue;
}

// Changes only the tasks already listed. Callers store the flag for future tasks themselves (see
// SetPreview).
void TCustomTaskManager::SetPostHookOfEveryTask(TPostHook AHook, bool AValue) {
  auto lock = LockServicing(PostHookLock());
  for (int i = 0; i < list_.Count(); ++i) {
    TFFmpeg* task = list_.Get(i);
    TPostHooks hooks = task->PostHooksLocked();
    task->SetPostHooksLocked(AValue ? hooks.Include(AHook) : hooks.Exclude(AHook));
  }
}

void TCustomTaskManager::SetPreview(bool AValue) {
  SetPostHookOfEveryTask(phPreview, AValue);
  preview_ = AValue;
}

void TCustomTaskManager::SetPreviewBitmap(bool AValue) {
  SetPostHookOfEveryTask(phBitmap, AValue);
  preview_bitmap_ = AValue;
}

// Handlers are stored under handler_mutex_, and readers get copies, so a replacement applies only
// to events that start later.
void TCustomTaskManager::SetOnCustomHook(TCustomHookEvent AHandler) {
  std::lock_guard lock(handler_mutex_);
  on_custom_hook_ = std::move(AHandler);
}

void TCustomTaskManager::SetOnPreviewBitmap(TPreviewBitmapEvent AHandler) {
  std::lock_guard lock(handler_mutex_);
  on_preview_bitmap_ = std::move(AHandler);
}

void TCustomTaskManager::SetOnProgress(TProgressEvent AHandler) {
  std::lock_guard lock(handler_mutex_);
  on_progress_ = std::move(AHandler);
}

void TCustomTaskManager::SetOnTerminate(TTerminateEvent AHandler) {
  std::lock_guard lock(handler_mutex_);
  on_terminate_ = std::move(AHandler);
}

TCustomHookEvent TCustomTaskManager::OnCustomHook() const {
  std::lock_guard lock(handler_mutex_);
  return on_custom_hook_;
}

TPreviewBitmapEvent TCustomTaskManager::OnPreviewBitmap() const {
  std::lock_guard lock(handler_mutex_);
  return on_preview_bitmap_;
}

TProgressEvent TCustomTaskManager::OnProgress() const {
  std::lock_guard lock(handler_mutex_);
  return on_progress_;
}

TTerminateEvent TCustomTaskManager::OnTerminate() const {
  std::lock_guard lock(handler_mutex_);
  return on_terminate_;
}
