// The activity log: entries, the file, the tray hint and the start-up steps
// before the month archive.
#include "logtestsupport.h"

#include "common/clock.h"
#include "common/datetimetext.h"
#include "common/textutil.h"
#include "store/activitylog.h"
#include "support/fakeclock.h"
#include "support/testdir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace
{

using logtest::RecordingSink;

class ActivityLogTest : public ::testing::Test
{
protected:
    void SetUp() override { qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates)); }

    qptest::TestDir dir;
    qp::FakeClock clock{QDateTime(QDate(2024, 3, 15), QTime(10, 20, 30))};
    qp::ActivityLog log{dir.path(), clock};
    RecordingSink sink{log.events()};
};

TEST_F(ActivityLogTest, LineBreakInMessageBecomesTwoBlanksOnOneLine)
{
    log.log(QStringLiteral("POP"), QStringLiteral("first\r\nsecond"));
    const QString stamp = qp::dateTimeText(clock.now());
    EXPECT_EQ(sink.statusTexts, QStringList{QStringLiteral("POP: first  second")});
    EXPECT_EQ(log.lines(), QStringList{stamp + QStringLiteral("|POP: first  second")});
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")),
              (stamp + QStringLiteral("|POP: first  second\r\n")).toLocal8Bit());
    ASSERT_EQ(sink.liveRows.size(), 1);
    EXPECT_EQ(sink.liveRows[0].first, stamp);
    EXPECT_EQ(sink.liveRows[0].second, QStringLiteral("POP: first  second"));
}

TEST_F(ActivityLogTest, FileHoldsNewestFirstWithCrLfAfterEveryLine)
{
    log.log(QStringLiteral("QP"), QStringLiteral("one"));
    clock.advanceMs(1000);
    log.log(QStringLiteral("SMTP"), QStringLiteral("two"));
    // Two entries within a second: the second reaches "qpl.log" with the
    // next rewrite (it is in the journal meanwhile).
    log.flush();
    const QByteArray expected = (qp::dateTimeText(clock.now()) + QStringLiteral("|SMTP: two\r\n") +
                                 qp::dateTimeText(clock.now().addSecs(-1)) + QStringLiteral("|QP: one\r\n"))
                                    .toLocal8Bit();
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")), expected);
    EXPECT_TRUE(log.lastWriteError().isEmpty());
}

TEST_F(ActivityLogTest, TrayHintShowsCountsAtTheNextEntry)
{
    for (int i = 0; i < 3; ++i)
        log.countDownloaded();
    log.countSent();
    log.countSent();
    EXPECT_TRUE(sink.counts.isEmpty());
    log.log(QStringLiteral("QP"), QStringLiteral("x"));
    // The window's tray hint says "Messages downloaded: 3  Sent: 2" (test_window).
    EXPECT_EQ(sink.counts, (QList<QPair<int, int>>{{3, 2}}));
    EXPECT_EQ(log.downloadedCount(), 3);
    EXPECT_EQ(log.sentCount(), 2);
}

TEST_F(ActivityLogTest, FailedWriteKeepsTheLineForTheNextEntry)
{
    // A directory in the file's place defeats the write even for root.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("qpl.log")));
    log.log(QStringLiteral("QP"), QStringLiteral("lost?"));
    EXPECT_FALSE(log.lastWriteError().isEmpty());
    EXPECT_EQ(sink.statusTexts.size(), 1); // the entry went on after the failure
    EXPECT_EQ(sink.counts.size(), 1);

    ASSERT_TRUE(QDir(dir.path()).rmdir(QStringLiteral("qpl.log")));
    log.log(QStringLiteral("QP"), QStringLiteral("next"));
    EXPECT_TRUE(log.lastWriteError().isEmpty());
    const QString stamp = qp::dateTimeText(clock.now());
    EXPECT_EQ(
        dir.readFile(QStringLiteral("qpl.log")),
        (stamp + QStringLiteral("|QP: next\r\n") + stamp + QStringLiteral("|QP: lost?\r\n")).toLocal8Bit());
}

