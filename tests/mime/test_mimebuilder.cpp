// The outgoing message bytes: the four body shapes read back both by GMime and
// by our own parser, the headers that must and must not be there, header
// injection through outside text, attachment failures and address parsing.
#include "engine/mimebuilder.h"
#include "engine/mimeparser.h"
#include "mimetestutil.h"
#include "support/testdir.h"

#include <QTimeZone>
#include <gtest/gtest.h>

using qp::MailAddress;
using qp::MailMessage;
using qp::MailPart;

namespace
{

// A fixed moment with an offset of 3600 seconds, so the Date header can be compared as text: 14:30
// appears as "14:30:00 +0100", without conversion to UTC or to the zone of the machine.
QDateTime fixedDate()
{
    return QDateTime(QDate(2024, 3, 5), QTime(14, 30, 0), QTimeZone(3600));
}

// Has addresses and a subject but no body, which each case adds in the shape it needs.
MailMessage baseMessage()
{
    MailMessage m;
    m.from = {QStringLiteral("My Blog"), QStringLiteral("list@example.org")};
    m.replyTo = {{QString(), QStringLiteral("list@example.org")}};
    m.to = {{QString(), QStringLiteral("member@example.com")}};
    m.subject = QStringLiteral("Welcome");
    return m;
}

const QStringList PlainLines{QStringLiteral("Hello,"), QString(), QStringLiteral("second paragraph")};
const QStringList HtmlLines{QStringLiteral("<html><body>"), QStringLiteral("<p>Hello</p>"),
                            QStringLiteral("</body></html>")};

// At most one of `textParts` and `singleHtml` is set in a case; with neither, the text goes into
// the message body. `bodyLines` is what our own parser has to read back from the built bytes.
struct ShapeCase {
    const char *name;
    bool textParts;   // a text/plain and a text/html part
    bool singleHtml;  // only a text/html part
    int attachments;  // files a.bin, b.pdf
    QStringList tree; // expected part tree
    QStringList bodyLines;
    friend void PrintTo(const ShapeCase &c, std::ostream *os) { *os << c.name; }
};

class BodyShape : public ::testing::TestWithParam<ShapeCase>
{
};

// Each shape is checked by two readers: GMime for the part tree and the attachment bytes, our own
// parser for the text. An error that builder and parser share would still show up in the tree.
TEST_P(BodyShape, BuildsTheShapeAndParsesBackItsText)
{
    const ShapeCase &c = GetParam();
    qptest::TestDir dir;
    // The length is passed because the data starts with a zero byte, which would end a C string at
    // once. The CR LF in the middle and the bytes above 127 would be damaged if the attachment
    // were treated as text.
    const QByteArray binary("\x00\x01\xff\r\n\x80 binary", 12);
    dir.writeFile(QStringLiteral("a.bin"), binary);
    dir.writeFile(QStringLiteral("b.pdf"), QByteArray("%PDF-1.4 fake"));

    MailMessage m = baseMessage();
    m.body = PlainLines;
    if (c.textParts) {
        // Text goes either into the body or into parts, so the body is emptied before parts are
        // added.
        m.body.clear();
        m.parts.append(MailPart::text(QStringLiteral("text/plain"), PlainLines));
        m.parts.append(MailPart::text(QStringLiteral("text/html"), HtmlLines));
    }
    if (c.singleHtml) {
        m.body.clear();
        m.parts.append(MailPart::text(QStringLiteral("text/html"), HtmlLines));
    }
    const QStringList files{QStringLiteral("a.bin"), QStringLiteral("b.pdf")};
    for (int i = 0; i < c.attachments; ++i)
        m.parts.append(MailPart::attachment(dir.file(files[i])));

    const QByteArray bytes = qp::buildMime(m, fixedDate());
    EXPECT_EQ(mimetest::partTree(bytes), c.tree);
    // The full path was handed to the part, and only the file name may reach the recipient.
    EXPECT_FALSE(bytes.contains(dir.path().toUtf8())) << "attachment names must not carry the directory";

    const qp::ParsedMessage parsed = qp::parseMessage(bytes);
    EXPECT_TRUE(parsed.parsedCleanly) << parsed.problem.toStdString();
    EXPECT_EQ(parsed.bodyLines, c.bodyLines);
    EXPECT_EQ(parsed.subject, QStringLiteral("Welcome"));
    EXPECT_EQ(parsed.senderAddress, QStringLiteral("list@example.org"));

    if (c.attachments > 0) {
        // Leaves in order: the text part(s), then the attachments.
        const int textLeaves = c.textParts ? 2 : 1;
        // Leaves count from 0, so the number of text leaves is also the index of the first
        // attachment: with a text and an HTML part, a.bin is leaf 2.
        EXPECT_EQ(mimetest::leafContent(bytes, textLeaves), binary);
    }
}

// Two texts alone make an alternative at the top. With attachments that alternative moves one
// level down into a mixed part, followed by the files. The expected body is all text parts joined
// in order, so an alternative gives the plain lines and then the HTML lines. The case names become
// test names.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BodyShape,
    ::testing::Values(ShapeCase{"PlainBody", false, false, 0, {"text/plain"}, PlainLines},
                      ShapeCase{"TextAndHtmlAlternative",
                                true,
                                false,
                                0,
                                {"multipart/alternative", " text/plain", " text/html"},
                                PlainLines + HtmlLines},
                      ShapeCase{"SingleHtmlPartIsTheWholeBody", false, true, 0, {"text/html"}, HtmlLines},
                      ShapeCase{"HtmlWithTwoAttachments",
                                true,
                                false,
                                2,
                                {"multipart/mixed", " multipart/alternative", "  text/plain", "  text/html",
                                 " application/octet-stream attachment a.bin base64",
                                 " application/octet-stream attachment b.pdf base64"},
                                PlainLines + HtmlLines},
                      ShapeCase{"PlainBodyWithAttachment",
                                false,
                                false,
                                1,
                                {"multipart/mixed", " text/plain",
                                 " application/octet-stream attachment a.bin base64"},
                                PlainLines}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MimeHeaders, CarryXMailerAndCcButNeverBcc)
{
    MailMessage m = baseMessage();
    m.cc = {{QStringLiteral("Carl"), QStringLiteral("carl@example.net")}};
    // Two hidden recipients, which belong to the envelope and not to the message.
    m.bcc = {{QString(), QStringLiteral("hidden1@example.net")},
             {QString(), QStringLiteral("hidden2@example.net")}};
    m.body = PlainLines;
    m.setHeader("Auto-Submitted", QStringLiteral("auto-replied"));

    const QByteArray bytes = qp::buildMime(m, fixedDate());
    const QStringList names = mimetest::headerNames(bytes);
    for (const char *name :
         {"From", "Reply-To", "To", "Cc", "Subject", "Date", "MIME-Version", "X-Mailer", "Auto-Submitted"})
        EXPECT_TRUE(names.contains(QLatin1String(name), Qt::CaseInsensitive)) << name;
    EXPECT_TRUE(names.contains(QStringLiteral("Message-Id"), Qt::CaseInsensitive));
    EXPECT_FALSE(names.contains(QStringLiteral("Bcc"), Qt::CaseInsensitive));
    // Searches the whole message, since an address could leak through another header or the body
    // although no Bcc header exists.
    EXPECT_FALSE(bytes.contains("hidden1")) << "BCC addresses must not appear anywhere in the message";
    // The line break in front ties the match to the start of a header line.
    EXPECT_TRUE(bytes.contains("\r\nX-Mailer: Quillpost 219\r\n"));
    EXPECT_TRUE(bytes.contains("\r\nAuto-Submitted: auto-replied\r\n"));
    EXPECT_TRUE(bytes.contains("Date: Tue, 05 Mar 2024 14:30:00 +0100\r\n"));

    const qp::ParsedMessage parsed = qp::parseMessage(bytes);
    EXPECT_TRUE(parsed.messageId.endsWith(QStringLiteral("@example.org"))) << parsed.messageId.toStdString();
    EXPECT_EQ(parsed.autoSubmitted, QStringLiteral("auto-replied"));
}

// Looks at each LF for a CR before it and at each CR for an LF after it, because testing one
// direction would miss the other. The bounds are tested first, so a break character at either end
// of the message is reported without reading outside it.
TEST(MimeHeaders, EveryLineEndsWithCrLf)
{
    MailMessage m = baseMessage();
    m.parts = {MailPart::text(QStringLiteral("text/plain"), PlainLines),
               MailPart::text(QStringLiteral("text/html"), HtmlLines)};
    const QByteArray bytes = qp::buildMime(m, fixedDate());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\n') {
            ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
        }
        if (bytes[i] == '\r') {
            ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at " << i;
        }
    }
}

