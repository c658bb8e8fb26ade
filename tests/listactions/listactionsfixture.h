// Shared fixture of the list action and manual mail tests: a fresh copy of the
// installed database, settings, a mail engine (recording SMTP unless a test
// uses the real servers), a scheduler on fake timers, a host standing in for
// the main window (grid marks and current rows set by the test) and a
// scripted window layer that records every editor, compose, test e-mail,
// viewer and opener call together with whether automation was paused.
#pragma once

#include "common/clock.h"
#include "common/datetimetext.h"
#include "engine/mailengine.h"
#include "engine/smtpclient.h"
#include "scheduler/scheduler.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/ignorelist.h"
#include "store/settings.h"
#include "support/faketimer.h"
#include "support/qtprint.h"
#include "support/recordingsmtp.h"
#include "support/resultcheck.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"
#include "window/listactions.h"
#include "window/sendmenus.h"

#include <QHash>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace qptest
{

// The main window as the actions see it.
struct FakeHost : qp::ListActionsHost {
    // Borrowed pointers that SetUp fills in. The accessors for the database, settings and engine
    // dereference them unchecked, so they must be set before any action runs; the scheduler is
    // handed out as a pointer and may be null.
    qp::Tdm *tdm = nullptr;
    qp::Settings *cfg = nullptr;
    qp::MailEngine *mail = nullptr;
    qp::Scheduler *sched = nullptr;
    QString dir;
    // Keyed by table name, with the same strings the tests pass to select().
    QHash<QString, QList<qint64>> marks;
    QHash<QString, qint64> current;
    QHash<QString, bool> gridEnabled;
    int refreshes = 0;
    int subscribedShown = 0;
    int disabled = 0;
    int enabled = 0;
    int events = 0;

    qp::Tdm &dm() override { return *tdm; }
    qp::Settings &settings() override { return *cfg; }
    qp::MailEngine &engine() override { return *mail; }
    qp::Scheduler *scheduler() const override { return sched; }
    QString programDir() const override { return dir; }
    QWidget *dialogParent() override { return nullptr; }
    // A table that was never marked gives an empty list, and the lookup adds no entry to the hash.
    QList<qint64> markedRowIds(const QString &table) const override { return marks.value(table); }
    // A table without a current row gives 0, the same value select() reads as "no row given".
    qint64 currentRowId(const QString &table) const override { return current.value(table); }
    // Drops the whole entry, so a later lookup in marks gives an empty list. That is how a test
    // tells that an action cleared its marks.
    void clearMarks(const QString &table) override { marks.remove(table); }
    void refreshGrids() override { ++refreshes; }
    void setGridEnabled(const QString &table, bool on) override { gridEnabled[table] = on; }
    void showCurrentSubscribed() override { ++subscribedShown; }
    void disablecontrols() override { ++disabled; }
    void enablecontrols() override { ++enabled; }
    void processEvents() override { ++events; }
};

// Every window the actions open, answered by the test.
struct ScriptedUi : qp::ListActionsUi {
    qp::Scheduler *sched = nullptr;
    QStringList calls;
    // Grows in step with calls, so paused[i] belongs to calls[i]. Opened documents go to neither
    // list.
    QList<bool> paused; // automation suspended during each call
    // What an editor does (the default stores nothing).
    std::function<bool(qp::Tdm &)> editor;
    // Compose: every draft offered, then edited by the test and answered.
    QList<qp::MailDraft> offered;
    // Changes the draft after a copy has gone into offered, so a test can compare what was
    // proposed with what was typed.
    std::function<void(qp::MailDraft &)> typeInto;
    bool composeAnswer = true;
    // Test e-mail: the address offered, then the one typed.
    QStringList offeredAddresses;
    QString typedAddress;
    bool testAnswer = true;
    std::function<void(qp::Tdm &)> whileViewing;
    QStringList opened;

    // Records the call before running the editor, so the entry is there even when the editor
    // throws. Without an editor the answer is false, as if the window had been cancelled.
    bool call(const QString &name, qp::Tdm &dm)
    {
        calls << name;
        // Without a scheduler the call counts as not paused.
        paused << (sched && sched->automationSuspended());
        return editor ? editor(dm) : false;
    }
    bool addGetItem(qp::Tdm &dm, QWidget *) override { return call(QStringLiteral("addGetItem"), dm); }
    bool editGetItem(qp::Tdm &dm, QWidget *) override { return call(QStringLiteral("editGetItem"), dm); }
    bool addTemplate(qp::Tdm &dm, QWidget *) override { return call(QStringLiteral("addTemplate"), dm); }
    bool editTemplate(qp::Tdm &dm, QWidget *) override { return call(QStringLiteral("editTemplate"), dm); }
    bool addUser(qp::Tdm &dm, QWidget *) override { return call(QStringLiteral("addUser"), dm); }
    bool editUser(qp::Tdm &dm, QWidget *) override { return call(QStringLiteral("editUser"), dm); }
    bool addCommand(qp::Tdm &dm, QWidget *) override { return call(QStringLiteral("addCommand"), dm); }
    bool editCommand(qp::Tdm &dm, QWidget *) override { return call(QStringLiteral("editCommand"), dm); }
    bool editErrorResponse(qp::Tdm &dm, QWidget *) override
    {
        return call(QStringLiteral("editErrorResponse"), dm);
    }
    void viewMessage(qp::Tdm &dm, QWidget *) override
    {
        // The subject is read from the row the email table stands on, so the recorded text shows
        // which message the action had made current.
        calls << QStringLiteral("viewMessage:") + dm.email().asString(QStringLiteral("Subject"));
        paused << (sched && sched->automationSuspended());
        // Runs after the subject is recorded, so a hook that adds mail and moves the table does
        // not change the entry.
        if (whileViewing)
            whileViewing(dm);
    }
    bool compose(QWidget *, qp::MailDraft &draft) override
    {
        calls << QStringLiteral("compose");
        paused << (sched && sched->automationSuspended());
        // A copy taken before typeInto can edit the draft.
        offered << draft;
        if (typeInto)
            typeInto(draft);
        return composeAnswer;
    }
    bool testEmail(QWidget *, QString &address) override
    {
        calls << QStringLiteral("testEmail");
        paused << (sched && sched->automationSuspended());
        offeredAddresses << address;
        // The typed address is written back even when the answer is false, after the offered one
        // has been kept.
        address = typedAddress;
        return testAnswer;
    }
    // Just notes the file name; no program is started.
    void openDocument(const QString &fileName) override { opened << fileName; }
};

// Wires the real actions and menus to the fake host and the scripted windows. The objects that
// need an open database are built in SetUp, the others as members.
class ListActionsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Fixes the text locale, so that expected texts do not depend on the machine running the
        // tests.
        qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QString error;
        // A fatal failure here leaves SetUp early, and GoogleTest then skips the test body, so the
        // unset engine, scheduler and actions are not touched.
        ASSERT_TRUE(qptest::ok(dm.open(), &error)) << error.toStdString();
        presetRecordedList(settings);
        settings.setText(QStringLiteral("smtpportedit.Text"), QStringLiteral("25"));
        engine = std::make_unique<qp::MailEngine>(dm, settings, log, ignore, hooks, clock);
        // Mail sent through this factory lands in sent, where a test can read it.
        engine->setSmtpFactory(RecordingSmtp::factory(sent));
        // Both timers come from the fake timers built on the fake clock, so no test has to wait
        // for real time.
        scheduler = std::make_unique<qp::Scheduler>(*engine, timers.create(), timers.create());
        // The host is filled before the actions and menus are constructed, since both receive it.
        host.tdm = &dm;
        host.cfg = &settings;
        host.mail = engine.get();
        host.sched = scheduler.get();
        host.dir = dir.path();
        ui.sched = scheduler.get();
        actions = std::make_unique<qp::ListActions>(host, &ui);
        menus = std::make_unique<qp::SendMenus>(host, &ui);
    }

    // Empties a table.
    void clear(qp::Table &t)
    {
        // One call places the cursor; after that the loop relies on each delete leaving another
        // row current until the table is empty.
        t.first();
        while (!t.isEmpty())
            t.deleteCurrent();
    }
    // Leaves the users table on the new row and returns its id, read after post().
    qint64 addUser(const QString &email, int level = 1, const QString &mode = QStringLiteral("Text only"),
                   bool subscribed = true)
    {
        qp::Table &u = dm.users();
        u.append();
        u.setValue(QStringLiteral("email"), email);
        u.setValue(QStringLiteral("level"), level);
        u.setValue(QStringLiteral("mode"), mode);
        u.setValue(QStringLiteral("subscribed"), subscribed);
        u.setValue(QStringLiteral("repeats"), 0);
        u.post();
        return u.rowId();
    }
    qint64 addUnknown(const QString &from, const QString &subject, const QStringList &headers = {},
                      const QStringList &body = {})
    {
        qp::Table &e = dm.email();
        e.append();
        e.setValue(QStringLiteral("from"), from);
        e.setValue(QStringLiteral("replyto"), from);
        e.setValue(QStringLiteral("Subject"), subject);
        e.setLines(QStringLiteral("headers"), headers);
        e.setLines(QStringLiteral("body"), body);
        e.setValue(QStringLiteral("Read"), false);
        e.setValue(QStringLiteral("Replied"), false);
        // Derived from the subject: "A" gives "uidl-A". Two messages with the same subject would
        // share a UIDL, so use different subjects where that matters.
        e.setValue(QStringLiteral("UIDL"), QStringLiteral("uidl-") + subject);
        e.post();
        return e.rowId();
    }
    // Writes the text and HTML files first, then a row that points at them: alias "news" gives
    // news.txt and news.html in the test directory. A test that needs a missing file removes it
    // afterwards.
    qint64 addGetItem(const QString &alias, const QString &when = QStringLiteral("Archive"), int level = 1,
                      const QString &templ = QString())
    {
        dir.writeFile(alias + QStringLiteral(".txt"), "Text of " + alias.toUtf8() + "\n");
        dir.writeFile(alias + QStringLiteral(".html"),
                      "<p>HTML of " + alias.toUtf8() + " <%%BLOGNAME%%></p>\n");
        qp::Table &g = dm.getlist();
        g.append();
        g.setValue(QStringLiteral("alias"), alias);
        g.setValue(QStringLiteral("subject"), QStringLiteral("Item ") + alias);
        g.setValue(QStringLiteral("description"), QStringLiteral("About ") + alias);
        g.setValue(QStringLiteral("level"), level);
        g.setValue(QStringLiteral("available"), true);
        g.setValue(QStringLiteral("html"), dir.file(alias + QStringLiteral(".html")));
        g.setValue(QStringLiteral("text"), dir.file(alias + QStringLiteral(".txt")));
        g.setValue(QStringLiteral("template"), templ);
        g.setLines(QStringLiteral("attachments"), {});
        // Holds text: either "Archive" or a date written by dateTimeText(), which makes the item a
        // candidate for the next broadcast.
        g.setValue(QStringLiteral("datetimetosend"), when);
        g.post();
        return g.rowId();
    }
    // Marks rows of a grid; the first is the current row unless given.
    void select(const QString &table, const QList<qint64> &ids, qint64 currentRow = 0)
    {
        // Replaces earlier marks of this table and leaves those of other tables alone.
        host.marks[table] = ids;
        // Row id 0 means "not given". With no ids either, value(0) yields 0 instead of reading
        // past the end, so the table has no current row.
        host.current[table] = currentRow ? currentRow : ids.value(0);
    }
    QStringList shownTexts() const
    {
        QStringList out;
        for (const auto &s : dialogs.shown)
            out << s.text;
        return out;
    }
    // Finds the row by moving the table to it, so a successful check also changes the current row.
    bool rowExists(qp::Table &t, qint64 id) { return t.gotoRowId(id); }

    // The order of these members matters. They are initialised from top to bottom, and the later
    // ones take the directory path or the clock from the earlier ones. They are destroyed in
    // reverse, so the menus and actions go before the host, scheduler and engine they work with.
    TestDir dir{true};
    // Fixed start time, 10:30 on 15 December 2026; an item due 600 seconds later is due at 10:40.
    qp::FakeClock clock{QDateTime(QDate(2026, 12, 15), QTime(10, 30, 0))};
    qp::FakeTimers timers{clock};
    qp::Tdm dm{dir.path()};
    qp::Settings settings{dir.path()};
    qp::ActivityLog log{dir.path(), clock};
    qp::IgnoreList ignore{dir.path()};
    qp::WindowHooks hooks;
    std::unique_ptr<qp::MailEngine> engine;
    std::unique_ptr<qp::Scheduler> scheduler;
    std::vector<SentMail> sent;
    FakeHost host;
    ScriptedUi ui;
    qptest::ScopedScriptedDialogs dialogs;
    std::unique_ptr<qp::ListActions> actions;
    std::unique_ptr<qp::SendMenus> menus;
};

} // namespace qptest
