// A first run on a machine without a display, with the program as a real
// process in a temporary program directory: the modes that need no window
// (--help, --version), a windowed start refused in one line, the terminal
// configuration in a terminal (a pseudo-terminal here) and from key=value
// lines (then a Subscribe answered by /CHECKNOW through the upgraded plain
// ports), its bad lines reported by number, and /HEADLESS warning when the
// automation is off.
#include "common/version.h"
#include "store/extrasettings.h"
#include "store/secretbox.h"
#include "store/settings.h"
#include "support/mailstack.h"
#include "support/qtapp.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QUuid>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{

// QCoreApplication is the Qt application class without a GUI, so the test process itself can run
// on a machine with no display, just like the program it starts.
QP_TEST_APPLICATION(QCoreApplication);

// A loopback port nothing listens on.
quint16 closedPortForTestsImpl()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. The server is a local object, so it stops listening
    // on return and the caller is left with a number that has no listener behind it.
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// What one finished process left behind. The -1 is also what run() hands back when the program
// does not start or crashes, so a test that expects 0 or 2 fails in both cases.
struct Result {
    int exitCode = -1;
    QString out, err;
};

// GoogleTest builds a new fixture object for each test, so each one gets its own program directory
// and its own copy of the program. Files left by one test cannot satisfy or spoil the checks of
// another.
class FirstRun : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The program runs as a copy inside the temporary directory because the tests look for
        // QP.CFG and qpl.log beside it. Started from its build directory, it would not have this
        // empty program directory to itself.
        program = dir.file(QStringLiteral("Quillpost"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/Quillpost"), program));
        // Sets the owner's bits explicitly, so that starting the copy does not depend on the mode
        // that came with the source file.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // No display of any kind, as on a server.
    static QProcessEnvironment noDisplay()
    {
        // Begins with the full environment and takes out just the display names, so that the rest
        // of what the process inherits stays as it is for the test itself.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QString::fromLatin1(name));
        return env;
    }

    // Runs the program to its end with the input on a pipe, not a terminal; /CONFIGURE then reads
    // key=value lines instead of asking questions. The tests that need a terminal, or a process
    // that keeps running, drive QProcess themselves.
    Result run(const QStringList &args, const QByteArray &input = QByteArray(), int timeoutMs = 60000)
    {
        QProcess p;
        p.setProcessEnvironment(noDisplay());
        p.start(program, args);
        if (!p.waitForStarted(10000))
            return {};
        p.write(input);
        // Closing the channel gives the program end of input once the written bytes are through.
        // Without it a reader of standard input would go on waiting for more lines. With the
        // default empty input the end comes at once.
        p.closeWriteChannel();
        p.waitForFinished(timeoutMs);
        // The exit code has a meaning only after a normal exit, so a crash is reported as -1
        // instead. Both streams are decoded with the local 8-bit encoding.
        return Result{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                      QString::fromLocal8Bit(p.readAllStandardOutput()),
                      QString::fromLocal8Bit(p.readAllStandardError())};
    }

    // A complete configuration against the mail stack's plain ports, as lines.
    QByteArray stackLines(bool automation)
    {
        // Besides returning the lines, this fills in list and member, so a test has to call it
        // before it uses either address.
        const auto &stack = qptest::MailStack::get();
        // Ten hex digits of a fresh UUID keep the two addresses apart from those of other runs on
        // the same mail stack. The later checks count messages per address, and an address used
        // twice would upset the count.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
        list = stack.address(QStringLiteral("fr-list-") + tag);
        member = stack.address(QStringLiteral("fr-member-") + tag);
        // The lines mix in the forms the reader has to accept: a comment, a blank line, a key in
        // capitals, a line ending in a carriage return and a key that belongs to the extra
        // settings. One successful run therefore covers them all.
        const QStringList lines = {
            QStringLiteral("# the list"),
            QStringLiteral("blognameedit.Text=First Run List"),
            QStringLiteral("blogauthoredit.Text=Ann"),
            QStringLiteral(""),
            QStringLiteral("POP3hostedit.Text=") + stack.host,
            QStringLiteral("pop3portedit.Text=%1").arg(stack.pop3Port),
            QStringLiteral("pop3usernameedit.Text=") + list,
            QStringLiteral("pop3passwordedit.Text=") + stack.password,
            QStringLiteral("smtphostedit.Text=") + stack.host,
            QStringLiteral("SMTPPORTEDIT.TEXT=%1").arg(stack.smtpPort), // keys in any case
            QStringLiteral("smtpauthenticationbox.Text=login"),
            QStringLiteral("smtpusernameedit.Text=") + list,
            QStringLiteral("smtppasswordedit.Text=") + stack.password,
            QStringLiteral("smtpfromaddress.Text=") + list,
            QStringLiteral("defaultmodeedit.Text=Text only"),
            QStringLiteral("automatedmailcheck.Checked=%1").arg(automation ? "True" : "False"),
            QStringLiteral("runonstartup.Checked=False\r"), // a CRLF line
            QStringLiteral("BounceLimit=4"),                // a setting beyond QP.CFG
        };
        return lines.join(u'\n').toUtf8() + '\n';
    }

    qptest::TestDir dir{true};
    QString program, list, member;
};

// Each spelling of the help option must exit with 0, list the modes on standard output and leave
// standard error empty. The upper-case /HELP shows that the case of the option does not matter.
TEST_F(FirstRun, HelpAndVersionNeedNoDisplay)
{
    for (const char *arg : {"--help", "-h", "/?", "/help", "/HELP"}) {
        SCOPED_TRACE(arg);
        const Result r = run({QString::fromLatin1(arg)});
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        for (const char *mode :
             {"/HEADLESS", "/CHECKNOW", "/BROADCASTDUE", "/CONFIGURE", "/VERSION", "SILENT"})
            EXPECT_TRUE(r.out.contains(QString::fromLatin1(mode))) << mode;
        EXPECT_TRUE(r.err.isEmpty()) << r.err.toStdString();
    }
    const Result version = run({QStringLiteral("/VERSION")});
    const Result dashed = run({QStringLiteral("--version")});
    EXPECT_EQ(dashed.exitCode, 0);
    // Both version spellings must print the same text, so the check on the next line covers the
    // two of them. The expected text is joined with QP_VERSION_TEXT at compile time and follows
    // the version without an edit here.
    EXPECT_EQ(dashed.out, version.out);
    EXPECT_EQ(dashed.out.trimmed(), QStringLiteral("Quillpost " QP_VERSION_TEXT));
}

TEST_F(FirstRun, WindowedStartWithoutDisplayEndsWithStatus2AndOneLine)
{
    for (const QStringList &args :
         {QStringList{}, QStringList{QStringLiteral("silent")}, QStringList{QStringLiteral("/DEBUG")}}) {
        SCOPED_TRACE(args.join(u' ').toStdString());
        const Result r = run(args);
        EXPECT_EQ(r.exitCode, 2) << r.err.toStdString();
        // Trimming removes the final line break, so a line break that is still found inside the
        // text means that a second line was printed.
        const QString line = r.err.trimmed();
        EXPECT_FALSE(line.isEmpty());
        EXPECT_FALSE(line.contains(u'\n')) << r.err.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("/HEADLESS"))) << r.err.toStdString();
        EXPECT_TRUE(line.contains(QStringLiteral("DISPLAY"))) << r.err.toStdString();
    }
    // Refused before anything was started: no log, no settings.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("qpl.log"))));
    // The three starts share one directory, so checking once after the loop covers them all: a
    // file written by the first start would still be there.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("QP.CFG"))));
}

