// The wizard's "Test" buttons on the POP3 and SMTP pages: the connection test
// with the values as they stand in the fields, its result in a box (an error
// box for a failure, with the server and the reason), and the pages' word on
// which port takes which kind of TLS. A server certificate the test cannot
// verify is shown in the certificate dialog; trusted, the test passes and
// the fingerprint is written with the settings when the wizard is saved.
#include "engine/certificatetrust.h"
#include "store/extrasettings.h"
#include "store/settings.h"
#include "support/mailstack.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"
#include "window/certificatedialog.h"
#include "window/configwizard.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

using qp::Dialogs;
using qp::Tconfigform;

// Listening on port 0 lets the system pick a free port. The number is read while the server still
// listens, and the server is destroyed on return, so a connection to that port finds no listener.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Each test gets its own directory, settings and list of shown boxes. A test fills the wizard
// through type(), presses a button through click() and then reads dialogs.shown and
// dialogs.lastText().
class WizardTestButtons : public ::testing::Test
{
protected:
    WizardTestButtons() : settings(dir.path()) {}
    // The field is found by its object name and used without a check, so the name must be that of
    // an existing line edit. setText() emits textChanged but not textEdited, unlike real key
    // strokes.
    void type(Tconfigform &w, const char *name, const QString &text)
    {
        w.findChild<QLineEdit *>(QString::fromLatin1(name))->setText(text);
    }
    // click() runs the connected slots before it returns, so a box raised by the button is already
    // in dialogs.shown on the next line. It does nothing on a disabled button. A failed assertion
    // here leaves this helper, not the test that called it.
    void click(Tconfigform &w, const char *name)
    {
        auto *button = w.findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }

    // Must stay declared before settings: members are built in this order, and settings takes its
    // path from dir.
    qptest::TestDir dir;
    qp::Settings settings;
    qptest::ScopedScriptedDialogs dialogs;
};

} // namespace

TEST_F(WizardTestButtons, PagesNameThePortsForEachKindOfTls)
{
    Tconfigform w(settings);
    for (const char *note : {"pop3portnote", "smtpportnote"}) {
        auto *label = w.findChild<QLabel *>(QString::fromLatin1(note));
        ASSERT_NE(label, nullptr) << note;
        // The name's prefix picks the page: "pop3portnote" is compared with the note of Pop3Page,
        // "smtpportnote" with that of SmtpPage.
        EXPECT_EQ(label->text(),
                  Tconfigform::portNote(QByteArray(note).startsWith("pop3") ? Tconfigform::Pop3Page
                                                                            : Tconfigform::SmtpPage));
    }
    // By convention 995 and 465 speak TLS from the first byte, while 110 and 587 start in plain
    // text and are upgraded. The checks look for the numbers alone, so the wording of the notes
    // can change freely.
    EXPECT_TRUE(Tconfigform::portNote(Tconfigform::Pop3Page).contains(QStringLiteral("995")));
    EXPECT_TRUE(Tconfigform::portNote(Tconfigform::Pop3Page).contains(QStringLiteral("110")));
    EXPECT_TRUE(Tconfigform::portNote(Tconfigform::SmtpPage).contains(QStringLiteral("465")));
    EXPECT_TRUE(Tconfigform::portNote(Tconfigform::SmtpPage).contains(QStringLiteral("587")));
    // A page without a server port gives an empty note rather than an error.
    EXPECT_TRUE(Tconfigform::portNote(Tconfigform::BasicPage).isEmpty());
}

