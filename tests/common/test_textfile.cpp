// readTextLines: each file's encoding named by its reader (UTF-8, the system
// code page, the XML header's), one line rule for all, and a clear failure
// for a file that cannot be read. And the error model's one base type.
#include "common/error.h"
#include "common/textfile.h"
#include "engine/mailengine.h"
#include "engine/mailerror.h"
#include "engine/mimebuilder.h"
#include "store/storeerror.h"
#include "support/testdir.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace
{

using qp::TextEncoding;

TEST(ReadTextLines, EachEncodingAsNamed)
{
    qptest::TestDir dir;
    // "café" in UTF-8 and, under a header that names it, in windows-1252.
    dir.writeFile(QStringLiteral("utf8"), QByteArray("caf\xc3\xa9\r\nend\r\n"));
    dir.writeFile(QStringLiteral("xml1252"),
                  QByteArray("<?xml version='1.0' encoding='windows-1252' ?>\r\n<a value=\"caf\xe9\"/>\r\n"));
    dir.writeFile(QStringLiteral("xmlascii"),
                  QByteArray("<?xml version='1.0' encoding='us-ascii' ?>\r\n<a value=\"caf\xc3\xa9\"/>\r\n"));
    const QString cafe = QStringLiteral("caf") + QChar(0xe9);

    EXPECT_EQ(qp::readTextLines(dir.file(QStringLiteral("utf8")), TextEncoding::Utf8).value(),
              (QStringList{cafe, QStringLiteral("end")}));
    EXPECT_EQ(qp::readTextLines(dir.file(QStringLiteral("utf8")), TextEncoding::Local8Bit).value(),
              (QStringList{QString::fromLocal8Bit("caf\xc3\xa9"), QStringLiteral("end")}));
    const auto xml = qp::readTextLines(dir.file(QStringLiteral("xml1252")), TextEncoding::XmlDeclared);
    ASSERT_TRUE(xml);
    ASSERT_EQ(xml->size(), 2);
    EXPECT_EQ(xml->at(1), QStringLiteral("<a value=\"") + cafe + QStringLiteral("\"/>"));
    // The earlier files said us-ascii but held UTF-8: read as UTF-8.
    const auto ascii = qp::readTextLines(dir.file(QStringLiteral("xmlascii")), TextEncoding::XmlDeclared);
    ASSERT_TRUE(ascii);
    EXPECT_EQ(ascii->at(1), QStringLiteral("<a value=\"") + cafe + QStringLiteral("\"/>"));
}

TEST(ReadTextLines, OneLineRuleForEveryEncoding)
{
    struct Case {
        const char *bytes;
        QStringList lines;
    };
    const Case cases[] = {
        {"a\r\nb\r\n", {"a", "b"}},   // as the program writes
        {"a\nb", {"a", "b"}},         // no final break
        {"a\rb\r", {"a", "b"}},       // CR alone, from a hand-edited file
        {"a\n\nb\n", {"a", "", "b"}}, // empty lines inside stay
        {"a\n\n", {"a", ""}},         // one final break makes no empty line
        {"", {}},                     // empty file: no lines
    };
    qptest::TestDir dir;
    for (TextEncoding e : {TextEncoding::Utf8, TextEncoding::Local8Bit, TextEncoding::XmlDeclared}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << int(e) << " " << c.bytes);
            dir.writeFile(QStringLiteral("f"), QByteArray(c.bytes));
            EXPECT_EQ(qp::readTextLines(dir.file(QStringLiteral("f")), e).value(), c.lines);
        }
    }
}

TEST(ReadTextLines, UnreadableFileGivesNoLinesAndTheReason)
{
    qptest::TestDir dir;
    const auto missing = qp::readTextLines(dir.file(QStringLiteral("missing")), TextEncoding::Utf8);
    EXPECT_FALSE(missing);
    EXPECT_FALSE(missing.error().isEmpty());
    const auto directory = qp::readTextLines(dir.path(), TextEncoding::Utf8); // a directory
    EXPECT_FALSE(directory);
    EXPECT_FALSE(directory.error().isEmpty());
}

TEST(ErrorModel, EveryThrownTypeIsAQpErrorWithItsText)
{
    static_assert(std::is_base_of_v<qp::Error, qp::StoreError>);
    static_assert(std::is_base_of_v<qp::Error, qp::MailError>);
    static_assert(std::is_base_of_v<qp::Error, qp::MailBuildError>);
    static_assert(std::is_base_of_v<qp::Error, qp::EngineError>);
    const QString text = QStringLiteral("caf") + QChar(0xe9) + QStringLiteral(" failed");
    try {
        throw qp::StoreError(text);
    } catch (const qp::Error &e) {
        EXPECT_EQ(e.message(), text);
        EXPECT_EQ(QString::fromUtf8(e.what()), text);
    }
    EXPECT_EQ(qp::MailBuildError(text).text(), text);
}

} // namespace
