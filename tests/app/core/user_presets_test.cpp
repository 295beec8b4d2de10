// The user's presets as kept in presets.json and as exported and imported: what is written and
// comes back, the names given, and what a damaged or foreign file does (nothing).
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "app/core/user_presets.h"

namespace {

// A preset of format 201 (MP4 - MPEG-4) with its resolution and video bitrate changed, turned
// and quieter.
TUserPreset Sample(const QString& AName) {
  TUserPreset p;
  p.Name = AName;
  p.Category = 1;
  p.Format = 1;
  // Starts from the default option indexes of category 1, format 1, which together give the preset
  // code 201 checked below.
  p.Options = *DefaultOptionIndexes(1, 1);
  p.Options[olResolution] = 2;
  p.Options[olVideoBitrate] = 5;
  // Non-default edits, so a preset built from Sample can be told apart from one whose edits were
  // cleared.
  p.Edits.Rotate = 90;
  p.Edits.VolumeDb = -6;
  p.Edits.Title = "标题";
  return p;
}

QByteArray ReadAll(const QString& APath) {
  QFile f(APath);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when every byte is written; for empty text, 0 bytes written equals the size 0, so the
// empty row can be written.
bool WriteAll(const QString& APath, const QByteArray& AText) {
  QFile f(APath);
  return f.open(QIODevice::WriteOnly) && f.write(AText) == AText.size();
}

// A sound preset file's text with one key of its first preset (or of the file, with a key
// beginning with "/") replaced by AValue; an undefined AValue removes the key.
QByteArray Changed(const QString& AKey, const QJsonValue& AValue) {
  // Built from a real serialised preset, so every key except the one changed stays valid and each
  // row damages exactly one thing.
  QJsonObject root = QJsonDocument::fromJson(PresetsToJson({Sample("手机")})).object();
  if (AKey.startsWith('/')) {
    if (AValue.isUndefined())
      root.remove(AKey.mid(1));
    else
      root.insert(AKey.mid(1), AValue);
  } else {
    // toArray and toObject give copies, so the changed object is put back into the array, and the
    // array back into the root.
    QJsonArray presets = root.value("presets").toArray();
    QJsonObject first = presets[0].toObject();
    if (AValue.isUndefined())
      first.remove(AKey);
    else
      first.insert(AKey, AValue);
    presets[0] = first;
    root.insert("presets", presets);
  }
  return QJsonDocument(root).toJson();
}

}  // namespace

class UserPresetsTest : public QObject {
  Q_OBJECT

private slots:
  // Points the settings folder at dir_ through the environment before each test, so TUserPresets
  // reads and writes presets.json there.
  void init() { qputenv("VARNOSK_HOME", dir_.path().toUtf8()); }
  // dir_ lives as long as the test object, so emptying it after each test keeps one test's
  // presets.json out of the next.
  void cleanup() {
    Empty();
    qunsetenv("VARNOSK_HOME");
  }

  void theStoreLivesInTheSettingsFolder() {
    QCOMPARE(TUserPresets::FilePath(), dir_.path() + "/presets.json");
    TUserPresets store;
    // A missing presets.json loads as success with an empty list.
    QVERIFY(store.Load());  // no file: no presets
    QVERIFY(store.Items().isEmpty());
  }

  void savedPresetsComeBackAfterARestart() {
    {
      TUserPresets store;
      QVERIFY(store.Load());
      QString given, error;
      QVERIFY2(store.Add(Sample("手机"), given, error), qPrintable(error));
      QCOMPARE(given, QString("手机"));
      // The surrounding blanks are trimmed, and given reports the name actually stored.
      TUserPreset plain = Sample("  电脑  ");
      plain.Edits = TRowEdits{};
      QVERIFY(store.Add(plain, given, error));
      QCOMPARE(given, QString("电脑"));  // blanks around a name go
    }
    TUserPresets again;
    QVERIFY(again.Load());
    QCOMPARE(again.Names(), QStringList({"手机", "电脑"}));
    QVERIFY(*again.Find("手机") == Sample("手机"));
    QVERIFY(again.Find("电脑")->Edits.IsEmpty());
    QCOMPARE(again.Find("手机")->Code(), 201);
    // The file is the documented form.
    const QJsonObject root = QJsonDocument::fromJson(ReadAll(again.Path())).object();
    QCOMPARE(root.value("format").toString(), QString("varnosk-presets"));
    QCOMPARE(root.value("version").toInt(), 1);
    const QJsonObject first = root.value("presets").toArray()[0].toObject();
    QCOMPARE(first.value("format").toInt(), 201);
    // The options are written as a single twelve-digit string.
    QCOMPARE(first.value("options").toString(), QString("020510000904"));
    QCOMPARE(first.value("edits").toObject().value("rotate").toInt(), 90);
  }

