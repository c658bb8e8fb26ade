// The windowed program as a real process, offscreen, in a temporary program
// directory: the database failure path of start-up, start-up and shutdown
// through SIGTERM, and a second copy from the same path handing over to the
// first; no core file from the window and its placement file the user's
// alone. Nothing leaves 127.0.0.1: the update service is a closed local port.
#include "common/xmlstore.h"
#include "store/settings.h"
#include "support/qtapp.h"
#include "support/qtprint.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace
{

QP_TEST_APPLICATION(QCoreApplication);

// Port 0 lets the system pick a free port. The server closes when it goes out of scope, after its
// number has been read, so a later connection to that port finds no listener.
quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Each test gets a fresh directory with its own copy of the program. The order within a test is
// writeConfig(), prepare(), then start, since the process reads what the first two set up.
class WindowedProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The program is copied, not run in place, so that its path lies in the temporary
        // directory and a copy running elsewhere on the machine has a different one. A fatal
        // failure in SetUp() keeps the test body from running.
        program = dir.file(QStringLiteral("Quillpost"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/Quillpost"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString update = QStringLiteral("http://127.0.0.1:%1/").arg(closedPort());
        ASSERT_TRUE(qp::XmlStore::write(
            dir.file(QStringLiteral("QPServices.cfg")), QStringLiteral("Services"),
            {{QStringLiteral("UpdateService.Text"), update}, {QStringLiteral("ErrorService.Text"), update}}));
    }

    // Both mail hosts are the local machine, so these settings name no outside server. The
    // run-on-startup setting is what the autostart check in StartAndStopTest depends on.
    void writeConfig()
    {
        qp::Settings s(dir.path());
        s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Window List"));
        s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
        s.setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setChecked(QStringLiteral("automatedmailcheck.Checked"), false);
        s.setChecked(QStringLiteral("runonstartup.Checked"), true);
        s.setChecked(QStringLiteral("configcompleted.Checked"), true);
        ASSERT_TRUE(s.save());
    }

    // Must run before start(), as environment and working directory only apply to a process
    // started afterwards. XDG_CONFIG_HOME points into the test directory so the autostart entry
    // lands there and not in the configuration of whoever runs the tests.
    void prepare(QProcess &p)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir.file(QStringLiteral("xdg")));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(dir.path());
    }

    // Looks for the bytes anywhere in the log, about every 100 ms, until the time is up or the
    // process has ended.
    bool waitForLog(const QByteArray &line, QProcess &p, int ms = 30000)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && p.state() != QProcess::NotRunning) {
            if (dir.readFile(QStringLiteral("qpl.log")).contains(line))
                return true;
            // Serves as the pause between two looks and also lets QProcess notice that the process
            // has ended, which the loop condition relies on.
            p.waitForFinished(100);
        }
        // One last look, for a line written between the previous read and the end of the process.
        return dir.readFile(QStringLiteral("qpl.log")).contains(line);
    }

    qptest::TestDir dir{true};
    QString program;
};

TEST_F(WindowedProgramTest, MissingDatabaseShowsTheErrorForSevenAndAHalfSecondsAndEnds)
{
    QFile::remove(dir.file(QStringLiteral("Quillpost.db")));
    writeConfig();
    QProcess p;
    prepare(p);
    QElapsedTimer t;
    t.start();
    p.start(program, {});
    ASSERT_TRUE(p.waitForFinished(60000));
    const qint64 elapsed = t.elapsed();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 2);
    // The pauses add up to 7500 ms; the bound sits 500 ms lower to leave some slack. The upper
    // limit is the 60 s wait above.
    EXPECT_GE(elapsed, 7000); // 100 pauses of 75 ms
    EXPECT_TRUE(dir.readFile(QStringLiteral("qpl.log")).contains("QP: ERROR: Opening databases."));
    // The failed opening must not leave a new database file behind.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("Quillpost.db"))));
    EXPECT_FALSE(dir.readFile(QStringLiteral("qpl.log")).contains("Quillpost Started."));
}

struct FirstArgumentCase {
    const char *name;
    QStringList args;
};

class StartAndStopTest : public WindowedProgramTest, public ::testing::WithParamInterface<FirstArgumentCase>
{
};

// Waits for the start line in the log before anything else, because the limits, the hand-over and
// the autostart entry can only be judged once the first process is up.
TEST_P(StartAndStopTest, StartsLogsAndShutsDownOnSigterm)
{
    writeConfig();
    QProcess first;
    prepare(first);
    first.start(program, GetParam().args);
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(waitForLog("QP: Quillpost Started.", first)) << first.readAllStandardError().toStdString();

    // Core dumps off in the window too ("Max core file size" soft and hard 0).
    QFile limits(QStringLiteral("/proc/%1/limits").arg(first.processId()));
    ASSERT_TRUE(limits.open(QIODevice::ReadOnly));
    const QByteArray limitsText = limits.readAll();
    const qsizetype at = limitsText.indexOf("Max core file size");
    ASSERT_GE(at, 0);
    // In this proc file the limit's name is padded to 26 characters, followed by the soft and the
    // hard value in columns of about 20 each. The 40 characters from there hold both values but
    // stop short of the unit, so "0   0" with its padding becomes the two parts "0" and "0".
    const QList<QByteArray> core = limitsText.mid(at + 26, 40).simplified().split(' ');
    ASSERT_GE(core.size(), 2);
    EXPECT_EQ(core[0] + ' ' + core[1], QByteArray("0 0"));

    // A second copy from the same path hands over to the first and ends.
    QProcess second;
    prepare(second);
    second.start(program, {});
    ASSERT_TRUE(second.waitForFinished(15000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    // The count stays at one because the second copy must leave before it logs a start of its own.
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")).count("Quillpost Started."), 1);

    // Run at start-up: the autostart entry names this program and "silent".
    EXPECT_TRUE(dir.readFile(QStringLiteral("xdg/autostart/Quillpost DADU 1.0.desktop"))
                    .contains("Exec=\"" + program.toUtf8() + "\" silent"));

    first.terminate(); // SIGTERM: as File > Exit
    ASSERT_TRUE(first.waitForFinished(20000));
    // A process killed by the signal's default action would be reported as CrashExit, so this
    // shows that the program caught SIGTERM and left by itself.
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(dir.readFile(QStringLiteral("qpl.log")).contains("QP: Quillpost Shut Down."));
    EXPECT_TRUE(dir.readFile(QStringLiteral("QPposition.xml")).contains("<Configuration>"));
    struct stat st {
    };
    ASSERT_EQ(::stat(QFile::encodeName(dir.file(QStringLiteral("QPposition.xml"))).constData(), &st), 0);
    // The mask drops the file type bits and keeps the permissions with the set-id and sticky bits,
    // so the comparison is exact: read and write for the owner, nothing else.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// The same start and stop is expected whatever the arguments. The last parameter turns each case's
// name into part of the test name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    FirstArgument, StartAndStopTest,
    ::testing::Values(FirstArgumentCase{"None", {}}, FirstArgumentCase{"SilentInLowerCase", {"silent"}},
                      FirstArgumentCase{"SilentThenDebugIgnoresTheSecond", {"SILENT", "/DEBUG"}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
