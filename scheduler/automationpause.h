// Suspends the scheduler's automation while a dialog or manual action runs
// and resumes it on every way out, an exception included.
#pragma once

#include "scheduler/scheduler.h"

namespace qp
{

class AutomationPause
{
public:
    explicit AutomationPause(Scheduler *scheduler) : m_scheduler(scheduler)
    {
        if (m_scheduler)
            m_scheduler->offautomation();
    }
    ~AutomationPause()
    {
        if (m_scheduler)
            m_scheduler->onautomation();
    }
    AutomationPause(const AutomationPause &) = delete;
    AutomationPause &operator=(const AutomationPause &) = delete;

private:
    Scheduler *m_scheduler;
};

} // namespace qp
