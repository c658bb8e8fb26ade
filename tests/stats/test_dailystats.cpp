// The daily record: counts added inside the caller's transaction, the rows
// read back with unknown figures kept apart from zeros, the printed table and
// CSV, and the one-time rebuild of earlier days from the activity log and its
// monthly archive after the upgrade of a database made before the statistics.
#include "statsfixture.h"

#include "common/clock.h"
#include "common/datetimetext.h"
#include "store/activitylog.h"
#include "store/statsrebuild.h"
#include "support/fakeclock.h"
#include "support/qtapp.h"
#include "support/qtprint.h"
#include "support/resultcheck.h"

#include <QApplication>
#include <QProcess>

namespace
{

using qp::DailyStats;

QP_TEST_APPLICATION_US_ENGLISH(QApplication);

// Gives each test its own directory and open database. The directory is declared before the
// database object, so it exists when its path is taken and is destroyed after it.
class DailyStatsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(qptest::ok(dm.open(), &error)) << error.toStdString();
    }
    qptest::TestDir dir{true};
    qp::Tdm dm{dir.path()};
};

TEST_F(DailyStatsTest, TallyGoesIntoTheCallersTransactionOnly)
{
    DailyStats stats(dm);
    ASSERT_TRUE(stats.exists());
    const QDate day(2026, 5, 4);
    {
        DailyStats::Tally t;
        t.bump(DailyStats::SubscribeRequests);
        t.bump(DailyStats::RepliesSent, 2);
        // Leaves the block without commit(), so its destructor undoes the row that add() wrote;
        // add() itself must not commit.
        qp::Transaction tr(dm);
        stats.add(day, t);
        // Rolled back: nothing stays.
    }
    EXPECT_TRUE(stats.days(day, day).isEmpty());
    // Two members with one subscribed, so the two head counts checked below differ and cannot be
    // mixed up.
    qptest::sql(dm,
                QStringLiteral("INSERT INTO users (email, level, mode, subscribed) VALUES ('a@x.example', 1, "
                               "'HTML', 1), ('b@x.example', 1, 'HTML', 0)"));
    // Two separate commits for one day must add up in one row: subscribe requests 1 + 1 = 2,
    // unknown mail 0 + 1 = 1.
    for (int i = 0; i < 2; ++i) {
        DailyStats::Tally t;
        t.bump(DailyStats::SubscribeRequests);
        t.bump(DailyStats::UnknownMail, i);
        qp::Transaction tr(dm);
        stats.add(day, t);
        tr.commit();
    }
    const QList<DailyStats::Day> rows = stats.days(day, day);
    ASSERT_EQ(rows.size(), 1);
    // The tally holds no member figures; these match the users table as filled above.
    EXPECT_EQ(rows[0].members, 2);
    EXPECT_EQ(rows[0].subscribed, 1);
    EXPECT_EQ(rows[0].counts[DailyStats::SubscribeRequests], 2);
    EXPECT_EQ(rows[0].counts[DailyStats::UnknownMail], 1);
    EXPECT_EQ(rows[0].counts[DailyStats::Bounces], 0); // counted day: known zero
    // An empty tally writes nothing, not even a row.
    stats.add(day.addDays(1), DailyStats::Tally());
    EXPECT_TRUE(stats.days(day.addDays(1), day.addDays(1)).isEmpty());
}

TEST_F(DailyStatsTest, TextAndCsvOfKnownDays)
{
    qptest::fillKnownDays(dm);
    DailyStats stats(dm);
    const QList<DailyStats::Day> rows = stats.days(QDate(2026, 3, 1), QDate(2026, 3, 3));
    ASSERT_EQ(rows.size(), 3);
    // Day 1 follows the fixture's formulas with n = 1: 1000 + 1 members, 2 * 1 subscribe requests,
    // 3 * 1 + 4 = 7 replies sent. Day 2 has 13 empty fields, because unknown figures must not
    // print as 0, while its known zero for refused replies does.
    EXPECT_EQ(
        DailyStats::csv(rows),
        QStringLiteral("day,members,subscribed,newmembers,unsubscriptions,subscribe,unsubscribe,get,list,"
                       "reply,help,custom,unknown,repliessent,repliesrefused,accepted,refused,bounces\n"
                       "2026-03-01,1001,901,1,1,2,1,3,1,0,1,0,1,7,1,0,0,0\n"
                       "2026-03-02,,,,,,,,,,,,,,0,120,3,1\n"
                       "2026-03-03,1003,903,3,0,6,1,3,1,0,3,0,1,13,1,0,0,0\n"));
    // With no rows the text is one sentence naming the range asked for, without a table heading.
    EXPECT_EQ(DailyStats::alignedText({}, QDate(2026, 3, 1), QDate(2026, 3, 3)),
              QStringLiteral("No figures for 2026-03-01 to 2026-03-03.\n"));
}

