/*
 * Exercises the settings functions against an option.ini kept in a temporary program folder. Each
 * test gets a fresh TTestHome from init and drops it in cleanup, so every case starts with no
 * file. Tests write raw bytes into the file, call the load and save functions, then compare both
 * the returned value and the bytes or keys left on disk. Each _data slot fills QTest rows for the
 * slot of the same name, and the folder tables index kFolderKeys so one table covers both folder
 * keys. Loads are expected to write defaults back in place of absent or unusable values.
 */
#include "settings/settings_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <functional>
#include <memory>

#include "settings/ini_file.h"
#include "test_home.h"

namespace {

// Copies the bytes with their explicit length, so UTF-8 text and embedded zero bytes survive into
// QByteArray comparisons.
QByteArray B(const std::string& text) { return QByteArray(text.data(), qsizetype(text.size())); }

std::string Stored(const char* section, const char* key) {
  return TIniFile(SettingsFilePath()).ReadString(section, key, "<none>");
}

// True only for an existing folder; a regular file or a missing path gives false.
bool IsDir(const std::string& path) { return QFileInfo(QString::fromStdString(path)).isDir(); }

// The two folder keys follow the same rules; the tables below run for both.
struct TFolderKey {
  const char* Section;
  const char* Key;
  // Loader under test; the tables expect it to return the stored folder or the default and to
  // write that value back.
  std::function<std::string()> Load;
  // Saver under test; folderSavedOnlyWhenItExists expects false while the folder does not exist.
  std::function<bool(const std::string&)> Save;
  // Builds the expected default from the test home, so it follows the HOME set for the running
  // test.
  std::function<std::string(const TTestHome&)> Default;
};

// Index 0 is the output folder and 1 the snapshot folder; the _data slots pass this index in the
// column which, so rows such as "OutPath" << 0 depend on this order.
const TFolderKey kFolderKeys[] = {
    {"OutPath", "OutPath", LoadOutputFolder, SaveOutputFolder,
     [](const TTestHome& h) { return h.OutputDefault(); }},
    {"SnapShot", "Dir", ReadSnapshotFolder, SaveSnapshotFolder,
     [](const TTestHome& h) { return h.SnapshotDefault(); }},
};

// Shared first column of the folder tables: the index into kFolderKeys.
void AddFolderKeyColumn() { QTest::addColumn<int>("which"); }

}  // namespace

class TestSettingsFile : public QObject {
  Q_OBJECT

private slots:
  // A new TTestHome repoints VARNOSK_HOME and HOME at empty temporary folders, so no test sees an
  // option.ini or folders left by another.
  void init() { FHome = std::make_unique<TTestHome>(); }
  // Resetting removes both temporary folders before the next test's init.
  void cleanup() { FHome.reset(); }

  // The settings paths must derive from the environment TTestHome sets, not from a fixed location.
  void pathsFollowProgramAndHomeFolders() {
    QCOMPARE(QString::fromStdString(SettingsFilePath()), FHome->IniPath());
    QCOMPARE(DefaultOutputFolder(), FHome->OutputDefault());
    QCOMPARE(DefaultSnapshotFolder(), FHome->SnapshotDefault());
  }

  // With no option.ini, loading the output folder creates the default folder and writes it, then
  // loading the skin appends [Skin] with index 0. The exact bytes pin both the section order and
  // LF line ends.
  void firstStartWritesOutputFolderAndSkin() {
    QVERIFY(!FHome->IniExists());
    QCOMPARE(LoadOutputFolder(), FHome->OutputDefault());
    QVERIFY(IsDir(FHome->OutputDefault()));
    QCOMPARE(LoadSkinIndex(), std::optional<int>(0));
    QCOMPARE(FHome->ReadIni(),
             B("[OutPath]\nOutPath=" + FHome->OutputDefault() + "\n[Skin]\nSetSkin=0\n"));
  }

  // Here the skin is loaded with no file: the result is empty rather than 0, yet SetSkin=0 is
  // still written, and no [OutPath] appears because the output folder was never loaded.
  void skinWithoutFileKeepsDesignedLook() {
    QCOMPARE(LoadSkinIndex(), std::optional<int>());
    QCOMPARE(FHome->ReadIni(), QByteArray("[Skin]\nSetSkin=0\n"));
  }

