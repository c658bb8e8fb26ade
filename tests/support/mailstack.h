// The private mail servers started by tests/mailstack/mailstack.sh, as the
// end-to-end tests see them: addresses and ports read from
// $QP_MAILSTACK_DIR/stack.env, the Maildirs the test domain delivers into,
// a quick SMTP delivery for POP3 tests, a small blocking line client, and the
// control endpoints of the stack's OAuth 2.0 authorization server.
//
// When the stack is not running, MailStack::get().available is false and
// QP_REQUIRE_MAILSTACK() skips the test; with CI=true it fails it instead, so
// end-to-end tests cannot pass in CI without having run. Reading Maildirs needs
// the rights the stack gives root (mail is owned by an unprivileged account).
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QString>
#include <gtest/gtest.h>
#include <memory>

namespace qptest
{

struct MailStack {
    bool available = false;
    QString why;                // why not available, for the skip or failure message
    QString dir;                // $QP_MAILSTACK_DIR
    QString host;               // "127.0.0.1"
    QString tlsHost;            // "localhost": the name the server certificate holds
    quint16 smtpPort = 0;       // SMTP, plain (STARTTLS offered, AUTH allowed without it)
    quint16 smtpsPort = 0;      // SMTP with TLS from the first byte
    quint16 heloCheckPort = 0;  // plain SMTP refusing EHLO names that are no host name (0: older stack)
    quint16 pop3Port = 0;       // POP3, plain
    quint16 pop3sPort = 0;      // POP3 with TLS from the first byte
    QString caFile;             // PEM of the throwaway CA that signed the server certificate
    QString mailRoot;           // <dir>/mail: <mailRoot>/<domain>/<local>/Maildir
    QString domain;             // "test.example": the only domain that accepts mail
    QString password;           // every <local>@<domain> logs in (POP3, SMTP AUTH) with it
                                // except tokenUser
    quint16 authServerPort = 0; // the OAuth 2.0 authorization server, plain http on host (0: older stack)
    QString tokenUser;          // "tokenlist@<domain>": no password, signs in only with a token
    QString authServerLog;      // its request log (never holds a token)

    // "http://127.0.0.1:<authServerPort>".
    QString authServerUrl() const;
    // GET /control/<what> on the authorization server (what carries its own
    // query, e.g. "mint?account=..."); the JSON object it answers, or an empty
    // one with error set when it could not be reached or did not answer JSON.
    QJsonObject authControl(const QString &what, QString *error = nullptr) const;
    // One plain http request to the authorization server (a browser's GET,
    // a client's form POST): the status (0 when none came), the Location
    // header and the body.
    struct HttpAnswer {
        int status = 0;
        QByteArray location;
        QByteArray body;
        QJsonObject json() const;
    };
    HttpAnswer authHttp(const QByteArray &method, const QString &pathAndQuery, const QByteArray &form = {},
                        int timeoutMs = 15000) const;
    // A fresh access token for account (tokenUser when empty) through
    // /control/mint; empty on failure.
    QByteArray mintAccessToken(const QString &account = QString(), QByteArray *refreshToken = nullptr) const;

    // Read once per process from $QP_MAILSTACK_DIR/stack.env. Also sets
    // QUILLPOST_CA_FILE (unless set) to caFile, so programs started by the
    // tests trust the test CA on the plain ports' STARTTLS/STLS upgrade.
    static const MailStack &get();

    // "<local>@<domain>".
    QString address(const QString &local) const;
    QString maildir(const QString &address) const;
    // Messages now in new/ and cur/, oldest delivery first.
    QList<QByteArray> messages(const QString &address) const;
    // Polls until at least count messages are there or the time is up; returns
    // what is there either way, so the caller's size check names the shortfall.
    QList<QByteArray> waitForMessages(const QString &address, int count, int timeoutMs = 15000) const;
    // Polls Postfix's queue (postqueue -j) until no message for any of the
    // addresses waits there any more, i.e. everything the relay accepted for
    // them is in their mailboxes. False when the time is up or the queue
    // cannot be read.
    bool waitForQueueDrained(const QStringList &addresses, int timeoutMs = 15000) const;
    // Deletes the messages in new/ and cur/. Dovecot's own files stay (deleting
    // them under a running delivery breaks its locks), so POP3 UIDs keep counting up.
    void clearMailbox(const QString &address) const;

    // Hands raw (LF or CRLF lines) to the plain SMTP port for one recipient.
    // Returns once the server queued it; delivery into the Maildir follows
    // within moments (use waitForMessages). On failure error holds the reply.
    // from "<>" sends with the null reverse path, as bounces come.
    bool deliver(const QString &to, const QByteArray &raw, const QString &from = QString(),
                 QString *error = nullptr) const;

    QList<QSslCertificate> caCertificates() const;
    // The default client configuration plus the test CA.
    QSslConfiguration sslConfiguration() const;
};

// True when the environment says this is a CI run (CI set and not "false"/"0").
bool runningInCi();

// A blocking line-oriented client for protocol checks in tests (SMTP, POP3).
// Each call waits at most timeoutMs; on a timeout or a closed connection it
// returns false, or a null QByteArray (an empty line read is empty, not null).
class LineClient
{
public:
    explicit LineClient(int timeoutMs = 10000);
    ~LineClient();

    bool connectPlain(const QString &host, quint16 port);
    // TLS from the first byte, verifying the certificate for peerName against the test CA.
    bool connectTls(const QString &host, quint16 port, const QString &peerName);
    bool startTls(const QString &peerName);
    // One line without its CRLF.
    QByteArray readLine();
    // An SMTP reply: every line of a multi-line reply, joined with '\n'.
    QByteArray readSmtpReply();
    bool sendLine(const QByteArray &line);
    // Sends a line and returns the SMTP reply.
    QByteArray smtp(const QByteArray &line);
    QString errorString() const;
    QSslSocket &socket() { return *m_socket; }

private:
    int m_timeoutMs;
    std::unique_ptr<QSslSocket> m_socket;
};

} // namespace qptest

// Skips the current test (fails it when runningInCi()) when the mail stack is not running.
#define QP_REQUIRE_MAILSTACK()                                                                               \
    do {                                                                                                     \
        const ::qptest::MailStack &qpMailStack_ = ::qptest::MailStack::get();                                \
        if (!qpMailStack_.available) {                                                                       \
            if (::qptest::runningInCi())                                                                     \
                GTEST_FAIL() << "the test mail stack is required in CI: " << qpMailStack_.why.toStdString(); \
            else                                                                                             \
                GTEST_SKIP() << "the test mail stack is not running (" << qpMailStack_.why.toStdString()     \
                             << "); run scripts/test.sh or tests/mailstack/mailstack.sh start DIR "          \
                                "and set QP_MAILSTACK_DIR=DIR";                                              \
        }                                                                                                    \
    } while (false)
