// The scheduler test fixture: database copy, settings, engine with a
// recording SMTP connection, fake timers, and the records the tests read.
#include "schedulerfixture.h"

#include "support/qtapp.h"

#include "common/datetimetext.h"
#include "support/resultcheck.h"

#include <QCoreApplication>
#include <QFile>

namespace qptest
{

namespace
{

// Builds the world each scheduler test runs in and gives tests short ways to fill and read it.
// SetUp opens the database first, then the stores, then the engine that refers to them, and last
// the scheduler on top. Tests add users and items, advance the fake timers, and read the outcome
// from the recorded mails, the log and the item's stored time. The scheduler alone can be rebuilt
// over the same data, which stands for a program restart.
QP_TEST_APPLICATION(QCoreApplication);

} // namespace

void SchedulerTest::SetUp()
{
    qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    dm = std::make_unique<qp::Tdm>(dir.path());
    QString error;
    // A failure here leaves SetUp with no engine or scheduler; GoogleTest then skips the test
    // body.
    ASSERT_TRUE(qptest::ok(dm->open(), &error)) << error.toStdString();
    settings = std::make_unique<qp::Settings>(dir.path());
    presetRecordedList(*settings);
    settings->setValue(QStringLiteral("maxbccs.Value"), 3);
    log = std::make_unique<qp::ActivityLog>(dir.path(), clock);
    ignore = std::make_unique<qp::IgnoreList>(dir.path());
    engine = std::make_unique<ProbeEngine>(*dm, *settings, *log, *ignore, window, clock);
    // Both recorders listen before the scheduler exists, so they also catch what it publishes
    // while starting.
    window.listen(engine->events());
    view.listen(engine->events());
    // The recorder gets pointers to the counter and the callback, so a test can change either
    // after SetUp.
    engine->setSmtpFactory(RecordingSmtp::factory(sent, &failNextSends, &onSend));
    // The "Get" command answers any item level in these tests.
    qp::Table &c = dm->commands();
    if (c.findKey(QStringLiteral("Get"))) {
        c.edit();
        c.setValue(QStringLiteral("user level"), 10);
        c.post();
    }
    makeScheduler();
}

void SchedulerTest::makeScheduler()
{
    // Destroys the old scheduler with the timers it owns; maintimer and blogtimer dangle until
    // they are set again below.
    scheduler.reset();
    auto mt = timers.create();
    auto bt = timers.create();
    maintimer = mt.get();
    blogtimer = bt.get();
    scheduler = std::make_unique<qp::Scheduler>(*engine, std::move(mt), std::move(bt));
    scheduler->setMailCheck([this] { ++checks; });
    scheduler->setConnectionTest([this] { return online; });
}

// Settings, log, view and the checks counter keep their values, so count() still sees messages of
// earlier cases.
void SchedulerTest::clearTables()
{
    for (qp::Table *t : {&dm->users(), &dm->getlist()}) {
        t->first();
        while (!t->isEmpty())
            t->deleteCurrent();
    }
    sent.clear();
    // Record and journal go before the restart, or members served in an earlier case could be
    // skipped as already sent.
    QFile::remove(dir.file(QString::fromLatin1(qp::QuilldropRecord::FileName)));
    QFile::remove(dir.file(QString::fromLatin1(qp::QuilldropRecord::FileName) +
                           QLatin1String(qp::QuilldropRecord::JournalSuffix)));
    makeScheduler();
}

void SchedulerTest::addUser(const QString &email, int level, const QString &mode, bool subscribed)
{
    qp::Table &u = dm->users();
    u.append();
    u.setValue(QStringLiteral("email"), email);
    u.setValue(QStringLiteral("level"), level);
    u.setValue(QStringLiteral("mode"), mode);
    u.setValue(QStringLiteral("subscribed"), subscribed);
    u.setValue(QStringLiteral("repeats"), 0);
    u.post();
}

void SchedulerTest::addGetItem(const QString &alias, const QString &when, int level)
{
    dir.writeFile(alias + QStringLiteral(".txt"), "Text of " + alias.toUtf8() + "\n");
    dir.writeFile(alias + QStringLiteral(".html"), "<p>HTML of " + alias.toUtf8() + "</p>\n");
    qp::Table &g = dm->getlist();
    g.append();
    g.setValue(QStringLiteral("alias"), alias);
    g.setValue(QStringLiteral("subject"), QStringLiteral("Item ") + alias);
    g.setValue(QStringLiteral("description"), QStringLiteral("About ") + alias);
    g.setValue(QStringLiteral("level"), level);
    g.setValue(QStringLiteral("available"), true);
    g.setValue(QStringLiteral("html"), dir.file(alias + QStringLiteral(".html")));
    g.setValue(QStringLiteral("text"), dir.file(alias + QStringLiteral(".txt")));
    g.setValue(QStringLiteral("template"), QString());
    g.setLines(QStringLiteral("attachments"), {});
    g.setValue(QStringLiteral("datetimetosend"), when);
    g.post();
}

void SchedulerTest::setWhen(const QString &alias, const QString &when)
{
    qp::Table &g = dm->getlist();
    // A missing alias ends only this helper; the calling test runs on.
    ASSERT_TRUE(g.findKey(alias));
    g.edit();
    g.setValue(QStringLiteral("datetimetosend"), when);
    g.post();
}

// Moves the getlist cursor when the item is found.
QString SchedulerTest::whenOf(const QString &alias)
{
    qp::Table &g = dm->getlist();
    return g.findKey(alias) ? g.asString(QStringLiteral("datetimetosend")) : QStringLiteral("<no such item>");
}

QStringList SchedulerTest::messages() const
{
    QStringList out;
    // Lines come newest first, so prepending reverses them. Only the first field is cut:
    // "10:30|QP: a|b" gives "QP: a|b".
    for (const QString &l : log->lines())
        out.prepend(l.section(QLatin1Char('|'), 1));
    return out;
}

int SchedulerTest::count(const QString &message) const
{
    // Matches whole messages, not parts of them.
    return int(messages().count(message));
}

} // namespace qptest