// A database made before the statistics: the upgrade adds the tables and
// marks the rebuild; the next start rebuilds from "qpl.log" and "qplog.zip"
// the days and figures their lines hold, once, leaving today to the counting.
TEST_F(DailyStatsTest, UpgradeRebuildsEarlierDaysFromTheLogAndItsArchive)
{
    // Closed while other processes change the file; it is opened again only after the upgrade and
    // the archiving.
    dm.close();
    const QString db = dir.file(QStringLiteral("Quillpost.db"));
    {
        // Dropping the three statistics tables gives a database as it was before them; running the
        // install script on it is then the upgrade under test.
        QProcess p;
        p.start(QStringLiteral("sqlite3"),
                {db, QStringLiteral(
                         "DROP TABLE dailystats; DROP TABLE broadcastreach; DROP TABLE statsrebuild;")});
        ASSERT_TRUE(p.waitForFinished(10000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        // The same QProcess can be started again only because the first run has been waited for
        // and has finished.
        p.start(QStringLiteral("cmake"),
                {QStringLiteral("-DDB=") + db, QStringLiteral("-DSQL_DIR=" QP_SOURCE_DIR "/store/sql"),
                 QStringLiteral("-P"), QStringLiteral(QP_SOURCE_DIR "/cmake/installdb.cmake")});
        ASSERT_TRUE(p.waitForFinished(10000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    }
    // The log: November's lines go to the archive at start-up, December's stay.
    auto line = [](int month, int day, const char *text) {
        // Builds a log line in the shape the rebuild parses: date and time, a bar, then the text.
        // The hour is fixed at 10:00, since only the day matters here.
        return qp::dateTimeText(QDateTime(QDate(2026, month, day), QTime(10, 0, 0))) + QLatin1Char('|') +
               QString::fromLatin1(text);
    };
    const QStringList newestFirst = {
        line(12, 15, "QP: Bounce for c@x.example (status 5.1.1): score 1."), // today: left to the counting
        line(12, 3,
             "QP: Quilldrop of news incomplete: sent to 40 of 50 subscribers, 2 refused, 8 left for the "
             "next run."),
        line(12, 3,
             "QP: The answer to z@elsewhere.example (subject \"Help\") was refused by the mail server; the "
             "message is done."),
        line(12, 2, "QP: Quillpost Started."),
        line(11, 20,
             "QP: Quilldrop Completed.  E-mail's sent:3 to 120 of 123 subscribers, 3 refused, 117 via BCC."),
        line(11, 20, "QP: Bounce for a@x.example (status 5.1.1): score 1."),
        line(11, 20, "QP: Bounce for b@x.example (status 5.1.1): score 2."),
        line(11, 20, "QP: Bounce for q@x.example (status 5.1.1): not a member; not counted."),
        line(11, 19, "QP: Quilldrop Completed.  E-mail's sent:1 to 7 subscribers, 6 via BCC."),
    };
    QByteArray bytes;
    for (const QString &l : newestFirst)
        bytes += l.toLocal8Bit() + "\r\n";
    // Written in the order of the list, newest line first, with CRLF endings and in the local
    // 8-bit encoding.
    dir.writeFile(QStringLiteral("qpl.log"), bytes);
    // An hour after the newest line, on 15 December, which makes November a past month to archive
    // and December the current one.
    qp::FakeClock clock{QDateTime(QDate(2026, 12, 15), QTime(11, 0, 0))};
    qp::ActivityLog log(dir.path(), clock);
    ASSERT_TRUE(log.load());
    const auto archived = log.examineAndArchive();
    // Proves that November has left the log, so the figures expected for it below can come only
    // from the archive.
    ASSERT_EQ(archived.archivedEntries, QStringList{QStringLiteral("11-2026.log")});

    ASSERT_TRUE(dm.open());
    DailyStats stats(dm);
    ASSERT_TRUE(stats.rebuildPending());
    QList<qint64> done;
    // The date passed is today, the first day not to be rebuilt: the bounce of 15 December must
    // not show up in the result.
    const auto result =
        qp::rebuildStatsFromLog(dm, log, QDate(2026, 12, 15), [&done](qint64 d, qint64 total) {
            EXPECT_LE(d, total);
            // The total is not known to the test, so a call reporting everything read is noted as
            // -1. The list must then start with 0 and end with -1.
            done.append(d == total ? -1 : d);
        });
    EXPECT_EQ(done.first(), 0);
    EXPECT_EQ(done.last(), -1) << "all of it read";
    EXPECT_TRUE(result.errors.isEmpty()) << result.errors.join(QLatin1Char('\n')).toStdString();
    // 19 and 20 November and 2 and 3 December; today is left out.
    EXPECT_EQ(result.days, 4);
    EXPECT_FALSE(stats.rebuildPending());
    // The null start date leaves the range open at its beginning. 20 November has 2 bounces, since
    // the line for q says it was not counted. 2 December holds only a start line, yet gets a row
    // of known zeros. 3 December counts 40 accepted and 2 refused; the 8 left for the next run
    // appear nowhere.
    EXPECT_EQ(
        DailyStats::csv(stats.days(QDate(), QDate(2026, 12, 31))),
        QStringLiteral("day,members,subscribed,newmembers,unsubscriptions,subscribe,unsubscribe,get,list,"
                       "reply,help,custom,unknown,repliessent,repliesrefused,accepted,refused,bounces\n"
                       "2026-11-19,,,,,,,,,,,,,,0,7,0,0\n"
                       "2026-11-20,,,,,,,,,,,,,,0,120,3,2\n"
                       "2026-12-02,,,,,,,,,,,,,,0,0,0,0\n"
                       "2026-12-03,,,,,,,,,,,,,,1,40,2,0\n"));
    const auto reach = stats.reach(QDate(), QDate(2026, 12, 31));
    // Only the line of the incomplete run names its item, "news"; the completed runs name none and
    // so give no reach row.
    ASSERT_EQ(reach.size(), 1);
    EXPECT_EQ(reach[0].item, QStringLiteral("news"));
    EXPECT_EQ(reach[0].accepted, 40);
    EXPECT_EQ(reach[0].refused, 2);
    // Once: a second start finds nothing pending and writes nothing.
    EXPECT_EQ(qp::rebuildStatsFromLog(dm, log, QDate(2026, 12, 16),
                                      [](qint64, qint64) { ADD_FAILURE() << "no rebuild, no progress"; })
                  .days,
              0);
}

// A database made new by the install step has no earlier days to rebuild.
TEST(DailyStatsInstall, NewDatabaseHasNothingToRebuild)
{
    // Does not use the fixture, because here the install script itself has to create the database
    // file.
    qptest::TestDir dir;
    const QString db = dir.file(QStringLiteral("Quillpost.db"));
    QProcess p;
    p.start(QStringLiteral("cmake"),
            {QStringLiteral("-DDB=") + db, QStringLiteral("-DSQL_DIR=" QP_SOURCE_DIR "/store/sql"),
             QStringLiteral("-P"), QStringLiteral(QP_SOURCE_DIR "/cmake/installdb.cmake")});
    ASSERT_TRUE(p.waitForFinished(10000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    qp::Tdm dm(dir.path());
    ASSERT_TRUE(dm.open());
    // Checked together with the next line: the tables must be there, so that "nothing pending"
    // does not merely mean that they are absent.
    EXPECT_TRUE(DailyStats(dm).exists());
    EXPECT_FALSE(DailyStats(dm).rebuildPending());
}

} // namespace
