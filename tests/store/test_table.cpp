// The table cursor: scans in index order, key lookups, editing, cutting to
// width, field conversions, and values that look like SQL staying data.
#include "common/datetimetext.h"
#include "store/changejournal.h"
#include "store/dmunit.h"
#include "support/resultcheck.h"
#include "support/testdir.h"

#include <QSqlQuery>
#include <gtest/gtest.h>

namespace
{

// Gives each test a folder of its own with a freshly installed database, opened through one
// module. Counts in the tests build on what is installed: eight commands and six error responses,
// while users, email and incoming start empty.
class TableTest : public ::testing::Test
{
protected:
    // A fatal failure here makes GoogleTest skip the test body, so no test works on a module that
    // isn't open.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(qptest::ok(m_dm.open(), &error)) << error.toStdString();
    }

    // Every value of one field, scanning from first() with next().
    static QStringList scan(qp::Table &t, const QString &field)
    {
        // The walk moves the table's own cursor. Afterwards eof() is true and the last row is
        // still current, which some tests build on. On an empty table the list stays empty.
        QStringList out;
        for (t.first(); !t.eof(); t.next())
            out << t.asString(field);
        return out;
    }

    static QStringList scanBack(qp::Table &t, const QString &field)
    {
        // The mirror of scan(): on the same index it has to give exactly the reversed list, rows
        // with equal values included.
        QStringList out;
        for (t.last(); !t.bof(); t.prior())
            out << t.asString(field);
        return out;
    }

    void addEmail(const QString &from, const QString &subject, bool read, const QDateTime &received)
    {
        // The row goes through append() and post() like any other and is current afterwards. UIDL
        // is set to an empty text on purpose, so that several such rows can meet in one table.
        qp::Table &e = m_dm.email();
        e.append();
        e.setValue(QStringLiteral("from"), from);
        e.setValue(QStringLiteral("subject"), subject);
        e.setValue(QStringLiteral("read"), read);
        e.setValue(QStringLiteral("replied"), false);
        e.setValue(QStringLiteral("datereceived"), received);
        e.setValue(QStringLiteral("UIDL"), QString());
        e.post();
    }

    void addIncoming(const QString &uidl)
    {
        // Subject is left unset here and so reads as empty until a test changes it.
        qp::Table &t = m_dm.incoming();
        t.append();
        t.setValue(QStringLiteral("UIDL"), uidl);
        t.setValue(QStringLiteral("sendattempt"), 0);
        t.post();
    }

    // The folder is declared before the module because members are made in this order: its path
    // must exist when the module is built, and the module is destroyed first.
    qptest::TestDir m_dir{true};
    qp::Tdm m_dm{m_dir.path()};
};

TEST_F(TableTest, CommandsScanInAliasOrderWithoutCase)
{
    qp::Table &c = m_dm.commands();
    for (const char *alias : {"news", "Digest"}) {
        c.append();
        c.setValue(QStringLiteral("alias"), QString::fromLatin1(alias));
        c.setValue(QStringLiteral("enabled"), true);
        c.post();
    }
    // Byte order would put the lower-case "news" last, after "Unsubscribe". Ignoring case places
    // it between "List" and "Reply".
    const QStringList expected{"Change to HTML", "Change to text", "Digest", "Get",       "Help",
                               "List",           "news",           "Reply",  "Subscribe", "Unsubscribe"};
    EXPECT_EQ(scan(c, QStringLiteral("alias")), expected);
    QStringList reversed(expected.rbegin(), expected.rend());
    EXPECT_EQ(scanBack(c, QStringLiteral("alias")), reversed);
    EXPECT_EQ(c.recordCount(), 10);

    // Past the end the last row stays current; before the start, the first.
    c.last();
    // eof() turns true by moving on from the last row, not by reaching it; otherwise the loop in
    // scan() would leave out the last row. The row staying current means that a loop must ask
    // eof() and can't tell the end from the values.
    c.next();
    EXPECT_TRUE(c.eof());
    EXPECT_EQ(c.asString(QStringLiteral("alias")), QStringLiteral("Unsubscribe"));
    c.first();
    EXPECT_FALSE(c.eof());
    c.prior();
    EXPECT_TRUE(c.bof());
    EXPECT_EQ(c.asString(QStringLiteral("alias")), QStringLiteral("Change to HTML"));
}

TEST_F(TableTest, EmptyTableIsAtBothEnds)
{
    qp::Table &t = m_dm.incoming();
    t.first();
    // Both ends are true at once, so a loop in either direction stops before its first step.
    EXPECT_TRUE(t.eof());
    EXPECT_TRUE(t.bof());
    EXPECT_TRUE(t.isEmpty());
    EXPECT_FALSE(t.hasCurrent());
    EXPECT_EQ(t.rowId(), 0);
    // Reading without a current row gives an empty value, and moving does nothing, but deleting
    // and editing need a row and throw below.
    EXPECT_EQ(t.asString(QStringLiteral("UIDL")), QString());
    t.next();
    EXPECT_TRUE(t.eof());
    EXPECT_THROW(t.deleteCurrent(), qp::StoreError);
    EXPECT_THROW(t.edit(), qp::StoreError);
}

