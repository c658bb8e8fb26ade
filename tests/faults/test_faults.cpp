// Faults from the program's surroundings, injected around the real programs:
// a file system that fills up (a small tmpfs when this machine lets us mount
// one, else a file size limit), an outside sqlite3 holding the database
// locked, loopback proxies in front of the real Dovecot and Postfix that go
// silent, trickle, cut a message short or answer 421 (FaultProxy), and a wall
// clock that jumps (the scheduler's fake timers; libfaketime on the real
// program). Each case checks that nothing is lost, nothing is sent twice, the
// exit status tells the truth and the next normal run recovers.
#include "common/atomicfile.h"
#include "common/clock.h"
#include "common/datetimetext.h"
#include "common/xmlstore.h"
#include "engine/mailcheck.h"
#include "engine/mailengine.h"
#include "engine/mailerror.h"
#include "engine/pop3client.h"
#include "engine/smtpclient.h"
#include "engine/windowhooks.h"
#include "faultproxy.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/ignorelist.h"
#include "store/settings.h"
#include "store/table.h"
#include "support/childprogram.h"
#include "support/fakeclock.h"
#include "support/mailstack.h"
#include "support/qtapp.h"
#include "support/qtprint.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QP_TEST_APPLICATION(QCoreApplication);

QString tag()
{
    return QUuid::createUuid().toString(QUuid::Id128).left(8);
}

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Room for the program itself on a small disk beyond what a normal build
// needs: a sanitized Quillpost is several times larger, even stripped.
#ifdef __SANITIZE_ADDRESS__
constexpr qint64 ExtraProgramRoom = 96 * 1024 * 1024;
#else
constexpr qint64 ExtraProgramRoom = 0;
#endif

// A small tmpfs mounted for one test (root and a kernel that allow it), or
// nothing: the caller then falls back to a file size limit.
class SmallDisk
{
public:
    explicit SmallDisk(qint64 bytes)
    {
        if (::geteuid() != 0)
            return;
        const QByteArray options = "size=" + QByteArray::number(bytes);
        if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", 0, options.constData()) ==
            0)
            m_mounted = true;
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return m_mounted; }
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }

    // Writes a filler file until the file system is full.
    void fill()
    {
        QFile f(file(QStringLiteral("filler")));
        f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size()) {
        }
        // The last bytes of a block that did not fit.
        while (f.write("x", 1) == 1) {
        }
    }
    void release() { QFile::remove(file(QStringLiteral("filler"))); }

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
};

// A lowered RLIMIT_FSIZE for this process while it lives: a write past it
// fails with EFBIG (writeFileAtomically ignores SIGXFSZ), as on a full disk.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        m_previous = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        ::signal(SIGXFSZ, m_previous);
    }

private:
    rlimit m_old{};
    void (*m_previous)(int) = nullptr;
};

