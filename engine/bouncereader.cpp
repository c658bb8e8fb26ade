// The bounce reader (see bouncereader.h): the recognisers' table and the two
// ways a row reads a notice, the report fields of RFC 3464 and the plain text.
#include "engine/bouncereader.h"

#include "engine/addresscheck.h"

#include <QRegularExpression>

namespace qp
{

namespace
{

using Kind = BounceReading::Kind;

constexpr int MaxDiagnosticLength = 300;
// The text notices name the failure near their top: the text rows read this
// many lines at most (a long returned copy, or a forged notice made long to
// be slow, is not searched to its end).
constexpr qsizetype MaxTextLines = 1000;
constexpr int MaxDiagnosticLines = 4;

QRegularExpression re(const char *pattern)
{
    return QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::CaseInsensitiveOption |
                                                              QRegularExpression::MultilineOption);
}

// One line, blanks folded, cut to a length a log line and a grid cell can take.
QString oneLine(const QString &text)
{
    QString s = text.simplified();
    if (s.size() > MaxDiagnosticLength)
        s = s.left(MaxDiagnosticLength - 3) + QStringLiteral("...");
    return s;
}

// A token as an address in the stored form, or empty: angle brackets,
// quotes and trailing punctuation removed, then the one address test.
QString addressFrom(QString token)
{
    token = token.trimmed();
    while (!token.isEmpty() && QStringLiteral("<\"'(").contains(token.front()))
        token.remove(0, 1);
    while (!token.isEmpty() && QStringLiteral(">\"'):;,.").contains(token.back()))
        token.chop(1);
    if (!token.contains(QLatin1Char('@')) || !addressProblem(token).isEmpty())
        return QString();
    return storedAddress(token);
}

void addUnique(QStringList &list, const QString &value)
{
    if (value.isEmpty())
        return;
    for (const QString &v : std::as_const(list))
        if (v.compare(value, Qt::CaseInsensitive) == 0)
            return;
    list.append(value);
}

// The class of a status or reply code: '2', '4', '5', or 0 without one.
char codeClass(const QString &code)
{
    return code.isEmpty() ? 0 : char(code.front().toLatin1());
}

// --- RFC 3464 -------------------------------------------------------------

struct Field {
    QString name; // lower case
    QString value;
};
using FieldGroup = QList<Field>;

// The body's "Name: value" groups, separated by blank lines; folded values
// are joined. Lines that are no field end nothing but are skipped.
QList<FieldGroup> fieldGroups(const QStringList &lines)
{
    static const QRegularExpression field(QStringLiteral("^([A-Za-z][A-Za-z0-9-]*)[ \\t]*:[ \\t]*(.*)$"));
    QList<FieldGroup> groups;
    FieldGroup current;
    for (const QString &line : lines) {
        if (line.trimmed().isEmpty()) {
            if (!current.isEmpty())
                groups.append(current);
            current.clear();
            continue;
        }
        if ((line.front() == u' ' || line.front() == u'\t') && !current.isEmpty()) {
            current.last().value += QLatin1Char(' ') + line.trimmed();
            continue;
        }
        const QRegularExpressionMatch m = field.match(line);
        if (m.hasMatch())
            current.append(Field{m.captured(1).toLower(), m.captured(2).trimmed()});
    }
    if (!current.isEmpty())
        groups.append(current);
    return groups;
}

QString fieldValue(const FieldGroup &g, const char *name)
{
    for (const Field &f : g)
        if (f.name == QLatin1String(name))
            return f.value;
    return QString();
}

// "rfc822; ann@example.org" (or "utf-8; ...", or a bare address): the address;
// empty for an x400 or local form, which names no mailbox.
QString recipientAddress(const QString &value)
{
    QString type, address = value;
    if (const qsizetype semi = value.indexOf(QLatin1Char(';')); semi >= 0) {
        type = value.left(semi).trimmed().toLower();
        address = value.mid(semi + 1).trimmed();
    }
    if (!type.isEmpty() && type != QLatin1String("rfc822") && type != QLatin1String("utf-8"))
        return QString();
    return addressFrom(address.section(QLatin1Char(' '), 0, 0));
}

BounceReading readReport(const BounceInput &in)
{
    struct Recipient {
        QStringList addresses;
        Kind kind = Kind::NotBounce;
        QString status;
        QString diagnostic;
    };
    QList<Recipient> recipients;
    for (const FieldGroup &g : fieldGroups(in.bodyLines)) {
        const QString final = fieldValue(g, "final-recipient");
        const QString original = fieldValue(g, "original-recipient");
        const QString actual = fieldValue(g, "x-actual-recipient");
        const QString action = fieldValue(g, "action").section(QLatin1Char(' '), 0, 0).toLower();
        const QString statusField = fieldValue(g, "status");
        if ((final.isEmpty() && original.isEmpty() && actual.isEmpty()) ||
            (action.isEmpty() && statusField.isEmpty()))
            continue;
        Recipient r;
        for (const QString &v : {final, original, actual})
            addUnique(r.addresses, recipientAddress(v));
        r.status = statusCodeIn(statusField);
        QString diagnostic = fieldValue(g, "diagnostic-code");
        if (const qsizetype semi = diagnostic.indexOf(QLatin1Char(';')); semi >= 0 && semi < 10)
            diagnostic = diagnostic.mid(semi + 1); // "smtp; 550 ..."
        r.diagnostic = oneLine(diagnostic.isEmpty() ? statusField : diagnostic);
        if (r.status.isEmpty())
            r.status = statusCodeIn(diagnostic);
        const char cls = codeClass(r.status);
        if (action == QLatin1String("failed") || action == QLatin1String("failure"))
            r.kind = cls == '4' ? Kind::Temporary : Kind::Permanent;
        else if (action == QLatin1String("delayed"))
            r.kind = Kind::Temporary;
        else if (action.isEmpty())
            r.kind = cls == '5' ? Kind::Permanent : (cls == '4' ? Kind::Temporary : Kind::NotBounce);
        else
            r.kind = Kind::NotBounce; // delivered, relayed, expanded
        recipients.append(r);
    }
    BounceReading out;
    if (recipients.isEmpty())
        return out;
    out.format = QStringLiteral("RFC 3464 report");
    for (const Kind k : {Kind::Permanent, Kind::Temporary, Kind::NotBounce}) {
        for (const Recipient &r : std::as_const(recipients)) {
            if (r.kind != k)
                continue;
            if (out.kind == Kind::None) {
                out.kind = k;
                out.status = r.status;
                out.diagnostic = r.diagnostic;
            }
            for (const QString &a : r.addresses)
                addUnique(out.addresses, a);
        }
        if (out.kind != Kind::None)
            break;
    }
    return out;
}

// --- plain-text notices -----------------------------------------------------

// One text format. The notice's text is its subject line ("Subject: ...")
// followed by its body lines.
struct TextFormat {
    const char *name;
    // Found anywhere in the text: this row reads the notice.
    const char *signature;
    // Found anywhere: the notice is only a warning (null: never).
    const char *warning;
    // Found anywhere: the notice reports success, not a failure (null: never).
    const char *success;
    // The line after which (from the match on) the failed addresses stand;
    // null: from the top.
    const char *start;
    // A line that ends that stretch; null: the copy of the returned message,
    // or the end.
    const char *stop;
    // A line naming a failed address: group "addr" (or "addr2"), and
    // optionally "diag"; lines after it up to a blank line add to the diagnostic.
    const char *address;
    // Over the whole text, group "diag" (or "diag2"): the reason when the address lines
    // carry none (null: the lines after each address).
    const char *diagnostic;
    // The phrase alone says too little: without an address it is no notice.
    bool needsAddress = false;
};

// Where the copy of the returned message begins in the notices that quote it
// inline; nothing after it names a failed address.
const char *const CopyMarker =
    "^\\s*(-{2,}.*(copy of the message|original message|original headers|returned message|message follows)|"
    "(possibly truncated )?original message follows|--- Below this line is a copy of the message|"
    "Return-Path:|Received:)";

// A line that is a failed address and nothing else (brackets and a colon allowed).
#define SOLE_ADDRESS "^\\s*<?(?<addr>[^\\s<>\"()]+@[^\\s<>\"():]+)>?:?\\s*$"

const TextFormat TextFormats[] = {
    {"Postfix", "This is the (Postfix program|mail system) at host",
     "THIS IS A WARNING ONLY|still being retried|will be retried", nullptr, nullptr, nullptr,
     "^<(?<addr>[^<>\\s]+@[^<>\\s]+)>(\\s*\\(expanded from [^)]*\\))?:\\s*(?<diag>.*)$", nullptr},
    {"Exim", "This message was created automatically by mail delivery software",
     "has not yet been delivered|Delivery attempts will continue|this warning may be repeated", nullptr,
     "address\\(es\\) failed|could not be delivered to one or more of its|has not yet been delivered to",
     "^\\s*-{3,}|^\\s*Reporting-MTA:", SOLE_ADDRESS, nullptr},
    {"qmail", "This is the qmail-send program|I'm afraid I wasn't able to deliver your message",
     "This is a temporary error|I'm still trying", nullptr, nullptr, nullptr,
     "^<(?<addr>[^<>\\s]+@[^<>\\s]+)>:\\s*(?<diag>.*)$", nullptr},
    {"Yahoo", "unable to deliver (your )?message to the following address", "temporarily deferred", nullptr,
     nullptr, nullptr, "^<(?<addr>[^<>\\s]+@[^<>\\s]+)>:\\s*(?<diag>.*)$", nullptr},
    {"Sendmail",
     "The following addresses (had|have) (permanent fatal errors|transient non-fatal errors|delivery "
     "notifications)|Transcript of session follows",
     "transient non-fatal errors|THIS IS A WARNING MESSAGE ONLY|Will keep trying|still undelivered after|"
     "could not send message for past",
     nullptr, "The following addresses (had|have)", "Transcript of session follows|^\\s*-{3,}",
     "^\\s*<?(?<addr>[^\\s<>\"()]+@[^\\s<>\"():]+)>?:?(\\s+\\((?<diag>[^)]*)\\))?\\s*$", nullptr},
    {"Microsoft Exchange",
     "did not reach the following recipient|did not reach some or all of the intended recipients", nullptr,
     nullptr, "did not reach (the following|some or all)", nullptr,
     "^\\s*<?(?<addr>[^\\s<>\"()]+@[^\\s<>\"():]+)>?(\\s+on\\s+.*)?$", nullptr},
    {"Microsoft Exchange SMTP service", "This is an automatically generated Delivery Status Notification",
     "has been delayed|THIS IS A WARNING MESSAGE ONLY|will (continue to )?retry",
     "Delivery to the following recipients? (succeeded|was complete)|delivery notification was not sent by "
     "the destination|(has been|successfully) relayed",
     "Delivery to the following recipients?|following recipients", nullptr, SOLE_ADDRESS, nullptr},
    {"Novell GroupWise", "was undeliverable to the following|Message status - undeliverable",
     "Message status - delayed", nullptr, "undeliverable to the following", nullptr,
     "^\\s*<?(?<addr>[^\\s<>\"()]+@[^\\s<>\"():]+)>?\\s*(\\((?<diag>[^)]*)\\))?\\s*$", nullptr},
    {"Lotus Notes", "^Subject: DELIVERY (FAILURE|DELAYED)|was not delivered to:", "DELIVERY DELAYED", nullptr,
     "was not delivered to:", "^\\s*because:", SOLE_ADDRESS, "because:\\s*\\n(\\s*\\n)*\\s*(?<diag>[^\\n]+)"},
    {"Netscape/iPlanet",
     "This Message was undeliverable due to the following reason|Each of the following recipients was "
     "rejected by a remote mail server|The following recipients did not receive this message",
     "temporarily over quota|will be retried", nullptr, nullptr, nullptr,
     "^\\s*(Recipient:\\s*)?<(?<addr>[^<>\\s]+@[^<>\\s]+)>\\s*$",
     "^\\s*Reason:[ \\t]*(?<diag>[^\\n]+)|following reason:\\s*(?<diag2>[^\\n]+)(?![\\s\\S]*^\\s*Reason:)"},
    {"SMTP32/IMail",
     "^(Delivery failed \\d+ attempts?|unknown user|Invalid final delivery userid|User mailbox exceeds "
     "allowed size)\\s*:",
     "User mailbox exceeds allowed size", nullptr, nullptr, nullptr,
     "^(Delivery failed \\d+ attempts?|unknown user|Invalid final delivery userid|User mailbox exceeds "
     "allowed size|RCPT TO)\\s*:\\s*[<\"']?(?<addr>[^\\s<>\"']+@[^\\s<>\"']+?)[>\"']?\\s*$",
     "^(?<diag>(Delivery failed \\d+ attempts?|unknown user|Invalid final delivery userid|User mailbox "
     "exceeds allowed size)[^\\n]*)"},
    {"Provider notice",
     "unable to deliver your message to \\S+@\\S+ for the following reason|Your mail to the following "
     "recipients could not be delivered",
     "over quota|try again later", nullptr, nullptr, nullptr,
     "(deliver your message to <?(?<addr>[^\\s<>]+@[^\\s<>]+?)>? for the following reason:?\\s*$)|"
     "(^\\s+<?(?<addr2>[^\\s<>\"()]+@[^\\s<>\"():]+)>?\\s*$)",
     "following reason:?\\s*\\n(\\s*\\n)*\\s*(?<diag>[^\\n]+)"},
    // The simple notices: a fixed phrase, then the failed address on the same
    // line after it or on the lines that follow.
    {"Simple notice",
     "The following (addresses|recipients?)( had permanent fatal errors| could not be (reached|delivered))|"
     "could not be delivered to|Delivery has failed to these recipients|message could not be delivered to "
     "the following|undeliverable to the following|permanent(ly)? (error|failure)",
     "temporar(y|ily)|will (be )?retr(y|ied)|delayed|mailbox is full|try (again|resending).* later", nullptr,
     "The following (addresses|recipients?)|could not be delivered to|Delivery has failed to these "
     "recipients|message could not be delivered to the following|undeliverable to the following|"
     "permanent(ly)? (error|failure)",
     nullptr, "^[\\s:]*<?(?<addr>[^\\s<>\"()]+@[^\\s<>\"():]+)>?[:.]?(\\s+(?<diag>.*))?$", nullptr, true},
    // A reply line naming the address and saying it is unknown.
    {"Unknown user reply",
     "(User unknown|No such user|unknown user|mailbox unavailable|Recipient address rejected|user not "
     "found|mailbox not found|does not exist)",
     nullptr, nullptr, nullptr, nullptr,
     "^\\s*(?<diag>([245]\\d\\d[ "
     "-])?([245]\\.\\d{1,3}\\.\\d{1,3}\\s+)?<?(?<addr>[^\\s<>\"()]+@[^\\s<>\"():]+?)"
     ">?(\\.\\.\\.|:)?\\s*(User unknown|No such user|unknown user|mailbox unavailable|Recipient address "
     "rejected|user not found|mailbox not found|does not exist).*)$",
     nullptr, true},
};

#undef SOLE_ADDRESS

BounceReading readText(const TextFormat &f, const BounceInput &in, const QString &text)
{
    BounceReading out;
    if (!re(f.signature).match(text).hasMatch())
        return out;
    const QRegularExpression address = re(f.address);
    const QRegularExpression start = f.start ? re(f.start) : QRegularExpression();
    const QRegularExpression stop = re(f.stop ? f.stop : CopyMarker);
    const QRegularExpression copy = re(CopyMarker);

    QStringList lines = in.bodyLines;
    qsizetype from = 0;
    if (f.start) {
        from = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QRegularExpressionMatch m = start.match(lines[i]);
            if (m.hasMatch()) {
                lines[i] = lines[i].mid(m.capturedEnd()); // an address may follow the phrase
                from = i;
                break;
            }
        }
        if (from < 0)
            return out;
    }
    QString firstDiagnostic;
    for (qsizetype i = from; i < lines.size(); ++i) {
        if ((i > from || !f.start) && (stop.match(lines[i]).hasMatch() || copy.match(lines[i]).hasMatch()))
            break;
        const QRegularExpressionMatch m = address.match(lines[i]);
        if (!m.hasMatch())
            continue;
        QString a = addressFrom(m.captured(QStringLiteral("addr")));
        if (a.isEmpty())
            a = addressFrom(m.captured(QStringLiteral("addr2")));
        if (a.isEmpty())
            continue;
        addUnique(out.addresses, a);
        if (!firstDiagnostic.isEmpty())
            continue;
        QStringList diag{m.captured(QStringLiteral("diag"))};
        for (qsizetype j = i + 1; j < lines.size() && j <= i + MaxDiagnosticLines; ++j) {
            if (lines[j].trimmed().isEmpty() || address.match(lines[j]).hasMatch() ||
                copy.match(lines[j]).hasMatch() || stop.match(lines[j]).hasMatch())
                break;
            diag << lines[j];
        }
        firstDiagnostic = oneLine(diag.join(QLatin1Char(' ')));
    }
    if (f.diagnostic) {
        const QRegularExpressionMatch d = re(f.diagnostic).match(text);
        if (d.hasMatch())
            firstDiagnostic =
                oneLine(d.captured(QStringLiteral("diag")) + d.captured(QStringLiteral("diag2")));
    }
    if (f.needsAddress && out.addresses.isEmpty())
        return out;
    out.format = QString::fromUtf8(f.name);
    out.diagnostic = firstDiagnostic;
    out.status = statusCodeIn(firstDiagnostic);
    if (f.success && re(f.success).match(text).hasMatch())
        out.kind = Kind::NotBounce;
    else if ((f.warning && re(f.warning).match(text).hasMatch()) || codeClass(out.status) == '4')
        out.kind = Kind::Temporary;
    else
        out.kind = Kind::Permanent;
    return out;
}

