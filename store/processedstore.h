// ProcessedStore: the mail check's three small tables beside `incoming`.
//   processed    keys of messages already received (a digest of each
//                message's content, its Message-ID included, and the
//                Message-ID once processing ended), each with when it was
//                recorded, so a copy downloaded again is recognised;
//   pendingsince when a pending row's answer first failed ("Give up after");
//   answered     how many mails the relay accepted for a pending row, written
//                right after each 250 so a row taken up again after a stop
//                sends only what was not accepted.
// The caller owns the transactions: every call runs in the one it is in.
//
// Failures: reads and writes the check cannot go on without throw StoreError
// with the database's text (after the given prefix where one is named);
// forgetBefore and forgetOrphanPending are best effort and never throw;
// noteAnswered reports its failure through its return value and *error
// instead, because it runs between the relay's 250 and the row's commit.
#pragma once

#include "common/result.h"
#include "store/storeerror.h"

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

namespace qp
{

class ProcessedStore
{
public:
    explicit ProcessedStore(QSqlDatabase db) : m_db(std::move(db)) {}

    // Whether the database has the named table (older databases may lack
    // `pendingsince` and `answered` until upgrade.sql is applied).
    bool hasTable(const QString &name);

    // --- processed --------------------------------------------------------
    bool contains(const QString &key);
    // Records the key (again) at the given time. A failure throws StoreError
    // with failurePrefix before the database's text.
    void remember(const QString &key, const QDateTime &at, const QString &failurePrefix = QString());
    // Forgets keys recorded before the cutoff.
    void forgetBefore(const QDateTime &cutoff);

    // --- pendingsince -----------------------------------------------------
    // Forgets the notes of rows no longer in `incoming`.
    void forgetOrphanPending();
    // When the row first failed, noting `now` for it if it had no note yet.
    QDateTime pendingSince(qint64 row, const QDateTime &now);
    void forgetPending(qint64 row);

    // --- answered ---------------------------------------------------------
    int answeredSends(qint64 row);
    Result<> noteAnswered(qint64 row);
    void forgetAnswered(qint64 row);

private:
    QSqlDatabase m_db;
};

} // namespace qp
