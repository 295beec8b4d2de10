#include "app/core/run_controller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>

#include <algorithm>

extern "C" {
#include <libavformat/avformat.h>
}

#include "app/core/add_controller.h"
#include "app/core/app_core.h"
#include "app/core/edit_plan.h"
#include "app/core/folder_tree.h"
#include "app/core/join.h"
#include "app/core/list_texts.h"
#include "app/core/stream_copy_plan.h"
#include "app/core/subtitle_plan.h"
#include "app/core/text_encoding.h"
#include "media/base/dispatcher.h"
#include "media/base/ffutils.h"
#include "media/probe/media_probe.h"
#include "presets/catalogue.h"
#include "presets/output_name.h"
#include "presets/output_record.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The options' priority codes (0 idle, 1 lowest, 2 lower, 3 normal).
constexpr TThreadPriority kPriorities[] = {tpIdle, tpLowest, tpLower, tpNormal};

// An output of AMade microseconds is clearly shorter than the part of APart it was made of: more
// than a second and more than 2 % of it are missing (containers and encoders differ by a few
// frames at the ends; a file cut short loses far more).
bool ClearlyShort(int64_t AMade, int64_t APart) {
  const int64_t missing = APart - AMade;
  return missing > 1000000 && missing * 50 > APart;
}

}  // namespace

TCompletionAction CompletionActionOf(int AAfterDone, bool AClosing) {
  if (AClosing || AAfterDone < 0 || AAfterDone > 3)
    return TCompletionAction::Nothing;
  return static_cast<TCompletionAction>(AAfterDone);
}

TRunController::TRunController(TAppCore& ACore)
    : core_(ACore), taskMgr_(std::make_unique<TTaskManager>()) {
  taskMgr_->SetOnProgress([this](TCustomTaskManager*, TProgressInfo* info) {
    Guard([&] { HandleProgress(*info); });  // delivered on the core's thread
  });
  taskMgr_->SetOnTerminate([this](TCustomTaskManager*, const TTerminateInfo& info) {
    // Arrives on a thread of its own; the work is done on the core's thread, in the order in
    // which the notifications arrived, and only for the run it was raised in.
    TTerminateInfo copy = info;
    const int run = notifyRun_;
    auto handle = [this, copy, run] {
      if (detached_)
        return;
      if (run != acceptRun_) {
        core_.AppendLog(
            QString("***Termination of task %1 of an earlier run ignored").arg(copy.TaskIndex));
        return;
      }
      Guard([&] { HandleTerminate(copy); });
    };
    if (IsMainThread())
      handle();
    else
      QMetaObject::invokeMethod(this, handle, Qt::QueuedConnection);
  });
}

TRunController::~TRunController() {
  taskMgr_->SetOnCustomHook(nullptr);
  taskMgr_->SetOnProgress(nullptr);
  taskMgr_->SetOnTerminate(nullptr);
  taskMgr_.reset();  // stops and waits for a run still going
}

void TRunController::Guard(const std::function<void()>& AWork) {
  try {
    AWork();
  } catch (const std::exception& e) {
    core_.ReportError(QString::fromUtf8(e.what()));
  } catch (...) {
    core_.ReportError("unknown error");
  }
}

void TRunController::Detach() {
  detached_ = true;
  taskMgr_->SetOnCustomHook(nullptr);
  taskMgr_->SetOnProgress(nullptr);
  taskMgr_->SetOnTerminate(nullptr);
  taskMgr_->Stop(true);
}

int TRunController::RowOfTask(int ATaskIndex) const {
  return ATaskIndex >= 0 && ATaskIndex < static_cast<int>(taskRowIds_.size())
             ? core_.List().RowOfId(taskRowIds_[ATaskIndex])
             : -1;
}

QString TRunController::RowError(int ARow) const {
  if (ARow < 0 || ARow >= core_.List().Count())
    return {};
  const TRowStatus& status = core_.List().Row(ARow).Status;
  return status.State == TRowState::Failed ? status.Error : QString();
}

void TRunController::ConvertRowAgain(int ARow) {
  TConversionList& list = core_.List();
  if (ARow < 0 || ARow >= list.Count())
    return;
  for (int c : {fcProgress, fcFPS, fcCurrentTime, fcCurrentSize})
    list.SetText(ARow, c, QString());
  list.SetStatus(ARow, TRowStatus{});
  // Its earlier output stays: the new one takes a free name (unless overwriting is chosen).
  core_.Adder().FreeOutputName(ARow);
}

