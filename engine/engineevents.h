// EngineEvents: the state the window-free layers publish, for whoever shows
// it (the main window's model) or reports it. The engine and the scheduler
// emit; nobody is called back. The signals carry state, never texts: what a
// state looks like (labels, balloons, which controls lock) is the window's.
//
// One per MailEngine (MailEngine::events()); the scheduler publishes through
// its engine's. Emitting with nobody listening (the headless modes, most
// tests) does nothing. Cannot fail.
#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

namespace qp
{

class EngineEvents : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    // A mail check begins (true) and ends, however it ends (false).
    void checkRunningChanged(bool running);
    // One message's SMTP send begins and ends (inside a check, a broadcast
    // run or on its own).
    void sendingChanged(bool sending);
    // A broadcast run begins and ends. Until the next nextBroadcastChanged
    // the item of the run is the one in progress.
    void broadcastRunningChanged(bool running);
    // Before a check: whether a network connection was found.
    void internetFound(bool found);
    // Abort was pressed; the work in progress is unwinding.
    void abortAccepted();
    // The POP3 exchange of a check downloaded this many messages (more than 0).
    void messagesDownloaded(int count);
    // The automated mail check was switched on or off (or the scheduler
    // applied the setting).
    void automationChanged(bool on);
    // The automated check's next tick (the timer was armed, or a tick ended
    // or found no connection): when it comes, on the wall clock.
    void nextCheckChanged(const QDateTime &when);
    // A tick gave way to the broadcast of alias, due before the next tick
    // would come: no check now.
    void broadcastDue(const QString &alias);
    // The next broadcast: its alias and the time it is armed for; an empty
    // alias: none scheduled. suspended: its timer is stopped while a dialog
    // is open (alias is then the item it was armed for, or empty).
    void nextBroadcastChanged(const QString &alias, const QDateTime &when, bool suspended);
    // A broadcast waits for a new time: its time passed while rescheduling
    // is off, or its run was aborted (the log has the line already).
    void quilldropHeld(const QString &alias, const QString &reason);
};

} // namespace qp
