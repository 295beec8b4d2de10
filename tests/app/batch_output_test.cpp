// What `varnosk --batch` prints while it converts: on a terminal one live line redrawn in place
// above the lines of the ended rows; through a pipe each row's line as the row ends; with
// --quiet only what went wrong; the encoders' own messages only with --verbose; and with
// --progress json reports whose percentage and time never go back.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <algorithm>

#include "app/app_test_env.h"
#include "app/batch_command.h"
#include "app/media_fixtures.h"
#include "app/terminal_run.h"
#include "presets/catalogue.h"

namespace {

// Columns a text takes on a terminal: the CJK ideographs two, everything else one.
int Columns(const QString& AText) {
  int columns = 0;
  for (const QChar c : AText)
    columns += c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF ? 2 : 1;
  return columns;
}

// The lines a terminal was given ("\r\n" ends each), and within each line the texts drawn over
// each other with "\r".
QList<QStringList> TerminalLines(const QByteArray& AOutput) {
  QList<QStringList> lines;
  for (const QString& line : QString::fromUtf8(AOutput).split("\r\n"))
    lines << line.split('\r');
  return lines;
}

// A live line: "[row/rows] NAME  P%  total Q%  speed S.Sx  h:mm:ss left" ("total" with several
// rows only; speed "--" and time "--:--:--" while unknown).
const QRegularExpression kLiveLine(
    R"(^\[(\d+)/(\d+)\] (.+?)  (\d+)%(?:  total (\d+)%)?  speed (\d+\.\dx|--)  )"
    R"((\d+:\d\d:\d\d|--:--:--) left *$)");

bool EncoderMissing(int ACode) {
  const auto format = DecodeFormatCode(ACode);
  return !format || !MissingEncoders(format->Category, format->Format).empty();
}

}  // namespace

class BatchOutputTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    env_ = std::make_unique<TTestHome>();
    QVERIFY(env_->WriteIni("[Options]\nAfter_Done=3\n"));  // no completion action from a test
    // As in a login session: Qt's own warning about a missing runtime folder is not the
    // batch's to print.
    runtime_ = std::make_unique<QTemporaryDir>();
    QVERIFY(QFile::setPermissions(runtime_->path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
  }
  void cleanup() {
    runtime_.reset();
    env_.reset();
  }

  // At a terminal 80 columns wide: while a row converts, one line redrawn with "\r" names the
  // row of all rows, its file (a name too long for the line shortened in its middle), its
  // percentage, the run's percentage, speed and time left; each ended row leaves its own line,
  // and nothing of the live line stays behind. The H.265 encoder says nothing. (One file at a
  // time, so that the live line shows each row.)
  void liveLineOnATerminal() {
    if (EncoderMissing(500))
      QSKIP("no H.265 encoder in the libraries");
    const QString home = env_->home.path(), out = home + "/out";
    const QString longName = QString::fromUtf8(
        "一段很长很长的中文名字的视频文件用来看看终端的一行能"
        "不能放得下它.avi");
    QVERIFY(Columns(longName) > 60);  // more than the line leaves for a name
    QVERIFY(MakeClip(home + "/clip.avi", 6.0, "320x240"));
    QVERIFY(QFile::copy(home + "/clip.avi", home + "/" + longName));
    const TTerminalRun run = RunOnTerminal(VARNOSK_BINARY,
                                           {"--batch", "--format", "500", "--threads", "1", "--out",
                                            out, home + "/clip.avi", home + "/" + longName},
                                           Environment(), 80);
    QCOMPARE(run.ExitCode, int(kBatchConverted));
    QVERIFY2(!run.Output.contains("x265 ["), run.Output.constData());

    QStringList ended;    // what each line shows in the end
    QList<int> rowsSeen;  // rows of the live lines, in order
    bool shortened = false;
    for (const QStringList& line : TerminalLines(run.Output)) {
      for (const QString& drawn : line) {
        const QRegularExpressionMatch live = kLiveLine.match(drawn);
        if (!live.hasMatch())
          continue;
        QVERIFY2(Columns(drawn) < 80, qPrintable(drawn));  // never wraps
        QCOMPARE(live.captured(2), QString("2"));
        QVERIFY(live.captured(5).toInt() <= 100 && !live.captured(5).isEmpty());
        const int row = live.captured(1).toInt();
        const QString name = live.captured(3);
        if (row == 1)
          QCOMPARE(name, QString("clip.avi"));
        else if (row == 2 && name != longName) {
          QVERIFY2(name.contains("...") && name.endsWith("放得下它.avi") &&
                       name.startsWith(longName.left(4)),
                   qPrintable(name));
          shortened = true;
        }
        rowsSeen << row;
      }
      ended << line.last().trimmed();
    }
    QVERIFY2(rowsSeen.contains(1) && rowsSeen.contains(2), run.Output.constData());
    QVERIFY(std::is_sorted(rowsSeen.begin(), rowsSeen.end()));
    QVERIFY(shortened);
    ended.removeAll(QString());
    QCOMPARE(ended, QStringList({home + "/clip.avi -> " + out + "/clip.mp4: 100%",
                                 home + "/" + longName + " -> " + out + "/" +
                                     QFileInfo(longName).completeBaseName() + ".mp4: 100%"}));
  }

  // Through a pipe: no live line, no "\r"; each row's line comes when the row ends, while the
  // next one still converts (one file at a time, both encoded: their streams would be copied).
  void plainLinesThroughAPipe() {
    const QString home = env_->home.path(), out = home + "/out";
    QVERIFY(MakeClip(home + "/a.avi", 2.0, "320x240"));
    QVERIFY(MakeClip(home + "/b.avi", 20.0, "640x480"));
    QProcess varnosk;
    varnosk.setProcessEnvironment(Environment());
    varnosk.start(VARNOSK_BINARY, {"--batch", "--format", "200", "--reencode", "--threads", "1",
                                   "--out", out, home + "/a.avi", home + "/b.avi"});
    QVERIFY(varnosk.waitForStarted());
    QByteArray output;
    while (!output.contains('\n') && varnosk.waitForReadyRead(120000))
      output += varnosk.readAllStandardOutput();
    // (An output appears under its name only once it is whole.)
    const bool secondConverting = !QFileInfo::exists(out + "/b.avi");
    QVERIFY(varnosk.waitForFinished(120000));
    output += varnosk.readAllStandardOutput();
    QCOMPARE(varnosk.exitCode(), int(kBatchConverted));
    QVERIFY2(secondConverting, "the first row's line came only at the end of the batch");
    QVERIFY(!output.contains('\r'));
    QCOMPARE(QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts),
             QStringList({home + "/a.avi -> " + out + "/a.avi: 100%",
                          home + "/b.avi -> " + out + "/b.avi: 100%"}));
  }

  // Without --threads a batch converts one file per core: on two cores a short second file is
  // done while the long first one still converts, and yet the lines come in list order.
  void filesAtOnceOnePerCoreLinesInListOrder() {
    const QString home = env_->home.path(), out = home + "/out";
    QVERIFY(MakeClip(home + "/long.avi", 20.0, "640x480"));
    QVERIFY(MakeClip(home + "/short.avi", 2.0, "320x240"));
    QProcessEnvironment env = Environment();
    env.insert("VARNOSK_CORES", "2");
    QProcess varnosk;
    varnosk.setProcessEnvironment(env);
    varnosk.start(VARNOSK_BINARY, {"--batch", "--format", "200", "--reencode", "--out", out,
                                   home + "/long.avi", home + "/short.avi"});
    QVERIFY(varnosk.waitForStarted());
    // The short file's output appears under its name once it is whole.
    bool shortDoneFirst = false;
    QByteArray output;
    while (varnosk.state() != QProcess::NotRunning && !output.contains('\n')) {
      shortDoneFirst = shortDoneFirst || QFileInfo::exists(out + "/short.avi");
      varnosk.waitForReadyRead(100);
      output += varnosk.readAllStandardOutput();
    }
    QVERIFY(varnosk.waitForFinished(120000));
    output += varnosk.readAllStandardOutput();
    QCOMPARE(varnosk.exitCode(), int(kBatchConverted));
    QVERIFY2(shortDoneFirst, "the second file waited for the first");
    QCOMPARE(QString::fromUtf8(output).split('\n', Qt::SkipEmptyParts),
             QStringList({home + "/long.avi -> " + out + "/long.avi: 100%",
                          home + "/short.avi -> " + out + "/short.avi: 100%"}));
  }

  // --quiet at a terminal: a file that gave no row says so; the converted row, the live line
  // and everything else stay silent.
  void quietPrintsOnlyWhatWentWrong() {
    const QString home = env_->home.path(), out = home + "/out";
    QVERIFY(MakeClip(home + "/clip.avi", 4.0, "320x240"));
    QVERIFY(WriteText(home + "/notes.txt"));
    const TTerminalRun run = RunOnTerminal(VARNOSK_BINARY,
                                           {"--batch", "--quiet", "--format", "200", "--out", out,
                                            home + "/clip.avi", home + "/notes.txt"},
                                           Environment());
    QCOMPARE(run.ExitCode, int(kBatchSomeFailed));
    QVERIFY(QFileInfo(out + "/clip.avi").size() > 0);
    const QStringList lines = QString::fromUtf8(run.Output).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(home + "/notes.txt: ") && !lines[0].contains('\r'),
             qPrintable(lines[0]));
  }

  // The encoders that write on standard error themselves keep quiet unless asked: their
  // information lines come with --verbose only.
  void encoderMessagesOnlyWhenVerbose_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("chatter");
    QTest::addColumn<bool>("verbose");
    QTest::newRow("H.265") << 500 << QByteArray("x265 [info]") << false;
    QTest::newRow("H.265 verbose") << 500 << QByteArray("x265 [info]") << true;
    QTest::newRow("AV1") << 502 << QByteArray("Svt[info]") << false;
    QTest::newRow("AV1 verbose") << 502 << QByteArray("Svt[info]") << true;
  }

  void encoderMessagesOnlyWhenVerbose() {
    QFETCH(int, code);
    QFETCH(QByteArray, chatter);
    QFETCH(bool, verbose);
    if (EncoderMissing(code))
      QSKIP("the format's encoder is not in the libraries");
    const QString home = env_->home.path();
    QVERIFY(MakeClip(home + "/clip.avi", 1.0, "160x120"));
    QStringList arguments{"--batch", "--format",    QString::number(code),
                          "--out",   home + "/out", home + "/clip.avi"};
    if (verbose)
      arguments << "--verbose";
    QProcess varnosk;
    varnosk.setProcessEnvironment(Environment());
    varnosk.start(VARNOSK_BINARY, arguments);
    QVERIFY(varnosk.waitForFinished(120000));
    QCOMPARE(varnosk.exitCode(), int(kBatchConverted));
    const QByteArray errors = varnosk.readAllStandardError();
    QVERIFY2(errors.contains(chatter) == verbose, errors.constData());
    // Standard output keeps its one line either way.
    QCOMPARE(varnosk.readAllStandardOutput().count('\n'), 1);
  }

  // --progress json over a conversion whose video encoder starts late (H.265 looks ahead
  // before its first picture) while the sound is written at once: no report's percentage or
  // time is below the one before, up to the row's final record.
  void jsonProgressNeverGoesBack() {
    if (EncoderMissing(500))
      QSKIP("no H.265 encoder in the libraries");
    const QString home = env_->home.path();
    QVERIFY(MakeClip(home + "/clip.avi", 3.0, "1280x720"));
    QProcess varnosk;
    varnosk.setProcessEnvironment(Environment());
    varnosk.start(VARNOSK_BINARY, {"--batch", "--format", "500", "--out", home + "/out",
                                   "--progress", "json", home + "/clip.avi"});
    QVERIFY(varnosk.waitForFinished(240000));
    QCOMPARE(varnosk.exitCode(), int(kBatchConverted));
    int percent = -1, reports = 0;
    double time = -1;
    QStringList seen;
    for (const QByteArray& line : varnosk.readAllStandardOutput().split('\n')) {
      if (line.isEmpty())
        continue;
      const QJsonObject o = QJsonDocument::fromJson(line).object();
      seen << QString("%1 %2").arg(o["percent"].toInt()).arg(o["time"].toDouble());
      QVERIFY2(o["percent"].toInt() >= percent && o["time"].toDouble() >= time,
               qPrintable(seen.join(", ")));
      percent = o["percent"].toInt();
      time = o["time"].toDouble();
      reports += o["state"] == "converting";
    }
    QVERIFY(reports >= 2);
    QCOMPARE(percent, 100);
    QVERIFY(qAbs(time - 3.0) < 0.2);
  }

  // An input cut short (its header declares 12 s, a second and a half of it is there) converts
  // to its end, which comes early: the row's line, its JSON record and --quiet warn of how much
  // was read; a whole input gives no warning, nor does a part whose end lies past the input's.
  void inputCutShortWarnsHowMuchWasRead_data() {
    QTest::addColumn<QStringList>("flags");
    QTest::addColumn<bool>("json");
    QTest::addColumn<QString>("part");  // what the warning says was to be read
    QTest::newRow("lines") << QStringList() << false << "00:00:12\\.0";
    QTest::newRow("--quiet") << QStringList{"--quiet"} << false << "00:00:12\\.0";
    QTest::newRow("--progress json") << QStringList{"--progress", "json"} << true << "00:00:12\\.0";
    QTest::newRow("--trim past the end")
        << QStringList{"--trim", "0.2,40"} << false << "00:00:11\\.8";
  }
  void inputCutShortWarnsHowMuchWasRead() {
    QFETCH(QStringList, flags);
    QFETCH(bool, json);
    QFETCH(QString, part);
    const QString home = env_->home.path(), out = home + "/out";
    QVERIFY(MakeCutShortMkv(home + "/cut.mkv"));
    QVERIFY(MakeClip(home + "/whole.avi", 3.0, "320x240"));
    QProcess varnosk;
    varnosk.setProcessEnvironment(Environment());
    varnosk.start(VARNOSK_BINARY, QStringList{"--batch", "--format", "302", "--out", out} + flags +
                                      QStringList{home + "/cut.mkv", home + "/whole.avi"});
    QVERIFY(varnosk.waitForFinished(240000));
    QCOMPARE(varnosk.exitCode(), int(kBatchConverted));
    const QString printed = QString::fromUtf8(varnosk.readAllStandardOutput());
    const QRegularExpression warning(QString::fromUtf8("^只读到 00:00:0[12]\\.\\d，应为 ") + part +
                                     QString::fromUtf8("，输入文件可能不完整$"));
    if (json) {
      QMap<QString, QJsonObject> ended;
      for (const QString& line : printed.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (o["state"] == "finished")
          ended[QFileInfo(o["input"].toString()).fileName()] = o;
      }
      QCOMPARE(ended["cut.mkv"]["percent"].toInt(), 100);
      QVERIFY2(warning.match(ended["cut.mkv"]["warning"].toString()).hasMatch(),
               qPrintable(printed));
      QVERIFY(ended["whole.avi"].contains("state"));
      QVERIFY(!ended["whole.avi"].contains("warning"));
      return;
    }
    QStringList lines = printed.split('\n', Qt::SkipEmptyParts);
    const QString cut = home + "/cut.mkv -> " + out + "/cut.mp4: 100%";
    QVERIFY2(!lines.isEmpty() && lines[0].startsWith(cut + QString::fromUtf8("（")) &&
                 lines[0].endsWith(QString::fromUtf8("）")),
             qPrintable(printed));
    QVERIFY2(warning.match(lines[0].mid(cut.size() + 1).chopped(1)).hasMatch(),
             qPrintable(lines[0]));
    // The whole input's line is there without --quiet only, and warns of nothing.
    QCOMPARE(lines.mid(1), flags.contains("--quiet")
                               ? QStringList()
                               : QStringList{home + "/whole.avi -> " + out + "/whole.mp4: 100%"});
  }

private:
  QProcessEnvironment Environment() const {
    QProcessEnvironment env = env_->ProgramEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime_->path());
    env.insert("LANG", "C.UTF-8");
    env.insert("LC_ALL", "C.UTF-8");
    return env;
  }

  std::unique_ptr<TTestHome> env_;
  std::unique_ptr<QTemporaryDir> runtime_;
};

QTEST_MAIN(BatchOutputTest)
#include "batch_output_test.moc"
