// SentMailStore: see sentmailstore.h. Bound parameters only; dates as the
// other tables keep them ("yyyy-MM-ddTHH:mm:ss"); recipients one per line.
#include "store/sentmailstore.h"

#include "store/storeerror.h"

#include <QSqlError>
#include <QSqlQuery>

namespace qp
{

namespace
{

const QString DateFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

} // namespace

bool SentMailStore::exists()
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(QStringLiteral("sentmail"));
    return q.exec() && q.next();
}

Result<> SentMailStore::record(const QString &messageId, const QDateTime &at, const QStringList &recipients)
{
    if (messageId.isEmpty() || recipients.isEmpty())
        return {};
    QSqlQuery q(m_db);
    q.prepare(
        QStringLiteral("INSERT OR REPLACE INTO sentmail (messageid, sentat, recipients) VALUES (?, ?, ?)"));
    q.addBindValue(messageId);
    q.addBindValue(at.toString(DateFormat));
    q.addBindValue(recipients.join(QLatin1Char('\n')));
    if (!q.exec())
        return failure(q.lastError().text());
    return {};
}

std::optional<QStringList> SentMailStore::recipientsOf(const QString &messageId)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT recipients FROM sentmail WHERE messageid = ?"));
    q.addBindValue(messageId);
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot read the sent mail: ") + q.lastError().text());
    if (!q.next())
        return std::nullopt;
    return q.value(0).toString().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void SentMailStore::forgetBefore(const QDateTime &cutoff)
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM sentmail WHERE sentat < ?"));
    q.addBindValue(cutoff.toString(DateFormat));
    (void)q.exec(); // best effort: a table not there yet, or a busy disk, keeps the rows a while longer
}

} // namespace qp
