// The numbers QP.CFG keeps as text, parsed once: ports and levels, with one
// failure rule for each; and the member rules that use the levels (the level
// check and the subscription rule shared by the engine and the window).
#include "store/memberrules.h"
#include "store/settingkeys.h"
#include "store/settings.h"
#include "support/testdir.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

using qp::Settings;

// One text as the settings file could hold it, with the result expected from each reader. An empty
// optional means the text must be refused.
struct NumberCase {
    const char *text;
    std::optional<int> port;
    std::optional<int> level;
};

TEST(TypedSettings, PortsAndLevelsParseOnceWithOneFailureRule)
{
    // Rows sit on both sides of each limit: 0 is a level but no port, 255 and 256 part the levels
    // from the ports, 65535 is the last port and 65536 fits neither. Blanks around a number are
    // accepted; hex, fractions and trailing letters are not.
    const NumberCase cases[] = {
        {"110", 110, 110},
        {"25", 25, 25},
        {"0", std::nullopt, 0},
        {"1", 1, 1},
        {"255", 255, 255},
        {"256", 256, std::nullopt},
        {"65535", 65535, std::nullopt},
        {"65536", std::nullopt, std::nullopt},
        {" 3 ", 3, 3},
        {"", std::nullopt, std::nullopt},
        {"-1", std::nullopt, std::nullopt},
        {"+5", 5, 5}, // a sign is allowed, as QString::toUInt reads it
        {"pop", std::nullopt, std::nullopt},
        {"12a", std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt},
        {"1.5", std::nullopt, std::nullopt},
    };
    qptest::TestDir dir;
    Settings settings(dir.path());
    for (const NumberCase &c : cases) {
        SCOPED_TRACE(c.text);
        // The same text goes under both keys, so one row checks both ranges. The Settings object
        // is reused, so each row replaces the text of the row before.
        settings.setText(qp::setting::Pop3Port, QString::fromLatin1(c.text));
        settings.setText(qp::setting::NewUserLevel, QString::fromLatin1(c.text));
        const auto port = settings.port(qp::setting::Pop3Port);
        const auto level = settings.level(qp::setting::NewUserLevel);
        // Has to stop the test on a mismatch: only when both sides agree that a value exists may
        // *c.port be read below.
        ASSERT_EQ(port.has_value(), c.port.has_value());
        if (port) {
            EXPECT_EQ(int(*port), *c.port);
        }
        ASSERT_EQ(level.has_value(), c.level.has_value());
        if (level) {
            EXPECT_EQ(int(*level), *c.level);
        }
    }
    EXPECT_EQ(Settings::badPortText(QStringLiteral("pop")),
              QStringLiteral("'pop' is not a valid integer value"));
}

TEST(TypedSettings, KeyConstantsNameTheKeysOfTheFile)
{
    // Every constant is a key Settings knows; reading one of another spelling throws.
    qptest::TestDir dir;
    Settings settings(dir.path());
    // Nothing is set before these reads, so they also pin the values a fresh test directory
    // yields.
    EXPECT_EQ(settings.text(qp::setting::Pop3Port), QStringLiteral("110"));
    EXPECT_EQ(settings.text(qp::setting::SmtpPort), QStringLiteral("25"));
    EXPECT_EQ(settings.text(qp::setting::DefaultMode), QStringLiteral("HTML"));
    EXPECT_EQ(settings.value(qp::setting::MaxRepeats), 3);
    EXPECT_TRUE(settings.checked(qp::setting::KeepUnknowns));
    EXPECT_EQ(qp::subscriptionLevelKey(true), qp::setting::NewUserLevel);
    EXPECT_EQ(qp::subscriptionLevelKey(false), qp::setting::DefaultVisitorLevel);
}

TEST(MemberRules, LevelCheckAndSubscriptionRule)
{
    // The first argument is the member's level, the second the level asked for; equal levels pass.
    EXPECT_TRUE(qp::levelAllows(3, 3));
    EXPECT_TRUE(qp::levelAllows(4, 3));
    EXPECT_FALSE(qp::levelAllows(2, 3));
    EXPECT_TRUE(qp::levelAllows(0, 0));

    struct Case {
        bool subscribed;
        int level;
        int bound;
        int after;
    };
    // Subscribing lifts the level to at least the bound: 1 with bound 3 becomes 3, while 5 stays
    // 5. Unsubscribing lowers it to at most the bound: 5 with bound 1 becomes 1, while 1 with
    // bound 2 stays 1.
    const Case cases[] = {
        {true, 1, 3, 3},  {true, 5, 3, 5},  {true, 3, 3, 3},
        {false, 5, 1, 1}, {false, 1, 2, 1}, {false, 2, 2, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.subscribed << " " << c.level << " " << c.bound);
        EXPECT_EQ(qp::levelAfterSubscription(c.subscribed, c.level, c.bound), c.after);
    }
}

} // namespace
