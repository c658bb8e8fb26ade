// The activity log's journal: entries reach "qpl.log.journal" at once and
// "qpl.log" in bursts, and a journal left by a crash is merged at start-up
// with no line lost or doubled, wherever the crash fell.
#include "logtestsupport.h"

#include "common/clock.h"
#include "common/datetimetext.h"
#include "store/activitylog.h"
#include "support/fakeclock.h"
#include "support/testdir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

namespace
{

QByteArray fileBytes(const QStringList &newestFirst)
{
    QByteArray out;
    for (const QString &l : newestFirst)
        out += l.toLocal8Bit() + "\r\n";
    return out;
}

QByteArray journalBytes(const QByteArray &id, const QStringList &oldestFirst, const QByteArray &torn = {})
{
    return "QPLJ " + id + "\r\n" + fileBytes(oldestFirst) + torn;
}

// --- the merge on its own -------------------------------------------------------

struct MergeCase {
    const char *name;
    QStringList file;     // newest first
    QByteArray fileId;    // the file as found at start-up
    QByteArray journal;   // as left by the crash
    QStringList expected; // newest first
    bool merged;
};

class JournalMergeTest : public ::testing::TestWithParam<MergeCase>
{
};

TEST_P(JournalMergeTest, EveryReportedLineOnceInOrder)
{
    const MergeCase &c = GetParam();
    bool merged = !c.merged;
    EXPECT_EQ(qp::ActivityLog::mergeJournal(fileBytes(c.file), c.fileId, c.journal, &merged), c.expected);
    EXPECT_EQ(merged, c.merged);
}

const QString A = QStringLiteral("15/03/2024 10:00:00|QP: a");
const QString B = QStringLiteral("15/03/2024 10:00:01|POP: b");
const QString C = QStringLiteral("15/03/2024 10:00:02|SMTP: c");

INSTANTIATE_TEST_SUITE_P(
    Crashes, JournalMergeTest,
    ::testing::Values(
        // Killed after appending to the journal, before "qpl.log" was rewritten.
        MergeCase{"AfterAppend", {A}, "7 30", journalBytes("7 30", {B, C}), {C, B, A}, true},
        // Killed while the new "qpl.log" was being written: the old file stands.
        MergeCase{"DuringRewrite", {A}, "7 30", journalBytes("7 30", {B, C}), {C, B, A}, true},
        // Killed after the new file replaced the old one, before the journal
        // was emptied: its lines are on top of the new file already.
        MergeCase{
            "AfterRewriteBeforeEmptying", {C, B, A}, "9 90", journalBytes("7 30", {B, C}), {C, B, A}, false},
        // The same line twice in one second: the unchanged file's top looks like
        // the journal, but the file is the one the journal was begun for.
        MergeCase{"RepeatedLineOnUnchangedFile", {B, A}, "7 60", journalBytes("7 60", {B}), {B, B, A}, true},
        // Someone replaced "qpl.log" meanwhile: nothing of the journal is lost.
        MergeCase{"FileReplacedByHand", {A}, "8 30", journalBytes("7 30", {B}), {B, A}, true},
        // "qpl.log" went missing: the journal's lines are all there is.
        MergeCase{"FileMissing", {}, "", journalBytes("7 30", {B, C}), {C, B}, true},
        // Killed in the middle of an append: that line was never reported.
        MergeCase{"TornLastLine", {A}, "7 30", journalBytes("7 30", {B}, "15/03/2024 10:0"), {B, A}, true},
        // Killed while the header was written, or after the journal was emptied.
        MergeCase{"TornHeader", {A}, "7 30", QByteArray("QPLJ 7 3"), {A}, false},
        MergeCase{"EmptyJournal", {A}, "7 30", QByteArray(), {A}, false},
        MergeCase{"HeaderOnly", {A}, "7 30", journalBytes("7 30", {}), {A}, false},
        MergeCase{"NotAJournal", {A}, "7 30", QByteArray("garbage\r\nmore\r\n"), {A}, false}),
    [](const ::testing::TestParamInfo<MergeCase> &info) { return std::string(info.param.name); });

// --- the log with its journal ------------------------------------------------

class LogJournalTest : public ::testing::Test
{
protected:
    void SetUp() override { qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates)); }
    QString line(const QString &status) const
    {
        return qp::dateTimeText(clock.now()) + QLatin1Char('|') + status;
    }
    QString journal() const { return dir.file(QStringLiteral("qpl.log.journal")); }

    qptest::TestDir dir;
    qp::FakeClock clock{QDateTime(QDate(2024, 3, 15), QTime(10, 20, 30))};
};

TEST_F(LogJournalTest, BurstReachesTheJournalAtOnceAndTheFileAtFlush)
{
    qp::ActivityLog log(dir.path(), clock);
    log.log(QStringLiteral("QP"), QStringLiteral("one"));
    // The first entry after a quiet spell rewrites the file at once.
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")), fileBytes({line(QStringLiteral("QP: one"))}));
    log.log(QStringLiteral("POP"), QStringLiteral("two"));
    log.log(QStringLiteral("SMTP"), QStringLiteral("three"));
    EXPECT_EQ(log.rewriteCount(), 1);
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")), fileBytes({line(QStringLiteral("QP: one"))}));
    const QByteArray j = dir.readFile(QStringLiteral("qpl.log.journal"));
    EXPECT_TRUE(j.startsWith("QPLJ "));
    EXPECT_TRUE(
        j.endsWith(fileBytes({line(QStringLiteral("POP: two")), line(QStringLiteral("SMTP: three"))})));

    log.flush();
    EXPECT_EQ(log.rewriteCount(), 2);
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")),
              fileBytes({line(QStringLiteral("SMTP: three")), line(QStringLiteral("POP: two")),
                         line(QStringLiteral("QP: one"))}));
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log.journal")), QByteArray());
    log.flush(); // nothing new: no rewrite
    EXPECT_EQ(log.rewriteCount(), 2);
}

