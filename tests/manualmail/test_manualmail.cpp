// Manual mail: the compose dialog's rules, the quoted forward and reply, the
// composed send (value tags replaced, listings literal, attachments), the send
// menus (levels, "Get" never listed, "&" dropped), command and GET sends in
// direct mode with the recipient's own `users` row, the read and replied
// marks, the test e-mail, the message viewer's headers pane, and, through the
// real Postfix, a command response and a GET item sent from the unknown-mail
// menu.
#include "listactions/listactionsfixture.h"

#include "support/mailstack.h"
#include "support/qtapp.h"
#include "window/mailform.h"
#include "window/messageviewer.h"
#include "window/testemailunit.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QUuid>

namespace qptest
{
namespace
{

QP_TEST_APPLICATION(QApplication);

using Kind = qp::Dialogs::Kind;

// The cases call the menu handlers and dialogs the way a click would and then read the outcome
// from four places: the boxes in `dialogs.shown`, the drafts in `ui.offered`, the mails in `sent`,
// and the table rows themselves. The two helpers below only shorten the last two kinds of check.
class ManualMailTest : public ListActionsTest
{
protected:
    // Moves the table's cursor to the row and leaves it there, which a later read of the same
    // table may rely on. The row check is an EXPECT because a function that returns a value cannot
    // use ASSERT, so a missing row is reported but the field is still read.
    bool flag(qp::Table &t, qint64 id, const char *field)
    {
        EXPECT_TRUE(t.gotoRowId(id));
        return t.asBool(QString::fromLatin1(field));
    }
    // Joined into one text so that a case can search for a fragment without knowing which line it
    // is on.
    QString body(const SentMail &m) { return m.message.body.join(QLatin1Char('\n')); }
};

// --- compose dialog ------------------------------------------------------------

TEST_F(ManualMailTest, ComposeDialogRefusesDuplicatesEmptyDeletesAndAMailToNobody)
{
    qp::Tmailform form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Send Mail "));
    EXPECT_EQ(form.ccEdit()->toolTip(),
              QStringLiteral("To enter multpile addresses, separate each by a comma."));
    EXPECT_EQ(form.bccEdit()->toolTip(), form.ccEdit()->toolTip());
    EXPECT_TRUE(form.fromEdit()->isReadOnly());

    // The steps share one form and build on each other, so their order matters: the file added in
    // the second step is the duplicate of the third and the one deleted in the last. `attachments`
    // is the count expected after the step, not the change it makes.
    const struct {
        const char *name;
        std::function<void()> run;
        const char *text; // "" = no box
        int attachments;
    } steps[] = {
        {"delete from an empty list", [&] { form.deleteAttachmentClicked(); },
         "Error: No attachments to delete", 0},
        {"add",
         [&] {
             dialogs.fileNames = {QStringLiteral("/tmp/a.pdf")};
             form.addAttachmentClicked();
         },
         "", 1},
        {"add the same",
         [&] {
             dialogs.fileNames = {QStringLiteral("/tmp/a.pdf")};
             form.addAttachmentClicked();
         },
         "Error: This file is already attached to this message.", 1},
        {"add cancelled",
         [&] {
             // One null name stands for a file dialog closed without a choice. The list must stay
             // at one entry, with no box and no empty attachment.
             dialogs.fileNames = {QString()};
             form.addAttachmentClicked();
         },
         "", 1},
        {"delete with nothing selected",
         [&] {
             // The current row is taken away explicitly, because the list still holds one file and
             // this step must reach the "nothing selected" answer rather than the "no attachments"
             // one.
             form.attachmentList()->setCurrentRow(-1);
             form.deleteAttachmentClicked();
         },
         "Error: No attachment selected to delete", 1},
        {"delete the selected",
         [&] {
             form.attachmentList()->setCurrentRow(0);
             form.deleteAttachmentClicked();
         },
         "", 0},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.name);
        // Cleared before each step so that the size checked below counts only the boxes of this
        // step.
        dialogs.shown.clear();
        s.run();
        // Tests the first character: an empty text means that the step must show no box at all.
        if (*s.text) {
            ASSERT_EQ(dialogs.shown.size(), 1);
            EXPECT_EQ(dialogs.shown[0].text, QString::fromLatin1(s.text));
        } else {
            EXPECT_TRUE(dialogs.shown.isEmpty());
        }
        EXPECT_EQ(form.attachmentList()->count(), s.attachments);
    }

