#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDataStream>
#include <QLocalSocket>

#include <memory>

#include <unistd.h>

#include "media/base/ffutils.h"

namespace {

// Sent back once the paths were read, so a later start exits only when nothing can be lost.
constexpr char kTaken[] = "taken\n";

}  // namespace

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent) {
  connect(&server_, &QLocalServer::newConnection, this, &TSingleInstance::Accept);
}

QString TSingleInstance::ServerName() {
  const QByteArray folder = QByteArray::fromStdString(SettingsFolder());
  const QByteArray hash = QCryptographicHash::hash(folder, QCryptographicHash::Sha1).toHex();
  return QString("varnosk-%1-%2").arg(::getuid()).arg(QString::fromLatin1(hash.left(16)));
}

bool TSingleInstance::HandOff(const QStringList& APaths, int ATimeoutMs) {
  QLocalSocket socket;
  socket.connectToServer(ServerName());
  if (!socket.waitForConnected(ATimeoutMs))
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
  // A socket left by a window that crashed answers nobody; a live window would have taken the
  // hand-off before this is reached.
  if (server_.listen(ServerName()))
    return true;
  QLocalServer::removeServer(ServerName());
  return server_.listen(ServerName());
}

void TSingleInstance::Accept() {
  while (QLocalSocket* socket = server_.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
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