// Two kinds of failure: a port where nobody listens, which fails while connecting, and a port text
// that is not a number.
TEST_F(WizardTestButtons, FailedTestShowsTheServerAndTheReasonAsAnError)
{
    Tconfigform w(settings);
    const QString port = QString::number(closedPort());
    type(w, "POP3hostedit", QStringLiteral("127.0.0.1"));
    type(w, "pop3portedit", port);
    click(w, "pop3testbutton");
    // An assertion rather than an expectation, because shown[0] below would be out of range on an
    // empty list.
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Error);
    EXPECT_TRUE(
        dialogs.lastText().startsWith(QStringLiteral("POP3: 127.0.0.1:") + port + QStringLiteral(": ")))
        << dialogs.lastText().toStdString();

    type(w, "smtphostedit", QStringLiteral("127.0.0.1"));
    // Text that cannot be read as a number. The message for it holds nothing that varies, so it is
    // compared as a whole below.
    type(w, "smtpportedit", QStringLiteral("smtp"));
    click(w, "smtptestbutton");
    ASSERT_EQ(dialogs.shown.size(), 2);
    EXPECT_EQ(dialogs.shown[1].kind, Dialogs::Kind::Error);
    EXPECT_EQ(dialogs.lastText(), QStringLiteral("SMTP: 'smtp' is not a valid port number"));
    // The button must be usable again after a failed test, so that the person can correct the
    // field and retry.
    EXPECT_TRUE(w.findChild<QPushButton *>(QStringLiteral("smtptestbutton"))->isEnabled());
}

TEST_F(WizardTestButtons, TestAgainstTheMailStackLogsInThroughTheUpgrade)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    Tconfigform w(settings);
    const QString account = stack.address(QStringLiteral("wizard-test"));
    type(w, "POP3hostedit", stack.host);
    type(w, "pop3portedit", QString::number(stack.pop3Port));
    type(w, "pop3usernameedit", account);
    type(w, "pop3passwordedit", stack.password);
    click(w, "pop3testbutton");
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Information) << dialogs.lastText().toStdString();
    // Success alone would not show how the connection was made. This phrase ties the result to a
    // connection begun in plain text and then upgraded.
    EXPECT_TRUE(dialogs.lastText().contains(QStringLiteral("upgraded to TLS with STLS")))
        << dialogs.lastText().toStdString();

    type(w, "smtphostedit", stack.host);
    type(w, "smtpportedit", QString::number(stack.smtpPort));
    type(w, "smtpusernameedit", account);
    type(w, "smtppasswordedit", stack.password);
    // setEditText() writes into the combo box's edit line, as a person typing there would, without
    // choosing an entry of its list.
    w.findChild<QComboBox *>(QStringLiteral("smtpauthenticationbox"))->setEditText(QStringLiteral("Login"));
    click(w, "smtptestbutton");
    ASSERT_EQ(dialogs.shown.size(), 2);
    EXPECT_EQ(dialogs.shown[1].kind, Dialogs::Kind::Information) << dialogs.lastText().toStdString();
    // One phrase covers both steps and their order: the upgrade first, then the login, so the
    // password goes over TLS.
    EXPECT_TRUE(dialogs.lastText().contains(QStringLiteral("upgraded to TLS with STARTTLS; logged in")))
        << dialogs.lastText().toStdString();

    // A wrong password is the server's refusal, shown as an error.
    type(w, "pop3passwordedit", QStringLiteral("wrong"));
    // Host, port and account are still in the fields from the first test, so the password is the
    // one thing that differs. "-ERR" is how a POP3 server begins a refusal.
    click(w, "pop3testbutton");
    ASSERT_EQ(dialogs.shown.size(), 3);
    EXPECT_EQ(dialogs.shown[2].kind, Dialogs::Kind::Error);
    EXPECT_TRUE(dialogs.lastText().contains(QStringLiteral("-ERR"))) << dialogs.lastText().toStdString();
}

