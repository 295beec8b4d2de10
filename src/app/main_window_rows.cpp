// Rows beyond one whole file each: the list's context menu, trimming a row to a part of its
// input, the sub-folders of folder trees, and the inputs' modification times on finished outputs.
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeView>

#include "app/core/list_texts.h"
#include "app/file_list_model.h"
#include "app/folder_tree.h"
#include "app/join_rows.h"
#include "app/main_window.h"
#include "app/trim_dialog.h"
#include "media/player/player.h"
#include "settings/options_dialog.h"

namespace {

std::string S(const QString& s) { return s.toStdString(); }

}  // namespace

QList<int> TForm1::SelectedRows() const {
  QList<int> rows;
  for (const QModelIndex& index : lvFiles->selectionModel()->selectedRows())
    rows << index.row();
  std::sort(rows.begin(), rows.end());
  return rows;
}

QString TForm1::RowOutputPath(int ARow) const {
  return OutputPathIn(fileOutPutPath_, filesModel->Source(ARow).SubFolder,
                      filesModel->Text(ARow, fcOutputFile));
}

QString TForm1::RowPreviewFile(int ARow) const {
  const TRowSource& source = filesModel->Source(ARow);
  return source.Joined() ? source.Inputs.first() : filesModel->Text(ARow, fcInputFile);
}

QString TForm1::RowMissingInput(int ARow) const {
  const TRowSource& source = filesModel->Source(ARow);
  const QStringList inputs =
      source.Joined() ? source.Inputs : QStringList{filesModel->Text(ARow, fcInputFile)};
  for (const QString& input : inputs)
    if (!QFileInfo::exists(input))
      return input;
  return QString();
}

// ---- trimming ---------------------------------------------------------------------------

void TForm1::TrimSelectedRow() {
  const int row = SelectedRow();
  if (row < 0) {
    services_.showWarning(this, tr("提示"), tr("请先选择您需要剪辑的项目！"));
    return;
  }
  const TRowSource& source = filesModel->Source(row);
  if (source.Joined()) {
    services_.showWarning(this, tr("提示"), tr("合并的文件不能剪辑！"));
    return;
  }
  // The dialog plays the file itself; the panel lets it go (and its sound device with it) and
  // opens it again when the dialog closes.
  StopPreview();
  const QString input = filesModel->Text(row, fcInputFile);
  auto* dialog = new TTrimDialog(this, input, source.Duration, source.TrimStart, source.TrimEnd);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  trimDialog_ = dialog;
  connect(dialog, &QDialog::accepted, this, Guarded([this, dialog, row, input] {
            // The row the dialog was opened for, unless the list changed meanwhile.
            if (filesModel->Text(row, fcInputFile) == input)
              ApplyTrim(row, dialog->TrimStart(), dialog->TrimEnd());
          }));
  connect(dialog, &QDialog::finished, this, Guarded([this] {
            if (SelectedRow() >= 0 && !closing_) {
              T_Movie_PLayer_FileName = RowPreviewFile(SelectedRow());
              OpenPreview();
            }
          }));
  dialog->open();
}

TTrimDialog* TForm1::TrimDialog() const { return trimDialog_; }

void TForm1::ApplyTrim(int ARow, int64_t AStart, int64_t AEnd) {
  TRowSource& source = filesModel->Source(ARow);
  source.TrimStart = AStart;
  source.TrimEnd = AEnd;
  // The list shows the length of the part converted.
  const int64_t end = AEnd >= 0 ? AEnd : source.Duration;
  filesModel->SetText(ARow, fcDuration,
                      DurationColumnText(end > 0 ? end - std::max<int64_t>(AStart, 0) : -1));
  AppendLog("***Trim: " + filesModel->Text(ARow, fcInputFile) + " " +
            (AStart >= 0 ? TrimTimeText(AStart) : QString("start")) + " - " +
            (AEnd >= 0 ? TrimTimeText(AEnd) : QString("end")));
}

// ---- folder trees -----------------------------------------------------------------------

QString TForm1::AddedSubFolder(const QString& ARoot, const QString& APath) const {
  if (ARoot.isEmpty() || !optionsDialog_ || !optionsDialog_->KeepFolderTree())
    return {};
  return RelativeSubFolder(ARoot, APath);
}

bool TForm1::MakeOutputFolder(const QString& AFolder) {
  if (QDir().mkpath(AFolder) && QFileInfo(AFolder).isDir())
    return true;
  AppendLog("");
  AppendLog("***Cannot do convert, error: cannot make the folder " + AFolder);
  AppendLog("");
  if (!uncreatableFolders_.contains(AFolder))
    uncreatableFolders_ << AFolder;
  return false;
}

void TForm1::ReportUncreatableFolders() {
  if (!uncreatableFolders_.isEmpty())
    services_.showWarning(this, tr("提示"),
                          tr("无法创建输出目录：") + "\n" + uncreatableFolders_.join("\n"));
}

// ---- the run ----------------------------------------------------------------------------

int TForm1::AddRowTask(int ARow, TInputOptions& AIO) {
  const TRowSource& source = filesModel->Source(ARow);
  AIO.TimeStart = source.TrimStart > 0 ? source.TrimStart : NoTimeStamp;
  TTaskManager& mgr = TaskMgr();
  const int t = mgr.AddTask(AIO.FileName, &AIO);
  if (t < 0 || !source.Joined())
    return t;
  for (qsizetype i = 1; i < source.Inputs.size(); ++i) {
    TInputOptions next;
    next.Reset();
    if (!mgr.AddInputFile(t, S(source.Inputs[i]), &next)) {
      mgr.RemoveTask(t);  // the last task: the others keep their order
      return -1;
    }
  }
  return t;
}

void TForm1::PrepareRowOutput(int ARow, int ATask, TOutputOptions& AOO) {
  const TRowSource& source = filesModel->Source(ARow);
  AOO.TimeLength =
      source.TrimEnd >= 0 ? source.TrimEnd - std::max<int64_t>(source.TrimStart, 0) : NoTimeStamp;
  AOO.Join = source.Joined();
  if (AOO.Join)
    if (TMediaProbe* first = TaskMgr().MediaProbes(ATask, 0))
      KeepFirstInputFormat(*first, AOO);
}

void TForm1::KeepInputTime(int ATaskIndex) {
  if (!optionsDialog_ || !optionsDialog_->KeepFileTime() || ATaskIndex < 0 ||
      ATaskIndex >= static_cast<int>(taskFiles_.size()))
    return;
  const TTaskFiles& files = taskFiles_[ATaskIndex];
  QString error;
  if (!TakeModificationTime(files.Inputs, files.Output, error))
    AppendLog("***Cannot keep the modification time: " + error);
}
