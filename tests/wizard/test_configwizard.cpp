// The configuration wizard: pages and their buttons, fields that are the live
// settings, the leave checks of the SMTP fields, the closing checks in their
// order, Finish and the Cancel rules (what is and is not written to "QP.CFG").
#include "store/extrasettings.h"
#include "store/settings.h"
#include "support/qtprint.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"
#include "window/configwizard.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <gtest/gtest.h>

#include <vector>

namespace
{

using qp::Dialogs;
using qp::Settings;
using qp::Tconfigform;

// Turns UTF-8 text into a QString at run time. QStringLiteral would not do here, since many
// callers pass a const char * from a case table and not a literal.
QString S(const char *s)
{
    return QString::fromUtf8(s);
}

// A configuration that passes every closing check.
void fillValid(Settings &s)
{
    // Settings keys join a field name and a property: "blognameedit.Text" is the text of the
    // widget that edit(w, "blognameedit") finds. The two ports are not set here, because an unset
    // configuration already gives 110 and 25 and the closing checks only need them filled.
    s.setText(S("blognameedit.Text"), S("Quill Notes"));
    s.setText(S("blogauthoredit.Text"), S("Ann Author"));
    s.setText(S("POP3hostedit.Text"), S("pop.example.org"));
    s.setText(S("smtphostedit.Text"), S("smtp.example.org"));
    s.setText(S("smtpfromaddress.Text"), S("list@example.org"));
}

// Gives each test a fresh directory, a Settings on that directory and message boxes that are
// recorded and answered from a script, so that no test waits for a user or sees another test's
// "QP.CFG".
class WizardTest : public ::testing::Test
{
protected:
    WizardTest() : settings(dir.path()) {}

    // A completed configuration already in QP.CFG.
    void storeCompleted()
    {
        fillValid(settings);
        settings.setChecked(S("configcompleted.Checked"), true);
        // A failed ASSERT leaves only this helper, not the test that called it; the test is marked
        // as failed but runs on.
        ASSERT_TRUE(settings.save());
    }
    QByteArray cfg() const
    {
        // A file that does not exist reads as an empty array, so cfg().isEmpty() is how the tests
        // say that nothing has been saved yet.
        return QFile::exists(settings.fileName()) ? dir.readFile(S("QP.CFG")) : QByteArray();
    }

    // These four look a field up by object name and widget type together; findChild gives nullptr
    // when either does not match, for example when a combo box is asked for as a QLineEdit.
    QLineEdit *edit(Tconfigform &w, const char *name) { return w.findChild<QLineEdit *>(S(name)); }
    QCheckBox *box(Tconfigform &w, const char *name) { return w.findChild<QCheckBox *>(S(name)); }
    QSpinBox *spin(Tconfigform &w, const char *name) { return w.findChild<QSpinBox *>(S(name)); }
    QComboBox *combo(Tconfigform &w, const char *name) { return w.findChild<QComboBox *>(S(name)); }
    // Asks the window for its focus widget and not the application, so the answer does not depend
    // on the window being active. A widget inside the field counts too, as a combo box or spin box
    // holds a line edit of its own.
    static bool hasFocus(Tconfigform &w, QWidget *field)
    {
        QWidget *f = w.focusWidget();
        return f && (f == field || field->isAncestorOf(f));
    }
    // Texts of the recorded boxes in the order they came up. Comparing the whole list with the
    // expected one checks the number, the order and the wording in one step.
    QStringList shownTexts() const
    {
        QStringList out;
        for (const auto &s : dialogs.shown)
            out << s.text;
        return out;
    }

