/*
 * Checks TIniFile, a reader and writer of sectioned key=value text, against byte-exact file
 * contents. Each slot pair uses Qt's data-driven style: a _data method adds rows of file bytes,
 * names and expectations, and the matching method fetches one row, prepares the file through the
 * TTestHome and calls ReadString or WriteString on a TIniFile built from a path. QtTest runs init
 * before and cleanup after every row of every test function, so no row sees another row's file.
 * Results are compared as QByteArray, so embedded NUL bytes and bytes that are not UTF-8 are
 * checked exactly.
 */
#include "settings/ini_file.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QtTest>

#include <memory>

#include "test_home.h"

namespace {

// No row's file holds this marker, so getting it back proves that ReadString returned the caller's
// default rather than a stored value.
const QByteArray kFallback = "<fallback>";

// toStdString copies by the array's size, so NUL bytes inside the array reach TIniFile unchanged.
std::string S(const QByteArray& bytes) { return bytes.toStdString(); }
// The explicit length keeps NUL bytes inside the string; a constructor that stopped at the first
// NUL would cut "v\0w" down to "v".
QByteArray B(const std::string& text) { return QByteArray(text.data(), qsizetype(text.size())); }
// A byte array literal that may hold NUL bytes.
template <size_t N>
QByteArray Raw(const char (&bytes)[N]) {
  // N counts the terminating NUL the literal adds, so it is dropped: Raw("v\x00w") has N = 4 and
  // gives the 3 bytes v, NUL, w.
  return QByteArray(bytes, N - 1);
}

}  // namespace

class TestIniFile : public QObject {
  Q_OBJECT

private slots:
  // Every run gets its own TTestHome, and cleanup destroys it, so files written by one row never
  // leak into the next.
  void init() { FHome = std::make_unique<TTestHome>(); }
  void cleanup() { FHome.reset(); }

