/*
 * Turns user presets into and out of the versioned JSON file form, and keeps the store behind
 * TUserPresets. Reading checks the format name, the version and every preset through
 * PresetFromJson before handing any back, so a partly bad file yields nothing. Each store change
 * builds a new list from items_, writes it through Write and WritePresetFile, and only then
 * replaces items_. Load sets problem_ when the store's own file cannot be read, and Write refuses
 * every change while it is set. Names are made unique with FreePresetName on load, add and import.
 */
#include "app/core/user_presets.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSaveFile>

#include <cmath>

#include "media/base/ffutils.h"
#include "presets/catalogue.h"

namespace {

constexpr char kFileName[] = "presets.json";
// Written as the root's "format" and required on reading; a file without it is refused.
constexpr char kFormatName[] = "varnosk-presets";
// The only version read back; any other value is refused, a missing one included.
constexpr int kVersion = 1;
// A preset file is a few kilobytes; anything far larger is no preset file.
constexpr qint64 kMaxFileSize = 16 * 1024 * 1024;

// One preset of a file's "presets" array; AIndex counts from 1 for the messages.
bool PresetFromJson(const QJsonValue& AValue, int AIndex, TUserPreset& APreset, QString& AProblem) {
  if (!AValue.isObject()) {
    AProblem = QCoreApplication::translate("TUserPresets", "第 %1 个预设不是一个对象").arg(AIndex);
    return false;
  }
  const QJsonObject o = AValue.toObject();
  // PresetName trims the name and gives empty for a missing, blank, too long or control-holding
  // name, so all of these fail here.
  const QString name = PresetName(o.value("name").toString());
  if (name.isEmpty()) {
    AProblem =
        QCoreApplication::translate("TUserPresets", "第 %1 个预设没有可用的名称").arg(AIndex);
    return false;
  }
  const QJsonValue code = o.value("format");
  // Only a JSON number that is whole and below a million in size is cast to int and looked up. For
  // example, 203.5 or the string "203" gives no format and the message below.
  const double number = code.toDouble(-1);
  const std::optional<TFormatRef> format =
      code.isDouble() && number == std::floor(number) && std::abs(number) < 1e6
          ? DecodeFormatCode(static_cast<int>(number))
          : std::nullopt;
  if (!format) {
    AProblem =
        QCoreApplication::translate("TUserPresets", "预设“%1”的格式代码 %2 不在格式目录中")
            .arg(name, code.isDouble() ? QString::number(number)
                                       : QCoreApplication::translate("TUserPresets", "（缺少）"));
    return false;
  }
  const std::optional<TOptionIndexes> options =
      DecodeOptionCode(o.value("options").toString().toStdString());
  if (!options) {
    AProblem =
        QCoreApplication::translate("TUserPresets", "预设“%1”的选项不是十二位数字").arg(name);
    return false;
  }
  // A well-formed code must also pick, in each list, an entry that the decoded format offers.
  if (!OptionIndexesFit(format->Category, format->Format, *options)) {
    AProblem = QCoreApplication::translate("TUserPresets", "预设“%1”的选项超出了该格式提供的范围")
                   .arg(name);
    return false;
  }
  TRowEdits edits;
  const QJsonValue e = o.value("edits");
  // Edits are optional: when absent the preset keeps the empty TRowEdits, but a present value must
  // be an object that EditsFromJson accepts.
  if (!e.isUndefined() && (!e.isObject() || !EditsFromJson(e.toObject(), edits))) {
    AProblem = QCoreApplication::translate("TUserPresets", "预设“%1”的编辑设置有误").arg(name);
    return false;
  }
  // APreset is set only after every check passed, so a failing entry leaves it untouched.
  APreset = TUserPreset{name, format->Category, format->Format, *options, edits};
  return true;
}

}  // namespace

int TUserPreset::Code() const { return FormatCode(Category, Format); }

QString PresetName(const QString& AName) {
  const QString name = AName.trimmed();
  if (name.isEmpty() || name.size() > kMaxPresetName)
    return {};
  for (QChar c : name)
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      return {};
  return name;
}

QString FreePresetName(const QString& AName, const QStringList& ATaken) {
  if (!ATaken.contains(AName))
    return AName;
  // Counts up from 2 to the first free name. For example, with "A" and "A (2)" taken, "A" becomes
  // "A (3)".
  for (int n = 2;; ++n) {
    const QString candidate = QString("%1 (%2)").arg(AName).arg(n);
    if (!ATaken.contains(candidate))
      return candidate;
  }
}