QStringList entriesBeside(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// --- whole-file replacement ------------------------------------------------

struct WriteFault {
    const char *name;
    // Makes the next write of dir/target fail; returns false when the
    // environment cannot do it (the case is then skipped with a note).
    std::function<bool(SmallDisk &disk)> arrange;
};

TEST(AtomicWrite, AFailedReplacementLeavesTheOldFileAndNoTemporaryFile)
{
    const QByteArray old(3000, 'o');
    const QByteArray replacement(200000, 'n');
    const WriteFault cases[] = {
        {"full file system",
         [](SmallDisk &disk) {
             if (!disk.mounted())
                 return false;
             disk.fill();
             return true;
         }},
        {"file size limit", [](SmallDisk &) { return true; }},
    };
    for (const WriteFault &c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(256 * 1024);
        const QString target = disk.file(QStringLiteral("qpl.log"));
        ASSERT_TRUE(qp::writeFileAtomically(target, old));
        ::chmod(QFile::encodeName(target).constData(), 0640);
        if (!c.arrange(disk)) {
            std::printf("[ note ] %s: cannot mount a tmpfs here; case left out\n", c.name);
            continue;
        }
        QString error;
        bool ok = false;
        if (std::string(c.name) == "file size limit") {
            FileSizeLimit limit(64 * 1024);
            const qp::Result<> written = qp::writeFileAtomically(target, replacement);
            ok = written.ok();
            error = written.error();
        } else {
            const qp::Result<> written = qp::writeFileAtomically(target, replacement);
            ok = written.ok();
            error = written.error();
        }
        EXPECT_FALSE(ok);
        EXPECT_TRUE(error.startsWith(QStringLiteral("write failed: "))) << error.toStdString();
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), old);
        QStringList left = entriesBeside(disk.path());
        left.removeAll(QStringLiteral("filler"));
        EXPECT_EQ(left, QStringList{QStringLiteral("qpl.log")});
        disk.release();
        // Room again: the same call replaces the file and keeps its mode.
        const qp::Result<> again = qp::writeFileAtomically(target, replacement);
        ASSERT_TRUE(again) << again.error().toStdString();
        struct stat st {
        };
        ::stat(QFile::encodeName(target).constData(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(QFileInfo(target).size(), replacement.size());
    }
}

// The log, QP.CFG and the ignore list on a file system that is full: the old
// files stay whole, the entry that could not be written is reported on
// standard error and counted, and once there is room again nothing is lost.
TEST(FullDisk, LogSettingsAndIgnoreListStayWholeAndTheLostEntryIsReported)
{
    SmallDisk disk(512 * 1024);
    const bool tmpfs = disk.mounted();
    if (!tmpfs)
        std::printf("[ note ] no tmpfs here: the full disk is a file size limit\n");
    const QString dir = disk.path();
    qp::FakeClock clock{QDateTime(QDate(2026, 12, 15), QTime(9, 0))};
    QByteArray oldLog;
    for (int i = 0; i < 300; ++i)
        oldLog += qp::dateTimeText(clock.now().addSecs(-i)).toLocal8Bit() + "|QP: line " +
                  QByteArray::number(300 - i) + "\r\n";
    ASSERT_TRUE(qp::writeFileAtomically(dir + QStringLiteral("/qpl.log"), oldLog));
    {
        qp::Settings s(dir);
        s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Full Disk List"));
        ASSERT_TRUE(s.save());
    }
    const QByteArray oldCfg = QFile(dir + QStringLiteral("/QP.CFG")).exists()
                                  ? [&] {
                                        QFile f(dir + QStringLiteral("/QP.CFG"));
                                        f.open(QIODevice::ReadOnly);
                                        return f.readAll();
                                    }()
                                  : QByteArray();
    ASSERT_FALSE(oldCfg.isEmpty());

    qp::ActivityLog log(dir, clock);
    ASSERT_TRUE(log.ensureFile());
    ASSERT_TRUE(log.load());
    log.log(QStringLiteral("QP"), QStringLiteral("before the disk filled"));
    log.flush();
    const QByteArray withFirst = [&] {
        QFile f(dir + QStringLiteral("/qpl.log"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    ASSERT_TRUE(withFirst.contains("before the disk filled"));

    qp::IgnoreList ignore(dir);
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (tmpfs)
            disk.fill();
        else
            limit = std::make_unique<FileSizeLimit>(QFileInfo(dir + QStringLiteral("/qpl.log")).size());
        // Every line from here on needs room the disk does not have.
        for (int i = 0; i < 5; ++i)
            log.log(QStringLiteral("QP"), QStringLiteral("entry %1 on a full disk").arg(i));
        log.flush();
        EXPECT_GE(log.entriesNotWritten(), 1);
        EXPECT_FALSE(log.lastWriteError().isEmpty());
        qp::Settings s(dir);
        ASSERT_TRUE(s.load());
        s.setText(QStringLiteral("blognameedit.Text"),
                  QStringLiteral("A much longer name ") + QString(4000, 'x'));
        EXPECT_FALSE(s.save());
        ignore.add(QStringLiteral("someone@example.org"));
        EXPECT_THROW(ignore.save(), std::exception);
    }
    QFile f(dir + QStringLiteral("/qpl.log"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray during = f.readAll();
    f.close();
    EXPECT_TRUE(during == withFirst || during.count("\r\n") >= withFirst.count("\r\n"))
        << "qpl.log lost lines on the full disk: " << during.size() << " bytes";
    QFile cfg(dir + QStringLiteral("/QP.CFG"));
    ASSERT_TRUE(cfg.open(QIODevice::ReadOnly));
    EXPECT_EQ(cfg.readAll(), oldCfg);
    cfg.close();
    QStringList left = entriesBeside(dir);
    left.removeAll(QStringLiteral("filler"));
    for (const QString &name : left)
        EXPECT_FALSE(name.contains(QStringLiteral(".log.")) && !name.endsWith(QStringLiteral(".journal")))
            << "temporary file left: " << name.toStdString();

    // Room again: the next entry brings every line of the run into the file.
    disk.release();
    log.log(QStringLiteral("QP"), QStringLiteral("room again"));
    log.flush();
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(after.contains(QStringLiteral("entry %1 on a full disk").arg(i).toLocal8Bit())) << i;
    EXPECT_TRUE(after.contains("QP: line 1\r\n"));
    EXPECT_TRUE(after.contains("room again"));
}

// --- deadlines in the socket layer ------------------------------------------

struct SlowServer {
    const char *name;
    qptest::FaultProxy::Fault fault;
    int param;
    bool smtp;
    const char *step; // the step the error must name
};

// A server that says nothing or trickles gives up at the step's deadline,
// not at the end of a time-out per reply; the error names host:port and the
// step, and QUIT waits moments, not a minute.
TEST(Deadlines, SilentOrTricklingServersAreGivenUpOnAtTheStepsDeadline)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    using F = qptest::FaultProxy::Fault;
    const SlowServer cases[] = {
        {"POP3 silent", F::Silent, 0, false, "connect and greeting"},
        {"POP3 trickling a byte every 150 ms", F::Trickle, 150, false, "connect and greeting"},
        {"SMTP silent after the data", F::SilentAfterData, 0, true, "DATA"},
        {"SMTP trickling a byte every 150 ms", F::Trickle, 150, true, "connect and greeting"},
    };
    constexpr int ReplyTimeoutMs = 2500;
    constexpr int StepMs = 2000;
    for (const SlowServer &c : cases) {
        SCOPED_TRACE(c.name);
        qptest::FaultProxy proxy(c.smtp ? stack.smtpPort : stack.pop3Port, c.fault, c.param);
        ASSERT_NE(proxy.port(), 0);
        const QString where = QStringLiteral("127.0.0.1:%1").arg(proxy.port());
        QElapsedTimer took;
        took.start();
        QString error;
        if (c.smtp) {
            qp::SmtpClient client;
            qp::SmtpConfig config;
            config.host = QStringLiteral("127.0.0.1");
            config.port = proxy.port();
            config.heloName = QStringLiteral("faults.test.example");
            config.readTimeoutMs = ReplyTimeoutMs;
            config.stepDeadlineMs = StepMs;
            config.quitWaitMs = 500;
            try {
                client.connectToServer(config);
                const QString to = stack.address(QStringLiteral("dl-") + tag());
                const qp::SendResult r =
                    client.sendMail(to, {to}, "From: " + to.toUtf8() + "\r\nSubject: x\r\n\r\nbody\r\n");
                error = r.error;
            } catch (const qp::MailError &e) {
                error = e.message();
            }
            client.quit();
        } else {
            qp::Pop3Client client;
            qp::Pop3Config config;
            config.host = QStringLiteral("127.0.0.1");
            config.port = proxy.port();
            config.userName = stack.address(QStringLiteral("dl-") + tag());
            config.password = stack.password;
            config.readTimeoutMs = ReplyTimeoutMs;
            config.stepDeadlineMs = StepMs;
            config.quitWaitMs = 500;
            try {
                client.connectToServer(config);
                client.checkMessages();
            } catch (const qp::MailError &e) {
                error = e.message();
            }
            client.quit();
        }
        const qint64 ms = took.elapsed();
        std::printf("[ figure ] %s: given up after %lld ms: %s\n", c.name, static_cast<long long>(ms),
                    error.toLocal8Bit().constData());
        EXPECT_FALSE(error.isEmpty());
        EXPECT_TRUE(error.contains(where)) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.step))) << error.toStdString();
        EXPECT_LT(ms, StepMs + ReplyTimeoutMs + 1500);
    }
}

// --- the real program behind a misbehaving proxy ------------------------------

using Child = qptest::ChildProgram;

class ProgramFaults : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QP_REQUIRE_MAILSTACK();
        program = dir.file(QStringLiteral("Quillpost"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/Quillpost"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString update = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort());
        ASSERT_TRUE(qp::XmlStore::write(
            dir.file(QStringLiteral("QPServices.cfg")), QStringLiteral("Services"),
            {{QStringLiteral("UpdateService.Text"), update}, {QStringLiteral("ErrorService.Text"), update}}));
        const auto &stack = qptest::MailStack::get();
        list = stack.address(QStringLiteral("ft-list-") + tag());
        member = stack.address(QStringLiteral("ft-member-") + tag());
        writeConfig(stack.pop3Port, stack.smtpPort);
    }

    void writeConfig(quint16 popPort, quint16 smtpPort, int maxbccs = -1)
    {
        const auto &stack = qptest::MailStack::get();
        qp::Settings s(dir.path());
        ASSERT_TRUE(s.load());
        s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Faults List"));
        s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
        s.setText(QStringLiteral("smtpfromaddress.Text"), list);
        s.setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("pop3portedit.Text"), QString::number(popPort));
        s.setText(QStringLiteral("pop3usernameedit.Text"), list);
        s.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
        s.setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("smtpportedit.Text"), QString::number(smtpPort));
        s.setChecked(QStringLiteral("automatedmailcheck.Checked"), true);
        s.setValue(QStringLiteral("Seconds.Value"), 1);
        s.setChecked(QStringLiteral("runonstartup.Checked"), false);
        s.setChecked(QStringLiteral("configcompleted.Checked"), true);
        if (maxbccs >= 0)
            s.setValue(QStringLiteral("maxbccs.Value"), maxbccs);
        ASSERT_TRUE(s.save());
    }

    void send(const QString &from, const QString &subject, const QByteArray &body)
    {
        const auto &stack = qptest::MailStack::get();
        const int before = int(stack.messages(list).size());
        const QByteArray raw = "From: " + from.toUtf8() + "\r\nTo: " + list.toUtf8() +
                               "\r\nSubject: " + subject.toUtf8() + "\r\nMessage-ID: <ft-" +
                               tag().toLatin1() + "@test.example>\r\n\r\n" + body + "\r\n";
        QString error;
        ASSERT_TRUE(stack.deliver(list, raw, from, &error)) << error.toStdString();
        stack.waitForMessages(list, before + 1);
    }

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
            addresses << stack.address(QStringLiteral("ft-m%1-%2").arg(i).arg(run));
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

    int onServer() const { return int(qptest::MailStack::get().messages(list).size()); }

    qptest::TestDir dir{true};
    QString program, list, member;
};

