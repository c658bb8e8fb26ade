// The Statistics page drawn offscreen: the series hold one point or bar per
// bucket with the figures of the known days (read from the chart's series,
// not from pixels), the ranges bucket by day, week and month, a redraw keeps
// the range and updates the bars in place, the tooltips give exact figures,
// and the CSV export holds the daily rows of the chosen range.
#include "statsfixture.h"

#include "support/fakeclock.h"
#include "support/scripteddialogs.h"
#include "widgetbase/dialogs.h"
#include "window/statisticspage.h"

#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QCoreApplication>
#include <QImage>
#include <QLineSeries>
#include <QStackedBarSeries>

namespace
{

using qp::StatisticsPage;

class StatsPageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dm.open());
        qptest::fillKnownDays(dm);
        page.setClock(clock);
        page.setDatabase(dm.database());
        page.resize(900, 600);
        page.show();
        QCoreApplication::processEvents();
    }
    QBarSet *barSet(StatisticsPage::Chart c, int i) const
    {
        auto *s = qobject_cast<QAbstractBarSeries *>(page.chart(c)->series().value(0));
        return s ? s->barSets().value(i) : nullptr;
    }
    QList<QPointF> points(int line) const
    {
        auto *s = qobject_cast<QLineSeries *>(page.chart(StatisticsPage::Members)->series().value(line));
        return s ? s->points() : QList<QPointF>();
    }

    qptest::TestDir dir{true};
    qp::Tdm dm{dir.path()};
    qp::FakeClock clock{QDateTime(QDate(2026, 3, 10), QTime(18, 0, 0))};
    StatisticsPage page;
};

TEST_F(StatsPageTest, ThirtyDaysHoldOneBucketPerDayWithTheKnownFigures)
{
    EXPECT_EQ(page.range(), StatisticsPage::Range::Last30Days);
    // 2026-02-09 .. 2026-03-10: 30 days; March 1 is bucket 20.
    ASSERT_EQ(page.data().labels.size(), 30);
    const QList<QPointF> members = points(0);
    // Known on March 1, 3, 5..10: the rebuilt March 2 and the missing March 4 have none.
    ASSERT_EQ(members.size(), 8);
    EXPECT_EQ(members.first(), QPointF(20, 1001));
    EXPECT_EQ(members.last(), QPointF(29, 1010));
    EXPECT_EQ(points(1).last(), QPointF(29, 910));

    QBarSet *subscribe = barSet(StatisticsPage::Requests, 0);
    ASSERT_NE(subscribe, nullptr);
    ASSERT_EQ(subscribe->count(), 30);
    EXPECT_EQ(subscribe->at(20), 2);
    EXPECT_EQ(subscribe->at(21), 0); // rebuilt day: not known, drawn as nothing
    EXPECT_EQ(subscribe->at(29), 20);
    EXPECT_EQ(barSet(StatisticsPage::Requests, 7)->label(), QStringLiteral("Unknown"));
    EXPECT_EQ(barSet(StatisticsPage::Requests, 7)->at(29), 1);
    EXPECT_EQ(barSet(StatisticsPage::Replies, 0)->at(29), 34);
    EXPECT_EQ(barSet(StatisticsPage::Replies, 1)->at(21), 0);
    EXPECT_EQ(barSet(StatisticsPage::Bounces, 0)->at(21), 1);
    EXPECT_EQ(barSet(StatisticsPage::Bounces, 0)->at(26), 2);
    // Reach: one bar per run, in day order.
    ASSERT_EQ(barSet(StatisticsPage::Reach, 0)->count(), 2);
    EXPECT_EQ(barSet(StatisticsPage::Reach, 0)->at(0), 120);
    EXPECT_EQ(barSet(StatisticsPage::Reach, 1)->at(0), 3);

    const QString tip = page.tooltipText(StatisticsPage::Requests, 29);
    EXPECT_TRUE(tip.contains(QStringLiteral("Subscribe: 20"))) << tip.toStdString();
    EXPECT_TRUE(tip.contains(QStringLiteral("All: 35"))) << tip.toStdString();
    EXPECT_TRUE(page.tooltipText(StatisticsPage::Members, 21).contains(QStringLiteral("Members: not known")));
    EXPECT_TRUE(page.tooltipText(StatisticsPage::Members, 29).contains(QLocale().toString(1010)));
}

TEST_F(StatsPageTest, LongerRangesBucketByWeekAndMonth)
{
    page.setRange(StatisticsPage::Range::Last12Months);
    // Weeks from the Monday on or before 2025-03-11 up to the week of 2026-03-10.
    const int weeks = int(QDate(2025, 3, 10).daysTo(QDate(2026, 3, 9)) / 7) + 1;
    ASSERT_EQ(page.data().labels.size(), weeks);
    // The last week (Mon 2026-03-09 and Tue 03-10): members at its end, requests summed.
    EXPECT_EQ(points(0).last(), QPointF(weeks - 1, 1010));
    EXPECT_EQ(barSet(StatisticsPage::Requests, 0)->at(weeks - 1), 18 + 20);
    // The week of Mon 2026-03-02 holds March 2..8 (the 8th is a Sunday).
    EXPECT_EQ(barSet(StatisticsPage::Requests, 0)->at(weeks - 2), 6 + 10 + 12 + 14 + 16);
    EXPECT_EQ(barSet(StatisticsPage::Bounces, 0)->at(weeks - 2), 1 + 2);

    page.setRange(StatisticsPage::Range::Everything);
    // From the first row's month on: March 2026 only.
    ASSERT_EQ(page.data().labels.size(), 1);
    EXPECT_EQ(barSet(StatisticsPage::Replies, 0)->at(0), 7 + 13 + 19 + 22 + 25 + 28 + 31 + 34);
    EXPECT_EQ(points(0), QList<QPointF>{QPointF(0, 1010)});
}

TEST_F(StatsPageTest, RedrawKeepsTheRangeAndUpdatesInPlace)
{
    page.setRange(StatisticsPage::Range::Everything);
    QBarSet *before = barSet(StatisticsPage::Bounces, 0);
    qp::DailyStats::Tally t;
    t.bump(qp::DailyStats::Bounces, 5);
    qp::DailyStats(dm).add(QDate(2026, 3, 10), t);
    page.refresh();
    EXPECT_EQ(page.range(), StatisticsPage::Range::Everything);
    EXPECT_EQ(barSet(StatisticsPage::Bounces, 0), before); // the same set, not a new chart
    EXPECT_EQ(before->at(0), 1 + 2 + 5);
}

TEST_F(StatsPageTest, CsvExportHoldsTheDailyRowsOfTheRange)
{
    qptest::ScopedScriptedDialogs dialogs;
    const QString file = dir.file(QStringLiteral("figures.csv"));
    const QString png = dir.file(QStringLiteral("chart.png"));
    dialogs.fileNames = {file, png};
    page.exportCsv();
    const QByteArray csv = dir.readFile(QStringLiteral("figures.csv"));
    EXPECT_TRUE(csv.startsWith("day,members,subscribed,"));
    EXPECT_EQ(csv.count('\n'), 1 + 9); // header and the nine rows of the last 30 days
    EXPECT_TRUE(csv.contains("\n2026-03-02,,,,,,,,,,,,,,0,120,3,1\n"));
    page.setCurrentChart(StatisticsPage::Bounces);
    page.savePng();
    QImage image(png);
    EXPECT_FALSE(image.isNull());
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

} // namespace