TEST_F(ActivityLogTest, AnEntryThatReachesNoFileIsPublishedAfterTheEntry)
{
    // Directories in the places of both files defeat every write, even root's.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("qpl.log")));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("qpl.log.journal")));
    log.log(QStringLiteral("QP"), QStringLiteral("lost"));
    EXPECT_EQ(sink.statusTexts, QStringList{QStringLiteral("QP: lost")});
    ASSERT_EQ(sink.notWritten.size(), 1);
    EXPECT_TRUE(sink.notWritten[0].startsWith(QStringLiteral("ERROR: The log entry could not be written (")))
        << sink.notWritten[0].toStdString();
    EXPECT_TRUE(sink.notWritten[0].endsWith(QStringLiteral("|QP: lost"))) << sink.notWritten[0].toStdString();
    EXPECT_EQ(log.entriesNotWritten(), 1);
}

TEST_F(ActivityLogTest, EnsureFileCreatesAnEmptyLogAndKeepsAnExistingOne)
{
    EXPECT_TRUE(log.ensureFile());
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("qpl.log"))).isFile());
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")), QByteArray());

    dir.writeFile(QStringLiteral("qpl.log"), "kept\r\n");
    EXPECT_TRUE(log.ensureFile());
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")), QByteArray("kept\r\n"));
}

TEST_F(ActivityLogTest, EnsureFileFailureGivesTheStartupErrorWithTheFullName)
{
    qp::ActivityLog missing(dir.file(QStringLiteral("no/such/dir")), clock);
    EXPECT_FALSE(missing.ensureFile());
    EXPECT_EQ(missing.startupErrorText(), QStringLiteral("ERROR: Unable to create ") +
                                              dir.file(QStringLiteral("no/such/dir/qpl.log")) +
                                              QStringLiteral("\r\nUnable to continue!"));
}

TEST_F(ActivityLogTest, LoadReadsEveryLineAndFillsThePageInFileOrder)
{
    const QString a = qp::dateTimeText(clock.now().addSecs(-2));
    const QString b = qp::dateTimeText(clock.now().addSecs(-1));
    dir.writeFile(QStringLiteral("qpl.log"),
                  (b + QStringLiteral("|QP: b\r\n\r\n") + a + QStringLiteral("|QP: a\r\n")).toLocal8Bit());
    ASSERT_TRUE(log.ensureFile());
    ASSERT_TRUE(log.load());
    EXPECT_EQ(log.lines().size(), 3);
    log.fillLogPage();
    ASSERT_EQ(sink.loadedRows.size(), 3);
    EXPECT_EQ(sink.loadedRows[0], qMakePair(b, QStringLiteral("QP: b")));
    EXPECT_EQ(sink.loadedRows[1], qMakePair(QString(), QString()));
    EXPECT_EQ(sink.loadedRows[2], qMakePair(a, QStringLiteral("QP: a")));
}

TEST_F(ActivityLogTest, BarInMessageShowsWholeLiveButCutAfterRestart)
{
    log.log(QStringLiteral("QP"), QStringLiteral("left|right"));
    EXPECT_EQ(sink.liveRows[0].second, QStringLiteral("QP: left|right"));

    qp::ActivityLog restarted(dir.path(), clock);
    RecordingSink next(restarted.events());
    ASSERT_TRUE(restarted.ensureFile());
    ASSERT_TRUE(restarted.load());
    restarted.fillLogPage();
    ASSERT_EQ(next.loadedRows.size(), 1);
    EXPECT_EQ(next.loadedRows[0].second, QStringLiteral("QP: left"));
    EXPECT_EQ(restarted.lines()[0], qp::dateTimeText(clock.now()) + QStringLiteral("|QP: left|right"));
}

// The file as loaded is written back with the next entry: byte for byte when
// it already has the shape the log writes, else as its lines re-encoded (a
// line feed alone or a carriage return alone becomes CR LF, bytes that are
// not UTF-8 are replaced as the loading read them).
struct LoadedShapeCase {
    const char *name;
    QByteArray bytes;
};

class LoadedShapeTest : public ::testing::TestWithParam<LoadedShapeCase>
{
protected:
    void SetUp() override { qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates)); }

    qptest::TestDir dir;
    qp::FakeClock clock{QDateTime(QDate(2024, 3, 15), QTime(10, 20, 30))};
};

