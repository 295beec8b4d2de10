// An exception that leaves an event handler (a queued call, a timer) is caught where the
// application object delivers the event: the window logs it and shows it, the batch prints it,
// and the event loop goes on to the events after it.
#include <QTest>
#include <QTimer>

#include <stdexcept>

#include "app/app_test_env.h"
#include "app/core/qt_dispatcher.h"
#include "app/guarded_application.h"

namespace {

// A handler throwing AWhat, then one ending the loop: true when the loop got to the second.
template <typename TApplication>
bool LoopGoesOnAfter(TApplication& AApplication, const char* AWhat) {
  bool reached = false;
  QTimer::singleShot(0, &AApplication, [AWhat] { throw std::runtime_error(AWhat); });
  QMetaObject::invokeMethod(
      &AApplication,
      [&] {
        reached = true;
        QCoreApplication::quit();
      },
      Qt::QueuedConnection);
  QTimer::singleShot(10000, &AApplication, [] { QCoreApplication::exit(1); });
  return AApplication.exec() == 0 && reached;
}

}  // namespace

class GuardedApplicationTest : public QObject {
  Q_OBJECT

private slots:
  void theWindowLogsAndShowsIt() {
    int argc = 1;
    char name[] = "varnosk";
    char* argv[] = {name, nullptr};
    TTestHome home;
    TGuardedApplication app(argc, argv);
    TQtDispatcher dispatcher;
    QStringList warnings;
    TForm1 window(RecordingServices(warnings));
    app.SetUncaughtHandler([&window](const QString& AWhat) { window.ReportError(AWhat); });
    QVERIFY(LoopGoesOnAfter(app, "Cannot AddTask while working."));
    QCOMPARE(warnings, QStringList{"Varnosk|Cannot AddTask while working."});
    QVERIFY(window.mmoLog().contains("***Error: Cannot AddTask while working."));
    app.SetUncaughtHandler({});
  }

  void theBatchPrintsIt() {
    int argc = 1;
    char name[] = "varnosk";
    char* argv[] = {name, nullptr};
    TGuardedCoreApplication app(argc, argv);
    QVERIFY(LoopGoesOnAfter(app, "a handler failed"));
  }

  void aReportThatFailsToo() {
    bool delivered = false;
    const bool result = DeliverGuarded(
        [&]() -> bool {
          delivered = true;
          throw 42;
        },
        [](const QString&) { throw std::runtime_error("no window"); });
    QVERIFY(delivered);
    QVERIFY(!result);
  }
};

QTEST_APPLESS_MAIN(GuardedApplicationTest)
#include "guarded_application_test.moc"
