/*
 * Controls one conversion task: thread priorities, a manual-reset event and waits that keep the
 * main thread's messages flowing, the worker thread, and the start, stop, pause and termination of
 * a run. StartConvert claims the run under state_mutex_ and runs DoConvert inline or on a
 * TConvertThread, where Transcode, CloseEncoders, CloseDecoders, CleanUp and Terminate each run
 * through RunStep, so a failure is recorded and the later steps still run. stop_event_ is set when
 * the worker finishes and term_event_ when a termination outside a run finishes; Shutdown waits on
 * both before joining. The pause state (paused_, broken_) sits under pause_mutex_, taken after
 * state_mutex_ where both are held, and is lent to the run through TRunAccess.
 */
#include "media/engine/engine.h"

#include "media/probe/media_probe.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "media/base/dispatcher.h"
#include "media/base/vector_state.h"
#include "media/engine/job.h"
#include "media/engine/run/run.h"
#include "media/engine/video_hook.h"
#include "media/log/logger.h"

// ---- thread priorities -------------------------------------------------------------------

namespace {

// Scheduling policy and nice offset of one priority level.
struct TPrioritySetting {
  int policy;
  int nice_delta;  // added to the process's nice value
};

// Indexed by TThreadPriority.
constexpr TPrioritySetting kPrioritySettings[] = {
    {SCHED_IDLE, 19},    // tpIdle
    {SCHED_OTHER, 10},   // tpLowest
    {SCHED_OTHER, 5},    // tpLower
    {SCHED_OTHER, 0},    // tpNormal
    {SCHED_OTHER, -5},   // tpHigher
    {SCHED_OTHER, -10},  // tpHighest
    {SCHED_OTHER, -20},  // tpTimeCritical
};

}  // namespace

// The policy is changed only when it differs; the nice value becomes the process's plus the
// level's delta, clamped to -20..19 and applied to this thread's id, e.g. process nice 5 with
// tpLowest gives 15; false when either call fails.
bool SetCurrentThreadPriority(TThreadPriority APriority) {
  if (APriority < tpIdle || APriority > tpTimeCritical)
    return false;
  const TPrioritySetting& setting = kPrioritySettings[APriority];
  bool ok = true;
  // On Linux pid 0 names the calling thread, and nice values are per thread.
  if (sched_getscheduler(0) != setting.policy) {
    sched_param param{};
    ok = sched_setscheduler(0, setting.policy, &param) == 0;
  }
  // getpriority may return -1 as a real value, so errno is cleared before and checked after; on
  // error the base counts as 0.
  errno = 0;
  int base = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
  if (errno != 0)
    base = 0;
  int target = std::clamp(base + setting.nice_delta, -20, 19);
  auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  if (setpriority(PRIO_PROCESS, tid, target) != 0)
    ok = false;
  return ok;
}

// ---- waiting helpers ---------------------------------------------------------------------

void TManualResetEvent::Set() {
  {
    // The flag is set under the lock and waiters are woken after its release; Wait and WaitFor
    // test the flag in their predicate, so a Set before the wait is not missed.
    std::lock_guard lock(mutex_);
    set_ = true;
  }
  cond_.notify_all();
}

void TManualResetEvent::Reset() {
  std::lock_guard lock(mutex_);
  set_ = false;
}

bool TManualResetEvent::IsSet() const {
  std::lock_guard lock(mutex_);
  return set_;
}

void TManualResetEvent::Wait() {
  std::unique_lock lock(mutex_);
  cond_.wait(lock, [this] { return set_; });
}

// True when the event was set within the timeout, false when it ran out.
bool TManualResetEvent::WaitFor(std::chrono::milliseconds ATimeout) {
  std::unique_lock lock(mutex_);
  return cond_.wait_for(lock, ATimeout, [this] { return set_; });
}

bool OnServicedMainThread() { return MainThreadDispatcher() && IsMainThread(); }

