// The main window's rules without a screen: busy state, button rules, the
// Subscribed box, page titles, the header, the column chooser, and the texts
// of the information panel and the tray made from the published state.
#include "common/datetimetext.h"
#include "store/dmunit.h"
#include "store/settings.h"
#include "support/qtprint.h"
#include "support/testdir.h"
#include "window/windowmodel.h"

#include <QSqlQuery>
#include <functional>
#include <gtest/gtest.h>

namespace
{

using qp::WindowModel;
using C = WindowModel::Control;

// Does what the scheduler does for the busy state, and records it.
struct FakeAutomation : WindowModel::Automation {
    // Keeps only a reference, so the model has to exist before this object and outlive it.
    explicit FakeAutomation(WindowModel &m) : model(m) {}
    // The model asks this when it goes in and out of the busy state; tests set the answer through
    // the broadcast field.
    bool broadcasting() const override { return broadcast; }
    // Suspending and resuming the broadcast timer is only recorded, since no state in this fake
    // depends on it.
    void offcasting() override { calls << QStringLiteral("offcasting"); }
    void oncasting() override { calls << QStringLiteral("oncasting"); }
    // Leaves label2 alone and reports nothing to the model. Stopping the timer for a busy spell is
    // not the same as switching the automation off, and the model must still know afterwards which
    // of the two it was.
    void stopMainTimer() override
    {
        calls << QStringLiteral("stop");
        timerRunning = false;
    }
    // The model calls this from enablecontrols(), and the report at its end goes straight back
    // into the model, so automationChanged() runs before enablecontrols() has returned.
    void automationOff() override
    {
        calls << QStringLiteral("off");
        timerRunning = false;
        label2 = QStringLiteral("DISABLED");
        model.automationChanged(false);
    }
    void automationOn() override
    {
        calls << QStringLiteral("on");
        timerRunning = true;
        label2 = QStringLiteral("next");
        // With this report the model learns that the automation is on; starting the timer alone
        // would not tell it.
        model.automationChanged(true);
    }
    WindowModel &model;
    bool broadcast = false;
    // Kept apart from label2, so that a test can tell a timer that really runs again from a label
    // that merely looks right.
    bool timerRunning = false;
    // The text the scheduler would show, held by the fake itself; it is not the model's own
    // label2Text().
    QString label2;
    // Calls in the order they came, so tests can check the sequence and also that nothing was
    // called.
    QStringList calls;
};

// Joins a bare model to the fake scheduler, with no window and no database.
class WindowModelTest : public ::testing::Test
{
protected:
    // Hands over a pointer to a member of this fixture; it has to be set before a test makes the
    // model busy, because that is when the model calls it.
    void SetUp() override { model.setAutomation(&automation); }
    // Automation as the scheduler leaves it at start-up.
    void automationIs(bool on)
    {
        // Goes through the fake and not straight to the model, so that the fake's timer and label
        // agree with what the model has been told.
        if (on)
            automation.automationOn();
        else
            automation.automationOff();
        // Drops the "on" or "off" of this preparation, which would otherwise stand in front of the
        // calls a test compares, as in "on", "offcasting", "stop".
        automation.calls.clear();
    }
    // Has to stay above the fake: members are built in order of declaration, and the fake's
    // initialiser takes a reference to the model.
    WindowModel model;
    FakeAutomation automation{model};
};

// Splits the controls into those locked while busy, those usable at all times, and Abort, which
// works the other way round and is enabled only for the busy spell.
TEST_F(WindowModelTest, GoingBusyLocksEveryListedControlAndLeavesTheRestUsable)
{
    automationIs(true);
    model.disablecontrols();
    EXPECT_FALSE(model.controlsEnabled());
    for (C c : WindowModel::busyLockedControls())
        EXPECT_FALSE(model.isEnabled(c)) << c;
    // Named one by one in addition to the busyLockedControls() list. Both automation buttons have
    // to be off here, although when idle one of them is enabled.
    for (C c :
         {C::EnableAutomationButton, C::DisableAutomationButton, C::CheckMailButton, C::CreateNewEmailButton})
        EXPECT_FALSE(model.isEnabled(c)) << c;
    EXPECT_TRUE(model.isEnabled(C::AbortButton));
    for (C c : WindowModel::alwaysUsableControls())
        EXPECT_TRUE(model.isEnabled(c)) << c;
}

// Walks the same list as the test above after a full round trip, so a control that is locked but
// never released shows up here.
TEST_F(WindowModelTest, LeavingBusyEnablesAgainWhatGoingBusyLocked)
{
    automationIs(true);
    model.disablecontrols();
    model.enablecontrols();
    EXPECT_TRUE(model.controlsEnabled());
    for (C c : WindowModel::busyLockedControls())
        EXPECT_TRUE(model.isEnabled(c)) << c;
    for (C c : {C::CheckMailButton, C::CreateNewEmailButton, C::CheckEmailNowItem})
        EXPECT_TRUE(model.isEnabled(c)) << c;
    // Abort has to go back to disabled, the opposite of the controls above it.
    EXPECT_FALSE(model.isEnabled(C::AbortButton));
}

// Being busy is a yes or no state, not a counter: two calls of disablecontrols() are undone by a
// single enablecontrols(). Callers therefore cannot rely on balanced pairs.
TEST_F(WindowModelTest, CallsDoNotNest)
{
    automationIs(true);
    model.disablecontrols();
    model.disablecontrols();
    // The second call adds nothing; with a repeat the list would read "offcasting", "stop",
    // "offcasting", "stop".
    EXPECT_EQ(automation.calls, (QStringList{"offcasting", "stop"}));
    model.enablecontrols();
    EXPECT_TRUE(model.controlsEnabled());
    automation.calls.clear();
    // Leaving a busy state that has already ended must not touch the scheduler, or a stray call
    // would restart its timer.
    model.enablecontrols();
    EXPECT_TRUE(automation.calls.isEmpty());
    EXPECT_TRUE(model.controlsEnabled());
}

// One starting situation, the calls expected on going busy and on leaving it, and the state of
// label and timer afterwards.
struct AutomationCase {
    // Becomes part of the test's name, so it must be unique in its suite and made of letters,
    // digits and underscores.
    const char *name;
    bool automationOn;
    bool broadcasting;
    QStringList busyCalls;
    QStringList idleCalls;
    QString label2;
    bool timerRunning;
};

// Adds the parameter to the model fixture, so SetUp() and automationIs() are inherited and nothing
// more is needed here.
class BusyAutomationTest : public WindowModelTest, public ::testing::WithParamInterface<AutomationCase>
{
};

// Goes busy and idle once and compares the calls of each half separately, then checks that timer,
// label and buttons match the automation as it was before.
TEST_P(BusyAutomationTest, LeavingBusyRestoresTheAutomationAsItWas)
{
    const AutomationCase &c = GetParam();
    automationIs(c.automationOn);
    // Set after automationIs() and before going busy, because the model's choice to leave the
    // broadcast timer alone depends on the answer at that moment.
    automation.broadcast = c.broadcasting;
    model.disablecontrols();
    EXPECT_EQ(automation.calls, c.busyCalls);
    // Holds for each case, even with the automation already off: the main timer is stopped without
    // asking first.
    EXPECT_FALSE(automation.timerRunning);
    EXPECT_EQ(model.automationWasOff(), !c.automationOn);
    // Separates the two halves, so that idleCalls holds only what enablecontrols() causes.
    automation.calls.clear();
    model.enablecontrols();
    EXPECT_EQ(automation.calls, c.idleCalls);
    EXPECT_EQ(automation.label2, c.label2);
    EXPECT_EQ(automation.timerRunning, c.timerRunning);
    // Exactly one of the two buttons comes back: the one that would change the present state.
    EXPECT_EQ(model.isEnabled(C::EnableAutomationButton), !c.automationOn);
    EXPECT_EQ(model.isEnabled(C::DisableAutomationButton), c.automationOn);
}

// Automation that was off still gets an "off" call on leaving busy, and that call puts "DISABLED"
// in the label. With a broadcast running, "offcasting" and "oncasting" are both absent, so the
// lists shrink to "stop" and "off".
INSTANTIATE_TEST_SUITE_P(
    Cases, BusyAutomationTest,
    ::testing::Values(
        AutomationCase{"OffShowsDisabled",
                       false,
                       false,
                       {"offcasting", "stop"},
                       {"off", "oncasting"},
                       "DISABLED",
                       false},
        AutomationCase{
            "OnRestartsTheTimer", true, false, {"offcasting", "stop"}, {"on", "oncasting"}, "next", true},
        // A broadcast run locks the window without touching the broadcast timer.
        AutomationCase{"BroadcastKeepsItsTimer", false, true, {"stop"}, {"off"}, "DISABLED", false}),
    [](const auto &info) { return std::string(info.param.name); });

// The state to restore is the latest one reported, not one saved when the window went busy.
TEST_F(WindowModelTest, AutomationReportedWhileBusyIsWhatLeavingBusyRestores)
{
    automationIs(true);
    model.disablecontrols();
    model.automationChanged(false); // switched off meanwhile
    // The model already knows the automation is off, but the button for switching it on stays
    // locked until the busy state ends.
    EXPECT_FALSE(model.isEnabled(C::EnableAutomationButton));
    model.enablecontrols();
    // Shows that enablecontrols() called automationOff(). Had it used the state from before the
    // lock, the fake's label would read "next".
    EXPECT_EQ(automation.label2, QStringLiteral("DISABLED"));
    EXPECT_TRUE(model.isEnabled(C::EnableAutomationButton));
}

// The running states the engine and the scheduler publish: which of them
// lock the window, and what Label2 says meanwhile.
struct RunningCase {
    const char *name;
    // The part before the sign picks the event; "+" means it starts and "-" means it ends.
    QStringList steps; // "check+", "send-", "run+" ...
    // True asks for the lock and false for its release. A send inside a check or a run adds no
    // entry, because the outer one already holds the lock.
    QList<bool> locks; // the lock requests, in order
    QStringList texts; // Label2
};

class RunningStateTest : public WindowModelTest, public ::testing::WithParamInterface<RunningCase>
{
};

// Plays the steps into the model and records what it emits. The model only asks for the lock
// through a signal here; locking the controls is left to whoever listens.
TEST_P(RunningStateTest, LocksAndTextsFollowThePublishedState)
{
    QList<bool> locks;
    QStringList texts;
    // The lambdas write to local lists through references, so the model has to be driven inside
    // this body, while those lists exist.
    QObject::connect(&model, &WindowModel::lockRequested, [&](bool lock) { locks << lock; });
    QObject::connect(&model, &WindowModel::label2TextChanged, [&](const QString &t) { texts << t; });
    for (const QString &step : GetParam().steps) {
        // "check+" gives true and "send-" gives false. Steps that start with neither "check" nor
        // "send" fall through to the broadcast run.
        const bool on = step.endsWith(QLatin1Char('+'));
        if (step.startsWith(QLatin1String("check")))
            model.checkRunningChanged(on);
        else if (step.startsWith(QLatin1String("send")))
            model.sendingChanged(on);
        else
            model.broadcastRunningChanged(on);
    }
    EXPECT_EQ(locks, GetParam().locks);
    EXPECT_EQ(texts, GetParam().texts);
}

// In the third case six steps give only two lock requests: "check+" locks, both sends find the
// lock held, and "check-" releases it. The text "Sending Mail." comes twice, once for each send,
// though the label did not change in between. Ends add no text, and a broadcast run writes nothing
// to Label2. Once a run has ended, a later send needs a lock of its own, hence the four requests
// in the last case.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunningStateTest,
    ::testing::Values(
        RunningCase{
            "CheckLocksForItsLength", {"check+", "check-"}, {true, false}, {"Mail check in progress."}},
        RunningCase{"SendOnItsOwnLocksForTheSend", {"send+", "send-"}, {true, false}, {"Sending Mail."}},
        RunningCase{"SendInsideACheckLeavesTheLock",
                    {"check+", "send+", "send-", "send+", "send-", "check-"},
                    {true, false},
                    {"Mail check in progress.", "Sending Mail.", "Sending Mail."}},
        RunningCase{"SendInsideARunLeavesTheLock",
                    {"run+", "send+", "send-", "run-"},
                    {true, false},
                    {"Sending Mail."}},
        RunningCase{"SendAfterARunLocksAgain",
                    {"run+", "run-", "send+", "send-"},
                    {true, false, true, false},
                    {"Sending Mail."}}),
    [](const auto &info) { return std::string(info.param.name); });