// Cc and Bcc must follow To in a fixed order. The Bcc addresses have to be here, because the
// message itself does not name them.
TEST(MimeHeaders, RecipientsInEnvelopeOrderToThenCcThenBcc)
{
    MailMessage m = baseMessage();
    m.to.append({QStringLiteral("Two"), QStringLiteral("two@x.org")});
    m.cc = {{QString(), QStringLiteral("cc@x.org")}};
    m.bcc = {{QString(), QStringLiteral("b1@x.org")}, {QString(), QStringLiteral("b2@x.org")}};
    EXPECT_EQ(qp::envelopeRecipients(m),
              (QStringList{"member@example.com", "two@x.org", "cc@x.org", "b1@x.org", "b2@x.org"}));
}

// Text that came in with received mail ends up in these fields; a line break in
// any of them must never start a header of its own.
struct InjectionCase {
    const char *name;
    // A plain function pointer, which works because the lambdas in the table capture nothing.
    void (*apply)(MailMessage &, const QString &);
    friend void PrintTo(const InjectionCase &c, std::ostream *os) { *os << c.name; }
};

class HeaderInjection : public ::testing::TestWithParam<InjectionCase>
{
};

TEST_P(HeaderInjection, LineBreaksInOutsideTextAddNoHeader)
{
    MailMessage m = baseMessage();
    m.body = PlainLines;
    // Holds the three kinds of break in one value: CR LF before "Bcc", a single LF before "X-Evil"
    // and a single CR at the end. Handling CR LF pairs only would still let the second header
    // through.
    GetParam().apply(m, QStringLiteral("Hi\r\nBcc: evil@x\nX-Evil: 1\r"));
    const QByteArray bytes = qp::buildMime(m, fixedDate());
    const QStringList names = mimetest::headerNames(bytes);
    EXPECT_FALSE(names.contains(QStringLiteral("Bcc"), Qt::CaseInsensitive)) << bytes.constData();
    EXPECT_FALSE(names.contains(QStringLiteral("X-Evil"), Qt::CaseInsensitive)) << bytes.constData();
    EXPECT_EQ(names.count(QStringLiteral("Subject")), 1);
    // The body still starts where it should.
    const qp::ParsedMessage parsed = qp::parseMessage(bytes);
    // A break that survived could also end the header block early and push the remaining headers
    // into the body, which the header names alone would not show.
    EXPECT_EQ(parsed.bodyLines, PlainLines);
    EXPECT_FALSE(parsed.subject.contains(QLatin1Char('\n')));
    EXPECT_FALSE(parsed.subject.contains(QLatin1Char('\r')));
}

