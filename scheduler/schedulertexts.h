// Every log line of the scheduler and the broadcast run, in one place (the
// labels that show its state are the window model's). The texts are the
// program's own and are matched byte for byte by administrators' log
// filters; change them only together with the tests.
#pragma once

#include <QString>

namespace qp::schedtext
{

inline const QString Source = QStringLiteral("QP");

// Log lines.
inline const QString BeginningCheck = QStringLiteral("Beginning automated mail check.");
inline const QString BeginningQuilldrop = QStringLiteral("Beginning Quilldrop.");
inline const QString NoSubscribers = QStringLiteral("There are no subscribers to send a Quilldrop to.");
inline const QString Aborted = QStringLiteral("Quilldrop Aborted!");

inline QString missedRescheduled(const QString &alias, const QString &when)
{
    return QStringLiteral("Scheduled Quilldrop of ") + alias + QStringLiteral(" for ") + when +
           QStringLiteral(" was missed. Rescheduling to Quilldrop 1 minute from now.");
}
inline QString missedNotRescheduled(const QString &alias, const QString &when)
{
    return QStringLiteral("Scheduled Quilldrop of ") + alias + QStringLiteral(" for ") + when +
           QStringLiteral(" was missed. Rescheduling is disabled.");
}
// An item saved with a time already past, without the editor's Yes to send it now.
inline QString pastWhenSaved(const QString &alias, const QString &when)
{
    return QStringLiteral("Quilldrop of ") + alias + QStringLiteral(" for ") + when +
           QStringLiteral(" is not sent: its time had passed when it was saved, and sending it now was not "
                          "confirmed. Give it a new time in the GET editor.");
}
inline QString completed(int mails, int recipients, int bcc)
{
    return QStringLiteral("Quilldrop Completed.  E-mail's sent:") + QString::number(mails) +
           QStringLiteral(" to ") + QString::number(recipients) + QStringLiteral(" subscribers, ") +
           QString::number(bcc) + QStringLiteral(" via BCC.");
}

// Lines of this program beyond the classic set.
inline QString completedWithRefusals(int mails, int accepted, int total, int refused, int bcc)
{
    return QStringLiteral("Quilldrop Completed.  E-mail's sent:") + QString::number(mails) +
           QStringLiteral(" to ") + QString::number(accepted) + QStringLiteral(" of ") +
           QString::number(total) + QStringLiteral(" subscribers, ") + QString::number(refused) +
           QStringLiteral(" refused, ") + QString::number(bcc) + QStringLiteral(" via BCC.");
}
inline QString incomplete(const QString &alias, int accepted, int total, int refused, int left)
{
    return QStringLiteral("Quilldrop of ") + alias + QStringLiteral(" incomplete: sent to ") +
           QString::number(accepted) + QStringLiteral(" of ") + QString::number(total) +
           QStringLiteral(" subscribers, ") + QString::number(refused) + QStringLiteral(" refused, ") +
           QString::number(left) + QStringLiteral(" left for the next run.");
}
inline QString unreadableTime(const QString &alias, const QString &text)
{
    return QStringLiteral("Quilldrop of ") + alias + QStringLiteral(" is not scheduled: \"") + text +
           QStringLiteral("\" is not a date and time.");
}
inline QString heldUntilChanged(const QString &alias)
{
    return QStringLiteral("Quilldrop of ") + alias +
           QStringLiteral(" waits until its time is changed in the GET list.");
}
inline QString resuming(const QString &alias, int alreadySent)
{
    return QStringLiteral("Resuming Quilldrop of ") + alias + QStringLiteral(": ") +
           QString::number(alreadySent) + QStringLiteral(" subscribers already have it.");
}
inline QString stateWriteError(const QString &file, const QString &error)
{
    return QStringLiteral("ERROR: Unable to write ") + file + QStringLiteral(": ") + error;
}

// The wall clock was set by seconds (forward when positive) while a
// broadcast was armed.
inline QString clockChanged(qint64 seconds)
{
    return QStringLiteral("The system clock was set %1 by about %2 s; the next broadcast is timed again.")
        .arg(seconds >= 0 ? QStringLiteral("forward") : QStringLiteral("back"))
        .arg(seconds >= 0 ? seconds : -seconds);
}

// The exception text when the record of who has the item cannot be written.
inline QString recordStopped(const QString &file, const QString &error)
{
    return QStringLiteral("The broadcast stops: who has received the item could not be recorded in ") + file +
           QStringLiteral(" (") + error + QStringLiteral(").");
}

} // namespace qp::schedtext
