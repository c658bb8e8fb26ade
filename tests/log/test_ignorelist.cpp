// The ignore list: order, matching, and "ignore.dat".
#include "store/ignorelist.h"
#include "store/storeerror.h"
#include "support/testdir.h"

#include <QDir>
#include <gtest/gtest.h>

namespace
{

// The value add() returns is the index where the entry landed. With Bob, mike and zed in place,
// alice goes to 0, and Zack then goes to 3, between mike and zed, because case is ignored; a plain
// byte order would put Bob and Zack ahead of alice.
TEST(IgnoreList, EntriesTakeTheirPlaceWithoutRegardToCase)
{
    qptest::TestDir dir;
    qp::IgnoreList list(dir.path());
    EXPECT_EQ(list.add(QStringLiteral("mike@x.org")), 0);
    EXPECT_EQ(list.add(QStringLiteral("Bob@x.org")), 0);
    EXPECT_EQ(list.add(QStringLiteral("zed@x.org")), 2);
    EXPECT_EQ(list.add(QStringLiteral("alice@x.org")), 0);
    EXPECT_EQ(list.add(QStringLiteral("Zack@x.org")), 3);
    EXPECT_EQ(list.entries(), (QStringList{QStringLiteral("alice@x.org"), QStringLiteral("Bob@x.org"),
                                           QStringLiteral("mike@x.org"), QStringLiteral("Zack@x.org"),
                                           QStringLiteral("zed@x.org")}));
    // An edited entry moves to its new place.
    EXPECT_EQ(list.replace(0, QStringLiteral("yves@x.org")), 2);
    EXPECT_EQ(list.entry(2), QStringLiteral("yves@x.org"));
    EXPECT_TRUE(list.remove(0));
    // An index past the end is refused and the list keeps its four entries.
    EXPECT_FALSE(list.remove(9));
    EXPECT_EQ(list.count(), 4);
}

struct MatchCase {
    const char *entry;
    const char *sender;
    bool ignored;
};

class IgnoreMatch : public ::testing::TestWithParam<MatchCase>
{
};

// Each row gets a fresh list holding one entry, so the result depends on that pair alone.
TEST_P(IgnoreMatch, ComparesWholeAddressesIgnoringAsciiCase)
{
    qptest::TestDir dir;
    qp::IgnoreList list(dir.path());
    list.add(QString::fromUtf8(GetParam().entry));
    EXPECT_EQ(list.isIgnored(QString::fromUtf8(GetParam().sender)), GetParam().ignored);
}

// Blanks count on either side, as nothing is trimmed. The two rows with an umlaut differ in one
// letter: the ö is the same in both strings of the first, while Ö against ö in the second is not
// folded.
INSTANTIATE_TEST_SUITE_P(
    Table, IgnoreMatch,
    ::testing::Values(MatchCase{"spam@x.org", "spam@x.org", true},
                      MatchCase{"Spam@X.ORG", "spam@x.org", true},
                      MatchCase{" spam@x.org", "spam@x.org", false}, // leading blank never matches
                      MatchCase{"spam@x.org", "spam@x.org ", false},
                      MatchCase{"x.org", "spam@x.org", false},   // no domain matching
                      MatchCase{"*@x.org", "spam@x.org", false}, // no wildcards
                      MatchCase{"spam@x.org", "", false}, MatchCase{"jörg@x.org", "JöRG@X.ORG", true},
                      MatchCase{"jörg@x.org", "JÖRG@x.org", false})); // ASCII letters only

// A file that does not exist counts as a successful load, unlike one that exists but cannot be
// opened.
TEST(IgnoreList, MissingFileGivesAnEmptyList)
{
    qptest::TestDir dir;
    qp::IgnoreList list(dir.path());
    EXPECT_TRUE(list.load());
    EXPECT_EQ(list.count(), 0);
}

TEST(IgnoreList, UnreadableFileIsReportedAndLeavesTheListEmpty)
{
    qptest::TestDir dir;
    // A directory under the file's name makes opening fail whatever the user's rights.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("ignore.dat")));
    qp::IgnoreList list(dir.path());
    // This entry shows that a failed load also drops what the list held before.
    list.add(QStringLiteral("before@x.org"));
    EXPECT_FALSE(list.load());
    EXPECT_EQ(list.count(), 0);
    EXPECT_EQ(qp::IgnoreList::loadErrorText(), QStringLiteral("ERROR: Opening ignore list"));
}

TEST(IgnoreList, LoadSortsAndSkipsEmptyLines)
{
    qptest::TestDir dir;
    // The line ends are mixed on purpose, so both CR LF and a bare line feed must split lines.
    dir.writeFile(QStringLiteral("ignore.dat"), "zed@x.org\r\n\r\nAnn@x.org\nbob@x.org\r\n \r\n");
    qp::IgnoreList list(dir.path());
    ASSERT_TRUE(list.load());
    // The line of one blank is an entry like any other; only empty lines go.
    EXPECT_EQ(list.entries(), (QStringList{QStringLiteral(" "), QStringLiteral("Ann@x.org"),
                                           QStringLiteral("bob@x.org"), QStringLiteral("zed@x.org")}));
    // Just the gap after zed counts; the line break ending the file does not add another empty
    // line.
    EXPECT_EQ(list.skippedEmptyLines(), 1);
    // No empty entry, so an empty sender field is never ignored.
    EXPECT_FALSE(list.isIgnored(QString()));
}

TEST(IgnoreList, SaveWritesEveryEntryWithCrLfInListOrder)
{
    qptest::TestDir dir;
    qp::IgnoreList list(dir.path());
    // Added in reverse, so the expected bytes prove that the file follows the sorted order and not
    // the order of adding.
    list.add(QStringLiteral("b@x.org"));
    list.add(QStringLiteral("A@x.org"));
    list.save();
    EXPECT_EQ(dir.readFile(QStringLiteral("ignore.dat")), QByteArray("A@x.org\r\nb@x.org\r\n"));

    // A second list on the same directory has nothing but the file to read from, which makes this
    // a full round trip.
    qp::IgnoreList reloaded(dir.path());
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.entries(), list.entries());
}

// The entry is in memory before save() runs, and the exception does not roll it back; contains()
// finds it despite the different case.
TEST(IgnoreList, FailedSaveThrowsAndKeepsTheChange)
{
    qptest::TestDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("ignore.dat")));
    qp::IgnoreList list(dir.path());
    list.add(QStringLiteral("a@x.org"));
    EXPECT_THROW(list.save(), qp::StoreError);
    EXPECT_TRUE(list.contains(QStringLiteral("A@X.org")));
}

// The result tells whether the address was taken. An accepted one matches at once but stays in
// memory, as no file appears without save().
TEST(IgnoreList, EngineAdditionIsNotSavedAndRefusesEmptyAddress)
{
    qptest::TestDir dir;
    qp::IgnoreList list(dir.path());
    EXPECT_TRUE(list.addFromEngine(QStringLiteral("repeat@x.org")));
    EXPECT_FALSE(list.addFromEngine(QString()));
    EXPECT_TRUE(list.isIgnored(QStringLiteral("REPEAT@x.org")));
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("ignore.dat"))));
    EXPECT_EQ(list.indexOf(QStringLiteral("Repeat@X.org")), 0);
    // An address not in the list gives -1, so 0 has to be read as found.
    EXPECT_EQ(list.indexOf(QStringLiteral("other@x.org")), -1);
}

} // namespace
