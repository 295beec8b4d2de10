// The texts the program prints and exits with (its help, the batch's help, the version, the
// format list, a bad format code's complaint) need no display: they come on a server without
// one and with a Qt platform that does not exist, where any window system would abort.
#include <QProcess>
#include <QTest>

#include "app/app_test_env.h"
#include "app/batch_command.h"
#include "presets/catalogue.h"

#include <functional>

// What a row expects of the program's standard output and standard error.
using TCheck = std::function<void(const QString& AOut, const QString& AErrors)>;
Q_DECLARE_METATYPE(TCheck)

namespace {

// The catalogue as `varnosk --formats` lists it: "CODE  CATEGORY  NAME" a line, the category
// padded to the widest one.
void ListsEveryFormat(const QString& AOut, const QString&) {
  const QStringList lines = AOut.split('\n', Qt::SkipEmptyParts);
  int count = 0;
  for (int c = 0; c < static_cast<int>(Categories().size()); ++c)
    for (int f = 0; f < static_cast<int>(FormatsOf(c).size()); ++f) {
      const QString code = QString::number(FormatCode(c, f));
      QVERIFY(count < lines.size());
      const QString& line = lines[count++];
      QVERIFY2(
          line.startsWith(code + "  " + QString::fromUtf8(Categories()[c].DisplayText) + " ") &&
              line.contains("  " + QString::fromUtf8(FormatsOf(c)[f].DisplayText)),
          qPrintable(line));
    }
  QCOMPARE(lines.size(), count);
  QCOMPARE(count, 59);
}

}  // namespace

class CommandLineHelpTest : public QObject {
  Q_OBJECT

private slots:
  void initTestCase() {
    env_ = std::make_unique<TTestHome>();
    QVERIFY(env_->WriteIni("[Options]\nAfter_Done=3\n"));
  }
  void cleanupTestCase() { env_.reset(); }

  void printsWithoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<TCheck>("check");
    const TCheck help = [](const QString& out, const QString& errors) {
      QVERIFY2(out.contains("--batch") && out.contains("--formats") && out.contains("--start"),
               qPrintable(out));
      QVERIFY2(errors.isEmpty(), qPrintable(errors));
    };
    const TCheck batchHelp = [](const QString& out, const QString& errors) {
      QVERIFY2(out.startsWith("Usage: varnosk --batch --format CODE"), qPrintable(out));
      for (const char* option : {"--quiet", "--verbose", "--progress json", "--formats"})
        QVERIFY2(out.contains(option), option);
      QVERIFY2(errors.isEmpty(), qPrintable(errors));
    };
    const TCheck version = [](const QString& out, const QString&) {
      QVERIFY2(out.startsWith("Varnosk "), qPrintable(out));
    };
    // A bad code: which codes there are, and where to find their names.
    const TCheck badFormat = [](const QString& out, const QString& errors) {
      QVERIFY(out.isEmpty());
      QVERIFY2(errors.startsWith("varnosk: --format needs a format code of the catalogue, one of "
                                 "100-112, 200-214, 300-304, 400-413, 500-511 (varnosk --formats"),
               qPrintable(errors));
      QVERIFY(errors.contains("Usage: varnosk --batch"));
    };
    // An option nobody knows: one line naming it as typed and where the options are listed.
    const auto unknown = [](const QString& AOption) {
      return TCheck([AOption](const QString& out, const QString& errors) {
        QVERIFY2(out.isEmpty(), qPrintable(out));
        QCOMPARE(errors,
                 "varnosk: unknown option " + AOption + " (varnosk --help lists the options)\n");
      });
    };
    // Without a display, with one that does not exist, and with one (offscreen).
    for (const char* platform : {"", "nonexistent", "offscreen"}) {
      const QString p = *platform ? QString(" on platform ") + platform : QString();
      QTest::addRow("--help%s", qPrintable(p)) << QStringList{"--help"} << 0 << help;
      QTest::addRow("-h%s", qPrintable(p)) << QStringList{"-h"} << 0 << help;
      QTest::addRow("--help after a window system option%s", qPrintable(p))
          << QStringList{"-platform", "offscreen", "--help"} << 0 << help;
      QTest::addRow("--batch --help%s", qPrintable(p))
          << QStringList{"--batch", "--help"} << 0 << batchHelp;
      QTest::addRow("--batch with a format and --help%s", qPrintable(p))
          << QStringList{"--batch", "--format", "100", "a.wav", "--help"} << 0 << batchHelp;
      QTest::addRow("--version%s", qPrintable(p)) << QStringList{"--version"} << 0 << version;
      QTest::addRow("--formats%s", qPrintable(p))
          << QStringList{"--formats"} << 0 << TCheck(ListsEveryFormat);
      QTest::addRow("bad format%s", qPrintable(p))
          << QStringList{"--batch", "--format", "199", "a.wav"} << int(kBatchUsage) << badFormat;
      QTest::addRow("unknown option%s", qPrintable(p))
          << QStringList{"--bogus"} << 2 << unknown("--bogus");
      QTest::addRow("unknown option among files%s", qPrintable(p))
          << QStringList{"a.wav", "--bogus=1", "b.wav"} << 2 << unknown("--bogus=1");
      QTest::addRow("unknown option after a window system option%s", qPrintable(p))
          << QStringList{"-platform", "offscreen", "-bogus"} << 2 << unknown("-bogus");
    }
  }

  void printsWithoutADisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(TCheck, check);
    QProcessEnvironment env = env_->ProgramEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
      env.remove(name);
    for (const char* platform : {"nonexistent", "offscreen"})
      if (QString(QTest::currentDataTag()).endsWith(platform))
        env.insert("QT_QPA_PLATFORM", platform);
    QProcess varnosk;
    varnosk.setProcessEnvironment(env);
    varnosk.start(VARNOSK_BINARY, arguments);
    QVERIFY(varnosk.waitForFinished(60000));
    const QString out = QString::fromUtf8(varnosk.readAllStandardOutput());
    const QString errors = QString::fromUtf8(varnosk.readAllStandardError());
    QCOMPARE(varnosk.exitStatus(), QProcess::NormalExit);
    QVERIFY2(varnosk.exitCode() == exitCode, qPrintable(errors));
    check(out, errors);
  }

private:
  std::unique_ptr<TTestHome> env_;
};

QTEST_MAIN(CommandLineHelpTest)
#include "command_line_help_test.moc"
