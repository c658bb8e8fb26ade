// The list management actions: refusals, questions and their kinds,
// multi-row deletes, the default-command note, GET deletes recomputing the
// next broadcast, the automation pause around every editor, previews and the
// unknown-mail viewer's read mark.
#include "listactions/listactionsfixture.h"

#include "store/storeerror.h"
#include "support/qtapp.h"

#include <QApplication>
#include <QFile>

namespace qptest
{
namespace
{

QP_TEST_APPLICATION(QApplication);

using Kind = qp::Dialogs::Kind;
using Answer = qp::Dialogs::Answer;

// Runs the same delete twice, first refused and then confirmed, to show that a No costs the user
// neither the records nor the selection.
TEST_F(ListActionsTest, ThreeMarkedUnknownMailsGoOnYesAndStayWithTheirMarksOnNo)
{
    clear(dm.email());
    const qint64 a = addUnknown(QStringLiteral("a@x.example"), QStringLiteral("A"));
    const qint64 b = addUnknown(QStringLiteral("b@x.example"), QStringLiteral("B"));
    const qint64 c = addUnknown(QStringLiteral("c@x.example"), QStringLiteral("C"));
    // Left unmarked, to prove that the delete takes the marked rows and not the whole table.
    const qint64 keep = addUnknown(QStringLiteral("d@x.example"), QStringLiteral("D"));

    select(QStringLiteral("email"), {a, b, c});
    dialogs.answers = {Answer::No};
    actions->deleteunknownmailClick();
    EXPECT_EQ(dm.email().recordCount(), 4);
    // The marks must outlive a No, because the second delete below runs on them without selecting
    // again.
    EXPECT_EQ(host.marks.value(QStringLiteral("email")), (QList<qint64>{a, b, c}));

    dialogs.answers = {Answer::Yes};
    actions->deleteunknownmailClick();
    // Four rows less the three marked ones.
    EXPECT_EQ(dm.email().recordCount(), 1);
    EXPECT_TRUE(rowExists(dm.email(), keep));
    // After a Yes the marks would point at deleted rows, so the action has to clear them.
    EXPECT_TRUE(host.marks.value(QStringLiteral("email")).isEmpty());
    // The list of shown boxes is not cleared between the runs, so it holds one question for the No
    // and one for the Yes.
    ASSERT_EQ(dialogs.shown.size(), 2);
    for (const auto &s : dialogs.shown) {
        EXPECT_EQ(s.text, QStringLiteral("Are you sure you wish to delete the selected records?"));
        EXPECT_EQ(s.kind, Kind::Confirmation);
        EXPECT_EQ(s.buttons, qp::Dialogs::Buttons::YesNo);
    }
}

// Several marked users get a warning with their number, a single one gets a confirmation with the
// address. The wording and the kind of box are both checked, since they change together.
TEST_F(ListActionsTest, UserDeleteAsksTheCountQuestionOnlyForSeveralUsers)
{
    clear(dm.users());
    const qint64 u1 = addUser(QStringLiteral("one@x.example"));
    const qint64 u2 = addUser(QStringLiteral("two@x.example"));
    const qint64 u3 = addUser(QStringLiteral("three@x.example"));
    // The cases share one table and depend on their order. Three users remain after both refusals,
    // deleting u1 and u2 leaves one, and deleting u3 leaves none. A new case has to fit the count
    // left by the one before it.
    const struct {
        QList<qint64> marked;
        Answer answer;
        const char *question;
        Kind kind;
        int left;
    } cases[] = {
        {{u1, u2}, Answer::No, "You are about to delete 2 users.  Continue?", Kind::Warning, 3},
        {{u1},
         Answer::No,
         "Are you sure you wish to delete the selected record 'one@x.example'?",
         Kind::Confirmation,
         3},
        {{u1, u2}, Answer::Yes, "You are about to delete 2 users.  Continue?", Kind::Warning, 1},
        {{u3},
         Answer::Yes,
         "Are you sure you wish to delete the selected record 'three@x.example'?",
         Kind::Confirmation,
         0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.question);
        // Cleared for each case, so that the size check below counts this case's box alone.
        dialogs.shown.clear();
        select(QStringLiteral("users"), c.marked);
        dialogs.answers = {c.answer};
        actions->deleteusersClick();
        ASSERT_EQ(dialogs.shown.size(), 1);
        EXPECT_EQ(dialogs.shown[0].text, QString::fromLatin1(c.question));
        EXPECT_EQ(dialogs.shown[0].kind, c.kind);
        EXPECT_EQ(dm.users().recordCount(), c.left);
    }
}

// A one-record delete names the record in its question; No keeps it, Yes removes it.
TEST_F(ListActionsTest, OneRecordDeleteQuestionNamesTheRecord)
{
    clear(dm.email());
    clear(dm.templates());
    clear(dm.incoming());
    // The name in the question comes from a different column per table: the subject for unknown
    // and pending mail, the alias for templates.
    const qint64 mail = addUnknown(QStringLiteral("a@x.example"), QStringLiteral("Hello there"));
    qp::Table &t = dm.templates();
    t.append();
    t.setValue(QStringLiteral("alias"), QStringLiteral("Frame"));
    t.post();
    const qint64 frame = t.rowId();
    qp::Table &in = dm.incoming();
    in.append();
    in.setValue(QStringLiteral("UIDL"), QStringLiteral("p1"));
    in.setValue(QStringLiteral("from"), QStringLiteral("p@x.example"));
    in.setValue(QStringLiteral("subject"), QStringLiteral("Subscribe"));
    in.post();
    const qint64 pending = in.rowId();
    using Verb = void (qp::ListActions::*)();
    // Holds a pointer to the member function, so one loop can run three different delete actions.
    struct Case {
        const char *table;
        qint64 row;
        Verb run;
        const char *question;
        Kind kind;
    };
    const QList<Case> cases = {
        {"email", mail, &qp::ListActions::deleteunknownmailClick,
         "Are you sure you wish to delete the selected record 'Hello there'?", Kind::Confirmation},
        {"templates", frame, &qp::ListActions::deletetemplateClick,
         "Are you sure you wish to delete this entry 'Frame'?", Kind::Warning},
        {"incoming", pending, &qp::ListActions::deletependingClick,
         "Are you sure you wish to delete this e-mail 'Subscribe'?", Kind::Warning},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.table);
        // The same name picks the database table here and the grid marks in select().
        qp::Table &table = dm.table(QString::fromLatin1(c.table));
        // No has to come first: it must leave the row in place for the Yes that follows.
        for (Answer answer : {Answer::No, Answer::Yes}) {
            // Selected again for each answer, so the second run does not depend on what the first
            // did to the marks.
            select(QString::fromLatin1(c.table), {c.row});
            dialogs.shown.clear();
            dialogs.answers = {answer};
            (actions.get()->*c.run)();
            ASSERT_EQ(dialogs.shown.size(), 1);
            EXPECT_EQ(dialogs.shown[0].text, QString::fromUtf8(c.question));
            EXPECT_EQ(dialogs.shown[0].kind, c.kind);
            // One check for both answers: the row must still exist after No and be gone after Yes.
            EXPECT_EQ(rowExists(table, c.row), answer == Answer::No);
        }
    }

