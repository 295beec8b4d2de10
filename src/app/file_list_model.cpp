/*
 * Adapts the conversion list to Qt's table model. The constructor turns the list's before and
 * after notices into QAbstractTableModel's begin and end calls, so views see inserts, removals,
 * moves and resets in the order Qt requires. It also turns text, status and note changes into
 * dataChanged over just the cells and roles they touch. Columns 0 to fcColumnCount-1 show the
 * row's texts through RowText, and one more column, kEstimateColumn, shows the size estimator's
 * text. Edits, appends, removals and moves go straight to the list, and its notices then update
 * the views.
 */
#include "app/file_list_model.h"

#include <QBrush>
#include <QFileInfo>

#include "app/core/size_estimate.h"

// With no AList the model makes its own list, passing itself as the list's parent; either way
// list_ is never null afterwards.
TFileListModel::TFileListModel(QObject* parent, TConversionList* AList)
    : QAbstractTableModel(parent), list_(AList ? AList : new TConversionList(this)) {
  TConversionList* list = list_;
  connect(list, &TConversionList::AboutToInsert, this,
          [this](int AFirst, int ALast) { beginInsertRows({}, AFirst, ALast); });
  connect(list, &TConversionList::Inserted, this, [this] { endInsertRows(); });
  connect(list, &TConversionList::AboutToRemove, this,
          [this](int AFirst, int ALast) { beginRemoveRows({}, AFirst, ALast); });
  connect(list, &TConversionList::Removed, this, [this] { endRemoveRows(); });
  // For example, moving row 2 to 5 gives beginMoveRows the destination 6, while moving row 5 to 2
  // gives destination 2.
  connect(list, &TConversionList::AboutToMove, this, [this](int AFrom, int ATo) {
    // Qt counts the destination before the move: moving down targets the row after ATo.
    beginMoveRows({}, AFrom, AFrom, {}, ATo > AFrom ? ATo + 1 : ATo);
  });
  connect(list, &TConversionList::Moved, this, [this] { endMoveRows(); });
  connect(list, &TConversionList::AboutToReset, this, [this] { beginResetModel(); });
  connect(list, &TConversionList::Reset, this, [this] { endResetModel(); });
  // A negative AColumn means the whole row changed, so the range covers columns 0 to
  // fcColumnCount-1; the estimate is refreshed in every case because it is derived from the row's
  // texts.
  connect(list, &TConversionList::TextChanged, this, [this](int ARow, int AColumn) {
    const QModelIndex first = index(ARow, AColumn < 0 ? 0 : AColumn);
    const QModelIndex last = index(ARow, AColumn < 0 ? fcColumnCount - 1 : AColumn);
    emit dataChanged(first, last);
    emit dataChanged(index(ARow, kEstimateColumn), index(ARow, kEstimateColumn));
  });
  // Status affects only colour and tool tip, so only those two roles are named, and the estimate
  // column is left out.
  connect(list, &TConversionList::StatusChanged, this, [this](int ARow) {
    emit dataChanged(index(ARow, 0), index(ARow, fcColumnCount - 1),
                     {Qt::ForegroundRole, Qt::ToolTipRole});
    emit StatusChanged(ARow);
  });
  connect(list, &TConversionList::NoteChanged, this, [this](int ARow) {
    // Only the tool tip changes: no column text, nothing of the saved list.
    emit dataChanged(index(ARow, 0), index(ARow, fcColumnCount - 1), {Qt::ToolTipRole});
  });
}

int TFileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : list_->Count();
}

int TFileListModel::columnCount(const QModelIndex& parent) const {
  // One column beyond the row's texts holds the estimate, so a list with 25 text columns reports
  // 26.
  return parent.isValid() ? 0 : fcColumnCount + 1;
}

