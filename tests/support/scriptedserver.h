// ScriptedServer: a fake mail server on 127.0.0.1 that plays a fixed script,
// for the byte-exact dialogues and the failure replies that real servers do
// not give on demand. It serves the first connection only and is driven by
// socket signals, so it answers while a client waits in a nested event loop.
//
// A line that does not match its expectation is recorded in failures() and
// the connection is cut, so the client fails at once instead of waiting.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

namespace qptest
{

class ScriptedServer
{
public:
    ScriptedServer();
    quint16 port() const { return m_server.serverPort(); }

    // Steps, played in order. Lines are given without their CRLF.
    ScriptedServer &send(const QByteArray &line);
    ScriptedServer &sendRaw(const QByteArray &bytes);
    ScriptedServer &expect(const QByteArray &line);
    ScriptedServer &expectPrefix(const QByteArray &prefix);
    // Takes lines up to and including "." (an SMTP DATA body); see dataLines().
    ScriptedServer &expectData();
    ScriptedServer &close();

    // Every line received, in order, without its CRLF.
    QList<QByteArray> received() const { return m_received; }
    QList<QByteArray> dataLines() const { return m_dataLines; }
    QStringList failures() const { return m_failures; }
    bool finished() const { return m_next == m_steps.size(); }

private:
    enum class Kind { Send, Expect, ExpectPrefix, ExpectData, Close };
    struct Step {
        Kind kind;
        QByteArray bytes;
    };

    ScriptedServer &add(Kind kind, const QByteArray &bytes);
    void accept();
    void play();
    void readLines();

    QTcpServer m_server;
    QPointer<QTcpSocket> m_socket;
    QList<Step> m_steps;
    qsizetype m_next = 0;
    QList<QByteArray> m_received;
    QList<QByteArray> m_dataLines;
    QStringList m_failures;
};

} // namespace qptest
