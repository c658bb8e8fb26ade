// SmtpClient against the scripted server: the exact command sequence, the
// EHLO/HELO and AUTH choices, dot-stuffing, refused commands, masking of the
// credentials in the trace, and connection failures.
#include "engine/mailerror.h"
#include "engine/mailsocket.h"
#include "engine/smtpclient.h"
#include "netclientstest.h"
#include "support/scriptedserver.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <optional>

using qp::MailError;
using qp::SmtpClient;
using qp::SmtpConfig;
using qptest::RecordingTrace;
using qptest::ScriptedServer;

namespace
{

// Held as bytes so that the script and the trace checks can derive the encoded login lines from
// the same two constants that configFor gives to the client.
const QByteArray userName = "list@test.example";
const QByteArray password = "s3cret-Pass";

// Asking for a login by default does no harm with servers that offer no AUTH: the client then
// sends without signing in, which many tests below rely on.
SmtpConfig configFor(const ScriptedServer &server, bool authLogin = true)
{
    SmtpConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.authLogin = authLogin;
    config.userName = QString::fromUtf8(userName);
    config.password = QString::fromUtf8(password);
    // Appears literally in the EHLO and HELO lines the scripts expect.
    config.heloName = QStringLiteral("My List");
    config.readTimeoutMs = 10000; // a safety net only: every reply is scripted
    return config;
}

// Greeting and EHLO with the given extension lines.
void greet(ScriptedServer &server, const QList<QByteArray> &extensions)
{
    // The greeting and EHLO are consumed by connectToServer; what a test scripts after this
    // belongs to sendMail or quit().
    server.send("220 scripted.test ESMTP").expect("EHLO My List");
    // Without extensions the reply is a single line and must use "250 " at once, because "250-"
    // would make the client wait for a continuation.
    if (extensions.isEmpty()) {
        server.send("250 scripted.test");
        return;
    }
    server.send("250-scripted.test");
    // Only the last line gets the space. With PIPELINING and 8BITMIME the client sees
    // "250-PIPELINING" and then "250 8BITMIME".
    for (qsizetype i = 0; i < extensions.size(); ++i)
        server.send((i + 1 < extensions.size() ? "250-" : "250 ") + extensions[i]);
}

// Must be scripted after RSET, the point at which sendMail signs in. User name and password travel
// as separate base64 lines, each after a 334 prompt.
void scriptAuth(ScriptedServer &server)
{
    server.expect("AUTH LOGIN").send("334 VXNlcm5hbWU6");
    server.expect(userName.toBase64()).send("334 UGFzc3dvcmQ6");
    server.expect(password.toBase64()).send("235 2.7.0 Authentication successful");
}

std::string failuresOf(const ScriptedServer &server)
{
    return server.failures().join(QStringLiteral("\n")).toStdString();
}

} // namespace

TEST(SmtpClient, SendsSixRecipientsInOrderWithAuthLoginAndDotStuffing)
{
    ScriptedServer server;
    // PLAIN is listed ahead of LOGIN, yet the script goes on with AUTH LOGIN: the client's
    // preference decides, not the server's order.
    greet(server, {"PIPELINING", "AUTH PLAIN LOGIN", "8BITMIME"});
    server.expect("RSET").send("250 2.0.0 Ok");
    scriptAuth(server);
    server.expect("MAIL FROM:<list@test.example>").send("250 2.1.0 Ok");
    // sendMail gets one flat list and knows nothing of To, Cc or Bcc. The order given here must be
    // the order of the RCPT commands.
    const QStringList recipients{"to1@test.example", "to2@test.example",  "to3@test.example",
                                 "cc1@test.example", "bcc1@test.example", "bcc2@test.example"};
    for (const QString &recipient : recipients)
        server.expect("RCPT TO:<" + recipient.toUtf8() + ">").send("250 2.1.5 Ok");
    server.expect("DATA").send("354 End data with <CR><LF>.<CR><LF>");
    server.expectData().send("250 2.0.0 Ok: queued as 1234");
    server.expect("QUIT").send("221 2.0.0 Bye");

    SmtpClient client;
    client.connectToServer(configFor(server));
    EXPECT_TRUE(client.isConnected());
    // The text uses bare line feeds, has two lines that begin with dots and lacks a final line
    // end, so one message exercises each step of the encoding.
    client.sendMail(QStringLiteral("list@test.example"), recipients,
                    "Subject: hello\n\nfirst\n.hidden\n..two\nlast");
    client.quit();
    EXPECT_FALSE(client.isConnected());

    EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
    EXPECT_TRUE(server.finished());
    // Comparing the complete list also catches any additional command. Lines beginning with a dot
    // gain one, so ".hidden" arrives as "..hidden" and "..two" as "...two", and "last" gets its
    // line end before the closing dot.
    const QList<QByteArray> expected{"EHLO My List",
                                     "RSET",
                                     "AUTH LOGIN",
                                     userName.toBase64(),
                                     password.toBase64(),
                                     "MAIL FROM:<list@test.example>",
                                     "RCPT TO:<to1@test.example>",
                                     "RCPT TO:<to2@test.example>",
                                     "RCPT TO:<to3@test.example>",
                                     "RCPT TO:<cc1@test.example>",
                                     "RCPT TO:<bcc1@test.example>",
                                     "RCPT TO:<bcc2@test.example>",
                                     "DATA",
                                     "Subject: hello",
                                     "",
                                     "first",
                                     "..hidden",
                                     "...two",
                                     "last",
                                     ".",
                                     "QUIT"};
    EXPECT_EQ(server.received(), expected);
}

