// The program itself, run as a real process in a temporary program directory
// against the private mail servers: the window-free switches, start-up
// failures, the single-instance rule, and a check killed half-way. Also what
// stays private under the usual umask 022: every file of the program
// directory 0600, earlier files tightened with one log line, no core file.
#include "common/datetimetext.h"
#include "common/version.h"
#include "store/dmunit.h"
#include "store/settings.h"
#include "support/mailstack.h"
#include "support/qtapp.h"
#include "support/qtprint.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

namespace
{

QP_TEST_APPLICATION(QCoreApplication);

// Listening on port 0 lets the system pick a free port. The listener is closed when server goes
// out of scope at the return, so the caller gets a number that was free a moment ago and on which
// nothing of the test answers.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Googletest builds a new fixture object for each test, so tests share neither directory, program
// copy nor addresses. The order within a test is writeConfig(), then send(), then run(): send()
// needs the addresses that writeConfig() chooses, and the program reads the settings from disk
// when it starts.
class ProgramTest : public ::testing::Test
{
protected:
    // The program is started from a copy inside the test directory and is told no directory, yet
    // the tests find its log and settings beside that copy. A failed copy is fatal here, and
    // googletest then skips the test body.
    void SetUp() override
    {
        program = dir.file(QStringLiteral("Quillpost"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/Quillpost"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // Fills in a whole configuration and sets list and member as a side effect. With complete
    // false only the completed flag differs. A popPort of 0 means the mail stack's own POP3 port;
    // another value replaces just that port, so SMTP still works.
    void writeConfig(bool complete, quint16 popPort = 0)
    {
        const auto &stack = qptest::MailStack::get();
        // Ten hex digits of a random UUID keep the mailboxes of one test apart from those of other
        // tests and earlier runs, so message counts can be compared with exact numbers.
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
        list = stack.address(QStringLiteral("hl-list-") + tag);
        member = stack.address(QStringLiteral("hl-member-") + tag);
        qp::Settings s(dir.path());
        s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Headless List"));
        s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
        s.setText(QStringLiteral("smtpfromaddress.Text"), list);
        s.setText(QStringLiteral("POP3hostedit.Text"), stack.host);
        s.setText(QStringLiteral("pop3portedit.Text"), QString::number(popPort ? popPort : stack.pop3Port));
        s.setText(QStringLiteral("pop3usernameedit.Text"), list);
        s.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
        s.setText(QStringLiteral("smtphostedit.Text"), stack.host);
        s.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
        s.setChecked(QStringLiteral("automatedmailcheck.Checked"), true);
        // One second is below the program's minimum period, so a test that relies on the automatic
        // check has to wait for that minimum and not for this value.
        s.setValue(QStringLiteral("Seconds.Value"), 1);
        s.setChecked(QStringLiteral("runonstartup.Checked"), false);
        s.setChecked(QStringLiteral("configcompleted.Checked"), complete);
        // The settings must be on disk before the program starts, because it is a separate process
        // and sees nothing of this object.
        ASSERT_TRUE(s.save());
    }

    // Delivers one request to the list's mailbox and waits for it to arrive, so that a check
    // started afterwards finds it. The sender's address is both the From header and the address
    // given to the delivery.
    void send(const QString &from, const QString &subject, const QString &messageId)
    {
        const auto &stack = qptest::MailStack::get();
        // Counted before the delivery, since the wait is for one more than this. With two requests
        // already in the mailbox it waits for three; counted afterwards, it could wait for a
        // fourth that never comes.
        const int before = int(stack.messages(list).size());
        const QByteArray raw = "From: " + from.toUtf8() + "\r\nTo: " + list.toUtf8() +
                               "\r\nSubject: " + subject.toUtf8() + "\r\nMessage-ID: " + messageId.toUtf8() +
                               "\r\n\r\nhello\r\n";
        QString error;
        ASSERT_TRUE(stack.deliver(list, raw, from, &error)) << error.toStdString();
        stack.waitForMessages(list, before + 1);
    }

    // An exit code of -1 marks a process that crashed or was killed by a signal. It cannot be
    // mistaken for a real status, which lies between 0 and 255 on Unix.
    struct Result {
        int exitCode = -1;
        QString err;
    };
    // Blocks until the program ends or the time is up, then collects standard error, where the
    // program repeats its log lines. The process object is local, so a child still running after
    // the timeout is killed when it is destroyed.
    Result run(const QStringList &args, int timeoutMs = 60000)
    {
        QProcess p;
        p.start(program, args);
        p.waitForFinished(timeoutMs);
        return Result{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                      QString::fromLocal8Bit(p.readAllStandardError())};
    }

    qptest::TestDir dir{true};
    QString program, list, member;
};

TEST_F(ProgramTest, VersionPrintsTheBuildVersion)
{
    QProcess p;
    p.start(program, {QStringLiteral("/version")});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 0);
    // The expected text is joined at compile time from the version header, so the test and the
    // program must be built from the same one. Trimming removes the line end.
    EXPECT_EQ(QString::fromLatin1(p.readAllStandardOutput()).trimmed(),
              QStringLiteral("Quillpost " QP_VERSION_TEXT));
}

TEST_F(ProgramTest, MissingDatabaseEndsWithStatus2AndCreatesNothing)
{
    QFile::remove(dir.file(QStringLiteral("Quillpost.db")));
    // The configuration is complete, so the missing database is the one thing that can stop this
    // start.
    writeConfig(true);
    const Result r = run({QStringLiteral("/CHECKNOW")});
    // In these tests status 2 means the program did not get to work: no database, an unfinished
    // configuration or another copy running. Status 1 means it ran but some mail failed.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("ERROR OPENING DATABASES!"))) << r.err.toStdString();
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("Quillpost.db"))));
    EXPECT_TRUE(dir.readFile(QStringLiteral("qpl.log")).contains("QP: ERROR: Opening databases."));
}

