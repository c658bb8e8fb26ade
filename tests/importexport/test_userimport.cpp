// Member import: reading and cutting the file, the import and the test run
// against a copy of the installed database, and the "User List Import" window
// driven through its controls with scripted boxes.
#include "common/clock.h"
#include "importexport/importtest.h"
#include "importexport/uimport.h"
#include "importexport/userimport.h"
#include "store/dmunit.h"
#include "support/fakeclock.h"
#include "support/qtprint.h"
#include "support/resultcheck.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQuery>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

using qp::ImportDelimiter;
using qp::UserImport;
using qp::UserImportFile;
using qp::UserImportOptions;

// The fake clock starts at this fixed moment, so a test can compare a stored date for exact
// equality instead of allowing for the time the run takes.
const QDateTime ImportTime(QDate(2024, 3, 5), QTime(14, 30, 0));

// Each test gets its own directory and database and starts with an empty users table. The helpers
// reach the import in two ways: import() hands text straight to UserImport::run, while write()
// makes a real file for tests that go through UserImportFile::load or the window.
class ImportTest : public ::testing::Test
{
protected:
    // A failed ASSERT here makes the framework skip the test body, so no test runs on a database
    // that did not open. The rows are deleted by plain SQL, past the table object, and first()
    // then moves that object onto the emptied table.
    void SetUp() override
    {
        QString error;
        ASSERT_TRUE(qptest::ok(m_dm.open(), &error)) << error.toStdString();
        QSqlQuery q(m_dm.database());
        ASSERT_TRUE(q.exec(QStringLiteral("DELETE FROM users")));
        m_dm.users().first();
    }

    QString write(const QString &name, const QByteArray &bytes)
    {
        m_dir.writeFile(name, bytes);
        return m_dir.file(name);
    }

    // Adds a member as if known before the import. The 4 in repeats is deliberately not the 0 that
    // an import writes, so a test can tell an untouched row from one written again.
    void addUser(const QString &email, int level = 3)
    {
        qp::Table &u = m_dm.users();
        u.append();
        u.setValue(QStringLiteral("email"), email);
        u.setValue(QStringLiteral("level"), level);
        u.setValue(QStringLiteral("mode"), QStringLiteral("HTML"));
        u.setValue(QStringLiteral("subscribed"), false);
        u.setValue(QStringLiteral("repeats"), 4);
        u.post();
    }

    // Addresses in the order they were added.
    QStringList emails()
    {
        // Reads by a query of its own and not through m_dm.users(), so the position of the table
        // object stays where the code under test left it. New rows get rising rowids, which makes
        // this the order of insertion.
        QSqlQuery q(m_dm.database());
        q.exec(QStringLiteral("SELECT email FROM users ORDER BY rowid"));
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }

    // Skips UserImportFile::load and its detection of the encoding: the bytes are taken as UTF-8
    // and cut into lines directly. With test set, the run only reports what it would add. No
    // progress callback is passed; the progress test calls run itself for that reason.
    qp::UserImportResult import(const QByteArray &bytes, UserImportOptions options, bool test = false)
    {
        UserImportFile file;
        file.setLines(UserImportFile::splitLines(QString::fromUtf8(bytes)));
        return UserImport::run(m_dm, file.lines(), options, test, m_clock);
    }

    static UserImportOptions field(int n, bool ignoreFirst = false)
    {
        UserImportOptions o;
        o.fieldNumber = n;
        o.ignoreFirstLine = ignoreFirst;
        return o;
    }

    // The order of these members matters: m_dm is built from the path of m_dir, so the directory
    // must come first. Destruction runs the other way round, so the database object goes before
    // the directory object does.
    qptest::TestDir m_dir{true};
    qp::Tdm m_dm{m_dir.path()};
    qp::FakeClock m_clock{ImportTime};
};

// --- Lines and fields ------------------------------------------------------

struct LinesCase {
    // Becomes the last part of the test's name through the lambda at the instantiation, so it must
    // be unique within the suite and hold only letters, digits or underscores.
    const char *name;
    const char *text;
    QStringList lines;
};

class SplitLinesTest : public ::testing::TestWithParam<LinesCase>
{
};

// A break ends a line and does not start another: "a\r\nb\r\n" is two lines, not three. It follows
// that a lone "\n" is one empty line and an empty text is no line at all.
TEST_P(SplitLinesTest, LinesEndAtCrLfOrBoth)
{
    EXPECT_EQ(UserImportFile::splitLines(QString::fromLatin1(GetParam().text)), GetParam().lines);
}

// Only CR directly followed by LF counts as one break. In "a\n\rb" the LF ends "a" and the CR then
// ends an empty line, giving three lines.
INSTANTIATE_TEST_SUITE_P(Breaks, SplitLinesTest,
                         ::testing::Values(LinesCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                                           LinesCase{"LfOnly", "a\nb", {"a", "b"}},
                                           LinesCase{"CrOnly", "a\rb\r", {"a", "b"}},
                                           LinesCase{"Mixed", "a\rb\nc\r\nd", {"a", "b", "c", "d"}},
                                           LinesCase{"LfCrIsTwoBreaks", "a\n\rb", {"a", "", "b"}},
                                           LinesCase{"BlankLineKept", "a\n\nb", {"a", "", "b"}},
                                           LinesCase{"Empty", "", {}}, LinesCase{"OnlyABreak", "\n", {""}}),
                         [](const auto &info) { return std::string(info.param.name); });