TEST_P(LoadedShapeTest, NextEntryWritesTheLoadedLinesBackBelowIt)
{
    dir.writeFile(QStringLiteral("qpl.log"), GetParam().bytes);
    qp::ActivityLog log(dir.path(), clock);
    ASSERT_TRUE(log.load());
    EXPECT_EQ(log.lines(), qp::answerLines(QString::fromLocal8Bit(GetParam().bytes)));
    QByteArray lines;
    for (const QString &line : log.lines())
        lines += line.toLocal8Bit() + "\r\n";
    log.log(QStringLiteral("QP"), QStringLiteral("next"));
    log.flush();
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")),
              (qp::dateTimeText(clock.now()) + QStringLiteral("|QP: next\r\n")).toLocal8Bit() + lines);
}

INSTANTIATE_TEST_SUITE_P(Shapes, LoadedShapeTest,
                         ::testing::Values(LoadedShapeCase{"CrLf", "b|QP: b\r\n\r\na|QP: a\r\n"},
                                           LoadedShapeCase{"Empty", ""},
                                           LoadedShapeCase{"Utf8", "b|QP: caf\xc3\xa9\r\na|QP: a\r\n"},
                                           LoadedShapeCase{"LfOnly", "b|QP: b\na|QP: a\n"},
                                           LoadedShapeCase{"LoneCr", "b|QP: b\ra|QP: a\r\n"},
                                           LoadedShapeCase{"NoFinalBreak", "b|QP: b\r\na|QP: a"},
                                           LoadedShapeCase{"NotUtf8", "b|QP: caf\xe9\r\na|QP: a\r\n"},
                                           LoadedShapeCase{"ByteOrderMarkInside", "b|QP: b\r\n\xef\xbb\xbf"
                                                                                  "a|QP: a\r\n"},
                                           LoadedShapeCase{"ByteOrderMark", "\xef\xbb\xbf"
                                                                            "b|QP: b\r\n"}),
                         [](const auto &info) { return std::string(info.param.name); });

// A long file found at start-up is copied behind the new lines a piece at a
// time: odd lines anywhere in it (across the pieces' edges too) come out as
// the log writes lines, every other byte as it was; a second rewrite copies
// the file the first one wrote as it is.
TEST_F(ActivityLogTest, LongFileIsCopiedIntoShapeAcrossItsPieces)
{
    QByteArray bytes = "\xef\xbb\xbf";
    const char *ends[] = {"\r\n", "\n", "\r", "\r\n", "\r\n"};
    for (int i = 0; i < 8000; ++i) {
        bytes += "3/1/2024 9:00:00 AM|QP: line " + QByteArray::number(i);
        if (i % 997 == 5)
            bytes += " caf\xe9"; // not UTF-8
        bytes += ends[i % 5];
    }
    bytes += "3/1/2024 9:00:00 AM|QP: no final break";
    ASSERT_GT(bytes.size(), 3 * 64 * 1024);
    dir.writeFile(QStringLiteral("qpl.log"), bytes);
    qp::ActivityLog loaded(dir.path(), clock);
    ASSERT_TRUE(loaded.load());
    const QStringList lines = qp::answerLines(QString::fromLocal8Bit(bytes));
    QByteArray shaped;
    for (const QString &line : lines)
        shaped += line.toLocal8Bit() + "\r\n";
    const QByteArray first = (qp::dateTimeText(clock.now()) + QStringLiteral("|QP: first\r\n")).toLocal8Bit();
    loaded.log(QStringLiteral("QP"), QStringLiteral("first"));
    loaded.flush();
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")), first + shaped);
    const QByteArray second =
        (qp::dateTimeText(clock.now()) + QStringLiteral("|QP: second\r\n")).toLocal8Bit();
    loaded.log(QStringLiteral("QP"), QStringLiteral("second"));
    loaded.flush();
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")), second + first + shaped);
    EXPECT_EQ(loaded.lines().size(), lines.size() + 2);
}

