// Which member a failure notice counts for, as a table: a notice that returns
// a mail the list sent counts only for that mail's recipients (and, naming
// nobody, for its one recipient); one that returns a Message-ID of the list's
// shape the list never sent counts for nobody; one that returns nothing of
// the list's counts for members only. Never a false point. Also: every mail
// sent is remembered with its recipients, a recognised notice is never
// answered or kept, the reason is kept and an unsubscription for bounces is
// marked.
#include "enginefixture.h"

#include "store/bouncestore.h"
#include "store/sentmailstore.h"

#include <QSqlQuery>

using namespace qptest;

namespace
{

class BounceMatchTest : public EngineTest
{
protected:
    // Sends "Help" to `to` (Bcc: the rest) and returns the Message-ID it went with.
    QString sendHelp(const QString &to, const QString &bcc = QString())
    {
        engine->processpopmsg(qp::DirectRequest{to, QStringLiteral("Help"), bcc});
        return sent.empty() ? QString() : sent.back().message.messageId;
    }
    // A Postfix-shaped notice naming `named` (none: the failed address is not
    // named), returning the message `returnedId` (none: nothing returned).
    void notice(const QStringList &named, const QString &returnedId)
    {
        QStringList body{QStringLiteral("This is the mail system at host mx.example.org."), QString()};
        for (const QString &a : named)
            body << QStringLiteral("<%1>: host mail.example.org said: 550 5.1.1 User unknown").arg(a);
        body << QString();
        if (!returnedId.isEmpty())
            body << QStringLiteral("Return-Path: <list@test.example>")
                 << QStringLiteral("Message-Id: <%1>").arg(returnedId);
        addIncoming(
            QStringLiteral("MAILER-DAEMON@mx.example.org"),
            QStringLiteral("Undelivered Mail Returned to Sender"), body,
            {QStringLiteral("Return-Path: <>"), QStringLiteral("From: MAILER-DAEMON@mx.example.org")});
        engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
    }
    int score(const QString &address)
    {
        const auto e = qp::BounceStore(*dm).lookup(address, clock.now());
        return e ? e->score : 0;
    }
};

TEST_F(BounceMatchTest, EverySentMailIsRememberedWithItsRecipients)
{
    const QString single = sendHelp(QStringLiteral("ann@example.org"));
    const QString batch = sendHelp(QStringLiteral("ann@example.org"),
                                   QStringLiteral("bob@example.org, jörg@xn--bcher-kva.example"));
    ASSERT_FALSE(single.isEmpty());
    EXPECT_TRUE(sent.front().data.contains(("Message-Id: <" + single + ">").toUtf8()))
        << sent.front().data.left(600).constData();
    qp::SentMailStore store(dm->database());
    EXPECT_EQ(store.recipientsOf(single), QStringList{QStringLiteral("ann@example.org")});
    EXPECT_EQ(store.recipientsOf(batch),
              QStringList({QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org"),
                           QStringLiteral("jörg@bücher.example")}));
    EXPECT_FALSE(store.recipientsOf(QStringLiteral("never@test.example")));
    // A broadcast's batches are written when its sends end, in one commit.
    engine->setBroadcastSends(true);
    const QString broadcast = sendHelp(QStringLiteral("carl@example.org"), QStringLiteral("dan@example.org"));
    EXPECT_FALSE(store.recipientsOf(broadcast));
    engine->setBroadcastSends(false);
    EXPECT_EQ(store.recipientsOf(broadcast),
              QStringList({QStringLiteral("carl@example.org"), QStringLiteral("dan@example.org")}));
    // Forgotten after 30 days.
    store.forgetBefore(clock.now().addSecs(1));
    EXPECT_FALSE(store.recipientsOf(single));
}

TEST_F(BounceMatchTest, PointsGoOnlyWhereNoGuessIsInvolved)
{
    enum Returned { Nothing, Single, Batch, Forged, Foreign };
    const struct {
        const char *name;
        Returned returned;
        QStringList named;
        QStringList scored; // of ann, bob, carl (members) and dan (no member)
    } cases[] = {
        {"SingleRecipientNamed",
         Single,
         {QStringLiteral("ann@example.org")},
         {QStringLiteral("ann@example.org")}},
        {"SingleNamesSomeoneElse", Single, {QStringLiteral("bob@example.org")}, {}},
        {"SingleNamesNobody", Single, {}, {QStringLiteral("ann@example.org")}},
        {"BatchNamesOneRecipient",
         Batch,
         {QStringLiteral("bob@example.org")},
         {QStringLiteral("bob@example.org")}},
        {"BatchNamesNobody", Batch, {}, {}},
        {"BatchNamesAMemberNotInIt", Batch, {QStringLiteral("carl@example.org")}, {}},
        {"NothingReturnedMember",
         Nothing,
         {QStringLiteral("carl@example.org")},
         {QStringLiteral("carl@example.org")}},
        {"NothingReturnedNoMember", Nothing, {QStringLiteral("dan@example.org")}, {}},
        {"NothingReturnedNobodyNamed", Nothing, {}, {}},
        {"ForgedListMessageForMember", Forged, {QStringLiteral("ann@example.org")}, {}},
        {"ForeignMessageForMember",
         Foreign,
         {QStringLiteral("bob@example.org")},
         {QStringLiteral("bob@example.org")}},
    };
    const QStringList people{QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org"),
                             QStringLiteral("carl@example.org"), QStringLiteral("dan@example.org")};
    for (int i = 0; i < 3; ++i)
        addUser(people[i], 1, QStringLiteral("HTML"), true);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QSqlQuery(dm->database()).exec(QStringLiteral("DELETE FROM bounces"));
        sent.clear();
        QString id;
        switch (c.returned) {
        case Nothing:
            break;
        case Single:
            id = sendHelp(QStringLiteral("ann@example.org"));
            break;
        case Batch:
            id = sendHelp(QStringLiteral("ann@example.org"), QStringLiteral("bob@example.org"));
            break;
        case Forged:
            id = QStringLiteral("20261214.forged.1@test.example");
            break;
        case Foreign:
            id = QStringLiteral("CAB1234@mail.elsewhere.example");
            break;
        }
        const size_t sentBefore = sent.size();
        notice(c.named, id);
        EXPECT_EQ(sent.size(), sentBefore) << "a notice is never answered";
        for (const QString &p : people)
            EXPECT_EQ(score(p), c.scored.contains(p) ? 1 : 0) << p.toStdString();
    }
    EXPECT_EQ(dm->email().recordCount(), 0);
    EXPECT_FALSE(dm->users().findKey(QStringLiteral("MAILER-DAEMON@mx.example.org")));
    EXPECT_TRUE(logHas(
        QStringLiteral("QP: Delivery report from MAILER-DAEMON@mx.example.org returns "
                       "<20261214.forged.1@test.example>, which the list did not send; not counted.")));
}