void ServicePendingBriefly() {
  ProcessPendingMessages();
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Off the serviced main thread it simply blocks; on it, pending messages are processed between 20
// ms waits, so work the awaited thread posts to the main thread can still run.
void WaitServicing(TManualResetEvent& AEvent) {
  if (!OnServicedMainThread()) {
    AEvent.Wait();
    return;
  }
  for (;;) {
    ProcessPendingMessages();
    if (AEvent.WaitFor(std::chrono::milliseconds(20)))
      return;
  }
}

// One process-wide mutex for post_hooks_, created on first use.
std::mutex& PostHookLock() {
  static std::mutex lock;
  return lock;
}

// ---- worker threads ----------------------------------------------------------------------

TConvertThread::TConvertThread(TCustomFFmpeg& AEngine, TThreadPriority APriority)
    : engine_(AEngine), priority_(APriority), thread_([this] { Execute(); }) {}

// Resume first: a thread still suspended would never leave its first wait, and the join would
// block.
TConvertThread::~TConvertThread() {
  Resume();
  if (thread_.joinable())
    thread_.join();
}

void TConvertThread::Resume() {
  {
    std::lock_guard lock(mutex_);
    if (!suspended_)
      return;
    suspended_ = false;
  }
  cond_.notify_all();
}

bool TConvertThread::Suspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

// Waits until Resume clears suspended_, then converts at its priority; stop_event_ is set only
// after DoConvert returns, which is what Shutdown and Stop wait for.
void TConvertThread::Execute() {
  {
    std::unique_lock lock(mutex_);
    cond_.wait(lock, [this] { return !suspended_; });
  }
  ClearUpperVectorState();
  SetCurrentThreadPriority(priority_);
  engine_.DoConvert();  // catches every failure itself
  engine_.stop_event_.Set();
}

// Terminates an engine that never started: runs the termination step, then signals the
// engine's termination event (reset by whoever created this thread).
class TCustomFFmpeg::TDoTerminateThread {
public:
  // The thread starts at construction and is joined by the destructor.
  explicit TDoTerminateThread(TCustomFFmpeg& AEngine)
      : thread_([&AEngine] {
          AEngine.RunStep([&AEngine] { AEngine.Terminate(); });
          AEngine.term_event_.Set();
        }) {}
  ~TDoTerminateThread() {
    if (thread_.joinable())
      thread_.join();
  }

private:
  std::thread thread_;
};

// ---- the engine's control side -----------------------------------------------------------

namespace {
// Accepts 1..512 and throws invalid_argument otherwise, before any job is built.
int CheckedMaxFiles(int AMaxFiles) {
  if (AMaxFiles < 1 || AMaxFiles > 512)
    throw std::invalid_argument("AMaxFiles must lie in 1..512, not " + std::to_string(AMaxFiles));
  return AMaxFiles;
}
}  // namespace

void TJobDeleter::operator()(TJob* AJob) const { delete AJob; }

TCustomFFmpeg::TCustomFFmpeg(int AMaxFiles) : max_files_(CheckedMaxFiles(AMaxFiles)) {
  job_.reset(new TJob(max_files_));
  ResetOptions();
}

TCustomFFmpeg::~TCustomFFmpeg() { Shutdown(); }

// Stops and waits for the worker and any termination thread, moves both out under the lock and
// joins them outside it; CleanUp failures are logged, not rethrown, as Shutdown also runs from the
// destructors.
void TCustomFFmpeg::Shutdown() {
  Stop(true);
  WaitServicing(stop_event_);
  WaitServicing(term_event_);
  std::unique_ptr<TConvertThread> worker;
  std::unique_ptr<TDoTerminateThread> term_thread;
  {
    std::lock_guard lock(state_mutex_);
    worker = std::move(worker_);
    term_thread = std::move(term_thread_);
  }
  worker.reset();  // joins: both have finished their work
  term_thread.reset();
  try {
    CleanUp();
  } catch (const std::exception& e) {
    LoggerInstance().Log(this, llQuiet, e.what());
  }
}

void TCustomFFmpeg::InitEngine() {
  // Refused during a run; otherwise the old run is shut down, options and job are renewed and
  // every state flag cleared, with state_mutex_ taken before threading_mutex_.
  if (converting_)
    throw std::logic_error("Cannot InitEngine while converting.");
  Shutdown();
  ResetOptions();
  job_.reset(new TJob(max_files_));
  std::lock_guard lock(state_mutex_);
  join_mode_ = false;
  broken_ = false;
  finished_ = false;
  terminated_ = false;
  term_pending_ = false;
  threaded_ = false;
  fatal_exception_ = false;
  fatal_message_.clear();
  total_output_duration_ = -1;
  codec_threads_ = 0;
  run_codec_threads_ = 0;
  std::lock_guard threading(threading_mutex_);
  codec_threading_.clear();
}

// Returns the worker for a threaded start; null when a run or termination is under way or done,
// when files are missing, and after an inline run.
TConvertThread* TCustomFFmpeg::StartConvert(bool AUseThread, TThreadPriority APriority) {
  {
    // Claiming the run here, in one step with the check, keeps a concurrent StopOrTerminate
    // from terminating an engine that is starting; a stop from now on is kept (broken_).
    std::lock_guard lock(state_mutex_);
    if (converting_ || terminated_ || term_pending_)
      return nullptr;
    converting_ = true;
    threaded_ = AUseThread;
    run_priority_ = APriority;
    finished_ = false;
    std::lock_guard pause(pause_mutex_);
    broken_ = false;
    paused_ = false;
    if (AUseThread)
      stop_event_.Reset();  // before any waiter can see the worker
  }
  // Missing files run the usual tail (clean-up, a recorded failure, Terminate) and set stop_event_
  // for a threaded start, since no worker will.
  const char* missing = nullptr;
  if (OutputCount() == 0)
    missing = "At least one output file must be specified";
  else if (InputCount() == 0)
    missing = "At least one input file must be specified";
  if (missing) {
    RunStep([this] { CleanUp(); });
    Fail(missing);
    RunStep([this] { Terminate(); });
    if (AUseThread)
      stop_event_.Set();
    return nullptr;
  }
  // Without a thread the whole run executes on the caller before returning.
  if (!AUseThread) {
    DoConvert();
    return nullptr;
  }
  std::lock_guard lock(state_mutex_);
  // worker_ is empty here: an engine runs once until InitEngine, which joins the old worker.
  worker_ = std::make_unique<TConvertThread>(*this, APriority);
  thread_ = worker_.get();
  return thread_;
}

// Each step runs through RunStep, so one that throws is recorded and the next still runs;
// Terminate always ends the sequence and clears converting_.
void TCustomFFmpeg::DoConvert() {
  finished_ = false;
  RunStep([this] { Transcode(); });
  RunStep([this] { CloseEncoders(); });
  RunStep([this] { CloseDecoders(); });
  RunStep([this] { CleanUp(); });
  RunStep([this] { Terminate(); });
}

void TCustomFFmpeg::RunStep(const std::function<void()>& AStep) {
  try {
    AStep();
  } catch (const std::exception& e) {
    Fail(e.what());
  } catch (...) {
    Fail("Unknown exception");
  }
}

// Records the message under the lock and logs it outside; a throwing log handler is swallowed.
void TCustomFFmpeg::Fail(const std::string& AMessage) {
  {
    std::lock_guard lock(state_mutex_);
    fatal_exception_ = true;
    fatal_message_ = AMessage;  // a later failure overwrites an earlier one
  }
  try {
    LoggerInstance().Log(this, llQuiet, AMessage);
  } catch (...) {
    // a failing log handler must not end the worker
  }
}

// converting_ off, terminated_ on, nothing pending, no worker pointer, not paused; then
// OnTerminate runs on the calling thread.
void TCustomFFmpeg::Terminate() {
  {
    std::lock_guard lock(state_mutex_);
    converting_ = false;
    terminated_ = true;
    term_pending_ = false;
    thread_ = nullptr;
  }
  {
    std::lock_guard pause(pause_mutex_);
    paused_ = false;
  }
  if (OnTerminate)
    OnTerminate(this);
}

// Nothing happens outside a run. broken_ is set and paused_ cleared so paused loops wake and see
// the stop; a suspended worker is resumed; waiting happens only for a threaded run and a caller
// other than the worker.
void TCustomFFmpeg::Stop(bool AWaitFor) {
  TConvertThread* thread = nullptr;
  bool wait = false;
  {
    std::lock_guard lock(state_mutex_);
    if (!converting_)
      return;
    thread = thread_;
    // The worker cannot end while it waits for itself.
    bool on_worker = worker_ && worker_->Id() == std::this_thread::get_id();
    wait = AWaitFor && threaded_ && !on_worker;
    std::lock_guard pause(pause_mutex_);
    broken_ = true;
    paused_ = false;  // a paused loop must run to observe the stop
  }
  pause_cond_.notify_all();
  if (thread)
    thread->Resume();
  if (wait)
    WaitServicing(stop_event_);
}

// During a run this stops it; a terminated engine is left as it is; otherwise the first call marks
// termination pending and terminates here or on a TDoTerminateThread, and later calls only wait
// when AWaitFor asks.
void TCustomFFmpeg::StopOrTerminate(bool AWaitFor, bool AHere) {
  {
    std::unique_lock lock(state_mutex_);
    if (converting_) {
      lock.unlock();
      Stop(AWaitFor);
      return;
    }
    if (terminated_)
      return;
    if (!term_pending_) {
      term_pending_ = true;
      term_event_.Reset();
      if (AHere) {
        lock.unlock();
        RunStep([this] { Terminate(); });
        term_event_.Set();
        return;
      }
      term_thread_ = std::make_unique<TDoTerminateThread>(*this);
    }
  }
  if (AWaitFor)
    WaitServicing(term_event_);
}

// Only threaded runs pause, and not once a stop has been asked.
void TCustomFFmpeg::Pause() {
  std::lock_guard lock(state_mutex_);
  if (!converting_ || !threaded_)
    return;
  std::lock_guard pause(pause_mutex_);
  if (!broken_)
    paused_ = true;
}

void TCustomFFmpeg::Resume() {
  {
    std::lock_guard pause(pause_mutex_);
    if (!paused_)
      return;
    paused_ = false;
  }
  pause_cond_.notify_all();
}

// Blocks while paused; false once a stop is asked, true otherwise.
bool TCustomFFmpeg::CheckContinue() {
  std::unique_lock pause(pause_mutex_);
  pause_cond_.wait(pause, [this] { return !paused_ || broken_; });
  return !broken_;
}

// Like CheckContinue, but AAbort turning true also ends the wait.
void TCustomFFmpeg::WaitWhilePaused(const std::atomic<bool>& AAbort) {
  std::unique_lock pause(pause_mutex_);
  pause_cond_.wait(pause, [&] { return !paused_ || broken_ || AAbort; });
}

// The empty lock scope orders the notify after any waiter that is between testing its predicate
// and waiting, so a change made before this call is not missed.
void TCustomFFmpeg::WakePauseWaiters() {
  { std::lock_guard pause(pause_mutex_); }
  pause_cond_.notify_all();
}

std::vector<TCodecThreading> TCustomFFmpeg::CodecThreading() const {
  std::lock_guard lock(threading_mutex_);
  return codec_threading_;
}

void TCustomFFmpeg::RaiseProgress(int AFileIndex, int AFrameNumber, int AFPS, float AQuality,
                                  float ABitRate, int64_t ACurrentSize, int64_t ACurrentDuration,
                                  int64_t ATotalDuration) {
  // Nothing is reported while paused or without a handler.
  if (paused_ || !OnProgress)
    return;
  OnProgress(this, AFileIndex, AFrameNumber, AFPS, AQuality, ABitRate, ACurrentSize,
             ACurrentDuration, ATotalDuration);
}

std::string TCustomFFmpeg::FatalMessage() const {
  std::lock_guard lock(state_mutex_);
  return fatal_message_;
}

TPostHooks TCustomFFmpeg::PostHooks() const {
  auto lock = LockServicing(PostHookLock());
  return post_hooks_;
}

void TCustomFFmpeg::SetPostHooks(TPostHooks AHooks) {
  auto lock = LockServicing(PostHookLock());
  post_hooks_ = AHooks;
}

// ---- the media work ----------------------------------------------------------------------

// What a run is lent of its task: the private side of the control, for the run's threads.
class TCustomFFmpeg::TRunAccess : public TRunControl {
public:
  explicit TRunAccess(TCustomFFmpeg& ATask) : task_(ATask) {}
  TCustomFFmpeg& Task() override { return task_; }
  bool Threaded() const override { return task_.threaded_; }
  TThreadPriority Priority() const override { return task_.run_priority_; }
  int CoreShare() const override { return task_.run_codec_threads_; }
  bool CheckContinue() override { return task_.CheckContinue(); }
  void WaitWhilePaused(const std::atomic<bool>& AAbort) override { task_.WaitWhilePaused(AAbort); }
  void WakePauseWaiters() override { task_.WakePauseWaiters(); }
  // Records the codec's name, thread count and whether frame or slice threading is active, under
  // threading_mutex_; Transcode clears the list at the start of each run.
  void RecordThreading(const AVCodecContext* ACodec, bool AEncoder) override {
    TCodecThreading t;
    t.codec = ACodec->codec ? ACodec->codec->name : "";
    t.encoder = AEncoder;
    t.threads = ACodec->thread_count;
    t.frame = ACodec->active_thread_type & FF_THREAD_FRAME;
    t.slice = ACodec->active_thread_type & FF_THREAD_SLICE;
    std::lock_guard lock(task_.threading_mutex_);
    task_.codec_threading_.push_back(t);
  }
  void SetResumedFrom(int64_t AMicros) override { task_.resumed_from_ = AMicros; }
  void SetOutputDuration(int64_t AMicros) override { task_.output_duration_ = AMicros; }
  void RaiseProgress(const TProgressEventInfo& AInfo) override {
    task_.RaiseProgress(AInfo.file_index, AInfo.frame_number, AInfo.fps, AInfo.quality,
                        AInfo.bit_rate, AInfo.size, AInfo.time, task_.total_output_duration_);
  }

private:
  TCustomFFmpeg& task_;
};

void TCustomFFmpeg::Transcode() {
  // The cores of this run: the share the task was given, or the whole machine.
  run_codec_threads_ = codec_threads_ > 0 ? codec_threads_.load() : CodecThreadCount(1);
  {
    std::lock_guard lock(threading_mutex_);
    codec_threading_.clear();
  }
  output_duration_ = -1;
  TRunAccess access(*this);
  TRunSettings settings = RunSettingsOf(Options(), FFOptions());
  settings.expected_duration = total_output_duration_;
  TRun run(*job_, settings, access);
  run.Execute();
  // As the end of the run found it: a stop asked for while the outputs were being completed
  // comes too late, they are whole and under their names.
  finished_ = !run.Stopped();
}

// A run closes its codecs when it ends; what is left are the encoder contexts of streams that
// no run took.
void TCustomFFmpeg::CloseEncoders() { job_->CloseEncoders(); }
void TCustomFFmpeg::CloseDecoders() {}

void TCustomFFmpeg::CleanUp() {
  job_->Close([this] { InputsClosing(); });
  VideoHooks().Clear();
}

// The running total duration goes into the job and the updated one comes back; an exception
// becomes false with its message in last_err_msg_.
bool TCustomFFmpeg::OpenInput(const std::string& AFileName) {
  try {
    job_->total_duration = total_output_duration_;
    const bool opened = job_->OpenInput(*this, AFileName, last_err_msg_);
    total_output_duration_ = job_->total_duration;
    return opened;
  } catch (const std::exception& e) {
    last_err_msg_ = e.what();
    return false;
  }
}

int TCustomFFmpeg::OpenOutput(const std::string& AFileName, bool AJoin) {
  int result = -1;
  try {
    job_->total_duration = total_output_duration_;
    result = job_->OpenOutput(*this, AFileName, AJoin, last_err_msg_);
    total_output_duration_ = job_->total_duration;
    join_mode_ = job_->join;
  } catch (const std::exception& e) {
    last_err_msg_ = e.what();
    result = -1;
  }
  // Reset after every OpenOutput, success or failure, so settings given for one output do not
  // carry over to the next.
  Options().ResetOutputSettings();
  return result;
}

void TCustomFFmpeg::NewOutputStream(TMediaKind AKind) {
  if (OutputCount() == 0)
    throw std::runtime_error("At least one output file must be specified");
  // The stream's settings are taken for the last opened output.
  job_->NewStream(*this, AKind, Options().TakeStreamSettings(AKind, OutputCount() - 1));
}

int TCustomFFmpeg::InputCount() const { return static_cast<int>(job_->inputs.size()); }
int TCustomFFmpeg::OutputCount() const { return static_cast<int>(job_->output_files.size()); }

// An index out of range gives null rather than throwing.
AVFormatContext* TCustomFFmpeg::InputHandle(int AIndex) const {
  const auto& inputs = job_->inputs;
  return AIndex >= 0 && AIndex < static_cast<int>(inputs.size()) ? inputs[AIndex]->ctx : nullptr;
}

AVFormatContext* TCustomFFmpeg::OutputHandle(int AIndex) const {
  const auto& files = job_->output_files;
  return AIndex >= 0 && AIndex < static_cast<int>(files.size()) ? files[AIndex]->ctx : nullptr;
}

// ---- TFFmpeg -----------------------------------------------------------------------------

TFFmpeg::TFFmpeg(int AMaxFiles)
    : TCustomFFmpeg(AMaxFiles),
      input_options_(MaxFiles()),
      output_options_(MaxFiles()),
      media_probes_(MaxFiles()) {}

// Stops and joins before the records go, so a running worker never sees them destroyed.
TFFmpeg::~TFFmpeg() { Shutdown(); }

TMediaProbe* TFFmpeg::MediaProbe(int AIndex) const {
  return AIndex >= 0 && AIndex < MaxFiles() ? media_probes_[AIndex].get() : nullptr;
}

// Probes borrowing an input's file handle lose it before the inputs close; probes owning their
// handle are left alone.
void TFFmpeg::InputsClosing() {
  for (auto& probe : media_probes_)
    if (probe && !probe->OwnHandle() && probe->FileHandle())
      probe->SetFileHandle(nullptr);
}

// Replaces any probe already at that index; an index outside 0..MaxFiles-1 throws.
void TFFmpeg::AttachMediaProbe(int AIndex, std::unique_ptr<TMediaProbe> AProbe) {
  if (AIndex < 0 || AIndex >= MaxFiles())
    throw std::out_of_range("input index out of range: " + std::to_string(AIndex));
  media_probes_[AIndex] = std::move(AProbe);
}

TInputOptions& TFFmpeg::InputOptions(int AIndex) {
  if (AIndex < 0 || AIndex >= MaxFiles())
    throw std::out_of_range("input index out of range: " + std::to_string(AIndex));
  return input_options_[AIndex];
}

TOutputOptions& TFFmpeg::OutputOptions(int AIndex) {
  if (AIndex < 0 || AIndex >= MaxFiles())
    throw std::out_of_range("output index out of range: " + std::to_string(AIndex));
  return output_options_[AIndex];
}