// A password typed in and not tested is tried on Finish: a wrong one asks
// before anything is saved (No: back on its page, the focus in the field; Yes:
// saved as typed), a right one or an untouched one asks nothing.
TEST_F(WizardTestButtons, FinishTriesATypedPasswordBeforeSaving)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    const QString account = stack.address(QStringLiteral("wizard-finish"));
    settings.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Finish List"));
    settings.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
    settings.setText(QStringLiteral("POP3hostedit.Text"), stack.host);
    settings.setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3Port));
    settings.setText(QStringLiteral("pop3usernameedit.Text"), account);
    settings.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
    settings.setText(QStringLiteral("smtphostedit.Text"), stack.host);
    settings.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
    settings.setText(QStringLiteral("smtpfromaddress.Text"), account);
    settings.setChecked(QStringLiteral("configcompleted.Checked"), true);
    // Saved before any wizard opens, so that storedPassword() has a file to load in the first
    // case.
    ASSERT_TRUE(settings.save());
    // Reads the password through a fresh Settings object and so sees what is on disk, not what the
    // shared settings object holds in memory. EXPECT is used because ASSERT cannot return from a
    // lambda that yields a value.
    const auto storedPassword = [&] {
        qp::Settings stored(dir.path());
        EXPECT_TRUE(stored.load());
        return stored.text(QStringLiteral("pop3passwordedit.Text"));
    };

    struct Case {
        const char *name;
        // Null and empty differ here: isNull() is true for QString() but not for "", so an emptied
        // field could be added as a case of its own.
        QString typed;                  // null: the field is left alone
        QList<Dialogs::Answer> answers; // to the question, when one is asked
        bool asked;
        bool closed;
    };
    // The first two rows type the same wrong password and differ in the answer: No keeps the
    // wizard open and the file as it was, Yes closes it and stores "wrong". The last two expect no
    // box at all.
    const QList<Case> cases = {
        {"wrong password, No", QStringLiteral("wrong"), {Dialogs::Answer::No}, true, false},
        {"wrong password, Yes", QStringLiteral("wrong"), {Dialogs::Answer::Yes}, true, true},
        {"right password", stack.password, {}, false, true},
        {"password untouched", QString(), {}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The list belongs to the fixture and would otherwise carry over from case to case, so
        // that shown[0] could be an earlier question.
        dialogs.shown.clear();
        dialogs.answers = c.answers;
        const QString before = storedPassword();
        Tconfigform w(settings);
        // The wizard has to be visible first, or isVisible() below could not tell a closed wizard
        // from one that stayed open.
        w.show();
        if (!c.typed.isNull())
            type(w, "pop3passwordedit", c.typed);
        // Finish is pressed from another page than the POP3 one, so ending up on Pop3Page after No
        // shows that the wizard went back there.
        w.setCurrentPage(Tconfigform::OptionsPage);
        click(w, "finishbutton");
        ASSERT_EQ(dialogs.shown.size(), c.asked ? 1 : 0);
        if (c.asked) {
            EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Warning);
            EXPECT_TRUE(dialogs.lastText().contains(QStringLiteral("-ERR")))
                << dialogs.lastText().toStdString();
            EXPECT_TRUE(dialogs.lastText().endsWith(QStringLiteral("Save the settings anyway?")));
        }
        EXPECT_EQ(w.isVisible(), !c.closed);
        if (c.closed) {
            // For the wrong password confirmed with Yes this expects "wrong"; for the untouched
            // field, the value read before the wizard opened.
            EXPECT_EQ(storedPassword(), c.typed.isNull() ? before : c.typed);
        } else {
            EXPECT_EQ(w.currentPage(), int(Tconfigform::Pop3Page));
            EXPECT_EQ(storedPassword(), before);
            // hide() takes the wizard off the screen without pressing Cancel and without a close
            // event.
            w.hide();
        }
        // The next case starts from the right password again.
        settings.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
        // Written to disk too, because the case answered with Yes leaves "wrong" in the file, and
        // the next round reads its starting value from there.
        ASSERT_TRUE(settings.save());
    }
}