    // The form has to be shown first, otherwise the check that a refused send leaves it open would
    // fail whatever `sendClicked` does.
    form.show();
    dialogs.shown.clear();
    EXPECT_FALSE(form.sendClicked());
    EXPECT_EQ(dialogs.lastText(), QStringLiteral("You must send this e-mail to someone."));
    EXPECT_TRUE(form.isVisible());
    // The recipient is the only thing changed between the two attempts, so it alone decides
    // between refusal and acceptance. Subject and body were never filled in and do not hold the
    // mail back.
    form.toEdit()->setText(QStringLiteral("who@x.example"));
    EXPECT_TRUE(form.sendClicked());
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

TEST_F(ManualMailTest, DraftGoesThroughTheDialogUnchanged)
{
    // Each address field has its own value, so a field stored in the wrong edit or read from the
    // wrong one shows up. The body starts with two empty lines, as a quoted original does, and
    // would reveal any trimming on the way through the text edit.
    qp::MailDraft d{
        QStringLiteral("list@x.example"),
        QStringLiteral("a@x.example"),
        QStringLiteral("c@x.example"),
        QStringLiteral("b@x.example"),
        QStringLiteral("Subject"),
        {QString(), QString(), QStringLiteral("--------- Original Message ---------"), QStringLiteral(">x")},
        {QStringLiteral("/tmp/f1"), QStringLiteral("/tmp/f2")}};
    qp::Tmailform form;
    form.setDraft(d);
    const qp::MailDraft back = form.draft();
    EXPECT_EQ(back.from, d.from);
    EXPECT_EQ(back.to, d.to);
    EXPECT_EQ(back.cc, d.cc);
    EXPECT_EQ(back.bcc, d.bcc);
    EXPECT_EQ(back.subject, d.subject);
    EXPECT_EQ(back.body, d.body);
    EXPECT_EQ(back.attachments, d.attachments);
}

// --- forward and reply ----------------------------------------------------------

TEST_F(ManualMailTest, ForwardAndReplyQuoteTheOriginalLineByLine)
{
    // Leaves the message added below as the only row of the table.
    clear(dm.email());
    // The second subject line is a folded continuation. It has to be quoted as a line of its own,
    // with its leading blank kept after the ">".
    const QStringList headers = {QStringLiteral("From: Ann <ann@x.example>"),
                                 QStringLiteral("Subject: Hello"), QStringLiteral(" folded")};
    const QStringList lines = {QStringLiteral("First line"), QString(), QStringLiteral("> already quoted")};
    const qint64 id = addUnknown(QStringLiteral("ann@x.example"), QStringLiteral("Hello"), headers, lines);
    // Two empty lines leave room for typing above the separator. After it come the headers and
    // directly the body, with no line between them, and each line gets one ">" in front: an empty
    // line becomes ">" and "> already quoted" becomes ">> already quoted".
    const QStringList quoted = {QString(),
                                QString(),
                                QStringLiteral("--------- Original Message ---------"),
                                QStringLiteral(">From: Ann <ann@x.example>"),
                                QStringLiteral(">Subject: Hello"),
                                QStringLiteral("> folded"),
                                QStringLiteral(">First line"),
                                QStringLiteral(">"),
                                QStringLiteral(">> already quoted")};
    EXPECT_EQ(qp::SendMenus::quotedOriginal(headers, lines), quoted);

    select(QStringLiteral("email"), {id});
    // The compose dialog is answered with cancel for the forward and for the first reply, so both
    // show what merely opening the dialog changes.
    ui.composeAnswer = false;
    menus->forwardtobuttonclick();
    ASSERT_EQ(ui.offered.size(), 1);
    EXPECT_EQ(ui.offered[0].subject, QStringLiteral("[Fwd: Hello]"));
    // A forward has no recipient yet, unlike the reply below, which is addressed to the sender
    // from the start.
    EXPECT_EQ(ui.offered[0].to, QString());
    EXPECT_EQ(ui.offered[0].from, QStringLiteral("list@test.example"));
    EXPECT_EQ(ui.offered[0].body, quoted);
    // Automation is paused while the dialog is open. The last check of this test makes sure that
    // it is released again afterwards.
    EXPECT_TRUE(ui.paused[0]);
    EXPECT_TRUE(host.gridEnabled.value(QStringLiteral("email")));
    // Opening the message for a forward already counts as reading it, even though the dialog was
    // cancelled. Replied must wait for a reply that is really sent.
    EXPECT_TRUE(flag(dm.email(), id, "Read"));
    EXPECT_FALSE(flag(dm.email(), id, "Replied"));
    EXPECT_TRUE(sent.empty());

    // A reply cancelled: read, not replied, nothing sent.
    menus->unknownemailmanualreplyClick();
    ASSERT_EQ(ui.offered.size(), 2);
    EXPECT_EQ(ui.offered[1].subject, QStringLiteral("Re: Hello"));
    EXPECT_EQ(ui.offered[1].to, QStringLiteral("ann@x.example"));
    EXPECT_EQ(ui.offered[1].body, quoted);
    EXPECT_FALSE(flag(dm.email(), id, "Replied"));
    // A cancelled reply must also leave reply mode, so that it cannot affect a later action.
    EXPECT_FALSE(menus->replyMode());

    // A reply sent: replied, and mailed to the sender with the quote.
    ui.composeAnswer = true;
    menus->unknownemailmanualreplyClick();
    EXPECT_TRUE(flag(dm.email(), id, "Replied"));
    ASSERT_EQ(sent.size(), 1u);
    // Compares the whole recipient list, so an extra recipient would fail as well as a wrong one.
    EXPECT_EQ(sent[0].recipients, QStringList{QStringLiteral("ann@x.example")});
    EXPECT_EQ(sent[0].message.subject, QStringLiteral("Re: Hello"));
    EXPECT_TRUE(body(sent[0]).contains(QStringLiteral(">> already quoted")));
    EXPECT_FALSE(scheduler->automationSuspended());
}

// Two kinds of refusal are told apart: an empty table gives a plain box, while a filled table
// without a selection gives an error box. In both the handler has to stop before it opens a
// dialog, sends anything or leaves the automation suspended.
TEST_F(ManualMailTest, EmptyTablesAndMissingSelectionsSendNothing)
{
    struct Case {
        const char *name;
        std::function<void()> prepare;
        std::function<void()> run;
        const char *text;
        Kind kind;
    };
    // The cases run in this order on the same tables. The message added for "forward with none
    // selected" is still there for "command to no message", and the user added for "manual e-mail
    // with no user selected" is still there for "command to no user", which is why their own
    // prepare steps are empty.
    const QList<Case> cases = {
        {"create with no users", [this] { clear(dm.users()); },
         [this] { menus->createnewemailbuttonClick(); }, "Error: There are no users to send e-mail to.",
         Kind::Plain},
        {"forward with no mail", [this] { clear(dm.email()); }, [this] { menus->forwardtobuttonclick(); },
         "Error: There are no e-mails to reply to.", Kind::Plain},
        {"reply with no mail", [this] { clear(dm.email()); },
         [this] { menus->unknownemailmanualreplyClick(); }, "Error: There are no e-mails to reply to.",
         Kind::Plain},
        {"forward with none selected",
         [this] { addUnknown(QStringLiteral("a@x.example"), QStringLiteral("A")); },
         [this] { menus->forwardtobuttonclick(); }, "You must select an e-mail to reply to.", Kind::Error},
        {"manual e-mail with no user selected", [this] { addUser(QStringLiteral("u@x.example")); },
         [this] { menus->ManualEMail1Click(); }, "You must select a user to send to.", Kind::Error},
        {"command to no user", [] {}, [this] { menus->SendCommandResponse1Click(QStringLiteral("Help")); },
         "You must select a user to send to.", Kind::Error},
        {"command to no message", [] {}, [this] { menus->SendCommandResponse2Click(QStringLiteral("Help")); },
         "You must select an e-mail to reply to.", Kind::Error},
        {"test with no item", [] {}, [this] { menus->ToolButton5Click(); },
         "You must select a GET list entry to test.", Kind::Error},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Drops the marked rows and the current row of every grid, so that no case finds a
        // selection left by an earlier one.
        host.marks.clear();
        host.current.clear();
        dialogs.shown.clear();
        c.prepare();
        c.run();
        ASSERT_EQ(dialogs.shown.size(), 1);
        EXPECT_EQ(dialogs.shown[0].text, QString::fromLatin1(c.text));
        EXPECT_EQ(dialogs.shown[0].kind, c.kind);
        // No dialog was even opened, which a check of `sent` alone would not show.
        EXPECT_TRUE(ui.calls.isEmpty());
        EXPECT_TRUE(sent.empty());
        EXPECT_FALSE(scheduler->automationSuspended());
    }
}

// Follows one mail from the selected user through the dialog to the finished message. What the
// user types is changed on the way only where a value tag stands; a listing tag is sent as it was
// typed.
TEST_F(ManualMailTest, ComposedMailReplacesValueTagsKeepsListingsAndAttachesInOrder)
{
    const qint64 u = addUser(QStringLiteral("member@x.example"));
    dir.writeFile(QStringLiteral("one.txt"), "one\n");
    dir.writeFile(QStringLiteral("two.txt"), "two\n");
    select(QStringLiteral("users"), {u});
    // Plays the user's typing: it edits the draft that the menu code offered, before that draft is
    // accepted. From and To are left alone, so they show what the code filled in by itself.
    ui.typeInto = [this](qp::MailDraft &d) {
        d.cc = QStringLiteral("cc@x.example");
        d.bcc = QStringLiteral("b1@x.example, b2@x.example");
        d.subject = QStringLiteral("News of <%%BLOGNAME%%>");
        // AUTHOR is a value tag and becomes "Ann Author". COMMANDLIST stands for a listing, which
        // a composed mail does not expand, so the tag reaches the recipient literally.
        d.body = {QStringLiteral("By <%%AUTHOR%%>"), QStringLiteral("<%%COMMANDLIST%%>")};
        d.attachments = {dir.file(QStringLiteral("one.txt")), dir.file(QStringLiteral("two.txt"))};
    };
    menus->ManualEMail1Click();
    ASSERT_EQ(ui.offered.size(), 1);
    EXPECT_EQ(ui.offered[0].to, QStringLiteral("member@x.example"));
    EXPECT_EQ(ui.offered[0].from, QStringLiteral("list@test.example"));
    ASSERT_EQ(sent.size(), 1u);
    const qp::MailMessage &m = sent[0].message;
    EXPECT_EQ(m.subject, QStringLiteral("News of Test List"));
    EXPECT_EQ(m.body, (QStringList{QStringLiteral("By Ann Author"), QStringLiteral("<%%COMMANDLIST%%>")}));
    // Only the two files are parts. The typed text stays in `body`, so the first attachment is
    // part 0.
    ASSERT_EQ(m.parts.size(), 2);
    EXPECT_EQ(m.parts[0].fileName, dir.file(QStringLiteral("one.txt")));
    EXPECT_EQ(m.parts[1].fileName, dir.file(QStringLiteral("two.txt")));
    // One To, one Cc and two Bcc addresses make four: the Bcc text must have been split at its
    // comma.
    EXPECT_EQ(sent[0].recipients.size(), 4);
    EXPECT_EQ(m.from.address, QStringLiteral("list@test.example"));
}

// --- send menus -------------------------------------------------------------------

TEST_F(ManualMailTest, MenusListEveryCommandButGetAndGreyOutByTheSelectedUsersLevel)
{
    clear(dm.getlist());
    // The level of the selected user is 1, and it is measured against each entry: level 5 for
    // Help, 1 for "basic" and 7 for "deep".
    const qint64 low = addUser(QStringLiteral("low@x.example"), 1);
    qp::Table &c = dm.commands();
    ASSERT_TRUE(c.findKey(QStringLiteral("Help")));
    c.edit();
    c.setValue(QStringLiteral("user level"), 5);
    c.post();
    ASSERT_TRUE(c.findKey(QStringLiteral("Reply")));
    c.edit();
    // Reply is switched off in the table instead of being raised in level, so the two reasons for
    // a grey entry are both covered.
    c.setValue(QStringLiteral("enabled"), false);
    c.post();
    addGetItem(QStringLiteral("basic"), QStringLiteral("Archive"), 1);
    addGetItem(QStringLiteral("deep"), QStringLiteral("Archive"), 7);
    select(QStringLiteral("users"), {low});

    QMenu commandMenu, getMenu;
    // An entry from before the build. It has to be gone afterwards, since the same menu is filled
    // again each time it is opened.
    commandMenu.addAction(QStringLiteral("stale"));
    menus->buildmenu(qp::SendMenus::Menu::Users, &commandMenu, &getMenu);
    QStringList captions, disabled;
    for (QAction *a : commandMenu.actions()) {
        // Captions are read from the action's data, not from its visible text, so the comparison
        // does not depend on how the entry is displayed.
        captions << a->data().toString();
        if (!a->isEnabled())
            disabled << a->data().toString();
    }
    EXPECT_FALSE(captions.contains(QStringLiteral("Get")));
    EXPECT_FALSE(captions.contains(QStringLiteral("stale")));
    EXPECT_TRUE(captions.contains(QStringLiteral("Subscribe")));
    // One entry for each command row except "Get", whose requests have a menu of their own. Greyed
    // entries are counted too, because they are listed and not left out.
    EXPECT_EQ(captions.size(), c.recordCount() - 1);
    // Table order (`commands` by alias).
    EXPECT_EQ(disabled, (QStringList{QStringLiteral("Help"), QStringLiteral("Reply")}))
        << captions.join(QLatin1Char(',')).toStdString();
    ASSERT_EQ(getMenu.actions().size(), 2);
    // The data holds a full command, "Get " plus the item's name, not just the name.
    EXPECT_EQ(getMenu.actions()[0]->data().toString(), QStringLiteral("Get basic"));
    EXPECT_TRUE(getMenu.actions()[0]->isEnabled());
    EXPECT_EQ(getMenu.actions()[1]->data().toString(), QStringLiteral("Get deep"));
    EXPECT_FALSE(getMenu.actions()[1]->isEnabled());

    // With both tables empty the rebuild must also remove the entries of the first build, so the
    // same two menus are used again.
    clear(dm.getlist());
    clear(dm.commands());
    menus->buildmenu(qp::SendMenus::Menu::Users, &commandMenu, &getMenu);
    EXPECT_TRUE(commandMenu.actions().isEmpty());
    EXPECT_TRUE(getMenu.actions().isEmpty());
}

// A menu caption can carry an "&" that is not part of the alias. The handler drops it before it
// looks for the command, and the command then runs for the selected user only.
TEST_F(ManualMailTest, CommandEntriesSendWithoutTheAmpersandToTheSelectedUserAndChangeOnlyTheirRow)
{
    qp::Table &c = dm.commands();
    c.append();
    c.setValue(QStringLiteral("alias"), QStringLiteral("QA"));
    c.setValue(QStringLiteral("subject line"), QStringLiteral("Answers"));
    c.setLines(QStringLiteral("response text"), {QStringLiteral("Answered.")});
    c.setValue(QStringLiteral("enabled"), true);
    c.setValue(QStringLiteral("exactmatch"), true);
    // Level 9 is above the chosen user's level 1, so a menu would show this entry greyed. The
    // handler called directly sends the response all the same: the level is applied when the menu
    // is built.
    c.setValue(QStringLiteral("user level"), 9);
    c.setValue(QStringLiteral("defaultcommand"), false);
    c.post();
    // A second unsubscribed user, so that a change made to the wrong row can be seen below.
    const qint64 other = addUser(QStringLiteral("other@x.example"), 1, QStringLiteral("Text only"), false);
    const qint64 chosen = addUser(QStringLiteral("chosen@x.example"), 1, QStringLiteral("Text only"), false);
    select(QStringLiteral("users"), {chosen});

    menus->SendCommandResponse1Click(QStringLiteral("Q&A"));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].recipients, QStringList{QStringLiteral("chosen@x.example")});
    // "Q&A" itself would match no command (exact match on "QA").
    EXPECT_EQ(sent[0].message.subject, QStringLiteral("Answers"));
    EXPECT_TRUE(body(sent[0]).contains(QStringLiteral("Answered.")));
    // The host is disabled once and enabled once for the one command. A count of 1 and 0 would
    // mean that it stayed disabled after the send.
    EXPECT_EQ(host.disabled, 1);
    EXPECT_EQ(host.enabled, 1);

