// The user editor (address checks, close box, dates, mode) and the
// error-response editor (Ok stores at once, Cancel drops).
#include "editorstest.h"

#include "common/datetimetext.h"
#include "editors/errorresponseunit.h"
#include "editors/useredit.h"
#include "store/bouncestore.h"
#include "store/confirmstore.h"
#include "store/secretbox.h"
#include "support/fakeclock.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTemporaryDir>

using qp::Dialogs;
using qp::Terrorresponseform;
using qp::Tusereditform;

namespace
{

// Now is the time the fake clock gives to the form. First is a different date, so a stored date
// cannot be mistaken for one preset from the clock.
const QDateTime Now(QDate(2024, 3, 14), QTime(9, 30, 0));
const QDateTime First(QDate(2020, 1, 2), QTime(3, 4, 5));

// Two members are stored before each test: ann is mostly the one being edited, and bob is the
// other address that an edit can collide with or must leave alone.
class UserEditorTest : public qptest::EditorTest
{
protected:
    void SetUp() override
    {
        qptest::EditorTest::SetUp();
        addUser(QStringLiteral("ann@example.org"));
        addUser(QStringLiteral("bob@example.org"));
    }
    // Level, mode and subscribed are chosen to differ from what a new user is preset with (1,
    // "HTML", subscribed), so an edit form that showed the presets would be noticed. No last date
    // is set, so that field starts empty.
    void addUser(const QString &email)
    {
        qp::Table &t = m_dm.users();
        t.append();
        t.setValue(QStringLiteral("email"), email);
        t.setValue(QStringLiteral("level"), 2);
        t.setValue(QStringLiteral("mode"), QStringLiteral("Text only"));
        t.setValue(QStringLiteral("subscribed"), false);
        t.setValue(QStringLiteral("firstrecddate"), First);
        t.setValue(QStringLiteral("lastcommand"), QStringLiteral("List"));
        t.setValue(QStringLiteral("repeats"), 0);
        t.post();
    }
    // The form gets the fake clock, which makes the preset first date exactly Now and lets the
    // tests compare it for equality.
    std::unique_ptr<Tusereditform> openAdd()
    {
        auto f = std::make_unique<Tusereditform>(m_dm, nullptr, m_clock);
        f->startAdd();
        f->show();
        return f;
    }
    // The lookup makes the member's row current before startEdit() reads it, so the two calls must
    // stay in this order.
    std::unique_ptr<Tusereditform> openEdit(const QString &email)
    {
        EXPECT_TRUE(m_dm.users().findKey(email));
        auto f = std::make_unique<Tusereditform>(m_dm, nullptr, m_clock);
        f->startEdit();
        f->show();
        return f;
    }
    int userCount() { return m_dm.users().recordCount(); }
    qp::FakeClock m_clock{Now};
};

// The result is compared only when the form closes; in the refused cases the value given here has
// no effect.
struct UserCloseCase {
    const char *name;
    bool addMode;
    const char *email;
    bool viaCloseBox;
    QStringList expectedTexts;
    bool closes;
    QDialog::DialogCode result;
};

class UserClosing : public UserEditorTest, public ::testing::WithParamInterface<UserCloseCase>
{
};

// The address is checked both on OK and on the close box. A refused address shows one message and
// leaves the form open with the typed text still there, so it can be corrected.
TEST_P(UserClosing, AddressChecks)
{
    const UserCloseCase &c = GetParam();
    auto f = c.addMode ? openAdd() : openEdit(QStringLiteral("ann@example.org"));
    f->emailEdit()->setText(QString::fromLatin1(c.email));
    const int before = userCount();
    // QWidget::close() returns false when the form refuses the close event, so both ways of
    // closing can be judged by one value.
    const bool closed = c.viaCloseBox ? f->close() : f->okClicked();
    EXPECT_EQ(closed, c.closes);
    EXPECT_EQ(shownTexts(), c.expectedTexts);
    EXPECT_EQ(userCount(), before); // the dialog itself never writes
    if (c.closes) {
        EXPECT_EQ(f->result(), c.result);
    } else {
        EXPECT_TRUE(f->isVisible());
        // focusWidget() can be null and is dereferenced on the next line, so this has to be an
        // ASSERT. The focus must be back in the address field after a refusal.
        ASSERT_NE(f->focusWidget(), nullptr);
        EXPECT_EQ(f->focusWidget()->objectName(), QStringLiteral("emailedit"));
        EXPECT_EQ(f->emailEdit()->text(), QString::fromLatin1(c.email));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserClosing,
    ::testing::Values(
        UserCloseCase{
            "AddBlank", true, "", false, {"E-Mail address cannot be blank."}, false, QDialog::Rejected},
        UserCloseCase{
            "CloseBoxBlank", true, "", true, {"E-Mail address cannot be blank."}, false, QDialog::Rejected},
        UserCloseCase{"AddExisting",
                      true,
                      "BOB@example.org",
                      false,
                      {"That user e-mail already exists."},
                      false,
                      QDialog::Rejected},
        UserCloseCase{"CloseBoxExisting",
                      true,
                      "bob@example.org",
                      true,
                      {"That user e-mail already exists."},
                      false,
                      QDialog::Rejected},
        UserCloseCase{"AddNew", true, "cy@example.org", false, {}, true, QDialog::Accepted},
        UserCloseCase{
            "CloseBoxValidClosesAsCancel", true, "cy@example.org", true, {}, true, QDialog::Rejected},
        UserCloseCase{"EditUnchanged", false, "ann@example.org", false, {}, true, QDialog::Accepted},
        UserCloseCase{
            "AddNotAnAddress",
            true,
            "John Doe <john@test",
            false,
            {"\"John Doe <john@test\" is not a valid e-mail address: the address holds a blank or a "
             "control character."},
            false,
            QDialog::Rejected},
        UserCloseCase{
            "AddTwoAddresses",
            true,
            "a@example.org,b@example.org",
            false,
            {"\"a@example.org,b@example.org\" is not a valid e-mail address: the text is not one address."},
            false,
            QDialog::Rejected},
        UserCloseCase{
            "EditToDomainWithoutDot",
            false,
            "ann@example",
            false,
            {"\"ann@example\" is not a valid e-mail address: the domain \"example\" is not a host name."},
            false,
            QDialog::Rejected},
        UserCloseCase{"EditToOthersAddress",
                      false,
                      "bob@example.org",
                      false,
                      {"That user e-mail already exists."},
                      false,
                      QDialog::Rejected}),
    [](const auto &info) { return std::string(info.param.name); });

// An international domain is accepted in either spelling and kept in
// Unicode, so the ACE spelling of a member's address finds that member.
TEST_F(UserEditorTest, InternationalDomainInEitherSpelling)
{
    const struct {
        QString typed;
        QStringList texts;
        bool closes;
        QString kept;
    } cases[] = {
        {QStringLiteral("joerg@xn--bcher-kva.example"), {}, true, QStringLiteral("joerg@bücher.example")},
        {QStringLiteral("jörg@Bücher.example"), {}, true, QStringLiteral("jörg@bücher.example")},
        {QStringLiteral("a@xn--.example"),
         {"\"a@xn--.example\" is not a valid e-mail address: the domain \"xn--.example\" is not a valid "
          "international domain name (string contains invalid punycode data)."},
         false,
         QStringLiteral("a@xn--.example")},
    };
    // OK does not write to the table, so the accepted addresses of one pass cannot become
    // duplicates in the next.
    for (const auto &c : cases) {
        auto f = openAdd();
        f->emailEdit()->setText(c.typed);
        // The cases have no names, so the typed address is added to the failure text to show which
        // one went wrong.
        EXPECT_EQ(f->okClicked(), c.closes) << c.typed.toStdString();
        EXPECT_EQ(shownTexts(), c.texts) << c.typed.toStdString();
        EXPECT_EQ(f->emailEdit()->text(), c.kept);
        // The recorded messages are shared by all passes and by the check after the loop, so each
        // pass clears its own.
        m_dialogs.shown.clear();
    }
    // The member is stored in the Unicode spelling and typed below in the ACE spelling. Only if
    // the domain is converted before the lookup are the two found to be the same.
    addUser(QStringLiteral("joerg@bücher.example"));
    auto f = openAdd();
    f->emailEdit()->setText(QStringLiteral("joerg@xn--bcher-kva.example"));
    EXPECT_FALSE(f->okClicked());
    EXPECT_EQ(shownTexts(), QStringList{"That user e-mail already exists."});
}

// The member's bounce score and last status are shown; a new member has none.
TEST_F(UserEditorTest, BounceScoreAndLastStatusAreShown)
{
    // The bounces are recorded before the editor opens, so that its label can show them. Two
    // bounces on different days give a score of 2, and the label takes status and time from the
    // later one, 5.2.2 at Now.
    qp::BounceStore bounces(m_dm);
    bounces.record(QStringLiteral("ann@example.org"), QStringLiteral("5.1.1"), Now.addDays(-1));
    const auto e = bounces.record(QStringLiteral("ann@example.org"), QStringLiteral("5.2.2"), Now);
    EXPECT_EQ(e.score, 2);
    auto edit = openEdit(QStringLiteral("ann@example.org"));
    EXPECT_EQ(edit->bouncesLabel()->text(),
              QStringLiteral("2 (last status 5.2.2 on %1)").arg(qp::dateTimeText(Now)));
    // Bob has a row but no bounces, and a new user has no row yet; both read "none", not an empty
    // label or a zero.
    auto bob = openEdit(QStringLiteral("bob@example.org"));
    EXPECT_EQ(bob->bouncesLabel()->text(), QStringLiteral("none"));
    auto add = openAdd();
    EXPECT_EQ(add->bouncesLabel()->text(), QStringLiteral("none"));
}

// An open confirmation request is shown with its time; an expired or used one,
// or none, leaves the row hidden.
TEST_F(UserEditorTest, OpenConfirmationRequestIsShown)
{
    // The directory is declared first so that it is destroyed last, after the secret box and the
    // store that depend on its key file.
    QTemporaryDir keys;
    qp::SecretBox secrets(keys.filePath(QStringLiteral("secret.key")));
    qp::ConfirmStore confirmations(m_dm, &secrets);
    // Ann's request is 7200 seconds old, so it was made at 07:30 on the clock's day and is still
    // open. Bob's is one day older than the expiry time allows, so it must not be shown, although
    // it was issued in the same way.
    confirmations.issue(QStringLiteral("ann@example.org"), QStringLiteral("Subscribe"), Now.addSecs(-7200));
    confirmations.issue(QStringLiteral("bob@example.org"), QStringLiteral("Subscribe"),
                        Now.addDays(-qp::ConfirmStore::ExpiryDays - 1));
    auto ann = openEdit(QStringLiteral("ann@example.org"));
    EXPECT_EQ(ann->confirmationLabel()->text(),
              QStringLiteral("awaiting confirmation since ") + qp::dateTimeText(Now.addSecs(-7200)));
    // isHidden() tells whether the label itself was hidden, whatever the state of its parents, so
    // it fits both the shown and the hidden cases.
    EXPECT_FALSE(ann->confirmationLabel()->isHidden());
    auto bob = openEdit(QStringLiteral("bob@example.org"));
    EXPECT_TRUE(bob->confirmationLabel()->text().isEmpty());
    EXPECT_TRUE(bob->confirmationLabel()->isHidden());
    auto add = openAdd();
    EXPECT_TRUE(add->confirmationLabel()->isHidden());
}

TEST_F(UserEditorTest, CancelSkipsTheChecks)
{
    // The address is still blank, which OK and the close box both refuse. Cancel has to get the
    // user out without a message.
    auto f = openAdd();
    EXPECT_TRUE(f->cancelClicked());
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
    EXPECT_EQ(f->result(), QDialog::Rejected);
}

TEST_F(UserEditorTest, AddPresetsAndStore)
{
    auto f = openAdd();
    // These are the presets of a new user: the first date comes from the clock, and the last date
    // stays empty because nothing has been received yet.
    EXPECT_EQ(f->modePicker()->text(), QStringLiteral("HTML"));
    EXPECT_EQ(f->levelPicker()->text(), QStringLiteral("1"));
    EXPECT_EQ(f->firstDateEdit()->text(), qp::dateTimeText(Now));
    EXPECT_TRUE(f->lastDateEdit()->text().isEmpty());
    EXPECT_TRUE(f->subscribedBox()->isChecked());
    f->emailEdit()->setText(QStringLiteral("cy@example.org"));
    f->levelPicker()->choose(QStringLiteral("9"));
    // The picker is given "Text Only" with a capital O, but the row gets "Text only". The spelling
    // is changed on the way to the table, so the two strings must not be made equal here.
    f->modePicker()->choose(QStringLiteral("Text Only"));
    ASSERT_TRUE(f->okClicked());
    // OK only checks and closes; store() is the step that adds the row, and the lookup after it
    // finds the row by its new address.
    ASSERT_TRUE(f->store());
    qp::Table &t = m_dm.users();
    ASSERT_TRUE(t.findKey(QStringLiteral("cy@example.org")));
    EXPECT_EQ(t.asInt(QStringLiteral("level")), 9);
    // Stored the way the engine compares the format.
    EXPECT_EQ(t.asString(QStringLiteral("mode")), QStringLiteral("Text only"));
    EXPECT_TRUE(t.asBool(QStringLiteral("subscribed")));
    EXPECT_EQ(t.asDateTime(QStringLiteral("firstrecddate")), Now);
    EXPECT_TRUE(t.asString(QStringLiteral("lastrecddate")).isEmpty());
}

TEST_F(UserEditorTest, ClearedFirstDateKeepsTheStoredOne)
{
    // Ann's stored values must appear in the form as they are, not the presets for a new user.
    auto f = openEdit(QStringLiteral("ann@example.org"));
    EXPECT_EQ(f->firstDateEdit()->text(), qp::dateTimeText(First));
    EXPECT_TRUE(f->lastDateEdit()->text().isEmpty());
    EXPECT_EQ(f->modePicker()->text(), QStringLiteral("Text only"));
    EXPECT_FALSE(f->subscribedBox()->isChecked());
    // Clearing empties the field but does not erase the date in the row: storing with an empty
    // first date leaves the old value. The last command is changed in the same edit to prove that
    // store() really wrote the row.
    f->clearFirstDateClicked();
    EXPECT_TRUE(f->firstDateEdit()->text().isEmpty());
    f->lastCommandEdit()->setText(QStringLiteral("Help"));
    ASSERT_TRUE(f->okClicked());
    ASSERT_TRUE(f->store());
    qp::Table &t = m_dm.users();
    ASSERT_TRUE(t.findKey(QStringLiteral("ann@example.org")));
    EXPECT_EQ(t.asDateTime(QStringLiteral("firstrecddate")), First);
    EXPECT_EQ(t.asString(QStringLiteral("lastcommand")), QStringLiteral("Help"));
}

TEST_F(UserEditorTest, DateSelectUsesTheUnrestrictedPicker)
{
    auto f = openEdit(QStringLiteral("ann@example.org"));
    const QDateTime longAgo(QDate(1999, 12, 31), QTime(23, 0, 0));
    // The picks are used in the order of the calls: the last date gets 1999, and the first date
    // gets nullopt, which stands for a cancelled picker and must leave the field alone.
    m_shell.pickedDates = {longAgo, std::nullopt};
    f->selectLastDateClicked();
    EXPECT_EQ(f->lastDateEdit()->text(), qp::dateTimeText(longAgo));
    f->selectFirstDateClicked(); // cancelled: unchanged
    EXPECT_EQ(f->firstDateEdit()->text(), qp::dateTimeText(First));
    // The mode is recorded for each picker opened, the cancelled one included. Both must be false,
    // which lets a date long before the clock's time be chosen.
    EXPECT_EQ(m_shell.pickerModes, (QList<bool>{false, false}));
    ASSERT_TRUE(f->okClicked());
    ASSERT_TRUE(f->store());
    ASSERT_TRUE(m_dm.users().findKey(QStringLiteral("ann@example.org")));
    EXPECT_EQ(m_dm.users().asDateTime(QStringLiteral("lastrecddate")), longAgo);
}

TEST_F(UserEditorTest, EditWritesTheOpenedRow)
{
    // The form must remember which row it opened. If store() wrote to the current row instead, bob
    // would be renamed and ann would remain, which the three lookups below would catch. The equal
    // count shows that the row was changed and not added anew.
    auto f = openEdit(QStringLiteral("ann@example.org"));
    f->emailEdit()->setText(QStringLiteral("anne@example.org"));
    ASSERT_TRUE(f->okClicked());
    m_dm.users().findKey(QStringLiteral("bob@example.org")); // the grid moved meanwhile
    const int before = userCount();
    ASSERT_TRUE(f->store());
    EXPECT_EQ(userCount(), before);
    EXPECT_FALSE(m_dm.users().findKey(QStringLiteral("ann@example.org")));
    EXPECT_TRUE(m_dm.users().findKey(QStringLiteral("anne@example.org")));
    EXPECT_TRUE(m_dm.users().findKey(QStringLiteral("bob@example.org")));
}

TEST_F(UserEditorTest, HelpTopic)
{
    auto f = openAdd();
    f->helpClicked();
    EXPECT_EQ(m_shell.helpTopics, QStringList{QStringLiteral("User List.html")});
}

// No rows are added here: "No Text" and "Ignored" are already in the table when a test begins.
// Unlike the user editor, this form writes to the table itself on OK.
class ErrorResponseEditorTest : public qptest::EditorTest
{
protected:
    // The lookup picks the row to edit, and here startEdit() reports whether the edit could begin.
    std::unique_ptr<Terrorresponseform> open(const QString &alias)
    {
        EXPECT_TRUE(m_dm.errorresponse().findKey(alias));
        auto f = std::make_unique<Terrorresponseform>(m_dm);
        EXPECT_TRUE(f->startEdit());
        f->show();
        return f;
    }
    // This reads the body from the table and not from the form. It also makes the row current,
    // which a test may rely on afterwards.
    QStringList storedBody(const QString &alias)
    {
        EXPECT_TRUE(m_dm.errorresponse().findKey(alias));
        return m_dm.errorresponse().lines(QStringLiteral("body"));
    }
};

TEST_F(ErrorResponseEditorTest, CancelLeavesTheBody)
{
    // The body is read before the form opens, since the lookup moves the table's current row and
    // should not do so in the middle of an edit.
    const QStringList before = storedBody(QStringLiteral("No Text"));
    auto f = open(QStringLiteral("No Text"));
    EXPECT_EQ(f->aliasLabel()->text(), QStringLiteral("No Text"));
    f->bodyEdit()->setPlainText(QStringLiteral("changed"));
    f->cancelClicked();
    // Cancel must also end any edit on the table, or the next user of the table would find it in
    // the middle of one.
    EXPECT_FALSE(m_dm.errorresponse().isEditing());
    EXPECT_EQ(storedBody(QStringLiteral("No Text")), before);
}

TEST_F(ErrorResponseEditorTest, CloseBoxLeavesTheBody)
{
    const QStringList before = storedBody(QStringLiteral("Ignored"));
    auto f = open(QStringLiteral("Ignored"));
    f->bodyEdit()->setPlainText(QStringLiteral("changed"));
    // The close box has to act like Cancel: the changed text is dropped without being stored.
    f->close();
    EXPECT_EQ(storedBody(QStringLiteral("Ignored")), before);
}

TEST_F(ErrorResponseEditorTest, OkStoresAtOnce)
{
    auto f = open(QStringLiteral("No Text"));
    f->subjectEdit()->setText(QStringLiteral("No text version"));
    f->bodyEdit()->setPlainText(QStringLiteral("one\ntwo"));
    f->helpClicked(); // leaves dialog and edits as they are
    EXPECT_EQ(m_shell.helpTopics, QStringList{QStringLiteral("Error Response.html")});
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->bodyEdit()->toPlainText(), QStringLiteral("one\ntwo"));
    // There is no store() call in this test; OK alone must bring subject and body into the table.
    // The typed text is split at the newline, so "one" and "two" are stored as separate lines.
    ASSERT_TRUE(f->okClicked());
    EXPECT_EQ(storedBody(QStringLiteral("No Text")), (QStringList{"one", "two"}));
    // No lookup is needed here, because storedBody() on the line before has just made this row
    // current.
    EXPECT_EQ(m_dm.errorresponse().asString(QStringLiteral("subject")), QStringLiteral("No text version"));
}

} // namespace

