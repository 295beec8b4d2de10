// The file list: adding files, selecting, moving, removing, clearing and renaming rows.
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QThread>
#include <QTimer>
#include <QTreeView>

#include <exception>
#include <functional>
#include <utility>
#include <vector>

#include "app/core/list_texts.h"
#include "app/file_check.h"
#include "app/file_list_model.h"
#include "app/folder_tree.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "media/base/ffutils.h"
#include "media/probe/media_probe.h"
#include "presets/option_code.h"
#include "presets/output_record.h"
#include "settings/options_dialog.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

TInputOptions& TForm1::IO1(int ARow) { return filesModel->InputRecord(ARow); }
TOutputOptions& TForm1::OO1(int ARow) { return filesModel->OutputRecord(ARow); }

void TForm1::InitRowRecords() {
  // The records live with the rows; clearing the list empties them.
}

bool TForm1::PrepareAdd() {
  ResetParameterSet();
  TTaskManager& mgr = TaskMgr();
  if (!mgr.AVLibLoaded() && !mgr.LoadAVLib(ExeFolder() + "LibAV")) {
    AppendLog(Q(mgr.LastErrMsg()));
    return false;
  }
  return true;
}

TForm1::TAddResult TForm1::AddFileRow(const QString& APath, const QString& ASubFolder) {
  TFileCheck check;
  check.Path = APath;
  check.SubFolder = ASubFolder;
  CheckFile(check, TaskMgr().MediaProbe(), TaskMgr());
  return CommitFileRow(check);
}

TForm1::TAddResult TForm1::CommitFileRow(TFileCheck& ACheck) {
  TTaskManager& mgr = TaskMgr();
  // What the check raised off this thread goes first, where checking here would have put it.
  for (const QString& line : std::exchange(ACheck.LogLines, {}))
    AppendLog(line);
  if (ACheck.Thrown)
    std::rethrow_exception(std::exchange(ACheck.Thrown, nullptr));
  const QString& path = ACheck.Path;
  switch (ACheck.Outcome) {
    // Only regular files: opening a FIFO, a socket or a device would block the window or read
    // without end.
    case TFileCheck::coAbsent:
    case TFileCheck::coNotRegular:
      AppendLog("");
      AppendLog("***File load error: " + path + ": not a regular file");
      AppendLog("");
      return arSkipped;
    case TFileCheck::coLoadError:  // 1. the probe
      AppendLog("");
      AppendLog("***File load error: " + ACheck.Error);
      AppendLog("");
      return arSkipped;
    case TFileCheck::coOpenError:  // 2.-3. the file's task
      params_.Video_AddFileName = S(path);
      AppendLog("");
      AppendLog("***File open error: " + ACheck.Error);
      AppendLog("");
      return arFailed;
    case TFileCheck::coOpened: break;
  }
  // The sub-folder of the output folder the output keeps: made now, since the output must open.
  const QString& subFolder = ACheck.SubFolder;
  if (!subFolder.isEmpty() && !MakeOutputFolder(Video_OutPut_Folder_Edit->text() + "/" + subFolder))
    return arSkipped;
  params_.Video_AddFileName = S(path);
  const int t = mgr.AddPreparedTask(std::move(ACheck.Task));
  const TInputOptions& io = ACheck.Input;
  // 4. What the file holds.
  AppendLog("");
  AppendLog(ACheck.InfoText);
  T_Movie_PLayer_FileName = path;
  // 5.-7. Its output record; the output must open.
  TOutputOptions oo;
  if (!OpenAddedOutput(t, oo, false, subFolder))
    return arFailed;
  // 8.-9. The row with its records.
  TRowSource source;
  source.Duration = ACheck.Duration;
  source.SubFolder = subFolder;
  filesModel->AppendRow(AddedRowTexts(t, Q(io.FileName), source.Duration, ACheck.FileSize, oo), io,
                        oo, source);
  // 10.
  ApplyWorkTransition(wtFileAdded);
  AppendLog("");
  AppendLog("***Can do convert.");
  AppendLog("");
  return arSuccess;
}

