// DailyStats: the `dailystats` and `broadcastreach` tables, the list's figures
// per local calendar day and per broadcast run. The engine gathers one
// message's counts in a Tally and adds it with add() inside the transaction
// that finishes the message, so counting costs no commit of its own; a
// broadcast run adds its counts once, at its end.
//
// The tables came with the statistics; a database made before them lacks
// them until the install step applies store/sql/upgrade.sql. The program never
// creates them: exists() tells, add() does nothing without them, and reading
// returns no rows. SQL errors throw StoreError.
#pragma once

#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace qp
{

class Tdm;

class DailyStats
{
public:
    // The counted columns of a day, in table order after the two totals.
    enum Count {
        NewMembers,
        Unsubscriptions,
        SubscribeRequests,
        UnsubscribeRequests,
        GetRequests,
        ListRequests,
        ReplyRequests,
        HelpRequests,
        CustomRequests,
        UnknownMail,
        RepliesSent,
        RepliesRefused,
        Accepted,
        Refused,
        Bounces,
        CountColumns
    };

    // What one message (or run) adds to its day.
    struct Tally {
        std::array<int, CountColumns> counts{};
        // Set when the members' totals may have changed (a new `users` row,
        // a subscription): add() then takes them again.
        bool membersChanged = false;
        void bump(Count c, int by = 1) { counts[size_t(c)] += by; }
        bool isEmpty() const;
        void clear() { *this = Tally(); }
    };

    // One row of the table; a figure that is not known is empty.
    struct Day {
        QDate day;
        std::optional<int> members;
        std::optional<int> subscribed;
        std::array<std::optional<int>, CountColumns> counts{};
    };

    struct Reach {
        QString item;
        QDate day;
        int accepted = 0;
        int refused = 0;
    };

    explicit DailyStats(Tdm &dm);
    // A connection of its own: /STATS reads the file without the tables.
    explicit DailyStats(const QSqlDatabase &db) : m_db(db) {}

    bool exists() const;

    // The column names, "day" first, as the table and the CSV export name them.
    static QStringList columnNames();
    // The header texts of the printed table and the chart legends, in column order.
    static QStringList columnTitles();

    // Adds tally to the row of day (made when missing); with
    // membersChanged, or when the row is new, the totals are taken from
    // `users`. Runs in the caller's transaction, if any.
    void add(const QDate &day, const Tally &tally);
    // Adds one broadcast run's reach to the item's row of day.
    void addReach(const QString &item, const QDate &day, int accepted, int refused);

    // The rows from first to last (inclusive), oldest first; an invalid first
    // means from the first row on.
    QList<Day> days(const QDate &first, const QDate &last) const;
    QList<Reach> reach(const QDate &first, const QDate &last) const;

    // Whether the days before the table existed are still to be rebuilt.
    bool rebuildPending() const;
    void setRebuildDone();

    // The figures a day row shows as text: empty for an unknown figure.
    static QStringList rowTexts(const Day &d);
    // The rows as CSV: a header line of columnNames(), then one line per day
    // (an unknown figure is an empty field). Lines end in LF.
    static QString csv(const QList<Day> &rows);
    // The rows as a table aligned in columns under columnNames(), an unknown
    // figure shown as "-", for mail from cron; "No figures for ..." when empty.
    static QString alignedText(const QList<Day> &rows, const QDate &first, const QDate &last);

private:
    QSqlDatabase m_db;
};

} // namespace qp
