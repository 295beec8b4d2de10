#include "app/core/list_store.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QTimer>

#include <algorithm>
#include <variant>

#include "app/core/add_controller.h"
#include "app/core/app_core.h"
#include "app/core/list_texts.h"
#include "media/base/ffutils.h"

namespace {

constexpr char kFormatName[] = "varnosk-file-list";
constexpr int kVersion = 1;
constexpr char kFileName[] = "file_list.json";

// ---- the records' fields, by name ------------------------------------------------------

// A field of record R: its name in the file and the member. Fields equal to a fresh record's
// are left out of the file; "Data" (a pointer for the application) is never kept.
template <class R>
struct TField {
  const char* Name;
  std::variant<std::string R::*, int R::*, int64_t R::*, float R::*, double R::*, bool R::*,
               TOptionTargetType R::*, TOptionNormType R::*>
      Member;
};

const TField<TInputOptions> kInputFields[] = {
    {"FileName", &TInputOptions::FileName},     {"FileFormat", &TInputOptions::FileFormat},
    {"TimeStart", &TInputOptions::TimeStart},   {"ProgramID", &TInputOptions::ProgramID},
    {"ExtOptions", &TInputOptions::ExtOptions}, {"Tag", &TInputOptions::Tag},
};

const TField<TOutputOptions> kOutputFields[] = {
    {"FileName", &TOutputOptions::FileName},
    {"FileExt", &TOutputOptions::FileExt},
    {"FileFormat", &TOutputOptions::FileFormat},
    {"PacketSize", &TOutputOptions::PacketSize},
    {"MuxRate", &TOutputOptions::MuxRate},
    {"MuxDelay", &TOutputOptions::MuxDelay},
    {"MuxPreload", &TOutputOptions::MuxPreload},
    {"AudioCodec", &TOutputOptions::AudioCodec},
    {"AudioPreset", &TOutputOptions::AudioPreset},
    {"DisableAudio", &TOutputOptions::DisableAudio},
    {"AudioVolume", &TOutputOptions::AudioVolume},
    {"AudioChannels", &TOutputOptions::AudioChannels},
    {"AudioSampleRate", &TOutputOptions::AudioSampleRate},
    {"AudioBitrate", &TOutputOptions::AudioBitrate},
    {"AudioBitRateTolerance", &TOutputOptions::AudioBitRateTolerance},
    {"AudioLanguage", &TOutputOptions::AudioLanguage},
    {"AudioSyncMethod", &TOutputOptions::AudioSyncMethod},
    {"AudioTag", &TOutputOptions::AudioTag},
    {"VideoCodec", &TOutputOptions::VideoCodec},
    {"VideoPreset", &TOutputOptions::VideoPreset},
    {"DisableVideo", &TOutputOptions::DisableVideo},
    {"FrameRate", &TOutputOptions::FrameRate},
    {"FrameSize", &TOutputOptions::FrameSize},
    {"FrameAspectRatio", &TOutputOptions::FrameAspectRatio},
    {"CropTop", &TOutputOptions::CropTop},
    {"CropBottom", &TOutputOptions::CropBottom},
    {"CropLeft", &TOutputOptions::CropLeft},
    {"CropRight", &TOutputOptions::CropRight},
    {"GroupPictureSize", &TOutputOptions::GroupPictureSize},
    {"VideoBitrate", &TOutputOptions::VideoBitrate},
    {"VideoMaxRate", &TOutputOptions::VideoMaxRate},
    {"VideoMinRate", &TOutputOptions::VideoMinRate},
    {"VideoBitRateTolerance", &TOutputOptions::VideoBitRateTolerance},
    {"VideoBufSize", &TOutputOptions::VideoBufSize},
    {"VideoSyncMethod", &TOutputOptions::VideoSyncMethod},
    {"VideoTag", &TOutputOptions::VideoTag},
    {"VideoFilters", &TOutputOptions::VideoFilters},
    {"VideoLanguage", &TOutputOptions::VideoLanguage},
    {"SubtitleCodec", &TOutputOptions::SubtitleCodec},
    {"SubtitlePreset", &TOutputOptions::SubtitlePreset},
    {"DisableSubtitle", &TOutputOptions::DisableSubtitle},
    {"SubtitleLanguage", &TOutputOptions::SubtitleLanguage},
    {"InputSync", &TOutputOptions::InputSync},
    {"CopyTimestamp", &TOutputOptions::CopyTimestamp},
    {"TimeStart", &TOutputOptions::TimeStart},
    {"TimeLength", &TOutputOptions::TimeLength},
    {"TargetType", &TOutputOptions::TargetType},
    {"NormType", &TOutputOptions::NormType},
    {"NormDefault", &TOutputOptions::NormDefault},
    {"PreferHardwareEncoder", &TOutputOptions::PreferHardwareEncoder},
    {"CustomHook", &TOutputOptions::CustomHook},
    {"Join", &TOutputOptions::Join},
    {"ExtOptions", &TOutputOptions::ExtOptions},
    {"Tag", &TOutputOptions::Tag},
};

// The output record's metadata, kept as the object "Info" of "output".
const TField<TStreamInfo> kInfoFields[] = {
    {"TimeStamp", &TStreamInfo::TimeStamp}, {"Year", &TStreamInfo::Year},
    {"Track", &TStreamInfo::Track},         {"Title", &TStreamInfo::Title},
    {"Author", &TStreamInfo::Author},       {"Copyright", &TStreamInfo::Copyright},
    {"Comment", &TStreamInfo::Comment},     {"Album", &TStreamInfo::Album},
    {"Genre", &TStreamInfo::Genre},
};

// A field added to a record must be added to its table above, or the list would lose it (but
// Resumable and WholeOrNothing, which every run sets).
static_assert(sizeof(TInputOptions) == 128, "a field of TInputOptions is missing in kInputFields");
static_assert(sizeof(TOutputOptions) == 992,
              "a field of TOutputOptions is missing in kOutputFields");
static_assert(sizeof(TStreamInfo) == 208, "a field of TStreamInfo is missing in kInfoFields");

QJsonValue ToJson(const std::string& AValue) { return QString::fromStdString(AValue); }
QJsonValue ToJson(int AValue) { return AValue; }
QJsonValue ToJson(int64_t AValue) { return static_cast<qint64>(AValue); }
QJsonValue ToJson(float AValue) { return static_cast<double>(AValue); }
QJsonValue ToJson(double AValue) { return AValue; }
QJsonValue ToJson(bool AValue) { return AValue; }
QJsonValue ToJson(TOptionTargetType AValue) { return static_cast<int>(AValue); }
QJsonValue ToJson(TOptionNormType AValue) { return static_cast<int>(AValue); }

bool FromJson(const QJsonValue& AValue, std::string& AField) {
  if (!AValue.isString())
    return false;
  AField = AValue.toString().toStdString();
  return true;
}
bool FromJson(const QJsonValue& AValue, bool& AField) {
  if (!AValue.isBool())
    return false;
  AField = AValue.toBool();
  return true;
}
bool FromJson(const QJsonValue& AValue, double& AField) {
  if (!AValue.isDouble())
    return false;
  AField = AValue.toDouble();
  return true;
}
bool FromJson(const QJsonValue& AValue, float& AField) {
  double value = 0;
  if (!FromJson(AValue, value))
    return false;
  AField = static_cast<float>(value);
  return true;
}
// Whole numbers within the field's range.
template <class T>
bool WholeFromJson(const QJsonValue& AValue, T& AField, qint64 AMin, qint64 AMax) {
  // toInteger answers its default for anything but a whole number.
  const qint64 value = AValue.toInteger(0);
  if (value != AValue.toInteger(1) || value < AMin || value > AMax)
    return false;
  AField = static_cast<T>(value);
  return true;
}
bool FromJson(const QJsonValue& AValue, int& AField) {
  return WholeFromJson(AValue, AField, INT32_MIN, INT32_MAX);
}
bool FromJson(const QJsonValue& AValue, int64_t& AField) {
  return WholeFromJson(AValue, AField, INT64_MIN, INT64_MAX);
}
bool FromJson(const QJsonValue& AValue, TOptionTargetType& AField) {
  return WholeFromJson(AValue, AField, ttIgnore, ttDVD);
}
bool FromJson(const QJsonValue& AValue, TOptionNormType& AField) {
  return WholeFromJson(AValue, AField, ntAuto, ntNTSC);
}

template <class R, size_t N>
QJsonObject RecordToJson(const R& ARecord, const TField<R> (&AFields)[N]) {
  R fresh;
  fresh.Reset();
  QJsonObject object;
  for (const TField<R>& f : AFields)
    std::visit(
        [&](auto member) {
          if (!(ARecord.*member == fresh.*member))
            object.insert(f.Name, ToJson(ARecord.*member));
        },
        f.Member);
  return object;
}

// Fills ARecord (reset first) from AObject; false with AError naming the first field that is
// unknown or of the wrong kind.
template <class R, size_t N>
bool RecordFromJson(const QJsonObject& AObject, const TField<R> (&AFields)[N], R& ARecord,
                    QString& AError) {
  ARecord.Reset();
  for (auto it = AObject.begin(); it != AObject.end(); ++it) {
    const TField<R>* field = nullptr;
    for (const TField<R>& f : AFields)
      if (it.key() == QLatin1String(f.Name))
        field = &f;
    if (!field) {
      AError = "unknown field " + it.key();
      return false;
    }
    const bool read = std::visit([&](auto member) { return FromJson(it.value(), ARecord.*member); },
                                 field->Member);
    if (!read) {
      AError = "bad value of " + it.key();
      return false;
    }
  }
  return true;
}

// ---- states -------------------------------------------------------------------------------

struct TStateName {
  TRowState State;
  const char* Name;
};
const TStateName kStateNames[] = {
    {TRowState::Ready, "ready"},       {TRowState::Converting, "converting"},
    {TRowState::Finished, "finished"}, {TRowState::Failed, "failed"},
    {TRowState::Missing, "missing"},
};

const char* StateName(TRowState AState) {
  for (const TStateName& s : kStateNames)
    if (s.State == AState)
      return s.Name;
  return "ready";
}

bool StateOfName(const QString& AName, TRowState& AState) {
  for (const TStateName& s : kStateNames)
    if (AName == QLatin1String(s.Name)) {
      AState = s.State;
      return true;
    }
  return false;
}

// A row's source: "duration" in microseconds whenever it is known, and what differs from one
// whole file ("inputs" of a join, "trimStart", "trimEnd" in microseconds, "subFolder").
QJsonObject SourceToJson(const TRowSource& ASource) {
  QJsonObject source;
  if (!ASource.Inputs.isEmpty())
    source.insert("inputs", QJsonArray::fromStringList(ASource.Inputs));
  if (ASource.Duration >= 0 || ASource.Joined() || ASource.Trimmed())
    source.insert("duration", static_cast<qint64>(ASource.Duration));
  if (ASource.TrimStart >= 0)
    source.insert("trimStart", static_cast<qint64>(ASource.TrimStart));
  if (ASource.TrimEnd >= 0)
    source.insert("trimEnd", static_cast<qint64>(ASource.TrimEnd));
  if (!ASource.SubFolder.isEmpty())
    source.insert("subFolder", ASource.SubFolder);
  return source;
}

bool SourceFromJson(const QJsonObject& AObject, TRowSource& ASource) {
  ASource = TRowSource{};
  for (auto it = AObject.begin(); it != AObject.end(); ++it) {
    const QString key = it.key();
    const QJsonValue value = it.value();
    if (key == "inputs") {
      if (!value.isArray())
        return false;
      for (const QJsonValue& input : value.toArray()) {
        if (!input.isString() || input.toString().isEmpty())
          return false;
        ASource.Inputs << input.toString();
      }
    } else if (key == "subFolder") {
      // Relative and inside the output folder, as the add made it.
      const QString folder = value.toString();
      if (!value.isString() || QDir::isAbsolutePath(folder) ||
          QDir::cleanPath(folder).startsWith(".."))
        return false;
      ASource.SubFolder = folder;
    } else {
      int64_t* field = key == "duration"    ? &ASource.Duration
                       : key == "trimStart" ? &ASource.TrimStart
                       : key == "trimEnd"   ? &ASource.TrimEnd
                                            : nullptr;
      if (!field || !value.isDouble() || value.toDouble() < -1)
        return false;
      *field = static_cast<int64_t>(value.toDouble());
    }
  }
  return true;
}

bool ReadRow(const QJsonValue& AValue, TSavedRow& ARow, QString& AError) {
  if (!AValue.isObject()) {
    AError = "a row is not an object";
    return false;
  }
  const QJsonObject row = AValue.toObject();
  const QJsonArray columns = row.value("columns").toArray();
  if (columns.size() != fcColumnCount) {
    AError = QString("a row has not %1 columns").arg(fcColumnCount);
    return false;
  }
  ARow.Columns.clear();
  for (const QJsonValue& c : columns) {
    if (!c.isString()) {
      AError = "a column is not a text";
      return false;
    }
    ARow.Columns << c.toString();
  }
  if (ARow.Columns[fcInputFile].isEmpty()) {
    AError = "a row has no input file";
    return false;
  }
  const QJsonValue input = row.value("input"), output = row.value("output");
  if (!input.isObject() || !output.isObject()) {
    AError = "a row's records are missing";
    return false;
  }
  QJsonObject outputFields = output.toObject();
  const QJsonValue info = outputFields.take("Info");
  if (!RecordFromJson(input.toObject(), kInputFields, ARow.Input, AError) ||
      !RecordFromJson(outputFields, kOutputFields, ARow.Output, AError))
    return false;
  if (!info.isUndefined() && !info.isObject()) {
    AError = "bad value of Info";
    return false;
  }
  if (!RecordFromJson(info.toObject(), kInfoFields, ARow.Output.Info, AError))
    return false;
  const QJsonValue source = row.value("source");
  if (!source.isUndefined() &&
      !(source.isObject() && SourceFromJson(source.toObject(), ARow.Source))) {
    AError = "a row's source is not as written";
    return false;
  }
  // A list written before the duration of every row was kept: its duration column's whole
  // seconds, half a second more (what the estimate needs, to half a second).
  if (ARow.Source.Duration < 0)
    ARow.Source.Duration = DurationFromColumnText(ARow.Columns[fcDuration]);
  // An edit this program cannot read (written by a later one, or damaged) is left out: the row
  // and its other edits stay.
  const QJsonValue edits = row.value("edits");
  if (!edits.isUndefined() && !edits.isObject()) {
    AError = "a row's edits are not as written";
    return false;
  }
  EditsFromJson(edits.toObject(), ARow.Edits);
  const QJsonObject state = row.value("state").toObject();
  ARow.Status = TRowStatus{};
  if (!StateOfName(state.value("kind").toString(), ARow.Status.State)) {
    AError = "a row's state is unknown";
    return false;
  }
  const QJsonValue error = state.value("error");
  if (!error.isUndefined() && !error.isString()) {
    AError = "a row's error is not a text";
    return false;
  }
  ARow.Status.Error = error.toString();
  const QJsonValue warning = state.value("warning");
  if (!warning.isUndefined() && !warning.isString()) {
    AError = "a row's warning is not a text";
    return false;
  }
  ARow.Status.Warning = warning.toString();
  return true;
}

}  // namespace

