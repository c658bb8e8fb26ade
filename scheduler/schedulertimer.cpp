// QtSchedulerTimer: one monotonic deadline, waited for in steps of at most a
// day. Firing re-arms for the next period before the callback runs, because
// the callback (a mail check, a broadcast) may run nested event loops for a
// long time and may itself restart or stop the timer.
#include "scheduler/schedulertimer.h"

#include <algorithm>

namespace qp
{

QtSchedulerTimer::QtSchedulerTimer()
{
    m_step.setSingleShot(true);
    m_step.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_step, &QTimer::timeout, [this] { stepElapsed(); });
}

int QtSchedulerTimer::stepMs(qint64 remainingMs)
{
    return static_cast<int>(std::clamp<qint64>(remainingMs, 0, MaxStepMs));
}

void QtSchedulerTimer::start(qint64 intervalMs)
{
    m_interval = std::max<qint64>(intervalMs, 0);
    m_active = true;
    m_deadline = QDeadlineTimer(m_interval, Qt::PreciseTimer);
    armStep();
}

void QtSchedulerTimer::stop()
{
    m_active = false;
    m_step.stop();
}

qint64 QtSchedulerTimer::remainingMs() const
{
    return m_active ? std::max<qint64>(m_deadline.remainingTime(), 0) : 0;
}

void QtSchedulerTimer::armStep()
{
    m_step.start(stepMs(m_deadline.remainingTime()));
}

void QtSchedulerTimer::stepElapsed()
{
    if (!m_active)
        return;
    if (m_deadline.remainingTime() > 0) {
        armStep(); // an intermediate step of a long wait
        return;
    }
    // The next period counts from now, as a window timer's does: a late
    // firing does not bring a burst of catch-up firings.
    m_deadline = QDeadlineTimer(m_interval, Qt::PreciseTimer);
    armStep();
    fire();
}

} // namespace qp
