// The application objects of the window and of the batch: an exception that leaves an event
// handler (a queued call, a timer, a signal of a widget) is caught where Qt delivers the event,
// reported, and the event loop goes on. Qt cannot carry an exception through its event loop,
// and one left to it ends the program with std::terminate.
#pragma once

#include <QApplication>
#include <QCoreApplication>

#include <functional>

// What is done with an exception caught at delivery: its text ("what()", or "unknown error").
using TUncaughtHandler = std::function<void(const QString& AWhat)>;

// Runs ADeliver; an exception it throws goes to AHandler (or, without one, to standard error)
// and false is returned in place of the event's result.
bool DeliverGuarded(const std::function<bool()>& ADeliver, const TUncaughtHandler& AHandler);

class TGuardedApplication : public QApplication {
public:
  TGuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  // The window reports there once it exists; before, the text goes to standard error.
  void SetUncaughtHandler(TUncaughtHandler AHandler) { handler_ = std::move(AHandler); }
  bool notify(QObject* AReceiver, QEvent* AEvent) override;

private:
  TUncaughtHandler handler_;
};

class TGuardedCoreApplication : public QCoreApplication {
public:
  TGuardedCoreApplication(int& argc, char** argv) : QCoreApplication(argc, argv) {}
  bool notify(QObject* AReceiver, QEvent* AEvent) override;
};
