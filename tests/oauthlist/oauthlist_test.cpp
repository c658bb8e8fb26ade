// A list whose mailbox takes only OAuth 2.0 tokens (the stack's token-only
// account), end to end: signed in once through the wizard's "Sign in…" (the
// test plays the browser), then `Quillpost /CHECKNOW` answers a Subscribe;
// an access token that expires during a check of many messages is renewed
// with no message failing; a revoked sign-in is one clear "sign in again"
// line, exit 1, and the messages stay on the server. No file of the program
// directory, log or trace holds a token in clear.
#include "engine/oauthsettings.h"
#include "store/secretbox.h"
#include "store/settings.h"
#include "support/authserver.h"
#include "support/mailstack.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "window/configwizard.h"
#include "window/signinfields.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QUuid>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <unistd.h>

namespace
{

using qp::Dialogs;
using qp::ExtraSettings;
using qptest::AuthServer;

// The -1 stands for a run that gave no exit code of its own, because the program did not start or
// crashed. It can't be mistaken for the 0 and 1 that the tests expect.
struct ProgramRun {
    int exitCode = -1;
    QString err;
};

// Each case gets its own program directory, while the server and the token-only mailbox are shared
// by all. The cases configure the program first, through the wizard or a terminal, then deliver
// requests with subscribe(), start the real program with run() and search what it wrote with
// expectNoTokenInClear().
class OAuthList : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Returning here leaves program empty, which is what ready() reports and the macro in each
        // test turns into a skip.
        if (!qptest::MailStack::get().available || !m_server.available() || m_server.tokenUser().isEmpty())
            return;
        m_server.control(QStringLiteral("reset"));
        // The program is copied into the test's directory because run() names no directory to it:
        // lying next to the files ties it to the settings that the wizard saves there.
        program = dir.file(QStringLiteral("Quillpost"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/Quillpost"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        dir.copyDatabase();
        // The token-only mailbox is not emptied (Dovecot still lists deleted
        // files until it looks again): what an earlier case left there is
        // answered by this case's check too.
        list = m_server.tokenUser();
    }

    bool ready() const { return !program.isEmpty(); }

    // The wizard's SecretBox, the program (through its environment) and the final search all use
    // this one key file. With different keys the program could not open the refresh token that the
    // wizard stored.
    QString keyFile() const { return dir.file(QStringLiteral("secret.key")); }

    // The wizard, filled in for the token-only mailbox and signed in through
    // its "Sign in…" with the test as the browser.
    void configureThroughTheWizard()
    {
        const auto &stack = qptest::MailStack::get();
        qp::SecretBox secrets(keyFile());
        qp::Settings settings(dir.path(), &secrets);
        // This stands before the wizard so that every message box from here on is recorded in
        // dialogs.shown. A real one would wait for a click that never comes.
        qptest::ScopedScriptedDialogs dialogs;
        qp::Tconfigform w(settings);
        w.FormShow();
        // An ASSERT in a lambda leaves only the lambda, so after a missing field the outer method
        // runs on. The callers wrap the whole method in ASSERT_NO_FATAL_FAILURE, which still stops
        // the test. The lambdas return nothing because ASSERT needs that.
        auto type = [&w](const char *name, const QString &text) {
            auto *edit = w.findChild<QLineEdit *>(QString::fromLatin1(name));
            ASSERT_NE(edit, nullptr) << name;
            edit->setText(text);
        };
        auto choose = [&w](const char *name, const QString &text) {
            auto *combo = w.findChild<QComboBox *>(QString::fromLatin1(name));
            ASSERT_NE(combo, nullptr) << name;
            // An editable box takes any text, but a fixed one can only be set by index. A text
            // that isn't in the list gives -1, which selects nothing, so a renamed choice shows up
            // as a failed sign-in further down.
            if (combo->isEditable())
                combo->setEditText(text);
            else
                combo->setCurrentIndex(combo->findText(text));
        };
        type("blognameedit", QStringLiteral("Token List"));
        type("blogauthoredit", QStringLiteral("Ann"));
        type("POP3hostedit", stack.host);
        type("pop3portedit", QString::number(stack.pop3Port));
        // The mailbox login has to use the account that the sign-in names. If this typed name were
        // used instead, the "Test" buttons below would fail.
        type("pop3usernameedit", QStringLiteral("typed-name-not-used"));
        type("smtphostedit", stack.host);
        type("smtpportedit", QString::number(stack.smtpPort));
        type("smtpfromaddress", list);
        choose("smtpauthenticationbox", QStringLiteral("Login"));
        choose("pop3signin", QStringLiteral("OAuth 2.0"));
        choose("pop3oauthprovider", QStringLiteral("Other"));
        type("pop3oauthauthorizeurl", m_server.url(QStringLiteral("/authorize")));
        type("pop3oauthtokenurl", m_server.url(QStringLiteral("/token")));
        type("pop3oauthdeviceurl", m_server.url(QStringLiteral("/device")));
        type("pop3oauthuserinfourl", m_server.url(QStringLiteral("/userinfo")));
        type("pop3oauthscopes", QStringLiteral("mail"));
        type("pop3oauthclientid", QStringLiteral("quillpost-test"));
        // A known text, planted so that expectNoTokenInClear() can look for it in the files and
        // check that the stored secret is protected.
        type("pop3oauthclientsecretedit", QStringLiteral("client-secret-in-clear"));
        choose("smtpsignin", QStringLiteral("OAuth 2.0"));
        // SMTP is to use POP3's sign-in by default. Were the box not ticked, the SMTP page would
        // need a sign-in of its own, which this method never fills in.
        ASSERT_TRUE(w.findChild<QCheckBox *>(QStringLiteral("smtpoauthsameaspop3"))->isChecked());

        auto *fields = w.findChild<qp::SignInFields *>(QStringLiteral("pop3signinfields"));
        ASSERT_NE(fields, nullptr);
        QUrl opened;
        // Kept outside the lambda so that the request outlives it: the opener returns before the
        // redirect has been answered, and destroying the reply would abort it.
        std::unique_ptr<QNetworkReply> visit;
        // Plays the user's browser: it asks the server for the redirect and visits it, where the
        // waiting sign-in picks up the code. Without a redirect it reports false, as for a browser
        // that could not be opened.
        fields->setBrowserOpener([&](const QUrl &address) {
            opened = address;
            const QUrl redirect = m_server.authorize(address);
            if (redirect.isEmpty())
                return false;
            visit = m_server.visit(redirect);
            return true;
        });
        fields->setBrowserWaitMs(15000);
        // The click returns only when the sign-in is over, so the checks can follow directly. An
        // empty list of dialogs means that no error was shown.
        w.findChild<QPushButton *>(QStringLiteral("pop3signinbutton"))->click();
        ASSERT_TRUE(dialogs.shown.isEmpty()) << dialogs.lastText().toStdString();
        EXPECT_TRUE(opened.toString().startsWith(m_server.url(QStringLiteral("/authorize"))));
        EXPECT_EQ(w.findChild<QLabel *>(QStringLiteral("pop3signedinlabel"))->text(),
                  QStringLiteral("Signed in as %1.").arg(list));

        // "Test" logs in with the token, on both pages.
        w.findChild<QPushButton *>(QStringLiteral("pop3testbutton"))->click();
        // The number of dialogs goes up by one with each "Test" button. The check is an ASSERT
        // because the next line reads the entry, which would be out of range if no dialog had
        // appeared.
        ASSERT_EQ(dialogs.shown.size(), 1);
        EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Information) << dialogs.lastText().toStdString();
        w.findChild<QPushButton *>(QStringLiteral("smtptestbutton"))->click();
        ASSERT_EQ(dialogs.shown.size(), 2);
        EXPECT_EQ(dialogs.shown[1].kind, Dialogs::Kind::Information) << dialogs.lastText().toStdString();
        EXPECT_TRUE(dialogs.lastText().contains(QStringLiteral("logged in")))
            << dialogs.lastText().toStdString();

        w.finishbuttonClick();
        // Still two dialogs: finishing must save without an error or a question.
        EXPECT_EQ(dialogs.shown.size(), 2) << dialogs.lastText().toStdString();
        EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("QPEXTRA.CFG"))));
    }

    // No display, and the test's key file.
    QProcessEnvironment environment() const
    {
        // Starts from the caller's environment and removes what could lead the program to a
        // display, so that it runs as it would from a scheduler on a machine without one.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("QUILLPOST_KEY_FILE"), keyFile());
        return env;
    }

    ProgramRun run(const QStringList &args)
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, args);
        if (!p.waitForStarted(10000))
            return {};
        // Closes the program's standard input, so that an unexpected question meets the end of
        // input instead of waiting for an answer.
        p.closeWriteChannel();
        p.waitForFinished(120000);
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                QString::fromLocal8Bit(p.readAllStandardError())};
    }

    // Subscribe requests from n new members; their addresses.
    QStringList subscribe(int n)
    {
        const auto &stack = qptest::MailStack::get();
        QStringList members;
        // The mailbox may still hold messages from earlier cases, so the wait below is for the old
        // count plus n. With 3 there before and n = 2, it waits for 5.
        const int before = int(stack.messages(list).size());
        // Eight hex digits, new on each call, go into the addresses and the Message-IDs. Members
        // left over from an earlier run therefore can't be confused with these, and every request
        // counts as a new message.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
        for (int i = 0; i < n; ++i) {
            const QString member = stack.address(QStringLiteral("oa-%1-%2").arg(tag).arg(i));
            const QByteArray raw = "From: " + member.toUtf8() + "\r\nTo: " + list.toUtf8() +
                                   "\r\nSubject: Subscribe\r\nMessage-ID: <oa-" + tag.toUtf8() + '-' +
                                   QByteArray::number(i) + "@test.example>\r\n\r\nhello\r\n";
            QString error;
            // EXPECT and not ASSERT, because this method returns a value and ASSERT can only be
            // used where nothing is returned.
            EXPECT_TRUE(stack.deliver(list, raw, member, &error)) << error.toStdString();
            members << member;
        }
        stack.waitForMessages(list, before + n);
        return members;
    }

    // The refresh token as stored, opened; and every file of the program
    // directory checked for it and for any access token the log could name.
    void expectNoTokenInClear(bool withClientSecret = true)
    {
        qp::SecretBox secrets(keyFile());
        // Reads the settings anew from the disk, so the checks see what was saved and not what
        // some object still holds in memory.
        qp::Settings settings(dir.path(), &secrets);
        ASSERT_TRUE(settings.load());
        const QString stored = settings.extra().text(ExtraSettings::Pop3OAuthRefreshToken);
        ASSERT_TRUE(stored.startsWith(QLatin1String("qpenc1:"))) << stored.toStdString();
        QString refresh;
        // The token is opened here because the search below needs its clear text. That it can be
        // opened also shows that the file and the key still belong together after the program has
        // run.
        ASSERT_TRUE(secrets.unprotect(stored, &refresh));
        const QString secret = settings.extra().text(ExtraSettings::Pop3OAuthClientSecret);
        // The terminal case gives no client secret, so there is none to be stored protected and it
        // passes false.
        if (withClientSecret) {
            EXPECT_TRUE(secret.startsWith(QLatin1String("qpenc1:")));
        }
        QDirIterator files(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile f(files.next());
            // The copied program lies in the same directory but is not something it wrote, so it
            // is left out of the search.
            if (f.fileName() == program || !f.open(QIODevice::ReadOnly))
                continue;
            const QByteArray bytes = f.readAll();
            EXPECT_FALSE(bytes.contains(refresh.toLatin1())) << f.fileName().toStdString();
            EXPECT_FALSE(bytes.contains("client-secret-in-clear")) << f.fileName().toStdString();
            // The server's access tokens all begin so (tests/mailstack/authserver.py),
            // and an XOAUTH2 or OAUTHBEARER string in base64 so.
            static const QRegularExpression accessToken(QStringLiteral("at-[A-Za-z0-9_-]{16,}"));
            // Latin-1 turns every byte into one character, so binary files can be searched as
            // well. The minimum of 16 characters after the prefix keeps ordinary words containing
            // "at-" from counting as tokens.
            EXPECT_FALSE(accessToken.match(QString::fromLatin1(bytes)).hasMatch())
                << f.fileName().toStdString();
            EXPECT_FALSE(bytes.contains("dXNlcj") || bytes.contains("bixhPQ")) << f.fileName().toStdString();
        }
    }

    qptest::TestDir dir;
    AuthServer m_server;
    QString program, list;
};

