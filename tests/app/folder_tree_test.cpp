// Folder trees and file times: "添加目录时包含子目录" and "输出时保持目录结构" for "添加整个目录",
// a dropped folder, a folder of the command line and `varnosk --batch`; a sub-folder that cannot be
// made; "保留原文件的修改时间" on finished outputs.
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPushButton>
#include <QTest>

#include <sys/stat.h>

#include <filesystem>

#include "app/batch_command.h"
#include "app/core/folder_tree.h"
#include "app/media_fixtures.h"
#include "app/row_gestures.h"
#include "settings/ini_file.h"

namespace {

// The tree below "in": media at every level, two files of one name in different folders, and a
// text file the probe refuses.
const QStringList kTreeMedia = {"top.wav",      "one/a.wav",     "one/same.wav",
                                "two/same.wav", "one/two/b.avi", "one/two/three/c.wav"};

bool MakeTree(const QString& ARoot) {
  for (const QString& name : kTreeMedia) {
    const QString path = ARoot + "/" + name;
    if (!QDir().mkpath(QFileInfo(path).path()))
      return false;
    if (!(name.endsWith(".avi") ? MakeClip(path, 0.5) : MakeTone(path, 0.5)))
      return false;
  }
  return WriteText(ARoot + "/one/two/three/readme.txt");
}

// Every file below AFolder, relative to it, sorted.
QStringList FilesBelow(const QString& AFolder) {
  QStringList files;
  QDirIterator it(AFolder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext())
    files << QDir(AFolder).relativeFilePath(it.next());
  files.sort();
  return files;
}

QStringList WithExtension(const QStringList& ANames, const QString& AExt) {
  QStringList out;
  for (const QString& n : ANames)
    out << n.left(n.lastIndexOf('.')) + AExt;
  out.sort();
  return out;
}

// The options dialog shown, the boxes clicked, "确定".
void ChooseOptions(TWindowFixture& f, const QStringList& ABoxes) {
  f.options->show();
  for (const QString& box : ABoxes)
    QVERIFY2(ClickOptionBox(*f.options, box), qPrintable(box));
  QTest::mouseClick(f.options->OkButton(), Qt::LeftButton);
}

const QString kSubfolders = "添加目录时包含子目录";
const QString kKeepTree = "输出时保持目录结构";
const QString kKeepTime = "保留原文件的修改时间";

timespec ModificationTime(const QString& APath) {
  struct stat st {};
  ::stat(QFile::encodeName(APath).constData(), &st);
  return st.st_mtim;
}

// Gives a file a modification time in 2001, with nanoseconds, different per file.
bool MakeOld(const QString& APath, int ASeconds) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto then = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 20) +
                    std::chrono::seconds(ASeconds) + std::chrono::nanoseconds(123456789);
  fs::last_write_time(QFile::encodeName(APath).toStdString(), then, ec);
  return !ec;
}

}  // namespace

class FolderTreeTest : public QObject {
  Q_OBJECT

private slots:
  void outputPathsStayInsideTheFolder_data() {
    QTest::addColumn<QString>("sub");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");  // empty: refused
    QTest::newRow("no sub-folder") << ""
                                   << "a.mp3"
                                   << "/out/a.mp3";
    QTest::newRow("sub-folders") << "s1/s2"
                                 << "a.mp3"
                                 << "/out/s1/s2/a.mp3";
    QTest::newRow("dots inside names") << "..a"
                                       << "b..mp3"
                                       << "/out/..a/b..mp3";
    QTest::newRow("name with a folder") << ""
                                        << "sub/a.mp3"
                                        << "";
    QTest::newRow("name leaving") << ""
                                  << "../a.mp3"
                                  << "";
    QTest::newRow("name dot dot") << ""
                                  << ".."
                                  << "";
    QTest::newRow("name dot") << "s"
                              << "."
                              << "";
    QTest::newRow("empty name") << "s"
                                << ""
                                << "";
    QTest::newRow("sub-folder leaving") << "s/../../x"
                                        << "a.mp3"
                                        << "";
    QTest::newRow("sub-folder absolute") << "/etc"
                                         << "a.mp3"
                                         << "";
    QTest::newRow("empty part") << "s1//s2"
                                << "a.mp3"
                                << "";
    QTest::newRow("dot part") << "s1/./s2"
                              << "a.mp3"
                              << "";
  }