// Makes the buttons contradict the published state: the button for switching on is enabled
// although the automation is on. Going busy afterwards must still remember it as on.
TEST_F(WindowModelTest, AutomationStateComesFromThePublishedEventNotTheButtons)
{
    model.automationChanged(true);
    EXPECT_TRUE(model.automationOn());
    // A button set by hand says nothing about the automation.
    model.setEnabled(C::EnableAutomationButton, true);
    model.disablecontrols();
    EXPECT_FALSE(model.automationWasOff());
}

// Either flag alone is enough to give an empty text, and so is a count of zero with both flags
// false.
TEST(DownloadedBalloon, ShownOnlyWhenHiddenAndNotSilent)
{
    // One message takes the singular form; the next check, with three, takes the plural.
    EXPECT_EQ(WindowModel::downloadedBalloonText(1, false, false),
              QStringLiteral("Downloaded 1 new message"));
    EXPECT_EQ(WindowModel::downloadedBalloonText(3, false, false),
              QStringLiteral("Downloaded 3 new messages"));
    EXPECT_TRUE(WindowModel::downloadedBalloonText(3, true, false).isEmpty());
    EXPECT_TRUE(WindowModel::downloadedBalloonText(3, false, true).isEmpty());
    EXPECT_TRUE(WindowModel::downloadedBalloonText(0, false, false).isEmpty());
}

