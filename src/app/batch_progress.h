// What a batch run without a window tells about its rows while they convert, on one stream
// (standard output): on a terminal, one live line redrawn in place (the row shown of all rows,
// its file, its percentage, and the run's speed and time left) above the lines of the rows
// that ended; elsewhere (a pipe, a file) only the lines of ended rows; with --quiet only what
// went wrong; with --progress json one JSON object a line. Rows converted at the same time
// still print their lines in list order, and the live line follows the first row not ended. Fed
// with the rows' events on one thread; needs nothing of a window.
#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "app/core/run_status.h"

// Columns AText takes on a terminal (the characters of East Asian scripts take two).
int TerminalColumns(const QString& AText);

class TBatchProgress {
public:
  enum TStyle {
    bsText,  // lines for people
    bsJson,  // one JSON object a line
  };

  struct TRow {
    QString Input;          // as the list shows it
    QString Output;         // the output file; empty when the row has none
    int64_t Duration = -1;  // media time to convert, microseconds; 0 or less: unknown
  };

  // AOut: where everything goes. ATerminal: AOut is a terminal (the live line is drawn; its
  // width is asked of AOut). AQuiet: only rows that failed and paths that gave no row.
  TBatchProgress(FILE* AOut, TStyle AStyle, bool AQuiet, bool ATerminal,
                 TRunStatus::TClock AClock = {});

  // Whether AFile is a terminal.
  static bool IsTerminal(FILE* AFile);

  // A path given to the batch that gave no row, and why.
  void NotAdded(const QString& AInput, const QString& AReason);
  // The run begins with these rows; the events name them by their index.
  void Start(std::vector<TRow> ARows);
  // A progress report of a row: media time converted and to convert (0 or less: unknown), where
  // it continued the work of an earlier run (-1: from the beginning), bytes written.
  void Progress(int ARow, int64_t ACurrent, int64_t ATotal, int64_t AResumedFrom, int64_t ASize);
  // A row ended (or, never started, is done with): its progress text ("100%" when converted),
  // its error (empty: none) and the size of its output file (-1: there is none); for a row with
  // a target size, the target in bytes and why its output stayed under 95 % of it (JSON only:
  // the text style prints the run's own line for it); what a converted row warns of (its output
  // clearly shorter than its part; printed with --quiet too); whether an earlier batch had
  // converted it and it was passed by. Once a row.
  void Ended(int ARow, const QString& AProgressText, const QString& AError, int64_t AOutputSize,
             int64_t ATargetBytes = -1, const QString& ATargetShortfall = {},
             const QString& AWarning = {}, bool AConvertedBefore = false);
  bool HasEnded(int ARow) const;
  // A line for another stream (the log, with --verbose): the live line makes room for it.
  void Note(FILE* AStream, const QString& ALine);
  // The run is over: the live line goes.
  void Finish();

  // The live line of the row now, fitted to AWidth columns (exposed for its tests).
  QString LiveLine(int ARow, int AWidth) const;

private:
  struct TRowState {
    TRow Row;
    int64_t Current = 0;  // media time of the last report, microseconds
    int64_t Total = 0;
    bool Reported = false;
    bool ResumeTold = false;
    bool Ended = false;
    QString Line;  // the ended row's line, held until the rows before it have theirs out
  };
  void Write(FILE* AStream, const QString& AText);
  void PermanentLine(const QString& AText);
  void DrawLive(int ARow);
  int FirstRunningRow(int AFallback) const;
  void PrintEndedLines();
  void EraseLive();
  void PrintJson(const QJsonObject& AObject);
  QJsonObject Record(int ARow, const QString& AState) const;
  int TerminalWidth() const;

  FILE* out_;
  TStyle style_;
  bool quiet_;
  bool terminal_;
  TRunStatus status_;
  std::vector<TRowState> rows_;
  int liveWidth_ = 0;   // columns of the live line on the screen; 0: none shown
  int liveRow_ = -1;    // the row the live line shows
  size_t printed_ = 0;  // rows whose ended lines are out (or had none)
};
