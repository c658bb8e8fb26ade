// The SQL of the mail check's `processed`, `pendingsince` and `answered`
// tables; see processedstore.h.
#include "store/processedstore.h"

#include <QSqlError>
#include <QSqlQuery>

namespace qp
{

bool ProcessedStore::hasTable(const QString &name)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(name);
    // A query that fails gives the same answer as a table that is not there.
    return q.exec() && q.next();
}

bool ProcessedStore::contains(const QString &key)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT 1 FROM processed WHERE \"UIDL\" = ?"));
    q.addBindValue(key);
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot read processed messages: ") + q.lastError().text());
    return q.next();
}

void ProcessedStore::remember(const QString &key, const QDateTime &at, const QString &failurePrefix)
{
    QSqlQuery q(m_db);
    // With "UIDL" unique in the table, a key recorded again gets the new time instead of an error,
    // so its time until forgetBefore() drops it starts over.
    q.prepare(QStringLiteral("INSERT OR REPLACE INTO processed (\"UIDL\", processedat) VALUES (?, ?)"));
    q.addBindValue(key);
    q.addBindValue(at.toString(Qt::ISODate));
    if (!q.exec())
        throw StoreError(failurePrefix + q.lastError().text());
}

void ProcessedStore::forgetBefore(const QDateTime &cutoff)
{
    QSqlQuery q(m_db);
    // The times are compared as text. ISO dates of one form sort in time order,
    // "2024-03-09T23:00:00" before "2024-03-10T01:00:00", so the cutoff must use the same time
    // zone form as the times given to remember(). A key recorded exactly at the cutoff stays.
    q.prepare(QStringLiteral("DELETE FROM processed WHERE processedat < ?"));
    q.addBindValue(cutoff.toString(Qt::ISODate));
    q.exec();
}

void ProcessedStore::forgetOrphanPending()
{
    QSqlQuery q(m_db);
    // SQLite may give a deleted row's rowid to a later row, which would then inherit the old note
    // and look as if it had been failing for long.
    q.exec(QStringLiteral("DELETE FROM pendingsince WHERE \"row\" NOT IN (SELECT rowid FROM incoming)"));
}

QDateTime ProcessedStore::pendingSince(qint64 row, const QDateTime &now)
{
    QSqlQuery q(m_db);
    // IGNORE keeps an existing note, provided "row" is unique: a row first noted on Monday and
    // asked about on Wednesday still gives Monday. REPLACE would restart the age at every attempt.
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO pendingsince (\"row\", since) VALUES (?, ?)"));
    q.addBindValue(row);
    q.addBindValue(now.toString(Qt::ISODate));
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot note a pending message: ") + q.lastError().text());
    q.prepare(QStringLiteral("SELECT since FROM pendingsince WHERE \"row\" = ?"));
    q.addBindValue(row);
    // The insertion above leaves a note in place, so finding no row counts as an error too.
    if (!q.exec() || !q.next())
        throw StoreError(QStringLiteral("Cannot read a pending message's age: ") + q.lastError().text());
    return QDateTime::fromString(q.value(0).toString(), Qt::ISODate);
}

void ProcessedStore::forgetPending(qint64 row)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM pendingsince WHERE \"row\" = ?"));
    q.addBindValue(row);
    if (!q.exec())
        throw StoreError(q.lastError().text());
}

int ProcessedStore::answeredSends(qint64 row)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT sends FROM answered WHERE \"row\" = ?"));
    q.addBindValue(row);
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot read what was sent for a pending message: ") +
                         q.lastError().text());
    // No row means that no mail has been noted for it yet, hence 0.
    return q.next() ? q.value(0).toInt() : 0;
}

Result<> ProcessedStore::noteAnswered(qint64 row)
{
    QSqlQuery q(m_db);
    // The first call stores 1 and later ones count up to 2, 3 and so on, in one statement. ON
    // CONFLICT needs a unique "row" column.
    q.prepare(QStringLiteral("INSERT INTO answered (\"row\", sends) VALUES (?, 1) "
                             "ON CONFLICT (\"row\") DO UPDATE SET sends = sends + 1"));
    q.addBindValue(row);
    if (q.exec())
        return {};
    return failure(q.lastError().text());
}

void ProcessedStore::forgetAnswered(qint64 row)
{
    QSqlQuery q(m_db);
    // From here answeredSends() gives 0 again, so this belongs after the row is finished; earlier,
    // a resumed row would repeat mails already accepted. Deleting where nothing was noted is no
    // error.
    q.prepare(QStringLiteral("DELETE FROM answered WHERE \"row\" = ?"));
    q.addBindValue(row);
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot clear what was sent for a message: ") + q.lastError().text());
}

} // namespace qp