namespace
{

using qp::CertificateDialog;

// Waits (while the wizard's test runs its event loops) for the certificate
// dialog, reads its fields and presses one of its buttons. Gives up after
// about 60 s without a dialog; a dialog found is always closed.
class CertificateDialogDriver
{
public:
    // Create the driver before the click that opens the dialog: that click does not return until
    // the dialog is closed, so the timer must already be running. The button name is kept as a
    // pointer and must outlive the driver, as a string literal does.
    explicit CertificateDialogDriver(const char *button) : m_button(button)
    {
        m_timer.setInterval(20);
        // The lambda holds this. The timer is a member, so the connection ends with the driver and
        // poll() cannot run on a destroyed object.
        QObject::connect(&m_timer, &QTimer::timeout, [this] { poll(); });
        m_timer.start();
    }
    bool seen() const { return m_seen; }
    // A name that was not found gives a null string, which compares equal to an empty one.
    // Comparing with an empty text therefore does not show that the label exists.
    QString field(const char *name) const { return m_fields.value(QString::fromLatin1(name)); }

private:
    void poll()
    {
        // 3000 polls of 20 ms make the 60 s. After that m_seen stays false, and the test fails on
        // its check of seen().
        if (++m_polls > 3000) {
            m_timer.stop();
            return;
        }
        for (QWidget *top : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<CertificateDialog *>(top);
            // A dialog that is built but not yet shown is passed over and looked for again at the
            // next poll.
            if (!dialog || !dialog->isVisible())
                continue;
            // Stopped before the button is pressed, so one driver handles one dialog and m_fields
            // keeps the texts of that one.
            m_timer.stop();
            m_seen = true;
            // The texts are copied now because the dialog may be gone once its button is pressed.
            // Labels without an object name are skipped, as they would all land under the same
            // empty key.
            for (QLabel *label : dialog->findChildren<QLabel *>())
                if (!label->objectName().isEmpty())
                    m_fields.insert(label->objectName(), label->text());
            // Buttons go into the same map as labels, so a button and a label with the same object
            // name would overwrite each other.
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (!b->objectName().isEmpty())
                    m_fields.insert(b->objectName(), b->text());
            auto *button = dialog->findChild<QPushButton *>(QString::fromLatin1(m_button));
            // If the named button is missing, the dialog is rejected instead. Left open, it would
            // keep the test inside the dialog's event loop.
            if (button)
                button->click();
            else
                dialog->reject();
            return;
        }
    }