TEST_F(TableTest, FindKeyWithoutCaseAndNotFoundKeepsTheCurrentRow)
{
    qp::Table &c = m_dm.commands();
    ASSERT_TRUE(c.findKey(QStringLiteral("GET")));
    EXPECT_EQ(c.asString(QStringLiteral("alias")), QStringLiteral("Get"));
    // Each of the five failed lookups from here on must leave "Get" current. "G%" and "G_t" would
    // both find it if the key were compared with LIKE.
    EXPECT_FALSE(c.findKey(QStringLiteral("Gett")));
    EXPECT_FALSE(c.findKey(QStringLiteral("Ge"))); // whole key, not a prefix
    EXPECT_FALSE(c.findKey(QStringLiteral("G%"))); // no pattern matching
    EXPECT_FALSE(c.findKey(QStringLiteral("G_t")));
    EXPECT_FALSE(c.findKey(QString()));
    EXPECT_EQ(c.asString(QStringLiteral("alias")), QStringLiteral("Get"));
    EXPECT_FALSE(c.eof());
}

TEST_F(TableTest, IncomingKeyKeepsCaseAndScansInUidlOrder)
{
    addIncoming(QStringLiteral("<b@x>"));
    addIncoming(QStringLiteral("<B@x>"));
    addIncoming(QStringLiteral("<a@x>"));
    qp::Table &t = m_dm.incoming();
    // The key is compared by character code: "B" is 66, "a" is 97 and "b" is 98. The two addresses
    // that differ only in case are therefore separate rows, whereas the users table refuses such a
    // pair.
    EXPECT_EQ(scan(t, QStringLiteral("uidl")), (QStringList{"<B@x>", "<a@x>", "<b@x>"}));
    ASSERT_TRUE(t.findKey(QStringLiteral("<b@x>")));
    EXPECT_EQ(t.asString(QStringLiteral("UIDL")), QStringLiteral("<b@x>"));
    EXPECT_FALSE(t.findKey(QStringLiteral("<A@x>")));
}

TEST_F(TableTest, DeleteMakesTheFollowingRowCurrent)
{
    for (const char *u : {"<1>", "<2>", "<3>"})
        addIncoming(QString::fromLatin1(u));
    qp::Table &t = m_dm.incoming();
    ASSERT_TRUE(t.findKey(QStringLiteral("<2>")));
    // With <1>, <2> and <3> stored, deleting <2> moves on to <3>. Deleting <3> finds no following
    // row, falls back to <1> and reports the end, and deleting <1> leaves nothing current.
    t.deleteCurrent();
    EXPECT_EQ(t.asString(QStringLiteral("UIDL")), QStringLiteral("<3>"));
    EXPECT_FALSE(t.eof());
    // The last row deleted: the new last row is current and the scan is over.
    t.deleteCurrent();
    EXPECT_EQ(t.asString(QStringLiteral("UIDL")), QStringLiteral("<1>"));
    EXPECT_TRUE(t.eof());
    t.deleteCurrent();
    EXPECT_TRUE(t.isEmpty());
    EXPECT_FALSE(t.hasCurrent());
}

TEST_F(TableTest, DeletingWhileScanningVisitsEveryRowOnce)
{
    for (const char *u : {"<1>", "<2>", "<3>", "<4>", "<5>"})
        addIncoming(QString::fromLatin1(u));
    qp::Table &t = m_dm.incoming();
    QStringList seen;
    // The loop has no step of its own because deleteCurrent() already moves on. Calling next()
    // after deleting <2> would pass over <3>, and deleting <5> sets eof(), which ends the loop.
    for (t.first(); !t.eof();) {
        // Read before the deletion, since afterwards the cursor stands on another row.
        const QString u = t.asString(QStringLiteral("UIDL"));
        seen << u;
        if (u == QLatin1String("<2>") || u == QLatin1String("<5>"))
            t.deleteCurrent();
        else
            t.next();
    }
    EXPECT_EQ(seen, (QStringList{"<1>", "<2>", "<3>", "<4>", "<5>"}));
    EXPECT_EQ(scan(t, QStringLiteral("UIDL")), (QStringList{"<1>", "<3>", "<4>"}));
}

