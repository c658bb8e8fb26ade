// ChangeJournal: which rows of which tables were added, changed or deleted
// through a Table cursor, per database connection, for a window that shows
// them. Nothing is noted for a connection nobody watches, so the headless
// modes pay one hash lookup per write and keep no list.
//
// The watcher is told once when its first change arrives after it last took
// the list (to start its own coalescing timer), never once per row.
// Failures: none; a row noted and then rolled back is simply read again and
// found as it is.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <functional>

namespace qp
{

class ChangeJournal
{
public:
    using Changes = QHash<QString, QSet<qint64>>; // table name (lower case) -> row ids

    static ChangeJournal &instance();

    // Starts (or ends, with an empty function) noting the changes made over
    // one connection; firstChange runs when the list turns non-empty.
    void watch(const QString &connection, std::function<void()> firstChange);
    void unwatch(const QString &connection);
    bool watched(const QString &connection) const { return m_watch.contains(connection); }

    void noteRow(const QString &connection, const QString &table, qint64 rowId);
    // Takes and clears the list of one connection.
    Changes take(const QString &connection);

private:
    struct Watch {
        std::function<void()> firstChange;
        Changes changes;
    };
    QHash<QString, Watch> m_watch;
};

} // namespace qp