// A notice naming the ACE spelling counts for the member kept in Unicode;
// the reason is kept, and at the limit the member is unsubscribed and marked.
TEST_F(BounceMatchTest, AceSpellingReasonAndUnsubscriptionMark)
{
    settings->extra().setNumber(qp::ExtraSettings::BounceLimit, 2);
    addUser(QStringLiteral("jörg@bücher.example"), 1, QStringLiteral("HTML"), true);
    notice({QStringLiteral("jorg@xn--bcher-kva.example")}, QString()); // another member's spelling: no one
    EXPECT_EQ(score(QStringLiteral("jörg@bücher.example")), 0);
    notice({QStringLiteral("jörg@xn--bcher-kva.example")}, QString());
    EXPECT_EQ(score(QStringLiteral("jörg@bücher.example")), 1);
    clock.advanceMs(24 * 3600 * 1000);
    notice({QStringLiteral("jörg@xn--bcher-kva.example")}, QString());
    const auto e = qp::BounceStore(*dm).lookup(QStringLiteral("jörg@bücher.example"), clock.now());
    ASSERT_TRUE(e);
    EXPECT_EQ(e->score, 2);
    EXPECT_EQ(e->lastStatus, QStringLiteral("5.1.1"));
    EXPECT_TRUE(e->lastReason.contains(QStringLiteral("User unknown"))) << e->lastReason.toStdString();
    EXPECT_EQ(e->unsubscribedAt, clock.now());
    ASSERT_TRUE(dm->users().findKey(QStringLiteral("jörg@bücher.example")));
    EXPECT_FALSE(dm->users().asBool(QStringLiteral("subscribed")));

    // Subscribed again by the administrator: the score and the mark go.
    qp::BounceStore(*dm).resubscribed(QStringLiteral("jörg@bücher.example"));
    const auto after = qp::BounceStore(*dm).lookup(QStringLiteral("jörg@bücher.example"), clock.now());
    EXPECT_TRUE(!after || (after->score == 0 && !after->unsubscribedAt.isValid()));
}

// A warning is only logged; an unknown notice stays unknown mail.
TEST_F(BounceMatchTest, WarningsNeverCountAndUnknownNoticesStayUnknownMail)
{
    addUser(QStringLiteral("ann@example.org"), 1, QStringLiteral("HTML"), true);
    addIncoming(
        QStringLiteral("MAILER-DAEMON@mx.example.org"), QStringLiteral("Delayed Mail (still being retried)"),
        {QStringLiteral("This is the mail system at host mx.example.org."),
         QStringLiteral("# THIS IS A WARNING ONLY.  YOU DO NOT NEED TO RESEND YOUR MESSAGE. #"), QString(),
         QStringLiteral("<ann@example.org>: connect to mail.example.org: Connection timed out")},
        {QStringLiteral("Return-Path: <>")});
    engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
    EXPECT_EQ(score(QStringLiteral("ann@example.org")), 0);
    EXPECT_TRUE(
        logHas(QStringLiteral("QP: Soft bounce for ann@example.org (status none given); not counted.")));

    settings->setChecked(QStringLiteral("keepunknowns.Checked"), true);
    addIncoming(QStringLiteral("postmaster@example.org"), QStringLiteral("Re: Weekly notes"),
                {QStringLiteral("Please take ann@example.org off your list.")});
    engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
    EXPECT_EQ(dm->email().recordCount(), 1);
    EXPECT_EQ(score(QStringLiteral("ann@example.org")), 0);
    EXPECT_TRUE(sent.empty());
}

} // namespace
