// Received mail as the mailbox hands it over, well-formed and not: each case
// pins what the intake gets out of it, and that nothing crashes.
#include "engine/mimeparser.h"
#include "mimetestutil.h"

#include <gtest/gtest.h>

namespace
{

// QByteArray(text) stops at the first NUL and every "\n" gains a "\r", so a text that already held
// "\r\n" would come out as "\r\r\n". Cases that need a NUL or bare line ends therefore build their
// QByteArray directly.
QByteArray crlf(const char *text)
{
    return QByteArray(text).replace("\n", "\r\n");
}

// The cases fill this struct by position, so the order of the fields is part of every row below:
// swapping two of the QString fields would still compile and compare the wrong values. body is
// held against bodyLines, clean against parsedCleanly.
struct ParseCase {
    const char *name;
    QByteArray raw;
    QString sender;
    QString subject;
    QString messageId;
    QStringList body;
    bool clean;
    // GoogleTest finds this through argument-dependent lookup when it prints the parameter of a
    // failed case. Without it, the report would show the raw bytes of the struct instead of the
    // case's name.
    friend void PrintTo(const ParseCase &c, std::ostream *os) { *os << c.name; }
};

// Holds no state; it only ties the parameter type to the TEST_P below and to the instantiation.
class ParserCorpus : public ::testing::TestWithParam<ParseCase>
{
};

// Runs once per row of the corpus. The checks are EXPECT, not ASSERT, so one bad message shows
// every field that came out wrong in a single run.
TEST_P(ParserCorpus, ReturnsWhatCanBeRead)
{
    const ParseCase &c = GetParam();
    const qp::ParsedMessage p = qp::parseMessage(c.raw);
    EXPECT_EQ(p.senderAddress, c.sender);
    EXPECT_EQ(p.subject, c.subject);
    EXPECT_EQ(p.messageId, c.messageId);
    EXPECT_EQ(p.bodyLines, c.body);
    EXPECT_EQ(p.parsedCleanly, c.clean) << p.problem.toStdString();
    // Holds for every row, whatever it expects: an unclean parse must say what was wrong, and a
    // clean one must leave problem empty.
    EXPECT_EQ(p.problem.isEmpty(), p.parsedCleanly);
}

// Ends after the Message-ID line without the empty line that closes the headers. A case that
// appends a body must begin it with a line break of its own, and a case may still put lines in
// front.
const QByteArray Head = crlf("From: Ann <ann@example.com>\nSubject: Hi\nMessage-ID: <m1@example.com>\n");

// The NUL case passes the length 13 because the literal would otherwise end at its NUL: 2 bytes of
// line end, "ab", the NUL, "cd", 2, "ef", 2. In the encoded-word case the blank between two
// adjacent encoded words is not part of the text, so "Café" and "Grüße" join up. An encoded CR LF
// turns into two blanks, one for each byte, which keeps "Bcc: x" inside the subject. The names
// returned at the end become part of the test names, so they must be unique and hold no blanks or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Corpus, ParserCorpus,
    ::testing::Values(
        ParseCase{"SimplePlain",
                  Head + crlf("\nline one\nline two\n"),
                  "ann@example.com",
                  "Hi",
                  "m1@example.com",
                  {"line one", "line two"},
                  true},
        ParseCase{"DisplayNameGivesAddressOnlyCaseKept",
                  crlf("From: \"Smith, Ann\" <Ann.Smith@Example.COM>\nSubject: x\n\nb\n"),
                  "Ann.Smith@Example.COM",
                  "x",
                  "",
                  {"b"},
                  true},
        ParseCase{"AceDomainSenderReadInUnicode",
                  crlf("From: Joerg <joerg@xn--bcher-kva.example>\nSubject: x\n\nb\n"),
                  QStringLiteral("joerg@bücher.example"),
                  "x",
                  "",
                  {"b"},
                  true},
        ParseCase{"Utf8SenderKeptAsWritten",
                  crlf("From: jörg@bücher.example\nSubject: x\n\nb\n"),
                  QStringLiteral("jörg@bücher.example"),
                  "x",
                  "",
                  {"b"},
                  true},
        ParseCase{"NoFromGivesEmptySender",
                  crlf("Subject: orphan\nMessage-ID: <o@x>\n\nbody\n"),
                  "",
                  "orphan",
                  "o@x",
                  {"body"},
                  true},
        ParseCase{"MessageIdWithoutBracketsIsKept",
                  crlf("From: a@x\nMessage-ID: plain-id-123\n\nb\n"),
                  "a@x",
                  "",
                  "plain-id-123",
                  {"b"},
                  true},
        // A header block that starts with lines that are no headers: they
        // are skipped, as such a line among the headers is.
        ParseCase{"BadFirstHeaderLineIsSkipped",
                  crlf("X Bad Header: v\n") + Head + crlf("\nb\n"),
                  "ann@example.com",
                  "Hi",
                  "m1@example.com",
                  {"b"},
                  false},
        ParseCase{"ControlByteBeforeReceivedIsSkipped",
                  crlf("\x01Received: from x\n by y\n") + Head + crlf("\nb\n"),
                  "ann@example.com",
                  "Hi",
                  "m1@example.com",
                  {"b"},
                  false},
        ParseCase{"BadLineInTheMiddleIsSkipped",
                  crlf("From: a@x\nX Bad Header: v\nSubject: s\n\nb\n"),
                  "a@x",
                  "s",
                  "",
                  {"b"},
                  false},
        ParseCase{"NoHeadersAtAll",
                  QByteArray("Just a line of text\r\nand another\r\n"),
                  "",
                  "",
                  "",
                  {"Just a line of text", "and another"},
                  false},
        ParseCase{"BareCrLineEnds",
                  QByteArray("From: a@x\rSubject: Hi\r\rbody1\rbody2\r"),
                  "a@x",
                  "Hi",
                  "",
                  {"body1", "body2"},
                  false},
        ParseCase{"BareLfLineEnds",
                  QByteArray("From: a@x\nSubject: Hi\n\nbody1\nbody2\n"),
                  "a@x",
                  "Hi",
                  "",
                  {"body1", "body2"},
                  true},
        ParseCase{"NulBytesInBodyAreDropped",
                  Head + QByteArray("\r\nab\0cd\r\nef\r\n", 13),
                  "ann@example.com",
                  "Hi",
                  "m1@example.com",
                  {"abcd", "ef"},
                  false},
        ParseCase{"EmptyBody", crlf("From: a@x\nSubject: S\n\n"), "a@x", "S", "", {}, true},
        // Without the empty line after the headers GMime takes the message for cut short.
        ParseCase{"HeadersOnly", crlf("From: a@x\nSubject: S\n"), "a@x", "S", "", {}, false},
        ParseCase{"EmptyInput", QByteArray(), "", "", "", {}, false},
        ParseCase{"EncodedWordSubject",
                  crlf("From: a@x\nSubject: =?utf-8?q?Caf=C3=A9?= =?ISO-8859-1?B?R3L832U=?=\n\nb\n"),
                  "a@x",
                  "CaféGrüße",
                  "",
                  {"b"},
                  true},
        ParseCase{"RawUtf8Subject",
                  crlf("From: a@x\nSubject: Gr\xc3\xbc\xc3\x9f"
                       "e\n\nb\n"),
                  "a@x",
                  "Grüße",
                  "",
                  {"b"},
                  true},
        ParseCase{"RawLatin1Subject",
                  crlf("From: a@x\nSubject: Gr\xfc\xdf"
                       "e\n\nb\n"),
                  "a@x",
                  "Grüße",
                  "",
                  {"b"},
                  true},
        ParseCase{"EncodedLineBreakInSubjectIsBlanked",
                  crlf("From: a@x\nSubject: =?utf-8?q?Hi=0D=0ABcc=3A_x?=\n\nb\n"),
                  "a@x",
                  "Hi  Bcc: x",
                  "",
                  {"b"},
                  true},
        ParseCase{"QuotedPrintableLatin1Body",
                  crlf("From: a@x\nContent-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: "
                       "quoted-printable\n\nGr=FC=DFe aus K=F6ln, a very long line that is =\nsoft-broken\n"),
                  "a@x",
                  "",
                  "",
                  {"Grüße aus Köln, a very long line that is soft-broken"},
                  true},
        ParseCase{
            "Base64Utf8Body",
            crlf("From: a@x\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: base64\n\n"
                 "R3LDvMOfZQ0Kc2Vjb25k\n"),
            "a@x",
            "",
            "",
            {"Grüße", "second"},
            true},
        ParseCase{"BadBase64DecodesWhatItCan",
                  crlf("From: a@x\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: "
                       "base64\n\nR3LD!!!vMOf*ZQ==\n"),
                  "a@x",
                  "",
                  "",
                  {"Grüße"},
                  false},
        ParseCase{"Unknown8BitCharsetFallsBack",
                  crlf("From: a@x\nContent-Type: text/plain; charset=x-no-such-charset\n\nK\xf6ln\n"),
                  "a@x",
                  "",
                  "",
                  {"Köln"},
                  false},
        ParseCase{"Raw8BitBodyWithoutCharset", crlf("From: a@x\n\nK\xf6ln\n"), "a@x", "", "", {"Köln"}, true},
        ParseCase{
            "AlternativeGivesBothTextPartsInOrder",
            crlf("From: a@x\nContent-Type: multipart/alternative; boundary=\"BB\"\n\n--BB\nContent-Type: "
                 "text/plain\n\nplain\n--BB\nContent-Type: text/html\n\n<p>html</p>\n--BB--\n"),
            "a@x",
            "",
            "",
            {"plain", "<p>html</p>"},
            true},
        ParseCase{
            "AttachmentsAndAttachedMessagesGiveNoLines",
            crlf("From: a@x\nContent-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: "
                 "text/plain\n\nwanted\n--BB\nContent-Type: text/plain\nContent-Disposition: attachment; "
                 "filename=notes.txt\n\nattached text\n--BB\nContent-Type: message/rfc822\n\nFrom: "
                 "b@y\nSubject: inner\n\ninner body\n--BB\nContent-Type: "
                 "application/pdf\nContent-Transfer-Encoding: "
                 "base64\n\nJVBERi0=\n--BB--\n"),
            "a@x",
            "",
            "",
            {"wanted"},
            true},
        ParseCase{"NestedMixedAlternative",
                  crlf("From: a@x\nContent-Type: multipart/mixed; boundary=\"M\"\n\n--M\nContent-Type: "
                       "multipart/alternative; boundary=\"A\"\n\n--A\nContent-Type: "
                       "text/plain\n\nt\n--A\nContent-Type: "
                       "text/html\n\nh\n--A--\n--M\nContent-Type: application/octet-stream\n\nxx\n--M--\n"),
                  "a@x",
                  "",
                  "",
                  {"t", "h"},
                  true},
        ParseCase{"MultipartWithoutBoundaryKeepsTheText",
                  crlf("From: a@x\nContent-Type: multipart/mixed\n\nsome text\nmore text\n"),
                  "a@x",
                  "",
                  "",
                  {"some text", "more text"},
                  false},
        ParseCase{"MultipartWithWrongBoundaryKeepsTheText",
                  crlf("From: a@x\nContent-Type: multipart/mixed; boundary=\"XYZ\"\n\n--ABC\nContent-Type: "
                       "text/plain\n\ntext\n--ABC--\n"),
                  "a@x",
                  "",
                  "",
                  {"--ABC", "Content-Type: text/plain", "", "text", "--ABC--"},
                  false},
        ParseCase{"MultipartWithoutClosingBoundary",
                  crlf("From: a@x\nContent-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\nContent-Type: "
                       "text/plain\n\nfirst\nsecond\n"),
                  "a@x",
                  "",
                  "",
                  {"first", "second"},
                  false},
        ParseCase{
            "NonMultipartNonTextBodyGivesNoLines",
            crlf("From: a@x\nContent-Type: application/pdf\nContent-Transfer-Encoding: base64\n\nJVBERi0=\n"),
            "a@x",
            "",
            "",
            {},
            true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Parser, HeaderLinesAreUnfoldedInOrder)
{
    // crlf() turns the fold into CR LF and a tab. Only the CR LF goes, which leaves "a long", the
    // tab and "folded subject". The blanks around "spaced" are different: they are trimmed, and
    // one blank follows the colon.
    const qp::ParsedMessage p = qp::parseMessage(crlf(
        "From: a@x\nSubject: a long\n\tfolded subject\nX-Thing:   spaced  \nAuto-Submitted: auto-replied\n"
        "Precedence: bulk\n\nb\n"));
    // The parentheses around the list are needed: the preprocessor does not treat braces as
    // grouping, so the commas would split it into several macro arguments.
    EXPECT_EQ(p.headerLines, (QStringList{"From: a@x", "Subject: a long\tfolded subject", "X-Thing: spaced",
                                          "Auto-Submitted: auto-replied", "Precedence: bulk"}));
    // Unfolding removes the line break only, as RFC 5322 says; the tab stays.
    EXPECT_EQ(p.subject, QStringLiteral("a long\tfolded subject"));
    // The two values are also given as fields of their own, without the header name, in addition
    // to their place in headerLines.
    EXPECT_EQ(p.autoSubmitted, QStringLiteral("auto-replied"));
    EXPECT_EQ(p.precedence, QStringLiteral("bulk"));
}

// One message mixes two encodings: the byte FC in From is Latin-1 and no valid UTF-8, while X-Note
// is UTF-8. Both must come out right, so the charset cannot be settled once for the whole header
// block.
TEST(Parser, EightBitHeaderLinesBecomeText)
{
    // The literal is split before the "e" because a hex escape takes in every hex digit that
    // follows: "\x9fe" would be read as one escape, not as the byte 9F and a letter.
    const qp::ParsedMessage p = qp::parseMessage(crlf("From: J\xfcrgen <j@x>\nX-Note: Gr\xc3\xbc\xc3\x9f"
                                                      "e\n\nb\n"));
    EXPECT_EQ(p.headerLines, (QStringList{"From: Jürgen <j@x>", "X-Note: Grüße"}));
    EXPECT_EQ(p.senderAddress, QStringLiteral("j@x"));
}

TEST(Parser, OneMegabyteBodyKeepsEveryLine)
{
    // The second line break closes the headers, so the lines added in the loop go straight into
    // the body.
    QByteArray raw = crlf("From: a@x\nSubject: big\n\n");
    // With its line end a line takes 101 bytes, so the 10000 lines make 1,010,000 bytes of body.
    const QByteArray line(99, 'x');
    for (int i = 0; i < 10000; ++i)
        raw += line + "\r\n";
    const qp::ParsedMessage p = qp::parseMessage(raw);
    // ASSERT stops the test here when the count is wrong, as first() and last() may not be called
    // on an empty list.
    ASSERT_EQ(p.bodyLines.size(), 10000);
    EXPECT_EQ(p.bodyLines.first(), QString::fromLatin1(line));
    EXPECT_EQ(p.bodyLines.last(), QString::fromLatin1(line));
    EXPECT_TRUE(p.parsedCleanly);
}

// The wanted text comes first and a base64 attachment of about 50 MB follows it. The attachment
// must neither add lines nor make the parse unclean.
TEST(Parser, FiftyMegabyteAttachmentStillGivesTheText)
{
    QByteArray raw =
        crlf("From: a@x\nSubject: huge\nContent-Type: multipart/mixed; boundary=\"BB\"\n\n--BB\n"
             "Content-Type: text/plain\n\nthe text\n--BB\nContent-Type: application/octet-stream\n"
             "Content-Transfer-Encoding: base64\n\n");
    // 76 characters are the longest line MIME allows for base64, and 19 whole groups of four, so
    // every line decodes by itself, to 57 bytes.
    const QByteArray b64line = QByteArray(76, 'A') + "\r\n";
    // Room for everything at once, so the loop does not reallocate. It passes the 50 MB mark by at
    // most 77 bytes and the closing line adds 8, which the size of the headers plus 64 covers.
    raw.reserve(raw.size() + 50 * 1024 * 1024 + 64);
    while (raw.size() < 50 * 1024 * 1024)
        raw += b64line;
    // The last base64 line ends in CR LF, so the closing boundary starts a line of its own.
    // Without it the message would count as cut short and parsedCleanly would be false, as in the
    // corpus case without a closing boundary.
    raw += "--BB--\r\n";
    const qp::ParsedMessage p = qp::parseMessage(raw);
    EXPECT_EQ(p.subject, QStringLiteral("huge"));
    EXPECT_EQ(p.bodyLines, QStringList{"the text"});
    EXPECT_TRUE(p.parsedCleanly);
}

TEST(Parser, ArbitraryBytesNeverCrash)
{
    // A fixed pseudo-random sequence, with and without a plausible header on top.
    quint32 seed = 12345;
    // Odd rounds start with a multipart header and even ones with nothing. The seed runs on from
    // round to round, so the rounds get different bytes, yet each run of the test repeats the same
    // ones and a failure can be reproduced.
    for (int round = 0; round < 50; ++round) {
        QByteArray raw =
            round % 2 ? crlf("From: a@x\nContent-Type: multipart/mixed; boundary=\"B\"\n\n") : QByteArray();
        for (int i = 0; i < 2000; ++i) {
            // The arithmetic is unsigned, so the overflow simply wraps modulo 2^32; with a signed
            // type it would be undefined.
            seed = seed * 1103515245u + 12345u;
            // Takes bits 16 to 23, as the lowest bits of such a generator repeat after short
            // cycles.
            const char pick = char(seed >> 16);
            // Bit 8 of the seed chooses between a pseudo-random byte and the character of the
            // literal at i % 40. That index stays inside the literal's 46 characters, and because
            // it follows i, pieces of a boundary line and a header can appear in their proper
            // order among the noise.
            raw += (seed & 0x100) ? pick : "\r\n--B\r\nContent-Type: text/plain; charset=x\r\n\r\n"[i % 40];
        }
        const qp::ParsedMessage p = qp::parseMessage(raw);
        // What such input should parse to is not known, so only the rule that holds for any result
        // is checked. A crash in parseMessage would end the test program itself.
        EXPECT_EQ(p.problem.isEmpty(), p.parsedCleanly);
    }
}

} // namespace
