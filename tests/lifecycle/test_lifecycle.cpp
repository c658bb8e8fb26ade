// The program's life as real processes in temporary program directories:
// stopping it with SIGTERM whatever it is doing (a check waiting on a server
// that never answers, a broadcast, an open editor), copies started together,
// kills in the middle of a broadcast, the live database against an outside
// sqlite3 client, an unreadable log, a password stored under another key and
// a kill right after the relay accepted an answer to downloaded mail.
// Every wait and every kill loop here is bounded.
#include "common/datetimetext.h"
#include "common/xmlstore.h"
#include "store/dmunit.h"
#include "store/secretbox.h"
#include "store/settings.h"
#include "support/childprogram.h"
#include "support/mailstack.h"
#include "support/qtapp.h"
#include "support/qtprint.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QP_TEST_APPLICATION(QCoreApplication);

// How long a stopped program may take to end.
constexpr int StopLimitMs = 5000;

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

QString tag()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(8);
}

using Child = qptest::ChildProgram;

class Lifecycle : public ::testing::Test
{
protected:
    void SetUp() override
    {
        program = dir.file(QStringLiteral("Quillpost"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/Quillpost"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The window's update check goes to a closed local port, nowhere else.
        const QString update = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort());
        ASSERT_TRUE(qp::XmlStore::write(
            dir.file(QStringLiteral("QPServices.cfg")), QStringLiteral("Services"),
            {{QStringLiteral("UpdateService.Text"), update}, {QStringLiteral("ErrorService.Text"), update}}));
    }

    // A complete configuration against the mail stack (or the given POP3
    // port); automation on at its shortest period, verbose logging so that
    // the connection's steps show.
    void writeConfig(quint16 popPort = 0, qp::SecretBox *secrets = nullptr)
    {
        const auto &stack = qptest::MailStack::get();
        list = stack.address(QStringLiteral("lc-list-") + tag());
        qp::Settings s(dir.path(), secrets);
        s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Lifecycle List"));
        s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
        s.setText(QStringLiteral("smtpfromaddress.Text"), list);
        s.setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("pop3portedit.Text"), QString::number(popPort ? popPort : stack.pop3Port));
        s.setText(QStringLiteral("pop3usernameedit.Text"), list);
        s.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
        s.setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
        s.setChecked(QStringLiteral("automatedmailcheck.Checked"), true);
        s.setValue(QStringLiteral("Seconds.Value"), 1);
        s.setChecked(QStringLiteral("Verboselogging.Checked"), true);
        s.setChecked(QStringLiteral("runonstartup.Checked"), false);
        s.setChecked(QStringLiteral("configcompleted.Checked"), true);
        ASSERT_TRUE(s.save());
    }

    void send(const QString &from, const QString &subject, const QByteArray &messageIdHeader)
    {
        const auto &stack = qptest::MailStack::get();
        const int before = int(stack.messages(list).size());
        const QByteArray raw = "From: " + from.toUtf8() + "\r\nTo: " + list.toUtf8() +
                               "\r\nSubject: " + subject.toUtf8() + "\r\n" + messageIdHeader +
                               "\r\nhello\r\n";
        QString error;
        ASSERT_TRUE(stack.deliver(list, raw, from, &error)) << error.toStdString();
        stack.waitForMessages(list, before + 1);
    }