    // A long name is cut; an empty one leaves the question as it was.
    const QString longName(80, QLatin1Char('x'));
    // The 80 letters are cut to 59 plus an ellipsis, 60 characters in all. The name goes in front
    // of the question mark, so "Delete?" becomes "Delete '...'?" with the shortened name between
    // the quotes.
    EXPECT_EQ(qp::listtext::namedQuestion("Delete?", longName), QStringLiteral("Delete '") +
                                                                    QString(59, QLatin1Char('x')) +
                                                                    QChar(0x2026) + QStringLiteral("'?"));
    EXPECT_EQ(qp::listtext::namedQuestion("Delete?", QString()), QStringLiteral("Delete?"));
}

// Covers the two usual reasons for a refusal, an empty table and a table with nothing marked. Each
// must show exactly one box, open no window and leave the record counts as they were.
TEST_F(ListActionsTest, RefusalsShowTheirBoxAndChangeNothing)
{
    clear(dm.email());
    clear(dm.getlist());
    clear(dm.incoming());
    // Commands and templates are not emptied here: their cases below need a table with rows in it,
    // so that the missing mark is what causes the refusal.
    clear(dm.users());
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::function<void()> run;
        const char *text;
        Kind kind;
    };
    // The cases run in order on tables that keep filling up. A case for an empty table must stand
    // before the one whose prepare step adds a row; for example, the empty preview and edit cases
    // come before the item "news" is added.
    const QList<Case> cases = {
        {"unknown mail empty", [] {}, [this] { actions->deleteunknownmailClick(); },
         "There are no entries to delete.", Kind::Error},
        {"unknown mail unmarked", [this] { addUnknown(QStringLiteral("a@x.example"), QStringLiteral("A")); },
         [this] { actions->deleteunknownmailClick(); }, "You must select an e-mail to delete.", Kind::Error},
        {"users empty", [] {}, [this] { actions->deleteusersClick(); }, "There are no entries to delete.",
         Kind::Error},
        {"users unmarked", [this] { addUser(QStringLiteral("u@x.example")); },
         [this] { actions->deleteusersClick(); }, "No users selected to delete.", Kind::Information},
        {"getlist empty", [] {}, [this] { actions->deletegetitemClick(); }, "There are no entries to delete.",
         Kind::Error},
        {"preview empty", [] {}, [this] { actions->htmlpreviewClick(); }, "There's no entries to preview",
         Kind::Error},
        {"edit GET empty", [] {}, [this] { actions->editgetitemClick(); }, "There are no entries to edit.",
         Kind::Error},
        {"getlist unmarked", [this] { addGetItem(QStringLiteral("news")); },
         [this] { actions->deletegetitemClick(); }, "You must select an entry to delete.", Kind::Error},
        {"templates unmarked",
         [this] {
             qp::Table &t = dm.templates();
             t.append();
             t.setValue(QStringLiteral("alias"), QStringLiteral("Frame"));
             t.post();
         },
         [this] { actions->deletetemplateClick(); }, "You must select a template to delete.", Kind::Error},
        {"commands unmarked", [] {}, [this] { actions->deletecommandClick(); },
         "You must select a command to delete.", Kind::Error},
        {"edit command unmarked", [] {}, [this] { actions->editcommandClick(); },
         "You must select a command to edit.", Kind::Error},
        {"edit error response unmarked", [] {}, [this] { actions->editerrorresponseClick(); },
         "You must select an error response to edit.", Kind::Warning},
        {"pending empty", [] {}, [this] { actions->deletependingClick(); },
         "There are no pending e-mails to delete.", Kind::Plain},
        {"pending unmarked",
         [this] {
             qp::Table &i = dm.incoming();
             i.append();
             i.setValue(QStringLiteral("UIDL"), QStringLiteral("p1"));
             i.setValue(QStringLiteral("from"), QStringLiteral("p@x.example"));
             i.post();
         },
         [this] { actions->deletependingClick(); }, "You must select a pending e-mail to delete",
         Kind::Plain},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare();
        // Whatever an earlier case left marked or current is dropped, so "unmarked" holds for
        // every case.
        host.marks.clear();
        host.current.clear();
        dialogs.shown.clear();
        // Counted after prepare, so that the rows it adds are not taken for a change made by the
        // action.
        const int users = dm.users().recordCount(), email = dm.email().recordCount(),
                  getlist = dm.getlist().recordCount(), commands = dm.commands().recordCount(),
                  incoming = dm.incoming().recordCount();
        c.run();
        ASSERT_EQ(dialogs.shown.size(), 1);
        EXPECT_EQ(dialogs.shown[0].text, QString::fromLatin1(c.text));
        EXPECT_EQ(dialogs.shown[0].kind, c.kind);
        // A refusal leaves nothing to choose, so there is just an Ok button and no scripted answer
        // is set.
        EXPECT_EQ(dialogs.shown[0].buttons, qp::Dialogs::Buttons::Ok);
        EXPECT_TRUE(ui.calls.isEmpty());
        EXPECT_EQ(dm.users().recordCount(), users);
        EXPECT_EQ(dm.email().recordCount(), email);
        EXPECT_EQ(dm.getlist().recordCount(), getlist);
        EXPECT_EQ(dm.commands().recordCount(), commands);
        EXPECT_EQ(dm.incoming().recordCount(), incoming);
        // A refused edit must not leave automation paused, since no editor would close to resume
        // it.
        EXPECT_FALSE(scheduler->automationSuspended());
    }
}

