// The data module: opening the installed database, refusing missing, damaged
// or incomplete ones without creating anything, the rows the engine relies on,
// persistence across a reopen, and transactions.
#include "store/dmunit.h"
#include "store/tabledefs.h"
#include "support/resultcheck.h"
#include "support/testdir.h"

#include <QFile>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <gtest/gtest.h>

namespace
{

// Runs one statement on a database file through a connection of its own.
bool execOn(const QString &file, const QString &sql)
{
    // Stays false when the file can't be opened as well as when the statement fails. Callers
    // assert on it, so a preparation that didn't work stops the test and no later expectation runs
    // on an unchanged file.
    bool ok = false;
    {
        // The connection and its query live in an inner block because Qt wants every object that
        // uses a connection gone before removeDatabase() is called. The name is fixed, so the
        // connection has to be removed before the next call can add it again.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test-exec"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            ok = q.exec(sql);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("test-exec"));
    return ok;
}

// The two lists are compared whole, so a table added, dropped or moved in tableDefs() fails here
// too. Asking for each table in upper case must still give the name as the definition spells it.
TEST(TdmOpen, InstalledDatabaseOpensWithAllTablesInOrder)
{
    qptest::TestDir dir(true);
    qp::Tdm dm(dir.path());
    QString error;
    ASSERT_TRUE(qptest::ok(dm.open(), &error)) << error.toStdString();
    EXPECT_TRUE(dm.isOpen());
    const QStringList expected{"users",    "email",         "getlist", "templates",
                               "commands", "errorresponse", "incoming"};
    QStringList names;
    for (const qp::TableDef &def : qp::tableDefs())
        names << def.name;
    EXPECT_EQ(names, expected);
    for (const QString &name : expected)
        EXPECT_EQ(dm.table(name.toUpper()).name(), name);
    QSqlQuery q(dm.database());
    // Asked through the module's own connection, because SQLite keeps the synchronous setting per
    // connection. Another connection would report its own value and say nothing about what the
    // module has set.
    ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA synchronous")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 2); // FULL
    ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("wal"));
}

TEST(TdmOpen, MissingFileFailsAndNothingIsCreated)
{
    qptest::TestDir dir;
    qp::Tdm dm(dir.path());
    QString error;
    EXPECT_FALSE(qptest::ok(dm.open(), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(dm.isOpen());
    // SQLite by default makes an empty file when it opens a path that doesn't exist, so a failed
    // open() alone would not prove that the folder was left as it was.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("Quillpost.db"))));
    // Asking a closed module for a table throws; there is no empty table to stand in for it.
    EXPECT_THROW(dm.users(), qp::StoreError);
}

TEST(TdmOpen, DamagedFilesFail)
{
    // The text is shorter than the 100-byte SQLite header, the 4096 bytes are long enough but lack
    // the header's signature, and the empty file is one that SQLite itself accepts as a new
    // database without tables. That last one can therefore be refused only by looking for the
    // tables.
    const QList<QByteArray> contents{
        QByteArray("this is not a database at all, just some bytes\n"),
        QByteArray(4096, '\xA5'),
        QByteArray(),
    };
    for (const QByteArray &bytes : contents) {
        qptest::TestDir dir;
        dir.writeFile(QStringLiteral("Quillpost.db"), bytes);
        qp::Tdm dm(dir.path());
        QString error;
        EXPECT_FALSE(qptest::ok(dm.open(), &error)) << bytes.size() << " bytes";
        EXPECT_FALSE(error.isEmpty());
        // The bad file is left as it was: nothing is created or repaired.
        EXPECT_EQ(dir.readFile(QStringLiteral("Quillpost.db")), bytes);
    }
}

TEST(TdmOpen, TruncatedDatabaseFails)
{
    qptest::TestDir dir(true);
    QByteArray bytes = dir.readFile(QStringLiteral("Quillpost.db"));
    // Half of more than 2048 bytes is at least 1024, so the 100-byte header survives the cut. The
    // file still looks like a database at its start, unlike the damaged ones above.
    ASSERT_GT(bytes.size(), 2048);
    bytes.truncate(bytes.size() / 2);
    dir.writeFile(QStringLiteral("Quillpost.db"), bytes);
    qp::Tdm dm(dir.path());
    EXPECT_FALSE(dm.open());
}

TEST(TdmOpen, AnyMissingTableFails)
{
    // Every round starts from a fresh folder, so exactly one table is missing each time and the
    // error can be expected to name that one. Going through tableDefs() covers a newly defined
    // table without a change here.
    for (const qp::TableDef &def : qp::tableDefs()) {
        qptest::TestDir dir(true);
        ASSERT_TRUE(execOn(dir.file(QStringLiteral("Quillpost.db")),
                           QStringLiteral("DROP TABLE \"%1\"").arg(def.name)));
        qp::Tdm dm(dir.path());
        QString error;
        EXPECT_FALSE(qptest::ok(dm.open(), &error)) << def.name.toStdString();
        EXPECT_TRUE(error.contains(def.name)) << error.toStdString();
    }
}

TEST(TdmOpen, MissingColumnFails)
{
    qptest::TestDir dir(true);
    // SQLite refuses to drop a key column or an indexed one, so the test needs a plain column such
    // as this.
    ASSERT_TRUE(execOn(dir.file(QStringLiteral("Quillpost.db")),
                       QStringLiteral("ALTER TABLE users DROP COLUMN lastcommand")));
    qp::Tdm dm(dir.path());
    QString error;
    EXPECT_FALSE(qptest::ok(dm.open(), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("lastcommand"))) << error.toStdString();
}

TEST(TdmOpen, TwoModulesOnTwoDirectoriesAtOnce)
{
    qptest::TestDir a(true), b(true);
    qp::Tdm dmA(a.path()), dmB(b.path());
    ASSERT_TRUE(dmA.open());
    ASSERT_TRUE(dmB.open());
    // If both modules ended up on one connection or one file, the row posted through the first
    // would be counted by the second as well.
    dmA.incoming().append();
    dmA.incoming().setValue(QStringLiteral("UIDL"), QStringLiteral("<a@x>"));
    dmA.incoming().post();
    EXPECT_EQ(dmA.incoming().recordCount(), 1);
    EXPECT_EQ(dmB.incoming().recordCount(), 0);
}

TEST(TdmRequiredRows, BuiltInCommandsAndErrorResponses)
{
    qptest::TestDir dir(true);
    qp::Tdm dm(dir.path());
    ASSERT_TRUE(dm.open());
    qp::Table &commands = dm.commands();
    for (const char *alias :
         {"Subscribe", "Unsubscribe", "Change to HTML", "Change to text", "Get", "List", "Reply", "Help"}) {
        SCOPED_TRACE(alias);
        ASSERT_TRUE(commands.findKey(QString::fromLatin1(alias)));
        // The lookup ignores case, so finding the row doesn't prove how its alias is spelled; this
        // comparison does.
        EXPECT_EQ(commands.asString(QStringLiteral("alias")),
                  QString::fromLatin1(alias)); // exact, case included
        EXPECT_TRUE(commands.asBool(QStringLiteral("defaultcommand")));
        EXPECT_TRUE(commands.asBool(QStringLiteral("enabled")));
        EXPECT_EQ(commands.asInt(QStringLiteral("user level")), 1);
        EXPECT_FALSE(commands.asString(QStringLiteral("subject line")).isEmpty());
        EXPECT_FALSE(commands.lines(QStringLiteral("response text")).isEmpty());
        // The pattern matches a line feed that follows anything but a carriage return, so the
        // stored text has to use CR LF line ends.
        EXPECT_FALSE(
            commands.asString(QStringLiteral("response text")).contains(QRegularExpression("[^\r]\n")));
    }
    // Together with the eight lookups above, this count shows that the installed table holds no
    // further command.
    EXPECT_EQ(commands.recordCount(), 8);
    ASSERT_TRUE(commands.findKey(QStringLiteral("Help")));
    EXPECT_TRUE(
        commands.asString(QStringLiteral("response text")).contains(QStringLiteral("<%%COMMANDLIST%%>")));
    ASSERT_TRUE(commands.findKey(QStringLiteral("List")));
    EXPECT_TRUE(commands.asString(QStringLiteral("response text")).contains(QStringLiteral("<%%GETLIST%%>")));

    // The response lookup of "Change to text" is spelled differently.
    ASSERT_TRUE(commands.findKey(QStringLiteral("Change to Text")));
    EXPECT_EQ(commands.asString(QStringLiteral("alias")), QStringLiteral("Change to text"));

    qp::Table &errors = dm.errorresponse();
    for (const char *alias : {"Command not available", "No Text", "Already Subscribed", "Not Subscribed",
                              "Ignored", "Confirm request"}) {
        // "Command not available" has 21 characters and is the one alias here longer than 20, so
        // it is the one that a 20-character key field would cut.
        SCOPED_TRACE(alias);
        ASSERT_TRUE(errors.findKey(QString::fromLatin1(alias)));
        EXPECT_EQ(errors.asString(QStringLiteral("alias")), QString::fromLatin1(alias)); // held whole
        const QString subject = errors.asString(QStringLiteral("subject"));
        EXPECT_FALSE(subject.isEmpty());
        EXPECT_LE(subject.size(), 20);
        EXPECT_FALSE(errors.lines(QStringLiteral("body")).isEmpty());
    }
    EXPECT_EQ(errors.recordCount(), 6);
    // A key cut to 20 characters must not stand in for the whole one.
    EXPECT_FALSE(errors.findKey(QStringLiteral("Command not availabl")));
}

TEST(TdmPersistence, ValuesSurviveCloseAndReopen)
{
    qptest::TestDir dir(true);
    // A leap day two seconds before midnight: lost seconds or a shifted time zone would change the
    // value visibly.
    const QDateTime first(QDate(2024, 2, 29), QTime(23, 59, 58));
    {
        qp::Tdm dm(dir.path());
        ASSERT_TRUE(dm.open());
        qp::Table &users = dm.users();
        users.append();
        users.setValue(QStringLiteral("email"), QStringLiteral("ann@example.org"));
        users.setValue(QStringLiteral("level"), 3);
        users.setValue(QStringLiteral("mode"), QStringLiteral("Text only"));
        users.setValue(QStringLiteral("subscribed"), true);
        users.setValue(QStringLiteral("firstrecddate"), first);
        users.setValue(QStringLiteral("repeats"), 2);
        users.post();
        dm.close();
        EXPECT_FALSE(dm.isOpen());
        // And once more through a second open of the same module.
        ASSERT_TRUE(dm.open());
        // The table is asked for again after the reopening; the reference taken before close() is
        // not used any more.
        ASSERT_TRUE(dm.users().findKey(QStringLiteral("ann@example.org")));
        dm.users().edit();
        // Only this field is set in the second session, so the values checked below also show that
        // an edit keeps the other fields.
        dm.users().setValue(QStringLiteral("lastcommand"), QStringLiteral("List"));
        dm.users().post();
    }
    // The first module went out of scope without a close() after its last post(), so what this one
    // reads has to come from the file.
    qp::Tdm dm(dir.path());
    ASSERT_TRUE(dm.open());
    qp::Table &users = dm.users();
    ASSERT_TRUE(users.findKey(QStringLiteral("ANN@example.org")));
    EXPECT_EQ(users.asInt(QStringLiteral("level")), 3);
    EXPECT_EQ(users.asString(QStringLiteral("mode")), QStringLiteral("Text only"));
    EXPECT_TRUE(users.asBool(QStringLiteral("subscribed")));
    EXPECT_EQ(users.asDateTime(QStringLiteral("firstrecddate")), first);
    EXPECT_EQ(users.asString(QStringLiteral("lastcommand")), QStringLiteral("List"));
    EXPECT_EQ(users.asInt(QStringLiteral("repeats")), 2);
    // The test never sets this field; the number is given when the row is stored.
    EXPECT_GT(users.asInt(QStringLiteral("index")), 0);
}

TEST(TdmTransaction, RollbackOnScopeExitCommitKeeps)
{
    qptest::TestDir dir(true);
    qp::Tdm dm(dir.path());
    ASSERT_TRUE(dm.open());
    qp::Table &incoming = dm.incoming();
    const auto add = [&](const char *uidl) {
        incoming.append();
        incoming.setValue(QStringLiteral("UIDL"), QString::fromLatin1(uidl));
        incoming.post();
    };
    {
        // Leaving the block without commit() is what rolls back. Until then the row is visible on
        // the same connection, hence the count of 1 inside.
        qp::Transaction t(dm);
        add("<rolled-back@x>");
        EXPECT_EQ(incoming.recordCount(), 1);
    }
    EXPECT_EQ(incoming.recordCount(), 0);
    // The cursor last stood on the row that the rollback took away, so it is brought up to date
    // before the lookup.
    incoming.refresh();
    EXPECT_FALSE(incoming.findKey(QStringLiteral("<rolled-back@x>")));
    {
        qp::Transaction t(dm);
        add("<kept@x>");
        // After the commit, the end of the block must no longer undo anything.
        t.commit();
    }
    EXPECT_EQ(incoming.recordCount(), 1);
    EXPECT_TRUE(incoming.findKey(QStringLiteral("<kept@x>")));
}

TEST(TdmTransaction, NeedsAnOpenDatabase)
{
    qptest::TestDir dir;
    qp::Tdm dm(dir.path());
    // The constructor itself throws, so no transaction object comes into being and no destructor
    // runs to roll back.
    EXPECT_THROW(qp::Transaction t(dm), qp::StoreError);
}

} // namespace