// Without a configuration the window-free modes say how to make one.
TEST_F(FirstRun, HeadlessWithoutConfigurationNamesConfigure)
{
    // The fixture directory holds no QP.CFG at this point. Both modes must end with status 2 and
    // name the command that creates one, instead of waiting or starting with empty settings.
    for (const char *mode : {"/HEADLESS", "/CHECKNOW"}) {
        SCOPED_TRACE(mode);
        const Result r = run({QString::fromLatin1(mode)});
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_TRUE(r.err.contains(QStringLiteral("Quillpost /CONFIGURE"))) << r.err.toStdString();
    }
}

TEST_F(FirstRun, ConfigureFromLinesThenCheckNowAnswersSubscribe)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    // The automation is switched off in these lines, so the answer at the end of the test comes
    // from the single check that /CHECKNOW makes and not from a timed one.
    const Result configured = run({QStringLiteral("/CONFIGURE")}, stackLines(false));
    ASSERT_EQ(configured.exitCode, 0) << configured.out.toStdString() << configured.err.toStdString();
    EXPECT_TRUE(configured.out.contains(QStringLiteral("Saved the configuration to")));
    // The connection test at the end, through the upgraded plain ports.
    EXPECT_TRUE(configured.out.contains(QStringLiteral("upgraded to TLS with STLS")))
        << configured.out.toStdString();
    EXPECT_TRUE(configured.out.contains(QStringLiteral("upgraded to TLS with STARTTLS; logged in")))
        << configured.out.toStdString();

    // Saved as the wizard saves: the settings read back, the passwords protected.
    qp::Settings saved(dir.path());
    ASSERT_TRUE(saved.load());
    // This key was not among the lines sent, so a true value here shows that the program sets it
    // itself when the configuration is saved.
    EXPECT_TRUE(saved.checked(QStringLiteral("configcompleted.Checked")));
    // The line was sent as SMTPPORTEDIT.TEXT and is read back under the lower-case name, which
    // proves that the key was matched without regard to case.
    EXPECT_EQ(saved.text(QStringLiteral("smtpportedit.Text")), QString::number(stack.smtpPort));
    EXPECT_EQ(saved.text(QStringLiteral("defaultmodeedit.Text")), QStringLiteral("Text only"));
    // This line ended in a carriage return. Had it stayed part of the value, the text would have
    // been "False\r" and not a plain False.
    EXPECT_FALSE(saved.checked(QStringLiteral("runonstartup.Checked")));
    EXPECT_EQ(saved.extra().number(qp::ExtraSettings::BounceLimit), 4);
    // Reads the raw file, since the Settings object could return the clear password after
    // decrypting it. The search is for the password as a whole quoted value, so the same letters
    // inside a longer value do not count.
    const QByteArray cfg = dir.readFile(QStringLiteral("QP.CFG"));
    EXPECT_FALSE(cfg.contains("value=\"" + stack.password.toUtf8() + "\"")) << cfg.toStdString();

    // A minimal mail with CRLF line ends; the empty line closes the headers. The sender is the
    // member, whose mailbox is where the answer is expected, and the Message-ID is new on each
    // run.
    const QByteArray raw = "From: " + member.toUtf8() + "\r\nTo: " + list.toUtf8() +
                           "\r\nSubject: Subscribe\r\nMessage-ID: <fr-sub-" +
                           QUuid::createUuid().toByteArray(QUuid::Id128) + "@test.example>\r\n\r\nhello\r\n";
    QString error;
    ASSERT_TRUE(stack.deliver(list, raw, member, &error)) << error.toStdString();
    // /CHECKNOW is run once, so the request has to be in the list's mailbox before the program
    // starts. Without this wait the check could find nothing to answer.
    stack.waitForMessages(list, 1);
    const Result r = run({QStringLiteral("/CHECKNOW")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("SMTP: Message Sent"))) << r.err.toStdString();
    EXPECT_EQ(stack.waitForMessages(member, 1).size(), 1);
}