struct ProxyCase {
    const char *name;
    qptest::FaultProxy::Fault fault;
    int param;
    bool smtp;
    // What the faulty run must have logged.
    const char *logged;
};

// One table over the proxy faults. POP3: the check that met the fault exits
// 1, says which message and why, deletes nothing it did not store whole; a
// second, normal check answers the member exactly once. SMTP (a broadcast to
// 12 members in batches of 3): the run that met the fault exits 1 and leaves
// the rest for the next run; after it every member has the item exactly once.
TEST_F(ProgramFaults, ProxyFaultsEndWithStatusOneAndTheNextRunRecovers)
{
    using F = qptest::FaultProxy::Fault;
    const ProxyCase cases[] = {
        {"RETR cut in the header", F::CutRetrHead, 1, false, "arrived incomplete"},
        {"RETR cut in the body", F::CutRetrBody, 0, false, "arrived incomplete"},
        {"STAT promises one more", F::StatPromisesMore, 0, false, "could not be retrieved"},
        {"SMTP dropped after the data", F::DropAfterData, 0, true, "SMTP: ERROR:"},
        {"421 at the second DATA", F::Reply421AtData, 2, true, "421"},
    };
    const auto &stack = qptest::MailStack::get();
    for (const ProxyCase &c : cases) {
        SCOPED_TRACE(c.name);
        member = stack.address(QStringLiteral("ft-member-") + tag());
        QStringList members;
        if (c.smtp) {
            // A fresh item and members for each case; the program directory stays.
            qp::Tdm dm(dir.path());
            ASSERT_TRUE(dm.open());
            while (!dm.getlist().isEmpty()) {
                dm.getlist().first();
                dm.getlist().deleteCurrent();
            }
            while (!dm.users().isEmpty()) {
                dm.users().first();
                dm.users().deleteCurrent();
            }
        }
        if (c.smtp)
            members = addBroadcast(12, qp::storedDateTimeText(QDateTime::currentDateTime().addSecs(-30)));
        else
            send(member, QStringLiteral("Help"), QByteArray(600, 'b') + "\r\nthe last line of the body");
        const int before = onServer();

        qptest::FaultProxy proxy(c.smtp ? stack.smtpPort : stack.pop3Port, c.fault, c.param);
        ASSERT_NE(proxy.port(), 0);
        writeConfig(c.smtp ? stack.pop3Port : proxy.port(), c.smtp ? proxy.port() : stack.smtpPort, 2);
        {
            Child run(program, {c.smtp ? QStringLiteral("/BROADCASTDUE") : QStringLiteral("/CHECKNOW")});
            ASSERT_TRUE(run.finish(90000));
            EXPECT_EQ(run.exitCode(), 1) << run.err().toStdString();
            EXPECT_GE(proxy.faultsApplied(), 1);
            EXPECT_TRUE(run.err().contains(c.logged)) << run.err().toStdString();
            if (c.fault == F::StatPromisesMore) {
                // The one that is there arrived whole and was answered.
                EXPECT_EQ(stack.waitForMessages(member, 1, 5000).size(), 1);
            } else if (!c.smtp) {
                EXPECT_EQ(onServer(), before) << "a message that did not arrive whole left the server";
                EXPECT_TRUE(stack.messages(member).isEmpty()) << "a cut message was answered";
            }
        }
        writeConfig(stack.pop3Port, stack.smtpPort, 2);
        Child again(program, {c.smtp ? QStringLiteral("/BROADCASTDUE") : QStringLiteral("/CHECKNOW")});
        ASSERT_TRUE(again.finish(90000));
        EXPECT_EQ(again.exitCode(), 0) << again.err().toStdString();
        if (c.smtp) {
            EXPECT_TRUE(again.err().contains("Quilldrop Completed.")) << again.err().toStdString();
            QThread::msleep(300);
            for (const QString &m : members)
                EXPECT_EQ(stack.waitForMessages(m, 1, 5000).size(), 1) << m.toStdString();
        } else {
            EXPECT_EQ(onServer(), 0);
            EXPECT_EQ(stack.waitForMessages(member, 1, 5000).size(), 1);
        }
    }
}

} // namespace