    // Subscribe alters the table as well as sending a response, so it shows whose row the command
    // works on.
    menus->SendCommandResponse1Click(QStringLiteral("Subscribe"));
    EXPECT_TRUE(flag(dm.users(), chosen, "subscribed"));
    EXPECT_FALSE(flag(dm.users(), other, "subscribed"));
    EXPECT_FALSE(scheduler->automationSuspended());
}

// Two users and two messages are set up so that each wrong choice has its own symptom: the grid
// user has another level and mail format than the sender, and the second message has another
// sender.
TEST_F(ManualMailTest, UnknownMenuEntriesAnswerTheSenderOnTheirOwnRowAndMarkTheMessageReplied)
{
    clear(dm.email());
    clear(dm.getlist());
    const qint64 gridUser = addUser(QStringLiteral("grid@x.example"), 9, QStringLiteral("Text only"), true);
    const qint64 senderRow = addUser(QStringLiteral("sender@x.example"), 1, QStringLiteral("HTML"), true);
    addGetItem(QStringLiteral("news"));
    const qint64 msg = addUnknown(QStringLiteral("sender@x.example"), QStringLiteral("what?"));
    const qint64 otherMsg = addUnknown(QStringLiteral("third@x.example"), QStringLiteral("hm"));
    select(QStringLiteral("users"), {gridUser});
    select(QStringLiteral("email"), {msg});

    QMenu commandMenu, getMenu;
    // Building the unknown-mail menu notes the selected message. The entry chosen later answers
    // that one, wherever the selection has moved in the meantime.
    menus->buildmenu(qp::SendMenus::Menu::Unknown, &commandMenu, &getMenu);
    EXPECT_EQ(menus->replyMark(), msg);
    // The selection moves before the entry is chosen: the noted message is answered.
    select(QStringLiteral("email"), {otherMsg});
    ASSERT_EQ(getMenu.actions().size(), 1);
    getMenu.actions()[0]->trigger();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].recipients, QStringList{QStringLiteral("sender@x.example")});
    // An HTML recipient gets a text part and an HTML part, while a text-only mail has no parts at
    // all. Two parts therefore prove that the sender's row was used.
    ASSERT_EQ(sent[0].message.parts.size(), 2); // the sender's HTML mode, not the grid user's text
    EXPECT_EQ(sent[0].message.parts[1].contentType, QStringLiteral("text/html"));
    EXPECT_TRUE(flag(dm.email(), msg, "Replied"));
    EXPECT_FALSE(flag(dm.email(), otherMsg, "Replied"));
    // The noted message is used up by one send and goes back to 0, so it cannot be answered again
    // by a later entry.
    EXPECT_EQ(menus->replyMark(), 0);

    // Unsubscribe from the unknown-mail menu changes the sender's row only.
    select(QStringLiteral("email"), {msg});
    menus->SendCommandResponse2Click(QStringLiteral("Unsubscribe"));
    EXPECT_FALSE(flag(dm.users(), senderRow, "subscribed"));
    EXPECT_TRUE(flag(dm.users(), gridUser, "subscribed"));
}

