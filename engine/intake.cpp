// processpopmsg: one request to the engine, given as a value and answered
// with an IntakeOutcome. Mail mode (a PendingMessage) tracks the sender in
// `users`, counts repeated subjects and ignores senders that repeat too often;
// direct mode (a DirectRequest) answers a request the program makes itself.
#include "common/builtincommands.h"
#include "common/textutil.h"
#include "engine/addresscheck.h"
#include "engine/enginetexts.h"
#include "engine/mailengine.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/ignorelist.h"
#include "store/memberrules.h"
#include "store/settings.h"
#include "store/tabledefs.h"

#include <QRegularExpression>

namespace qp
{

namespace
{

// Refers to the shared text instead of copying it, so every log call below names one and the same
// source.
const QString &Src = enginetext::SourceQp;

// Returns the trimmed rest of the first line that starts with the name and a colon, in any letter
// case. A header that is absent and one that has no value both give an empty string, so callers
// cannot tell them apart.
QString headerValue(const QStringList &headerLines, const QString &name)
{
    const QString prefix = name + QLatin1Char(':');
    for (const QString &l : headerLines)
        if (l.startsWith(prefix, Qt::CaseInsensitive))
            return l.mid(prefix.size()).trimmed();
    return QString();
}

} // namespace

QString MailEngine::ownListId(const QString &listAddress)
{
    // The same "<label.namespace>" the broadcast's List-Id carries.
    const QString address = listAddress.trimmed();
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    // Covers an address without "@" (-1), with nothing before it (0) and with nothing after it.
    // The empty result tells the caller that the list has no usable id.
    if (at <= 0 || at + 1 >= address.size())
        return QString();
    QString label = address.left(at);
    label.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("-"));
    return QLatin1Char('<') + label + QLatin1Char('.') + address.mid(at + 1) + QLatin1Char('>');
}

