// "合并为一个文件": the selected rows become one joined row (the core's add controller joins
// them); the window refuses what cannot be joined and says why.
#include <QLabel>
#include <QTreeView>

#include "app/file_list_model.h"
#include "app/main_window.h"

void TForm1::JoinSelectedRows() {
  const QList<int> rows = SelectedRows();
  if (rows.size() < 2) {
    services_.showWarning(this, tr("提示"), tr("请至少选择两个文件进行合并！"));
    return;
  }
  // A part of a file cannot be joined: the engine's length applies to the whole joined output.
  for (int row : rows)
    if (filesModel->Source(row).Trimmed()) {
      services_.showWarning(this, tr("提示"), tr("剪辑过的文件不能合并！"));
      return;
    }
  if (!PrepareAdd())
    return;
  const QString reason = core_->Adder().Join(rows);
  if (!reason.isEmpty()) {
    services_.showWarning(this, tr("提示"), tr("无法合并这些文件：") + reason);
    return;
  }
  SelectRow(rows.first());
  lvFiles->setFocus();
  if (!core_->Adder().JoinNote().isEmpty())
    lblStatus->setText(core_->Adder().JoinNote());
}
