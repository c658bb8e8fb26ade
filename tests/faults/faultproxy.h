// FaultProxy: a loopback TCP proxy in front of one of the test stack's real
// servers (Dovecot's POP3, Postfix's SMTP) that misbehaves in one chosen way:
// silent, trickling, a RETR cut short, a STAT that promises one message too
// many, an SMTP connection dropped or gone silent after the data, a 421 in
// place of the answer to one DATA. It runs on its own thread with its own
// event loop, so a test may block on a child process (the real program)
// while the proxy keeps working. Listens on 127.0.0.1 only and connects to
// 127.0.0.1 only. It hides the servers' offer of STLS / STARTTLS (the stack's
// servers take logins in clear on loopback) so that it can read the
// dialogue it misbehaves in.
//
// Fails loudly: port() is 0 when it could not listen; a connection it cannot
// make upstream is closed.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <memory>

class QThread;
class QEventLoop;

namespace qptest
{

class FaultProxy
{
public:
    enum class Fault {
        None,
        // Takes the connection and never sends a byte.
        Silent,
        // Server-to-client bytes go out one every `param` ms.
        Trickle,
        // The answer to the first RETR keeps only its first `param` lines,
        // then ends with "." (param 1: the header is cut; a large param: the
        // body loses its last line, see CutRetrBody).
        CutRetrHead,
        // The answer to the first RETR loses its last line before ".".
        CutRetrBody,
        // The answer to STAT counts one message more than there are.
        StatPromisesMore,
        // After the client's message data (before its final "."), the
        // connection is cut on both sides: the relay never takes the mail.
        DropAfterData,
        // As DropAfterData, but nothing is cut and nothing answers: the client
        // waits on a silent server.
        SilentAfterData,
        // The `param`-th DATA command over all connections (1 = first) is
        // answered "421" by the proxy, which then closes that connection.
        Reply421AtData,
    };

    FaultProxy(quint16 upstreamPort, Fault fault, int param = 0);
    ~FaultProxy();
    FaultProxy(const FaultProxy &) = delete;
    FaultProxy &operator=(const FaultProxy &) = delete;

    quint16 port() const { return m_port; }
    // How many times the fault was applied so far.
    int faultsApplied() const { return m_applied.load(); }

private:
    quint16 m_port = 0;
    QThread *m_thread = nullptr;
    std::atomic<QEventLoop *> m_loop{nullptr};
    std::atomic<int> m_applied{0};
};

} // namespace qptest
