// The command editor: its closing checks in order, the Cancel question, the
// duplicate alias refusals, the alias lock of built-in commands, the tag
// entries that depend on the command being edited, tags at the caret and the
// message text files.
#include "editorstest.h"

#include "editors/commandedit.h"
#include "editors/editorsupport.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTextBlock>

using qp::Dialogs;
using qp::Tcommandeditform;

namespace
{

// Shows the editor with show() instead of exec(), so a test can call the click handlers itself and
// read what they return while the dialog stays alive. The returned unique_ptr is a local of the
// test, so the dialog is gone before the fixture's database is.
class CommandEditorTest : public qptest::EditorTest
{
protected:
    // The editor shown (offscreen) in add mode.
    std::unique_ptr<Tcommandeditform> openAdd()
    {
        auto f = std::make_unique<Tcommandeditform>(m_dm);
        f->startAdd();
        f->show();
        return f;
    }
    // The editor shown in edit mode on the command with this alias.
    std::unique_ptr<Tcommandeditform> openEdit(const QString &alias)
    {
        // startEdit() is given no alias: it works on the record that findKey() has just made
        // current, so nothing may move the table in between. The lookup is checked with EXPECT
        // because GoogleTest's ASSERT macros can't be used in a function that returns a value.
        EXPECT_TRUE(m_dm.commands().findKey(alias));
        auto f = std::make_unique<Tcommandeditform>(m_dm);
        f->startEdit();
        f->show();
        return f;
    }
    int commandCount() { return m_dm.commands().recordCount(); }
};

// One attempt to close with Ok: the field values typed, the answers queued for the boxes and what
// must be seen afterwards. Rows without answers expect either no box or a plain notice that needs
// no scripted reply.
struct CloseCase {
    const char *name;
    const char *alias;
    const char *subject;
    const char *body;
    QList<Dialogs::Answer> answers;
    QStringList expectedTexts;
    bool closes;
    const char *focus; // objectName of the field focused after a refusal
};

class CommandClosing : public CommandEditorTest, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(CommandClosing, ChecksRunInOrderAndRefusalsKeepTheDialogOpen)
{
    const CloseCase &c = GetParam();
    auto f = openAdd();
    // The installed database already holds commands such as Subscribe, so the difference is
    // compared and not the count itself.
    const int before = commandCount();
    f->aliasEdit()->setText(QString::fromUtf8(c.alias));
    f->subjectEdit()->setText(QString::fromUtf8(c.subject));
    f->messageText()->setPlainText(QString::fromUtf8(c.body));
    m_dialogs.answers = c.answers;

