// ScriptedServer: a fake mail server on 127.0.0.1 that plays a fixed script,
// for the byte-exact dialogues and the failure replies that real servers do
// not give on demand. It serves the first connection only and is driven by
// socket signals, so it answers while a client waits in a nested event loop.
//
// A line that does not match its expectation is recorded in failures() and
// the connection is cut, so the client fails at once instead of waiting.
// acceptAgain() lets a script go on over the client's next connection.
// startTls() turns the connection into TLS (after a STARTTLS or STLS answer)
// with the identity given to setTlsIdentity(); a client that refuses the
// certificate ends the script there.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>

#include <functional>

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
    // Drops the connection (if the client has not) and lets the script go on
    // with the client's next connection.
    ScriptedServer &acceptAgain();
    // Answers every line with what answer returns for it (sent as given, no
    // CRLF added) until it sets done; for dialogues that depend on the
    // client's choices (which messages it deletes, say).
    using Answer = std::function<QByteArray(const QByteArray &line, bool &done)>;
    ScriptedServer &serve(Answer answer);
    ScriptedServer &startTls();
    void setTlsIdentity(const QSslCertificate &certificate, const QSslKey &key);
    // The TLS handshake of startTls() completed.
    bool encrypted() const { return m_encrypted; }

    // Every line received, in order, without its CRLF.
    QList<QByteArray> received() const { return m_received; }
    QList<QByteArray> dataLines() const { return m_dataLines; }
    QStringList failures() const { return m_failures; }
    bool finished() const { return m_next == m_steps.size(); }

private:
    enum class Kind { Send, Expect, ExpectPrefix, ExpectData, Close, AcceptAgain, Serve, StartTls };
    struct Step {
        Kind kind;
        QByteArray bytes;
        Answer answer = {};
    };

    ScriptedServer &add(Kind kind, const QByteArray &bytes);
    void accept();
    void play();
    void readLines();

    // Hands out QSslSocket connections, plain until startTls().
    class Listener : public QTcpServer
    {
    protected:
        void incomingConnection(qintptr descriptor) override;
    };

    Listener m_server;
    QPointer<QSslSocket> m_socket;
    QSslCertificate m_certificate;
    QSslKey m_key;
    bool m_encrypted = false;
    QList<Step> m_steps;
    qsizetype m_next = 0;
    QList<QByteArray> m_received;
    QList<QByteArray> m_dataLines;
    QStringList m_failures;
};

} // namespace qptest
