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

// Keeps a bounce score per address in SQLite and lets it grow by at most one point a day. record()
// reads the row through lookup(), which already ages an old score to 0, then starts over or adds a
// point and writes the row back. The reason and the unsubscription mark sit in a second table,
// asked for with notesExist() first, so its absence costs only the notes. A failed write throws
// StoreError.
const QString DateFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

QString dateText(const QDateTime &t)
{
    return t.toString(DateFormat);
}

QDateTime fromText(const QString &s)
{
    return QDateTime::fromString(s, DateFormat);
}

bool tableExists(QSqlDatabase db, const QString &name)
{
    QSqlQuery q(db);
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(name);
    return q.exec() && q.next();
}

} // namespace

bool BounceStore::exists() const
{
    return tableExists(m_dm.database(), QStringLiteral("bounces"));
}

bool BounceStore::notesExist() const
{
    return tableExists(m_dm.database(), QStringLiteral("bouncenotes"));
}

void BounceStore::markUnsubscribed(const QString &address, const QDateTime &now)
{
    if (!notesExist())
        return;
    QSqlQuery q(m_dm.database());
    // The upsert touches only the unsubscribed column, so a reason stored by record() survives,
    // and record() leaves this mark alone in turn. ON CONFLICT needs a unique key on email.
    q.prepare(QStringLiteral("INSERT INTO bouncenotes (email, unsubscribed) VALUES (?, ?) "
                             "ON CONFLICT(email) DO UPDATE SET unsubscribed = excluded.unsubscribed"));
    q.addBindValue(address);
    q.addBindValue(dateText(now));
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot mark an unsubscription for bounces: ") +
                         q.lastError().text());
}

void BounceStore::resubscribed(const QString &address)
{
    QSqlQuery q(m_dm.database());
    q.prepare(QStringLiteral("DELETE FROM bounces WHERE email = ?"));
    q.addBindValue(address);
    // exists() is asked first, so without the table the DELETE is never run and the call goes on
    // to the notes.
    if (exists() && !q.exec())
        throw StoreError(QStringLiteral("Cannot clear a bounce score: ") + q.lastError().text());
    if (!notesExist())
        return;
    QSqlQuery n(m_dm.database());
    n.prepare(QStringLiteral("UPDATE bouncenotes SET unsubscribed = NULL WHERE email = ?"));
    n.addBindValue(address);
    if (!n.exec())
        throw StoreError(QStringLiteral("Cannot clear an unsubscription mark: ") + n.lastError().text());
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
    Entry e{q.value(0).toString(),
            q.value(1).toInt(),
            fromText(q.value(2).toString()),
            fromText(q.value(3).toString()),
            q.value(4).toString(),
            QString(),
            QDateTime()};
    // daysTo counts calendar dates, not spans of 24 hours: a last bounce on 1 March at 23:00 reads
    // as 0 from 15 March at 00:00 on. Only the returned copy changes; the stored score stays until
    // record() replaces it.
    if (e.lastBounce.isValid() && e.lastBounce.daysTo(now) >= ResetDays)
        e.score = 0;
    if (notesExist()) {
        QSqlQuery n(m_dm.database());
        n.prepare(QStringLiteral("SELECT lastreason, unsubscribed FROM bouncenotes WHERE email = ?"));
        n.addBindValue(address);
        // When this read fails or finds no row, both fields keep their empty defaults and the
        // score is still returned. A NULL mark becomes an invalid date.
        if (n.exec() && n.next()) {
            e.lastReason = n.value(0).toString();
            e.unsubscribedAt = fromText(n.value(1).toString());
        }
    }
    return e;
}

BounceStore::Entry BounceStore::record(const QString &address, const QString &status, const QDateTime &now,
                                       const QString &reason)
{
    std::optional<Entry> old = lookup(address, now);
    Entry e;
    // A score aged to 0 starts over just like an unknown address, with 1 point and firstBounce at
    // now.
    if (!old || old->score == 0) {
        e = Entry{address, 1, now, now, status, QString(), QDateTime()};
    } else {
        // With score 2 and a last bounce on 3 May, another on 3 May leaves 2 and one on 4 May
        // gives 3. lastBounce moves either way, so the reset period runs from the newest report.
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
    if (notesExist()) {
        QSqlQuery n(m_dm.database());
        n.prepare(QStringLiteral("INSERT INTO bouncenotes (email, lastreason) VALUES (?, ?) "
                                 "ON CONFLICT(email) DO UPDATE SET lastreason = excluded.lastreason"));
        n.addBindValue(old ? old->address : address);
        // An empty reason falls back to the status code, so the text of an earlier bounce is not
        // left standing.
        n.addBindValue(reason.isEmpty() ? status : reason);
        if (!n.exec())
            throw StoreError(QStringLiteral("Cannot record a bounce's reason: ") + n.lastError().text());
        e.lastReason = reason.isEmpty() ? status : reason;
    }
    return e;
}

} // namespace qp
