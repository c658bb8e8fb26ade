// FaultProxy: see faultproxy.h. Every object of a proxy lives on its thread.
#include "faultproxy.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <future>

namespace qptest
{
namespace
{

// Passes a mail dialogue between a local client and an upstream server and disturbs it in one
// chosen way. The FaultProxy constructor starts a thread that listens on a free loopback port,
// reports that port back and makes a Session for each client. A Session forwards both directions,
// mostly line by line, and follows DATA, RETR and STAT to know when to act. All sessions refer to
// one Shared on the proxy thread's stack, so they must be gone before it is.
struct Shared {
    FaultProxy::Fault fault;
    // The meaning depends on the fault: milliseconds between bytes for Trickle, which DATA command
    // to refuse for Reply421AtData, or how many lines to keep for CutRetrHead.
    int param;
    quint16 upstreamPort;
    std::atomic<int> *applied;
    int dataCommands = 0; // over all connections (proxy thread only)
};

// One client connection and its upstream connection.
class Session : public QObject
{
public:
    Session(QTcpSocket *client, Shared &shared) : m_client(client), m_shared(shared)
    {
        // Takes the socket over from the listening server, so it lives and dies with this session.
        client->setParent(this);
        connect(client, &QTcpSocket::disconnected, this, &Session::end);
        // No upstream socket is made on this path, which is why end() has to allow for a null
        // m_server.
        if (shared.fault == FaultProxy::Fault::Silent) {
            shared.applied->fetch_add(1);
            return; // holds the connection, says nothing
        }
        m_server = new QTcpSocket(this);
        connect(m_server, &QTcpSocket::disconnected, this, &Session::end);
        connect(m_server, &QTcpSocket::errorOccurred, this, &Session::end);
        connect(m_server, &QTcpSocket::readyRead, this, &Session::fromServer);
        connect(client, &QTcpSocket::readyRead, this, &Session::fromClient);
        m_server->connectToHost(QHostAddress::LocalHost, shared.upstreamPort);
        if (shared.fault == FaultProxy::Fault::Trickle) {
            m_trickle.setInterval(std::max(1, shared.param));
            connect(&m_trickle, &QTimer::timeout, this, [this] {
                // One byte leaves per tick: at an interval of 5, an answer of 100 bytes takes
                // about half a second.
                if (m_toClient.isEmpty())
                    return;
                m_client->write(m_toClient.left(1));
                m_toClient.remove(0, 1);
            });
            m_trickle.start();
        }
    }

private:
    using Fault = FaultProxy::Fault;

    void end()
    {
        // Closing the sockets below raises their disconnected signals, which lead back here.
        if (m_ended)
            return;
        m_ended = true;
        m_trickle.stop();
        if (m_server)
            m_server->abort();
        // Unlike abort(), this sends what is still waiting to be written, so a last reply such as
        // the 421 can reach the client.
        m_client->disconnectFromHost();
        // Deletion waits for the event loop because this usually runs inside a signal of a socket
        // the session owns.
        deleteLater();
    }

    void fromClient()
    {
        m_fromClient += m_client->readAll();
        for (;;) {
            if (m_swallowing) {
                m_fromClient.clear();
                return;
            }
            // A read may end in the middle of a line; the rest stays in the buffer until its line
            // end arrives.
            const qsizetype eol = m_fromClient.indexOf('\n');
            if (eol < 0)
                return;
            const QByteArray line = m_fromClient.left(eol + 1);
            m_fromClient.remove(0, eol + 1);
            // Only for recognising commands. The line itself is passed on as the client wrote it.
            const QByteArray word = line.trimmed().toUpper();
            if (m_inData) {
                if (word == ".") {
                    m_inData = false;
                    // Both faults return before the write below, so the server never gets the dot
                    // that ends the message. Here the connection drops; in the next case it stays
                    // open without an answer.
                    if (m_shared.fault == Fault::DropAfterData) {
                        m_shared.applied->fetch_add(1);
                        end();
                        return;
                    }
                    if (m_shared.fault == Fault::SilentAfterData) {
                        m_shared.applied->fetch_add(1);
                        m_swallowing = true;
                        return;
                    }
                }
                m_server->write(line);
                continue;
            }
            if (word == "DATA") {
                ++m_shared.dataCommands;
                // Commands are counted across connections: with a parameter of 2, the first DATA
                // passes and the second is refused, even if it comes on a new connection.
                if (m_shared.fault == Fault::Reply421AtData && m_shared.dataCommands == m_shared.param) {
                    m_shared.applied->fetch_add(1);
                    m_client->write("421 4.3.0 Service shutting down, closing transmission channel\r\n");
                    m_client->flush();
                    end();
                    return;
                }
                // The message starts only if the server agrees, so m_inData waits for the answer
                // in fromServer().
                m_dataAnswerPending = true;
            }
            // The cut applies to one message only. Once the counter has risen, later RETR commands
            // pass whole.
            if (word.startsWith("RETR ") && m_shared.applied->load() == 0 &&
                (m_shared.fault == Fault::CutRetrHead || m_shared.fault == Fault::CutRetrBody))
                m_retr = RetrState::Status;
            if (word == "STAT" && m_shared.fault == Fault::StatPromisesMore)
                m_statPending = true;
            m_server->write(line);
        }
    }

