// Adding many files: the files are checked on worker threads several at once, and the list,
// its order, its log lines and the command's results are those of checking them one after
// another on the window's thread.
#include <QComboBox>
#include <QDir>
#include <QItemSelectionModel>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>

#include <sys/stat.h>

#include "app/app_test_env.h"
#include "app/core/qt_dispatcher.h"
#include "app/file_list_model.h"
#include "app/media_fixtures.h"
#include "app/open_files.h"
#include "settings/options_dialog.h"

namespace {

// A window adding into its own output folder, with the message boxes recorded.
struct TWindow {
  QStringList warnings;
  std::unique_ptr<TForm1> w;
  std::unique_ptr<TForm5> options;

  TWindow(int AThreads, const QString& AOutput) {
    w = std::make_unique<TForm1>(RecordingServices(warnings));
    options = std::make_unique<TForm5>(w.get());
    w->SetOptionsDialog(options.get());
    w->SetAddThreadCount(AThreads);
    QDir().mkpath(AOutput);
    w->SetOutputFolderForRun(AOutput);
  }
  // Every row's 25 texts and the fields of its records that the add fills.
  QStringList Rows() const {
    QStringList rows;
    for (int r = 0; r < w->filesModel->rowCount(); ++r) {
      QStringList texts;
      for (int c = 0; c < fcColumnCount; ++c)
        texts << w->filesModel->Text(r, c);
      const TOutputOptions& oo = w->OO1(r);
      texts << QString::fromStdString(w->IO1(r).FileName)
            << QFileInfo(QString::fromStdString(oo.FileName)).fileName()
            << QString::fromStdString(oo.AudioCodec + "|" + oo.VideoCodec + "|" + oo.FrameSize)
            << QString::number(oo.AudioBitrate) << QString::number(oo.DisableVideo);
      rows << texts.join("\t");
    }
    return rows;
  }
  // The log with what differs from one run to the next taken out: the number of the logging
  // thread (the checks ran on other threads) and the addresses of the library's objects.
  QStringList Log() const {
    static const QRegularExpression thread("^#\\d+\\."), address("@ 0x[0-9a-f]+\\]");
    QStringList lines = w->mmoLog();
    for (QString& line : lines)
      line.replace(thread, "#.").replace(address, "@ ...]");
    return lines;
  }
};

// Fills AFolder with what a user's folder holds: sound and video files in no particular order
// of names and kinds, two inputs whose outputs would share a name, text files the probe
// refuses, a FIFO and a sub-folder.
bool MakeMixedFolder(const QString& AFolder) {
  if (!QDir().mkpath(AFolder + "/sub"))
    return false;
  if (!MakeTone(AFolder + "/tone.wav", 0.5) || !MakeClip(AFolder + "/clip.avi", 0.5))
    return false;
  for (int i = 0; i < 24; ++i) {
    const QString name = QString("%1/%2 sound %3.wav").arg(AFolder).arg(i % 3 ? "b" : "a").arg(i);
    if (!QFile::copy(AFolder + "/tone.wav", name))
      return false;
  }
  const bool copied = QFile::copy(AFolder + "/clip.avi", AFolder + "/tone.avi") &&
                      QFile::copy(AFolder + "/clip.avi", AFolder + "/sub/deep.avi");
  return copied && WriteText(AFolder + "/notes.txt") && WriteText(AFolder + "/zz.mp3", "no mp3") &&
         ::mkfifo(QFile::encodeName(AFolder + "/pipe.wav").constData(), 0600) == 0;
}

// ACount half-second tones t000.wav, t001.wav ... in a new folder AFolder.
bool MakeTones(const QString& AFolder, int ACount) {
  if (!QDir().mkpath(AFolder) || !MakeTone(AFolder + "/t000.wav", 0.5))
    return false;
  for (int i = 1; i < ACount; ++i)
    if (!QFile::copy(AFolder + "/t000.wav",
                     QString("%1/t%2.wav").arg(AFolder).arg(i, 3, 10, QChar('0'))))
      return false;
  return true;
}

}  // namespace

class ParallelAddTest : public QObject {
  Q_OBJECT

private slots:
  void folderAddMatchesTheOneAfterAnotherAdd_data() {
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("writableOutput");
    QTest::addColumn<int>("rows");
    QTest::newRow("mixed folder") << "mixed" << true << 27;
    // Every file fails at its output: the walk ends at its first file, and what the workers
    // checked ahead of it leaves no trace.
    QTest::newRow("output cannot be written") << "mixed" << false << 0;
    QTest::newRow("no media") << "texts" << true << 0;
  }

