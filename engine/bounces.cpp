// Failure notices: what the bounce reader (bouncereader.h) found in a
// message is applied here. A recognised notice is never answered, kept or
// forwarded. A permanent failure scores a point (BounceStore) only where no
// guess is involved:
//  - a notice that returns a mail the list sent (its Message-ID is in
//    `sentmail`) counts for the addresses it names that were recipients of
//    that mail; naming none, for the one recipient when there was only one;
//  - a notice that returns a Message-ID of the list's shape the list has no
//    record of (forged, or older than the record) counts for nobody;
//  - a notice that returns nothing of the list's counts for the members it names.
// Only members score. At "Bounce limit" points a subscribed member is
// unsubscribed and marked so. Warnings (temporary) are only logged.
//
// Failures: a missing `bounces` table is logged (what to run) and the report
// is dropped; other table errors propagate like any table error of the intake.
#include "engine/enginetexts.h"
#include "engine/mailengine.h"
#include "store/activitylog.h"
#include "store/bouncestore.h"
#include "store/dmunit.h"
#include "store/sentmailstore.h"
#include "store/settings.h"
#include "store/tabledefs.h"

#include <QRegularExpression>

namespace qp
{

namespace
{

const QString &Src = enginetext::SourceQp;

// "Name: value" of a header or a delivery-status field, value trimmed.
bool headerField(const QString &line, const QString &name, QString *value)
{
    if (line.size() <= name.size() || !line.startsWith(name, Qt::CaseInsensitive) ||
        line[name.size()] != u':')
        return false;
    *value = line.mid(name.size() + 1).trimmed();
    return true;
}

} // namespace

bool MailEngine::isDeliveryReport(const QStringList &headerLines)
{
    for (const QString &l : headerLines) {
        QString v;
        if (!headerField(l, QStringLiteral("Content-Type"), &v))
            continue;
        static const QRegularExpression reportType(
            QStringLiteral("(^|;)\\s*report-type\\s*=\\s*\"?delivery-status\"?"),
            QRegularExpression::CaseInsensitiveOption);
        return v.startsWith(QLatin1String("multipart/report"), Qt::CaseInsensitive) &&
               reportType.match(v).hasMatch();
    }
    return false;
}

QList<MailEngine::DeliveryStatus> MailEngine::deliveryStatuses(const QStringList &bodyLines)
{
    QList<DeliveryStatus> out;
    for (const QString &l : bodyLines) {
        QString v;
        if (headerField(l, QStringLiteral("Final-Recipient"), &v)) {
            // "rfc822; member@example.org"
            QString address = v.section(QLatin1Char(';'), 1).trimmed();
            if (address.startsWith(u'<') && address.endsWith(u'>'))
                address = address.mid(1, address.size() - 2);
            out.append(DeliveryStatus{address, QString(), QString()});
        } else if (!out.isEmpty() && headerField(l, QStringLiteral("Action"), &v)) {
            out.last().action = v.section(QLatin1Char(' '), 0, 0).toLower();
        } else if (!out.isEmpty() && headerField(l, QStringLiteral("Status"), &v)) {
            out.last().status = v.section(QLatin1Char(' '), 0, 0);
        }
    }
    return out;
}

namespace
{

// Whether a Message-ID has the shape of the list's own (its domain is the
// list address's): one the list has no record of is not taken on trust.
bool listShaped(const QString &messageId, const QString &listAddress)
{
    const QString domain = listAddress.trimmed().section(QLatin1Char('@'), -1);
    return listAddress.contains(QLatin1Char('@')) && !domain.isEmpty() &&
           messageId.section(QLatin1Char('@'), -1).compare(domain, Qt::CaseInsensitive) == 0;
}

bool containsAddress(const QStringList &list, const QString &address)
{
    for (const QString &a : list)
        if (a.compare(address, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

} // namespace

void MailEngine::bouncenotice(const IntakeRequest &req, const BounceReading &reading)
{
    using Kind = BounceReading::Kind;
    const QString status = reading.status.isEmpty() ? QStringLiteral("none given") : reading.status;
    if (reading.kind == Kind::NotBounce) {
        m_log.log(Src, enginetext::noticeWithoutFailure(req.sender, reading.format));
        return;
    }
    if (reading.kind == Kind::Temporary) {
        for (const QString &a : reading.addresses.isEmpty() ? QStringList{req.sender} : reading.addresses)
            m_log.log(Src, enginetext::softBounce(a, status));
        return;
    }

    // Which mail of the list it returns, if any: only that mail's recipients
    // can have bounced it.
    SentMailStore sent(m_dm.database());
    const bool sentKnown = sent.exists();
    const QString listAddress = m_settings.text(setting::SmtpFromAddress);
    QString ours, unknownOfOurs;
    QStringList recipients;
    for (const QString &id : reading.quotedIds) {
        if (sentKnown) {
            if (const std::optional<QStringList> r = sent.recipientsOf(id)) {
                ours = id;
                recipients = *r;
                break;
            }
        }
        if (unknownOfOurs.isEmpty() && listShaped(id, listAddress))
            unknownOfOurs = id;
    }
    QStringList candidates;
    if (!ours.isEmpty()) {
        if (reading.addresses.isEmpty()) {
            if (recipients.size() != 1) {
                m_log.log(Src, enginetext::bounceNamesNobody(req.sender, ours, recipients.size()));
                return;
            }
            candidates = recipients;
        }
        for (const QString &a : reading.addresses) {
            if (containsAddress(recipients, a))
                candidates << a;
            else
                m_log.log(Src, enginetext::bounceNotRecipient(a, ours));
        }
    } else if (!unknownOfOurs.isEmpty()) {
        m_log.log(Src, enginetext::bounceForUnknownMessage(req.sender, unknownOfOurs));
        return;
    } else if (reading.addresses.isEmpty()) {
        m_log.log(Src, enginetext::reportNamesNoRecipient(req.sender));
        return;
    } else {
        candidates = reading.addresses; // members only, below
    }

    BounceStore bounces(m_dm);
    const qint64 limit = m_settings.extra().number(ExtraSettings::BounceLimit);
    Table &users = m_dm.users();
    for (const QString &a : std::as_const(candidates)) {
        if (!users.findKey(a)) {
            m_log.log(Src, enginetext::bounceNotMember(a, status));
            continue;
        }
        if (!bounces.exists()) {
            m_log.log(Src, enginetext::ErrorPrefix + BounceStore::missingText());
            return;
        }
        const QString member = users.asString(field::Email);
        const BounceStore::Entry e = bounces.record(member, status, m_clock.now(), reading.diagnostic);
        m_tally.bump(DailyStats::Bounces);
        m_log.log(Src, enginetext::bounceScore(a, status, e.score));
        if (limit > 0 && e.score >= limit && users.asBool(field::Subscribed)) {
            users.edit();
            users.setValue(field::Subscribed, false);
            users.post();
            bounces.markUnsubscribed(member, m_clock.now());
            m_tally.bump(DailyStats::Unsubscriptions);
            m_tally.membersChanged = true;
            m_log.log(Src, enginetext::unsubscribedForBounces(a, e.score, limit, status));
        }
    }
}

} // namespace qp
