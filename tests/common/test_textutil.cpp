/*
 * Exercises the small text helpers on real input: splitting text into lines, digesting a file,
 * reading a version stamp, ASCII upper-casing, date texts and the sectioned settings file. The
 * tests that need files make them in a directory of their own, so they share none. What they do
 * share is the text locale: setTextLocale changes it for the whole process, so a test whose result
 * depends on it sets it first. The settings file tests compare bytes after a write, then read
 * values back through the same class.
 */
#include "common/datetimetext.h"
#include "common/textutil.h"
#include "common/version.h"
#include "common/xmlstore.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QFile>
#include <gtest/gtest.h>

namespace
{

// The name becomes the last part of the test's name through the lambda below, so it may hold only
// letters, digits and underscores and must be unique in the list.
struct AnswerLinesCase {
    const char *name;
    QString text;
    QStringList lines;
};

class AnswerLinesTest : public ::testing::TestWithParam<AnswerLinesCase>
{
};

TEST_P(AnswerLinesTest, BreaksAtCrLfAndCrLfPairsWithoutTrailingEmptyLine)
{
    const QStringList got = qp::answerLines(GetParam().text);
    EXPECT_EQ(got, GetParam().lines);
    // Each line is a text of its own, not a view into the whole.
    for (const QString &line : got)
        EXPECT_FALSE(line.contains(QLatin1Char('\r')) || line.contains(QLatin1Char('\n')));
}

// CR directly followed by LF is one break; any other CR or LF is a break by itself. So "a\r\r\nb"
// is a lone CR and then a pair, giving "a", "", "b". A break at the very end closes its line and
// opens no new one: "\n" gives one empty line, while no text gives none.
INSTANTIATE_TEST_SUITE_P(
    Breaks, AnswerLinesTest,
    ::testing::Values(
        AnswerLinesCase{"Mixed", QStringLiteral("a\r\nb\rc\nd\r\n"), {"a", "b", "c", "d"}},
        AnswerLinesCase{"EmptyLineBetween", QStringLiteral("a\n\nb"), {"a", "", "b"}},
        AnswerLinesCase{"EmptyCrLfLines", QStringLiteral("\r\n\r\na\r\n\r\n"), {"", "", "a", ""}},
        AnswerLinesCase{"NoText", QString(), {}}, AnswerLinesCase{"OnlyLf", QStringLiteral("\n"), {""}},
        AnswerLinesCase{"OnlyCr", QStringLiteral("\r"), {""}},
        AnswerLinesCase{"OnlyCrLf", QStringLiteral("\r\n"), {""}},
        AnswerLinesCase{"LfCrIsTwoBreaks", QStringLiteral("a\n\rb"), {"a", "", "b"}},
        AnswerLinesCase{"CrCrLf", QStringLiteral("a\r\r\nb"), {"a", "", "b"}},
        AnswerLinesCase{"LoneCrAtTheEnd", QStringLiteral("a\r"), {"a"}},
        AnswerLinesCase{"NoBreakAtTheEnd", QStringLiteral("one\r\ntwo"), {"one", "two"}},
        AnswerLinesCase{"NoBreakAtAll", QStringLiteral("one line"), {"one line"}},
        AnswerLinesCase{"WideCharacters",
                        QString::fromUtf8("\xc3\xa9t\xc3\xa9\r\n\xf0\x9f\x93\xa8\n"),
                        {QString::fromUtf8("\xc3\xa9t\xc3\xa9"), QString::fromUtf8("\xf0\x9f\x93\xa8")}}),
    [](const auto &info) { return std::string(info.param.name); });

// A long text gives the same lines as cutting it line by line.
TEST(AnswerLines, LongTextKeepsEveryLineInOrder)
{
    QString text;
    QStringList expected;
    for (int i = 0; i < 5000; ++i) {
        const QString line = i % 7 == 0 ? QString() : QStringLiteral("line %1 | entry").arg(i);
        expected << line;
        // The order of the breaks matters because every seventh line is empty. A CR is followed by
        // a line ending in CR LF, so an empty one there gives "\r\r\n", still two breaks. Were the
        // LF ending to come after the CR one, an empty line between them would merge both into a
        // single break and the count would be off.
        text += line + (i % 3 == 0   ? QStringLiteral("\r\n")
                        : i % 3 == 1 ? QStringLiteral("\n")
                                     : QStringLiteral("\r"));
    }
    EXPECT_EQ(qp::answerLines(text), expected);
}

TEST(FileDigest, Md5LowerHexAndEmptyDigestForMissingFile)
{
    qptest::TestDir dir;
    dir.writeFile(QStringLiteral("empty"), QByteArray());
    dir.writeFile(QStringLiteral("abc"), QByteArray("abc"));
    // The MD5 of zero bytes. A missing file gives the same digest as an empty one, so a caller
    // can't tell the two apart by it.
    const QString none = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(qp::fileDigest(dir.file(QStringLiteral("empty"))), none);
    EXPECT_EQ(qp::fileDigest(dir.file(QStringLiteral("missing"))), none);
    EXPECT_EQ(qp::fileDigest(dir.file(QStringLiteral("abc"))),
              QStringLiteral("900150983cd24fb0d6963f7d28e17f72"));
}

TEST(FileVersion, ReadsTheStampOfOurOwnProgram)
{
    const QString self = QCoreApplication::applicationFilePath().isEmpty()
                             ? QStringLiteral("/proc/self/exe")
                             : QCoreApplication::applicationFilePath();
    // On Linux this path leads to the running executable, so the stamp read from the file must
    // equal the version compiled into this same test program.
    EXPECT_EQ(qp::fileVersionText(QStringLiteral("/proc/self/exe")), qp::programVersion());
    EXPECT_EQ(qp::programVersion(), QStringLiteral(QP_VERSION_TEXT));
    // Three dots, that is, four parts.
    EXPECT_EQ(qp::programVersion().count(QLatin1Char('.')), 3);
    qptest::TestDir dir;
    dir.writeFile(QStringLiteral("plain"), QByteArray("no stamp here"));
    // A readable file without a stamp gives empty text.
    EXPECT_EQ(qp::fileVersionText(dir.file(QStringLiteral("plain"))), QString());
    (void)self;
}

TEST(AsciiUpper, LeavesNonAsciiLettersAlone)
{
    // A full Unicode upper-casing would turn U+00E9 into U+00C9; here only a to z change.
    EXPECT_EQ(qp::asciiUpper(QStringLiteral("abc\u00e9Z1")), QStringLiteral("ABC\u00e9Z1"));
}

TEST(DateTimeText, RoundTripsAndOmitsMidnight)
{
    qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // An hour past noon, so the round trip fails if a 12-hour text loses its AM/PM mark.
    const QDateTime t(QDate(2026, 7, 4), QTime(13, 5, 9));
    const QString text = qp::dateTimeText(t);
    EXPECT_EQ(qp::parseDateTimeText(text), t) << text.toStdString();
    const QDateTime midnight(QDate(2026, 7, 4), QTime(0, 0, 0));
    EXPECT_EQ(qp::dateTimeTextOmitMidnight(midnight), qp::dateText(midnight.date()));
    // A date alone reads as midnight of that day, which is why leaving midnight out loses nothing.
    EXPECT_EQ(qp::parseDateTimeText(qp::dateText(midnight.date())), midnight);
    EXPECT_FALSE(qp::parseDateTimeText(QStringLiteral("Archive")).isValid());
    EXPECT_TRUE(qp::dateText(t.date()).contains(QStringLiteral("2026")));
    // The same moment must survive under a second locale, whose text has another shape. This
    // locale stays set when the test ends.
    qp::setTextLocale(QLocale::c());
    EXPECT_EQ(qp::parseDateTimeText(qp::dateTimeText(t)), t);
}

TEST(XmlStore, WritesTheFileShapeAndReadsItBack)
{
    qptest::TestDir dir;
    const QString f = dir.file(QStringLiteral("Store"));
    ASSERT_TRUE(qp::XmlStore::write(f, QStringLiteral("Sec"),
                                    {{QStringLiteral("a.Text"), QStringLiteral("x \"q\" y")},
                                     {QStringLiteral("b.Checked"), QStringLiteral("True")},
                                     {QStringLiteral("c.Value"), QString()}}));
    // The key "a.Text" becomes an element a with a child Text. Inner quotes are written as they
    // are, so reading must not end the value at the first one: that would give "x " in place of
    // the whole text.
    EXPECT_EQ(dir.readFile(QStringLiteral("Store")),
              QByteArray("<?xml version='1.0' encoding='us-ascii' ?>\r\n"
                         "<!-- Orpheus TO32XMLStore Data File -->\r\n"
                         "<FORMS>\r\n"
                         "  <Sec>\r\n"
                         "    <a>\r\n"
                         "      <Text value=\"x \"q\" y\"/>\r\n"
                         "    </a>\r\n"
                         "    <b>\r\n"
                         "      <Checked value=\"True\"/>\r\n"
                         "    </b>\r\n"
                         "    <c>\r\n"
                         "      <Value value=\"\"/>\r\n"
                         "    </c>\r\n"
                         "  </Sec>\r\n"
                         "</FORMS>\r\n"));
    // Section and keys are asked for in another case than they were written in, and must still be
    // found.
    const auto v = qp::XmlStore::read(f, QStringLiteral("SEC"));
    EXPECT_EQ(v.value(QStringLiteral("a.text")), QStringLiteral("x \"q\" y"));
    EXPECT_EQ(v.value(QStringLiteral("b.checked")), QStringLiteral("True"));
    // value() would give empty text for a missing key too, so only contains() shows that the empty
    // value was kept.
    EXPECT_TRUE(v.contains(QStringLiteral("c.value")));
}

TEST(XmlStore, KeepsOutsideLinesAndRepairsFileWithoutForms)
{
    qptest::TestDir dir;
    dir.writeFile(QStringLiteral("S"), "hello\r\nworld\r\n");
    ASSERT_TRUE(qp::XmlStore::write(dir.file(QStringLiteral("S")), QStringLiteral("Sec"),
                                    {{QStringLiteral("a.Text"), QStringLiteral("1")}}));
    QByteArray out = dir.readFile(QStringLiteral("S"));
    EXPECT_TRUE(out.startsWith("<?xml version='1.0' encoding='us-ascii' ?>\r\n<!-- Orpheus"));
    // The old lines aren't dropped: they move behind the new block, in their order.
    EXPECT_TRUE(out.endsWith("</FORMS>\r\nhello\r\nworld\r\n"));
    // A second write keeps the outside lines once, and the other section too.
    dir.writeFile(QStringLiteral("T"),
                  "<?xml version='1.0' encoding='us-ascii' ?>\r\n<FORMS>\r\n  <Other>\r\n"
                  "    <z>\r\n      <Text value='k'/>\r\n    </z>\r\n  </Other>\r\n"
                  "</FORMS>\r\ntail\r\n");
    ASSERT_TRUE(qp::XmlStore::write(dir.file(QStringLiteral("T")), QStringLiteral("Sec"),
                                    {{QStringLiteral("a.Text"), QStringLiteral("1")}}));
    out = dir.readFile(QStringLiteral("T"));
    EXPECT_EQ(out.count("tail"), 1);
    // Also covers a value in single quotes, which this file had before the write.
    EXPECT_EQ(qp::XmlStore::read(dir.file(QStringLiteral("T")), QStringLiteral("other"))
                  .value(QStringLiteral("z.text")),
              QStringLiteral("k"));
    EXPECT_EQ(qp::XmlStore::read(dir.file(QStringLiteral("T")), QStringLiteral("Sec"))
                  .value(QStringLiteral("a.text")),
              QStringLiteral("1"));
}

} // namespace
