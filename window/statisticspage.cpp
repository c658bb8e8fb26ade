// StatisticsPage: see statisticspage.h.
#include "window/statisticspage.h"
#include "common/atomicfile.h"

#include "widgetbase/dialogs.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QLocale>
#include <QPushButton>
#include <QStackedBarSeries>
#include <QTabWidget>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>

namespace qp
{

namespace
{

// Okabe and Ito's palette: told apart with every common colour-vision
// deficiency. Black is left out for grey, which also shows on a dark chart.
const std::array<QColor, 8> Palette = {
    QColor(0x00, 0x72, 0xB2), QColor(0xE6, 0x9F, 0x00), QColor(0x00, 0x9E, 0x73), QColor(0xCC, 0x79, 0xA7),
    QColor(0x56, 0xB4, 0xE9), QColor(0xD5, 0x5E, 0x00), QColor(0xF0, 0xE4, 0x42), QColor(0x99, 0x99, 0x99)};
const QColor Good(0x00, 0x72, 0xB2);     // blue: sent, accepted, members
const QColor GoodDark(0x56, 0xB4, 0xE9); // sky blue on a dark chart
const QColor Bad(0xD5, 0x5E, 0x00);      // vermillion: refused, bounces
const QColor Second(0xE6, 0x9F, 0x00);   // orange: subscribed

// Indexed by the Chart value when build() makes the tabs, so the order must follow that enum, with
// one title per chart.
const char *const ChartTitles[] = {"Members", "Requests", "Replies", "Broadcast reach", "Bounces"};

// Lightness runs from 0 to 255, so the middle divides the two: a window of #202020 has 32 and
// counts as dark, white has 255 and counts as light.
bool darkPalette(const QPalette &p)
{
    return p.color(QPalette::Window).lightness() < 128;
}

// Reads 0 outside the list, so a tooltip for a bar without a figure cannot index past the end.
int at(const QList<int> &l, int i)
{
    return i >= 0 && i < l.size() ? l[i] : 0;
}

// The buckets of a range: their first days, oldest first; a day belongs to
// the last bucket that starts on or before it.
QList<QDate> bucketStarts(StatisticsPage::Range range, const QDate &first, const QDate &today)
{
    QList<QDate> starts;
    switch (range) {
    case StatisticsPage::Range::Last30Days:
        // Both ends are included: from today minus 29 to today gives 30 buckets of one day.
        for (QDate d = first; d <= today; d = d.addDays(1))
            starts << d;
        break;
    // dayOfWeek() is 1 for Monday, so a first day on Wednesday (3) moves back by 2 days. Today
    // minus 364 falls on today's weekday, 52 weeks earlier, which makes 53 buckets. The first may
    // begin before the range; compute() skips those early days, so that week can be a partial one.
    case StatisticsPage::Range::Last12Months:
        // Weeks from Monday.
        for (QDate d = first.addDays(1 - first.dayOfWeek()); d <= today; d = d.addDays(7))
            starts << d;
        break;
    case StatisticsPage::Range::Everything:
        // Starting from the 1st keeps addMonths on the 1st. A first day of 17 March and a today of
        // 2 May give 1 March, 1 April and 1 May.
        for (QDate d(first.year(), first.month(), 1); d <= today; d = d.addMonths(1))
            starts << d;
        break;
    }
    return starts;
}

// Day and week buckets are both named by the date of their first day, so a week's label is its
// Monday. Month names follow the user's locale.
QString bucketLabel(StatisticsPage::Range range, const QDate &start)
{
    const QLocale locale;
    if (range == StatisticsPage::Range::Everything)
        return locale.toString(start, QStringLiteral("MMM yyyy"));
    return locale.toString(start, QLocale::ShortFormat);
}

} // namespace

StatisticsPage::StatisticsPage(QWidget *parent) : QWidget(parent)
{
    build();
}

StatisticsPage::~StatisticsPage() = default;

// Takes the title from the CSV column titles, so chart and export use the same words. The 3 skips
// the columns in front of the counts; a change to those leading columns must be followed here.
// value() gives an empty title for an index out of range rather than failing.
QString StatisticsPage::requestKindTitle(int kind)
{
    return DailyStats::columnTitles().value(3 + DailyStats::SubscribeRequests + kind);
}

// Both days are included: minus 29 makes 30 days, minus 364 makes 365. An invalid first day stands
// for "no lower limit", and compute() replaces it with the earliest day on record.
QPair<QDate, QDate> StatisticsPage::rangeDays(Range range, const QDate &today)
{
    switch (range) {
    case Range::Last30Days:
        return {today.addDays(-29), today};
    case Range::Last12Months:
        return {today.addDays(-364), today};
    case Range::Everything:
        break;
    }
    return {QDate(), today};
}

// Turns daily rows into one value per bucket and reach rows into one bar per item, without
// touching the page or the database. Both lists must be sorted oldest first: the bucket index only
// moves forward, the last known member figure wins, and an item's label takes the first day met.
StatisticsPage::Data StatisticsPage::compute(const QList<DailyStats::Day> &days,
                                             const QList<DailyStats::Reach> &reach, Range range,
                                             const QDate &today)
{
    Data data;
    const auto span = rangeDays(range, today);
    data.first = span.first;
    data.last = span.second;
    QDate first = span.first;
    // With no rows the range is today alone. The min() guards against a first row dated after
    // today, which would otherwise give no buckets at all.
    if (!first.isValid())
        first = days.isEmpty() ? today : std::min(days.first().day, today);
    const QList<QDate> starts = bucketStarts(range, first, today);
    const int n = int(starts.size());
    for (const QDate &s : starts)
        data.labels << bucketLabel(range, s);
    // Levels start as unknown and counts as 0. A bucket without a member figure must stay
    // distinguishable from one with zero members; a bucket without requests simply had none
    // recorded.
    data.members = QList<std::optional<int>>(n);
    data.subscribed = QList<std::optional<int>>(n);
    for (auto &r : data.requests)
        r = QList<int>(n, 0);
    data.repliesSent = data.repliesRefused = data.bounces = QList<int>(n, 0);

    int b = 0;
    for (const DailyStats::Day &d : days) {
        if (d.day < first || d.day > today)
            continue;
        // Moves on while the next bucket has already begun by that day. With starts on the 1st,
        // 8th and 15th, a row of the 9th moves b from 0 to 1 and stops, as the 15th is later. The
        // index is kept for the next row, so the whole list is walked once.
        while (b + 1 < n && starts[b + 1] <= d.day)
            ++b;
        if (b >= n || d.day < starts[b])
            continue;
        // Oldest first, so the last known figure of a bucket is its end's.
        if (d.members)
            data.members[b] = d.members;
        if (d.subscribed)
            data.subscribed[b] = d.subscribed;
        // Counts add up over the days of a bucket, unlike the levels above, which are replaced. A
        // count that is missing in the row adds nothing.
        auto add = [&](QList<int> &l, DailyStats::Count c) { l[b] += d.counts[size_t(c)].value_or(0); };
        // Relies on the request kinds standing next to each other in DailyStats::Count, beginning
        // with SubscribeRequests.
        for (int k = 0; k < RequestKinds; ++k)
            add(data.requests[size_t(k)], DailyStats::Count(DailyStats::SubscribeRequests + k));
        add(data.repliesSent, DailyStats::RepliesSent);
        add(data.repliesRefused, DailyStats::RepliesRefused);
        add(data.bounces, DailyStats::Bounces);
    }
    // Per item: the runs of one item (a resumed run, another day) add up; the
    // label names the day it first went out.
    const QLocale locale;
    // Maps an item to its position in the three parallel reach lists. The position is taken from
    // the list's size before the new entry is appended, so the three appends must stay together.
    QHash<QString, int> indexOf;
    for (const DailyStats::Reach &r : reach) {
        if (r.day < first || r.day > today)
            continue;
        auto found = indexOf.constFind(r.item);
        if (found == indexOf.cend()) {
            indexOf.insert(r.item, int(data.reachLabels.size()));
            data.reachLabels << r.item + QLatin1Char('\n') + locale.toString(r.day, QLocale::ShortFormat);
            data.reachAccepted << r.accepted;
            data.reachRefused << r.refused;
        } else {
            // Two runs of one item with 40 and 10 accepted become a single bar of 50.
            data.reachAccepted[*found] += r.accepted;
            data.reachRefused[*found] += r.refused;
        }
    }
    return data;
}

// Makes the widgets and empty charts once; update() later changes just their figures. Tabs are
// added in Chart order, so a tab index is also a Chart value, and update() finds series and bar
// sets by the order in which they are appended here.
void StatisticsPage::build()
{
    auto *v = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout;
    auto *rangeLabel = new QLabel(QStringLiteral("&Range:"), this);
    m_rangeBox = new QComboBox(this);
    m_rangeBox->setObjectName(QStringLiteral("statisticsrange"));
    m_rangeBox->addItems({QStringLiteral("Last 30 days"), QStringLiteral("Last 12 months (weeks)"),
                          QStringLiteral("Everything (months)")});
    rangeLabel->setBuddy(m_rangeBox);
    // The entries stand in the order of Range, since the index is cast to it. The connection is
    // made after addItems, because filling an empty combo box selects its first entry and would
    // call setRange before the charts exist.
    connect(m_rangeBox, &QComboBox::currentIndexChanged, this, [this](int i) { setRange(Range(i)); });
    auto *png = new QPushButton(QStringLiteral("Save Chart As PNG..."), this);
    png->setObjectName(QStringLiteral("savechartpng"));
    connect(png, &QPushButton::clicked, this, &StatisticsPage::savePng);
    auto *csv = new QPushButton(QStringLiteral("Export Figures As CSV..."), this);
    csv->setObjectName(QStringLiteral("exportfigurescsv"));
    connect(csv, &QPushButton::clicked, this, &StatisticsPage::exportCsv);
    bar->addWidget(rangeLabel);
    bar->addWidget(m_rangeBox);
    bar->addStretch(1);
    bar->addWidget(png);
    bar->addWidget(csv);
    v->addLayout(bar);
    m_note = new QLabel(this);
    m_note->setObjectName(QStringLiteral("statisticsnote"));
    m_note->setWordWrap(true);
    m_note->hide();
    v->addWidget(m_note);

    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("statisticscharts"));
    v->addWidget(m_tabs, 1);