QString headerValue(const QStringList &headerLines, const char *name)
{
    const QString prefix = QString::fromLatin1(name) + QLatin1Char(':');
    for (const QString &l : headerLines)
        if (l.startsWith(prefix, Qt::CaseInsensitive))
            return l.mid(prefix.size()).trimmed();
    return QString();
}

} // namespace

QString statusCodeIn(const QString &text)
{
    static const QRegularExpression enhanced(
        QStringLiteral("(?<![\\d.])([245])\\.(\\d{1,3})\\.(\\d{1,3})(?![\\d.])"));
    static const QRegularExpression reply(QStringLiteral("(?<![\\d.#])([245]\\d\\d)(?![\\d.])"));
    if (const QRegularExpressionMatch m = enhanced.match(text); m.hasMatch())
        return m.captured(0);
    if (const QRegularExpressionMatch m = reply.match(text); m.hasMatch())
        return m.captured(1);
    return QString();
}

QStringList quotedMessageIds(const QStringList &lines)
{
    static const QRegularExpression id(QStringLiteral("^\\s*(>\\s*)*Message-ID\\s*:\\s*<([^<>\\s]+)>"),
                                       QRegularExpression::CaseInsensitiveOption);
    QStringList out;
    for (const QString &l : lines) {
        const QRegularExpressionMatch m = id.match(l);
        if (m.hasMatch() && !out.contains(m.captured(2)))
            out.append(m.captured(2));
    }
    return out;
}

