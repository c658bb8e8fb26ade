// The start-up examination: lines of earlier months move into "qplog.zip",
// one entry per month, oldest first, and no line is ever lost.
#include "logtestsupport.h"

#include "common/awkparser.h"
#include "common/clock.h"
#include "common/datetimetext.h"
#include "store/activitylog.h"
#include "support/fakeclock.h"
#include "support/testdir.h"

#include <QDir>
#include <gtest/gtest.h>

namespace
{

using logtest::RecordingSink;

class MonthArchiveTest : public ::testing::Test
{
protected:
    void SetUp() override { qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates)); }

    static QString line(int y, int m, int d, const QString &text)
    {
        return qp::dateTimeText(QDateTime(QDate(y, m, d), QTime(9, 30, 0))) + QStringLiteral("|QP: ") + text;
    }
    static QByteArray fileBytes(const QStringList &lines)
    {
        QByteArray out;
        for (const QString &l : lines)
            out += l.toLocal8Bit() + "\r\n";
        return out;
    }
    // Writes the log (newest first, as the program does) and runs the start-up steps.
    qp::ActivityLog::ArchiveResult startWith(const QStringList &newestFirst)
    {
        dir.writeFile(QStringLiteral("qpl.log"), fileBytes(newestFirst));
        EXPECT_TRUE(log.ensureFile());
        EXPECT_TRUE(log.load());
        log.fillLogPage();
        return log.examineAndArchive();
    }
    QMap<QString, QByteArray> archive() const
    {
        return logtest::readZip(dir.file(QStringLiteral("qplog.zip")));
    }

    qptest::TestDir dir;
    qp::FakeClock clock{QDateTime(QDate(2024, 3, 15), QTime(12, 0, 0))};
    qp::ActivityLog log{dir.path(), clock};
    RecordingSink sink{log.events()};
};

TEST_F(MonthArchiveTest, EarlierMonthsMoveIntoOneEntryEachOldestFirst)
{
    const QString jan1 = line(2024, 1, 3, QStringLiteral("jan one"));
    const QString jan2 = line(2024, 1, 30, QStringLiteral("jan two"));
    const QString feb1 = line(2024, 2, 1, QStringLiteral("feb one"));
    const QString feb2 = line(2024, 2, 28, QStringLiteral("feb two"));
    const QString mar = line(2024, 3, 2, QStringLiteral("march"));
    const QStringList file{mar, feb2, QString(), feb1, jan2, jan1};

    const auto result = startWith(file);

    EXPECT_EQ(result.archivedEntries,
              (QStringList{QStringLiteral("1-2024.log"), QStringLiteral("2-2024.log")}));
    EXPECT_EQ(result.archivedLines, 4);
    EXPECT_TRUE(result.errors.isEmpty());
    const auto zip = archive();
    ASSERT_EQ(zip.size(), 2);
    EXPECT_EQ(zip.value(QStringLiteral("1-2024.log")), fileBytes({jan1, jan2}));
    EXPECT_EQ(zip.value(QStringLiteral("2-2024.log")), fileBytes({feb1, feb2}));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("1-2024.log"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("2-2024.log"))));

    // The page was filled before the examination, so it still shows every line.
    EXPECT_EQ(sink.loadedRows.size(), file.size());
    EXPECT_EQ(log.lines(), (QStringList{mar, QString()}));
    // The file changes only with the next entry.
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")), fileBytes(file));
    log.log(QStringLiteral("QP"), QStringLiteral("Quillpost Started."));
    EXPECT_EQ(dir.readFile(QStringLiteral("qpl.log")),
              fileBytes({qp::dateTimeText(clock.now()) + QStringLiteral("|QP: Quillpost Started."), mar,
                         QString()}));
}

TEST_F(MonthArchiveTest, SameMonthOfAnotherYearIsArchived)
{
    const QString lastYear = line(2023, 3, 20, QStringLiteral("a year ago"));
    const QString now = line(2024, 3, 1, QStringLiteral("this month"));
    const auto result = startWith({now, lastYear});
    EXPECT_EQ(result.archivedEntries, QStringList{QStringLiteral("3-2023.log")});
    EXPECT_EQ(archive().value(QStringLiteral("3-2023.log")), fileBytes({lastYear}));
    EXPECT_EQ(log.lines(), QStringList{now});
}

