// The database's install step (cmake/installdb.cmake): a missing database is
// made from schema and seed rows; one made before the bounce tables gains
// them from store/sql/upgrade.sql and keeps its rows, as often as it runs; the
// program never adds them itself and says the table is missing.
#include "store/bouncestore.h"
#include "store/dmunit.h"
#include "store/storeerror.h"
#include "support/resultcheck.h"
#include "support/testdir.h"

#include <QProcess>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace
{

// Returns the script's exit code, or -1 if cmake did not start, ran past 60 seconds or crashed.
// The output is set only once the process has finished, so after a timeout it stays as the caller
// passed it.
int installDb(const QString &db, QString *output)
{
    QProcess p;
    // Puts stderr into the same stream as stdout, so that a failing ASSERT_EQ can print cmake's
    // error text too.
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The -D definitions must stand before -P, or cmake does not set them for the script.
    p.start(QStringLiteral("cmake"),
            {QStringLiteral("-DDB=") + db, QStringLiteral("-DSQL_DIR=" QP_SOURCE_DIR "/store/sql"),
             QStringLiteral("-P"), QStringLiteral(QP_SOURCE_DIR "/cmake/installdb.cmake")});
    if (!p.waitForFinished(60000))
        return -1;
    *output = QString::fromUtf8(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// A query that fails to run also counts as "no table".
bool hasTable(qp::Tdm &dm, const QString &name)
{
    QSqlQuery q(dm.database());
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(name);
    return q.exec() && q.next();
}

TEST(DatabaseInstall, OldDatabaseGainsTheNewTablesAndKeepsItsRows)
{
    qptest::TestDir dir(true);
    const QString db = dir.file(QStringLiteral("Quillpost.db"));
    {
        // The inner scope ends this connection before installDb lets another process change the
        // same file.
        qp::Tdm dm(dir.path());
        QString error;
        ASSERT_TRUE(qptest::ok(dm.open(), &error)) << error.toStdString();
        QSqlQuery q(dm.database());
        // Dropping these five tables turns a current database into an old one. Each DROP is
        // asserted, so the test stops here if a table was not there to begin with.
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE bounces")));
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE pendingsince")));
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE answered")));
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE bouncenotes")));
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE sentmail")));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO users (email, level, mode, subscribed) "
                                          "VALUES ('kept@example.org', 1, 'HTML', 1)")));
        // The program runs on, says what is missing and changes nothing.
        qp::BounceStore bounces(dm);
        // A missing table must throw from lookup, so that it can't pass for an address without
        // bounces.
        EXPECT_FALSE(bounces.exists());
        EXPECT_THROW(bounces.lookup(QStringLiteral("kept@example.org"), QDateTime::currentDateTime()),
                     qp::StoreError);
        EXPECT_TRUE(qp::BounceStore::missingText().contains(QStringLiteral("upgrade.sql")));
        dm.close();
    }
    // The first run adds the tables; the second finds them already there and must still exit with
    // 0.
    for (int run = 0; run < 2; ++run) {
        QString output;
        ASSERT_EQ(installDb(db, &output), 0) << output.toStdString();
    }
    qp::Tdm dm(dir.path());
    QString error;
    ASSERT_TRUE(qptest::ok(dm.open(), &error)) << error.toStdString();
    EXPECT_TRUE(hasTable(dm, QStringLiteral("bounces")));
    EXPECT_TRUE(hasTable(dm, QStringLiteral("pendingsince")));
    EXPECT_TRUE(hasTable(dm, QStringLiteral("answered")));
    EXPECT_TRUE(hasTable(dm, QStringLiteral("bouncenotes")));
    EXPECT_TRUE(hasTable(dm, QStringLiteral("sentmail")));
    EXPECT_TRUE(dm.users().findKey(QStringLiteral("kept@example.org")));
    qp::BounceStore bounces(dm);
    // Writes through the store to show that the new table has the columns it needs. It starts
    // empty, so this first 5.1.1 bounce gives a score of 1.
    EXPECT_EQ(bounces
                  .record(QStringLiteral("kept@example.org"), QStringLiteral("5.1.1"),
                          QDateTime(QDate(2026, 12, 15), QTime(9, 0)))
                  .score,
              1);
}

TEST(DatabaseInstall, MissingDatabaseIsMadeFromSchemaAndSeed)
{
    qptest::TestDir dir(false);
    QString output;
    ASSERT_EQ(installDb(dir.file(QStringLiteral("Quillpost.db")), &output), 0) << output.toStdString();
    qp::Tdm dm(dir.path());
    QString error;
    ASSERT_TRUE(qptest::ok(dm.open(), &error)) << error.toStdString();
    EXPECT_TRUE(hasTable(dm, QStringLiteral("bounces")));
    EXPECT_TRUE(hasTable(dm, QStringLiteral("bouncenotes")));
    EXPECT_TRUE(hasTable(dm, QStringLiteral("sentmail")));
    // The table checks above would pass with the schema alone; this row shows that the seed was
    // loaded as well.
    EXPECT_TRUE(dm.commands().findKey(QStringLiteral("Help")));
}

} // namespace