  void folderAddMatchesTheOneAfterAnotherAdd() {
    QFETCH(QString, folder);
    QFETCH(bool, writableOutput);
    QFETCH(int, rows);
    TTestHome env;
    TQtDispatcher dispatcher;
    const QString home = env.home.path();
    if (folder == "mixed") {
      QVERIFY(MakeMixedFolder(home + "/mixed"));
    } else {
      QVERIFY(QDir().mkpath(home + "/texts"));
      for (const char* name : {"a.txt", "b.wav", "c.avi"})
        QVERIFY(WriteText(home + "/texts/" + name));
    }
    QVERIFY(WriteText(home + "/plain-file"));
    auto output = [&](const QString& AName) {
      QDir().mkpath(home + "/" + AName);
      return writableOutput ? home + "/" + AName : home + "/plain-file/" + AName;
    };

    // One window at a time (the program has one logger): what each gives.
    struct TResult {
      QStringList rows, log, warnings, outputs;
      int selected = -2, tasks = -1;
      bool startOn = false, addOn = false, selectable = false;
    };
    auto add = [&](int AThreads, const QString& AOutput) {
      TWindow window(AThreads, output(AOutput));
      TResult r;
      if (window.w->PrepareAdd())
        window.w->AddFolderPath(home + "/" + folder);
      r.rows = window.Rows();
      r.log = window.Log();
      r.warnings = window.warnings;
      r.selected = window.w->SelectedRow();
      r.tasks = window.w->TaskMgr().TasksCount();
      r.startOn = window.w->btnStart->isEnabled();
      r.addOn = window.w->btnAdd->isEnabled();
      r.selectable = window.w->lvFiles->selectionMode() == QAbstractItemView::ExtendedSelection;
      r.outputs = QDir(home + "/" + AOutput).entryList(QDir::Files);
      QDir(home + "/" + AOutput).removeRecursively();
      return r;
    };
    const TResult serial = add(0, "out");
    const TResult parallel = add(3, "out");
    QCOMPARE(parallel.rows.size(), rows);
    QCOMPARE(parallel.rows, serial.rows);
    QCOMPARE(parallel.log, serial.log);
    QCOMPARE(parallel.warnings, serial.warnings);
    QCOMPARE(parallel.selected, serial.selected);
    QCOMPARE(parallel.tasks, serial.tasks);
    QCOMPARE(parallel.tasks, 0);  // the rows hold no task between the add and the run
    QCOMPARE(parallel.outputs, serial.outputs);
    QCOMPARE(parallel.startOn, rows > 0);
    QVERIFY(parallel.addOn);
    QVERIFY(parallel.selectable);
  }

  // While the files are checked the window answers, says how many are in the list, and keeps
  // the commands that would change what is being added off; afterwards the commands are back
  // and the status line gives the add's result.
  void theWindowAnswersAndCountsWhileAdding() {
    TTestHome env;
    TQtDispatcher dispatcher;
    const QString folder = env.home.path() + "/many";
    QVERIFY(MakeTones(folder, 60));
    TWindow window(2, env.home.path() + "/out");
    TForm1& w = *window.w;
    w.show();
    QVERIFY(w.PrepareAdd());
    int ticks = 0;
    QStringList shown;
    bool commandsOff = true;
    QTimer timer;
    timer.setInterval(1);
    connect(&timer, &QTimer::timeout, [&] {
      if (!w.Adding())
        return;
      ++ticks;
      shown << w.lblStatus->text();
      commandsOff = commandsOff && !w.btnAdd->isEnabled() && !w.btnStart->isEnabled() &&
                    !w.btnClear->isEnabled() && !w.bsSkinOfficeComboBox1->isEnabled();
    });
    timer.start();
    w.AddFolderPath(folder);
    timer.stop();
    QCOMPARE(w.filesModel->rowCount(), 60);
    QVERIFY2(ticks > 0, "the window did not answer while adding");
    QVERIFY(commandsOff);
    // The counts shown rise to the number of files.
    static const QRegularExpression count("(\\d+)/60$");
    int last = -1;
    for (const QString& text : shown) {
      const QRegularExpressionMatch m = count.match(text);
      QVERIFY2(m.hasMatch(), qPrintable(text));
      QVERIFY(m.captured(1).toInt() >= last);
      last = m.captured(1).toInt();
    }
    QCOMPARE(w.lblStatus->text(), QString("已添加 60 个文件"));
    QVERIFY(w.btnAdd->isEnabled());
    QVERIFY(w.btnStart->isEnabled());
    QVERIFY(w.bsSkinOfficeComboBox1->isEnabled());
    QCOMPARE(w.SelectedRow(), 59);
  }

  // Closing the window while it adds ends the add: what was listed stays, nothing more is.
  void closingTheWindowEndsTheAdd() {
    TTestHome env;
    TQtDispatcher dispatcher;
    const QString folder = env.home.path() + "/many";
    QVERIFY(MakeTones(folder, 200));
    TWindow window(2, env.home.path() + "/out");
    TForm1& w = *window.w;
    w.show();
    QVERIFY(w.PrepareAdd());
    connect(w.filesModel, &QAbstractItemModel::rowsInserted, &w, [&] {
      if (w.filesModel->rowCount() == 5)
        QTimer::singleShot(0, &w, [&] { w.close(); });
    });
    w.AddFolderPath(folder);
    const int rows = w.filesModel->rowCount();
    QVERIFY2(rows >= 5 && rows < 200, qPrintable(QString::number(rows)));
    // The checks under way at the close let their files go with the add.
    QCOMPARE(w.TaskMgr().TasksCount(), 0);
    QCOMPARE(OpenFilesUnder(folder), QStringList());
  }
};

QTEST_MAIN(ParallelAddTest)
#include "parallel_add_test.moc"