// ---- the start ----------------------------------------------------------------------------

bool TRunController::ConvertedBefore(const TRowStatus& AStatus) {
  return AStatus.Kept || AStatus.State == TRowState::Finished;
}

TRunController::TStartResult TRunController::Start() {
  const TConversionList& list = core_.List();
  // Nothing to convert, or the last run has not ended yet (its stop is still waiting).
  if (list.Count() == 0 || stopping_ || core_.Adder().Adding() ||
      (taskMgr_->Working() && !taskMgr_->Terminated()))
    return srBusy;
  // Rows converted by an earlier run (of this program or before it last started) are not
  // converted again, rows whose input is gone cannot be: a list of nothing else starts no run.
  bool anything = false;
  for (int row = 0; row < list.Count() && !anything; ++row)
    anything = !ConvertedBefore(list.Row(row).Status) && core_.RowMissingInput(row).isEmpty();
  if (!anything) {
    core_.AppendLog(
        "***Nothing to convert: every row was converted before or its input is missing");
    return srNothing;
  }
  const int priority = core_.Settings().ThreadPriority;
  taskMgr_->SetThreadPriority(kPriorities[priority >= 0 && priority <= 3 ? priority : 3]);
  acceptRun_ = 0;  // notifications of an earlier run still queued belong to no run now
  ForgetTargets();
  targetResults_.clear();
  BuildTasks();
  acceptRun_ = notifyRun_ = ++runCounter_;
  started_ = true;
  runEnded_ = false;
  std::vector<int64_t> durations;
  for (int t = 0; t < taskMgr_->TasksCount(); ++t) {
    TMediaProbe* probe = taskMgr_->MediaProbes(t, 0);
    durations.push_back(probe ? probe->FileStreamInfo().Duration : -1);
  }
  status_.Start(durations);
  emit RunStarting();
  const int threads = core_.Settings().ThreadCount;
  taskMgr_->Start(threads >= 1 && threads <= kMaxThreadCount ? threads : 1);
  return srStarted;
}

void TRunController::BuildTasks() {
  TTaskManager& mgr = *taskMgr_;
  TConversionList& list = core_.List();
  mgr.ClearTasks();
  taskRowIds_.clear();
  taskFiles_.clear();
  resumedRowIds_.clear();
  core_.Adder().ForgetPromisedNames();  // sub-folders may have changed with the rows
  for (int row = 0; row < list.Count(); ++row) {
    if (!RowTakesPart(row))
      continue;
    TInputOptions& io = list.MutableRow(row).IO;
    TOutputOptions& oo = list.MutableRow(row).OO;
    QString error;
    const QString output = PrepareRowRecord(row, io, oo, error);
    TSubtitlePlan subtitles;
    TEditPlan plan;
    const int t = error.isEmpty() ? PlanRowTask(row, io, oo, subtitles, plan, error) : -1;
    if (t < 0) {
      if (error.isEmpty())
        error = Q(mgr.LastErrMsg());
      core_.AppendLogEntry("***File open error: " + error);
      list.SetText(row, fcProgress, "N/A");
      list.SetStatus(row, TRowStatus{TRowState::Failed, error, false});
      continue;
    }
    const TRowSource& source = list.Row(row).Source;
    taskRowIds_.push_back(list.Row(row).Id);
    taskFiles_.push_back({source.Joined() ? source.Inputs : QStringList{Q(io.FileName)}, output,
                          PartLength(t, source)});
    // The streams that already are what the row asks for are copied (planned on the record
    // as the format and options make it, before a join brings it to the first input's values).
    const TCopyPlan copies = PlanRowCopy(row, t, oo);
    PrepareRowOutput(row, t, oo);
    // The edits go to the task's copy of the record: the row keeps its own as it was.
    TOutputOptions edited = oo;
    ApplySubtitlePlan(subtitles, edited);
    ApplyEditPlan(plan, edited);
    ApplyCopyPlan(copies, edited);
    if (IsTargetRow(row))
      ApplyTargetStep(row, edited);
    if (!mgr.SetOutputFile(t, edited.FileName, &edited)) {
      // The task stays, so tasks and rows keep their order; started without an output it ends
      // at once with its error.
      core_.AppendLogEntry("***Cannot do convert, error: " + Q(mgr.LastErrMsg()));
    }
  }
  core_.ReportFoldersNotMade();
}