// One rejected input. The name becomes part of the test name, so it must be unique among the cases
// and hold only characters that GoogleTest accepts there. The expected text is searched for as a
// part of standard error, so it may stop before the end of the message.
struct BadLinesCase {
    const char *name;
    const char *lines;
    const char *expected; // in standard error
};

class FirstRunBadLines : public FirstRun, public ::testing::WithParamInterface<BadLinesCase>
{
};

// The first bad line is named by number with the reason; nothing is saved.
TEST_P(FirstRunBadLines, AreReportedAndNothingIsSaved)
{
    const BadLinesCase &c = GetParam();
    const Result r = run({QStringLiteral("/CONFIGURE")}, QByteArray(c.lines));
    EXPECT_EQ(r.exitCode, 2) << r.out.toStdString();
    EXPECT_TRUE(r.err.contains(QString::fromUtf8(c.expected))) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Nothing was saved."))) << r.err.toStdString();
    // Several cases carry this word as a value, on the bad line itself or on a good line before
    // it. The message must name the line and the key without repeating what was typed, as the
    // value may be a password.
    EXPECT_FALSE(r.err.contains(QStringLiteral("hunter2"))) << "a value was echoed";
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("QP.CFG"))));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstRunBadLines,
    ::testing::Values(
        BadLinesCase{"NoEqualsSign", "blognameedit.Text=List\n\n# note\nblogauthoredit.Text Ann\n",
                     "Line 4: expected key=value"},
        BadLinesCase{"UnknownKey", "blognameedit.Text=List\npop3password=hunter2\n",
                     "Line 2: \"pop3password\" is not a key of QP.CFG"},
        BadLinesCase{"NotABoolean", "popssl.Checked=perhaps\n",
                     "Line 1: popssl.Checked: expected True or False"},
        BadLinesCase{"NumberOutOfRange", "maxrepeats.Value=11\n",
                     "Line 1: maxrepeats.Value: expected a number from 3 to 10"},
        BadLinesCase{"NotANumber", "Seconds.Value=ten\n", "Line 1: Seconds.Value: expected a whole number"},
        BadLinesCase{"UnsupportedAuthentication", "smtpauthenticationbox.Text=CRAM-MD5\n",
                     "Line 1: smtpauthenticationbox.Text: Error: Not a supported authentication type."},
        BadLinesCase{"LevelOutsideTheList", "newuserleveledit.Text=11\n",
                     "Line 1: newuserleveledit.Text: expected one of: 1, 2"},
        BadLinesCase{"ExtraSettingOutOfRange", "bouncelimit=-1\n",
                     "Line 1: bouncelimit: expected a number from"},
        BadLinesCase{"ExtraFlagNotABoolean", "confirmsubscribe=maybe\n",
                     "Line 1: confirmsubscribe: expected True or False"},
        BadLinesCase{"PortNotANumber", "pop3passwordedit.Text=hunter2\npop3portedit.Text=pop\n",
                     "Line 2: pop3portedit.Text: expected a port number"},
        BadLinesCase{"TrustedCertificateNotAFingerprint", "smtptrustedcertificate=AB:CD:hunter2\n",
                     "Line 1: smtptrustedcertificate: expected a SHA-256 fingerprint"},
        // The wizard's closing checks, in their order, after every line was good.
        BadLinesCase{"EmptyBlogName", "blogauthoredit.Text=Ann\n", "The blog name cannot be blank"},
        BadLinesCase{"NoFromAddress",
                     "blognameedit.Text=List\nblogauthoredit.Text=Ann\nPOP3hostedit.Text=h\n"
                     "smtphostedit.Text=h\n",
                     "You must supply a from address."}),
    [](const ::testing::TestParamInfo<BadLinesCase> &info) { return std::string(info.param.name); });

