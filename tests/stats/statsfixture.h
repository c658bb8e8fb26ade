// A program directory with the installed database and a few days of known
// figures, shared by the statistics tests.
#pragma once

#include "store/dailystats.h"
#include "store/dmunit.h"
#include "support/testdir.h"

#include <QSqlError>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace qptest
{

// Runs one statement on the test's database; fails the test on an error.
inline void sql(qp::Tdm &dm, const QString &text, const QVariantList &values = {})
{
    QSqlQuery q(dm.database());
    ASSERT_TRUE(q.prepare(text)) << q.lastError().text().toStdString();
    for (const QVariant &v : values)
        q.addBindValue(v);
    ASSERT_TRUE(q.exec()) << q.lastError().text().toStdString() << " in " << text.toStdString();
}

// Ten days in March 2026 with known figures (day n: members 10 + n, ...),
// 2026-03-04 missing, 2026-03-02 as a rebuilt day (only bounces, replies
// refused, accepted and refused known), and two broadcast runs.
inline void fillKnownDays(qp::Tdm &dm)
{
    sql(dm, QStringLiteral("UPDATE statsrebuild SET pending = 0"));
    for (int n = 1; n <= 10; ++n) {
        if (n == 4)
            continue;
        const QString day = QDate(2026, 3, n).toString(QStringLiteral("yyyy-MM-dd"));
        if (n == 2) {
            sql(dm,
                QStringLiteral("INSERT INTO dailystats (day, bounces, repliesrefused, accepted, refused) "
                               "VALUES (?, 1, 0, 120, 3)"),
                {day});
            continue;
        }
        sql(dm,
            QStringLiteral(
                "INSERT INTO dailystats VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {day, 1000 + n, 900 + n, n, n % 3, 2 * n, n % 2, 3, 1, 0, n, 0, 1, 3 * n + 4, n % 2, 0, 0,
             n == 7 ? 2 : 0});
    }
    sql(dm, QStringLiteral("INSERT INTO broadcastreach VALUES ('news', '2026-03-02', 120, 3)"));
    sql(dm, QStringLiteral("INSERT INTO broadcastreach VALUES ('digest', '2026-03-09', 0, 0)"));
}

} // namespace qptest
