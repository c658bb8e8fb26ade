/*
 * Checks how TAwkParser cuts a line into fields: a separator is set, a line is split, and then the
 * returned count and the fields are compared, numbered from 1 with field 0 as the whole line. A
 * table of cases covers the separator rules, and two further tests cover the limit of 255 fields
 * and splitting again with the same parser.
 */
#include "common/awkparser.h"

#include <QStringList>
#include <gtest/gtest.h>

namespace
{

struct SplitCase {
    const char *separator;
    const char *line;
    QStringList fields;
};

class AwkSplit : public ::testing::TestWithParam<SplitCase>
{
};

TEST_P(AwkSplit, GivesTheFieldsOfTheSeparatorRules)
{
    const SplitCase c = GetParam();
    TAwkParser p;
    p.setSeparator(QString::fromUtf8(c.separator));
    const int n = p.split(QString::fromUtf8(c.line));
    ASSERT_EQ(n, c.fields.size());
    for (int i = 0; i < n; ++i)
        EXPECT_EQ(p.field(i + 1), c.fields[i]) << "field " << i + 1;
    // Asking past the last field is allowed and gives an empty string.
    EXPECT_EQ(p.field(n + 1), QString());
    EXPECT_EQ(p.field(0), QString::fromUtf8(c.line));
}

// A caret with a letter or bracket names a control character, so "^I" and "^i" are both a tab,
// while "^1" means the caret itself. Of ";," only the first character separates.
INSTANTIATE_TEST_SUITE_P(
    Rules, AwkSplit,
    ::testing::Values(SplitCase{",", "a,,b,", {"a", "", "b", ""}}, SplitCase{"", "  a   b  ", {"a", "b"}},
                      SplitCase{"", "   ", {}}, SplitCase{"^I", "x\ty", {"x", "y"}},
                      SplitCase{"^i", "x\ty\t", {"x", "y", ""}}, SplitCase{"^[", "x\x1By", {"x", "y"}},
                      SplitCase{"^1", "x^y", {"x", "y"}}, SplitCase{"^", "x^y", {"x", "y"}},
                      SplitCase{";,", "a;b,c", {"a", "b,c"}}, SplitCase{"|", "x|y", {"x", "y"}},
                      SplitCase{",", "abc", {"abc"}}, SplitCase{",", "", {}}, SplitCase{",", ",", {"", ""}}));

TEST(AwkParser, LineWithMoreThan255FieldsDoesNotFail)
{
    QStringList parts;
    for (int i = 0; i < 300; ++i)
        parts << QString::number(i);
    TAwkParser p;
    p.setSeparator(QStringLiteral(","));
    EXPECT_EQ(p.split(parts.join(QLatin1Char(','))), 255);
    // Field n holds the number n - 1, so 254 is the last regular field.
    EXPECT_EQ(p.field(254), QStringLiteral("253"));
    // The last field keeps the rest of the line rather than losing it.
    EXPECT_TRUE(p.field(255).startsWith(QStringLiteral("254,255")));
    EXPECT_TRUE(p.field(255).endsWith(QStringLiteral("299")));
    EXPECT_EQ(p.field(256), QString());
}

TEST(AwkParser, FieldAfterResplitReflectsNewLine)
{
    TAwkParser p;
    p.setSeparator(QStringLiteral("|"));
    p.split(QStringLiteral("a|b|c"));
    p.split(QStringLiteral("z"));
    EXPECT_EQ(p.fieldCount(), 1);
    EXPECT_EQ(p.field(2), QString());
}

} // namespace