bool TRunController::RowTakesPart(int ARow) {
  TConversionList& list = core_.List();
  // A run that follows another of the same start takes the next steps of target rows only.
  if (followUpRun_ && !followUp_.contains(list.Row(ARow).Id))
    return false;
  // A row converted by an earlier run stays as it is (until its format, options or edits
  // change, or it is to be converted again); a row whose input is gone is passed by.
  if (ConvertedBefore(list.Row(ARow).Status)) {
    core_.AppendLog("***Converted before, passed by: " + list.Row(ARow).Caption);
    return false;
  }
  if (const QString gone = core_.RowMissingInput(ARow); !gone.isEmpty()) {
    core_.AppendLog("***Input file not found, passed by: " + gone);
    list.SetText(ARow, fcProgress, QCoreApplication::translate("TForm1", "文件不存在"));
    list.SetStatus(ARow, TRowStatus{TRowState::Missing, {}, false});
    return false;
  }
  // A mark of the last state leaves with it: the input found again, a kept error.
  const TRowStatus& last = list.Row(ARow).Status;
  if (last.State == TRowState::Missing ||
      (last.State == TRowState::Failed && list.Row(ARow).Progress.Percent == last.Error))
    list.SetText(ARow, fcProgress, QString());
  list.SetStatus(ARow, TRowStatus{});
  return true;
}

QString TRunController::PrepareRowRecord(int ARow, TInputOptions& AIO, TOutputOptions& AOO,
                                         QString& AError) {
  TConversionList& list = core_.List();
  AIO.FileName = S(core_.RowPreviewFile(ARow));
  const QStringList texts = RowTexts(list.Row(ARow));
  TRowTexts columns;
  for (int c = 0; c < fcColumnCount; ++c)
    columns[c] = S(texts[c]);
  UpdateOutputRecordFromColumns(columns, AOO);
  // The settings' choice of the moment; each task decides at its start which encoder it gets.
  AOO.PreferHardwareEncoder = core_.Settings().HardwareEncode &&
                              HardwareEncodingAllowed(DecodeFormatCode(columns[fcFormatCode]));
  // The folder may have changed since the row was given its name, files have come and gone:
  // its output must replace no file but as the settings allow, and never its own input.
  core_.Adder().FreeOutputName(ARow);
  const QString output = core_.RowOutputPath(ARow);
  AOO.FileName = S(output);
  // A row of a folder tree goes to its sub-folder of the output folder, made now.
  if (output.isEmpty())
    AError = "not a file name inside the output folder: " + list.Row(ARow).OutputName;
  else if (!list.Row(ARow).Source.SubFolder.isEmpty() &&
           !core_.MakeOutputFolder(QFileInfo(output).path()))
    AError = "cannot make the folder " + QFileInfo(output).path();
  // Written through a work folder beside the output: a stopped or interrupted row continues
  // at the next start where its work ended. Either way the output appears whole and read back,
  // or not at all.
  AOO.Resumable = resumableWriting_;
  AOO.WholeOrNothing = true;
  return output;
}

int TRunController::PlanRowTask(int ARow, TInputOptions& AIO, const TOutputOptions& AOO,
                                TSubtitlePlan& ASubtitles, TEditPlan& APlan, QString& AError) {
  TTaskManager& mgr = *taskMgr_;
  const int t = AddRowTask(ARow, AIO);
  if (t < 0)
    return -1;
  // A part that starts at or after the input's end would make an output of nothing.
  const TRowSource& source = core_.List().Row(ARow).Source;
  TMediaProbe* probe = mgr.MediaProbes(t, 0);
  const int64_t duration = probe ? probe->FileStreamInfo().Duration : -1;
  if (!source.Joined() && source.TrimStart > 0 && duration > 0 && source.TrimStart >= duration) {
    AError = QCoreApplication::translate("TForm1", "剪辑的开始时间 %1 超出了文件的长度 %2")
                 .arg(Q(DurationText(source.TrimStart)), Q(DurationText(duration)));
    mgr.RemoveTask(t);  // the last task: the others keep their order
    return -1;
  }
  // The row's subtitles, then its other edits, planned on what the probe found in its (first)
  // input. A burned subtitle is drawn after the watermark and before the format's own filters
  // (a GIF's palette comes last).
  bool planned = !IsTargetRow(ARow) || PlanTarget(ARow, t, AOO, AError);
  planned = planned && AddRowSubtitles(ARow, t, AOO, ASubtitles, AError);
  if (planned) {
    std::string formatFilters = ASubtitles.VideoFilter.toStdString();
    if (!AOO.VideoFilters.empty())
      formatFilters += (formatFilters.empty() ? "" : ",") + AOO.VideoFilters;
    ASubtitles.VideoFilter.clear();
    APlan = PlanEdits(RunEditsOf(core_.List().Row(ARow)), InputFactsOf(mgr.MediaProbes(t, 0)),
                      formatFilters);
    AError = APlan.Error;
    planned = APlan.Error.isEmpty();
  }
  if (!planned) {
    mgr.RemoveTask(t);  // the last task: the others keep their order
    return -1;
  }
  return t;
}