namespace
{

struct NoWindow : qp::WindowHooks {
    void processEvents() override { QCoreApplication::processEvents(); }
};

// An outside sqlite3 holds the database locked through a whole check: the
// check fails, says so, leaves the member's message on the server, and ends
// cleanly (no check in progress, `incoming` browsing); once the lock is
// gone, the next check answers the member exactly once.
TEST(LockedDatabase, ACheckThatMeetsALockEndsCleanlyAndTheNextOneAnswers)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    qptest::TestDir dir(true);
    const QString list = stack.address(QStringLiteral("ft-lock-") + tag());
    const QString member = stack.address(QStringLiteral("ft-lockm-") + tag());
    qp::FakeClock clock{QDateTime::currentDateTime()};
    qp::Tdm dm(dir.path());
    ASSERT_TRUE(dm.open());
    qp::Settings settings(dir.path());
    settings.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Lock List"));
    settings.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
    settings.setText(QStringLiteral("smtpfromaddress.Text"), list);
    settings.setText(QStringLiteral("POP3hostedit.Text"), stack.host);
    settings.setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3Port));
    settings.setText(QStringLiteral("pop3usernameedit.Text"), list);
    settings.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
    settings.setText(QStringLiteral("smtphostedit.Text"), stack.host);
    settings.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
    qp::ActivityLog log(dir.path(), clock);
    qp::IgnoreList ignore(dir.path());
    NoWindow window;
    qp::MailEngine engine(dm, settings, log, ignore, window, clock);
    engine.setExtraCaCertificates(stack.caCertificates());
    qp::MailCheck check(engine);

    const QByteArray raw = "From: " + member.toUtf8() + "\r\nTo: " + list.toUtf8() +
                           "\r\nSubject: Help\r\nMessage-ID: <ft-lock-" + tag().toLatin1() +
                           "@test.example>\r\n\r\nhello\r\n";
    QString error;
    ASSERT_TRUE(stack.deliver(list, raw, member, &error)) << error.toStdString();
    ASSERT_EQ(stack.waitForMessages(list, 1).size(), 1);

    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {dm.fileName()});
    ASSERT_TRUE(sqlite.waitForStarted(5000)) << "sqlite3 is needed (scripts/install-deps.sh --test)";
    sqlite.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    QByteArray out;
    QElapsedTimer t;
    t.start();
    // A busy machine may take longer than one wait to start sqlite3: only
    // the overall limit ends the wait.
    while (!out.contains("locked") && t.elapsed() < 10000) {
        sqlite.waitForReadyRead(200);
        out += sqlite.readAllStandardOutput();
    }
    ASSERT_TRUE(out.contains("locked")) << sqlite.readAllStandardError().toStdString();

    bool threw = false;
    try {
        check.checkmail();
    } catch (const std::exception &) {
        threw = true;
    }
    EXPECT_TRUE(threw || check.lastCheckFailed());
    EXPECT_FALSE(engine.checkInProgress());
    EXPECT_FALSE(dm.incoming().isEditing());
    EXPECT_EQ(stack.messages(list).size(), 1) << "a message left the server without its row";
    EXPECT_TRUE(stack.messages(member).isEmpty());

    sqlite.write("COMMIT;\n.quit\n");
    sqlite.closeWriteChannel();
    ASSERT_TRUE(sqlite.waitForFinished(10000));

    check.checkmail();
    EXPECT_FALSE(check.lastCheckFailed()) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(stack.waitForMessages(member, 1, 10000).size(), 1);
    EXPECT_TRUE(stack.messages(list).isEmpty());
    QThread::msleep(300);
    EXPECT_EQ(stack.messages(member).size(), 1);
}

} // namespace