TEST_F(ListActionsTest, DefaultCommandGivesTheNoteAndAsksNothing)
{
    qp::Table &c = dm.commands();
    // Relies on the installed database having a "Help" command flagged as a default; the
    // assertions stop the test if that changes.
    ASSERT_TRUE(c.findKey(QStringLiteral("Help")));
    ASSERT_TRUE(c.asBool(QStringLiteral("defaultcommand")));
    const int before = c.recordCount();
    select(QStringLiteral("commands"), {c.rowId()});
    // Yes is scripted on purpose: if the action did ask, the answer would let the delete go ahead
    // and the count below would show it.
    dialogs.answers = {Answer::Yes};
    actions->deletecommandClick();
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("NOTE: This is a Quillpost default command and may not be removed."));
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Information);
    EXPECT_EQ(c.recordCount(), before);
    // The refusal also leaves the mark in place.
    EXPECT_EQ(host.marks.value(QStringLiteral("commands")).size(), 1);

    // An own command goes after the warning question.
    c.append();
    c.setValue(QStringLiteral("alias"), QStringLiteral("Mine"));
    c.setValue(QStringLiteral("enabled"), true);
    c.setValue(QStringLiteral("user level"), 1);
    // This flag decides the outcome: false leads to the question and the delete, true to the note
    // above.
    c.setValue(QStringLiteral("defaultcommand"), false);
    c.post();
    select(QStringLiteral("commands"), {c.rowId()});
    dialogs.shown.clear();
    dialogs.answers = {Answer::Yes};
    actions->deletecommandClick();
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Are you sure you wish to delete this command 'Mine'?"));
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Warning);
    // One row added and one deleted gives the starting count again.
    EXPECT_EQ(c.recordCount(), before);
    EXPECT_FALSE(c.findKey(QStringLiteral("Mine")));
}

