// MailSocket: one line-oriented connection to a mail server over QSslSocket,
// plain, TLS from the first byte, or plain upgraded to TLS in the middle
// (STARTTLS, STLS) with the same certificate checks. Every wait runs a nested QEventLoop, so the
// window keeps handling its events while a mail client waits for the server;
// the events handled meanwhile may even close or destroy this socket, which
// ends the wait with an error instead of a crash.
//
// Fails by throwing MailError: refused or timed-out connection, TLS errors
// (certificate not trusted or not valid for the host; an upgrade that fails
// leaves no plain connection behind), read time-out, the
// server closing the connection, a wait started while another one runs, an
// abort (abortAll) or the application's event loop ending under the wait,
// and a step that outlives its deadline (see Step).
// close() never throws.
//
// Deadlines: every wait has its own time-out (one reply), and a caller may
// put a whole step of the dialogue (connect and greeting, login, one RETR,
// one DATA) under an overall deadline with a Step; a server that trickles a
// byte now and then never ends a reply's time-out but does end the step. Both
// kinds of time-out name host:port and, for a step, the step.
//
// Each connection has one event loop and one timer for all its waits
// (made at connect, kept alive by the wait running when the socket is
// destroyed under it).
//
// A trusted certificate (setTrustedCertificate: a SHA-256 fingerprint, see
// engine/certificatetrust.h) lets one certificate through whose verification
// failed, and refuses every other. A handshake that fails on the certificate
// throws CertificateError, and the socket keeps what it found
// (certificateProblem) either way.
#pragma once

#include "common/protocoltrace.h"
#include "engine/certificatetrust.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <QDeadlineTimer>

#include <functional>
#include <limits>
#include <memory>

class QSslSocket;

namespace qp
{

class MailSocket
{
public:
    using StatusFunction = std::function<void(const QString &)>;

    explicit MailSocket(ProtocolTrace *trace = nullptr, StatusFunction status = {});
    ~MailSocket();
    MailSocket(const MailSocket &) = delete;
    MailSocket &operator=(const MailSocket &) = delete;

    // With tls the handshake starts with the first byte; the peer's
    // certificate must chain to the system's or extraCaCertificates' roots and
    // be valid for host. connectTimeoutMs limits the TCP connection,
    // handshakeTimeoutMs the TLS handshake.
    void connectToHost(const QString &host, quint16 port, bool tls,
                       const QList<QSslCertificate> &extraCaCertificates, int connectTimeoutMs,
                       int handshakeTimeoutMs = 60000);
    // Turns the plain connection into TLS once the server has agreed to it
    // (STARTTLS, STLS): the certificate is checked as connectToHost's. Bytes
    // the server sent before the handshake are refused, since whoever sits
    // between could have put them there. On failure the connection is closed.
    void startTls(int handshakeTimeoutMs);
    bool isEncrypted() const;

    // The fingerprint of the one certificate trusted despite failed
    // verification, for the handshakes that follow (empty: none).
    void setTrustedCertificate(const QString &fingerprint) { m_trusted = fingerprint; }
    // The last handshake's certificate and what verification said of it; null
    // when verification passed and no certificate was trusted by fingerprint.
    const CertificateProblem &certificateProblem() const { return m_problem; }
    // The last handshake went through because of the trusted fingerprint.
    bool trustedByFingerprint() const { return m_trustUsed; }

    // One line without its line end (CRLF or a bare LF). Reply lines are
    // short: a line longer than maxReplyLineLength is a protocol failure.
    QByteArray readLine(int timeoutMs);
    // Appends one line, with its line end as received, to dest and returns the
    // number of bytes appended. For bulk data: the bytes go from the socket's
    // buffer straight into dest, which grows geometrically. dest never grows
    // beyond limit bytes: a line that would is appended only up to there,
    // without its line end, and the rest stays unread.
    qsizetype appendLine(QByteArray &dest, int timeoutMs,
                         qsizetype limit = std::numeric_limits<qsizetype>::max());

    // Sends line + CRLF; the trace sees traceText + CRLF instead when given, so
    // callers mask credentials there.
    void writeLine(const QByteArray &line, const QByteArray &traceText = QByteArray());
    void write(const QByteArray &data);

    void close();
    bool isConnected() const;
    // The local end as an RFC 5321 address literal without its brackets:
    // "127.0.0.1" or "IPv6:::1"; empty when not connected.
    QString localAddressLiteral() const;

    static constexpr qsizetype maxReplyLineLength = 64 * 1024;

    // The slowest transfer given up on only by a reply's time-out: a step
    // moving N bytes may take its base time plus N at this rate.
    static constexpr qint64 FloorBytesPerSecond = 10 * 1024;
    static qint64 transferDeadlineMs(qint64 baseMs, qint64 bytes)
    {
        return baseMs + bytes * 1000 / FloorBytesPerSecond;
    }

    // One step of the dialogue under an overall deadline, for as long as the
    // object lives. Steps nest: the inner one's deadline counts while it lives.
    class Step
    {
    public:
        Step(MailSocket &socket, const QString &name, qint64 deadlineMs);
        ~Step();
        Step(const Step &) = delete;
        Step &operator=(const Step &) = delete;

    private:
        MailSocket &m_socket;
        QString m_previousName;
        QDeadlineTimer m_previousDeadline;
        qint64 m_previousMs;
    };
    // "host:port" ("[v6]:port") of the connection, for error texts.
    QString where() const;
    // A line for the protocol trace only (not the status line): what the
    // client made of an answer, say.
    void traceStatus(const QString &text)
    {
        if (m_trace)
            m_trace->status(text);
    }

    // The Abort button and shutdown: every open connection is cut at once and
    // its wait (if one runs) throws "Aborted.". Later connections work again.
    static void abortAll();
    // Shutdown: besides abortAll, every later connection or wait fails at
    // once, so nothing that unwinds after the signal can start new traffic.
    static void refuseFromNowOn();
    static bool refusing();

private:
    void status(const QString &text);
    void waitFor(const std::function<bool()> &done, int timeoutMs, const QString &timeoutText);
    QString errorText() const;
    // The error a failed wait ends with: CertificateError after a certificate
    // that was not let through, MailError(errorText()) otherwise.
    [[noreturn]] void throwFailure() const;
    // After a handshake that passed: a trusted fingerprint the server's
    // certificate does not match ends the connection.
    void checkTrustedCertificate();
    QString replyTimeoutText() const;
    struct WaitState;
    void makeWaitState();

    std::unique_ptr<QSslSocket> m_socket;
    ProtocolTrace *m_trace = nullptr;
    StatusFunction m_status;
    QString m_host;
    quint16 m_port = 0;
    QString m_stepName;
    QDeadlineTimer m_stepDeadline{QDeadlineTimer::Forever};
    qint64 m_stepMs = 0;
    std::shared_ptr<WaitState> m_wait;
    QList<QSslCertificate> m_extraCa;
    QString m_trusted;
    CertificateProblem m_problem;
    bool m_trustUsed = false;
    bool m_tls = false;
    bool m_aborted = false;
    int m_waitDepth = 0;
    // Cleared by the destructor: a wait whose socket was destroyed by an event
    // handled inside it must not touch the object any more.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace qp
