// Command matching over the `commands` rows of the request's ResponseTables
// (in the table's order), and the built-in commands:
// Subscribe, Unsubscribe, Change to HTML, Change to text, Get, List, Reply.
// Required rows that are missing are logged and answered with nothing rather
// than with the text of whatever row the table happened to stand on.
#include "common/builtincommands.h"
#include "common/mailformat.h"
#include "common/textutil.h"
#include "engine/enginetexts.h"
#include "engine/mailengine.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/memberrules.h"
#include "store/settings.h"
#include "store/tabledefs.h"

namespace qp
{

namespace
{
const QString &Src = enginetext::SourceQp;
}

void MailEngine::matchcommand(IntakeRequest &req)
{
    const QString subject = asciiUpper(req.subject);
    for (const CommandRow &c : tables(req).commands()) {
        const QString alias = asciiUpper(c.alias);
        if (alias.isEmpty())
            continue;
        if (!(c.exactMatch ? subject.startsWith(alias) : subject.contains(alias)))
            continue;
        req.matched = true;
        req.alias = c.alias;
        req.enabled = c.enabled;
        req.commandLevel = c.userLevel();
        req.responseText = c.responseText;
        req.responseSubject = c.subjectLine;
        return;
    }
}

void MailEngine::errorresponse(IntakeRequest &req, const QString &alias)
{
    const ErrorResponseRow *er = tables(req).errorResponse(alias);
    if (!er) {
        m_log.log(Src, enginetext::errorResponseMissing(alias));
        req.replyReady = false;
        return;
    }
    req.responseSubject = er->subject;
    req.responseText = er->body;
    req.replyReady = true;
}

namespace
{

// The response of a `commands` row.
void takeResponse(IntakeRequest &req, const CommandRow &command)
{
    req.responseSubject = command.subjectLine;
    req.responseText = command.responseText;
    req.replyReady = true;
}

} // namespace

// Loads the response of a `commands` row; a missing row is answered with
// "Command not available".
bool MailEngine::loadcommand(IntakeRequest &req, const QString &alias)
{
    const CommandRow *command = tables(req).command(alias);
    if (!command) {
        m_log.log(Src, enginetext::commandMissing(alias));
        errorresponse(req, QStringLiteral("Command not available"));
        return false;
    }
    takeResponse(req, *command);
    return true;
}

// As loadcommand, and the sender's level must reach the row's `user level`;
// true when the command may change the member's row.
bool MailEngine::loadlevelledcommand(IntakeRequest &req, const QString &alias)
{
    const CommandRow *command = tables(req).command(alias);
    if (!command)
        return loadcommand(req, alias);
    if (!levelAllows(req.userLevel, command->userLevel())) {
        errorresponse(req, QStringLiteral("Command not available"));
        return false;
    }
    takeResponse(req, *command);
    return true;
}

void MailEngine::dispatch(IntakeRequest &req)
{
    const QString &a = req.alias;
    if (a == builtin::Unsubscribe)
        unsubscribe(req);
    else if (a == builtin::Subscribe)
        subscribe(req);
    else if (a == builtin::ChangeToHtml)
        changetohtml(req);
    else if (a == builtin::ChangeToText)
        changetotext(req);
    else if (a == builtin::Get)
        getreply(req);
    else if (a == builtin::List)
        listcommand(req);
    else if (a == builtin::Reply)
        replycommand(req);
    else {
        const CommandRow *command = a.isEmpty() ? nullptr : tables(req).command(a);
        if (command)
            takeResponse(req, *command);
        else
            errorresponse(req, QStringLiteral("Command not available"));
    }
}

// The built-in commands change the requester's own row, named by the
// request (the sender's in mail mode, the caller's choice in direct mode),
// by its id: where the table's cursor stands plays no part. Without a row,
// nothing is changed.

void MailEngine::subscribe(IntakeRequest &req)
{
    Table &users = m_dm.users();
    const std::optional<Table::Row> member = users.row(req.memberRow);
    if (member && member->asBool(field::Subscribed)) {
        errorresponse(req, QStringLiteral("Already Subscribed"));
        return;
    }
    if (!loadlevelledcommand(req, builtin::Subscribe))
        return;
    if (!member)
        return;
    if (askconfirmation(req, ExtraSettings::ConfirmSubscribe, builtin::Subscribe))
        return;
    const quint8 newLevel = settingLevel(subscriptionLevelKey(true));
    QList<QPair<QString, QVariant>> change{{field::Subscribed, true}};
    const int level = quint8(member->asInt(field::Level));
    if (const int after = levelAfterSubscription(true, level, newLevel); after != level)
        change.append({field::Level, after});
    change.append({field::Mode, m_settings.text(setting::DefaultMode)});
    if (!users.changeRow(req.memberRow, change))
        return;
    m_tally.bump(DailyStats::NewMembers);
    m_tally.membersChanged = true;
}

void MailEngine::unsubscribe(IntakeRequest &req)
{
    Table &users = m_dm.users();
    const std::optional<Table::Row> member = users.row(req.memberRow);
    if (!member || !member->asBool(field::Subscribed)) {
        errorresponse(req, QStringLiteral("Not Subscribed"));
        return;
    }
    if (!loadlevelledcommand(req, builtin::Unsubscribe))
        return;
    if (askconfirmation(req, ExtraSettings::ConfirmUnsubscribe, builtin::Unsubscribe))
        return;
    const quint8 visitorLevel = settingLevel(subscriptionLevelKey(false));
    QList<QPair<QString, QVariant>> change;
    const int level = quint8(member->asInt(field::Level));
    if (const int after = levelAfterSubscription(false, level, visitorLevel); after != level)
        change.append({field::Level, after});
    change.append({field::Subscribed, false});
    if (!users.changeRow(req.memberRow, change))
        return;
    m_tally.bump(DailyStats::Unsubscriptions);
    m_tally.membersChanged = true;
}

// The member's format becomes `to` when it is `from`.
void MailEngine::changeformat(const IntakeRequest &req, const QString &from, const QString &to)
{
    Table &users = m_dm.users();
    const std::optional<Table::Row> member = users.row(req.memberRow);
    if (member && member->asString(field::Mode) == from)
        users.changeRow(req.memberRow, field::Mode, to);
}

void MailEngine::changetohtml(IntakeRequest &req)
{
    changeformat(req, mailformat::TextOnly, mailformat::Html);
    loadcommand(req, builtin::ChangeToHtml);
}

void MailEngine::changetotext(IntakeRequest &req)
{
    changeformat(req, mailformat::Html, mailformat::TextOnly);
    loadcommand(req, builtin::ChangeToTextRow);
}

void MailEngine::listcommand(IntakeRequest &req)
{
    if (loadcommand(req, builtin::List))
        expandgetlist(req);
}

void MailEngine::replycommand(IntakeRequest &req)
{
    const bool haveAck = loadcommand(req, builtin::Reply);
    forwardtoadministrator(QStringLiteral("[REPLY from ") + req.sender + QLatin1Char(']'), req.bodyLines,
                           QStringLiteral("Sent [REPLY to ") + req.sender + QLatin1Char(']'), req.sender);
    req.replyReady = haveAck || req.replyReady;
}

} // namespace qp