// This delete works on the current row and ignores the other marks, unlike the one for unknown
// mail. The next broadcast is worked out again whatever the answer, which the test shows by making
// the scheduler's result outdated first.
TEST_F(ListActionsTest, GetDeleteRemovesOnlyTheCurrentItemAndRecomputesTheNextBroadcastEvenAfterNo)
{
    clear(dm.getlist());
    // Due at 10:40 and 10:50 by the fake clock, so "first" is the next broadcast to begin with.
    const qint64 first = addGetItem(QStringLiteral("first"), qp::dateTimeText(clock.now().addSecs(600)));
    const qint64 second = addGetItem(QStringLiteral("second"), qp::dateTimeText(clock.now().addSecs(1200)));
    // Lets the scheduler work out its next broadcast, giving the test a known result that can then
    // go out of date.
    scheduler->checkquilldrop(false);
    ASSERT_EQ(scheduler->nextBroadcastAlias(), QStringLiteral("first"));

    // Archive "first" behind the scheduler's back: only a recomputation sees it.
    qp::Table &g = dm.getlist();
    ASSERT_TRUE(g.gotoRowId(first));
    g.edit();
    g.setValue(QStringLiteral("datetimetosend"), QStringLiteral("Archive"));
    g.post();
    // Both rows are marked but "first" is current, so the question must name "first".
    select(QStringLiteral("getlist"), {first, second}, first);
    dialogs.answers = {Answer::No};
    actions->deletegetitemClick();
    EXPECT_EQ(g.recordCount(), 2);
    // No row was deleted, yet the answer moved on from "first" to "second". That can only come
    // from a recomputation after the No.
    EXPECT_EQ(scheduler->nextBroadcastAlias(), QStringLiteral("second"));
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].text, QStringLiteral("Are you sure you wish to delete this entry 'first'?"));
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Warning);

    // Yes with both marked and "second" current: only "second" goes; the marks stay.
    select(QStringLiteral("getlist"), {first, second}, second);
    dialogs.answers = {Answer::Yes};
    actions->deletegetitemClick();
    EXPECT_EQ(g.recordCount(), 1);
    EXPECT_TRUE(rowExists(g, first));
    // The one item left is "first", which is now archived, so there is no next broadcast and the
    // alias is empty.
    EXPECT_EQ(scheduler->nextBroadcastAlias(), QString());
    // Both marks remain, including the one for the deleted row.
    EXPECT_EQ(host.marks.value(QStringLiteral("getlist")).size(), 2);
}

