// MailError: the one error type of the POP3 and SMTP clients. Its text is what
// the engine logs after "ERROR: ": a server's reply line, a socket or TLS error
// text, or a time-out. The clients throw it; the engine catches it around the
// POP3 exchange and around each send.
#pragma once

#include "common/error.h"

#include <QString>

#include <stdexcept>

namespace qp
{

class MailError : public Error
{
public:
    using Error::Error;
};

} // namespace qp