std::vector<TSavedRow> SavedRows(const TConversionList& AList) {
  std::vector<TSavedRow> rows(static_cast<size_t>(AList.Count()));
  for (int r = 0; r < AList.Count(); ++r) {
    TSavedRow& row = rows[static_cast<size_t>(r)];
    const TConversionRow& from = AList.Row(r);
    row.Columns = RowTexts(from);
    row.Input = from.IO;
    row.Output = from.OO;
    row.Source = from.Source;
    row.Edits = from.Edits;
    row.Status = from.Status;
  }
  return rows;
}

QByteArray SavedListText(const std::vector<TSavedRow>& ARows) {
  QJsonArray rows;
  for (const TSavedRow& row : ARows) {
    QJsonObject output = RecordToJson(row.Output, kOutputFields);
    const QJsonObject info = RecordToJson(row.Output.Info, kInfoFields);
    if (!info.isEmpty())
      output.insert("Info", info);
    QJsonObject state{{"kind", StateName(row.Status.State)}};
    if (!row.Status.Error.isEmpty())
      state.insert("error", row.Status.Error);
    if (!row.Status.Warning.isEmpty())
      state.insert("warning", row.Status.Warning);
    QJsonObject saved{{"columns", QJsonArray::fromStringList(row.Columns)},
                      {"input", RecordToJson(row.Input, kInputFields)},
                      {"output", output},
                      {"state", state}};
    const QJsonObject source = SourceToJson(row.Source);
    if (!source.isEmpty())
      saved.insert("source", source);
    if (!row.Edits.IsEmpty())
      saved.insert("edits", EditsToJson(row.Edits));
    rows.append(saved);
  }
  const QJsonObject list{{"format", kFormatName}, {"version", kVersion}, {"rows", rows}};
  return QJsonDocument(list).toJson(QJsonDocument::Compact);
}

