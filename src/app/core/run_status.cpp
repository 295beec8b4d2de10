/*
 * Turns per-task progress reports into the figures of a conversion run, timed by an active clock
 * that stands still while paused. Start sets up one task per duration, and Continue replaces the
 * current tasks with a next step. The earlier tasks stay in tasks_ before first_, so the whole-run
 * counts, percentage and speed still include them. Progress and Ended reach only the current
 * tasks, by index counted from first_. All times and media lengths are microseconds until the text
 * helpers turn them into seconds.
 */
#include "app/core/run_status.h"

#include <algorithm>
#include <chrono>

namespace {

int64_t SteadyMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

constexpr int64_t kSecond = 1000000;
// Media converted before the run's speed is measured.
constexpr int64_t kMeasured = kSecond / 10;

}  // namespace

// An empty clock falls back to the steady clock in microseconds.
TRunStatus::TRunStatus(TClock AClock)
    : clock_(AClock ? std::move(AClock) : TClock(SteadyMicroseconds)) {}

void TRunStatus::Start(const std::vector<int64_t>& ADurations) {
  tasks_.assign(ADurations.size(), TTask{});
  for (size_t t = 0; t < ADurations.size(); ++t)
    tasks_[t].Total = std::max<int64_t>(0, ADurations[t]);
  first_ = 0;
  paused_ = false;
  pausedTotal_ = 0;
  start_ = Now();
}

void TRunStatus::Continue(const std::vector<int64_t>& ADurations,
                          const std::vector<int>& AContinues) {
  // A copy of the current tasks, whose indexes are the ones AContinues names.
  std::vector<TTask> earlier(tasks_.begin() + static_cast<std::ptrdiff_t>(first_), tasks_.end());
  std::vector<bool> continued(earlier.size(), false);
  std::vector<TTask> next(ADurations.size());
  for (size_t t = 0; t < ADurations.size(); ++t) {
    next[t].Total = std::max<int64_t>(0, ADurations[t]);
    const int from = t < AContinues.size() ? AContinues[t] : -1;
    // A new task starts fresh when its index is out of range or its earlier task was already
    // claimed; with AContinues {0, 0}, only new task 0 inherits.
    if (from < 0 || from >= static_cast<int>(earlier.size()) || continued[from])
      continue;
    continued[from] = true;
    if (next[t].Total <= 0)
      next[t].Total = earlier[from].Total;
    next[t].Current = earlier[from].Current;
    next[t].FirstCurrent = next[t].Current;
  }
  // Continued tasks leave the list, while the rest are kept and marked ended, so Percent counts
  // them in full; first_ then moves past them.
  tasks_.resize(first_);
  for (size_t t = 0; t < earlier.size(); ++t)
    if (!continued[t]) {
      earlier[t].Ended = true;
      tasks_.push_back(earlier[t]);
    }
  first_ = tasks_.size();
  tasks_.insert(tasks_.end(), next.begin(), next.end());
}

TRunStatus::TTask* TRunStatus::Task(int ATask) {
  return ATask >= 0 && first_ + ATask < tasks_.size() ? &tasks_[first_ + ATask] : nullptr;
}

const TRunStatus::TTask* TRunStatus::Task(int ATask) const {
  return ATask >= 0 && first_ + ATask < tasks_.size() ? &tasks_[first_ + ATask] : nullptr;
}

void TRunStatus::Progress(int ATask, int64_t ACurrent, int64_t ATotal, int64_t AFrom) {
  TTask* found = Task(ATask);
  if (!found)
    return;
  TTask& task = *found;
  const int64_t now = Now();
  if (ATotal > 0)
    task.Total = ATotal;
  task.Current = std::max<int64_t>(0, ACurrent);
  task.From = std::max<int64_t>(0, AFrom);
  // The first report fixes the time and media position that TaskSpeed measures from.
  if (task.Reports++ == 0) {
    task.FirstAt = now;
    task.FirstCurrent = task.Current;
  }
  task.LastAt = now;
}

void TRunStatus::Ended(int ATask, bool AFinished) {
  if (TTask* task = Task(ATask)) {
    task->Ended = true;
    task->Finished = AFinished;
  }
}

void TRunStatus::SetPaused(bool APaused) {
  if (APaused == paused_)
    return;
  const int64_t now = clock_();
  if (APaused)
    pausedSince_ = now;
  else
    pausedTotal_ += now - pausedSince_;
  paused_ = APaused;
}

