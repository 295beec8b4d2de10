// The outputs `varnosk --batch` made: which file a batch made of which inputs with which
// settings, so that the same batch run again (after it was killed, or to finish what failed)
// passes by the rows that had finished instead of converting them again under a numbered name.
// Kept in "batch_outputs.json" in the settings folder; an entry counts only while its output is
// still the file that was made (its size and modification time), so an output replaced, changed
// or deleted since is converted again, and an output made from another input or with other
// settings has another key.
//
// QtCore only; the core's thread. Batches run at once (a job runner's) share the file: each
// change is made under a lock file and written whole.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "app/core/conversion_row.h"

// What the output of ARow is made from, as a key: its inputs (path, size, modification time),
// the folder AOutput goes to, its format, options and parameters, edits, part and join, and
// whether hardware encoders are preferred (AHardware). Rows with equal keys make equal outputs.
QString RowMakingKey(const TConversionRow& ARow, const QString& AOutput, bool AHardware);

class TFinishedOutputs {
public:
  // The record kept in AFile (default: batch_outputs.json in the settings folder), as it is now.
  explicit TFinishedOutputs(QString AFile = {});

  // The output made with AKey that is still there as it was made (the last one made), or empty.
  QString Find(const QString& AKey) const;
  // AOutput, complete now, was made with AKey: recorded with its size and modification time
  // (entries of outputs gone or changed since leave the record). False with AError when the
  // record cannot be written.
  bool Add(const QString& AKey, const QString& AOutput, QString& AError);

  QString File() const { return file_; }

private:
  struct TEntry {
    QString Key, Output;
    qint64 Size = -1;
    qint64 Modified = 0;  // milliseconds since 1970, UTC
  };
  static QList<TEntry> Read(const QString& AFile);
  static bool StillMade(const TEntry& AEntry);

  QString file_;
  QList<TEntry> entries_;
};