    // The order of these members matters: they are built from top to bottom, and settings takes
    // dir.path() in the constructor, so dir must come first. Destruction runs the other way, which
    // keeps the directory until settings is gone.
    qptest::TestDir dir;
    Settings settings;
    qptest::ScopedScriptedDialogs dialogs;
};

// The directory is empty here, so these are the values a user sees before anything was ever
// stored. Filling the fields on show must not count as a change, and a missing file must not bring
// up a message box.
TEST_F(WizardTest, FirstStartShowsTheInitialValues)
{
    Tconfigform w(settings);
    w.show();
    EXPECT_EQ(w.windowTitle(), S("Quillpost Configuration"));
    EXPECT_EQ(w.currentPage(), Tconfigform::WelcomePage);
    EXPECT_EQ(edit(w, "smtpportedit")->text(), S("25"));
    EXPECT_EQ(edit(w, "pop3portedit")->text(), S("110"));
    EXPECT_EQ(spin(w, "Seconds")->value(), 15);
    EXPECT_TRUE(box(w, "keepunknowns")->isChecked());
    EXPECT_TRUE(box(w, "runonstartup")->isChecked());
    EXPECT_TRUE(box(w, "reschedulequilldrops")->isChecked());
    EXPECT_FALSE(box(w, "automatedmailcheck")->isChecked());
    EXPECT_EQ(combo(w, "newuserleveledit")->currentText(), S("1"));
    EXPECT_EQ(combo(w, "defaultvisitorleveledit")->currentText(), S("1"));
    EXPECT_EQ(combo(w, "defaultmodeedit")->currentText(), S("HTML"));
    EXPECT_EQ(combo(w, "smtpauthenticationbox")->currentText(), S("None"));
    EXPECT_EQ(spin(w, "maxrepeats")->value(), 3);
    EXPECT_FALSE(w.changed());
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

// What one page must show. The five flags say which buttons are there, and topic is the help page
// expected from the help button, left empty where help is false.
struct PageCase {
    int page;
    const char *title;
    const char *subtitle;
    bool back, next, finish, cancel, help;
    const char *topic;
};

// Walks through the wizard with Next, so the rows must stand in page order, from 0 to 6. A new
// page needs its row at the matching place, or the ASSERT on currentPage stops the walk.
TEST_F(WizardTest, EachPageHasItsTitleButtonsAndHelpTopic)
{
    const std::vector<PageCase> cases = {
        {0, "Welcome", "Quillpost DADU 219", false, true, true, true, false, ""},
        {1, "Basic Setup", "", false, true, true, true, true, "BasicConfiguration.html"},
        {2, "POP3 Configuration", "Incoming Mail Server Configuration", true, true, true, true, true,
         "POP3 Setup.htm"},
        {3, "SMTP Configuration", "Outgoing Mail Server Configuration", true, true, true, true, true,
         "SMTP Setup.html"},
        {4, "Mail Handling", "How Quillpost Handles Unknown E-Mail", true, true, true, true, true,
         "Mail Handling.html"},
        {5, "Mail Automation", "Automated Sending and Receiving of E-Mail", true, true, true, true, true,
         "Mail Automation.html"},
        {6, "Options", "", true, false, true, true, true, "Options.html"},
    };
    Tconfigform w(settings);
    QStringList opened;
    // Replaces the opener, so that a help request ends up in a list the test can compare and no
    // help viewer is started.
    w.setHelpOpener([&](const QString &topic) { opened << topic; });
    w.show();
    for (const PageCase &c : cases) {
        SCOPED_TRACE(c.title);
        ASSERT_EQ(w.currentPage(), c.page);
        EXPECT_EQ(w.pageTitle(c.page), S(c.title));
        EXPECT_EQ(w.pageSubtitle(c.page), S(c.subtitle));
        EXPECT_EQ(w.findChild<QLabel *>(S("pagetitle"))->text(), S(c.title));
        // isVisibleTo asks whether the button is hidden in relation to the window, which does not
        // depend on the window itself being on screen.
        EXPECT_EQ(w.backButton()->isVisibleTo(&w), c.back);
        EXPECT_EQ(w.nextButton()->isVisibleTo(&w), c.next);
        EXPECT_EQ(w.finishButton()->isVisibleTo(&w), c.finish);
        EXPECT_EQ(w.cancelButton()->isVisibleTo(&w), c.cancel);
        EXPECT_EQ(w.helpButton()->isVisibleTo(&w), c.help);
        opened.clear();
        // The handler is called directly, because page 0 has no help button to press. There the
        // list must stay empty; on page 1 it must hold just "BasicConfiguration.html".
        w.helpbuttonClick();
        EXPECT_EQ(opened, c.help ? QStringList{S(c.topic)} : QStringList{});
        // On the last pass this click comes on page 6, where it must have no effect; the check
        // after the loop depends on that.
        w.nextButton()->click();
    }
    EXPECT_EQ(w.currentPage(), Tconfigform::OptionsPage); // Next is not there on the last page
    w.backButton()->click();
    EXPECT_EQ(w.currentPage(), Tconfigform::AutomationPage);
}

TEST_F(WizardTest, WelcomeShowsItsHeading)
{
    // The heading is there once the window is constructed; this test needs no show().
    Tconfigform w(settings);
    EXPECT_EQ(w.findChild<QLabel *>(S("welcomeheading"))->text(), S("Welcome to Quillpost"));
}

TEST_F(WizardTest, FieldsCarryTheirCaptionsAndHints)
{
    // Pairs of object name and visible caption. The names are also the first part of the settings
    // keys, so renaming a field touches more than its page.
    const std::vector<std::pair<const char *, const char *>> captions = {
        {"blognameedit", "Blog Name"},
        {"blogauthoredit", "Blog Author"},
        {"POP3hostedit", "POP3 Host"},
        {"pop3portedit", "POP3 Port"},
        {"pop3usernameedit", "POP3 Username"},
        {"pop3passwordedit", "POP3 Password"},
        {"popssl", "Use SSL"},
        {"smtphostedit", "SMTP Host"},
        {"smtpportedit", "SMTP Port"},
        {"smtpusernameedit", "SMTP Username"},
        {"smtppasswordedit", "SMTP Password"},
        {"smtpauthenticationbox", "SMTP Authentication"},
        {"smtpfromaddress", "From Address"},
        {"sslcheckbox", "Use STARTTLS (SSL)"},
        {"keepunknowns", "Keep Unknowns in Internal Database"},
        {"forwardunknowns", "Forward Unknowns"},
        {"forwardtoedit", "Forward to:"},
        {"sendhelp", "Send \"HELP\" to Unknowns"},
        {"maxbccs", "Maximum Recipients:"},
        {"maxrepeats", "Maximum repeated commands before user is ignored."},
        {"automatedmailcheck", "Automated Mail Check"},
        {"Days", "Days"},
        {"Hours", "Hours"},
        {"Minutes", "Minutes"},
        {"Seconds", "Seconds"},
        {"reschedulequilldrops", "Reschedule Quilldrops"},
        {"runonstartup", "Run on Windows Startup"},
        {"Verboselogging", "Verbose Logging"},
        {"silentmode", "Silent Mode"},
        {"newuserleveledit", "Default new subscriber level:"},
        {"defaultvisitorleveledit", "Default visitor level:"},
        {"defaultmodeedit", "Default e-mail model:"},
    };
    Tconfigform w(settings);
    for (const auto &[name, caption] : captions) {
        SCOPED_TRACE(name);
        QWidget *f = w.field(S(name));
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->objectName(), S(name));
        EXPECT_FALSE(f->toolTip().isEmpty());
        // A check box carries its caption itself and has no form label to look for, so the search
        // below is skipped.
        if (auto *b = qobject_cast<QCheckBox *>(f)) {
            EXPECT_EQ(b->text(), S(caption));
            continue;
        }
        // The caption is the form label of the field or of the row holding it.
        QString label;
        // Climbs from the field towards the window and at each step asks whether the parent's
        // layout is a form that has a label for the widget reached. If a field sits in a row
        // widget, the first step finds no form, the second finds the row in the form and takes its
        // label. The climb ends at the first label that is not empty or at the top, where label
        // stays empty and the comparison fails.
        for (QWidget *p = f; p && label.isEmpty(); p = p->parentWidget()) {
            auto *form =
                p->parentWidget() ? qobject_cast<QFormLayout *>(p->parentWidget()->layout()) : nullptr;
            auto *l = form ? qobject_cast<QLabel *>(form->labelForField(p)) : nullptr;
            if (l)
                label = l->text();
        }
        EXPECT_EQ(label, S(caption));
    }
}

TEST_F(WizardTest, PasswordsAreMaskedAndListsOfferTheirValues)
{
    Tconfigform w(settings);
    EXPECT_EQ(edit(w, "pop3passwordedit")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit(w, "smtppasswordedit")->echoMode(), QLineEdit::Password);
    EXPECT_EQ(edit(w, "smtpusernameedit")->echoMode(), QLineEdit::Normal);

    const std::vector<std::pair<const char *, QStringList>> lists = {
        {"newuserleveledit", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {"defaultvisitorleveledit", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {"defaultmodeedit", {"HTML", "Text only"}},
        {"smtpauthenticationbox", {"None", "Login"}},
    };
    for (const auto &[name, items] : lists) {
        SCOPED_TRACE(name);
        QComboBox *c = combo(w, name);
        QStringList shown;
        for (int i = 0; i < c->count(); ++i)
            shown << c->itemText(i);
        EXPECT_EQ(shown, items);
        // Only the authentication box takes typed text, which is why it alone needs a check on
        // leaving. Wrapping name in a QByteArray compares the characters; two plain const char *
        // would compare addresses.
        EXPECT_EQ(c->isEditable(), QByteArray(name) == "smtpauthenticationbox");
    }
}

TEST_F(WizardTest, DefaultButtonsSetTheUsualPorts)
{
    Tconfigform w(settings);
    w.show();
    // Both ports first get something other than the default, 995 and nothing, so the buttons have
    // work to do. The result is read from the settings, which also shows that a value set by a
    // button gets through to them.
    edit(w, "pop3portedit")->setText(S("995"));
    edit(w, "smtpportedit")->setText(S(""));
    w.findChild<QPushButton *>(S("pop3portdefaultbutton"))->click();
    w.findChild<QPushButton *>(S("smtpportdefaultbutton"))->click();
    EXPECT_EQ(settings.text(S("pop3portedit.Text")), S("110"));
    EXPECT_EQ(settings.text(S("smtpportedit.Text")), S("25"));
}

TEST_F(WizardTest, FieldsAreTheLiveSettings)
{
    Tconfigform w(settings);
    w.show();
    EXPECT_FALSE(w.changed());
    edit(w, "blognameedit")->setText(S("Live"));
    EXPECT_EQ(settings.text(S("blognameedit.Text")), S("Live"));
    EXPECT_TRUE(w.changed());
    box(w, "silentmode")->setChecked(true);
    spin(w, "maxbccs")->setValue(40);
    combo(w, "defaultmodeedit")->setCurrentText(S("Text only"));
    // The typed text is stored as it stands: "login" stays in lower case and is not turned into
    // the list entry "Login".
    combo(w, "smtpauthenticationbox")->setEditText(S("login"));
    EXPECT_TRUE(settings.checked(S("silentmode.Checked")));
    EXPECT_EQ(settings.value(S("maxbccs.Value")), 40);
    EXPECT_EQ(settings.text(S("defaultmodeedit.Text")), S("Text only"));
    EXPECT_EQ(settings.text(S("smtpauthenticationbox.Text")), S("login"));
    EXPECT_TRUE(cfg().isEmpty()); // nothing is written before Finish
}

TEST_F(WizardTest, ShowingLoadsTheFileAndClearsTheChangedFlag)
{
    fillValid(settings);
    settings.setChecked(S("automatedmailcheck.Checked"), true);
    settings.setValue(S("Minutes.Value"), 5);
    settings.setText(S("defaultvisitorleveledit.Text"), S("7"));
    ASSERT_TRUE(settings.save());
    // A second Settings on the same directory stands for a later program run. Its saving is
    // switched off first, to show that bringing up the wizard switches it on again.
    Settings other(dir.path());
    other.setSavingEnabled(false);
    Tconfigform w(other);
    w.show();
    EXPECT_TRUE(other.savingEnabled());
    EXPECT_FALSE(w.changed());
    EXPECT_EQ(edit(w, "blognameedit")->text(), S("Quill Notes"));
    EXPECT_EQ(spin(w, "Minutes")->value(), 5);
    EXPECT_EQ(combo(w, "defaultvisitorleveledit")->currentText(), S("7"));
    // The stored check mark for the automatic mail check is set, so the interval fields must come
    // up enabled from loading alone, without a click on the box.
    for (const char *name : {"Days", "Hours", "Minutes", "Seconds"})
        EXPECT_TRUE(spin(w, name)->isEnabled()) << name;
}

TEST_F(WizardTest, IntervalFieldsFollowAutomatedMailCheck)
{
    Tconfigform w(settings);
    w.show();
    // Counts the enabled fields, so that a state where only some of the four follow the check box,
    // say a count of 3, fails as well.
    auto enabled = [&] {
        int n = 0;
        for (const char *name : {"Days", "Hours", "Minutes", "Seconds"})
            n += spin(w, name)->isEnabled() ? 1 : 0;
        return n;
    };
    EXPECT_EQ(enabled(), 0);
    box(w, "automatedmailcheck")->setChecked(true);
    EXPECT_EQ(enabled(), 4);
    box(w, "automatedmailcheck")->setChecked(false);
    EXPECT_EQ(enabled(), 0);
}

TEST_F(WizardTest, RescheduleQuilldropsIsKeptOutOfTheFile)
{
    storeCompleted();
    Tconfigform w(settings);
    w.show();
    box(w, "reschedulequilldrops")->setChecked(false);
    // The check box writes to a plain member of Settings and not to a key, yet it must still raise
    // the changed flag.
    EXPECT_FALSE(settings.rescheduleQuilldrops);
    EXPECT_TRUE(w.changed());
    w.finishbuttonClick();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    // Lowering the case of the file's content lets one search find the word in any spelling.
    EXPECT_FALSE(cfg().toLower().contains("reschedule"));
    Tconfigform again(settings);
    again.show();
    EXPECT_FALSE(box(again, "reschedulequilldrops")->isChecked()); // lasts until the program ends
}

// The warning is expected when the host contains "gmail" in any case and the port text is exactly
// "587". So "mygmailrelay.net" warns too, while " 587" and "5870" do not: the port is compared as
// text and not as a number.
struct PortCase {
    const char *host;
    const char *port;
    bool warned;
};

TEST_F(WizardTest, LeavingSmtpPortWarnsAboutGmailOn587)
{
    const std::vector<PortCase> cases = {
        {"smtp.gmail.com", "587", true},   {"SMTP.GMail.COM", "587", true},
        {"mygmailrelay.net", "587", true}, {"smtp.example.com", "587", false},
        {"smtp.gmail.com", "465", false},  {"smtp.gmail.com", " 587", false},
        {"smtp.gmail.com", "5870", false}, {"", "587", false},
    };
    for (const PortCase &c : cases) {
        SCOPED_TRACE(std::string(c.host) + ":" + c.port);
        // The recorder belongs to the fixture and outlives the row, so boxes from the row before
        // would otherwise be counted again.
        dialogs.shown.clear();
        Tconfigform w(settings);
        w.show();
        edit(w, "smtphostedit")->setText(S(c.host));
        edit(w, "smtpportedit")->setText(S(c.port));
        // Calling the handler directly tests the rule without the focus; the next test covers the
        // way from a focus change to this handler.
        w.smtpporteditExit();
        if (c.warned) {
            ASSERT_EQ(dialogs.shown.size(), 1);
            EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Warning);
            EXPECT_EQ(dialogs.shown[0].text,
                      S("Warning.  If you are using Google's G-Mail for your SMTP server, use port 465."));
        } else {
            EXPECT_TRUE(dialogs.shown.isEmpty());
        }
        EXPECT_EQ(settings.text(S("smtpportedit.Text")), S(c.port)); // nothing is changed
    }
}

TEST_F(WizardTest, MovingTheFocusOutOfTheSmtpFieldsRunsTheirChecks)
{
    Tconfigform w(settings);
    w.show();
    // Focus events reach the fields only in the active window. Without this line setFocus would
    // merely note the widget, and no leave check would run.
    QApplication::setActiveWindow(&w);
    // The SMTP page has to be in front before the focus moves, because a field on a hidden page
    // cannot take it.
    w.setCurrentPage(Tconfigform::SmtpPage);
    edit(w, "smtphostedit")->setText(S("smtp.gmail.com"));
    edit(w, "smtpportedit")->setText(S("587"));
    edit(w, "smtpportedit")->setFocus(Qt::TabFocusReason);
    edit(w, "smtpusernameedit")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(
        shownTexts(),
        QStringList{S("Warning.  If you are using Google's G-Mail for your SMTP server, use port 465.")});

    dialogs.shown.clear();
    QComboBox *auth = combo(w, "smtpauthenticationbox");
    auth->setFocus(Qt::TabFocusReason);
    auth->setEditText(S("Digest"));
    edit(w, "smtpfromaddress")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(shownTexts(), QStringList{S("Error: Not a supported authentication type.")});
    // The focus was sent on to the from address, so finding it on the box again shows that the
    // failed check brought it back.
    EXPECT_TRUE(hasFocus(w, auth));
}

// The comparison ignores case but trims nothing: "LOGIN" is accepted, "Login " with its trailing
// space is not, and an empty text is refused as well.
struct AuthCase {
    const char *text;
    bool accepted;
};

TEST_F(WizardTest, LeavingSmtpAuthenticationAcceptsOnlyNoneAndLogin)
{
    const std::vector<AuthCase> cases = {
        {"None", true},      {"none", true},    {"Login", true}, {"login", true},  {"LOGIN", true},
        {"CRAM-MD5", false}, {"Login ", false}, {"", false},     {"Plain", false},
    };
    for (const AuthCase &c : cases) {
        SCOPED_TRACE(c.text);
        dialogs.shown.clear();
        Tconfigform w(settings);
        w.show();
        w.setCurrentPage(Tconfigform::SmtpPage);
        combo(w, "smtpauthenticationbox")->setEditText(S(c.text));
        // Moves the focus to another field before the leave handler is called. This move can run
        // the check by itself and leave a box behind, hence the second clear.
        edit(w, "smtpfromaddress")->setFocus();
        dialogs.shown.clear(); // only the explicit leave below counts
        w.smtpauthenticationboxExit();
        if (c.accepted) {
            EXPECT_TRUE(dialogs.shown.isEmpty());
        } else {
            ASSERT_EQ(dialogs.shown.size(), 1);
            EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Error);
            EXPECT_EQ(dialogs.shown[0].text, S("Error: Not a supported authentication type."));
            EXPECT_TRUE(hasFocus(w, combo(w, "smtpauthenticationbox")));
        }
    }
}

// One run of Finish: which field is empty, whether forwarding is ticked, and where the wizard must
// end up. When page is -1, message and focus are not read.
struct CheckCase {
    const char *name;
    const char *emptied; // field emptied from a valid configuration; nullptr = none
    bool forwardTicked;
    int page; // -1: the checks pass
    const char *message;
    const char *focus;
};

// Each row has at most one fault, so it ties one check to its message, page and focus field. Which
// check wins when several fail is not covered by these rows; the test after this one covers that
// for the blog name.
TEST_F(WizardTest, FinishRunsTheClosingChecksInOrder)
{
    const std::vector<CheckCase> cases = {
        {"blog name", "blognameedit", false, 1, "The blog name cannot be blank", "blognameedit"},
        {"blog author", "blogauthoredit", false, 1, "You provide a name for the author of this Quilldrop.",
         "blogauthoredit"},
        {"pop3 host", "POP3hostedit", false, 2,
         "You must provide a POP3 address where Quillpost can retrive mail.", "POP3hostedit"},
        {"pop3 port", "pop3portedit", false, 2, "You must supply the POP3 port.", "pop3portedit"},
        {"smtp host", "smtphostedit", false, 3,
         "You must supply an SMTP address where Quillpost can send mail.", "smtphostedit"},
        {"smtp port", "smtpportedit", false, 3, "You must supply the SMTP port.", "smtpportedit"},
        {"from address", "smtpfromaddress", false, 3, "You must supply a from address.", "smtpfromaddress"},
        {"forward ticked, no address", "forwardtoedit", true, 4,
         "If you wish to forward unknown e-mail, you must supply a forward-to address.", "forwardtoedit"},
        {"forward unticked, no address", "forwardtoedit", false, -1, "", ""},
        {"all valid", nullptr, false, -1, "", ""},
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own directory. A passing row writes "QP.CFG", which would break the
        // check that a failing row leaves no file.
        qptest::TestDir caseDir;
        Settings s(caseDir.path());
        dialogs.shown.clear();
        Tconfigform w(s);
        w.show();
        w.activateWindow();
        // A single "x" is enough for names, hosts and the from address, so the closing checks ask
        // only whether there is text. The ports keep their initial values 110 and 25.
        for (const char *name :
             {"blognameedit", "blogauthoredit", "POP3hostedit", "smtphostedit", "smtpfromaddress"})
            edit(w, name)->setText(S("x"));
        box(w, "forwardunknowns")->setChecked(c.forwardTicked);
        if (c.emptied)
            edit(w, c.emptied)->clear();
        // Finish is pressed on the last page, so a fault in the blog name has to take the wizard
        // from page 6 back to page 1.
        w.setCurrentPage(Tconfigform::OptionsPage);
        w.finishButton()->click();
        if (c.page < 0) {
            EXPECT_TRUE(dialogs.shown.isEmpty());
            EXPECT_EQ(w.result(), QDialog::Accepted);
            EXPECT_FALSE(w.isVisible());
            EXPECT_TRUE(s.checked(S("configcompleted.Checked")));
            // Reads the file back through a new Settings, since s would show the values even if
            // they had never reached the disk.
            Settings stored(caseDir.path());
            ASSERT_TRUE(stored.load());
            EXPECT_TRUE(stored.checked(S("configcompleted.Checked")));
            EXPECT_EQ(stored.text(S("blognameedit.Text")), S("x"));
            continue;
        }
        EXPECT_EQ(w.currentPage(), c.page);
        ASSERT_EQ(dialogs.shown.size(), 1);
        EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Error);
        EXPECT_EQ(dialogs.shown[0].buttons, Dialogs::Buttons::Ok);
        EXPECT_EQ(dialogs.shown[0].text, S(c.message));
        EXPECT_TRUE(hasFocus(w, w.field(S(c.focus))));
        EXPECT_TRUE(w.isVisible());
        // A refused Finish must not leave the completed mark behind, not even in memory, because
        // the Cancel rules depend on it.
        EXPECT_FALSE(s.checked(S("configcompleted.Checked")));
        EXPECT_FALSE(QFile::exists(s.fileName()));
    }
}

