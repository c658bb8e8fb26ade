// MailMessage: one outgoing message as a value. Composition makes it
// (MailEngine::composeresponse, the composer window), MailEngine::sendmessage
// takes it; nothing holds it between sends. Plain data; mimebuilder.h turns
// it into the bytes sent, with every header value from outside encoded by GMime.
//
// Shapes produced:
//  - no parts: one text/plain body made of `body`;
//  - two text parts, no attachment: multipart/alternative (text/plain, text/html);
//  - attachments: multipart/mixed whose first part is the alternative (when
//    there are text parts) or `body` as text/plain, then one base64
//    application/octet-stream part per attachment, disposition attachment
//    with the file's name.
#pragma once

#include "common/version.h"
#include "engine/mailaddress.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

namespace qp
{

struct MailPart {
    enum class Kind { Text, Attachment };
    Kind kind = Kind::Text;
    QString contentType; // "text/plain" or "text/html" for text parts
    QStringList lines;   // text parts
    QString fileName;    // attachments: path of a file read when the message is built

    static MailPart text(const QString &contentType, const QStringList &lines)
    {
        return MailPart{Kind::Text, contentType, lines, QString()};
    }
    static MailPart attachment(const QString &path)
    {
        return MailPart{Kind::Attachment, QString(), {}, path};
    }
};

struct MailMessage {
    MailAddress from;
    MailAddressList replyTo;
    MailAddressList to;
    // Written as To: in place of `to` when not empty; `to` then reaches the
    // envelope only. A broadcast batch shows the list here, never a member.
    MailAddressList shownTo;
    MailAddressList cc;
    MailAddressList bcc; // envelope only, never written into the headers
    QString subject;
    QStringList body;
    QList<MailPart> parts;
    // Extra headers set by the program itself (never from outside text as a
    // name): "Auto-Submitted", "List-Id", "Precedence", ...
    QList<QPair<QByteArray, QString>> extraHeaders;
    // The Message-ID (without angle brackets) the message goes with; empty:
    // buildMime makes one. Sending fills it in, so the sent mail can be
    // remembered by it (store/sentmailstore.h).
    QString messageId;

    void setHeader(const QByteArray &name, const QString &value)
    {
        for (auto &h : extraHeaders)
            if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
                h.second = value;
                return;
            }
        extraHeaders.append({name, value});
    }
};

// The value of the X-Mailer header of every message.
inline constexpr const char *MailerName = qp::version::ProgramRelease;

} // namespace qp
