// SmtpClient: the SMTP dialogue that sends one message, over a MailSocket
// (plain, TLS from the first byte, or plain upgraded with STARTTLS).
//
//   connect: greeting 220, "EHLO name" 250 (else "HELO name" 250);
//            on a plain connection whose EHLO answer offers STARTTLS:
//            "STARTTLS" 220, TLS handshake, "EHLO name" 250 again
//   send:    "RSET" 250, [AUTH LOGIN 334, user 334, password 235],
//            (AUTH PLAIN with its initial response, 235, when the server
//            offers PLAIN but not LOGIN; with a token (SignInKind::OAuth2):
//            "AUTH OAUTHBEARER <initial response>" or XOAUTH2, whichever
//            the server offers, OAUTHBEARER first, 235; a refused token's
//            error challenge "334 <base64 JSON>" is answered (OAUTHBEARER:
//            "AQ==", XOAUTH2: an empty line), the final 5xx read, and the
//            login tried once more with a renewed token, on a new connection
//            when the server closed this one),
//            "MAIL FROM:<a>" 250, "RCPT TO:<a>" 250/251 per recipient,
//            "DATA" 354, dot-stuffed data, "." 250
//            When the EHLO answer offers PIPELINING (RFC 2920), MAIL, every
//            RCPT and DATA go out in one flight and the replies are read
//            after, one per command in order, so each recipient keeps its own.
//   quit:    "QUIT" when connected, then close
//
// One connection may carry many messages (sendMail again: RSET starts each).
// When the RSET that starts a message on a connection that has carried one
// already finds the connection gone (the server closed it meanwhile), sendMail
// throws SmtpConnectionLost: nothing of this message reached the server, so
// the caller may connect again and send it there. A reply to that RSET (a 4xx,
// say) is the server's answer and ends the message as any other failure.
//
// connectToServer fails by throwing MailError: the server's reply for a
// refused greeting, or the connection's error. sendMail returns a SendResult
// for what the server replied to the message (accepted and refused recipients,
// a permanent 5xx or a temporary 4xx refusal) and throws MailError only when
// the conversation itself broke (connection lost, time-out, login refused,
// a reply that is no SMTP reply); the caller takes that as temporary. When the
// configured greeting name is empty, the local end's address literal
// ("[127.0.0.1]") is sent instead. The trace never sees the credentials:
// both lines of AUTH LOGIN are masked, as are AUTH PLAIN's and the token's
// ("AUTH XOAUTH2 ****", every continuation line "****"). Addresses that could smuggle a command
// into the dialogue (CR, LF, angle brackets) are refused before anything is
// sent for them. Domains go in ACE form ("xn--…"); an address with a
// non-ASCII local part goes with SMTPUTF8 when the server offers it and is
// otherwise refused (permanently, with the reason) without being sent.
#pragma once

#include "common/credential.h"
#include "common/protocoltrace.h"
#include "engine/mailerror.h"
#include "engine/mailsocket.h"
#include "engine/sendresult.h"
#include "engine/signin.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>

#include <functional>

namespace qp
{

struct SmtpConfig {
    // The same server, account and greeting: a connection made with one
    // serves the other.
    bool sameConnection(const SmtpConfig &other) const
    {
        return host == other.host && port == other.port && tls == other.tls && authLogin == other.authLogin &&
               signIn == other.signIn && userName == other.userName && password == other.password &&
               heloName == other.heloName && extraCaCertificates == other.extraCaCertificates;
    }

    QString host;
    quint16 port = 25;
    bool tls = false;
    bool authLogin = false;
    QString userName;
    // Opened only for the login (see common/credential.h).
    Credential password;
    // Password: AUTH LOGIN (or PLAIN) with password when authLogin is set.
    // OAuth2: always signs in, with a token from accessToken (see
    // engine/signin.h); password is not used.
    SignInKind signIn = SignInKind::Password;
    TokenSource accessToken;
    // Told of a refused token before the second try, with what the server
    // said (never the token); for the activity log. May be empty.
    std::function<void(const QString &)> signInNote;
    QString heloName;
    int connectTimeoutMs = 30000;
    int readTimeoutMs = 60000;
    // Overall deadlines (MailSocket::Step): connect + greeting + EHLO (+
    // STARTTLS), and the base of DATA's (which adds the message's size at
    // the floor rate); QUIT waits a few seconds at most.
    qint64 stepDeadlineMs = 60000;
    int quitWaitMs = 5000;
    QList<QSslCertificate> extraCaCertificates;
};

// Thrown by sendMail when a reused connection turned out to be closed before
// anything of the message was sent; see above.
class SmtpConnectionLost : public MailError
{
public:
    using MailError::MailError;
};

class SmtpClient
{
public:
    explicit SmtpClient(ProtocolTrace *trace = nullptr, std::function<void(QString)> status = {});

    void connectToServer(const SmtpConfig &config);
    SendResult sendMail(const QString &mailFrom, const QStringList &recipients, const QByteArray &data);
    // Signs in now (sendMail does it by itself when authLogin is set or the
    // sign-in is a token): AUTH LOGIN when the server offers it, else AUTH
    // PLAIN when offered; false when it offers neither. With a token: throws
    // when the server offers no token mechanism or refuses the token twice.
    // For the connection test.
    bool login();
    // Never throws; safe after any failure.
    void quit();
    bool isConnected() const;

    // The AUTH mechanisms of the EHLO answer, upper-cased.
    QStringList authMechanisms() const { return m_authMechanisms; }
    // The connection was upgraded with STARTTLS.
    bool upgraded() const { return m_upgraded; }
    bool encrypted() const { return m_socket.isEncrypted(); }
    // The server offered PIPELINING in its (last) EHLO answer.
    bool pipelining() const { return m_pipelining; }
    // Messages sendMail has handed over on this connection (any outcome).
    int messagesOnConnection() const { return m_messages; }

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
    void authenticatePlain();
    void authenticateWithToken();
    // One SASL exchange with token: true when signed in, false with refusal
    // set (and closing when the server said it closes the connection).
    bool tokenExchange(const QByteArray &mechanism, const QByteArray &token, QString &refusal, bool &closing);
    // Connect, greet and upgrade again after the server closed the connection
    // in the middle of a login; the count of messages stays.
    void reopen();
    // Collects the AUTH mechanisms and PIPELINING; true when STARTTLS is offered.
    bool readExtensions(const Reply &ehlo);

    MailSocket m_socket;
    SmtpConfig m_config;
    QStringList m_authMechanisms;
    bool m_authenticated = false;
    bool m_upgraded = false;
    bool m_pipelining = false;
    bool m_smtpUtf8 = false;
    int m_messages = 0;
};

} // namespace qp
