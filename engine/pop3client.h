// Pop3Client: the POP3 dialogue of the mail check, over a MailSocket (plain,
// TLS from the first byte, or plain upgraded with STLS).
//
//   connect: greeting "+OK"; on a plain connection "CAPA" ("+OK" list, or
//            "-ERR"), and when the list offers STLS: "STLS" "+OK", TLS
//            handshake; then "USER name" "+OK", "PASS password" "+OK"
//   "STAT" -> message count; "LIST" -> each message's size; "UIDL" -> each message's unique id (optional
//   in POP3: a server without it answers "-ERR"); "RETR i" -> the message; "DELE i";
//   quit: "QUIT" when connected, then close
//
// Fails by throwing MailError with the server's "-ERR" line or the
// connection's error; the caller ends the connection. One exception: a "-ERR"
// answer to RETR gives an empty message. The trace shows "PASS ****", never
// the password. Deadlines (MailSocket::Step): connect, greeting and STLS
// together, login, each RETR (scaled by its announced size), QUIT (a few
// seconds: the deletions count once QUIT is sent). An offered STLS that is refused or whose handshake fails
// (certificate not trusted or not for the host) ends the connection before
// USER: there is no falling back to plain text.
#pragma once

#include "common/credential.h"
#include "common/protocoltrace.h"
#include "engine/mailsocket.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>

namespace qp
{

struct Pop3Config {
    QString host;
    quint16 port = 110;
    bool tls = false;
    QString userName;
    // Opened only for the login (see common/credential.h).
    Credential password;
    int connectTimeoutMs = 30000;
    int readTimeoutMs = 60000;
    // The overall deadline of connect + greeting (+ STLS), of login, and the
    // base of each RETR's (which adds the announced size at the floor rate).
    qint64 stepDeadlineMs = 60000;
    int quitWaitMs = 5000;
    QList<QSslCertificate> extraCaCertificates;
};

// One POP3 conversation as the mail check uses it. The real one is
// Pop3Client; tests may substitute (MailCheck::setPop3Factory). Every call but
// quit throws when the conversation breaks.
class Pop3Connection
{
public:
    virtual ~Pop3Connection() = default;
    virtual void connectToServer(const Pop3Config &config) = 0;
    virtual int checkMessages() = 0;
    // Message number -> the server's unique id, which stays the same for that
    // message across connections; empty when the server has no UIDL command.
    virtual QHash<int, QByteArray> uniqueIds() = 0;
    // Message number -> the size the server announces for it ("LIST"); empty
    // when the server refuses LIST.
    virtual QHash<int, qint64> sizes() = 0;
    // The message as received, dot-unstuffing undone, every line ending in
    // CRLF; empty when the server answers RETR with "-ERR". announcedSize
    // (when known, else -1) stretches the step's deadline.
    virtual QByteArray retrieve(int i, qint64 announcedSize = -1) = 0;
    virtual void deleteMessage(int i) = 0;
    // Never throws; safe after any failure.
    virtual void quit() = 0;
};
using Pop3Factory =
    std::function<std::unique_ptr<Pop3Connection>(ProtocolTrace *trace, std::function<void(QString)> status)>;

class Pop3Client : public Pop3Connection
{
public:
    explicit Pop3Client(ProtocolTrace *trace = nullptr, std::function<void(QString)> status = {});

    void connectToServer(const Pop3Config &config) override;
    int checkMessages() override;
    QHash<int, QByteArray> uniqueIds() override;
    QHash<int, qint64> sizes() override;
    QByteArray retrieve(int i, qint64 announcedSize = -1) override;
    void deleteMessage(int i) override;
    void quit() override;
    bool isConnected() const;
    // The connection was upgraded with STLS.
    bool upgraded() const { return m_upgraded; }
    bool encrypted() const { return m_socket.isEncrypted(); }

private:
    // The CAPA answer's capability names, upper-cased; empty when refused.
    QList<QByteArray> capabilities();
    QByteArray command(const QByteArray &line, const QByteArray &traceText = QByteArray());
    // Sends a command whose refusal ("-ERR") is an answer, not a fault: false
    // then; true on "+OK"; anything else throws MailError.
    bool commandUnlessRefused(const QByteArray &line);
    QByteArray readStatus();

    MailSocket m_socket;
    Pop3Config m_config;
    bool m_upgraded = false;
};

} // namespace qp
