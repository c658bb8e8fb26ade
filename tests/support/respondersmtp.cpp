// ResponderSmtp: see respondersmtp.h.
#include "support/respondersmtp.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpSocket>

namespace qptest
{

// State of one client connection. Each is heap-allocated and stays in m_sessions until the
// responder goes, so the pointer captured by a readyRead handler survives both growth of the
// vector and the end of the connection.
struct ResponderSmtp::Session {
    QPointer<QTcpSocket> socket;
    int number = 0;
    int messages = 0;
    bool inData = false;
    Message current;
};

ResponderSmtp::ResponderSmtp(int dropAfter, bool pipelining)
    : m_dropAfter(dropAfter), m_pipelining(pipelining)
{
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
}

// Members die in reverse order, so m_sessions goes before m_server, which owns the sockets.
// Aborting here closes them while the sessions that their handlers use still exist.
ResponderSmtp::~ResponderSmtp()
{
    for (auto &s : m_sessions)
        if (s->socket)
            s->socket->abort();
}

void ResponderSmtp::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto session = std::make_unique<Session>();
        session->socket = socket; // owned by m_server
        session->number = ++m_connections;
        Session *s = session.get();
        m_sessions.push_back(std::move(session));
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, s] { readLines(*s); });
        socket->write("220 responder.test ESMTP\r\n");
    }
}

void ResponderSmtp::readLines(Session &s)
{
    QTcpSocket *socket = s.socket;
    // Half a line stays in the socket's buffer until the next readyRead; several pipelined
    // commands are answered in one call.
    while (socket && socket->canReadLine()) {
        QByteArray line = socket->readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (s.inData) {
            if (line != ".") {
                // Undoes the client's dot-stuffing and puts back the CRLF cut above: "..a" is
                // stored as ".a", while a lone "." has ended the message.
                s.current.data += (line.startsWith('.') ? line.mid(1) : line) + "\r\n";
                continue;
            }
            s.inData = false;
            s.current.connection = s.number;
            m_messages << s.current;
            s.current = Message();
            socket->write("250 2.0.0 Ok: queued\r\n");
            // Counts per connection: with m_dropAfter 2, the second message still gets its 250,
            // then the connection closes. With 0 the count is never touched.
            if (m_dropAfter > 0 && ++s.messages == m_dropAfter) {
                socket->flush();
                socket->disconnectFromHost();
                return;
            }
            continue;
        }
        m_commands << line;
        const QByteArray verb = line.split(' ').value(0).toUpper();
        if (verb == "EHLO") {
            socket->write("250-responder.test\r\n");
            if (m_pipelining)
                socket->write("250-PIPELINING\r\n");
            socket->write("250 8BITMIME\r\n");
        } else if (verb == "HELO" || verb == "NOOP") {
            socket->write("250 Ok\r\n");
        } else if (verb == "RSET") {
            s.current = Message();
            socket->write("250 2.0.0 Ok\r\n");
        } else if (line.toUpper().startsWith("MAIL FROM:")) {
            s.current = Message();
            // Skips the 10 characters of "MAIL FROM:" and drops the angle brackets, so the null
            // sender "<>" is recorded as an empty string.
            s.current.mailFrom = QString::fromUtf8(line.mid(10)).remove(u'<').remove(u'>');
            socket->write("250 2.1.0 Ok\r\n");
        } else if (line.toUpper().startsWith("RCPT TO:")) {
            s.current.recipients << QString::fromUtf8(line.mid(8)).remove(u'<').remove(u'>');
            socket->write("250 2.1.5 Ok\r\n");
        } else if (verb == "DATA") {
            s.inData = true;
            socket->write("354 End data with <CR><LF>.<CR><LF>\r\n");
        } else if (verb == "QUIT") {
            socket->write("221 2.0.0 Bye\r\n");
            socket->flush();
            socket->disconnectFromHost();
            return;
        } else {
            socket->write("500 5.5.2 Error: command not recognized\r\n");
        }
    }
}

} // namespace qptest
