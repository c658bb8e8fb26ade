// BounceStore: the `bounces` table, one row per member address whose mail has
// bounced for good: its score, the first and the last bounce and the last
// status code. The rules live here so the engine and the user editor read
// them alike:
//  - at most one point a day (local calendar day of the program's clock);
//  - a bounce 14 days or more after the last one starts again from 1.
//
// Beside it, `bouncenotes` keeps what the administrator reads of a member's
// bounces: the last reason a notice gave, and when the member was
// unsubscribed for bounces. A database without that table (not yet upgraded)
// still counts bounces; the notes are then left out.
//
// The table came with bounce handling; a database made before it lacks the
// table until the install step applies store/sql/upgrade.sql. The program
// never creates it itself: exists() tells, and record()/lookup() throw
// StoreError with a text that says what to run.
#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace qp
{

class Tdm;

class BounceStore
{
public:
    static constexpr int ResetDays = 14;

    struct Entry {
        QString address;
        int score = 0;
        QDateTime firstBounce;
        QDateTime lastBounce;
        QString lastStatus;
        QString lastReason;       // the last notice's diagnostic, one line
        QDateTime unsubscribedAt; // when unsubscribed for bounces; invalid while not
    };

    explicit BounceStore(Tdm &dm) : m_dm(dm) {}

    bool exists() const;
    // The text logged when the table is missing.
    static QString missingText();

    // One hard bounce for address at now with status (and the notice's
    // reason, kept when the notes table is there); returns the row after it.
    Entry record(const QString &address, const QString &status, const QDateTime &now,
                 const QString &reason = QString());
    // Marks the member as unsubscribed because of bounces.
    void markUnsubscribed(const QString &address, const QDateTime &now);
    // The member is subscribed again by the administrator: the score and
    // the mark go (the last reason stays for reference).
    void resubscribed(const QString &address);
    bool notesExist() const;
    // The row for address, if any; a score whose last bounce is ResetDays or
    // more before now reads as 0.
    std::optional<Entry> lookup(const QString &address, const QDateTime &now) const;

private:
    Tdm &m_dm;
};

} // namespace qp
