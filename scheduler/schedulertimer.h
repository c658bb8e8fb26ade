// The two window timers of the scheduler (`maintimer`, `blogtimer`) behind a
// small interface, so the scheduler can be driven by fake time in tests.
//
// A timer, once started, fires every interval until stopped; starting it again
// restarts the period from now. Intervals are 64-bit milliseconds: QtSchedulerTimer
// waits out intervals beyond what QTimer takes (2^31-1 ms, about 24.8 days) in
// shorter steps towards one monotonic deadline, so nothing wraps.
#pragma once

#include <QDeadlineTimer>
#include <QTimer>
#include <functional>

namespace qp
{

class SchedulerTimer
{
public:
    virtual ~SchedulerTimer() = default;
    // (Re)starts the timer: first firing intervalMs from now (negative counts as 0).
    virtual void start(qint64 intervalMs) = 0;
    virtual void stop() = 0;
    virtual bool isActive() const = 0;
    virtual qint64 interval() const = 0;
    // Milliseconds until the next firing on the timer's own (monotonic)
    // clock; 0 when inactive or due. "How long until" is asked here, never
    // of the wall clock, which an administrator or NTP may set at any time.
    virtual qint64 remainingMs() const = 0;

    // Called on every firing; the callback may start or stop this timer.
    void setCallback(std::function<void()> callback) { m_callback = std::move(callback); }

protected:
    void fire()
    {
        if (m_callback)
            m_callback();
    }

private:
    std::function<void()> m_callback;
};

// The program's timer: a QTimer on the window's thread.
class QtSchedulerTimer : public SchedulerTimer
{
public:
    // The longest single QTimer wait; long intervals are chained from these.
    // One day keeps every step far below QTimer's 32-bit limit, and a precise
    // timer keeps the last step accurate to the millisecond.
    static constexpr qint64 MaxStepMs = 24LL * 3600 * 1000;

    QtSchedulerTimer();
    void start(qint64 intervalMs) override;
    void stop() override;
    bool isActive() const override { return m_active; }
    qint64 interval() const override { return m_interval; }

    // The wait of the next QTimer step for a deadline remainingMs away.
    static int stepMs(qint64 remainingMs);
    qint64 remainingMs() const override;
    // The wait of the QTimer step now running (for tests of long intervals).
    int currentStepMs() const { return m_step.interval(); }

private:
    void armStep();
    void stepElapsed();

    QTimer m_step;
    QDeadlineTimer m_deadline;
    qint64 m_interval = 0;
    bool m_active = false;
};

} // namespace qp
