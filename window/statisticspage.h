// StatisticsPage: the "Statistics" page of the main window. Five charts of the
// `dailystats` and `broadcastreach` rows (members over time, requests by kind,
// replies sent against refused, broadcast reach per item, bounces) over a
// chosen range, with the figures in tooltips, "Save Chart As PNG..." and
// "Export Figures As CSV...". The figures are gathered into buckets (days,
// weeks or months) by compute(), which holds no widget, and the charts' series
// are updated in place, so a redraw keeps the range and the charts' state.
//
// Fails: a database without the tables shows empty charts and a line saying
// what to run; a read error shows its text on the page instead of the charts'
// update; a file that cannot be written is reported in a message box.
#pragma once

#include "common/clock.h"
#include "common/result.h"
#include "store/dailystats.h"

#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <optional>

class QChart;
class QChartView;
class QComboBox;
class QLabel;
class QTabWidget;

namespace qp
{

class StatisticsPage : public QWidget
{
    Q_OBJECT

public:
    enum class Range { Last30Days, Last12Months, Everything };
    enum Chart { Members, Requests, Replies, Reach, Bounces, ChartCount };

    // The eight request kinds of the stacked bars, in DailyStats order.
    static constexpr int RequestKinds = 8;

    // The figures of a range in buckets, ready for the charts.
    struct Data {
        QDate first, last;                             // the range of days the rows were read for
        QStringList labels;                            // one per bucket
        QList<std::optional<int>> members, subscribed; // last known in the bucket
        std::array<QList<int>, RequestKinds> requests;
        QList<int> repliesSent, repliesRefused, bounces;
        QStringList reachLabels; // one per broadcast run
        QList<int> reachAccepted, reachRefused;
    };

    explicit StatisticsPage(QWidget *parent = nullptr);
    ~StatisticsPage() override;

    // The connection the figures are read from; refreshes when shown.
    void setDatabase(const QSqlDatabase &db);
    // The clock that says which day is today (tests use a FakeClock).
    void setClock(const Clock &clock) { m_clock = &clock; }
    void setRange(Range range);
    Range range() const { return m_range; }
    // Reads the figures again and updates the series; a hidden page only
    // notes it and refreshes when it is shown.
    void refresh();

    // The first and last day of a range ending on today; an invalid first
    // means from the first row on.
    static QPair<QDate, QDate> rangeDays(Range range, const QDate &today);
    static Data compute(const QList<DailyStats::Day> &days, const QList<DailyStats::Reach> &reach,
                        Range range, const QDate &today);
    static QString requestKindTitle(int kind);

    // For tests and the benchmark.
    QChart *chart(Chart which) const;
    const Data &data() const { return m_data; }
    // The text shown when the pointer rests on bucket index of a chart.
    QString tooltipText(Chart which, int index) const;
    void savePng();
    void exportCsv();
    bool saveChartPng(Chart which, const QString &fileName) const;
    Result<> writeCsv(const QString &fileName) const;
    int currentChart() const;
    void setCurrentChart(int which);

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void build();
    void update();
    void applyTheme();
    QString number(int v) const;

    QSqlDatabase m_db;
    const Clock *m_clock = &SystemClock::instance();
    Range m_range = Range::Last30Days;
    Data m_data;
    bool m_stale = true;
    QComboBox *m_rangeBox = nullptr;
    QLabel *m_note = nullptr;
    QTabWidget *m_tabs = nullptr;
    std::array<QChartView *, ChartCount> m_views{};
};

} // namespace qp
