// SmtpClient: the SMTP dialogue that sends one message, over a MailSocket
// (plain, or TLS from the first byte; no STARTTLS).
//
//   connect: greeting 220, "EHLO name" 250 (else "HELO name" 250)
//   send:    "RSET" 250, [AUTH LOGIN 334, user 334, password 235],
//            "MAIL FROM:<a>" 250, "RCPT TO:<a>" 250/251 per recipient,
//            "DATA" 354, dot-stuffed data, "." 250
//   quit:    "QUIT" when connected, then close
//
// Fails by throwing MailError: the text is the server's reply for a refused
// command, or the connection's error. The trace never sees the credentials:
// both lines of AUTH LOGIN are masked. Addresses that could smuggle a command
// into the dialogue (CR, LF, angle brackets) are refused before anything is
// sent for them.
#pragma once

#include "common/protocoltrace.h"
#include "engine/mailsocket.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>

namespace qp
{

struct SmtpConfig {
    QString host;
    quint16 port = 25;
    bool tls = false;
    bool authLogin = false;
    QString userName, password;
    QString heloName;
    int connectTimeoutMs = 30000;
    int readTimeoutMs = 60000;
    QList<QSslCertificate> extraCaCertificates;
};

class SmtpClient
{
public:
    explicit SmtpClient(ProtocolTrace *trace = nullptr, std::function<void(QString)> status = {});

    void connectToServer(const SmtpConfig &config);
    void sendMail(const QString &mailFrom, const QStringList &recipients, const QByteArray &data);
    // Never throws; safe after any failure.
    void quit();
    bool isConnected() const;

    // The AUTH mechanisms of the EHLO answer, upper-cased.
    QStringList authMechanisms() const { return m_authMechanisms; }

    // line ends made CRLF, lines starting with "." doubled, ending CRLF "." CRLF.
    static QByteArray encodeData(const QByteArray &data);

private:
    struct Reply {
        int code = 0;
        QList<QByteArray> lines; // each without its code and separator
        QString text;            // the reply as the server wrote it, lines joined by blanks
    };

    Reply readReply();
    Reply command(const QByteArray &line, std::initializer_list<int> expected,
                  const QByteArray &traceText = QByteArray());
    void expect(const Reply &reply, std::initializer_list<int> expected);
    void authenticate();

    MailSocket m_socket;
    SmtpConfig m_config;
    QStringList m_authMechanisms;
    bool m_authenticated = false;
};

} // namespace qp
