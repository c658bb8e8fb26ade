// bench_statspage: how long the Statistics page takes to open with five years
// of days. Copies the build's Quillpost.db into a throwaway folder, fills
// `dailystats` with one row a day for DAYS days (default 1826, five years)
// and `broadcastreach` with a run a week, then times, offscreen (or on the
// display given), the page's first show on each range and a redraw, as the
// window does them. Not a test: run by hand, e.g.
//   QT_QPA_PLATFORM=offscreen build/bin/bench_statspage 1826
// With SCREENSHOT set it instead leaves the page shown for a year of data (for
// screenshots under Xvfb) until it is closed; DARK set as well gives it a dark palette.
//
// Fails loudly: a missing database copy or a failed statement prints one line
// on stderr and exits non-zero.
#include "store/dailystats.h"
#include "store/dmunit.h"
#include "window/statisticspage.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPalette>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextStream>

namespace
{

int fail(const QString &why)
{
    QTextStream(stderr) << "bench_statspage: " << why << '\n';
    return 1;
}

// A list that grows from 200 to a few thousand members with some noise.
bool fill(qp::Tdm &dm, int days, QString *error)
{
    QSqlDatabase db = dm.database();
    db.transaction();
    QSqlQuery q(db);
    q.prepare(QStringLiteral(
        "INSERT INTO dailystats VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    QSqlQuery r(db);
    r.prepare(QStringLiteral("INSERT INTO broadcastreach VALUES (?, ?, ?, ?)"));
    QRandomGenerator rnd(42);
    const QDate today = QDate::currentDate();
    int members = 200, subscribed = 150;
    for (int i = days - 1; i >= 0; --i) {
        const QDate day = today.addDays(-i);
        const int fresh = int(rnd.bounded(6)), gone = int(rnd.bounded(3));
        members += fresh + int(rnd.bounded(2));
        subscribed += fresh - gone;
        const int subscribe = fresh + int(rnd.bounded(2)), help = int(rnd.bounded(4));
        const int get = int(rnd.bounded(8)), unknown = int(rnd.bounded(5));
        const int refusedReplies = rnd.bounded(10) == 0 ? 1 : 0;
        const bool broadcast = day.dayOfWeek() == 1;
        const int accepted = broadcast ? subscribed - 2 : 0, refused = broadcast ? 2 : 0;
        const QVariantList row = {day.toString(QStringLiteral("yyyy-MM-dd")),
                                  members,
                                  subscribed,
                                  fresh,
                                  gone,
                                  subscribe,
                                  gone,
                                  get,
                                  int(rnd.bounded(2)),
                                  int(rnd.bounded(2)),
                                  help,
                                  0,
                                  unknown,
                                  subscribe + help + get + unknown - refusedReplies,
                                  refusedReplies,
                                  accepted,
                                  refused,
                                  int(rnd.bounded(3))};
        for (const QVariant &v : row)
            q.addBindValue(v);
        if (!q.exec()) {
            *error = q.lastError().text();
            return false;
        }
        if (broadcast) {
            r.addBindValue(QStringLiteral("news%1").arg(day.weekNumber()));
            r.addBindValue(day.toString(QStringLiteral("yyyy-MM-dd")));
            r.addBindValue(accepted);
            r.addBindValue(refused);
            if (!r.exec()) {
                *error = r.lastError().text();
                return false;
            }
        }
    }
    return db.commit();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const bool screenshot = !qEnvironmentVariableIsEmpty("SCREENSHOT");
    const int days = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : (screenshot ? 365 : 1826);
    if (days <= 0)
        return fail(QStringLiteral("DAYS must be a positive number"));
    QTemporaryDir dir;
    if (!QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/Quillpost.db"),
                     dir.filePath(QStringLiteral("Quillpost.db"))))
        return fail(QStringLiteral("cannot copy Quillpost.db from the program folder"));
    qp::Tdm dm(dir.path());
    if (const qp::Result<> opened = dm.open(); !opened)
        return fail(opened.error());
    QString error;
    if (!fill(dm, days, &error))
        return fail(error);

    qp::StatisticsPage page;
    page.setDatabase(dm.database());
    page.resize(1000, 640);
    if (screenshot) {
        if (!qEnvironmentVariableIsEmpty("DARK")) {
            // A dark palette, to look at the colours on it.
            QPalette dark;
            dark.setColor(QPalette::Window, QColor(0x2b, 0x2b, 0x2b));
            dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
            dark.setColor(QPalette::WindowText, Qt::white);
            dark.setColor(QPalette::Text, Qt::white);
            dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
            dark.setColor(QPalette::ButtonText, Qt::white);
            QApplication::setPalette(dark);
        }
        page.setRange(qp::StatisticsPage::Range::Last12Months);
        // CHART=0..4 picks the tab shown (Requests unless given).
        page.setCurrentChart(qEnvironmentVariableIsEmpty("CHART") ? int(qp::StatisticsPage::Requests)
                                                                  : qEnvironmentVariableIntValue("CHART"));
        page.setWindowTitle(QStringLiteral("Statistics"));
        page.show();
        return app.exec();
    }
    QTextStream out(stdout);
    out << days << " days of figures\n";
    const QList<QPair<qp::StatisticsPage::Range, const char *>> ranges = {
        {qp::StatisticsPage::Range::Everything, "open, everything (months)"},
        {qp::StatisticsPage::Range::Last12Months, "last 12 months (weeks)"},
        {qp::StatisticsPage::Range::Last30Days, "last 30 days"},
    };
    bool first = true;
    for (const auto &r : ranges) {
        QElapsedTimer t;
        t.start();
        page.setRange(r.first);
        if (first)
            page.show();
        first = false;
        QCoreApplication::processEvents();
        page.grab(); // painted once, as a shown page is
        out << QString::fromLatin1(r.second).leftJustified(30)
            << QString::number(t.nsecsElapsed() / 1e6, 'f', 1) << " ms\n";
    }
    QElapsedTimer t;
    t.start();
    page.refresh();
    QCoreApplication::processEvents();
    page.grab();
    out << QStringLiteral("redraw after a check").leftJustified(30)
        << QString::number(t.nsecsElapsed() / 1e6, 'f', 1) << " ms\n";
    return 0;
}