    // Puts a message into the list's Maildir as it is, for messages the relay
    // would change (Postfix adds a Message-ID to mail without one). The list's
    // mailbox must exist already; the file gets its owner.
    void placeInMaildir(const QByteArray &raw)
    {
        static int serial = 0;
        const QString root = qptest::MailStack::get().maildir(list);
        struct stat owner {
        };
        ASSERT_EQ(::stat(QFile::encodeName(root + QStringLiteral("/new")).constData(), &owner), 0);
        const QString name = QStringLiteral("%1.M%2P%3Q%4.lifecycle")
                                 .arg(QDateTime::currentSecsSinceEpoch())
                                 .arg(QDateTime::currentMSecsSinceEpoch() % 1000000)
                                 .arg(::getpid())
                                 .arg(++serial);
        const QString tmp = root + QStringLiteral("/tmp/") + name;
        QFile f(tmp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(raw);
        f.close();
        ASSERT_EQ(::chown(QFile::encodeName(tmp).constData(), owner.st_uid, owner.st_gid), 0);
        ASSERT_TRUE(QFile::rename(tmp, root + QStringLiteral("/new/") + name));
    }

    // Subscribers and one GET item "news" due at `when` (stored as given).
    QStringList addBroadcast(int members, const QString &when)
    {
        const auto &stack = qptest::MailStack::get();
        QStringList addresses;
        dir.writeFile(QStringLiteral("news.txt"), "Today's news\r\n");
        qp::Tdm dm(dir.path());
        EXPECT_TRUE(dm.open());
        qp::Table &u = dm.users();
        const QString run = tag();
        for (int i = 0; i < members; ++i) {
            addresses << stack.address(QStringLiteral("lc-m%1-%2").arg(i).arg(run));
            u.append();
            u.setValue(QStringLiteral("email"), addresses.last());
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
        g.setValue(QStringLiteral("datetimetosend"), when);
        g.post();
        return addresses;
    }

    // The newest line of "qpl.log" (the log is kept newest first).
    QString newestLogLine() const
    {
        const QList<QByteArray> lines = dir.readFile(QStringLiteral("qpl.log")).split('\n');
        return lines.isEmpty() ? QString() : QString::fromLocal8Bit(lines.first()).trimmed();
    }

    qptest::TestDir dir{true};
    QString program, list;
};

// The program was stopped properly: "Quillpost Shut Down." is the last line
// and the settings were written at the end.
void expectShutDownLast(const Lifecycle &, const QString &newest, const QDateTime &cfgBefore,
                        const QString &cfgFile)
{
    EXPECT_TRUE(newest.endsWith(QStringLiteral("|QP: Quillpost Shut Down."))) << newest.toStdString();
    EXPECT_GT(QFileInfo(cfgFile).lastModified(), cfgBefore);
}

// A POP3 server that takes the connection and never says a word: the check
// waits for its greeting. SIGTERM ends the wait at once in every mode.
TEST_F(Lifecycle, SigtermEndsACheckWaitingOnASilentServerAtOnce)
{
    QP_REQUIRE_MAILSTACK();
    QTcpServer silent; // the kernel completes the connection; nobody answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    writeConfig(silent.serverPort());

    for (const char *mode : {"/CHECKNOW", "/HEADLESS"}) {
        SCOPED_TRACE(mode);
        const QDateTime cfgBefore = QFileInfo(dir.file(QStringLiteral("QP.CFG"))).lastModified();
        QThread::msleep(20);
        Child run(program, {QString::fromLatin1(mode)});
        // The automation's first check comes after its period (30 s).
        ASSERT_TRUE(run.waitFor("POP: Connected.", 45000)) << run.err().toStdString();
        QThread::msleep(300);
        const qint64 took = run.terminate();
        ASSERT_GE(took, 0) << "still running " << StopLimitMs << " ms after SIGTERM";
        std::printf("%s stopped %lld ms after SIGTERM\n", mode, static_cast<long long>(took));
        EXPECT_EQ(run.exitCode(), QByteArray(mode) == "/CHECKNOW" ? 1 : 0) << run.err().toStdString();
        EXPECT_TRUE(run.err().contains("POP: ERROR: Aborted.")) << run.err().toStdString();
        expectShutDownLast(*this, newestLogLine(), cfgBefore, dir.file(QStringLiteral("QP.CFG")));
    }
}

// SIGTERM in the middle of a broadcast in /HEADLESS: the program ends within
// moments, the item is not held, and the next run sends it to the rest only.
TEST_F(Lifecycle, SigtermMidBroadcastEndsAndTheNextRunSendsOnlyTheRest)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig();
    {
        qp::Settings s(dir.path());
        ASSERT_TRUE(s.load());
        s.setValue(QStringLiteral("maxbccs.Value"), 4); // batches of 5
        ASSERT_TRUE(s.save());
    }
    const QStringList members =
        addBroadcast(150, qp::storedDateTimeText(QDateTime::currentDateTime().addSecs(3)));
    const QDateTime cfgBefore = QFileInfo(dir.file(QStringLiteral("QP.CFG"))).lastModified();
    QThread::msleep(20);
    {
        Child run(program, {QStringLiteral("/HEADLESS")});
        ASSERT_TRUE(run.waitFor("SMTP: Message Sent", 30000, 3)) << run.err().toStdString();
        const qint64 took = run.terminate();
        ASSERT_GE(took, 0) << "still running " << StopLimitMs << " ms after SIGTERM";
        EXPECT_EQ(run.exitCode(), 0);
        ASSERT_FALSE(run.err().contains("Quilldrop Completed.")) << "the broadcast ended before the signal";
        EXPECT_TRUE(run.err().contains("Quilldrop Aborted!"));
        EXPECT_FALSE(run.err().contains("waits until its time is changed")) << run.err().toStdString();
        expectShutDownLast(*this, newestLogLine(), cfgBefore, dir.file(QStringLiteral("QP.CFG")));
    }
    Child rest(program, {QStringLiteral("/BROADCASTDUE")});
    ASSERT_TRUE(rest.finish(120000));
    EXPECT_EQ(rest.exitCode(), 0) << rest.err().toStdString();
    EXPECT_TRUE(rest.err().contains("Quilldrop Completed.")) << rest.err().toStdString();
    const auto &stack = qptest::MailStack::get();
    QThread::msleep(500);
    int twice = 0;
    for (const QString &m : members) {
        const auto n = stack.waitForMessages(m, 1, 5000).size();
        EXPECT_GE(n, 1) << m.toStdString();
        twice += n > 1 ? 1 : 0;
    }
    // At most the one batch whose acceptance the signal cut off (see HACKING).
    EXPECT_LE(twice, 5);
}

// A bounded kill loop over a broadcast: killed outright at random points a
// few times, then run to its end. Nobody is left out, and nobody gets it
// twice except within the one batch per kill whose acceptance by the relay
// had not been recorded yet.
TEST_F(Lifecycle, KillLoopOverABroadcastLeavesNobodyOutAndRepeatsAtMostOneBatchPerKill)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig();
    {
        qp::Settings s(dir.path());
        ASSERT_TRUE(s.load());
        s.setValue(QStringLiteral("maxbccs.Value"), 4);
        ASSERT_TRUE(s.save());
    }
    const QStringList members =
        addBroadcast(100, qp::storedDateTimeText(QDateTime::currentDateTime().addSecs(-60)));
    constexpr int Kills = 3;
    int kills = 0;
    for (int i = 0; i < Kills; ++i) {
        Child run(program, {QStringLiteral("/BROADCASTDUE")});
        const int after = 1 + int(QRandomGenerator::global()->bounded(4));
        if (!run.waitFor("SMTP: Message Sent", 30000, after))
            break; // finished before this kill: nothing left to interrupt
        run.kill();
        ++kills;
    }
    Child rest(program, {QStringLiteral("/BROADCASTDUE")});
    ASSERT_TRUE(rest.finish(120000));
    EXPECT_EQ(rest.exitCode(), 0) << rest.err().toStdString();
    const auto &stack = qptest::MailStack::get();
    QThread::msleep(500);
    int twice = 0;
    for (const QString &m : members) {
        const auto n = stack.waitForMessages(m, 1, 5000).size();
        EXPECT_GE(n, 1) << m.toStdString();
        EXPECT_LE(n, 2) << m.toStdString();
        twice += n > 1 ? 1 : 0;
    }
    EXPECT_LE(twice, kills * 5);
}