// A number of marked rows in the user grid and whether the controls that act on a selection should
// then be usable.
struct UserRuleCase {
    int marked;
    bool enabled;
};

class UserRuleTest : public WindowModelTest, public ::testing::WithParamInterface<UserRuleCase>
{
};

// The box starts cleared and the current user's value is true, so a tick can only come from the
// mouse-up. With no rows marked the value passed in is ignored and the box stays clear, which is
// why one expected flag serves both the controls and the box.
TEST_P(UserRuleTest, SelectionDecidesEditSendAndDelete)
{
    const bool subscribed = true;
    model.showSubscribed(false);
    model.usergridMouseUp(GetParam().marked, &subscribed);
    for (C c : WindowModel::userSelectionControls())
        EXPECT_EQ(model.isEnabled(c), GetParam().enabled) << c;
    // Only a mouse-up with rows marked shows the current user's value.
    EXPECT_EQ(model.subscribedChecked(), GetParam().enabled);
    // Opening the context menu applies the rule afresh with its own count: with zero marks the
    // controls go off, even if the mouse-up just before had enabled them.
    model.usergridContextMenuOpening(0);
    for (C c : WindowModel::userSelectionControls())
        EXPECT_FALSE(model.isEnabled(c)) << c;
}

// Three marked rows enable the same controls as one, so the rule asks only whether something is
// marked.
INSTANTIATE_TEST_SUITE_P(Marks, UserRuleTest,
                         ::testing::Values(UserRuleCase{0, false}, UserRuleCase{1, true},
                                           UserRuleCase{3, true}));

