// What the scheduler shows in the main window, and nothing more: the
// next-check label (`Label2`), the next-broadcast labels (`casttitle` with its
// hint, `castlabel`) and the two automation buttons. The main window
// implements it; programs without a window and tests use the defaults.
#pragma once

#include <QString>

namespace qp
{

class SchedulerView
{
public:
    virtual ~SchedulerView() = default;
    // `Label2` under "Next Mail Check:".
    virtual void setLabel2(const QString &text) { (void)text; }
    // `casttitle` under "Next Quilldrop", and its hint.
    virtual void setCastTitle(const QString &text, const QString &hint) { (void)text, (void)hint; }
    // `castlabel` under "Next Quilldrop".
    virtual void setCastLabel(const QString &text) { (void)text; }
    // Enabled states of the enable and disable automation buttons.
    virtual void setAutomationButtons(bool enableEnabled, bool disableEnabled)
    {
        (void)enableEnabled, (void)disableEnabled;
    }
    // A broadcast whose time passed while rescheduling is off, or that was
    // aborted, waits for the administrator to give it a new time. The log has
    // the line already; a window may also show a balloon.
    virtual void quilldropHeld(const QString &alias, const QString &reason) { (void)alias, (void)reason; }
};

} // namespace qp
