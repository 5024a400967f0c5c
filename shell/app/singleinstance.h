// One viewer per user: the first instance listens on a local socket that only
// its own user can reach; a later launch hands over one absolute path (or
// nothing, which only brings the first instance forward) and exits.
//
// Wire format, one message per connection: "TVL1", a big-endian u32 length,
// then that many bytes of UTF-8. The listener answers one byte: 'A' when it
// took the message, 'R' when it refused it. Everything from the peer is
// untrusted: its user is checked, the length is bounded, the text must be
// valid UTF-8 naming an existing regular file by an absolute path.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

class QLocalSocket;

class CSingleInstance : public QObject {
    Q_OBJECT
public:
    // Longest accepted message body.
    static constexpr int kMaxMessage = 16384;
    // A peer that has not finished its message by then is dropped.
    static constexpr int kPeerTimeoutMs = 3000;

    explicit CSingleInstance(const QString& serverName = DefaultServerName(),
                             QObject* parent = nullptr);
    ~CSingleInstance() override;

    // A socket path in the user's private runtime folder.
    static QString DefaultServerName();

    // Second instance: hands path (absolute; empty = only come forward) to a
    // running instance. True when an instance of the same user answered.
    static bool SendToRunning(const QString& serverName, const QString& path,
                              int timeoutMs = 2000);

    // First instance: starts listening. False when another instance listens.
    bool Listen();
    bool IsListening() const { return m_server.isListening(); }
    QString ServerName() const { return m_name; }

    enum class Verdict { Raise, Open, Refused };
    // Judges one received message body; path receives the file to open.
    static Verdict CheckMessage(const QByteArray& body, QString* path);

signals:
    void activateRequested();
    void openRequested(const QString& path);

private:
    void OnNewConnection();
    void OnReadyRead(QLocalSocket* socket);

    QString m_name;
    QLocalServer m_server;
};

// True when the peer at the other end of a connected local socket runs as
// this process's user.
bool PeerIsSameUser(QLocalSocket* socket);
