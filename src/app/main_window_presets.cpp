// The main window's catalogue lists, option lists and parameter fields.
#include <QComboBox>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QStandardItemModel>
#include <QTreeView>

#include "app/core/folder_tree.h"
#include "app/core/user_presets.h"
#include "app/file_list_model.h"
#include "app/icons.h"
#include "app/main_window.h"
#include "presets/catalogue.h"
#include "presets/parameter_set.h"
#include "settings/options_dialog.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The picture of "我的预设" in the category list (one no catalogue category has).
constexpr int kUserPresetImage = 9;

// A catalogue text as the interface shows it.
QString Shown(const char* ACatalogueText) {
  return QCoreApplication::translate("Catalogue", ACatalogueText);
}

// The catalogue's own text of a list's current entry (the list shows it translated); the
// option values are resolved from it.
QString CatalogueText(const QComboBox* AList) {
  const QVariant text = AList->currentData();
  return text.isValid() ? text.toString() : AList->currentText();
}

}  // namespace

void TForm1::BuildCatalogueLists() {
  for (const TCategory& c : Categories())
    bsSkinOfficeComboBox2->addItem(CategoryImage(c.ImageIndex), Shown(c.DisplayText));
  bsSkinOfficeComboBox2->addItem(CategoryImage(kUserPresetImage), tr("我的预设"));
  bsSkinOfficeComboBox2->setCurrentIndex(0);
  connect(bsSkinOfficeComboBox2, &QComboBox::activated, this, Guarded(&TForm1::CategoryChange));
  connect(bsSkinOfficeComboBox1, &QComboBox::activated, this, Guarded(&TForm1::FormatChange));
  for (int l = 0; l < kOptionListCount; ++l) {
    auto list = static_cast<TOptionList>(l);
    connect(OptionListControl(list), &QComboBox::currentTextChanged, this, Guarded([this, list] {
              if (!fillingOptionLists_)
                OptionChange(list);
            }));
  }
}

QComboBox* TForm1::OptionListControl(TOptionList AList) const {
  switch (AList) {
    case olResolution: return bsSkinComboBox1;
    case olVideoBitrate: return bsSkinComboBox2;
    case olFrameRate: return bsSkinComboBox9;
    case olAudioBitrate: return bsSkinComboBox3;
    case olSampleRate: return bsSkinComboBox10;
    case olAspect: return bsSkinComboBox4;
  }
  return nullptr;
}

int TForm1::CategoryIndex() const {
  return ShowingUserPresets() ? inForce_.Category : bsSkinOfficeComboBox2->currentIndex();
}
int TForm1::FormatIndex() const {
  return ShowingUserPresets() ? inForce_.Format : bsSkinOfficeComboBox1->currentIndex();
}

int TForm1::SelectedRow() const {
  // Of several selected rows (for joining), the current one; else the first in list order.
  QItemSelectionModel* selection = lvFiles->selectionModel();
  const QModelIndex current = selection->currentIndex();
  if (current.isValid() && selection->isRowSelected(current.row()))
    return current.row();
  const QList<int> rows = SelectedRows();
  return rows.isEmpty() ? -1 : rows.first();
}

void TForm1::SelectCategory(int AIndex) {
  bsSkinOfficeComboBox2->setCurrentIndex(AIndex);
  CategoryChange();  // raised even when the index stays the same
}

void TForm1::SelectFormat(int AIndex) {
  bsSkinOfficeComboBox1->setCurrentIndex(AIndex);
  FormatChange();  // raised even when the index stays the same
}

void TForm1::CategoryChange() { FillFormatList(); }

void TForm1::FillFormatList() {
  bsSkinOfficeComboBox1->clear();
  bsSkinOfficeComboBox1->update();
  bsSkinOfficeComboBox1->setToolTip({});
  if (ShowingUserPresets()) {
    FillUserPresetList();
    return;
  }
  const int category = CategoryIndex();
  int position = 0;
  int first = -1;  // the first format that can convert
  for (const TFormat& f : FormatsOf(category)) {
    bsSkinOfficeComboBox1->addItem(FormatImage(FormatImageIndex(position)), Shown(f.DisplayText));
    const std::vector<std::string> missing =
        MissingEncoders(category, position, services_.hasEncoder);
    if (missing.empty()) {
      if (first < 0)
        first = position;
    } else if (auto* model = qobject_cast<QStandardItemModel*>(bsSkinOfficeComboBox1->model())) {
      // Greyed out, with the reason: the installed libraries lack an encoder.
      QStringList names;
      for (const std::string& name : missing)
        names << Q(name);
      QStandardItem* item = model->item(position);
      item->setEnabled(false);
      item->setToolTip(tr("缺少编码器：") + names.join(tr("、")));
    }
    ++position;
  }
  SelectFormat(first < 0 ? 0 : first);
}

void TForm1::FormatChange() {
  if (ShowingUserPresets()) {
    const int index = bsSkinOfficeComboBox1->currentIndex();
    if (index >= 0 && index < UserPresets().Items().size())
      ApplyUserPreset(UserPresets().Items()[index]);
    return;
  }
  inForce_ = {CategoryIndex(), FormatIndex()};
  presetEdits_.reset();
  ApplyFormatChoice();
  UpdatePresetActions();
}