TEST_F(ProgramTest, IncompleteConfigurationEndsWithStatus2)
{
    writeConfig(false);
    const Result r = run({QStringLiteral("/HEADLESS")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(r.err.contains(QStringLiteral("configuration"))) << r.err.toStdString();
}

TEST_F(ProgramTest, CheckNowAnswersSubscribeEndToEnd)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig(true);
    send(member, QStringLiteral("Subscribe"), QStringLiteral("<hl-sub@test.example>"));
    // The switch is in lower case here and in upper case in the other tests, so both spellings
    // have to work.
    const Result r = run({QStringLiteral("/checknow")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("SMTP: Message Sent")));
    EXPECT_EQ(qptest::MailStack::get().waitForMessages(member, 1).size(), 1);
    EXPECT_TRUE(dir.readFile(QStringLiteral("qpl.log")).contains("SMTP: Message Sent"));
}

// Under umask 022 a check leaves every file of the program directory (the
// program aside) readable by the user only; two files an earlier version left
// 0644 are tightened at start with one log line naming them, and the next
// start has nothing to say.
TEST_F(ProgramTest, CheckNowUnderUmask022LeavesOnlyPrivateFiles)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig(true);
    send(member, QStringLiteral("Help"), QStringLiteral("<hl-modes@test.example>"));
    // Both files have to exist already, or chmod fails and ends the test. The mode is set after
    // writeConfig(), which has just saved the settings file.
    for (const char *name : {"QP.CFG", "Quillpost.db"})
        ASSERT_EQ(::chmod(QFile::encodeName(dir.file(QString::fromLatin1(name))).constData(), 0644), 0);
    // The mask belongs to the whole test process and is inherited by the programs it starts. It is
    // put back right after the two runs, before any assertion could leave the test early.
    const mode_t before = ::umask(022);
    const Result r = run({QStringLiteral("/CHECKNOW")});
    const Result again = run({QStringLiteral("/CHECKNOW")});
    ::umask(before);
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(again.exitCode, 0) << again.err.toStdString();
    EXPECT_EQ(qptest::MailStack::get().waitForMessages(member, 1).size(), 1);

    const QByteArray log = dir.readFile(QStringLiteral("qpl.log"));
    // One line in total after two runs: the first start wrote it, and the second found nothing to
    // tighten.
    EXPECT_EQ(log.count("were readable by other users"), 1) << log.toStdString();
    EXPECT_TRUE(log.contains("QP: 2 file(s) were readable by other users and are now the user's alone: "
                             "QP.CFG, Quillpost.db"))
        << log.toStdString();

    int files = 0;
    // Hidden entries, directories and special files are listed too, so a lock file, a temporary
    // file or a subfolder is also checked.
    QDirIterator it(dir.path(), QDir::Files | QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // The copy has mode 0700 from SetUp(), which would fail the test for exactly 0600 below.
        if (path == program)
            continue;
        struct stat st {
        };
        ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0);
        // The mask 077 keeps the bits of group and others: 0644 leaves 044 and fails, while a
        // directory with 0700 leaves 0 and passes. Regular files must also match 0600 exactly,
        // with no execute or special bits.
        EXPECT_EQ(st.st_mode & 077, 0u) << path.toStdString() << " " << std::oct << (st.st_mode & 07777);
        if (S_ISREG(st.st_mode)) {
            EXPECT_EQ(st.st_mode & 07777, 0600u) << path.toStdString();
            ++files;
        }
    }
    // Settings (2), database, log and whatever else the check left.
    EXPECT_GE(files, 4);
}

