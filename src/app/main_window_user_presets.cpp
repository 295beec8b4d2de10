// The user's own presets in the main window: "我的预设" in the category list, the "预设" menu
// beside the format list (save, rename, delete, export, import).
#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>
#include <QTreeView>

#include "app/core/user_presets.h"
#include "app/file_list_model.h"
#include "app/icons.h"
#include "app/main_window.h"

namespace {

// Looks up the catalogue entry for the pair and returns its translated display text. A pair it
// does not find gives an empty string, which leaves the tooltip or the suggested name blank.
QString ShownFormat(int ACategory, int AFormat) {
  const TFormat* format = FindFormat(ACategory, AFormat);
  return format ? QCoreApplication::translate("Catalogue", format->DisplayText) : QString();
}

}  // namespace

// Creates the button and its menu and keeps each action in a member, so the button's menu and the
// format list's context menu share the same actions and enable states.
QToolButton* TForm1::BuildPresetButton(QWidget* AParent) {
  btnPresets = new QToolButton(AParent);
  btnPresets->setText(tr("预设"));
  btnPresets->setToolTip(tr("保存、管理、导出和导入自己的预设"));
  auto* menu = new QMenu(btnPresets);
  // Adds one caption to the menu, connects its trigger to AWork through Guarded, and returns the
  // action so it can be stored.
  auto add = [this, menu](const QString& ACaption, auto AWork) {
    QAction* a = menu->addAction(ACaption);
    connect(a, &QAction::triggered, this, Guarded(AWork));
    return a;
  };
  actSavePreset = add(tr("保存为预设..."), [this] { SavePresetAsk(); });
  menu->addSeparator();
  actRenamePreset = add(tr("重命名预设..."), [this] { RenamePresetAsk(); });
  actDeletePreset = add(tr("删除预设"), [this] { DeletePresetAsk(); });
  menu->addSeparator();
  actExportPreset = add(tr("导出此预设..."), [this] { ExportPresets(false); });
  actExportPresets = add(tr("导出全部预设..."), [this] { ExportPresets(true); });
  actImportPresets = add(tr("导入预设..."), [this] { ImportPresets(); });
  // Enable states are worked out again each time the menu opens, so they follow the current list,
  // the current choice and the preset store.
  connect(menu, &QMenu::aboutToShow, this, Guarded([this] { UpdatePresetActions(); }));
  // Under "我的预设" the format list's own context menu acts on the preset it shows.
  bsSkinOfficeComboBox1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(bsSkinOfficeComboBox1, &QWidget::customContextMenuRequested, this,
          Guarded([this](const QPoint& AAt) {
            // Only a preset that is shown and chosen can be renamed, deleted or exported; anywhere
            // else the request is ignored.
            if (!ShowingUserPresets() || bsSkinOfficeComboBox1->currentIndex() < 0)
              return;
            UpdatePresetActions();
            // A new menu is made for each request and deleted when it closes. It borrows the three
            // actions, which the button's menu still owns.
            auto* list = new QMenu(this);
            list->setAttribute(Qt::WA_DeleteOnClose);
            list->addActions({actRenamePreset, actDeletePreset, actExportPreset});
            list->popup(bsSkinOfficeComboBox1->mapToGlobal(AAt));
          }));
  btnPresets->setMenu(menu);
  btnPresets->setPopupMode(QToolButton::InstantPopup);
  // Room for the menu's arrow beside the caption.
  btnPresets->setMinimumWidth(btnPresets->sizeHint().width() + 10);
  return btnPresets;
}

bool TForm1::ShowingUserPresets() const {
  return bsSkinOfficeComboBox2->currentIndex() == kUserPresetEntry;
}

QDialog* TForm1::PresetDialog() const { return presetDialog_; }

void TForm1::UpdatePresetActions() {
  // Until BuildPresetButton has run, the actions are null and there is nothing to update.
  if (!actSavePreset)
    return;
  const bool chosen = ShowingUserPresets() && bsSkinOfficeComboBox1->currentIndex() >= 0;
  // A non-empty Problem, shown as a damaged preset file, disables every action that writes the
  // store. Exporting only needs something to export.
  const bool writable = UserPresets().Problem().isEmpty();
  actSavePreset->setEnabled(writable);
  actRenamePreset->setEnabled(chosen && writable);
  actDeletePreset->setEnabled(chosen && writable);
  actExportPreset->setEnabled(chosen);
  actExportPresets->setEnabled(!UserPresets().Items().isEmpty());
  actImportPresets->setEnabled(writable);
}

