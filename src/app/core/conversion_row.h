// One row of the conversion list, as data: the file (or files) it converts and how, what
// became of it, and the texts the list's 25 columns show for it (RowText), of which 17 are
// hidden and name what the run needs to rebuild the row's task: its task number, format and
// option codes and the parameters resolved from them.
//
// QtCore only: the window and the command-line batch share it.
#pragma once

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <utility>

#include "app/core/row_edits.h"
#include "app/core/stream_copy_plan.h"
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

struct TFileColumnInfo {
  const char* Caption;
  int Width;  // 0: hidden, cannot be widened
};
const TFileColumnInfo& FileColumnInfo(int AColumn);

// What became of a row. Kept with the row (it moves and goes with it) and in the saved list.
enum class TRowState {
  Ready,       // to be converted by the next run
  Converting,  // its task reported progress in the current run
  Finished,    // converted to its end
  Failed,      // its task ended with an error
  Missing,     // its input file was not found: the run passes it by
};

struct TRowStatus {
  TRowStatus() = default;
  TRowStatus(TRowState AState, QString AError = {}, bool AKept = false, QString AWarning = {})
      : State(AState), Error(std::move(AError)), Kept(AKept), Warning(std::move(AWarning)) {}

  TRowState State = TRowState::Ready;
  QString Error;  // Failed: why
  // Finished before the program last started (the row came back from the saved list): a run
  // passes it by until the user asks for it again ("重新转换").
  bool Kept = false;
  // Finished: what the user should know of it (its output clearly shorter than the part it was
  // to convert: how much of the input was read); empty otherwise.
  QString Warning;

  bool operator==(const TRowStatus&) const = default;
};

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

// The parameters a row was given (the format's set and the option choices resolved), as the
// run hands them on; "AUTO" or empty leave the output record's own value. The hidden columns
// 11 to 24 show them.
struct TRowParams {
  QString VideoCodec, AudioCodec, Channels, VideoTag, FileExt, FrameSize, VideoBitrate, FrameRate,
      AudioBitrate, SampleRate, Aspect, NoVideo, TargetType, NormType;
};

// How far a run has come with a row: the texts of the progress columns.
struct TRowProgress {
  QString Percent;      // "转换进度": "45%", "100%", "N/A", "文件不存在" or a kept error
  QString Fps;          // frames a second (hidden)
  QString CurrentTime;  // "当前时间"
  QString CurrentSize;  // "转换大小"
  QString Note;         // its speed and time left (the row's tool tip), not kept
};

struct TConversionRow {
  quint64 Id = 0;        // stays with the row while it lives, never given twice
  QString Caption;       // "输入文件": the input's path (a joined row: its inputs joined)
  QString DurationText;  // "视频时间"
  QString SizeText;      // "文件大小"
  QString OutputName;    // "输出文件": the output's file name, without its folder
  QString TaskNumber;    // the number of the row's task (empty: none)
  QString FormatCode;    // the format code: 100 × (category + 1) + format
  QString OptionCode;    // the six option lists' indexes, two digits each
  TRowParams Params;
  TRowProgress Progress;
  TInputOptions IO;
  TOutputOptions OO;
  TRowSource Source;
  TRowEdits Edits;
  TRowStatus Status;
  // What its (first) input's streams are, as copying them needs it: read when the row is added
  // and when a run builds its task (not kept in the saved list).
  TCopyFacts CopyFacts;
};

// The text column AColumn shows for ARow (empty outside the columns).
QString RowText(const TConversionRow& ARow, int AColumn);
// Sets what column AColumn shows; false when that is what it showed already (or no column).
bool SetRowText(TConversionRow& ARow, int AColumn, const QString& AText);
// A row whose columns show ATexts (missing ones empty).
TConversionRow RowFromTexts(const QStringList& ATexts);
// The texts of every column of ARow.
QStringList RowTexts(const TConversionRow& ARow);
