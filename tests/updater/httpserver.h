// HttpServer: a tiny web server on 127.0.0.1 (a free port) standing in for the
// vendor's update service and download site. It answers each request from a
// handler, records every request line and header, and closes the connection
// after each answer. Driven by socket signals, so it answers while the updater
// waits in a nested event loop.
//
// It speaks https unless asked for plain http: its certificate (for localhost
// and 127.0.0.1) is made once per test process with the openssl tool, and
// QUILLPOST_CA_FILE is pointed at a file that adds it to the authorities
// already named there, so this process and the programs it starts trust it
// the way they trust a private mail server; nothing turns verification off.
// (A test program that also uses the mail stack calls MailStack::get() first,
// so the stack's authority is among those already named.)
// When no certificate can be made, the server does not listen (port() is 0)
// and certificateError() says why.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QTcpServer>

#include <functional>
#include <memory>

namespace qptest
{

class HttpServer
{
public:
    struct Request {
        QByteArray method;
        QByteArray target;                     // path and query as sent
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray path() const
        {
            return target.left(target.indexOf('?') < 0 ? target.size() : target.indexOf('?'));
        }
    };
    struct Response {
        int status = 200;
        QByteArray reason = "OK";
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;
    };
    using Handler = std::function<Response(const Request &)>;

    enum class Scheme { Https, Http };
    explicit HttpServer(Scheme scheme = Scheme::Https);
    ~HttpServer();
    quint16 port() const { return m_server->serverPort(); }
    // "https://127.0.0.1:<port>" (or "http://...").
    QString base() const;
    static QString certificateError();

    // Answers for one path (query ignored); other paths get 404.
    void route(const QByteArray &path, Response response);
    void route(const QByteArray &path, Handler handler);

    QList<Request> requests() const { return m_requests; }
    QList<QByteArray> requestLines() const; // "METHOD target"

    static Response notFound();
    static Response redirectTo(const QByteArray &location);

private:
    void accept();
    void answer(QTcpSocket *socket);

    Scheme m_scheme;
    std::unique_ptr<QTcpServer> m_server;
    QHash<QByteArray, Handler> m_routes;
    QList<Request> m_requests;
};

} // namespace qptest
