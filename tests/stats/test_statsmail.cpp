// What a mail check counts, through the private Postfix and Dovecot (which
// refuse every domain but the test domain): three Subscribe (one from an
// address whose answer the relay refuses), one Help and one unknown mail
// leave today's row with exactly those counts, the replies sent and refused,
// and the members at the end of the check.
#include "delivery/deliveryfixture.h"

#include "store/dailystats.h"

namespace qptest
{
namespace
{

TEST_F(DeliveryTest, CheckCountsRequestsRepliesAndMembersOfTheDay)
{
    const MailStack &stack = MailStack::get();
    settings->setChecked(QStringLiteral("sendhelp.Checked"), true);
    settings->setChecked(QStringLiteral("forwardunknowns.Checked"), false);
    const QString outsider = QStringLiteral("st-outsider-") + tag + QStringLiteral("@elsewhere.example");
    const QStringList subscribers = {member(QStringLiteral("st1")), member(QStringLiteral("st2")), outsider};
    for (const QString &s : subscribers)
        post(s, QStringLiteral("Subscribe"));
    post(member(QStringLiteral("st3")), QStringLiteral("Help"));
    post(member(QStringLiteral("st4")), QStringLiteral("What is this list about?"));
    for (const QString &m : {member(QStringLiteral("st1")), member(QStringLiteral("st2")),
                             member(QStringLiteral("st3")), member(QStringLiteral("st4"))})
        stack.clearMailbox(m);

    check->checkmail();

    const QList<qp::DailyStats::Day> rows = qp::DailyStats(*dm).days(clock.now().date(), clock.now().date());
    ASSERT_EQ(rows.size(), 1) << logText().toStdString();
    const qp::DailyStats::Day &d = rows[0];
    using S = qp::DailyStats;
    const QList<QPair<S::Count, int>> expected = {
        {S::SubscribeRequests, 3}, {S::HelpRequests, 1},    {S::UnknownMail, 1}, {S::UnsubscribeRequests, 0},
        {S::GetRequests, 0},       {S::CustomRequests, 0},  {S::RepliesSent, 4}, {S::RepliesRefused, 1},
        {S::NewMembers, 3},        {S::Unsubscriptions, 0}, {S::Bounces, 0},     {S::Accepted, 0},
    };
    for (const auto &e : expected)
        EXPECT_EQ(d.counts[size_t(e.first)], e.second) << S::columnNames().value(3 + e.first).toStdString();
    EXPECT_EQ(d.members, 5);
    EXPECT_EQ(d.subscribed, 3);
    // A second check with nothing new changes nothing.
    check->checkmail();
    const auto again = qp::DailyStats(*dm).days(clock.now().date(), clock.now().date());
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again[0].counts, d.counts);
}

} // namespace
} // namespace qptest
