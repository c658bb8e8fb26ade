// The wizard's "Test" buttons on the POP3 and SMTP pages: the connection test
// with the values as they stand in the fields, its result in a box (an error
// box for a failure, with the server and the reason), and the pages' word on
// which port takes which kind of TLS.
#include "store/settings.h"
#include "support/mailstack.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"
#include "window/configwizard.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <gtest/gtest.h>

namespace
{

using qp::Dialogs;
using qp::Tconfigform;

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

class WizardTestButtons : public ::testing::Test
{
protected:
    WizardTestButtons() : settings(dir.path()) {}
    void type(Tconfigform &w, const char *name, const QString &text)
    {
        w.findChild<QLineEdit *>(QString::fromLatin1(name))->setText(text);
    }
    void click(Tconfigform &w, const char *name)
    {
        auto *button = w.findChild<QPushButton *>(QString::fromLatin1(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }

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
        EXPECT_EQ(label->text(),
                  Tconfigform::portNote(QByteArray(note).startsWith("pop3") ? Tconfigform::Pop3Page
                                                                            : Tconfigform::SmtpPage));
    }
    EXPECT_TRUE(Tconfigform::portNote(Tconfigform::Pop3Page).contains(QStringLiteral("995")));
    EXPECT_TRUE(Tconfigform::portNote(Tconfigform::Pop3Page).contains(QStringLiteral("110")));
    EXPECT_TRUE(Tconfigform::portNote(Tconfigform::SmtpPage).contains(QStringLiteral("465")));
    EXPECT_TRUE(Tconfigform::portNote(Tconfigform::SmtpPage).contains(QStringLiteral("587")));
    EXPECT_TRUE(Tconfigform::portNote(Tconfigform::BasicPage).isEmpty());
}

TEST_F(WizardTestButtons, FailedTestShowsTheServerAndTheReasonAsAnError)
{
    Tconfigform w(settings);
    const QString port = QString::number(closedPort());
    type(w, "POP3hostedit", QStringLiteral("127.0.0.1"));
    type(w, "pop3portedit", port);
    click(w, "pop3testbutton");
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Error);
    EXPECT_TRUE(
        dialogs.lastText().startsWith(QStringLiteral("POP3: 127.0.0.1:") + port + QStringLiteral(": ")))
        << dialogs.lastText().toStdString();

    type(w, "smtphostedit", QStringLiteral("127.0.0.1"));
    type(w, "smtpportedit", QStringLiteral("smtp"));
    click(w, "smtptestbutton");
    ASSERT_EQ(dialogs.shown.size(), 2);
    EXPECT_EQ(dialogs.shown[1].kind, Dialogs::Kind::Error);
    EXPECT_EQ(dialogs.lastText(), QStringLiteral("SMTP: 'smtp' is not a valid port number"));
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
    EXPECT_TRUE(dialogs.lastText().contains(QStringLiteral("upgraded to TLS with STLS")))
        << dialogs.lastText().toStdString();

    type(w, "smtphostedit", stack.host);
    type(w, "smtpportedit", QString::number(stack.smtpPort));
    type(w, "smtpusernameedit", account);
    type(w, "smtppasswordedit", stack.password);
    w.findChild<QComboBox *>(QStringLiteral("smtpauthenticationbox"))->setEditText(QStringLiteral("Login"));
    click(w, "smtptestbutton");
    ASSERT_EQ(dialogs.shown.size(), 2);
    EXPECT_EQ(dialogs.shown[1].kind, Dialogs::Kind::Information) << dialogs.lastText().toStdString();
    EXPECT_TRUE(dialogs.lastText().contains(QStringLiteral("upgraded to TLS with STARTTLS; logged in")))
        << dialogs.lastText().toStdString();

    // A wrong password is the server's refusal, shown as an error.
    type(w, "pop3passwordedit", QStringLiteral("wrong"));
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
    ASSERT_TRUE(settings.save());
    const auto storedPassword = [&] {
        qp::Settings stored(dir.path());
        EXPECT_TRUE(stored.load());
        return stored.text(QStringLiteral("pop3passwordedit.Text"));
    };

    struct Case {
        const char *name;
        QString typed;                  // null: the field is left alone
        QList<Dialogs::Answer> answers; // to the question, when one is asked
        bool asked;
        bool closed;
    };
    const QList<Case> cases = {
        {"wrong password, No", QStringLiteral("wrong"), {Dialogs::Answer::No}, true, false},
        {"wrong password, Yes", QStringLiteral("wrong"), {Dialogs::Answer::Yes}, true, true},
        {"right password", stack.password, {}, false, true},
        {"password untouched", QString(), {}, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        dialogs.answers = c.answers;
        const QString before = storedPassword();
        Tconfigform w(settings);
        w.show();
        if (!c.typed.isNull())
            type(w, "pop3passwordedit", c.typed);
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
            EXPECT_EQ(storedPassword(), c.typed.isNull() ? before : c.typed);
        } else {
            EXPECT_EQ(w.currentPage(), int(Tconfigform::Pop3Page));
            EXPECT_EQ(storedPassword(), before);
            w.hide();
        }
        // The next case starts from the right password again.
        settings.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
        ASSERT_TRUE(settings.save());
    }
}