// Checks the model's initial state: neither a mouse-up nor a busy spell has come before.
TEST_F(WindowModelTest, DeleteIsDisabledAtStartAndAbortToo)
{
    EXPECT_FALSE(model.isEnabled(C::UserDeleteButton));
    EXPECT_FALSE(model.isEnabled(C::AbortButton));
}

// The key as a caller may write it, the spelling the model then reports, and the title, which ends
// in two spaces.
struct PageCase {
    QString key;
    QString shownKey;
    QString title;
};

// The model answers with its own spelling, not the caller's: "ERROR RESPONSES" comes back as
// "Error Responses" and "Outgoing" as "outgoing". Titles cannot be derived from keys, since "log"
// gives "Activity Log" and "outgoing" gives "Pending".
TEST_F(WindowModelTest, PageKeysIgnoreCaseAndSetTheTitle)
{
    // Read before any showPage() call, so it fixes the user list as the page a new model starts
    // on.
    EXPECT_EQ(model.title(), QStringLiteral("User List  "));
    const QList<PageCase> cases = {
        {"commands", "commands", "Commands  "},
        {"ERROR RESPONSES", "Error Responses", "Error Responses  "},
        {"getlist", "Getlist", "Get List  "},
        {"Ignorelist", "Ignorelist", "Ignore List  "},
        {"templates", "Templates", "Templates  "},
        {"unknownmail", "Unknownmail", "Unknown E-Mail  "},
        {"USERLIST", "Userlist", "User List  "},
        {"log", "Log", "Activity Log  "},
        {"statistics", "Statistics", "Statistics  "},
        {"Outgoing", "outgoing", "Pending  "},
    };
    for (const PageCase &c : cases) {
        EXPECT_TRUE(model.showPage(c.key)) << c.key.toStdString();
        EXPECT_EQ(model.currentPage(), c.shownKey);
        EXPECT_EQ(model.title(), c.title);
    }
    // The table above visits each of the ten once; a page added to the model fails here until the
    // number and the table are brought up to date.
    EXPECT_EQ(WindowModel::pages().size(), 10); // the nine of the design and Statistics
}

