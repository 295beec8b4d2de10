/*
 * Runs each delivery of a Qt event inside a try block, so an exception is turned into a report and
 * a false result. The window's application reports to its handler; the core application writes to
 * standard error.
 */
#include "app/guarded_application.h"

#include <cstdio>
#include <exception>

bool DeliverGuarded(const std::function<bool()>& ADeliver, const TUncaughtHandler& AHandler) {
  QString what;
  try {
    return ADeliver();
  } catch (const std::exception& e) {
    what = QString::fromUtf8(e.what());
  } catch (...) {
    what = "unknown error";
  }
  // If the handler throws as well, its exception is swallowed and the text still goes to standard
  // error.
  if (AHandler) {
    try {
      AHandler(what);
      return false;
    } catch (...) {
      // The report failed as well: standard error is left.
    }
  }
  std::fprintf(stderr, "varnosk: ***Error: %s\n", what.toLocal8Bit().constData());
  return false;
}

bool TGuardedApplication::notify(QObject* AReceiver, QEvent* AEvent) {
  return DeliverGuarded([&] { return QApplication::notify(AReceiver, AEvent); }, handler_);
}

bool TGuardedCoreApplication::notify(QObject* AReceiver, QEvent* AEvent) {
  // The batch application passes an empty handler, so its errors always go to standard error.
  return DeliverGuarded([&] { return QCoreApplication::notify(AReceiver, AEvent); }, {});
}