// Overlapping cron runs: four copies started at the same moment in one
// directory; one runs, the others end with status 2. Repeated a few times,
// since a race shows only sometimes.
TEST_F(Lifecycle, FourCopiesStartedTogetherOnlyOneRuns)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<Child>> runs;
        for (int i = 0; i < 4; ++i)
            runs.push_back(std::make_unique<Child>(program, QStringList{QStringLiteral("/HEADLESS")}));
        int refused = 0;
        for (auto &r : runs) {
            if (r->finish(3000)) {
                EXPECT_EQ(r->exitCode(), 2);
                EXPECT_TRUE(r->err().contains("already running")) << r->err().toStdString();
                ++refused;
            }
        }
        EXPECT_EQ(refused, 3);
        for (auto &r : runs) {
            if (r->running()) {
                EXPECT_TRUE(r->waitFor("Quillpost Started.", 10000)) << r->err().toStdString();
                EXPECT_GE(r->terminate(), 0);
                EXPECT_EQ(r->exitCode(), 0);
            }
        }
    }
}

// A copy that died holding the lock does not keep the next one out.
TEST_F(Lifecycle, LockOfACopyThatDiedIsTakenOver)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig(closedPort());
    {
        Child first(program, {QStringLiteral("/HEADLESS")});
        ASSERT_TRUE(first.waitFor("Quillpost Started.", 10000)) << first.err().toStdString();
        first.kill();
    }
    ASSERT_TRUE(QFile::exists(dir.file(QStringLiteral("Quillpost.lck"))));
    Child next(program, {QStringLiteral("/CHECKNOW")});
    ASSERT_TRUE(next.finish(30000));
    EXPECT_EQ(next.exitCode(), 1) << next.err().toStdString(); // ran: the POP3 port is closed
    EXPECT_FALSE(next.err().contains("already running"));
}

