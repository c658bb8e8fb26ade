// Quillpost /STATS and /STATS CSV, the real program in a temporary program
// directory with a database of known days, its date fixed by faketime: the
// printed table and CSV against golden text, the same while /HEADLESS runs
// in that directory and keeps the database to itself (the running copy is
// asked over the local socket), and one clear line and status 1 when there is
// no database to read. A socket name taken by another process before
// /HEADLESS starts: one log line naming the holder and exit status 4; and an
// answer from such a process full of terminal escapes prints none of them.
#include "statsfixture.h"

#include "core/singleinstance.h"
#include "store/settings.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>

#include <unistd.h>

namespace
{

QByteArray golden(const char *name)
{
    QFile f(QStringLiteral(QP_SOURCE_DIR "/tests/stats/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

class StatsCommandTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        program = dir.file(QStringLiteral("Quillpost"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/Quillpost"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qp::Tdm dm(dir.path());
        ASSERT_TRUE(dm.open());
        qptest::fillKnownDays(dm);
    }

    struct Result {
        int exitCode = -1;
        QByteArray out, err;
    };
    // The program run on 2026-03-10 at noon.
    Result stats(const QStringList &args)
    {
        QProcess p;
        // faketime preloads libfaketime ahead of a sanitized build's runtime;
        // the sanitizer would otherwise refuse to start (no effect on other builds).
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("verify_asan_link_order=0"));
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("faketime"),
                QStringList{QStringLiteral("2026-03-10 12:00:00"), program, QStringLiteral("/STATS")} + args);
        p.waitForFinished(30000);
        return Result{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
                      p.readAllStandardError()};
    }

    // A configuration /HEADLESS starts with, mail servers on a closed port
    // and the automation off.
    void writeHeadlessSettings()
    {
        QTcpServer closed;
        closed.listen(QHostAddress::LocalHost, 0);
        const QString port = QString::number(closed.serverPort());
        qp::Settings s(dir.path());
        s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Stats List"));
        s.setText(QStringLiteral("smtpfromaddress.Text"), QStringLiteral("list@test.example"));
        s.setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("pop3portedit.Text"), port);
        s.setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("smtpportedit.Text"), port);
        s.setChecked(QStringLiteral("automatedmailcheck.Checked"), false);
        s.setChecked(QStringLiteral("runonstartup.Checked"), false);
        s.setChecked(QStringLiteral("configcompleted.Checked"), true);
        ASSERT_TRUE(s.save());
    }

    qptest::TestDir dir{true};
    QString program;
};

TEST_F(StatsCommandTest, PrintsTheTableAndCsvOfKnownDays)
{
    Result r = stats({});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, golden("golden-stats.txt"));
    r = stats({QStringLiteral("csv"), QStringLiteral("7")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, golden("golden-stats-csv7.txt"));
    r = stats({QStringLiteral("3")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.count('\n'), 1 + 3);
    r = stats({QStringLiteral("-3")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.err.contains("\"-3\" is not understood")) << r.err.toStdString();
}

TEST_F(StatsCommandTest, AsksTheRunningHeadlessCopy)
{
    writeHeadlessSettings();
    QProcess headless;
    headless.start(program, {QStringLiteral("/HEADLESS")});
    ASSERT_TRUE(headless.waitForStarted());
    QElapsedTimer t;
    t.start();
    QByteArray err;
    while (!err.contains("Quillpost Started.") && t.elapsed() < 20000) {
        headless.waitForReadyRead(200);
        err += headless.readAllStandardError();
    }
    ASSERT_TRUE(err.contains("Quillpost Started.")) << err.toStdString();

    Result r = stats({});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, golden("golden-stats.txt"));
    r = stats({QStringLiteral("CSV"), QStringLiteral("7")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, golden("golden-stats-csv7.txt"));

    headless.terminate();
    ASSERT_TRUE(headless.waitForFinished(20000));
    EXPECT_EQ(headless.exitCode(), 0);
}

TEST_F(StatsCommandTest, SquattedSocketIsReportedAndItsAnswerPrintsNoEscapes)
{
    writeHeadlessSettings();
    QString why;
    const QString name = qp::SingleInstance::serverName(dir.path(), &why);
    ASSERT_FALSE(name.isEmpty()) << why.toStdString();
    // This test process takes the name first, as a squatter would, and
    // answers every request with terminal escape and control sequences.
    const QByteArray hostile = "OK\n\x1b]0;owned\x07"
                               "day \x1b[2J\x1b[31mred\x1b[0m\r\n"
                               "2026-03-10\x9b"
                               "1m x\xc2\x9b"
                               "2J\x07\x08\x1bPq#0\x1b\\\n";
    QLocalServer squatter;
    QLocalServer::removeServer(name);
    ASSERT_TRUE(squatter.listen(name)) << squatter.errorString().toStdString();
    QObject::connect(&squatter, &QLocalServer::newConnection, &squatter, [&] {
        while (QLocalSocket *s = squatter.nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::readyRead, s, [s, hostile] {
                s->readAll();
                s->write(hostile);
                s->flush();
                s->disconnectFromServer();
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    const auto runServing = [](QProcess &p) {
        QElapsedTimer t;
        t.start();
        while (p.state() != QProcess::NotRunning && t.elapsed() < 30000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            p.waitForFinished(50);
        }
    };

    QProcess headless;
    headless.start(program, {QStringLiteral("/HEADLESS")});
    ASSERT_TRUE(headless.waitForStarted());
    runServing(headless);
    ASSERT_EQ(headless.state(), QProcess::NotRunning);
    EXPECT_EQ(headless.exitCode(), 4);
    const QString err = QString::fromLocal8Bit(headless.readAllStandardError());
    const QString line = QStringLiteral("QP: ERROR: The local socket %1 is taken by process %2 of user %3: "
                                        "other copies and /STATS cannot reach this one.")
                             .arg(name)
                             .arg(::getpid())
                             .arg(::geteuid());
    EXPECT_EQ(err.count(line), 1) << err.toStdString();
    EXPECT_TRUE(dir.readFile(QStringLiteral("qpl.log")).contains(line.toLocal8Bit()));

    // The database held by a copy (here this process), so /STATS asks over the
    // socket and gets the squatter's answer.
    qp::Tdm holder(dir.path());
    holder.setExclusive(true);
    ASSERT_TRUE(holder.open());
    ASSERT_TRUE(QSqlQuery(holder.database()).exec(QStringLiteral("SELECT count(*) FROM dailystats")));
    QProcess stats;
    stats.start(program, {QStringLiteral("/STATS")});
    ASSERT_TRUE(stats.waitForStarted());
    runServing(stats);
    EXPECT_EQ(stats.exitCode(), 0) << stats.readAllStandardError().toStdString();
    const QByteArray out = stats.readAllStandardOutput();
    EXPECT_EQ(out, QByteArray("day red\n2026-03-10 x\n"));
}

TEST_F(StatsCommandTest, MissingDatabaseIsOneLineAndStatusOne)
{
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("Quillpost.db"))));
    const Result r = stats({});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(r.out.isEmpty());
    EXPECT_EQ(r.err.count('\n'), 1) << r.err.toStdString();
    EXPECT_TRUE(r.err.startsWith("Quillpost /STATS: cannot read the database ")) << r.err.toStdString();
}

} // namespace