// Separates what the user asked for from what should happen: the login takes place only when it is
// both wanted and possible with the mechanisms offered.
struct GreetingCase {
    const char *name;
    QList<QByteArray> ehloAnswer; // empty: EHLO refused
    // The setting given to the client; expectAuth says whether a login then has to appear on the
    // wire.
    bool authLogin;
    bool expectAuth;
    // Only looked at when expectAuth is true. It comes last with a default so that rows without
    // PLAIN can leave it out.
    bool plain = false; // the login goes with AUTH PLAIN (no LOGIN offered)
};

class SmtpGreeting : public ::testing::TestWithParam<GreetingCase>
{
};

TEST_P(SmtpGreeting, ChoosesHeloAndAuthFromTheServersAnswer)
{
    const GreetingCase &c = GetParam();
    ScriptedServer server;
    server.send("220 scripted.test ESMTP").expect("EHLO My List");
    // A refused EHLO is no failure yet: the client has to fall back to the older HELO, whose
    // answer carries no extensions.
    if (c.ehloAnswer.isEmpty()) {
        server.send("502 5.5.2 Error: command not recognized");
        server.expect("HELO My List").send("250 scripted.test");
    } else {
        for (const QByteArray &line : c.ehloAnswer)
            server.send(line);
    }
    server.expect("RSET").send("250 Ok");
    // The NUL separators are added as single characters, so no length is needed here as it would
    // be with one literal containing them.
    if (c.expectAuth && c.plain)
        server.expect("AUTH PLAIN " + ('\0' + userName + '\0' + password).toBase64()).send("235 2.7.0 Ok");
    else if (c.expectAuth)
        scriptAuth(server);
    server.expect("MAIL FROM:<list@test.example>").send("250 Ok");
    // Answered with 251 on purpose: the recipient must count as accepted for this reply as well,
    // otherwise DATA would not follow.
    server.expect("RCPT TO:<someone@test.example>").send("251 User not local; will forward");
    server.expect("DATA").send("354 go ahead");
    server.expectData().send("250 Ok");
    server.expect("QUIT").send("221 Bye");

    SmtpClient client;
    client.connectToServer(configFor(server, c.authLogin));
    client.sendMail(QStringLiteral("list@test.example"), {QStringLiteral("someone@test.example")},
                    "body\r\n");
    client.quit();

    EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
    EXPECT_TRUE(server.finished());
    // The text already ends in CRLF, so no blank line may appear between it and the closing dot.
    EXPECT_EQ(server.dataLines(), (QList<QByteArray>{"body", "."}));
}

// With a password login, a server lacking a usable mechanism doesn't stop the message; it goes out
// without AUTH. The HELO row comes to the same result since no mechanism list was ever seen, and
// the "AUTH=LOGIN" row must be understood like the form with a space.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpGreeting,
    ::testing::Values(
        GreetingCase{"LoginOffered", {"250-scripted.test", "250 AUTH LOGIN PLAIN"}, true, true},
        GreetingCase{
            "LoginNotOfferedUsesPlain", {"250-scripted.test", "250 AUTH PLAIN CRAM-MD5"}, true, true, true},
        GreetingCase{
            "NeitherLoginNorPlainSendsWithoutAuth", {"250-scripted.test", "250 AUTH CRAM-MD5"}, true, false},
        GreetingCase{"NoAuthExtension", {"250-scripted.test", "250 8BITMIME"}, true, false},
        GreetingCase{"LoginOfferedButNotChosen", {"250-scripted.test", "250 AUTH LOGIN"}, false, false},
        GreetingCase{"OldStyleAuthEquals", {"250-scripted.test", "250 AUTH=LOGIN"}, true, true},
        GreetingCase{"LowerCaseMechanism", {"250-scripted.test", "250 auth plain login"}, true, true},
        GreetingCase{"EhloRefusedFallsBackToHelo", {}, true, false}),
    [](const ::testing::TestParamInfo<GreetingCase> &info) { return std::string(info.param.name); });

// Describes a single refusal within an otherwise successful conversation, together with how
// sendMail must report it.
struct RefusalCase {
    const char *name;
    // Compared with the dialogue lines as whole text, so it has to match one exactly, including
    // base64 for the credentials. A value that matches nothing leaves the script without its
    // refusal.
    QByteArray failingCommand; // the command answered with refusal
    // One entry for each line of the reply, so that a multi-line refusal can be scripted.
    QList<QByteArray> refusal;
    QString expectedText;
    // What sendMail makes of it: a thrown MailError (the conversation broke
    // or the login failed), or a result that is permanent (5xx) or not.
    enum { Throws, Permanent, Temporary } outcome;
};

class SmtpRefusal : public ::testing::TestWithParam<RefusalCase>
{
};