// Like GTEST_SKIP itself, this works only in the body of a test, as it has to return from there.
// It goes before any other step because an unprepared fixture has no program to run.
#define QP_REQUIRE_TOKEN_STACK()                                                                             \
    QP_REQUIRE_MAILSTACK();                                                                                  \
    if (!ready())                                                                                            \
    GTEST_SKIP() << "the mail stack has no authorization server or token-only account"

TEST_F(OAuthList, SignedInThroughTheWizardTheListAnswersSubscribe)
{
    QP_REQUIRE_TOKEN_STACK();
    ASSERT_NO_FATAL_FAILURE(configureThroughTheWizard());
    const QStringList members = subscribe(1);
    // The program is a separate process that knows only what the wizard saved, so a reply proves
    // that the stored sign-in is complete for both servers: POP3 to fetch the request and SMTP to
    // answer it.
    const ProgramRun r = run({QStringLiteral("/CHECKNOW")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("SMTP: Message Sent"))) << r.err.toStdString();
    // The exit code and the log are the program's own word. This looks in the member's mailbox for
    // the reply itself.
    EXPECT_EQ(qptest::MailStack::get().waitForMessages(members[0], 1).size(), 1);
    expectNoTokenInClear();
}

TEST_F(OAuthList, TokenExpiringDuringALongCheckIsRenewedWithoutAFailedMessage)
{
    QP_REQUIRE_TOKEN_STACK();
    ASSERT_NO_FATAL_FAILURE(configureThroughTheWizard());
    // Every access token lives two seconds: the check's logins outlive theirs.
    m_server.control(QStringLiteral("settings?access_lifetime=2"));
    // With 25 requests the check makes enough logins to go past the two seconds. The lifetime is
    // set only after the wizard has finished, so the sign-in and its connection tests are not
    // affected by it.
    const QStringList members = subscribe(25);
    const ProgramRun r = run({QStringLiteral("/CHECKNOW")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    // Stricter than the exit code: a login that failed and was then repeated with success would
    // still leave an ERROR line.
    EXPECT_FALSE(r.err.contains(QStringLiteral("ERROR"))) << r.err.toStdString();
    // Each member is checked alone, so that one missing reply is named and a double reply to
    // another can't make up for it.
    for (const QString &member : members)
        EXPECT_EQ(qptest::MailStack::get().waitForMessages(member, 1).size(), 1) << member.toStdString();
    expectNoTokenInClear();
}

TEST_F(OAuthList, RevokedSignInSaysSignInAgainAndLosesNothing)
{
    QP_REQUIRE_TOKEN_STACK();
    ASSERT_NO_FATAL_FAILURE(configureThroughTheWizard());
    const QStringList members = subscribe(2);
    // Counted after the requests have arrived and before the check runs, and it includes anything
    // left by earlier cases. The same number afterwards means that nothing was taken or deleted.
    const qsizetype waiting = qptest::MailStack::get().messages(list).size();
    // The sign-in has to exist before it can be revoked: the settings still hold a refresh token,
    // but the server no longer accepts it.
    m_server.control(QStringLiteral("revoke?all=1"));
    const ProgramRun r = run({QStringLiteral("/CHECKNOW")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    const QString line =
        QStringLiteral("ERROR: POP3 server %1, Other (127.0.0.1): ").arg(qptest::MailStack::get().host);
    EXPECT_TRUE(r.err.contains(line)) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("invalid_grant"))) << r.err.toStdString();
    // The newline is part of the text looked for, so the advice has to be the last thing on its
    // line.
    EXPECT_TRUE(r.err.contains(QStringLiteral("; sign in again\n"))) << r.err.toStdString();
    EXPECT_EQ(qptest::MailStack::get().messages(list).size(), waiting) << "the requests stay on the server";
    for (const QString &member : members)
        EXPECT_TRUE(qptest::MailStack::get().messages(member).isEmpty());
    // This also requires a protected refresh token to be stored still, so a refusal by the server
    // must not wipe or damage the settings.
    expectNoTokenInClear();

    // Signed in again, the check answers what waited (and leaves the shared
    // mailbox empty for the next case).
    m_server.control(QStringLiteral("reset"));
    // Goes through the wizard again in the same directory, over the settings already there, as a
    // user would after reading the message. The new refresh token replaces the revoked one.
    ASSERT_NO_FATAL_FAILURE(configureThroughTheWizard());
    const ProgramRun again = run({QStringLiteral("/CHECKNOW")});
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    for (const QString &member : members)
        EXPECT_EQ(qptest::MailStack::get().waitForMessages(member, 1).size(), 1) << member.toStdString();
}

// `/CONFIGURE` in a terminal: the device flow (the address and the code
// printed, the code approved at the provider while the program polls), then
// the connection tests log in with the token and `/CHECKNOW` answers a
// Subscribe.
TEST_F(OAuthList, ConfiguredInATerminalThroughTheDeviceFlowTheListAnswersSubscribe)
{
    QP_REQUIRE_TOKEN_STACK();
    const auto &stack = qptest::MailStack::get();
    // Shortens the pause between the program's polls to one second, so that the approval below is
    // noticed quickly.
    m_server.control(QStringLiteral("settings?device_interval=1"));
    // The program is to see a real terminal, so the test opens a pseudo-terminal and keeps the
    // master side, where it reads the screen and types. O_NOCTTY keeps it from becoming the test's
    // own controlling terminal.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // Both calls are needed before the other side can be opened by its name, which happens when
    // the process starts.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // ptsname may return a static buffer, so the name is copied at once.
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));
    QProcess p;
    p.setProcessEnvironment(environment());
    p.setStandardInputFile(terminal);
    p.setStandardOutputFile(terminal);
    p.start(program, {QStringLiteral("/CONFIGURE")});
    ASSERT_TRUE(p.waitForStarted());

    // The answer to each question, by a piece of its prompt; Enter for the rest.
    const QList<QPair<QString, QString>> answers = {
        {QStringLiteral("Blog Name"), QStringLiteral("Token List")},
        {QStringLiteral("Blog Author"), QStringLiteral("Ann")},
        {QStringLiteral("POP3 Host"), stack.host},
        {QStringLiteral("POP3 Port"), QString::number(stack.pop3Port)},
        {QStringLiteral("POP3 sign-in"), QStringLiteral("OAuth 2.0")},
        {QStringLiteral("Provider"), QStringLiteral("Other")},
        {QStringLiteral("Authorization URL"), m_server.url(QStringLiteral("/authorize"))},
        {QStringLiteral("Token URL"), m_server.url(QStringLiteral("/token"))},
        {QStringLiteral("Device authorization URL"), m_server.url(QStringLiteral("/device"))},
        {QStringLiteral("Userinfo URL"), m_server.url(QStringLiteral("/userinfo"))},
        {QStringLiteral("Scopes"), QStringLiteral("mail")},
        {QStringLiteral("Client ID"), QStringLiteral("quillpost-test")},
        {QStringLiteral("Sign in now"), QStringLiteral("y")},
        {QStringLiteral("SMTP Host"), stack.host},
        {QStringLiteral("SMTP Port"), QString::number(stack.smtpPort)},
        {QStringLiteral("SMTP Authentication"), QStringLiteral("Login")},
        {QStringLiteral("From Address"), list},
        {QStringLiteral("SMTP sign-in"), QStringLiteral("OAuth 2.0")},
        {QStringLiteral("Same sign-in as POP3"), QStringLiteral("y")},
        {QStringLiteral("Save anyway"), QStringLiteral("y")},
    };
    // The line end is part of the pattern so that a code only half read can't match: \S+ alone
    // would accept its first characters. The \r is there because a terminal sends a newline as
    // \r\n.
    static const QRegularExpression codeLine(QStringLiteral("open (\\S+) and enter the code (\\S+)\\r?\\n"));
    // screen keeps everything for the checks at the end. pending holds only what came since the
    // last answer, so that a question is answered once.
    QByteArray screen, pending;
    bool approved = false;
    QElapsedTimer t;
    t.start();
    // Runs until the program ends or 90 seconds have passed, so an unexpected question can't hang
    // the test. Each round reads what has come, approves the device code once and answers a
    // waiting prompt.
    while (t.elapsed() < 90000 && p.state() != QProcess::NotRunning) {
        pollfd pfd{master, POLLIN, 0};
        // Waits at most 200 ms, so the loop gets round to the time limit and the state of the
        // process even while the program is silent.
        if (::poll(&pfd, 1, 200) > 0 && (pfd.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            screen.append(buffer, n);
            pending.append(buffer, n);
        }
        // Matches against all of pending, not just the last read, because the line may arrive in
        // pieces.
        const QRegularExpressionMatch code = codeLine.match(QString::fromLocal8Bit(pending));
        // The line stays in pending until the next prompt, so without the flag the code would be
        // approved again in every round.
        if (!approved && code.hasMatch()) {
            EXPECT_EQ(code.captured(1), m_server.url(QStringLiteral("/activate")));
            m_server.control(QStringLiteral("approve?user_code=") + code.captured(2));
            approved = true;
        }
        // A prompt is known by its ending, since it waits on an unfinished line. Text ending in
        // any other way is still on its way or needs no answer.
        if (pending.endsWith(": ")) {
            QString answer;
            // Only the last line counts, because output before it could contain the words of
            // another question. Without a newline lastIndexOf gives -1, and adding 1 takes the
            // text from its start.
            const QString prompt = QString::fromLocal8Bit(pending.mid(pending.lastIndexOf('\n') + 1));
            // There is no break, so the last matching entry wins. The comparison minds upper and
            // lower case, which keeps "Authorization URL" from matching the prompt "Device
            // authorization URL". No match leaves the answer empty, and a bare Enter is sent.
            for (const auto &a : answers)
                if (prompt.contains(a.first))
                    answer = a.second;
            // A carriage return is what the Enter key sends on a terminal.
            const QByteArray line = answer.toLocal8Bit() + '\r';
            [[maybe_unused]] const ssize_t w = ::write(master, line.constData(), size_t(line.size()));
            // Without this the old prompt would still end pending in the next round and be
            // answered a second time.
            pending.clear();
        }
        // No event loop runs here, so QProcess has to be given the chance to notice the end of the
        // program. Otherwise state() would stay at running until the time limit.
        p.waitForFinished(0);
    }
    p.waitForFinished(10000);
    ::close(master);
    // Takes out the terminal's carriage returns, so that the texts are compared, and printed on
    // failure, as plain lines.
    screen.replace('\r', "");
    EXPECT_TRUE(approved) << screen.toStdString();
    EXPECT_TRUE(screen.contains(QStringLiteral("Signed in as %1.").arg(list).toUtf8()))
        << screen.toStdString();
    EXPECT_TRUE(screen.contains("Saved the configuration to")) << screen.toStdString();
    // The questions include "Save anyway", which is answered with yes, so a failed connection test
    // would not stop the saving. Looking for FAILED is what catches it.
    EXPECT_FALSE(screen.contains("FAILED")) << screen.toStdString();

    const QStringList members = subscribe(1);
    const ProgramRun r = run({QStringLiteral("/CHECKNOW")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(stack.waitForMessages(members[0], 1).size(), 1);
    // The questions were answered without a client secret, so only the refresh token is required
    // to be stored protected.
    expectNoTokenInClear(false);
}
} // namespace

namespace
{

// The POP3 and SMTP pages with their sign-in fields, for a look at how they
// fit (100 % and 150 %): run on purpose under Xvfb with
// --gtest_also_run_disabled_tests --gtest_filter='*SignInPages*'; writes
// $QP_SHOT_DIR/signin-<page>.png and prints the wizard's size and the screen's.
TEST(OAuthListPages, DISABLED_SignInPagesFitTheScreen)
{
    // Nothing is checked here: the pictures and the printed sizes are for the eye. The settings
    // have no SecretBox because no secret is stored.
    qptest::TestDir dir;
    qp::Settings settings(dir.path());
    qp::Tconfigform w(settings);
    w.show();
    for (const char *name : {"pop3signin", "smtpsignin"}) {
        auto *combo = w.findChild<QComboBox *>(QString::fromLatin1(name));
        combo->setCurrentIndex(1);
    }
    w.findChild<QComboBox *>(QStringLiteral("pop3oauthprovider"))->setCurrentIndex(2);
    // Ticked, SMTP would take over POP3's sign-in. The box is cleared and a provider chosen so
    // that the SMTP page is shown with a sign-in of its own.
    w.findChild<QCheckBox *>(QStringLiteral("smtpoauthsameaspop3"))->setChecked(false);
    w.findChild<QComboBox *>(QStringLiteral("smtpoauthprovider"))->setCurrentIndex(1);
    const QString out = qEnvironmentVariable("QP_SHOT_DIR", QStringLiteral("/tmp"));
    for (int page : {2, 3}) {
        w.setCurrentPage(page);
        // Showing another page can set off layout and paint events that post further events, so
        // one pass may not be enough before the picture is taken.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        // The page number goes into the name, so the two rounds write signin-2.png and
        // signin-3.png.
        w.grab().save(QStringLiteral("%1/signin-%2.png").arg(out).arg(page));
        const QRect screen = w.screen()->availableGeometry();
        std::printf("page %d: wizard %dx%d (hint %dx%d), screen %dx%d\n", page, w.width(), w.height(),
                    w.sizeHint().width(), w.sizeHint().height(), screen.width(), screen.height());
    }
}

} // namespace