void TForm1::ApplyFormatChoice() {
  FillOptionLists();
  const QList<int> rows = RowsToChange();
  if (rows.isEmpty())
    return;
  for (int row : rows) {
    const QString formatBefore = filesModel->Text(row, fcFormatCode);
    const QString optionBefore = filesModel->Text(row, fcOptionCode);
    TAddChoice choice = CurrentChoice();
    choice.SelectedRow = row;
    core_->Adder().ApplyParameterSet(choice);
    ReadOptionChoices();
    const std::string outputName = filesModel->Text(row, fcOutputFile).toStdString();
    for (const TColumnText& cell :
         FormatChangeColumnTexts(Params(), CategoryIndex(), FormatIndex(), outputName))
      filesModel->SetText(row, cell.Column, Q(cell.Text));  // 3 takes the new extension
    core_->Adder().RefreshRowRecord(row);
    RowChoiceChanged(row, formatBefore, optionBefore);
    // The name with its new extension may be a file's or another row's. (A row only shown
    // passes through other formats on its way back to its own.)
    if (!showingRow_)
      core_->Adder().FreeOutputName(row);
  }
  lvFiles->setFocus();
}

QList<int> TForm1::RowsToChange() const {
  if (showingRow_) {
    const int row = SelectedRow();
    return row < 0 ? QList<int>{} : QList<int>{row};
  }
  return SelectedRows();
}

void TForm1::RowChoiceChanged(int ARow, const QString& AFormatBefore,
                              const QString& AOptionBefore) {
  if (showingRow_ || (filesModel->Text(ARow, fcFormatCode) == AFormatBefore &&
                      filesModel->Text(ARow, fcOptionCode) == AOptionBefore))
    return;
  if (filesModel->Status(ARow).State == TRowState::Finished)
    core_->Runner().ConvertRowAgain(ARow);
}

void TForm1::FillOptionLists() {
  // A list raises its change handling when the text it shows differs from the one it showed
  // before the refill; clearing and appending raise nothing.
  std::array<QString, kOptionListCount> before;
  for (int l = 0; l < kOptionListCount; ++l)
    before[l] = CatalogueText(OptionListControl(static_cast<TOptionList>(l)));

  fillingOptionLists_ = true;
  for (TOptionList l : kOptionClearOrder)
    OptionListControl(l)->clear();
  for (int l = 0; l < kOptionListCount; ++l)
    OptionListControl(static_cast<TOptionList>(l))->setEnabled(true);
  fillingOptionLists_ = false;

  const TFormat* format = FindFormat(CategoryIndex(), FormatIndex());
  if (!format)
    return;
  for (TOptionList l : kOptionFillOrder) {
    QComboBox* list = OptionListControl(l);
    const TListChoice& choice = format->Options[l];
    fillingOptionLists_ = true;
    for (const char* item : ItemListItems(choice.List))
      list->addItem(Shown(item), QString::fromUtf8(item));
    list->setCurrentIndex(choice.DefaultIndex);
    fillingOptionLists_ = false;
    if (CatalogueText(list) != before[l])
      OptionChange(l);
  }
  // The lists of what the output lacks: a picture (the audio formats and Opus), sound (GIF).
  if (IsAudioCategory(CategoryIndex()) || !FormatHasVideo(*format))
    for (TOptionList l : kAudioDisableOrder)
      OptionListControl(l)->setEnabled(false);
  if (!FormatHasAudio(*format))
    for (TOptionList l : kNoAudioDisableOrder)
      OptionListControl(l)->setEnabled(false);
}

void TForm1::SetOptionIndex(TOptionList AList, int AIndex) {
  QComboBox* list = OptionListControl(AList);
  const QString before = CatalogueText(list);
  fillingOptionLists_ = true;
  list->setCurrentIndex(AIndex);
  fillingOptionLists_ = false;
  if (CatalogueText(list) != before)
    OptionChange(AList);
}

void TForm1::ResetParameterSet() { ::ResetParameterSet(core_->Adder().Params()); }

TAddChoice TForm1::CurrentChoice() const {
  TAddChoice choice;
  choice.Category = CategoryIndex();
  choice.Format = FormatIndex();
  for (int l = 0; l < kOptionListCount; ++l) {
    const QComboBox* list = OptionListControl(static_cast<TOptionList>(l));
    choice.Indexes[l] = list->currentIndex();
    choice.Texts[l] = CatalogueText(list).toStdString();
  }
  choice.SelectedRow = SelectedRow();
  choice.Edits = PresetEditsInForce();
  return choice;
}

void TForm1::ApplyParameterSet() { core_->Adder().ApplyParameterSet(CurrentChoice()); }

void TForm1::ReadOptionChoices() {
  ::ReadOptionChoices(core_->Adder().Params(), CurrentChoice().Texts);
}

void TForm1::OptionChange(TOptionList AList) {
  const QList<int> rows = RowsToChange();
  if (rows.isEmpty())
    return;
  QComboBox* list = OptionListControl(AList);
  if (list->currentIndex() < 0)
    return;  // an emptied list selects nothing to record
  // The lists are those of the shown row's format: of the selected rows, those of that format
  // take the option (a row of another format has other lists).
  const QString shownFormat = filesModel->Text(SelectedRow(), fcFormatCode);
  for (int row : rows) {
    const QString formatBefore = filesModel->Text(row, fcFormatCode);
    if (formatBefore != shownFormat)
      continue;
    const QString optionBefore = filesModel->Text(row, fcOptionCode);
    for (const TColumnText& cell :
         ApplyOptionChange(core_->Adder().Params(), AList, list->currentIndex(),
                           CatalogueText(list).toStdString(), optionBefore.toStdString()))
      filesModel->SetText(row, cell.Column, Q(cell.Text));
    core_->Adder().RefreshRowRecord(row);
    RowChoiceChanged(row, formatBefore, optionBefore);
  }
  lvFiles->setFocus();
}
