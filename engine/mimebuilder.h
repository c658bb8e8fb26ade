// Turns the outgoing MailMessage into the RFC 5322 bytes handed to SMTP DATA,
// and parses address texts into MailAddress lists. Every header value passes
// through GMime's encoders, so text from received mail (a subject holding CR/LF,
// a non-ASCII name) can never add a header or break the message structure.
// Fails with MailBuildError when an attachment file cannot be read; the text
// names the file and the reason and goes into the log after "ERROR: ".
#pragma once

#include "common/error.h"
#include "engine/mailmessage.h"

#include <QByteArray>
#include <QDateTime>
#include <QStringList>

#include <stdexcept>

namespace qp
{

class MailBuildError : public Error
{
public:
    using Error::Error;
    QString text() const { return message(); }
};

// The whole message, CRLF line ends, ready for DATA (dot-stuffing is the SMTP
// client's job). `date` becomes the Date header. Bcc never appears; `shownTo`,
// when set, is the To header and `to` stays in the envelope.
// Throws MailBuildError.
QByteArray buildMime(const MailMessage &m, const QDateTime &date);

// A new Message-ID (without angle brackets) in the domain of the From address.
QString newMessageId(const QString &fromAddress);

// The RCPT TO addresses: To, then CC, then BCC, in list order.
QStringList envelopeRecipients(const MailMessage &m);

// "Ann <a@x>, b@y" -> {("Ann", "a@x"), ("", "b@y")}; groups are flattened to
// their members; an empty or blank text gives an empty list.
MailAddressList parseAddressList(const QString &text);

} // namespace qp