TEST_F(WizardTest, FinishWithEveryFieldEmptyStopsAtTheBlogName)
{
    Tconfigform w(settings);
    w.show();
    // findChildren searches all levels, so this also clears the line edits inside the spin boxes
    // and the editable combo box. With every check that needs text now failing, only one box may
    // appear: the checks stop at the first fault.
    for (QLineEdit *e : w.findChildren<QLineEdit *>())
        e->clear();
    w.finishbuttonClick();
    EXPECT_EQ(w.currentPage(), Tconfigform::BasicPage);
    EXPECT_EQ(shownTexts(), QStringList{S("The blog name cannot be blank")});
    EXPECT_TRUE(cfg().isEmpty());
}

// For blogName, nullptr and "" mean different things: the first leaves the field alone, the second
// empties it and so counts as a change.
struct CancelCase {
    const char *name;
    bool completed;       // QP.CFG holds a completed configuration
    const char *blogName; // typed into Blog Name; nullptr = untouched
    QList<Dialogs::Answer> answers;
    QStringList expectedBoxes;
    bool closes;
    bool savingAfter;
};

// An unfinished configuration brings only the first question, even if something was typed as well.
// A finished one is asked about only if it was changed; unchanged, it closes without a box. Every
// Yes and the silent close leave saving off, No leaves it on. In the last row Yes is followed by
// the blank-name error: the window stays open, yet saving is already off.
TEST_F(WizardTest, CancelRules)
{
    // The two questions break their lines differently, "\n\r" here and "\r\n" in the next one. The
    // texts are compared whole, so evening them out in one place only makes the rows fail.
    const QString notCompleted =
        S("Warning: Configuration of Quillpost has not been completed.\n\rDo you still wish to exit?");
    const QString changedQ =
        S("Warning: The configuration has changed but will not be saved.\r\nDo you still "
          "wish to cancel?");
    const QString blank = S("The blog name cannot be blank");
    const std::vector<CancelCase> cases = {
        {"not completed, Yes", false, nullptr, {Dialogs::Answer::Yes}, {notCompleted}, true, false},
        {"not completed, No", false, nullptr, {Dialogs::Answer::No}, {notCompleted}, false, true},
        {"not completed and changed, Yes",
         false,
         "Typed",
         {Dialogs::Answer::Yes},
         {notCompleted},
         true,
         false},
        {"completed, unchanged", true, nullptr, {}, {}, true, false},
        {"completed, changed, No", true, "Typed", {Dialogs::Answer::No}, {changedQ}, false, true},
        {"completed, changed, Yes", true, "Typed", {Dialogs::Answer::Yes}, {changedQ}, true, false},
        {"completed, blog name emptied, Yes",
         true,
         "",
         {Dialogs::Answer::Yes},
         {changedQ, blank},
         false,
         false},
    };
    for (const CancelCase &c : cases) {
        SCOPED_TRACE(c.name);
        qptest::TestDir caseDir;
        Settings s(caseDir.path());
        if (c.completed) {
            fillValid(s);
            s.setChecked(S("configcompleted.Checked"), true);
            ASSERT_TRUE(s.save());
        }
        // Taken after the row's own save, so the comparison at the end covers only what happened
        // from opening the wizard to Cancel.
        const QByteArray before = caseDir.readFile(S("QP.CFG"));
        dialogs.shown.clear();
        // One answer for each Yes/No question. The last row expects two boxes but scripts one
        // answer, as the error box has nothing to choose.
        dialogs.answers = c.answers;
        Tconfigform w(s);
        w.show();
        if (c.blogName)
            edit(w, "blognameedit")->setText(S(c.blogName));
        w.cancelButton()->click();
        QStringList boxes;
        for (const auto &b : dialogs.shown)
            boxes << b.text;
        EXPECT_EQ(boxes, c.expectedBoxes);
        for (const auto &b : dialogs.shown) {
            // The blank-name box is an error with its own buttons, so it is left out of the check
            // for warnings with Yes and No.
            if (b.text != blank) {
                EXPECT_EQ(b.kind, Dialogs::Kind::Warning);
                EXPECT_EQ(b.buttons, Dialogs::Buttons::YesNo);
            }
        }
        EXPECT_EQ(w.isVisible(), !c.closes);
        EXPECT_NE(w.result(), QDialog::Accepted);
        EXPECT_EQ(s.savingEnabled(), c.savingAfter);
        EXPECT_EQ(caseDir.readFile(S("QP.CFG")), before); // Cancel writes nothing
        if (c.blogName && c.closes) {
            EXPECT_EQ(s.text(S("blognameedit.Text")), S(c.blogName)); // typed values stay in force
        }
    }
}

