// Confirmation by reply: with "Confirm subscriptions by reply" (or the one for
// unsubscriptions) on, a "Subscribe" that arrives by mail is answered with the
// `errorresponse` row "Confirm request" instead of acting, and the action runs
// only when a reply from the same address brings back the request's token
// (ConfirmStore). The administrator's own requests (direct mode) and imports
// are never asked. The reply's answer goes through the same loop guard and
// send path as every other answer.
//
// Members who read HTML get the request as text and HTML (multipart/
// alternative); the HTML form is made from the text and adds a link that
// writes the confirming reply. The "Sending:" log line shows the token masked.
//
// Failures: a token that is wrong, used or expired is answered with Help and
// logged; a database without the `confirmations` table is logged and nothing
// is done or sent (the request is neither confirmed nor acted on). The key
// store failing throws StoreError out of processpopmsg, as table errors do.
#include "common/builtincommands.h"
#include "common/datetimetext.h"
#include "common/mailformat.h"
#include "common/templatetags.h"
#include "engine/enginetexts.h"
#include "engine/mailengine.h"
#include "store/activitylog.h"
#include "store/confirmstore.h"
#include "store/settings.h"

#include <QUrl>

namespace qp
{

namespace
{

const QString &Src = enginetext::SourceQp;

QStringList replaced(QStringList lines, const QList<QPair<QString, QString>> &tags)
{
    for (QString &line : lines)
        for (const auto &tag : tags)
            line.replace(tag.first, tag.second, Qt::CaseSensitive);
    return lines;
}

// The HTML form of a request written as text: its paragraphs as they are
// (escaped), then a link that writes the confirming reply to the list.
QStringList requestHtml(const QStringList &text, const QString &listAddress, const QString &subject)
{
    QStringList html{QStringLiteral("<html><body>")};
    QStringList paragraph;
    auto endParagraph = [&] {
        if (!paragraph.isEmpty())
            html << QStringLiteral("<p>") + paragraph.join(QStringLiteral("<br>\r\n")) +
                        QStringLiteral("</p>");
        paragraph.clear();
    };
    for (const QString &line : text) {
        if (line.trimmed().isEmpty())
            endParagraph();
        else
            paragraph << line.toHtmlEscaped();
    }
    endParagraph();
    if (listAddress.contains(QLatin1Char('@'))) {
        const QString href = QStringLiteral("mailto:") +
                             QString::fromLatin1(QUrl::toPercentEncoding(listAddress.trimmed(), "@")) +
                             QStringLiteral("?subject=") +
                             QString::fromLatin1(QUrl::toPercentEncoding(subject));
        html << QStringLiteral("<p><a href=\"%1\">%2</a></p>")
                    .arg(href.toHtmlEscaped(),
                         QStringLiteral("Confirm by e-mail (%1)").arg(subject).toHtmlEscaped());
    }
    html << QStringLiteral("</body></html>");
    return html;
}

} // namespace

bool MailEngine::askconfirmation(IntakeRequest &req, const char *settingKey, const QString &action)
{
    if (req.directMode || req.confirmed || !m_settings.extra().flag(settingKey))
        return false;
    req.replyReady = false;
    ConfirmStore store(m_dm, m_settings.secrets());
    if (!store.exists()) {
        m_log.log(Src, enginetext::ErrorPrefix + ConfirmStore::missingText());
        return true;
    }
    const QDateTime now = m_clock.now();
    if (const auto last = store.issuedWithinDay(req.sender, now)) {
        m_log.log(Src, enginetext::confirmationThrottled(req.sender, dateTimeText(*last)));
        return true;
    }
    const QString token = store.issue(req.sender, action, now);
    errorresponse(req, QStringLiteral("Confirm request"));
    if (!req.replyReady)
        return true;
    const QList<QPair<QString, QString>> tags{
        {tag::Token, token},
        {tag::Request, action.toLower()},
        {tag::Requester, req.sender},
        {tag::RequestTime, dateTimeText(now)},
    };
    req.responseSubject = replaced(QStringList{req.responseSubject}, tags).constFirst();
    req.responseText = replaced(req.responseText, tags);
    // Members who read HTML get the request in both forms, as their other answers.
    if (userMode(req) == mailformat::Html) {
        const QString subject = subjectText(req.responseSubject);
        QStringList text = sectionText(req.responseText, subject).split(QStringLiteral("\r\n"));
        if (!text.isEmpty() && text.constLast().isEmpty())
            text.removeLast();
        req.parts << MailPart::text(QStringLiteral("text/plain"), text)
                  << MailPart::text(QStringLiteral("text/html"),
                                    requestHtml(text, m_settings.text(setting::SmtpFromAddress), subject));
    }
    // The token is the request's secret: the log line of the send shows it masked.
    m_logMask = token;
    m_log.log(Src, enginetext::askedToConfirm(req.sender, action));
    return true;
}

bool MailEngine::confirmreply(IntakeRequest &req)
{
    if (req.directMode || !(m_settings.extra().flag(ExtraSettings::ConfirmSubscribe) ||
                            m_settings.extra().flag(ExtraSettings::ConfirmUnsubscribe)))
        return false;
    const QString token = ConfirmStore::tokenInSubject(req.subject);
    if (token.isEmpty())
        return false;
    req.replyReady = false;
    ConfirmStore store(m_dm, m_settings.secrets());
    if (!store.exists()) {
        m_log.log(Src, enginetext::ErrorPrefix + ConfirmStore::missingText());
        return true;
    }
    const QDateTime now = m_clock.now();
    const auto match = store.find(req.sender, token, now);
    QString problem;
    if (!match)
        problem = QStringLiteral("no request sent to this address carries that code");
    else if (match->used)
        problem = QStringLiteral("the code was used already");
    else if (match->expired)
        problem = QStringLiteral("the code of %1 has expired").arg(dateTimeText(match->issued));
    if (!problem.isEmpty()) {
        m_log.log(Src, enginetext::confirmationRefused(req.sender, problem));
        loadcommand(req, builtin::Help);
        return true;
    }
    store.markUsed(match->id, now);
    m_log.log(Src, enginetext::confirmed(req.sender, match->action));
    req.confirmed = true;
    req.matched = true;
    req.alias = match->action;
    dispatch(req);
    return true;
}

} // namespace qp
