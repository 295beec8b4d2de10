// The file list's context menu: what can be done with the rows under the pointer.
#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeView>

#include "app/file_list_model.h"
#include "app/main_window.h"

void TForm1::BuildRowMenu() {
  actTrim = new QAction(tr("剪辑..."), this);
  connect(actTrim, &QAction::triggered, this, Guarded(&TForm1::TrimSelectedRow));
  mnuRows = new QMenu(lvFiles);
  mnuRows->addAction(actTrim);
  mnuRows->addAction(actEdit);
  mnuRows->addAction(actJoin);
  // A finished row is not converted again (once the program has restarted, not even after a
  // stop) unless the user asks for it here.
  actConvertAgain = mnuRows->addAction(tr("重新转换"));
  connect(actConvertAgain, &QAction::triggered, this,
          Guarded([this] { ConvertRowAgain(SelectedRow()); }));
  mnuRows->addSeparator();
  for (QAction* a : {actMoveUp, actMoveDown, actRemove, actRename})
    mnuRows->addAction(a);
  lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvFiles, &QWidget::customContextMenuRequested, this,
          Guarded([this](const QPoint& AAt) { ShowRowMenu(AAt); }));
}

void TForm1::ShowRowMenu(const QPoint& AAt) {
  if (Adding())
    return;
  // Rows selected together (to be joined) stay selected when one of them is under the pointer;
  // below the rows the menu acts on the selection as it is (its commands say when there is none).
  const QModelIndex index = lvFiles->indexAt(AAt);
  if (index.isValid() && !lvFiles->selectionModel()->isRowSelected(index.row(), {}))
    SelectRow(index.row());
  const int row = SelectedRow();
  const bool runGoing = workState_.Enabled(wgStop) || core_->Runner().Stopping();
  actConvertAgain->setEnabled(!runGoing && row >= 0 &&
                              filesModel->Status(row).State == TRowState::Finished);
  mnuRows->popup(lvFiles->viewport()->mapToGlobal(AAt));
}
