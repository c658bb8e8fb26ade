// The activity log survives a killed program: Quillpost /CHECKNOW runs a real
// check against the private mail servers and is killed (SIGKILL) after a
// random number of reported lines (the lines it printed to standard error).
// Each time, "qpl.log" plus its journal, merged as the next start merges
// them, hold every reported line once, in order, and the next run's own
// start-up merge keeps the earlier lines exactly as they were.
#include "common/clock.h"
#include "store/activitylog.h"
#include "store/settings.h"
#include "support/mailstack.h"
#include "support/qtapp.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QUuid>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

namespace
{

QP_TEST_APPLICATION(QCoreApplication);

constexpr int Runs = 4;
constexpr int RequestsPerRun = 6;
constexpr int RunTimeoutMs = 60000;

// "<stamp>|<source>: <text>" -> "<source>: <text>", as the program printed it.
QString withoutStamp(const QString &line)
{
    const qsizetype bar = line.indexOf(QLatin1Char('|'));
    return bar < 0 ? line : line.mid(bar + 1);
}

class LogCrashTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        program = dir.file(QStringLiteral("Quillpost"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/Quillpost"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    void writeConfig()
    {
        const auto &stack = qptest::MailStack::get();
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
        list = stack.address(QStringLiteral("lc-list-") + tag);
        asker = stack.address(QStringLiteral("lc-asker-") + tag);
        qp::Settings s(dir.path());
        s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Crash List"));
        s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
        s.setText(QStringLiteral("smtpfromaddress.Text"), list);
        s.setText(QStringLiteral("POP3hostedit.Text"), stack.host);
        s.setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3Port));
        s.setText(QStringLiteral("pop3usernameedit.Text"), list);
        s.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
        s.setText(QStringLiteral("smtphostedit.Text"), stack.host);
        s.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
        s.setChecked(QStringLiteral("Verboselogging.Checked"), true); // more lines, more places to die
        s.setChecked(QStringLiteral("automatedmailcheck.Checked"), false);
        s.setChecked(QStringLiteral("runonstartup.Checked"), false);
        s.setChecked(QStringLiteral("configcompleted.Checked"), true);
        ASSERT_TRUE(s.save());
    }

    void deliverRequests(int run)
    {
        const auto &stack = qptest::MailStack::get();
        const int before = int(stack.messages(list).size());
        for (int i = 0; i < RequestsPerRun; ++i) {
            const QByteArray raw = "From: " + asker.toUtf8() + "\r\nTo: " + list.toUtf8() +
                                   "\r\nSubject: Help\r\nMessage-ID: <lc-" + QByteArray::number(run) + "-" +
                                   QByteArray::number(i) + "@test.example>\r\n\r\nhelp\r\n";
            QString error;
            ASSERT_TRUE(stack.deliver(list, raw, asker, &error)) << error.toStdString();
        }
        stack.waitForMessages(list, before + RequestsPerRun);
    }

    // Runs /CHECKNOW until killAt lines were reported (then SIGKILL) or it ends;
    // returns the reported log lines in order.
    QStringList runAndKill(int killAt, bool *killed)
    {
        static const QRegularExpression logLine(QStringLiteral("^[A-Z]+: "));
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(program, {QStringLiteral("/CHECKNOW")});
        EXPECT_TRUE(p.waitForStarted());
        QByteArray err;
        QStringList reported;
        auto take = [&] {
            err += p.readAllStandardError();
            qsizetype nl;
            while ((nl = err.indexOf('\n')) >= 0) {
                const QString line = QString::fromLocal8Bit(err.left(nl));
                err.remove(0, nl + 1);
                if (logLine.match(line).hasMatch())
                    reported.append(line);
            }
        };
        *killed = false;
        QElapsedTimer t;
        t.start();
        while (p.state() != QProcess::NotRunning && t.elapsed() < RunTimeoutMs) {
            p.waitForReadyRead(50);
            take();
            if (reported.size() >= killAt) {
                p.kill();
                *killed = true;
                break;
            }
        }
        p.waitForFinished(RunTimeoutMs);
        take(); // printed before the kill: reported too
        return reported;
    }

    // The log as the next start finds it: the files linked (hard links keep
    // the file's identity, which the merge looks at) into a scratch folder and
    // merged there by a fresh log, so the real directory stays for the next run.
    QStringList mergedCopy()
    {
        qptest::TestDir copy;
        for (const char *name : {"qpl.log", "qpl.log.journal"}) {
            const QByteArray from = QFile::encodeName(dir.file(QLatin1String(name)));
            if (QFile::exists(QString::fromLocal8Bit(from))) {
                EXPECT_EQ(
                    ::link(from.constData(), QFile::encodeName(copy.file(QLatin1String(name))).constData()),
                    0);
            }
        }
        qp::ActivityLog next(copy.path(), qp::SystemClock::instance());
        EXPECT_TRUE(next.ensureFile());
        EXPECT_TRUE(next.load());
        return next.lines();
    }

    qptest::TestDir dir{true};
    QString program, list, asker;
};

TEST_F(LogCrashTest, EveryReportedLineSurvivesAKillOnceInOrder)
{
    QP_REQUIRE_MAILSTACK();
    writeConfig();
    QStringList before; // the merged log after the previous run, newest first
    for (int run = 0; run < Runs; ++run) {
        deliverRequests(run);
        // From the first lines of the start to the last answers.
        const int killAt = 1 + int(QRandomGenerator::global()->bounded(RequestsPerRun * 5));
        bool killed = false;
        const QStringList reported = runAndKill(killAt, &killed);
        SCOPED_TRACE("run " + std::to_string(run) + ", kill after " + std::to_string(killAt) +
                     " lines, killed " + std::to_string(killed));
        ASSERT_FALSE(reported.isEmpty());

        const QByteArray journal = dir.readFile(QStringLiteral("qpl.log.journal"));
        std::printf("run %d: %d lines reported, %s, journal left with %d lines\n", run, int(reported.size()),
                    killed ? "killed" : "ended by itself",
                    int(journal.count("\r\n")) - (journal.isEmpty() ? 0 : 1));
        const QStringList merged = mergedCopy();
        ASSERT_GE(merged.size(), before.size() + reported.size());
        // The earlier runs' lines, untouched by this run's start-up merge.
        EXPECT_EQ(merged.mid(merged.size() - before.size()), before);
        QStringList added; // oldest first
        for (qsizetype i = merged.size() - before.size() - 1; i >= 0; --i)
            added.append(withoutStamp(merged.at(i)));
        // Every reported line once, in order; at most the one line being
        // written when the kill came may follow, on disk but never shown.
        EXPECT_EQ(added.mid(0, reported.size()), reported);
        EXPECT_LE(added.size(), reported.size() + (killed ? 1 : 0))
            << added.join(QLatin1Char('\n')).toStdString();
        before = merged;
    }
}

} // namespace
