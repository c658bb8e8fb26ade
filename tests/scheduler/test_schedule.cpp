// The automation timer, the suspend/resume pairs and the schedule of the
// broadcast timer: periods, ticks, missed and unreadable broadcast times.
#include "schedulerfixture.h"

#include "common/datetimetext.h"
#include "engine/sendnowconfirmations.h"
#include "scheduler/schedulertexts.h"

namespace qptest
{
namespace
{

using qp::dateTimeTextOmitMidnight;
// The 64-bit constant keeps products such as 60 * Day (5,184,000,000 ms) from overflowing a 32-bit
// int.
constexpr qint64 Day = 24LL * 3600 * 1000;

// Writes all four parts, zeros included, because the period is their sum and a part left from an
// earlier case would add to the next one. It only changes settings: a test still has to enable
// automation or call applyAutomationState() for a timer to start with the new period.
void setPeriod(qp::Settings &s, int d, int h, int m, int sec)
{
    s.setValue(QStringLiteral("Days.Value"), d);
    s.setValue(QStringLiteral("Hours.Value"), h);
    s.setValue(QStringLiteral("Minutes.Value"), m);
    s.setValue(QStringLiteral("Seconds.Value"), sec);
}

// The period is the sum of the four settings in milliseconds, raised to 30,000 when it comes out
// lower, all zeros included. For 1/2/3/4 that is 86,400 + 7,200 + 180 + 4 = 93,784 s. The 60-day
// and 365-day rows lie beyond 2^32 ms, so a 32-bit step anywhere in the sum would show up as a
// short period.
TEST_F(SchedulerTest, AutomationPeriodHasAFloorOf30SecondsAndDoesNotWrap)
{
    const struct {
        int d, h, m, s;
        qint64 ms;
    } cases[] = {{0, 0, 0, 10, 30000},   {0, 0, 2, 0, 120000},    {0, 0, 0, 0, 30000},
                 {0, 0, 0, 15, 30000},   {0, 0, 0, 45, 45000},    {0, 1, 0, 0, 3600000},
                 {1, 2, 3, 4, 93784000}, {60, 0, 0, 0, 60 * Day}, {365, 23, 59, 59, 366 * Day - 1000}};
    for (const auto &c : cases) {
        setPeriod(*settings, c.d, c.h, c.m, c.s);
        EXPECT_EQ(scheduler->automationPeriodMs(), c.ms) << c.d << "/" << c.h << "/" << c.m << "/" << c.s;
    }
}

// applyAutomationState() has to work in both directions: it starts the timer and sets label and
// buttons from the saved setting, and a second call with the setting off stops the timer that is
// already running.
TEST_F(SchedulerTest, StartUpFollowsTheAutomatedMailCheckSetting)
{
    setPeriod(*settings, 0, 0, 2, 0);
    settings->setChecked(QStringLiteral("automatedmailcheck.Checked"), true);
    scheduler->applyAutomationState();
    EXPECT_TRUE(scheduler->automationOn());
    EXPECT_TRUE(maintimer->isActive());
    EXPECT_EQ(maintimer->interval(), 120000);
    // The clock has not moved since the start, so the next check is one whole period ahead: 120 s,
    // with no check at start-up itself.
    EXPECT_EQ(view.label2, RecordingView::checkAt(at(120)));
    EXPECT_FALSE(view.enableButton);
    EXPECT_TRUE(view.disableButton);

    settings->setChecked(QStringLiteral("automatedmailcheck.Checked"), false);
    scheduler->applyAutomationState();
    EXPECT_FALSE(scheduler->automationOn());
    EXPECT_FALSE(maintimer->isActive());
    EXPECT_EQ(view.label2, QStringLiteral("off"));
    EXPECT_TRUE(view.enableButton);
    EXPECT_FALSE(view.disableButton);
}

// Without any window: the scheduler's state goes out as events, in order, and
// carries what the labels need (the window's model makes their texts).
TEST_F(SchedulerTest, PublishesTheNextCheckTheNextBroadcastAndBroadcastDue)
{
    // The handlers below append to this one list, so the final comparison covers the order between
    // different signals as well as their contents.
    QStringList events;
    qp::EngineEvents &e = engine->events();
    const auto iso = [](const QDateTime &t) { return t.toString(Qt::ISODate); };
    QObject::connect(&e, &qp::EngineEvents::automationChanged, &e, [&](bool on) {
        events << (on ? QStringLiteral("automation on") : QStringLiteral("automation off"));
    });
    QObject::connect(&e, &qp::EngineEvents::nextCheckChanged, &e,
                     [&](const QDateTime &when) { events << QStringLiteral("next check ") + iso(when); });
    QObject::connect(&e, &qp::EngineEvents::broadcastDue, &e,
                     [&](const QString &alias) { events << QStringLiteral("due ") + alias; });
    // A dash stands for an empty alias or an invalid time, so an empty schedule reads "next
    // broadcast - -" and cannot be mistaken for a missing event.
    QObject::connect(&e, &qp::EngineEvents::nextBroadcastChanged, &e,
                     [&](const QString &alias, const QDateTime &when, bool suspended) {
                         events << QStringLiteral("next broadcast %1 %2%3")
                                       .arg(alias.isEmpty() ? QStringLiteral("-") : alias,
                                            when.isValid() ? iso(when) : QStringLiteral("-"),
                                            suspended ? QStringLiteral(" suspended") : QString());
                     });

    setPeriod(*settings, 0, 0, 0, 30);
    scheduler->checkquilldrop(false); // nothing scheduled
    // The time of the next check is published before automation is reported on, so a listener
    // already has the time when the state changes.
    scheduler->enableautomationbuttonClick();
    timers.advance(30000); // a check runs
    // at() counts from the start of the test, not from the current time: the clock stands at 30 s
    // here, so the item is 60 s away.
    addGetItem(QStringLiteral("news"), qp::dateTimeText(at(90)));
    scheduler->checkquilldrop(false);
    // At this tick, 60 s in, the broadcast is 30 s away, less than the 30 s period plus a minute.
    // The tick publishes "due news" in place of a next check, and the check count stays at 1.
    timers.advance(30000); // due within a period and a minute: the tick gives way
    // Suspending publishes the same alias and time again with the flag set, so a listener can go
    // on showing what is being held.
    scheduler->offcasting();
    scheduler->disableautomationbuttonClick();

    EXPECT_EQ(checks, 1);
    EXPECT_EQ(events, (QStringList{
                          QStringLiteral("next broadcast - -"),
                          QStringLiteral("next check ") + iso(at(30)),
                          QStringLiteral("automation on"),
                          QStringLiteral("next check ") + iso(at(60)),
                          QStringLiteral("next broadcast news ") + iso(at(90)),
                          QStringLiteral("due news"),
                          QStringLiteral("next broadcast news ") + iso(at(90)) + QStringLiteral(" suspended"),
                          QStringLiteral("automation off"),
                      }))
        << events.join(QLatin1Char('\n')).toStdString();
}

// The setting of 10 s is raised to 30 s, so ticks fall at 30, 60 and 90 s: one check after the
// first advance and three after the second. The timer goes on repeating without being enabled
// again.
TEST_F(SchedulerTest, TickRunsTheCheckAndShowsTheNextOne)
{
    setPeriod(*settings, 0, 0, 0, 10);
    scheduler->enableautomationbuttonClick();
    timers.advance(30000);
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(count(QStringLiteral("QP: Beginning automated mail check.")), 1);
    EXPECT_EQ(view.label2, RecordingView::checkAt(at(60)));
    timers.advance(60000);
    EXPECT_EQ(checks, 3);
}

// The two reasons for skipping differ in what the user sees. Offline, the label still moves on to
// the next tick; while a check is in progress, the tick leaves the label alone. Neither logs the
// "Beginning" line nor turns automation off.
TEST_F(SchedulerTest, TickSkipsTheCheckWhenOfflineOrBusy)
{
    setPeriod(*settings, 0, 0, 0, 10);
    scheduler->enableautomationbuttonClick();
    online = false;
    timers.advance(30000);
    EXPECT_EQ(checks, 0);
    EXPECT_EQ(view.label2, RecordingView::checkAt(at(60)));
    EXPECT_TRUE(scheduler->automationOn());

    online = true;
    engine->setCheckInProgress(true);
    // Emptied first so that any text written by the busy tick would be noticed; the label still
    // held the time from the offline tick.
    view.label2.clear();
    timers.advance(30000);
    EXPECT_EQ(checks, 0);
    EXPECT_TRUE(view.label2.isEmpty());
    engine->setCheckInProgress(false);
    EXPECT_EQ(count(QStringLiteral("QP: Beginning automated mail check.")), 0);
}

TEST_F(SchedulerTest, CheckIsSkippedWhenABroadcastIsDueWithinAPeriodAndAMinute)
{
    // Period 30 s; at the tick the broadcast is due in 80 s (skip) or 100 s (check).
    const struct {
        // The limit is 30 + 60 = 90 s, and the 90 s row fixes the edge: a broadcast exactly that
        // far away does not stop the check, only a nearer one does.
        qint64 dueAfterTick;
        bool checkRuns;
    } cases[] = {{80, false}, {90, true}, {100, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.dueAfterTick);
        checks = 0;
        setPeriod(*settings, 0, 0, 0, 10);
        // Taken from the current clock because each case moves it 30 s on; at() would still count
        // from the start of the test.
        const QDateTime tick = clock.now().addSecs(30);
        // The previous case's item is still waiting and would be the earliest, so it has to go
        // before the new one is added.
        clearTables();
        addGetItem(QStringLiteral("soon"), qp::dateTimeText(tick.addSecs(c.dueAfterTick)));
        // The schedule must be computed before the tick, since the tick compares its time with the
        // broadcast known by then.
        scheduler->checkquilldrop(false);
        scheduler->enableautomationbuttonClick();
        timers.advance(30000);
        EXPECT_EQ(checks, c.checkRuns ? 1 : 0);
        if (!c.checkRuns) {
            // "soon" is the item's alias, not a word of the label's own.
            EXPECT_EQ(view.label2, QStringLiteral("due soon"));
        }
        // Stopping here lets the next case's enable start a full period from its own beginning, so
        // that its tick falls where the case computed it.
        scheduler->disableautomationbuttonClick();
    }
}

// Suspended is a flag, not a depth: after two offautomation() calls a single onautomation()
// resumes. Code that nests two suspensions therefore gets the timer back at the first resume.
TEST_F(SchedulerTest, SuspensionDoesNotCountNesting)
{
    scheduler->enableautomationbuttonClick();
    scheduler->offautomation();
    EXPECT_FALSE(maintimer->isActive());
    EXPECT_EQ(view.label2, QStringLiteral("off"));
    scheduler->offautomation();
    scheduler->onautomation();
    EXPECT_TRUE(scheduler->automationOn());
    EXPECT_TRUE(maintimer->isActive());
    EXPECT_FALSE(scheduler->automationSuspended());
    scheduler->onautomation(); // nothing left to resume
    EXPECT_TRUE(scheduler->automationOn());

    // Automation that was off stays off.
    scheduler->disableautomationbuttonClick();
    // Resuming restores the state from before the suspension; it does not switch on what the user
    // had switched off.
    scheduler->offautomation();
    scheduler->onautomation();
    EXPECT_FALSE(scheduler->automationOn());
    EXPECT_FALSE(maintimer->isActive());
}

// Applying the settings while suspended records that automation is wanted but must not start the
// timer under an open dialog. The resume then starts it with the new period, 5 minutes or 300,000
// ms.
TEST_F(SchedulerTest, ConfigurationInsideASuspensionTakesEffectOnResume)
{
    scheduler->offautomation();
    settings->setChecked(QStringLiteral("automatedmailcheck.Checked"), true);
    setPeriod(*settings, 0, 0, 5, 0);
    scheduler->applyAutomationState();
    EXPECT_FALSE(maintimer->isActive());
    scheduler->onautomation();
    EXPECT_TRUE(maintimer->isActive());
    EXPECT_EQ(maintimer->interval(), 300000);
}

// "Archive" in place of a time marks an item as not waiting, so the scan finds none. Suspending
// automation also suspends an armed broadcast, but with nothing armed it must not set the casting
// flag or change "none" to a suspended text.
TEST_F(SchedulerTest, NothingScheduledShowsNoneAndDialogsLeaveIt)
{
    addGetItem(QStringLiteral("a"), QStringLiteral("Archive"));
    addGetItem(QStringLiteral("b"), QStringLiteral("Archive"));
    EXPECT_EQ(scheduler->checkquilldrop(false), QString());
    EXPECT_EQ(view.cast, QStringLiteral("none"));
    EXPECT_FALSE(blogtimer->isActive());
    scheduler->offautomation();
    EXPECT_EQ(view.cast, QStringLiteral("none"));
    EXPECT_FALSE(scheduler->castingSuspended());
    scheduler->onautomation();
    EXPECT_EQ(view.cast, QStringLiteral("none"));
}

// The latest item is added first, so row order alone would pick the wrong one. Of the two items at
// 3600 s the earlier row wins, which means a later row replaces the choice only when its time is
// strictly earlier.
TEST_F(SchedulerTest, EarliestItemIsArmedAndTiesKeepTheFirstRow)
{
    addGetItem(QStringLiteral("late"), qp::dateTimeText(at(7200)));
    addGetItem(QStringLiteral("first"), qp::dateTimeText(at(3600)));
    addGetItem(QStringLiteral("second"), qp::dateTimeText(at(3600)));
    addGetItem(QStringLiteral("old"), QStringLiteral("Archive"));
    // With true the call only answers which item would be next; with false it also arms the timer
    // and updates the view.
    EXPECT_EQ(scheduler->checkquilldrop(true), QStringLiteral("first"));
    EXPECT_FALSE(blogtimer->isActive()); // query only changes nothing
    EXPECT_EQ(scheduler->checkquilldrop(false), QStringLiteral("first"));
    EXPECT_EQ(view.cast, RecordingView::armed(QStringLiteral("first"), at(3600)));
    EXPECT_TRUE(blogtimer->isActive());
    EXPECT_EQ(blogtimer->interval(), 3600000);
}

TEST_F(SchedulerTest, TiedItemFollowsAsMissedAfterTheFirstRun)
{
    addUser(QStringLiteral("a@test.example"), 1);
    addGetItem(QStringLiteral("first"), qp::dateTimeText(at(3600)));
    addGetItem(QStringLiteral("second"), qp::dateTimeText(at(3600)));
    // Moves the clock during the send, so the scan after the first run happens at 3601 s, when the
    // second item's time is already past.
    onSend = [this] { clock.advanceMs(1000); }; // a send takes a second
    scheduler->checkquilldrop(false);
    timers.advance(3600000);
    EXPECT_EQ(whenOf(QStringLiteral("first")), QStringLiteral("Archive"));
    // Rescheduling moves only the timer. The stored time stays as it was until the item is sent
    // and becomes "Archive".
    EXPECT_EQ(whenOf(QStringLiteral("second")), qp::dateTimeText(at(3600)));
    EXPECT_EQ(count(QStringLiteral("QP: Scheduled Quilldrop of second for ") +
                    dateTimeTextOmitMidnight(at(3600)) +
                    QStringLiteral(" was missed. Rescheduling to Quilldrop 1 minute from now.")),
              1);
    // One minute from the moment of the scan, not from the missed time: 3600 + 1 + 60 = 3661 s.
    EXPECT_EQ(blogtimer->due(), at(3661));
    timers.advance(60000);
    EXPECT_EQ(whenOf(QStringLiteral("second")), QStringLiteral("Archive"));
    EXPECT_EQ(sent.size(), 2u);
}

// An item already past at a scheduler's first schedule counts as one that waited while the program
// was not running, so it gets its minute without any confirmation.
TEST_F(SchedulerTest, MissedAtStartUpIsRescheduledOneMinuteAhead)
{
    addUser(QStringLiteral("a@test.example"), 1);
    addGetItem(QStringLiteral("news"), qp::dateTimeText(at(-3600)));
    makeScheduler();
    EXPECT_EQ(scheduler->checkquilldrop(false), QStringLiteral("news"));
    // Compares the whole log, so a second or unexpected line fails the test too.
    EXPECT_EQ(messages(),
              (QStringList{QStringLiteral("QP: Scheduled Quilldrop of news for ") +
                           dateTimeTextOmitMidnight(at(-3600)) +
                           QStringLiteral(" was missed. Rescheduling to Quilldrop 1 minute from now.")}));
    EXPECT_EQ(view.castWhen, at(60));
    EXPECT_EQ(blogtimer->interval(), 60000);
    // One millisecond short of the minute nothing may have gone out; the next millisecond sends
    // it.
    timers.advance(59999);
    EXPECT_TRUE(sent.empty());
    timers.advance(1);
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_EQ(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
}

// With rescheduling off a missed item is held: it is listed in the view, keeps its stored time and
// does not block the items behind it, so "later" is armed in its place.
TEST_F(SchedulerTest, MissedWithReschedulingOffIsNeverSentLateUnasked)
{
    addUser(QStringLiteral("a@test.example"), 1);
    addGetItem(QStringLiteral("news"), qp::dateTimeText(at(-3600)));
    addGetItem(QStringLiteral("later"), qp::dateTimeText(at(7200)));
    settings->rescheduleQuilldrops = false;
    const QString missed = QStringLiteral("QP: Scheduled Quilldrop of news for ") +
                           dateTimeTextOmitMidnight(at(-3600)) +
                           QStringLiteral(" was missed. Rescheduling is disabled.");

    EXPECT_EQ(scheduler->checkquilldrop(false), QStringLiteral("later"));
    EXPECT_EQ(count(missed), 1);
    EXPECT_EQ(view.held, QStringList{QStringLiteral("news")});
    EXPECT_EQ(view.castAlias, QStringLiteral("later"));
    EXPECT_EQ(blogtimer->interval(), 7200000);

    // Dialogs recompute the schedule: the line is not repeated, nothing is sent.
    scheduler->offautomation();
    scheduler->onautomation();
    // The clock reaches 3600 s, still before "later" at 7200 s, so an empty sent list shows that
    // the held item did not slip out.
    timers.advance(3600000);
    EXPECT_EQ(count(missed), 1);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(whenOf(QStringLiteral("news")), qp::dateTimeText(at(-3600)));

    // The administrator gives it a new time: it is scheduled again.
    setWhen(QStringLiteral("news"), qp::dateTimeText(at(5400)));
    // At 3600 s the new time, 5400 s, is ahead again and comes before "later" at 7200 s, so the
    // item is released from being held and takes over the timer.
    EXPECT_EQ(scheduler->checkquilldrop(false), QStringLiteral("news"));
    EXPECT_EQ(blogtimer->due(), at(5400));
}

// Being held is not final: each schedule looks at the setting again. Once it is on, the item is
// due 60 s from that scan, although it was passed over before.
TEST_F(SchedulerTest, MissedItemHeldWhileReschedulingOffGetsItsMinuteWhenTurnedOn)
{
    addGetItem(QStringLiteral("news"), qp::dateTimeText(at(-60)));
    settings->rescheduleQuilldrops = false;
    EXPECT_EQ(scheduler->checkquilldrop(false), QString());
    EXPECT_EQ(view.cast, QStringLiteral("none"));
    settings->rescheduleQuilldrops = true;
    EXPECT_EQ(scheduler->checkquilldrop(false), QStringLiteral("news"));
    EXPECT_EQ(blogtimer->due(), at(60));
}

TEST_F(SchedulerTest, UnreadableTimeIsLoggedOnceAndTheScanGoesOn)
{
    addGetItem(QStringLiteral("bad"), QStringLiteral("next tuesday"));
    addGetItem(QStringLiteral("good"), qp::dateTimeText(at(600)));
    const QString line =
        QStringLiteral("QP: Quilldrop of bad is not scheduled: \"next tuesday\" is not a date and time.");
    // The middle pass only queries. Queries and real schedules share the memory of what was
    // reported, so three scans give one line.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(scheduler->checkquilldrop(i == 1), QStringLiteral("good"));
    EXPECT_EQ(count(line), 1);
    EXPECT_EQ(blogtimer->interval(), 600000);

    // A different unreadable text is reported afresh, once. With 31 in both places it is no date
    // whether the day or the month comes first.
    setWhen(QStringLiteral("bad"), QStringLiteral("31/31/2026"));
    scheduler->checkquilldrop(false);
    scheduler->checkquilldrop(false);
    EXPECT_EQ(count(QStringLiteral(
                  "QP: Quilldrop of bad is not scheduled: \"31/31/2026\" is not a date and time.")),
              1);
}

// oncasting() does not restart the old wait but computes the schedule again, which is how a time
// that passed during the suspension is noticed. Here 900 s have gone by and the item was due at
// 600 s, so it is handled as missed instead of being sent on the spot.
TEST_F(SchedulerTest, BroadcastTimerSuspendsAndRecomputesOnResume)
{
    addGetItem(QStringLiteral("news"), qp::dateTimeText(at(600)));
    scheduler->checkquilldrop(false);
    scheduler->offcasting();
    EXPECT_TRUE(scheduler->castingSuspended());
    EXPECT_FALSE(blogtimer->isActive());
    EXPECT_EQ(view.cast, QStringLiteral("suspended news"));

    // The broadcast becomes due while suspended: resuming reports it as missed.
    timers.advance(900000);
    EXPECT_TRUE(sent.empty());
    scheduler->oncasting();
    EXPECT_EQ(count(QStringLiteral("QP: Scheduled Quilldrop of news for ") +
                    dateTimeTextOmitMidnight(at(600)) +
                    QStringLiteral(" was missed. Rescheduling to Quilldrop 1 minute from now.")),
              1);
    EXPECT_TRUE(blogtimer->isActive());
    EXPECT_EQ(view.castAlias, QStringLiteral("news"));
    EXPECT_TRUE(scheduler->castingSuspended()); // stays set: later resumes recompute too
}

TEST_F(SchedulerTest, FarBroadcastWaitsTheWholeDelay)
{
    // Midnight 60 days on is about 59 to 60 days away, depending on the time of day at the start.
    const QDateTime when = QDateTime(start.date().addDays(60), QTime(0, 0));
    addUser(QStringLiteral("a@test.example"), 1);
    addGetItem(QStringLiteral("far"), qp::dateTimeText(when));
    scheduler->checkquilldrop(false);
    EXPECT_EQ(view.castWhen, when); // shown as the date alone (midnight)
    EXPECT_EQ(blogtimer->interval(), start.msecsTo(when));
    // This is 2^32 ms, about 49.7 days. A delay cut to 32 bits would lose that much and send the
    // item weeks early.
    EXPECT_GT(blogtimer->interval(), 4294967296LL);
    timers.advance(start.msecsTo(when) - 1);
    EXPECT_TRUE(sent.empty());
    timers.advance(1);
    EXPECT_EQ(sent.size(), 1u);
}

// Broadcast times are stored in ISO 8601, which reads under any locale; rows
// in the host's text form (written before) still read.
TEST_F(SchedulerTest, StoredIsoTimeAndOldHostTextBothRead)
{
    addUser(QStringLiteral("a@test.example"), 1);
    addGetItem(QStringLiteral("iso"), qp::storedDateTimeText(at(600)));
    addGetItem(QStringLiteral("old"), qp::dateTimeText(at(1200)));
    EXPECT_EQ(qp::storedDateTimeText(at(600)), at(600).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    EXPECT_EQ(scheduler->checkquilldrop(false), QStringLiteral("iso"));
    EXPECT_EQ(blogtimer->interval(), 600000);
    // Checks that neither stored form was reported as unreadable; the alias returned above would
    // not show whether "old" had been dropped.
    for (const QString &l : log->lines())
        EXPECT_FALSE(l.contains(QStringLiteral("is not a date and time"))) << l.toStdString();
    timers.advance(600000);
    EXPECT_EQ(sent.size(), 1u);
    // No schedule is asked for between the two sends: the end of the first run arms the next item
    // by itself.
    timers.advance(600000);
    EXPECT_EQ(sent.size(), 2u);
    // A date without a time reads as midnight, while a month of 13 is invalid and does not roll
    // over into the next year.
    EXPECT_EQ(qp::parseStoredDateTime(QStringLiteral("2026-03-01")),
              QDateTime(QDate(2026, 3, 1), QTime(0, 0)));
    EXPECT_FALSE(qp::parseStoredDateTime(QStringLiteral("2026-13-01T10:00:00")).isValid());
}

// A broadcast falling due while a check runs waits until the check is over,
// in every mode (without a window nothing else holds its timer).
TEST_F(SchedulerTest, BroadcastDueDuringACheckWaitsForItsEnd)
{
    addUser(QStringLiteral("a@test.example"), 1);
    addGetItem(QStringLiteral("news"), qp::dateTimeText(at(60)));
    scheduler->checkquilldrop(false);
    engine->setCheckInProgress(true);
    timers.advance(60000);
    EXPECT_TRUE(sent.empty());
    // The broadcast is put off, not dropped: the timer has been armed again and keeps retrying
    // while the check lasts.
    EXPECT_TRUE(blogtimer->isActive());
    timers.advance(5000);
    EXPECT_TRUE(sent.empty());
    engine->setCheckInProgress(false);
    // One retry interval is enough wherever the last attempt fell, because the next one is at most
    // that far away.
    timers.advance(qp::Scheduler::BusyRetryMs);
    EXPECT_EQ(sent.size(), 1u);
}

// Calls the timer's handler directly on an empty schedule. It has to find that out before the run
// begins, so there is no "Beginning" line and the window is never disabled.
TEST_F(SchedulerTest, FiringWithNothingScheduledStartsNoRun)
{
    scheduler->blogtimerTimer();
    EXPECT_EQ(count(QStringLiteral("QP: Beginning Quilldrop.")), 0);
    EXPECT_EQ(view.cast, QStringLiteral("none"));
    EXPECT_EQ(window.disabled, 0);
}

} // namespace
} // namespace qptest

namespace qptest
{

namespace
{

// The missed-broadcast rule is for items that waited for their time: an item
// saved (after the first schedule) with a time already past is never sent
// unless the GET editor's "Send ... now?" was answered Yes for that very time;
// then it goes at once. An item that waited and whose time passed unnoticed is
// still rescheduled a minute ahead.
TEST_F(SchedulerTest, ItemSavedWithAPastTimeIsSentOnlyWhenConfirmed)
{
    const struct {
        const char *alias;
        qint64 secs; // its time, from now, when saved
        bool confirmed;
        bool armed;
        qint64 dueSecs; // when armed
    } cases[] = {
        {"pastunconfirmed", -60, false, false, 0},
        {"pastconfirmed", -60, true, true, 0},
        {"future", 600, false, true, 600},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.alias);
        clearTables();
        // Scheduling the empty table first is what makes the item count as newly saved. Were it
        // already there at the first schedule, a past time would be treated as missed and moved a
        // minute ahead.
        EXPECT_EQ(scheduler->checkquilldrop(false), QString()); // the first schedule: nothing yet
        const QString alias = QString::fromLatin1(c.alias);
        const QString when = qp::dateTimeText(at(c.secs));
        // The confirmation is given for the alias together with its time text, and before the
        // schedule is computed, which is when it is looked for.
        if (c.confirmed)
            qp::SendNowConfirmations::confirm(alias, when);
        addGetItem(alias, when);
        EXPECT_EQ(scheduler->checkquilldrop(false), c.armed ? alias : QString());
        const QString line =
            QStringLiteral("QP: Quilldrop of ") + alias + QStringLiteral(" for ") +
            qp::dateTimeTextOmitMidnight(at(c.secs)) +
            QStringLiteral(" is not sent: its time had passed when it was saved, and sending "
                           "it now was not confirmed. Give it a new time in the GET editor.");
        EXPECT_EQ(count(line), c.armed ? 0 : 1);
        if (c.armed) {
            // The clock stands still in this test, so at(0) is now: a confirmed item is due at
            // once, without the minute that a missed one gets.
            EXPECT_EQ(blogtimer->due(), at(c.dueSecs));
        } else {
            EXPECT_TRUE(view.held.contains(alias));
        }
        // Asked again (a dialog closed), the held item stays held, said once.
        scheduler->checkquilldrop(false);
        EXPECT_EQ(count(line), c.armed ? 0 : 1);
    }
}

// Differs from an item saved with a past time in that a schedule saw this one while its time was
// still ahead. That earlier sighting makes it missed, not unconfirmed.
TEST_F(SchedulerTest, ItemThatWaitedAndWasMissedIsStillRescheduled)
{
    EXPECT_EQ(scheduler->checkquilldrop(false), QString()); // the first schedule: nothing yet
    addGetItem(QStringLiteral("waited"), qp::dateTimeText(at(120)));
    EXPECT_EQ(scheduler->checkquilldrop(false), QStringLiteral("waited"));
    // The timer is stopped (a dialog) while the time passes.
    scheduler->offautomation();
    // Moves the clock past 120 s while the timer is stopped, so the resume is the first to find
    // the time gone.
    clock.advanceMs(600000);
    scheduler->onautomation();
    EXPECT_EQ(count(QStringLiteral("QP: Scheduled Quilldrop of waited for ") +
                    qp::dateTimeTextOmitMidnight(at(120)) +
                    QStringLiteral(" was missed. Rescheduling to Quilldrop 1 minute from now.")),
              1);
    // 600 s on the clock plus the minute gives 660 s.
    EXPECT_EQ(blogtimer->due(), at(660));
}

} // namespace

} // namespace qptest