TEST_F(WindowModelTest, UnknownPageKeyChangesNothing)
{
    // Moves off the starting page first. Otherwise a refused key that reset the model to the user
    // list would look like no change.
    model.showPage(QStringLiteral("Templates"));
    // "Pending" is a title, and the key of that page is "outgoing", so the call is refused. Titles
    // are not accepted as keys.
    EXPECT_FALSE(model.showPage(QStringLiteral("Pending")));
    EXPECT_FALSE(model.showPage(QString()));
    EXPECT_EQ(model.currentPage(), QStringLiteral("Templates"));
    EXPECT_EQ(model.title(), QStringLiteral("Templates  "));
}

// Collapsing and expanding the header must not work out the button states anew as if the window
// were idle, or Check Mail would become usable in the middle of a run.
TEST_F(WindowModelTest, HeaderCollapsedWhileBusyKeepsTheBusyButtonStates)
{
    automationIs(true);
    model.disablecontrols();
    // State of each control while busy, taken before the header is touched and compared again
    // after both toggles.
    QHash<int, bool> before;
    for (int c = 0; c < WindowModel::ControlCount; ++c)
        before.insert(c, model.isEnabled(C(c)));
    model.toggleHeader();
    EXPECT_TRUE(model.headerCollapsed());
    model.toggleHeader();
    EXPECT_FALSE(model.headerCollapsed());
    for (int c = 0; c < WindowModel::ControlCount; ++c)
        EXPECT_EQ(model.isEnabled(C(c)), before.value(c)) << c;
    // These two checks name the busy states outright. The comparison with the earlier states alone
    // would also pass if going busy had changed nothing.
    EXPECT_TRUE(model.isEnabled(C::AbortButton));
    EXPECT_FALSE(model.isEnabled(C::CheckMailButton));
}

// The flags say which columns are visible and the number picks the one to hide. Hiding is allowed
// if another stays visible: in {false, true, true} column 1 may go because column 2 remains, while
// in {false, false, true} column 2 is the last.
TEST(ColumnChooser, TheLastVisibleColumnCannotBeHidden)
{
    EXPECT_TRUE(WindowModel::canHideColumn({true, true}, 0));
    EXPECT_FALSE(WindowModel::canHideColumn({true, false}, 0));
    EXPECT_TRUE(WindowModel::canHideColumn({false, true, true}, 1));
    EXPECT_FALSE(WindowModel::canHideColumn({false, false, true}, 2));
}

// --- the subscription rule on a real `users` table ----------------------------

