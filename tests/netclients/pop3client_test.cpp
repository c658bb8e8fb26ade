// Pop3Client against the scripted server: the login and mailbox dialogue
// byte for byte, dot-unstuffing and line ends of RETR, negative answers, the
// masked password, a message of several megabytes, and the bounds on what a
// server may send.
#include "engine/mailerror.h"
#include "engine/pop3client.h"
#include "netclientstest.h"
#include "support/scriptedserver.h"

#include <gtest/gtest.h>

using qp::MailError;
using qp::Pop3Client;
using qp::Pop3Config;
using qptest::RecordingTrace;
using qptest::ScriptedServer;

namespace
{

Pop3Config configFor(const ScriptedServer &server)
{
    Pop3Config config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.userName = QStringLiteral("list@test.example");
    config.password = QStringLiteral("p4ss-word");
    config.readTimeoutMs = 10000; // a safety net only: every answer is scripted
    return config;
}

// A server that offers no STLS: the login goes on in plain text.
void login(ScriptedServer &server)
{
    server.send("+OK Dovecot ready.");
    server.expect("CAPA").send("+OK").send("TOP").send("UIDL").send("USER").send(".");
    server.expect("USER list@test.example").send("+OK");
    server.expect("PASS p4ss-word").send("+OK Logged in.");
}

std::string failuresOf(const ScriptedServer &server)
{
    return server.failures().join(QStringLiteral("\n")).toStdString();
}

} // namespace

TEST(Pop3Client, LoginStatRetrieveDeleteQuitDialogue)
{
    ScriptedServer server;
    login(server);
    server.expect("STAT").send("+OK 2 320");
    server.expect("RETR 1").sendRaw(
        "+OK 60 octets\r\nFrom: a@test.example\r\nSubject: dots\r\n\r\n..hidden\r\n...\r\nend\r\n.\r\n");
    server.expect("RETR 2").send("-ERR Message is deleted.");
    server.expect("DELE 1").send("+OK Marked to be deleted.");
    server.expect("DELE 2").send("+OK Marked to be deleted.");
    server.expect("QUIT").send("+OK Logging out, messages deleted.");

    RecordingTrace trace;
    Pop3Client client(&trace);
    client.connectToServer(configFor(server));
    EXPECT_TRUE(client.isConnected());
    EXPECT_EQ(client.checkMessages(), 2);
    EXPECT_EQ(client.retrieve(1),
              QByteArray("From: a@test.example\r\nSubject: dots\r\n\r\n.hidden\r\n..\r\nend\r\n"));
    const QByteArray missing = client.retrieve(2);
    EXPECT_TRUE(missing.isEmpty());
    client.deleteMessage(1);
    client.deleteMessage(2);
    client.quit();
    EXPECT_FALSE(client.isConnected());

    EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
    EXPECT_TRUE(server.finished());
    EXPECT_EQ(server.received(), (QList<QByteArray>{"CAPA", "USER list@test.example", "PASS p4ss-word",
                                                    "STAT", "RETR 1", "RETR 2", "DELE 1", "DELE 2", "QUIT"}));
    EXPECT_FALSE(trace.m_sent.contains("p4ss-word"));
    EXPECT_TRUE(trace.m_sent.contains("USER list@test.example\r\nPASS ****\r\nSTAT\r\n"));
    EXPECT_TRUE(trace.m_received.contains("..hidden\r\n"));
}

struct RetrCase {
    const char *name;
    QByteArray wire; // after the "+OK" line, up to and including the "." line
    QByteArray message;
};

class Pop3Retrieve : public ::testing::TestWithParam<RetrCase>
{
};

TEST_P(Pop3Retrieve, UndoesDotStuffingAndEndsLinesWithCrLf)
{
    const RetrCase &c = GetParam();
    ScriptedServer server;
    login(server);
    server.expect("RETR 1").sendRaw("+OK\r\n" + c.wire);
    server.expect("QUIT").send("+OK");
    Pop3Client client;
    client.connectToServer(configFor(server));
    EXPECT_EQ(client.retrieve(1), c.message);
    client.quit();
    EXPECT_TRUE(server.finished()) << failuresOf(server);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pop3Retrieve,
    ::testing::Values(RetrCase{"Empty", ".\r\n", ""}, RetrCase{"Plain", "a\r\nb\r\n.\r\n", "a\r\nb\r\n"},
                      RetrCase{"StuffedDots", "..\r\n...x\r\n. y\r\n.\r\n", ".\r\n..x\r\n y\r\n"},
                      RetrCase{"DotInsideLine", "a.\r\nb.c\r\n.\r\n", "a.\r\nb.c\r\n"},
                      RetrCase{"BareLineFeeds", "a\nb\n.\n", "a\r\nb\r\n"},
                      RetrCase{"EmptyLines", "\r\n\r\nx\r\n.\r\n", "\r\n\r\nx\r\n"}),
    [](const ::testing::TestParamInfo<RetrCase> &info) { return std::string(info.param.name); });

