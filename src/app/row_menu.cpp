// The file list's context menu: what can be done with the row under the pointer.
#include <QMenu>
#include <QTreeView>

#include "app/file_list_model.h"
#include "app/main_window.h"

void TForm1::BuildRowMenu() {
  mnuRows = new QMenu(lvFiles);
  // A finished row is not converted again (once the program has restarted, not even after a
  // stop) unless the user asks for it here.
  actConvertAgain = mnuRows->addAction(tr("重新转换"));
  connect(actConvertAgain, &QAction::triggered, this,
          Guarded([this] { ConvertRowAgain(SelectedRow()); }));
  lvFiles->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lvFiles, &QWidget::customContextMenuRequested, this,
          Guarded([this](const QPoint& AAt) { ShowRowMenu(AAt); }));
}

void TForm1::ShowRowMenu(const QPoint& AAt) {
  const QModelIndex index = lvFiles->indexAt(AAt);
  if (!index.isValid() || adding_)
    return;
  if (SelectedRow() != index.row())
    SelectRow(index.row());
  const bool runGoing = workState_.Enabled(wgStop) || stopping_;
  actConvertAgain->setEnabled(!runGoing &&
                              filesModel->Status(index.row()).State == TRowState::Finished);
  mnuRows->popup(lvFiles->viewport()->mapToGlobal(AAt));
}
