// The window over the core: its rows, log, add walks and runs shown; start, stop, pause,
// resume and the completion action.
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>

#include "app/file_list_model.h"
#include "app/main_window.h"
#include "media/base/ffutils.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

void TForm1::ShowWarning(const QString& text) { services_.showWarning(this, "Varnosk", text); }

// The core takes the folder first, then the field shows it, so the run's output folder and the
// edit field agree.
void TForm1::SetOutputFolderForRun(const QString& AFolder) {
  core_->SetOutputFolder(AFolder);
  Video_OutPut_Folder_Edit->setText(AFolder);
}

// Wires the core's signals to the window. Through the adder's choice source, every add reads the
// window's current category, format and option lists via CurrentChoice, so added rows take what
// the window shows at that moment.
void TForm1::ConnectCore() {
  TAppCore* core = core_.get();
  TAddController* adder = &core->Adder();
  TRunController* runner = &core->Runner();
  core->Adder().SetChoiceSource([this] { return CurrentChoice(); });
  // While closing_ is set, raised errors show no warning.
  connect(core, &TAppCore::ErrorRaised, this, [this](const QString& AText) {
    if (!closing_)
      Guard([&] { services_.showWarning(this, "Varnosk", AText); });
  });
  connect(core, &TAppCore::FoldersNotMade, this,
          Guarded([this](const QStringList& AFolders) { ReportFoldersNotMade(AFolders); }));
  // Notices go straight to the status line, unguarded, replacing whatever it said.
  connect(core, &TAppCore::Notice, lblStatus, &QLabel::setText);
  // Rows added (by an add, a join or the kept list) make a list to convert.
  connect(core, &TAppCore::RowsAdded, this, [this] { ApplyWorkTransition(wtFileAdded); });

  // These two come in pairs: AddWalkStarted saves the selection mode and status text that
  // AddWalkEnded puts back.
  connect(adder, &TAddController::WalkStarted, this, [this] { AddWalkStarted(); });
  connect(adder, &TAddController::WalkEnded, this, [this] { AddWalkEnded(); });
  // Progress overwrites the status line during the walk. AddWalkEnded then restores the text saved
  // at its start, and ShowAddResult writes the add's result after it.
  connect(adder, &TAddController::WalkProgress, this, [this](int ADone, int ACount) {
    lblStatus->setText(tr("正在添加文件：%1/%2").arg(ADone).arg(ACount));
  });
  // Each file the adder opens becomes the preview's file name, so the next OpenPreview plays the
  // last one opened.
  connect(adder, &TAddController::FileOpened, this,
          [this](const QString& APath) { T_Movie_PLayer_FileName = APath; });

  // A stop that has begun changes only the enabled state; the stopped transition comes from
  // btnStopClick once Stop returns.
  connect(runner, &TRunController::StopBegun, this, [this] { ApplyEnabledState(); });
  connect(runner, &TRunController::RunStarting, this, [this] {
    ApplyWorkTransition(wtRunStarted);
    ShowRunStatus();
  });
  // Each row's progress refreshes the whole status line and is passed on as the window's own
  // signal.
  connect(runner, &TRunController::RowProgress, this,
          [this](int ARow, const TProgressInfo& AProgressInfo) {
            ShowRunStatus();
            emit RowProgress(ARow, AProgressInfo);
          });
  connect(runner, &TRunController::TaskEnded, this, [this] { ShowRunStatus(); });
  // The order matters here. The final figures show first, then the run-ended state is applied, and
  // only then does the completion action run, so a shutdown comes last.
  connect(runner, &TRunController::Ended, this, Guarded([this](TCompletionAction AAction) {
            RunStatusFinished();
            ApplyWorkTransition(wtRunEnded);
            PerformCompletionAction(AAction);
          }));
  connect(runner, &TRunController::TaskFailed, this,
          Guarded([this](const QString& AMessage) { ShowWarning(AMessage); }));
  connect(runner, &TRunController::RowEnded, this, [this](int ARow) { emit RowEnded(ARow); });
}