    const char *m_button;
    QTimer m_timer;
    int m_polls = 0;
    bool m_seen = false;
    QHash<QString, QString> m_fields;
};

// QUILLPOST_CA_FILE left out while it lives: the stack's certificate is then
// one no known authority vouches for.
class WithoutTheStackAuthority
{
public:
    // The value is copied before the variable is removed. The environment belongs to the whole
    // process, so the change reaches all code that reads the variable while this object lives.
    WithoutTheStackAuthority() : m_saved(qgetenv("QUILLPOST_CA_FILE")) { qunsetenv("QUILLPOST_CA_FILE"); }
    ~WithoutTheStackAuthority()
    {
        if (!m_saved.isEmpty())
            qputenv("QUILLPOST_CA_FILE", m_saved);
    }
    // A copy would put the variable back when it is destroyed, possibly while the original is
    // still meant to keep it out.
    WithoutTheStackAuthority(const WithoutTheStackAuthority &) = delete;
    WithoutTheStackAuthority &operator=(const WithoutTheStackAuthority &) = delete;

private:
    QByteArray m_saved;
};

// Taken from the first certificate in the stack's own file, to compare with what the dialog shows.
// With no readable certificate, value(0) gives a null one instead of an index error, so a caller
// should check that the result is not empty.
QString stackFingerprint()
{
    return qp::certificateFingerprint(
        QSslCertificate::fromPath(qptest::MailStack::get().dir + QStringLiteral("/tls/server.pem")).value(0));
}

// It has the form of a SHA-256 fingerprint, 32 bytes in hex with colons, but a repeating pattern
// in place of a real digest.
const QString otherFingerprint = QStringLiteral(
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");

} // namespace

// "Test" on a server whose certificate cannot be verified: the dialog shows
// the certificate; Cancel leaves everything as it was (no further box);
// "Trust this certificate" puts the fingerprint into the page's field, the
// test runs again and passes, and the fingerprint reaches QPEXTRA.CFG only
// when the wizard is saved. A fingerprint trusted before that the server no
// longer shows is named in the dialog, and trusting replaces it.
TEST_F(WizardTestButtons, TestShowsAnUnverifiedCertificateToTrust)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    // Needs a name: an unnamed temporary would be destroyed at the end of this line and put the
    // variable back before the first case.
    const WithoutTheStackAuthority untrusted;
    const QString fingerprint = stackFingerprint();
    ASSERT_FALSE(fingerprint.isEmpty());
    const QString account = stack.address(QStringLiteral("wizard-trust"));
    struct Case {
        const char *name;
        bool pop3;
        const char *button;  // pressed in the dialog
        // Only empty or not empty counts; the text "other" is a marker and is not itself stored.
        const char *trusted; // stored before: "" or the other fingerprint
    };
    const QList<Case> cases = {
        {"POP3 cancelled", true, "certcancelbutton", ""},
        {"POP3 trusted", true, "trustbutton", ""},
        {"SMTP cancelled", false, "certcancelbutton", ""},
        {"SMTP trusted", false, "trustbutton", ""},
        {"SMTP another trusted before", false, "trustbutton", "other"},
        {"POP3 another trusted before, cancelled", true, "certcancelbutton", "other"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const char *key =
            c.pop3 ? qp::ExtraSettings::Pop3TrustedCertificate : qp::ExtraSettings::SmtpTrustedCertificate;
        // "" becomes a null string, meaning nothing trusted yet; "other" becomes otherFingerprint.
        const QString before = qstrlen(c.trusted) ? otherFingerprint : QString();
        settings.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Trust List"));
        settings.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
        settings.setText(QStringLiteral("POP3hostedit.Text"), stack.host);
        settings.setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3Port));
        settings.setText(QStringLiteral("pop3usernameedit.Text"), account);
        settings.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
        settings.setText(QStringLiteral("smtphostedit.Text"), stack.host);
        // SMTP is tried here on smtpsPort with sslcheckbox set, while POP3 uses the port that is
        // upgraded with STLS, so the dialog is reached by two different ways of starting TLS.
        settings.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpsPort));
        settings.setChecked(QStringLiteral("sslcheckbox.Checked"), true);
        settings.setText(QStringLiteral("smtpfromaddress.Text"), account);
        settings.setChecked(QStringLiteral("configcompleted.Checked"), true);
        // Both keys are set in each round, as settings is shared and a case that trusted a
        // certificate leaves its fingerprint there.
        settings.extra().setText(qp::ExtraSettings::Pop3TrustedCertificate, before);
        settings.extra().setText(qp::ExtraSettings::SmtpTrustedCertificate, before);
        ASSERT_TRUE(settings.save());
        // Read after the save, so that a byte comparison later shows whether the Test button
        // itself wrote to the file.
        const QByteArray extraBefore = dir.readFile(QString::fromLatin1(qp::ExtraSettings::FileName));
        dialogs.shown.clear();

        Tconfigform w(settings);
        w.show();
        auto *trustField = qobject_cast<QLineEdit *>(w.field(QString::fromLatin1(key)));
        ASSERT_NE(trustField, nullptr);
        EXPECT_EQ(trustField->text(), before);
        w.setCurrentPage(c.pop3 ? Tconfigform::Pop3Page : Tconfigform::SmtpPage);
        CertificateDialogDriver driver(c.button);
        // Returns after the dialog was answered and, if the certificate was trusted, after the
        // second run too. The driver's timer does its work during this call.
        click(w, c.pop3 ? "pop3testbutton" : "smtptestbutton");
        ASSERT_TRUE(driver.seen());

        // What a person checks before trusting.
        EXPECT_EQ(driver.field("certsubject"), QStringLiteral("CN=localhost"));
        EXPECT_EQ(driver.field("certissuer"), QStringLiteral("CN=Quillpost test CA"));
        EXPECT_EQ(driver.field("certnames"), QStringLiteral("localhost, 127.0.0.1"));
        // The dates depend on when the certificate was made, so only the start of the text is
        // fixed.
        EXPECT_TRUE(driver.field("certvalid").startsWith(QStringLiteral("from 20")))
            << driver.field("certvalid").toStdString();
        // Line breaks are taken out because the dialog may spread the fingerprint over several
        // lines, while stackFingerprint() gives it in one.
        EXPECT_EQ(driver.field("certsha256").remove(u'\n'), fingerprint);
        EXPECT_FALSE(driver.field("certerrors").isEmpty());
        EXPECT_EQ(driver.field("trustbutton"), QStringLiteral("Trust this certificate"));
        EXPECT_EQ(driver.field("certcancelbutton"), QStringLiteral("Cancel"));
        // With host localhost and port 1465 this gives "SMTP server localhost:1465". The first
        // arg() call fills the protocol and the host, the second the port.
        const QString server = QStringLiteral("%1 server %2:%3")
                                   .arg(c.pop3 ? QStringLiteral("POP3") : QStringLiteral("SMTP"), stack.host)
                                   .arg(c.pop3 ? stack.pop3Port : stack.smtpsPort);
        EXPECT_TRUE(driver.field("certheading").contains(server))
            << driver.field("certheading").toStdString();
        EXPECT_EQ(driver.field("certtrusteduntilnow").remove(u'\n'), before);

        const bool trusted = QByteArray(c.button) == "trustbutton";
        if (trusted) {
            // Exactly one box: the second run's success. The first run's certificate failure must
            // not raise an error box of its own.
            ASSERT_EQ(dialogs.shown.size(), 1);
            EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Information) << dialogs.lastText().toStdString();
            EXPECT_TRUE(dialogs.lastText().contains(
                QStringLiteral("(its certificate trusted by its SHA-256 fingerprint)")))
                << dialogs.lastText().toStdString();
        } else {
            EXPECT_TRUE(dialogs.shown.isEmpty()) << dialogs.lastText().toStdString();
        }
        // Cancelling with another fingerprint stored keeps that one; trusting replaces it with the
        // server's.
        const QString expected = trusted ? fingerprint : before;
        EXPECT_EQ(trustField->text(), expected);
        // Trusting reaches the settings object in memory at once, before Finish. The file is what
        // lags behind, as the comparison with extraBefore shows.
        EXPECT_EQ(settings.extra().text(key), expected);
        EXPECT_EQ(w.changed(), trusted);
        // Not written before the wizard is saved.
        EXPECT_EQ(dir.readFile(QString::fromLatin1(qp::ExtraSettings::FileName)), extraBefore);
        // Finish is pressed in the cancelled cases too: the wizard must still close, and the value
        // written must be the one from before.
        w.setCurrentPage(Tconfigform::OptionsPage);
        click(w, "finishbutton");
        EXPECT_FALSE(w.isVisible());
        qp::Settings stored(dir.path());
        ASSERT_TRUE(stored.load());
        EXPECT_EQ(stored.extra().text(key), expected);
    }
}