  void namesAreNumberedRenamedAndRemoved() {
    TUserPresets store;
    QString given, error;
    // A name already in use gets " (2)", then " (3)", and given reports the numbered name.
    for (const char* expected : {"手机", "手机 (2)", "手机 (3)"}) {
      QVERIFY(store.Add(Sample("手机"), given, error));
      QCOMPARE(given, QString::fromUtf8(expected));
    }
    // Refused names: null, blank only, containing a line break, and 101 characters long.
    for (const QString& bad : {QString(), QString("   "), QString("两\n行"), QString(101, 'x')}) {
      QVERIFY(!store.Add(Sample(bad), given, error));
      QVERIFY(!error.isEmpty());
      QVERIFY(!store.Rename("手机", bad, error));
    }
    QCOMPARE(store.Items().size(), 3);
    // Renaming onto another preset's name is refused; onto its own name it is no change.
    QVERIFY(!store.Rename("手机 (2)", "手机", error));
    QVERIFY(error.contains("手机"));
    QVERIFY(store.Rename("手机 (2)", "平板", error));
    QVERIFY(!store.Rename("没有", "别的", error));
    // Names match exactly: once "手机" is removed, a second Remove fails even though "手机 (3)"
    // remains.
    QVERIFY(store.Remove("手机", error));
    QVERIFY(!store.Remove("手机", error));
    // Renaming keeps a preset's place in the list: [手机, 手机 (2), 手机 (3)] becomes [平板, 手机 (3)] after
    // the rename and the removal.
    QCOMPARE(store.Names(), QStringList({"平板", "手机 (3)"}));
    TUserPresets again;
    QVERIFY(again.Load());
    QCOMPARE(again.Names(), QStringList({"平板", "手机 (3)"}));
    QVERIFY(again.Find("平板")->Edits == Sample("x").Edits);
  }

  void exportAndImportOnAFreshSettingsFolder() {
    QTemporaryDir out;
    const QString one = out.filePath("one.json"), all = out.filePath("all.json");
    {
      TUserPresets store;
      QString given, error;
      QVERIFY(store.Add(Sample("手机"), given, error));
      TUserPreset other = Sample("电视");
      other.Category = 4;  // 新一代格式: H.265 in MP4
      other.Format = 0;
      other.Options = *DefaultOptionIndexes(4, 0);
      other.Edits = TRowEdits{};
      other.Edits.LoudnessLufs = -16;
      QVERIFY(store.Add(other, given, error));
      // An empty name list exports every preset; a name that is not found fails the export and
      // writes no file.
      QVERIFY(store.Export(one, {"电视"}, error));
      QVERIFY(store.Export(all, {}, error));
      QVERIFY(!store.Export(out.filePath("x.json"), {"没有"}, error));
      QVERIFY(!QFile::exists(out.filePath("x.json")));
    }
    // The presets as read back from disk serve as the reference that the import must reproduce.
    const QList<TUserPreset> saved = [] {
      TUserPresets s;
      s.Load();
      return s.Items();
    }();
    Empty();  // a fresh settings folder
    TUserPresets fresh;
    QVERIFY(fresh.Load());
    QStringList given;
    QString error;
    QVERIFY2(fresh.Import(all, given, error), qPrintable(error));
    QCOMPARE(given, QStringList({"手机", "电视"}));
    // Importing into an empty store brings back presets equal to the saved ones, in the same
    // order.
    QVERIFY(fresh.Items() == saved);
    // The same file again: the names taken get numbers.
    QVERIFY(fresh.Import(one, given, error));
    QCOMPARE(given, QStringList({"电视 (2)"}));
    TUserPreset renamed = saved[1];
    renamed.Name = "电视 (2)";
    // Apart from the numbered name, the imported preset equals the saved one.
    QVERIFY(*fresh.Find("电视 (2)") == renamed);
    TUserPresets again;
    QVERIFY(again.Load());
    QCOMPARE(again.Names(), QStringList({"手机", "电视", "电视 (2)"}));
  }

