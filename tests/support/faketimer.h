// Fake scheduler timers for tests: they fire only when the test moves a
// FakeClock forward through FakeTimers::advance, never on their own, so tests
// of hours or months of scheduling run at once and never sleep.
#pragma once

#include "common/clock.h"
#include "scheduler/schedulertimer.h"
#include "support/fakeclock.h"

#include <algorithm>
#include <memory>
#include <vector>

namespace qp
{

class FakeTimers;

class FakeTimer : public SchedulerTimer
{
public:
    explicit FakeTimer(FakeTimers &owner) : m_owner(owner) {}
    ~FakeTimer() override;
    void start(qint64 intervalMs) override;
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }
    qint64 interval() const override { return m_interval; }
    qint64 remainingMs() const override;
    // When the timer fires next (valid only while active).
    QDateTime due() const { return m_due; }
    int startCount() const { return m_starts; }

private:
    friend class FakeTimers;
    FakeTimers &m_owner;
    qint64 m_interval = 0;
    QDateTime m_due;
    bool m_active = false;
    int m_starts = 0;
};

class FakeTimers
{
public:
    explicit FakeTimers(FakeClock &clock) : m_clock(clock) {}

    // A new timer driven by this set; the set must outlive it.
    std::unique_ptr<FakeTimer> create()
    {
        auto t = std::make_unique<FakeTimer>(*this);
        m_timers.push_back(t.get());
        return t;
    }
    void forget(FakeTimer *t) { std::erase(m_timers, t); }

    // Moves the clock forward by ms, stopping at every firing on the way (due
    // times up to and including the target); timers due at the same moment
    // fire in the order they were created. A callback that moves the clock
    // itself (time spent sending) may leave it past the target.
    void advance(qint64 ms)
    {
        const QDateTime target = m_clock.now().addMSecs(ms);
        for (;;) {
            FakeTimer *next = nullptr;
            for (FakeTimer *t : m_timers)
                if (t->m_active && t->m_due <= target && (!next || t->m_due < next->m_due))
                    next = t;
            if (!next)
                break;
            if (next->m_due > m_clock.now())
                m_clock.set(next->m_due);
            next->m_due = m_clock.now().addMSecs(std::max<qint64>(next->m_interval, 1));
            next->fire();
        }
        if (m_clock.now() < target)
            m_clock.set(target);
    }

    FakeClock &clock() { return m_clock; }

    // The wall clock is set (by the administrator, NTP) by ms, forward or
    // back: the timers, which wait on a monotonic clock, still fire after
    // the same wait, so their due times move with the clock.
    void jumpWallClock(qint64 ms)
    {
        m_clock.advanceMs(ms);
        for (FakeTimer *t : m_timers)
            t->m_due = t->m_due.addMSecs(ms);
    }

private:
    FakeClock &m_clock;
    std::vector<FakeTimer *> m_timers;
};

inline FakeTimer::~FakeTimer()
{
    m_owner.forget(this);
}

inline qint64 FakeTimer::remainingMs() const
{
    return m_active ? std::max<qint64>(m_owner.clock().now().msecsTo(m_due), 0) : 0;
}

inline void FakeTimer::start(qint64 intervalMs)
{
    m_interval = std::max<qint64>(intervalMs, 0);
    m_due = m_owner.clock().now().addMSecs(m_interval);
    m_active = true;
    ++m_starts;
}

} // namespace qp
