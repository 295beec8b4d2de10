/*
 * Turns a batch's row events into lines on one stream, with helpers that measure text in terminal
 * columns so the live line fits the screen. Start loads the rows and hands their durations to a
 * TRunStatus, which supplies the overall percentage, speed and time left; Progress and Ended
 * update each row's state and ask it for what to print. Ended lines wait in each row until every
 * row before it has ended, then PrintEndedLines releases them in list order. The live line is
 * erased before any permanent line and redrawn on the next report, so the two never mix on the
 * screen.
 */
#include "app/batch_progress.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonValue>

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "app/core/list_texts.h"

namespace {

// Used when the width cannot be read from the output, or reads as 0.
constexpr int kDefaultWidth = 80;

// Columns a character takes on a terminal: 0 for marks that combine with the one before, 2 for
// the wide characters of East Asian scripts (a Chinese file name), else 1.
int CharWidth(char32_t AChar) {
  const QChar::Category category = QChar::category(AChar);
  if (category == QChar::Mark_NonSpacing || category == QChar::Mark_Enclosing ||
      category == QChar::Other_Format || AChar == 0x200B)
    return 0;
  // A fixed set of ranges rather than a full width table: a character outside them counts one
  // column.
  const bool wide =
      (AChar >= 0x1100 && AChar <= 0x115F) || (AChar >= 0x2E80 && AChar <= 0x303E) ||
      (AChar >= 0x3041 && AChar <= 0x33FF) || (AChar >= 0x3400 && AChar <= 0x4DBF) ||
      (AChar >= 0x4E00 && AChar <= 0x9FFF) || (AChar >= 0xA000 && AChar <= 0xA4CF) ||
      (AChar >= 0xAC00 && AChar <= 0xD7A3) || (AChar >= 0xF900 && AChar <= 0xFAFF) ||
      (AChar >= 0xFE30 && AChar <= 0xFE4F) || (AChar >= 0xFF00 && AChar <= 0xFF60) ||
      (AChar >= 0xFFE0 && AChar <= 0xFFE6) || (AChar >= 0x1F300 && AChar <= 0x1F64F) ||
      (AChar >= 0x1F900 && AChar <= 0x1F9FF) || (AChar >= 0x20000 && AChar <= 0x3FFFD);
  return wide ? 2 : 1;
}

// The first characters of AText that take at most AWidth columns.
QString Head(const QString& AText, int AWidth) {
  // Works on code points, so a surrogate pair counts once. It stops at the first character that
  // does not fit: "日本a" at width 3 gives "日", since "本" would make 4.
  const QList<uint> chars = AText.toUcs4();
  int width = 0;
  qsizetype count = 0;
  while (count < chars.size() && width + CharWidth(chars[count]) <= AWidth)
    width += CharWidth(chars[count++]);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()), count);
}

// The last characters of AText that take at most AWidth columns.
QString Tail(const QString& AText, int AWidth) {
  // The mirror of Head: it walks back from the end and stops at the first character that does not
  // fit.
  const QList<uint> chars = AText.toUcs4();
  int width = 0;
  qsizetype first = chars.size();
  while (first > 0 && width + CharWidth(chars[first - 1]) <= AWidth)
    width += CharWidth(chars[--first]);
  return QString::fromUcs4(reinterpret_cast<const char32_t*>(chars.constData()) + first,
                           chars.size() - first);
}

// AName shortened to AWidth columns by leaving out its middle ("long na...me.mp4").
QString Shortened(const QString& AName, int AWidth) {
  // Example: a 13-column name at width 10 keeps 7 columns, 4 at the front and 3 at the back:
  // "long...mp4". With wide characters the result can be a column short. At 3 columns or fewer
  // there is no room for the dots.
  if (TerminalColumns(AName) <= AWidth)
    return AName;
  if (AWidth <= 3)
    return Head(AName, AWidth);
  const int kept = AWidth - 3;
  return Head(AName, kept - kept / 2) + "..." + Tail(AName, kept / 2);
}

}  // namespace

int TerminalColumns(const QString& AText) {
  int width = 0;
  for (const char32_t c : AText.toUcs4())
    width += CharWidth(c);
  return width;
}

// JSON and quiet runs never draw a live line, whatever ATerminal says.
TBatchProgress::TBatchProgress(FILE* AOut, TStyle AStyle, bool AQuiet, bool ATerminal,
                               TRunStatus::TClock AClock)
    : out_(AOut),
      style_(AStyle),
      quiet_(AQuiet),
      terminal_(ATerminal && AStyle == bsText && !AQuiet),
      status_(std::move(AClock)) {}

bool TBatchProgress::IsTerminal(FILE* AFile) { return AFile && ::isatty(::fileno(AFile)) == 1; }