class SubscriptionTest : public ::testing::Test
{
protected:
    // Level 3 for new users and level 1 for visitors are the starting values; the parameterised
    // test overwrites both with those of its case. Levels are stored as text, as the edit fields
    // hold them.
    void SetUp() override
    {
        ASSERT_TRUE(dm.open());
        settings.setText(QStringLiteral("newuserleveledit.Text"), QStringLiteral("3"));
        settings.setText(QStringLiteral("defaultvisitorleveledit.Text"), QStringLiteral("1"));
    }
    void addUser(const QString &email, int level, bool subscribed)
    {
        // Fills one appended record field by field; post() ends the edit, so it has to come last.
        qp::Table &u = dm.users();
        u.append();
        u.setValue(QStringLiteral("email"), email);
        u.setValue(QStringLiteral("level"), level);
        u.setValue(QStringLiteral("mode"), QStringLiteral("HTML"));
        u.setValue(QStringLiteral("subscribed"), subscribed);
        u.post();
    }
    // Counts with SQL on the same database instead of asking the Table object, so the answer does
    // not depend on the table's current record. A QSqlQuery starts before its first row, hence the
    // next() before the value is read.
    int userCount()
    {
        QSqlQuery q(dm.database());
        q.exec(QStringLiteral("SELECT COUNT(*) FROM users"));
        q.next();
        return q.value(0).toInt();
    }
    // Comes before dm and settings because their initialisers take its path, and it is destroyed
    // after them.
    qptest::TestDir dir{true};
    qp::Tdm dm{dir.path()};
    qp::Settings settings{dir.path()};
    // Has no automation attached, unlike the model in WindowModelTest; the subscription rule works
    // without one.
    WindowModel model;
};

// Level and subscribed value before the click, the new state of the box, the two configured
// levels, and the level that must be stored afterwards.
struct SubscriptionCase {
    const char *name;
    int level;
    bool was;
    bool ticked;
    int newUserLevel;
    int visitorLevel;
    int expectedLevel;
};

class SubscriptionRuleTest : public SubscriptionTest, public ::testing::WithParamInterface<SubscriptionCase>
{
};

// Stores one user, changes the box, and then reads the record back through a second data module.
TEST_P(SubscriptionRuleTest, TheBoxWritesSubscribedAndLevel)
{
    const SubscriptionCase &c = GetParam();
    settings.setText(QStringLiteral("newuserleveledit.Text"), QString::number(c.newUserLevel));
    settings.setText(QStringLiteral("defaultvisitorleveledit.Text"), QString::number(c.visitorLevel));
    addUser(QStringLiteral("ann@example.com"), c.level, c.was);
    // The model is given the table and no address, so it changes the current record; findKey()
    // makes that the right user.
    ASSERT_TRUE(dm.users().findKey(QStringLiteral("ann@example.com")));
    ASSERT_TRUE(model.subscribedToggled(c.ticked, dm.users(), settings));
    // Opened anew on the same directory, so the values come from what was really stored and not
    // from anything the first module still holds.
    qp::Tdm other(dir.path());
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.users().findKey(QStringLiteral("ann@example.com")));
    EXPECT_EQ(other.users().asBool(QStringLiteral("subscribed")), c.ticked);
    EXPECT_EQ(other.users().asInt(QStringLiteral("level")), c.expectedLevel);
}

// Ticking takes the higher of the present level and the new-user level: 1 with 3 gives 3, and 5
// with 3 stays 5. Clearing takes the lower of the present level and the visitor level: 5 with 1
// gives 1, and 2 with 2 stays 2. Neither direction overwrites a level that already fits.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubscriptionRuleTest,
    ::testing::Values(SubscriptionCase{"TickRaisesToNewUserLevel", 1, false, true, 3, 1, 3},
                      SubscriptionCase{"TickKeepsAHigherLevel", 5, false, true, 3, 1, 5},
                      SubscriptionCase{"ClearLowersToVisitorLevel", 5, true, false, 3, 1, 1},
                      SubscriptionCase{"ClearKeepsALowerLevel", 1, true, false, 3, 1, 1},
                      SubscriptionCase{"ClearKeepsLevelEqualToVisitor", 2, true, false, 3, 2, 2}),
    [](const auto &info) { return std::string(info.param.name); });

// With no current record the toggle returns false and writes nothing. It also makes the model note
// that the table is empty, which disables the box until setUsersEmpty(false) is called.
TEST_F(SubscriptionTest, ToggleOnAnEmptyTableCreatesNoRecord)
{
    dm.users().first();
    EXPECT_FALSE(model.subscribedToggled(true, dm.users(), settings));
    EXPECT_EQ(userCount(), 0);
    EXPECT_TRUE(model.usersEmpty());
    EXPECT_FALSE(model.isEnabled(C::SubscribedBox));
    model.setUsersEmpty(false);
    EXPECT_TRUE(model.isEnabled(C::SubscribedBox));
}