// Goes through the add and edit actions in one table. The scripted windows note the pause while
// they are open, and the checks after each run confirm that it has ended.
TEST_F(ListActionsTest, EveryEditorRunsWithAutomationPausedAndResumedAfter)
{
    // Gives the users table a row to edit and leaves the table standing on it.
    addUser(QStringLiteral("u@x.example"));
    const qint64 item = addGetItem(QStringLiteral("news"));
    qp::Table &t = dm.templates();
    t.append();
    t.setValue(QStringLiteral("alias"), QStringLiteral("Frame"));
    t.post();
    const qint64 templ = t.rowId();
    qp::Table &c = dm.commands();
    // Puts the table on an installed row, so that rowId() in the prepare step below has one to
    // return.
    c.first();
    qp::Table &er = dm.errorresponse();
    er.first();
    // Automation must be on beforehand, or the check that it is still on after the editor closes
    // would prove nothing.
    scheduler->enableautomationbuttonClick();
    ASSERT_TRUE(scheduler->automationOn());
    // The add actions need no selection, so their prepare step is empty. The edit actions get one
    // marked row, which is also the current one.
    const struct {
        std::function<void()> prepare;
        std::function<void()> run;
        const char *call;
    } cases[] = {
        {[] {}, [this] { actions->addgetitemClick(); }, "addGetItem"},
        {[&] { select(QStringLiteral("getlist"), {item}); }, [this] { actions->editgetitemClick(); },
         "editGetItem"},
        {[] {}, [this] { actions->addtemplateClick(); }, "addTemplate"},
        {[&] { select(QStringLiteral("templates"), {templ}); }, [this] { actions->edittemplateClick(); },
         "editTemplate"},
        {[] {}, [this] { actions->adduserClick(); }, "addUser"},
        {[&] { select(QStringLiteral("users"), {dm.users().rowId()}); }, [this] { actions->edituserClick(); },
         "editUser"},
        {[] {}, [this] { actions->addcommandClick(); }, "addCommand"},
        {[&] { select(QStringLiteral("commands"), {c.rowId()}); }, [this] { actions->editcommandClick(); },
         "editCommand"},
        {[&] { select(QStringLiteral("errorresponse"), {er.rowId()}); },
         [this] { actions->editerrorresponseClick(); }, "editErrorResponse"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.call);
        ui.calls.clear();
        ui.paused.clear();
        k.prepare();
        k.run();
        // Stops the test unless exactly one window was opened, which also makes the access to
        // paused[0] below valid.
        ASSERT_EQ(ui.calls, QStringList{QString::fromLatin1(k.call)});
        EXPECT_TRUE(ui.paused[0]);
        // Suspended and on are separate states: closing the editor ends the suspension, and
        // automation has stayed switched on throughout.
        EXPECT_FALSE(scheduler->automationSuspended());
        EXPECT_TRUE(scheduler->automationOn());
        EXPECT_TRUE(dialogs.shown.isEmpty());
    }
}

