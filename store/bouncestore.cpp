// BounceStore: see bouncestore.h. Bound parameters only; dates as the other
// tables keep them ("yyyy-MM-ddTHH:mm:ss").
#include "store/bouncestore.h"

#include "store/dmunit.h"
#include "store/storeerror.h"

#include <QSqlError>
#include <QSqlQuery>

namespace qp
{

namespace
{

const QString DateFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

QString dateText(const QDateTime &t)
{
    return t.toString(DateFormat);
}

QDateTime fromText(const QString &s)
{
    return QDateTime::fromString(s, DateFormat);
}

} // namespace

bool BounceStore::exists() const
{
    QSqlQuery q(m_dm.database());
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(QStringLiteral("bounces"));
    return q.exec() && q.next();
}

QString BounceStore::missingText()
{
    return QStringLiteral("The database has no \"bounces\" table (it was made before bounce handling). "
                          "Apply store/sql/upgrade.sql to it (the build does so for build/bin/Quillpost.db); "
                          "until then bounces are not counted.");
}

std::optional<BounceStore::Entry> BounceStore::lookup(const QString &address, const QDateTime &now) const
{
    if (!exists())
        throw StoreError(missingText());
    QSqlQuery q(m_dm.database());
    q.prepare(QStringLiteral(
        "SELECT email, score, firstbounce, lastbounce, laststatus FROM bounces WHERE email = ?"));
    q.addBindValue(address);
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot read bounces: ") + q.lastError().text());
    if (!q.next())
        return std::nullopt;
    Entry e{q.value(0).toString(), q.value(1).toInt(), fromText(q.value(2).toString()),
            fromText(q.value(3).toString()), q.value(4).toString()};
    if (e.lastBounce.isValid() && e.lastBounce.daysTo(now) >= ResetDays)
        e.score = 0;
    return e;
}

BounceStore::Entry BounceStore::record(const QString &address, const QString &status, const QDateTime &now)
{
    std::optional<Entry> old = lookup(address, now);
    Entry e;
    if (!old || old->score == 0) {
        e = Entry{address, 1, now, now, status};
    } else {
        e = *old;
        // One point a day, whatever the number of reports that day.
        if (e.lastBounce.date() != now.date())
            ++e.score;
        e.lastBounce = now;
        e.lastStatus = status;
    }
    QSqlQuery q(m_dm.database());
    q.prepare(
        QStringLiteral("INSERT OR REPLACE INTO bounces (email, score, firstbounce, lastbounce, laststatus) "
                       "VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(old ? old->address : address);
    q.addBindValue(e.score);
    q.addBindValue(dateText(e.firstBounce));
    q.addBindValue(dateText(e.lastBounce));
    q.addBindValue(e.lastStatus);
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot record a bounce: ") + q.lastError().text());
    return e;
}

} // namespace qp