// A command that changes or reads a user row cannot run for a sender without one. It must neither
// fall back on the user selected in the grid nor create a row. Help and List need no row and are
// answered as usual.
TEST_F(ManualMailTest, SenderWithoutAUserRowGetsNoMemberCommandButOtherResponses)
{
    clear(dm.email());
    clear(dm.getlist());
    addGetItem(QStringLiteral("news"));
    // The user selected in the grid serves as the witness: unsubscribed and set to HTML, so
    // "Subscribe" or "Change to text" applied to this row by mistake would be noticed.
    const qint64 member = addUser(QStringLiteral("member@x.example"), 9, QStringLiteral("HTML"), false);
    const qint64 msg = addUnknown(QStringLiteral("gone@x.example"), QStringLiteral("hi"));
    select(QStringLiteral("users"), {member});
    const struct {
        const char *caption;
        bool sent;
    } cases[] = {
        {"Subscribe", false},
        {"Unsubscribe", false},
        {"Change to text", false},
        {"Change to HTML", false},
        {"Get news", false},
        {"Help", true},
        {"List", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.caption);
        sent.clear();
        dialogs.shown.clear();
        select(QStringLiteral("email"), {msg});
        qp::Table &e = dm.email();
        ASSERT_TRUE(e.gotoRowId(msg));
        // Takes back the mark of the case before. Without this, List would find Replied already
        // set by Help and its check would prove nothing.
        e.edit();
        e.setValue(QStringLiteral("Replied"), false);
        e.post();
        menus->SendCommandResponse2Click(QString::fromLatin1(c.caption));
        EXPECT_EQ(sent.size(), c.sent ? 1u : 0u);
        // A refused command must not mark the message as replied, since its sender got no answer.
        EXPECT_EQ(flag(dm.email(), msg, "Replied"), c.sent);
        if (c.sent) {
            EXPECT_EQ(sent[0].recipients, QStringList{QStringLiteral("gone@x.example")});
            EXPECT_TRUE(dialogs.shown.isEmpty());
        } else {
            EXPECT_EQ(
                dialogs.lastText(),
                QStringLiteral("Error: gone@x.example is not in the user list. Add the user before sending "
                               "this command or GET list item."));
        }
        EXPECT_FALSE(flag(dm.users(), member, "subscribed"));
        // Reads the member's row, on which the call to `flag` just above has left the cursor.
        EXPECT_EQ(dm.users().asString(QStringLiteral("mode")), QStringLiteral("HTML"));
        // Comes last because a key search may move the cursor away from the member's row.
        EXPECT_FALSE(dm.users().findKey(QStringLiteral("gone@x.example")));
    }
}