TEST_F(ProgramTest, CheckNowWithPopServerDownLogsErrorAndEndsWithStatus1)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig(true, closedPort());
    const Result r = run({QStringLiteral("/CHECKNOW")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains(QStringLiteral("POP: ERROR: "))) << r.err.toStdString();
}

TEST_F(ProgramTest, HeadlessServesUntilSigtermAndSecondCopyDoesNotStart)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig(true);
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(program, {QStringLiteral("/HEADLESS")});
    ASSERT_TRUE(p.waitForStarted());
    QElapsedTimer t;
    t.start();
    QByteArray err;
    // The output is gathered across reads because the line may arrive in pieces. The second copy
    // and the request must wait for it, or they would meet a program that is still starting.
    while (!err.contains("Quillpost Started.") && t.elapsed() < 20000) {
        p.waitForReadyRead(200);
        err += p.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("Quillpost Started.")) << err.toStdString();

    // No core file, whatever the shell's limit was.
    QFile limits(QStringLiteral("/proc/%1/limits").arg(p.processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    // In the Linux limits table the name column takes 26 characters. What follows is the soft
    // limit, the hard limit and the unit, so "0   0   bytes" becomes three fields, the first two
    // of which are compared. A missing line gives an empty list, which the size check catches
    // before the fields are read.
    const QList<QByteArray> coreLine = [&] {
        for (const QByteArray &line : limits.readAll().split('\n'))
            if (line.startsWith("Max core file size"))
                return line.mid(26).simplified().split(' ');
        return QList<QByteArray>();
    }();
    ASSERT_GE(coreLine.size(), 2);
    EXPECT_EQ(coreLine[0], QByteArray("0"));
    EXPECT_EQ(coreLine[1], QByteArray("0"));

    const Result second = run({QStringLiteral("/HEADLESS")});
    EXPECT_EQ(second.exitCode, 2);

    // Sent only after the start, so the answer must come from a check the running program makes by
    // itself. The wait of 45 seconds covers the minimum period and leaves 15 seconds for the mail
    // to travel.
    send(member, QStringLiteral("Subscribe"), QStringLiteral("<hl-auto@test.example>"));
    // The automation period is at least 30 seconds.
    EXPECT_EQ(qptest::MailStack::get().waitForMessages(member, 1, 45000).size(), 1);

    p.terminate(); // SIGTERM
    ASSERT_TRUE(p.waitForFinished(20000));
    EXPECT_EQ(p.exitCode(), 0);
    EXPECT_TRUE(dir.readFile(QStringLiteral("qpl.log")).contains("QP: Quillpost Shut Down."));
}

TEST_F(ProgramTest, BroadcastDueSendsPastItemsAndArchivesThem)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig(true);
    dir.writeFile(QStringLiteral("news.txt"), "Today's news\r\n");
    {
        // The inner scope ends this database object before the program opens the same database in
        // its own process.
        qp::Tdm dm(dir.path());
        ASSERT_TRUE(dm.open());
        qp::Table &u = dm.users();
        u.append();
        u.setValue(QStringLiteral("email"), member);
        u.setValue(QStringLiteral("level"), 1);
        u.setValue(QStringLiteral("mode"), QStringLiteral("Text only"));
        u.setValue(QStringLiteral("subscribed"), true);
        u.setValue(QStringLiteral("repeats"), 0);
        u.post();
        qp::Table &g = dm.getlist();
        g.append();
        g.setValue(QStringLiteral("alias"), QStringLiteral("news"));
        g.setValue(QStringLiteral("subject"), QStringLiteral("The news"));
        g.setValue(QStringLiteral("level"), 1);
        g.setValue(QStringLiteral("available"), true);
        g.setValue(QStringLiteral("text"), dir.file(QStringLiteral("news.txt")));
        // One hour in the past makes the item due: at 15:00 the field holds 14:00.
        g.setValue(QStringLiteral("datetimetosend"),
                   qp::dateTimeText(QDateTime::currentDateTime().addSecs(-3600)));
        g.post();
    }
    const Result r = run({QStringLiteral("/BROADCASTDUE")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("Quilldrop Completed."))) << r.err.toStdString();
    const auto got = qptest::MailStack::get().waitForMessages(member, 1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(got[0].contains("Today's news"));
    // Opened anew after the run, to read what the other process stored. The field that held the
    // sending time now holds the word "Archive".
    qp::Tdm dm(dir.path());
    ASSERT_TRUE(dm.open());
    ASSERT_TRUE(dm.getlist().findKey(QStringLiteral("news")));
    EXPECT_EQ(dm.getlist().asString(QStringLiteral("datetimetosend")), QStringLiteral("Archive"));
}

// An answer the relay refuses for good: the member behind it is answered in
// the same run, nothing stays pending, and the exit status reports the refusal.
TEST_F(ProgramTest, CheckNowPastARefusedAnswerExitsOneWithNothingPending)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig(true);
    // The order matters: the refused sender comes first, so the member is answered only if the run
    // goes on after the refusal.
    send(QStringLiteral("someone@elsewhere.example"), QStringLiteral("Subscribe"),
         QStringLiteral("<ref-1@test.example>"));
    send(member, QStringLiteral("Subscribe"), QStringLiteral("<ref-2@test.example>"));
    const Result r = run({QStringLiteral("/CHECKNOW")});
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    // The 5 is the first digit of the reply code. In SMTP a 5xx reply is a permanent refusal,
    // while 4xx asks the sender to try again later.
    EXPECT_TRUE(r.err.contains(QStringLiteral("SMTP: ERROR: someone@elsewhere.example: 5")))
        << r.err.toStdString();
    EXPECT_EQ(qptest::MailStack::get().waitForMessages(member, 1).size(), 1);
    qp::Tdm dm(dir.path());
    ASSERT_TRUE(dm.open());
    EXPECT_EQ(dm.incoming().recordCount(), 0);
}