TEST_F(LogJournalTest, CleanEndWritesTheFileAndLeavesNoJournal)
{
    {
        qp::ActivityLog log(dir.path(), clock);
        log.log(QStringLiteral("QP"), QStringLiteral("one"));
        log.log(QStringLiteral("QP"), QStringLiteral("two"));
    }
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")),
              fileBytes({line(QStringLiteral("QP: two")), line(QStringLiteral("QP: one"))}));
    EXPECT_FALSE(QFile::exists(journal()));
}

// A crash is copied as the files stood at that moment, while the log that
// wrote them lives on; the copy is started as the next run would be.
TEST_F(LogJournalTest, StartAfterCrashMergesTheJournalFirstAndOnlyOnce)
{
    qp::ActivityLog log(dir.path(), clock);
    log.log(QStringLiteral("QP"), QStringLiteral("one"));
    clock.advanceMs(1000);
    log.log(QStringLiteral("POP"), QStringLiteral("two"));
    log.log(QStringLiteral("SMTP"), QStringLiteral("three"));
    const QString one = qp::dateTimeText(clock.now().addSecs(-1)) + QStringLiteral("|QP: one");

    qptest::TestDir crashed;
    crashed.writeFile(QStringLiteral("qpl.log"), dir.readFile(QStringLiteral("qpl.log")));
    crashed.writeFile(QStringLiteral("qpl.log.journal"), dir.readFile(QStringLiteral("qpl.log.journal")));
    const QStringList expected{line(QStringLiteral("SMTP: three")), line(QStringLiteral("POP: two")), one};
    {
        qp::ActivityLog next(crashed.path(), clock);
        logtest::RecordingSink sink(next.events());
        ASSERT_TRUE(next.ensureFile());
        ASSERT_TRUE(next.load());
        EXPECT_EQ(next.lines(), expected);
        // Merged into the file before anything else, and the journal is gone.
        EXPECT_EQ(crashed.readFile(QStringLiteral("qpl.log")), fileBytes(expected));
        EXPECT_FALSE(QFile::exists(crashed.file(QStringLiteral("qpl.log.journal"))));
        next.fillLogPage();
        EXPECT_EQ(sink.loadedRows.size(), 3);
    }
    // A second start finds nothing more to merge.
    qp::ActivityLog again(crashed.path(), clock);
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.lines(), expected);
}

TEST_F(LogJournalTest, CrashAfterRewriteBeforeEmptyingDoublesNothing)
{
    // The files as a crash between the replacement of "qpl.log" and the
    // emptying of the journal leaves them: the journal names the old file.
    const QString a = line(QStringLiteral("QP: a"));
    const QString b = line(QStringLiteral("POP: b"));
    dir.writeFile(QStringLiteral("qpl.log"), fileBytes({a}));
    const QByteArray oldId = qp::ActivityLog::fileIdentity(dir.file(QStringLiteral("qpl.log")));
    const QByteArray staleJournal = journalBytes(oldId, {b});
    // Replaced the way a rewrite replaces it: a new file renamed over the old one.
    dir.writeFile(QStringLiteral("qpl.log.new"), fileBytes({b, a}));
    ASSERT_TRUE(QFile::remove(dir.file(QStringLiteral("qpl.log"))));
    ASSERT_TRUE(QFile::rename(dir.file(QStringLiteral("qpl.log.new")), dir.file(QStringLiteral("qpl.log"))));
    dir.writeFile(QStringLiteral("qpl.log.journal"), staleJournal);

    qp::ActivityLog next(dir.path(), clock);
    ASSERT_TRUE(next.load());
    EXPECT_EQ(next.lines(), (QStringList{b, a}));
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")), fileBytes({b, a}));
    EXPECT_FALSE(QFile::exists(journal()));
}

TEST_F(LogJournalTest, JournalThatCannotBeWrittenFallsBackToWholeRewrites)
{
    // A directory in the journal's place defeats it even for root.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("qpl.log.journal")));
    qp::ActivityLog log(dir.path(), clock);
    log.log(QStringLiteral("QP"), QStringLiteral("one"));
    log.log(QStringLiteral("QP"), QStringLiteral("two"));
    EXPECT_TRUE(log.lastWriteError().isEmpty());
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")),
              fileBytes({line(QStringLiteral("QP: two")), line(QStringLiteral("QP: one"))}));
}

TEST_F(LogJournalTest, ArchivedMonthsLeaveTheFileWithTheNextEntryEvenInABurst)
{
    const QString feb =
        qp::dateTimeText(QDateTime(QDate(2024, 2, 28), QTime(9, 0))) + QStringLiteral("|QP: february");
    dir.writeFile(QStringLiteral("qpl.log"), fileBytes({feb}));
    qp::ActivityLog log(dir.path(), clock);
    ASSERT_TRUE(log.load());
    log.log(QStringLiteral("QP"), QStringLiteral("early")); // rewrites: nothing archived yet
    const auto result = log.examineAndArchive();
    ASSERT_EQ(result.archivedLines, 1);
    log.log(QStringLiteral("QP"), QStringLiteral("Quillpost Started."));
    // Written at once, so a crash cannot archive February a second time.
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")),
              fileBytes({line(QStringLiteral("QP: Quillpost Started.")), line(QStringLiteral("QP: early"))}));
}

} // namespace
