// Reply composition: tag replacement, the GET and command listings, the GET
// reply with its template sections, files and attachments, and the response
// send. Tags are replaced in one pass each, so a value holding its own tag is
// inserted literally and never loops.
#include "common/datetimetext.h"
#include "common/mailformat.h"
#include "common/templatetags.h"
#include "common/textutil.h"
#include "engine/enginetexts.h"
#include "engine/htmltext.h"
#include "engine/listheaders.h"
#include "engine/mailengine.h"
#include "engine/mimebuilder.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/extrasettings.h"
#include "store/memberrules.h"
#include "store/settings.h"
#include "store/tabledefs.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

namespace qp
{

namespace
{

const QString &Src = enginetext::SourceQp;
const QString &TagOpen = tag::Open;
const QString &TagClose = tag::Close;

// Text joined with CR LF, split back the way a list of lines takes a text: a
// final line break makes no empty last line.
QStringList textToLines(const QString &text)
{
    QStringList lines = text.split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// One msg-id token ("<id@host>" or a bare "id@host") as "<id@host>", or empty
// when it is not one: the value goes into our headers, so nothing but a
// well-formed token passes (printable ASCII, no blanks or angle brackets).
QString msgIdToken(QString id)
{
    id = id.trimmed();
    const qsizetype open = id.indexOf(QLatin1Char('<'));
    const qsizetype close = id.indexOf(QLatin1Char('>'), open + 1);
    if (open >= 0 && close > open)
        id = id.mid(open + 1, close - open - 1);
    if (id.isEmpty() || id.size() > 250)
        return QString();
    for (const QChar c : id)
        if (c.unicode() <= 32 || c.unicode() >= 127 || c == QLatin1Char('<') || c == QLatin1Char('>'))
            return QString();
    return QLatin1Char('<') + id + QLatin1Char('>');
}

QString headerValue(const QStringList &headerLines, QLatin1String name)
{
    for (const QString &line : headerLines)
        if (line.size() > name.size() && line[name.size()] == QLatin1Char(':') &&
            line.startsWith(name, Qt::CaseInsensitive))
            return line.mid(name.size() + 1);
    return QString();
}

// In-Reply-To and References of an answer (RFC 5322 3.6.4): the request's
// Message-ID, after the request's own References (the last few, so a long
// thread cannot grow our header without end). Empty without a Message-ID.
QPair<QString, QString> threadHeaders(const QStringList &headerLines)
{
    const QString id = msgIdToken(headerValue(headerLines, QLatin1String("Message-ID")));
    if (id.isEmpty())
        return {};
    QStringList refs;
    static const QRegularExpression token(QStringLiteral("<[^<>]*>"));
    for (auto it = token.globalMatch(headerValue(headerLines, QLatin1String("References"))); it.hasNext();) {
        const QString ref = msgIdToken(it.next().captured(0));
        if (!ref.isEmpty() && ref != id)
            refs << ref;
    }
    refs = refs.mid(std::max<qsizetype>(0, refs.size() - 10));
    refs << id;
    return {id, refs.join(QLatin1Char(' '))};
}

QStringList readFileLines(const QString &fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EngineError(QStringLiteral("Cannot read %1: %2").arg(fileName, f.errorString()));
    return answerLines(QString::fromUtf8(f.readAll()));
}

} // namespace

QString MailEngine::dayName(int isoWeekday)
{
    static const char *const names[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                        "Friday", "Saturday", "Sunday"};
    return (isoWeekday >= 1 && isoWeekday <= 7) ? QString::fromLatin1(names[isoWeekday - 1]) : QString();
}

QString MailEngine::sreplace(const QString &text, const QString &tag, const QString &value)
{
    QString r = text;
    return r.replace(tag, value, Qt::CaseSensitive);
}

// The value tags in replacement order; <%%SUBJECT%%> (body only) comes last.
QString MailEngine::replaceValueTags(QString s, const QString &subject, bool withSubject)
{
    const QDateTime now = m_clock.now();
    s = sreplace(s, tag::Author, m_settings.text(setting::BlogAuthor));
    s = sreplace(s, tag::QpAddress, m_settings.text(setting::SmtpFromAddress));
    s = sreplace(s, tag::BlogName, m_settings.text(setting::BlogName));
    s = sreplace(s, tag::Date, dateText(now.date()));
    s = sreplace(s, tag::DateTime, dateTimeTextOmitMidnight(now));
    s = sreplace(s, tag::ForwardAddress, m_settings.text(setting::ForwardTo));
    s = sreplace(s, tag::Time, timeText(now.time()));
    s = sreplace(s, tag::Today, dayName(now.date().dayOfWeek()));
    if (withSubject)
        s = sreplace(s, tag::Subject, subject);
    return s;
}

QString MailEngine::subjectText(const QString &subject)
{
    return subject.contains(TagOpen) && subject.contains(TagClose)
               ? replaceValueTags(subject, QString(), false)
               : subject;
}

QString MailEngine::sectionText(const QStringList &lines, const QString &subject)
{
    QString out;
    for (const QString &line : lines) {
        out +=
            line.contains(TagOpen) && line.contains(TagClose) ? replaceValueTags(line, subject, true) : line;
        out += QLatin1String("\r\n");
    }
    return out;
}

QStringList MailEngine::bodyLines(const QStringList &lines, const QString &subject)
{
    return textToLines(sectionText(lines, subject));
}

QStringList MailEngine::formatlisting(const QStringList &rows)
{
    QStringList left, right;
    qsizetype w1 = 0, w2 = 0;
    for (const QString &row : rows) {
        const QStringList parts = row.split(QLatin1Char('|'));
        left << parts.value(0);
        right << parts.value(1);
        w1 = std::max(w1, left.last().size());
        w2 = std::max(w2, right.last().size());
    }
    const qsizetype c = w1 + 5;
    QStringList out;
    QString head = QStringLiteral("   Command");
    if (head.size() < c)
        head += QString(c - head.size(), QLatin1Char(' '));
    out << head + QStringLiteral("Description");
    out << QStringLiteral("   ") + QString(w2 + c <= 80 ? w2 + c : 40, QLatin1Char('_'));
    for (int i = 0; i < left.size(); ++i)
        out << left[i].leftJustified(c, QLatin1Char(' ')) + right[i];
    return out;
}

// Replaces every response line holding the tag by a listing of the rows
// `rows` gives ("   alias|description" each).
void MailEngine::expandlisting(IntakeRequest &req, const QString &tag,
                               const std::function<QStringList()> &rows)
{
    QStringList out;
    for (const QString &line : req.responseText) {
        if (!line.contains(tag)) {
            out << line;
            continue;
        }
        out << formatlisting(rows());
    }
    req.responseText = out;
}

void MailEngine::expandgetlist(IntakeRequest &req)
{
    expandlisting(req, tag::GetList, [this, &req] {
        Table &t = m_dm.getlist();
        QStringList rows;
        t.scan([&] {
            if (levelAllows(req.userLevel, quint8(t.asInt(field::Level))) && t.asBool(field::Available))
                rows << QStringLiteral("   ") + t.asString(field::Alias) + QLatin1Char('|') +
                            t.asString(field::Description);
            return true;
        });
        return rows;
    });
}

void MailEngine::expandcommandlist(IntakeRequest &req)
{
    expandlisting(req, tag::CommandList, [this, &req] {
        QStringList rows;
        for (const CommandRow &c : tables(req).commands())
            if (levelAllows(req.userLevel, c.userLevel()) && c.enabled)
                rows << QStringLiteral("   ") + c.alias + QLatin1Char('|') + c.description;
        return rows;
    });
}

QString MailEngine::userMode(const IntakeRequest &req) const
{
    const std::optional<Table::Row> member = m_dm.users().row(req.memberRow);
    return member ? member->asString(field::Mode) : QString();
}

QString MailEngine::unsubscribeTextLine(const QString &listAddress)
{
    return QStringLiteral("To leave this list, send a message with the subject \"Unsubscribe\" to %1.")
        .arg(listAddress);
}

QString MailEngine::unsubscribeHtmlLine(const QString &listAddress)
{
    const QString shown = listAddress.toHtmlEscaped();
    QString url = QString::fromLatin1(QUrl::toPercentEncoding(listAddress, "@"));
    return QStringLiteral("<p>To leave this list, send a message with the subject \"Unsubscribe\" to "
                          "<a href=\"mailto:%1?subject=Unsubscribe\">%2</a>.</p>")
        .arg(url, shown);
}

void MailEngine::getreply(IntakeRequest &req)
{
    QStringList htmlLines, textLines, hhead, hfoot, thead, tfoot;
    bool hasHtml = false, hasText = false;

    const qsizetype at = asciiUpper(req.subject).indexOf(QLatin1String("GET"));
    const QString alias = at < 0 ? QString() : req.subject.mid(at + 4);

    Table &getlist = m_dm.getlist();
    if (!getlist.findKey(alias)) {
        listcommand(req);
        return;
    }
    if (!getlist.asBool(field::Available) ||
        !levelAllows(req.userLevel, quint8(getlist.asInt(field::Level)))) {
        req.enabled = false;
        return;
    }

    const QString templ = getlist.asString(field::Template);
    if (const TemplateRow *t = templ.isEmpty() ? nullptr : tables(req).templateRow(templ)) {
        hhead = t->hhead;
        hfoot = t->hfoot;
        thead = t->thead;
        tfoot = t->tfoot;
    } else if (m_broadcastSends && m_settings.extra().flag(ExtraSettings::UnsubscribeLine)) {
        // A template's footer is where a list says how to leave it; without
        // one, a broadcast says so itself.
        const QString address = m_settings.text(setting::SmtpFromAddress).trimmed();
        tfoot = QStringList{QString(), unsubscribeTextLine(address)};
        hfoot = QStringList{unsubscribeHtmlLine(address)};
    }

    const QString htmlFile = getlist.asString(field::Html);
    if (!htmlFile.isEmpty()) {
        hasHtml = true;
        if (QFileInfo::exists(htmlFile)) {
            htmlLines = readFileLines(htmlFile);
        } else {
            m_log.log(Src, enginetext::fileNotFound(htmlFile));
            m_log.log(Src, enginetext::getBodyNotFound(req.subject));
        }
    }
    const QString textFile = getlist.asString(field::Text);
    if (!textFile.isEmpty()) {
        hasText = true;
        if (QFileInfo::exists(textFile))
            textLines = readFileLines(textFile);
    }

    const QString mode = userMode(req);
    if (!hasHtml && !hasText) {
        m_log.log(Src, enginetext::SendingNotAvailable);
        m_log.log(Src, enginetext::getFileEmpty(req.subject));
        errorresponse(req, QStringLiteral("Command not available"));
        return;
    }
    // A member who asked by mail for text learns there is none; a broadcast
    // is nobody's request, so its text members get text made from the HTML.
    if (!hasText && mode == mailformat::TextOnly && !m_broadcastSends) {
        errorresponse(req, QStringLiteral("No Text"));
        return;
    }

    req.responseSubject = getlist.asString(field::Subject);
    const QString subject = subjectText(req.responseSubject);

    // Value tags in the HTML survive the conversion and are replaced below.
    const QStringList madeText = hasText ? QStringList() : htmlToText(htmlLines);
    QStringList text = thead;
    if (hasText) {
        text += textLines;
    } else if (mode == mailformat::Html) {
        // Clients that show the text part, and filters that compare the two
        // parts, see the content after the line.
        text = QStringList{QStringLiteral("Text not available, please view in HTML mode.")};
        if (!madeText.isEmpty())
            text += QStringList{QString()} + madeText;
    } else {
        text += madeText;
    }
    text += tfoot;
    req.responseText = textToLines(sectionText(text, subject));

    if (mode == mailformat::Html) {
        req.parts << MailPart::text(QStringLiteral("text/plain"), req.responseText);
        QStringList html = hhead + htmlLines + hfoot;
        req.responseText = textToLines(sectionText(html, subject));
        req.parts << MailPart::text(QStringLiteral("text/html"), req.responseText);
    }
    const QStringList attachments = getlist.lines(field::Attachments);
    for (const QString &a : attachments)
        req.parts << MailPart::attachment(a);
    req.replyReady = true;
    // The parts carry an HTML member's answer; it has no body of its own.
    if (mode == mailformat::Html)
        req.responseText.clear();
}

MailMessage MailEngine::listmessage() const
{
    MailMessage message;
    const QString fromAddress = m_settings.text(setting::SmtpFromAddress);
    message.from = MailAddress{m_settings.text(setting::BlogName), fromAddress};
    message.replyTo = parseAddressList(fromAddress);
    return message;
}

MailMessage MailEngine::composeresponse(IntakeRequest &req)
{
    MailMessage message = listmessage();
    message.to = parseAddressList(req.sender);
    message.parts = req.parts;
    message.shownTo = m_broadcastTo;
    // Threads the answer under the member's request in their client.
    const auto [inReplyTo, references] =
        req.directMode ? QPair<QString, QString>() : threadHeaders(req.headerLines);
    if (!inReplyTo.isEmpty()) {
        message.setHeader("In-Reply-To", inReplyTo);
        message.setHeader("References", references);
    }
    for (const QString &piece : req.bccText.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!piece.trimmed().isEmpty())
            message.bcc << MailAddress{QString(), piece.trimmed()};
    for (const QString &piece : req.ccText.split(QLatin1Char(','), Qt::SkipEmptyParts))
        if (!piece.trimmed().isEmpty())
            message.cc << MailAddress{QString(), piece.trimmed()};
    expandcommandlist(req);
    message.subject = subjectText(req.responseSubject);
    message.body = bodyLines(req.responseText, message.subject);
    return message;
}

void MailEngine::sendresponse(IntakeRequest &req)
{
    smtpinitialize();
    MailMessage message;
    try {
        message = composeresponse(req);
    } catch (const std::exception &e) {
        finishSend(SendResult::temporary(QString::fromStdString(e.what())));
        return;
    }
    // List mail to a member: the list's headers, as on a broadcast copy (a
    // broadcast run sets its own, with Precedence, and they win).
    for (const auto &h :
         memberListHeaders(m_settings.text(setting::BlogName), m_settings.text(setting::SmtpFromAddress),
                           m_settings.text(setting::ForwardTo)))
        message.setHeader(h.first, h.second);
    sendmessage(std::move(message));
}

} // namespace qp