// A refusal of the message is returned with the server's own words and its
// kind, the session is reset for a next message; a broken conversation or a
// refused login throws. quit() says goodbye either way.
TEST_P(SmtpRefusal, RefusalIsReportedWithTheServersReply)
{
    const RefusalCase &c = GetParam();
    // Runs in parallel with the list of positive answers below: entry i there answers entry i
    // here, so a step added to one needs its partner in the other.
    const QList<QByteArray> dialogue{"RSET",
                                     "AUTH LOGIN",
                                     userName.toBase64(),
                                     password.toBase64(),
                                     "MAIL FROM:<list@test.example>",
                                     "RCPT TO:<a@test.example>",
                                     "RCPT TO:<b@test.example>",
                                     "DATA"};
    const QList<QByteArray> positive{"250 Ok", "334 VXNlcm5hbWU6", "334 UGFzc3dvcmQ6", "235 Ok",
                                     "250 Ok", "250 Ok",           "250 Ok",           "354 go"};
    ScriptedServer server;
    greet(server, {"AUTH LOGIN"});
    // Scripts the steps up to and including the failing one and then stops. For the password row
    // that is RSET, AUTH LOGIN, the user name and the password answered with 535, with no MAIL
    // FROM after it.
    for (qsizetype i = 0; i < dialogue.size(); ++i) {
        server.expect(dialogue[i]);
        if (dialogue[i] == c.failingCommand) {
            for (const QByteArray &line : c.refusal)
                server.send(line);
            break;
        }
        server.send(positive[i]);
    }
    // A refusal that is returned leaves the session usable, so the client resets it for the next
    // message. After a thrown error it does not, and QUIT comes next.
    if (c.outcome != RefusalCase::Throws)
        server.expect("RSET").send("250 Ok");
    server.expect("QUIT").send("221 Bye");

    SmtpClient client;
    client.connectToServer(configFor(server));
    try {
        const qp::SendResult r =
            client.sendMail(QStringLiteral("list@test.example"),
                            {QStringLiteral("a@test.example"), QStringLiteral("b@test.example")}, "x\r\n");
        // Getting here means that sendMail returned; for a row that should have thrown this check
        // reports it.
        EXPECT_NE(c.outcome, RefusalCase::Throws) << "the send should have thrown";
        EXPECT_EQ(r.error, c.expectedText);
        EXPECT_EQ(r.permanentFailure(), c.outcome == RefusalCase::Permanent);
        EXPECT_EQ(r.temporaryFailure(), c.outcome == RefusalCase::Temporary);
        // Holds for the DATA row too: both recipients had been answered with 250, but nobody
        // counts as accepted once the message itself is refused.
        EXPECT_TRUE(r.accepted.isEmpty());
    } catch (const MailError &error) {
        EXPECT_EQ(c.outcome, RefusalCase::Throws);
        EXPECT_EQ(error.message(), c.expectedText);
    }
    client.quit();
    EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
    EXPECT_TRUE(server.finished());
}

// The MultiLineReply row shows how lines are joined: by a space, each keeping its own code. In the
// Rset row a 4xx throws and isn't a temporary result, because it hits the session before the
// message has begun. The password row throws as well, since a failed login concerns more than this
// one message.
INSTANTIATE_TEST_SUITE_P(Cases, SmtpRefusal,
                         ::testing::Values(RefusalCase{"Sender",
                                                       "MAIL FROM:<list@test.example>",
                                                       {"553 5.7.1 Sender rejected"},
                                                       "553 5.7.1 Sender rejected",
                                                       RefusalCase::Permanent},
                                           RefusalCase{"SenderLater",
                                                       "MAIL FROM:<list@test.example>",
                                                       {"451 4.3.0 Try again later"},
                                                       "451 4.3.0 Try again later",
                                                       RefusalCase::Temporary},
                                           RefusalCase{"Password",
                                                       password.toBase64(),
                                                       {"535 5.7.8 Error: authentication failed"},
                                                       "535 5.7.8 Error: authentication failed",
                                                       RefusalCase::Throws},
                                           RefusalCase{"MultiLineReply",
                                                       "DATA",
                                                       {"554-5.5.1 Error:", "554 5.5.1 no valid recipients"},
                                                       "554-5.5.1 Error: 554 5.5.1 no valid recipients",
                                                       RefusalCase::Permanent},
                                           RefusalCase{"Rset",
                                                       "RSET",
                                                       {"421 4.3.2 Service shutting down"},
                                                       "421 4.3.2 Service shutting down",
                                                       RefusalCase::Throws}),
                         [](const ::testing::TestParamInfo<RefusalCase> &info) {
                             return std::string(info.param.name);
                         });

// Covers the mix of replies to two recipients; whether DATA follows depends on at least one of
// them being accepted.
struct RecipientCase {
    const char *name;
    // Any reply not starting with 250 is taken as a refusal by the expectations further down, so a
    // row using 251 would need a change there.
    QByteArray replyA, replyB; // to RCPT TO a and b
    bool sent;                 // DATA follows
    bool permanent;            // when not sent: a 5xx to every recipient
};

class SmtpRecipients : public ::testing::TestWithParam<RecipientCase>
{
};

