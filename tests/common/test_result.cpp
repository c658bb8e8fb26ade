// qp::Result: a failure keeps its reason and can never be read as a value,
// also when the value and the reason are both text, and a failure made with
// an empty reason is still a failure.
#include "common/result.h"

#include <QString>
#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

TEST(Result, FailureCarriesItsReasonAndHasNoValue)
{
    const qp::Result<int> failed = qp::failure(QStringLiteral("write failed: No space left on device"));
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), QStringLiteral("write failed: No space left on device"));
    EXPECT_THROW((void)failed.value(), std::logic_error);
    EXPECT_THROW((void)*failed, std::logic_error);

    const qp::Result<int> answered = 42;
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, 42);
    EXPECT_TRUE(answered.error().isEmpty());
}

// A text value and a text reason must not be taken for one another.
TEST(Result, TextValueIsNotAReason)
{
    const qp::Result<QString> value = QStringLiteral("Cannot read");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, QStringLiteral("Cannot read"));
    EXPECT_TRUE(value.error().isEmpty());

    const qp::Result<QString> failed = qp::failure(QStringLiteral("Cannot read"));
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), QStringLiteral("Cannot read"));
    EXPECT_THROW((void)failed.value(), std::logic_error);
}

TEST(Result, VoidResult)
{
    const qp::Result<> done;
    EXPECT_TRUE(done);
    EXPECT_TRUE(done.error().isEmpty());

    const qp::Result<> failed = qp::failure(QStringLiteral("close failed: Input/output error"));
    EXPECT_FALSE(failed);
    EXPECT_EQ(failed.error(), QStringLiteral("close failed: Input/output error"));

    // A reason the system left empty does not turn a failure into a success.
    EXPECT_FALSE(qp::Result<>(qp::failure(QString())));
    EXPECT_FALSE(qp::Result<int>(qp::failure(QString())));
}

} // namespace