int TRunController::AddRowTask(int ARow, TInputOptions& AIO) {
  const TRowSource& source = core_.List().Row(ARow).Source;
  AIO.TimeStart = source.TrimStart > 0 ? source.TrimStart : NoTimeStamp;
  const int t = taskMgr_->AddTask(AIO.FileName, &AIO);
  if (t < 0 || !source.Joined())
    return t;
  for (qsizetype i = 1; i < source.Inputs.size(); ++i) {
    TInputOptions next;
    next.Reset();
    if (!taskMgr_->AddInputFile(t, S(source.Inputs[i]), &next)) {
      taskMgr_->RemoveTask(t);  // the last task: the others keep their order
      return -1;
    }
  }
  return t;
}

bool TRunController::AddRowSubtitles(int ARow, int ATask, const TOutputOptions& AOO,
                                     TSubtitlePlan& APlan, QString& AError) {
  const TConversionRow& row = core_.List().Row(ARow);
  const TRowEdits& edits = row.Edits;
  if (row.Source.Joined()) {
    if (edits.SubtitleMode != TSubtitleMode::None)
      core_.AppendLog("***Subtitles: not for joined files, passed by: " + row.Caption);
    return true;
  }
  TSubtitleFacts facts;
  TMediaProbe* probe = taskMgr_->MediaProbes(ATask, 0);
  ReadSubtitleFacts(probe ? probe->FileHandle() : nullptr, facts);
  facts.HasPictures = !AOO.DisableVideo && probe && probe->VideoStreamCount() > 0;
  facts.InputFile = core_.RowPreviewFile(ARow);
  facts.OutputFormat = Q(AOO.FileFormat);
  facts.OutputFile = Q(AOO.FileName);
  facts.TrimStart = std::max<int64_t>(row.Source.TrimStart, 0);
  const QString& file = edits.SubtitleFile;
  TRowEdits planned = edits;
  if (edits.SubtitleMode != TSubtitleMode::None && !file.isEmpty()) {
    if (!QFileInfo(file).isFile()) {
      AError = "subtitle file not found: " + file;
      return false;
    }
    // UTF-16 text goes to the library as a UTF-8 copy.
    planned.SubtitleFile =
        ReadableSubtitleFile(file, QDir::tempPath() + "/varnosk-subtitles", AError);
    if (planned.SubtitleFile.isEmpty())
      return false;
    facts.FileCharset = SubtitleFileCharset(planned.SubtitleFile);
  }
  if (edits.SubtitleMode == TSubtitleMode::Burn) {
    static const QString font = ChineseFontFamily();
    facts.FontFamily = font;
  }
  APlan = PlanSubtitles(planned, facts);
  if (!APlan.Note.isEmpty())
    core_.AppendLog(APlan.Note + ": " + row.Caption);
  else if (edits.SubtitleMode == TSubtitleMode::None && !facts.Tracks.isEmpty() &&
           SubtitleHolderOf(facts.OutputFormat, facts.OutputFile) == TSubtitleHolder::None)
    core_.AppendLog("***Subtitles not kept: the output format holds no subtitles: " + row.Caption);
  if (APlan.InputFile.isEmpty())
    return true;
  TInputOptions input;
  input.Reset();
  ApplySubtitlePlan(APlan, input);
  if (!taskMgr_->AddInputFile(ATask, input.FileName, &input)) {
    AError = "cannot open the subtitle file " + file + ": " + Q(taskMgr_->LastErrMsg());
    return false;
  }
  return true;
}