// Putting a value in the box is not the same as clicking it. If the mouse-up were taken for a
// toggle to false, clearing would lower a level of 5 to the visitor level 1 and unset the
// subscription.
TEST_F(SubscriptionTest, ShowingAnotherUsersValueWritesNothing)
{
    addUser(QStringLiteral("a@example.com"), 5, true);
    addUser(QStringLiteral("b@example.com"), 5, false);
    const bool no = false;
    model.usergridMouseUp(1, &no);
    EXPECT_FALSE(model.subscribedChecked());
    qp::Tdm other(dir.path());
    ASSERT_TRUE(other.open());
    ASSERT_TRUE(other.users().findKey(QStringLiteral("a@example.com")));
    EXPECT_EQ(other.users().asInt(QStringLiteral("level")), 5);
    EXPECT_TRUE(other.users().asBool(QStringLiteral("subscribed")));
}

// The labels of the information panel, made from what the scheduler and the
// engine publish: `Label2`, `casttitle` with its hint, `castlabel`. The texts
// are the program's own, byte for byte.
struct LabelCase {
    const char *name;
    // Publishes the events of one case, in order, to a model that has heard nothing yet.
    std::function<void(WindowModel &)> publish;
    // Empty in this field and the three below covers both a signal that never came and one that
    // carried no text, since Qt treats a null and an empty string as equal.
    QString label2;
    QString castTitle;
    QString castHint;
    QString castLabel;
};

// At namespace scope, so the lambdas of the cases can use both times without capturing them.
const QDateTime NextCheck(QDate(2026, 12, 15), QTime(10, 32, 0));
const QDateTime Midnight(QDate(2027, 2, 13), QTime(0, 0));

// Does not build on WindowModelTest: the test makes a model of its own and needs no scheduler
// behind it.
class SchedulerLabelsTest : public ::testing::TestWithParam<LabelCase>
{
};

// Connects first and publishes afterwards, because a signal sent before the connection would be
// lost. Each local keeps the last text its signal carried, which the model's own getters must then
// repeat.
TEST_P(SchedulerLabelsTest, PublishedStateBecomesTheLabelTexts)
{
    // Dates are written by this locale, so it has to be set before anything is published; the
    // expected "12/15/2026 10:32:00 AM" is the United States form.
    qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    WindowModel model;
    QString label2, castTitle, castHint, castLabel;
    QObject::connect(&model, &WindowModel::label2TextChanged, [&](const QString &t) { label2 = t; });
    QObject::connect(&model, &WindowModel::castTitleChanged, [&](const QString &t, const QString &h) {
        castTitle = t;
        castHint = h;
    });
    QObject::connect(&model, &WindowModel::castLabelChanged, [&](const QString &t) { castLabel = t; });
    GetParam().publish(model);
    EXPECT_EQ(label2, GetParam().label2);
    EXPECT_EQ(castTitle, GetParam().castTitle);
    EXPECT_EQ(castHint, GetParam().castHint);
    EXPECT_EQ(castLabel, GetParam().castLabel);
    // The model keeps what it last said.
    EXPECT_EQ(model.label2Text(), label2);
    EXPECT_EQ(model.castTitleText(), castTitle);
    EXPECT_EQ(model.castTitleHint(), castHint);
    EXPECT_EQ(model.castLabelText(), castLabel);
}

