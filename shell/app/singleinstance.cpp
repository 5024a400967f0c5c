// The single-instance listener and sender; see singleinstance.h.
#include "app/singleinstance.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QTimer>
#include <QtEndian>

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

constexpr char kMagic[4] = {'T', 'V', 'L', '1'};
constexpr int kHeaderSize = 8;

QByteArray Frame(const QByteArray& body) {
    QByteArray out(kMagic, 4);
    char len[4];
    qToBigEndian<quint32>(quint32(body.size()), len);
    out.append(len, 4);
    out.append(body);
    return out;
}

}  // namespace

bool PeerIsSameUser(QLocalSocket* socket) {
    ucred cred{};
    socklen_t size = sizeof(cred);
    int fd = int(socket->socketDescriptor());
    if (fd < 0 || getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0 || size != sizeof(cred))
        return false;
    return cred.uid == getuid();
}

CSingleInstance::CSingleInstance(const QString& serverName, QObject* parent)
    : QObject(parent), m_name(serverName) {
    connect(&m_server, &QLocalServer::newConnection, this, &CSingleInstance::OnNewConnection);
}

CSingleInstance::~CSingleInstance() = default;

QString CSingleInstance::DefaultServerName() {
    // The runtime folder is private to the user (mode 0700); without one the
    // socket goes to the temporary folder, where the peer check still keeps
    // other users out.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QString name = QStringLiteral("tavinel-%1.socket").arg(getuid());
    if (dir.isEmpty())
        return name;
    return dir + QLatin1Char('/') + name;
}

bool CSingleInstance::SendToRunning(const QString& serverName, const QString& path, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(serverName);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    // Never tell a path to a listener that belongs to someone else.
    if (!PeerIsSameUser(&socket))
        return false;
    socket.write(Frame(path.toUtf8()));
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    // The answer only says the instance is alive; a refusal is its own business.
    return socket.waitForReadyRead(timeoutMs) && socket.bytesAvailable() > 0;
}

bool CSingleInstance::Listen() {
    // Qt puts a socket with access options in place by renaming it over the
    // path, so a listen never fails on a name in use: ask first whether an
    // instance answers there. A file nobody answers on is left from a crash.
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(500))
            return false;
    }
    QLocalServer::removeServer(m_name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    return m_server.listen(m_name);
}

CSingleInstance::Verdict CSingleInstance::CheckMessage(const QByteArray& body, QString* path) {
    if (body.isEmpty())
        return Verdict::Raise;
    if (body.size() > kMaxMessage || body.contains('\0'))
        return Verdict::Refused;
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(body);
    if (decode.hasError())
        return Verdict::Refused;
    // A relative path would be taken against this process's folder, not the
    // sender's: the sender makes it absolute.
    if (!QDir::isAbsolutePath(text))
        return Verdict::Refused;
    QFileInfo info(text);
    if (!info.exists() || !info.isFile())
        return Verdict::Refused;
    if (path)
        *path = QDir::cleanPath(info.absoluteFilePath());
    return Verdict::Open;
}

void CSingleInstance::OnNewConnection() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!PeerIsSameUser(socket)) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // A peer that connects and stays silent is dropped.
        QTimer::singleShot(kPeerTimeoutMs, socket, [socket] { socket->abort(); socket->deleteLater(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
        if (socket->bytesAvailable() > 0)
            OnReadyRead(socket);
    }
}

void CSingleInstance::OnReadyRead(QLocalSocket* socket) {
    if (socket->property("tvlDone").toBool()) {
        socket->readAll();
        return;
    }
    if (socket->bytesAvailable() < kHeaderSize)
        return;
    QByteArray header = socket->peek(kHeaderSize);
    quint32 length = qFromBigEndian<quint32>(header.constData() + 4);
    auto finish = [socket](char answer) {
        socket->setProperty("tvlDone", true);
        socket->write(&answer, 1);
        socket->flush();
        socket->disconnectFromServer();
    };
    if (memcmp(header.constData(), kMagic, 4) != 0 || length > quint32(kMaxMessage)) {
        finish('R');
        return;
    }
    if (socket->bytesAvailable() < kHeaderSize + qint64(length))
        return;
    socket->read(kHeaderSize);
    QByteArray body = socket->read(length);
    QString path;
    switch (CheckMessage(body, &path)) {
    case Verdict::Raise:
        finish('A');
        emit activateRequested();
        break;
    case Verdict::Open:
        finish('A');
        emit openRequested(path);
        break;
    case Verdict::Refused:
        finish('R');
        break;
    }
}