// A member deleted (from the list, say) while the editor has it open is not
// brought back when the edits are stored: the failure is reported instead.
TEST_F(UserEditorTest, AUserDeletedWhileOpenIsReportedAndNotRecreated)
{
    auto f = openEdit(QStringLiteral("bob@example.org"));
    // deleteCurrent() removes whichever row is current, so bob is looked up again first. This
    // plays a deletion from outside while the form is still open.
    ASSERT_TRUE(m_dm.users().findKey(QStringLiteral("bob@example.org")));
    m_dm.users().deleteCurrent();
    // The count is taken after the deletion, so an equal count at the end means that the member
    // was not added again.
    const int before = userCount();

    // OK still succeeds, as the address is valid and no other member has it. The missing row is
    // noticed only by store(), which returns false and reports to the shell's errors without a
    // message dialog.
    EXPECT_TRUE(f->okClicked());
    EXPECT_FALSE(f->store());
    EXPECT_TRUE(shownTexts().isEmpty()) << shownTexts().join(u'|').toStdString();
    EXPECT_EQ(m_shell.errors, QStringList{QStringLiteral("The user being edited no longer exists.")});
    EXPECT_EQ(userCount(), before);
    EXPECT_FALSE(m_dm.users().findKey(QStringLiteral("bob@example.org")));
    // The failed store must not leave the table in the middle of an edit.
    EXPECT_FALSE(m_dm.users().isEditing());
}
