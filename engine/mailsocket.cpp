// MailSocket: see mailsocket.h.
#include "engine/mailsocket.h"

#include "engine/mailerror.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QSet>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <algorithm>
#include <limits>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace qp
{

namespace
{

// The socket keeps at most this much unread data; a long message is then
// moved into the caller's buffer piece by piece instead of lying in memory
// twice.
constexpr qint64 socketReadBuffer = 1024 * 1024;
constexpr int disconnectTimeoutMs = 2000;

// Every live MailSocket, for abortAll. One thread only, like the rest.
QSet<MailSocket *> &liveSockets()
{
    static QSet<MailSocket *> sockets;
    return sockets;
}

bool refuseAll = false;

const QString AbortedText = QStringLiteral("Aborted.");

// Postfix's TLS-from-the-first-byte listener waits for the delayed ACK of the
// handshake's last flight, about 40 ms per connection; acknowledging at once
// avoids that stall and costs nothing with other servers.
void acknowledgeQuickly(qintptr descriptor)
{
#ifdef TCP_QUICKACK
    if (descriptor >= 0) {
        int one = 1;
        ::setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
    }
#endif
}

// The system's roots plus the extra ones, and the peer always verified.
QSslConfiguration verifyingConfiguration(const QList<QSslCertificate> &extraCaCertificates)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    if (!extraCaCertificates.isEmpty())
        configuration.addCaCertificates(extraCaCertificates);
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

} // namespace

// The one event loop and timer of a connection. Held through a shared
// pointer: a wait keeps it alive even when the socket is destroyed by an
// event handled inside that wait.
struct MailSocket::WaitState {
    QEventLoop loop;
    QTimer timer;
    bool timedOut = false;
    bool failed = false;
};

void MailSocket::makeWaitState()
{
    m_wait = std::make_shared<WaitState>();
    WaitState *state = m_wait.get();
    state->timer.setSingleShot(true);
    QObject::connect(&state->timer, &QTimer::timeout, &state->loop, [state] {
        state->timedOut = true;
        state->loop.quit();
    });
    if (!m_socket)
        return;
    QSslSocket *socket = m_socket.get();
    QObject::connect(socket, &QAbstractSocket::errorOccurred, &state->loop, [state] {
        state->failed = true;
        state->loop.quit();
    });
    QObject::connect(socket, &QIODevice::readyRead, &state->loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::connected, &state->loop, &QEventLoop::quit);
    QObject::connect(socket, &QSslSocket::encrypted, &state->loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::disconnected, &state->loop, &QEventLoop::quit);
    QObject::connect(socket, &QAbstractSocket::stateChanged, &state->loop, &QEventLoop::quit);
}

MailSocket::Step::Step(MailSocket &socket, const QString &name, qint64 deadlineMs)
    : m_socket(socket), m_previousName(socket.m_stepName), m_previousDeadline(socket.m_stepDeadline),
      m_previousMs(socket.m_stepMs)
{
    socket.m_stepName = name;
    socket.m_stepMs = deadlineMs;
    const QDeadlineTimer mine(deadlineMs);
    // An inner step never outlasts the one around it.
    socket.m_stepDeadline =
        m_previousDeadline.isForever() || mine < m_previousDeadline ? mine : m_previousDeadline;
}

MailSocket::Step::~Step()
{
    m_socket.m_stepName = m_previousName;
    m_socket.m_stepDeadline = m_previousDeadline;
    m_socket.m_stepMs = m_previousMs;
}

QString MailSocket::where() const
{
    return m_host.contains(QLatin1Char(':')) ? QStringLiteral("[%1]:%2").arg(m_host).arg(m_port)
                                             : QStringLiteral("%1:%2").arg(m_host).arg(m_port);
}

MailSocket::MailSocket(ProtocolTrace *trace, StatusFunction status)
    : m_trace(trace), m_status(std::move(status))
{
    liveSockets().insert(this);
}

void MailSocket::abortAll()
{
    for (MailSocket *s : liveSockets()) {
        s->m_aborted = true;
        // The socket's error and state signals end a wait that is running.
        if (s->m_socket)
            s->m_socket->abort();
    }
}

void MailSocket::refuseFromNowOn()
{
    refuseAll = true;
    abortAll();
}

bool MailSocket::refusing()
{
    return refuseAll;
}

MailSocket::~MailSocket()
{
    liveSockets().remove(this);
    *m_alive = false;
    if (!m_socket)
        return;
    // abort() first: its signals end a wait that is running, then nothing
    // may reach this object any more.
    m_socket->abort();
    m_socket->disconnect();
    if (m_wait)
        m_wait->loop.quit();
    if (m_waitDepth > 0) {
        // Destroyed by an event handled inside one of our waits: the socket
        // may be emitting right now further up the stack, so let Qt delete it
        // later, and end the wait (which then throws without touching us).
        m_socket.release()->deleteLater();
    }
}

void MailSocket::status(const QString &text)
{
    if (m_trace)
        m_trace->status(text);
    if (m_status)
        m_status(text);
}

void MailSocket::connectToHost(const QString &host, quint16 port, bool tls,
                               const QList<QSslCertificate> &extraCaCertificates, int connectTimeoutMs,
                               int handshakeTimeoutMs)
{
    if (m_waitDepth > 0)
        throw MailError(QStringLiteral("The connection is busy with another request."));
    if (refuseAll)
        throw MailError(AbortedText);
    m_aborted = false;
    m_socket.reset();
    m_socket = std::make_unique<QSslSocket>();
    m_socket->setReadBufferSize(socketReadBuffer);
    m_host = host;
    m_port = port;
    m_extraCa = extraCaCertificates;
    m_tls = tls;
    m_problem = CertificateProblem();
    m_trustUsed = false;
    makeWaitState();

    QSslSocket *socket = m_socket.get();
    QObject::connect(socket, &QAbstractSocket::hostFound, socket,
                     [this] { status(QStringLiteral("Connecting to %1.").arg(m_host)); });
    QObject::connect(socket, &QSslSocket::sslErrors, socket, [this, socket](const QList<QSslError> &errors) {
        m_problem = CertificateProblem{socket->peerCertificate(), errors, m_trusted};
        // The one certificate trusted by its fingerprint, and only for the
        // errors such a trust answers; anything else ends the handshake.
        if (!m_trusted.isEmpty() && !m_problem.differsFromTrusted() && m_problem.trustable()) {
            m_trustUsed = true;
            socket->ignoreSslErrors();
        }
    });

    status(QStringLiteral("Resolving hostname %1.").arg(host));
    if (tls) {
        socket->setSslConfiguration(verifyingConfiguration(extraCaCertificates));
        // The peer's certificate is checked against host (the default peer
        // verify name); certificate errors are never ignored.
        socket->connectToHostEncrypted(host, port);
    } else {
        socket->connectToHost(host, port);
    }

    // A failure to connect names the server and port it was for: the log and
    // the status line otherwise hold only the system's text.
    try {
        waitFor([socket] { return socket->state() == QAbstractSocket::ConnectedState; }, connectTimeoutMs,
                QStringLiteral("Connection to %1 timed out.").arg(host));
        if (tls) {
            try {
                waitFor([socket] { return socket->isEncrypted(); }, handshakeTimeoutMs,
                        QStringLiteral("TLS handshake with %1 timed out.").arg(host));
            } catch (const MailError &e) {
                // OpenSSL's words for a server that answered in plain text: the
                // port is one for STARTTLS/STLS, which needs the TLS box unticked.
                if (e.message().contains(QLatin1String("wrong version number"), Qt::CaseInsensitive))
                    throw MailError(
                        e.message() +
                        QStringLiteral(" (the server talks plain text first on this port: leave the "
                                       "SSL box unticked, and the connection is upgraded with "
                                       "STARTTLS/STLS)"));
                throw;
            }
            checkTrustedCertificate();
            acknowledgeQuickly(socket->socketDescriptor());
        }
    } catch (const CertificateError &e) {
        throw CertificateError(e.message() + QStringLiteral(" (") + where() + QLatin1Char(')'), e.problem());
    } catch (const MailError &e) {
        if (e.message().contains(where()))
            throw;
        throw MailError(QString::fromUtf8(e.what()) + QStringLiteral(" (") + where() + QLatin1Char(')'));
    }
    status(QStringLiteral("Connected."));
}

void MailSocket::startTls(int handshakeTimeoutMs)
{
    if (!isConnected())
        throw MailError(errorText());
    if (m_socket->isEncrypted())
        return;
    QSslSocket *socket = m_socket.get();
    const std::shared_ptr<bool> alive = m_alive;
    try {
        if (socket->bytesAvailable() > 0)
            throw MailError(QStringLiteral("The server sent data before the TLS handshake."));
        m_tls = true; // from here on nothing goes out before the handshake is done
        m_problem = CertificateProblem();
        m_trustUsed = false;
        status(QStringLiteral("Starting TLS."));
        socket->setSslConfiguration(verifyingConfiguration(m_extraCa));
        // Verified against the host name given to connectToHost (the peer name).
        socket->startClientEncryption();
        waitFor([socket] { return socket->isEncrypted(); }, handshakeTimeoutMs,
                QStringLiteral("TLS handshake with %1 timed out.").arg(m_host));
        checkTrustedCertificate();
    } catch (const CertificateError &e) {
        if (*alive && m_socket)
            m_socket->abort();
        throw CertificateError(QStringLiteral("The TLS upgrade failed: %1").arg(e.message()), e.problem());
    } catch (const MailError &e) {
        if (*alive && m_socket)
            m_socket->abort();
        throw MailError(QStringLiteral("The TLS upgrade failed: %1").arg(e.message()));
    }
    status(QStringLiteral("TLS started."));
}

bool MailSocket::isEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

void MailSocket::throwFailure() const
{
    if (!m_aborted && !m_problem.errors.isEmpty() && !m_trustUsed)
        throw CertificateError(m_problem.reason(), m_problem);
    throw MailError(errorText());
}

void MailSocket::checkTrustedCertificate()
{
    if (m_trusted.isEmpty())
        return;
    // Verification may have passed: a certificate an authority vouches for
    // still is not the one trusted.
    CertificateProblem shown{m_socket->peerCertificate(), m_trustUsed ? m_problem.errors : QList<QSslError>(),
                             m_trusted};
    if (!shown.differsFromTrusted())
        return;
    m_problem = shown;
    m_trustUsed = false;
    m_socket->abort();
    throw CertificateError(shown.reason(), shown);
}

QString MailSocket::errorText() const
{
    if (m_aborted)
        return AbortedText;
    if (!m_problem.errors.isEmpty() && !m_trustUsed)
        return m_problem.reason();
    if (!m_socket)
        return QStringLiteral("Not connected.");
    switch (m_socket->error()) {
    case QAbstractSocket::RemoteHostClosedError:
    case QAbstractSocket::UnknownSocketError:
        return QStringLiteral("Connection closed by the server.");
    default:
        return m_socket->errorString();
    }
}

void MailSocket::waitFor(const std::function<bool()> &done, int timeoutMs, const QString &timeoutText)
{
    if (done())
        return;
    if (m_waitDepth > 0)
        throw MailError(QStringLiteral("The connection is busy with another request."));
    if (m_aborted || refuseAll)
        throw MailError(AbortedText);
    if (!m_socket)
        throw MailError(QStringLiteral("Not connected."));

    if (!m_wait)
        makeWaitState();
    QSslSocket *socket = m_socket.get();
    const std::shared_ptr<bool> alive = m_alive;
    const std::shared_ptr<WaitState> state = m_wait;
    state->timedOut = false;
    state->failed = false;

    // The reply's own time-out, or what is left of the step's deadline.
    qint64 waitMs = timeoutMs;
    bool stepLimited = false;
    if (!m_stepDeadline.isForever() && m_stepDeadline.remainingTime() <= waitMs) {
        waitMs = m_stepDeadline.remainingTime();
        stepLimited = true;
    }
    const auto stepText = [this] {
        return QStringLiteral("%1 with %2 was given up after %3 s: the server is too slow.")
            .arg(m_stepName, where())
            .arg((m_stepMs + 999) / 1000);
    };
    if (stepLimited && waitMs <= 0)
        throw MailError(stepText());

    ++m_waitDepth;
    struct DepthGuard {
        MailSocket *self;
        std::shared_ptr<bool> alive;
        ~DepthGuard()
        {
            if (*alive)
                --self->m_waitDepth;
        }
    } guard{this, alive};

    struct TimerGuard {
        WaitState *state;
        ~TimerGuard() { state->timer.stop(); }
    } timerGuard{state.get()};
    state->timer.start(int(std::min<qint64>(waitMs, std::numeric_limits<int>::max())));
    for (;;) {
        if (done())
            return;
        if (state->failed || socket->state() == QAbstractSocket::UnconnectedState)
            throwFailure();
        if (state->timedOut)
            throw MailError(stepLimited ? stepText() : timeoutText);
        if (m_aborted || refuseAll)
            throw MailError(AbortedText);
        // exec() refuses to run (returns -1 at once) once the application is
        // quitting; waiting on would spin without ever seeing an event.
        const int result = state->loop.exec();
        if (!*alive)
            throw MailError(QStringLiteral("The connection was closed."));
        if (result < 0)
            throw MailError(AbortedText);
    }
}

QString MailSocket::replyTimeoutText() const
{
    return m_stepName.isEmpty()
               ? QStringLiteral("Timed out waiting for the server's answer (%1).").arg(where())
               : QStringLiteral("Timed out waiting for the server's answer (%1, %2).")
                     .arg(where(), m_stepName);
}

QByteArray MailSocket::readLine(int timeoutMs)
{
    if (!m_socket)
        throw MailError(QStringLiteral("Not connected."));
    QSslSocket *socket = m_socket.get();
    waitFor(
        [socket] {
            if (socket->canReadLine())
                return true;
            if (socket->bytesAvailable() > maxReplyLineLength)
                throw MailError(QStringLiteral("The server sent a line that is too long."));
            return false;
        },
        timeoutMs, replyTimeoutText());
    // Sized by what is there, not by the longest line allowed: a buffer of
    // that size for every reply line (one per recipient of a batch) cost
    // more than reading the replies.
    const qint64 room = std::min<qint64>(socket->bytesAvailable(), maxReplyLineLength + 2) + 1;
    QByteArray line(room, Qt::Uninitialized);
    const qint64 got = socket->readLine(line.data(), room);
    line.resize(std::max<qint64>(got, 0));
    if (m_trace)
        m_trace->received(line);
    // A long line that arrived whole is read only up to the limit: the rest
    // must not pass for the next line.
    if (!line.endsWith('\n'))
        throw MailError(QStringLiteral("The server sent a line that is too long."));
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

qsizetype MailSocket::appendLine(QByteArray &dest, int timeoutMs, qsizetype limit)
{
    if (!m_socket)
        throw MailError(QStringLiteral("Not connected."));
    QSslSocket *socket = m_socket.get();
    const qsizetype start = dest.size();
    for (;;) {
        if (dest.size() >= limit)
            break; // the caller sees a line without its end
        // A line longer than the socket's buffer arrives in pieces: take what
        // is there whenever the buffer is full.
        waitFor([socket] { return socket->canReadLine() || socket->bytesAvailable() >= socketReadBuffer; },
                timeoutMs, replyTimeoutText());
        const qsizetype before = dest.size();
        const qsizetype room = std::min<qsizetype>(socket->bytesAvailable(), limit - before) + 1;
        if (dest.capacity() < before + room)
            dest.reserve(std::max(before + room, std::min(dest.capacity() * 2, limit)));
        dest.resize(before + room);
        const qint64 got = socket->readLine(dest.data() + before, room);
        dest.resize(before + std::max<qint64>(got, 0));
        if (got > 0 && dest.endsWith('\n'))
            break;
        if (got < 0)
            throw MailError(errorText());
    }
    if (m_trace)
        m_trace->received(QByteArray::fromRawData(dest.constData() + start, dest.size() - start));
    return dest.size() - start;
}

void MailSocket::writeLine(const QByteArray &line, const QByteArray &traceText)
{
    if (!isConnected())
        throw MailError(errorText());
    if (m_trace)
        m_trace->sent((traceText.isNull() ? line : traceText) + "\r\n");
    m_socket->write(line + "\r\n");
}

void MailSocket::write(const QByteArray &data)
{
    if (!isConnected())
        throw MailError(errorText());
    if (m_trace)
        m_trace->sent(data);
    m_socket->write(data);
}

QString MailSocket::localAddressLiteral() const
{
    if (!m_socket)
        return QString();
    QHostAddress a = m_socket->localAddress();
    bool mapped = false;
    const quint32 v4 = a.toIPv4Address(&mapped);
    if (mapped)
        a = QHostAddress(v4);
    if (a.protocol() == QAbstractSocket::IPv6Protocol)
        return QStringLiteral("IPv6:") + a.toString();
    return a.toString();
}

bool MailSocket::isConnected() const
{
    return m_socket && m_socket->state() == QAbstractSocket::ConnectedState &&
           (!m_tls || m_socket->isEncrypted());
}

void MailSocket::close()
{
    if (!m_socket || m_socket->state() == QAbstractSocket::UnconnectedState)
        return;
    status(QStringLiteral("Disconnecting."));
    if (m_waitDepth > 0) {
        // Called from an event handled inside a wait: end the connection at
        // once; the waiting call sees it and fails.
        m_socket->abort();
    } else {
        QSslSocket *socket = m_socket.get();
        socket->disconnectFromHost();
        try {
            waitFor([socket] { return socket->state() == QAbstractSocket::UnconnectedState; },
                    disconnectTimeoutMs, QString());
        } catch (const MailError &) {
            // A connection that does not end politely is cut below.
        }
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    }
    status(QStringLiteral("Disconnected."));
}

} // namespace qp
