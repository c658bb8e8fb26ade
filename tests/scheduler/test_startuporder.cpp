// The automation's place in the start-up order: applied right after the
// settings are loaded, before the database opens, with the scheduler made
// then; a tick that comes before the database is open starts nothing. Also
// when start-up reads the whole database through for damage (only after a
// stop that did not close the program, or when the setting asks for it).
#include "common/datetimetext.h"
#include "core/appcore.h"
#include "engine/mailengine.h"
#include "scheduler/scheduler.h"
#include "scheduler/schedulertexts.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/extrasettings.h"
#include "store/settings.h"
#include "support/qtapp.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace
{

QP_TEST_APPLICATION(QCoreApplication);

// The automation buttons and what `Label2` follows ("next check", "off"),
// as the window's model receives the scheduler's published state.
struct RecordingView {
    QStringList labels;
    QList<QPair<bool, bool>> buttons;
    void listen(qp::EngineEvents &events)
    {
        QObject::connect(&events, &qp::EngineEvents::automationChanged, &events, [this](bool on) {
            buttons << qMakePair(!on, on);
            if (!on)
                labels << QStringLiteral("off");
        });
        QObject::connect(&events, &qp::EngineEvents::nextCheckChanged, &events,
                         [this](const QDateTime &) { labels << QStringLiteral("next check"); });
    }
};

void writeSettings(const QString &dir, bool automation, bool checkDatabase = false)
{
    qp::Settings s(dir);
    s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Order List"));
    s.setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
    s.setChecked(QStringLiteral("automatedmailcheck.Checked"), automation);
    s.setValue(QStringLiteral("Minutes.Value"), 5);
    s.setChecked(QStringLiteral("configcompleted.Checked"), true);
    s.extra().setFlag(qp::ExtraSettings::CheckDatabase, checkDatabase);
    ASSERT_TRUE(s.save());
}

TEST(StartupOrder, AutomationIsAppliedWithTheSettingsAndWaitsForTheDatabase)
{
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "automation on" : "automation off");
        qptest::TestDir dir(true);
        writeSettings(dir.path(), on);
        RecordingView view;
        qp::AppCore core(dir.path(), nullptr);
        view.listen(core.engine().events());
        const qp::Result<> logStarted = core.startLog();
        ASSERT_TRUE(logStarted) << logStarted.error().toStdString();
        core.loadSettings();
        core.applyAutomation();
        ASSERT_NE(core.scheduler(), nullptr);
        EXPECT_FALSE(core.dm().isOpen());
        ASSERT_FALSE(view.buttons.isEmpty());
        EXPECT_EQ(view.buttons.last(), qMakePair(!on, on));
        ASSERT_FALSE(view.labels.isEmpty());
        EXPECT_EQ(view.labels.last() == QStringLiteral("off"), !on) << view.labels.last().toStdString();

        // A tick before the database is open starts no check.
        qp::Scheduler *scheduler = core.scheduler();
        scheduler->maintimerTimer();
        EXPECT_FALSE(core.log().lines().join(QLatin1Char('\n')).contains(qp::schedtext::BeginningCheck));

        const qp::Result<> opened = core.openDatabase();
        ASSERT_TRUE(opened) << opened.error().toStdString();
        EXPECT_EQ(core.scheduler(), scheduler) << "the same scheduler goes on";
    }
}