TEST_F(MonthArchiveTest, CurrentMonthOnlyWritesNoArchive)
{
    const QStringList file{line(2024, 3, 14, QStringLiteral("b")), QString(),
                           line(2024, 3, 1, QStringLiteral("a"))};
    const auto result = startWith(file);
    EXPECT_TRUE(result.archivedEntries.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("qplog.zip"))));
    EXPECT_EQ(log.lines(), file);
}

TEST_F(MonthArchiveTest, ExistingEntryOfTheMonthIsMergedNotReplaced)
{
    const QString old1 = line(2024, 2, 1, QStringLiteral("archived before"));
    const QString other = line(2023, 12, 1, QStringLiteral("other month"));
    logtest::writeZip(dir.file(QStringLiteral("qplog.zip")),
                      {{QStringLiteral("2-2024.log"), fileBytes({old1})},
                       {QStringLiteral("12-2023.log"), fileBytes({other})}});
    const QString new1 = line(2024, 2, 10, QStringLiteral("still in the log"));

    const auto result = startWith({new1});

    EXPECT_TRUE(result.errors.isEmpty());
    const auto zip = archive();
    EXPECT_EQ(zip.value(QStringLiteral("2-2024.log")), fileBytes({old1, new1}));
    EXPECT_EQ(zip.value(QStringLiteral("12-2023.log")), fileBytes({other}));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(MonthArchiveTest, LinesOfOneMonthThatAreNotAdjacentEndInOneEntry)
{
    // The clock was set back into January for one entry in the middle of February.
    const QString febA = line(2024, 2, 5, QStringLiteral("a"));
    const QString febB = line(2024, 2, 6, QStringLiteral("b"));
    const QString jan = line(2024, 1, 7, QStringLiteral("set back"));
    const QString febC = line(2024, 2, 8, QStringLiteral("c"));

    const auto result = startWith({febC, jan, febB, febA});

    EXPECT_EQ(result.archivedEntries,
              (QStringList{QStringLiteral("2-2024.log"), QStringLiteral("1-2024.log")}));
    const auto zip = archive();
    EXPECT_EQ(zip.value(QStringLiteral("2-2024.log")), fileBytes({febA, febB, febC}));
    EXPECT_EQ(zip.value(QStringLiteral("1-2024.log")), fileBytes({jan}));
    EXPECT_TRUE(log.lines().isEmpty());
}

TEST_F(MonthArchiveTest, LinesWithoutADateStayAndStartUpGoesOn)
{
    const QString feb = line(2024, 2, 5, QStringLiteral("old"));
    const QStringList undated{QStringLiteral("garbage without a bar"), QStringLiteral("not a date|QP: x")};
    const auto result = startWith({undated[0], feb, undated[1]});
    EXPECT_EQ(result.undatedLines, 2);
    EXPECT_EQ(result.archivedEntries, QStringList{QStringLiteral("2-2024.log")});
    EXPECT_EQ(log.lines(), undated);
}

struct BrokenArchiveCase {
    const char *name;
    bool asDirectory; // otherwise: a file that is no zip archive
};

class MonthArchiveBroken : public MonthArchiveTest, public ::testing::WithParamInterface<BrokenArchiveCase>
{
};

TEST_P(MonthArchiveBroken, ArchiveThatCannotBeWrittenKeepsEveryLine)
{
    const QString zipName = dir.file(QStringLiteral("qplog.zip"));
    if (GetParam().asDirectory)
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("qplog.zip")));
    else
        dir.writeFile(QStringLiteral("qplog.zip"), "this is not a zip archive");
    const QStringList file{line(2024, 3, 1, QStringLiteral("now")), line(2024, 2, 1, QStringLiteral("feb")),
                           line(2024, 1, 1, QStringLiteral("jan"))};

    const auto result = startWith(file);

    EXPECT_EQ(result.errors.size(), 2);
    EXPECT_TRUE(result.archivedEntries.isEmpty());
    EXPECT_EQ(log.lines(), file);
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("1-2024.log"))));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("2-2024.log"))));
    if (!GetParam().asDirectory) {
        EXPECT_EQ(dir.readFile(QStringLiteral("qplog.zip")), QByteArray("this is not a zip archive"));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, MonthArchiveBroken,
                         ::testing::Values(BrokenArchiveCase{"directory", true},
                                           BrokenArchiveCase{"damaged", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(MonthArchiveTest, MonthFileThatCannotBeWrittenKeepsItsLines)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("1-2024.log")));
    const QString jan = line(2024, 1, 1, QStringLiteral("jan"));
    const QString feb = line(2024, 2, 1, QStringLiteral("feb"));
    const auto result = startWith({feb, jan});
    EXPECT_EQ(result.errors.size(), 1);
    EXPECT_EQ(result.archivedEntries, QStringList{QStringLiteral("2-2024.log")});
    EXPECT_EQ(log.lines(), QStringList{jan});
    EXPECT_FALSE(archive().contains(QStringLiteral("1-2024.log")));
}