bool ReadSavedList(const QByteArray& AText, std::vector<TSavedRow>& ARows, QString& AError) {
  ARows.clear();
  QJsonParseError parse{};
  const QJsonDocument doc = QJsonDocument::fromJson(AText, &parse);
  if (parse.error != QJsonParseError::NoError) {
    AError = "not JSON: " + parse.errorString();
    return false;
  }
  const QJsonObject list = doc.object();
  if (!doc.isObject() || list.value("format").toString() != QLatin1String(kFormatName)) {
    AError = "not a file list of this program";
    return false;
  }
  if (list.value("version").toInt(-1) != kVersion) {
    AError = "a file list of version " + list.value("version").toVariant().toString();
    return false;
  }
  if (!list.value("rows").isArray()) {
    AError = "no rows";
    return false;
  }
  for (const QJsonValue& value : list.value("rows").toArray()) {
    TSavedRow row;
    if (!ReadRow(value, row, AError)) {
      ARows.clear();
      return false;
    }
    ARows.push_back(std::move(row));
  }
  return true;
}

// ---- the store ----------------------------------------------------------------------------

TListStore::TListStore(TAppCore& ACore) : core_(ACore), path_(FilePath()) {
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setInterval(0);
  connect(timer_, &QTimer::timeout, this, [this] {
    // An add lists its files in slices: its rows are saved once, when it has ended.
    if (!core_.Adder().Adding())
      Save();
  });
  connect(&core_.Adder(), &TAddController::WalkEnded, this, [this] {
    if (pending_)
      Save();
  });
  const TConversionList* list = &core_.List();
  auto changed = [this] { Changed(); };
  connect(list, &TConversionList::Inserted, this, changed);
  connect(list, &TConversionList::Removed, this, changed);
  connect(list, &TConversionList::Moved, this, changed);
  connect(list, &TConversionList::Reset, this, changed);
  connect(list, &TConversionList::StatusChanged, this, changed);
  connect(list, &TConversionList::TextChanged, this, [this](int, int AColumn) {
    // The progress texts of a run are not the list.
    if (AColumn >= fcProgress && AColumn <= fcCurrentSize)
      return;
    Changed();
  });
  writer_ = std::thread([this] { Write(); });
}