TEST_F(WizardTest, ClosingTheWindowIsCancel)
{
    dialogs.answers = {Dialogs::Answer::No};
    Tconfigform w(settings);
    w.show();
    // close() returns false when the window refuses the close event, which is what the answer No
    // must lead to. The title bar thus asks the same question as the Cancel button.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(
        shownTexts(),
        QStringList{
            S("Warning: Configuration of Quillpost has not been completed.\n\rDo you still wish to exit?")});
}

TEST_F(WizardTest, CancelledChangesStayInForceUntilTheNextShowing)
{
    storeCompleted();
    const QByteArray before = cfg();
    {
        // The inner block destroys the first wizard before the second one is built on the same
        // settings, so the values checked in between come from the settings and not from an open
        // window.
        dialogs.answers = {Dialogs::Answer::Yes};
        Tconfigform w(settings);
        w.show();
        edit(w, "smtphostedit")->setText(S("typed.example.net"));
        w.cancelbuttonClick();
        EXPECT_FALSE(w.isVisible());
    }
    EXPECT_EQ(cfg(), before);
    EXPECT_EQ(settings.text(S("smtphostedit.Text")), S("typed.example.net"));
    EXPECT_FALSE(settings.savingEnabled());

    Tconfigform again(settings);
    // Showing reads "QP.CFG" again: the typed host gives way to the stored "smtp.example.org", and
    // saving, which Cancel had switched off, is on once more.
    again.show();
    EXPECT_EQ(edit(again, "smtphostedit")->text(), S("smtp.example.org"));
    EXPECT_EQ(settings.text(S("smtphostedit.Text")), S("smtp.example.org"));
    EXPECT_TRUE(settings.savingEnabled());
}

} // namespace