// --- test e-mail and viewer -------------------------------------------------------

TEST_F(ManualMailTest, TestEmailSendsTheSelectedItemToTheTypedAddress)
{
    clear(dm.getlist());
    addGetItem(QStringLiteral("first"));
    // The second item is the selected one, so sending simply the first row of the table would fail
    // the subject check.
    const qint64 item = addGetItem(QStringLiteral("second"));
    select(QStringLiteral("getlist"), {item});
    ui.typedAddress = QStringLiteral("tester@x.example");
    // The first round is cancelled. The offered address is checked here, because the dialog must
    // open with the administrator's address whatever is typed afterwards.
    ui.testAnswer = false;
    menus->ToolButton5Click();
    EXPECT_EQ(ui.offeredAddresses, QStringList{QStringLiteral("admin@test.example")});
    EXPECT_TRUE(sent.empty());

    ui.testAnswer = true;
    menus->ToolButton5Click();
    // Index 1 is the second dialog, the one that was accepted.
    EXPECT_TRUE(ui.paused.value(1));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].recipients, QStringList{QStringLiteral("tester@x.example")});
    EXPECT_EQ(sent[0].message.subject, QStringLiteral("Item second"));
    EXPECT_FALSE(scheduler->automationSuspended());

    qp::Ttestemailform form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Test E-Mail"));
    EXPECT_FALSE(form.sendClicked());
    EXPECT_EQ(dialogs.lastText(), QStringLiteral("You must send this e-mail to someone."));
}

