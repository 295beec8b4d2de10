// The file list kept across starts: rows back with their choices and states, a run cut short
// restarting only its unfinished rows, vanished inputs, damaged list files, "重新转换".
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

#include <csignal>

#include "app/app_test_env.h"
#include "app/core/list_store.h"
#include "app/core/qt_dispatcher.h"
#include "app/file_list_model.h"
#include "app/media_fixtures.h"
#include "app/trim_dialog.h"
#include "media/probe/media_probe.h"
#include "row_gestures.h"
#include "settings/options_dialog.h"

namespace {

// One start of the program in this process: the window, its options and its kept list.
struct TStart {
  QStringList files;  // what the open dialogs return
  QStringList warnings;
  std::unique_ptr<TForm1> w;
  std::unique_ptr<TForm5> options;
  std::unique_ptr<TListStore> store;

  TStart() {
    TMainWindowServices s = RecordingServices(warnings);
    s.chooseOpenFile = [this](QFileDialog*) { return files.value(0); };
    s.chooseOpenFiles = [this](QFileDialog*) { return files; };
    w = std::make_unique<TForm1>(s);
    options = std::make_unique<TForm5>(w.get());
    w->SetOptionsDialog(options.get());
    store = std::make_unique<TListStore>(w->Core());
    store->Restore();
  }
  // The program ends: the window closes, then goes.
  ~TStart() {
    w->close();
    store.reset();
    options.reset();
    w.reset();
  }
  int Rows() const { return w->filesModel->rowCount(); }
  QString Text(int row, int column) const { return w->filesModel->Text(row, column); }
  void AddOne(const QString& APath) {
    files = {APath};
    w->actAddOne->trigger();
  }
  void ChooseFormat(int ACategory, int AFormat) {
    w->lvFiles->selectionModel()->clearSelection();
    w->SelectCategory(ACategory);
    w->SelectFormat(AFormat);
  }
  bool RunToEnd() {
    w->show();
    QTest::mouseClick(w->btnStart, Qt::LeftButton);
    return QTest::qWaitFor([this] { return w->RunEnded(); }, 120000);
  }
  bool Logged(const QString& ALine) const { return w->mmoLog().contains(ALine); }
};

// The options every start of these tests has: no completion action, one file at a time.
void WriteOptions(const TTestHome& AEnv) {
  QVERIFY(AEnv.WriteIni("[Options]\nAfter_Done=3\nThread_Count=1\n"));
}

// What a row is, beyond its task number (which belongs to one start of the program): its 25
// texts, the fields of its records an add fills, its state.
QStringList RowOf(const TStart& AStart, int ARow) {
  QStringList texts;
  for (int c = 0; c < fcColumnCount; ++c)
    if (c != fcTaskNumber)
      texts << AStart.Text(ARow, c);
  const TInputOptions& io = AStart.w->IO1(ARow);
  const TOutputOptions& oo = AStart.w->OO1(ARow);
  texts << QString::fromStdString(io.FileName + "|" + oo.FileName + "|" + oo.FileExt + "|" +
                                  oo.FileFormat + "|" + oo.AudioCodec + "|" + oo.VideoCodec + "|" +
                                  oo.VideoPreset + "|" + oo.FrameSize + "|" + oo.FrameRate + "|" +
                                  oo.FrameAspectRatio + "|" + oo.VideoTag + "|" + oo.VideoFilters)
        << QString("%1 %2 %3 %4 %5 %6 %7 %8 %9")
               .arg(oo.AudioBitrate)
               .arg(oo.VideoBitrate)
               .arg(oo.AudioChannels)
               .arg(oo.AudioSampleRate)
               .arg(oo.AudioVolume)
               .arg(oo.DisableVideo)
               .arg(oo.TargetType)
               .arg(oo.NormType)
               .arg(io.TimeStart);
  const TRowStatus& status = AStart.w->filesModel->Status(ARow);
  texts << QString("%1|%2").arg(static_cast<int>(status.State)).arg(status.Error);
  return texts;
}

QDateTime ModifiedAt(const QString& APath) { return QFileInfo(APath).lastModified(); }

// Right-clicks row ARow where the list shows it and clicks the entry ACaption of the menu that
// opens; false when the menu or an enabled entry is not there.
bool ClickRowMenu(TForm1& AWindow, int ARow, const QString& ACaption) {
  QWidget* viewport = AWindow.lvFiles->viewport();
  const QPoint at = AWindow.lvFiles->visualRect(AWindow.filesModel->index(ARow, 0)).center();
  QTest::mouseClick(viewport, Qt::RightButton, {}, at);
  QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
  QCoreApplication::sendEvent(viewport, &menuEvent);
  if (!QTest::qWaitFor([&] { return AWindow.mnuRows->isVisible(); }, 5000))
    return false;
  for (QAction* action : AWindow.mnuRows->actions())
    if (action->text() == ACaption && action->isEnabled()) {
      QTest::mouseClick(AWindow.mnuRows, Qt::LeftButton, {},
                        AWindow.mnuRows->actionGeometry(action).center());
      return QTest::qWaitFor([&] { return !AWindow.mnuRows->isVisible(); }, 5000);
    }
  AWindow.mnuRows->close();
  return false;
}

}  // namespace

class ListStoreTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    env_ = std::make_unique<TTestHome>();
    WriteOptions(*env_);
  }
  void cleanup() { env_.reset(); }

  // Five rows with mixed choices: formats of three categories, changed options, a renamed
  // output, a moved row. Closed and started again, the list is the same.
  void fiveRowsComeBackAsTheyWere() {
    const QString home = env_->home.path();
    for (const char* name : {"a.wav", "d.wav"})
      QVERIFY(MakeTone(home + "/" + name));
    for (const char* name : {"b.avi", "c.avi", "e.avi"})
      QVERIFY(MakeClip(home + "/" + name));
    QList<QStringList> before;
    {
      TStart first;
      TForm1& w = *first.w;
      first.AddOne(home + "/a.wav");  // MP3
      first.ChooseFormat(1, 0);       // the first video format, at another resolution
      w.SetOptionIndex(olResolution, w.bsSkinComboBox1->count() - 1);
      first.AddOne(home + "/b.avi");
      first.ChooseFormat(3, 2);  // an iPod format, its output renamed
      first.AddOne(home + "/c.avi");
      w.StartRename();
      w.edtRename->setText("电影 one");
      w.FinishRename();
      first.ChooseFormat(0, 3);  // another sound format
      first.AddOne(home + "/d.wav");
      first.ChooseFormat(2, 1);  // an MP4 format, then the row moved up twice
      first.AddOne(home + "/e.avi");
      w.MoveRowUp();
      w.MoveRowUp();
      // The first row gets another format after it was added.
      w.SelectRow(0);
      w.SelectFormat(1);
      QCOMPARE(first.Rows(), 5);
      QCOMPARE(first.Text(2, fcInputFile), home + "/e.avi");
      QVERIFY(first.Text(3, fcOutputFile).startsWith("电影 one."));
      for (int r = 0; r < 5; ++r)
        before << RowOf(first, r);
    }
    QVERIFY(QFileInfo::exists(TListStore::FilePath()));

    TStart second;
    QCOMPARE(second.Rows(), 5);
    for (int r = 0; r < 5; ++r) {
      QCOMPARE(RowOf(second, r), before[r]);
      QCOMPARE(second.Text(r, fcTaskNumber), QString());  // no task of this start yet
    }
    QVERIFY(second.w->btnStart->isEnabled());
    QVERIFY(second.w->btnRemove->isEnabled());
    QVERIFY(!second.w->pnlEmptyList->isVisible());
    // Selecting the renamed row shows its choices again.
    second.w->SelectRow(3);
    QCOMPARE(second.w->bsSkinOfficeComboBox2->currentIndex(), 3);
    QCOMPARE(second.w->bsSkinOfficeComboBox1->currentIndex(), 2);
    // A file added now gets the first task number of this start; removing a row of the kept
    // list removes that row only and leaves the new row's number and input alone.
    QVERIFY(MakeTone(home + "/f.wav"));
    second.ChooseFormat(0, 0);
    second.AddOne(home + "/f.wav");
    QCOMPARE(second.Text(5, fcTaskNumber), QString("1"));
    second.w->SelectRow(3);
    second.w->btnRemoveClick();
    QCOMPARE(second.Rows(), 5);
    QCOMPARE(RowOf(second, 3), before[4]);
    QCOMPARE(second.Text(4, fcTaskNumber), QString("1"));
    QCOMPARE(second.w->TaskMgr().TasksCount(), 0);
    QCOMPARE(QString::fromStdString(second.w->IO1(4).FileName), home + "/f.wav");
  }

  // A run of four rows whose program is killed after two of them: at the next start those two
  // show 100% and stay as they are; the next run converts the other two only.
  void aKilledRunRestartsOnlyItsUnfinishedRows() {
    const QString home = env_->home.path();
    QVERIFY(MakeTone(home + "/one.wav", 0.5));
    QVERIFY(MakeTone(home + "/two.wav", 0.5));
    QVERIFY(MakeClip(home + "/three.avi", 20, "320x240"));
    QVERIFY(MakeClip(home + "/four.avi", 20, "320x240"));
    QString output;
    {
      TStart first;
      first.AddOne(home + "/one.wav");
      first.AddOne(home + "/two.wav");
      // Slow rows: a large picture to scale and encode.
      first.ChooseFormat(1, 0);
      first.w->SetOptionIndex(olResolution, first.w->bsSkinComboBox1->findText("1280*720"));
      first.AddOne(home + "/three.avi");
      first.AddOne(home + "/four.avi");
      QCOMPARE(first.Rows(), 4);
      output = first.w->FileOutPutPath();
    }

    // The real program, started on the kept list, converting at once; killed, not closed,
    // once the list says two rows are finished.
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SDL_AUDIODRIVER", "dummy");
    program.setProcessEnvironment(env);
    program.start(VARNOSK_BINARY, {"--start"});
    QVERIFY(program.waitForStarted());
    auto finishedRows = [] {
      QFile file(TListStore::FilePath());
      std::vector<TSavedRow> rows;
      QString error;
      int finished = 0;
      if (file.open(QIODevice::ReadOnly) && ReadSavedList(file.readAll(), rows, error))
        for (const TSavedRow& row : rows)
          finished += row.Status.State == TRowState::Finished;
      return finished;
    };
    QVERIFY(QTest::qWaitFor([&] { return finishedRows() >= 2; }, 120000));
    ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
    QVERIFY(program.waitForFinished(30000));
    QCOMPARE(program.exitStatus(), QProcess::CrashExit);
    QCOMPARE(finishedRows(), 2);
    const QDateTime oneAt = ModifiedAt(output + "/one.mp3");
    const QDateTime twoAt = ModifiedAt(output + "/two.mp3");
    QVERIFY(oneAt.isValid() && twoAt.isValid());

    TStart second;
    QCOMPARE(second.Rows(), 4);
    QCOMPARE(second.Text(0, fcProgress), QString("100%"));
    QCOMPARE(second.Text(1, fcProgress), QString("100%"));
    QCOMPARE(second.Text(2, fcProgress), QString());  // cut short: ready again
    QCOMPARE(second.Text(3, fcProgress), QString());
    QTest::qWait(1100);  // a file written again would show a later time
    QVERIFY(second.RunToEnd());
    QCOMPARE(second.w->TaskMgr().TasksCount(), 2);
    for (int r = 0; r < 4; ++r)
      QCOMPARE(second.Text(r, fcProgress), QString("100%"));
    QVERIFY(second.Logged("***Converted before, passed by: " + home + "/one.wav"));
    QVERIFY(second.Logged("***Converted before, passed by: " + home + "/two.wav"));
    QCOMPARE(ModifiedAt(output + "/one.mp3"), oneAt);
    QCOMPARE(ModifiedAt(output + "/two.mp3"), twoAt);
    for (int r : {2, 3}) {
      const QString out = output + "/" + second.Text(r, fcOutputFile);
      QVERIFY2(ProbeCodecs(out).contains(','), qPrintable(out));
    }
  }

  // A row whose input was deleted comes back marked; the run passes it by with a log line and
  // converts the others.
  void aVanishedInputIsMarkedAndPassedBy() {
    const QString home = env_->home.path();
    QVERIFY(MakeTone(home + "/kept.wav", 0.5));
    QVERIFY(MakeTone(home + "/gone.wav", 0.5));
    {
      TStart first;
      first.AddOne(home + "/gone.wav");
      first.AddOne(home + "/kept.wav");
    }
    QVERIFY(QFile::remove(home + "/gone.wav"));
    TStart second;
    QCOMPARE(second.Rows(), 2);
    QCOMPARE(second.w->filesModel->Status(0).State, TRowState::Missing);
    QCOMPARE(second.Text(0, fcProgress), QString("文件不存在"));
    const QModelIndex cell = second.w->filesModel->index(0, fcInputFile);
    QVERIFY(cell.data(Qt::ToolTipRole).toString().contains(home + "/gone.wav"));
    QVERIFY(second.RunToEnd());
    QVERIFY(second.Logged("***Input file not found, passed by: " + home + "/gone.wav"));
    QCOMPARE(second.Text(0, fcProgress), QString("文件不存在"));
    QCOMPARE(second.Text(1, fcProgress), QString("100%"));
    QCOMPARE(second.w->TaskMgr().TasksCount(), 1);
    QVERIFY(second.warnings.isEmpty());
  }

  // A row of an input cut short finished with a warning of how much was read: after a restart
  // its tool tip still says so.
  void aFinishedRowsWarningComesBack() {
    const QString home = env_->home.path();
    QVERIFY(MakeCutShortMkv(home + "/cut.mkv"));
    QString warning;
    {
      TStart first;
      first.AddOne(home + "/cut.mkv");
      QVERIFY(first.RunToEnd());
      warning = first.w->filesModel->Status(0).Warning;
      QVERIFY2(warning.startsWith(QString::fromUtf8("只读到 ")), qPrintable(warning));
    }
    TStart second;
    QCOMPARE(second.Text(0, fcProgress), QString("100%"));
    QCOMPARE(second.w->filesModel->index(0, fcProgress).data(Qt::ToolTipRole).toString(), warning);
  }

  // A finished row of the kept list is converted again only when the user asks for it in the
  // row's menu; its earlier output stays (the settings number new names), the new one beside.
  void convertAgainFromTheRowMenu() {
    const QString home = env_->home.path();
    QVERIFY(MakeTone(home + "/a.wav", 0.5));
    QVERIFY(MakeTone(home + "/b.wav", 0.5));
    QString output;
    {
      TStart first;
      first.AddOne(home + "/a.wav");
      first.AddOne(home + "/b.wav");
      QVERIFY(first.RunToEnd());
      output = first.w->FileOutPutPath();
    }
    const QDateTime aAt = ModifiedAt(output + "/a.mp3");
    const QDateTime bAt = ModifiedAt(output + "/b.mp3");
    TStart second;
    second.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(second.w.get()));
    // With nothing left to convert, the start says so and starts nothing.
    QTest::mouseClick(second.w->btnStart, Qt::LeftButton);
    QVERIFY(second.w->btnStart->isEnabled());
    QCOMPARE(second.w->lblStatus->text(), QString("没有需要转换的文件"));
    QVERIFY(ClickRowMenu(*second.w, 1, "重新转换"));
    QCOMPARE(second.Text(1, fcProgress), QString());
    QCOMPARE(second.Text(0, fcProgress), QString("100%"));
    QCOMPARE(second.Text(1, fcOutputFile), QString("b_1.mp3"));
    QVERIFY(second.RunToEnd());
    QCOMPARE(second.w->TaskMgr().TasksCount(), 1);
    QCOMPARE(second.Text(1, fcProgress), QString("100%"));
    QCOMPARE(ModifiedAt(output + "/a.mp3"), aAt);
    QCOMPARE(ModifiedAt(output + "/b.mp3"), bAt);
    QCOMPARE(ProbeCodecs(output + "/b_1.mp3"), QString("mp3"));
  }

  // A joined row and a trimmed row, made with the list's context menu, come back after a
  // restart as they were and convert as they were made: the inputs one after another, the part.
  void joinedAndTrimmedRowsComeBack() {
    const QString home = env_->home.path();
    for (const char* name : {"a.avi", "b.avi"})
      QVERIFY(MakeClip(home + "/" + name, 1.0));
    QVERIFY(MakeClip(home + "/c.avi", 4.0));
    QList<QStringList> before;
    {
      TStart first;
      TForm1& w = *first.w;
      w.show();
      first.ChooseFormat(1, 0);
      for (const char* name : {"a.avi", "b.avi", "c.avi"})
        first.AddOne(home + "/" + name);
      ClickRow(w, 0);
      ClickRow(w, 1, Qt::ControlModifier);
      QVERIFY(RowMenuEntry(w, 1, "合并为一个文件"));
      QCOMPARE(first.Rows(), 2);
      QVERIFY(w.filesModel->Source(0).Joined());
      ClickRow(w, 1);
      QVERIFY(RowMenuEntry(w, 1, "剪辑..."));
      QVERIFY(QTest::qWaitFor([&] { return w.TrimDialog() && w.TrimDialog()->isVisible(); }, 5000));
      TTrimDialog* trim = w.TrimDialog();
      for (auto [edit, text] : {std::pair{trim->edtStart, "1"}, std::pair{trim->edtEnd, "3"}}) {
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
      }
      QTest::mouseClick(trim->btnOk, Qt::LeftButton);
      QTRY_VERIFY(!w.TrimDialog());
      QCOMPARE(first.Text(1, fcDuration), QString("00:00:02"));
      for (int r = 0; r < 2; ++r)
        before << RowOf(first, r);
    }
    TStart second;
    QCOMPARE(second.Rows(), 2);
    for (int r = 0; r < 2; ++r)
      QCOMPARE(RowOf(second, r), before[r]);
    const TRowSource& joined = second.w->filesModel->Source(0);
    QCOMPARE(joined.Inputs, QStringList({home + "/a.avi", home + "/b.avi"}));
    const TRowSource& part = second.w->filesModel->Source(1);
    QCOMPARE(part.TrimStart, int64_t(1000000));
    QCOMPARE(part.TrimEnd, int64_t(3000000));
    QVERIFY(second.RunToEnd());
    const double joinedSeconds = StreamSeconds(second.w->RowOutputPath(0), "v");
    QVERIFY2(std::abs(joinedSeconds - 2.0) <= 0.1, qPrintable(QString::number(joinedSeconds)));
    const double partSeconds = StreamSeconds(second.w->RowOutputPath(1), "v");
    QVERIFY2(std::abs(partSeconds - 2.0) <= 0.05, qPrintable(QString::number(partSeconds)));
  }

  // A list file that is not a list of this program is left out, reported and kept under another
  // name; the list starts empty and is kept anew from then on.
  void aDamagedListIsReportedAndKept_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("cut short") << QByteArray(
        "{\"format\": \"varnosk-file-list\", \"version\": 1, "
        "\"rows\": [{\"columns\": [\"a");
    static const char kBinary[] = "\x00\xff\xfe garbage \x01";
    QTest::newRow("binary") << QByteArray(kBinary, sizeof kBinary - 1);
    QTest::newRow("another program's") << QByteArray("{\"files\": [\"/tmp/a.wav\"]}");
    QTest::newRow("a later version")
        << QByteArray("{\"format\": \"varnosk-file-list\", \"version\": 2, \"rows\": []}");
    QTest::newRow("a row of 3 columns") << QByteArray(
        "{\"format\": \"varnosk-file-list\", \"version\": 1, \"rows\": [{\"columns\": "
        "[\"/tmp/a.wav\", \"\", \"\"], \"input\": {}, \"output\": {}, \"state\": "
        "{\"kind\": \"ready\"}}]}");
    QTest::newRow("an unknown state") << QByteArray(
        "{\"format\": \"varnosk-file-list\", \"version\": 1, \"rows\": [{\"columns\": "
        "[\"/tmp/a.wav\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
        "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"], \"input\": {}, "
        "\"output\": {}, \"state\": {\"kind\": \"half done\"}}]}");
    QTest::newRow("a sub-folder leading out of the output folder") << QByteArray(
        "{\"format\": \"varnosk-file-list\", \"version\": 1, \"rows\": [{\"columns\": "
        "[\"/tmp/a.wav\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\","
        "\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"], \"input\": {}, "
        "\"output\": {}, \"source\": {\"subFolder\": \"../../etc\"}, "
        "\"state\": {\"kind\": \"ready\"}}]}");
  }

  void aDamagedListIsReportedAndKept() {
    QFETCH(QByteArray, text);
    const QString path = TListStore::FilePath();
    {
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(text);
    }
    const QString home = env_->home.path();
    QVERIFY(MakeTone(home + "/a.wav", 0.5));
    TStart start;
    QCOMPARE(start.Rows(), 0);
    const QStringList aside =
        QDir(QFileInfo(path).absolutePath()).entryList({"file_list.json.damaged-*"});
    QCOMPARE(aside.size(), 1);
    const QString kept = QFileInfo(path).absolutePath() + "/" + aside.first();
    bool logged = false;
    for (const QString& line : start.w->mmoLog())
      logged = logged || (line.startsWith("***Saved file list ignored (") && line.endsWith(kept));
    QVERIFY(logged);
    QCOMPARE(start.w->lblStatus->text(), QString("保存的文件列表无法读取，已另存为 %1").arg(kept));
    QVERIFY(start.warnings.isEmpty());
    // Kept as it was; the list is kept anew.
    QFile copy(kept);
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), text);
    start.AddOne(home + "/a.wav");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(path), 5000);
    QFile saved(path);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    std::vector<TSavedRow> rows;
    QString error;
    QVERIFY2(ReadSavedList(saved.readAll(), rows, error), qPrintable(error));
    QCOMPARE(rows.size(), size_t(1));
  }

  // A list as the version before wrote it, which kept no duration for a row of one whole
  // file: the row comes back with its duration to the half second, and its size estimate.
  void aListWithoutDurationsShowsEstimates() {
    const QString clip = env_->home.path() + "/clip.mkv";
    QVERIFY(MakeClip(clip, 10.0, "320x240"));
    QString shown;
    {
      TStart start;
      start.ChooseFormat(2, 4);  // MP4 H264编码视频, 1200 kbps
      start.AddOne(clip);
      QCOMPARE(start.Rows(), 1);
      shown = start.w->filesModel->index(0, kEstimateColumn).data().toString();
      QVERIFY2(shown.startsWith("约 "), qPrintable(shown));
    }
    QFile file(TListStore::FilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QJsonObject list = QJsonDocument::fromJson(file.readAll()).object();
    file.close();
    QJsonArray rows = list.value("rows").toArray();
    QJsonObject row = rows[0].toObject();
    QVERIFY(row.contains("source"));
    row.remove("source");
    rows[0] = row;
    list.insert("rows", rows);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(QJsonDocument(list).toJson());
    file.close();

    TStart start;
    QCOMPARE(start.Rows(), 1);
    QCOMPARE(start.w->Core().List().Row(0).Source.Duration, int64_t(10500000));
    // Half a second of ten: within 5 % of the estimate made with the exact duration.
    const QString restored = start.w->filesModel->index(0, kEstimateColumn).data().toString();
    QVERIFY2(restored.startsWith("约 "), qPrintable(restored));
    const auto megabytes = [](const QString& AText) { return AText.mid(2).chopped(2).toDouble(); };
    QVERIFY2(qAbs(megabytes(restored) / megabytes(shown) - 1) <= 0.05,
             qPrintable(restored + " after " + shown));
  }

  // The records' fields of every kind come back as they were written, the metadata and the
  // extremes of whole numbers included.
  void recordFieldsRoundTrip() {
    TFileListModel model;
    TInputOptions io;
    io.Reset();
    io.FileName = "/媒体/a b.wav";
    io.TimeStart = INT64_MIN + 1;
    io.ProgramID = 7;
    io.ExtOptions = "ss=3\nt=5\n";
    TOutputOptions oo;
    oo.Reset();
    oo.FileName = "/out/x.mp4";
    oo.MuxDelay = 0.7f;
    oo.AudioVolume = 256;
    oo.DisableVideo = true;
    oo.TimeLength = INT64_MAX;
    oo.TargetType = ttDVD;
    oo.NormType = ntNTSC;
    oo.NormDefault = ntNTSC;
    oo.Info.Title = "标题";
    oo.Info.Year = 1999;
    oo.Info.TimeStamp = 0.25;
    oo.Join = true;
    QStringList texts;
    for (int c = 0; c < fcColumnCount; ++c)
      texts << QString("t%1").arg(c);
    TRowSource source;  // a joined, trimmed row of a folder tree
    source.Inputs = QStringList{"/媒体/a b.wav", "/媒体/c.wav"};
    source.Duration = 7000000;
    source.TrimStart = 1500000;
    source.TrimEnd = 6000000;
    source.SubFolder = "唱片/一";
    model.AppendRow(texts, io, oo, source, TRowStatus{TRowState::Failed, "why\nnot", false});
    std::vector<TSavedRow> rows;
    QString error;
    QVERIFY2(ReadSavedList(SavedListText(SavedRows(model.List())), rows, error), qPrintable(error));
    QCOMPARE(rows.size(), size_t(1));
    const TSavedRow& row = rows.front();
    QCOMPARE(row.Columns, texts);
    QCOMPARE(row.Input.FileName, io.FileName);
    QCOMPARE(row.Input.TimeStart, io.TimeStart);
    QCOMPARE(row.Input.ProgramID, 7);
    QCOMPARE(row.Input.ExtOptions, io.ExtOptions);
    QCOMPARE(row.Output.FileName, oo.FileName);
    QCOMPARE(row.Output.MuxDelay, 0.7f);
    QCOMPARE(row.Output.AudioVolume, 256);
    QVERIFY(row.Output.DisableVideo);
    QCOMPARE(row.Output.TimeLength, INT64_MAX);
    QCOMPARE(row.Output.TargetType, ttDVD);
    QCOMPARE(row.Output.NormType, ntNTSC);
    QCOMPARE(row.Output.NormDefault, ntNTSC);
    QCOMPARE(row.Output.Info.Title, std::string("标题"));
    QCOMPARE(row.Output.Info.Year, 1999);
    QCOMPARE(row.Output.Info.TimeStamp, 0.25);
    QVERIFY(row.Output.Join);
    QCOMPARE(row.Output.VideoBitrate, -1);  // a default stays a default
    QCOMPARE(row.Status.State, TRowState::Failed);
    QCOMPARE(row.Status.Error, QString("why\nnot"));
    QCOMPARE(row.Source.Inputs, source.Inputs);
    QCOMPARE(row.Source.Duration, source.Duration);
    QCOMPARE(row.Source.TrimStart, source.TrimStart);
    QCOMPARE(row.Source.TrimEnd, source.TrimEnd);
    QCOMPARE(row.Source.SubFolder, source.SubFolder);
    // A whole file keeps no source at all.
    TFileListModel whole;
    whole.AppendRow(texts, io, oo);
    QVERIFY(!SavedListText(SavedRows(whole.List())).contains("\"source\""));
  }

private:
  std::unique_ptr<TTestHome> env_;
};

QTEST_MAIN(ListStoreTest)
#include "list_store_test.moc"
