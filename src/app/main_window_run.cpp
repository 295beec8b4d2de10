// The conversion run: building the tasks from the rows, progress and termination, stop, pause,
// resume and the completion action.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>

#include "app/core/list_texts.h"
#include "app/file_list_model.h"
#include "app/main_window.h"
#include "media/base/ffutils.h"
#include "presets/output_name.h"
#include "presets/output_record.h"
#include "settings/options_dialog.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

// The options dialog's priority codes (0 idle, 1 lowest, 2 lower, 3 normal).
constexpr TThreadPriority kPriorities[] = {tpIdle, tpLowest, tpLower, tpNormal};

bool SameFile(const QString& a, const QString& b) {
  const QFileInfo fa(a), fb(b);
  if (fa.exists() && fb.exists())
    return fa.canonicalFilePath() == fb.canonicalFilePath();
  return QDir::cleanPath(fa.absoluteFilePath()) == QDir::cleanPath(fb.absoluteFilePath());
}

}  // namespace

int TForm1::ThreadCountSetting() const {
  if (threadCountOverride_ > 0)
    return threadCountOverride_;
  return optionsDialog_ ? optionsDialog_->ThreadCount() : 1;
}

int TForm1::AfterDoneSetting() const {
  if (afterDoneOverride_ >= 0)
    return afterDoneOverride_;
  return optionsDialog_ ? optionsDialog_->AfterDone() : 3;
}

void TForm1::SetOutputFolderForRun(const QString& AFolder) {
  fileOutPutPath_ = AFolder;
  Video_OutPut_Folder_Edit->setText(AFolder);
}

void TForm1::ShowWarning(const QString& text) { services_.showWarning(this, "Varnosk", text); }

int TForm1::RowOfTask(int ATaskIndex) const {
  return ATaskIndex >= 0 && ATaskIndex < static_cast<int>(taskRowIds_.size())
             ? filesModel->RowOfId(taskRowIds_[ATaskIndex])
             : -1;
}

QString TForm1::RowError(int ARow) const {
  if (ARow < 0 || ARow >= filesModel->rowCount())
    return {};
  const TRowStatus& status = filesModel->Status(ARow);
  return status.State == TRowState::Failed ? status.Error : QString();
}

void TForm1::ConvertRowAgain(int ARow) {
  if (ARow < 0 || ARow >= filesModel->rowCount())
    return;
  for (int c : {fcProgress, fcFPS, fcCurrentTime, fcCurrentSize})
    filesModel->SetText(ARow, c, QString());
  filesModel->SetStatus(ARow, TRowStatus{});
}

void TForm1::ConnectTaskManager() {
  taskMgr_->SetOnProgress([this](TCustomTaskManager*, TProgressInfo* info) {
    Guard([&] { TaskMgrProgress(*info); });  // delivered on this thread
  });
  taskMgr_->SetOnTerminate([this](TCustomTaskManager*, const TTerminateInfo& info) {
    // Arrives on a thread of its own; the work is done on this window's thread, in the order
    // in which the notifications arrived, and only for the run it was raised in.
    TTerminateInfo copy = info;
    const int run = notifyRun_;
    auto handle = [this, copy, run] {
      if (run != acceptRun_) {
        AppendLog(
            QString("***Termination of task %1 of an earlier run ignored").arg(copy.TaskIndex));
        return;
      }
      Guard([&] { TaskMgrTerminate(copy); });
    };
    if (IsMainThread())
      handle();
    else
      QMetaObject::invokeMethod(this, handle, Qt::QueuedConnection);
  });
}

void TForm1::btnStartClick() {
  // Nothing to convert, or the last run has not ended yet (its stop is still waiting).
  if (filesModel->rowCount() == 0 || stopping_ || adding_ ||
      (TaskMgr().Working() && !TaskMgr().Terminated()))
    return;
  // Rows converted before the program last started are not converted again, rows whose input
  // is gone cannot be: a list of nothing else starts no run.
  bool anything = false;
  for (int row = 0; row < filesModel->rowCount() && !anything; ++row)
    anything = !filesModel->Status(row).Kept && RowMissingInput(row).isEmpty();
  if (!anything) {
    AppendLog("***Nothing to convert: every row was converted before or its input is missing");
    lblStatus->setText(tr("没有需要转换的文件"));
    return;
  }
  const int priority = optionsDialog_ ? optionsDialog_->ThreadPriority() : 3;
  TaskMgr().SetThreadPriority(kPriorities[priority >= 0 && priority <= 3 ? priority : 3]);
  acceptRun_ = 0;  // notifications of an earlier run still queued belong to no run now
  BuildTasks();
  acceptRun_ = notifyRun_ = ++runCounter_;
  runEnded_ = false;
  ApplyWorkTransition(wtRunStarted);
  RunStatusStarted();
  TaskMgr().Start(ThreadCountSetting());
}