  void outputPathsStayInsideTheFolder() {
    QFETCH(QString, sub);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(OutputPathIn("/out", sub, name), path);
  }

  void relativeSubFolders() {
    QCOMPARE(RelativeSubFolder("/r", "/r/a.avi"), QString());
    QCOMPARE(RelativeSubFolder("/r", "/r/x/y/a.avi"), QString("x/y"));
    QCOMPARE(RelativeSubFolder("/r/", "/r/x/a.avi"), QString("x"));
    QCOMPARE(RelativeSubFolder("/r", "/other/a.avi"), QString());
  }

  // Both boxes chosen in the options dialog (and kept in option.ini), "添加整个目录" adds the
  // media of a tree three levels deep, and each output lands in the same sub-folder of the
  // output folder.
  void aTreeIsAddedAndMirrored() {
    TWindowFixture f;
    QVERIFY(MakeTree(f.Media("in")));
    ChooseOptions(f, {kSubfolders, kKeepTree});
    TIniFile ini(f.env.IniPath().toStdString());
    QCOMPARE(ini.ReadString("Options", "Add_Subfolders", ""), std::string("1"));
    QCOMPARE(ini.ReadString("Options", "Keep_Folder_Tree", ""), std::string("1"));
    f.folder = f.Media("in");
    QVERIFY(MenuBarEntry(*f.w, "文件", "添加整个目录"));
    QCOMPARE(f.Rows(), kTreeMedia.size());
    QVERIFY(f.warnings.isEmpty());
    QVERIFY(f.Run());
    const QString out = f.w->FileOutPutPath();
    QCOMPARE(FilesBelow(out), WithExtension(kTreeMedia, ".mp3"));
    for (int r = 0; r < f.Rows(); ++r) {
      QCOMPARE(f.Text(r, fcProgress), QString("100%"));
      QCOMPARE(ProbeCodecs(f.Output(r)), QString("mp3"));
    }
  }

  // Sub-folders without the structure: every output in the output folder itself, a name met
  // twice numbered.
  void subfoldersWithoutTheStructureGoToOneFolder() {
    TWindowFixture f("After_Done=3\nAdd_Subfolders=1\n");
    QVERIFY(MakeTree(f.Media("in")));
    f.folder = f.Media("in");
    f.w->AddFolder();
    QCOMPARE(f.Rows(), kTreeMedia.size());
    QVERIFY(f.Run());
    QCOMPARE(FilesBelow(f.w->FileOutPutPath()),
             QStringList({"a.mp3", "b.mp3", "c.mp3", "same.mp3", "same_1.mp3", "top.mp3"}));
  }

  // A dropped folder and a folder of the command line walk and mirror the tree as well.
  void droppedAndCommandLineFolders_data() {
    QTest::addColumn<bool>("drop");
    QTest::newRow("dropped") << true;
    QTest::newRow("command line") << false;
  }

  void droppedAndCommandLineFolders() {
    QFETCH(bool, drop);
    TWindowFixture f("After_Done=3\nAdd_Subfolders=1\nKeep_Folder_Tree=1\n");
    QVERIFY(QTest::qWaitForWindowExposed(f.w.get()));
    QVERIFY(MakeTree(f.Media("in")));
    if (drop)
      QVERIFY(DropAtTheList(*f.w, {f.Media("in")}));
    else
      f.w->AddCommandLinePaths({f.Media("in")});
    QStringList outputs;
    for (int r = 0; r < f.Rows(); ++r)
      outputs << QDir(f.w->FileOutPutPath()).relativeFilePath(f.Output(r));
    outputs.sort();
    QCOMPARE(outputs, WithExtension(kTreeMedia, ".mp3"));
  }