// Recipients are refused one by one: the message goes to those accepted, and
// only when none is left does it fail, for good when every refusal was 5xx.
TEST_P(SmtpRecipients, RefusedRecipientsAreReportedOneByOne)
{
    const RecipientCase &c = GetParam();
    ScriptedServer server;
    greet(server, {});
    server.expect("RSET").send("250 Ok");
    server.expect("MAIL FROM:<list@test.example>").send("250 Ok");
    server.expect("RCPT TO:<a@test.example>").send(c.replyA);
    server.expect("RCPT TO:<b@test.example>").send(c.replyB);
    // With nobody left to send to, the client skips DATA and clears the started transaction with
    // RSET instead.
    if (c.sent) {
        server.expect("DATA").send("354 go");
        server.expectData().send("250 Ok");
    } else {
        server.expect("RSET").send("250 Ok");
    }
    server.expect("QUIT").send("221 Bye");

    SmtpClient client;
    client.connectToServer(configFor(server, false));
    const qp::SendResult r =
        client.sendMail(QStringLiteral("list@test.example"),
                        {QStringLiteral("a@test.example"), QStringLiteral("b@test.example")}, "x");
    client.quit();
    EXPECT_EQ(r.sent(), c.sent);
    EXPECT_EQ(r.permanentFailure(), !c.sent && c.permanent);
    QStringList refused;
    for (const qp::SmtpRefusal &f : r.refused) {
        refused << f.address;
        // The permanent flag has to follow the first digit of that recipient's own reply: a 5 is
        // final, and the 450 in the last row isn't.
        EXPECT_EQ(f.permanent, f.reply.startsWith(u'5'));
        // Picks the reply by the first letter of the address, which works because the two test
        // addresses begin with "a" and "b".
        EXPECT_EQ(f.reply, QString::fromUtf8(f.address.startsWith(u'a') ? c.replyA : c.replyB));
    }
    // Built in sending order, so the comparison below also checks that refusals are reported in
    // the order of the recipients.
    QStringList expectedRefused;
    if (!c.replyA.startsWith("250"))
        expectedRefused << QStringLiteral("a@test.example");
    if (!c.replyB.startsWith("250"))
        expectedRefused << QStringLiteral("b@test.example");
    EXPECT_EQ(refused, expectedRefused);
    // Stays empty even when every recipient was refused. A caller finds the reasons in the refused
    // list, while the error text is for refusals of the message as a whole.
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
    EXPECT_TRUE(server.finished());
}

// In the last row one reply is 450 and the other 550. A later attempt could still reach the first
// recipient, so the whole isn't a permanent failure. Only the middle row, with two 5xx replies, is
// one.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpRecipients,
    ::testing::Values(RecipientCase{"OneRefused", "250 Ok", "550 5.1.1 <b@test.example>: User unknown", true,
                                    false},
                      RecipientCase{"BothRefusedForGood", "554 5.7.1 Relay access denied",
                                    "550 5.1.1 User unknown", false, true},
                      RecipientCase{"OneOfTwoRefusalsMayPass", "450 4.2.0 Mailbox busy",
                                    "550 5.1.1 User unknown", false, false}),
    [](const ::testing::TestParamInfo<RecipientCase> &info) { return std::string(info.param.name); });

TEST(SmtpClient, RefusedMessageAfterDataIsPermanentWithTheReply)
{
    ScriptedServer server;
    greet(server, {});
    server.expect("RSET").send("250 Ok");
    server.expect("MAIL FROM:<list@test.example>").send("250 Ok");
    server.expect("RCPT TO:<a@test.example>").send("250 Ok");
    server.expect("DATA").send("354 go");
    // This refusal comes after the whole text has been transferred, which is a different reply
    // from the one to the DATA command itself. It must still end as a result with the server's
    // words, not as an exception.
    server.expectData().send("552 5.3.4 Message size exceeds fixed limit");
    // The session is reset after this refusal too, before the client says goodbye.
    server.expect("RSET").send("250 Ok");
    server.expect("QUIT").send("221 Bye");

    SmtpClient client;
    client.connectToServer(configFor(server));
    const qp::SendResult r =
        client.sendMail(QStringLiteral("list@test.example"), {QStringLiteral("a@test.example")}, "x");
    EXPECT_TRUE(r.permanentFailure());
    EXPECT_EQ(r.error, QStringLiteral("552 5.3.4 Message size exceeds fixed limit"));
    client.quit();
    EXPECT_TRUE(server.finished()) << failuresOf(server);
}