// Messages without Message-ID downloaded by a check killed before QUIT stay
// on the server; the next check recognises them and answers each member once.
TEST_F(Lifecycle, InterruptedDownloadWithoutMessageIdAnswersEachMemberOnce)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig();
    const auto &stack = qptest::MailStack::get();
    QStringList members;
    for (int i = 0; i < 6; ++i) {
        members << stack.address(QStringLiteral("lc-noid-%1-%2").arg(i).arg(tag()));
        const QByteArray raw = "From: " + members.last().toUtf8() + "\r\nTo: " + list.toUtf8() +
                               "\r\nSubject: Help\r\n\r\nhello\r\n";
        if (i == 0)
            send(members.last(), QStringLiteral("Help"), QByteArray()); // makes the mailbox
        else
            placeInMaildir(raw);
    }
    ASSERT_EQ(stack.messages(list).size(), 6);
    int withoutId = 0;
    for (const QByteArray &m : stack.messages(list))
        withoutId += m.toLower().contains("message-id:") ? 0 : 1;
    ASSERT_EQ(withoutId, 5);
    {
        Child run(program, {QStringLiteral("/CHECKNOW")});
        run.waitFor("Retrieving messsage 4 of 6", 30000);
        run.kill();
    }
    Child again(program, {QStringLiteral("/CHECKNOW")});
    ASSERT_TRUE(again.finish(60000));
    EXPECT_EQ(again.exitCode(), 0) << again.err().toStdString();
    QThread::msleep(500);
    int twice = 0;
    for (const QString &m : members) {
        const auto n = stack.waitForMessages(m, 1).size();
        EXPECT_GE(n, 1) << m.toStdString();
        twice += n > 1 ? 1 : 0;
    }
    // The one message whose answer was sent but not yet recorded, at most.
    EXPECT_LE(twice, 1);
    EXPECT_EQ(stack.messages(list).size(), 0);
}

// A relay that takes one mail (250 to everything, 354 to DATA, 250 to its
// end) and then never says another word, whatever the client sends: the
// sender sits between the relay's acceptance and the end of its work. Answers
// from this process's event loop.
class AcceptOnceRelay
{
public:
    AcceptOnceRelay()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            QTcpSocket *s = m_server.nextPendingConnection();
            if (!s || m_socket) {
                delete s;
                return;
            }
            m_socket = s;
            QObject::connect(s, &QTcpSocket::readyRead, s, [this] { read(); });
            s->write("220 relay.test ESMTP\r\n");
        });
    }
    quint16 port() const { return m_server.serverPort(); }
    int accepted() const { return m_accepted; }