  // The rows damage each level in turn: the JSON itself, the file's format and version, the
  // presets list, and single fields of a preset; problem is a fragment the error must contain.
  void aDamagedOrForeignFileChangesNothing_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("problem");  // a part of the message
    QTest::newRow("not JSON") << QByteArray("{\"format\": \"varnosk-presets\", ") << "JSON";
    QTest::newRow("empty") << QByteArray() << "JSON";
    // The length is given because the bytes contain NULs, at which the plain const char*
    // constructor would stop.
    QTest::newRow("a picture") << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << "JSON";
    QTest::newRow("another program's")
        << QByteArray("{\"format\": \"varnosk-file-list\", \"version\": 1, \"rows\": []}")
        << "不是 Varnosk 的预设文件";
    QTest::newRow("an array") << QByteArray("[1, 2]") << "不是 Varnosk 的预设文件";
    QTest::newRow("no format") << Changed("/format", QJsonValue::Undefined)
                               << "不是 Varnosk 的预设文件";
    QTest::newRow("version 2") << Changed("/version", 2) << "版本 2";
    // A version written as text, or a format code written as text or as 201.5, is refused; only
    // JSON integers count.
    QTest::newRow("version as text") << Changed("/version", "1") << "版本 1";
    QTest::newRow("no version") << Changed("/version", QJsonValue::Undefined) << "版本";
    QTest::newRow("no presets") << Changed("/presets", QJsonValue::Undefined) << "没有预设列表";
    QTest::newRow("unknown format code") << Changed("format", 299) << "299";
    QTest::newRow("format code 0") << Changed("format", 0) << "格式代码 0";
    QTest::newRow("format code as text") << Changed("format", "201") << "格式代码";
    QTest::newRow("format code 201.5") << Changed("format", 201.5) << "格式代码";
    QTest::newRow("no format code") << Changed("format", QJsonValue::Undefined) << "格式代码";
    QTest::newRow("option out of range") << Changed("options", "990510000904") << "范围";
    QTest::newRow("options too short") << Changed("options", "0205") << "十二位数字";
    QTest::newRow("options as numbers") << Changed("options", 20510000904.0) << "十二位数字";
    QTest::newRow("missing name") << Changed("name", QJsonValue::Undefined) << "没有可用的名称";
    QTest::newRow("blank name") << Changed("name", "  ") << "没有可用的名称";
    QTest::newRow("name not text") << Changed("name", 7) << "没有可用的名称";
    QTest::newRow("edits not an object") << Changed("edits", "rotate") << "编辑设置有误";
    QTest::newRow("edit out of range")
        << Changed("edits", QJsonObject{{"rotate", 45}}) << "编辑设置有误";
    QTest::newRow("preset not an object")
        << Changed("/presets", QJsonArray{QJsonValue(3)}) << "第 1 个预设";
  }
  void aDamagedOrForeignFileChangesNothing() {
    QFETCH(QByteArray, text);
    QFETCH(QString, problem);
    QTemporaryDir out;
    const QString file = out.filePath("bad.json");
    QVERIFY(WriteAll(file, text));
    TUserPresets store;
    QString given, error;
    QVERIFY(store.Add(Sample("手机"), given, error));
    const QByteArray before = ReadAll(store.Path());
    const QList<TUserPreset> items = store.Items();

    // A sentinel value shows that a failed import leaves the names list as it was.
    QStringList names{"untouched"};
    QVERIFY(!store.Import(file, names, error));
    QVERIFY2(error.contains(problem) && error.contains(file), qPrintable(error));
    QCOMPARE(names, QStringList({"untouched"}));
    QVERIFY(store.Items() == items);
    QCOMPARE(ReadAll(store.Path()), before);
    QCOMPARE(ReadAll(file), text);  // the file itself is left as it is

    // The same text as the store's own file: no presets, every change refused, the file kept.
    QVERIFY(WriteAll(store.Path(), text));
    TUserPresets damaged;
    // A failed Load leaves the store empty with Problem set; after that Add and Import are refused
    // with that problem, and the damaged file is not overwritten.
    QVERIFY(!damaged.Load());
    QVERIFY2(damaged.Problem().contains(problem), qPrintable(damaged.Problem()));
    QVERIFY(damaged.Items().isEmpty());
    QVERIFY(!damaged.Add(Sample("新"), given, error));
    QCOMPARE(error, damaged.Problem());
    QVERIFY(!damaged.Import(out.filePath("none.json"), names, error));
    QCOMPARE(ReadAll(store.Path()), text);
  }

  void aSoundFileWithAnUnknownKeyIsRead() {
    // Later writers of version 1 may add keys; what is known is taken.
    QTemporaryDir out;
    const QString file = out.filePath("later.json");
    // The extra key "comment" is ignored, and the preset reads back equal to the sample.
    QVERIFY(WriteAll(file, Changed("comment", "for the phone")));
    QList<TUserPreset> read;
    QString problem;
    QVERIFY2(ReadPresetFile(file, read, problem), qPrintable(problem));
    QCOMPARE(read.size(), 1);
    QVERIFY(read[0] == Sample("手机"));
  }

  void aFailedWriteChangesNothing() {
    // The settings folder cannot be written: the change is refused and nothing is kept.
    TUserPresets store(dir_.path() + "/no/such/folder/presets.json");
    QString given, error;
    QVERIFY(!store.Add(Sample("手机"), given, error));
    QVERIFY(!error.isEmpty());
    QVERIFY(store.Items().isEmpty());
    QVERIFY(given.isEmpty());
  }

private:
  // The settings folder as on a fresh machine.
  void Empty() {
    // removeRecursively also deletes the folder itself, so mkpath recreates it and the path in
    // dir_ stays usable for the next test.
    QDir(dir_.path()).removeRecursively();
    QDir().mkpath(dir_.path());
  }

  QTemporaryDir dir_;
};

QTEST_GUILESS_MAIN(UserPresetsTest)
#include "user_presets_test.moc"