TCopyPlan TRunController::PlanRowCopy(int ARow, int ATask, const TOutputOptions& AOO) {
  TConversionList& list = core_.List();
  const TConversionRow& row = list.Row(ARow);
  // The input is read again: it may have changed since it was added.
  TMediaProbe* first = taskMgr_->MediaProbes(ATask, 0);
  QList<AVFormatContext*> others;
  for (qsizetype i = 1; row.Source.Joined() && i < row.Source.Inputs.size(); ++i) {
    TMediaProbe* probe = taskMgr_->MediaProbes(ATask, static_cast<int>(i));
    others << (probe ? probe->FileHandle() : nullptr);
  }
  list.MutableRow(ARow).CopyFacts = ReadCopyFacts(first ? first->FileHandle() : nullptr, others);
  const bool watched = taskMgr_->Preview() || taskMgr_->PreviewBitmap();
  const TCopyPlan plan = ::PlanRowCopy(row, AOO, AOO.FileName, watched);
  if (plan.Video.Present || plan.Audio.Present)
    core_.AppendLog("***Streams of " + row.Caption + ": " + CopyPlanLogText(plan));
  return plan;
}

void TRunController::PrepareRowOutput(int ARow, int ATask, TOutputOptions& AOO) {
  const TRowSource& source = core_.List().Row(ARow).Source;
  AOO.TimeLength =
      source.TrimEnd >= 0 ? source.TrimEnd - std::max<int64_t>(source.TrimStart, 0) : NoTimeStamp;
  AOO.Join = source.Joined();
  if (AOO.Join)
    if (TMediaProbe* first = taskMgr_->MediaProbes(ATask, 0))
      KeepFirstInputFormat(*first, AOO);
}

// ---- the run's events ---------------------------------------------------------------------

void TRunController::HandleProgress(const TProgressInfo& AProgressInfo) {
  TConversionList& list = core_.List();
  const int task = AProgressInfo.TaskIndex;
  const int row = RowOfTask(task);
  if (row < 0)
    return;
  // A step of a target row shows the row's whole work.
  TProgressInfo shown = AProgressInfo;
  if (IsTargetRow(row) && shown.TotalDuration > 0)
    shown.CurrentDuration = TargetProgress(row, shown.CurrentDuration, shown.TotalDuration);
  list.SetText(row, fcProgress,
               shown.TotalDuration > 0
                   ? QString::number(shown.CurrentDuration * 100 / shown.TotalDuration) + "%"
                   : QString("N/A"));
  if (AProgressInfo.FPS > 0)
    list.SetText(row, fcFPS, QString::number(AProgressInfo.FPS));
  list.SetText(row, fcCurrentTime, SecToDate(AProgressInfo.CurrentDuration / 1000000));
  list.SetText(row, fcCurrentSize, SizeToMBText(AProgressInfo.CurrentSize));
  const quint64 id = list.Row(row).Id;
  if (AProgressInfo.ResumedFrom >= 0 && !resumedRowIds_.contains(id)) {
    resumedRowIds_.insert(id);
    core_.AppendLog("***" + list.Row(row).Caption + ": " +
                    QCoreApplication::translate("TForm1", "从 %1 继续")
                        .arg(SecToDate(AProgressInfo.ResumedFrom / 1000000)));
  }
  if (list.Row(row).Status.State == TRowState::Ready)
    list.SetStatus(row, TRowStatus{TRowState::Converting, {}, false});
  status_.Progress(task, shown.CurrentDuration, shown.TotalDuration,
                   std::max<int64_t>(0, AProgressInfo.ResumedFrom));
  list.SetNote(row, QCoreApplication::translate("TForm1", "速度 %1 倍速，剩余时间 %2")
                        .arg(TRunStatus::SpeedText(status_.TaskSpeed(task)),
                             TRunStatus::TimeText(status_.TaskSecondsLeft(task))));
  emit RowProgress(row, shown);
}

