// The broadcasts the administrator confirmed to go out now: the GET editor
// asks before it saves an item whose time has come or comes within a few
// minutes, and notes the item's alias with the stored time text once the
// answer is Yes. The scheduler sends an item whose time had already passed
// when it was saved only when it is noted here; its missed-broadcast rule is
// for items whose time passed while they waited.
//
// Lives as long as the program (the editor and the scheduler run in the same
// process, on its one thread). Cannot fail.
#pragma once

#include <QSet>
#include <QString>

namespace qp
{

class SendNowConfirmations
{
public:
    static void confirm(const QString &alias, const QString &storedTime)
    {
        set().insert(key(alias, storedTime));
    }
    static bool confirmed(const QString &alias, const QString &storedTime)
    {
        return set().contains(key(alias, storedTime));
    }
    static void forget(const QString &alias, const QString &storedTime)
    {
        set().remove(key(alias, storedTime));
    }

private:
    static QString key(const QString &alias, const QString &storedTime)
    {
        return alias + QLatin1Char('\n') + storedTime;
    }
    static QSet<QString> &set()
    {
        static QSet<QString> confirmed;
        return confirmed;
    }
};

} // namespace qp