    void toClient(const QByteArray &bytes)
    {
        if (m_swallowing)
            return;
        if (m_shared.fault == Fault::Trickle)
            m_toClient += bytes;
        else
            m_client->write(bytes);
    }

    void fromServer()
    {
        const QByteArray bytes = m_server->readAll();
        // Trickled bytes skip the line handling below and go out as they came.
        if (m_shared.fault == Fault::Trickle) {
            toClient(bytes);
            return;
        }
        m_fromServer += bytes;
        for (;;) {
            const qsizetype eol = m_fromServer.indexOf('\n');
            if (eol < 0)
                return;
            QByteArray line = m_fromServer.left(eol + 1);
            m_fromServer.remove(0, eol + 1);
            // The upgrade to TLS is not offered through the proxy, so it can
            // see the dialogue (the stack's servers take logins in clear on
            // loopback).
            const QByteArray upper = line.trimmed().toUpper();
            // A "250-" line is followed by others, so leaving it out does not leave the reply
            // without an end.
            if (upper == "STLS" || upper == "250-STARTTLS")
                continue;
            // With PIPELINING the answers to MAIL and RCPT come before the
            // one to DATA.
            if (m_dataAnswerPending && !line.startsWith("250") && !line.startsWith("251")) {
                m_dataAnswerPending = false;
                m_inData = line.startsWith("354");
            }
            if (m_statPending) {
                m_statPending = false;
                const QList<QByteArray> words = line.trimmed().split(' ');
                // "+OK 2 320" becomes "+OK 3 320": one message too many, with the size unchanged.
                // An answer of another form passes as it is.
                if (words.size() >= 3 && words[0] == "+OK") {
                    m_shared.applied->fetch_add(1);
                    line = "+OK " + QByteArray::number(words[1].toInt() + 1) + ' ' + words[2] + "\r\n";
                }
                toClient(line);
                continue;
            }
            switch (m_retr) {
            case RetrState::None:
                toClient(line);
                break;
            case RetrState::Status:
                toClient(line);
                // A refused RETR has no body, so waiting for a final dot would swallow the answers
                // after it.
                m_retr = line.startsWith("+OK") ? RetrState::Body : RetrState::None;
                break;
            case RetrState::Body:
                if (line != ".\r\n" && line != ".\n") {
                    m_message << line;
                    break;
                }
                {
                    // Of ten lines, CutRetrHead with a parameter of 3 keeps the first three and
                    // CutRetrBody keeps nine. The bounds cover a parameter above the line count
                    // and an empty message.
                    const qsizetype keep = m_shared.fault == Fault::CutRetrHead
                                               ? std::min<qsizetype>(m_shared.param, m_message.size())
                                               : std::max<qsizetype>(m_message.size() - 1, 0);
                    QByteArray out;
                    for (qsizetype i = 0; i < keep; ++i)
                        out += m_message.at(i);
                    // The closing dot is still sent, so the client sees a complete answer that is
                    // merely too short.
                    toClient(out + ".\r\n");
                    m_message.clear();
                    m_retr = RetrState::None;
                    m_shared.applied->fetch_add(1);
                }
                break;
            }
        }
    }

    enum class RetrState { None, Status, Body };
    QTcpSocket *m_client;
    QTcpSocket *m_server = nullptr;
    Shared &m_shared;
    QTimer m_trickle;
    QByteArray m_toClient, m_fromClient, m_fromServer;
    QList<QByteArray> m_message;
    RetrState m_retr = RetrState::None;
    bool m_statPending = false;
    bool m_dataAnswerPending = false;
    bool m_inData = false;
    bool m_swallowing = false;
    bool m_ended = false;
};

} // namespace

FaultProxy::FaultProxy(quint16 upstreamPort, Fault fault, int param)
{
    // Carries the port from the new thread to the constructor, which waits for it at the end.
    std::promise<quint16> listening;
    std::future<quint16> port = listening.get_future();
    m_thread = QThread::create([this, upstreamPort, fault, param, &listening] {
        Shared shared{fault, param, upstreamPort, &m_applied};
        QEventLoop loop;
        {
            // Declared before the server and inside the inner block, so the server closes first,
            // then the sessions go, and both are gone before the loop and Shared.
            QObject sessions;
            QTcpServer server;
            QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
                // One signal may stand for several waiting connections, so all of them are taken.
                while (QTcpSocket *client = server.nextPendingConnection())
                    (new Session(client, shared))->setParent(&sessions);
            });
            const bool ok = server.listen(QHostAddress::LocalHost, 0);
            m_loop.store(&loop);
            // Port 0 tells the caller that listening failed; the thread then ends without running
            // the loop.
            listening.set_value(ok ? server.serverPort() : 0);
            if (ok)
                loop.exec();
            m_loop.store(nullptr);
        }
    });
    m_thread->start();
    m_port = port.get();
}

FaultProxy::~FaultProxy()
{
    // The loop exists from before the port was handed out until exec() ends.
    if (QEventLoop *loop = m_loop.load())
        QMetaObject::invokeMethod(loop, "quit", Qt::QueuedConnection);
    m_thread->wait(10000);
    delete m_thread;
}

} // namespace qptest