// Asked on every draw, so a resized terminal is followed from the next report on.
int TBatchProgress::TerminalWidth() const {
  winsize size{};
  if (::ioctl(::fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return kDefaultWidth;
}

// Flushed on every write, so a pipe or file sees each line as it is made.
void TBatchProgress::Write(FILE* AStream, const QString& AText) {
  const QByteArray bytes = AText.toLocal8Bit();
  std::fwrite(bytes.constData(), 1, bytes.size(), AStream);
  std::fflush(AStream);
}

// Returns the cursor to column 0 over a blank stretch as wide as the last live line.
void TBatchProgress::EraseLive() {
  if (liveWidth_ == 0)
    return;
  Write(out_, "\r" + QString(liveWidth_, ' ') + "\r");
  liveWidth_ = 0;
}

void TBatchProgress::PermanentLine(const QString& AText) {
  EraseLive();
  Write(out_, AText + "\n");
}

void TBatchProgress::PrintJson(const QJsonObject& AObject) {
  Write(out_, QString::fromUtf8(QJsonDocument(AObject).toJson(QJsonDocument::Compact)) + "\n");
}

// Every key is present, null until the caller fills it, so each record has the same shape.
QJsonObject TBatchProgress::Record(int ARow, const QString& AState) const {
  const TRow& row = rows_[ARow].Row;
  return {{"input", row.Input},
          {"output", row.Output.isEmpty() ? QJsonValue() : QJsonValue(row.Output)},
          {"percent", QJsonValue()},
          {"time", QJsonValue()},
          {"size", QJsonValue()},
          {"state", AState},
          {"error", QJsonValue()}};
}

// Not held back by --quiet: a path that gave no row always counts as a failure.
void TBatchProgress::NotAdded(const QString& AInput, const QString& AReason) {
  if (style_ == bsText) {
    PermanentLine(AInput + ": " + AReason);
    return;
  }
  PrintJson({{"input", AInput},
             {"output", QJsonValue()},
             {"percent", QJsonValue()},
             {"time", QJsonValue()},
             {"size", QJsonValue()},
             {"state", "failed"},
             {"error", AReason}});
}

// Row indexes in later events are positions in ARows; the durations go to the status in that same
// order.
void TBatchProgress::Start(std::vector<TRow> ARows) {
  rows_.clear();
  printed_ = 0;
  std::vector<int64_t> durations;
  for (TRow& row : ARows) {
    durations.push_back(row.Duration);
    TRowState state;
    state.Row = std::move(row);
    rows_.push_back(std::move(state));
  }
  status_.Start(durations);
}

void TBatchProgress::Progress(int ARow, int64_t ACurrent, int64_t ATotal, int64_t AResumedFrom,
                              int64_t ASize) {
  // Reports for unknown rows, or for a row already ended, are dropped so a late report cannot
  // revive it.
  if (ARow < 0 || ARow >= static_cast<int>(rows_.size()) || rows_[ARow].Ended)
    return;
  TRowState& row = rows_[ARow];
  row.Current = ACurrent;
  // A report with an unknown total keeps the last known one.
  if (ATotal > 0)
    row.Total = ATotal;
  row.Reported = true;
  status_.Progress(ARow, ACurrent, ATotal, std::max<int64_t>(0, AResumedFrom));

  // A row that continues the work of an earlier run says where, once.
  if (AResumedFrom >= 0 && !row.ResumeTold) {
    row.ResumeTold = true;
    if (style_ == bsJson && !quiet_) {
      QJsonObject record = Record(ARow, "resumed");
      record["time"] = static_cast<double>(AResumedFrom) / 1e6;
      PrintJson(record);
    } else if (style_ == bsText && !quiet_) {
      PermanentLine(row.Row.Input + ": " +
                    QString::fromUtf8("从 %1 继续").arg(SecToDate(AResumedFrom / 1000000)));
    }
  }
  if (style_ == bsJson && !quiet_) {
    QJsonObject record = Record(ARow, "converting");
    if (ATotal > 0)
      record["percent"] = static_cast<int>(ACurrent * 100 / ATotal);
    record["time"] = static_cast<double>(ACurrent) / 1e6;
    record["size"] = static_cast<qint64>(ASize);
    PrintJson(record);
  }
  if (terminal_)
    DrawLive(FirstRunningRow(ARow));
}

int TBatchProgress::FirstRunningRow(int AFallback) const {
  for (size_t i = 0; i < rows_.size(); ++i)
    if (!rows_[i].Ended)  // rows start in list order: the first not ended has started
      return static_cast<int>(i);
  return AFallback;
}

// Only a run of ended rows from printed_ on is released: if row 1 is still running, row 2's line
// waits behind it.
void TBatchProgress::PrintEndedLines() {
  for (; printed_ < rows_.size() && rows_[printed_].Ended; ++printed_)
    if (!rows_[printed_].Line.isEmpty())
      PermanentLine(rows_[printed_].Line);
}

QString TBatchProgress::LiveLine(int ARow, int AWidth) const {
  const TRowState& row = rows_.at(ARow);
  const int count = static_cast<int>(rows_.size());
  const QString prefix = QString("[%1/%2] ").arg(ARow + 1).arg(count);
  // With a known total the percentage is capped at 100; otherwise the media time converted so far
  // is shown.
  QString figures =
      row.Total > 0 ? QString("  %1%").arg(std::min<int64_t>(100, row.Current * 100 / row.Total))
                    : "  " + TRunStatus::TimeText(row.Current / 1000000);
  if (count > 1)
    figures += QString("  total %1%").arg(status_.Percent());
  const double speed = status_.Speed();
  figures += QString("  speed %1  %2 left")
                 .arg(speed > 0 ? TRunStatus::SpeedText(speed) + "x" : QString("--"),
                      TRunStatus::TimeText(status_.SecondsLeft()));
  // The last column stays free: a terminal that wraps there would leave the line behind.
  const int room = AWidth - 1 - TerminalColumns(prefix) - TerminalColumns(figures);
  const QString name = QFileInfo(row.Row.Input).fileName();
  // When even 8 columns (or the whole name, if shorter) do not fit, the assembled line is cut at
  // the right, so the figures lose their end instead.
  if (room < std::min(8, TerminalColumns(name)))
    return Head(prefix + Shortened(name, std::max(room, 0)) + figures, AWidth - 1);
  return prefix + Shortened(name, room) + figures;
}

void TBatchProgress::DrawLive(int ARow) {
  const QString line = LiveLine(ARow, TerminalWidth());
  const int width = TerminalColumns(line);
  // Drawn over the one before; what of that one sticks out is blanked.
  Write(out_, "\r" + line + QString(std::max(0, liveWidth_ - width), ' '));
  // At least 1, so EraseLive and Note treat a drawn line as shown.
  liveWidth_ = std::max(width, 1);
  liveRow_ = ARow;
}

void TBatchProgress::Ended(int ARow, const QString& AProgressText, const QString& AError,
                           int64_t AOutputSize, int64_t ATargetBytes,
                           const QString& ATargetShortfall, const QString& AWarning,
                           bool AConvertedBefore) {
  if (ARow < 0 || ARow >= static_cast<int>(rows_.size()) || rows_[ARow].Ended)
    return;
  TRowState& row = rows_[ARow];
  row.Ended = true;
  // A row counts as converted only with no error and a progress text of exactly "100%".
  const bool converted = AError.isEmpty() && AProgressText == "100%";
  status_.Ended(ARow, converted);
  // So a later Note does not redraw a row that has ended.
  if (liveRow_ == ARow)
    liveRow_ = -1;
  // A converted row with a warning is told with --quiet as well: something went wrong.
  const bool told = !quiet_ || !converted || !AWarning.isEmpty();
  if (style_ == bsText) {
    if (told) {
      QString note = AWarning;
      if (AConvertedBefore && AError.isEmpty())
        note = QCoreApplication::translate("TForm1", "已转换过，跳过");
      // The form is "input -> output: result", with a note in full-width brackets unless there is
      // an error.
      row.Line = row.Row.Input + " -> " + row.Row.Output + ": " +
                 (!AError.isEmpty()         ? AError
                  : AProgressText.isEmpty() ? QString("N/A")
                                            : AProgressText) +
                 (note.isEmpty() || !AError.isEmpty() ? QString() : "（" + note + "）");
    }
    // Called even for a row with no line of its own, since its ending may release the held lines
    // of the rows after it.
    PrintEndedLines();
    return;
  }
  if (!told)
    return;
  QJsonObject record = Record(ARow, !AError.isEmpty() ? "failed"
                                    : converted       ? "finished"
                                                      : "unfinished");
  // "100%" gives 100; any other text leaves percent null.
  if (AProgressText.endsWith('%'))
    record["percent"] = AProgressText.chopped(1).toInt();
  if (AOutputSize >= 0)
    record["size"] = static_cast<qint64>(AOutputSize);
  // Time stays null for a row that never reported progress.
  if (row.Reported)
    record["time"] = static_cast<double>(row.Current) / 1e6;
  if (ATargetBytes > 0)
    record["target"] = static_cast<qint64>(ATargetBytes);
  if (!ATargetShortfall.isEmpty())
    record["target_note"] = ATargetShortfall;
  if (!AError.isEmpty())
    record["error"] = AError;
  if (!AWarning.isEmpty())
    record["warning"] = AWarning;
  if (AConvertedBefore)
    record["skipped"] = true;
  PrintJson(record);
}

bool TBatchProgress::HasEnded(int ARow) const {
  return ARow >= 0 && ARow < static_cast<int>(rows_.size()) && rows_[ARow].Ended;
}

void TBatchProgress::Note(FILE* AStream, const QString& ALine) {
  // The live line is redrawn after the note only if one was on screen before it.
  const bool shown = liveWidth_ > 0 && liveRow_ >= 0;
  EraseLive();
  Write(AStream, ALine + "\n");
  if (shown)
    DrawLive(liveRow_);
}

void TBatchProgress::Finish() {
  // Rows that never ended (a stopped run) hold back no line of a row after them.
  for (; printed_ < rows_.size(); ++printed_)
    if (!rows_[printed_].Line.isEmpty())
      PermanentLine(rows_[printed_].Line);
  EraseLive();
}