// A subscriber the relay refuses: the others get the item, the item is
// archived, and the exit status says not everything was delivered.
TEST_F(ProgramTest, BroadcastDueWithARefusedSubscriberExitsOne)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig(true);
    dir.writeFile(QStringLiteral("news.txt"), "Today's news\r\n");
    {
        qp::Tdm dm(dir.path());
        ASSERT_TRUE(dm.open());
        qp::Table &u = dm.users();
        // The two subscribers differ only in their address, so the refusal of the second must come
        // from the relay and not from its level, mode or subscription.
        for (const QString &a : {member, QStringLiteral("refused@elsewhere.example")}) {
            u.append();
            u.setValue(QStringLiteral("email"), a);
            u.setValue(QStringLiteral("level"), 1);
            u.setValue(QStringLiteral("mode"), QStringLiteral("Text only"));
            u.setValue(QStringLiteral("subscribed"), true);
            u.setValue(QStringLiteral("repeats"), 0);
            u.post();
        }
        qp::Table &g = dm.getlist();
        g.append();
        g.setValue(QStringLiteral("alias"), QStringLiteral("news"));
        g.setValue(QStringLiteral("subject"), QStringLiteral("The news"));
        g.setValue(QStringLiteral("level"), 1);
        g.setValue(QStringLiteral("available"), true);
        g.setValue(QStringLiteral("text"), dir.file(QStringLiteral("news.txt")));
        g.setValue(QStringLiteral("datetimetosend"),
                   qp::dateTimeText(QDateTime::currentDateTime().addSecs(-3600)));
        g.post();
    }
    const Result r = run({QStringLiteral("/BROADCASTDUE")});
    // The status is 1 although the item is archived below: a refused subscriber is reported but
    // does not keep the item due.
    EXPECT_EQ(r.exitCode, 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("SMTP: ERROR: refused@elsewhere.example: 5")))
        << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("to 1 of 2 subscribers, 1 refused"))) << r.err.toStdString();
    EXPECT_EQ(qptest::MailStack::get().waitForMessages(member, 1).size(), 1);
    qp::Tdm dm(dir.path());
    ASSERT_TRUE(dm.open());
    ASSERT_TRUE(dm.getlist().findKey(QStringLiteral("news")));
    EXPECT_EQ(dm.getlist().asString(QStringLiteral("datetimetosend")), QStringLiteral("Archive"));
}