    EXPECT_EQ(f->okClicked(), c.closes);
    // Comparing the entire list also catches a further box shown after the first refusal.
    EXPECT_EQ(shownTexts(), c.expectedTexts);
    EXPECT_EQ(f->isVisible(), !c.closes);
    EXPECT_EQ(commandCount(), before + (c.closes ? 1 : 0));
    if (!c.closes) {
        // QWidget::focusWidget() gives the child that last got the focus inside this window, even
        // when the offscreen window isn't the active one. The null check is fatal because the next
        // line uses the pointer.
        ASSERT_NE(f->focusWidget(), nullptr);
        EXPECT_EQ(f->focusWidget()->objectName(), QString::fromLatin1(c.focus));
        EXPECT_EQ(f->aliasEdit()->text(), QString::fromUtf8(c.alias)); // fields as they were
    }
}

// The duplicate check ignores case: sUBSCRIBE collides with the installed Subscribe. The subject
// check doesn't trim: a single space passes where an empty string is refused. An empty body is a
// question and not a refusal, so the same input stores the command after Yes and leaves the dialog
// open, with the focus in the text, after No.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandClosing,
    ::testing::Values(
        CloseCase{"BlankAlias", "", "S", "b", {}, {"Alias field cannot be blank."}, false, "aliasedit"},
        CloseCase{
            "ExistingAlias", "Subscribe", "S", "b", {}, {"That command already exists."}, false, "aliasedit"},
        CloseCase{"ExistingAliasOtherCase",
                  "sUBSCRIBE",
                  "S",
                  "b",
                  {},
                  {"That command already exists."},
                  false,
                  "aliasedit"},
        CloseCase{
            "BlankSubject", "Weather", "", "b", {}, {"Subject field cannot be blank"}, false, "subjectedit"},
        CloseCase{"OneBlankSubjectPasses", "Weather", " ", "b", {}, {}, true, ""},
        CloseCase{"EmptyBodyNo",
                  "Weather",
                  "S",
                  "",
                  {Dialogs::Answer::No},
                  {"Warning, the body of the E-Mail contains no text. Continue?"},
                  false,
                  "messagetext"},
        CloseCase{"EmptyBodyYes",
                  "Weather",
                  "S",
                  "",
                  {Dialogs::Answer::Yes},
                  {"Warning, the body of the E-Mail contains no text. Continue?"},
                  true,
                  ""},
        CloseCase{"Valid", "Weather", "Today's weather", "Sunny", {}, {}, true, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CommandEditorTest, OkWritesEveryFieldAndANewCommandIsNoDefault)
{
    auto f = openAdd();
    f->aliasEdit()->setText(QStringLiteral("Weather"));
    f->subjectEdit()->setText(QStringLiteral("Weather for <%%DATE%%>"));
    f->descriptionEdit()->setText(QStringLiteral("Today's weather"));
    // Level 7 and enabled No differ from the add mode defaults (1 and Yes), so a picker whose
    // value isn't written would show up below.
    f->levelPicker()->choose(QStringLiteral("7"));
    f->enabledPicker()->choose(QStringLiteral("No"));
    f->exactMatchPicker()->choose(QStringLiteral("Yes"));
    f->messageText()->setPlainText(QStringLiteral("line one\nline two"));
    ASSERT_TRUE(f->okClicked());
    EXPECT_EQ(f->result(), QDialog::Accepted);

    qp::Table &t = m_dm.commands();
    ASSERT_TRUE(t.findKey(QStringLiteral("Weather")));
    EXPECT_EQ(t.asString(QStringLiteral("subject line")), QStringLiteral("Weather for <%%DATE%%>"));
    EXPECT_EQ(t.asString(QStringLiteral("description")), QStringLiteral("Today's weather"));
    // The pickers hold text but the record is read back as typed values: "7" as the number 7, "No"
    // and "Yes" as booleans. Likewise the body, one string with a line feed, comes back as two
    // list entries.
    EXPECT_EQ(t.asInt(QStringLiteral("user level")), 7);
    EXPECT_FALSE(t.asBool(QStringLiteral("enabled")));
    EXPECT_TRUE(t.asBool(QStringLiteral("exactmatch")));
    EXPECT_FALSE(t.asBool(QStringLiteral("defaultcommand")));
    EXPECT_EQ(t.lines(QStringLiteral("response text")), (QStringList{"line one", "line two"}));
}

TEST_F(CommandEditorTest, AddModeDefaults)
{
    auto f = openAdd();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Command Editor"));
    EXPECT_EQ(f->levelPicker()->text(), QStringLiteral("1"));
    EXPECT_EQ(f->enabledPicker()->text(), QStringLiteral("Yes"));
    EXPECT_EQ(f->exactMatchPicker()->text(), QStringLiteral("Yes"));
    EXPECT_TRUE(f->levelPicker()->edit()->isReadOnly());
    // Save has no file to write to yet; the Open and Save As tests further down show it enabled
    // once the text has a name.
    EXPECT_FALSE(f->saveAction()->isEnabled());
    EXPECT_TRUE(f->wordwrapAction()->isChecked());
    EXPECT_EQ(f->subjectEdit()->toolTip(),
              QStringLiteral("This is the subject of the e-mail when this message is sent to users."));
    EXPECT_EQ(
        f->exactMatchPicker()->edit()->toolTip(),
        QStringLiteral(
            "If set to 'Yes', Quillpost will look for the alias as the first word of the subject line."));
    // Counts the menu's entries, so adding or removing a tag means changing this number too.
    EXPECT_EQ(f->insertTagMenu()->actions().size(), 11);
}

TEST_F(CommandEditorTest, CloseBoxStoresAValidCommandAsOkDoes)
{
    auto f = openAdd();
    f->aliasEdit()->setText(QStringLiteral("Weather"));
    f->subjectEdit()->setText(QStringLiteral("S"));
    f->messageText()->setPlainText(QStringLiteral("b"));
    // QWidget::close() delivers a close event and returns whether it was accepted, so this takes
    // the way of the window's close box. With valid fields that must end as Ok does and not as a
    // cancel.
    EXPECT_TRUE(f->close());
    EXPECT_TRUE(f->stored());
    EXPECT_TRUE(m_dm.commands().findKey(QStringLiteral("Weather")));
}

// Delivers the key straight to the widget, so it has been handled when sendEvent() returns and
// neither a running event loop nor the keyboard focus is needed. The event can live on the stack
// because sendEvent() doesn't take ownership, as postEvent() would.
void pressEscape(QWidget *w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

TEST_F(CommandEditorTest, EscapeOnlyClosesAndAsksTheCancelQuestionAfterAChange)
{
    // A valid command typed in: Escape stores nothing, it asks as Cancel does.
    auto f = openAdd();
    const int before = commandCount();
    f->aliasEdit()->setText(QStringLiteral("Weather"));
    f->subjectEdit()->setText(QStringLiteral("S"));
    f->messageText()->setPlainText(QStringLiteral("b"));
    // One answer for each Escape: after No the dialog stays, after Yes it closes as rejected. The
    // fields are valid, so an Escape that went the way of the close box would store the command
    // and change the count.
    m_dialogs.answers = {Dialogs::Answer::No, Dialogs::Answer::Yes};
    pressEscape(f.get());
    ASSERT_EQ(m_dialogs.shown.size(), 1);
    EXPECT_EQ(m_dialogs.shown[0].text,
              QStringLiteral("Warning: The information in this command has changed and has not been "
                             "saved.  Do you still wish to exit?"));
    EXPECT_TRUE(f->isVisible());
    pressEscape(f.get());
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), QDialog::Rejected);
    EXPECT_FALSE(f->stored());
    EXPECT_EQ(commandCount(), before);

    // Unchanged: Escape closes without a question.
    auto g = openAdd();
    // The box from the first half is still recorded and would make the emptiness check below fail.
    m_dialogs.shown.clear();
    pressEscape(g.get());
    EXPECT_FALSE(g->isVisible());
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
}

// The expected outcome of one Cancel: questions is how many boxes it may show, and closes is what
// cancelClicked() must return.
struct CancelCase {
    const char *name;
    bool change;
    QList<Dialogs::Answer> answers;
    int questions;
    bool closes;
};

class CommandCancel : public CommandEditorTest, public ::testing::WithParamInterface<CancelCase>
{
};

TEST_P(CommandCancel, AsksOnlyAfterAChangeAndWritesNothing)
{
    const CancelCase &c = GetParam();
    auto f = openAdd();
    const int before = commandCount();
    if (c.change) {
        f->aliasEdit()->setText(QStringLiteral("Weather"));
        f->subjectEdit()->setText(QStringLiteral("S"));
        f->messageText()->setPlainText(QStringLiteral("b"));
    }
    m_dialogs.answers = c.answers;
    EXPECT_EQ(f->cancelClicked(), c.closes);
    EXPECT_EQ(m_dialogs.shown.size(), c.questions);
    // Does nothing for the unchanged row, whose empty list is covered by the size check above.
    for (const auto &s : m_dialogs.shown) {
        EXPECT_EQ(s.kind, Dialogs::Kind::Warning);
        EXPECT_EQ(s.buttons, Dialogs::Buttons::YesNo);
        EXPECT_EQ(s.text,
                  QStringLiteral("Warning: The information in this command has changed and has not been "
                                 "saved.  Do you still wish to exit?"));
    }
    // Yes answers "Do you still wish to exit?", so it confirms dropping the edits and not saving
    // them. Neither answer may add a record.
    EXPECT_EQ(commandCount(), before);
    if (c.closes) {
        // A refused cancel must keep what was typed; a completed one must report Rejected, so that
        // a caller can tell it from Ok.
        EXPECT_EQ(f->result(), QDialog::Rejected);
    } else if (c.change) {
        EXPECT_EQ(f->aliasEdit()->text(), QStringLiteral("Weather"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandCancel,
                         ::testing::Values(CancelCase{"Unchanged", false, {}, 0, true},
                                           CancelCase{"ChangedYes", true, {Dialogs::Answer::Yes}, 1, true},
                                           CancelCase{"ChangedNo", true, {Dialogs::Answer::No}, 1, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(CommandEditorTest, AfterNoToCancelTheCloseBoxAsksAgainAndOkClearsCancelled)
{
    auto f = openAdd();
    f->aliasEdit()->setText(QStringLiteral("Weather"));
    f->subjectEdit()->setText(QStringLiteral("S"));
    f->messageText()->setPlainText(QStringLiteral("b"));
    // Cancel uses the first No and the close box the second. Ok then finds no answer left, which
    // is fine because its valid fields raise no question.
    m_dialogs.answers = {Dialogs::Answer::No, Dialogs::Answer::No};
    EXPECT_FALSE(f->cancelClicked());
    EXPECT_FALSE(f->closeBoxClicked()); // cancelled stays set: the same question
    EXPECT_EQ(m_dialogs.shown.size(), 2);
    EXPECT_EQ(m_dialogs.shown[1].text, m_dialogs.shown[0].text);
    // Ok has to end the cancelled state itself. If that state stayed set, a user who had once
    // answered No could no longer store the command without meeting the Cancel question again.
    EXPECT_TRUE(f->okClicked());
    EXPECT_TRUE(m_dm.commands().findKey(QStringLiteral("Weather")));
}

// Help is already in the table as the very record being edited. The duplicate check must leave
// that record out, or a command could not be stored again without renaming it. The empty box list
// also relies on the installed Help having a body text, since an empty one raises the question.
TEST_F(CommandEditorTest, EditingWithoutChangingTheAliasStores)
{
    auto f = openEdit(QStringLiteral("Help"));
    f->descriptionEdit()->setText(QStringLiteral("changed"));
    EXPECT_TRUE(f->okClicked());
    EXPECT_TRUE(shownTexts().isEmpty());
    ASSERT_TRUE(m_dm.commands().findKey(QStringLiteral("Help")));
    EXPECT_EQ(m_dm.commands().asString(QStringLiteral("description")), QStringLiteral("changed"));
}

TEST_F(CommandEditorTest, EditingToAnotherCommandsAliasIsRefusedAndBothRecordsStay)
{
    // Both commands are posted as non-default ones, because the editor disables the alias field of
    // a built-in command such as Subscribe.
    qp::Table &t = m_dm.commands();
    t.append();
    t.setValue(QStringLiteral("alias"), QStringLiteral("Weather"));
    t.setValue(QStringLiteral("subject line"), QStringLiteral("W"));
    t.setValue(QStringLiteral("defaultcommand"), false);
    t.post();
    t.append();
    t.setValue(QStringLiteral("alias"), QStringLiteral("News"));
    t.setValue(QStringLiteral("subject line"), QStringLiteral("N"));
    t.setValue(QStringLiteral("defaultcommand"), false);
    t.post();

    auto f = openEdit(QStringLiteral("Weather"));
    // The records above were posted without a response text; setting one keeps the empty body
    // question out of this test.
    f->messageText()->setPlainText(QStringLiteral("w"));
    // Lower case on purpose: "news" must collide with "News" when editing, just as it would when
    // adding.
    f->aliasEdit()->setText(QStringLiteral("news"));
    EXPECT_FALSE(f->okClicked());
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("That command already exists.")});
    // These lookups do more than check: they move the table's current record, which ends up on
    // News. The next Ok must therefore go back to the record the dialog was opened on, as writing
    // to the current one would turn News into Forecast.
    ASSERT_TRUE(t.findKey(QStringLiteral("Weather")));
    EXPECT_EQ(t.asString(QStringLiteral("subject line")), QStringLiteral("W"));
    ASSERT_TRUE(t.findKey(QStringLiteral("News")));
    EXPECT_EQ(t.asString(QStringLiteral("subject line")), QStringLiteral("N"));

    // Back to a free alias: the opened record is the one written.
    f->aliasEdit()->setText(QStringLiteral("Forecast"));
    EXPECT_TRUE(f->okClicked());
    // Weather is gone and Forecast carries its subject W, so the one record was renamed and no
    // second one was added beside it.
    EXPECT_FALSE(t.findKey(QStringLiteral("Weather")));
    ASSERT_TRUE(t.findKey(QStringLiteral("Forecast")));
    EXPECT_EQ(t.asString(QStringLiteral("subject line")), QStringLiteral("W"));
    EXPECT_TRUE(t.findKey(QStringLiteral("News")));
}

TEST_F(CommandEditorTest, DefaultCommandsKeepTheirAliasAndTheirDefaultMark)
{
    auto f = openEdit(QStringLiteral("Subscribe"));
    EXPECT_FALSE(f->aliasEdit()->isEnabled());
    f->subjectEdit()->setText(QStringLiteral("Welcome!"));
    ASSERT_TRUE(f->okClicked());
    qp::Table &t = m_dm.commands();
    ASSERT_TRUE(t.findKey(QStringLiteral("Subscribe")));
    EXPECT_EQ(t.asString(QStringLiteral("alias")), QStringLiteral("Subscribe"));
    EXPECT_EQ(t.asString(QStringLiteral("subject line")), QStringLiteral("Welcome!"));
    // A new command is stored with this mark false, so the editor must not write that same value
    // when it edits a built-in command.
    EXPECT_TRUE(t.asBool(QStringLiteral("defaultcommand")));

    t.append();
    t.setValue(QStringLiteral("alias"), QStringLiteral("Weather"));
    t.setValue(QStringLiteral("subject line"), QStringLiteral("W"));
    t.setValue(QStringLiteral("defaultcommand"), false);
    t.post();
    // The counterpart of Subscribe: a command without the default mark can be renamed.
    auto g = openEdit(QStringLiteral("Weather"));
    EXPECT_TRUE(g->aliasEdit()->isEnabled());
}

// commandList and getList are the expected enabled states of the two listing tags. Help has the
// first, List the second, and the other rows have neither.
struct TagEnableCase {
    const char *name;
    const char *openedAlias; // "" = add mode
    bool commandList;
    bool getList;
};

class CommandTagEntries : public CommandEditorTest, public ::testing::WithParamInterface<TagEnableCase>
{
};

TEST_P(CommandTagEntries, ListingTagsFollowTheAliasTheDialogOpenedWith)
{
    const TagEnableCase &c = GetParam();
    std::unique_ptr<Tcommandeditform> f;
    if (QString::fromLatin1(c.openedAlias).isEmpty()) {
        f = openAdd();
    } else {
        qp::Table &t = m_dm.commands();
        // Uses the command if the lookup finds it and creates it otherwise, so a row doesn't
        // depend on which commands the database comes with. The new record needs no subject or
        // body, as this test never presses Ok.
        if (!t.findKey(QString::fromLatin1(c.openedAlias))) {
            t.append();
            t.setValue(QStringLiteral("alias"), QString::fromLatin1(c.openedAlias));
            t.setValue(QStringLiteral("defaultcommand"), false);
            t.post();
        }
        f = openEdit(QString::fromLatin1(c.openedAlias));
    }
    EXPECT_EQ(f->tagAction(QStringLiteral("<%%COMMANDLIST%%>"))->isEnabled(), c.commandList);
    EXPECT_EQ(f->tagAction(QStringLiteral("<%%GETLIST%%>"))->isEnabled(), c.getList);
    // The remaining tags must be enabled whatever command is open. A caption holds the tag
    // followed by its description, so tagOfCaption() is needed before comparing.
    for (QAction *a : f->insertTagMenu()->actions()) {
        const QString tag = qp::tagOfCaption(a->text());
        if (tag != QLatin1String("<%%COMMANDLIST%%>") && tag != QLatin1String("<%%GETLIST%%>")) {
            EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
        }
    }
    // Renaming while open changes nothing.
    f->aliasEdit()->setText(QStringLiteral("HELP"));
    // In the AddMode, List and Other rows the tag started disabled, so a state worked out again
    // from the field's text would turn it on here.
    EXPECT_EQ(f->tagAction(QStringLiteral("<%%COMMANDLIST%%>"))->isEnabled(), c.commandList);
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandTagEntries,
                         ::testing::Values(TagEnableCase{"AddMode", "", false, false},
                                           TagEnableCase{"Help", "Help", true, false},
                                           TagEnableCase{"HelpLowerCase", "help", true, false},
                                           TagEnableCase{"List", "List", false, true},
                                           TagEnableCase{"Other", "Subscribe", false, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// One insertion: line is a zero-based block number in the text and column the number of characters
// to step right from the start of that block.
struct InsertCase {
    const char *name;
    const char *text;
    int line;
    int column;
    const char *caption;
    const char *expected;
};

class CommandInsertTag : public CommandEditorTest, public ::testing::WithParamInterface<InsertCase>
{
};

TEST_P(CommandInsertTag, InsertsTheTagAtTheCaretOnly)
{
    const InsertCase &c = GetParam();
    auto f = openAdd();
    QPlainTextEdit *area = f->messageText();
    area->setPlainText(QString::fromUtf8(c.text));
    // Starts at the beginning of the block and steps right from there. EndOfSecondLine goes to
    // block 1 and three steps on, which is behind "two" but still before its line break; a fourth
    // step would land in "three".
    QTextCursor cur(area->document()->findBlockByNumber(c.line));
    cur.movePosition(QTextCursor::Right, QTextCursor::MoveAnchor, c.column);
    // The cursor is a separate object, so moving it does nothing to the editor's caret until it is
    // set back.
    area->setTextCursor(cur);
    const bool bodyChangedBefore = f->isBodyChanged();
    // The complete menu caption goes in, while the expected text holds the tag alone, so the
    // description after it must be dropped.
    f->insertTag(QString::fromUtf8(c.caption));
    EXPECT_EQ(area->toPlainText(), QString::fromUtf8(c.expected));
    EXPECT_TRUE(f->isBodyChanged());
    EXPECT_TRUE(f->isChanged());
    Q_UNUSED(bodyChangedBefore);
}

// The rows cover the places where an insertion can go wrong: an empty text, the middle of a line
// and both ends of one. In MiddleOfLine, column 6 is just after "Hello ", which gives "Hello
// <%%AUTHOR%%>world" with the rest of the line kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandInsertTag,
    ::testing::Values(InsertCase{"EmptyText", "", 0, 0, "<%%DATE%%> The current system date.", "<%%DATE%%>"},
                      InsertCase{"MiddleOfLine", "Hello world", 0, 6,
                                 "<%%AUTHOR%%> The blog author listed in the configuration.",
                                 "Hello <%%AUTHOR%%>world"},
                      InsertCase{"EndOfSecondLine", "one\ntwo\nthree", 1, 3,
                                 "<%%TODAY%%> The current system day of the week.",
                                 "one\ntwo<%%TODAY%%>\nthree"},
                      InsertCase{"StartOfLastLine", "one\ntwo", 1, 0, "<%%TIME%%> The current system time.",
                                 "one\n<%%TIME%%>two"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CommandEditorTest, CaretStandsAfterTheInsertedTag)
{
    auto f = openAdd();
    f->messageText()->setPlainText(QStringLiteral("ab"));
    QTextCursor cur = f->messageText()->textCursor();
    cur.setPosition(1);
    f->messageText()->setTextCursor(cur);
    f->insertTag(QStringLiteral("<%%DATE%%> The current system date."));
    // The caret stood at 1 and <%%DATE%%> is 10 characters long, so it must now be at 11, between
    // the tag and the "b".
    EXPECT_EQ(f->messageText()->textCursor().position(), 1 + 10);
}

TEST_F(CommandEditorTest, NewAfterEditsAnsweredNoEmptiesWithoutSaving)
{
    auto f = openAdd();
    f->messageText()->setPlainText(QStringLiteral("text"));
    m_dialogs.answers = {Dialogs::Answer::No};
    // This name is there to be left over: if New opened a file dialog, the dialog would take it
    // and the count at the end would drop to 0.
    m_dialogs.fileNames = {m_dir.file(QStringLiteral("never.txt"))};
    f->newClicked();
    EXPECT_EQ(shownTexts(),
              QStringList{QStringLiteral(
                  "Warning: The body of this E-Mail has changed.  Do you wish to save it first?")});
    EXPECT_TRUE(f->messageText()->toPlainText().isEmpty());
    // Emptying the text is itself an edit, so the changed mark has to be cleared after it and not
    // before.
    EXPECT_FALSE(f->isBodyChanged());
    EXPECT_FALSE(f->saveAction()->isEnabled());
    EXPECT_EQ(m_dialogs.fileNames.size(), 1); // no file dialog
}

TEST_F(CommandEditorTest, NewAnsweredYesThenFileDialogCancelledStillEmpties)
{
    auto f = openAdd();
    f->messageText()->setPlainText(QStringLiteral("text"));
    m_dialogs.answers = {Dialogs::Answer::Yes};
    // An empty name is how a cancelled file dialog looks. It gives up the save but not the New,
    // and the single box is the question itself, with no report of a saved file.
    m_dialogs.fileNames = {QString()};
    f->newClicked();
    EXPECT_TRUE(f->messageText()->toPlainText().isEmpty());
    EXPECT_EQ(m_dialogs.shown.size(), 1);
}

TEST_F(CommandEditorTest, NewAnsweredYesSavesAndReports)
{
    auto f = openAdd();
    f->messageText()->setPlainText(QStringLiteral("one\ntwo"));
    const QString name = m_dir.file(QStringLiteral("saved.txt"));
    m_dialogs.answers = {Dialogs::Answer::Yes};
    m_dialogs.fileNames = {name};
    f->newClicked();
    // The file ends with a line feed that the text doesn't have: "one\ntwo" is written as
    // "one\ntwo\n".
    EXPECT_EQ(m_dir.readFile(QStringLiteral("saved.txt")), QByteArray("one\ntwo\n"));
    ASSERT_EQ(m_dialogs.shown.size(), 2);
    EXPECT_EQ(m_dialogs.shown[1].kind, Dialogs::Kind::Information);
    EXPECT_EQ(m_dialogs.shown[1].text, QStringLiteral("Message text saved as: ") + name);
    EXPECT_TRUE(f->messageText()->toPlainText().isEmpty());
    // The name just chosen belongs to the saved text, so the emptied editor must not go on showing
    // it.
    EXPECT_TRUE(f->statusLine()->text().isEmpty());
}

TEST_F(CommandEditorTest, OpenLoadsTheFileAndEnablesSave)
{
    auto f = openAdd();
    // Windows line ends on purpose: they become plain line feeds in the editor, and the last one
    // ends "second" without starting an empty third line.
    const QString name = makeFile(QStringLiteral("reply.txt"), "first\r\nsecond\r\n");
    m_dialogs.fileNames = {name};
    f->openClicked();
    EXPECT_TRUE(m_dialogs.shown.isEmpty()); // nothing changed: no question
    EXPECT_EQ(f->messageText()->toPlainText(), QStringLiteral("first\nsecond"));
    EXPECT_EQ(f->statusLine()->text(), name);
    EXPECT_TRUE(f->saveAction()->isEnabled());
    EXPECT_FALSE(f->isBodyChanged());

    f->messageText()->appendPlainText(QStringLiteral("third"));
    EXPECT_TRUE(f->isBodyChanged());
    // No file name is queued any more, so Save must write to the opened file by itself. The result
    // has plain line feeds throughout; the CR LF pairs it was read with aren't kept.
    f->saveClicked();
    EXPECT_FALSE(f->isBodyChanged());
    EXPECT_EQ(m_dir.readFile(QStringLiteral("reply.txt")), QByteArray("first\nsecond\nthird\n"));
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
}

TEST_F(CommandEditorTest, OpenCancelledLeavesTheText)
{
    auto f = openAdd();
    f->messageText()->setPlainText(QStringLiteral("keep"));
    // The typed text counts as changed, so Open asks about saving first. No declines that, and the
    // empty name then cancels the file dialog.
    m_dialogs.answers = {Dialogs::Answer::No};
    m_dialogs.fileNames = {QString()};
    f->openClicked();
    EXPECT_EQ(f->messageText()->toPlainText(), QStringLiteral("keep"));
    EXPECT_TRUE(f->statusLine()->text().isEmpty());
}

TEST_F(CommandEditorTest, SaveAsWritesWithoutMessageAndNamesTheFile)
{
    auto f = openAdd();
    f->messageText()->setPlainText(QStringLiteral("body"));
    const QString name = m_dir.file(QStringLiteral("as.txt"));
    m_dialogs.fileNames = {name};
    f->saveAsClicked();
    // Save As shows no box, unlike the save offered by New, which reports the file's name. Here
    // the status line tells it, and the text now has a file for Save to use.
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
    EXPECT_EQ(m_dir.readFile(QStringLiteral("as.txt")), QByteArray("body\n"));
    EXPECT_EQ(f->statusLine()->text(), name);
    EXPECT_TRUE(f->saveAction()->isEnabled());
    EXPECT_FALSE(f->isBodyChanged());
}

TEST_F(CommandEditorTest, UnreadableFileGoesToTheErrorHandlerAndKeepsTheText)
{
    auto f = openAdd();
    f->messageText()->setPlainText(QStringLiteral("keep"));
    m_dialogs.answers = {Dialogs::Answer::No};
    m_dialogs.fileNames = {m_dir.file(QStringLiteral("missing.txt"))};
    f->openClicked();
    // The read error must reach the shell's handler exactly once, and the old text must not be
    // cleared before the new one has been read.
    EXPECT_EQ(m_shell.errors.size(), 1);
    EXPECT_EQ(f->messageText()->toPlainText(), QStringLiteral("keep"));
}

TEST_F(CommandEditorTest, WordwrapTogglesTickAndScrollBars)
{
    auto f = openAdd();
    EXPECT_EQ(f->messageText()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(f->messageText()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // One click has to change the tick, the wrap mode and the scroll bars together. The second
    // click shows that it toggles and doesn't just switch wrapping off.
    f->wordwrapClicked();
    EXPECT_FALSE(f->wordwrapAction()->isChecked());
    EXPECT_EQ(f->messageText()->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(f->messageText()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(f->messageText()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    f->wordwrapClicked();
    EXPECT_TRUE(f->wordwrapAction()->isChecked());
    EXPECT_EQ(f->messageText()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
}

TEST_F(CommandEditorTest, HelpOpensItsTopicAndLeavesTheDialogOpen)
{
    auto f = openAdd();
    f->helpClicked();
    // The recording shell notes the topic instead of opening a help window. The text is the
    // topic's file name, so renaming that page means changing it here as well.
    EXPECT_EQ(m_shell.helpTopics, QStringList{QStringLiteral("Command Editor.html")});
    EXPECT_TRUE(f->isVisible());
}

} // namespace

// The same for a command: "Ok" on a command deleted meanwhile adds nothing.
TEST_F(CommandEditorTest, ACommandDeletedWhileOpenIsReportedAndNotRecreated)
{
    qp::Table &t = m_dm.commands();
    t.append();
    t.setValue(QStringLiteral("alias"), QStringLiteral("Weather"));
    t.setValue(QStringLiteral("subject line"), QStringLiteral("W"));
    t.setValue(QStringLiteral("defaultcommand"), false);
    t.post();
    auto f = openEdit(QStringLiteral("Weather"));
    // The record has no response text, and without this line Ok could stop at the empty body
    // question before it looks for the record.
    f->messageText()->setPlainText(QStringLiteral("Sunny"));
    // deleteCurrent() removes whatever record is current, so the lookup is repeated after opening
    // the editor to be sure that it is Weather.
    ASSERT_TRUE(t.findKey(QStringLiteral("Weather")));
    t.deleteCurrent();
    // Counted after the deletion, so an Ok that put the command back would show as one more.
    const int before = commandCount();

    EXPECT_FALSE(f->okClicked());
    EXPECT_TRUE(shownTexts().isEmpty()) << shownTexts().join(u'|').toStdString();
    // The failure goes to the shell's error handler and not to a message box, so the list of shown
    // texts stays empty. The dialog stays open and what was typed isn't lost.
    EXPECT_EQ(m_shell.errors, QStringList{QStringLiteral("The command being edited no longer exists.")});
    EXPECT_EQ(commandCount(), before);
    EXPECT_FALSE(t.findKey(QStringLiteral("Weather")));
    EXPECT_TRUE(f->isVisible());
}
