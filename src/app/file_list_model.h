// The rows of the file list: one per input file, 25 text columns, of which 17 are hidden and
// carry what the run needs to rebuild the file's conversion task.
#pragma once

#include <QAbstractTableModel>
#include <QStringList>
#include <vector>

#include "media/engine/option_records.h"

enum TFileColumn {
  fcInputFile = 0,    // "输入文件": full input path
  fcDuration = 1,     // "视频时间"
  fcSize = 2,         // "文件大小"
  fcOutputFile = 3,   // "输出文件": output file name without folder
  fcProgress = 4,     // "转换进度"
  fcFPS = 5,          // hidden
  fcCurrentTime = 6,  // "当前时间"
  fcCurrentSize = 7,  // "转换大小"
  fcTaskNumber = 8,   // hidden from here on
  fcFormatCode = 9,
  fcOptionCode = 10,
  fcVideoCodec = 11,
  fcAudioCodec = 12,
  fcChannels = 13,
  fcVideoTag = 14,
  fcFileExt = 15,
  fcFrameSize = 16,
  fcVideoBitrate = 17,
  fcFrameRate = 18,
  fcAudioBitrate = 19,
  fcSampleRate = 20,
  fcAspect = 21,
  fcNoVideo = 22,
  fcTargetType = 23,
  fcNormType = 24,
  fcColumnCount = 25
};

// What became of a row. Kept with the row (it moves and goes with it) and in the saved list.
enum class TRowState {
  Ready,       // to be converted by the next run
  Converting,  // its task reported progress in the current run
  Finished,    // converted to its end
  Failed,      // its task ended with an error
  Missing,     // its input file was not found: the run passes it by
};

struct TRowStatus {
  TRowState State = TRowState::Ready;
  QString Error;  // Failed: why
  // Finished before the program last started (the row came back from the saved list): a run
  // passes it by until the user asks for it again ("重新转换").
  bool Kept = false;
};

struct TFileColumnInfo {
  const char* Caption;
  int Width;  // 0: hidden, cannot be widened
};
const TFileColumnInfo& FileColumnInfo(int AColumn);

// What a row converts beyond its input file and records: the part of the input (a trim), the
// inputs of a joined row, and the sub-folder of the output folder its output goes to. The run
// turns it into the records' start time, length and join flag.
struct TRowSource {
  QStringList Inputs;      // a joined row: its inputs in conversion order; empty otherwise
  int64_t Duration = -1;   // microseconds, of the input (joined: the inputs' sum); -1 unknown
  int64_t TrimStart = -1;  // microseconds; -1: from the start
  int64_t TrimEnd = -1;    // microseconds; -1: to the end
  QString SubFolder;       // relative folder inside the output folder; empty: the folder itself

  bool Trimmed() const { return TrimStart >= 0 || TrimEnd >= 0; }
  bool Joined() const { return Inputs.size() > 1; }
};

class TFileListModel : public QAbstractTableModel {
  Q_OBJECT

public:
  explicit TFileListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Row texts. Text() of a row or column outside the list is empty; SetText ignores them.
  QString Text(int ARow, int AColumn) const;
  void SetText(int ARow, int AColumn, const QString& AText);
  // The row's input and output options records; they move and go with the row.
  TInputOptions& InputRecord(int ARow) { return rows_.at(ARow).IO; }
  TOutputOptions& OutputRecord(int ARow) { return rows_.at(ARow).OO; }
  const TInputOptions& InputRecord(int ARow) const { return rows_.at(ARow).IO; }
  const TOutputOptions& OutputRecord(int ARow) const { return rows_.at(ARow).OO; }
  TRowSource& Source(int ARow) { return rows_.at(ARow).Source; }
  const TRowSource& Source(int ARow) const { return rows_.at(ARow).Source; }

  // Appends a row of 25 texts (missing ones empty) with its records, what it converts beyond
  // one whole file and its state; returns its index.
  int AppendRow(const QStringList& ATexts, const TInputOptions& AIO = {},
                const TOutputOptions& AOO = {}, const TRowSource& ASource = {},
                const TRowStatus& AStatus = {});
  void RemoveRow(int ARow);
  // Moves a row with its records to position ATo.
  void MoveRow(int AFrom, int ATo);
  void Clear();

  const TRowStatus& Status(int ARow) const { return rows_.at(ARow).Status; }
  void SetStatus(int ARow, const TRowStatus& AStatus);
  // A note on the row's progress (its speed and time left), shown in its tool tip.
  void SetProgressNote(int ARow, const QString& ANote);
  // A number that stays with the row while it lives (moves included), never given twice.
  quint64 RowId(int ARow) const { return rows_.at(ARow).Id; }
  int RowOfId(quint64 AId) const;  // -1 when no row has it

signals:
  // A row's status changed.
  void StatusChanged(int ARow);

private:
  struct TRow {
    QStringList Texts;  // exactly fcColumnCount texts
    TInputOptions IO;
    TOutputOptions OO;
    TRowSource Source;
    TRowStatus Status;
    QString ProgressNote;
    quint64 Id = 0;
  };
  void RowChanged(int ARow);  // every column of the row, for its look
  QString ToolTip(const TRow& ARow) const;
  std::vector<TRow> rows_;
  quint64 lastId_ = 0;
};
