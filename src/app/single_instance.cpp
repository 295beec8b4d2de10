#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QLocalSocket>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include "media/base/ffutils.h"

namespace {

// Sent back once the paths were read, so a later start exits only when nothing can be lost.
constexpr char kTaken[] = "taken\n";

// APath is a folder of this user that no one else may enter (a link is not followed). AClose:
// a folder of this user that others may enter is closed to them first.
bool IsPrivateFolder(const QByteArray& APath, bool AClose) {
  const int fd = ::open(APath.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0)
    return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
  if (ok && (st.st_mode & 077) != 0)
    ok = AClose && ::fchmod(fd, 0700) == 0;
  ::close(fd);
  return ok;
}

// The user the process at the other end of a connected local socket runs as.
std::optional<uid_t> PeerUser(qintptr ASocket) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (ASocket < 0 ||
      ::getsockopt(static_cast<int>(ASocket), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
      size != sizeof peer)
    return std::nullopt;
  return peer.uid;
}

// Whether a program listens on the socket AName (a socket whose program ended refuses at once).
bool Answers(const QString& AName) {
  QLocalSocket probe;
  probe.connectToServer(AName);
  return probe.waitForConnected(1000);
}

// ---- removing the socket when a signal ends the program ----
//
// SIGTERM (a logout, `kill`), SIGINT and SIGHUP keep their effect of ending the program; the
// socket goes first, so the next start does not find it left behind.

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
char g_socketPath[sizeof(sockaddr_un::sun_path)] = {};
std::atomic<bool> g_socketArmed{false};
const TSingleInstance* g_socketOwner = nullptr;  // the instance that armed it
bool g_handlerSet[std::size(kEndingSignals)] = {};

extern "C" void RemoveSocketAndEnd(int ASignal) {
  if (g_socketArmed.load())
    ::unlink(g_socketPath);
  ::signal(ASignal, SIG_DFL);
  ::raise(ASignal);  // delivered once this handler returns, with its usual effect
}

void ArmSignals(const TSingleInstance* AOwner, const QString& APath) {
  const QByteArray path = QFile::encodeName(APath);
  if (g_socketOwner || path.size() >= qsizetype(sizeof g_socketPath))
    return;
  std::memcpy(g_socketPath, path.constData(), static_cast<size_t>(path.size()) + 1);
  g_socketOwner = AOwner;
  g_socketArmed = true;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i) {
    // Only where the signal has its default effect: a handler of someone else, or an ignored
    // signal (nohup), stays as it is.
    struct sigaction old {};
    if (::sigaction(kEndingSignals[i], nullptr, &old) != 0 || (old.sa_flags & SA_SIGINFO) ||
        old.sa_handler != SIG_DFL)
      continue;
    struct sigaction handler {};
    handler.sa_handler = RemoveSocketAndEnd;
    sigemptyset(&handler.sa_mask);
    g_handlerSet[i] = ::sigaction(kEndingSignals[i], &handler, nullptr) == 0;
  }
}

void DisarmSignals(const TSingleInstance* AOwner) {
  if (g_socketOwner != AOwner)
    return;
  for (size_t i = 0; i < std::size(kEndingSignals); ++i)
    if (std::exchange(g_handlerSet[i], false))
      ::signal(kEndingSignals[i], SIG_DFL);
  g_socketArmed = false;
  g_socketOwner = nullptr;
}

}  // namespace

TSingleInstance::TSingleInstance(QObject* parent, uid_t AUser) : QObject(parent), user_(AUser) {
  connect(&server_, &QLocalServer::newConnection, this, &TSingleInstance::Accept);
}

TSingleInstance::~TSingleInstance() {
  DisarmSignals(this);
  server_.close();  // removes the socket
}

QString TSingleInstance::RuntimeFolder() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (runtime.startsWith('/') && IsPrivateFolder(runtime, false))
    return QFile::decodeName(runtime);
  // A name anyone can compute: made by another user first, it is not this user's and is
  // refused below.
  const QByteArray own =
      QFile::encodeName(QDir::tempPath() + QString("/varnosk-%1").arg(::getuid()));
  if (::mkdir(own.constData(), 0700) != 0 && errno != EEXIST)
    return {};
  return IsPrivateFolder(own, true) ? QFile::decodeName(own) : QString();
}

QString TSingleInstance::ServerName() {
  const QString folder = RuntimeFolder();
  if (folder.isEmpty())
    return {};
  const QByteArray settings = QByteArray::fromStdString(SettingsFolder());
  const QByteArray hash = QCryptographicHash::hash(settings, QCryptographicHash::Sha1).toHex();
  return folder + "/varnosk-" + QString::fromLatin1(hash.left(16));
}

bool TSingleInstance::HandOff(const QStringList& APaths, int ATimeoutMs, uid_t AUser) {
  const QString name = ServerName();
  if (name.isEmpty())
    return false;
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(ATimeoutMs))
    return false;
  // The file names go only to a window of this user.
  if (PeerUser(socket.socketDescriptor()) != AUser)
    return false;
  QByteArray message;
  QDataStream out(&message, QIODevice::WriteOnly);
  out << APaths;
  socket.write(message);
  if (!socket.waitForBytesWritten(ATimeoutMs))
    return false;
  QByteArray answer;
  while (answer.size() < qsizetype(sizeof kTaken) - 1 && socket.waitForReadyRead(ATimeoutMs))
    answer += socket.readAll();
  return answer.startsWith(kTaken);
}

bool TSingleInstance::Listen() {
  const QString name = ServerName();
  if (name.isEmpty())
    return false;
  if (!server_.listen(name)) {
    // The name is taken. A socket left by a program that ended answers nobody and is
    // replaced; a window that answers (but did not take the hand-off in time) keeps it.
    if (server_.serverError() != QAbstractSocket::AddressInUseError || Answers(name))
      return false;
    QLocalServer::removeServer(name);
    if (!server_.listen(name))
      return false;
  }
  ArmSignals(this, server_.fullServerName());
  return true;
}

void TSingleInstance::Accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    // Only starts of this user hand files here.
    if (PeerUser(socket->socketDescriptor()) != user_) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    auto stream = std::make_shared<QDataStream>(socket);
    connect(socket, &QLocalSocket::readyRead, socket, [this, socket, stream] {
      stream->startTransaction();
      QStringList paths;
      *stream >> paths;
      if (!stream->commitTransaction())
        return;  // the rest is still on its way
      socket->write(kTaken);
      socket->flush();
      // Adding files may wait and service events, which may delete this socket: let its
      // handler return first.
      QMetaObject::invokeMethod(
          this, [this, paths] { emit PathsReceived(paths); }, Qt::QueuedConnection);
    });
  }
}
