// SendResult: what became of one message handed to the SMTP server, per
// recipient. Sending returns it instead of a flag to be read afterwards, so
// the callers (the mail check, the broadcast) can tell a refusal that will
// never change (5xx) from one worth another try (4xx, no connection, time-out,
// TLS or login failure) and know which recipients have the message.
//
// Permanent: a 5xx reply to MAIL FROM, to every RCPT TO, or to the end of
// DATA. Temporary: everything else that kept the message from going out.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qp
{

struct SmtpRefusal {
    QString address;
    QString reply; // the server's reply as it wrote it
    bool permanent = false;
};

struct SendResult {
    enum class Outcome { Sent, Permanent, Temporary };
    Outcome outcome = Outcome::Temporary;
    // Recipients the server took (all of them once the message is Sent).
    QStringList accepted;
    // Recipients refused at RCPT TO, in the order sent.
    QList<SmtpRefusal> refused;
    // Why the whole message did not go; empty when it was sent, and when it
    // failed only because every recipient was refused (refused says why).
    QString error;

    bool sent() const { return outcome == Outcome::Sent; }
    bool permanentFailure() const { return outcome == Outcome::Permanent; }
    bool temporaryFailure() const { return outcome == Outcome::Temporary; }

    static SendResult temporary(const QString &why)
    {
        SendResult r;
        r.outcome = Outcome::Temporary;
        r.error = why;
        return r;
    }
};

} // namespace qp
