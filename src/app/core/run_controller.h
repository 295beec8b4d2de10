// The conversion run: the task manager, the tasks built from the rows at the start, the rows
// following their tasks' progress and ends, stop, pause and resume, the run's figures and the
// completion action decided at its end.
//
// QtCore only; the core's thread. The task manager's notifications arrive on its threads and
// are handled here, in the order they arrived, for the run they belong to only.
#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <map>
#include <memory>
#include <vector>

#include "app/core/conversion_row.h"
#include "app/core/edit_plan.h"
#include "app/core/run_status.h"
#include "app/core/subtitle_plan.h"
#include "media/tasks/task_manager.h"

class TAppCore;

// What the end of a run does, as the options choose it (After_Done).
enum class TCompletionAction { OpenOutputFolder = 0, ShutDown = 1, PlaySound = 2, Nothing = 3 };

// The completion action of a run that ended: the options' choice; nothing for a run whose
// owner went away meanwhile (a window closing) or for an unknown choice.
TCompletionAction CompletionActionOf(int AAfterDone, bool AClosing);

class TRunController : public QObject {
  Q_OBJECT

public:
  explicit TRunController(TAppCore& ACore);
  ~TRunController() override;

  TTaskManager& TaskMgr() { return *taskMgr_; }

  enum TStartResult {
    srStarted,
    srBusy,     // no rows, an add or the last run's stop still under way
    srNothing,  // every row was converted before or its input is gone
  };
  // Builds the tasks from the rows and starts them with the settings' threads and priority.
  TStartResult Start();
  // The tasks of the rows to convert, each with its inputs (a trim's start, a join's inputs)
  // and its output; rows that cannot be converted get their state and error now.
  void BuildTasks();
  // Stops the run and waits for its end (serving the core's events meanwhile), so the run
  // ends as one that ended by itself: rows, figures, RunEnded. A closing core ends the wait.
  void Stop();
  void Pause();
  void Resume();
  // No notification of the task manager is handled any more; the run is stopped.
  void Detach();

  // A run has been started and its end not yet handled.
  bool Running() const { return started_ && !runEnded_; }
  bool Stopping() const { return stopping_; }
  // The last run's final termination was handled.
  bool RunEnded() const { return runEnded_; }
  const TRunStatus& Status() const { return status_; }

  // The list row a task of the current run converts, or -1.
  int RowOfTask(int ATaskIndex) const;
  // The error that ended the row's task in the last run, or empty.
  QString RowError(int ARow) const;
  // The row to be converted again by the next run ("重新转换"): its state and progress reset.
  void ConvertRowAgain(int ARow);
  // A row an earlier run finished (in this program or before it last started): Start passes it
  // by.
  static bool ConvertedBefore(const TRowStatus& AStatus);

  // Outputs are written in pieces through a work folder beside them (a stopped or interrupted
  // row continues where it ended) unless this is off: then each is written directly.
  void SetResumableWriting(bool AOn) { resumableWriting_ = AOn; }

  void HandleProgress(const TProgressInfo& AProgressInfo);
  void HandleTerminate(const TTerminateInfo& ATerminated);

  // What the last encode of a row with a target size reached ("目标 10MB，达到 9.81MB (98.1%)",
  // and why it stayed under 95 % of it); empty for other rows.
  QString TargetResult(int ARow) const;
  // The same in figures: the target in bytes (-1 for other rows) and why the output stayed
  // under 95 % of it (empty when it did not).
  int64_t TargetBytes(int ARow) const;
  QString TargetShortfall(int ARow) const;

signals:
  // A stop has begun: until its wait ends, nothing may act on the stopping run.
  void StopBegun();
  // The tasks are built and the run begins (before its first task starts).
  void RunStarting();
  // A progress report of a row's task was shown in the row; the run's figures changed.
  void RowProgress(int ARow, const TProgressInfo& AProgressInfo);
  // A task ended (ARow -1: its row is gone); the row's progress text and state are final.
  void TaskEnded(int ATaskIndex);
  // The run has ended (RunEnded is true now); AAction is what its end does.
  void Ended(TCompletionAction AAction);
  // A task ended with an error (shown to the user).
  void TaskFailed(const QString& AMessage);
  // Emitted last for a task's end: the row it converted (not for a row that is gone).
  void RowEnded(int ARow);

private:
  // Whether the row is converted by the run being built (else it is passed by, and says why);
  // its state is cleared for the run.
  bool RowTakesPart(int ARow);
  // The row's records made from its columns, with the output it writes (a name that would be
  // its own input renamed; a folder tree's sub-folder made); AError when it cannot be written.
  QString PrepareRowRecord(int ARow, TInputOptions& AIO, TOutputOptions& AOO, QString& AError);
  // The row's task added, with its target, subtitles and edits planned on its probed input:
  // the task's index, or -1 with AError (empty: the task manager's error).
  int PlanRowTask(int ARow, TInputOptions& AIO, const TOutputOptions& AOO,
                  TSubtitlePlan& ASubtitles, TEditPlan& APlan, QString& AError);
  int AddRowTask(int ARow, TInputOptions& AIO);
  void PrepareRowOutput(int ARow, int ATask, TOutputOptions& AOO);
  // Which streams of the row its task ATask copies into an output of AOO (read from its inputs
  // now, kept in the row for the list), with a line for the log.
  TCopyPlan PlanRowCopy(int ARow, int ATask, const TOutputOptions& AOO);
  // The row's subtitle choice planned for its task ATask and output AOO: a subtitle file opened
  // as the task's second input. False with AError when that file cannot be.
  bool AddRowSubtitles(int ARow, int ATask, const TOutputOptions& AOO, TSubtitlePlan& APlan,
                       QString& AError);
  // A finished task's output takes its inputs' modification time when the settings say so.
  void KeepInputTime(int ATaskIndex);
  // The length of the part task ATask converts of ASource (microseconds): of its inputs as their
  // containers declare it (not estimated from their bit rate), or to a trim's end; -1 unknown.
  int64_t PartLength(int ATask, const TRowSource& ASource);
  // The warning of a finished task whose output (AOutputDuration, as read back) is clearly
  // shorter than the part it was to convert: how much was read, of how much. Empty otherwise.
  QString ShortOutputWarning(int ATaskIndex, int64_t AOutputDuration) const;
  void Guard(const std::function<void()>& AWork);

