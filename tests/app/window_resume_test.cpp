// In the window: a row stopped with the toolbar's "停止" continues at the next "开始" where its
// work ended, with a log line saying where; work that cannot be continued (a piece missing or
// damaged, a damaged journal) makes the row start over, with a log line.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTime>
#include <QToolButton>

#include "app/app_test_env.h"
#include "app/core/list_store.h"
#include "app/core/qt_dispatcher.h"
#include "app/file_list_model.h"
#include "app/media_fixtures.h"
#include "app/row_gestures.h"
#include "app/trim_dialog.h"
#include "settings/options_dialog.h"

namespace {

// One start of the program in this process: the window, its options and its kept list, on the
// settings folder AEnv (a later start on the same folder finds what this one left).
struct TFixture {
  std::unique_ptr<TTestHome> ownEnv;
  TTestHome& env;
  TQtDispatcher dispatcher;
  TRecordingShell shell;
  QStringList files;
  std::unique_ptr<TForm1> w;
  std::unique_ptr<TForm5> options;
  std::unique_ptr<TListStore> store;

  explicit TFixture(TTestHome* AEnv = nullptr)
      : ownEnv(AEnv ? nullptr : std::make_unique<TTestHome>()), env(AEnv ? *AEnv : *ownEnv) {
    if (!AEnv)
      env.WriteIni("[Options]\nAfter_Done=3\n");
    TMainWindowServices s;
    s.shell = &shell;
    s.chooseOpenFiles = [this](QFileDialog*) { return files; };
    s.showWarning = [](QWidget*, const QString&, const QString&) {};
    w = std::make_unique<TForm1>(s);
    options = std::make_unique<TForm5>(w.get());
    w->SetOptionsDialog(options.get());
    w->SetOutputFolderForRun(env.home.path() + "/out");
    QDir().mkpath(env.home.path() + "/out");
    store = std::make_unique<TListStore>(w->Core());
    store->Restore();
  }
  // The program ends: the window closes, then goes.
  ~TFixture() {
    w->close();
    store.reset();
    options.reset();
    w.reset();
  }
  QString Output() const {
    return env.home.path() + "/out/" + w->filesModel->Text(0, fcOutputFile);
  }
  QString WorkFolder() const {
    return env.home.path() + "/out/." + w->filesModel->Text(0, fcOutputFile) + ".varnosk-parts";
  }
  // Pieces the journal lists as finished.
  int FinishedPieces() const {
    QFile journal(WorkFolder() + "/journal");
    if (!journal.open(QIODevice::ReadOnly))
      return 0;
    return static_cast<int>(journal.readAll().count("\npiece "));
  }
  QStringList LogLinesWith(const QString& AText) const {
    QStringList found;
    for (const QString& line : w->mmoLog())
      if (line.contains(AText))
        found << line;
    return found;
  }
  // Adds a 20 s clip and converts it into the first video format (AVI) at 1280x720, so the run
  // lasts long enough to be stopped; stops it with the toolbar once pieces are finished.
  bool StartAndStopHalfWay() { return AddClip() && StartAndStop(); }
  // Adds a 20 s clip, to be converted into the first video format (AVI) at 1280x720, so the run
  // lasts long enough to be stopped.
  bool AddClip() {
    const QString clip = env.home.path() + "/clip.avi";
    if (!MakeClip(clip, 20, "320x240"))
      return false;
    w->SelectCategory(1);
    w->SetOptionIndex(olResolution, w->bsSkinComboBox1->findText("1280*720"));
    files = {clip};
    w->AddMultipleFiles();
    return w->filesModel->rowCount() == 1;
  }
  // Starts the run and stops it with the toolbar once pieces are finished.
  bool StartAndStop() {
    QTest::mouseClick(w->btnStart, Qt::LeftButton);
    if (!QTest::qWaitFor([this] { return FinishedPieces() >= 2 || w->RunEnded(); }, 120000) ||
        w->RunEnded())
      return false;
    QTest::mouseClick(w->btnStop, Qt::LeftButton);  // returns when the run has ended
    return w->RunEnded() && w->filesModel->Text(0, fcProgress) != "100%";
  }
  bool StartAndRunToEnd() {
    QTest::mouseClick(w->btnStart, Qt::LeftButton);
    return QTest::qWaitFor([this] { return w->RunEnded(); }, 300000) &&
           w->filesModel->Text(0, fcProgress) == "100%";
  }
};

// Pictures in a file as a full decode counts them.
int CountPictures(const QString& AFile) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                      "stream=nb_read_frames", "-of", "csv=p=0", AFile});
  p.waitForFinished(120000);
  return QString::fromUtf8(p.readAllStandardOutput()).trimmed().toInt();
}

}  // namespace

