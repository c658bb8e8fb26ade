// The byte-exact web GET; see httpget.h.
#include "app/httpget.h"

#include "engine/connectiontest.h"

#include <QSslConfiguration>
#include <QSslSocket>
#include <QUrl>

namespace qp
{

namespace
{

// Escapes only blanks, control bytes and bytes from 0x7f up. A "%" stays as it is, so escapes the
// caller has already made are not escaped twice, and no line break can get into the request line.
// An empty target becomes "/", and "?a b" becomes "/?a%20b".
QByteArray escapedTarget(const QByteArray &raw)
{
    static const char hex[] = "0123456789abcdef";
    QByteArray out;
    out.reserve(raw.size() + 1);
    if (!raw.startsWith('/'))
        out += '/';
    for (const char c : raw) {
        const uchar u = uchar(c);
        if (u <= 0x20 || u >= 0x7f) {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// "chunked" bodies: sizes in hex, each chunk followed by CRLF, ended by a
// chunk of size 0. Returns false while the body is still incomplete.
bool decodeChunked(const QByteArray &data, QByteArray *body, bool *broken)
{
    // Decoding starts over from the first chunk on each call, so what an earlier, incomplete
    // attempt left behind is dropped.
    body->clear();
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", at);
        if (lineEnd < 0)
            return false;
        QByteArray sizeText = data.mid(at, lineEnd - at);
        // Anything after a semicolon is a chunk extension and is ignored: "1a;x=1" is a chunk of
        // 26 bytes.
        const qsizetype semicolon = sizeText.indexOf(';');
        if (semicolon >= 0)
            sizeText.truncate(semicolon);
        bool ok = false;
        const qlonglong size = sizeText.trimmed().toLongLong(&ok, 16);
        // Returns true with *broken set, because more data cannot repair a bad size. The upper
        // limit also keeps the sum below from overflowing.
        if (!ok || size < 0 || size > HttpGet::MaxAnswerBytes) {
            *broken = true;
            return true;
        }
        at = lineEnd + 2;
        if (size == 0)
            return true; // trailers, if any, are not needed
        // With "4", CRLF, "Wiki", CRLF the data starts at 3, so 3 + 4 + 2 = 9 bytes must be
        // present. The next size line is then read from offset 9.
        if (data.size() < at + size + 2)
            return false;
        body->append(data.constData() + at, size);
        at += size + 2;
    }
}

} // namespace

qp::Result<HttpGet::Address> HttpGet::parseAddress(const QByteArray &address)
{
    const qsizetype schemeEnd = address.indexOf("://");
    const QByteArray scheme = schemeEnd > 0 ? address.left(schemeEnd).toLower() : QByteArray();
    if (scheme != "http" && scheme != "https")
        return failure(QStringLiteral("Invalid address: %1").arg(QString::fromUtf8(address)));
    const qsizetype authorityStart = schemeEnd + 3;
    qsizetype authorityEnd = authorityStart;
    while (authorityEnd < address.size() && address[authorityEnd] != '/' && address[authorityEnd] != '?' &&
           address[authorityEnd] != '#')
        ++authorityEnd;
    const QUrl authority(QString::fromUtf8(address.left(authorityEnd)), QUrl::StrictMode);
    if (!authority.isValid() || authority.host().isEmpty())
        return failure(QStringLiteral("Invalid address: %1").arg(QString::fromUtf8(address)));
    Address out;
    out.tls = scheme == "https";
    out.host = authority.host();
    const int defaultPort = out.tls ? 443 : 80;
    out.port = quint16(authority.port(defaultPort));
    // The fully encoded form is ASCII, also for international host names.
    out.hostHeader = authority.host(QUrl::FullyEncoded).toUtf8();
    // QUrl returns an IPv6 host without its brackets, but the header needs them: "::1" on port
    // 8080 becomes "[::1]:8080".
    if (out.host.contains(QLatin1Char(':')))
        out.hostHeader = '[' + out.hostHeader + ']';
    if (out.port != defaultPort)
        out.hostHeader += ':' + QByteArray::number(out.port);
    QByteArray rest = address.mid(authorityEnd);
    // A fragment is meant for the client and is not sent to the server.
    const qsizetype fragment = rest.indexOf('#');
    if (fragment >= 0)
        rest.truncate(fragment);
    out.target = escapedTarget(rest);
    return out;
}

HttpGet::HttpGet(QObject *parent) : QObject(parent)
{
    m_transferTimer.setSingleShot(true);
    connect(&m_transferTimer, &QTimer::timeout, this,
            [this] { abort(QStringLiteral("The answer did not arrive in time")); });
}

HttpGet::~HttpGet()
{
    // The socket can still signal while it is being destroyed, and the connected lambdas would
    // then use an object that is already going away.
    if (m_socket)
        m_socket->disconnect(this);
}

void HttpGet::start(const QByteArray &address, const QByteArray &userAgent, int transferTimeoutMs)
{
    qp::Result<Address> parsed = parseAddress(address);
    if (!parsed) {
        // A bad address emits finished() before start() returns, so a caller must connect to the
        // signal first.
        finish(false, parsed.error());
        return;
    }
    m_address = std::move(parsed).value();
    m_userAgent = userAgent;
    m_transferTimer.setInterval(transferTimeoutMs);
    m_socket = std::make_unique<QSslSocket>();
    QSslSocket *socket = m_socket.get();
    connect(socket, &QSslSocket::readyRead, this, &HttpGet::readAnswer);
    connect(socket, &QSslSocket::disconnected, this, [this] {
        // Takes in the last bytes first, which may already complete the answer. Only then does
        // parseAnswer(true) treat the end of the connection as the end of the body.
        readAnswer();
        if (!m_finished && !parseAnswer(true))
            finish(false, QStringLiteral("The connection closed before the answer was complete"));
    });
    connect(socket, &QSslSocket::errorOccurred, this, [this](QAbstractSocket::SocketError code) {
        if (code == QAbstractSocket::RemoteHostClosedError)
            return; // the answer ends with the connection; disconnected() decides
        if (!m_finished)
            finish(false, m_socket->errorString());
    });
    if (m_address.tls) {
        QSslConfiguration configuration = socket->sslConfiguration();
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // A private authority (QUILLPOST_CA_FILE) is trusted beside the system's, as for mail.
        configuration.addCaCertificates(extraTrustFromEnvironment().certificates);
        socket->setSslConfiguration(configuration);
        // With TLS the request waits for encrypted(), not connected(), so nothing is written
        // before the handshake has succeeded.
        connect(socket, &QSslSocket::encrypted, this, &HttpGet::sendRequest);
        socket->connectToHostEncrypted(m_address.host, m_address.port);
    } else {
        connect(socket, &QSslSocket::connected, this, &HttpGet::sendRequest);
        socket->connectToHost(m_address.host, m_address.port);
    }
}

void HttpGet::sendRequest()
{
    // "Connection: close" makes the server end the connection after its answer, which marks the
    // end of a body sent without a length.
    const QByteArray request = "GET " + m_address.target + " HTTP/1.1\r\nHost: " + m_address.hostHeader +
                               "\r\nUser-Agent: " + m_userAgent +
                               "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
    m_socket->write(request);
    // The time limit starts with the request; the time spent connecting is not part of it.
    m_transferTimer.start();
    Q_EMIT connected();
}

void HttpGet::readAnswer()
{
    if (m_finished || !m_socket)
        return;
    m_raw += m_socket->readAll();
    // The extra 64 KiB leave room for the headers and chunk sizes beside a body of the largest
    // size.
    if (m_raw.size() > MaxAnswerBytes + 64 * 1024) {
        abort(QStringLiteral("The answer is too large"));
        return;
    }
    parseAnswer(false);
}

// Returns true once the outcome is settled and false while more bytes are needed. Each call parses
// everything received so far from the beginning, so no state is carried between calls.
bool HttpGet::parseAnswer(bool closed)
{
    if (m_finished)
        return true;
    const qsizetype headerEnd = m_raw.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return false;
    const QList<QByteArray> lines = m_raw.left(headerEnd).split('\n');
    const QList<QByteArray> statusLine = lines.first().trimmed().split(' ');
    bool numeric = false;
    const int status = statusLine.size() >= 2 ? statusLine[1].toInt(&numeric) : 0;
    if (!statusLine.first().startsWith("HTTP/") || !numeric) {
        finish(false, QStringLiteral("The answer is not HTTP"));
        return true;
    }
    // Minus one stands for no length given, which differs from a stated length of 0, an empty
    // body.
    qlonglong length = -1;
    bool chunked = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            length = value.toLongLong();
        else if (name == "transfer-encoding" && value.toLower().contains("chunked"))
            chunked = true;
    }
    const QByteArray data = m_raw.mid(headerEnd + 4);
    QByteArray body;
    // Chunked coding takes precedence over a content length when both are present.
    if (chunked) {
        bool broken = false;
        if (!decodeChunked(data, &body, &broken)) {
            if (closed)
                finish(false, QStringLiteral("The connection closed before the answer was complete"));
            return closed;
        }
        if (broken) {
            finish(false, QStringLiteral("The answer is not HTTP"));
            return true;
        }
    } else if (length >= 0) {
        // With a length of 5 and 3 bytes received, the method waits, or fails if the connection is
        // closed. Bytes beyond the length are cut off.
        if (data.size() < length) {
            if (closed)
                finish(false, QStringLiteral("The connection closed before the answer was complete"));
            return closed;
        }
        body = data.left(length);
    } else {
        // Without a length or chunks, only the end of the connection shows that the body is
        // complete.
        if (!closed)
            return false;
        body = data;
    }
    // A complete answer counts as ok whatever its status, so a 404 arrives with ok true and must
    // be told apart by the status.
    m_result.status = status;
    m_result.body = body;
    finish(true, QString());
    return true;
}

void HttpGet::abort(const QString &why)
{
    if (m_finished)
        return;
    finish(false, why);
}

void HttpGet::finish(bool ok, const QString &error)
{
    if (m_finished)
        return;
    // Set before the socket is touched: the first outcome stands, and later calls return at once.
    m_finished = true;
    m_transferTimer.stop();
    m_result.ok = ok;
    m_result.error = error;
    if (!ok) {
        m_result.status = 0;
        m_result.body.clear();
    }
    if (m_socket) {
        // Disconnected before abort(), which could otherwise signal back into this object.
        m_socket->disconnect(this);
        m_socket->abort();
    }
    // Comes last, so that a receiver finds the result filled in and the timer and socket stopped.
    Q_EMIT finished();
}

} // namespace qp
