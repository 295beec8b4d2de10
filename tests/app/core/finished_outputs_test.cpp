// The record of the outputs batches made: batches running at once (a job runner's) keep each
// other's entries; an entry counts only while its output is as it was made; a record that cannot
// be read counts as empty and is written anew.
#include <QtTest>

#include "app/core/finished_outputs.h"
#include "core_test_env.h"

class FinishedOutputsTest : public QObject {
  Q_OBJECT

private slots:
  void batchesAtOnceKeepEachOthersOutputs() {
    TCoreHome home;
    QVERIFY(MakeTone(home.Out() + "/a.mp3") && MakeTone(home.Out() + "/b.mp3"));
    // Both read the record before either wrote into it.
    TFinishedOutputs one, other;
    QString error;
    QVERIFY2(one.Add("key a", home.Out() + "/a.mp3", error), qPrintable(error));
    QVERIFY2(other.Add("key b", home.Out() + "/b.mp3", error), qPrintable(error));
    const TFinishedOutputs later;
    QCOMPARE(later.Find("key a"), home.Out() + "/a.mp3");
    QCOMPARE(later.Find("key b"), home.Out() + "/b.mp3");
    QCOMPARE(later.Find("key c"), QString());
  }

  void anEntryCountsWhileItsOutputIsAsMade() {
    TCoreHome home;
    const QString made = home.Out() + "/a.mp3";
    QVERIFY(MakeTone(made));
    QString error;
    QVERIFY(TFinishedOutputs().Add("key", made, error));
    QCOMPARE(TFinishedOutputs().Find("key"), made);
    QFile file(made);
    QVERIFY(file.open(QIODevice::Append));
    file.write("x");
    file.close();
    QCOMPARE(TFinishedOutputs().Find("key"), QString());
    // Recorded again as it is now, it counts again.
    QVERIFY(TFinishedOutputs().Add("key", made, error));
    QCOMPARE(TFinishedOutputs().Find("key"), made);
  }

  void aRecordThatCannotBeReadIsWrittenAnew() {
    TCoreHome home;
    const TFinishedOutputs record;
    QVERIFY(WriteText(record.File(), "{ not the record"));
    QVERIFY(MakeTone(home.Out() + "/a.mp3"));
    QString error;
    QVERIFY(TFinishedOutputs().Add("key", home.Out() + "/a.mp3", error));
    QCOMPARE(TFinishedOutputs().Find("key"), home.Out() + "/a.mp3");
  }
};

QTEST_GUILESS_MAIN(FinishedOutputsTest)
#include "finished_outputs_test.moc"
