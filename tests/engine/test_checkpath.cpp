// The message path as values: what processpopmsg returns for each way a
// message can end, and a whole mail check over an in-memory POP3 mailbox
// (no server): download, answer, delete, and the row kept when its answer
// could not go.
#include "engine/mailcheck.h"
#include "enginefixture.h"
#include "support/mailboxpop3.h"

namespace qptest
{
namespace
{

using Kind = qp::IntakeOutcome::Kind;

// Gives the bytes a POP3 server would deliver, with CRLF line ends and an empty line between
// headers and body. The date and body are fixed, so sender, subject and Message-ID are what make
// two messages differ.
QByteArray rawMessage(const char *from, const char *subject, const char *messageId)
{
    return QByteArray("From: ") + from + "\r\nTo: list@test.example\r\nSubject: " + subject +
           "\r\nMessage-ID: <" + messageId + ">\r\nDate: Tue, 15 Dec 2026 10:00:00 +0000\r\n\r\nbody\r\n";
}

} // namespace

TEST_F(EngineTest, EachWayAMessageEndsIsItsOutcome)
{
    ignore->addFromEngine(QStringLiteral("ignored@test.example"));
    const struct {
        const char *name;
        const char *from;
        const char *subject;
        QStringList headers;
        int failSends;
        bool abort;
        Kind expected;
        int sends;
    } cases[] = {
        {"answered", "a@test.example", "Help", {}, 0, false, Kind::Answered, 1},
        {"no sender", "", "Help", {}, 0, false, Kind::Ignored, 0},
        {"ignored sender", "ignored@test.example", "Help", {}, 0, false, Kind::Ignored, 0},
        {"auto-reply",
         "b@test.example",
         "Help",
         {QStringLiteral("Auto-Submitted: auto-replied")},
         0,
         false,
         Kind::NoAutomaticReply,
         0},
        {"send fails", "c@test.example", "Help", {}, 1, false, Kind::TemporaryFailure, 1},
        {"abort asked", "d@test.example", "Help", {}, 0, true, Kind::SkippedForAbort, 0},
    };
    // The cases share one engine and one database, so each has its own sender, and failNextSends
    // is set anew for every case.
    for (const auto &c : cases) {
        failNextSends = c.failSends;
        if (c.abort)
            engine->requestAbort();
        addIncoming(QString::fromLatin1(c.from), QString::fromLatin1(c.subject), {QStringLiteral("body")},
                    c.headers);
        // Reads the row addIncoming has just left current, so nothing may move the cursor of the
        // incoming table in between.
        const qp::PendingMessage message = qp::PendingMessage::fromCurrentRow(dm->incoming());
        EXPECT_EQ(message.sender, QString::fromLatin1(c.from)) << c.name;
        const qp::IntakeOutcome outcome = engine->processpopmsg(message);
        // An abort request left standing would also reach any case added after the one that asks
        // for it.
        engine->clearAbort();
        EXPECT_EQ(outcome.kind, c.expected) << c.name;
        // Counts attempts, not deliveries: "send fails" expects one entry although its mail did
        // not go.
        EXPECT_EQ(outcome.sends.size(), c.sends) << c.name;
        EXPECT_EQ(outcome.done(), c.expected != Kind::TemporaryFailure && c.expected != Kind::SkippedForAbort)
            << c.name;
    }
}

TEST_F(EngineTest, CheckOverAnInMemoryMailboxAnswersDeletesAndKnowsCopies)
{
    // The factory set below supplies the connection, so nothing has to listen at this address.
    settings->setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
    settings->setText(QStringLiteral("pop3portedit.Text"), QStringLiteral("110"));
    Pop3Mailbox box;
    box.messages = {{"u1", rawMessage("a@test.example", "Subscribe", "s1@test")},
                    {"u2", rawMessage("b@test.example", "Help", "h1@test")}};
    // Copied before the check, because the check empties box.messages and the second half needs
    // the same two messages again.
    const QList<Pop3Mailbox::Message> delivered = box.messages;
    qp::MailCheck check(*engine);
    check.setPop3Factory(MailboxPop3::factory(box));

    check.checkmail();
    EXPECT_FALSE(check.lastCheckFailed());
    EXPECT_EQ(check.messageCount(), 2);
    EXPECT_TRUE(box.messages.isEmpty());
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    ASSERT_EQ(sent.size(), 2u);
    QStringList answered = sent[0].recipients + sent[1].recipients;
    // Sorted because the order in which the two answers go out is not part of what is tested.
    answered.sort();
    EXPECT_EQ(answered, (QStringList{QStringLiteral("a@test.example"), QStringLiteral("b@test.example")}));
    // findKey makes the found row current, and asBool on the next line reads from that row.
    ASSERT_TRUE(dm->users().findKey(QStringLiteral("a@test.example")));
    EXPECT_TRUE(dm->users().asBool(QStringLiteral("subscribed")));

    // The same two left on the server (a check cut short before QUIT): known
    // by their content once downloaded, deleted, not answered again.
    box.messages = delivered;
    check.checkmail();
    EXPECT_FALSE(check.lastCheckFailed());
    EXPECT_TRUE(box.messages.isEmpty());
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(logHas(
        QStringLiteral("POP: Message 1 was received before (same content); it is deleted from the server.")));
}

TEST_F(EngineTest, CheckKeepsARowWhoseAnswerCouldNotGoAndSendsItNextTime)
{
    settings->setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
    settings->setText(QStringLiteral("pop3portedit.Text"), QStringLiteral("110"));
    Pop3Mailbox box;
    box.messages = {{"u1", rawMessage("a@test.example", "Help", "k1@test")},
                    {"u2", rawMessage("b@test.example", "Help", "k2@test")}};
    qp::MailCheck check(*engine);
    check.setPop3Factory(MailboxPop3::factory(box));
    // One failure holds back both answers: below, sent stays empty and both rows remain, so the
    // second message was not answered after the first one failed.
    failNextSends = 1;
    check.checkmail();
    EXPECT_TRUE(check.lastCheckFailed());
    EXPECT_TRUE(box.messages.isEmpty()); // both stored, so both left the server
    EXPECT_EQ(dm->incoming().recordCount(), 2);
    EXPECT_TRUE(sent.empty());

    box.refuseConnection = true; // the pending rows are processed all the same
    check.checkmail();
    // The refused connection makes this check count as failed, even though both waiting answers go
    // out and their rows are removed.
    EXPECT_TRUE(check.lastCheckFailed());
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    ASSERT_EQ(sent.size(), 2u);
    // Two different recipients show that each row was answered once, not one row twice.
    EXPECT_NE(sent[0].recipients, sent[1].recipients);
}

} // namespace qptest