// The questions in a terminal: page by page, the field checks and the
// closing checks asking again, the password never echoed, the failed
// connection test answered with "save anyway".
TEST_F(FirstRun, ConfigureInATerminalAsksThePagesAndHidesThePasswords)
{
    // The test holds the master side and plays the person at the keyboard; the program gets the
    // other side. O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the
    // test process.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    // Granting and unlocking must both come before the other side is opened, which happens when
    // the process starts. ptsname returns a static buffer, so its text is copied into a QString
    // straight away.
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));
    QProcess p;
    p.setProcessEnvironment(noDisplay());
    // Input and output both go to the terminal device, which makes the program ask questions.
    // Standard error is not redirected there, so its text does not show up in the screen checks.
    p.setStandardInputFile(terminal);
    p.setStandardOutputFile(terminal);
    p.start(program, {QStringLiteral("/CONFIGURE")});
    ASSERT_TRUE(p.waitForStarted());

    // Used for POP3 and SMTP alike. With no listener there the connection test at the end fails,
    // which is what brings up the "Save anyway?" question.
    const QString closed = QString::number(closedPortForTestsImpl());
    // One answer per prompt, in the order the questions come.
    const QStringList answers = {
        QStringLiteral(""),
        QStringLiteral("?"),
        QStringLiteral("Ann"), // Basic: name kept empty, hint, author
        QStringLiteral("127.0.0.1"),
        QStringLiteral("pop"),
        closed, // POP3 host, bad port, port
        QStringLiteral("list@test.example"),
        QStringLiteral("pw-hidden-42"),
        QStringLiteral(""),
        QStringLiteral(""), // POP3 sign-in: Password kept
        QStringLiteral("127.0.0.1"),
        closed,
        QStringLiteral(""),
        QStringLiteral("smtp-hidden-43"), // SMTP
        QStringLiteral("Plain"),
        QStringLiteral("login"),
        QStringLiteral("list@test.example"),
        QStringLiteral(""),
        QStringLiteral(""), // SMTP sign-in: Password kept
        QStringLiteral(""),
        QStringLiteral(""),
        QStringLiteral(""),
        QStringLiteral(""),
        QStringLiteral(""),
        QStringLiteral("11"),
        QStringLiteral("5"), // Mail Handling: repeats
        QStringLiteral(""),
        QStringLiteral("y"), // beyond QP.CFG: confirm subscriptions kept, unsubscriptions on
        QStringLiteral("n"), // automation (on by default) switched off
        QStringLiteral("n"),
        QStringLiteral(""),
        QStringLiteral(""),
        QStringLiteral(""),
        QStringLiteral(""),
        QStringLiteral("Text only"),     // Options
        QStringLiteral("366"),           // Give up after (days): out of range
        QStringLiteral("9"),             //   then taken
        QStringLiteral(""),              // Bounce limit kept
        QStringLiteral(""),              // database check at every start kept
        QStringLiteral(""),              // largest message taken kept
        QStringLiteral(""),              // messages taken per check kept
        QStringLiteral(""),              // unsubscribe line in broadcasts kept
        QStringLiteral("Terminal List"), // asked again: blog name
        QStringLiteral("y"),             // save anyway
    };
    // The screen buffer keeps all output for the checks at the end, while pending holds just what
    // arrived since the last answer and serves to recognise the next prompt.
    QByteArray screen, pending;
    qsizetype next = 0;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 60000 && p.state() != QProcess::NotRunning) {
        pollfd pfd{master, POLLIN, 0};
        // The poll gives up after 200 ms, so the loop looks at the time limit and the process
        // state again even while the program prints nothing.
        if (::poll(&pfd, 1, 200) > 0 && (pfd.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            screen.append(buffer, n);
            pending.append(buffer, n);
        }
        // A prompt is taken to be output that stops at a colon and a blank. Clearing pending after
        // the answer keeps the same prompt from being answered twice. The answers go by position,
        // so a question added, removed or moved in the program needs the same change in the list
        // above.
        if (pending.endsWith(": ") && next < answers.size()) {
            // Enter on a terminal sends a carriage return, which the terminal's input processing
            // normally turns into the line end the program reads.
            const QByteArray line = answers[next++].toUtf8() + '\r';
            [[maybe_unused]] const ssize_t w = ::write(master, line.constData(), size_t(line.size()));
            pending.clear();
        }
        // No event loop runs here, so this call with no waiting time gives QProcess the chance to
        // notice that the process has ended. Without it, state() in the loop condition could stay
        // at running.
        p.waitForFinished(0);
    }
    p.waitForFinished(10000);
    ::close(master);
    // The terminal puts a carriage return before each line feed on output. Removing them lets the
    // expected texts below use plain line feeds.
    screen.replace('\r', "");
    EXPECT_EQ(p.exitCode(), 0) << screen.toStdString();
    // Answers left over mean that the program asked fewer questions than expected or stopped
    // early.
    EXPECT_EQ(next, answers.size()) << screen.toStdString();
    // The texts include the echoed answer, so they prove the order of events as well. For the
    // repeats, 11 is echoed, refused as outside 3 to 10, asked again and 5 is taken. After the
    // password prompt a line end follows directly, as the typed text is not shown.
    for (const char *shown :
         {"Basic Setup\n", "Blog Name []: \n", "  The name of the person who maintains the list.\n",
          "POP3 Configuration\n", "Port 995:", "  expected a port number from 1 to 65535\n",
          "POP3 Password [none]: \n",
          "Use SSL (y/n) [n]: ", "  Error: Not a supported authentication type.\n",
          "(3-10) [3]: 11\n  expected a number from 3 to 10\n",
          "Default e-mail model: (HTML|Text only) [HTML]: ",
          "Maximum repeated commands before user is ignored. (3-10) [3]: 5\nConfirm subscriptions by reply "
          "(y/n) "
          "[n]: \nConfirm unsubscriptions by reply (y/n) [n]: y\n",
          "Give up after (days) (0-365) [0]: 366\n  expected a number from 0 to 365\n",
          "The blog name cannot be blank\nBlog Name []: Terminal List\n", "Testing the connections...\n",
          "  FAILED  POP3: 127.0.0.1:", "Save anyway? (y/n) [n]: y\n", "Saved the configuration to "})
        EXPECT_TRUE(screen.contains(shown)) << shown << "\n" << screen.toStdString();
    for (const char *shown : {"POP3 sign-in (Password/OAuth 2.0) [Password]: \n",
                              "SMTP sign-in (Password/OAuth 2.0) [Password]: \n"})
        EXPECT_TRUE(screen.contains(shown)) << shown << "\n" << screen.toStdString();
    // Typed passwords never reach the screen; other answers are echoed.
    EXPECT_FALSE(screen.contains("hidden-4")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("POP3 Username []: list@test.example\n"));
    // A server's defaults: the automation on, no autostart entry; switched
    // off here, so no interval questions.
    EXPECT_TRUE(screen.contains("Automated Mail Check (y/n) [y]: n\n")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("Run on Windows Startup (y/n) [n]: ")) << screen.toStdString();
    // The capital D matters: the prompt "Give up after (days) (0-365)" does appear on the screen,
    // but it does not contain this text.
    EXPECT_FALSE(screen.contains("Days (0-365)"));

    // Passing no key box lets the test see the password field in the form in which it is stored.
    qp::Settings saved(dir.path(), nullptr);
    ASSERT_TRUE(saved.load());
    EXPECT_EQ(saved.text(QStringLiteral("blognameedit.Text")), QStringLiteral("Terminal List"));
    EXPECT_EQ(saved.text(QStringLiteral("pop3portedit.Text")), closed);
    EXPECT_EQ(saved.text(QStringLiteral("smtpauthenticationbox.Text")), QStringLiteral("login"));
    EXPECT_EQ(saved.value(QStringLiteral("maxrepeats.Value")), 5);
    EXPECT_EQ(saved.text(QStringLiteral("defaultmodeedit.Text")), QStringLiteral("Text only"));
    EXPECT_FALSE(saved.extra().flag(qp::ExtraSettings::ConfirmSubscribe));
    EXPECT_TRUE(saved.extra().flag(qp::ExtraSettings::ConfirmUnsubscribe));
    // The first answer, 366, was refused for being above 365; the 9 given to the repeated question
    // is what must reach the file.
    EXPECT_EQ(saved.extra().number(qp::ExtraSettings::GiveUpAfterDays), 9);
    EXPECT_TRUE(saved.checked(QStringLiteral("configcompleted.Checked")));
    // Without the key the stored password is the protected text, not the password.
    EXPECT_NE(saved.text(QStringLiteral("pop3passwordedit.Text")), QStringLiteral("pw-hidden-42"));
    // The two typed passwords, pw-hidden-42 and smtp-hidden-43, share this piece of text, so one
    // search covers both.
    EXPECT_FALSE(dir.readFile(QStringLiteral("QP.CFG")).contains("hidden-4"));
}