struct SeparatorCase {
    const char *name;
    ImportDelimiter delimiter;
    // Matters only with ImportDelimiter::Other, where it is the text typed for the separator; the
    // other cases pass an empty string.
    const char *other;
    const char *line;
    QStringList fields;
};

class SeparatorTest : public ::testing::TestWithParam<SeparatorCase>
{
};

// Goes through both steps the window needs: importSeparator turns the choice and the typed text
// into a separator, and sampleFields cuts the first line with it, since false means that line is
// not ignored.
TEST_P(SeparatorTest, SampleLineCutByTheChosenSeparator)
{
    const SeparatorCase &c = GetParam();
    UserImportFile file;
    file.setLines({QString::fromLatin1(c.line)});
    EXPECT_EQ(file.sampleFields(qp::importSeparator(c.delimiter, QString::fromLatin1(c.other)), false),
              c.fields);
}

// "^I" typed as the separator means a tab, but the same two characters in the data stay text:
// "a^Ib\tc" gives "a^Ib" and "c". Quotes are removed only if the closing one ends the field, so
// "\"d\"@x.org" keeps them and "\"e\"" becomes e. An empty Other separator gives no fields, not
// one field holding the whole line.
INSTANTIATE_TEST_SUITE_P(
    Delimiters, SeparatorTest,
    ::testing::Values(
        SeparatorCase{"Comma", ImportDelimiter::Comma, "", "a,b|c;d\te", {"a", "b|c;d\te"}},
        SeparatorCase{"Pipe", ImportDelimiter::Pipe, "", "a,b|c;d\te", {"a,b", "c;d\te"}},
        SeparatorCase{"Tab", ImportDelimiter::Tab, "", "a,b|c;d\te", {"a,b|c;d", "e"}},
        SeparatorCase{"OtherSemicolon", ImportDelimiter::Other, ";", "a,b;c;d", {"a,b", "c", "d"}},
        SeparatorCase{"OtherCaretIIsTab", ImportDelimiter::Other, "^I", "a^Ib\tc", {"a^Ib", "c"}},
        SeparatorCase{"OtherOnlyFirstCharacterCounts", ImportDelimiter::Other, ";,", "a,b;c", {"a,b", "c"}},
        SeparatorCase{"OtherEmptyGivesNoFields", ImportDelimiter::Other, "", "a;b", {}},
        SeparatorCase{"QuotedFieldHoldsTheSeparatorAndBlanksStay",
                      ImportDelimiter::Comma,
                      "",
                      "\"a, b\", c ",
                      {"a, b", " c "}},
        SeparatorCase{
            "QuoteInsideAFieldIsText", ImportDelimiter::Comma, "", "o'neil,a\"b\"", {"o'neil", "a\"b\""}},
        SeparatorCase{"FieldOnlyStartingQuotedIsAsWritten",
                      ImportDelimiter::Comma,
                      "",
                      "\"d\"@x.org,\"e\"",
                      {"\"d\"@x.org", "e"}},
        SeparatorCase{"QuotingWithAnOtherSeparator", ImportDelimiter::Other, ";", "\"x;y\";z", {"x;y", "z"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImportTest, SampleLineIsTheSecondWhenTheFirstIsIgnored)
{
    UserImportFile file;
    file.setLines({QStringLiteral("Name,E-Mail"), QStringLiteral("Ann,ann@example.org")});
    EXPECT_EQ(file.sampleFields(QStringLiteral(","), true), (QStringList{"Ann", "ann@example.org"}));
    // With the only line ignored there is no sample left, and the list must be empty; falling back
    // to the title line would offer fields of a line that is not going to be imported.
    file.setLines({QStringLiteral("Name,E-Mail")});
    EXPECT_TRUE(file.sampleFields(QStringLiteral(","), true).isEmpty());
}

// --- Reading the file ------------------------------------------------------

TEST_F(ImportTest, BinaryFileIsRefusedAndNothingChanges)
{
    addUser(QStringLiteral("kept@example.org"));
    // The length is given because the bytes contain zeros: without it QByteArray would stop at the
    // first one, after eight bytes, and the file would lack the zero bytes the test wants in it.
    const QString path = write(QStringLiteral("photo.png"), QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    UserImportFile file;
    QString error;
    EXPECT_FALSE(qptest::ok(file.load(path), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("not a text file"))) << error.toStdString();
    EXPECT_TRUE(file.lines().isEmpty());
    EXPECT_EQ(emails(), QStringList{"kept@example.org"});
}

TEST_F(ImportTest, MissingFileAndFolderAreRefused)
{
    UserImportFile file;
    QString error;
    // The same error string serves both calls, so each check looks for words that belong to its
    // own cause: "does not exist" for the missing file, "folder" for the directory.
    EXPECT_FALSE(qptest::ok(file.load(m_dir.file(QStringLiteral("none.csv"))), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("does not exist")));
    EXPECT_FALSE(qptest::ok(file.load(m_dir.path()), &error));
    EXPECT_TRUE(error.contains(QStringLiteral("folder")));
}

TEST_F(ImportTest, UnreadableFileIsRefused)
{
    const QString path = write(QStringLiteral("locked.csv"), "a@example.org\r\n");
    QFile::setPermissions(path, QFileDevice::Permissions());
    QFile probe(path);
    // Taking away all permissions does not stop an account with full rights, such as root, from
    // reading. The probe finds that out first, because the refusal expected below could not happen
    // then.
    if (probe.open(QIODevice::ReadOnly))
        GTEST_SKIP() << "running with rights that read any file";
    UserImportFile file;
    QString error;
    EXPECT_FALSE(qptest::ok(file.load(path), &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(ImportTest, TextEncodingsAreRead)
{
    UserImportFile file;
    QString error;
    // The bytes E9 and F4 followed by plain letters are not valid UTF-8, so this file comes out
    // right only if the reader falls back to a single-byte encoding.
    ASSERT_TRUE(
        qptest::ok(file.load(write(QStringLiteral("latin1.csv"), "J\xe9r\xf4me,j@example.org\r\n")), &error));
    EXPECT_EQ(file.lines(), QStringList{QStringLiteral("J\u00e9r\u00f4me,j@example.org")});
    // The three bytes of the UTF-8 byte order mark must be dropped; left in, they would become an
    // invisible character at the start of the first field.
    ASSERT_TRUE(qptest::ok(
        file.load(write(QStringLiteral("utf8bom.csv"), "\xef\xbb\xbf\xc3\xa9,x@example.org\n")), &error));
    EXPECT_EQ(file.lines(), QStringList{QStringLiteral("\u00e9,x@example.org")});
    // 34 bytes are the 17 UTF-16 units of the text: 15 characters, CR and LF. The length has to be
    // explicit, as each of these characters has a zero byte in it. FF FE announces little-endian
    // order, which the literal has on a little-endian machine.
    const QByteArray utf16 =
        QByteArray("\xff\xfe", 2) + QByteArray(reinterpret_cast<const char *>(u"a,b@example.org\r\n"), 34);
    ASSERT_TRUE(qptest::ok(file.load(write(QStringLiteral("utf16.csv"), utf16)), &error))
        << error.toStdString();
    EXPECT_EQ(file.lines(), QStringList{QStringLiteral("a,b@example.org")});
}

// --- The run ---------------------------------------------------------------

TEST_F(ImportTest, HeaderLineIgnoredButCountedAmongRecordsExamined)
{
    UserImportOptions o = field(2, true);
    o.level = 4;
    o.mode = QStringLiteral("Text only");
    o.subscribe = true;
    // Three lines are examined although the first is ignored, so linesExamined is 3 and newRecords
    // is 2.
    const auto r = import("Name,E-Mail\r\nAnn,ann@example.org\r\nBob,bob@example.org\r\n", o);
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.linesExamined, 3);
    EXPECT_EQ(r.newRecords, 2);
    EXPECT_EQ(UserImport::completeMessage(r),
              QStringLiteral("Import complete.\r\n\r\n3 records examined.\r\n2 new records imported."));
    EXPECT_EQ(emails(), (QStringList{"ann@example.org", "bob@example.org"}));

    qp::Table &u = m_dm.users();
    // findKey also moves the table to the row it finds, and the reads below take their values from
    // there. It is an ASSERT because after a failed search they would tell nothing about Bob.
    ASSERT_TRUE(u.findKey(QStringLiteral("bob@example.org")));
    EXPECT_EQ(u.asInt(QStringLiteral("level")), 4);
    EXPECT_EQ(u.asString(QStringLiteral("mode")), QStringLiteral("Text only"));
    EXPECT_TRUE(u.asBool(QStringLiteral("subscribed")));
    // The date comes from the clock handed to the run, not from the system. The checks after it
    // fix how an imported member starts: repeats at 0, no lastrecddate and an empty lastcommand.
    EXPECT_EQ(u.asDateTime(QStringLiteral("firstrecddate")), ImportTime);
    EXPECT_EQ(u.asInt(QStringLiteral("repeats")), 0);
    EXPECT_TRUE(u.value(QStringLiteral("lastrecddate")).isNull());
    EXPECT_TRUE(u.asString(QStringLiteral("lastcommand")).isEmpty());
}

TEST_F(ImportTest, KnownAddressIsNeitherCountedNorChanged)
{
    addUser(QStringLiteral("Ann@Example.org"), 9);
    const QByteArray file = "ann@example.org\r\nnew@example.org\r\n";
    auto r = import(file, field(1));
    EXPECT_EQ(r.newRecords, 1);
    qp::Table &u = m_dm.users();
    ASSERT_TRUE(u.findKey(QStringLiteral("ann@example.org")));
    EXPECT_EQ(u.asString(QStringLiteral("email")), QStringLiteral("Ann@Example.org"));
    EXPECT_EQ(u.asInt(QStringLiteral("level")), 9);
    EXPECT_EQ(u.asInt(QStringLiteral("repeats")), 4);

    // Importing the same file again adds nothing, because the address added by the first run is
    // now known as well. Both lines still count as examined.
    r = import(file, field(1));
    EXPECT_EQ(r.linesExamined, 2);
    EXPECT_EQ(r.newRecords, 0);
    EXPECT_EQ(emails(), (QStringList{"Ann@Example.org", "new@example.org"}));
}

// A run compares each address with the users table only. A test writes nothing there, so the third
// line still looks new and the count is 3; the real import has stored the first line by then, so
// it counts 2.
TEST_F(ImportTest, SameNewAddressTwiceImportedOnceButTestedTwice)
{
    const QByteArray file = "twice@example.org\nother@example.org\ntwice@example.org\n";
    const auto test = import(file, field(1), true);
    EXPECT_EQ(test.newRecords, 3);
    ASSERT_EQ(test.testRows.size(), 3);
    EXPECT_EQ(test.testRows[2].email, QStringLiteral("twice@example.org"));
    EXPECT_TRUE(emails().isEmpty()) << "a test adds nothing";

    const auto real = import(file, field(1));
    EXPECT_EQ(real.newRecords, 2);
    EXPECT_TRUE(real.testRows.isEmpty());
    EXPECT_EQ(emails(), (QStringList{"twice@example.org", "other@example.org"}));
}

// Blanks around the field are the file's layout: the address is imported
// without them (they would make it no address at all).
TEST_F(ImportTest, BlanksAroundTheAddressAreDropped)
{
    import("Ann,  ann@example.org ,x\r\n", field(2));
    EXPECT_EQ(emails(), QStringList{"ann@example.org"});
}

// A field that is not one valid address is not imported; the message names
// its line and the import goes on with the next.
TEST_F(ImportTest, FieldThatIsNoAddressIsRefusedByLineAndTheImportGoesOn)
{
    const QByteArray file = "Doe John,john@example.org\r\n"
                            "Carol Jr.\",carol@example.org\r\n"
                            "John Doe <john@test,x\r\n"
                            "Two,a@example.org b@example.org\r\n"
                            "Dave,dave@example.org\r\n"
                            "Eve,\"eve@example.org\" x\r\n";
    const auto r = import(file, field(2));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.newRecords, 3);
    EXPECT_EQ(emails(), (QStringList{"john@example.org", "carol@example.org", "dave@example.org"}));
    // An ASSERT, since the lines below index the list and would read past its end if a refusal
    // were absent.
    ASSERT_EQ(r.refused.size(), 3);
    EXPECT_TRUE(r.refused[0].startsWith(QStringLiteral("Line 3: \"x\""))) << r.refused[0].toStdString();
    EXPECT_TRUE(r.refused[1].startsWith(QStringLiteral("Line 4: "))) << r.refused[1].toStdString();
    EXPECT_TRUE(r.refused[2].startsWith(QStringLiteral("Line 6: \"\"eve@example.org\" x\"")))
        << r.refused[2].toStdString();
    const QString message = UserImport::completeMessage(r);
    EXPECT_TRUE(message.startsWith(QStringLiteral(
        "Import complete.\r\n\r\n6 records examined.\r\n3 new records imported.\r\n\r\n3 lines were "
        "not imported")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(r.refused[1]));
}

// Files written by spreadsheets: RFC 4180 quoting, a header row, blank lines
// and either line end. Each case is one file; its addresses in the order
// imported, the header found (if any) and the line named for a refusal.
struct CsvCase {
    const char *name;
    const char *file;
    int field;
    QStringList imported;
    // An empty string stands for "no header row found". QString compares null and empty as equal,
    // so it does not matter which of them the run leaves in headerRow.
    const char *header;
    // Only the start of each refusal is compared, normally the line number and the quoted field,
    // so the wording of the reason can change without touching these cases. The number of refusals
    // must match exactly.
    QStringList refusedPrefixes;
};

// ImportTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class CsvImportTest : public ImportTest, public ::testing::WithParamInterface<CsvCase>
{
};

TEST_P(CsvImportTest, RecordsFollowTheQuotesAndAHeaderRowIsNotData)
{
    const CsvCase &c = GetParam();
    const auto r = import(c.file, field(c.field));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(emails(), c.imported);
    EXPECT_EQ(r.headerRow, QString::fromUtf8(c.header));
    // The loop walks both lists with one index, so equal sizes must be certain before it starts.
    ASSERT_EQ(r.refused.size(), c.refusedPrefixes.size());
    for (qsizetype i = 0; i < r.refused.size(); ++i)
        EXPECT_TRUE(r.refused[i].startsWith(c.refusedPrefixes[i])) << r.refused[i].toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Files, CsvImportTest,
    ::testing::Values(
        CsvCase{"QuotedComma", "\"Carol, Jr.\",carol@example.org,yes\r\n", 2, {"carol@example.org"}, "", {}},
        CsvCase{"DoubledQuotes", "\"Ann \"\"the\"\" Lee\",ann@example.org\n", 2, {"ann@example.org"}, "", {}},
        CsvCase{"QuotedAddress", "x,\"bob@example.org\"\n", 2, {"bob@example.org"}, "", {}},
        CsvCase{"QuotedLineBreakThenLineNumbersGoOn",
                "\"Two\r\nlines\",two@example.org\r\nbad,nobody\r\nz,z@example.org\r\n",
                2,
                {"two@example.org", "z@example.org"},
                "",
                {"Line 3: \"nobody\""}},
        CsvCase{"HeaderRow",
                "Name,E-Mail,Subscribed\nAnn,ann@example.org,yes\n",
                2,
                {"ann@example.org"},
                "E-Mail",
                {}},
        CsvCase{"QuotedHeaderRow", "\"email\"\r\nann@example.org\r\n", 1, {"ann@example.org"}, "email", {}},
        CsvCase{"HeaderAddress",
                "Mail address;x\nann@example.org\n",
                1,
                {"ann@example.org"},
                "",
                {"Line 1: \"Mail address;x\""}},
        CsvCase{"TitleOnlyOnTheFirstLine",
                "Name,Address\nAnn,ann@example.org\nB,address\n",
                2,
                {"ann@example.org"},
                "Address",
                {"Line 3: \"address\""}},
        CsvCase{"NoTitleIsNoHeader",
                "Ann,nobody\nBob,bob@example.org\n",
                2,
                {"bob@example.org"},
                "",
                {"Line 1: "}},
        CsvCase{"EmptyLinesAndLfOnly",
                "\nann@example.org\n\n\nbob@example.org\n",
                1,
                {"ann@example.org", "bob@example.org"},
                "",
                {}},
        CsvCase{"UnclosedQuoteLineReadWithoutQuoting",
                "a,ann@example.org\n\"b,bob@example.org\nc,cy@example.org\n",
                2,
                {"ann@example.org", "bob@example.org", "cy@example.org"},
                "",
                {}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ImportTest, UnclosedQuoteIsNamedInTheMessage)
{
    const auto r = import("\"b,bob@example.org\nc,cy@example.org\n", field(2));
    EXPECT_EQ(r.newRecords, 2);
    EXPECT_EQ(r.notes, QStringList{"Line 1: a quote is never closed; the line was read without quoting."});
    EXPECT_TRUE(UserImport::completeMessage(r).endsWith(r.notes[0]));
}

// A test says what it would do, never that it imported; the real import's
// text stays as it was.
TEST_F(ImportTest, TestRunSaysWhatItWouldImport)
{
    const QByteArray file = "Name,Email\n\"Carol, Jr.\",carol@example.org\nx,y\n";
    const auto test = import(file, field(2), true);
    // The whole text is compared to fix the order of its parts: count, records examined, header,
    // refusals. Of the three lines one is the header, one is imported and one is refused, and all
    // three count as examined.
    EXPECT_EQ(UserImport::completeMessage(test),
              QStringLiteral("Test complete: 1 records would be imported.\r\n\r\n3 records examined."
                             "\r\n\r\nThe first line was read as column titles (\"Email\") and not imported."
                             "\r\n\r\n1 lines were not imported; their field is not one valid e-mail address:"
                             "\r\nLine 3: \"y\" (the address has no local part or no domain)"));
    EXPECT_TRUE(emails().isEmpty());
    const auto real = import(file, field(2));
    EXPECT_TRUE(UserImport::completeMessage(real).startsWith(QStringLiteral(
        "Import complete.\r\n\r\n3 records examined.\r\n1 new records imported.\r\n\r\nThe first "
        "line was read as column titles (\"Email\") and not imported.")));
}

// Both spellings of an international domain are one member, kept in Unicode.
TEST_F(ImportTest, InternationalDomainInEitherSpellingIsOneMember)
{
    const auto r = import("joerg@xn--bcher-kva.example\njoerg@bücher.example\njörg@Bücher.example\n"
                          "a@xn--.example\n",
                          field(1));
    EXPECT_EQ(r.newRecords, 2);
    EXPECT_EQ(emails(), (QStringList{"joerg@bücher.example", "jörg@bücher.example"}));
    ASSERT_EQ(r.refused.size(), 1);
    EXPECT_TRUE(r.refused[0].startsWith(QStringLiteral("Line 4: \"a@xn--.example\"")))
        << r.refused[0].toStdString();
}

TEST_F(ImportTest, LineWithoutTheChosenFieldIsSkipped)
{
    // The table holds no member without an address; such lines are examined, not imported.
    const auto r = import("a,one@example.org\r\n\r\nshort\r\nb,two@example.org\r\n", field(2));
    ASSERT_TRUE(r.ok()) << r.error.toStdString();
    EXPECT_EQ(r.linesExamined, 4);
    EXPECT_EQ(r.newRecords, 2);
    // The blank line and "short" have no second field. They are counted here and, unlike a field
    // with an invalid address, are not what refused is for.
    EXPECT_EQ(r.emptyAddresses, 2);
    EXPECT_EQ(emails(), (QStringList{"one@example.org", "two@example.org"}));
}

TEST_F(ImportTest, RefusedRowStopsTheImportAndKeepsTheRowsBefore)
{
    // A temporary trigger exists only on the connection that made it, so it must be created on
    // m_dm's own database to act on the rows the import writes. RAISE(ABORT) makes just that
    // insert fail, as a real database error would.
    QSqlQuery q(m_dm.database());
    ASSERT_TRUE(q.exec(QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE INSERT ON users WHEN NEW.email = "
                                      "'bad@example.org' BEGIN SELECT RAISE(ABORT, 'refused'); END")));
    const auto r = import("a@example.org\nb@example.org\nbad@example.org\nc@example.org\n", field(1));
    // The import stops at the failing row: the two before it stay, and the valid address after it
    // is not tried.
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.error.contains(QStringLiteral("line 3"))) << r.error.toStdString();
    EXPECT_EQ(r.newRecords, 2);
    EXPECT_EQ(emails(), (QStringList{"a@example.org", "b@example.org"}));
    // The row that could not be posted must be given up; a table left in edit mode would carry the
    // half-written member into whatever uses it next.
    EXPECT_FALSE(m_dm.users().isEditing());
}

TEST_F(ImportTest, ProgressReportedEveryIntervalAndAtTheEnd)
{
    QByteArray file;
    // The 7 extra lines keep the total off a multiple of the interval, so the report at the end
    // can be told from the regular ones. For an interval of n the calls are 0, n, 2n and 2n + 7.
    const int lines = UserImport::ProgressInterval * 2 + 7;
    for (int i = 0; i < lines; ++i)
        file += "m" + QByteArray::number(i) + "@example.org\n";
    UserImportFile f;
    f.setLines(UserImportFile::splitLines(QString::fromLatin1(file)));
    QList<int> seen;
    // The callback gets the lines done and the total; the total must be the same in each call,
    // from the very first one at 0.
    const auto r = UserImport::run(m_dm, f.lines(), field(1), false, m_clock, [&](int done, int total) {
        EXPECT_EQ(total, lines);
        seen << done;
    });
    EXPECT_EQ(r.newRecords, lines);
    EXPECT_EQ(seen, (QList<int>{0, UserImport::ProgressInterval, 2 * UserImport::ProgressInterval, lines}));
    EXPECT_EQ(m_dm.users().recordCount(), lines);
}

// --- The window ------------------------------------------------------------

class ImportWindowTest : public ImportTest
{
protected:
    // The base must run first, because the window is built on the database it opens.
    void SetUp() override
    {
        ImportTest::SetUp();
        m_window = std::make_unique<qp::Tuimport>(m_dm, nullptr, m_clock);
        // Takes the place of showing the test window, which would wait for a user. The row texts
        // are copied out here, while the dialog certainly exists, and the tests look at the copies
        // afterwards.
        m_window->showModal = [this](QDialog &d) {
            // The cast is unchecked: it relies on the import window passing nothing but its test
            // window to showModal.
            auto &t = static_cast<qp::Timporttest &>(d);
            m_testWindowShown = true;
            EXPECT_EQ(t.windowTitle(), QStringLiteral("Import Test"));
            for (int i = 0; i < t.rowCount(); ++i)
                m_testRows << t.rowTexts(i);
        };
    }

    QStringList fields() const
    {
        QStringList out;
        for (int i = 0; i < m_window->fieldlist->count(); ++i)
            out << m_window->fieldlist->item(i)->text();
        return out;
    }

    // Besides returning the state it checks that both buttons agree, so each use also proves that
    // Import and Test are enabled and disabled together.
    bool runEnabled() const
    {
        EXPECT_EQ(m_window->importbutton->isEnabled(), m_window->testbutton->isEnabled());
        return m_window->importbutton->isEnabled();
    }

    // Setting the current row selects it only in some selection modes, so the item is selected
    // explicitly as well. The row must exist: item() returns null for one outside the list.
    void chooseField(int row)
    {
        m_window->fieldlist->setCurrentRow(row);
        m_window->fieldlist->item(row)->setSelected(true);
    }

    // Answers and records the message boxes and file dialogs, which would otherwise wait for a
    // user. It is declared before m_window and so is destroyed after it.
    qptest::ScopedScriptedDialogs m_dialogs;
    std::unique_ptr<qp::Tuimport> m_window;
    bool m_testWindowShown = false;
    // One entry for each row of the test window, holding address, level and mode in that order.
    QList<QStringList> m_testRows;
};

TEST_F(ImportWindowTest, OpensWithCommaLevelOneHtmlAndButtonsDisabled)
{
    EXPECT_EQ(m_window->windowTitle(), QStringLiteral("User List Import"));
    EXPECT_TRUE(m_window->commaradio->isChecked());
    EXPECT_FALSE(m_window->delimiteredit->isEnabled());
    EXPECT_FALSE(m_window->delimiterlabel->isEnabled());
    EXPECT_EQ(m_window->leveledit->text(), QStringLiteral("1"));
    EXPECT_TRUE(m_window->leveledit->isReadOnly());
    EXPECT_EQ(m_window->modeedit->text(), QStringLiteral("HTML"));
    EXPECT_FALSE(m_window->subscribebox->isChecked());
    EXPECT_FALSE(runEnabled());
}

TEST_F(ImportWindowTest, FieldListFollowsFileSeparatorAndFirstLine)
{
    const QString path = write(QStringLiteral("list.txt"), "Name;E-Mail,x\r\nAnn;ann@example.org,y\r\n");
    // Setting the name is enough to read the file and fill the list; no button is involved. With
    // the comma chosen, the semicolon in the first line stays inside its field.
    m_window->filenameedit->setText(path);
    EXPECT_EQ(fields(), (QStringList{"Name;E-Mail", "x"}));
    EXPECT_FALSE(runEnabled());

    chooseField(1);
    EXPECT_TRUE(runEnabled());

    // Each refill of the list drops the selection, and without a chosen field neither button may
    // be enabled. Otherwise a run could use a field picked from a list that is no longer shown.
    m_window->ignorefirstline->click();
    EXPECT_EQ(fields(), (QStringList{"Ann;ann@example.org", "y"}));
    EXPECT_TRUE(m_window->fieldlist->selectedItems().isEmpty());
    EXPECT_FALSE(runEnabled());

    m_window->otherradio->click();
    EXPECT_TRUE(m_window->delimiteredit->isEnabled());
    EXPECT_TRUE(fields().isEmpty()) << "Other without a delimiter gives no fields";
    m_window->delimiteredit->setText(QStringLiteral(";"));
    EXPECT_EQ(fields(), (QStringList{"Ann", "ann@example.org,y"}));

    chooseField(0);
    // The list must be emptied when the name stops matching a file, or fields of the earlier file
    // could still be chosen under the new name.
    m_window->filenameedit->setText(path + QStringLiteral(".gone"));
    EXPECT_TRUE(fields().isEmpty());
    EXPECT_FALSE(runEnabled());
    EXPECT_TRUE(m_dialogs.shown.isEmpty()) << "a name being typed is no error";
}

TEST_F(ImportWindowTest, TheFileIsReadOnceWhateverTheOtherChoices)
{
    const QString path = write(QStringLiteral("once.csv"), "Name|E-Mail\r\nAnn|ann@example.org\r\n");
    m_window->filenameedit->setText(path);
    // The window keeps the lines it has read. The clicks below only cut them again, so the counter
    // has to stay at 1 until the name changes.
    EXPECT_EQ(m_window->fileReads(), 1);
    m_window->piperadio->click();
    m_window->ignorefirstline->click();
    m_window->otherradio->click();
    m_window->delimiteredit->setText(QStringLiteral("|"));
    m_window->commaradio->click();
    m_window->piperadio->click();
    // After all the switching, the pipe is chosen and the first line is ignored, so the fields are
    // those of Ann's line.
    EXPECT_EQ(fields(), (QStringList{"Ann", "ann@example.org"}));
    EXPECT_EQ(m_window->fileReads(), 1);

    // "Subscribe all users imported." refreshes the list too (from the same read).
    chooseField(1);
    ASSERT_TRUE(runEnabled());
    m_window->subscribebox->click();
    EXPECT_TRUE(m_window->fieldlist->selectedItems().isEmpty());
    EXPECT_FALSE(runEnabled());
    EXPECT_EQ(fields(), (QStringList{"Ann", "ann@example.org"}));
    EXPECT_EQ(m_window->fileReads(), 1);

    // Another name is another file.
    const QString other = write(QStringLiteral("other.csv"), "b@example.org|x\r\nc@example.org|y\r\n");
    m_window->filenameedit->setText(other);
    EXPECT_EQ(m_window->fileReads(), 2);
}

TEST_F(ImportWindowTest, SelectButtonPutsTheChosenPathIntoTheField)
{
    const QString path = write(QStringLiteral("picked.csv"), "a@example.org\n");
    // Answers for the file dialog, used in order; the empty one stands for a cancelled dialog.
    m_dialogs.fileNames = {path, QString()};
    m_window->selectbutton->click();
    EXPECT_EQ(m_window->filenameedit->text(), path);
    m_window->selectbutton->click();
    EXPECT_EQ(m_window->filenameedit->text(), path) << "a cancelled dialog leaves the name";
}

TEST_F(ImportWindowTest, EmptyFileOrOnlyTheIgnoredLineGivesNoFields)
{
    m_window->filenameedit->setText(write(QStringLiteral("empty.csv"), ""));
    EXPECT_TRUE(fields().isEmpty());
    // Stays on for the next file, whose only line is then the ignored one. Both files are readable
    // but have no sample line, which is no error and opens no box.
    m_window->ignorefirstline->click();
    m_window->filenameedit->setText(write(QStringLiteral("header.csv"), "Name,E-Mail\r\n"));
    EXPECT_TRUE(fields().isEmpty());
    EXPECT_FALSE(runEnabled());
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
}

TEST_F(ImportWindowTest, BinaryFileGivesOneClearErrorAndChangesNothing)
{
    addUser(QStringLiteral("kept@example.org"));
    // Eight bytes with a zero in the middle; the length keeps QByteArray from stopping at that
    // zero and writing a plain "ab".
    m_window->filenameedit->setText(write(QStringLiteral("a.bin"), QByteArray("ab\0cd,ef", 8)));
    ASSERT_EQ(m_dialogs.shown.size(), 1);
    EXPECT_EQ(m_dialogs.shown[0].kind, qp::Dialogs::Kind::Error);
    EXPECT_TRUE(m_dialogs.lastText().contains(QStringLiteral("not a text file")));
    // This click refreshes the list while the refused name is still in the field, which is where a
    // second box for the same file could appear.
    m_window->ignorefirstline->click();
    EXPECT_EQ(m_dialogs.shown.size(), 1) << "the same refusal is not shown again";
    EXPECT_TRUE(fields().isEmpty());
    EXPECT_FALSE(runEnabled());
    EXPECT_EQ(emails(), QStringList{"kept@example.org"});
}

TEST_F(ImportWindowTest, FileTurnedBinaryBeforeImportIsRefused)
{
    const QString path = write(QStringLiteral("list.csv"), "a@example.org\n");
    m_window->filenameedit->setText(path);
    chooseField(0);
    // Overwrites the file after the window has read it and a field has been chosen. The import
    // must therefore look at the file again and not trust the lines it holds.
    write(QStringLiteral("list.csv"), QByteArray("a\0b", 3));
    m_window->importbutton->click();
    EXPECT_TRUE(m_dialogs.lastText().contains(QStringLiteral("not a text file")));
    // Rejected is also the result a dialog starts with, so this shows that the window was not
    // closed as a finished import.
    EXPECT_EQ(m_window->result(), QDialog::Rejected);
    EXPECT_TRUE(emails().isEmpty());
}

TEST_F(ImportWindowTest, TestImportListsWithoutAddingAndWindowStaysOpen)
{
    addUser(QStringLiteral("old@example.org"));
    // Of the three lines the middle one is already a member, and the repeated new address counts
    // twice because a test stores nothing: 2 records out of 3. The last line has no line end and
    // must still be read.
    m_window->filenameedit->setText(
        write(QStringLiteral("l.csv"), "x,new@example.org\r\ny,old@example.org\r\nz,new@example.org"));
    chooseField(1);
    m_window->modedropChoose(QStringLiteral("Text Only"));
    m_window->leveldropChoose(QStringLiteral("3"));
    m_window->testbutton->click();
    ASSERT_EQ(m_dialogs.shown.size(), 1);
    EXPECT_EQ(m_dialogs.shown[0].kind, qp::Dialogs::Kind::Information);
    EXPECT_EQ(m_dialogs.lastText(),
              QStringLiteral("Test complete: 2 records would be imported.\r\n\r\n3 records examined."));
    EXPECT_TRUE(m_testWindowShown);
    EXPECT_EQ(m_testRows, (QList<QStringList>{{"new@example.org", "3", "Text Only"},
                                              {"new@example.org", "3", "Text Only"}}));
    EXPECT_EQ(emails(), QStringList{"old@example.org"});
    EXPECT_NE(m_window->result(), QDialog::Accepted);
    EXPECT_TRUE(runEnabled()) << "the field stays chosen for the real import";
}

TEST_F(ImportWindowTest, TestFindingNothingNewShowsTheMessageButNoTestWindow)
{
    addUser(QStringLiteral("old@example.org"));
    m_window->filenameedit->setText(write(QStringLiteral("l.csv"), "old@example.org\n"));
    chooseField(0);
    // A test with no rows to list only gives the message; the replaced showModal must not be
    // called at all.
    m_window->testbutton->click();
    EXPECT_EQ(m_dialogs.lastText(),
              QStringLiteral("Test complete: 0 records would be imported.\r\n\r\n1 records examined."));
    EXPECT_FALSE(m_testWindowShown);
}

TEST_F(ImportWindowTest, ImportGivesChosenLevelModeAndSubscriptionThenCloses)
{
    m_window->filenameedit->setText(write(QStringLiteral("l.tab"), "Name\tMail\nAnn\tann@example.org\n"));
    m_window->tabradio->click();
    m_window->ignorefirstline->click();
    // Chosen only after the separator and the first-line box are set, since both clicks refill the
    // list and would drop the selection.
    chooseField(1);
    // Menu entries are counted from 0, so entry 6 is level 7 and entry 1 of the mode menu is "Text
    // Only".
    m_window->levelmenu->actions().at(6)->trigger();
    m_window->modemenu->actions().at(1)->trigger();
    EXPECT_EQ(m_window->leveledit->text(), QStringLiteral("7"));
    EXPECT_EQ(m_window->modeedit->text(), QStringLiteral("Text Only"));
    m_window->subscribebox->click();
    // The box refreshes the field list like the other choices: the field is chosen again.
    EXPECT_FALSE(runEnabled());
    chooseField(1);
    EXPECT_TRUE(m_window->subscribebox->isChecked());
    m_window->importbutton->click();

    EXPECT_EQ(m_dialogs.lastText(),
              QStringLiteral("Import complete.\r\n\r\n2 records examined.\r\n1 new records imported."));
    EXPECT_EQ(m_window->result(), QDialog::Accepted);
    qp::Table &u = m_dm.users();
    ASSERT_TRUE(u.findKey(QStringLiteral("ann@example.org")));
    EXPECT_EQ(u.asInt(QStringLiteral("level")), 7);
    // The window shows "Text Only" but the table stores "Text only"; code that compares modes has
    // to use the stored spelling.
    EXPECT_EQ(u.asString(QStringLiteral("mode")), QStringLiteral("Text only"));
    EXPECT_TRUE(u.asBool(QStringLiteral("subscribed")));
}

TEST_F(ImportWindowTest, HelpOpensTheImportTopic)
{
    QStringList topics;
    // Replaces the opening of the help, so the test sees only which topic is asked for and nothing
    // appears on the screen.
    m_window->openHelp = [&](const QString &t) { topics << t; };
    m_window->helpbutton->click();
    EXPECT_EQ(topics, QStringList{"User Import.html"});
}

} // namespace

namespace
{

TEST_F(ImportTest, ImportCommandImportsAndClosesTheWindow)
{
    // Needed here because this fixture has no m_dialogs: the message at the end of the import
    // would otherwise wait for a user inside the modal window.
    qptest::ScopedScriptedDialogs dialogs;
    const QString path = write(QStringLiteral("l.csv"), "a@example.org\r\nb@example.org\r\n");
    // showUserImport returns only when its window closes, so the steps must be queued before the
    // call. The timer fires in the window's own event loop, once it is the active modal widget;
    // the final click on Import closes it and lets the call return true.
    QTimer::singleShot(0, [path] {
        auto *window = qobject_cast<qp::Tuimport *>(QApplication::activeModalWidget());
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isModal());
        window->filenameedit->setText(path);
        window->fieldlist->item(0)->setSelected(true);
        window->importbutton->click();
    });
    EXPECT_TRUE(qp::showUserImport(m_dm, nullptr, nullptr));
    EXPECT_EQ(emails(), (QStringList{"a@example.org", "b@example.org"}));
}

} // namespace