// One entry for each field that takes outside text. For the address the domain is put after the
// value, so that the breaks sit inside an address and not behind it.
INSTANTIATE_TEST_SUITE_P(
    Fields, HeaderInjection,
    ::testing::Values(InjectionCase{"Subject", [](MailMessage &m, const QString &v) { m.subject = v; }},
                      InjectionCase{"FromName", [](MailMessage &m, const QString &v) { m.from.name = v; }},
                      InjectionCase{"ToName", [](MailMessage &m, const QString &v) { m.to[0].name = v; }},
                      InjectionCase{"ToAddress",
                                    [](MailMessage &m, const QString &v) {
                                        m.to[0].address = v + QStringLiteral("@x.org");
                                    }},
                      InjectionCase{"CcName",
                                    [](MailMessage &m, const QString &v) {
                                        m.cc = {{v, QStringLiteral("c@x.org")}};
                                    }},
                      InjectionCase{"ExtraHeaderValue",
                                    [](MailMessage &m, const QString &v) { m.setHeader("List-Id", v); }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MimeHeaders, InjectedSubjectParsesBackAsOneSubject)
{
    MailMessage m = baseMessage();
    m.subject = QStringLiteral("Hi\r\nBcc: evil@x");
    const qp::ParsedMessage parsed = qp::parseMessage(qp::buildMime(m, fixedDate()));
    // The break goes but the words on both sides stay, so a receiver sees one long subject and
    // nothing is silently cut off.
    EXPECT_TRUE(parsed.subject.startsWith(QStringLiteral("Hi")));
    EXPECT_TRUE(parsed.subject.endsWith(QStringLiteral("Bcc: evil@x")));
}

TEST(MimeHeaders, NonAsciiSubjectAndNameAreEncodedAndRoundTrip)
{
    MailMessage m = baseMessage();
    m.from.name = QStringLiteral("Zoë's Blög — ünïcode");
    // Sixty Chinese characters are far too long for one encoded word, so the header is split into
    // several and folded. Reading it back unchanged shows that the joins neither lose nor add a
    // blank.
    m.subject =
        QStringLiteral("Grüße aus Köln, ça va? ") + QString(60, QChar(0x4E2D)); // long: GMime folds it
    m.body = {QStringLiteral("Ünïcödé body")};
    const QByteArray bytes = qp::buildMime(m, fixedDate());
    // A set top bit means that a raw UTF-8 byte got into the headers or the body without being
    // encoded.
    for (char c : bytes)
        ASSERT_EQ(uchar(c) & 0x80, 0) << "the message must be 7-bit clean";
    EXPECT_EQ(mimetest::fromName(bytes), m.from.name);
    const qp::ParsedMessage parsed = qp::parseMessage(bytes);
    EXPECT_EQ(parsed.subject, m.subject);
    EXPECT_EQ(parsed.bodyLines, m.body);
    EXPECT_TRUE(bytes.contains("charset=utf-8"));
}

TEST(MimeAttachments, UnreadableFileFailsNamingTheFile)
{
    qptest::TestDir dir;
    MailMessage m = baseMessage();
    m.body = PlainLines;
    // The file is never created in the fresh directory. Naming it here raises no error; the build
    // is what has to fail.
    m.parts = {MailPart::attachment(dir.file(QStringLiteral("missing-report.pdf")))};
    try {
        qp::buildMime(m, fixedDate());
        // Reached only when no exception came. A mail sent without its attachment would be worse
        // than a build that stops.
        FAIL() << "an unreadable attachment must fail the build";
    } catch (const qp::MailBuildError &e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("missing-report.pdf"))) << e.what();
    }
}

