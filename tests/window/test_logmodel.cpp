// The Log page's model over the log file: rows are read from the file only
// when asked for (a block at a time), the loaded lines stay readable after the
// log replaces its file, lines the file lacked and entries logged while
// running go on top, and odd lines show as the page always showed them.
#include "common/atomicfile.h"
#include "support/testdir.h"
#include "window/logmodel.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace
{

// Every line gets its line end, the last one too, so a list of n lines gives a file of n rows with
// no unfinished tail. List order is file order: the entry at index 0 becomes the first line.
QByteArray fileOf(const QStringList &newestFirst)
{
    QByteArray out;
    for (const QString &line : newestFirst)
        out += line.toUtf8() + "\r\n";
    return out;
}

TEST(LogModel, ReadsRowsFromTheFileOnlyWhenShown)
{
    qptest::TestDir dir;
    QStringList lines; // newest first
    // Counting down puts entry 999 on the first line, so lines.at(k) is entry 999 - k. The day, i
    // % 28 + 1, stays within 1 to 28.
    for (int i = 999; i >= 0; --i)
        lines << QStringLiteral("1/%1/2026 9:00:00 AM|QP: entry %2").arg(i % 28 + 1).arg(i);
    dir.writeFile(QStringLiteral("qpl.log"), fileOf(lines));

    qp::LogModel model;
    // The extra line goes above the 1000 from the file and makes 1001 rows. Row 0 is the extra
    // line, and from there on model row r is lines.at(r - 1).
    model.setLoadedFile(dir.file(QStringLiteral("qpl.log")),
                        {QStringLiteral("1/30/2026 9:00:00 AM|QP: newer")});
    EXPECT_EQ(model.rowCount(), 1001);
    // Counting the rows must not decode any of them.
    EXPECT_EQ(model.decodedRows(), 0);
    EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Date"));
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), QStringLiteral("Log Entry"));

    EXPECT_EQ(model.text(0, 1), QStringLiteral("QP: newer"));
    // Row 0 comes from the list handed over, so reading it still touches no block of the file.
    EXPECT_EQ(model.decodedRows(), 0);
    EXPECT_EQ(model.text(1, 1), QStringLiteral("QP: entry 999"));
    EXPECT_EQ(model.decodedRows(), qp::LogModel::BlockLines);
    // The order jumps on purpose: into the middle, backwards over three neighbouring rows, to the
    // last file row, then back to the top. Row 500 is lines.at(499), entry 500; row 1000 is
    // lines.at(999), entry 0.
    for (int row : {500, 129, 128, 127, 1000, 2}) {
        EXPECT_EQ(model.text(row, 0), lines.at(row - 1).section(QLatin1Char('|'), 0, 0)) << row;
        EXPECT_EQ(model.data(model.index(row, 1)).toString(), lines.at(row - 1).section(QLatin1Char('|'), 1))
            << row;
        // Moving to another block must drop the old one; otherwise the decoded rows would add up
        // as the page is scrolled.
        EXPECT_LE(model.decodedRows(), qp::LogModel::BlockLines);
    }
    EXPECT_TRUE(model.text(1001, 1).isEmpty());

    // The log replaces its file at every rewrite: the page keeps the lines it loaded.
    ASSERT_TRUE(
        qp::writeFileAtomically(dir.file(QStringLiteral("qpl.log")), QByteArray("x|QP: replaced\r\n")));
    // A live entry pushes every row down by one, so entry 0 moves from row 1000 to row 1001. A
    // model that opened the path again would find only the one replaced line.
    model.prependRow(QStringLiteral("1/31/2026 10:00:00 AM"), QStringLiteral("QP: live"));
    EXPECT_EQ(model.rowCount(), 1002);
    EXPECT_EQ(model.text(0, 1), QStringLiteral("QP: live"));
    EXPECT_EQ(model.text(1, 1), QStringLiteral("QP: newer"));
    EXPECT_EQ(model.text(2, 1), QStringLiteral("QP: entry 999"));
    EXPECT_EQ(model.text(1001, 1), QStringLiteral("QP: entry 0"));
}

TEST(LogModel, OddLinesShowAsThePageAlwaysShowedThem)
{
    struct Case {
        const char *name;
        QByteArray file;
        // The expected date and text of each row, top to bottom; an empty pair stands for a row
        // with both cells empty.
        QList<QPair<QString, QString>> rows;
    };
    const Case cases[] = {
        {"a message with a bar shows the text before it",
         "d1|QP: left|right\r\n",
         {{QStringLiteral("d1"), QStringLiteral("QP: left")}}},
        {"a line without a separator", "no separator\r\n", {{QStringLiteral("no separator"), QString()}}},
        {"empty lines stay rows",
         "\r\nd1|QP: a\r\n\r\n",
         {{}, {QStringLiteral("d1"), QStringLiteral("QP: a")}, {}}},
        {"line feeds and carriage returns alone",
         "d1|QP: a\nd2|QP: b\rd3|QP: c",
         {{QStringLiteral("d1"), QStringLiteral("QP: a")},
          {QStringLiteral("d2"), QStringLiteral("QP: b")},
          {QStringLiteral("d3"), QStringLiteral("QP: c")}}},
        {"the file's byte-order mark is no text",
         "\xef\xbb\xbf"
         "d1|QP: a\r\n",
         {{QStringLiteral("d1"), QStringLiteral("QP: a")}}},
        {"a file that is not there", QByteArray(), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qptest::TestDir dir;
        // An empty file value means that nothing is written, so the model gets a path with no file
        // behind it and must show zero rows.
        if (!c.file.isEmpty())
            dir.writeFile(QStringLiteral("qpl.log"), c.file);
        qp::LogModel model;
        model.setLoadedFile(dir.file(QStringLiteral("qpl.log")), {});
        // The row count is fatal on a mismatch, since the loop below would otherwise ask for rows
        // that do not match the expected list.
        ASSERT_EQ(model.rowCount(), c.rows.size());
        for (int r = 0; r < c.rows.size(); ++r) {
            EXPECT_EQ(model.text(r, 0), c.rows.at(r).first) << r;
            EXPECT_EQ(model.text(r, 1), c.rows.at(r).second) << r;
        }
    }
}

} // namespace
