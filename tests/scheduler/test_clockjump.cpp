// A wall clock that is set while a broadcast is armed. The timers wait on a
// monotonic clock (the fake timers keep their wait when the fake wall clock
// jumps, FakeTimers::jumpWallClock); the item's time is a wall-clock time.
// Either way round, mail checks go on and the item is sent exactly once.
#include "schedulerfixture.h"

#include "common/datetimetext.h"
#include "scheduler/schedulertexts.h"

#include <algorithm>

namespace qptest
{
namespace
{

constexpr qint64 Minute = 60000;
constexpr qint64 Hour = 60 * Minute;

void shortestPeriod(qp::Settings &s)
{
    s.setValue(QStringLiteral("Seconds.Value"), 10); // the floor makes it 30 s
}

TEST_F(SchedulerTest, ClockSetForwardPastTheBroadcastKeepsCheckingAndSendsItOnceAsMissed)
{
    addUser(QStringLiteral("a@test.example"), 1);
    addGetItem(QStringLiteral("news"), qp::dateTimeText(at(2 * 3600)));
    shortestPeriod(*settings);
    makeScheduler();
    scheduler->checkquilldrop(false);
    scheduler->enableautomationbuttonClick();
    timers.advance(5000);
    // A machine that started with a slow clock: set forward by three hours.
    timers.jumpWallClock(3 * Hour);
    timers.advance(10 * Minute);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
    EXPECT_EQ(count(QStringLiteral("QP: Scheduled Quilldrop of news for ") +
                    qp::dateTimeTextOmitMidnight(at(2 * 3600)) +
                    QStringLiteral(" was missed. Rescheduling to Quilldrop 1 minute from now.")),
              1);
    const QStringList logged = messages();
    EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [](const QString &m) {
        return m.startsWith(QStringLiteral("QP: The system clock was set forward by about"));
    })) << logged.join(QLatin1Char('\n')).toStdString();
    // Checks ran at the ticks after the broadcast (every 30 s for 10 minutes,
    // less the ones the coming broadcast skipped).
    EXPECT_GE(checks, 15);
    timers.advance(2 * Hour);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(SchedulerTest, ClockSetBackBeforeTheBroadcastWaitsForItsTimeAndSendsOnce)
{
    addUser(QStringLiteral("a@test.example"), 1);
    addGetItem(QStringLiteral("news"), qp::dateTimeText(at(10 * 60)));
    shortestPeriod(*settings);
    makeScheduler();
    scheduler->checkquilldrop(false);
    scheduler->enableautomationbuttonClick();
    timers.advance(5000);
    timers.jumpWallClock(-Hour);
    // The timer's ten minutes pass, but on the wall clock the item is an
    // hour away still: nothing is sent early, and the checks go on.
    timers.advance(15 * Minute);
    EXPECT_TRUE(sent.empty());
    EXPECT_GE(checks, 25);
    const QStringList logged = messages();
    EXPECT_TRUE(std::any_of(logged.cbegin(), logged.cend(), [](const QString &m) {
        return m.startsWith(QStringLiteral("QP: The system clock was set back by about"));
    })) << logged.join(QLatin1Char('\n')).toStdString();
    timers.advance(Hour);
    EXPECT_EQ(sent.size(), 1u);
    timers.advance(3 * Hour);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
}

} // namespace
} // namespace qptest