struct NegativeCase {
    const char *name;
    QByteArray failingLine; // the client's line answered with -ERR; empty: the greeting
};

class Pop3Negative : public ::testing::TestWithParam<NegativeCase>
{
};

// Every negative answer but RETR's ends the exchange with the server's text.
TEST_P(Pop3Negative, ThrowsTheServersAnswer)
{
    const NegativeCase &c = GetParam();
    const QByteArray refusal = "-ERR [AUTH] Authentication failed.";
    const QList<QByteArray> lines{"USER list@test.example", "PASS p4ss-word", "STAT", "DELE 1"};
    const QList<QByteArray> answers{"+OK", "+OK Logged in.", "+OK 1 10", "+OK"};
    ScriptedServer server;
    if (c.failingLine.isEmpty()) {
        server.send(refusal);
    } else {
        // A server that knows no CAPA offers no STLS either.
        server.send("+OK ready").expect("CAPA").send("-ERR Unknown command.");
        for (qsizetype i = 0; i < lines.size(); ++i) {
            server.expect(lines[i]);
            if (lines[i] == c.failingLine) {
                server.send(refusal);
                break;
            }
            server.send(answers[i]);
        }
    }
    server.expect("QUIT").send("+OK");

    Pop3Client client;
    try {
        client.connectToServer(configFor(server));
        client.checkMessages();
        client.deleteMessage(1);
        FAIL() << "the exchange should have failed";
    } catch (const MailError &error) {
        EXPECT_EQ(error.message(), QString::fromUtf8(refusal));
    }
    client.quit();
    EXPECT_TRUE(server.finished()) << failuresOf(server);
}

INSTANTIATE_TEST_SUITE_P(Cases, Pop3Negative,
                         ::testing::Values(NegativeCase{"Greeting", ""},
                                           NegativeCase{"User", "USER list@test.example"},
                                           NegativeCase{"Pass", "PASS p4ss-word"},
                                           NegativeCase{"Stat", "STAT"}, NegativeCase{"Dele", "DELE 1"}),
                         [](const ::testing::TestParamInfo<NegativeCase> &info) {
                             return std::string(info.param.name);
                         });

TEST(Pop3Client, MalformedStatAnswerThrows)
{
    ScriptedServer server;
    login(server);
    server.expect("STAT").send("+OK lots");
    server.expect("QUIT").send("+OK");
    Pop3Client client;
    client.connectToServer(configFor(server));
    EXPECT_THROW(client.checkMessages(), MailError);
    client.quit();
}

TEST(Pop3Client, ServerClosingDuringRetrieveThrows)
{
    ScriptedServer server;
    login(server);
    server.expect("RETR 1").sendRaw("+OK\r\nSubject: cut\r\npartial").close();
    Pop3Client client;
    client.connectToServer(configFor(server));
    EXPECT_THROW(client.retrieve(1), MailError);
    EXPECT_FALSE(client.isConnected());
    client.quit();
}

TEST(Pop3Client, LineBreakInCredentialsIsRefusedBeforeConnecting)
{
    ScriptedServer server;
    Pop3Config config = configFor(server);
    config.password = QStringLiteral("pw\r\nDELE 1");
    Pop3Client client;
    EXPECT_THROW(client.connectToServer(config), MailError);
    EXPECT_TRUE(server.received().isEmpty());
}

TEST(Pop3Client, ConnectionRefusedThrows)
{
    Pop3Config config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = qptest::closedPort();
    Pop3Client client;
    EXPECT_THROW(client.connectToServer(config), MailError);
    client.quit();
}

TEST(Pop3Client, TlsToAPlainServerThrows)
{
    ScriptedServer server;
    server.send("+OK plain POP3 here");
    Pop3Config config = configFor(server);
    config.tls = true;
    Pop3Client client;
    EXPECT_THROW(client.connectToServer(config), MailError);
    client.quit();
}