    for (int c = 0; c < ChartCount; ++c) {
        auto *chart = new QChart;
        chart->setLocalizeNumbers(true);
        chart->legend()->setAlignment(Qt::AlignBottom);
        auto *x = new QBarCategoryAxis;
        auto *y = new QValueAxis;
        y->setLabelFormat(QStringLiteral("%.0f"));
        // Figures and dates are short: shown whole, never elided to a mark.
        x->setTruncateLabels(false);
        y->setTruncateLabels(false);
        y->setMin(0);
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        // The series has to be in the chart before attachAxis, which fails for a series and an
        // axis that do not share a chart.
        auto attach = [&](QAbstractSeries *s) {
            chart->addSeries(s);
            s->attachAxis(x);
            s->attachAxis(y);
        };
        // The hovered index is the bar's category, which is the bucket or, on the reach chart, the
        // item that tooltipText expects. c is captured by value, since the handler runs long after
        // the loop has ended.
        auto barTip = [this, c](QAbstractBarSeries *s) {
            connect(s, &QAbstractBarSeries::hovered, this, [this, c](bool on, int index, QBarSet *) {
                if (on)
                    QToolTip::showText(QCursor::pos(), tooltipText(Chart(c), index), this);
                else
                    QToolTip::hideText();
            });
        };
        switch (Chart(c)) {
        case Members: {
            // Members must come first: update() gives the first series the member figures and the
            // second the subscribed ones. applyTheme() tells the lines apart by the name
            // "Members".
            for (const QString &name : {QStringLiteral("Members"), QStringLiteral("Subscribed")}) {
                auto *line = new QLineSeries;
                line->setName(name);
                line->setPointsVisible(true);
                attach(line);
                // Points have their bucket number as x, but the pointer may be on the line between
                // two of them. Rounding picks the nearer bucket: 3.4 shows bucket 3, 3.6 bucket 4.
                connect(line, &QLineSeries::hovered, this, [this](const QPointF &p, bool on) {
                    if (on)
                        QToolTip::showText(QCursor::pos(), tooltipText(Members, qRound(p.x())), this);
                    else
                        QToolTip::hideText();
                });
            }
            break;
        }
        case Requests: {
            auto *s = new QStackedBarSeries;
            // One set per kind, in the order of Data::requests, which update() and the colours
            // rely on.
            for (int k = 0; k < RequestKinds; ++k)
                s->append(new QBarSet(requestKindTitle(k)));
            attach(s);
            barTip(s);
            break;
        }
        // Both charts compare a good outcome with a refused one. The refused set must be second,
        // as applyTheme() colours index 1 as bad.
        case Replies:
        case Reach: {
            auto *s = new QBarSeries;
            s->append(new QBarSet(c == Replies ? QStringLiteral("Sent") : QStringLiteral("Accepted")));
            s->append(new QBarSet(QStringLiteral("Refused")));
            attach(s);
            barTip(s);
            break;
        }
        case Bounces: {
            auto *s = new QBarSeries;
            s->append(new QBarSet(QStringLiteral("Bounces")));
            attach(s);
            barTip(s);
            // With a single set the legend would merely repeat the tab's title.
            chart->legend()->hide();
            break;
        }
        case ChartCount:
            break;
        }
        // The view takes ownership of the chart, and the chart owns its axes and series, so
        // deleting the page frees them.
        auto *view = new QChartView(chart, m_tabs);
        view->setObjectName(QStringLiteral("chart_%1").arg(c));
        view->setRenderHint(QPainter::Antialiasing);
        m_views[size_t(c)] = view;
        m_tabs->addTab(view, QString::fromLatin1(ChartTitles[c]));
    }
    // Comes last because it goes through the views of all charts, which must exist by then.
    applyTheme();
}