void TForm1::FillUserPresetList() {
  // The presets by name, in the order they were saved; none chosen yet shows the hint.
  const QList<TUserPreset>& presets = UserPresets().Items();
  // Items are added in Items order, so a combo index is also an index into Items. The other
  // methods rely on this when they look up the chosen preset.
  for (qsizetype i = 0; i < presets.size(); ++i)
    bsSkinOfficeComboBox1->addItem(FormatImage(FormatImageIndex(static_cast<int>(i))),
                                   presets[i].Name);
  if (!UserPresets().Problem().isEmpty()) {
    bsSkinOfficeComboBox1->setPlaceholderText(tr("预设文件已损坏"));
    bsSkinOfficeComboBox1->setToolTip(UserPresets().Problem());
    lblStatus->setText(UserPresets().Problem());
  } else if (presets.isEmpty()) {
    bsSkinOfficeComboBox1->setPlaceholderText(tr("还没有自己的预设"));
    bsSkinOfficeComboBox1->setToolTip(
        tr("选好格式和选项后，用“预设”菜单的“保存为预设...”保存它们，它们就会列在这里"));
  }
  if (!presets.isEmpty())
    SelectFormat(0);
  UpdatePresetActions();
}

TRowEdits TForm1::PresetEditsInForce() const {
  // What new rows get is what the lists show: a preset's edits while it shows as chosen, none
  // once a catalogue format shows (a row's, another category) or no preset is chosen.
  if (!ShowingUserPresets() || bsSkinOfficeComboBox1->currentIndex() < 0)
    return {};
  // If a preset is chosen but no edits have been recorded for it, new rows get empty edits.
  return presetEdits_.value_or(TRowEdits{});
}

void TForm1::ApplyUserPreset(const TUserPreset& APreset) {
  // As choosing its format and then its six options does, and its edits: on the rows a choice
  // changes now and on the rows added while it is in force.
  bsSkinOfficeComboBox1->setToolTip(ShownFormat(APreset.Category, APreset.Format));
  // The preset's category, format and edits are put in force before the format choice and the six
  // options are applied.
  inForce_ = {APreset.Category, APreset.Format};
  presetEdits_ = APreset.Edits;
  ApplyFormatChoice();
  for (TOptionList l : kOptionCodeOrder)
    SetOptionIndex(l, APreset.Options[l]);
  // Only rows whose edits differ are changed. A finished row that changes is handed to the runner
  // to be converted again with the new edits.
  for (int row : RowsToChange()) {
    if (core_->List().Row(row).Edits == APreset.Edits)
      continue;
    core_->List().Change(row, -1, [&](TConversionRow& ARow) { ARow.Edits = APreset.Edits; });
    if (filesModel->Status(row).State == TRowState::Finished)
      core_->Runner().ConvertRowAgain(row);
  }
  lvFiles->setFocus();
  UpdatePresetActions();
}

void TForm1::SavePresetAsk() {
  // The preset is built from what the controls show now and is captured by value, so changes made
  // while the dialog is open are not saved.
  TUserPreset preset;
  preset.Category = CategoryIndex();
  preset.Format = FormatIndex();
  for (int l = 0; l < kOptionListCount; ++l)
    preset.Options[l] = OptionListControl(static_cast<TOptionList>(l))->currentIndex();
  // The edits of the row the choices show, else those new rows take.
  const int row = SelectedRow();
  // With no row selected, the edits come from PresetEditsInForce, which is empty unless a chosen
  // preset is shown.
  preset.Edits = row >= 0 ? core_->List().Row(row).Edits : PresetEditsInForce();

  auto* dialog = new QInputDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(tr("保存为预设"));
  dialog->setLabelText(tr("预设名称："));
  dialog->setTextValue(ShownFormat(preset.Category, preset.Format));
  presetDialog_ = dialog;
  // textValueSelected fires only when the user accepts, so cancelling saves nothing. Either way,
  // the dialog deletes itself when it closes.
  connect(dialog, &QInputDialog::textValueSelected, this,
          Guarded([this, preset](const QString& AName) {
            TUserPreset named = preset;
            named.Name = AName;
            QString given, error;
            // Add reports the name it actually stored in given, and the list and the status show
            // that name. If Add fails, nothing is listed.
            if (!UserPresets().Add(named, given, error)) {
              services_.showWarning(this, tr("保存为预设"), error);
              return;
            }
            if (ShowingUserPresets()) {
              // The new preset is what the choices are now: it shows as the one chosen.
              bsSkinOfficeComboBox1->addItem(
                  FormatImage(FormatImageIndex(bsSkinOfficeComboBox1->count())), given);
              bsSkinOfficeComboBox1->setCurrentIndex(bsSkinOfficeComboBox1->count() - 1);
              presetEdits_ = named.Edits;
            }
            lblStatus->setText(tr("已保存预设“%1”").arg(given));
            UpdatePresetActions();
          }));
  dialog->open();
}

