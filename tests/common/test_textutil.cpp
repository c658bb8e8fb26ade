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

TEST(AnswerLines, BreaksAtCrLfAndCrLfPairsWithoutTrailingEmptyLine)
{
    EXPECT_EQ(qp::answerLines(QStringLiteral("a\r\nb\rc\nd\r\n")), (QStringList{"a", "b", "c", "d"}));
    EXPECT_EQ(qp::answerLines(QStringLiteral("a\n\nb")), (QStringList{"a", "", "b"}));
    EXPECT_EQ(qp::answerLines(QString()), QStringList());
    EXPECT_EQ(qp::answerLines(QStringLiteral("\n")), QStringList{""});
}

TEST(FileDigest, Md5LowerHexAndEmptyDigestForMissingFile)
{
    qptest::TestDir dir;
    dir.writeFile(QStringLiteral("empty"), QByteArray());
    dir.writeFile(QStringLiteral("abc"), QByteArray("abc"));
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
    EXPECT_EQ(qp::fileVersionText(QStringLiteral("/proc/self/exe")), qp::programVersion());
    EXPECT_EQ(qp::programVersion(), QStringLiteral(QP_VERSION_TEXT));
    EXPECT_EQ(qp::programVersion().count(QLatin1Char('.')), 3);
    qptest::TestDir dir;
    dir.writeFile(QStringLiteral("plain"), QByteArray("no stamp here"));
    EXPECT_EQ(qp::fileVersionText(dir.file(QStringLiteral("plain"))), QString());
    (void)self;
}

TEST(AsciiUpper, LeavesNonAsciiLettersAlone)
{
    EXPECT_EQ(qp::asciiUpper(QStringLiteral("abc\u00e9Z1")), QStringLiteral("ABC\u00e9Z1"));
}

TEST(DateTimeText, RoundTripsAndOmitsMidnight)
{
    qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime t(QDate(2026, 7, 4), QTime(13, 5, 9));
    const QString text = qp::dateTimeText(t);
    EXPECT_EQ(qp::parseDateTimeText(text), t) << text.toStdString();
    const QDateTime midnight(QDate(2026, 7, 4), QTime(0, 0, 0));
    EXPECT_EQ(qp::dateTimeTextOmitMidnight(midnight), qp::dateText(midnight.date()));
    EXPECT_EQ(qp::parseDateTimeText(qp::dateText(midnight.date())), midnight);
    EXPECT_FALSE(qp::parseDateTimeText(QStringLiteral("Archive")).isValid());
    EXPECT_TRUE(qp::dateText(t.date()).contains(QStringLiteral("2026")));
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
    const auto v = qp::XmlStore::read(f, QStringLiteral("SEC"));
    EXPECT_EQ(v.value(QStringLiteral("a.text")), QStringLiteral("x \"q\" y"));
    EXPECT_EQ(v.value(QStringLiteral("b.checked")), QStringLiteral("True"));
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
    EXPECT_EQ(qp::XmlStore::read(dir.file(QStringLiteral("T")), QStringLiteral("other"))
                  .value(QStringLiteral("z.text")),
              QStringLiteral("k"));
    EXPECT_EQ(qp::XmlStore::read(dir.file(QStringLiteral("T")), QStringLiteral("Sec"))
                  .value(QStringLiteral("a.text")),
              QStringLiteral("1"));
}

} // namespace