// The test mail shows the selected user's format: the user selected in the
// users grid is named in the request, wherever the users cursor stands.
TEST_F(ManualMailTest, TestEmailTakesTheFormatOfTheUserSelectedInTheGrid)
{
    clear(dm.getlist());
    const qint64 item = addGetItem(QStringLiteral("news"));
    const qint64 textUser = addUser(QStringLiteral("text@x.example"), 1, QStringLiteral("Text only"), true);
    const qint64 htmlUser = addUser(QStringLiteral("html@x.example"), 1, QStringLiteral("HTML"), true);
    select(QStringLiteral("getlist"), {item});
    ui.typedAddress = QStringLiteral("tester@x.example");
    ui.testAnswer = true;
    // Selection and cursor always point at different users, so code that reads the current row
    // instead of the selected one gets the wrong format in both cases.
    const struct {
        qint64 selected, cursor;
        bool html;
    } cases[] = {{textUser, htmlUser, false}, {htmlUser, textUser, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html ? "HTML user selected" : "text user selected");
        sent.clear();
        select(QStringLiteral("users"), {c.selected});
        // Has to follow the selection, so that the cursor really stands on the other user when the
        // test mail is made.
        ASSERT_TRUE(dm.users().gotoRowId(c.cursor));
        menus->ToolButton5Click();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].recipients, QStringList{QStringLiteral("tester@x.example")});
        // HTML gives a text part and an HTML part, text only gives no parts because the text is in
        // the message body.
        EXPECT_EQ(sent[0].message.parts.size(), c.html ? 2 : 0);
    }
}