bool TForm1::OpenAddedOutput(int ATask, TOutputOptions& AOO, bool AJoin,
                             const QString& ASubFolder) {
  TTaskManager& mgr = TaskMgr();
  AOO.Reset();
  ApplyParameterSet(ASubFolder);
  ReadOptionChoices();
  FillOutputRecord(params_, AOO);
  // The output must open, with the record as the run will hand it on.
  TOutputOptions trial = AOO;
  trial.Join = AJoin;
  ApplyFormatSettings(DecodeFormatCode(params_.Video_FormatCode), trial);
  trial.Resumable = true;  // as the run writes it: checked, but nothing made under its name
  const bool opened = !params_.Video_OutPutFileName.empty() &&
                      mgr.SetOutputFile(ATask, params_.Video_OutPutFileName, &trial);
  AOO.FileName = trial.FileName;
  if (!opened) {
    mgr.RemoveTask(ATask);
    AppendLog("");
    AppendLog("***Cannot do convert, error: " + (params_.Video_OutPutFileName.empty()
                                                     ? QString("no free output file name")
                                                     : Q(mgr.LastErrMsg())));
    AppendLog("");
  }
  return opened;
}

QStringList TForm1::AddedRowTexts(int ATask, const QString& ACaption, int64_t ADuration,
                                  int64_t ASize, const TOutputOptions& AOO) {
  QStringList texts;
  for (int c = 0; c < fcColumnCount; ++c)
    texts << QString();
  texts[fcInputFile] = ACaption;
  texts[fcDuration] = DurationColumnText(ADuration);
  texts[fcSize] = SizeToMBText(ASize);
  texts[fcOutputFile] = Q(FileNamePart(AOO.FileName));
  texts[fcTaskNumber] = QString::number(ATask + 1);
  texts[fcFormatCode] = QString::number(FormatCode(CategoryIndex(), FormatIndex()));
  TOptionIndexes indexes;
  for (int l = 0; l < kOptionListCount; ++l)
    indexes[l] = OptionListControl(static_cast<TOptionList>(l))->currentIndex();
  texts[fcOptionCode] = Q(EncodeOptionCode(indexes));
  TRowTexts columns;
  WriteAddedRowColumns(AOO, columns);
  for (int c = fcVideoCodec; c <= fcNormType; ++c)
    texts[c] = Q(columns[c]);
  // "No video", target and norm as the parameter set has them: left empty, a run would hand
  // DisableVideo False on, and a sound format made from a video would carry a picture stream.
  for (const TColumnText& cell : ParameterColumnTexts(params_))
    if (cell.Column >= fcNoVideo)
      texts[cell.Column] = Q(cell.Text);
  return texts;
}

int TForm1::AddThreadCount() const {
  return addThreads_ >= 0 ? addThreads_ : std::max(2, QThread::idealThreadCount());
}

bool TForm1::CanAdd() const { return workState_.Enabled(wgAdd) && !adding_; }

bool TForm1::AddFileRows(const QStringList& APaths, bool AStopIfAbsent,
                         const QStringList& ASubFolders) {
  if (APaths.size() < 2 || adding_)
    return AddFileRowsHere(APaths, AStopIfAbsent, ASubFolders);
  // While the walk goes on, the window answers; nothing may change what it adds to: the add,
  // list and run commands and the output choices are off, and the rows cannot be selected (a
  // selected row takes the parameter set of every file added).
  adding_ = true;
  ApplyEnabledState();
  const auto selectionMode = lvFiles->selectionMode();
  lvFiles->setSelectionMode(QAbstractItemView::NoSelection);
  const QString status = lblStatus->text();
  bool passed = false;
  std::exception_ptr error;
  try {
    passed = AddThreadCount() > 0 ? AddFileRowsInParallel(APaths, AStopIfAbsent, ASubFolders)
                                  : AddFileRowsHere(APaths, AStopIfAbsent, ASubFolders);
  } catch (...) {
    error = std::current_exception();
  }
  lvFiles->setSelectionMode(selectionMode);
  lblStatus->setText(status);
  adding_ = false;
  ApplyEnabledState();
  emit AddEnded();
  if (error)
    std::rethrow_exception(error);
  return passed && !closing_;
}

bool TForm1::AddFileRowsHere(const QStringList& APaths, bool AStopIfAbsent,
                             const QStringList& ASubFolders) {
  for (qsizetype i = 0; i < APaths.size(); ++i) {
    if (closing_ || (AStopIfAbsent && !QFileInfo::exists(APaths[i])))
      return false;
    if (AddFileRow(APaths[i], ASubFolders.value(i)) == arFailed)
      return false;
    if (adding_)
      lblStatus->setText(tr("正在添加文件：%1/%2").arg(i + 1).arg(APaths.size()));
  }
  return true;
}