// One step's entries (nested groups included) are held back until the
// outermost group ends: then they reach the journal in one write and one
// sync, in the order logged with their own stamps, and only then are shown.
// Counts go out as they stood when each entry was made. A group whose
// entries reach no file reports each of them as not written.
TEST_F(ActivityLogTest, AGroupsEntriesReachTheJournalInOneSyncBeforeTheyAreShown)
{
    log.log(QStringLiteral("QP"), QStringLiteral("before")); // rewrites qpl.log: the journal is empty after
    const QString journal = dir.file(QStringLiteral("qpl.log.journal"));
    const qint64 syncs = log.syncCount();
    const QString firstStamp = qp::dateTimeText(clock.now());
    {
        qp::ActivityLog::Group step(log);
        log.log(QStringLiteral("POP"), QStringLiteral("one"));
        log.countDownloaded();
        clock.advanceMs(1000);
        {
            qp::ActivityLog::Group inner(log);
            log.log(QStringLiteral("SMTP"), QStringLiteral("two"));
        }
        log.log(QStringLiteral("SMTP"), QStringLiteral("three"));
        EXPECT_EQ(sink.statusTexts, QStringList{QStringLiteral("QP: before")}) << "nothing shown yet";
        EXPECT_EQ(log.syncCount(), syncs);
        EXPECT_FALSE(dir.readFile(QStringLiteral("qpl.log.journal")).contains("one"));
    }
    EXPECT_EQ(log.syncCount(), syncs + 1);
    const QString secondStamp = qp::dateTimeText(clock.now());
    EXPECT_EQ(sink.statusTexts, (QStringList{QStringLiteral("QP: before"), QStringLiteral("POP: one"),
                                             QStringLiteral("SMTP: two"), QStringLiteral("SMTP: three")}));
    ASSERT_EQ(sink.liveRows.size(), 4);
    EXPECT_EQ(sink.liveRows[1].first, firstStamp);
    EXPECT_EQ(sink.liveRows[2].first, secondStamp);
    EXPECT_EQ(sink.counts.mid(1), (QList<QPair<int, int>>{{0, 0}, {1, 0}, {1, 0}}));
    const QByteArray journalBytes = dir.readFile(QStringLiteral("qpl.log.journal"));
    EXPECT_TRUE(journalBytes.endsWith((firstStamp + QStringLiteral("|POP: one\r\n") + secondStamp +
                                       QStringLiteral("|SMTP: two\r\n") + secondStamp +
                                       QStringLiteral("|SMTP: three\r\n"))
                                          .toLocal8Bit()))
        << journalBytes.toStdString();
    log.flush();
    EXPECT_EQ(
        log.lines().mid(0, 4),
        (QStringList{secondStamp + QStringLiteral("|SMTP: three"), secondStamp + QStringLiteral("|SMTP: two"),
                     firstStamp + QStringLiteral("|POP: one"), firstStamp + QStringLiteral("|QP: before")}));

    // Nowhere to write: each entry of the group is reported once.
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("qpl.log"))));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("qpl.log")));
    ASSERT_TRUE(QFile::remove(journal));
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("qpl.log.journal")));
    qp::ActivityLog broken(dir.path(), clock);
    RecordingSink brokenSink{broken.events()};
    {
        qp::ActivityLog::Group step(broken);
        broken.log(QStringLiteral("QP"), QStringLiteral("lost one"));
        broken.log(QStringLiteral("QP"), QStringLiteral("lost two"));
    }
    EXPECT_EQ(brokenSink.statusTexts,
              (QStringList{QStringLiteral("QP: lost one"), QStringLiteral("QP: lost two")}));
    EXPECT_EQ(brokenSink.notWritten.size(), 2);
    EXPECT_EQ(broken.entriesNotWritten(), 2);
}

TEST_F(ActivityLogTest, WorksWithoutASink)
{
    qp::ActivityLog bare(dir.path(), clock);
    bare.log(QStringLiteral("QP"), QStringLiteral("quiet"));
    EXPECT_TRUE(bare.lastWriteError().isEmpty());
    EXPECT_EQ(bare.lines().size(), 1);
}

} // namespace
