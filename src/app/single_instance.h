// One window per settings folder: a later start of the program hands the files of its command
// line to the window that is open and exits, so "Open with" on ten files gives one list.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

class TSingleInstance : public QObject {
  Q_OBJECT

public:
  explicit TSingleInstance(QObject* parent = nullptr);

  // The local socket of the window that uses the settings folder (VARNOSK_HOME, or the
  // program's own settings folder), for this user.
  static QString ServerName();

  // A later start: gives APaths (absolute) to the open window. True when that window took them
  // (the caller exits); false when no window answers within ATimeoutMs.
  static bool HandOff(const QStringList& APaths, int ATimeoutMs = 5000);

  // The first start: answers later starts from now on. False when the socket cannot be made.
  bool Listen();

signals:
  // Paths a later start handed over; on the thread of this object. May be empty (the later
  // start had no files: the window should come to the front).
  void PathsReceived(const QStringList& APaths);

private:
  void Accept();

  QLocalServer server_;
};
