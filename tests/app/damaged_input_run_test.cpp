// A damaged file among good ones, in the window and in `varnosk --batch`: the damaged file's row
// ends with its error and every good row converts.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QToolButton>

#include "app/app_test_env.h"
#include "app/batch_command.h"
#include "app/core/qt_dispatcher.h"
#include "app/file_list_model.h"
#include "app/media_fixtures.h"
#include "damaged_media.h"
#include "settings/options_dialog.h"

namespace {

const QString kUndetermined = "Cannot determine format of input stream #0.0";

// A Matroska file with MPEG-4 video that the reader cannot learn the pixel format of, and a
// premature end.
bool MakeUndeterminedPicture(const QString& APath) {
  const QString whole = APath + ".whole.mkv";
  if (!RunFfmpeg(QString(damaged_media::kWholeMatroskaArgs).split(' ') << whole))
    return false;
  QFile in(whole);
  if (!in.open(QIODevice::ReadOnly))
    return false;
  const QByteArray all = in.readAll();
  const std::string cut = damaged_media::CutIntoFirstCluster(all.toStdString());
  QFile out(APath);
  return !cut.empty() && out.open(QIODevice::WriteOnly) &&
         out.write(cut.data(), static_cast<qint64>(cut.size())) == static_cast<qint64>(cut.size());
}

}  // namespace

class DamagedInputRunTest : public QObject {
  Q_OBJECT

private slots:
  void init() {
    env_ = std::make_unique<TTestHome>();
    QFile ini(env_->IniPath());
    QVERIFY(ini.open(QIODevice::WriteOnly));
    ini.write("[Options]\nAfter_Done=3\n");  // no completion action from a test
  }
  void cleanup() { env_.reset(); }

  void theWindowConvertsTheGoodRows() {
    TQtDispatcher dispatcher;
    const QString home = env_->home.path();
    QVERIFY(MakeClip(home + "/a.avi"));
    QVERIFY(MakeUndeterminedPicture(home + "/cut.mkv"));
    QVERIFY(MakeClip(home + "/c.avi"));
    QString chosen;
    QStringList warnings;
    TMainWindowServices s;
    s.chooseOpenFile = [&](QFileDialog*) { return chosen; };
    s.showWarning = [&](QWidget*, const QString& c, const QString& t) { warnings << c + "|" + t; };
    s.powerOff = [] {};
    s.playSound = [](const QString&) {};
    TForm1 w(s);
    TForm5 options(&w);
    w.SetOptionsDialog(&options);
    w.show();
    w.SelectCategory(1);  // the first video format
    // Each file added is selected, so the preview opens it too.
    for (const char* name : {"a.avi", "cut.mkv", "c.avi"}) {
      chosen = home + "/" + name;
      w.actAddOne->trigger();  // "添加一个文件" of the add menu
    }
    QCOMPARE(w.filesModel->rowCount(), 3);
    QTest::mouseClick(w.btnStart, Qt::LeftButton);
    QVERIFY(QTest::qWaitFor([&] { return w.RunEnded(); }, 120000));
    QCOMPARE(warnings, QStringList({"Varnosk|" + kUndetermined}));
    QCOMPARE(w.RowError(1), kUndetermined);
    QVERIFY(w.filesModel->Text(1, fcProgress) != "100%");
    for (int row : {0, 2}) {
      QCOMPARE(w.filesModel->Text(row, fcProgress), QString("100%"));
      const QString out = w.FileOutPutPath() + "/" + w.filesModel->Text(row, fcOutputFile);
      QVERIFY2(ProbeCodecs(out).contains(','), qPrintable(out));  // picture and sound
    }
    QVERIFY(!QFileInfo::exists(w.FileOutPutPath() + "/" + w.filesModel->Text(1, fcOutputFile)));
  }

  void theBatchConvertsTheGoodFiles() {
    TQtDispatcher dispatcher;
    const QString home = env_->home.path(), out = home + "/out";
    QVERIFY(MakeClip(home + "/a.avi"));
    QVERIFY(MakeUndeterminedPicture(home + "/cut.mkv"));
    QVERIFY(MakeClip(home + "/c.avi"));
    QCOMPARE(RunBatchCommand({"--format", "200", "--out", out, home + "/a.avi", home + "/cut.mkv",
                              home + "/c.avi"}),
             1);
    for (const char* name : {"a.avi", "c.avi"})
      QVERIFY2(ProbeCodecs(out + "/" + name).contains(','), name);
    QVERIFY(!QFileInfo::exists(out + "/cut.avi"));
  }

private:
  std::unique_ptr<TTestHome> env_;
};

QTEST_MAIN(DamagedInputRunTest)
#include "damaged_input_run_test.moc"
