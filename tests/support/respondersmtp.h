// ResponderSmtp: a fake SMTP server on 127.0.0.1 that says yes to every
// well-formed dialogue, for connection handling that a real server does not
// show on demand: it can close a connection by itself after a set number of
// messages (as a relay with a per-connection limit or an idle time-out does).
// It serves any number of connections, is driven by socket signals (so it
// answers while a client waits in a nested event loop), offers PIPELINING
// when asked, and records every message with the connection it came over.
//
// A command it does not know gets "500"; nothing is ever delivered anywhere.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>
#include <QTcpServer>

#include <memory>
#include <vector>

namespace qptest
{

class ResponderSmtp
{
public:
    // dropAfter: messages after which the server closes the connection
    // without a word (0: never).
    explicit ResponderSmtp(int dropAfter = 0, bool pipelining = false);
    ~ResponderSmtp();
    quint16 port() const { return m_server.serverPort(); }

    struct Message {
        int connection = 0; // 1 for the first connection
        QString mailFrom;
        QStringList recipients;
        QByteArray data;
    };
    QList<Message> messages() const { return m_messages; }
    int connections() const { return m_connections; }
    // Every command line received, over all connections, without CRLF.
    QList<QByteArray> commands() const { return m_commands; }

private:
    struct Session;
    void accept();
    void readLines(Session &s);

    QTcpServer m_server;
    int m_dropAfter;
    bool m_pipelining;
    int m_connections = 0;
    std::vector<std::unique_ptr<Session>> m_sessions;
    QList<Message> m_messages;
    QList<QByteArray> m_commands;
};

} // namespace qptest