// Tries its tests in order and returns the first reason found; an empty string means the mail may
// be answered. Callers decide on emptiness alone, and the text itself goes to the log.
QString MailEngine::noAutoReplyReason(const QString &sender, const QStringList &headerLines,
                                      const QString &listAddress)
{
    const QString local = sender.section(QLatin1Char('@'), 0, 0).toUpper();
    if (sender.trimmed().isEmpty() || local == QLatin1String("MAILER-DAEMON") ||
        local == QLatin1String("POSTMASTER"))
        return QStringLiteral("mailer daemon");
    if (!listAddress.trimmed().isEmpty() &&
        sender.trimmed().compare(listAddress.trimmed(), Qt::CaseInsensitive) == 0)
        return QStringLiteral("the list's own address");
    // Looks at each Return-Path line, not just the first as headerValue would. 12 is the length of
    // "Return-Path:", and inner spaces are removed so that "< >" counts as empty too.
    for (const QString &l : headerLines) {
        // "Return-Path: <>": the null reverse path of bounces and other
        // automatic mail, which must never be answered (RFC 5321 4.5.5).
        if (l.startsWith(QLatin1String("Return-Path:"), Qt::CaseInsensitive) &&
            l.mid(12).trimmed().remove(QLatin1Char(' ')) == QLatin1String("<>"))
            return QStringLiteral("empty Return-Path");
    }
    const QString autoSubmitted = headerValue(headerLines, QStringLiteral("Auto-Submitted"));
    // Only the part before the first ";" is compared, so "no; x=1" still counts as "no". Any other
    // value, such as "auto-replied", gives a reason; a missing or empty header gives none.
    if (!autoSubmitted.isEmpty() && autoSubmitted.section(QLatin1Char(';'), 0, 0)
                                            .trimmed()
                                            .compare(QLatin1String("no"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("Auto-Submitted: ") + autoSubmitted;
    // The presence of either header is enough; its value is not looked at.
    for (const char *name : {"X-Autoreply", "X-Autorespond"}) {
        const QString prefix = QString::fromLatin1(name) + QLatin1Char(':');
        for (const QString &l : headerLines)
            if (l.startsWith(prefix, Qt::CaseInsensitive))
                return QString::fromLatin1(name);
    }
    const QString precedence = headerValue(headerLines, QStringLiteral("Precedence")).toLower();
    if (precedence == QLatin1String("bulk") || precedence == QLatin1String("junk") ||
        precedence == QLatin1String("list"))
        return QStringLiteral("Precedence: ") + precedence;
    const QString listId = headerValue(headerLines, QStringLiteral("List-Id"));
    // Mail that carries this list's own id is let through, for only other lists' mail is meant
    // here. The id is searched for inside the value because a phrase may stand before it, as in
    // "News <my-list.example.com>". Without a usable id of its own, any List-Id is a reason.
    if (!listId.isEmpty()) {
        const QString own = ownListId(listAddress);
        if (own.isEmpty() || !listId.contains(own, Qt::CaseInsensitive))
            return QStringLiteral("List-Id: ") + listId;
    }
    return QString();
}

// The statistics' kind of a received request, by the command its subject matched.
DailyStats::Count MailEngine::requestKind(const IntakeRequest &req)
{
    // Tested before the alias, so a request without a match counts as unknown mail whatever its
    // alias holds.
    if (!req.matched)
        return DailyStats::UnknownMail;
    static const QList<QPair<QString, DailyStats::Count>> kinds = {
        {builtin::Subscribe, DailyStats::SubscribeRequests},
        {builtin::Unsubscribe, DailyStats::UnsubscribeRequests},
        {builtin::Get, DailyStats::GetRequests},
        {builtin::List, DailyStats::ListRequests},
        {builtin::Reply, DailyStats::ReplyRequests},
        {builtin::Help, DailyStats::HelpRequests}};
    for (const auto &k : kinds)
        if (req.alias == k.first)
            return k.second;
    // A command was matched but is none of the built-in ones in the table.
    return DailyStats::CustomRequests;
}

// A setting that does not read as a level throws EngineError instead of falling back to a default,
// which ends the request being processed.
quint8 MailEngine::settingLevel(const QString &key) const
{
    const std::optional<quint8> v = m_settings.level(key);
    if (!v)
        throw EngineError(
            QStringLiteral("The setting %1 is not a number: \"%2\"").arg(key, m_settings.text(key)));
    return *v;
}

// Gives the call its own CallState and turns it into the outcome at the end;
// the state of a call this one runs inside comes back afterwards.
class MailEngine::CallScope
{
public:
    // The engine points at a state that lives inside this object, so the scope must outlast every
    // send of its call. That is also why it cannot be copied.
    explicit CallScope(MailEngine &engine) : m_engine(engine), m_outer(engine.m_call)
    {
        m_engine.m_call = &m_state;
    }
    // Runs when an exception leaves the call too, so the engine is never left pointing at a state
    // that is gone.
    ~CallScope() { m_engine.m_call = m_outer; }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

    // The outcome of a call that ended the way `base` says, unless a send
    // failed: a failure that may pass keeps the message, a refusal ends it.
    IntakeOutcome outcome(IntakeOutcome::Kind base) const
    {
        IntakeOutcome o;
        o.sends = m_state.sends;
        // A temporary failure wins over a refusal: if one send was refused and another failed, the
        // outcome is TemporaryFailure and the message is kept for another try.
        if (m_state.failed)
            o.kind = IntakeOutcome::Kind::TemporaryFailure;
        else if (m_state.refused)
            o.kind = IntakeOutcome::Kind::RefusedForGood;
        else
            o.kind = base;
        return o;
    }

private:
    MailEngine &m_engine;
    CallState *m_outer;
    CallState m_state;
};

PendingMessage PendingMessage::fromCurrentRow(Table &incoming)
{
    PendingMessage m;
    m.row = incoming.rowId();
    m.messageId = incoming.asString(field::Uidl);
    m.sender = incoming.asString(field::From);
    m.subject = incoming.asString(field::Subject);
    m.bodyLines = incoming.lines(field::Body);
    m.headerLines = incoming.lines(field::Headers);
    // MailCheck::processOne sets the field to 1 only after this value was read, and back to 0 when
    // an abort skipped the message. A row left over from an earlier try therefore reads as a
    // repeat.
    m.firstAttempt = incoming.asInt(field::SendAttempt) == 0;
    return m;
}

// Loads the tables on first use when the caller gave none. The request owns what is loaded here,
// so the returned reference must not be used after the request is gone.
const ResponseTables &MailEngine::tables(IntakeRequest &req)
{
    if (!req.tables) {
        req.ownTables = std::make_shared<const ResponseTables>(ResponseTables::load(m_dm));
        req.tables = req.ownTables.get();
    }
    return *req.tables;
}

// The temporary tables live until the inner call has returned, which is long enough for the
// pointer the request keeps to them.
IntakeOutcome MailEngine::processpopmsg(const DirectRequest &request)
{
    return processpopmsg(request, ResponseTables::load(m_dm));
}

IntakeOutcome MailEngine::processpopmsg(const PendingMessage &message)
{
    return processpopmsg(message, ResponseTables::load(m_dm));
}

// Has none of mail mode's sender checks, repeat counting or statistics: the command is matched,
// carried out and answered at once. The member row is the one the caller named, not one looked up
// by address.
IntakeOutcome MailEngine::processpopmsg(const DirectRequest &request, const ResponseTables &tables)
{
    m_window.processEvents();
    CallScope call(*this);
    IntakeRequest req;
    req.directMode = true;
    req.tables = &tables;
    req.sender = request.address;
    req.subject = request.subject;
    req.ccText = request.ccText;
    req.bccText = request.bccText;
    req.memberRow = request.memberRow;
    matchcommand(req);
    // No member's level is read here; the request gets exactly the level its command asks for.
    req.userLevel = req.commandLevel;
    req.enabled = true;
    m_autoReply = false;
    dispatch(req);
    sendresponse(req);
    return call.outcome(IntakeOutcome::Kind::Answered);
}

IntakeOutcome MailEngine::processpopmsg(const PendingMessage &message, const ResponseTables &tables)
{
    m_window.processEvents();
    CallScope call(*this);
    // Stands after processEvents, so an abort asked for while those events ran is still seen, and
    // before anything is changed for the message.
    if (m_abortRequest)
        return call.outcome(IntakeOutcome::Kind::SkippedForAbort);
    // These are members of the engine, not of the call. They are cleared at the start as well
    // because an exception in the message before would have skipped the clearing at the end.
    m_logMask.clear();
    m_tally.clear();
    m_firstAttempt = message.firstAttempt;
    IntakeRequest req;
    req.tables = &tables;
    // intake runs to its end before outcome looks at the state, so every send it made is taken
    // into account.
    IntakeOutcome outcome = call.outcome(intake(message, req));
    outcome.tally = m_tally;
    m_tally.clear();
    return outcome;
}

// The mail-mode path; returns how it ended before the sends are taken into account.
IntakeOutcome::Kind MailEngine::intake(const PendingMessage &message, IntakeRequest &req)
{
    using Kind = IntakeOutcome::Kind;
    req.subject = message.subject;
    req.sender = message.sender;
    req.bodyLines = message.bodyLines;
    req.headerLines = message.headerLines;
    if (req.sender.isEmpty()) {
        m_log.log(enginetext::SourcePop, enginetext::InvalidMessage);
        return Kind::Ignored;
    }
    if (req.subject.isEmpty())
        req.subject = QStringLiteral("HELP");
    if (req.sender.size() > MaxAddressLength) {
        m_log.log(enginetext::SourcePop, enginetext::senderTooLong(MaxAddressLength, req.sender.left(60)));
        return Kind::Ignored;
    }
    const QString problem = addressProblem(req.sender);
    if (!problem.isEmpty()) {
        m_log.log(enginetext::SourcePop, enginetext::senderRefused(req.sender, problem));
        return Kind::Ignored;
    }
    // One spelling for an international domain, so both find the member.
    req.sender = storedAddress(req.sender);
    // A failure notice is read for its bounces, before any command is
    // matched, and never answered, kept or forwarded; its sender is no
    // member. One the reader does not know goes on as any other mail.
    if (looksLikeDeliveryNotice(req.sender, message.subject, req.headerLines)) {
        const BounceReading reading =
            readBounce(BounceInput{req.sender, message.subject, req.headerLines, req.bodyLines});
        if (reading.kind != BounceReading::Kind::None) {
            bouncenotice(req, reading);
            return Kind::NoAutomaticReply;
        }
    }
    // Comes after the bounce reading, so a failure notice is still evaluated when its sender is on
    // the ignore list.
    if (m_ignore.isIgnored(req.sender))
        return Kind::Ignored;
    const QString listAddress = m_settings.text(setting::SmtpFromAddress);
    // Ends before sender tracking, so the list never gets a member row for its own address.
    if (req.sender.compare(listAddress.trimmed(), Qt::CaseInsensitive) == 0) {
        m_log.log(Src, enginetext::noReplyToOwnAddress(req.sender));
        return Kind::NoAutomaticReply;
    }
    // Only noted here. Automatic mail is still tracked, matched and dispatched; the reason holds
    // back the reply at the end and marks the forward of unknown mail.
    req.noReplyReason = noAutoReplyReason(req.sender, req.headerLines, listAddress);

    req.matched = false;
    req.enabled = true;
    req.replyReady = false;
    req.commandLevel = 1;
    matchcommand(req);

    // Sender tracking: the sender's row, found or added, is the request's member row.
    Table &users = m_dm.users();
    const QDateTime now = m_clock.now();
    // A sender found leaves the cursor on its row, which the reads and the edit below rely on.
    if (users.findKey(req.sender)) {
        quint8 r = quint8(users.asInt(field::Repeats));
        if (asciiUpper(req.subject) != asciiUpper(users.asString(field::LastCommand))) {
            r = 0;
        } else {
            // REPLY and GET may be repeated freely. For other commands only a first attempt
            // counts: an earlier try of the same row has already stored this subject, and a retry
            // would otherwise count as a repeat of itself.
            const QString a = asciiUpper(req.alias);
            if (a == QLatin1String("REPLY") || a == QLatin1String("GET"))
                r = 0;
            else if (m_firstAttempt)
                r = quint8(r + 1);
            else
                r = 0;
        }
        // With a maximum of 3, the first mail stores 0 and the next three with the same subject
        // give 1, 2 and 3, so the fourth mail puts its sender on the ignore list. Clearing
        // `matched` keeps its command from running, while the error response may still go out
        // below.
        if (r >= m_settings.value(setting::MaxRepeats)) {
            m_ignore.addFromEngine(req.sender);
            errorresponse(req, QStringLiteral("Ignored"));
            req.ignored = true;
            req.matched = false;
        }
        users.edit();
        users.setValue(field::LastRecdDate, now);
        users.setValue(field::LastCommand, req.subject);
        users.setValue(field::Repeats, int(r));
        users.post();
        req.userLevel = quint8(users.asInt(field::Level));
        req.memberRow = users.rowId();
    } else {
        // Read before the row is appended, so a bad setting throws without leaving a half-filled
        // row behind.
        const quint8 visitorLevel = settingLevel(setting::DefaultVisitorLevel);
        users.append();
        users.setValue(field::Email, req.sender);
        users.setValue(field::LastRecdDate, now);
        users.setValue(field::FirstRecdDate, now);
        users.setValue(field::LastCommand, req.subject);
        users.setValue(field::Mode, m_settings.text(setting::DefaultMode));
        users.setValue(field::Repeats, 0);
        users.setValue(field::Subscribed, false);
        users.setValue(field::Level, int(visitorLevel));
        users.post();
        req.userLevel = quint8(users.asInt(field::Level));
        req.memberRow = users.rowId();
        m_tally.membersChanged = true;
    }

    // A reply carrying a confirmation token is that, whatever commands its
    // subject also names.
    const bool tokenReply = !req.ignored && confirmreply(req);
    if (tokenReply)
        req.matched = false;

    if (!req.ignored && !tokenReply)
        m_tally.bump(requestKind(req));

    // The flag belongs to the engine and must be cleared on both ways out, or it would still hold
    // for the next message's forward.
    if (!req.matched && !req.ignored && !tokenReply) {
        m_autoForward = !req.noReplyReason.isEmpty();
        try {
            unknownmail(req);
        } catch (...) {
            m_autoForward = false;
            throw;
        }
        m_autoForward = false;
    }

    if (req.matched) {
        // A level that is too low turns the command into an error response; nothing is dispatched.
        if (!levelAllows(req.userLevel, req.commandLevel))
            req.enabled = false;
        if (req.enabled)
            dispatch(req);
        else
            errorresponse(req, QStringLiteral("Command not available"));
    }

    if (req.replyReady) {
        // By now the command has been carried out; only its reply is withheld, and the log says
        // why.
        if (!req.noReplyReason.isEmpty()) {
            m_log.log(Src, enginetext::noAutomaticReply(req.sender, req.noReplyReason));
            return req.ignored ? Kind::Ignored : Kind::NoAutomaticReply;
        }
        // Set around this one send only, since direct requests share the flag and clear it for
        // themselves.
        m_autoReply = true;
        sendresponse(req);
        m_autoReply = false;
    }
    return req.ignored ? Kind::Ignored : Kind::Answered;
}

} // namespace qp