// With PIPELINING offered, MAIL, every RCPT and DATA leave in one flight (the
// script answers nothing before it has all of them), and each recipient keeps
// its own reply. The connection then carries a second message after RSET.
TEST(SmtpClient, PipelinedCommandsLeaveInOneFlightAndRecipientsKeepTheirReplies)
{
    ScriptedServer server;
    greet(server, {"PIPELINING", "8BITMIME"});
    server.expect("RSET").send("250 Ok");
    // No answer is queued between these expectations. A client that waited for the reply to MAIL
    // FROM would hang here until its read timeout.
    server.expect("MAIL FROM:<list@test.example>");
    server.expect("RCPT TO:<a@test.example>")
        .expect("RCPT TO:<b@test.example>")
        .expect("RCPT TO:<c@test.example>");
    server.expect("DATA");
    // The replies are matched purely by order: the first belongs to MAIL, the next three to a, b
    // and c, and the 354 below to DATA. Losing one would credit a recipient with its neighbour's
    // reply.
    server.send("250 Ok")
        .send("250 Ok")
        .send("550 5.1.1 <b@test.example>: User unknown")
        .send("451 4.2.0 Busy");
    server.send("354 go");
    server.expectData().send("250 Ok: queued");
    // Second message: its only recipient refused, DATA refused with it.
    server.expect("RSET").send("250 Ok");
    // DATA has already left when the refusal of the only recipient arrives, so the client can't
    // hold it back and must deal with the server's answer to it.
    server.expect("MAIL FROM:<list@test.example>").expect("RCPT TO:<d@test.example>").expect("DATA");
    server.send("250 Ok").send("550 5.1.1 User unknown").send("554 5.5.1 Error: no valid recipients");
    // Two RSETs follow one another in this script: this one clears the failed message, and the
    // next one opens the following sendMail.
    server.expect("RSET").send("250 Ok");
    // Third: the server starts the data although the sender was refused; the
    // lone "." ends it empty.
    server.expect("RSET").send("250 Ok");
    server.expect("MAIL FROM:<list@test.example>").expect("RCPT TO:<e@test.example>").expect("DATA");
    // Every reply differs in kind: the sender gets a 4xx, the recipient a 5xx as a consequence,
    // and DATA is accepted. Only the first states the real cause.
    server.send("451 4.3.0 Try later").send("503 5.5.1 Need MAIL").send("354 go");
    // Once the server has said 354 it is waiting for text, and a command sent now would be taken
    // as part of the message. Only the dot gets the conversation back in step.
    server.expect(".").send("554 5.5.1 No valid recipients");
    server.expect("RSET").send("250 Ok");
    server.expect("QUIT").send("221 Bye");

    SmtpConfig config = configFor(server, false);
    config.readTimeoutMs = 3000; // a client that waits for MAIL's answer first times out
    SmtpClient client;
    client.connectToServer(config);
    EXPECT_TRUE(client.pipelining());
    const qp::SendResult first =
        client.sendMail(QStringLiteral("list@test.example"),
                        {QStringLiteral("a@test.example"), QStringLiteral("b@test.example"),
                         QStringLiteral("c@test.example")},
                        "x");
    EXPECT_TRUE(first.sent());
    EXPECT_EQ(first.accepted, QStringList{QStringLiteral("a@test.example")});
    ASSERT_EQ(first.refused.size(), 2);
    EXPECT_EQ(first.refused[0].address, QStringLiteral("b@test.example"));
    // The 550 for b is final while the 451 for c below isn't, although both came back in the same
    // batch.
    EXPECT_TRUE(first.refused[0].permanent);
    EXPECT_EQ(first.refused[1].address, QStringLiteral("c@test.example"));
    EXPECT_FALSE(first.refused[1].permanent);

    const qp::SendResult second =
        client.sendMail(QStringLiteral("list@test.example"), {QStringLiteral("d@test.example")}, "y");
    // The verdict comes from the recipient's 550. The 554 to DATA only follows from having no
    // recipient left.
    EXPECT_TRUE(second.permanentFailure());
    ASSERT_EQ(second.refused.size(), 1);
    EXPECT_EQ(second.refused[0].reply, QStringLiteral("550 5.1.1 User unknown"));

    const qp::SendResult third =
        client.sendMail(QStringLiteral("list@test.example"), {QStringLiteral("e@test.example")}, "z");
    EXPECT_TRUE(third.temporaryFailure());
    // The sender's refusal decides: the result is temporary despite the later 503, and the
    // recipient isn't listed as refused since nothing was wrong with it.
    EXPECT_EQ(third.error, QStringLiteral("451 4.3.0 Try later"));
    EXPECT_TRUE(third.refused.isEmpty());
    // Counts the messages attempted on this connection, including the two that failed, not just
    // those the server took.
    EXPECT_EQ(client.messagesOnConnection(), 3);
    client.quit();
    EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
    EXPECT_TRUE(server.finished());
}

// A kept connection the server closed after the last message: the next
// message's RSET finds it gone and says so (SmtpConnectionLost, nothing of the
// message sent), while a reply to that RSET, such as a 4xx, is a plain failure.
TEST(SmtpClient, KeptConnectionClosedByTheServerIsReportedAtTheNextRset)
{
    // The same conversation ends in two ways, so the two kinds of failure at the second RSET stand
    // side by side.
    for (const bool closed : {true, false}) {
        SCOPED_TRACE(closed ? "closed" : "421");
        ScriptedServer server;
        greet(server, {});
        server.expect("RSET").send("250 Ok");
        server.expect("MAIL FROM:<list@test.example>").send("250 Ok");
        server.expect("RCPT TO:<a@test.example>").send("250 Ok");
        server.expect("DATA").send("354 go");
        server.expectData().send("250 Ok");
        // Closing right after the first message's final reply means that the client can't know of
        // it until it uses the connection again.
        if (closed)
            server.close();
        else
            server.expect("RSET").send("421 4.3.2 Service shutting down").expect("QUIT").send("221 Bye");
        SmtpClient client;
        client.connectToServer(configFor(server, false));
        EXPECT_TRUE(
            client.sendMail(QStringLiteral("list@test.example"), {QStringLiteral("a@test.example")}, "x")
                .sent());
        try {
            client.sendMail(QStringLiteral("list@test.example"), {QStringLiteral("b@test.example")}, "y");
            // FAIL leaves the test function at once, so the checks after the handlers are skipped
            // when the second message unexpectedly goes through.
            FAIL() << "the second message should have failed";
        } catch (const qp::SmtpConnectionLost &) {
            EXPECT_TRUE(closed);
        } catch (const MailError &error) {
            EXPECT_FALSE(closed);
            EXPECT_EQ(error.message(), QStringLiteral("421 4.3.2 Service shutting down"));
        }
        client.quit();
        EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
        EXPECT_TRUE(server.finished());
    }
}

TEST(SmtpClient, RefusedGreetingThrows)
{
    ScriptedServer server;
    // The server refuses in place of its greeting, so connectToServer has to fail before any EHLO.
    // The reply line itself becomes the error text.
    server.send("554 5.3.2 No SMTP service here").close();
    SmtpClient client;
    try {
        client.connectToServer(configFor(server));
        FAIL() << "the connection should have failed";
    } catch (const MailError &error) {
        EXPECT_EQ(error.message(), QStringLiteral("554 5.3.2 No SMTP service here"));
    }
    client.quit();
}