// Every line is walked when the oldest is of an earlier month.
TEST_F(MonthArchiveTest, ProgressTextChangesEveryTwentyLines)
{
    QStringList file;
    for (int i = 0; i < 44; ++i)
        file << line(2024, 3, 1, QString::number(i));
    file << line(2024, 2, 28, QStringLiteral("the oldest"));
    startWith(file);
    EXPECT_EQ(sink.shown, 45);
    // Lines 40, 20 and 0, each shown as the log line itself.
    EXPECT_EQ(sink.secondStatus, (QStringList{file[40], file[20], file[0]}));
    EXPECT_EQ(sink.progress.size(), 45);
    EXPECT_EQ(sink.progress.first(), qMakePair(45, 0));
    // The oldest line moved out: the bar's maximum follows the lines left.
    EXPECT_EQ(sink.progress.last(), qMakePair(44, 43));
    EXPECT_EQ(sink.hidden, 1);
}

// A long log (where start-up looks its stamps up instead of parsing each) is
// sorted exactly as a short one: by the date and time each line starts with,
// a stamp the locale's formats do not read (a damaged time, a date written
// otherwise) counts as no date, and a time written without leading zeros
// still reads.
TEST_F(MonthArchiveTest, ALongLogSortsItsLinesAsAShortOneDoes)
{
    const QString feb3 = qp::dateText(QDate(2024, 2, 3));
    const QString odd[] = {
        feb3 + QStringLiteral(" 9:61:00 AM|QP: minute out of range"),
        feb3 + QStringLiteral(" 25:00:00 AM|QP: hour out of range"),
        feb3 + QStringLiteral("|QP: date without a time"),
        feb3 + QStringLiteral(" 09:30:00 AM|QP: hour with a leading zero"),
        QStringLiteral("2024-02-03 09:30:00|QP: another way to write it"),
        QStringLiteral("|QP: no stamp"),
    };
    QStringList file; // newest first
    for (int i = 0; i < 6000; ++i) {
        const QDateTime when = QDateTime(QDate(2024, 1, 1), QTime(0, 0)).addSecs(qint64(i) * 1237);
        file.prepend(qp::dateTimeText(when) + QStringLiteral("|QP: line ") + QString::number(i));
        if (i % 500 == 250)
            file.prepend(odd[(i / 500) % 6]);
    }
    // What the locale's formats make of each line's stamp, oldest line first.
    QStringList jan, feb, kept;
    TAwkParser parser;
    parser.setSeparator(QStringLiteral("|"));
    for (auto it = file.crbegin(); it != file.crend(); ++it) {
        parser.split(*it);
        const QDateTime stamp = qp::parseDateTimeText(parser.field(1));
        if (stamp.isValid() && stamp.date() < QDate(2024, 2, 1))
            jan.append(*it);
        else if (stamp.isValid() && stamp.date() < QDate(2024, 3, 1))
            feb.append(*it);
        else
            kept.prepend(*it);
    }
    ASSERT_GT(jan.size(), 1000);
    ASSERT_GT(feb.size(), 1000);
    const auto result = startWith(file);
    EXPECT_EQ(result.archivedLines, jan.size() + feb.size());
    const auto zip = archive();
    EXPECT_EQ(zip.value(QStringLiteral("1-2024.log")), fileBytes(jan));
    EXPECT_EQ(zip.value(QStringLiteral("2-2024.log")), fileBytes(feb));
    EXPECT_EQ(log.lines(), kept);
    EXPECT_GE(result.undatedLines, 4); // the damaged and foreign stamps
}