// Rows reached by their id leave the cursor where it stands, unless it
// stands on the row itself: a deleted current row moves it on as
// deleteCurrent() does, a changed one is read again. Each change is noted
// for a watching window; an id that is not there changes nothing.
TEST_F(TableTest, KeyedChangesAndDeletesLeaveTheCursorAlone)
{
    for (const char *u : {"<1>", "<2>", "<3>"})
        addIncoming(QString::fromLatin1(u));
    qp::Table &t = m_dm.incoming();
    ASSERT_TRUE(t.findKey(QStringLiteral("<3>")));
    const qint64 three = t.rowId();
    ASSERT_TRUE(t.findKey(QStringLiteral("<2>")));
    const qint64 two = t.rowId();
    ASSERT_TRUE(t.findKey(QStringLiteral("<1>")));
    const qint64 one = t.rowId();
    // The journal is kept per connection, so it is addressed by the connection's name. Watching
    // starts after the three rows are added, which is why the id of <3> is not among the changes
    // taken below. The callback is empty because the test fetches the changes itself.
    const QString connection = m_dm.database().connectionName();
    qp::ChangeJournal::instance().watch(connection, [] {});

    EXPECT_TRUE(t.containsRow(two));
    // The cursor stands on <1> while <2> is changed. The field name is given in other letters than
    // the definition's, as setValue() also allows.
    EXPECT_TRUE(t.changeRow(two, QStringLiteral("SendAttempt"), 1));
    EXPECT_EQ(t.rowId(), one);
    EXPECT_TRUE(t.changeRow(one, QStringLiteral("subject"), QStringLiteral("seen")));
    EXPECT_EQ(t.asString(QStringLiteral("subject")), QStringLiteral("seen")); // read again
    EXPECT_TRUE(t.deleteRow(two));
    EXPECT_FALSE(t.containsRow(two));
    EXPECT_EQ(t.rowId(), one);
    // An id that is already gone is answered with false, not with an exception. Zero, which
    // rowId() returns when there is no current row, is treated the same way below.
    EXPECT_FALSE(t.deleteRow(two));
    EXPECT_FALSE(t.changeRow(two, QStringLiteral("sendattempt"), 2));
    EXPECT_FALSE(t.deleteRow(0));
    // An unknown field throws although the row exists; it must not be mistaken for a missing row.
    EXPECT_THROW(t.changeRow(three, QStringLiteral("nosuchfield"), 1), qp::StoreError);

    EXPECT_TRUE(t.deleteRow(one)); // the current row: the following one becomes current
    EXPECT_EQ(t.rowId(), three);
    EXPECT_FALSE(t.eof());
    const qp::ChangeJournal::Changes changes = qp::ChangeJournal::instance().take(connection);
    qp::ChangeJournal::instance().unwatch(connection);
    // Both rows were changed and then deleted, yet each id appears once because the changes form a
    // set. The refused change to <3> left no note.
    EXPECT_EQ(changes.value(QStringLiteral("incoming")), (QSet<qint64>{one, two}));
    EXPECT_EQ(scan(t, QStringLiteral("UIDL")), QStringList{QStringLiteral("<3>")});

    // The scan above ended with <3>, the one row left, still current, so it can be edited although
    // eof() is true. Keyed writes are refused while this edit is open, even on the same row.
    t.edit(); // an open edit is never bypassed
    EXPECT_THROW(t.deleteRow(three), qp::StoreError);
    EXPECT_THROW(t.changeRow(three, QStringLiteral("sendattempt"), 1), qp::StoreError);
    t.cancel();
}

// A row read by its id is read as the current row is, without moving the
// cursor; several fields change together as one noted change.
TEST_F(TableTest, KeyedReadAndManyFieldChangeLeaveTheCursorAlone)
{
    for (const char *u : {"<1>", "<2>"})
        addIncoming(QString::fromLatin1(u));
    qp::Table &t = m_dm.incoming();
    ASSERT_TRUE(t.findKey(QStringLiteral("<2>")));
    const qint64 two = t.rowId();
    ASSERT_TRUE(t.findKey(QStringLiteral("<1>")));
    const qint64 one = t.rowId();
    const QString connection = m_dm.database().connectionName();
    qp::ChangeJournal::instance().watch(connection, [] {});

    // Both fields are written by one call, with the names in any case. The number arrives as text
    // and must still be read back as 3.
    EXPECT_TRUE(t.changeRow(two, {{QStringLiteral("subject"), QStringLiteral("both")},
                                  {QStringLiteral("SENDATTEMPT"), QStringLiteral("3")}}));
    // The result is a row of its own, separate from the cursor: it can be read by field name while
    // <1> stays current. An id without a row gives an empty optional.
    const std::optional<qp::Table::Row> row = t.row(two);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(t.rowId(), one);
    EXPECT_EQ(row->asString(QStringLiteral("Subject")), QStringLiteral("both"));
    EXPECT_EQ(row->asInt(QStringLiteral("sendattempt")), 3);
    EXPECT_EQ(row->asString(QStringLiteral("UIDL")), QStringLiteral("<2>"));
    EXPECT_THROW(row->asString(QStringLiteral("nosuchfield")), qp::StoreError);
    EXPECT_TRUE(t.asString(QStringLiteral("subject")).isEmpty()); // the cursor's row is not the one changed

    // Storing a text in a number field succeeds; the refusal comes when the field is read as a
    // number.
    EXPECT_TRUE(t.changeRow(two, {{QStringLiteral("sendattempt"), QStringLiteral("not a number")}}));
    EXPECT_THROW(t.row(two)->asInt(QStringLiteral("sendattempt")), qp::StoreError);
    EXPECT_FALSE(t.row(0).has_value());
    EXPECT_FALSE(t.row(two + 100).has_value());
    EXPECT_FALSE(t.changeRow(two + 100, {{QStringLiteral("subject"), QStringLiteral("x")}}));
    const qp::ChangeJournal::Changes changes = qp::ChangeJournal::instance().take(connection);
    qp::ChangeJournal::instance().unwatch(connection);
    // Both changes to <2> count as one id, and the attempt on the id that doesn't exist is not
    // noted.
    EXPECT_EQ(changes.value(QStringLiteral("incoming")), QSet<qint64>{two});
}

TEST_F(TableTest, TwoUnknownMailsWithEmptyUidlBothPost)
{
    const QDateTime now(QDate(2024, 5, 1), QTime(10, 0, 0));
    // Neither mail has an identifier of its own. If the empty UIDL counted as a key that may occur
    // once, the second post() would be refused.
    addEmail(QStringLiteral("a@x"), QStringLiteral("one"), false, now);
    addEmail(QStringLiteral("b@x"), QStringLiteral("two"), false, now);
    qp::Table &e = m_dm.email();
    EXPECT_EQ(e.recordCount(), 2);
    EXPECT_EQ(scan(e, QStringLiteral("Subject")), (QStringList{"one", "two"}));
}

