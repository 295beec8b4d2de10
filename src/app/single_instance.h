// One window per settings folder: a later start of the program hands the files of its command
// line to the window that is open and exits, so "Open with" on ten files gives one list.
//
// The window listens on a local socket in the user's private runtime folder, which no other
// user can enter; both ends check that the other runs as the same user before anything passes.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QStringList>

#include <sys/types.h>
#include <unistd.h>

class TSingleInstance : public QObject {
  Q_OBJECT

public:
  // AUser: the user whose later starts may hand their files to this window (another than the
  // process's own only in tests, to see a start refused).
  explicit TSingleInstance(QObject* parent = nullptr, uid_t AUser = ::getuid());
  ~TSingleInstance() override;

  // The user's private runtime folder: XDG_RUNTIME_DIR when it is a folder of this user closed
  // to everyone else; otherwise "varnosk-UID" in the temporary folder (TMPDIR, else /tmp),
  // made with mode 0700 when absent. Empty when neither is such a folder (another user made
  // "varnosk-UID" first, or it is a link).
  static QString RuntimeFolder();

  // The socket of the window that uses the settings folder (VARNOSK_HOME, or the program's own
  // settings folder): "varnosk-" and a hash of that folder, in RuntimeFolder(). Empty without a
  // runtime folder.
  static QString ServerName();

  // A later start: gives APaths (absolute) to the open window. True when that window took them
  // (the caller exits); false when no window answers within ATimeoutMs, or when what answers
  // does not run as AUser (it gets nothing).
  static bool HandOff(const QStringList& APaths, int ATimeoutMs = 5000, uid_t AUser = ::getuid());

  // The first start: answers later starts from now on. A socket left by a program that ended
  // without removing it is replaced; one that still answers is not. False when the socket
  // cannot be made. The socket is removed when this object goes, and when SIGTERM, SIGINT or
  // SIGHUP end the program.
  bool Listen();

signals:
  // Paths a later start handed over; on the thread of this object. May be empty (the later
  // start had no files: the window should come to the front).
  void PathsReceived(const QStringList& APaths);

private:
  void Accept();

  QLocalServer server_;
  uid_t user_;
};
