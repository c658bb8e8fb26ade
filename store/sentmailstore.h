// SentMailStore: the `sentmail` table, every mail the list sent in the last
// RememberDays days: its Message-ID, when it went and the recipients the
// relay took. A failure notice that returns one of these messages is matched
// to it (engine/bounces.cpp): it counts only for the message's recipients.
//
// The table came with the bounce reader; a database made before it lacks it
// until the install step applies store/sql/upgrade.sql (the program never
// creates it): exists() tells. The caller owns the transactions; record()
// runs in the one that records the send where there is one.
//
// Failures: record() returns the reason (it runs right after the relay took
// the mail, where nothing may throw); recipientsOf() throws StoreError;
// forgetBefore() is best effort and never throws.
#pragma once

#include "common/result.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <optional>

namespace qp
{

class SentMailStore
{
public:
    static constexpr int RememberDays = 30;

    explicit SentMailStore(QSqlDatabase db) : m_db(std::move(db)) {}

    bool exists();
    Result<> record(const QString &messageId, const QDateTime &at, const QStringList &recipients);
    // The recipients of the message with this Message-ID (without angle
    // brackets), or nothing when the list did not send it (or forgot it).
    std::optional<QStringList> recipientsOf(const QString &messageId);
    void forgetBefore(const QDateTime &cutoff);

private:
    QSqlDatabase m_db;
};

} // namespace qp