// Writes docs/wizard.png for the README; run on purpose with
// --gtest_also_run_disabled_tests --gtest_filter='*Screenshot*'.
TEST_F(WizardTest, DISABLED_WriteScreenshotForTheReadme)
{
    fillValid(settings);
    // The values must be on disk before the window is shown, because showing loads the file and
    // would replace values held only in memory.
    ASSERT_TRUE(settings.save());
    Tconfigform w(settings);
    w.show();
    w.setCurrentPage(3);
    // Lets pending layout and paint events run, so that the picture shows the page just chosen in
    // its final form.
    QCoreApplication::processEvents();
    QDir().mkpath(QStringLiteral(QP_SOURCE_DIR "/docs"));
    EXPECT_TRUE(w.grab().save(QStringLiteral(QP_SOURCE_DIR "/docs/wizard.png")));
}

namespace
{

// The settings beyond QP.CFG sit on the Options page, one field per key,
// show the stored values and are saved by Finish into their own file; QP.CFG
// is written as always.
TEST_F(WizardTest, OptionsPageShowsTheExtraSettingsAndFinishSavesThem)
{
    // Finish has to pass the closing checks here, so a complete configuration is stored first. Its
    // bytes also serve as the reference for the comparison after Finish.
    storeCompleted();
    const QByteArray cfgBefore = cfg();
    // Written before the window is shown, as that is when stored values are loaded. Only one key
    // is given, so the others must come up with their defaults.
    dir.writeFile(S(qp::ExtraSettings::FileName), "bouncelimit=4\n");
    Tconfigform w(settings);
    w.show();
    for (const qp::ExtraSettings::KeyDef &d : qp::ExtraSettings::keys()) {
        // The sign-in rows have the POP3 and SMTP pages' own sign-in fields.
        if (d.page && qstrcmp(d.page, qp::ExtraSettings::SignInPage) == 0)
            continue;
        QWidget *f = w.field(S(d.key));
        ASSERT_NE(f, nullptr) << d.key;
        // A row naming its page sits there (the confirmation settings on Mail
        // Handling, the trusted certificates on the POP3 and SMTP pages); the
        // others on the Options page.
        const QString page = d.page ? S(d.page) : QString();
        // Names a well-known field of the page where the row belongs. A key with any page other
        // than the POP3 and SMTP ones is looked for beside "forwardtoedit", one without a page
        // beside "Verboselogging".
        const char *besideField = page == S("POP3 Configuration")   ? "POP3hostedit"
                                  : page == S("SMTP Configuration") ? "smtphostedit"
                                  : d.page                          ? "forwardtoedit"
                                                                    : "Verboselogging";
        // Compares the direct parents, so a field for an extra setting has to sit in the same
        // container as its neighbour; one wrapped in a row widget of its own would fail.
        EXPECT_EQ(f->parentWidget(), w.field(S(besideField))->parentWidget()) << d.key << " not on its page";
    }
    auto *confirm = qobject_cast<QCheckBox *>(w.field(S("confirmsubscribe")));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), S("Confirm subscriptions by reply"));
    EXPECT_FALSE(confirm->isChecked());
    confirm->setChecked(true);
    // Like the older fields, these write through at once; the value is in the settings before
    // Finish is pressed.
    EXPECT_TRUE(settings.extra().flag(qp::ExtraSettings::ConfirmSubscribe));
    EXPECT_EQ(spin(w, "bouncelimit")->value(), 4);
    EXPECT_EQ(spin(w, "giveupafterdays")->value(), 0);
    EXPECT_EQ(spin(w, "giveupafterdays")->minimum(), 0);
    spin(w, "giveupafterdays")->setValue(9);
    EXPECT_EQ(settings.extra().number(qp::ExtraSettings::GiveUpAfterDays), 9);
    EXPECT_TRUE(w.changed());
    w.finishbuttonClick();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    EXPECT_EQ(cfg(), cfgBefore);
    const QByteArray extra = dir.readFile(S(qp::ExtraSettings::FileName));
    // The line break in the searched text marks the end of the value: "giveupafterdays=9\n" does
    // not match a stored 90. The two lines after it check a value kept from the file and a flag,
    // which is written as True or False.
    EXPECT_TRUE(extra.contains("giveupafterdays=9\n")) << extra.toStdString();
    EXPECT_TRUE(extra.contains("bouncelimit=4\n"));
    EXPECT_TRUE(extra.contains("confirmsubscribe=True\n"));
    // This key was neither in the file nor touched in the wizard, so saving also writes out
    // settings that still have their default.
    EXPECT_TRUE(extra.contains("confirmunsubscribe=False\n"));
}

} // namespace