  // Only a stored non-negative integer that fits reads back as itself; every other value reads as
  // 0 and is rewritten as "0". Unlike a missing file, a file that merely lacks the key gives 0,
  // not an empty result.
  void skinValues_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("index");
    QTest::addColumn<QByteArray>("stored");
    QTest::newRow("stored index") << QByteArray("[Skin]\nSetSkin=3\n") << 3 << QByteArray("3");
    QTest::newRow("zero") << QByteArray("[Skin]\nSetSkin=0\n") << 0 << QByteArray("0");
    QTest::newRow("absent key") << QByteArray("[Other]\nx=1\n") << 0 << QByteArray("0");
    QTest::newRow("Error") << QByteArray("[Skin]\nSetSkin=Error\n") << 0 << QByteArray("0");
    QTest::newRow("empty") << QByteArray("[Skin]\nSetSkin=\n") << 0 << QByteArray("0");
    QTest::newRow("not a number") << QByteArray("[Skin]\nSetSkin=blue\n") << 0 << QByteArray("0");
    QTest::newRow("negative") << QByteArray("[Skin]\nSetSkin=-2\n") << 0 << QByteArray("0");
    QTest::newRow("fraction") << QByteArray("[Skin]\nSetSkin=1.5\n") << 0 << QByteArray("0");
    QTest::newRow("too large") << QByteArray("[Skin]\nSetSkin=99999999999\n") << 0
                               << QByteArray("0");
  }

  void skinValues() {
    QFETCH(QByteArray, file);
    QFETCH(int, index);
    QFETCH(QByteArray, stored);
    FHome->WriteIni(file);
    // Both the returned index and what the load left in the file are checked.
    QCOMPARE(LoadSkinIndex(), std::optional<int>(index));
    QCOMPARE(B(Stored("Skin", "SetSkin")), stored);
  }

  // Covers a missing key, the Error marker, an empty value, a relative path and a path with a
  // drive letter, for both folder keys; every row must fall back to the default.
  void folderDefaultsWhenAbsentOrUnusable_data() {
    AddFolderKeyColumn();
    QTest::addColumn<QByteArray>("value");  // "-" leaves the key out
    for (int which = 0; which < 2; ++which) {
      // Row names carry the key, so the ten rows stay distinct.
      const QByteArray name = kFolderKeys[which].Key;
      for (const char* value : {"-", "Error", "", "relative/folder", "C:\\Pellum视频软件\\输出"})
        QTest::newRow(name + " " + value) << which << QByteArray(value);
    }
  }

  void folderDefaultsWhenAbsentOrUnusable() {
    QFETCH(int, which);
    QFETCH(QByteArray, value);
    const auto& folder = kFolderKeys[which];
    QByteArray file = QByteArray("[") + folder.Section + "]\n";
    if (value != "-")
      file += QByteArray(folder.Key) + "=" + value + "\n";
    FHome->WriteIni(file);
    // The default depends on the HOME of this test, so it is computed per row from FHome.
    const std::string expected = folder.Default(*FHome);
    QCOMPARE(folder.Load(), expected);
    // The default folder must exist after the load, not merely be returned.
    QVERIFY(IsDir(expected));
    // The unusable value is replaced in the file by the default.
    QCOMPARE(Stored(folder.Section, folder.Key), expected);
  }

  // Two rows per key: the stored folder already exists, or it is missing and must be made again by
  // the load.
  void folderStoredIsKeptAndCreatedAgain_data() {
    AddFolderKeyColumn();
    QTest::addColumn<bool>("exists");
    for (int which = 0; which < 2; ++which) {
      const QByteArray name = kFolderKeys[which].Key;
      QTest::newRow(name + " existing") << which << true;
      QTest::newRow(name + " removed since") << which << false;
    }
  }

  void folderStoredIsKeptAndCreatedAgain() {
    QFETCH(int, which);
    QFETCH(bool, exists);
    const auto& folder = kFolderKeys[which];
    // A nested path with non-ASCII text and a space checks that the stored text round-trips byte
    // for byte and that every missing level is created.
    const std::string chosen = FHome->Home() + "/我的 视频/深/层";
    if (exists)
      QVERIFY(QDir().mkpath(QString::fromStdString(chosen)));
    // CRLF line ends let the final comparison prove that a usable stored folder leaves the file
    // untouched, line ends included.
    const QByteArray file =
        QByteArray("[") + folder.Section + "]\r\n" + folder.Key + "=" + B(chosen) + "\r\n";
    FHome->WriteIni(file);
    QCOMPARE(folder.Load(), chosen);
    QVERIFY(IsDir(chosen));
    QCOMPARE(FHome->ReadIni(), file);
  }

  void folderSavedOnlyWhenItExists_data() {
    AddFolderKeyColumn();
    QTest::newRow("OutPath") << 0;
    QTest::newRow("Dir") << 1;
  }

  void folderSavedOnlyWhenItExists() {
    QFETCH(int, which);
    const auto& folder = kFolderKeys[which];
    const std::string chosen = FHome->Home() + "/输出 目录";
    // A folder that does not exist is refused, and the refusal must not create option.ini.
    QVERIFY(!folder.Save(chosen));
    QVERIFY(!FHome->IniExists());
    QVERIFY(!folder.Save(FHome->Home() + "/blocker"));  // a regular file is no folder
    // Once the folder exists the save succeeds, and a load returns the same path.
    QVERIFY(QDir().mkpath(QString::fromStdString(chosen)));
    QVERIFY(folder.Save(chosen));
    QCOMPARE(Stored(folder.Section, folder.Key), chosen);
    QCOMPARE(folder.Load(), chosen);
  }

  // Pins kSnapshotTypes to the order BMP, JPG, GIF, PNG and checks that SnapshotTypeInfo returns
  // the table entry itself, compared by address.
  void snapshotTypeTable() {
    const char* keys[] = {"BMP", "JPG", "GIF", "PNG"};
    const char* menu[] = {"BMP文件", "JPG文件", "GIF文件", "PNG文件"};
    const char* extensions[] = {".bmp", ".jpg", ".gif", ".png"};
    for (size_t i = 0; i < kSnapshotTypes.size(); ++i) {
      QCOMPARE(kSnapshotTypes[i].Key, std::string_view(keys[i]));
      QCOMPARE(kSnapshotTypes[i].MenuText, std::string_view(menu[i]));
      QCOMPARE(kSnapshotTypes[i].Extension, std::string_view(extensions[i]));
      QCOMPARE(&SnapshotTypeInfo(kSnapshotTypes[i].Type), &kSnapshotTypes[i]);
    }
  }

  // Only the four upper-case keys are recognised; no file, a missing key, lower case, other names
  // and Error all give BMP, and BMP is written back.
  void snapshotTypeRead_data() {
    QTest::addColumn<QByteArray>("file");  // "-" for no file
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("stored");
    for (const char* type : {"BMP", "JPG", "GIF", "PNG"})
      QTest::newRow(type) << QByteArray("[SnapShot]\nPicture=") + type + "\n"
                          << QByteArray(type) << QByteArray(type);
    QTest::newRow("no file") << QByteArray("-") << QByteArray("BMP") << QByteArray("BMP");
    QTest::newRow("absent") << QByteArray("[SnapShot]\nDir=/x\n") << QByteArray("BMP")
                            << QByteArray("BMP");
    QTest::newRow("lower case") << QByteArray("[SnapShot]\nPicture=png\n") << QByteArray("BMP")
                                << QByteArray("BMP");
    QTest::newRow("other type") << QByteArray("[SnapShot]\nPicture=TIFF\n") << QByteArray("BMP")
                                << QByteArray("BMP");
    QTest::newRow("Error") << QByteArray("[SnapShot]\nPicture=Error\n") << QByteArray("BMP")
                           << QByteArray("BMP");
  }

  void snapshotTypeRead() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, stored);
    if (file != "-")
      FHome->WriteIni(file);
    // ReadSnapshotType yields an enum value, so it is mapped through SnapshotTypeInfo to its key
    // before comparing.
    QCOMPARE(B(std::string(SnapshotTypeInfo(ReadSnapshotType()).Key)), type);
    QCOMPARE(B(Stored("SnapShot", "Picture")), stored);
  }

  // Each type is saved over the previous one and must read back as the same enum value.
  void snapshotTypeSaved() {
    for (const auto& info : kSnapshotTypes) {
      QVERIFY(SaveSnapshotType(info.Type));
      QCOMPARE(Stored("SnapShot", "Picture"), std::string(info.Key));
      QVERIFY(ReadSnapshotType() == info.Type);
    }
  }

  void optionValuesLoaded_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");  // "-" leaves the key out
    QTest::addColumn<int>("shown");
    QTest::addColumn<QByteArray>("stored");
    struct TCase {
      const char* Key;
      const char* Value;
      int Shown;
      const char* Stored;
    };
    // Thread_Count shows 1 to 19 as given; 0 shows 1 but stays stored as 0, and any other value
    // shows 1 and stores 0, so "20" and "04" both load as 1 with the file rewritten to 0.
    // After_Done keeps 0 to 3, else 0; Thread_Priority keeps 0 to 3, else 3; Overwrite_File keeps
    // 0 or 1, else 1; Show_Preview is on only for "1".
    const TCase cases[] = {
        {"Thread_Count", "4", 4, "4"},    {"Thread_Count", "1", 1, "1"},
        {"Thread_Count", "19", 19, "19"}, {"Thread_Count", "0", 1, "0"},
        {"Thread_Count", "20", 1, "0"},   {"Thread_Count", "abc", 1, "0"},
        {"Thread_Count", "04", 1, "0"},   {"Thread_Count", "-1", 1, "0"},
        {"Thread_Count", "-", 1, "0"},    {"Thread_Count", "Error", 1, "0"},
        {"After_Done", "0", 0, "0"},      {"After_Done", "1", 1, "1"},
        {"After_Done", "2", 2, "2"},      {"After_Done", "3", 3, "3"},
        {"After_Done", "7", 0, "0"},      {"After_Done", "", 0, "0"},
        {"After_Done", "-", 0, "0"},      {"Thread_Priority", "0", 0, "0"},
        {"Thread_Priority", "1", 1, "1"}, {"Thread_Priority", "2", 2, "2"},
        {"Thread_Priority", "3", 3, "3"}, {"Thread_Priority", "high", 3, "3"},
        {"Thread_Priority", "-", 3, "3"}, {"Overwrite_File", "0", 0, "0"},
        {"Overwrite_File", "1", 1, "1"},  {"Overwrite_File", "2", 1, "1"},
        {"Overwrite_File", "-", 1, "1"},  {"Show_Preview", "1", 1, "1"},
        {"Show_Preview", "0", 0, "0"},    {"Show_Preview", "yes", 0, "0"},
        {"Show_Preview", "-", 0, "0"},
    };
    for (const auto& c : cases)
      QTest::newRow(QByteArray(c.Key) + "=" + c.Value)
          << QByteArray(c.Key) << QByteArray(c.Value) << c.Shown << QByteArray(c.Stored);
  }

  void optionValuesLoaded() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(int, shown);
    QFETCH(QByteArray, stored);
    // With "-" nothing is written, so the load starts without an option.ini.
    if (value != "-")
      FHome->WriteIni("[Options]\n" + key + "=" + value + "\n");
    const TOptionValues values = LoadOptionValues();
    // Maps each key to its loaded field so one table checks all five; the bool ShowPreview
    // compares as 0 or 1.
    const std::map<QByteArray, int> fields = {
        {"Thread_Count", values.ThreadCount},         {"After_Done", values.AfterDone},
        {"Thread_Priority", values.ThreadPriority},   {"Overwrite_File", values.OverwriteFile},
        {"Show_Preview", values.ShowPreview ? 1 : 0},
    };
    QCOMPARE(fields.at(key), shown);
    QCOMPARE(B(Stored("Options", key.constData())), stored);
  }

  void optionDefaultsWrittenInOrder() {
    LoadOptionValues();
    // With no file, a load writes all five keys in this order; Thread_Count is stored as 0
    // although it loads as 1.
    QCOMPARE(FHome->ReadIni(), QByteArray("[Options]\nThread_Count=0\nAfter_Done=0\n"
                                          "Thread_Priority=3\nOverwrite_File=1\n"
                                          "Show_Preview=0\n"));
  }

  // The switches added after the five keys: off unless "1", written only once chosen.
  void switchKeys_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<int>("field");  // index into the switches of TOptionValues below
    QTest::newRow("hardware encoding") << QByteArray("Hardware_Encode") << 0;
    QTest::newRow("sub-folders") << QByteArray("Add_Subfolders") << 1;
    QTest::newRow("folder structure") << QByteArray("Keep_Folder_Tree") << 2;
    QTest::newRow("file time") << QByteArray("Keep_File_Time") << 3;
  }

  void switchKeys() {
    QFETCH(QByteArray, key);
    QFETCH(int, field);
    // Pointers to members let one test body cover each switch; field picks which one.
    bool TOptionValues::*const fields[] = {
        &TOptionValues::HardwareEncode, &TOptionValues::IncludeSubfolders,
        &TOptionValues::KeepFolderTree, &TOptionValues::KeepFileTime};
    bool TOptionValues::*const the = fields[field];
    // True when every switch except the chosen one is off.
    auto othersOff = [&](const TOptionValues& v) {
      for (auto f : fields)
        if (f != the && v.*f)
          return false;
      return true;
    };
    // Absent (also when empty): off, and nothing is written.
    for (const QByteArray& file : {QByteArray("[Options]\n"), "[Options]\n" + key + "=\n"}) {
      FHome->WriteIni(file);
      QCOMPARE(LoadOptionValues().*the, false);
      // A missing or empty key must not be written back as 0.
      QVERIFY(FHome->ReadIni().indexOf(key + "=0") < 0);
    }
    FHome->WriteIni("[Options]\n" + key + "=1\n");
    const TOptionValues on = LoadOptionValues();
    QCOMPARE(on.*the, true);
    // A switch turned on in the file must not turn on any other switch.
    QVERIFY(othersOff(on));
    // Any value other than "1" reads as off and is rewritten as 0.
    FHome->WriteIni("[Options]\n" + key + "=2\n");
    QCOMPARE(LoadOptionValues().*the, false);
    QCOMPARE(Stored("Options", key.constData()), std::string("0"));
    // Saved after the five keys when on, or when the file holds it already.
    FHome->WriteIni("");
    // With an empty file and all switches off, saving leaves the key out.
    QVERIFY(SaveOptionValues(TOptionValues{}));
    QCOMPARE(Stored("Options", key.constData()), std::string("<none>"));
    // on came from a load with only this switch set, so its ThreadCount is the 1 shown for an
    // absent Thread_Count. A save writes Show_Preview before Thread_Priority, unlike the order a
    // load uses.
    QVERIFY(SaveOptionValues(on));
    QCOMPARE(FHome->ReadIni(),
             "[Options]\nThread_Count=1\nAfter_Done=0\n"
             "Show_Preview=0\nThread_Priority=3\n"
             "Overwrite_File=1\n" +
                 key + "=1\n");
    // Once the key is in the file, saving with the switch off writes 0 instead of removing it.
    QVERIFY(SaveOptionValues(TOptionValues{}));
    QCOMPARE(Stored("Options", key.constData()), std::string("0"));
  }

  void optionValuesSavedInOrder() {
    // The loaded values below confirm the member order ThreadCount, AfterDone, ThreadPriority,
    // OverwriteFile, ShowPreview.
    const TOptionValues values{7, 2, 1, 0, true};
    QVERIFY(SaveOptionValues(values));
    QCOMPARE(FHome->ReadIni(), QByteArray("[Options]\nThread_Count=7\nAfter_Done=2\n"
                                          "Show_Preview=1\nThread_Priority=1\n"
                                          "Overwrite_File=0\n"));
    const TOptionValues back = LoadOptionValues();
    QCOMPARE(back.ThreadCount, 7);
    QCOMPARE(back.AfterDone, 2);
    QCOMPARE(back.ThreadPriority, 1);
    QCOMPARE(back.OverwriteFile, 0);
    QCOMPARE(back.ShowPreview, true);
  }

  void damagedFileStillReads() {
    // A byte-order mark, CRLF line ends, binary garbage and a repeated key around good values.
    const QByteArray file =
        QByteArray("\xEF\xBB\xBF\x01\x02garbage\r\n", 14) + QByteArray("\x00\xff\r\n", 4) +
        "[outpath]\r\nOUTPATH=" + B(FHome->Home()) + "/输出\r\nOutPath=/elsewhere\r\n" +
        "[Options]\r\nAfter_Done=2\r\n\xff\xfe\r\n[SnapShot]\r\nPicture=GIF\r\n";
    FHome->WriteIni(file);
    // Section and key names match without regard to case, and with a repeated key the first value
    // wins, so OUTPATH under [outpath] is used.
    QCOMPARE(LoadOutputFolder(), FHome->Home() + "/输出");
    // The file has no [Skin] section, so the index is 0 and the section is added.
    QCOMPARE(LoadSkinIndex(), std::optional<int>(0));
    QCOMPARE(LoadOptionValues().AfterDone, 2);
    QVERIFY(ReadSnapshotType() == TSnapshotType::stGIF);
    const QByteArray after = FHome->ReadIni();
    // Everything before [Options], the garbage included, must be left byte for byte.
    QVERIFY(after.startsWith(file.left(file.indexOf("[Options]"))));
    QVERIFY(after.contains("[Skin]\r\nSetSkin=0\r\n"));
    // New keys go after the existing lines of their section, garbage line included, and use the
    // file's CRLF line ends.
    QVERIFY(after.contains("[Options]\r\nAfter_Done=2\r\n\xff\xfe\r\nThread_Count=0\r\n"));
  }

  void unreadableFileFallsBackToDefaults() {
    // A folder named option.ini makes the file unreadable; loads still return defaults and the
    // default output folder is still created.
    QVERIFY(QDir(FHome->ProgramFolder()).mkdir("option.ini"));
    QCOMPARE(LoadOutputFolder(), FHome->OutputDefault());
    QVERIFY(IsDir(FHome->OutputDefault()));
    QCOMPARE(LoadSkinIndex(), std::optional<int>(0));
    QCOMPARE(ReadSnapshotFolder(), FHome->SnapshotDefault());
  }

  void unwritableProgramFolderFallsBackToDefaults() {
    // A program folder below a regular file: option.ini can be neither read nor created.
    TTestHome::UseProgramFolder(FHome->Impossible("program"));
    QCOMPARE(LoadOutputFolder(), FHome->OutputDefault());
    QVERIFY(IsDir(FHome->OutputDefault()));
    // As with a missing file, the skin gives no index.
    QCOMPARE(LoadSkinIndex(), std::optional<int>());
    const TOptionValues values = LoadOptionValues();
    QCOMPARE(values.ThreadCount, 1);
    QCOMPARE(values.AfterDone, 0);
    QCOMPARE(values.ThreadPriority, 3);
    QCOMPARE(values.OverwriteFile, 1);
    QCOMPARE(values.ShowPreview, false);
    // With no file to write, both saves report failure while loads still give the defaults.
    QVERIFY(!SaveOptionValues(values));
    QCOMPARE(ReadSnapshotFolder(), FHome->SnapshotDefault());
    QVERIFY(ReadSnapshotType() == TSnapshotType::stBMP);
    QVERIFY(!SaveOutputFolder(FHome->OutputDefault()));
  }

  void uncreatableFolderIsStillReturned() {
    const QString home = FHome->Impossible("home");
    // A home below a regular file makes the default folder impossible to create, yet its path is
    // still returned and written to option.ini in the program folder, which stays writable.
    TTestHome::UseHomeFolder(home);
    const std::string expected = home.toStdString() + "/Pellum视频软件/输出";
    QCOMPARE(LoadOutputFolder(), expected);
    QVERIFY(!IsDir(expected));
    QCOMPARE(Stored("OutPath", "OutPath"), expected);
  }

private:
  // Owned per test; null between cleanup and the next init.
  std::unique_ptr<TTestHome> FHome;
};

// Runs every private slot as a test, with init before and cleanup after each.
QTEST_MAIN(TestSettingsFile)
#include "settings_file_test.moc"