void TRunController::HandleTerminate(const TTerminateInfo& ATerminated) {
  TConversionList& list = core_.List();
  TTerminateInfo ATerminateInfo = ATerminated;
  const int task = ATerminateInfo.TaskIndex;
  const int row = RowOfTask(task);
  // The row goes on in the next run; its task's figures are taken on by the next step's (an
  // ended task would count in full meanwhile).
  if (task >= 0 && row >= 0 && IsTargetRow(row) && TargetStepEnded(row, ATerminateInfo))
    return;
  if (task < 0 && !followUp_.isEmpty() && !stopping_ && !core_.Closing() && !detached_) {
    QMetaObject::invokeMethod(
        this, [this] { Guard([this] { StartFollowUp(); }); }, Qt::QueuedConnection);
    return;
  }
  if (task >= 0) {
    QString warning;
    if (ATerminateInfo.Finished) {
      list.SetText(row, fcProgress, "100%");
      KeepInputTime(task);
      warning = ShortOutputWarning(task, ATerminateInfo.OutputDuration);
      if (!warning.isEmpty() && row >= 0)
        core_.AppendLog("***" + list.Row(row).Caption + ": " + warning);
    }
    // The row's state: finished, failed with its error, or (stopped) to be converted again.
    if (row >= 0)
      list.SetStatus(row, ATerminateInfo.Finished
                              ? TRowStatus{TRowState::Finished, {}, false, warning}
                          : ATerminateInfo.Exception
                              ? TRowStatus{TRowState::Failed, Q(ATerminateInfo.ExceptionMsg), false}
                              : TRowStatus{});
    status_.Ended(task, row >= 0 && list.Row(row).Status.State == TRowState::Finished);
    list.SetNote(row, QString());
    emit TaskEnded(task);
  } else {
    runEnded_ = true;
    ForgetTargets();
    for (int t = 0; t < taskMgr_->TasksCount(); ++t)
      list.SetNote(RowOfTask(t), QString());
    emit Ended(CompletionActionOf(core_.Settings().AfterDone, core_.Closing()));
  }
  if (ATerminateInfo.Exception)
    emit TaskFailed(Q(ATerminateInfo.ExceptionMsg));
  if (row >= 0)
    emit RowEnded(row);
}

int64_t TRunController::PartLength(int ATask, const TRowSource& ASource) {
  // The inputs' length as their containers declare it (not one estimated from the bit rate),
  // the sum of a joined row's.
  int64_t declared = 0;
  const int inputs = ASource.Joined() ? static_cast<int>(ASource.Inputs.size()) : 1;
  for (int i = 0; i < inputs && declared >= 0; ++i) {
    const TMediaProbe* probe = taskMgr_->MediaProbes(ATask, i);
    const AVFormatContext* file = probe ? probe->FileHandle() : nullptr;
    declared = file && file->duration != AV_NOPTS_VALUE && file->duration > 0 &&
                       file->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE
                   ? declared + file->duration
                   : -1;
  }
  // A trim's end past the input's is the input's.
  int64_t end = declared;
  if (ASource.TrimEnd >= 0)
    end = declared >= 0 ? std::min(ASource.TrimEnd, declared) : ASource.TrimEnd;
  return end >= 0 ? std::max<int64_t>(end - std::max<int64_t>(ASource.TrimStart, 0), 0) : -1;
}

QString TRunController::ShortOutputWarning(int ATaskIndex, int64_t AOutputDuration) const {
  if (ATaskIndex < 0 || ATaskIndex >= static_cast<int>(taskFiles_.size()) || AOutputDuration < 0)
    return {};
  const int64_t part = taskFiles_[ATaskIndex].Part;
  if (part <= 0 || !ClearlyShort(AOutputDuration, part))
    return {};
  return QCoreApplication::translate("TForm1", "只读到 %1，应为 %2，输入文件可能不完整")
      .arg(PreciseTimeText(AOutputDuration), PreciseTimeText(part));
}

void TRunController::KeepInputTime(int ATaskIndex) {
  if (!core_.Settings().KeepFileTime || ATaskIndex < 0 ||
      ATaskIndex >= static_cast<int>(taskFiles_.size()))
    return;
  const TTaskFiles& files = taskFiles_[ATaskIndex];
  QString error;
  if (!TakeModificationTime(files.Inputs, files.Output, error))
    core_.AppendLog("***Cannot keep the modification time: " + error);
}

// ---- stop, pause, resume ------------------------------------------------------------------

void TRunController::Stop() {
  if (stopping_ || runEnded_)
    return;
  stopping_ = true;
  emit StopBegun();
  taskMgr_->Stop(true);
  // The notifications of the stopped tasks and of the run's end come on threads of their own
  // and queue their work here; handle them before returning, so the stop ends in the run-ended
  // state as a run that ended by itself does. A closing core ends the wait.
  QDeadlineTimer deadline(30000);
  while (!runEnded_ && !core_.Closing() && taskMgr_->Working() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  stopping_ = false;
}

void TRunController::Pause() {
  taskMgr_->Pause();
  status_.SetPaused(true);
}

void TRunController::Resume() {
  taskMgr_->Resume();
  status_.SetPaused(false);
}