// /CONFIGURE in a terminal on a QP.CFG whose passwords were protected under
// another key: each is asked for again with the reason; a new answer replaces
// it, Enter keeps the stored text as it is.
TEST_F(FirstRun, ConfigureInATerminalAsksAgainForAPasswordThatDoesNotDecrypt)
{
    const QString closed = QString::number(closedPortForTestsImpl());
    QList<QByteArray> protectedLines; // the two passwords as stored
    {
        // Writes a complete configuration under a first key. The inner block ends the life of
        // these two objects before the program opens the same directory.
        qp::SecretBox theirs(dir.file(QStringLiteral("their.key")));
        qp::Settings s(dir.path(), &theirs);
        s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Moved List"));
        s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
        s.setText(QStringLiteral("smtpfromaddress.Text"), QStringLiteral("list@test.example"));
        s.setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("pop3portedit.Text"), closed);
        s.setText(QStringLiteral("pop3usernameedit.Text"), QStringLiteral("list@test.example"));
        s.setText(QStringLiteral("pop3passwordedit.Text"), QStringLiteral("their-pop-secret"));
        s.setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("smtpportedit.Text"), closed);
        s.setText(QStringLiteral("smtpauthenticationbox.Text"), QStringLiteral("login"));
        s.setText(QStringLiteral("smtpusernameedit.Text"), QStringLiteral("list@test.example"));
        s.setText(QStringLiteral("smtppasswordedit.Text"), QStringLiteral("their-smtp-secret"));
        ASSERT_TRUE(s.save());
        // Protected values are recognised by their prefix. Both whole lines are kept so that the
        // end of the test can tell which of them survived unchanged; exactly two must be found, or
        // that comparison would mean nothing.
        for (const QByteArray &l : dir.readFile(QStringLiteral("QP.CFG")).split('\n'))
            if (l.contains("qpenc1:"))
                protectedLines << l;
        ASSERT_EQ(protectedLines.size(), 2);
    }
    // A second box with a different key file. The protected text is thrown away, as the call is
    // made for the key file it creates. The box is used again at the end to read what the program
    // saved.
    qp::SecretBox ours(dir.file(QStringLiteral("our.key")));
    (void)ours.protect(QStringLiteral("makes the key file"));
    QProcessEnvironment env = noDisplay();
    // Points the program at the second key, so that both stored passwords, protected under the
    // first, fail to decrypt.
    env.insert(QStringLiteral("QUILLPOST_KEY_FILE"), dir.file(QStringLiteral("our.key")));

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const QString terminal = QString::fromLocal8Bit(::ptsname(master));
    QProcess p;
    p.setProcessEnvironment(env);
    p.setStandardInputFile(terminal);
    p.setStandardOutputFile(terminal);
    p.start(program, {QStringLiteral("/CONFIGURE")});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray screen, pending;
    int prompts = 0;
    QElapsedTimer t;
    t.start();
    // The limit of 200 prompts ends the loop if the program keeps asking the same question because
    // Enter is not an answer it accepts.
    while (t.elapsed() < 60000 && p.state() != QProcess::NotRunning && prompts < 200) {
        pollfd pfd{master, POLLIN, 0};
        if (::poll(&pfd, 1, 200) > 0 && (pfd.revents & POLLIN)) {
            char buffer[4096];
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                break;
            screen.append(buffer, n);
            pending.append(buffer, n);
        }
        if (pending.endsWith(": ")) {
            // Here the answers are chosen by the prompt's text, not by position, and an empty one
            // stands for keeping the current value. Just two prompts differ: the POP3 password
            // gets a new value and saving despite the failed connection test is confirmed. The
            // SMTP password falls under the default and is kept.
            QByteArray answer; // Enter: keep
            if (pending.endsWith("POP3 Password [not readable]: "))
                answer = "our-new-secret";
            else if (pending.endsWith("Save anyway? (y/n) [n]: "))
                answer = "y";
            answer += '\r';
            [[maybe_unused]] const ssize_t w = ::write(master, answer.constData(), size_t(answer.size()));
            pending.clear();
            ++prompts;
        }
        p.waitForFinished(0);
    }
    p.waitForFinished(10000);
    ::close(master);
    screen.replace('\r', "");
    EXPECT_EQ(p.exitCode(), 0) << screen.toStdString();
    // The reason must be shown once for each of the two passwords, also for the one that is then
    // kept.
    EXPECT_EQ(screen.count("The stored password could not be decrypted ("), 2) << screen.toStdString();
    EXPECT_TRUE(screen.contains("another key")) << screen.toStdString();
    EXPECT_FALSE(screen.contains("our-new-secret")) << screen.toStdString();
    EXPECT_TRUE(screen.contains("Saved the configuration to ")) << screen.toStdString();

    qp::Settings saved(dir.path(), &ours);
    ASSERT_TRUE(saved.load());
    EXPECT_EQ(saved.text(QStringLiteral("pop3passwordedit.Text")), QStringLiteral("our-new-secret"));
    // After the run the replaced POP3 password opens with the second key, so the kept SMTP
    // password is the single entry that still cannot be decrypted.
    ASSERT_EQ(saved.undecryptable().size(), 1);
    EXPECT_EQ(saved.undecryptable().first().key, QStringLiteral("smtppasswordedit.Text"));
    // The one kept is written back exactly as it was stored.
    const QByteArray cfg = dir.readFile(QStringLiteral("QP.CFG"));
    // Adds the two results as numbers, because the order of the stored lines is not assumed. The
    // replaced password's line is gone and gives 0, the kept one is found and gives 1. A sum of 2
    // would mean that the new password was not stored, 0 that the kept text was rewritten.
    EXPECT_EQ(int(cfg.contains(protectedLines[0])) + int(cfg.contains(protectedLines[1])), 1)
        << cfg.toStdString();
}