namespace
{

QString libfaketime()
{
    for (const char *p :
         {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
          "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"})
        if (QFile::exists(QString::fromLatin1(p)))
            return QString::fromLatin1(p);
    return QString();
}

// The real program in /HEADLESS under libfaketime, with only the wall clock
// faked (the monotonic clock stays true, as when an administrator or NTP sets
// the clock). Two programs at once: one whose clock is set forward to just
// before its armed broadcast, one whose clock is set back an hour before its
// broadcast is due.
TEST(ClockJump, HeadlessWithABroadcastArmedKeepsCheckingAndSendsItOnce)
{
    QP_REQUIRE_MAILSTACK();
    const QString preload = libfaketime();
    if (preload.isEmpty()) {
        if (qptest::runningInCi())
            GTEST_FAIL() << "libfaketime is required in CI (faketime in scripts/install-deps.sh --test)";
        GTEST_SKIP() << "libfaketime is not installed";
    }
    const auto &stack = qptest::MailStack::get();

    struct Run {
        const char *name;
        qint64 dueInSeconds;
        const char *jump; // libfaketime offset written once the program runs
        std::unique_ptr<qptest::TestDir> dir;
        QString program, clockFile, list;
        QStringList members;
        std::unique_ptr<Child> child;
    };
    Run runs[2] = {{"set forward", 2 * 3600, "+7140", {}, {}, {}, {}, {}, {}},
                   {"set back", 45, "-3600", {}, {}, {}, {}, {}, {}}};

    for (Run &r : runs) {
        r.dir = std::make_unique<qptest::TestDir>(true);
        qptest::TestDir &dir = *r.dir;
        r.program = dir.file(QStringLiteral("Quillpost"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/Quillpost"), r.program));
        QFile::setPermissions(r.program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString update = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort());
        ASSERT_TRUE(qp::XmlStore::write(
            dir.file(QStringLiteral("QPServices.cfg")), QStringLiteral("Services"),
            {{QStringLiteral("UpdateService.Text"), update}, {QStringLiteral("ErrorService.Text"), update}}));
        r.list = stack.address(QStringLiteral("ft-clock-") + tag());
        {
            qp::Settings s(dir.path());
            s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Clock List"));
            s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
            s.setText(QStringLiteral("smtpfromaddress.Text"), r.list);
            s.setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
            s.setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3Port));
            s.setText(QStringLiteral("pop3usernameedit.Text"), r.list);
            s.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
            s.setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
            s.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
            s.setChecked(QStringLiteral("automatedmailcheck.Checked"), true);
            s.setValue(QStringLiteral("Seconds.Value"), 1); // the 30 s floor
            s.setValue(QStringLiteral("maxbccs.Value"), 2);
            s.setChecked(QStringLiteral("runonstartup.Checked"), false);
            s.setChecked(QStringLiteral("configcompleted.Checked"), true);
            ASSERT_TRUE(s.save());
        }
        dir.writeFile(QStringLiteral("news.txt"), "Today's news\r\n");
        qp::Tdm dm(dir.path());
        ASSERT_TRUE(dm.open());
        qp::Table &u = dm.users();
        for (int i = 0; i < 4; ++i) {
            r.members << stack.address(QStringLiteral("ft-c%1-%2").arg(i).arg(tag()));
            u.append();
            u.setValue(QStringLiteral("email"), r.members.last());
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
                   qp::storedDateTimeText(QDateTime::currentDateTime().addSecs(r.dueInSeconds)));
        g.post();

        r.clockFile = dir.file(QStringLiteral("faketime.rc"));
        dir.writeFile(QStringLiteral("faketime.rc"), "+0\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LD_PRELOAD"), preload);
        env.insert(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), r.clockFile);
        env.insert(QStringLiteral("FAKETIME_NO_CACHE"), QStringLiteral("1"));
        env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        // libfaketime is preloaded ahead of a sanitized build's runtime; the
        // sanitizer would otherwise refuse to start (no effect on other builds).
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
        r.child = std::make_unique<Child>(r.program, QStringList{QStringLiteral("/HEADLESS")}, env);
    }
    for (Run &r : runs) {
        ASSERT_TRUE(r.child->waitFor("Quillpost Started.", 20000)) << r.child->err().toStdString();
        r.dir->writeFile(QStringLiteral("faketime.rc"), QByteArray(r.jump) + "\n");
    }
    // Forward: the first tick (30 s) finds the broadcast half a minute away
    // and re-arms for it; it is sent at about 60 s; the tick after it checks.
    Run &forward = runs[0];
    EXPECT_TRUE(forward.child->waitFor("Quilldrop Completed.", 80000)) << forward.child->err().toStdString();
    EXPECT_TRUE(forward.child->waitFor("automated mail check", 45000,
                                       forward.child->err().count("automated mail check") + 1))
        << "no mail check after the broadcast:\n"
        << forward.child->err().toStdString();
    // Back: the timer's 45 s pass while the clock says an hour more; the item
    // is not sent, and the checks go on at every tick.
    Run &back = runs[1];
    back.child->waitFor("automated mail check", 5000, 3);
    EXPECT_GE(back.child->err().count("Beginning automated mail check."), 3)
        << back.child->err().toStdString();
    EXPECT_TRUE(back.child->err().contains("The system clock was set back"))
        << back.child->err().toStdString();
    EXPECT_FALSE(back.child->err().contains("Beginning Quilldrop.")) << "sent an hour early";
    for (Run &r : runs) {
        SCOPED_TRACE(r.name);
        ASSERT_GE(r.child->terminate(), 0);
        EXPECT_EQ(r.child->exitCode(), 0) << r.child->err().toStdString();
        EXPECT_EQ(r.child->err().count("Quilldrop Completed."), r.name == std::string("set forward") ? 1 : 0);
    }
    // The one set back sends at its time: the clock is right again now and
    // the item overdue, so /BROADCASTDUE sends it, once.
    {
        Child due(back.program, {QStringLiteral("/BROADCASTDUE")});
        ASSERT_TRUE(due.finish(60000));
        EXPECT_EQ(due.exitCode(), 0) << due.err().toStdString();
        EXPECT_EQ(due.err().count("Quilldrop Completed."), 1) << due.err().toStdString();
    }
    QThread::msleep(300);
    for (const Run &r : runs)
        for (const QString &m : r.members)
            EXPECT_EQ(stack.waitForMessages(m, 1, 5000).size(), 1) << r.name << " " << m.toStdString();
}

} // namespace