  // A sub-folder of the output folder that cannot be made (a file has its name): the add says
  // so once and leaves those files out; at a run's start the same, and the other rows convert.
  void anUncreatableSubFolderIsReported() {
    TWindowFixture f("After_Done=3\nAdd_Subfolders=1\nKeep_Folder_Tree=1\n");
    QVERIFY(MakeTree(f.Media("in")));
    const QString out = f.w->FileOutPutPath();
    QVERIFY(WriteText(out + "/two"));  // blocks "two/same.wav"
    f.folder = f.Media("in");
    f.w->AddFolder();
    QCOMPARE(f.warnings, QStringList({"提示|无法创建输出目录：\n" + out + "/two"}));
    QCOMPARE(f.Rows(), kTreeMedia.size() - 1);
    // Now "one" cannot be made either: its rows are not converted, the others are.
    QVERIFY(QDir(out + "/one").removeRecursively());
    QVERIFY(WriteText(out + "/one"));
    f.warnings.clear();
    QVERIFY(f.Run());
    QCOMPARE(f.warnings.size(), 1);
    QVERIFY2(f.warnings.first().startsWith("提示|无法创建输出目录：\n" + out + "/one"),
             qPrintable(f.warnings.first()));
    int converted = 0;
    for (int r = 0; r < f.Rows(); ++r) {
      const bool inOne = f.w->filesModel->Source(r).SubFolder.startsWith("one");
      QCOMPARE(f.Text(r, fcProgress), inOne ? QString("N/A") : QString("100%"));
      converted += !inOne;
    }
    QCOMPARE(converted, 1);  // top.wav
  }

  // "保留原文件的修改时间": each finished output has its input's modification time, to the
  // nanosecond; without it, the time it was written.
  void modificationTimes_data() {
    QTest::addColumn<bool>("keep");
    QTest::newRow("kept") << true;
    QTest::newRow("not kept") << false;
  }

  void modificationTimes() {
    QFETCH(bool, keep);
    TWindowFixture f;
    QVERIFY(MakeClip(f.Media("a.avi")));
    QVERIFY(MakeTone(f.Media("b.wav")));
    QVERIFY(MakeOld(f.Media("a.avi"), 0));
    QVERIFY(MakeOld(f.Media("b.wav"), 77));
    if (keep)
      ChooseOptions(f, {kKeepTime});
    f.Add({"a.avi", "b.wav"});
    QVERIFY(f.Run());
    for (int r = 0; r < f.Rows(); ++r) {
      const timespec in = ModificationTime(f.Text(r, fcInputFile));
      const timespec made = ModificationTime(f.Output(r));
      QCOMPARE(made.tv_sec == in.tv_sec && made.tv_nsec == in.tv_nsec, keep);
      if (!keep)
        QVERIFY(made.tv_sec > in.tv_sec + 3600);
    }
  }

  // `varnosk --batch` takes the three choices from its switches and from option.ini.
  void batchMirrorsTheTreeAndKeepsTimes_data() {
    QTest::addColumn<QStringList>("switches");
    QTest::addColumn<QByteArray>("options");
    QTest::newRow("switches") << QStringList{"--subfolders", "--keep-tree", "--keep-time"}
                              << QByteArray();
    QTest::newRow("option.ini") << QStringList{}
                                << QByteArray(
                                       "Add_Subfolders=1\nKeep_Folder_Tree=1\n"
                                       "Keep_File_Time=1\n");
  }

  void batchMirrorsTheTreeAndKeepsTimes() {
    QFETCH(QStringList, switches);
    QFETCH(QByteArray, options);
    TTestHome env;
    QVERIFY(env.WriteIni("[Options]\nAfter_Done=3\n" + options));
    TQtDispatcher dispatcher;
    const QString in = env.home.path() + "/in", out = env.home.path() + "/out";
    QVERIFY(MakeTree(in));
    for (qsizetype i = 0; i < kTreeMedia.size(); ++i)
      QVERIFY(MakeOld(in + "/" + kTreeMedia[i], int(i)));
    QCOMPARE(
        RunBatchCommand(QStringList{"--format", "100", "--out", out} + switches + QStringList{in}),
        0);
    QCOMPARE(FilesBelow(out), WithExtension(kTreeMedia, ".mp3"));
    for (const QString& name : kTreeMedia) {
      const timespec a = ModificationTime(in + "/" + name);
      const timespec b = ModificationTime(out + "/" + name.left(name.lastIndexOf('.')) + ".mp3");
      QVERIFY2(a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec, qPrintable(name));
    }
  }
};

QTEST_MAIN(FolderTreeTest)
#include "folder_tree_test.moc"