int64_t TRunStatus::Now() const {
  // During a pause, the pause so far is also subtracted, so the result stays fixed; for example,
  // clock 10 s, 2 s paused earlier and a pause since 8 s give 10 - 2 - 2 = 6 s.
  return clock_() - pausedTotal_ - (paused_ ? clock_() - pausedSince_ : 0);
}

int TRunStatus::Done() const {
  return static_cast<int>(
      std::count_if(tasks_.begin(), tasks_.end(), [](const TTask& t) { return t.Finished; }));
}

int TRunStatus::Total() const { return static_cast<int>(tasks_.size()); }

int64_t TRunStatus::Weight(const TTask& ATask) const {
  if (ATask.Total > 0)
    return ATask.Total;
  int64_t known = 0;
  int count = 0;
  for (const TTask& t : tasks_)
    if (t.Total > 0) {
      known += t.Total;
      ++count;
    }
  // A task of unknown length weighs the average of the known totals, so known 60 s and 120 s give
  // it 90 s; with none known, it weighs one second.
  return count > 0 ? known / count : kSecond;
}

int64_t TRunStatus::Reached(const TTask& ATask) const {
  if (ATask.Ended)
    return Weight(ATask);
  return ATask.Total > 0 ? std::min(ATask.Current, ATask.Total) : 0;
}

int TRunStatus::Percent() const {
  int64_t weight = 0, reached = 0;
  for (const TTask& t : tasks_) {
    weight += Weight(t);
    reached += Reached(t);
  }
  // Weights 100 and 100, with one task at 50 and one ended, give 150 * 100 / 200 = 75.
  return weight > 0 ? static_cast<int>(reached * 100 / weight) : 0;
}

double TRunStatus::Speed() const {
  int64_t converted = 0;
  for (const TTask& t : tasks_)
    converted +=
        std::max<int64_t>(0, (t.Total > 0 ? std::min(t.Current, t.Total) : t.Current) - t.From);
  // Reports of a task that has written nothing yet say 0.01 s: a speed from them would be a
  // guess (and the time left hours).
  const int64_t elapsed = Now() - start_;
  return converted >= kMeasured && elapsed > 0 ? static_cast<double>(converted) / elapsed : 0;
}

int64_t TRunStatus::SecondsLeft() const {
  int64_t left = 0;
  for (const TTask& t : tasks_)
    left += Weight(t) - Reached(t);
  if (left <= 0)
    return 0;
  const double speed = Speed();
  if (speed <= 0)
    return -1;
  // left / speed is wall time in microseconds, rounded up to seconds; 10 s of media at speed 2.0
  // gives 5 s, and one microsecond more gives 6.
  return static_cast<int64_t>((left / speed + kSecond - 1) / kSecond);
}

double TRunStatus::TaskSpeed(int ATask) const {
  const TTask* task = Task(ATask);
  if (!task)
    return 0;
  const TTask& t = *task;
  const int64_t span = t.LastAt - t.FirstAt;
  // The speed needs at least two reports spread over time, with the position having grown between
  // them.
  if (t.Reports < 2 || span <= 0 || t.Current <= t.FirstCurrent)
    return 0;
  return static_cast<double>(t.Current - t.FirstCurrent) / span;
}

int64_t TRunStatus::TaskSecondsLeft(int ATask) const {
  const double speed = TaskSpeed(ATask);
  const TTask* task = Task(ATask);
  if (speed <= 0 || !task || task->Total <= 0)
    return -1;
  const int64_t left = std::max<int64_t>(0, task->Total - task->Current);
  return static_cast<int64_t>((left / speed + kSecond - 1) / kSecond);
}

int64_t TRunStatus::ElapsedSeconds() const { return (Now() - start_) / kSecond; }

// 3725 seconds gives "1:02:05", and hours beyond 99 simply widen the text.
QString TRunStatus::TimeText(int64_t ASeconds) {
  if (ASeconds < 0)
    return "--:--:--";
  return QString("%1:%2:%3")
      .arg(ASeconds / 3600)
      .arg(ASeconds / 60 % 60, 2, 10, QChar('0'))
      .arg(ASeconds % 60, 2, 10, QChar('0'));
}

QString TRunStatus::SpeedText(double ASpeed) {
  return ASpeed > 0 ? QString::number(ASpeed, 'f', 1) : QString("--");
}

// ---- the window --------------------------------------------------------------------------