namespace
{

// A program directory on a small tmpfs: the program without its debugging
// sections (so that it fits), a fresh database, the update services on a
// closed port, a configuration against the stack, and a log of 300 lines.
bool prepareSmallProgramDir(SmallDisk &disk, const QString &list, int maxbccs)
{
    const auto &stack = qptest::MailStack::get();
    const QString program = disk.file(QStringLiteral("Quillpost"));
    if (QProcess::execute(QStringLiteral("strip"),
                          {QStringLiteral("-o"), program, QStringLiteral(QP_BIN_DIR "/Quillpost")}) != 0)
        return false;
    if (!QFile::copy(qptest::installedDatabase(), disk.file(QStringLiteral("Quillpost.db"))))
        return false;
    const QString update = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort());
    if (!qp::XmlStore::write(
            disk.file(QStringLiteral("QPServices.cfg")), QStringLiteral("Services"),
            {{QStringLiteral("UpdateService.Text"), update}, {QStringLiteral("ErrorService.Text"), update}}))
        return false;
    qp::Settings s(disk.path());
    s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Full List"));
    s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
    s.setText(QStringLiteral("smtpfromaddress.Text"), list);
    s.setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
    s.setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3Port));
    s.setText(QStringLiteral("pop3usernameedit.Text"), list);
    s.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
    s.setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
    s.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
    s.setValue(QStringLiteral("maxbccs.Value"), maxbccs);
    s.setChecked(QStringLiteral("runonstartup.Checked"), false);
    s.setChecked(QStringLiteral("configcompleted.Checked"), true);
    if (!s.save())
        return false;
    QByteArray oldLog;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 300; ++i)
        oldLog += qp::dateTimeText(now.addSecs(-1 - i)).toLocal8Bit() + "|QP: old line " +
                  QByteArray::number(300 - i) + "\r\n";
    return qp::writeFileAtomically(disk.file(QStringLiteral("qpl.log")), oldLog).ok();
}

bool keepsTheOldLog(const SmallDisk &disk)
{
    QFile log(disk.file(QStringLiteral("qpl.log")));
    if (!log.open(QIODevice::ReadOnly))
        return false;
    const QByteArray kept = log.readAll();
    return kept.contains("QP: old line 1\r\n") && kept.contains("QP: old line 300\r\n");
}

