// Row change list for watching windows (see changejournal.h).
#include "store/changejournal.h"

namespace qp
{

// Collects changed row ids per watched connection in one shared object: noteRow() fills the list,
// and take() swaps it out and so arms the next firstChange call.
ChangeJournal &ChangeJournal::instance()
{
    static ChangeJournal journal;
    return journal;
}

void ChangeJournal::watch(const QString &connection, std::function<void()> firstChange)
{
    m_watch[connection].firstChange = std::move(firstChange);
}

void ChangeJournal::unwatch(const QString &connection)
{
    m_watch.remove(connection);
}

void ChangeJournal::noteRow(const QString &connection, const QString &table, qint64 rowId)
{
    auto it = m_watch.find(connection);
    if (it == m_watch.end())
        return;
    // Must be read before the insert below, which makes the list non-empty and would hide the
    // first change.
    const bool first = it->changes.isEmpty();
    it->changes[table.toLower()].insert(rowId);
    if (first && it->firstChange) {
        const auto notify = it->firstChange; // the call may unwatch
        notify();
    }
}

ChangeJournal::Changes ChangeJournal::take(const QString &connection)
{
    auto it = m_watch.find(connection);
    if (it == m_watch.end())
        return {};
    Changes out;
    out.swap(it->changes);
    return out;
}

} // namespace qp