// What the last stop left behind decides whether the database is read
// through at start-up; the setting asks for it at every start.
TEST(StartupOrder, TheWholeDatabaseIsCheckedOnlyAfterAnUncleanStopOrOnRequest)
{
    const struct {
        const char *name;
        bool staleLock;
        bool logJournal;
        bool wal;
        bool setting;
        bool checked;
    } cases[] = {
        {"clean stop", false, false, false, false, false},
        {"lock file left by a copy that is gone", true, false, false, false, true},
        {"log journal left behind", false, true, false, false, true},
        {"write-ahead log left behind", false, false, true, false, true},
        {"asked for by the setting", false, false, false, true, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qptest::TestDir dir(true);
        writeSettings(dir.path(), false, c.setting);
        if (c.logJournal) {
            // A journal begun for the log as it is, holding one reported line.
            dir.writeFile(QStringLiteral("qpl.log"), QByteArray());
            dir.writeFile(QStringLiteral("qpl.log.journal"),
                          "QPLJ " + qp::ActivityLog::fileIdentity(dir.file(QStringLiteral("qpl.log"))) +
                              "\r\n" + qp::dateTimeText(QDateTime::currentDateTime()).toLocal8Bit() +
                              "|QP: before the crash\r\n");
        }
        if (c.wal) {
            // A write-ahead log a killed program left: made by a connection
            // that is never closed cleanly (the file is copied while open).
            qptest::TestDir other(true);
            {
                qp::Tdm writer(other.path());
                ASSERT_TRUE(writer.open());
                QSqlQuery q(writer.database());
                ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA wal_autocheckpoint=0")));
                ASSERT_TRUE(q.exec(QStringLiteral("UPDATE commands SET alias = alias")));
                ASSERT_TRUE(QFile::exists(other.file(QStringLiteral("Quillpost.db-wal"))));
                QFile::remove(dir.file(QStringLiteral("Quillpost.db")));
                ASSERT_TRUE(QFile::copy(other.file(QStringLiteral("Quillpost.db")),
                                        dir.file(QStringLiteral("Quillpost.db"))));
                ASSERT_TRUE(QFile::copy(other.file(QStringLiteral("Quillpost.db-wal")),
                                        dir.file(QStringLiteral("Quillpost.db-wal"))));
            }
        }
        qp::AppCore core(dir.path(), nullptr);
        core.setStaleLockFound(c.staleLock);
        const qp::Result<qp::AppCore::Status> started = core.startup();
        ASSERT_TRUE(started) << started.error().toStdString();
        ASSERT_EQ(*started, qp::AppCore::Ok);
        EXPECT_EQ(core.dm().quickCheckRan(), c.checked);
    }
}

// The statistics' one-time rebuild from an old log reads the whole log and
// archive: the start says so in the log and reports how far it has read to
// whoever shows the start-up (the splash window's second bar), from 0 to all
// of it; the next start has nothing to rebuild and reports nothing.
TEST(StartupOrder, StatisticsRebuildShowsItsProgressAndRunsOnce)
{
    struct RecordingSteps : qp::StartupSteps {
        QList<QPair<qint64, qint64>> progress;
        void statsRebuildProgress(qint64 done, qint64 total) override { progress.append({done, total}); }
    };
    qptest::TestDir dir(true);
    writeSettings(dir.path(), false);
    {
        qp::Tdm dm(dir.path());
        ASSERT_TRUE(dm.open());
        QSqlQuery q(dm.database());
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE statsrebuild SET pending = 1")));
    }
    // A log of this month long enough for the rebuild to report along the way.
    const QByteArray stamp = qp::dateTimeText(QDateTime::currentDateTime().addSecs(-60)).toLocal8Bit();
    QByteArray log;
    for (int i = 0; i < 20000; ++i)
        log += stamp + "|POP: Retrieving messsage " + QByteArray::number(i) + " of 20000\r\n";
    dir.writeFile(QStringLiteral("qpl.log"), log);
    const QString begins =
        QStringLiteral("QP: Statistics: rebuilding the earlier days from the activity log.");
    for (const int start : {1, 2}) {
        SCOPED_TRACE(start);
        RecordingSteps steps;
        qp::AppCore core(dir.path(), nullptr);
        const qp::Result<qp::AppCore::Status> started = core.startup(steps);
        ASSERT_TRUE(started) << started.error().toStdString();
        const qsizetype said = core.log().lines().filter(begins).size();
        if (start == 2) {
            EXPECT_TRUE(steps.progress.isEmpty());
            EXPECT_EQ(said, 1) << "only the first start's line";
            core.shutdown();
            continue;
        }
        EXPECT_EQ(said, 1);
        ASSERT_GE(steps.progress.size(), 3) << "begins, moves on, ends";
        const qint64 total = steps.progress.first().second;
        EXPECT_GE(total, log.size());
        EXPECT_EQ(steps.progress.first().first, 0);
        EXPECT_EQ(steps.progress.last(), qMakePair(total, total));
        for (qsizetype i = 1; i < steps.progress.size(); ++i) {
            EXPECT_GT(steps.progress[i].first, steps.progress[i - 1].first);
            EXPECT_EQ(steps.progress[i].second, total);
        }
        core.shutdown();
    }
}

// A QP.CFG that is there but cannot be read is one "ERROR: Cannot read"
// line at start-up, in the form of the QPEXTRA.CFG line; the program runs on
// the defaults and its shutdown leaves the file as it was.
TEST(StartupOrder, AQpCfgThatCannotBeReadIsLoggedAndLeftAsItWas)
{
    const struct {
        const char *name;
        bool link; // else a folder
    } cases[] = {
        {"a folder named QP.CFG", false},
        {"a link to a file that opens and cannot be read", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qptest::TestDir dir(true);
        const QString cfg = dir.file(QStringLiteral("QP.CFG"));
        if (c.link)
            ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), cfg));
        else
            ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("QP.CFG")));
        {
            qp::AppCore core(dir.path(), nullptr);
            ASSERT_TRUE(core.startLog());
            core.loadSettings();
            const QStringList errors = core.log().lines().filter(QStringLiteral("QP: ERROR: Cannot read ") +
                                                                 cfg + QStringLiteral(": "));
            EXPECT_EQ(errors.size(), 1) << core.log().lines().join(QLatin1Char('\n')).toStdString();
            EXPECT_FALSE(core.configurationComplete());
            core.shutdown();
        }
        const QFileInfo after(cfg);
        EXPECT_EQ(after.isSymLink(), c.link);
        EXPECT_EQ(after.isDir(), !c.link);
        EXPECT_TRUE(
            QDir(dir.path()).entryList({QStringLiteral("QP.CFG*")}, QDir::AllEntries | QDir::Hidden) ==
            QStringList{QStringLiteral("QP.CFG")});
    }
}

} // namespace