TEST_F(ManualMailTest, ViewerHeadersPaneStartsClosedAndTheArrowToggles)
{
    qp::Tmessageviewer viewer;
    viewer.showMessage(QStringLiteral("a@x.example"), QStringLiteral("r@x.example"), QStringLiteral("S"),
                       {QStringLiteral("H: 1")}, {QStringLiteral("Body")});
    viewer.resize(600, 600);
    // A child widget is visible only when its window is, so without this the pane could never be
    // reported as visible.
    viewer.show();
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("Message Viewer"));
    EXPECT_EQ(viewer.fromLabel()->text(), QStringLiteral("a@x.example"));
    EXPECT_FALSE(viewer.headersOpen());
    EXPECT_FALSE(viewer.headersPane()->isVisible());
    EXPECT_EQ(viewer.headersArrow()->arrowType(), Qt::UpArrow);
    // The arrow shows the state as well as changing it: up while the pane is closed, down while it
    // is open.
    viewer.headersArrow()->click();
    EXPECT_TRUE(viewer.headersOpen());
    EXPECT_TRUE(viewer.headersPane()->isVisible());
    EXPECT_EQ(viewer.headersArrow()->arrowType(), Qt::DownArrow);
    EXPECT_GT(viewer.headersHeight(), 0);
    EXPECT_EQ(viewer.headersPane()->toPlainText(), QStringLiteral("H: 1"));
    viewer.headersArrow()->click();
    EXPECT_FALSE(viewer.headersOpen());
    EXPECT_EQ(viewer.headersArrow()->arrowType(), Qt::UpArrow);
}