private:
    void read()
    {
        while (m_socket->canReadLine()) {
            const QByteArray line = m_socket->readLine().trimmed();
            if (m_accepted > 0)
                continue; // silent from now on
            if (m_inData) {
                if (line == ".") {
                    m_inData = false;
                    ++m_accepted;
                    m_socket->write("250 2.0.0 Ok: queued\r\n");
                }
            } else if (line.toUpper() == "DATA") {
                m_inData = true;
                m_socket->write("354 End data with <CR><LF>.<CR><LF>\r\n");
            } else {
                m_socket->write("250 Ok\r\n");
            }
        }
    }

    QTcpServer m_server;
    QTcpSocket *m_socket = nullptr;
    bool m_inData = false;
    int m_accepted = 0;
};

// Killed right after the relay's 250 for a mail sent for a downloaded
// message, before its processing ended: the next run sends none of the mails
// the relay had accepted again, and the rest of the answers go out. The
// relay of the first run is a scripted one that accepts one mail and then
// never answers again, so the kill lands in that window every time.
TEST_F(Lifecycle, KillAfterTheRelayAcceptedAnAnswerNeverSendsItTwice)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    struct Case {
        const char *name;
        const char *subject;
        bool forward;      // unknown mail forwarded to the administrator, then Help
        int sentSecondRun; // mails the next run still sends
        int notSentAgain;  // mails the next run finds recorded as accepted
    };
    // One SMTP connection serves the whole check, so after a lone reply's 250
    // nothing more is asked of the relay before the message's commit: the kill
    // lands after it (the silent QUIT) and the next run has nothing to do. With
    // two mails for one message the kill lands between them, in the window.
    const Case cases[] = {
        {"reply", "Help", false, 0, 0},
        {"forward then help", "What is this list about", true, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig();
        const QString member = stack.address(QStringLiteral("lc-ans-") + tag());
        const QString admin = stack.address(QStringLiteral("lc-adm-") + tag());
        AcceptOnceRelay relay;
        {
            qp::Settings s(dir.path());
            ASSERT_TRUE(s.load());
            s.setText(QStringLiteral("smtpportedit.Text"), QString::number(relay.port()));
            s.setText(QStringLiteral("forwardtoedit.Text"), admin);
            s.setChecked(QStringLiteral("forwardunknowns.Checked"), c.forward);
            s.setChecked(QStringLiteral("sendhelp.Checked"), true);
            ASSERT_TRUE(s.save());
        }
        send(member, QString::fromLatin1(c.subject), "Message-ID: <" + tag().toLatin1() + "@lc.test>");
        {
            Child run(program, {QStringLiteral("/CHECKNOW")});
            // The scripted relay answers from this process's event loop.
            QElapsedTimer t;
            t.start();
            bool accepted = false;
            while (!accepted && run.running() && t.elapsed() < 30000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
                accepted = run.waitFor("SMTP: Message Sent", 20);
            }
            ASSERT_TRUE(accepted) << run.err().toStdString();
            run.kill();
            ASSERT_EQ(relay.accepted(), 1);
        }
        {
            qp::Settings s(dir.path());
            ASSERT_TRUE(s.load());
            s.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
            ASSERT_TRUE(s.save());
        }
        Child again(program, {QStringLiteral("/CHECKNOW")});
        ASSERT_TRUE(again.finish(60000));
        EXPECT_EQ(again.exitCode(), 0) << again.err().toStdString();
        EXPECT_EQ(again.err().count("SMTP: Not sent again"), c.notSentAgain) << again.err().toStdString();
        EXPECT_EQ(again.err().count("SMTP: Message Sent"), c.sentSecondRun) << again.err().toStdString();
        if (c.forward) {
            EXPECT_EQ(stack.waitForMessages(member, 1).size(), 1); // the Help answer
        }
        QThread::msleep(1000);
        EXPECT_EQ(stack.messages(c.forward ? admin : member).size(), 0);
        qp::Tdm dm(dir.path());
        ASSERT_TRUE(dm.open());
        EXPECT_EQ(dm.incoming().recordCount(), 0);
        QSqlQuery q(dm.database());
        ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM answered")) && q.next());
        EXPECT_EQ(q.value(0).toInt(), 0);
    }
}