TEST_F(TableTest, EmailIndexTwinsOrderBothWays)
{
    const QDate day(2024, 1, 1);
    // The rows are added as bob, Alice, carol, but by date carol comes first, on the evening
    // before bob, and Alice last, on the morning after. Adding order, name order and date order
    // thus all differ.
    addEmail(QStringLiteral("bob@x"), QStringLiteral("beta"), true, QDateTime(day, QTime(9, 0)));
    addEmail(QStringLiteral("Alice@x"), QStringLiteral("Gamma"), false,
             QDateTime(day.addDays(1), QTime(8, 0)));
    addEmail(QStringLiteral("carol@x"), QStringLiteral("alpha"), true,
             QDateTime(day.addDays(-1), QTime(23, 0)));
    qp::Table &e = m_dm.email();
    struct Case {
        const char *index;
        const char *field;
        QStringList expected;
    };
    // Names ending in 2 run backwards, ties included. With Read, Alice's false comes before the
    // true of bob and carol, who keep their adding order; Read2 gives carol, bob, Alice. No mail
    // is replied to, so replied shows the adding order alone. The empty name stands for no index
    // and also gives the adding order.
    const QList<Case> cases{
        {"From", "from", {"Alice@x", "bob@x", "carol@x"}},
        {"From2", "from", {"carol@x", "bob@x", "Alice@x"}},
        {"Subject", "subject", {"alpha", "beta", "Gamma"}},
        {"subject2", "subject", {"Gamma", "beta", "alpha"}},
        // Equal values keep the order in which the rows were added.
        {"Read", "from", {"Alice@x", "bob@x", "carol@x"}},
        {"Read2", "from", {"carol@x", "bob@x", "Alice@x"}},
        {"replied", "from", {"bob@x", "Alice@x", "carol@x"}},
        {"replied2", "from", {"carol@x", "Alice@x", "bob@x"}},
        {"Date Received", "from", {"carol@x", "bob@x", "Alice@x"}},
        {"date received2", "from", {"Alice@x", "bob@x", "carol@x"}},
        {"", "from", {"bob@x", "Alice@x", "carol@x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.index);
        e.setIndex(QString::fromLatin1(c.index));
        EXPECT_EQ(scan(e, QString::fromLatin1(c.field)), c.expected);
        QStringList reversed(c.expected.rbegin(), c.expected.rend());
        EXPECT_EQ(scanBack(e, QString::fromLatin1(c.field)), reversed);
        // The one-SELECT walk sees the same order and ends as the walk does.
        QStringList scanned;
        // Returning true asks for the next row. During the walk each visited row is current, so
        // the usual field functions work inside the callback.
        e.scan([&] {
            scanned << e.asString(QString::fromLatin1(c.field));
            return true;
        });
        EXPECT_EQ(scanned, c.expected);
        EXPECT_TRUE(e.eof());
        EXPECT_EQ(e.asString(QString::fromLatin1(c.field)), c.expected.last());
        // Stopped at the second row, that row stays current and moves go on from it.
        int seen = 0;
        // The first visit compares 1 < 2 and goes on, the second compares 2 < 2 and stops. The
        // second row of the order is then current and eof() is still false.
        e.scan([&] { return ++seen < 2; });
        EXPECT_FALSE(e.eof());
        EXPECT_EQ(e.asString(QString::fromLatin1(c.field)), c.expected[1]);
        e.next();
        EXPECT_EQ(e.asString(QString::fromLatin1(c.field)), c.expected[2]);
    }
    // Five orders with their backward twins; the empty name is not listed.
    EXPECT_EQ(e.indexNames().size(), 10);

    // Changing the order keeps the current row, and moves go from there.
    e.setIndex(QStringLiteral("From"));
    // By From the order is Alice, bob, carol, so one step reaches bob. His subject is "beta", and
    // in the descending subject order the next one is "alpha", carol's row.
    e.first();
    e.next();
    EXPECT_EQ(e.asString(QStringLiteral("from")), QStringLiteral("bob@x"));
    e.setIndex(QStringLiteral("subject2"));
    EXPECT_EQ(e.indexName(), QStringLiteral("subject2"));
    EXPECT_EQ(e.asString(QStringLiteral("from")), QStringLiteral("bob@x"));
    e.next();
    EXPECT_EQ(e.asString(QStringLiteral("subject")), QStringLiteral("alpha"));
    EXPECT_THROW(e.setIndex(QStringLiteral("nosuchindex")), qp::StoreError);
}

TEST_F(TableTest, ScanOfAnEmptyTableVisitsNothing)
{
    qp::Table &t = m_dm.incoming();
    int visits = 0;
    // The callback would return true at any visit, so a count of zero means that it was not called
    // at all.
    t.scan([&] { return ++visits > 0; });
    EXPECT_EQ(visits, 0);
    EXPECT_TRUE(t.eof());
    EXPECT_FALSE(t.hasCurrent());
}

// A bulk write that is not read back leaves the row current as written, with
// the id the database gave it, and the same as a read of it would show.
TEST_F(TableTest, PostWithoutReadingLeavesTheRowAsWritten)
{
    qp::Table &u = m_dm.users();
    const QDateTime when(QDate(2026, 12, 1), QTime(8, 30));
    for (const char *address : {"b@x.example", "a@x.example"}) {
        // The address added last sorts first, so the current row after the loop is the one just
        // written and not simply the end of the table.
        u.append();
        u.setValue(QStringLiteral("email"), QString::fromLatin1(address));
        u.setValue(QStringLiteral("level"), 3);
        u.setValue(QStringLiteral("mode"), QStringLiteral("HTML"));
        u.setValue(QStringLiteral("subscribed"), true);
        u.setValue(QStringLiteral("firstrecddate"), when);
        u.postWithoutReading();
    }
    EXPECT_FALSE(u.isEditing());
    const qint64 id = u.rowId();
    EXPECT_GT(id, 0);
    // Reads whatever row is current at the time of the call. It runs once on the values held after
    // writing and once after refresh() has read the row from the database, and the two lists must
    // agree.
    const auto fields = [&u] {
        return QStringList{
            u.asString(QStringLiteral("email")), QString::number(u.asInt(QStringLiteral("level"))),
            u.asString(QStringLiteral("mode")), u.asBool(QStringLiteral("subscribed")) ? "1" : "0",
            u.asDateTime(QStringLiteral("firstrecddate")).toString(Qt::ISODate)};
    };
    const QStringList written = fields();
    EXPECT_EQ(written, (QStringList{"a@x.example", "3", "HTML", "1", when.toString(Qt::ISODate)}));
    u.refresh();
    EXPECT_EQ(u.rowId(), id);
    EXPECT_EQ(fields(), written);
    EXPECT_EQ(scan(u, QStringLiteral("email")), (QStringList{"a@x.example", "b@x.example"}));
}

// The bulk inserter stores what append()/setValue()/post() store: the same
// conversions and cuts, values kept from row to row until set again, NULL
// for what was never set, and every row noted for a watching window.
TEST_F(TableTest, InserterStoresRowsAsPostDoes)
{
    qp::Table &u = m_dm.users();
    const QString connection = m_dm.database().connectionName();
    qp::ChangeJournal::instance().watch(connection, [] {});
    const QDateTime when(QDate(2026, 12, 1), QTime(8, 30, 15));
    QList<qint64> ids;
    {
        // The numbers passed to set() are positions in this list: 0 is the address, 1 the level, 2
        // the mode, 3 the subscription and 4 the date.
        qp::Table::Inserter insert(u,
                                   {QStringLiteral("Email"), QStringLiteral("level"), QStringLiteral("mode"),
                                    QStringLiteral("subscribed"), QStringLiteral("firstrecddate")});
        insert.set(1, QStringLiteral("7"));
        insert.set(2, QStringLiteral("HTML but with a much too long mode text"));
        insert.set(3, true);
        insert.set(0, QStringLiteral("b@x.example"));
        ids << insert.add(); // firstrecddate never set: NULL
        insert.set(4, when);
        // Only the date and the address are set for this row; level, mode and subscription carry
        // over from the row before.
        insert.set(0, QStringLiteral("a@x.example"));
        ids << insert.add();
        // The text "no" is converted to false, which is why the third row reads back as "0" below.
        insert.set(3, QStringLiteral("no"));
        insert.set(0, QStringLiteral("c@x.example"));
        ids << insert.add();
        // A refused row throws as post() does and the rows before stay.
        EXPECT_THROW(insert.add(), qp::StoreError); // the key is taken
        // An empty text counts as no value, so the required address is missing although it has
        // been set.
        insert.set(0, QString());
        EXPECT_THROW(insert.add(), qp::StoreError); // a required field without a value
    }
    const qp::ChangeJournal::Changes changes = qp::ChangeJournal::instance().take(connection);
    qp::ChangeJournal::instance().unwatch(connection);
    // The set holds the ids that add() returned for the three stored rows; the two refused ones
    // left none.
    EXPECT_EQ(changes.value(QStringLiteral("users")), (QSet<qint64>{ids[0], ids[1], ids[2]}));
    EXPECT_FALSE(u.isEditing());

    // Moves the cursor to the row, so calls may come in any order. The date is read with value()
    // to see the stored text itself; a missing one shows as an empty string.
    const auto row = [&u](qint64 id) {
        EXPECT_TRUE(u.gotoRowId(id));
        return QStringList{
            u.asString(QStringLiteral("email")), QString::number(u.asInt(QStringLiteral("level"))),
            u.asString(QStringLiteral("mode")), u.asBool(QStringLiteral("subscribed")) ? "1" : "0",
            u.value(QStringLiteral("firstrecddate")).toString()};
    };
    const QString mode = QStringLiteral("HTML but with a much"); // cut to its 20 characters
    EXPECT_EQ(row(ids[0]), (QStringList{"b@x.example", "7", mode, "1", QString()}));
    EXPECT_EQ(row(ids[1]), (QStringList{"a@x.example", "7", mode, "1", "2026-12-01T08:30:15"}));
    EXPECT_EQ(row(ids[2]), (QStringList{"c@x.example", "7", mode, "0", "2026-12-01T08:30:15"}));
    // asInt() would also read the text "7" as 7, so the type of the stored value has to be checked
    // separately.
    EXPECT_EQ(u.value(QStringLiteral("level")).typeId(), QMetaType::LongLong) << "stored as a number";

    // A field the table lacks, or a required field left out, is refused at once.
    EXPECT_THROW(qp::Table::Inserter(u, {QStringLiteral("email"), QStringLiteral("nosuchfield")}),
                 qp::StoreError);
    // Here it is the mode that is missing. The constructor throws, so the mistake shows before any
    // row is written.
    EXPECT_THROW(qp::Table::Inserter(u, {QStringLiteral("email"), QStringLiteral("level")}), qp::StoreError);
}

TEST_F(TableTest, StringsAreCutToTheirWidthOnStore)
{
    qp::Table &u = m_dm.users();
    // 150 characters for a field that keeps 100.
    const QString longSubject(150, QLatin1Char('s'));
    u.append();
    u.setValue(QStringLiteral("email"), QStringLiteral("x@example.org"));
    u.setValue(QStringLiteral("level"), 1);
    u.setValue(QStringLiteral("mode"), QStringLiteral("HTML but with a much too long mode text"));
    u.setValue(QStringLiteral("lastcommand"), longSubject);
    u.post();
    ASSERT_TRUE(u.findKey(QStringLiteral("x@example.org")));
    EXPECT_EQ(u.asString(QStringLiteral("lastcommand")), longSubject.left(100));
    EXPECT_EQ(u.asString(QStringLiteral("mode")).size(), 20);
    // The same long subject arriving again is not equal to what was stored.
    EXPECT_NE(u.asString(QStringLiteral("lastcommand")), longSubject);

    qp::Table &er = m_dm.errorresponse();
    ASSERT_TRUE(er.findKey(QStringLiteral("Ignored")));
    er.edit();
    // The text has 26 characters. The cut falls after the 20th, the space behind "over", and that
    // space is kept rather than trimmed.
    er.setValue(QStringLiteral("subject"), QStringLiteral("A subject well over twenty"));
    er.post();
    // Read straight after post(), without a new lookup: the current row already shows the
    // shortened text.
    EXPECT_EQ(er.asString(QStringLiteral("subject")), QStringLiteral("A subject well over "));

    // A key longer than its width is looked up cut the same way.
    const QString longAddress = QString(300, QLatin1Char('a')) + QStringLiteral("@x");
    u.append();
    u.setValue(QStringLiteral("email"), longAddress);
    u.setValue(QStringLiteral("level"), 1);
    u.setValue(QStringLiteral("mode"), QStringLiteral("HTML"));
    u.post();
    // The address has 302 characters and 255 are stored. Comparing the full text would not find
    // the row, so findKey() has to shorten its argument by the same rule.
    ASSERT_TRUE(u.findKey(longAddress));
    EXPECT_EQ(u.asString(QStringLiteral("email")).size(), 255);
}

TEST_F(TableTest, FieldNamesMatchWithoutCase)
{
    qp::Table &c = m_dm.commands();
    // columnName() translates any spelling to the one in the definition and answers an unknown
    // name with an empty string, whereas value() throws for it.
    EXPECT_EQ(c.columnName(QStringLiteral("SUBJECT LINE")), QStringLiteral("subject line"));
    EXPECT_EQ(c.columnName(QStringLiteral("nosuch")), QString());
    c.append();
    c.setValue(QStringLiteral("ALIAS"), QStringLiteral("Weather"));
    c.setValue(QStringLiteral("Subject Line"), QStringLiteral("Today's weather"));
    c.setValue(QStringLiteral("User Level"), 4);
    c.post();
    ASSERT_TRUE(c.findKey(QStringLiteral("weather")));
    EXPECT_EQ(c.asString(QStringLiteral("subject line")), QStringLiteral("Today's weather"));
    EXPECT_EQ(c.asInt(QStringLiteral("user level")), 4);
    EXPECT_THROW(c.value(QStringLiteral("nosuch")), qp::StoreError);

    qp::Table &e = m_dm.email();
    e.append();
    e.setValue(QStringLiteral("READ"), true);
    e.setValue(QStringLiteral("Subject"), QStringLiteral("s"));
    e.post();
    EXPECT_TRUE(e.asBool(QStringLiteral("read")));
    EXPECT_EQ(e.asString(QStringLiteral("SUBJECT")), QStringLiteral("s"));
}

TEST_F(TableTest, DateTimeToSendHoldsArchiveOrADateText)
{
    // Date texts depend on the text locale, so it is fixed here; otherwise the result would vary
    // with the settings of the machine.
    qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    const QString when = qp::dateTimeText(QDateTime(QDate(2024, 12, 24), QTime(18, 30, 0)));
    qp::Table &g = m_dm.getlist();
    for (const QString &value : {QStringLiteral("Archive"), when}) {
        g.append();
        g.setValue(QStringLiteral("alias"), value == when ? QStringLiteral("later") : QStringLiteral("sent"));
        g.setValue(QStringLiteral("datetimetosend"), value);
        g.post();
    }
    ASSERT_TRUE(g.findKey(QStringLiteral("sent")));
    EXPECT_EQ(g.asString(QStringLiteral("datetimetosend")), QStringLiteral("Archive"));
    ASSERT_TRUE(g.findKey(QStringLiteral("later")));
    // This field is plain text: the date comes back exactly as written and is not turned into ISO
    // form, as it is for the date fields of users. Otherwise a word such as "Archive" could not
    // share the field.
    EXPECT_EQ(g.asString(QStringLiteral("datetimetosend")), when);
    EXPECT_EQ(qp::parseDateTimeText(g.asString(QStringLiteral("datetimetosend"))),
              QDateTime(QDate(2024, 12, 24), QTime(18, 30, 0)));
}

TEST_F(TableTest, DateTimeFieldsStoreIsoTextAndReadBothForms)
{
    qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime first(QDate(2023, 7, 4), QTime(6, 5, 4));
    const QDateTime last(QDate(2023, 7, 5), QTime(17, 0, 1));
    qp::Table &u = m_dm.users();
    u.append();
    u.setValue(QStringLiteral("email"), QStringLiteral("d@x"));
    u.setValue(QStringLiteral("level"), 1);
    u.setValue(QStringLiteral("mode"), QStringLiteral("HTML"));
    // One date is given as a date value and the other as locale text. Both must be stored in the
    // same ISO form.
    u.setValue(QStringLiteral("firstrecddate"), first);
    u.setValue(QStringLiteral("lastrecddate"), qp::dateTimeText(last)); // as the intake writes it
    u.post();
    EXPECT_EQ(u.asDateTime(QStringLiteral("firstrecddate")), first);
    EXPECT_EQ(u.asDateTime(QStringLiteral("lastrecddate")), last);
    // asString() gives the locale text again, not the stored ISO form.
    EXPECT_EQ(u.asString(QStringLiteral("lastrecddate")), qp::dateTimeText(last));

    // A direct query bypasses the conversions of the table class and shows what the columns really
    // contain.
    QSqlQuery q(m_dm.database());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT firstrecddate, lastrecddate FROM users WHERE email = 'd@x'")));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("2023-07-04T06:05:04"));
    EXPECT_EQ(q.value(1).toString(), QStringLiteral("2023-07-05T17:00:01"));

    u.edit();
    // The bad text is refused when it is set, not at post(). The edit stays open, so the next line
    // can still set the field; an empty QVariant clears it.
    EXPECT_THROW(u.setValue(QStringLiteral("firstrecddate"), QStringLiteral("not a date")), qp::StoreError);
    u.setValue(QStringLiteral("firstrecddate"), QVariant());
    u.post();
    EXPECT_FALSE(u.asDateTime(QStringLiteral("firstrecddate")).isValid());
}

TEST_F(TableTest, SqlInValuesAndKeysIsJustData)
{
    // Holds both kinds of quote, a closing bracket, semicolons and a comment mark, so it would
    // break out of a statement that was put together from text.
    const QString evil = QStringLiteral("x'); DROP TABLE users; --\"; DELETE FROM commands WHERE ''='");
    qp::Table &c = m_dm.commands();
    c.append();
    c.setValue(QStringLiteral("alias"), evil);
    c.setValue(QStringLiteral("description"), evil);
    c.post();
    ASSERT_TRUE(c.findKey(evil));
    EXPECT_EQ(c.asString(QStringLiteral("description")), evil);
    // As part of a statement this would be true for every row. As a bound key it is simply an
    // alias that doesn't exist.
    EXPECT_FALSE(c.findKey(QStringLiteral("' OR '1'='1")));
    // The eight installed commands and the one added; the DELETE within the text has not run.
    EXPECT_EQ(c.recordCount(), 9);
    EXPECT_EQ(m_dm.users().recordCount(), 0);
    // open() checks for the tables and columns, so a second module opening the same file shows
    // that none of them was dropped.
    qp::Tdm again(m_dir.path());
    EXPECT_TRUE(again.open());
}

TEST_F(TableTest, AsIntRefusesTextThatIsNotANumber)
{
    qp::Table &c = m_dm.commands();
    c.append();
    c.setValue(QStringLiteral("alias"), QStringLiteral("odd"));
    // A text in a number field is stored as it is, so the mistake can still be seen and corrected;
    // only reading it as a number fails.
    c.setValue(QStringLiteral("user level"), QStringLiteral("high"));
    c.post();
    ASSERT_TRUE(c.findKey(QStringLiteral("odd")));
    EXPECT_THROW(c.asInt(QStringLiteral("user level")), qp::StoreError);
    EXPECT_EQ(c.asString(QStringLiteral("user level")), QStringLiteral("high")); // kept, not lost
    c.edit();
    c.setValue(QStringLiteral("description"), QStringLiteral(""));
    c.post();
    EXPECT_EQ(c.asInt(QStringLiteral("description")), 0); // no value, like NULL
    c.edit();
    // The leading 12 is not taken as the value: a text counts as a number only as a whole. Blanks
    // around it, as in " 7 " below, are accepted.
    c.setValue(QStringLiteral("description"), QStringLiteral("12abc"));
    c.post();
    EXPECT_THROW(c.asInt(QStringLiteral("description")), qp::StoreError);
    c.edit();
    c.setValue(QStringLiteral("user level"), QStringLiteral(" 7 "));
    c.setValue(QStringLiteral("description"), QStringLiteral("12"));
    c.post();
    EXPECT_EQ(c.asInt(QStringLiteral("user level")), 7);
    EXPECT_EQ(c.asInt(QStringLiteral("description")), 12);
    EXPECT_EQ(c.asInt(QStringLiteral("defaultcommand")), 0); // never set
}

TEST_F(TableTest, MemoLinesBreakAtAnyLineEndAndStoreCrLf)
{
    qp::Table &t = m_dm.templates();
    t.append();
    t.setValue(QStringLiteral("alias"), QStringLiteral("plain"));
    t.setLines(QStringLiteral("thead"), {QStringLiteral("one"), QString(), QStringLiteral("three")});
    // Contains a lone CR, a lone LF and a CR LF pair. The pair counts as one break, so there are
    // four lines and no empty one between "c" and "d".
    t.setValue(QStringLiteral("tfoot"), QStringLiteral("a\rb\nc\r\nd"));
    t.post();
    // The line end stands between lines and not after the last one, and the empty middle line is
    // kept.
    EXPECT_EQ(t.asString(QStringLiteral("thead")), QStringLiteral("one\r\n\r\nthree"));
    EXPECT_EQ(t.lines(QStringLiteral("thead")), (QStringList{"one", "", "three"}));
    EXPECT_EQ(t.lines(QStringLiteral("tfoot")), (QStringList{"a", "b", "c", "d"}));
    // A memo that was never set has no lines at all, which differs from one empty line.
    EXPECT_EQ(t.lines(QStringLiteral("hhead")), QStringList());
}

TEST_F(TableTest, FailedPostKeepsTheEditAndLosesNothing)
{
    qp::Table &u = m_dm.users();
    u.append();
    u.setValue(QStringLiteral("email"), QStringLiteral("Eve@X"));
    u.setValue(QStringLiteral("level"), 1);
    u.setValue(QStringLiteral("mode"), QStringLiteral("HTML"));
    u.post();

    struct Case {
        const char *name;
        const char *email;
        QVariant level;
    };
    // The first two lack a required value. The third repeats the stored key, because addresses are
    // compared without regard to case.
    const QList<Case> cases{
        {"no address", "", 1},
        {"no level", "new@x", QVariant()},
        {"same address in other case", "eve@x", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        u.append();
        u.setValue(QStringLiteral("email"), QString::fromLatin1(c.email));
        u.setValue(QStringLiteral("level"), c.level);
        u.setValue(QStringLiteral("mode"), QStringLiteral("HTML"));
        EXPECT_THROW(u.post(), qp::StoreError);
        // The failed post() leaves the values in the buffer, so a caller can correct them or give
        // up with cancel(). Cancelling returns to the row that was current before append().
        EXPECT_TRUE(u.isEditing());
        u.cancel();
        EXPECT_EQ(u.recordCount(), 1);
        EXPECT_EQ(u.asString(QStringLiteral("email")), QStringLiteral("Eve@X"));
    }
    EXPECT_THROW(u.setValue(QStringLiteral("level"), 2), qp::StoreError); // not editing
}

TEST_F(TableTest, EditChangesOnlyTheFieldsSetAndMovingPostsFirst)
{
    addIncoming(QStringLiteral("<1>"));
    addIncoming(QStringLiteral("<2>"));
    qp::Table &t = m_dm.incoming();
    ASSERT_TRUE(t.findKey(QStringLiteral("<1>")));
    t.edit();
    t.setValue(QStringLiteral("sendattempt"), 1);
    // The value has not been posted yet, so it can come only from the buffer.
    EXPECT_EQ(t.asInt(QStringLiteral("sendattempt")), 1); // the edit buffer is read while editing

    // Another writer changes a different field meanwhile; its change survives.
    QSqlQuery q(m_dm.database());
    ASSERT_TRUE(q.exec(QStringLiteral("UPDATE incoming SET subject = 'other' WHERE UIDL = '<1>'")));
    // Moving on posts the open edit first. Only sendattempt is written; storing the whole buffered
    // row would put the old empty subject back over "other".
    t.next();
    EXPECT_FALSE(t.isEditing());
    EXPECT_EQ(t.asString(QStringLiteral("UIDL")), QStringLiteral("<2>"));
    ASSERT_TRUE(t.findKey(QStringLiteral("<1>")));
    EXPECT_EQ(t.asInt(QStringLiteral("sendattempt")), 1);
    EXPECT_EQ(t.asString(QStringLiteral("subject")), QStringLiteral("other"));

    // Cancel drops the buffer.
    t.edit();
    // Nothing is posted, so after cancel() the field shows the stored text again.
    t.setValue(QStringLiteral("subject"), QStringLiteral("dropped"));
    t.cancel();
    EXPECT_EQ(t.asString(QStringLiteral("subject")), QStringLiteral("other"));
}

TEST_F(TableTest, RowIdsAndRefreshFollowOtherWriters)
{
    addIncoming(QStringLiteral("<1>"));
    addIncoming(QStringLiteral("<2>"));
    qp::Table &t = m_dm.incoming();
    ASSERT_TRUE(t.findKey(QStringLiteral("<1>")));
    const qint64 one = t.rowId();
    t.last();
    ASSERT_TRUE(t.gotoRowId(one));
    EXPECT_EQ(t.asString(QStringLiteral("UIDL")), QStringLiteral("<1>"));
    // A failed jump keeps the current row, just as a failed findKey() does.
    EXPECT_FALSE(t.gotoRowId(one + 1000));
    EXPECT_EQ(t.rowId(), one);

    QSqlQuery q(m_dm.database());
    // This write goes past the table class, so the cursor learns of it through refresh().
    ASSERT_TRUE(q.exec(QStringLiteral("UPDATE incoming SET subject = 'seen' WHERE UIDL = '<1>'")));
    t.refresh();
    EXPECT_EQ(t.asString(QStringLiteral("subject")), QStringLiteral("seen"));
    ASSERT_TRUE(q.exec(QStringLiteral("DELETE FROM incoming WHERE UIDL = '<1>'")));
    // The current row is gone, so refresh() moves to the one that follows it, as deleteCurrent()
    // would.
    t.refresh();
    EXPECT_EQ(t.asString(QStringLiteral("UIDL")), QStringLiteral("<2>"));
}

} // namespace