// A Cancel after trusting keeps the fingerprint out of the file.
TEST_F(WizardTestButtons, TrustIsNotWrittenWhenTheWizardIsCancelled)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    const WithoutTheStackAuthority untrusted;
    settings.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Trust List"));
    settings.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
    settings.setText(QStringLiteral("POP3hostedit.Text"), stack.host);
    // This goes through pop3sPort with popssl set, a different POP3 connection from the one in the
    // test above.
    settings.setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3sPort));
    settings.setChecked(QStringLiteral("popssl.Checked"), true);
    settings.setText(QStringLiteral("pop3usernameedit.Text"), stack.address(QStringLiteral("wizard-trust")));
    settings.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
    settings.setText(QStringLiteral("smtphostedit.Text"), stack.host);
    settings.setText(QStringLiteral("smtpfromaddress.Text"), stack.address(QStringLiteral("wizard-trust")));
    settings.setChecked(QStringLiteral("configcompleted.Checked"), true);
    ASSERT_TRUE(settings.save());
    Tconfigform w(settings);
    w.show();
    CertificateDialogDriver driver("trustbutton");
    click(w, "pop3testbutton");
    ASSERT_TRUE(driver.seen());
    // The fingerprint is already in the shared settings object here, so after Cancel the test has
    // to look at the file to see that it was not saved.
    EXPECT_EQ(settings.extra().text(qp::ExtraSettings::Pop3TrustedCertificate), stackFingerprint());
    // Set before the click, because the question is asked and answered while click() is still
    // running.
    dialogs.answers = {Dialogs::Answer::Yes}; // "will not be saved. Do you still wish to cancel?"
    click(w, "cancelbutton");
    EXPECT_FALSE(w.isVisible());
    qp::Settings stored(dir.path());
    ASSERT_TRUE(stored.load());
    // No fingerprint was stored before the wizard opened, so an empty value means that nothing was
    // added to the file.
    EXPECT_EQ(stored.extra().text(qp::ExtraSettings::Pop3TrustedCertificate), QString());
}