// An outside sqlite3 client cannot read, back up or checkpoint the database
// while the program runs, so it cannot delete the write-ahead log under it.
TEST_F(Lifecycle, OutsideSqliteClientFindsTheLiveDatabaseLocked)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig(closedPort());
    Child run(program, {QStringLiteral("/HEADLESS")});
    ASSERT_TRUE(run.waitFor("Quillpost Started.", 10000)) << run.err().toStdString();
    const QString db = dir.file(QStringLiteral("Quillpost.db"));
    for (const QString &command : {QStringLiteral(".backup ") + dir.file(QStringLiteral("copy.db")),
                                   QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"),
                                   QStringLiteral("SELECT count(*) FROM users;")}) {
        SCOPED_TRACE(command.toStdString());
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {db, command});
        ASSERT_TRUE(sqlite.waitForFinished(20000));
        const QByteArray out = sqlite.readAllStandardError() + sqlite.readAllStandardOutput();
        EXPECT_TRUE(out.contains("database is locked")) << out.toStdString();
    }
    EXPECT_TRUE(run.running());
    EXPECT_GE(run.terminate(), 0);
    // Whole and readable once the program has ended.
    QProcess check;
    check.start(QStringLiteral("sqlite3"), {db, QStringLiteral("PRAGMA integrity_check;")});
    ASSERT_TRUE(check.waitForFinished(20000));
    EXPECT_EQ(check.readAllStandardOutput().trimmed(), "ok");
}

// An existing "qpl.log" that cannot be read ends start-up like one that
// cannot be created, and is left exactly as it was.
TEST_F(Lifecycle, UnreadableLogEndsStartUpAndStaysAsItWas)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig(closedPort());
    const QString log = dir.file(QStringLiteral("qpl.log"));
    if (::geteuid() == 0) {
        // Root reads every file it may open; this one opens and fails to read.
        ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), log));
    } else {
        dir.writeFile(QStringLiteral("qpl.log"), "old lines\r\n");
        QFile::setPermissions(log, QFileDevice::Permissions());
    }
    const QFileInfo before(log);
    Child run(program, {QStringLiteral("/CHECKNOW")});
    ASSERT_TRUE(run.finish(30000));
    EXPECT_EQ(run.exitCode(), 2);
    EXPECT_TRUE(run.err().contains("ERROR: Unable to read")) << run.err().toStdString();
    const QFileInfo after(log);
    EXPECT_EQ(after.isSymLink(), before.isSymLink());
    EXPECT_EQ(after.lastModified(), before.lastModified());
    EXPECT_EQ(after.size(), before.size());
}

// A password protected under another key is reported by setting and reason
// and kept as stored; it is not taken for a password of its own.
TEST_F(Lifecycle, PasswordUnderAnotherKeyIsReportedAndKeptAsStored)
{
    QP_REQUIRE_MAILSTACK();
    qp::SecretBox theirs(dir.file(QStringLiteral("their.key")));
    writeConfig(0, &theirs);
    const QByteArray cfg = dir.readFile(QStringLiteral("QP.CFG"));
    ASSERT_TRUE(cfg.contains("qpenc1:"));
    qp::SecretBox ours(dir.file(QStringLiteral("our.key")));
    (void)ours.protect(QStringLiteral("makes the key file"));

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QUILLPOST_KEY_FILE"), dir.file(QStringLiteral("our.key")));
    Child run(program, {QStringLiteral("/CHECKNOW")}, env);
    ASSERT_TRUE(run.finish(60000));
    const QString err = QString::fromLocal8Bit(run.err());
    EXPECT_TRUE(
        err.contains(QStringLiteral("The stored password pop3passwordedit.Text could not be decrypted")))
        << err.toStdString();
    EXPECT_TRUE(err.contains(QStringLiteral("another key"))) << err.toStdString();
    EXPECT_EQ(dir.readFile(QStringLiteral("QP.CFG")), cfg); // saved at the end, stored text untouched
}