TEST(SmtpClient, HeloRefusedAfterEhloThrows)
{
    ScriptedServer server;
    // Any refusal of EHLO leads to HELO first; the connect only fails when that is refused as
    // well.
    server.send("220 scripted").expect("EHLO My List").send("500 what?");
    server.expect("HELO My List").send("501 Syntax: HELO hostname");
    // The connection is still open after the exception, so quit() has to say goodbye properly.
    server.expect("QUIT").send("221 Bye");
    SmtpClient client;
    EXPECT_THROW(client.connectToServer(configFor(server)), MailError);
    client.quit();
    EXPECT_TRUE(server.finished()) << failuresOf(server);
}

TEST(SmtpClient, ServerClosingMidDialogueThrowsAndQuitIsSafe)
{
    ScriptedServer server;
    greet(server, {});
    // The server takes the command and hangs up without a reply, so the client learns of the loss
    // while waiting for one.
    server.expect("RSET").close();
    SmtpClient client;
    client.connectToServer(configFor(server));
    EXPECT_THROW(
        client.sendMail(QStringLiteral("list@test.example"), {QStringLiteral("a@test.example")}, "x"),
        MailError);
    EXPECT_FALSE(client.isConnected());
    // Called twice to show that quit() can be repeated on a connection that is already gone, as
    // cleanup code may do.
    client.quit();
    client.quit();
}

TEST(SmtpClient, UnreadableReplyThrows)
{
    ScriptedServer server;
    // The line has no three-digit code, so it can't be classed as success or refusal, and the
    // connect has to give up.
    server.send("HELLO there").expect("QUIT").send("221 Bye");
    SmtpClient client;
    EXPECT_THROW(client.connectToServer(configFor(server)), MailError);
    client.quit();
}

// The parameter is the address itself as a plain string, so the cases need no struct.
class SmtpUnsafeAddress : public ::testing::TestWithParam<const char *>
{
};

// Addresses come from mail sent by anyone: one that could end the command
// line or the angle brackets must not reach the server at all.
TEST_P(SmtpUnsafeAddress, IsRefusedBeforeAnyCommand)
{
    ScriptedServer server;
    greet(server, {});
    server.expect("QUIT").send("221 Bye");
    SmtpClient client;
    client.connectToServer(configFor(server));
    const QString bad = QString::fromUtf8(GetParam());
    // As a recipient the bad address is reported in the result like a server's 5xx, so other
    // recipients of a message need not suffer from it.
    const qp::SendResult r = client.sendMail(QStringLiteral("list@test.example"), {bad}, "x");
    EXPECT_TRUE(r.permanentFailure());
    ASSERT_EQ(r.refused.size(), 1);
    EXPECT_EQ(r.refused[0].reply, QStringLiteral("Invalid e-mail address"));
    // As a sender it throws instead, since no part of the message could go out. The empty case is
    // replaced by an address with a line break, so emptiness is tested for recipients only.
    EXPECT_THROW(client.sendMail(bad.isEmpty() ? QStringLiteral("a\r\nb") : bad,
                                 {QStringLiteral("ok@test.example")}, "x"),
                 MailError);
    client.quit();
    // Not even RSET may have been sent by the two attempts: the addresses are checked before the
    // first command of a message.
    EXPECT_EQ(server.received(), (QList<QByteArray>{"EHLO My List", "QUIT"}));
}

// The rows try a full line end with a second command, a bare line feed, a bare carriage return,
// brackets on both sides and on either side alone, and an empty address. Each sort of line break
// has its own row because servers differ in which ones they take as the end of a line.
INSTANTIATE_TEST_SUITE_P(Cases, SmtpUnsafeAddress,
                         ::testing::Values("a@test.example>\r\nRCPT TO:<evil@elsewhere.example",
                                           "a@test.example\nDATA", "a@test.example\rRSET", "<a@test.example>",
                                           "a@test.example>", "<a@test.example", ""));

TEST(SmtpClient, NoRecipientsIsRefused)
{
    ScriptedServer server;
    greet(server, {});
    SmtpClient client;
    client.connectToServer(configFor(server));
    // An empty list is an error by the caller and not an answer about a recipient, so it throws
    // where the single bad address above gave a result.
    EXPECT_THROW(client.sendMail(QStringLiteral("list@test.example"), {}, "x"), MailError);
}

TEST(SmtpClient, TraceMasksBothLoginLines)
{
    ScriptedServer server;
    greet(server, {"AUTH LOGIN"});
    server.expect("RSET").send("250 Ok");
    scriptAuth(server);
    server.expect("MAIL FROM:<list@test.example>").send("250 Ok");
    server.expect("RCPT TO:<a@test.example>").send("250 Ok");
    server.expect("DATA").send("354 go");
    server.expectData().send("250 Ok");
    server.expect("QUIT").send("221 Bye");

    RecordingTrace trace;
    QStringList statusTexts;
    // The status callback collects separately from the trace, so the two can be compared at the
    // end.
    SmtpClient client(&trace, [&](const QString &text) { statusTexts << text; });
    client.connectToServer(configFor(server));
    client.sendMail(QStringLiteral("list@test.example"), {QStringLiteral("a@test.example")}, "hi");
    client.quit();
    ASSERT_TRUE(server.finished()) << failuresOf(server);

    // The plain user name is left out on purpose: it is also the sender address and appears
    // legitimately in MAIL FROM.
    for (const QByteArray &secret : {password, password.toBase64(), userName.toBase64()})
        EXPECT_FALSE(trace.m_sent.contains(secret)) << secret.toStdString();
    // The surrounding commands have to stay readable, with just the two credential lines replaced,
    // so the trace still shows where in the conversation the login took place.
    EXPECT_TRUE(trace.m_sent.contains("AUTH LOGIN\r\n****\r\n****\r\nMAIL FROM:<list@test.example>\r\n"));
    EXPECT_TRUE(trace.m_received.startsWith("220 scripted.test ESMTP\r\n"));
    EXPECT_TRUE(trace.m_sent.contains("hi\r\n.\r\n"));
    // Both channels must report the same texts in the same order; the next checks then need to
    // look at only one of them.
    EXPECT_EQ(statusTexts, trace.m_status);
    EXPECT_TRUE(statusTexts.contains(QStringLiteral("Connected.")));
    EXPECT_EQ(statusTexts.last(), QStringLiteral("Disconnected."));
}

