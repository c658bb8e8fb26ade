// Protocol trace files: record shapes and the marks for line breaks.
#include "common/clock.h"
#include "common/datetimetext.h"
#include "store/tracefile.h"
#include "support/fakeclock.h"
#include "support/testdir.h"

#include <gtest/gtest.h>

namespace
{

// Both fields are built from string literals, which QByteArray reads up to the first NUL, so a row
// with a NUL inside would need an explicit length.
struct EscapeCase {
    QByteArray data;
    QByteArray written;
};

class TraceEscape : public ::testing::TestWithParam<EscapeCase>
{
};

TEST_P(TraceEscape, LineBreaksBecomeMarks)
{
    EXPECT_EQ(qp::TraceFile::escape(GetParam().data), GetParam().written);
}

// Pairs are matched left to right: in "\r\r\n" the first CR is followed by another CR and stands
// alone, while the second joins the LF as one <EOL>.
INSTANTIATE_TEST_SUITE_P(Table, TraceEscape,
                         ::testing::Values(EscapeCase{"+OK ready\r\n", "+OK ready<EOL>"},
                                           EscapeCase{"a\rb", "a<CR>b"}, EscapeCase{"a\nb", "a<LF>b"},
                                           EscapeCase{"\n\r", "<LF><CR>"}, // the wrong order is no pair
                                           EscapeCase{"\r\r\n", "<CR><EOL>"}, EscapeCase{"x\r", "x<CR>"},
                                           EscapeCase{"plain", "plain"}, EscapeCase{"", ""}));

TEST(TraceFile, AppendsRecordsEndingInCrLf)
{
    qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    qptest::TestDir dir;
    // Earlier content must still head the file afterwards, which shows that opening appends and
    // does not truncate.
    dir.writeFile(QStringLiteral("DebugPOP.log"), "earlier\r\n");
    qp::FakeClock clock(QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9)));
    // The clock is not advanced below, so one stamp serves both the Recv and the Sent record.
    const QByteArray stamp = qp::dateTimeText(clock.now()).toLocal8Bit();
    {
        // The inner scope destroys the trace before the file is read back.
        qp::TraceFile trace(dir.file(QStringLiteral("DebugPOP.log")), clock);
        ASSERT_TRUE(trace.isOpen());
        trace.status(QStringLiteral("Connected."));
        trace.received("+OK hello\r\n");
        trace.sent("PASS ****\r\n");
    }
    // Stat records carry no stamp. The data's own CRLF turns into <EOL>, and the CRLF after it
    // ends the record.
    EXPECT_EQ(dir.readFile(QStringLiteral("DebugPOP.log")), "earlier\r\nStat Connected.\r\nRecv " + stamp +
                                                                ": +OK hello<EOL>\r\nSent " + stamp +
                                                                ": PASS ****<EOL>\r\n");
}

TEST(TraceFile, UnopenableFileMakesTheTraceSilent)
{
    qptest::TestDir dir;
    qp::FakeClock clock;
    // The folders "no/such" are not created, so the open fails.
    qp::TraceFile trace(dir.file(QStringLiteral("no/such/DebugSMTP.log")), clock);
    EXPECT_FALSE(trace.isOpen());
    trace.sent("EHLO x\r\n"); // nothing happens, nothing throws
}

} // namespace