INSTANTIATE_TEST_SUITE_P(
    SchedulerLabels, SchedulerLabelsTest,
    ::testing::Values(
        LabelCase{"NextCheck",
                  [](WindowModel &m) { m.nextCheckChanged(NextCheck); },
                  QStringLiteral("12/15/2026 10:32:00 AM"),
                  {},
                  {},
                  {}},
        LabelCase{"AutomationOff",
                  [](WindowModel &m) {
                      // The time is published first, so the case shows that "DISABLED" replaces a
                      // text already in the label.
                      m.nextCheckChanged(NextCheck);
                      m.automationChanged(false);
                  },
                  QStringLiteral("DISABLED"),
                  {},
                  {},
                  {}},
        LabelCase{"AutomationOnShowsNothingUntilTheNextCheck",
                  [](WindowModel &m) { m.automationChanged(true); },
                  {},
                  {},
                  {},
                  {}},
        LabelCase{"TickGaveWayToABroadcast",
                  [](WindowModel &m) { m.broadcastDue(QStringLiteral("soon")); },
                  QStringLiteral("Upcoming Quilldrop."),
                  {},
                  {},
                  {}},
        LabelCase{"CheckRunningThenTheNextCheck",
                  [](WindowModel &m) {
                      m.checkRunningChanged(true);
                      // The end of a check puts no new text in the label; the time that follows is
                      // what replaces "Mail check in progress."
                      m.checkRunningChanged(false);
                      m.nextCheckChanged(NextCheck);
                  },
                  QStringLiteral("12/15/2026 10:32:00 AM"),
                  {},
                  {},
                  {}},
        LabelCase{"NothingScheduled",
                  [](WindowModel &m) { m.nextBroadcastChanged(QString(), QDateTime(), false); },
                  {},
                  QStringLiteral("None scheduled."),
                  QString(),
                  QString()},
        LabelCase{"ItemArmed",
                  [](WindowModel &m) { m.nextBroadcastChanged(QStringLiteral("first"), NextCheck, false); },
                  {},
                  QStringLiteral("first"),
                  QStringLiteral("first"),
                  QStringLiteral("12/15/2026 10:32:00 AM")},
        LabelCase{"ItemArmedAtMidnightShowsTheDateAlone",
                  [](WindowModel &m) { m.nextBroadcastChanged(QStringLiteral("far"), Midnight, false); },
                  {},
                  QStringLiteral("far"),
                  QStringLiteral("far"),
                  QStringLiteral("2/13/2027")},
        LabelCase{"Suspended",
                  [](WindowModel &m) {
                      // First armed, then published again with the same name and time but
                      // suspended. The title turns to "SUSPENDED", the item's name stays readable
                      // in the hint, and the time shown before is emptied.
                      m.nextBroadcastChanged(QStringLiteral("news"), NextCheck, false);
                      m.nextBroadcastChanged(QStringLiteral("news"), NextCheck, true);
                  },
                  {},
                  QStringLiteral("SUSPENDED"),
                  QStringLiteral("news"),
                  QString()},
        LabelCase{"RunInProgressKeepsTheTitle",
                  [](WindowModel &m) {
                      m.nextBroadcastChanged(QStringLiteral("news"), NextCheck, false);
                      // A starting run replaces only the time in castLabel; title and hint go on
                      // naming the item.
                      m.broadcastRunningChanged(true);
                  },
                  {},
                  QStringLiteral("news"),
                  QStringLiteral("news"),
                  QStringLiteral("Quilldrop in progress.")},
        LabelCase{"RunEndedWithoutANextItemLeavesTheLabel",
                  [](WindowModel &m) {
                      m.nextBroadcastChanged(QStringLiteral("news"), NextCheck, false);
                      m.broadcastRunningChanged(true);
                      // The end of a run changes none of the three texts, so "Quilldrop in
                      // progress." stays although the run is over.
                      m.broadcastRunningChanged(false);
                  },
                  {},
                  QStringLiteral("news"),
                  QStringLiteral("news"),
                  QStringLiteral("Quilldrop in progress.")}),
    [](const ::testing::TestParamInfo<LabelCase> &info) { return std::string(info.param.name); });

// The downloaded count comes first and the sent count second, with two spaces between the parts.
// Zeros are written out, unlike the balloon text, which is empty for zero.
TEST(TrayHint, ShowsTheLogsCounts)
{
    EXPECT_EQ(WindowModel::trayHintText(3, 2), QStringLiteral("Messages downloaded: 3  Sent: 2"));
    EXPECT_EQ(WindowModel::trayHintText(0, 0), QStringLiteral("Messages downloaded: 0  Sent: 0"));
}

} // namespace