// A check on a disk that a racing writer fills while the messages come in:
// the run ends without a crash and with status 1, "qpl.log" keeps its
// lines, no message leaves the server before its row is committed, and
// once there is room the next check answers everyone, at most one of them
// twice (the documented send-then-record window).
TEST(FullDisk, ACheckOnADiskThatFillsLosesNothingAndTheNextCheckAnswers)
{
    QP_REQUIRE_MAILSTACK();
    SmallDisk disk(4 * 1024 * 1024 + ExtraProgramRoom);
    if (!disk.mounted())
        GTEST_SKIP()
            << "no tmpfs can be mounted here (needs root); the full disk is covered by the file size "
               "limit cases above";
    const auto &stack = qptest::MailStack::get();
    const QString list = stack.address(QStringLiteral("ft-fullc-") + tag());
    ASSERT_TRUE(prepareSmallProgramDir(disk, list, 0));
    QStringList members;
    for (int i = 0; i < 6; ++i) {
        members << stack.address(QStringLiteral("ft-fc%1-%2").arg(i).arg(tag()));
        const QByteArray raw = "From: " + members.last().toUtf8() + "\r\nTo: " + list.toUtf8() +
                               "\r\nSubject: Help\r\nMessage-ID: <ft-fc-" + tag().toLatin1() +
                               "@test.example>\r\n\r\n" + QByteArray(20000, 'b') + "\r\n";
        QString error;
        ASSERT_TRUE(stack.deliver(list, raw, members.last(), &error)) << error.toStdString();
    }
    ASSERT_EQ(stack.waitForMessages(list, 6).size(), 6);
    const QString program = disk.file(QStringLiteral("Quillpost"));
    {
        Child run(program, {QStringLiteral("/CHECKNOW")});
        ASSERT_TRUE(run.waitFor("Retrieving messsage 2 of 6", 30000)) << run.err().toStdString();
        disk.fill();
        ASSERT_TRUE(run.finish(90000));
        if (qEnvironmentVariableIsSet("QP_SHOW_RUN"))
            std::printf("%s\n", run.err().constData());
        EXPECT_EQ(run.exitCode(), 1) << run.err().toStdString();
        EXPECT_TRUE(keepsTheOldLog(disk));
    }
    disk.release();
    {
        // Whatever left the server is in the database (pending) or answered.
        qp::Tdm dm(disk.path());
        ASSERT_TRUE(dm.open());
        const int pending = int(dm.incoming().recordCount());
        int answered = 0;
        for (const QString &m : members)
            answered += stack.messages(m).isEmpty() ? 0 : 1;
        EXPECT_GE(pending + answered + int(stack.messages(list).size()), 6);
    }
    Child again(program, {QStringLiteral("/CHECKNOW")});
    ASSERT_TRUE(again.finish(90000));
    EXPECT_EQ(again.exitCode(), 0) << again.err().toStdString();
    EXPECT_TRUE(stack.messages(list).isEmpty());
    QThread::msleep(300);
    int twice = 0;
    for (const QString &m : members) {
        const auto n = stack.waitForMessages(m, 1, 5000).size();
        EXPECT_GE(n, 1) << m.toStdString();
        twice += n > 1 ? 1 : 0;
    }
    std::printf("[ figure ] members answered twice: %d\n", twice);
    EXPECT_LE(twice, 1);
}

// The program directory on a small tmpfs that a racing writer fills in the
// middle of a broadcast (after the third mail went out), with an existing
// log of 300 lines. The run ends with status 1 and without a crash, "qpl.log"
// keeps every line it had, and once there is room again the next run sends
// to the rest: nobody is left out, and nobody gets the item twice except
// the one batch whose record could not be written.
TEST(FullDisk, ABroadcastOnADiskThatFillsStopsAndTheNextRunSendsOnlyTheRest)
{
    QP_REQUIRE_MAILSTACK();
    SmallDisk disk(8 * 1024 * 1024 + ExtraProgramRoom);
    if (!disk.mounted())
        GTEST_SKIP()
            << "no tmpfs can be mounted here (needs root); the full disk is covered by the file size "
               "limit cases above";
    const auto &stack = qptest::MailStack::get();
    const QString dir = disk.path();
    const QString program = disk.file(QStringLiteral("Quillpost"));
    // The program without its debugging sections, so that it fits.
    ASSERT_EQ(QProcess::execute(QStringLiteral("strip"),
                                {QStringLiteral("-o"), program, QStringLiteral(QP_BIN_DIR "/Quillpost")}),
              0);
    ASSERT_TRUE(QFile::copy(qptest::installedDatabase(), disk.file(QStringLiteral("Quillpost.db"))));
    const QString update = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort());
    ASSERT_TRUE(qp::XmlStore::write(
        disk.file(QStringLiteral("QPServices.cfg")), QStringLiteral("Services"),
        {{QStringLiteral("UpdateService.Text"), update}, {QStringLiteral("ErrorService.Text"), update}}));
    const QString list = stack.address(QStringLiteral("ft-full-") + tag());
    {
        qp::Settings s(dir);
        s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Full List"));
        s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
        s.setText(QStringLiteral("smtpfromaddress.Text"), list);
        s.setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3Port));
        s.setText(QStringLiteral("pop3usernameedit.Text"), list);
        s.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
        s.setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
        s.setValue(QStringLiteral("maxbccs.Value"), 1); // batches of 2
        s.setChecked(QStringLiteral("runonstartup.Checked"), false);
        s.setChecked(QStringLiteral("configcompleted.Checked"), true);
        ASSERT_TRUE(s.save());
    }
    QByteArray oldLog;
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < 300; ++i)
        oldLog += qp::dateTimeText(now.addSecs(-1 - i)).toLocal8Bit() + "|QP: old line " +
                  QByteArray::number(300 - i) + "\r\n";
    ASSERT_TRUE(qp::writeFileAtomically(disk.file(QStringLiteral("qpl.log")), oldLog));
    QStringList members;
    {
        QFile news(disk.file(QStringLiteral("news.txt")));
        ASSERT_TRUE(news.open(QIODevice::WriteOnly));
        news.write("Today's news\r\n");
        news.close();
        qp::Tdm dm(dir);
        ASSERT_TRUE(dm.open());
        qp::Table &u = dm.users();
        const QString run = tag();
        // Enough mails that the run is still going when the disk fills, even
        // over one reused SMTP connection.
        for (int i = 0; i < 300; ++i) {
            members << stack.address(QStringLiteral("ft-f%1-%2").arg(i).arg(run));
            u.append();
            u.setValue(QStringLiteral("email"), members.last());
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
        g.setValue(QStringLiteral("text"), disk.file(QStringLiteral("news.txt")));
        g.setValue(QStringLiteral("datetimetosend"), qp::storedDateTimeText(now.addSecs(-30)));
        g.post();
    }
    {
        Child run(program, {QStringLiteral("/BROADCASTDUE")});
        ASSERT_TRUE(run.waitFor("SMTP: Message Sent", 60000, 3)) << run.err().toStdString();
        disk.fill();
        ASSERT_TRUE(run.finish(60000));
        EXPECT_EQ(run.exitCode(), 1) << run.err().toStdString();
        if (qEnvironmentVariableIsSet("QP_SHOW_RUN"))
            std::printf("%s\n", run.err().constData());
        EXPECT_FALSE(run.err().contains("Quilldrop Completed.")) << "the disk filled after the end";
        EXPECT_TRUE(run.err().contains("The broadcast stops") || run.err().contains("could not be written"))
            << run.err().toStdString();
        QFile log(disk.file(QStringLiteral("qpl.log")));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        const QByteArray kept = log.readAll();
        EXPECT_TRUE(kept.contains("QP: old line 1\r\n") && kept.contains("QP: old line 300\r\n"))
            << "qpl.log lost its lines: " << kept.size() << " bytes";
    }
    disk.release();
    Child rest(program, {QStringLiteral("/BROADCASTDUE")});
    ASSERT_TRUE(rest.finish(90000));
    EXPECT_EQ(rest.exitCode(), 0) << rest.err().toStdString();
    EXPECT_TRUE(rest.err().contains("Quilldrop Completed.")) << rest.err().toStdString();
    QThread::msleep(300);
    int twice = 0;
    for (const QString &m : members) {
        const auto n = stack.waitForMessages(m, 1, 5000).size();
        EXPECT_GE(n, 1) << m.toStdString();
        twice += n > 1 ? 1 : 0;
    }
    std::printf("[ figure ] members who got the item twice: %d (one batch is 2)\n", twice);
    EXPECT_LE(twice, 2);
}

} // namespace