  // A row with a target size (run_target.cpp) is encoded in steps, each a task of its own run:
  // the first pass of a two-pass encoder, then encodes to the target until one lands between
  // 95 % and 100 % of it (at most kTargetEncodes), each into a work folder beside the output;
  // the best one that fits becomes the output. Runs of the same start follow one another until
  // no row has a step left, and only then does the run end.
  struct TTargetWork {
    bool TwoPass = false;
    int Pass = 1;     // 1: the first pass is next; 2: an encode to the target
    int Encodes = 0;  // encodes to the target made
    int VideoBitrate = -1, AudioBitrate = -1, MaxVideoBitrate = 0;
    int ChosenAudioBitrate = -1;  // the row's own, which the sound may take back
    bool SoundRaised = false;     // given room the pictures left
    int64_t SoundFromBytes = 0;   // the encode before the sound was raised, and its rate
    int SoundFromRate = 0;
    std::vector<int> AudioRates;  // the format's list, for a row without pictures
    int64_t TargetBytes = 0, Duration = 0, OtherBytes = 0;
    int64_t LastSize = -1;  // of the last encode, and its rates
    int LastVideoBitrate = 0, LastAudioBitrate = 0;
    QString WorkDir, Ext, CurrentFile, BestFile;
    int64_t BestSize = -1;
    int ShownPercent = 0;
  };
  bool IsTargetRow(int ARow) const;
  // Plans the row's target on its first step from its record AOO and its task ATask's input.
  // False with AError when the row cannot be.
  bool PlanTarget(int ARow, int ATask, const TOutputOptions& AOO, QString& AError);
  // Turns the task's record AOO into the row's next step.
  void ApplyTargetStep(int ARow, TOutputOptions& AOO);
  // A step of a target row finished: true when the row has a step left (taken by the next run);
  // false when it is done (AInfo says how: finished, or failed with its error).
  bool TargetStepEnded(int ARow, TTerminateInfo& AInfo);
  // An encode to the target of ASize bytes ended: true with AWork's rates set for the next one;
  // false when the row is done (AWhy: why its best stays under 95 % of the target).
  static bool NextTargetEncode(TTargetWork& AWork, int64_t ASize, QString& AWhy);
  // The row is done: the best encode that fits becomes its output, or it fails (AInfo).
  void FinishTarget(int ARow, const TTargetWork& AWork, int64_t ASize, const QString& AWhy,
                    TTerminateInfo& AInfo);
  // The percent a target row's step shows for its whole work.
  int64_t TargetProgress(int ARow, int64_t ACurrent, int64_t ATotal);
  void StartFollowUp();
  void ForgetTargets();  // the steps' work folders go

  std::map<quint64, TTargetWork> targets_;  // by row id
  QSet<quint64> followUp_;                  // rows with a step for the next run
  struct TTargetResult {
    QString Text;
    int64_t TargetBytes = -1;
    QString Shortfall;
  };
  std::map<quint64, TTargetResult> targetResults_;  // by row id, of the rows done
  bool followUpRun_ = false;

  TAppCore& core_;
  std::unique_ptr<TTaskManager> taskMgr_;
  TRunStatus status_;
  // The row (its id) of each task of the current run: progress and state follow the row when
  // it is moved during the run.
  std::vector<quint64> taskRowIds_;
  struct TTaskFiles {
    QStringList Inputs;
    QString Output;
    int64_t Part = -1;  // the length of the part converted (PartLength)
  };
  std::vector<TTaskFiles> taskFiles_;  // the files of each task of the current run
  QSet<quint64> resumedRowIds_;  // rows whose continuation of an earlier run was logged in this run
  bool resumableWriting_ = true;
  bool started_ = false;
  bool runEnded_ = false;
  bool stopping_ = false;
  bool detached_ = false;
  // Runs: each start numbers its run; a termination notification carries the number of the run
  // it was raised in and is handled only while that run is the current one.
  int runCounter_ = 0;
  std::atomic<int> notifyRun_{0};  // read by the notification threads
  int acceptRun_ = 0;              // 0 while tasks are being built
};
