// Pop3Client: the POP3 dialogue of the mail check, over a MailSocket (plain,
// or TLS from the first byte).
//
//   connect: greeting "+OK", "USER name" "+OK", "PASS password" "+OK"
//   "STAT" -> message count; "UIDL" -> each message's unique id (optional
//   in POP3: a server without it answers "-ERR"); "RETR i" -> the message; "DELE i";
//   quit: "QUIT" when connected, then close
//
// Fails by throwing MailError with the server's "-ERR" line or the
// connection's error; the caller ends the connection. One exception: a "-ERR"
// answer to RETR gives an empty message. The trace shows "PASS ****", never
// the password.
#pragma once

#include "common/protocoltrace.h"
#include "engine/mailsocket.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>

namespace qp
{

struct Pop3Config {
    QString host;
    quint16 port = 110;
    bool tls = false;
    QString userName, password;
    int connectTimeoutMs = 30000;
    int readTimeoutMs = 60000;
    QList<QSslCertificate> extraCaCertificates;
};

class Pop3Client
{
public:
    explicit Pop3Client(ProtocolTrace *trace = nullptr, std::function<void(QString)> status = {});

    void connectToServer(const Pop3Config &config);
    int checkMessages();
    // Message number -> the server's unique id, which stays the same for that
    // message across connections; empty when the server has no UIDL command.
    QHash<int, QByteArray> uniqueIds();
    // The message as received, dot-unstuffing undone, every line ending in
    // CRLF; empty when the server answers RETR with "-ERR".
    QByteArray retrieve(int i);
    void deleteMessage(int i);
    // Never throws; safe after any failure.
    void quit();
    bool isConnected() const;

private:
    QByteArray command(const QByteArray &line, const QByteArray &traceText = QByteArray());
    QByteArray readStatus();

    MailSocket m_socket;
    Pop3Config m_config;
};

} // namespace qp
