// The program as a server runs it, as real processes in a temporary program
// directory: the modes and their exit statuses, the journal's severities on
// standard error, and the README's server section followed step by step
// against the private mail servers (/CONFIGURE from lines, /HEADLESS, cron's
// /CHECKNOW beside it, /STATUS, SIGHUP, SIGTERM).
#include "store/settings.h"
#include "support/mailstack.h"
#include "support/testdir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QUuid>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

class ServerHabits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        program = dir.file(QStringLiteral("Quillpost"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/Quillpost"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("JOURNAL_STREAM"));
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("xdg")));
    }

    struct Run {
        int exitCode = -1;
        QString out, err;
    };
    Run run(const QStringList &args, const QByteArray &input = QByteArray(), int timeoutMs = 60000)
    {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(program, args);
        p.waitForStarted();
        if (!input.isEmpty())
            p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(timeoutMs);
        return Run{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                   QString::fromLocal8Bit(p.readAllStandardOutput()),
                   QString::fromLocal8Bit(p.readAllStandardError())};
    }

    // Reads the running program's standard error until it holds text.
    bool waitForError(QProcess &p, QByteArray &err, const QByteArray &text, int timeoutMs = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (!err.contains(text) && t.elapsed() < timeoutMs && p.state() == QProcess::Running) {
            p.waitForReadyRead(200);
            err += p.readAllStandardError();
        }
        return err.contains(text);
    }

    qptest::TestDir dir{true};
    QString program;
    QProcessEnvironment env;
};

// Every mode a server uses, and what an unknown one gets, without a copy running.
TEST_F(ServerHabits, ModesAndExitStatuses)
{
    const struct {
        const char *arg;
        int exitCode;
        const char *shown; // on standard output or error
    } cases[] = {
        {"/BOGUS", 2, "\"/BOGUS\" is not a mode."},
        {"/status2", 2, "Usage: Quillpost [MODE]"},
        {"/STATUS", 3, "Quillpost is not running from "},
        {"/status", 3, "Quillpost is not running from "},
        {"--help", 0, "/STATUS"},
        {"/CHECKNOW", 2, "has not been completed"},
        {"/HEADLESS", 2, "has not been completed"},
        {"/BROADCASTDUE", 2, "has not been completed"},
    };
    for (const auto &c : cases) {
        const Run r = run({QString::fromLatin1(c.arg)});
        EXPECT_EQ(r.exitCode, c.exitCode) << c.arg << "\n" << r.err.toStdString();
        EXPECT_TRUE((r.out + r.err).contains(QString::fromLatin1(c.shown)))
            << c.arg << "\n"
            << r.out.toStdString() << r.err.toStdString();
    }
}

// Under systemd every line on standard error carries the journal's severity;
// written to a file that is not the journal's stream, the same lines are bare.
TEST_F(ServerHabits, StandardErrorCarriesTheJournalsSeverityUnderSystemdOnly)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    env.insert(QStringLiteral("QUILLPOST_CA_FILE"), stack.caFile);
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = closed.serverPort();
    closed.close();
    {
        qp::Settings s(dir.path());
        s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Journal List"));
        s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
        s.setText(QStringLiteral("smtpfromaddress.Text"), stack.address(QStringLiteral("journal-list")));
        s.setText(QStringLiteral("POP3hostedit.Text"), stack.host);
        s.setText(QStringLiteral("pop3portedit.Text"), QString::number(closedPort));
        s.setText(QStringLiteral("smtphostedit.Text"), stack.host);
        s.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
        s.setChecked(QStringLiteral("runonstartup.Checked"), false);
        s.setChecked(QStringLiteral("configcompleted.Checked"), true);
        ASSERT_TRUE(s.save());
    }
    for (const bool journal : {true, false}) {
        const QString errFile =
            dir.file(journal ? QStringLiteral("journal.err") : QStringLiteral("plain.err"));
        QFile(errFile).open(QIODevice::WriteOnly);
        struct stat st {
        };
        ASSERT_EQ(::stat(QFile::encodeName(errFile).constData(), &st), 0);
        QProcessEnvironment e = env;
        // The journal's stream is the file itself; for the plain run the
        // variable names another file, as when standard error was redirected.
        e.insert(QStringLiteral("JOURNAL_STREAM"),
                 QStringLiteral("%1:%2").arg(st.st_dev).arg(journal ? qulonglong(st.st_ino) : qulonglong(1)));
        QProcess p;
        p.setProcessEnvironment(e);
        p.setStandardErrorFile(errFile);
        p.start(program, {QStringLiteral("/CHECKNOW")});
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), 1);
        const QList<QByteArray> lines = dir.readFile(QFileInfo(errFile).fileName()).split('\n');
        int errors = 0;
        for (const QByteArray &line : lines) {
            if (line.isEmpty())
                continue;
            const bool isError = line.contains("ERROR");
            errors += isError;
            const QByteArray expected = !journal ? QByteArray() : isError ? "<3>" : "<6>";
            if (journal)
                EXPECT_TRUE(line.startsWith(expected)) << line.toStdString();
            else
                EXPECT_FALSE(line.startsWith('<')) << line.toStdString();
        }
        EXPECT_GE(errors, 1) << journal;
    }
}