bool looksLikeDeliveryNotice(const QString &sender, const QString &subject, const QStringList &headerLines)
{
    const QString returnPath = headerValue(headerLines, "Return-Path");
    if (!returnPath.isEmpty() && QString(returnPath).remove(QLatin1Char(' ')) == QLatin1String("<>"))
        return true;
    static const QRegularExpression daemon(
        QStringLiteral("^(mailer-daemon|mailer_daemon|mailerdaemon|mail-daemon|maildaemon|postmaster|"
                       "microsoftexchange[0-9a-f]*)@"),
        QRegularExpression::CaseInsensitiveOption);
    if (daemon.match(sender.trimmed()).hasMatch())
        return true;
    if (headerValue(headerLines, "Content-Type")
            .startsWith(QLatin1String("multipart/report"), Qt::CaseInsensitive))
        return true;
    static const QRegularExpression typical(
        QStringLiteral(
            "undeliver|undelivered mail|mail delivery (failed|failure)|returned mail|delivery status "
            "notification|failure notice|delivery failure|delivery notification|message status - |"
            "non-?deliver|mail system error|delayed mail|could not send message|delivery has failed|"
            "could not be delivered|warning: message .* delayed"),
        QRegularExpression::CaseInsensitiveOption);
    return typical.match(subject).hasMatch();
}

BounceReading readBounce(const BounceInput &input)
{
    BounceReading out = readReport(input);
    if (out.kind == Kind::None) {
        BounceInput head = input;
        if (head.bodyLines.size() > MaxTextLines)
            head.bodyLines.resize(MaxTextLines);
        for (QString &l : head.bodyLines)
            if (l.size() > MaxDiagnosticLength * 4)
                l.truncate(MaxDiagnosticLength * 4);
        const QString text = QStringLiteral("Subject: ") + head.subject + QLatin1Char('\n') +
                             head.bodyLines.join(QLatin1Char('\n'));
        for (const TextFormat &f : TextFormats) {
            out = readText(f, head, text);
            if (out.kind != Kind::None)
                break;
        }
    }
    if (out.kind != Kind::None)
        out.quotedIds = quotedMessageIds(input.bodyLines);
    return out;
}

QStringList bounceFormatNames()
{
    QStringList names{QStringLiteral("RFC 3464 report")};
    for (const TextFormat &f : TextFormats)
        names << QString::fromUtf8(f.name);
    return names;
}

} // namespace qp
