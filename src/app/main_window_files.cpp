// The file list: adding files, selecting, moving, removing, clearing and renaming rows.
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QScopedValueRollback>
#include <QSlider>
#include <QTimer>
#include <QTreeView>

#include <utility>

#include "app/file_list_model.h"
#include "app/main_window.h"
#include "app/single_instance.h"
#include "presets/catalogue.h"
#include "presets/option_code.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

bool TForm1::PrepareAdd() { return core_->Adder().Prepare(); }

TForm1::TAddResult TForm1::AddFileRow(const QString& APath) {
  return core_->Adder().AddFile(APath);
}

bool TForm1::AddFileRows(const QStringList& APaths, bool AStopIfAbsent) {
  return core_->Adder().AddFiles(APaths, AStopIfAbsent) && !closing_;
}

bool TForm1::CanAdd() const { return workState_.Enabled(wgAdd) && !Adding(); }

void TForm1::AddWalkStarted() {
  // While the walk goes on, the window answers; nothing may change what it adds to: the add,
  // list and run commands and the output choices are off, and the rows cannot be selected (a
  // selected row takes the parameter set of every file added).
  ApplyEnabledState();
  walkSelectionMode_ = lvFiles->selectionMode();
  lvFiles->setSelectionMode(QAbstractItemView::NoSelection);
  walkStatus_ = lblStatus->text();
}

void TForm1::AddWalkEnded() {
  lvFiles->setSelectionMode(walkSelectionMode_);
  lblStatus->setText(walkStatus_);
  ApplyEnabledState();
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
  const bool added = AddFileRow(file) == TAddController::arSuccess;
  ShowAddResult(before);
  if (added) {
    SelectRow(filesModel->rowCount() - 1);
    lvFiles->setFocus();
  }
}

bool TForm1::AddFileList(const QStringList& APaths, const QString& ARoot) {
  return core_->Adder().AddFileList(APaths, ARoot) && !closing_;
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

void TForm1::AddFolderPath(const QString& AFolder) {
  const int before = filesModel->rowCount();
  if (AFolder.isEmpty() || !QDir(AFolder).exists())
    return;
  const bool walked = core_->Adder().AddFolder(AFolder) && !closing_;
  ShowAddResult(before);
  // Output sub-folders that could not be made left their files out: said once for the add.
  const bool foldersNotMade = core_->HasFoldersNotMade();
  core_->ReportFoldersNotMade();
  if (!walked)
    return;
  if (filesModel->rowCount() > 0) {
    SelectRow(filesModel->rowCount() - 1);
    lvFiles->setFocus();
  }
  if (filesModel->rowCount() <= before && !foldersNotMade)
    services_.showWarning(this, tr("提示"), tr("在该目录没有发现可以用的视频或音频文件！"));
}

void TForm1::ShowAddResult(int ARowsBefore) {
  // The add's own result replaces what the line said before (an earlier run's result, or the
  // add's progress).
  // Every file refused says why (the log has each with its check's lines).
  QString text = tr("已添加 %1 个文件").arg(std::max(0, filesModel->rowCount() - ARowsBefore));
  const QStringList& problems = core_->Adder().Problems();
  if (problems.size() == 1)
    text += tr("；未能添加：%1").arg(problems.first());
  else if (problems.size() > 1)
    text += tr("；%1 个文件未能添加：%2").arg(problems.size()).arg(problems.join(tr("；")));
  lblStatus->setText(text);
}

void TForm1::AddFolder() {
  if (!PrepareAdd())
    return;
  AddFolderPath(services_.chooseFolder(this, tr("选择目录"), FileOutPutPath()));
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
  if (workState_.Enabled(wgStop) || Adding() || (mgr.Working() && !mgr.Terminated())) {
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
  shownRowId_ = filesModel->RowId(row);
  {
    const QScopedValueRollback<bool> showing(showingRow_, true);
    SelectCategory(format->Category);
    SelectFormat(format->Format);
    for (TOptionList l : kOptionCodeOrder)
      SetOptionIndex(l, (*options)[l]);
  }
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
  core_->RemoveRows(SelectedRows());
  ApplyWorkTransition(wtRowRemoved);
  if (filesModel->rowCount() > 0) {
    SelectRow(0);
    lvFiles->setFocus();
  } else {
    StopPreview();
    bsSkinSlider1->setValue(0);
  }
}

void TForm1::btnClearClick() {
  TaskMgr().ClearTasks();  // an ended run's tasks go with the rows
  core_->List().Clear();
  ApplyWorkTransition(wtListCleared);
  InitRowRecords();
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
  core_->Adder().FreeOutputName(row);
}
