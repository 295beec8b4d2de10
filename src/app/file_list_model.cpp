#include "app/file_list_model.h"

#include <QBrush>

namespace {

const TFileColumnInfo kColumns[fcColumnCount] = {
    {QT_TRANSLATE_NOOP("TFileListModel", "输入文件"), 80},
    {QT_TRANSLATE_NOOP("TFileListModel", "视频时间"), 70},
    {QT_TRANSLATE_NOOP("TFileListModel", "文件大小"), 70},
    {QT_TRANSLATE_NOOP("TFileListModel", "输出文件"), 80},
    {QT_TRANSLATE_NOOP("TFileListModel", "转换进度"), 70},
    {"", 0},
    {QT_TRANSLATE_NOOP("TFileListModel", "当前时间"), 80},
    {QT_TRANSLATE_NOOP("TFileListModel", "转换大小"), 80},
    {"视频序号", 0},
    {"视频类别", 0},
    {"视频选项", 0},
    {"视频编码", 0},
    {"音频编码", 0},
    {"声音频道", 0},
    {"VideoTag", 0},
    {"FileExt", 0},
    {"视频分辨率", 0},
    {"视频比特率", 0},
    {"视频帧率", 0},
    {"音频比特率", 0},
    {"音频采样率", 0},
    {"视频缩放", 0},
    {"视频能否", 0},
    {"TargetType", 0},
    {"NormType", 0},
};

}  // namespace

const TFileColumnInfo& FileColumnInfo(int AColumn) { return kColumns[AColumn]; }

TFileListModel::TFileListModel(QObject* parent) : QAbstractTableModel(parent) {}

int TFileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TFileListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : fcColumnCount;
}

QVariant TFileListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount())
    return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: return Text(index.row(), index.column());
    case Qt::ToolTipRole: {
      const QString tip = ToolTip(rows_[index.row()]);
      return tip.isEmpty() ? QVariant() : QVariant(tip);
    }
    case Qt::ForegroundRole:
      // A row whose input is gone is greyed out.
      if (rows_[index.row()].Status.State == TRowState::Missing)
        return QBrush(Qt::gray);
      return {};
    default: return {};
  }
}

QString TFileListModel::ToolTip(const TRow& ARow) const {
  QStringList lines;
  switch (ARow.Status.State) {
    case TRowState::Failed:
      if (!ARow.Status.Error.isEmpty())
        lines << ARow.Status.Error;
      break;
    case TRowState::Missing: lines << tr("找不到输入文件：%1").arg(ARow.Texts[fcInputFile]); break;
    default: break;
  }
  if (!ARow.ProgressNote.isEmpty())
    lines << ARow.ProgressNote;
  return lines.join('\n');
}

QVariant TFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
      section >= fcColumnCount)
    return {};
  return tr(kColumns[section].Caption);
}

QString TFileListModel::Text(int ARow, int AColumn) const {
  if (ARow < 0 || ARow >= rowCount() || AColumn < 0 || AColumn >= fcColumnCount)
    return {};
  return rows_[ARow].Texts[AColumn];
}

void TFileListModel::SetText(int ARow, int AColumn, const QString& AText) {
  if (ARow < 0 || ARow >= rowCount() || AColumn < 0 || AColumn >= fcColumnCount)
    return;
  if (rows_[ARow].Texts[AColumn] == AText)
    return;
  rows_[ARow].Texts[AColumn] = AText;
  QModelIndex cell = index(ARow, AColumn);
  emit dataChanged(cell, cell);
}

int TFileListModel::AppendRow(const QStringList& ATexts, const TInputOptions& AIO,
                              const TOutputOptions& AOO, const TRowSource& ASource,
                              const TRowStatus& AStatus) {
  QStringList row = ATexts.mid(0, fcColumnCount);
  while (row.size() < fcColumnCount)
    row << QString();
  const int at = rowCount();
  beginInsertRows({}, at, at);
  rows_.push_back(TRow{row, AIO, AOO, ASource, AStatus, QString(), ++lastId_});
  endInsertRows();
  return at;
}

void TFileListModel::RemoveRow(int ARow) {
  if (ARow < 0 || ARow >= rowCount())
    return;
  beginRemoveRows({}, ARow, ARow);
  rows_.erase(rows_.begin() + ARow);
  endRemoveRows();
}

void TFileListModel::MoveRow(int AFrom, int ATo) {
  if (AFrom < 0 || AFrom >= rowCount() || ATo < 0 || ATo >= rowCount() || AFrom == ATo)
    return;
  // Qt counts the destination before the move: moving down targets the row after ATo.
  beginMoveRows({}, AFrom, AFrom, {}, ATo > AFrom ? ATo + 1 : ATo);
  TRow row = std::move(rows_[AFrom]);
  rows_.erase(rows_.begin() + AFrom);
  rows_.insert(rows_.begin() + ATo, std::move(row));
  endMoveRows();
}

void TFileListModel::Clear() {
  beginResetModel();
  rows_.clear();
  endResetModel();
}

void TFileListModel::SetStatus(int ARow, const TRowStatus& AStatus) {
  if (ARow < 0 || ARow >= rowCount())
    return;
  TRowStatus& status = rows_[ARow].Status;
  if (status.State == AStatus.State && status.Error == AStatus.Error && status.Kept == AStatus.Kept)
    return;
  status = AStatus;
  RowChanged(ARow);
  emit StatusChanged(ARow);
}

void TFileListModel::SetProgressNote(int ARow, const QString& ANote) {
  if (ARow < 0 || ARow >= rowCount() || rows_[ARow].ProgressNote == ANote)
    return;
  rows_[ARow].ProgressNote = ANote;
  // Only the tool tip changes: no column text, nothing of the saved list.
  emit dataChanged(index(ARow, 0), index(ARow, fcColumnCount - 1), {Qt::ToolTipRole});
}

int TFileListModel::RowOfId(quint64 AId) const {
  for (size_t r = 0; r < rows_.size(); ++r)
    if (rows_[r].Id == AId)
      return static_cast<int>(r);
  return -1;
}

void TFileListModel::RowChanged(int ARow) {
  emit dataChanged(index(ARow, 0), index(ARow, fcColumnCount - 1),
                   {Qt::ForegroundRole, Qt::ToolTipRole});
}