  // The columns are the whole file content, the section and key asked for, and the value
  // ReadString must return; kFallback as the expected value means "not found".
  void readsValues_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("plain") << QByteArray("[A]\nk=v\n") << QByteArray("A") << QByteArray("k")
                           << QByteArray("v");
    QTest::newRow("missing section")
        << QByteArray("[B]\nk=v\n") << QByteArray("A") << QByteArray("k") << kFallback;
    QTest::newRow("missing key") << QByteArray("[A]\nx=v\n") << QByteArray("A") << QByteArray("k")
                                 << kFallback;
    // k exists only under [B], so the lookup must stay inside the asked section instead of taking
    // the first k in the file.
    QTest::newRow("key of another section")
        << QByteArray("[A]\nx=1\n[B]\nk=2\n") << QByteArray("A") << QByteArray("k") << kFallback;
    // A key above the first header belongs to no section and must not count as a key of A.
    QTest::newRow("key before any section")
        << QByteArray("k=v\n[A]\nx=1\n") << QByteArray("A") << QByteArray("k") << kFallback;
    // Both the section and the key match regardless of case: "Options" finds [options] and
    // "Thread_Count" finds thread_COUNT.
    QTest::newRow("names ignore case")
        << QByteArray("[options]\nthread_COUNT=4\n") << QByteArray("Options")
        << QByteArray("Thread_Count") << QByteArray("4");
    // The \r before each \n must not become part of the value, or "v\r" would come back.
    QTest::newRow("crlf") << QByteArray("[A]\r\nk=v\r\nz=w\r\n") << QByteArray("A")
                          << QByteArray("k") << QByteArray("v");
    // The UTF-8 byte-order mark sits in front of the first header and must not stop "[A]" from
    // being recognised.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF[A]\nk=v\n") << QByteArray("A")
                                     << QByteArray("k") << QByteArray("v");
    // Spaces and tabs are trimmed around the header name, the key and the value, but the blank
    // inside "v w" stays.
    QTest::newRow("blanks around names and values")
        << QByteArray("  [ A ]\t\n  k \t=  v w \t\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("v w");
    // With two k lines in one section the first is the one read; writesValues replaces that same
    // first line.
    QTest::newRow("duplicate key: first counts")
        << QByteArray("[A]\nk=1\nk=2\n") << QByteArray("A") << QByteArray("k") << QByteArray("1");
    // [a] after [B] opens A again (case ignored), so the scan must go on past the first A section;
    // here it first finds k=2 there.
    QTest::newRow("section repeated later")
        << QByteArray("[A]\nx=1\n[B]\nk=b\n[a]\nk=2\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("2");
    QTest::newRow("empty value") << QByteArray("[A]\nk=\n") << QByteArray("A") << QByteArray("k")
                                 << QByteArray("");
    // Only the first = splits key from value, so "k=a=b" gives the value "a=b".
    QTest::newRow("value holding =")
        << QByteArray("[A]\nk=a=b\n") << QByteArray("A") << QByteArray("k") << QByteArray("a=b");
    // Lines starting with ; or # are comments even when their text looks like k=..., so k stays
    // unfound.
    QTest::newRow("comment is no key")
        << QByteArray("[A]\n;k=c\n#k=d\n") << QByteArray("A") << QByteArray("k") << kFallback;
    // Malformed lines ("[[[", "=x", "]", "[unclosed", a line with no =) are skipped without ending
    // the parse or losing the A section that follows.
    QTest::newRow("garbage lines")
        << QByteArray("garbage\n[[[\n=x\n]\n[A]\nno equals sign\n[unclosed\nk=v\n")
        << QByteArray("A") << QByteArray("k") << QByteArray("v");
    // The expected value implies that "[A]" followed by a NUL and junk still opens A, that lines
    // of stray bytes are skipped, and that the NUL inside "v\x00w" comes back intact.
    QTest::newRow("binary bytes")
        << Raw("\x00\xff\xfe\n[A]\x00junk\n\x80\x81=\x00\nk=v\x00w\n\x01\x02") << QByteArray("A")
        << QByteArray("k") << Raw("v\x00w");
    // The bytes are returned as stored; no decoding or replacement of invalid UTF-8 takes place.
    QTest::newRow("invalid utf-8 value comes back as it is")
        << QByteArray("[A]\nk=\xff\xc3(\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("\xff\xc3(");
    QTest::newRow("chinese value") << QByteArray("[A]\nk=/家/视频 输出\n") << QByteArray("A")
                                   << QByteArray("k") << QByteArray("/家/视频 输出");
    // The last line counts even without a line end.
    QTest::newRow("no final line end")
        << QByteArray("[A]\nk=v") << QByteArray("A") << QByteArray("k") << QByteArray("v");
    QTest::newRow("empty file") << QByteArray() << QByteArray("A") << QByteArray("k") << kFallback;
  }

  // The section, key and fallback go in as std::string and the result comes back as QByteArray, so
  // all bytes, NUL included, take part in the comparison.
  void readsValues() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    FHome->WriteIni(content);
    TIniFile ini(FHome->IniPath().toStdString());
    QCOMPARE(B(ini.ReadString(S(section), S(key), S(kFallback))), expected);
  }

  // Three paths that cannot be opened as a file: one that does not exist, one that is a folder,
  // and one whose parent is a regular file.
  void readsFallbackWhenFileCannotBeRead_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("missing file") << QString("missing.ini");
    QTest::newRow("folder instead of file") << QString("folder.ini");
    QTest::newRow("below a regular file") << QString("blocker/option.ini");
  }

  void readsFallbackWhenFileCannotBeRead() {
    QFETCH(QString, path);
    // Makes "folder.ini" a directory for the second row; the other rows do not touch it.
    QDir(FHome->HomeFolder()).mkdir("folder.ini");
    // The "blocker/option.ini" row relies on blocker being a regular file; failedWriteReportsFalse
    // checks it as a one-byte file after the same call.
    FHome->Impossible("x");
    TIniFile ini(QDir(FHome->HomeFolder()).filePath(path).toStdString());
    // An unreadable file is not an error to the caller: ReadString simply hands back its default.
    QCOMPARE(ini.ReadString("A", "k", "Error"), std::string("Error"));
  }

  // exists says whether before is written first; after is the exact file the write must leave, so
  // every kept or changed byte is checked.
  void writesValues_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");
    // No file exists, so WriteString must create it with the section header and the key.
    QTest::newRow("new file") << false << QByteArray() << QByteArray("A") << QByteArray("k")
                              << QByteArray("v") << QByteArray("[A]\nk=v\n");
    QTest::newRow("empty file") << true << QByteArray() << QByteArray("A") << QByteArray("k")
                                << QByteArray("v") << QByteArray("[A]\nk=v\n");
    QTest::newRow("replace keeps the rest")
        << true << QByteArray("[A]\nx=1\nk=old\ny=2\n[B]\nk=b\n") << QByteArray("A")
        << QByteArray("k") << QByteArray("new") << QByteArray("[A]\nx=1\nk=new\ny=2\n[B]\nk=b\n");
    // The new key goes after x=1, the last key of A, and before the blank line, not after the
    // blank or at the end of the file.
    QTest::newRow("new key goes to the end of its section")
        << true << QByteArray("[A]\nx=1\n\n[B]\ny=2\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("v") << QByteArray("[A]\nx=1\nk=v\n\n[B]\ny=2\n");
    // A section with no keys gets the new key right after its header, before the next section.
    QTest::newRow("new key in an empty section")
        << true << QByteArray("[A]\n[B]\ny=2\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("v") << QByteArray("[A]\nk=v\n[B]\ny=2\n");
    // A section that is missing is added as a header plus the key after everything already in the
    // file.
    QTest::newRow("new section at the end")
        << true << QByteArray("[A]\nx=1\n") << QByteArray("B") << QByteArray("k") << QByteArray("v")
        << QByteArray("[A]\nx=1\n[B]\nk=v\n");
    // The new line takes the file's \r\n ending instead of a bare \n.
    QTest::newRow("crlf kept") << true << QByteArray("[A]\r\nx=1\r\n") << QByteArray("A")
                               << QByteArray("k") << QByteArray("v")
                               << QByteArray("[A]\r\nx=1\r\nk=v\r\n");
    QTest::newRow("byte-order mark kept")
        << true << QByteArray("\xEF\xBB\xBF[A]\nk=1\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("2") << QByteArray("\xEF\xBB\xBF[A]\nk=2\n");
    QTest::newRow("unknown and binary lines kept")
        << true << Raw("junk\n\x00\xff\n[A]\n???\nk=1\n;note\n") << QByteArray("A")
        << QByteArray("k") << QByteArray("2") << Raw("junk\n\x00\xff\n[A]\n???\nk=2\n;note\n");
    // The match ignores case, and the existing line keeps its upper-case names; only the value
    // after = is replaced.
    QTest::newRow("stored spelling of names kept")
        << true << QByteArray("[OPTIONS]\nTHREAD_COUNT=4\n") << QByteArray("Options")
        << QByteArray("Thread_Count") << QByteArray("0")
        << QByteArray("[OPTIONS]\nTHREAD_COUNT=0\n");
    // Only the first k, the one ReadString returns, is replaced; the second line stays as it was.
    QTest::newRow("duplicate key: first replaced")
        << true << QByteArray("[A]\nk=1\nk=2\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("3") << QByteArray("[A]\nk=3\nk=2\n");
    // The last line gains a \n before the new key is appended, so x=1 and k=v do not run together.
    QTest::newRow("no final line end")
        << true << QByteArray("[A]\nx=1") << QByteArray("A") << QByteArray("k") << QByteArray("v")
        << QByteArray("[A]\nx=1\nk=v\n");
    QTest::newRow("empty value") << true << QByteArray("[A]\nk=v\n") << QByteArray("A")
                                 << QByteArray("k") << QByteArray("") << QByteArray("[A]\nk=\n");
    QTest::newRow("chinese value")
        << true << QByteArray("[A]\nk=v\n") << QByteArray("A") << QByteArray("k")
        << QByteArray("/家/视频 输出") << QByteArray("[A]\nk=/家/视频 输出\n");
  }

  // Besides the exact bytes this checks that the value reads back and that nothing else is left in
  // the program folder.
  void writesValues() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    // The "new file" row skips this so the file does not exist when WriteString runs.
    if (exists)
      FHome->WriteIni(before);
    TIniFile ini(FHome->IniPath().toStdString());
    QVERIFY(ini.WriteString(S(section), S(key), S(value)));
    QCOMPARE(FHome->ReadIni(), after);
    QCOMPARE(B(ini.ReadString(S(section), S(key), "Error")), value);
    // Hidden entries are listed too, so any side file left next to option.ini by the write makes
    // the list differ.
    QCOMPARE(QDir(FHome->ProgramFolder())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"option.ini"});
  }

  // Each row holds a name or value that, written as a line, would not read back the same;
  // WriteString must return false and leave the file alone.
  void refusesWhatAnIniLineCannotHold_data() {
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    // " " trims to an empty key, which no line can hold.
    QTest::newRow("empty key") << QByteArray("A") << QByteArray(" ") << QByteArray("v");
    // A line break in the value would end the line early and add a [B] section to the file.
    QTest::newRow("line break in value")
        << QByteArray("A") << QByteArray("k") << QByteArray("v\n[B]");
    QTest::newRow("carriage return in key")
        << QByteArray("A") << QByteArray("k\r") << QByteArray("v");
    // An = inside the key would move the split point, so reading would give key "k" and value
    // "x=v".
    QTest::newRow("= in key") << QByteArray("A") << QByteArray("k=x") << QByteArray("v");
    // A ] inside the section name would end the header early, at "[A".
    QTest::newRow("] in section") << QByteArray("A]") << QByteArray("k") << QByteArray("v");
    // A line starting with [ would be taken as a header on reading.
    QTest::newRow("key looks like a section")
        << QByteArray("A") << QByteArray("[k") << QByteArray("v");
    // Values are trimmed on reading (see the "blanks around names and values" row), so "/x " would
    // come back as "/x".
    QTest::newRow("blank at the end of value")
        << QByteArray("A") << QByteArray("k") << QByteArray("/x ");
  }

  // The file must match before byte for byte, so a refused write may not touch it at all.
  void refusesWhatAnIniLineCannotHold() {
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    const QByteArray before = "[A]\nk=old\n";
    FHome->WriteIni(before);
    TIniFile ini(FHome->IniPath().toStdString());
    QVERIFY(!ini.WriteString(S(section), S(key), S(value)));
    QCOMPARE(FHome->ReadIni(), before);
  }

  // Three paths where writing must fail: a parent that is a regular file, a parent that does not
  // exist, and a path that is a folder.
  void failedWriteReportsFalse_data() {
    QTest::addColumn<QString>("path");
    QTest::newRow("folder below a regular file") << QString("blocker/option.ini");
    QTest::newRow("missing folder") << QString("nowhere/option.ini");
    QTest::newRow("folder instead of file") << QString("folder.ini");
  }

  void failedWriteReportsFalse() {
    QFETCH(QString, path);
    QDir home(FHome->HomeFolder());
    home.mkdir("folder.ini");
    FHome->Impossible("x");
    TIniFile ini(home.filePath(path).toStdString());
    QVERIFY(!ini.WriteString("A", "k", "v"));
    // A failed write must not replace the folder.ini directory or turn the one-byte blocker file
    // into something else.
    QVERIFY(QFileInfo(home.filePath("folder.ini")).isDir());
    QCOMPARE(QFile(home.filePath("blocker")).size(), qint64(1));
  }

  // ReadString looks at the file again on every call: a change made by someone else shows at once,
  // and a removed file gives the default.
  void everyReadSeesTheFileAsItIsNow() {
    TIniFile ini(FHome->IniPath().toStdString());
    QVERIFY(ini.WriteString("A", "k", "1"));
    FHome->WriteIni("[A]\nk=2\n");
    QCOMPARE(ini.ReadString("A", "k", "Error"), std::string("2"));
    QVERIFY(QFile::remove(FHome->IniPath()));
    QCOMPARE(ini.ReadString("A", "k", "Error"), std::string("Error"));
  }

  // The mode set to 0600 must survive the write, so a write that puts a new file in place has to
  // carry the mode over.
  void writeKeepsPermissions() {
    FHome->WriteIni("[A]\nk=1\n");
    QVERIFY(::chmod(FHome->IniPath().toUtf8().constData(), 0600) == 0);
    TIniFile ini(FHome->IniPath().toStdString());
    QVERIFY(ini.WriteString("A", "k", "2"));
    struct stat st {};
    QVERIFY(::stat(FHome->IniPath().toUtf8().constData(), &st) == 0);
    // 07777 keeps the permission bits plus setuid, setgid and sticky, and drops the file-type bits
    // that st_mode also holds.
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
  }

  // Writing through the link must change real.ini and leave the link in place, not swap the link
  // for a plain file.
  void writeThroughSymbolicLinkKeepsTheLink() {
    const QString target = QDir(FHome->HomeFolder()).filePath("real.ini");
    QFile real(target);
    QVERIFY(real.open(QIODevice::WriteOnly));
    real.write("[A]\nk=1\n");
    real.close();
    // QFile::link makes IniPath a symbolic link that points at target.
    QVERIFY(QFile::link(target, FHome->IniPath()));
    TIniFile ini(FHome->IniPath().toStdString());
    QVERIFY(ini.WriteString("A", "k", "2"));
    QVERIFY(QFileInfo(FHome->IniPath()).isSymLink());
    QVERIFY(real.open(QIODevice::ReadOnly));
    QCOMPARE(real.readAll(), QByteArray("[A]\nk=2\n"));
  }

private:
  // Replaced by init and destroyed by cleanup for every run, so it is valid only inside a test
  // function.
  std::unique_ptr<TTestHome> FHome;
};

// QTEST_MAIN gives the program's main, and the .moc include is needed because the Q_OBJECT class
// is declared in this file.
QTEST_MAIN(TestIniFile)
#include "ini_file_test.moc"