TEST_F(FirstRun, HeadlessWithAutomationOffWarnsThatNoMailIsChecked)
{
    {
        // The settings are written directly, without /CONFIGURE. The automatic mail check is not
        // set here, so the expected warning rests on its default in Settings being off, although
        // the questions in a terminal offer y for it.
        qp::Settings s(dir.path());
        s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Quiet List"));
        s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
        s.setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("smtpfromaddress.Text"), QStringLiteral("list@test.example"));
        s.setChecked(QStringLiteral("runonstartup.Checked"), false);
        s.setChecked(QStringLiteral("configcompleted.Checked"), true);
        ASSERT_TRUE(s.save());
    }
    // This mode keeps running until it is told to stop, so run(), which waits for the end, does
    // not fit. The process is watched and then stopped here.
    QProcess p;
    p.setProcessEnvironment(noDisplay());
    p.start(program, {QStringLiteral("/HEADLESS")});
    ASSERT_TRUE(p.waitForStarted());
    QByteArray err;
    QElapsedTimer t;
    t.start();
    // Leaves as soon as the warning has arrived, and otherwise after 20 seconds or when the
    // process ends, so a missing warning leads to a failed check and not to an endless wait.
    while (!err.contains("no mail will be checked") && t.elapsed() < 20000 &&
           p.state() != QProcess::NotRunning) {
        // The wait is for standard output, the default read channel of QProcess. Its result is
        // ignored and standard error is read on each pass, after 200 ms at the latest.
        p.waitForReadyRead(200);
        err += p.readAllStandardError();
    }
    // On Unix this sends SIGTERM, and the exit code 0 expected below means that the program must
    // handle it as an orderly end and not die from the signal.
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(20000));
    // Collects what was written between the last read and the exit, so the check below sees the
    // complete message even if the loop stopped in the middle of it.
    err += p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(err.contains("QP: WARNING: Automated Mail Check is off: no mail will be checked "
                             "(scheduled broadcasts still run)."))
        << err.toStdString();
    // The warning has to be in the log as well as on standard error. The log is read after the
    // process has ended, so nothing is still being written to it.
    EXPECT_TRUE(dir.readFile(QStringLiteral("qpl.log")).contains("no mail will be checked"));
}

} // namespace