void TForm1::BuildTasks() {
  TTaskManager& mgr = TaskMgr();
  mgr.ClearTasks();
  taskRowIds_.clear();
  taskFiles_.clear();
  uncreatableFolders_.clear();
  resumedRowIds_.clear();
  const bool preferHardware = optionsDialog_ && optionsDialog_->HardwareEncode();
  for (int row = 0; row < filesModel->rowCount(); ++row) {
    // A row converted before the program last started stays as it is; a row whose input is
    // gone is passed by.
    if (filesModel->Status(row).Kept) {
      AppendLog("***Converted before, passed by: " + filesModel->Text(row, fcInputFile));
      continue;
    }
    if (const QString gone = RowMissingInput(row); !gone.isEmpty()) {
      AppendLog("***Input file not found, passed by: " + gone);
      filesModel->SetText(row, fcProgress, tr("文件不存在"));
      filesModel->SetStatus(row, TRowStatus{TRowState::Missing, {}, false});
      continue;
    }
    // A mark of the last state leaves with it: the input found again, a kept error.
    const TRowStatus& last = filesModel->Status(row);
    if (last.State == TRowState::Missing ||
        (last.State == TRowState::Failed && filesModel->Text(row, fcProgress) == last.Error))
      filesModel->SetText(row, fcProgress, QString());
    filesModel->SetStatus(row, TRowStatus{});
    TInputOptions& io = IO1(row);
    TOutputOptions& oo = OO1(row);
    io.FileName = S(RowPreviewFile(row));
    TRowTexts columns;
    for (int c = 0; c < fcColumnCount; ++c)
      columns[c] = S(filesModel->Text(row, c));
    UpdateOutputRecordFromColumns(columns, oo);
    // The options dialog's live choice; each task decides at its start which encoder it gets.
    oo.PreferHardwareEncoder =
        preferHardware && HardwareEncodingAllowed(DecodeFormatCode(columns[fcFormatCode]));
    QString output = RowOutputPath(row);
    // The folder may have changed since the row was added, or the name been typed: an output
    // must never be the row's own input. Such a row takes the next free numbered name.
    if (!output.isEmpty() && SameFile(output, Q(io.FileName))) {
      const std::string ext = S("." + QFileInfo(output).suffix());
      output = Q(
          OutputFileName(S(QFileInfo(output).path()), S(output), ext, ocRename, OutputNameTaken()));
      filesModel->SetText(row, fcOutputFile, QFileInfo(output).fileName());
      AppendLog("***Output renamed, it was the input file itself: " + output);
    }
    oo.FileName = S(output);
    // A row of a folder tree goes to its sub-folder of the output folder, made now.
    QString error;
    if (output.isEmpty())
      error = "not a file name inside the output folder: " + filesModel->Text(row, fcOutputFile);
    else if (!filesModel->Source(row).SubFolder.isEmpty() &&
             !MakeOutputFolder(QFileInfo(output).path()))
      error = "cannot make the folder " + QFileInfo(output).path();
    // Written through a work folder beside the output: a stopped or interrupted row continues
    // at the next start where its work ended.
    oo.Resumable = resumableWriting_;
    const int t = error.isEmpty() ? AddRowTask(row, io) : -1;
    if (t < 0) {
      if (error.isEmpty())
        error = Q(mgr.LastErrMsg());
      AppendLog("");
      AppendLog("***File open error: " + error);
      AppendLog("");
      filesModel->SetText(row, fcProgress, "N/A");
      filesModel->SetStatus(row, TRowStatus{TRowState::Failed, error, false});
      continue;
    }
    taskRowIds_.push_back(filesModel->RowId(row));
    taskFiles_.push_back({filesModel->Source(row).Joined() ? filesModel->Source(row).Inputs
                                                           : QStringList{Q(io.FileName)},
                          output});
    PrepareRowOutput(row, t, oo);
    if (!mgr.SetOutputFile(t, oo.FileName, &oo)) {
      // The task stays, so tasks and rows keep their order; started without an output it ends
      // at once with its error.
      AppendLog("");
      AppendLog("***Cannot do convert, error: " + Q(mgr.LastErrMsg()));
      AppendLog("");
    }
  }
  ReportUncreatableFolders();
}