bool TForm1::AddFileRowsInParallel(const QStringList& APaths, bool AStopIfAbsent,
                                   const QStringList& ASubFolders) {
  const size_t count = static_cast<size_t>(APaths.size());
  std::vector<TFileCheck> checks(count);
  for (size_t i = 0; i < count; ++i) {
    checks[i].Path = APaths[static_cast<qsizetype>(i)];
    checks[i].SubFolder = ASubFolders.value(static_cast<qsizetype>(i));
  }

  size_t next = 0;  // the next check to list
  bool passed = true;
  bool ended = false;
  std::exception_ptr error;
  QEventLoop loop;
  QObject context;  // the queued calls below go with it
  bool listing = false;
  std::function<void()> listReady = [&] {
    // Lists the checks that are complete, in order, for a short slice of time at most, so the
    // window answers between slices. Not again inside itself (a wait in a listing serves the
    // window).
    if (ended || listing)
      return;
    listing = true;
    QElapsedTimer slice;
    slice.start();
    while (!ended && next < count && checkPool_->Ready(next) && slice.elapsed() < 15) {
      TFileCheck& check = checks[next];
      ++next;
      TAddResult result = arSkipped;
      if (AStopIfAbsent && check.Outcome == TFileCheck::coAbsent) {
        result = arFailed;
      } else {
        try {
          result = CommitFileRow(check);
        } catch (...) {
          error = std::current_exception();
          result = arFailed;
        }
      }
      check = TFileCheck();  // the task went to the list, or is freed here
      if (result == arFailed) {
        passed = false;
        ended = true;
      }
    }
    listing = false;
    if (next == count)
      ended = true;
    lblStatus->setText(tr("正在添加文件：%1/%2").arg(next).arg(count));
    if (ended)
      loop.quit();
    else if (checkPool_->Ready(next))
      QMetaObject::invokeMethod(
          &context, [&] { listReady(); }, Qt::QueuedConnection);
  };
  {
    TFileCheckPool pool(TaskMgr(), checks, AddThreadCount(), [&context, &listReady] {
      QMetaObject::invokeMethod(
          &context, [&listReady] { listReady(); }, Qt::QueuedConnection);
    });
    checkPool_ = &pool;
    addLoop_ = &loop;
    lblStatus->setText(tr("正在添加文件：%1/%2").arg(0).arg(count));
    if (!closing_)
      loop.exec();
    addLoop_ = nullptr;
    ended = true;  // a close ended the wait: nothing more is listed
    pool.Cancel();
    // ~pool waits for the checks under way; what they opened is freed with the list below.
  }
  checkPool_ = nullptr;
  checks.clear();
  if (error)
    std::rethrow_exception(error);
  return passed;
}