// Every Estimated signal refreshes the whole estimate column, from row 0 to the last row; on an
// empty list nothing is emitted, because the range would have no valid index.
void TFileListModel::SetEstimator(TSizeEstimator* AEstimator) {
  estimator_ = AEstimator;
  connect(estimator_, &TSizeEstimator::Estimated, this, [this] {
    if (rowCount() > 0)
      emit dataChanged(index(0, kEstimateColumn), index(rowCount() - 1, kEstimateColumn));
  });
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount())
    return {};
  const TConversionRow& row = list_->Row(index.row());
  // The estimate column answers only the display role and stays empty until an estimator is set;
  // tool tips, colour and edit text apply only to the text columns.
  if (index.column() == kEstimateColumn)
    return role == Qt::DisplayRole && estimator_ ? QVariant(estimator_->Text(row)) : QVariant();
  switch (role) {
    case Qt::DisplayRole:
      // The input column shows the file's name (rows of one folder differ where their names
      // do); its tool tip has the whole path.
      if (index.column() == fcInputFile)
        return InputNames(row);
      return RowText(row, index.column());
    // Editing starts from the full column text, not from the shortened file name the input column
    // displays.
    case Qt::EditRole: return RowText(row, index.column());
    case Qt::ToolTipRole: {
      // For example, a failed row with error "E" and progress note "N" gives "E\nN"; in the input
      // column the row's Caption is added as a further line.
      QString tip = ToolTip(row);
      if (index.column() == fcInputFile)
        tip = tip.isEmpty() ? row.Caption : tip + "\n" + row.Caption;
      // A size with a note (a target size the input could not fill) is wider than its column.
      if (const QString size = RowText(row, fcCurrentSize);
          index.column() == fcCurrentSize && size.contains(QChar(0xFF08)))
        tip = tip.isEmpty() ? size : size + "\n" + tip;
      return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::ForegroundRole:
      // A row whose input is gone is greyed out.
      if (row.Status.State == TRowState::Missing)
        return QBrush(Qt::gray);
      return {};
    default: return {};
  }
}

QString TFileListModel::InputNames(const TConversionRow& ARow) {
  // A joined row lists each of its inputs, and any other row uses its Caption; two inputs
  // "/a/b.mp4" and "/a/c.mp4" come out as "b.mp4 + c.mp4".
  const QStringList inputs = ARow.Source.Joined() ? ARow.Source.Inputs : QStringList{ARow.Caption};
  QStringList names;
  for (const QString& input : inputs)
    names << QFileInfo(input).fileName();
  return names.join(" + ");
}

QString TFileListModel::ToolTip(const TConversionRow& ARow) const {
  QStringList lines;
  // Only a failed row's error, a missing row's path and a finished row's warning are added here;
  // other states add nothing at this step.
  switch (ARow.Status.State) {
    case TRowState::Failed:
      if (!ARow.Status.Error.isEmpty())
        lines << ARow.Status.Error;
      break;
    case TRowState::Missing: lines << tr("找不到输入文件：%1").arg(ARow.Caption); break;
    case TRowState::Finished:
      if (!ARow.Status.Warning.isEmpty())
        lines << ARow.Status.Warning;
      break;
    default: break;
  }
  // The lines are joined with newlines, so an empty result means data() returns no tool tip at
  // all.
  if (!ARow.Progress.Note.isEmpty())
    lines << ARow.Progress.Note;
  // The streams the row copies as they are ("复制：视频、音频").
  if (const QString copies = RowCopyText(ARow); !copies.isEmpty())
    lines << copies;
  return lines.join('\n');
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  // Headers exist only for horizontal display text, in sections 0 through kEstimateColumn.
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section > kEstimateColumn)
    return {};
  if (section == kEstimateColumn)
    return tr("预计大小");
  return tr(FileColumnInfo(section).Caption);
}

QString TFileListModel::Text(int ARow, int AColumn) const {
  // Rows outside the list give an empty text instead of reaching list_->Row.
  if (ARow < 0 || ARow >= rowCount())
    return {};
  return RowText(list_->Row(ARow), AColumn);
}

void TFileListModel::SetText(int ARow, int AColumn, const QString& AText) {
  list_->SetText(ARow, AColumn, AText);
}

// The row is first built from its texts, and then its records, source and status are set over
// whatever RowFromTexts filled in; the index comes from the list's Append.
int TFileListModel::AppendRow(const QStringList& ATexts, const TInputOptions& AIO,
                              const TOutputOptions& AOO, const TRowSource& ASource,
                              const TRowStatus& AStatus) {
  TConversionRow row = RowFromTexts(ATexts);
  row.IO = AIO;
  row.OO = AOO;
  row.Source = ASource;
  row.Status = AStatus;
  return list_->Append(std::move(row));
}

void TFileListModel::RemoveRow(int ARow) { list_->Remove(ARow); }
void TFileListModel::MoveRow(int AFrom, int ATo) { list_->Move(AFrom, ATo); }
void TFileListModel::Clear() { list_->Clear(); }
