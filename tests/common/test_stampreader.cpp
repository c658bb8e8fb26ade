// The log stamp's fixed-shape reader: it gives the day QLocale's own reading
// of the stamp gives (parseDateTimeText), for the stamps the log writes, with
// every month name, and for damaged and foreign ones.
#include "common/datetimetext.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace
{

struct StampCase {
    QString stamp;
    QDate day; // invalid: no date and time
};

void expectReads(const QLocale &locale, const std::vector<StampCase> &cases)
{
    qp::setTextLocale(locale);
    const qp::StampReader reader;
    for (const StampCase &c : cases) {
        const std::string where = locale.name().toStdString() + ": " + c.stamp.toStdString();
        EXPECT_EQ(reader.read(c.stamp), c.day) << where;
        // The table is what the locale's own reading says.
        EXPECT_EQ(qp::parseDateTimeText(c.stamp).date(), c.day) << where;
    }
}

TEST(StampReader, ReadsTheDayOfEveryMonthAndRefusesDamagedStamps)
{
    // The shape the C locale writes: "d MMM yyyy HH:mm:ss".
    std::vector<StampCase> cases = {
        {"05 Jan 2026 07:08:09", QDate(2026, 1, 5)},  // a leading zero reads too
        {"5 jan 2026 07:08:09", QDate(2026, 1, 5)},   // names in any case
        {"29 Feb 2024 00:00:00", QDate(2024, 2, 29)}, // a leap day
        {"31 Dec 1999 23:59:59", QDate(1999, 12, 31)},
        {"5 Jan 2026", QDate(2026, 1, 5)}, // a date alone
        {"30 Feb 2026 10:00:00", {}},      // no such day
        {"29 Feb 2026 10:00:00", {}},
        {"5 Jan 2026 24:00:00", {}},
        {"5 Jan 2026 07:60:00", {}},
        {"5 Jan 2026 07:08:60", {}},
        {"5 Jan 2026 7:08:09", {}}, // the hour has two digits
        {"5 January 2026 07:08:09", {}},
        {"5 Jax 2026 07:08:09", {}},
        {"5 Jan 26 07:08:09", {}},
        {"5 Jan 2026 07:08:09 x", {}},
        {"5  Jan 2026 07:08:09", {}},
        {"5 Jan 2026 07:08", {}},
        {"2026-01-05 07:08:09", {}},
        {"Archive", {}},
        {"", {}},
    };
    const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (int m = 1; m <= 12; ++m) {
        const QString month = QLatin1String(months[m - 1]);
        cases.push_back({QStringLiteral("7 %1 2026 12:34:56").arg(month), QDate(2026, m, 7)});
        cases.push_back({QStringLiteral("31 %1 2025 01:02:03").arg(month),
                         QDate::isValid(2025, m, 31) ? QDate(2025, m, 31) : QDate()});
    }
    expectReads(QLocale::c(), cases);

    // The shape the tests' locale writes: "M/d/yyyy h:mm:ss AP".
    expectReads(QLocale(QLocale::English, QLocale::UnitedStates),
                {
                    {"12/18/2026 5:39:45 AM", QDate(2026, 12, 18)},
                    {"1/1/2026 12:00:00 PM", QDate(2026, 1, 1)},
                    {"02/03/2024 09:30:00 am", QDate(2024, 2, 3)},
                    {"2/3/2024", QDate(2024, 2, 3)},
                    {"2/3/2024 13:30:00 PM", {}},
                    {"13/1/2026 1:00:00 AM", {}},
                    {"2/3/2024 9:30:00", {}},
                    {"2/3/2024 9:61:00 AM", {}},
                    {"2/3/2024 9:30:00 XM", {}},
                });
}

// Whatever the locale, the reader reads back every stamp the log writes.
TEST(StampReader, ReadsBackWhatTheLogWritesInEveryMonth)
{
    const QLocale locales[] = {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates),
                               QLocale(QLocale::German, QLocale::Germany),
                               QLocale(QLocale::English, QLocale::UnitedKingdom),
                               QLocale(QLocale::French, QLocale::France)};
    for (const QLocale &locale : locales) {
        qp::setTextLocale(locale);
        const qp::StampReader reader;
        for (int m = 1; m <= 12; ++m) {
            for (const QTime t : {QTime(0, 0, 0), QTime(12, 0, 1), QTime(23, 59, 59)}) {
                const QDateTime when(QDate(2026, m, m + 16), t);
                const QString stamp = qp::dateTimeText(when);
                EXPECT_EQ(reader.read(stamp), when.date())
                    << locale.name().toStdString() << ": " << stamp.toStdString();
            }
        }
    }
    qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
}

} // namespace