// The examination reads only what it needs: the file is newest first, so
// when its oldest dated line is of this month nothing else is looked at (and
// nothing moved); otherwise every line is, as above.
TEST_F(MonthArchiveTest, OldestDatedLineDecidesWhetherTheWholeLogIsExamined)
{
    const QString mar1 = line(2024, 3, 1, QStringLiteral("march one"));
    const QString mar2 = line(2024, 3, 2, QStringLiteral("march two"));
    const QString feb = line(2024, 2, 20, QStringLiteral("february"));
    const QString damaged = QStringLiteral("garbage|QP: no stamp");
    struct Case {
        const char *name;
        QStringList file; // newest first
        int examined;
        QStringList entries;
        QStringList kept;
    };
    const Case cases[] = {
        {"this month only", {mar2, mar1}, 1, {}, {mar2, mar1}},
        {"undated and empty lines below",
         {mar2, mar1, QString(), damaged},
         3,
         {},
         {mar2, mar1, QString(), damaged}},
        {"an earlier month oldest", {mar2, mar1, feb}, 3, {QStringLiteral("2-2024.log")}, {mar2, mar1}},
        // After the clock was set back: the earlier line waits for a start
        // whose oldest line is of another month.
        {"an earlier month above this month's oldest", {mar2, feb, mar1}, 1, {}, {mar2, feb, mar1}},
        {"nothing dated", {damaged, QString()}, 2, {}, {damaged, QString()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qptest::TestDir here;
        here.writeFile(QStringLiteral("qpl.log"), fileBytes(c.file));
        qp::ActivityLog fresh(here.path(), clock);
        ASSERT_TRUE(fresh.load());
        const auto result = fresh.examineAndArchive();
        EXPECT_EQ(result.examinedLines, c.examined);
        EXPECT_EQ(result.archivedEntries, c.entries);
        EXPECT_EQ(fresh.lines(), c.kept);
        EXPECT_EQ(here.readFile(QStringLiteral("qpl.log")), fileBytes(c.file));
        fresh.log(QStringLiteral("QP"), QStringLiteral("Quillpost Started."));
        fresh.flush();
        EXPECT_EQ(
            here.readFile(QStringLiteral("qpl.log")),
            fileBytes(QStringList{qp::dateTimeText(clock.now()) + QStringLiteral("|QP: Quillpost Started.")} +
                      c.kept));
    }
}

// A long log (more than one piece of the file read from its end) of this
// month is examined in its oldest line; one whose oldest line is of an earlier
// month moves every such line, wherever it stands.
TEST_F(MonthArchiveTest, LongLogIsReadOnlyAsFarAsItsOldestLineTells)
{
    QStringList file; // newest first
    for (int i = 0; i < 20000; ++i)
        file.prepend(qp::dateTimeText(QDateTime(QDate(2024, 3, 1), QTime(0, 0)).addSecs(i * 60)) +
                     QStringLiteral("|QP: line ") + QString::number(i));
    auto result = startWith(file);
    EXPECT_EQ(result.examinedLines, 1);
    EXPECT_TRUE(result.archivedEntries.isEmpty());
    EXPECT_EQ(sink.loadedRows.size(), file.size());

    const QString feb = line(2024, 2, 29, QStringLiteral("leap day"));
    QStringList older = file;
    older.insert(10000, feb);
    older.append(feb);
    qptest::TestDir here;
    here.writeFile(QStringLiteral("qpl.log"), fileBytes(older));
    qp::ActivityLog fresh(here.path(), clock);
    ASSERT_TRUE(fresh.load());
    result = fresh.examineAndArchive();
    EXPECT_EQ(result.examinedLines, older.size());
    EXPECT_EQ(result.archivedLines, 2);
    EXPECT_EQ(logtest::readZip(here.file(QStringLiteral("qplog.zip"))).value(QStringLiteral("2-2024.log")),
              fileBytes({feb, feb}));
    EXPECT_EQ(fresh.lines(), file);
}

TEST(MonthFileName, MonthHasNoLeadingZero)
{
    EXPECT_EQ(qp::ActivityLog::monthFileName(7, 2024), QStringLiteral("7-2024.log"));
    EXPECT_EQ(qp::ActivityLog::monthFileName(12, 2023), QStringLiteral("12-2023.log"));
}

} // namespace