// Colours the charts to match the page's palette; called at the end of build() and again when the
// palette changes.
void StatisticsPage::applyTheme()
{
    const bool dark = darkPalette(palette());
    for (int c = 0; c < ChartCount; ++c) {
        QChart *chart = m_views[size_t(c)]->chart();
        // Must come before the colours below: setting a theme overwrites the brushes and pens of
        // the chart and its series.
        chart->setTheme(dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
        chart->setBackgroundBrush(palette().color(QPalette::Base));
        chart->setLocale(QLocale());
        const QColor good = dark ? GoodDark : Good;
        const QList<QAbstractSeries *> series = chart->series();
        for (QAbstractSeries *s : series) {
            if (auto *line = qobject_cast<QLineSeries *>(s)) {
                QPen pen(line->name() == QLatin1String("Members") ? good : Second);
                pen.setWidth(2);
                if (line->name() != QLatin1String("Members"))
                    pen.setStyle(Qt::DashLine); // told apart without colour too
                line->setPen(pen);
                line->setColor(pen.color());
            } else if (auto *bars = qobject_cast<QAbstractBarSeries *>(s)) {
                const QList<QBarSet *> sets = bars->barSets();
                for (int i = 0; i < sets.size(); ++i) {
                    QColor col;
                    // The kinds take the palette's colours in turn; a ninth set would begin again
                    // with the first colour.
                    if (c == Requests)
                        col = Palette[size_t(i) % Palette.size()];
                    else if (c == Bounces || i == 1)
                        col = Bad;
                    else
                        col = good;
                    sets[i]->setColor(col);
                    // The darker outline keeps neighbouring bars and stacked parts apart.
                    sets[i]->setBorderColor(col.darker(130));
                }
            }
        }
    }
}

// Reads at once when the page is on screen. Otherwise the stale mark makes showEvent do it, so a
// page that is not looked at costs no queries.
void StatisticsPage::setDatabase(const QSqlDatabase &db)
{
    m_db = db;
    m_stale = true;
    if (isVisible())
        refresh();
}

// Serves the combo box and callers from code alike. The box is brought into line with its signals
// blocked, as its handler would otherwise call setRange again and read the database twice.
void StatisticsPage::setRange(Range range)
{
    m_range = range;
    if (m_rangeBox->currentIndex() != int(range)) {
        const QSignalBlocker block(m_rangeBox);
        m_rangeBox->setCurrentIndex(int(range));
    }
    m_stale = true;
    refresh();
}

// Reads the figures and redraws. On a hidden page it leaves just the stale mark, which showEvent
// acts upon.
void StatisticsPage::refresh()
{
    if (!isVisible()) {
        m_stale = true;
        return;
    }
    m_stale = false;
    if (!m_db.isValid() || !m_db.isOpen())
        return;
    // Taken once, so the queries and the buckets agree on the day even if midnight passes in
    // between.
    const QDate today = m_clock->now().date();
    try {
        DailyStats stats(m_db);
        if (!stats.exists()) {
            // Sets the note without leaving the function: the queries below still run.
            m_note->setText(QStringLiteral("The database has no \"dailystats\" table (it was made before the "
                                           "statistics). Apply store/sql/upgrade.sql to it."));
            m_note->show();
        } else {
            m_note->hide();
        }
        const auto span = rangeDays(m_range, today);
        // m_data is assigned after both queries and compute() have succeeded. If one of them
        // throws, the charts go on showing the previous figures below the error note.
        m_data = compute(stats.days(span.first, span.second), stats.reach(span.first, span.second), m_range,
                         today);
    } catch (const std::exception &e) {
        m_note->setText(QString::fromUtf8(e.what()));
        m_note->show();
        return;
    }
    update();
}

// Puts m_data into the existing charts. It hides QWidget::update(), so a plain update() inside
// this class redraws the figures and does not ask Qt for a repaint.
void StatisticsPage::update()
{
    auto setBars = [](QBarSet *set, const QList<int> &values) {
        // In place when the number of bars stays: no flicker, no new items.
        if (set->count() == values.size()) {
            // Replaces the changed values alone; an unchanged bar causes no signal and no new
            // layout.
            for (int i = 0; i < values.size(); ++i)
                if (set->at(i) != values[i])
                    set->replace(i, values[i]);
            return;
        }
        // One change each way: a bar at a time would lay the chart out again per bar.
        QList<qreal> all;
        all.reserve(values.size());
        for (int v : values)
            all << v;
        set->remove(0, set->count());
        set->append(all);
    };
    auto setAxes = [](QChart *chart, const QStringList &labels, int maxValue) {
        auto *x = qobject_cast<QBarCategoryAxis *>(chart->axes(Qt::Horizontal).value(0));
        auto *y = qobject_cast<QValueAxis *>(chart->axes(Qt::Vertical).value(0));
        // With the same labels the categories are left as they are, which spares the chart a new
        // layout when just the figures changed.
        if (x && x->categories() != labels) {
            // Categories must be unique; a repeated label gets a zero-width mark.
            QStringList unique;
            for (QString l : labels) {
                while (unique.contains(l))
                    l += QChar(0x200B);
                unique << l;
            }
            x->setCategories(unique);
            // Many bars: the labels stand upright so they do not run into each other.
            x->setLabelsAngle(unique.size() > 16 ? -90 : 0);
        }
        if (y) {
            // The axis reaches at least 4, so whole-number labels do not repeat: a top of 1 split
            // into quarters would print as 0, 0, 1, 1, 1. It also gives a chart without figures a
            // usable range. applyNiceNumbers may move both ends, hence the setMin(0) after it.
            y->setRange(0, std::max(maxValue, 4));
            y->applyNiceNumbers();
            y->setMin(0);
        }
    };
    const int n = int(m_data.labels.size());

    // Members: a point per bucket whose figure is known.
    {
        QChart *chart = m_views[Members]->chart();
        const QList<QAbstractSeries *> series = chart->series();
        int maxValue = 0;
        for (int s = 0; s < series.size(); ++s) {
            const auto &values = s == 0 ? m_data.members : m_data.subscribed;
            QList<QPointF> points;
            // A bucket without a known figure gets no point, but the others keep their own x. With
            // figures for buckets 0 and 2 the line runs straight from x 0 to x 2, and bucket 1
            // does not drop to zero.
            for (int i = 0; i < n; ++i)
                if (values[i]) {
                    points << QPointF(i, *values[i]);
                    maxValue = std::max(maxValue, *values[i]);
                }
            // Replaces the points in one step, so the chart is laid out once instead of once per
            // point.
            static_cast<QLineSeries *>(series[s])->replace(points);
        }
        setAxes(chart, m_data.labels, maxValue);
    }
    // Requests, stacked by kind.
    {
        QChart *chart = m_views[Requests]->chart();
        auto *s = static_cast<QAbstractBarSeries *>(chart->series().value(0));
        int maxValue = 0;
        // The bars are stacked, so the axis must fit the sum of a bucket: kinds of 3, 2 and 1 need
        // a height of 6, not 3.
        for (int i = 0; i < n; ++i) {
            int sum = 0;
            for (const auto &r : m_data.requests)
                sum += r[i];
            maxValue = std::max(maxValue, sum);
        }
        for (int k = 0; k < RequestKinds; ++k)
            setBars(s->barSets()[k], m_data.requests[size_t(k)]);
        setAxes(chart, m_data.labels, maxValue);
    }
    // Fills a chart of two sets. The labels are passed in because the reach chart has one category
    // per item, while the replies have one per bucket.
    auto pair = [&](Chart c, const QStringList &labels, const QList<int> &a, const QList<int> &b) {
        QChart *chart = m_views[size_t(c)]->chart();
        auto *s = static_cast<QAbstractBarSeries *>(chart->series().value(0));
        setBars(s->barSets()[0], a);
        setBars(s->barSets()[1], b);
        // max_element returns the end of an empty list, which must not be read; without any reach
        // rows both lists are empty.
        const int maxA = a.isEmpty() ? 0 : *std::max_element(a.begin(), a.end());
        const int maxB = b.isEmpty() ? 0 : *std::max_element(b.begin(), b.end());
        setAxes(chart, labels, std::max(maxA, maxB));
    };
    pair(Replies, m_data.labels, m_data.repliesSent, m_data.repliesRefused);
    pair(Reach, m_data.reachLabels, m_data.reachAccepted, m_data.reachRefused);
    {
        QChart *chart = m_views[Bounces]->chart();
        auto *s = static_cast<QAbstractBarSeries *>(chart->series().value(0));
        setBars(s->barSets()[0], m_data.bounces);
        const int maxValue =
            m_data.bounces.isEmpty() ? 0 : *std::max_element(m_data.bounces.begin(), m_data.bounces.end());
        setAxes(chart, m_data.labels, maxValue);
    }
}

// Writes the number in the user's locale, so 1234 reads "1,234" in American English.
QString StatisticsPage::number(int v) const
{
    return QLocale().toString(v);
}

// Builds the tooltip from m_data rather than from the chart, so unknown member figures can be
// named as such. An index outside the labels gives an empty text, for which QToolTip shows
// nothing.
QString StatisticsPage::tooltipText(Chart which, int index) const
{
    const QStringList &labels = which == Reach ? m_data.reachLabels : m_data.labels;
    if (index < 0 || index >= labels.size())
        return QString();
    // Works on a copy: the line break between item and day is needed on the axis, but here the
    // label has to stay one line.
    QStringList lines{QString(labels[index]).replace(QLatin1Char('\n'), QLatin1Char(' '))};
    auto known = [this](const std::optional<int> &v) { return v ? number(*v) : QStringLiteral("not known"); };
    switch (which) {
    case Members:
        lines << QStringLiteral("Members: ") + known(m_data.members[index])
              << QStringLiteral("Subscribed: ") + known(m_data.subscribed[index]);
        break;
    case Requests: {
        int sum = 0;
        for (int k = 0; k < RequestKinds; ++k) {
            const int v = m_data.requests[size_t(k)][index];
            sum += v;
            lines << requestKindTitle(k) + QStringLiteral(": ") + number(v);
        }
        // The total is the height of the stacked bar.
        lines << QStringLiteral("All: ") + number(sum);
        break;
    }
    case Replies:
        lines << QStringLiteral("Sent: ") + number(at(m_data.repliesSent, index))
              << QStringLiteral("Refused: ") + number(at(m_data.repliesRefused, index));
        break;
    case Reach:
        lines << QStringLiteral("Accepted: ") + number(at(m_data.reachAccepted, index))
              << QStringLiteral("Refused: ") + number(at(m_data.reachRefused, index));
        break;
    case Bounces:
        lines << QStringLiteral("Bounces: ") + number(at(m_data.bounces, index));
        break;
    case ChartCount:
        break;
    }
    return lines.join(QLatin1Char('\n'));
}

QChart *StatisticsPage::chart(Chart which) const
{
    return m_views[size_t(which)]->chart();
}

int StatisticsPage::currentChart() const
{
    return m_tabs->currentIndex();
}

void StatisticsPage::setCurrentChart(int which)
{
    m_tabs->setCurrentIndex(which);
}

// Grabs the view as a widget, so the picture has its present size and theme colours. The format is
// PNG whatever the file name ends in. False means that the file could not be written.
bool StatisticsPage::saveChartPng(Chart which, const QString &fileName) const
{
    return m_views[size_t(which)]->grab().save(fileName, "PNG");
}

// Exports the daily rows, not the buckets drawn. They are read again from the database for the
// days of the last refresh, so the export follows the chosen range. Exceptions become a failure
// here, so exportCsv can show them in a box.
Result<> StatisticsPage::writeCsv(const QString &fileName) const
{
    try {
        DailyStats stats(m_db);
        const QList<DailyStats::Day> rows = stats.days(m_data.first, m_data.last);
        return writeFileAtomically(fileName, DailyStats::csv(rows).toUtf8());
    } catch (const std::exception &e) {
        return failure(QString::fromUtf8(e.what()));
    }
}

void StatisticsPage::savePng()
{
    const QString file = Dialogs::instance().saveFileName(this, QStringLiteral("Save Chart As PNG"),
                                                          QString(), QStringLiteral("PNG images (*.png)"));
    // An empty name means that the dialog was cancelled: nothing is written and no message
    // appears.
    if (file.isEmpty())
        return;
    // The cast holds because the tabs were added in Chart order.
    if (!saveChartPng(Chart(currentChart()), file))
        Dialogs::instance().error(this, QStringLiteral("The chart could not be saved as %1.").arg(file));
}

void StatisticsPage::exportCsv()
{
    const QString file = Dialogs::instance().saveFileName(this, QStringLiteral("Export Figures As CSV"),
                                                          QString(), QStringLiteral("CSV files (*.csv)"));
    if (file.isEmpty())
        return;
    if (const Result<> written = writeCsv(file); !written)
        Dialogs::instance().error(
            this, QStringLiteral("The figures could not be written to %1: %2").arg(file, written.error()));
}

// Catches up on a refresh that was put off while the page was hidden. Qt marks the widget visible
// before it delivers this event, so the visibility test in refresh() passes.
void StatisticsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        refresh();
}

// Follows a switch between light and dark while the program runs. The figures stay as they are, so
// no refresh is needed.
void StatisticsPage::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
}

} // namespace qp