class WindowResumeTest : public QObject {
  Q_OBJECT

private slots:
  void stopThenStartContinues() {
    TFixture f;
    QVERIFY(f.StartAndStopHalfWay());
    QVERIFY2(!QFileInfo::exists(f.Output()), "a partial file sits under the output's name");
    const int kept = f.FinishedPieces();
    QVERIFY(kept >= 2);
    QVERIFY(f.StartAndRunToEnd());
    // "从 HH:MM:SS 继续", at least at the end of the pieces that were finished at the stop.
    const QStringList resumed = f.LogLinesWith(QString::fromUtf8(" 继续"));
    QCOMPARE(resumed.size(), 1);
    const QString at = resumed.first().section(QString::fromUtf8("从 "), 1).left(8);
    const QTime time = QTime::fromString(at, "HH:mm:ss");
    QVERIFY2(time.isValid() && time.msecsSinceStartOfDay() >= 2 * 1000, qPrintable(at));
    QVERIFY(!QFileInfo::exists(f.WorkFolder()));
    QCOMPARE(DecodeErrors(f.Output()), QString());
    QCOMPARE(CountPictures(f.Output()), 20 * 25);
  }

  // The program is closed while a row's work is half done and started again: the row comes
  // back from the kept list and its next start continues that work.
  void aRestartedProgramContinuesTheRow() {
    TTestHome env;
    QVERIFY(env.WriteIni("[Options]\nAfter_Done=3\n"));
    QString output, work;
    {
      TFixture first(&env);
      QVERIFY(first.StartAndStopHalfWay());
      output = first.Output();
      work = first.WorkFolder();
    }
    QVERIFY(QFileInfo(work + "/journal").isFile());
    TFixture second(&env);
    QCOMPARE(second.w->filesModel->rowCount(), 1);
    QCOMPARE(second.Output(), output);
    QVERIFY(second.StartAndRunToEnd());
    QCOMPARE(second.LogLinesWith(QString::fromUtf8(" 继续")).size(), 1);
    QVERIFY(!QFileInfo::exists(work));
    QCOMPARE(DecodeErrors(output), QString());
    QCOMPARE(CountPictures(output), 20 * 25);
  }

  // A trimmed row continues inside its part: the output is the part, whole, once.
  void aTrimmedRowContinuesInsideItsPart() {
    TFixture f;
    f.w->show();
    QVERIFY(f.AddClip());
    QVERIFY(RowMenuEntry(*f.w, 0, QString::fromUtf8("剪辑...")));
    QVERIFY(
        QTest::qWaitFor([&] { return f.w->TrimDialog() && f.w->TrimDialog()->isVisible(); }, 5000));
    TTrimDialog* dialog = f.w->TrimDialog();
    for (auto [edit, text] : {std::pair{dialog->edtStart, "4"}, std::pair{dialog->edtEnd, "18"}}) {
      edit->selectAll();
      QTest::keyClick(edit, Qt::Key_Delete);
      QTest::keyClicks(edit, text);
    }
    QTest::mouseClick(dialog->btnOk, Qt::LeftButton);
    QTRY_VERIFY(!f.w->TrimDialog());
    QVERIFY(f.StartAndStop());
    QVERIFY(f.StartAndRunToEnd());
    QCOMPARE(f.LogLinesWith(QString::fromUtf8(" 继续")).size(), 1);
    QCOMPARE(DecodeErrors(f.Output()), QString());
    QCOMPARE(CountPictures(f.Output()), 14 * 25);
  }

  void workThatCannotBeContinuedStartsOver_data() {
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("logged");
    QTest::newRow("a piece missing") << "remove"
                                     << "is missing or damaged";
    QTest::newRow("a piece damaged") << "flip"
                                     << "is missing or damaged";
    QTest::newRow("the journal damaged") << "journal"
                                         << "is damaged";
  }

  void workThatCannotBeContinuedStartsOver() {
    QFETCH(QString, damage);
    QFETCH(QString, logged);
    TFixture f;
    QVERIFY(f.StartAndStopHalfWay());
    const QString piece = f.WorkFolder() + "/piece-000001.vpc";
    if (damage == "remove") {
      QVERIFY(QFile::remove(piece));
    } else if (damage == "flip") {
      QFile file(piece);
      QVERIFY(file.open(QIODevice::ReadWrite));
      QVERIFY(file.seek(file.size() / 2));
      char c = 0;
      QVERIFY(file.getChar(&c));
      QVERIFY(file.seek(file.size() / 2));
      QVERIFY(file.putChar(static_cast<char>(c ^ 0x5a)));
    } else {
      QFile journal(f.WorkFolder() + "/journal");
      QVERIFY(journal.open(QIODevice::WriteOnly | QIODevice::Append));
      journal.write("this is no line of a journal\n");
    }
    QVERIFY(f.StartAndRunToEnd());
    QCOMPARE(f.LogLinesWith(logged).size(), 1);
    QVERIFY(f.LogLinesWith(QString::fromUtf8(" 继续")).isEmpty());
    QVERIFY(!QFileInfo::exists(f.WorkFolder()));
    QCOMPARE(DecodeErrors(f.Output()), QString());
    QCOMPARE(CountPictures(f.Output()), 20 * 25);
  }
};

QTEST_MAIN(WindowResumeTest)
#include "window_resume_test.moc"
