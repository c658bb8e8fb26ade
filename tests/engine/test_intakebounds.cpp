// The mail check against POP3 servers that misbehave, through the scripted
// server: UIDLs given to more than one message, messages whose header block
// does not start with a header, messages larger than announced or than the
// largest taken, listings and lines that do not end, and more messages than a
// check takes. In every case a message leaves the server only once it is
// stored (answered from `incoming`, or kept as unknown mail), and every one
// kept on the server or skipped has a log line.
#include "engine/enginetexts.h"
#include "engine/mailcheck.h"
#include "engine/mimeparser.h"
#include "enginefixture.h"
#include "store/extrasettings.h"
#include "support/pop3responder.h"
#include "support/qtapp.h"

// The scripted server and the POP3 client need an event loop.
QP_TEST_APPLICATION(QCoreApplication);

namespace qptest
{
namespace
{

QByteArray help(const QByteArray &from, const QByteArray &id, const QByteArray &body = "body")
{
    return "From: " + from + "\r\nTo: list@test.example\r\nSubject: Help\r\nMessage-ID: <" + id +
           ">\r\n\r\n" + body + "\r\n";
}

QStringList recipients(const std::vector<SentMail> &sent)
{
    QStringList all;
    for (const SentMail &m : sent)
        all += m.recipients;
    all.sort();
    return all;
}

class IntakeBounds : public EngineTest
{
protected:
    void SetUp() override
    {
        EngineTest::SetUp();
        settings->setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
        settings->setChecked(QStringLiteral("keepunknowns.Checked"), false);
        check = std::make_unique<qp::MailCheck>(*engine);
    }
    // One check against the responder's mailbox over `connections` connections.
    void checkAgainst(Pop3Responder &box, int connections = 1)
    {
        ScriptedServer server;
        box.script(server, connections);
        settings->setText(QStringLiteral("pop3portedit.Text"), QString::number(server.port()));
        check->checkmail();
        EXPECT_TRUE(server.failures().isEmpty()) << server.failures().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(server.finished());
    }
    int logCount(const QString &line) const
    {
        int n = 0;
        for (const QString &l : log->lines())
            n += l.section(QLatin1Char('|'), 1) == line;
        return n;
    }
    std::unique_ptr<qp::MailCheck> check;
};

} // namespace

// A server that gives one UIDL to three messages (or to a message that was
// received before): each is downloaded and answered, the repeat logged once.
TEST_F(IntakeBounds, RepeatedUidlsAreAnsweredEachNoneDeletedUnread)
{
    Pop3Responder box;
    box.messages = {{"SAME", help("a@test.example", "a1@test")},
                    {"SAME", help("b@test.example", "b1@test")},
                    {"SAME", help("c@test.example", "c1@test")}};
    checkAgainst(box);
    EXPECT_TRUE(box.messages.isEmpty());
    EXPECT_EQ(box.retrieved, (QList<int>{1, 2, 3}));
    EXPECT_EQ(recipients(sent), (QStringList{"a@test.example", "b@test.example", "c@test.example"}));
    EXPECT_EQ(logCount(QStringLiteral("POP: ") + qp::enginetext::repeatedUidls(3)), 1);

    // The next check: the UIDL known already, a new message under it.
    box.messages = {{"SAME", help("d@test.example", "d1@test")}};
    checkAgainst(box);
    EXPECT_TRUE(box.messages.isEmpty());
    EXPECT_EQ(recipients(sent),
              (QStringList{"a@test.example", "b@test.example", "c@test.example", "d@test.example"}));
}

// A header block that starts with a line that is no header: the line is
// skipped as one in the middle is, and the message answered. Without any
// sender that can be answered the message is kept as unknown mail (whatever
// "keep unknown mail" says), never deleted unread.
TEST_F(IntakeBounds, BadFirstHeaderLinesAreSkippedAndSenderlessMailKept)
{
    const QByteArray tooLong = QByteArray(300, 'x') + "@test.example";
    const struct {
        const char *name;
        QByteArray raw;
        const char *answered; // nullptr: kept as unknown mail
        const char *why;
    } cases[] = {
        {"bad first line", "X Bad Header: v\r\n" + help("a@test.example", "x1@test"), "a@test.example",
         nullptr},
        {"control byte before Received", "\x01Received: from x by y\r\n" + help("b@test.example", "x2@test"),
         "b@test.example", nullptr},
        {"continuation first", "  folded nothing\r\n" + help("c@test.example", "x3@test"), "c@test.example",
         nullptr},
        {"mbox From line",
         "From c@test.example Mon Dec 14 10:00:00 2026\r\n" + help("d@test.example", "x4@test"),
         "d@test.example", nullptr},
        {"bad line in the middle",
         "From: e@test.example\r\nX Bad Header: v\r\nSubject: Help\r\nMessage-ID: <x5@test>\r\n\r\nb\r\n",
         "e@test.example", nullptr},
        {"no header at all", "just some text\r\nand more\r\n\r\nbody\r\n", nullptr,
         "no sender address could be read"},
        {"no From", "Subject: Help\r\nMessage-ID: <x6@test>\r\n\r\nbody\r\n", nullptr,
         "no sender address could be read"},
        {"sender too long", help(tooLong, "x7@test"), nullptr, "sender address too long"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const size_t sentBefore = sent.size();
        const int keptBefore = dm->email().recordCount();
        Pop3Responder box;
        box.messages = {{"u1", c.raw}};
        checkAgainst(box);
        EXPECT_TRUE(box.messages.isEmpty());
        if (c.answered) {
            ASSERT_EQ(sent.size(), sentBefore + 1);
            EXPECT_EQ(sent.back().recipients, QStringList{QString::fromLatin1(c.answered)});
            EXPECT_EQ(dm->email().recordCount(), keptBefore);
        } else {
            EXPECT_EQ(sent.size(), sentBefore);
            EXPECT_EQ(dm->email().recordCount(), keptBefore + 1);
            EXPECT_TRUE(logHas(QStringLiteral("POP: ") +
                               qp::enginetext::keptWithoutSender(1, QString::fromLatin1(c.why))));
        }
        EXPECT_EQ(dm->incoming().recordCount(), 0);
    }
}

// Messages too large: announced so, larger than announced (by more than the
// margin) but read to their end, or sent on and on (the connection is cut and
// made again, the message skipped there). Each stays on the server with a log
// line; the others are answered once each.
TEST_F(IntakeBounds, MessagesTooLargeStayOnTheServerAndTheCheckGoesOn)
{
    settings->extra().setNumber(qp::ExtraSettings::MaxMessageMegabytes, 1);
    QByteArray longBody;
    for (int i = 0; i < 3000; ++i)
        longBody += QByteArray(98, 'x') + "\r\n"; // 300 KB
    const QByteArray big = help("big@test.example", "big@test", longBody);
    QByteArray endless = "+OK\r\n" + big;
    while (endless.size() < 3 * 1000 * 1000)
        endless += longBody;
    const struct {
        const char *name;
        Pop3Responder::Message middle;
        int connections;
        const char *why;
    } cases[] = {
        {"announced above the maximum",
         {"u2", big, 2 * 1000 * 1000},
         1,
         "its announced size of 2000000 bytes is above the largest message taken (1000000 bytes)"},
        {"larger than announced",
         {"u2", big, 120},
         1,
         "message 2 is larger than the 120 bytes the server announced"},
        {"endless", {"u2", big, 120, endless, true}, 2, "message 2 is larger than 1000000 bytes"},
    };
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        sent.clear();
        Pop3Responder box;
        const QByteArray first = help("a@test.example", "first-" + QByteArray::number(round) + "@test");
        const QByteArray last = help("c@test.example", "last-" + QByteArray::number(round) + "@test");
        box.messages = {{"u1", first}, c.middle, {"u3", last}};
        checkAgainst(box, c.connections);
        ASSERT_EQ(box.messages.size(), 1);
        EXPECT_EQ(box.messages[0].uid, QByteArray("u2"));
        EXPECT_EQ(recipients(sent), (QStringList{"a@test.example", "c@test.example"}));
        EXPECT_TRUE(
            logHas(QStringLiteral("POP: ") + qp::enginetext::tooLarge(2, QString::fromLatin1(c.why))));
        EXPECT_FALSE(check->lastCheckFailed());
    }
}

// Listings and lines that do not end end the exchange with an error: nothing
// is taken or deleted, and the check is marked failed.
TEST_F(IntakeBounds, EndlessListingsAndLinesEndTheExchange)
{
    QByteArray listing = "+OK\r\n";
    for (int i = 0; i < 1500; ++i)
        listing += "1 SAME\r\n";
    const struct {
        const char *name;
        QByteArray uidlAnswer;
        const char *error;
    } cases[] = {
        {"endless listing", listing, "The server's UIDL listing does not end (more than 1002 lines)."},
        {"endless line", "+OK " + QByteArray(1 << 20, 'z'), "The server sent a line that is too long."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server;
        server.send("+OK ready").expect("CAPA").send("-ERR Unknown command.");
        server.expectPrefix("USER ").send("+OK").expectPrefix("PASS ").send("+OK");
        server.expect("STAT").send("+OK 2 200").expect("UIDL").sendRaw(c.uidlAnswer);
        settings->setText(QStringLiteral("pop3portedit.Text"), QString::number(server.port()));
        check->checkmail();
        EXPECT_TRUE(check->lastCheckFailed());
        EXPECT_TRUE(logHas(QStringLiteral("POP: ERROR: ") + QString::fromLatin1(c.error)));
        EXPECT_FALSE(server.received().contains("DELE 1"));
        EXPECT_FALSE(server.received().contains("RETR 1"));
    }
}

// A check takes at most "maxmessagespercheck" messages; the next takes the rest.
TEST_F(IntakeBounds, MoreMessagesThanACheckTakesWaitForTheNext)
{
    settings->extra().setNumber(qp::ExtraSettings::MaxMessagesPerCheck, 2);
    Pop3Responder box;
    box.messages = {{"u1", help("a@test.example", "m1@test")},
                    {"u2", help("b@test.example", "m2@test")},
                    {"u3", help("c@test.example", "m3@test")}};
    checkAgainst(box);
    EXPECT_EQ(box.messages.size(), 1);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_TRUE(logHas(QStringLiteral("POP: ") + qp::enginetext::moreThanTakenPerCheck(3, 2)));
    checkAgainst(box);
    EXPECT_TRUE(box.messages.isEmpty());
    EXPECT_EQ(recipients(sent), (QStringList{"a@test.example", "b@test.example", "c@test.example"}));
}

} // namespace qptest

namespace qptest
{

// More text than a message may bring (its lines would take several times its
// size in memory): left on the server with a log line, the next one answered.
TEST_F(IntakeBounds, MessageWithTooMuchTextStaysOnTheServer)
{
    QByteArray text;
    const QByteArray line = QByteArray(98, 't') + "\r\n";
    while (text.size() <= qp::MaxBodyTextBytes)
        text += line;
    Pop3Responder box;
    box.messages = {{"u1", help("long@test.example", "long@test", text)},
                    {"u2", help("b@test.example", "after-long@test")}};
    checkAgainst(box);
    ASSERT_EQ(box.messages.size(), 1);
    EXPECT_EQ(box.messages[0].uid, QByteArray("u1"));
    EXPECT_EQ(recipients(sent), QStringList{"b@test.example"});
    EXPECT_TRUE(logHas(QStringLiteral("POP: ") +
                       qp::enginetext::tooLarge(1, qp::enginetext::textTooLong(qp::MaxBodyTextBytes))));
}

} // namespace qptest