TListStore::~TListStore() {
  if (pending_)
    Save();
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  writer_.join();
}

QString TListStore::FilePath() { return QString::fromStdString(SettingsFolder()) + kFileName; }

void TListStore::Changed() {
  if (restoring_ || disabled_)
    return;
  pending_ = true;
  timer_->start();
}

void TListStore::Save() {
  timer_->stop();
  if (disabled_)
    return;
  pending_ = false;
  std::vector<TSavedRow> rows = SavedRows(core_.List());
  {
    std::lock_guard lock(mutex_);
    next_ = std::move(rows);  // a list not yet written is replaced by the newer one
  }
  wake_.notify_all();
}

// On the writer thread: writes each list handed over, the latest one when several came while
// it wrote; at the end, what is left.
void TListStore::Write() {
  bool reported = false;  // a failed write was logged
  for (;;) {
    std::vector<TSavedRow> rows;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return next_ || stop_; });
      if (!next_)
        return;  // stopped, nothing left
      rows = std::move(*next_);
      next_.reset();
    }
    const QString& path = path_;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    const bool saved =
        file.open(QIODevice::WriteOnly) && file.write(SavedListText(rows)) >= 0 && file.commit();
    if (!saved && !reported) {
      const QString line = "***File list not saved: " + path + ": " + file.errorString();
      TAppCore* core = &core_;
      QMetaObject::invokeMethod(
          core, [core, line] { core->AppendLog(line); }, Qt::QueuedConnection);
    }
    reported = !saved;
  }
}