// Differs from commands and error responses, where editing with nothing marked brings up a box;
// here the click has no visible effect.
TEST_F(ListActionsTest, EditTemplatesWithNothingMarkedOpensAndShowsNothing)
{
    host.marks.clear();
    actions->edittemplateClick();
    EXPECT_TRUE(ui.calls.isEmpty());
    EXPECT_TRUE(dialogs.shown.isEmpty());
    EXPECT_FALSE(scheduler->automationSuspended());
}

// With no user to edit, the action must stop at the message, without opening the editor or leaving
// a blank row behind.
TEST_F(ListActionsTest, EditUserOnAnEmptyListCreatesNoUser)
{
    clear(dm.users());
    actions->edituserClick();
    EXPECT_TRUE(ui.calls.isEmpty());
    EXPECT_EQ(dialogs.lastText(), QStringLiteral("There are no entries to edit."));
    EXPECT_EQ(dm.users().recordCount(), 0);
}

// The item is added while the editor is open, and the test does not call the scheduler itself. The
// right alias therefore shows that the action has the next broadcast worked out after the editor
// returns.
TEST_F(ListActionsTest, AddedGetItemIsTheNextBroadcastOnceTheEditorCloses)
{
    clear(dm.getlist());
    // 900 seconds after 10:30, so due at 10:45.
    const QString when = qp::dateTimeText(clock.now().addSecs(900));
    ui.editor = [this, when](qp::Tdm &) {
        addGetItem(QStringLiteral("fresh"), when);
        return true;
    };
    actions->addgetitemClick();
    EXPECT_EQ(scheduler->nextBroadcastAlias(), QStringLiteral("fresh"));
}

TEST_F(ListActionsTest, AFailedEditorWriteStillResumesAutomation)
{
    // The return type is spelled out because a body that only throws would be deduced as void,
    // which does not fit an editor returning bool.
    ui.editor = [](qp::Tdm &) -> bool { throw qp::StoreError(QStringLiteral("a required field is empty")); };
    // The error must reach the caller, and the pause must end on the way out. An action that
    // resumed automation only after a normal return would fail the next check.
    EXPECT_THROW(actions->addcommandClick(), qp::StoreError);
    EXPECT_FALSE(scheduler->automationSuspended());
}

// Sets up three items: one with neither template nor file, one with just the template, and one
// with both. The message for each shows how far the preview got.
TEST_F(ListActionsTest, HtmlPreviewLooksForTheTemplateFirstThenTheFile)
{
    clear(dm.getlist());
    qp::Table &t = dm.templates();
    t.append();
    t.setValue(QStringLiteral("alias"), QStringLiteral("Plain frame"));
    t.setLines(QStringLiteral("hhead"), {QStringLiteral("<html><title><%%BLOGNAME%%></title>")});
    t.setLines(QStringLiteral("hfoot"), {QStringLiteral("<i><%%AUTHOR%%></i>"), QStringLiteral("</html>")});
    t.post();

    const qint64 noTemplate =
        addGetItem(QStringLiteral("lost"), QStringLiteral("Archive"), 1, QStringLiteral("Gone"));
    // Both the template "Gone" and the file are missing now, so the message about the template
    // proves that it is looked up first.
    QFile::remove(dir.file(QStringLiteral("lost.html")));
    select(QStringLiteral("getlist"), {noTemplate});
    actions->htmlpreviewClick();
    EXPECT_EQ(dialogs.lastText(), QStringLiteral("Error: Unable to locate specified template."));

    const qint64 noFile =
        addGetItem(QStringLiteral("nofile"), QStringLiteral("Archive"), 1, QStringLiteral("Plain frame"));
    // Here the template exists, which leaves the missing file as the sole cause of the error.
    QFile::remove(dir.file(QStringLiteral("nofile.html")));
    select(QStringLiteral("getlist"), {noFile});
    actions->htmlpreviewClick();
    EXPECT_EQ(dialogs.lastText(),
              QStringLiteral("Loading error. Please make sure the HTML file for this entry exists."));
    // Neither failed preview may open a document.
    EXPECT_TRUE(ui.opened.isEmpty());

    const qint64 good =
        addGetItem(QStringLiteral("good"), QStringLiteral("Archive"), 1, QStringLiteral("Plain frame"));
    select(QStringLiteral("getlist"), {good});
    dialogs.shown.clear();
    actions->htmlpreviewClick();
    EXPECT_TRUE(dialogs.shown.isEmpty());
    ASSERT_EQ(ui.opened, QStringList{dir.file(QStringLiteral("temp.html"))});
    // The page is the template's head lines, the item's HTML file and the foot lines, in that
    // order. The placeholders for the blog name and the author come through unchanged, so the
    // preview does not fill them in.
    EXPECT_EQ(dir.readFile(QStringLiteral("temp.html")),
              QByteArray("<html><title><%%BLOGNAME%%></title>\n<p>HTML of good <%%BLOGNAME%%></p>\n"
                         "<i><%%AUTHOR%%></i>\n</html>\n"));
}