void TForm1::SelectRow(int ARow) {
  if (ARow < 0 || ARow >= filesModel->rowCount())
    return;
  lvFiles->selectionModel()->select(
      filesModel->index(ARow, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  lvFiles->setCurrentIndex(filesModel->index(ARow, 0));
}

void TForm1::btnAddClick() {
  if (!PrepareAdd())
    return;
  const QString file = services_.chooseOpenFile(OpenFileDialog(false));
  if (file.isEmpty() || !QFileInfo(file).isFile())
    return;
  const int before = filesModel->rowCount();
  const bool added = AddFileRow(file) == arSuccess;
  ShowAddResult(before);
  if (added) {
    SelectRow(filesModel->rowCount() - 1);
    lvFiles->setFocus();
  }
}

bool TForm1::AddFileList(const QStringList& APaths, const QString& ARoot) {
  QStringList walk, subFolders;
  for (qsizetype i = APaths.size() - 1; i >= 0; --i) {
    walk << APaths[i];
    subFolders << AddedSubFolder(ARoot, APaths[i]);
  }
  return AddFileRows(walk, true, subFolders);
}

void TForm1::AddMultipleFiles() {
  if (!PrepareAdd())
    return;
  const QStringList files = services_.chooseOpenFiles(OpenFileDialog(true));
  if (files.isEmpty() || !QFileInfo::exists(files.first()))
    return;
  const int before = filesModel->rowCount();
  const bool walked = AddFileList(files);
  ShowAddResult(before);
  if (walked && filesModel->rowCount() > 0) {
    SelectRow(filesModel->rowCount() - 1);
    lvFiles->setFocus();
  }
}

QStringList TForm1::GetFilenames(const QString& FilePath, const QString& ExtMask) {
  QDir folder(FilePath);
  if (FilePath.isEmpty() || !folder.exists())
    return {};
  QStringList paths;
  // Regular files (and links to them), hidden ones too; no FIFOs, sockets or devices.
  QDirIterator it(folder.path(), QStringList{ExtMask},
                  QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  while (it.hasNext())
    paths << it.next();
  paths.sort();  // a stable order, as a directory listing shows it
  return paths;
}

void TForm1::AddFolderPath(const QString& AFolder) {
  const int before = filesModel->rowCount();
  if (AFolder.isEmpty() || !QDir(AFolder).exists())
    return;
  uncreatableFolders_.clear();
  const bool tree = optionsDialog_ && optionsDialog_->IncludeSubfolders();
  const bool walked =
      AddFileList(tree ? FolderTreeFiles(AFolder) : GetFilenames(AFolder, "*"), AFolder);
  ShowAddResult(before);
  // Output sub-folders that could not be made left their files out: said once for the add.
  ReportUncreatableFolders();
  if (!walked)
    return;
  if (filesModel->rowCount() > 0) {
    SelectRow(filesModel->rowCount() - 1);
    lvFiles->setFocus();
  }
  if (filesModel->rowCount() <= before && uncreatableFolders_.isEmpty())
    services_.showWarning(this, tr("提示"), tr("在该目录没有发现可以用的视频或音频文件！"));
}

void TForm1::ShowAddResult(int ARowsBefore) {
  // The add's own result replaces what the line said before (an earlier run's result, or the
  // add's progress).
  lblStatus->setText(tr("已添加 %1 个文件").arg(std::max(0, filesModel->rowCount() - ARowsBefore)));
}

void TForm1::AddFolder() {
  if (!PrepareAdd())
    return;
  AddFolderPath(services_.chooseFolder(this, tr("选择目录"), fileOutPutPath_));
}

void TForm1::AddDropped(const QStringList& APaths) {
  if (CanAdd())
    AddPaths(APaths);
}

void TForm1::AddPaths(const QStringList& APaths) {
  if (!PrepareAdd())
    return;
  const int before = filesModel->rowCount();
  // Folders one by one; the files between them together, as one walk.
  QStringList files;
  for (qsizetype i = 0; i <= APaths.size(); ++i) {
    const bool folder = i < APaths.size() && QFileInfo(APaths[i]).isDir();
    if (i < APaths.size() && !folder) {
      files << APaths[i];
      continue;
    }
    if (!AddFileRows(std::exchange(files, {}), false))
      break;
    if (folder)
      AddFolderPath(APaths[i]);
  }
  ShowAddResult(before);
  if (filesModel->rowCount() > 0) {
    SelectRow(filesModel->rowCount() - 1);
    lvFiles->setFocus();
  }
}

void TForm1::AddCommandLinePaths(const QStringList& APaths) {
  waitingPaths_ += APaths;
  if (waitingPaths_.isEmpty())
    return;
  // They wait for the run (or an add) to end, then are added also where the window's add commands
  // are off (the list of an ended run): the user asked for them from outside.
  TTaskManager& mgr = TaskMgr();
  if (workState_.Enabled(wgStop) || adding_ || (mgr.Working() && !mgr.Terminated())) {
    if (!waitingPathsTimer_) {
      waitingPathsTimer_ = new QTimer(this);
      waitingPathsTimer_->setInterval(250);
      connect(waitingPathsTimer_, &QTimer::timeout, this,
              Guarded([this] { AddCommandLinePaths({}); }));
    }
    waitingPathsTimer_->start();
    return;
  }
  if (waitingPathsTimer_)
    waitingPathsTimer_->stop();
  // The tasks of an ended run are kept until the next start rebuilds them; adding needs the
  // task list free.
  if (mgr.Working())
    mgr.ClearTasks();
  const QStringList paths = std::exchange(waitingPaths_, {});
  AddPaths(paths);
}

void TForm1::AttachSingleInstance(TSingleInstance& AInstance) {
  connect(&AInstance, &TSingleInstance::PathsReceived, this,
          Guarded([this](const QStringList& APaths) {
            if (isMinimized())
              showNormal();
            raise();
            activateWindow();
            AddCommandLinePaths(APaths);
          }));
}

void TForm1::lvFilesSelectItem() {
  const int row = SelectedRow();
  if (row < 0)
    return;
  const std::optional<TFormatRef> format = DecodeFormatCode(S(filesModel->Text(row, fcFormatCode)));
  const std::optional<TOptionIndexes> options =
      DecodeOptionCode(S(filesModel->Text(row, fcOptionCode)));
  if (!format || !options)
    return;
  SelectCategory(format->Category);
  SelectFormat(format->Format);
  for (TOptionList l : kOptionCodeOrder)
    SetOptionIndex(l, (*options)[l]);
  bsSkinSlider1->setValue(0);
  T_Movie_PLayer_FileName = RowPreviewFile(row);
  OpenPreview();
}

void TForm1::lvFilesClick() {
  if (SelectedRow() < 0)
    StopPreview();
}

void TForm1::MoveRowUp() {
  const int row = SelectedRow();
  if (row <= 0)
    return;
  filesModel->MoveRow(row, row - 1);
  SelectRow(row - 1);
  lvFiles->setFocus();
}

void TForm1::MoveRowDown() {
  const int row = SelectedRow();
  if (row < 0 || row >= filesModel->rowCount() - 1)
    return;
  filesModel->MoveRow(row, row + 1);
  SelectRow(row + 1);
  lvFiles->setFocus();
}

void TForm1::btnRemoveClick() {
  const int row = SelectedRow();
  if (row < 0) {
    services_.showWarning(this, tr("提示"), tr("请先选择您需要删除的项目！"));
    return;
  }
  // Rows selected together (to be joined) go together.
  const QList<int> rows = SelectedRows();
  for (qsizetype i = rows.size() - 1; i >= 0; --i)
    RemoveRowAndTask(rows[i]);
  ApplyWorkTransition(wtRowRemoved);
  if (filesModel->rowCount() > 0) {
    SelectRow(0);
    lvFiles->setFocus();
  } else {
    StopPreview();
    bsSkinSlider1->setValue(0);
  }
}

void TForm1::RemoveRowAndTask(int ARow) {
  RemoveTaskOfRow(ARow);
  filesModel->RemoveRow(ARow);
}

void TForm1::RemoveTaskOfRow(int ARow) {
  // A row of the kept list has no task in this start (no number): nothing to renumber.
  const int n = filesModel->Text(ARow, fcTaskNumber).toInt();
  if (n < 1 || n > TaskMgr().TasksCount())
    return;
  TaskMgr().RemoveTask(n - 1);
  filesModel->SetText(ARow, fcTaskNumber, QString());
  for (int r = 0; r < filesModel->rowCount(); ++r) {
    const int number = filesModel->Text(r, fcTaskNumber).toInt();
    if (number > n)
      filesModel->SetText(r, fcTaskNumber, QString::number(number - 1));
  }
}

void TForm1::btnClearClick() {
  TaskMgr().ClearTasks();
  filesModel->Clear();
  ApplyWorkTransition(wtListCleared);
  InitRowRecords();
  taskRowIds_.clear();
  StopPreview();
  bsSkinSlider1->setValue(0);
}

void TForm1::StartRename(bool AFromDoubleClick) {
  const int row = SelectedRow();
  if (row < 0) {
    if (!AFromDoubleClick)
      services_.showWarning(this, tr("提示"), tr("请先选中您需要重命名的项目！"));
    return;
  }
  const QRect cell = lvFiles->visualRect(filesModel->index(row, fcOutputFile));
  edtRename->setGeometry(cell.x(), cell.y(), lvFiles->header()->sectionSize(fcOutputFile),
                         cell.height());
  edtRename->setText(QFileInfo(filesModel->Text(row, fcOutputFile)).completeBaseName());
  edtRename->show();
  edtRename->setFocus();
}

void TForm1::FinishRename() {
  if (edtRename->isHidden())
    return;
  const QString ext = Q(FormatExtension(CategoryIndex(), FormatIndex()));
  edtRename->hide();
  const QString name = edtRename->text();
  const int row = SelectedRow();
  if (name.isEmpty() || row < 0)
    return;
  // A name is a file name in the output folder, nothing else: no folders, no "." or "..".
  if (name.contains('/') || name == "." || name == "..") {
    AppendLog("***Rename refused, not a file name: " + name);
    return;
  }
  filesModel->SetText(row, fcOutputFile, name + ext);
}