// The README's "Running on a server without a desktop", step by step.
TEST_F(ServerHabits, ReadmeServerSectionStepByStep)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    env.insert(QStringLiteral("QUILLPOST_CA_FILE"), stack.caFile);
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
    const QString list = stack.address(QStringLiteral("srv-list-") + tag);
    const QString member = stack.address(QStringLiteral("srv-member-") + tag);

    // 1. /CONFIGURE from key=value lines, as the README's example (the
    // automation and the autostart entry left to the server's defaults).
    const QByteArray lines =
        "blognameedit.Text=Quill Notes\n"
        "blogauthoredit.Text=Ann Author\n"
        "POP3hostedit.Text=" +
        stack.host.toUtf8() + "\npop3portedit.Text=" + QByteArray::number(stack.pop3Port) +
        "\npop3usernameedit.Text=" + list.toUtf8() + "\npop3passwordedit.Text=" + stack.password.toUtf8() +
        "\nsmtphostedit.Text=" + stack.host.toUtf8() +
        "\nsmtpportedit.Text=" + QByteArray::number(stack.smtpPort) +
        "\nsmtpfromaddress.Text=" + list.toUtf8() + "\nMinutes.Value=10\n";
    const Run configured = run({QStringLiteral("/CONFIGURE")}, lines);
    ASSERT_EQ(configured.exitCode, 0) << configured.out.toStdString() << configured.err.toStdString();
    {
        qp::Settings saved(dir.path(), nullptr);
        ASSERT_TRUE(saved.load());
        EXPECT_TRUE(saved.checked(QStringLiteral("automatedmailcheck.Checked")));
        EXPECT_FALSE(saved.checked(QStringLiteral("runonstartup.Checked")));
    }

    // 2. /HEADLESS: the first check comes at once, not ten minutes later.
    QProcess service;
    service.setProcessEnvironment(env);
    service.start(program, {QStringLiteral("/HEADLESS")});
    ASSERT_TRUE(service.waitForStarted());
    QByteArray err;
    ASSERT_TRUE(waitForError(service, err, "Quillpost Started.")) << err.toStdString();
    ASSERT_TRUE(waitForError(service, err, "Beginning automated mail check.")) << err.toStdString();

    // 3. cron's /CHECKNOW beside the service: the service checks, and its
    // lines and result come back.
    const QByteArray request = "From: " + member.toUtf8() + "\r\nTo: " + list.toUtf8() +
                               "\r\nSubject: Subscribe\r\nMessage-ID: <srv-" + tag.toUtf8() +
                               "@test.example>\r\n\r\nhello\r\n";
    QString error;
    ASSERT_TRUE(stack.deliver(list, request, member, &error)) << error.toStdString();
    stack.waitForMessages(list, 1);
    const Run cron = run({QStringLiteral("/CHECKNOW")});
    EXPECT_EQ(cron.exitCode, 0) << cron.err.toStdString();
    EXPECT_TRUE(cron.err.contains(QStringLiteral("SMTP: Message Sent"))) << cron.err.toStdString();
    EXPECT_FALSE(cron.err.contains(QStringLiteral("already running"))) << cron.err.toStdString();
    EXPECT_EQ(stack.waitForMessages(member, 1).size(), 1);
    ASSERT_TRUE(waitForError(service, err, "Mail check asked for by /CHECKNOW.")) << err.toStdString();

    // 4. /STATUS from the running copy.
    const Run status = run({QStringLiteral("/STATUS")});
    EXPECT_EQ(status.exitCode, 0) << status.err.toStdString();
    for (const char *shown : {"Quillpost is running from ", "Last check: ", ", ok\n", "Last error: none",
                              "Next check: ", "Next broadcast: none scheduled"})
        EXPECT_TRUE(status.out.contains(QString::fromLatin1(shown))) << shown << "\n"
                                                                     << status.out.toStdString();
    EXPECT_FALSE(status.out.contains(QStringLiteral("Automated Mail Check is off")));

    // 5. SIGHUP: the settings are read again (here the automation switched
    // off by hand), and the service goes on.
    {
        qp::Settings s(dir.path(), nullptr);
        ASSERT_TRUE(s.load());
        s.setChecked(QStringLiteral("automatedmailcheck.Checked"), false);
        ASSERT_TRUE(s.save());
    }
    ASSERT_EQ(::kill(pid_t(service.processId()), SIGHUP), 0);
    ASSERT_TRUE(waitForError(service, err, "(SIGHUP).")) << err.toStdString();
    EXPECT_EQ(service.state(), QProcess::Running);
    const Run reloaded = run({QStringLiteral("/STATUS")});
    EXPECT_EQ(reloaded.exitCode, 0) << reloaded.err.toStdString();
    EXPECT_TRUE(reloaded.out.contains(QStringLiteral("Next check: none (Automated Mail Check is off)")))
        << reloaded.out.toStdString();

    // 6. SIGTERM ends it cleanly; /STATUS then finds no copy.
    service.terminate();
    ASSERT_TRUE(service.waitForFinished(20000));
    EXPECT_EQ(service.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(service.exitCode(), 0);
    const QByteArray log = dir.readFile(QStringLiteral("qpl.log"));
    // Newest first: the shutdown is the last line written.
    EXPECT_TRUE(log.left(log.indexOf('\n')).trimmed().endsWith("QP: Quillpost Shut Down."))
        << log.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("Quillpost.lck"))));
    const Run after = run({QStringLiteral("/STATUS")});
    EXPECT_EQ(after.exitCode, 3) << after.out.toStdString() << after.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("xdg/autostart/Quillpost DADU 1.0.desktop"))));
}

} // namespace
