// ScriptedServer: see scriptedserver.h.
#include "support/scriptedserver.h"

#include <QHostAddress>

namespace qptest
{

ScriptedServer::ScriptedServer()
{
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
}

// Only appends: play() runs when a connection is accepted or a client line completes a step, so a
// script should be in place before the client connects.
ScriptedServer &ScriptedServer::add(Kind kind, const QByteArray &bytes)
{
    m_steps.append(Step{kind, bytes});
    return *this;
}

ScriptedServer &ScriptedServer::send(const QByteArray &line)
{
    return add(Kind::Send, line + "\r\n");
}
ScriptedServer &ScriptedServer::sendRaw(const QByteArray &bytes)
{
    return add(Kind::Send, bytes);
}
ScriptedServer &ScriptedServer::expect(const QByteArray &line)
{
    return add(Kind::Expect, line);
}
ScriptedServer &ScriptedServer::expectPrefix(const QByteArray &prefix)
{
    return add(Kind::ExpectPrefix, prefix);
}
ScriptedServer &ScriptedServer::expectData()
{
    return add(Kind::ExpectData, QByteArray());
}
ScriptedServer &ScriptedServer::close()
{
    return add(Kind::Close, QByteArray());
}
ScriptedServer &ScriptedServer::acceptAgain()
{
    return add(Kind::AcceptAgain, QByteArray());
}
ScriptedServer &ScriptedServer::serve(Answer answer)
{
    // Built here because add() has no parameter for the callback.
    m_steps.append(Step{Kind::Serve, QByteArray(), std::move(answer)});
    return *this;
}
ScriptedServer &ScriptedServer::startTls()
{
    return add(Kind::StartTls, QByteArray());
}

void ScriptedServer::setTlsIdentity(const QSslCertificate &certificate, const QSslKey &key)
{
    m_certificate = certificate;
    m_key = key;
}

// QTcpServer would create a plain QTcpSocket, which cannot switch to TLS and which the cast in
// accept() would turn into null. The listener is the parent and so owns the socket.
void ScriptedServer::Listener::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (socket->setSocketDescriptor(descriptor))
        addPendingConnection(socket);
    else
        delete socket;
}

void ScriptedServer::accept()
{
    while (auto *socket = qobject_cast<QSslSocket *>(m_server.nextPendingConnection())) {
        const bool waitingForOne = m_next < m_steps.size() && m_steps[m_next].kind == Kind::AcceptAgain;
        // Outside an AcceptAgain step a connection is taken only while there is no current socket
        // and no step has been played; others are aborted.
        if (!waitingForOne && (m_socket || m_next > 0)) {
            socket->abort();
            continue;
        }
        if (waitingForOne) {
            if (m_socket)
                m_socket->abort();
            ++m_next;
        }
        m_socket = socket; // owned by m_server
        QObject::connect(socket, &QIODevice::readyRead, socket, [this, socket] {
            // A replaced socket may still signal; its lines must not be matched against the new
            // connection's steps.
            if (socket == m_socket)
                readLines();
        });
        QObject::connect(socket, &QSslSocket::encrypted, socket, [this] { m_encrypted = true; });
        play();
    }
}

// Plays the server's own steps until one needs the client. For send, expect, send it writes the
// first line, leaves m_next at 1 and returns; readLines() calls it again once the expected line
// has come.
void ScriptedServer::play()
{
    while (m_socket && m_next < m_steps.size()) {
        const Step &step = m_steps[m_next];
        if (step.kind == Kind::Send) {
            m_socket->write(step.bytes);
        } else if (step.kind == Kind::StartTls) {
            m_socket->setLocalCertificate(m_certificate);
            m_socket->setPrivateKey(m_key);
            // Only starts the handshake; the script moves on without waiting, and m_encrypted is
            // set when the handshake completes.
            m_socket->startServerEncryption();
        } else if (step.kind == Kind::AcceptAgain) {
            return; // accept() goes on with the next connection
        } else if (step.kind == Kind::Close) {
            ++m_next;
            m_socket->disconnectFromHost();
            // An empty m_socket stops the loop in readLines() too; only an AcceptAgain step next
            // in the script lets it go on.
            m_socket.clear();
            return;
        } else {
            return; // wait for the client's next line
        }
        ++m_next;
    }
}

void ScriptedServer::readLines()
{
    while (m_socket && m_socket->canReadLine()) {
        QByteArray line = m_socket->readLine();
        line.chop(line.endsWith("\r\n") ? 2 : 1);
        m_received << line;
        if (m_next >= m_steps.size()) {
            m_failures
                << QStringLiteral("unexpected line after the script: \"%1\"").arg(QString::fromUtf8(line));
            continue;
        }
        const Step &step = m_steps[m_next];
        if (step.kind == Kind::AcceptAgain)
            continue; // what the old connection still says
        bool matches = true;
        switch (step.kind) {
        case Kind::Expect:
            matches = line == step.bytes;
            break;
        case Kind::ExpectPrefix:
            matches = line.startsWith(step.bytes);
            break;
        case Kind::ExpectData:
            // The closing "." is recorded as well, and stuffed dots are left as received.
            m_dataLines << line;
            if (line != ".")
                continue;
            break;
        case Kind::Serve: {
            bool done = false;
            const QByteArray answer = step.answer(line, done);
            if (m_socket)
                m_socket->write(answer);
            // Until done is set, m_next stays here and the next line goes to the same callback.
            // The answer is written first, so the reply to a final QUIT goes out before play()
            // reaches a following step.
            if (!done)
                continue;
            break;
        }
        default:
            break;
        }
        if (!matches) {
            // The step number counts from 0. Passing both texts in one arg() call keeps a "%3"
            // inside the expected text from being replaced.
            m_failures << QStringLiteral("step %1: expected \"%2\", received \"%3\"")
                              .arg(m_next)
                              .arg(QString::fromUtf8(step.bytes), QString::fromUtf8(line));
            // m_next stays at the failed step, so finished() remains false.
            m_socket->abort();
            m_socket.clear();
            return;
        }
        ++m_next;
        play();
    }
}

} // namespace qptest