void TListStore::SetAside(const QString& AReason) {
  const QString& path = path_;
  const QString stamp = QDateTime::currentDateTime().toString("yyyyMMdd-HHmmss");
  QString aside = path + ".damaged-" + stamp;
  for (int n = 1; QFileInfo::exists(aside); ++n)
    aside = path + ".damaged-" + stamp + "-" + QString::number(n);
  if (QFile::rename(path, aside)) {
    core_.AppendLog("***Saved file list ignored (" + AReason + "), kept as " + aside);
    core_.Notify(tr("保存的文件列表无法读取，已另存为 %1").arg(aside));
    return;
  }
  // Left where it is, it must not be overwritten: the list is not kept this time.
  disabled_ = true;
  core_.AppendLog("***Saved file list ignored (" + AReason + "), left as it is: " + path);
  core_.Notify(tr("保存的文件列表无法读取，本次不保存文件列表：%1").arg(path));
}

int TListStore::Restore() {
  const QString& path = path_;
  QFile file(path);
  if (!file.exists())
    return 0;
  std::vector<TSavedRow> rows;
  QString error;
  if (!file.open(QIODevice::ReadOnly)) {
    SetAside("cannot be read: " + file.errorString());
    return 0;
  }
  const QByteArray text = file.readAll();
  file.close();
  if (!ReadSavedList(text, rows, error)) {
    SetAside(error);
    return 0;
  }
  TConversionList& list = core_.List();
  restoring_ = true;
  for (TSavedRow& row : rows) {
    QStringList& columns = row.Columns;
    TRowStatus status;
    // The task numbers were those of the last session's tasks; this one has none yet.
    columns[fcTaskNumber].clear();
    auto clearProgress = [&columns](const QString& AShown) {
      columns[fcProgress] = AShown;
      for (int c : {fcFPS, fcCurrentTime, fcCurrentSize})
        columns[c].clear();
    };
    switch (row.Status.State) {
      case TRowState::Finished:
        status = {TRowState::Finished, {}, true, row.Status.Warning};
        columns[fcProgress] = "100%";
        break;
      case TRowState::Failed:
        status = row.Status;
        clearProgress(row.Status.Error);
        break;
      default: clearProgress(QString()); break;  // ready again, a cut-short run's rows too
    }
    const QStringList inputs =
        row.Source.Joined() ? row.Source.Inputs : QStringList{columns[fcInputFile]};
    const bool gone = std::any_of(inputs.begin(), inputs.end(),
                                  [](const QString& AInput) { return !QFileInfo::exists(AInput); });
    if (status.State != TRowState::Finished && gone) {
      status = {TRowState::Missing, {}, false};
      clearProgress(tr("文件不存在"));
    }
    TConversionRow restored = RowFromTexts(columns);
    restored.IO = row.Input;
    restored.OO = row.Output;
    restored.Source = row.Source;
    restored.Edits = row.Edits;
    restored.Status = status;
    list.Append(std::move(restored));
  }
  restoring_ = false;
  if (!rows.empty()) {
    core_.AnnounceRowsAdded();
    core_.AppendLog(QString("***File list restored: %1 rows").arg(rows.size()));
  }
  Changed();  // the states as they are now
  return static_cast<int>(rows.size());
}