// --- through the real servers ------------------------------------------------------

TEST_F(ManualMailTest, CommandResponseAndGetItemFromTheUnknownMailMenuReachTheSender)
{
    QP_REQUIRE_MAILSTACK();
    const MailStack &stack = MailStack::get();
    // Ten random hex digits make both addresses unique to this run, so mail from an earlier run
    // cannot be counted as one of the two expected below.
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
    const QString list = stack.address(QStringLiteral("list-") + tag);
    const QString sender = stack.address(QStringLiteral("sender-") + tag);
    settings.setText(QStringLiteral("smtpfromaddress.Text"), list);
    settings.setText(QStringLiteral("smtphostedit.Text"), stack.host);
    settings.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
    settings.setChecked(QStringLiteral("sslcheckbox.Checked"), false);
    settings.setText(QStringLiteral("smtpauthenticationbox.Text"), QStringLiteral("login"));
    settings.setText(QStringLiteral("smtpusernameedit.Text"), list);
    settings.setText(QStringLiteral("smtppasswordedit.Text"), stack.password);
    // The real SMTP client; the scheduler publishes through its engine, so it
    // is made again for the new one (and goes before the old one does).
    scheduler.reset();
    engine = std::make_unique<qp::MailEngine>(dm, settings, log, ignore, hooks, clock);
    engine->setExtraCaCertificates(stack.caCertificates());
    scheduler = std::make_unique<qp::Scheduler>(*engine, timers.create(), timers.create());
    host.mail = engine.get();
    host.sched = scheduler.get();
    ui.sched = scheduler.get();

    clear(dm.email());
    clear(dm.getlist());
    addGetItem(QStringLiteral("news"));
    addUser(sender, 1, QStringLiteral("Text only"), true);
    const qint64 msg = addUnknown(sender, QStringLiteral("question"));
    select(QStringLiteral("email"), {msg});
    // Relies on `addUser` leaving the cursor on the row it has just added.
    select(QStringLiteral("users"), {dm.users().rowId()});

    QMenu commandMenu, getMenu;
    menus->buildmenu(qp::SendMenus::Menu::Unknown, &commandMenu, &getMenu);
    QAction *help = nullptr;
    for (QAction *a : commandMenu.actions())
        if (a->data().toString() == QLatin1String("Help"))
            help = a;
    // Stops here if the menu has no Help entry, because the next line uses the pointer.
    ASSERT_NE(help, nullptr);
    help->trigger();
    EXPECT_TRUE(flag(dm.email(), msg, "Replied"));

    ASSERT_TRUE(dm.email().gotoRowId(msg));
    // Replied is set by the Help response. It is cleared so that the check after the GET item
    // shows the effect of that send alone.
    dm.email().edit();
    dm.email().setValue(QStringLiteral("Replied"), false);
    dm.email().post();
    // Triggering Help used up the noted message, so the menu is built again to note it for the
    // second entry.
    menus->buildmenu(qp::SendMenus::Menu::Unknown, &commandMenu, &getMenu);
    ASSERT_EQ(getMenu.actions().size(), 1);
    getMenu.actions()[0]->trigger();
    EXPECT_TRUE(flag(dm.email(), msg, "Replied"));
    EXPECT_EQ(log.sentCount(), 2); // both went out, neither failed

    // Delivery goes on after the send has returned, so the test waits for two messages. They are
    // expected in the order of sending: Help first, then the item.
    const QList<QByteArray> got = stack.waitForMessages(sender, 2);
    ASSERT_EQ(got.size(), 2);
    EXPECT_TRUE(got[0].contains("Subject: Help for Test List")) << got[0].toStdString();
    EXPECT_TRUE(got[1].contains("Subject: Item news")) << got[1].toStdString();
    EXPECT_TRUE(got[1].contains("Text of news"));
}

} // namespace
} // namespace qptest
