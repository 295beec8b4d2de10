// Rows beyond one whole file each: selecting several, trimming a row to a part of its input.
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeView>

#include "app/core/input_tracks.h"
#include "app/core/list_texts.h"
#include "app/edit_dialog.h"
#include "app/file_list_model.h"
#include "app/main_window.h"
#include "app/trim_dialog.h"

QList<int> TForm1::SelectedRows() const {
  QList<int> rows;
  for (const QModelIndex& index : lvFiles->selectionModel()->selectedRows())
    rows << index.row();
  std::sort(rows.begin(), rows.end());
  return rows;
}

// ---- edits ------------------------------------------------------------------------------

void TForm1::EditSelectedRows() {
  const QList<int> rows = SelectedRows();
  const int current = SelectedRow();
  if (rows.isEmpty() || current < 0) {
    services_.showWarning(this, tr("提示"), tr("请先选择您需要编辑的项目！"));
    return;
  }
  // The rows are known by their ids: the list may change while the dialog is open.
  QList<quint64> ids;
  for (int row : rows)
    ids << filesModel->RowId(row);
  const QString input = RowPreviewFile(current);
  core_->LoadMediaLibraries();  // the lists offer the input's tracks
  const TInputTracks tracks = ReadInputTracks(input);
  auto* dialog = new TEditDialog(this, core_->List().Row(current).Edits, input, tracks,
                                 static_cast<int>(rows.size()));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  editDialog_ = dialog;
  // The preview panel shows the picture edits at its position while they change; the file as
  // it is once the dialog has closed.
  const TInputFacts facts = tracks.Facts;
  connect(dialog, &TEditDialog::PreviewChanged, this,
          Guarded([this, facts](const TRowEdits& AEdits) {
            ShowPreviewFilters(PreviewFilters(AEdits, facts));
          }));
  connect(dialog, &QDialog::finished, this, Guarded([this] { ShowPreviewFilters({}); }));
  connect(dialog, &QDialog::accepted, this, Guarded([this, dialog, ids] {
            const TRowEdits edits = dialog->Edits();
            for (quint64 id : ids) {
              const int row = filesModel->RowOfId(id);
              if (row < 0 || core_->List().Row(row).Edits == edits)
                continue;
              core_->List().Change(row, -1, [&](TConversionRow& ARow) { ARow.Edits = edits; });
              // A finished row is converted again with its new edits.
              if (filesModel->Status(row).State == TRowState::Finished)
                core_->Runner().ConvertRowAgain(row);
            }
          }));
  dialog->open();
}

TEditDialog* TForm1::EditDialog() const { return editDialog_; }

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
  // The list shows the length of the part converted; the change is the row's (kept) even when
  // that text stays as it was.
  core_->List().Change(ARow, fcDuration, [&](TConversionRow& ARowData) {
    TRowSource& source = ARowData.Source;
    source.TrimStart = AStart;
    source.TrimEnd = AEnd;
    const int64_t end = AEnd >= 0 ? AEnd : source.Duration;
    ARowData.DurationText = DurationColumnText(end > 0 ? end - std::max<int64_t>(AStart, 0) : -1);
  });
  AppendLog("***Trim: " + filesModel->Text(ARow, fcInputFile) + " " +
            (AStart >= 0 ? TrimTimeText(AStart) : QString("start")) + " - " +
            (AEnd >= 0 ? TrimTimeText(AEnd) : QString("end")));
}