void TForm1::ReportFoldersNotMade(const QStringList& AFolders) {
  services_.showWarning(this, tr("提示"), tr("无法创建输出目录：") + "\n" + AFolders.join("\n"));
}

// ---- the run ----------------------------------------------------------------------------

void TForm1::btnStartClick() {
  // srNothing means no row needed converting; other results leave the status to RunStarting.
  if (core_->Runner().Start() == TRunController::srNothing)
    lblStatus->setText(tr("没有需要转换的文件"));
}

void TForm1::btnStopClick() {
  TRunController& runner = core_->Runner();
  // A click while a stop is under way, or after the run has ended, does nothing.
  if (runner.Stopping() || runner.RunEnded())
    return;
  // The stop services the window while it waits: until the run has ended, Stop, Pause and
  // Resume are off and Start stays off, so nothing clicked meanwhile acts on the stopping run.
  // It ends in the run-ended state (and its completion action) as a run that ended by itself.
  runner.Stop();
  // Stop services events while it waits, so the window may be closing, or its list cleared, by the
  // time it returns.
  if (closing_)
    return;
  if (filesModel->rowCount() > 0)  // not cleared meanwhile
    ApplyWorkTransition(wtStopped);
  else
    ApplyEnabledState();
}

void TForm1::btnPauseClick() {
  if (core_->Runner().Stopping())
    return;
  // The state moves before the runner pauses; ShowRunStatus then adds the paused suffix from
  // s.Paused().
  ApplyWorkTransition(wtPaused);
  core_->Runner().Pause();
  ShowRunStatus();
}

void TForm1::btnResumeClick() {
  if (core_->Runner().Stopping())
    return;
  ApplyWorkTransition(wtResumed);
  core_->Runner().Resume();
  ShowRunStatus();
}

void TForm1::PerformCompletionAction(TCompletionAction AAction) {
  switch (AAction) {
    case TCompletionAction::OpenOutputFolder: OpenOutputFolder(); break;
    case TCompletionAction::ShutDown: ShutDownComputer(); break;
    case TCompletionAction::PlaySound: PlayDoneSound(); break;
    case TCompletionAction::Nothing: break;
  }
}

void TForm1::ShutDownComputer() {
  // With no power-off service set, the completion action does nothing.
  if (services_.powerOff)
    services_.powerOff();
}

void TForm1::PlayDoneSound() {
  const QString path = Q(DataFolder()) + "sounds/ring001.wav";
  // The sound plays only when the file exists and a player service is set; otherwise the run ends
  // silently.
  if (QFileInfo::exists(path) && services_.playSound)
    services_.playSound(path);
}

// ---- the run's figures --------------------------------------------------------------------

void TForm1::ShowRunStatus() {
  const TRunStatus& s = core_->Runner().Status();
  // For example, with 3 of 8 files done at 42%, the line reads "已完成 3/8 个文件，总进度 42%…", followed by
  // the speed and time left.
  QString text = tr("已完成 %1/%2 个文件，总进度 %3%，速度 %4 倍速，剩余时间 %5")
                     .arg(s.Done())
                     .arg(s.Total())
                     .arg(s.Percent())
                     .arg(TRunStatus::SpeedText(s.Speed()), TRunStatus::TimeText(s.SecondsLeft()));
  if (s.Paused())
    text += tr("（已暂停）");
  lblStatus->setText(text);
  // The title carries the total percent; RunStatusFinished sets it back to the plain name.
  setWindowTitle(QString("%1% - Varnosk").arg(s.Percent()));
}

void TForm1::RunStatusFinished() {
  const TRunStatus& s = core_->Runner().Status();
  lblStatus->setText(tr("已完成 %1/%2 个文件，用时 %3")
                         .arg(s.Done())
                         .arg(s.Total())
                         .arg(TRunStatus::TimeText(s.ElapsedSeconds())));
  setWindowTitle("Varnosk");
}