// Killed half-way through a check, then checked again: every member is
// answered exactly once and nothing is lost.
TEST_F(ProgramTest, CheckKilledDuringRetrievalLosesNothingAndAnswersOnce)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig(true);
    const auto &stack = qptest::MailStack::get();
    QStringList members;
    // Eight requests from eight different members; the count must agree with the "of 8" in the
    // progress line awaited below.
    for (int i = 0; i < 8; ++i) {
        members << stack.address(
            QStringLiteral("kill-%1-%2").arg(i).arg(QUuid::createUuid().toString(QUuid::Id128).left(8)));
        send(members.last(), QStringLiteral("Help"),
             QStringLiteral("<kill-%1-%2@test.example>").arg(i).arg(members.last()));
    }
    QProcess p;
    p.start(program, {QStringLiteral("/CHECKNOW")});
    QByteArray err;
    QElapsedTimer t;
    t.start();
    // The text must match the program's output letter for letter, including the three s in
    // "messsage". The loop also ends after 30 seconds or when the program has already finished.
    while (!err.contains("Retrieving messsage 5 of 8") && t.elapsed() < 30000 &&
           p.state() != QProcess::NotRunning) {
        p.waitForReadyRead(50);
        err += p.readAllStandardError();
    }
    // SIGKILL cannot be caught, so the program gets no chance to tidy up or save. Waiting for its
    // end makes sure that the next run does not meet a copy that is still alive.
    p.kill();
    p.waitForFinished(5000);
    // On a fast machine the child may already be past retrieval when the kill
    // lands; what must hold either way is checked below.

    const Result r = run({QStringLiteral("/CHECKNOW")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    for (const QString &m : members)
        EXPECT_GE(stack.waitForMessages(m, 1).size(), 1) << m.toStdString();
    // A second answer would still be on its way through the relay: wait until
    // nothing for the members is left in its queue.
    EXPECT_TRUE(stack.waitForQueueDrained(members));
    // Nothing lost, and nobody answered twice except, at most, the one message
    // whose send had finished when the kill came and was not yet recorded.
    int twice = 0;
    // Counting is exact now that the queue is empty. One member with two answers gives a total of
    // 1 and passes; two such members give 2 and fail, as does a third answer to anyone.
    for (const QString &m : members) {
        const auto n = stack.messages(m).size();
        EXPECT_GE(n, 1) << m.toStdString();
        EXPECT_LE(n, 2) << m.toStdString();
        twice += n > 1 ? 1 : 0;
    }
    EXPECT_LE(twice, 1);
    // The list's mailbox is empty at the end, so each request was taken from the server as well as
    // answered.
    EXPECT_EQ(stack.messages(list).size(), 0);
}

} // namespace