TEST(SmtpClient, ConnectionRefusedThrows)
{
    SmtpConfig config;
    config.host = QStringLiteral("127.0.0.1");
    // Nothing listens on this port, so the attempt fails at the connection itself, before any SMTP
    // is spoken.
    config.port = qptest::closedPort();
    SmtpClient client;
    try {
        client.connectToServer(config);
        FAIL() << "the connection should have failed";
    } catch (const MailError &error) {
        // Only the word "refused" is looked for, in any case, so the test doesn't depend on the
        // rest of the wording.
        EXPECT_TRUE(error.message().contains(QStringLiteral("refused"), Qt::CaseInsensitive))
            << error.message().toStdString();
    }
    EXPECT_FALSE(client.isConnected());
    client.quit();
}

TEST(SmtpClient, TlsToAPlainServerThrows)
{
    ScriptedServer server;
    // The server speaks plain text first, where a client using TLS from the start expects a
    // handshake, so the greeting can't be understood as one.
    server.send("220 plain.test ESMTP");
    SmtpConfig config = configFor(server);
    config.tls = true;
    SmtpClient client;
    try {
        client.connectToServer(config);
        FAIL() << "the TLS handshake should have failed";
    } catch (const MailError &error) {
        // Checks only that there is a text to show to the user, not what it says.
        EXPECT_FALSE(error.message().isEmpty());
    }
    EXPECT_FALSE(client.isConnected());
    client.quit();
}

TEST(SmtpClient, EncodeDataNormalisesLineEndsAndStuffsDots)
{
    // An empty message still needs the closing dot, and no blank line is put before it.
    EXPECT_EQ(SmtpClient::encodeData(""), QByteArray(".\r\n"));
    EXPECT_EQ(SmtpClient::encodeData("a\r\n"), QByteArray("a\r\n.\r\n"));
    // A lone carriage return and a lone line feed each count as a line end and become CRLF, and a
    // missing final one is added: two breaks in the input make three lines.
    EXPECT_EQ(SmtpClient::encodeData("a\rb\nc"), QByteArray("a\r\nb\r\nc\r\n.\r\n"));
    // Only a dot at the start of a line is doubled. The first line, a dot alone, would otherwise
    // end the message early, and the trailing dot in "x." stays as it is.
    EXPECT_EQ(SmtpClient::encodeData(".\n.x\r\nx.\n"), QByteArray("..\r\n..x\r\nx.\r\n.\r\n"));
    // Blank lines at the end belong to the message and aren't collapsed.
    EXPECT_EQ(SmtpClient::encodeData("\r\n\r\n"), QByteArray("\r\n\r\n.\r\n"));
}

// Events handled while a client waits may end that client (the window closes,
// an abort arrives): the wait must fail cleanly, never touch freed memory.
TEST(MailSocket, QuitFromAnEventDuringAWaitEndsTheWait)
{
    // Calls quit() from an event handled while the client waits for the EHLO
    // answer that never comes.
    struct QuitAfterEhlo : RecordingTrace {
        // The trace has to exist before the client, whose constructor takes it, so this link is
        // filled in afterwards and before connectToServer makes the first call to sent().
        SmtpClient *client = nullptr;
        void sent(const QByteArray &data) override
        {
            // A timer of zero defers the call until events are handled, which happens inside the
            // client's wait for the reply. Calling quit() right here would run it in the middle of
            // sending instead.
            if (data.startsWith("EHLO"))
                QTimer::singleShot(0, [this] { client->quit(); });
        }
    } trace;
    ScriptedServer server;
    server.send("220 scripted").expect("EHLO My List");
    SmtpClient client(&trace);
    trace.client = &client;
    // The exception has to come out of the interrupted wait: the EHLO answer is never scripted, so
    // the only way on is the quit() from the timer.
    EXPECT_THROW(client.connectToServer(configFor(server)), MailError);
    EXPECT_FALSE(client.isConnected());
    EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
}

TEST(MailSocket, DestroyedDuringItsOwnWaitThrowsInsteadOfCrashing)
{
    ScriptedServer server;
    server.send("220 first line");
    // An optional lets the test destroy the socket at a chosen moment while the variable holding
    // it stays valid.
    std::optional<qp::MailSocket> socket(std::in_place);
    socket->connectToHost(QStringLiteral("127.0.0.1"), server.port(), false, {}, 10000);
    EXPECT_EQ(socket->readLine(10000), QByteArray("220 first line"));
    // The server sends just one line, so the second readLine has to wait, and the timer fires
    // inside that wait and destroys the object whose method is still running.
    QTimer::singleShot(0, [&] { socket.reset(); });
    EXPECT_THROW(socket->readLine(10000), MailError);
    // Confirms that the exception came with the socket really destroyed during the wait.
    EXPECT_FALSE(socket.has_value());
}

