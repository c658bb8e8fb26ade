// What the scheduler shows in the main window, and nothing more: the
// next-check label (`Label2`) and the next-broadcast labels (`casttitle` with
// its hint, `castlabel`). Its state (automation on, a broadcast running or
// held) it publishes through its engine's events (engine/engineevents.h). The main window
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
};

} // namespace qp
