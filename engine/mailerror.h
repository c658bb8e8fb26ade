// MailError: the one error type of the POP3 and SMTP clients. Its text is what
// the engine logs after "ERROR: ": a server's reply line, a socket or TLS error
// text, or a time-out. The clients throw it; the engine catches it around the
// POP3 exchange and around each send.
#pragma once

#include <QString>

#include <stdexcept>

namespace qp
{

class MailError : public std::runtime_error
{
public:
    explicit MailError(const QString &message) : std::runtime_error(message.toStdString()), m_message(message)
    {
    }

    QString message() const { return m_message; }

private:
    QString m_message;
};

} // namespace qp
