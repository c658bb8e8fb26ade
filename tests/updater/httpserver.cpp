// The stand-in update service; see httpserver.h.
#include "updater/httpserver.h"

#include <QHostAddress>
#include <QTcpSocket>

namespace qptest
{

HttpServer::HttpServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this]() { accept(); });
}

QString HttpServer::base() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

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

void HttpServer::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // The server owns the socket; it goes when its connection ends.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket]() { answer(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }
}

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
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    request.method = first.value(0);
    request.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    m_requests << request;

    const auto it = m_routes.constFind(request.path());
    const Response response = it == m_routes.constEnd() ? notFound() : (*it)(request);
    QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + response.reason + "\r\n";
    for (const auto &h : response.headers)
        out += h.first + ": " + h.second + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\nConnection: close\r\n\r\n";
    if (request.method != "HEAD")
        out += response.body;
    socket->write(out);
    socket->disconnectFromHost();
}

} // namespace qptest
