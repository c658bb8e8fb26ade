// Unknown mail: a subject that matches no command. Kept for the administrator,
// answered with the Help text and/or forwarded, as the settings say, in that order.
// Also the other mail the program sends its administrator: forwarded member
// mail, which the administrator's Reply answers straight to the member, and
// notices of its own. Failures end like any failed send (logged, flag set).
// A message given up on after "Give up after" days is kept here too.
#include "common/builtincommands.h"
#include "engine/enginetexts.h"
#include "engine/mailengine.h"
#include "engine/mimebuilder.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/settings.h"
#include "store/tabledefs.h"

namespace qp
{

void MailEngine::unknownmail(IntakeRequest &req)
{
    if (m_settings.checked(setting::KeepUnknowns)) {
        Table &email = m_dm.email();
        email.append();
        email.setValue(field::From, req.sender);
        email.setValue(field::MailSubject, req.subject);
        email.setLines(field::Body, req.bodyLines);
        email.setLines(field::Headers, req.headerLines);
        email.setValue(field::DateReceived, m_clock.now());
        email.setValue(field::Read, false);
        email.setValue(field::Replied, false);
        email.setValue(field::Uidl, QString());
        email.setValue(field::ReplyTo, QString());
        email.post();
    }
    if (m_settings.checked(setting::SendHelp)) {
        req.alias = builtin::Help;
        req.matched = true;
    }
    if (m_settings.checked(setting::ForwardUnknowns)) {
        const QString subject = QStringLiteral("[Unknown Fwd from ") + m_settings.text(setting::BlogName) +
                                QStringLiteral(": ") + req.subject + QLatin1Char(']');
        forwardtoadministrator(subject, req.bodyLines, QStringLiteral("Forwarding: ") + subject, req.sender);
    }
}

// Sends a received message's body, as it is, to `forwardtoedit.Text`. No tags
// are replaced. Reply-To is the member who wrote it, so the administrator's
// Reply reaches them and not the list's own mailbox (where it would be unknown
// mail again). A failure is logged and sets the send-failure flag.
SendResult MailEngine::forwardtoadministrator(const QString &subject, const QStringList &body,
                                              const QString &logLine, const QString &originalSender)
{
    smtpinitialize();
    MailMessage message;
    try {
        message = listmessage();
        message.to = parseAddressList(m_settings.text(setting::ForwardTo));
        message.subject = subject;
        message.body = body;
        // The sender as the intake read it: one address, or no Reply-To change.
        const MailAddressList sender = parseAddressList(originalSender);
        if (sender.size() == 1 && sender.first().address.contains(QLatin1Char('@')))
            message.replyTo = MailAddressList{MailAddress{QString(), sender.first().address}};
        message.setHeader("Auto-Submitted", QStringLiteral("auto-forwarded"));
        m_log.log(enginetext::SourceQp, logLine);
    } catch (const std::exception &e) {
        const SendResult failed = SendResult::temporary(QString::fromStdString(e.what()));
        finishSend(failed);
        return failed;
    }
    return sendmessage(std::move(message));
}

MailEngine::GivenUp MailEngine::keepgivenup(const PendingMessage &message, const QString &reason)
{
    GivenUp done;
    if (m_settings.checked(setting::ForwardUnknowns)) {
        const QString subject = QStringLiteral("[Unknown Fwd from ") + m_settings.text(setting::BlogName) +
                                QStringLiteral(": ") + message.subject + QLatin1Char(']');
        done.forwarded = forwardtoadministrator(subject, message.bodyLines,
                                                QStringLiteral("Forwarding: ") + subject, message.sender)
                             .sent();
    }
    if (!m_settings.checked(setting::KeepUnknowns) && done.forwarded)
        return done;
    // One header line: a reason made of a server's reply loses its line breaks.
    QString oneLine = reason;
    for (QChar &c : oneLine)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            c = QLatin1Char(' ');
    QStringList headers = message.headerLines;
    headers.prepend(QString::fromLatin1(GivenUpHeader) + QStringLiteral(": ") + oneLine.simplified());
    Table &email = m_dm.email();
    email.append();
    email.setValue(field::From, message.sender);
    email.setValue(field::MailSubject, message.subject);
    email.setLines(field::Body, message.bodyLines);
    email.setLines(field::Headers, headers);
    email.setValue(field::DateReceived, m_clock.now());
    email.setValue(field::Read, false);
    email.setValue(field::Replied, false);
    email.setValue(field::Uidl, QString());
    email.setValue(field::ReplyTo, QString());
    email.post();
    done.kept = true;
    return done;
}

SendResult MailEngine::noticetoadministrator(const QString &subject, const QStringList &body)
{
    smtpinitialize();
    MailMessage message;
    try {
        message = listmessage();
        message.to = parseAddressList(m_settings.text(setting::ForwardTo));
        message.subject = subject;
        message.body = body;
        message.setHeader("Auto-Submitted", QStringLiteral("auto-generated"));
    } catch (const std::exception &e) {
        const SendResult failed = SendResult::temporary(QString::fromStdString(e.what()));
        finishSend(failed);
        return failed;
    }
    return sendmessage(std::move(message));
}

} // namespace qp
