// Command matching over `commands` in alias order, and the built-in commands:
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

namespace qp
{

namespace
{
const QString &Src = enginetext::SourceQp;
}

void MailEngine::matchcommand(IntakeRequest &req)
{
    Table &commands = m_dm.commands();
    const QString subject = asciiUpper(req.subject);
    // One SELECT for the table (it is scanned for every message).
    commands.scan([&] {
        const QString alias = asciiUpper(commands.asString(QStringLiteral("alias")));
        if (alias.isEmpty())
            return true;
        const bool exact = commands.asBool(QStringLiteral("exactmatch"));
        if (!(exact ? subject.startsWith(alias) : subject.contains(alias)))
            return true;
        req.matched = true;
        req.alias = commands.asString(QStringLiteral("alias"));
        req.enabled = commands.asBool(QStringLiteral("enabled"));
        req.commandLevel = quint8(commands.asInt(QStringLiteral("user level")));
        req.responseText = commands.lines(QStringLiteral("response text"));
        req.responseSubject = commands.asString(QStringLiteral("subject line"));
        return false;
    });
}

void MailEngine::errorresponse(IntakeRequest &req, const QString &alias)
{
    Table &er = m_dm.errorresponse();
    if (!er.findKey(alias)) {
        m_log.log(Src, enginetext::errorResponseMissing(alias));
        req.replyReady = false;
        return;
    }
    req.responseSubject = er.asString(QStringLiteral("subject"));
    req.responseText = er.lines(QStringLiteral("body"));
    req.replyReady = true;
}

namespace
{

// The response of the `commands` row the table stands on.
void takeResponse(IntakeRequest &req, Table &commands)
{
    req.responseSubject = commands.asString(QStringLiteral("subject line"));
    req.responseText = commands.lines(QStringLiteral("response text"));
    req.replyReady = true;
}

} // namespace

// Loads the response of a `commands` row; a missing row is answered with
// "Command not available".
bool MailEngine::loadcommand(IntakeRequest &req, const QString &alias)
{
    Table &commands = m_dm.commands();
    if (!commands.findKey(alias)) {
        m_log.log(Src, enginetext::commandMissing(alias));
        errorresponse(req, QStringLiteral("Command not available"));
        return false;
    }
    takeResponse(req, commands);
    return true;
}

// As loadcommand, and the sender's level must reach the row's `user level`;
// true when the command may change the member's row.
bool MailEngine::loadlevelledcommand(IntakeRequest &req, const QString &alias)
{
    Table &commands = m_dm.commands();
    if (!commands.findKey(alias))
        return loadcommand(req, alias);
    if (!levelAllows(req.userLevel, quint8(commands.asInt(QStringLiteral("user level"))))) {
        errorresponse(req, QStringLiteral("Command not available"));
        return false;
    }
    takeResponse(req, commands);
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
        Table &commands = m_dm.commands();
        if (!a.isEmpty() && commands.findKey(a))
            takeResponse(req, commands);
        else
            errorresponse(req, QStringLiteral("Command not available"));
    }
}

// The user row the built-in commands change: the sender's in mail mode, the
// caller's choice in direct mode. Without one, nothing is changed.
static bool haveUserRow(Table &users)
{
    return users.hasCurrent() && !users.isEmpty();
}

void MailEngine::subscribe(IntakeRequest &req)
{
    Table &users = m_dm.users();
    const bool hasRow = haveUserRow(users);
    if (hasRow && users.asBool(QStringLiteral("subscribed"))) {
        errorresponse(req, QStringLiteral("Already Subscribed"));
        return;
    }
    if (!loadlevelledcommand(req, builtin::Subscribe))
        return;
    if (!hasRow)
        return;
    if (askconfirmation(req, ExtraSettings::ConfirmSubscribe, builtin::Subscribe))
        return;
    const quint8 newLevel = settingLevel(subscriptionLevelKey(true));
    users.edit();
    users.setValue(QStringLiteral("subscribed"), true);
    const int level = quint8(users.asInt(QStringLiteral("level")));
    if (const int after = levelAfterSubscription(true, level, newLevel); after != level)
        users.setValue(QStringLiteral("level"), after);
    users.setValue(QStringLiteral("mode"), m_settings.text(setting::DefaultMode));
    users.post();
    m_tally.bump(DailyStats::NewMembers);
    m_tally.membersChanged = true;
}

void MailEngine::unsubscribe(IntakeRequest &req)
{
    Table &users = m_dm.users();
    const bool hasRow = haveUserRow(users);
    if (!hasRow || !users.asBool(QStringLiteral("subscribed"))) {
        errorresponse(req, QStringLiteral("Not Subscribed"));
        return;
    }
    if (!loadlevelledcommand(req, builtin::Unsubscribe))
        return;
    if (askconfirmation(req, ExtraSettings::ConfirmUnsubscribe, builtin::Unsubscribe))
        return;
    const quint8 visitorLevel = settingLevel(subscriptionLevelKey(false));
    users.edit();
    const int level = quint8(users.asInt(QStringLiteral("level")));
    if (const int after = levelAfterSubscription(false, level, visitorLevel); after != level)
        users.setValue(QStringLiteral("level"), after);
    users.setValue(QStringLiteral("subscribed"), false);
    users.post();
    m_tally.bump(DailyStats::Unsubscriptions);
    m_tally.membersChanged = true;
}

void MailEngine::changetohtml(IntakeRequest &req)
{
    Table &users = m_dm.users();
    if (haveUserRow(users) && users.asString(QStringLiteral("mode")) == mailformat::TextOnly) {
        users.edit();
        users.setValue(QStringLiteral("mode"), mailformat::Html);
        users.post();
    }
    loadcommand(req, builtin::ChangeToHtml);
}

void MailEngine::changetotext(IntakeRequest &req)
{
    Table &users = m_dm.users();
    if (haveUserRow(users) && users.asString(QStringLiteral("mode")) == mailformat::Html) {
        users.edit();
        users.setValue(QStringLiteral("mode"), mailformat::TextOnly);
        users.post();
    }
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