// Several megabytes, with stuffed dots here and there and one line longer than
// the socket's read buffer, arrive intact.
TEST(Pop3Client, RetrievesAMessageOfSeveralMegabytes)
{
    QByteArray message = "From: big@test.example\r\nSubject: big\r\n\r\n";
    QByteArray wire = message;
    const QByteArray line(74, 'x');
    int n = 0;
    while (message.size() < 5 * 1024 * 1024) {
        if (++n % 1000 == 0) {
            message += "." + line + "\r\n";
            wire += ".." + line + "\r\n";
        } else {
            message += line + "\r\n";
            wire += line + "\r\n";
        }
    }
    const QByteArray longLine = QByteArray(3 * 1024 * 1024 + 17, 'y') + "\r\n";
    message += longLine;
    wire += longLine + ".\r\n";

    ScriptedServer server;
    login(server);
    server.expect("RETR 1").sendRaw("+OK " + QByteArray::number(message.size()) + " octets\r\n" + wire);
    server.expect("QUIT").send("+OK");
    Pop3Client client;
    client.connectToServer(configFor(server));
    const QByteArray got = client.retrieve(1);
    EXPECT_EQ(got.size(), message.size());
    EXPECT_TRUE(got == message);
    client.quit();
    EXPECT_TRUE(server.finished()) << failuresOf(server);
}

// UIDL: each message's id by number; lines that are no "n uid" pair are
// passed over; a server without the command gives no ids at all.
TEST(Pop3Client, UniqueIdsFromUidlOrNoneWhenTheServerHasNoUidl)
{
    {
        ScriptedServer server;
        login(server);
        server.expect("UIDL").sendRaw("+OK\r\n1 whqtswO00WBw418f9t5JxYwZ\r\n2 QhdPYR:00WBw1Ph7x7\r\nbogus\r\n"
                                      "3 " +
                                      QByteArray(71, 'x') + "\r\n.\r\n");
        server.expect("QUIT").send("+OK");
        Pop3Client client;
        client.connectToServer(configFor(server));
        const QHash<int, QByteArray> ids = client.uniqueIds();
        EXPECT_EQ(ids.size(), 2);
        EXPECT_EQ(ids.value(1), QByteArray("whqtswO00WBw418f9t5JxYwZ"));
        EXPECT_EQ(ids.value(2), QByteArray("QhdPYR:00WBw1Ph7x7"));
        client.quit();
        EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
    }
    {
        ScriptedServer server;
        login(server);
        server.expect("UIDL").send("-ERR Unknown command.");
        server.expect("STAT").send("+OK 0 0");
        server.expect("QUIT").send("+OK");
        Pop3Client client;
        client.connectToServer(configFor(server));
        EXPECT_TRUE(client.uniqueIds().isEmpty());
        EXPECT_EQ(client.checkMessages(), 0); // the dialogue goes on
        client.quit();
        EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
    }
}

// What a server may send is bounded whatever it sends: a message beyond its
// announced size (by the margin) or beyond the largest taken, a listing that
// does not end, a line that does not end. Each case: what the server sends
// after the login, what the client is asked, and how it ends.
struct BoundCase {
    const char *name;
    QByteArray command; // the line the script expects
    QByteArray wire;    // the server's answer to it
    qint64 announced;   // for RETR; -1: unknown
    enum Outcome { TooLargeKept, TooLargeCut, Fails } outcome;
};

class Pop3Bounds : public ::testing::TestWithParam<BoundCase>
{
};

TEST_P(Pop3Bounds, EndsWithoutTakingInMoreThanTheBound)
{
    const BoundCase &c = GetParam();
    ScriptedServer server;
    login(server);
    server.expect("STAT").send("+OK 2 300");
    server.expect(c.command).sendRaw(c.wire);
    if (c.outcome == BoundCase::TooLargeKept)
        server.expect("RETR 2").send("-ERR no such message").expect("QUIT").send("+OK");
    Pop3Config config = configFor(server);
    config.maxMessageBytes = 256 * 1024;
    Pop3Client client;
    client.connectToServer(config);
    ASSERT_EQ(client.checkMessages(), 2);
    try {
        if (c.command.startsWith("RETR"))
            client.retrieve(1, c.announced);
        else if (c.command == "UIDL")
            client.uniqueIds();
        else
            client.sizes();
        FAIL() << "taken in whole";
    } catch (const qp::MessageTooLarge &e) {
        EXPECT_NE(c.outcome, BoundCase::Fails) << e.message().toStdString();
        EXPECT_EQ(e.connectionKept(), c.outcome == BoundCase::TooLargeKept);
        EXPECT_EQ(client.isConnected(), c.outcome == BoundCase::TooLargeKept);
        if (e.connectionKept()) {
            EXPECT_TRUE(client.retrieve(2).isEmpty()); // the dialogue goes on
        }
    } catch (const MailError &e) {
        EXPECT_EQ(c.outcome, BoundCase::Fails) << e.message().toStdString();
    }
    client.quit();
}

