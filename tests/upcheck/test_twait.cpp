// TWait, the connection watchdog: count taken from the caption, the countdown
// and its end, and the retry texts and abort of the watchdog wiring. Ticks are
// driven by hand; nothing waits for a timer.
#include "app/twait.h"
#include "support/qtprint.h"

#include <gtest/gtest.h>

namespace
{

// Drives the countdown by calling tick() directly and watches its signals, caption and result. A
// countdown starts from the number in the caption, drops by one with each tick, and ends either by
// itself with Cancel or through stop() with Ok; both put the start count back into the caption.
// The last test adds the watchdog wiring, which turns the second half of a count of 60 into retry
// texts and the end into an abort.
struct StartCase {
    const char *caption;
    int startCount;
    const char *captionAfter;
};

TEST(TWaitTest, StartTakesTheCountFromTheCaption)
{
    // Leading blanks are skipped and digits are read up to the first other character, so "7x9"
    // gives 7. With no positive number the count is 15 and the caption is rewritten to match;
    // otherwise the caption stays as typed, as "007" shows.
    const StartCase cases[] = {
        {"60", 60, "60"},       {"abc", 15, "15"}, {"", 15, "15"},    {"0", 15, "15"},
        {"   42", 42, "   42"}, {"7x9", 7, "7x9"}, {" -5", 15, "15"}, {"007", 7, "007"},
    };
    for (const StartCase &c : cases) {
        qp::TWait w;
        w.setInterval(0);
        w.setCaption(QString::fromLatin1(c.caption));
        int started = 0;
        QObject::connect(&w, &qp::TWait::onWaitStart, [&] { ++started; });
        w.start();
        EXPECT_EQ(w.startCount(), c.startCount) << c.caption;
        EXPECT_EQ(w.caption(), QString::fromLatin1(c.captionAfter)) << c.caption;
        EXPECT_TRUE(w.running()) << c.caption;
        EXPECT_EQ(started, 1) << c.caption;
    }
}

TEST(TWaitTest, CaptionAbcCountsDownFromFifteen)
{
    qp::TWait w;
    w.setInterval(0);
    w.setCaption(QStringLiteral("abc"));
    QList<int> waits;
    int timeouts = 0;
    QObject::connect(&w, &qp::TWait::onWait, [&](int n) { waits << n; });
    QObject::connect(&w, &qp::TWait::onTimeout, [&] { ++timeouts; });
    w.start();
    // Fourteen ticks take 15 down to 1. The fifteenth reports 0, fires the timeout and resets the
    // caption.
    for (int i = 0; i < 14; ++i)
        w.tick();
    EXPECT_EQ(w.caption(), QStringLiteral("1"));
    EXPECT_TRUE(w.running());
    EXPECT_EQ(timeouts, 0);
    w.tick();
    EXPECT_EQ(timeouts, 1);
    EXPECT_FALSE(w.running());
    EXPECT_EQ(w.caption(), QStringLiteral("15"));
    EXPECT_EQ(w.result(), qp::TWait::Result::Cancel);
    ASSERT_EQ(waits.size(), 15);
    EXPECT_EQ(waits.first(), 14);
    EXPECT_EQ(waits.last(), 0);
}

TEST(TWaitTest, OnWaitFiresBeforeTheCaptionChanges)
{
    qp::TWait w;
    w.setInterval(0);
    w.setCaption(QStringLiteral("3"));
    QStringList seen;
    // The slot reads the caption while the signal is being delivered: "2/3" means the new count 2
    // is announced while 3 is still shown.
    QObject::connect(&w, &qp::TWait::onWait,
                     [&](int n) { seen << QStringLiteral("%1/%2").arg(n).arg(w.caption()); });
    w.start();
    w.tick();
    w.tick();
    w.tick();
    EXPECT_EQ(seen, QStringList({"2/3", "1/2", "0/1"}));
}

TEST(TWaitTest, StopSetsOkAndRestoresTheStartCount)
{
    qp::TWait w;
    w.setInterval(500);
    int stops = 0;
    QObject::connect(&w, &qp::TWait::onWaitStop, [&] { ++stops; });
    // No caption was set, so this counts from the default of 60.
    w.start();
    w.tick();
    w.tick();
    EXPECT_EQ(w.caption(), QStringLiteral("58"));
    w.stop();
    EXPECT_FALSE(w.running());
    EXPECT_EQ(w.caption(), QStringLiteral("60"));
    EXPECT_EQ(w.result(), qp::TWait::Result::Ok);
    EXPECT_EQ(stops, 1);
}

TEST(TWaitTest, WatchdogShowsThirtyDownToOneThenAborts)
{
    qp::TWait w;
    w.setInterval(0);
    w.setCaption(QStringLiteral("60"));
    QStringList texts;
    int aborts = 0;
    qp::attachWatchdog(
        w, [&](const QString &t) { texts << t; }, [&] { ++aborts; });
    w.start();
    // The first text comes with tick 31 and shows 30, the count before that tick (60 - 30). Ticks
    // 31 to 60 then give the 30 texts, the last one together with the abort.
    int ticksBeforeFirstText = 0;
    for (int i = 0; i < 59; ++i) {
        w.tick();
        if (texts.isEmpty())
            ++ticksBeforeFirstText;
    }
    // 31 ticks of 500 ms: about 15 seconds after the request started.
    EXPECT_EQ(ticksBeforeFirstText, 30);
    EXPECT_EQ(aborts, 0);
    w.tick(); // the 60th tick: 30 seconds
    EXPECT_EQ(aborts, 1);
    EXPECT_FALSE(w.running());
    ASSERT_EQ(texts.size(), 30);
    const QString prefix = QStringLiteral("Retrying connection to Fernhollow's Update service ");
    EXPECT_EQ(texts.first(), prefix + QStringLiteral("30"));
    EXPECT_EQ(texts.last(), prefix + QStringLiteral("1"));
}

} // namespace