TEST(MimeAttachments, NonAsciiFileNameIsEncodedAsBaseName)
{
    qptest::TestDir dir;
    dir.writeFile(QStringLiteral("Prüfbericht März.txt"), QByteArray("data"));
    MailMessage m = baseMessage();
    m.body = PlainLines;
    m.parts = {MailPart::attachment(dir.file(QStringLiteral("Prüfbericht März.txt")))};
    const QByteArray bytes = qp::buildMime(m, fixedDate());
    // Entry 0 is the mixed part, 1 the text and 2 the attachment. `value` returns an empty string
    // for a shorter tree, so that case fails the comparison instead of reading past the end.
    EXPECT_EQ(mimetest::partTree(bytes).value(2),
              QStringLiteral(" application/octet-stream attachment Prüfbericht März.txt base64"));
}

struct AddressCase {
    const char *name;
    QString text;
    qp::MailAddressList expected;
    friend void PrintTo(const AddressCase &c, std::ostream *os) { *os << c.name; }
};

class AddressListParse : public ::testing::TestWithParam<AddressCase>
{
};

// Compares the whole list, so the number and order of the mailboxes count as well as their names
// and addresses.
TEST_P(AddressListParse, GivesNameAddressPairs)
{
    EXPECT_EQ(qp::parseAddressList(GetParam().text), GetParam().expected);
}

// Empty and blank text give an empty list, not one empty address. A comma inside quotes belongs to
// the name, so "Smith, Ann" stays one mailbox. An encoded name is decoded, and a group gives its
// members while its own name is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressListParse,
    ::testing::Values(AddressCase{"Empty", QString(), {}}, AddressCase{"Blank", QStringLiteral("   "), {}},
                      AddressCase{"One", QStringLiteral("a@x.org"), {{QString(), QStringLiteral("a@x.org")}}},
                      AddressCase{"SeveralWithNames",
                                  QStringLiteral("Ann <ann@x.org>, b@y.org,Carl Smith <carl@z.org>"),
                                  {{QStringLiteral("Ann"), QStringLiteral("ann@x.org")},
                                   {QString(), QStringLiteral("b@y.org")},
                                   {QStringLiteral("Carl Smith"), QStringLiteral("carl@z.org")}}},
                      AddressCase{"QuotedNameWithComma",
                                  QStringLiteral("\"Smith, Ann\" <ann@x.org>, b@y.org"),
                                  {{QStringLiteral("Smith, Ann"), QStringLiteral("ann@x.org")},
                                   {QString(), QStringLiteral("b@y.org")}}},
                      AddressCase{"EncodedName",
                                  QStringLiteral("=?UTF-8?B?Wm/Dqw==?= <zoe@x.org>"),
                                  {{QStringLiteral("Zoë"), QStringLiteral("zoe@x.org")}}},
                      AddressCase{
                          "GroupIsFlattened",
                          QStringLiteral("Team: a@x.org, b@x.org;"),
                          {{QString(), QStringLiteral("a@x.org")}, {QString(), QStringLiteral("b@x.org")}}}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