void TForm1::TaskMgrProgress(const TProgressInfo& AProgressInfo) {
  const int row = RowOfTask(AProgressInfo.TaskIndex);
  if (row < 0)
    return;
  filesModel->SetText(
      row, fcProgress,
      AProgressInfo.TotalDuration > 0
          ? QString::number(AProgressInfo.CurrentDuration * 100 / AProgressInfo.TotalDuration) + "%"
          : QString("N/A"));
  if (AProgressInfo.FPS > 0)
    filesModel->SetText(row, fcFPS, QString::number(AProgressInfo.FPS));
  filesModel->SetText(row, fcCurrentTime, SecToDate(AProgressInfo.CurrentDuration / 1000000));
  filesModel->SetText(row, fcCurrentSize, SizeToMBText(AProgressInfo.CurrentSize));
  if (AProgressInfo.ResumedFrom >= 0 && !resumedRowIds_.contains(filesModel->RowId(row))) {
    resumedRowIds_.insert(filesModel->RowId(row));
    AppendLog("***" + filesModel->Text(row, fcInputFile) + ": " +
              tr("从 %1 继续").arg(SecToDate(AProgressInfo.ResumedFrom / 1000000)));
  }
  if (filesModel->Status(row).State == TRowState::Ready)
    filesModel->SetStatus(row, TRowStatus{TRowState::Converting, {}, false});
  RunStatusProgress(AProgressInfo);
  emit RowProgress(row, AProgressInfo);
}

void TForm1::TaskMgrTerminate(const TTerminateInfo& ATerminateInfo) {
  const int row = RowOfTask(ATerminateInfo.TaskIndex);
  if (ATerminateInfo.TaskIndex >= 0) {
    if (ATerminateInfo.Finished) {
      filesModel->SetText(row, fcProgress, "100%");
      KeepInputTime(ATerminateInfo.TaskIndex);
    }
    // The row's state: finished, failed with its error, or (stopped) to be converted again.
    if (row >= 0)
      filesModel->SetStatus(
          row, ATerminateInfo.Finished ? TRowStatus{TRowState::Finished, {}, false}
               : ATerminateInfo.Exception
                   ? TRowStatus{TRowState::Failed, Q(ATerminateInfo.ExceptionMsg), false}
                   : TRowStatus{});
    RunStatusEnded(ATerminateInfo.TaskIndex);
  } else {
    runEnded_ = true;
    RunStatusFinished();
    ApplyWorkTransition(wtRunEnded);
    switch (AfterDoneSetting()) {
      case 0: OpenOutputFolder(); break;
      case 1: ShutDownComputer(); break;
      case 2: PlayDoneSound(); break;
      default: break;
    }
  }
  if (ATerminateInfo.Exception)
    ShowWarning(Q(ATerminateInfo.ExceptionMsg));
  if (row >= 0)
    emit RowEnded(row);
}

void TForm1::btnStopClick() {
  if (stopping_ || runEnded_)
    return;
  // The stop services the window while it waits: until the run has ended, Stop, Pause and
  // Resume are off and Start stays off, so nothing clicked meanwhile acts on the stopping run.
  stopping_ = true;
  ApplyEnabledState();
  TaskMgr().Stop(true);
  // The notifications of the stopped tasks and of the run's end come on threads of their own
  // and queue their work here; handle them before returning, so the stop ends in the run-ended
  // state (and its completion action) as a run that ended by itself does. Closing the window
  // meanwhile detaches them: the wait ends with it.
  QDeadlineTimer deadline(30000);
  while (!runEnded_ && !closing_ && TaskMgr().Working() && !deadline.hasExpired())
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  stopping_ = false;
  if (closing_)
    return;
  if (filesModel->rowCount() > 0)  // not cleared meanwhile
    ApplyWorkTransition(wtStopped);
  else
    ApplyEnabledState();
}

void TForm1::btnPauseClick() {
  if (stopping_)
    return;
  ApplyWorkTransition(wtPaused);
  TaskMgr().Pause();
  RunStatusPaused(true);
}

void TForm1::btnResumeClick() {
  if (stopping_)
    return;
  ApplyWorkTransition(wtResumed);
  TaskMgr().Resume();
  RunStatusPaused(false);
}

void TForm1::ShutDownComputer() {
  if (services_.powerOff)
    services_.powerOff();
}

void TForm1::PlayDoneSound() {
  const QString path = Q(DataFolder()) + "sounds/ring001.wav";
  if (QFileInfo::exists(path) && services_.playSound)
    services_.playSound(path);
}