namespace
{

// State of one check never leaks into the next: after a check whose answer
// could not be sent (the relay was down), the next check still deletes what
// it downloads, and each member is answered once.
TEST(CheckState, ASendFailureInOneCheckDoesNotKeepTheNextChecksDownloadsOnTheServer)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    qptest::TestDir dir(true);
    const QString list = stack.address(QStringLiteral("ft-state-") + tag());
    const QString first = stack.address(QStringLiteral("ft-s1-") + tag());
    const QString second = stack.address(QStringLiteral("ft-s2-") + tag());
    qp::FakeClock clock{QDateTime::currentDateTime()};
    qp::Tdm dm(dir.path());
    ASSERT_TRUE(dm.open());
    qp::Settings settings(dir.path());
    settings.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("State List"));
    settings.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
    settings.setText(QStringLiteral("smtpfromaddress.Text"), list);
    settings.setText(QStringLiteral("POP3hostedit.Text"), stack.host);
    settings.setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3Port));
    settings.setText(QStringLiteral("pop3usernameedit.Text"), list);
    settings.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
    settings.setText(QStringLiteral("smtphostedit.Text"), stack.host);
    settings.setText(QStringLiteral("smtpportedit.Text"), QString::number(closedPort()));
    qp::ActivityLog log(dir.path(), clock);
    qp::IgnoreList ignore(dir.path());
    NoWindow window;
    qp::MailEngine engine(dm, settings, log, ignore, window, clock);
    engine.setExtraCaCertificates(stack.caCertificates());
    qp::MailCheck check(engine);
    auto deliver = [&](const QString &from) {
        const QByteArray raw = "From: " + from.toUtf8() + "\r\nTo: " + list.toUtf8() +
                               "\r\nSubject: Help\r\nMessage-ID: <ft-state-" + tag().toLatin1() +
                               "@test.example>\r\n\r\nhello\r\n";
        const int before = int(stack.messages(list).size());
        QString error;
        ASSERT_TRUE(stack.deliver(list, raw, from, &error)) << error.toStdString();
        stack.waitForMessages(list, before + 1);
    };

    deliver(first);
    check.checkmail();
    EXPECT_TRUE(check.lastCheckFailed());
    // The answer could not be sent (the relay was down).
    EXPECT_TRUE(log.lines().join(QLatin1Char('\n')).contains(QStringLiteral("|SMTP: ERROR: ")))
        << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(dm.incoming().recordCount(), 1);

    settings.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
    deliver(second);
    check.checkmail();
    EXPECT_FALSE(check.lastCheckFailed()) << log.lines().join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(stack.messages(list).isEmpty()) << "the second check left its download on the server";
    EXPECT_EQ(dm.incoming().recordCount(), 0);
    EXPECT_EQ(stack.waitForMessages(first, 1, 5000).size(), 1);
    EXPECT_EQ(stack.waitForMessages(second, 1, 5000).size(), 1);
    QThread::msleep(300);
    EXPECT_EQ(stack.messages(first).size() + stack.messages(second).size(), 2);
}

} // namespace