// Previews a template without any item, by putting its head and foot around a built-in sample
// body.
TEST_F(ListActionsTest, TemplateViewFramesTheSampleBody)
{
    qp::Table &t = dm.templates();
    t.append();
    t.setValue(QStringLiteral("alias"), QStringLiteral("Seen"));
    t.setLines(QStringLiteral("hhead"), {QStringLiteral("<body>")});
    t.setLines(QStringLiteral("hfoot"), {QStringLiteral("</body>")});
    t.post();
    select(QStringLiteral("templates"), {t.rowId()});
    actions->viewtemplateClick();
    ASSERT_EQ(ui.opened.size(), 1);
    // Empty parts are skipped, so the line break at the end of the file does not count as another
    // line.
    const QStringList lines = QString::fromUtf8(dir.readFile(QStringLiteral("temp.html")))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One head line, five body lines and one foot line. It is an assertion because the checks
    // below index into the list.
    ASSERT_EQ(lines.size(), 7);
    EXPECT_EQ(lines.first(), QStringLiteral("<body>"));
    EXPECT_EQ(lines.last(), QStringLiteral("</body>"));
    // Entries 1 to 5 are what lies between head and foot.
    EXPECT_EQ(lines.mid(1, 5), qp::ListActions::sampleBody());
    EXPECT_TRUE(lines[4].endsWith(QStringLiteral("<br>")));
    EXPECT_EQ(lines[5], QStringLiteral("</p>"));
}

// New mail arriving while the viewer is open moves the email table to another row. The read mark
// must still go to the message that was shown, so the action cannot rely on the current row once
// the viewer has closed.
TEST_F(ListActionsTest, ViewerMarksTheShownMessageReadEvenWhenACheckAddsMailMeanwhile)
{
    clear(dm.email());
    const qint64 shown = addUnknown(QStringLiteral("a@x.example"), QStringLiteral("Shown"));
    qint64 arrived = 0;
    // Stands in for a mail check during viewing: addUnknown() appends a row and leaves the table
    // on it.
    ui.whileViewing = [&](qp::Tdm &) {
        arrived = addUnknown(QStringLiteral("b@x.example"), QStringLiteral("New"));
    };
    select(QStringLiteral("email"), {shown});
    actions->viewunknownmailClick();
    // Noted before the new message arrives, so it names the one that was opened.
    EXPECT_EQ(ui.calls, QStringList{QStringLiteral("viewMessage:Shown")});
    EXPECT_FALSE(ui.paused.value(0)); // viewing does not pause automation
    qp::Table &e = dm.email();
    ASSERT_TRUE(e.gotoRowId(shown));
    EXPECT_TRUE(e.asBool(QStringLiteral("Read")));
    // The newcomer was current when the viewer closed, so it would be the one wrongly marked if
    // the row were not looked up again.
    ASSERT_TRUE(e.gotoRowId(arrived));
    EXPECT_FALSE(e.asBool(QStringLiteral("Read")));
}

} // namespace
} // namespace qptest