QByteArray lines(int count, const QByteArray &line)
{
    QByteArray out;
    for (int i = 0; i < count; ++i)
        out += line + "\r\n";
    return out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Pop3Bounds,
    ::testing::Values(
        // 120 bytes announced, 200 KiB sent: read to its end and dropped; the
        // connection goes on.
        BoundCase{"LargerThanAnnouncedWithinTheMaximum", "RETR 1",
                  "+OK\r\nSubject: a\r\n\r\n" + lines(2000, QByteArray(100, 'x')) + ".\r\n", 120,
                  BoundCase::TooLargeKept},
        // Beyond the largest message taken: the connection is cut.
        BoundCase{"LargerThanTheMaximumAnnouncedSmall", "RETR 1",
                  "+OK\r\nSubject: a\r\n\r\n" + lines(6000, QByteArray(100, 'x')) + ".\r\n", 120,
                  BoundCase::TooLargeCut},
        BoundCase{"LargerThanTheMaximumNothingAnnounced", "RETR 1",
                  "+OK\r\nSubject: a\r\n\r\n" + lines(6000, QByteArray(100, 'x')), -1,
                  BoundCase::TooLargeCut},
        BoundCase{"EndlessLineInAMessage", "RETR 1", "+OK\r\nSubject: a\r\n\r\n" + QByteArray(1 << 20, 'y'),
                  -1, BoundCase::TooLargeCut},
        BoundCase{"EndlessUidlListing", "UIDL", "+OK\r\n" + lines(1500, "1 same"), -1, BoundCase::Fails},
        BoundCase{"EndlessListListing", "LIST", "+OK\r\n" + lines(1500, "2 100"), -1, BoundCase::Fails},
        BoundCase{"EndlessLineInAListing", "LIST", "+OK\r\n1 " + QByteArray(1 << 20, '7'), -1,
                  BoundCase::Fails},
        // A line over the limit with its end: never taken for two lines.
        BoundCase{"LongStatusLineWithItsEnd", "LIST", "+OK " + QByteArray(100 * 1024, 'z') + "\r\n.\r\n", -1,
                  BoundCase::Fails},
        BoundCase{"EndlessStatusLine", "UIDL", "+OK " + QByteArray(1 << 20, 'z') + "\r\n", -1,
                  BoundCase::Fails}),
    [](const ::testing::TestParamInfo<BoundCase> &info) { return std::string(info.param.name); });

// The margin over the announced size: up to twice it, or it plus 64 KiB,
// whichever is more, is still taken.
TEST(Pop3Client, MessageSomewhatLargerThanAnnouncedIsTaken)
{
    const QByteArray message = "Subject: a\r\n\r\n" + lines(600, QByteArray(98, 'x'));
    ScriptedServer server;
    login(server);
    server.expect("RETR 1").sendRaw("+OK\r\n" + message + ".\r\n");
    server.expect("QUIT").send("+OK");
    Pop3Client client;
    client.connectToServer(configFor(server));
    EXPECT_EQ(client.retrieve(1, 1000), message); // 60 KB for 1 KB announced
    client.quit();
    EXPECT_TRUE(server.finished()) << failuresOf(server);
}

// Listings keep the entries of the first messages only, as many as a check
// takes; the further lines are read past.
TEST(Pop3Client, ListingsKeepTheFirstMessagesOnly)
{
    ScriptedServer server;
    login(server);
    server.expect("STAT").send("+OK 5 500");
    server.expect("UIDL").sendRaw("+OK\r\n1 a\r\n2 b\r\n3 c\r\n4 d\r\n5 e\r\n.\r\n");
    server.expect("LIST").sendRaw("+OK\r\n1 10\r\n2 20\r\n3 30\r\n4 40\r\n5 50\r\n.\r\n");
    server.expect("QUIT").send("+OK");
    Pop3Config config = configFor(server);
    config.maxMessages = 2;
    Pop3Client client;
    client.connectToServer(config);
    EXPECT_EQ(client.checkMessages(), 5);
    EXPECT_EQ(client.uniqueIds(), (QHash<int, QByteArray>{{1, "a"}, {2, "b"}}));
    EXPECT_EQ(client.sizes(), (QHash<int, qint64>{{1, 10}, {2, 20}}));
    client.quit();
    EXPECT_TRUE(server.finished()) << failuresOf(server);
}