TEST(MailSocket, NestedWaitOnTheSameSocketIsRefused)
{
    ScriptedServer server;
    server.send("220 first line");
    qp::MailSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), server.port(), false, {}, 10000);
    EXPECT_EQ(socket.readLine(10000), QByteArray("220 first line"));
    bool innerRefused = false;
    QTimer::singleShot(0, [&] {
        // Runs inside the outer wait. A second wait on the same socket would compete for the same
        // incoming line, so it must be refused at once.
        try {
            socket.readLine(10000);
        } catch (const MailError &) {
            innerRefused = true;
        }
        // Ends the outer wait, which would otherwise go on until its timeout of 10 seconds because
        // the server has nothing more to send.
        socket.close();
    });
    EXPECT_THROW(socket.readLine(10000), MailError);
    // Needed because the outer exception alone proves nothing about the inner call: closing the
    // socket is enough to cause it.
    EXPECT_TRUE(innerRefused);
}

// International addresses on the envelope: the domain always in ACE form,
// the local part as written; a non-ASCII local part only with SMTPUTF8 (and
// then MAIL FROM says so), otherwise refused before anything is sent for it.
struct EnvelopeCase {
    const char *name;
    bool smtpUtf8;
    const char *recipient;
    const char *rcptLine; // nullptr: refused by the client, never sent
    // Depends on the recipient as well as the server: SMTPUTF8 is added only if an address that is
    // really sent needs it.
    const char *mailFromLine;
};

class SmtpEnvelope : public ::testing::TestWithParam<EnvelopeCase>
{
};

TEST_P(SmtpEnvelope, DomainGoesInAceFormAndUtf8LocalPartOnlyWithSmtpUtf8)
{
    const EnvelopeCase &c = GetParam();
    ScriptedServer server;
    greet(server, c.smtpUtf8 ? QList<QByteArray>{"8BITMIME", "SMTPUTF8"} : QList<QByteArray>{"8BITMIME"});
    server.expect("RSET").send("250 2.0.0 Ok");
    server.expect(c.mailFromLine).send("250 2.1.0 Ok");
    // A second, ordinary recipient is always accepted, so the message goes out even in the row
    // where the other one is refused, and DATA can be scripted for each case.
    server.expect("RCPT TO:<ok@test.example>").send("250 2.1.5 Ok");
    // Without a line here the next expected command is DATA, so an attempt to send the address
    // anyway would be a mismatch.
    if (c.rcptLine)
        server.expect(c.rcptLine).send("250 2.1.5 Ok");
    server.expect("DATA").send("354 go ahead");
    server.expectData().send("250 2.0.0 Ok: queued");
    server.expect("QUIT").send("221 Bye");

    SmtpClient client;
    client.connectToServer(configFor(server, false));
    const QString recipient = QString::fromUtf8(c.recipient);
    const qp::SendResult result =
        client.sendMail(QStringLiteral("list@test.example"), {QStringLiteral("ok@test.example"), recipient},
                        "Subject: x\n\nbody");
    client.quit();

    EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
    EXPECT_TRUE(server.finished());
    EXPECT_TRUE(result.sent());
    if (c.rcptLine) {
        EXPECT_TRUE(result.accepted.contains(recipient)) << "accepted under the address as stored";
        EXPECT_TRUE(result.refused.isEmpty());
    } else {
        // The refusal is made by the client itself but reported in the same form as a server's,
        // marked permanent and with a text that names the missing extension.
        ASSERT_EQ(result.refused.size(), 1);
        EXPECT_EQ(result.refused[0].address, recipient);
        EXPECT_TRUE(result.refused[0].permanent);
        EXPECT_TRUE(result.refused[0].reply.contains(QLatin1String("SMTPUTF8")))
            << result.refused[0].reply.toStdString();
    }
}

// The domain "bücher.example" has to become "xn--bcher-kva.example" with or without SMTPUTF8,
// while a domain in that form already, or in mixed case like "Example.ORG", passes unchanged. In
// the last row the server offers SMTPUTF8, but after that conversion the whole address is ASCII,
// so MAIL FROM stays without the parameter.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmtpEnvelope,
    ::testing::Values(EnvelopeCase{"UnicodeDomain", false, "joerg@bücher.example",
                                   "RCPT TO:<joerg@xn--bcher-kva.example>", "MAIL FROM:<list@test.example>"},
                      EnvelopeCase{"AceDomain", false, "joerg@xn--bcher-kva.example",
                                   "RCPT TO:<joerg@xn--bcher-kva.example>", "MAIL FROM:<list@test.example>"},
                      EnvelopeCase{"PlainDomainUnchanged", false, "Ann@Example.ORG",
                                   "RCPT TO:<Ann@Example.ORG>", "MAIL FROM:<list@test.example>"},
                      EnvelopeCase{"Utf8LocalPartWithSmtpUtf8", true, "jörg@bücher.example",
                                   "RCPT TO:<jörg@xn--bcher-kva.example>",
                                   "MAIL FROM:<list@test.example> SMTPUTF8"},
                      EnvelopeCase{"Utf8LocalPartWithoutSmtpUtf8", false, "jörg@bücher.example", nullptr,
                                   "MAIL FROM:<list@test.example>"},
                      EnvelopeCase{"AsciiWithSmtpUtf8NeedsNoParameter", true, "joerg@bücher.example",
                                   "RCPT TO:<joerg@xn--bcher-kva.example>", "MAIL FROM:<list@test.example>"}),
    [](const ::testing::TestParamInfo<EnvelopeCase> &info) { return std::string(info.param.name); });