void TForm1::RenamePresetAsk() {
  if (!ShowingUserPresets() || bsSkinOfficeComboBox1->currentIndex() < 0)
    return;
  const int index = bsSkinOfficeComboBox1->currentIndex();
  // The old name is captured now, because Rename finds the preset by this name, not by its index.
  const QString name = UserPresets().Items()[index].Name;
  auto* dialog = new QInputDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setWindowTitle(tr("重命名预设"));
  dialog->setLabelText(tr("预设名称："));
  dialog->setTextValue(name);
  presetDialog_ = dialog;
  connect(dialog, &QInputDialog::textValueSelected, this,
          Guarded([this, name](const QString& ANew) {
            QString error;
            if (!UserPresets().Rename(name, ANew, error)) {
              services_.showWarning(this, tr("重命名预设"), error);
              return;
            }
            // Every item is retitled from Names so the list shows the names as stored. Stopping at
            // the shorter of the two counts keeps the index in range.
            const QStringList names = UserPresets().Names();
            for (int i = 0; i < bsSkinOfficeComboBox1->count() && i < names.size(); ++i)
              bsSkinOfficeComboBox1->setItemText(i, names[i]);
          }));
  dialog->open();
}

void TForm1::DeletePresetAsk() {
  if (!ShowingUserPresets() || bsSkinOfficeComboBox1->currentIndex() < 0)
    return;
  const QString name = UserPresets().Items()[bsSkinOfficeComboBox1->currentIndex()].Name;
  auto* box =
      new QMessageBox(QMessageBox::Question, tr("删除预设"), tr("删除预设“%1”吗？").arg(name),
                      QMessageBox::Yes | QMessageBox::No, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setDefaultButton(QMessageBox::No);
  presetDialog_ = box;
  connect(box, &QMessageBox::buttonClicked, this,
          Guarded([this, box, name](QAbstractButton* AButton) {
            if (box->standardButton(AButton) != QMessageBox::Yes)
              return;
            QString error;
            if (!UserPresets().Remove(name, error)) {
              services_.showWarning(this, tr("删除预设"), error);
              return;
            }
            // The list again, nothing chosen: the choices in force stay as they are.
            bsSkinOfficeComboBox1->clear();
            const QList<TUserPreset>& presets = UserPresets().Items();
            for (qsizetype i = 0; i < presets.size(); ++i)
              bsSkinOfficeComboBox1->addItem(FormatImage(FormatImageIndex(static_cast<int>(i))),
                                             presets[i].Name);
            bsSkinOfficeComboBox1->setPlaceholderText(presets.isEmpty() ? tr("还没有自己的预设")
                                                                        : tr("请选择预设"));
            // Adding to an empty combo box makes its first item current, so the choice is cleared
            // again here and the placeholder shows.
            bsSkinOfficeComboBox1->setCurrentIndex(-1);
            lblStatus->setText(tr("已删除预设“%1”").arg(name));
            UpdatePresetActions();
          }));
  box->open();
}

void TForm1::ExportPresets(bool AAll) {
  QStringList names;
  // Exporting one preset needs a shown, chosen one. Exporting all needs at least one preset, and
  // names then stays empty when it is passed to Export.
  if (!AAll) {
    if (!ShowingUserPresets() || bsSkinOfficeComboBox1->currentIndex() < 0)
      return;
    names << UserPresets().Items()[bsSkinOfficeComboBox1->currentIndex()].Name;
  } else if (UserPresets().Items().isEmpty()) {
    return;
  }
  QFileDialog dialog(this, tr("导出预设"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(tr("Varnosk 预设文件 (*.json)"));
  dialog.setDefaultSuffix("json");
  dialog.setDirectory(QDir::homePath());
  // A slash would act as a folder separator in the suggested file name, so it is replaced; for
  // example, 'A/B' gives 'A_B.json'.
  QString suggested = AAll ? tr("我的预设") : names.first();
  dialog.selectFile(suggested.replace('/', '_') + ".json");
  const QString file = services_.chooseSaveFile(&dialog);
  if (file.isEmpty())
    return;
  QString error;
  if (!UserPresets().Export(file, names, error)) {
    services_.showWarning(this, tr("导出预设"), error);
    return;
  }
  lblStatus->setText(tr("已导出到 %1").arg(file));
}

void TForm1::ImportPresets() {
  QFileDialog dialog(this, tr("导入预设"));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setNameFilters({tr("Varnosk 预设文件 (*.json)"), tr("所有文件 (*)")});
  dialog.setDirectory(QDir::homePath());
  const QString file = services_.chooseOpenFile(&dialog);
  if (file.isEmpty())
    return;
  QStringList given;
  QString error;
  // given receives the names that the imported presets were stored under, and the list and the
  // status use those names.
  if (!UserPresets().Import(file, given, error)) {
    services_.showWarning(this, tr("导入预设"), error);
    return;
  }
  if (ShowingUserPresets()) {
    // Listed, not chosen: the choices in force stay.
    const int count = bsSkinOfficeComboBox1->count();
    const int chosen = bsSkinOfficeComboBox1->currentIndex();
    for (int i = 0; i < given.size(); ++i)
      bsSkinOfficeComboBox1->addItem(FormatImage(FormatImageIndex(count + i)), given[i]);
    bsSkinOfficeComboBox1->setPlaceholderText(tr("请选择预设"));
    bsSkinOfficeComboBox1->setCurrentIndex(chosen);
  }
  lblStatus->setText(tr("已导入 %1 个预设：%2").arg(given.size()).arg(given.join(tr("、"))));
  UpdatePresetActions();
}