// In the window, a password that cannot be decrypted brings up the wizard to
// ask for it again; SIGTERM then closes the wizard as Cancel and ends the
// program with the stored value untouched.
TEST_F(Lifecycle, WindowAsksAgainForAPasswordThatDoesNotDecrypt)
{
    QP_REQUIRE_MAILSTACK();
    qp::SecretBox theirs(dir.file(QStringLiteral("their.key")));
    writeConfig(closedPort(), &theirs);
    qp::SecretBox ours(dir.file(QStringLiteral("our.key")));
    (void)ours.protect(QStringLiteral("makes the key file"));
    const QByteArray passwordLine = [this] {
        for (const QByteArray &l : dir.readFile(QStringLiteral("QP.CFG")).split('\n'))
            if (l.contains("qpenc1:"))
                return l;
        return QByteArray();
    }();
    ASSERT_FALSE(passwordLine.isEmpty());
    const QString harness = dir.file(QStringLiteral("quillpost_openeditor"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/quillpost_openeditor"), harness));
    QFile::setPermissions(harness, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("xdg")));
    env.insert(QStringLiteral("QUILLPOST_KEY_FILE"), dir.file(QStringLiteral("our.key")));
    Child run(harness, {}, env);
    ASSERT_TRUE(run.waitFor("Wizard shown", 30000)) << run.err().toStdString();
    // Logged before the wizard shows: in the synced journal at once, in
    // "qpl.log" itself with the next timed rewrite.
    EXPECT_TRUE((dir.readFile(QStringLiteral("qpl.log")) + dir.readFile(QStringLiteral("qpl.log.journal")))
                    .contains("could not be decrypted"));
    QThread::msleep(300);
    ASSERT_GE(run.terminate(), 0) << run.err().toStdString();
    EXPECT_EQ(run.exitCode(), 0);
    EXPECT_FALSE(run.err().contains("Box shown")) << run.err().toStdString();
    EXPECT_TRUE(newestLogLine().endsWith(QStringLiteral("|QP: Quillpost Shut Down.")))
        << newestLogLine().toStdString();
    EXPECT_TRUE(dir.readFile(QStringLiteral("QP.CFG")).contains(passwordLine));
}

// SIGTERM while a record editor is open in the window: the editor closes as
// Cancel without its closing check, and the program ends.
TEST_F(Lifecycle, SigtermWithAnEditorOpenClosesItAsCancelAndEnds)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig(closedPort());
    const QString harness = dir.file(QStringLiteral("quillpost_openeditor"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/quillpost_openeditor"), harness));
    QFile::setPermissions(harness, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("xdg")));
    const QDateTime cfgBefore = QFileInfo(dir.file(QStringLiteral("QP.CFG"))).lastModified();
    QThread::msleep(20);
    Child run(harness, {}, env);
    ASSERT_TRUE(run.waitFor("Editor open", 30000)) << run.err().toStdString();
    QThread::msleep(300);
    const qint64 took = run.terminate();
    ASSERT_GE(took, 0) << "still running " << StopLimitMs << " ms after SIGTERM: " << run.err().toStdString();
    EXPECT_TRUE(run.err().contains("Editor closed: cancelled")) << run.err().toStdString();
    EXPECT_FALSE(run.err().contains("Box shown")) << run.err().toStdString();
    expectShutDownLast(*this, newestLogLine(), cfgBefore, dir.file(QStringLiteral("QP.CFG")));
    qp::Tdm dm(dir.path());
    ASSERT_TRUE(dm.open());
    EXPECT_EQ(dm.getlist().recordCount(), 0);
}

} // namespace
