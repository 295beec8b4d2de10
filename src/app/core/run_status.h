// The figures of a run for the status line under the list, the window title and the rows'
// tool tips: rows converted of the run's rows, the whole run's percentage, its speed (media time
// converted per wall time, pauses left out) and the time left, and each task's speed and time
// left. Fed with the run's events on the window's thread; the clock is replaceable for tests.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

class TRunStatus {
public:
  using TClock = std::function<int64_t()>;  // monotonic, microseconds

  explicit TRunStatus(TClock AClock = {});

  // A run of one task per entry of ADurations: the media time each is expected to convert
  // (microseconds; 0 or less: not known until its progress says).
  void Start(const std::vector<int64_t>& ADurations);
  // The run goes on with new tasks (the next step of rows that take several): one per entry of
  // ADurations, numbered from 0 again; AContinues names, per new task, the task of the run so
  // far whose work it goes on with (-1: none), which then leaves the run, the new task starting
  // at its media time. The other tasks so far keep counting as they ended; the clock goes on.
  void Continue(const std::vector<int64_t>& ADurations, const std::vector<int>& AContinues);
  // A progress report of task ATask: media time converted, media time to convert (0 or less:
  // unknown), and where this run of it began (a task that continues earlier work: the media
  // time converted before, which counts for the percentage but not for this run's speed).
  void Progress(int ATask, int64_t ACurrent, int64_t ATotal, int64_t AFrom = 0);
  // Task ATask ended; AFinished: converted to its end.
  void Ended(int ATask, bool AFinished);
  void SetPaused(bool APaused);
  bool Paused() const { return paused_; }

  int Done() const;   // tasks converted to their end, of the whole run
  int Total() const;  // tasks of the whole run, those before a Continue too
  // The whole run, 0 to 100: each task weighs its media time (a task of unknown length the
  // average of the known ones); an ended task counts in full.
  int Percent() const;
  // Media time converted per wall time since the start, pauses left out; 0 while unknown (less
  // than a tenth of a second converted).
  double Speed() const;
  // The media time left at Speed, whole seconds rounded up; -1 while unknown.
  int64_t SecondsLeft() const;
  // A task's speed between its first and its last report, and its time left at that speed;
  // 0 and -1 while unknown.
  double TaskSpeed(int ATask) const;
  int64_t TaskSecondsLeft(int ATask) const;
  // Wall time since the start, pauses left out, whole seconds.
  int64_t ElapsedSeconds() const;

  // "h:mm:ss" of a count of seconds (hours not wrapped); "--:--:--" for a negative count.
  static QString TimeText(int64_t ASeconds);
  // "2.5" (one decimal); "--" for 0.
  static QString SpeedText(double ASpeed);

private:
  struct TTask {
    int64_t Total = 0;    // expected media time, 0: unknown
    int64_t Current = 0;  // media time of the last report
    int64_t From = 0;     // media time where this run of it began
    bool Ended = false;
    bool Finished = false;
    int Reports = 0;
    int64_t FirstAt = 0, LastAt = 0;  // active time of the first and the last report
    int64_t FirstCurrent = 0;
  };
  int64_t Now() const;  // active time: the clock less the time spent paused
  int64_t Weight(const TTask& ATask) const;
  int64_t Reached(const TTask& ATask) const;  // of its weight

  TTask* Task(int ATask);  // of the current tasks; null out of range
  const TTask* Task(int ATask) const;

  TClock clock_;
  std::vector<TTask> tasks_;
  size_t first_ = 0;         // the current tasks' first (those before it were continued from)
  int64_t start_ = 0;        // active time of the start
  int64_t pausedTotal_ = 0;  // clock time spent paused before the current pause
  int64_t pausedSince_ = 0;  // clock time the current pause began
  bool paused_ = false;
};