QByteArray PresetsToJson(const QList<TUserPreset>& APresets) {
  QJsonArray presets;
  for (const TUserPreset& p : APresets) {
    QJsonObject o;
    o.insert("name", p.Name);
    o.insert("format", p.Code());
    o.insert("options", QString::fromStdString(EncodeOptionCode(p.Options)));
    // Empty edits are left out, and reading gives an absent "edits" the empty TRowEdits, so they
    // round-trip.
    if (!p.Edits.IsEmpty())
      o.insert("edits", EditsToJson(p.Edits));
    presets.append(o);
  }
  QJsonObject root;
  root.insert("format", kFormatName);
  root.insert("version", kVersion);
  root.insert("presets", presets);
  return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

bool PresetsFromJson(const QByteArray& AText, QList<TUserPreset>& APresets, QString& AProblem) {
  QJsonParseError error;
  const QJsonDocument document = QJsonDocument::fromJson(AText, &error);
  if (error.error != QJsonParseError::NoError) {
    AProblem = QCoreApplication::translate("TUserPresets", "不是 JSON 文件（第 %1 个字符：%2）")
                   .arg(error.offset)
                   .arg(error.errorString());
    return false;
  }
  // A document that is not an object gives an empty root here, and the isObject test below refuses
  // it, as it does a top-level array.
  const QJsonObject root = document.object();
  if (!document.isObject() || root.value("format").toString() != kFormatName) {
    AProblem = QCoreApplication::translate("TUserPresets", "不是 Varnosk 的预设文件");
    return false;
  }
  const QJsonValue version = root.value("version");
  if (version.toDouble(-1) != kVersion) {
    AProblem =
        QCoreApplication::translate("TUserPresets", "预设文件的版本 %1 不受支持（支持的版本：%2）")
            .arg(version.isDouble()      ? QString::number(version.toDouble())
                 : version.isUndefined() ? QCoreApplication::translate("TUserPresets", "（缺少）")
                                         : version.toVariant().toString())
            .arg(kVersion);
    return false;
  }
  const QJsonValue presets = root.value("presets");
  if (!presets.isArray()) {
    AProblem = QCoreApplication::translate("TUserPresets", "预设文件没有预设列表");
    return false;
  }
  // Presets collect in a local list, and APresets is replaced only after every entry passed. The
  // first bad entry stops reading with its own message.
  QList<TUserPreset> read;
  int index = 0;
  for (const QJsonValue& v : presets.toArray()) {
    TUserPreset p;
    if (!PresetFromJson(v, ++index, p, AProblem))
      return false;
    read << p;
  }
  APresets = read;
  return true;
}

bool ReadPresetFile(const QString& AFile, QList<TUserPreset>& APresets, QString& AProblem) {
  QFile file(AFile);
  // isFile refuses folders and missing paths before the open is tried.
  if (!QFileInfo(AFile).isFile() || !file.open(QIODevice::ReadOnly)) {
    AProblem = QCoreApplication::translate("TUserPresets", "无法读取文件 %1").arg(AFile);
    return false;
  }
  // The size is checked before readAll, so an oversized file is never read into memory.
  if (file.size() > kMaxFileSize) {
    AProblem = QCoreApplication::translate("TUserPresets", "不是 Varnosk 的预设文件");
    return false;
  }
  return PresetsFromJson(file.readAll(), APresets, AProblem);
}

bool WritePresetFile(const QString& AFile, const QList<TUserPreset>& APresets, QString& AError) {
  QSaveFile file(AFile);
  const QByteArray text = PresetsToJson(APresets);
  // When a step fails, errorString describes it, and the earlier AFile stays as it was because
  // nothing is committed.
  if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
    AError = QCoreApplication::translate("TUserPresets", "无法写入文件 %1：%2")
                 .arg(AFile, file.errorString());
    return false;
  }
  return true;
}

QString TUserPresets::FilePath() { return QString::fromStdString(SettingsFolder()) + kFileName; }

TUserPresets::TUserPresets(QString APath) : path_(std::move(APath)) {}

bool TUserPresets::Load() {
  // Clearing first means a failed load leaves an empty store with a problem. A missing file is an
  // empty store that can still be written.
  items_.clear();
  problem_.clear();
  if (!QFileInfo::exists(path_))
    return true;
  QList<TUserPreset> read;
  QString problem;
  if (!ReadPresetFile(path_, read, problem)) {
    problem_ =
        QCoreApplication::translate("TUserPresets", "预设文件 %1 无法读取（%2），请修复或删除它")
            .arg(path_, problem);
    return false;
  }
  // A name written twice by hand gets a number, as an import would give it.
  for (TUserPreset& p : read) {
    p.Name = FreePresetName(p.Name, Names());
    items_ << p;
  }
  return true;
}

