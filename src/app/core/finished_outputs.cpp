#include "app/core/finished_outputs.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QSaveFile>

#include "app/core/row_edits.h"
#include "media/base/ffutils.h"

namespace {

constexpr char kFormatName[] = "varnosk batch outputs";
constexpr int kVersion = 1;
// Entries kept at most (the oldest go first): a record of a lifetime of batches stays small.
constexpr qsizetype kMostEntries = 20000;

qint64 ModifiedOf(const QFileInfo& AFile) { return AFile.lastModified().toMSecsSinceEpoch(); }

}  // namespace

QString RowMakingKey(const TConversionRow& ARow, const QString& AOutput, bool AHardware) {
  const QStringList inputs = ARow.Source.Joined() ? ARow.Source.Inputs : QStringList{ARow.Caption};
  QJsonArray files;
  for (const QString& input : inputs) {
    const QFileInfo file(input);
    files.append(QJsonArray{file.absoluteFilePath(), file.size(), ModifiedOf(file)});
  }
  const QStringList texts = RowTexts(ARow);
  QJsonArray columns;
  for (int c = fcFormatCode; c < fcColumnCount; ++c)
    columns.append(texts[c]);
  const QJsonObject made{
      {"inputs", files},
      {"folder", QFileInfo(AOutput).absolutePath()},
      {"columns", columns},
      {"edits", EditsToJson(ARow.Edits)},
      {"part",
       QJsonArray{QString::number(ARow.Source.TrimStart), QString::number(ARow.Source.TrimEnd)}},
      {"hardware", AHardware},
  };
  return QString::fromLatin1(
      QCryptographicHash::hash(QJsonDocument(made).toJson(QJsonDocument::Compact),
                               QCryptographicHash::Sha256)
          .toHex());
}

TFinishedOutputs::TFinishedOutputs(QString AFile)
    : file_(AFile.isEmpty()
                ? QDir(QString::fromStdString(SettingsFolder())).filePath("batch_outputs.json")
                : std::move(AFile)),
      entries_(Read(file_)) {}

QList<TFinishedOutputs::TEntry> TFinishedOutputs::Read(const QString& AFile) {
  QList<TEntry> entries;
  QFile file(AFile);
  if (!file.open(QIODevice::ReadOnly))
    return entries;
  // A record this program cannot read (damaged, another version's) counts as empty: the rows
  // are converted again, as they were before there was one.
  const QJsonObject record = QJsonDocument::fromJson(file.readAll()).object();
  if (record.value("format").toString() != kFormatName ||
      record.value("version").toInt() != kVersion)
    return entries;
  for (const QJsonValue& value : record.value("outputs").toArray()) {
    const QJsonObject o = value.toObject();
    TEntry entry{o.value("key").toString(), o.value("output").toString(),
                 o.value("size").toInteger(-1), o.value("modified").toInteger(0)};
    if (!entry.Key.isEmpty() && !entry.Output.isEmpty())
      entries << entry;
  }
  return entries;
}

bool TFinishedOutputs::StillMade(const TEntry& AEntry) {
  const QFileInfo file(AEntry.Output);
  return file.isFile() && file.size() == AEntry.Size && ModifiedOf(file) == AEntry.Modified;
}

QString TFinishedOutputs::Find(const QString& AKey) const {
  for (qsizetype i = entries_.size(); i-- > 0;)
    if (entries_[i].Key == AKey && StillMade(entries_[i]))
      return entries_[i].Output;
  return {};
}

bool TFinishedOutputs::Add(const QString& AKey, const QString& AOutput, QString& AError) {
  const QFileInfo made(AOutput);
  if (!made.isFile()) {
    AError = AOutput + ": no such file";
    return false;
  }
  if (!QDir().mkpath(QFileInfo(file_).absolutePath())) {
    AError = "cannot make the folder of " + file_;
    return false;
  }
  // Read, changed and written whole under the lock: batches running at once keep each other's.
  QLockFile lock(file_ + ".lock");
  if (!lock.tryLock(10000)) {
    AError = file_ + ": another batch holds it";
    return false;
  }
  QList<TEntry> entries;
  const QString output = made.absoluteFilePath();
  for (const TEntry& entry : Read(file_))
    if (entry.Output != output && StillMade(entry))
      entries << entry;
  entries << TEntry{AKey, output, made.size(), ModifiedOf(made)};
  if (entries.size() > kMostEntries)
    entries.remove(0, entries.size() - kMostEntries);
  QJsonArray outputs;
  for (const TEntry& entry : entries)
    outputs.append(QJsonObject{{"key", entry.Key},
                               {"output", entry.Output},
                               {"size", entry.Size},
                               {"modified", entry.Modified}});
  QSaveFile file(file_);
  if (!file.open(QIODevice::WriteOnly)) {
    AError = file_ + ": " + file.errorString();
    return false;
  }
  file.write(QJsonDocument(
                 QJsonObject{{"format", kFormatName}, {"version", kVersion}, {"outputs", outputs}})
                 .toJson(QJsonDocument::Compact));
  if (!file.commit()) {
    AError = file_ + ": " + file.errorString();
    return false;
  }
  entries_ = entries;
  return true;
}
