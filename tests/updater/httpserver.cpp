// The stand-in update service; see httpserver.h.
#include "updater/httpserver.h"

#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace qptest
{

namespace
{

// The throw-away certificate of this test process, made at its first use.
struct Certificate {
    QTemporaryDir dir;
    QSslCertificate certificate;
    QSslKey key;
    QString error;

    // Each step that fails stores its reason in error and returns, so an empty error means that
    // the whole sequence succeeded. QUILLPOST_CA_FILE is changed last; after a failure it keeps
    // the value it had.
    Certificate()
    {
        if (!dir.isValid()) {
            error = QStringLiteral("no temporary directory");
            return;
        }
        const QString certFile = dir.filePath(QStringLiteral("server.pem"));
        const QString keyFile = dir.filePath(QStringLiteral("server.key"));
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                       QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=localhost"), QStringLiteral("-addext"),
                       QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"), QStringLiteral("-keyout"),
                       keyFile, QStringLiteral("-out"), certFile});
        // waitForFinished() is also false when openssl cannot be started at all; errorString()
        // then gives the reason that the empty output lacks.
        if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit ||
            openssl.exitCode() != 0) {
            error = QStringLiteral("openssl could not make the test certificate: ") +
                    QString::fromLocal8Bit(openssl.readAll()) + openssl.errorString();
            return;
        }
        QFile k(keyFile);
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(certFile, QSsl::Pem);
        if (certs.isEmpty() || !k.open(QIODevice::ReadOnly)) {
            error = QStringLiteral("the test certificate cannot be read");
            return;
        }
        certificate = certs.first();
        // The algorithm must match the "ec" asked of openssl above; with another one the key comes
        // out null.
        key = QSslKey(k.readAll(), QSsl::Ec);
        if (key.isNull()) {
            error = QStringLiteral("the test key cannot be read");
            return;
        }
        // The authorities already named (the mail stack's, say) stay trusted.
        QByteArray bundle;
        // Must be read before qputenv() below replaces it, or the authorities named by the caller
        // would be lost.
        const QString named = qEnvironmentVariable("QUILLPOST_CA_FILE");
        if (!named.isEmpty()) {
            QFile f(named);
            if (f.open(QIODevice::ReadOnly))
                bundle = f.readAll() + '\n';
        }
        bundle += certificate.toPem();
        const QString bundleFile = dir.filePath(QStringLiteral("ca-bundle.pem"));
        QFile out(bundleFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(bundle) != bundle.size()) {
            error = QStringLiteral("the test authorities cannot be written");
            return;
        }
        // Closing flushes the buffered bytes, so the file is complete before the variable names
        // it.
        out.close();
        qputenv("QUILLPOST_CA_FILE", QFile::encodeName(bundleFile));
    }
};

// Built on the first call and kept until the process exits, when its temporary directory is
// removed together with the bundle that started programs read.
Certificate &certificate()
{
    static Certificate c;
    return c;
}

} // namespace

HttpServer::HttpServer(Scheme scheme) : m_scheme(scheme)
{
    if (scheme == Scheme::Https) {
        // The server object is made even when the certificate failed, because port() dereferences
        // m_server; one that never listens reports port 0.
        auto tls = std::make_unique<QSslServer>();
        const Certificate &c = certificate();
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(c.certificate);
        configuration.setPrivateKey(c.key);
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // the clients show no certificate
        tls->setSslConfiguration(configuration);
        m_server = std::move(tls);
        if (!c.error.isEmpty())
            return;
    } else {
        m_server = std::make_unique<QTcpServer>();
    }
    // Port 0 lets the system pick a free port, so several servers can run side by side.
    m_server->listen(QHostAddress::LocalHost, 0);
    // A plain server has a connection at once; a TLS one after its handshake.
    QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(),
                     [this]() { accept(); });
}

// The sockets are children of m_server, and the connections use these objects as context, so none
// of the lambdas holding this runs after they are gone.
HttpServer::~HttpServer() = default;

QString HttpServer::certificateError()
{
    return certificate().error;
}

QString HttpServer::base() const
{
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(m_scheme == Scheme::Https ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port());
}

// A later route for the same path replaces the earlier one, which lets a test change the answer
// between two runs.
void HttpServer::route(const QByteArray &path, Response response)
{
    m_routes.insert(path, [response](const Request &) { return response; });
}

void HttpServer::route(const QByteArray &path, Handler handler)
{
    m_routes.insert(path, std::move(handler));
}

QList<QByteArray> HttpServer::requestLines() const
{
    QList<QByteArray> lines;
    for (const Request &r : m_requests)
        lines << r.method + ' ' + r.target;
    return lines;
}

HttpServer::Response HttpServer::notFound()
{
    return Response{404, "Not Found", "no such document", {}};
}

HttpServer::Response HttpServer::redirectTo(const QByteArray &location)
{
    return Response{302, "Found", "moved", {{"Location", location}}};
}

// Takes connections until nextPendingConnection() returns null, so none that is already waiting is
// left behind.
void HttpServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        // The server owns the socket; it goes when its connection ends.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() { answer(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

// A request may arrive in pieces. Until the blank line that ends the headers is seen, the bytes
// are parked in a property of the socket and joined with the next ones.
void HttpServer::answer(QTcpSocket *socket)
{
    QByteArray buffered = socket->property("qp_buffer").toByteArray() + socket->readAll();
    const qsizetype end = buffered.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("qp_buffer", buffered);
        return;
    }
    socket->setProperty("qp_buffer", QByteArray());
    const QList<QByteArray> lines = buffered.left(end).split('\n');
    Request request;
    // value() gives an empty array for a missing part, so a malformed request line ends in a 404
    // instead of an index error.
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    // Recorded before the route is looked up, so requests answered with 404 are listed too.
    m_requests << request;

    const auto it = m_routes.constFind(request.path());
    const Response response = it == m_routes.constEnd() ? notFound() : (*it)(request);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    for (const auto &h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    // The length is that of the full body even for HEAD, which leaves out only the body itself.
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (request.method != "HEAD")
        out += response.body;
    socket->write(out);
    // Pending bytes are still sent before the connection closes; the disconnected signal then
    // deletes the socket.
    socket->disconnectFromHost();
}

} // namespace qptest