QStringList TUserPresets::Names() const {
  QStringList names;
  for (const TUserPreset& p : items_)
    names << p.Name;
  return names;
}

const TUserPreset* TUserPresets::Find(const QString& AName) const {
  for (const TUserPreset& p : items_)
    if (p.Name == AName)
      return &p;
  return nullptr;
}

bool TUserPresets::Write(const QList<TUserPreset>& AItems, QString& AError) {
  // Once Load found the file unreadable, every change is refused with that message, so the damaged
  // file is never overwritten.
  if (!problem_.isEmpty()) {
    AError = problem_;
    return false;
  }
  if (!WritePresetFile(path_, AItems, AError))
    return false;
  // items_ changes only after the file is written, so after a failed write memory and file still
  // agree.
  items_ = AItems;
  return true;
}

bool TUserPresets::Add(const TUserPreset& APreset, QString& AGiven, QString& AError) {
  TUserPreset p = APreset;
  p.Name = PresetName(p.Name);
  if (p.Name.isEmpty()) {
    AError = QCoreApplication::translate("TUserPresets", "预设名称不能为空，也不能含有换行");
    return false;
  }
  // Keeps out a preset whose format or options would fail PresetFromJson when the file is read
  // again.
  if (!FindFormat(p.Category, p.Format) || !OptionIndexesFit(p.Category, p.Format, p.Options)) {
    AError = QCoreApplication::translate("TUserPresets", "预设的格式或选项不在格式目录中");
    return false;
  }
  p.Name = FreePresetName(p.Name, Names());
  QList<TUserPreset> items = items_;
  items << p;
  if (!Write(items, AError))
    return false;
  AGiven = p.Name;
  return true;
}

bool TUserPresets::Rename(const QString& AFrom, const QString& ATo, QString& AError) {
  const QString name = PresetName(ATo);
  if (name.isEmpty()) {
    AError = QCoreApplication::translate("TUserPresets", "预设名称不能为空，也不能含有换行");
    return false;
  }
  QList<TUserPreset> items = items_;
  qsizetype at = -1;
  // One pass finds AFrom and refuses a name held by another preset. Renaming a preset to its own
  // name matches AFrom first and is allowed.
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (items[i].Name == AFrom)
      at = i;
    else if (items[i].Name == name) {
      AError = QCoreApplication::translate("TUserPresets", "已有名为“%1”的预设").arg(name);
      return false;
    }
  }
  if (at < 0) {
    AError = QCoreApplication::translate("TUserPresets", "没有名为“%1”的预设").arg(AFrom);
    return false;
  }
  items[at].Name = name;
  return Write(items, AError);
}

bool TUserPresets::Remove(const QString& AName, QString& AError) {
  QList<TUserPreset> items = items_;
  // Drops every preset with that name; none removed means the name is unknown.
  const qsizetype removed = items.removeIf([&](const TUserPreset& p) { return p.Name == AName; });
  if (removed == 0) {
    AError = QCoreApplication::translate("TUserPresets", "没有名为“%1”的预设").arg(AName);
    return false;
  }
  return Write(items, AError);
}

bool TUserPresets::Export(const QString& AFile, const QStringList& ANames, QString& AError) const {
  QList<TUserPreset> chosen;
  // One unknown name fails the whole export before anything is written.
  for (const QString& name : ANames) {
    const TUserPreset* p = Find(name);
    if (!p) {
      AError = QCoreApplication::translate("TUserPresets", "没有名为“%1”的预设").arg(name);
      return false;
    }
    chosen << *p;
  }
  // An empty ANames exports the whole store.
  return WritePresetFile(AFile, ANames.isEmpty() ? items_ : chosen, AError);
}

bool TUserPresets::Import(const QString& AFile, QStringList& AGiven, QString& AError) {
  QList<TUserPreset> read;
  QString problem;
  if (!ReadPresetFile(AFile, read, problem)) {
    AError = QCoreApplication::translate("TUserPresets", "无法导入 %1：%2").arg(AFile, problem);
    return false;
  }
  QList<TUserPreset> items = items_;
  // names grows with each imported preset, so entries of one name within the file also end up
  // distinct from each other.
  QStringList names = Names(), given;
  for (TUserPreset p : read) {
    p.Name = FreePresetName(p.Name, names);
    names << p.Name;
    given << p.Name;
    items << p;
  }
  // If the write fails, neither items_ nor AGiven changes.
  if (!Write(items, AError))
    return false;
  AGiven = given;
  return true;
}
