// The timer abstraction: the real timer waits out intervals beyond QTimer's
// 32-bit range in steps without wrapping; the fake fires on fake time only.
#include "scheduler/schedulertimer.h"
#include "support/faketimer.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace
{

// One day is 86400000 ms. The LL suffix makes every product with Day 64-bit, so 400 * Day
// (34560000000) does not overflow, while a single day still fits the int of a step.
constexpr qint64 Day = 24LL * 3600 * 1000;

TEST(QtSchedulerTimer, StepsNeverExceedQTimersRange)
{
    // A step is the remaining time held between 0 and one day: -5 gives 0, 30000 stays as it is,
    // and Day + 1 gives Day, leaving 1 ms for a further step.
    const struct {
        qint64 remaining;
        int step;
    } cases[] = {{-5, 0},
                 {0, 0},
                 {30000, 30000},
                 {Day, int(Day)},
                 {Day + 1, int(Day)},
                 {2147483647LL, int(Day)},
                 {4294967296LL + 5, int(Day)}, // would wrap to 5 ms as a 32-bit count
                 {400 * Day, int(Day)}};
    for (const auto &c : cases)
        EXPECT_EQ(qp::QtSchedulerTimer::stepMs(c.remaining), c.step) << c.remaining;
}

TEST(QtSchedulerTimer, IntervalBeyond49DaysKeepsItsFullLength)
{
    const qint64 interval = 4294967296LL + 1000; // 2^32 ms + 1 s: about 49.7 days
    qp::QtSchedulerTimer t;
    t.start(interval);
    EXPECT_TRUE(t.isActive());
    EXPECT_EQ(t.interval(), interval);
    EXPECT_EQ(t.currentStepMs(), int(qp::QtSchedulerTimer::MaxStepMs));
    // The lower bound leaves a minute for a slow machine between start and this check; the upper
    // one is inclusive because no millisecond may have passed yet.
    EXPECT_GT(t.remainingMs(), interval - 60000);
    EXPECT_LE(t.remainingMs(), interval);
    t.stop();
    EXPECT_FALSE(t.isActive());
    EXPECT_EQ(t.remainingMs(), 0);
}

TEST(QtSchedulerTimer, DueTimerFiresAndRepeatsUntilStopped)
{
    qp::QtSchedulerTimer t;
    int fired = 0;
    // The second firing stops the timer from inside its own callback, so the stop must hold after
    // the callback returns.
    t.setCallback([&] {
        if (++fired == 2)
            t.stop();
    });
    t.start(0);
    // The timer needs the event loop to fire; the cap of 50 rounds makes a timer that never fires
    // fail the test, not hang it.
    for (int i = 0; i < 50 && t.isActive(); ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(fired, 2);
    EXPECT_FALSE(t.isActive());
}

TEST(FakeTimers, FireEveryIntervalOnFakeTimeOnly)
{
    qp::FakeClock clock(QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
    qp::FakeTimers timers(clock);
    auto a = timers.create();
    auto b = timers.create();
    QStringList order;
    a->setCallback([&] { order << QStringLiteral("a@") + clock.now().toString(QStringLiteral("mm:ss")); });
    b->setCallback([&] { order << QStringLiteral("b@") + clock.now().toString(QStringLiteral("mm:ss")); });
    a->start(30000);
    b->start(60000);
    timers.advance(29999);
    EXPECT_TRUE(order.isEmpty());
    // 29999 + 90001 = 120000 ms, which is exactly the second minute.
    timers.advance(90001);
    // Ties fire in creation order; the clock ends on the target.
    EXPECT_EQ(order, (QStringList{"a@00:30", "a@01:00", "b@01:00", "a@01:30", "a@02:00", "b@02:00"}));
    EXPECT_EQ(clock.now(), QDateTime(QDate(2026, 1, 1), QTime(0, 2)));
}

TEST(FakeTimers, RestartCountsFromNowAndLongIntervalsDoNotWrap)
{
    qp::FakeClock clock(QDateTime(QDate(2026, 1, 1), QTime(0, 0)));
    qp::FakeTimers timers(clock);
    auto t = timers.create();
    int fired = 0;
    t->setCallback([&] { ++fired; });
    t->start(60 * Day);
    timers.advance(59 * Day);
    // Restarted on day 59, the timer is due on day 119, so the next advance passes day 60 without
    // a firing.
    t->start(60 * Day);
    timers.advance(60 * Day - 1);
    EXPECT_EQ(fired, 0);
    timers.advance(1);
    EXPECT_EQ(fired, 1);
    t->stop();
    timers.advance(365 * Day);
    EXPECT_EQ(fired, 1);
}

} // namespace
