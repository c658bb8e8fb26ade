// Delivery status notifications (RFC 3464): a multipart/report whose
// report-type is delivery-status. Such mail is never answered, kept or
// forwarded: it is read for its per-recipient fields (the parser hands the
// message/delivery-status part over as body lines), and each recipient that
// failed for good (Action: failed, Status 5.x.x) and is in `users` scores a
// bounce (BounceStore). At "Bounce limit" points a subscribed member is
// unsubscribed. Soft bounces (4.x.x) are only logged.
//
// Failures: a missing `bounces` table is logged (what to run) and the report
// is dropped; other table errors propagate like any table error of the intake.
#include "engine/enginetexts.h"
#include "engine/mailengine.h"
#include "store/activitylog.h"
#include "store/bouncestore.h"
#include "store/dmunit.h"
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

void MailEngine::deliveryreport(const IntakeRequest &req)
{
    const QList<DeliveryStatus> statuses = deliveryStatuses(req.bodyLines);
    if (statuses.isEmpty()) {
        m_log.log(Src, enginetext::reportNamesNoRecipient(req.sender));
        return;
    }
    BounceStore bounces(m_dm);
    const qint64 limit = m_settings.extra().number(ExtraSettings::BounceLimit);
    Table &users = m_dm.users();
    for (const DeliveryStatus &s : statuses) {
        const bool hard = s.action == QLatin1String("failed") && s.status.startsWith(u'5');
        const bool soft = s.status.startsWith(u'4') || s.action == QLatin1String("delayed");
        if (!hard) {
            if (soft)
                m_log.log(Src, enginetext::softBounce(s.address, s.status.isEmpty() ? s.action : s.status));
            continue;
        }
        if (s.address.isEmpty() || !users.findKey(s.address)) {
            m_log.log(Src, enginetext::bounceNotMember(s.address, s.status));
            continue;
        }
        if (!bounces.exists()) {
            m_log.log(Src, enginetext::ErrorPrefix + BounceStore::missingText());
            return;
        }
        const BounceStore::Entry e = bounces.record(users.asString(field::Email), s.status, m_clock.now());
        m_tally.bump(DailyStats::Bounces);
        m_log.log(Src, enginetext::bounceScore(s.address, s.status, e.score));
        if (limit > 0 && e.score >= limit && users.asBool(field::Subscribed)) {
            users.edit();
            users.setValue(field::Subscribed, false);
            users.post();
            m_tally.bump(DailyStats::Unsubscriptions);
            m_tally.membersChanged = true;
            m_log.log(Src, enginetext::unsubscribedForBounces(s.address, e.score, limit, s.status));
        }
    }
}

} // namespace qp
