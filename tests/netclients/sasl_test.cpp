// Signing in with a token (XOAUTH2, OAUTHBEARER) and with AUTH PLAIN, against
// the scripted server, byte for byte: the initial responses, the mechanism
// each protocol picks from what the server offers, the answer to a refused
// token's error challenge and the one renewed try (on the same connection or
// a new one), POP3's 255-octet rule, a token source that fails, and the
// masking of every credential in the trace.
#include "engine/mailerror.h"
#include "engine/pop3client.h"
#include "engine/sasl.h"
#include "engine/smtpclient.h"
#include "netclientstest.h"
#include "support/scriptedserver.h"

#include <gtest/gtest.h>

using qp::MailError;
using qp::Pop3Client;
using qp::Pop3Config;
using qp::SignInKind;
using qp::SmtpClient;
using qp::SmtpConfig;
using qptest::RecordingTrace;
using qptest::ScriptedServer;

namespace
{

// The helpers below repeat this address literally in the credentials and MAIL FROM lines they
// expect, and the PLAIN test counts its 17 characters into an explicit length. Changing it here
// alone breaks those comparisons.
const QString user = QStringLiteral("list@test.example");

// Hands out "tok-1", "tok-2", ... and remembers each renew flag it was asked with.
struct Tokens {
    // Also serves as the counter that picks the next token, so its size is the number of times the
    // client asked.
    QList<bool> asked;
    // A request beyond the end of this list gives an empty token, because value() returns a
    // default-made element for an index out of range.
    QList<QByteArray> tokens{"tok-1", "tok-2", "tok-3"};
    // The returned function holds a pointer to this object, so a Tokens must outlive every client
    // that may still ask for a token. The tests declare it before the client, which is therefore
    // destroyed first.
    qp::TokenSource source()
    {
        return [this](bool renew) {
            asked << renew;
            // The request was appended above, so the first call has size 1 and takes index 0,
            // "tok-1", and the second takes "tok-2". The renew flag is recorded but doesn't
            // influence which token comes out.
            return tokens.value(asked.size() - 1);
        };
    }
};

// Spelled out by hand instead of calling qp::sasl, so a mistake in the engine's builder can't also
// slip into the expected bytes. The host must match the one in the configs, and the port comes
// from the running server.
QByteArray oauthBearer(const QByteArray &token, quint16 port)
{
    // An octal escape takes up to three octal digits, so "\1host" is the byte 1 followed by
    // "host". A text starting with a digit from 0 to 7 right after the escape would be swallowed
    // into it.
    return ("n,a=list@test.example,\1host=127.0.0.1\1port=" + QByteArray::number(port) + "\1auth=Bearer " +
            token + "\1\1")
        .toBase64();
}

// Unlike the OAUTHBEARER form this carries neither host nor port, so the same expected text fits
// whichever port the server listens on.
QByteArray xoauth2(const QByteArray &token)
{
    return ("user=list@test.example\1auth=Bearer " + token + "\1\1").toBase64();
}

// Any name other than OAUTHBEARER gets the XOAUTH2 form, so a further mechanism needs its own
// branch here or the scripts will expect the wrong bytes.
QByteArray initial(const QByteArray &mechanism, const QByteArray &token, quint16 port)
{
    return mechanism == "OAUTHBEARER" ? oauthBearer(token, port) : xoauth2(token);
}

// Kept as plain JSON; the tests encode it in base64 where a server would send it. Its values
// reappear in the expected notes and error texts, which list the scope before the schemes although
// the JSON has them the other way round.
const QByteArray errorJson =
    QByteArray(R"({"status":"401","schemes":"bearer","scope":"https://mail.test/"})");

// The config's token callback refers to the caller's Tokens, so that object has to stay alive as
// long as the config or a client using it.
Pop3Config pop3For(const ScriptedServer &server, Tokens &tokens)
{
    Pop3Config config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.userName = user;
    config.signIn = SignInKind::OAuth2;
    config.accessToken = tokens.source();
    config.readTimeoutMs = 10000; // a safety net only: every answer is scripted
    return config;
}

SmtpConfig smtpFor(const ScriptedServer &server, Tokens &tokens)
{
    SmtpConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.userName = user;
    config.signIn = SignInKind::OAuth2;
    config.accessToken = tokens.source();
    // Must agree with the "EHLO My List" line that smtpGreeting expects.
    config.heloName = QStringLiteral("My List");
    config.readTimeoutMs = 10000;
    return config;
}

// Queues the greeting and one CAPA exchange. An empty list leaves the SASL line out altogether,
// which differs from a SASL line that names no usable mechanism.
void pop3Greeting(ScriptedServer &server, const QByteArray &sasl)
{
    server.send("+OK ready.").expect("CAPA").send("+OK").send("TOP").send("USER");
    if (!sasl.isEmpty())
        server.send("SASL " + sasl);
    // A lone dot ends the multi-line CAPA answer; without it the client would go on waiting for
    // more capabilities.
    server.send(".");
}

// In a multi-line SMTP reply "250-" announces a further line and "250 " marks the last one, so the
// optional AUTH line has to come before the closing 8BITMIME line.
void smtpGreeting(ScriptedServer &server, const QByteArray &auth)
{
    server.send("220 scripted.test ESMTP").expect("EHLO My List").send("250-scripted.test");
    if (!auth.isEmpty())
        server.send("250-AUTH " + auth);
    server.send("250 8BITMIME");
}

// The rest of one message after a successful login.
void smtpMessage(ScriptedServer &server)
{
    // Each command is answered before the next is expected, which suits a conversation where
    // smtpGreeting has not offered PIPELINING.
    server.expect("MAIL FROM:<list@test.example>").send("250 Ok");
    server.expect("RCPT TO:<a@test.example>").send("250 Ok");
    server.expect("DATA").send("354 go");
    server.expectData().send("250 Ok");
}

// SMTP signs in during sendMail, not during connectToServer, so a refused token or a missing
// mechanism surfaces from this call. That is why the tests put this one, and not the connect,
// inside their try blocks.
void sendOne(SmtpClient &client)
{
    client.sendMail(user, {QStringLiteral("a@test.example")}, "hi\r\n");
}

std::string failuresOf(const ScriptedServer &server)
{
    return server.failures().join(QStringLiteral("\n")).toStdString();
}

// Looks for the bare token as well as both complete encoded responses. The token's own bytes don't
// show up in base64 text, so searching for the bare token alone would miss a response traced
// unmasked.
void expectNoToken(const RecordingTrace &trace, quint16 port)
{
    for (const QByteArray &token : {QByteArray("tok-1"), QByteArray("tok-2")}) {
        EXPECT_FALSE(trace.m_sent.contains(token));
        EXPECT_FALSE(trace.m_sent.contains(xoauth2(token)));
        EXPECT_FALSE(trace.m_sent.contains(oauthBearer(token, port)));
        EXPECT_FALSE(trace.m_status.join(u'\n').contains(QLatin1String(token)));
    }
}

} // namespace

TEST(Sasl, ResponsesAndErrorChallengeDetails)
{
    // The length 4 is needed because the literal starts with a NUL byte; without it the QByteArray
    // would stop there and be empty.
    EXPECT_EQ(qp::sasl::plainResponse("u", "p"), QByteArray("\0u\0p", 4));
    // In the header part of OAUTHBEARER a comma separates fields and an equals sign starts an
    // escape, so both are escaped in the user name: "a,b=c@x" becomes "a=2Cb=3Dc@x".
    EXPECT_EQ(qp::sasl::oauthBearerResponse(QStringLiteral("a,b=c@x"), QStringLiteral("h"), 995, "T"),
              QByteArray("n,a=a=2Cb=3Dc@x,\1host=h\1port=995\1auth=Bearer T\1\1"));
    EXPECT_EQ(qp::sasl::xoauth2Response(QStringLiteral("u@x"), "T"),
              QByteArray("user=u@x\1auth=Bearer T\1\1"));
    // "AQ==" is the base64 form of the single byte 1, the dummy answer OAUTHBEARER asks for after
    // an error challenge. XOAUTH2 is answered with an empty line instead.
    EXPECT_EQ(qp::sasl::errorChallengeAnswer("OAUTHBEARER"), QByteArray("AQ=="));
    EXPECT_EQ(qp::sasl::errorChallengeAnswer("XOAUTH2"), QByteArray());
    EXPECT_EQ(qp::sasl::describeErrorChallenge(errorJson.toBase64()),
              QStringLiteral("status 401, scope https://mail.test/, schemes bearer"));
    // The base64 is valid here and only the decoded text fails to parse, so this is a different
    // path from the empty challenge checked next.
    EXPECT_EQ(qp::sasl::describeErrorChallenge(QByteArray("not json").toBase64()),
              QStringLiteral("error details that are no JSON"));
    EXPECT_EQ(qp::sasl::describeErrorChallenge(""), QStringLiteral("no error details"));
}

// One row drives both protocols: the same list is offered as POP3's SASL capability and as SMTP's
// AUTH extension.
struct TokenMechanismCase {
    // Becomes the test's name suffix, so it has to be unique within the suite and made of letters
    // and digits only.
    const char *name;
    QByteArray offered;  // the SASL list (POP3) and the AUTH list (SMTP); empty: none
    QByteArray expected; // the mechanism used; empty: the login fails naming the lack
};

class TokenMechanism : public ::testing::TestWithParam<TokenMechanismCase>
{
};

// Both protocols pick OAUTHBEARER over XOAUTH2, whatever the order or case
// the server gives them in, and refuse to go on when neither is offered.
TEST_P(TokenMechanism, IsChosenFromWhatTheServerOffers)
{
    const TokenMechanismCase &c = GetParam();
    {
        // Each protocol gets its own block, so the first server and client are gone and the token
        // count starts afresh before the second conversation begins.
        ScriptedServer server;
        Tokens tokens;
        pop3Greeting(server, c.offered);
        // When no mechanism is expected, the script goes straight from the capabilities to QUIT,
        // so any AUTH the client sent would be a mismatch reported by the server.
        if (!c.expected.isEmpty())
            server.expect("AUTH " + c.expected + ' ' + initial(c.expected, "tok-1", server.port()))
                .send("+OK Logged in.");
        server.expect("QUIT").send("+OK");
        Pop3Client client;
        if (c.expected.isEmpty()) {
            try {
                client.connectToServer(pop3For(server, tokens));
                // ADD_FAILURE records the failure without leaving the test, so quit() and the
                // script check below still run.
                ADD_FAILURE() << "POP3 signed in without a token mechanism";
            } catch (const MailError &e) {
                EXPECT_TRUE(e.message().contains(QLatin1String("neither OAUTHBEARER nor XOAUTH2")))
                    << e.message().toStdString();
            }
        } else {
            client.connectToServer(pop3For(server, tokens));
        }
        // Reached after a failed login too: the client still has its connection then, and the
        // script expects it to say QUIT.
        client.quit();
        EXPECT_TRUE(server.finished()) << "POP3 " << failuresOf(server);
    }
    {
        ScriptedServer server;
        Tokens tokens;
        smtpGreeting(server, c.offered);
        // sendMail starts with RSET and signs in after it, so this exchange stands before AUTH
        // even on a fresh connection.
        server.expect("RSET").send("250 Ok");
        if (!c.expected.isEmpty()) {
            server.expect("AUTH " + c.expected + ' ' + initial(c.expected, "tok-1", server.port()))
                .send("235 2.7.0 Authentication successful");
            smtpMessage(server);
        }
        server.expect("QUIT").send("221 Bye");
        SmtpClient client;
        client.connectToServer(smtpFor(server, tokens));
        if (c.expected.isEmpty()) {
            try {
                sendOne(client);
                ADD_FAILURE() << "SMTP sent without a token mechanism";
            } catch (const MailError &e) {
                EXPECT_TRUE(e.message().contains(QLatin1String("neither OAUTHBEARER nor XOAUTH2")))
                    << e.message().toStdString();
            }
            // SMTP chooses the mechanism before it asks for a token, so a server without a
            // suitable one costs no token request. The POP3 block has no such check because there
            // the source is asked before connecting.
            EXPECT_TRUE(tokens.asked.isEmpty());
        } else {
            sendOne(client);
            EXPECT_EQ(tokens.asked, QList<bool>{false});
        }
        client.quit();
        EXPECT_TRUE(server.finished()) << "SMTP " << failuresOf(server);
    }
}

// The lower-case row still expects "XOAUTH2" in capitals on the wire. The last two rows differ in
// what the server says: a list without a token mechanism, and no list at all. Both must end in the
// same error.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenMechanism,
    ::testing::Values(TokenMechanismCase{"BothOffered", "PLAIN LOGIN XOAUTH2 OAUTHBEARER", "OAUTHBEARER"},
                      TokenMechanismCase{"OAuthBearerFirstWhateverTheOrder", "OAUTHBEARER XOAUTH2",
                                         "OAUTHBEARER"},
                      TokenMechanismCase{"XOAuth2Only", "PLAIN XOAUTH2", "XOAUTH2"},
                      TokenMechanismCase{"LowerCase", "plain xoauth2", "XOAUTH2"},
                      TokenMechanismCase{"NeitherOffered", "PLAIN LOGIN", ""},
                      TokenMechanismCase{"NoListAtAll", "", ""}),
    [](const ::testing::TestParamInfo<TokenMechanismCase> &info) { return std::string(info.param.name); });

struct TokenRefusalCase {
    const char *name;
    QByteArray mechanism;
    QByteArray answer; // what the client must answer to the error challenge
};

class RefusedToken : public ::testing::TestWithParam<TokenRefusalCase>
{
};

// The error challenge is read and answered as the mechanism says, the
// refusal is noted with its status and scope (never the token), and a
// renewed token is tried once more on the same connection.
TEST_P(RefusedToken, IsAnsweredAndRenewedOnce)
{
    const TokenRefusalCase &c = GetParam();
    // Both protocols carry the same encoded challenge; only the lead-in differs, "+ " for POP3 and
    // "334 " for SMTP.
    const QByteArray challenge = errorJson.toBase64();
    {
        ScriptedServer server;
        Tokens tokens;
        pop3Greeting(server, c.mechanism);
        server.expect("AUTH " + c.mechanism + ' ' + initial(c.mechanism, "tok-1", server.port()))
            .send("+ " + challenge);
        // The refusal arrives only after the client has answered the challenge. In the XOAUTH2 row
        // the expected answer is an empty line, so a client that sent nothing at all would leave
        // both sides waiting.
        server.expect(c.answer).send("-ERR [AUTH] Authentication failed.");
        // No second greeting or CAPA is scripted before the renewed try, which shows that it stays
        // on the same connection.
        server.expect("AUTH " + c.mechanism + ' ' + initial(c.mechanism, "tok-2", server.port()))
            .send("+OK Logged in.");
        server.expect("STAT").send("+OK 0 0");
        server.expect("QUIT").send("+OK");
        RecordingTrace trace;
        QStringList notes;
        Pop3Config config = pop3For(server, tokens);
        // The callback stores into a local list by reference, so the list has to outlive the
        // client declared after it.
        config.signInNote = [&notes](const QString &text) { notes << text; };
        Pop3Client client(&trace);
        client.connectToServer(config);
        EXPECT_EQ(client.checkMessages(), 0);
        client.quit();
        EXPECT_TRUE(server.finished()) << "POP3 " << failuresOf(server);
        // The extra parentheses keep the comma inside the braces from being read by the
        // preprocessor as another macro argument.
        EXPECT_EQ(tokens.asked, (QList<bool>{false, true}));
        // An ASSERT, because the next check indexes the first note and must not run on an empty
        // list.
        ASSERT_EQ(notes.size(), 1);
        EXPECT_TRUE(notes[0].contains(QLatin1String("status 401, scope https://mail.test/")))
            << notes[0].toStdString();
        // Three masked lines are expected: the first token, the answer to the challenge and the
        // renewed token. The answer is masked even for XOAUTH2, where the line itself is empty.
        EXPECT_TRUE(trace.m_sent.contains("AUTH " + c.mechanism + " ****\r\n****\r\nAUTH " + c.mechanism +
                                          " ****\r\nSTAT\r\n"));
        expectNoToken(trace, server.port());
    }
    {
        ScriptedServer server;
        Tokens tokens;
        smtpGreeting(server, c.mechanism);
        server.expect("RSET").send("250 Ok");
        server.expect("AUTH " + c.mechanism + ' ' + initial(c.mechanism, "tok-1", server.port()))
            .send("334 " + challenge);
        server.expect(c.answer).send("535 5.7.8 Error: authentication failed");
        // The renewed try follows the 535 directly; RSET isn't repeated, since the session is
        // still the one that was reset at the start of sendMail.
        server.expect("AUTH " + c.mechanism + ' ' + initial(c.mechanism, "tok-2", server.port()))
            .send("235 2.7.0 Authentication successful");
        smtpMessage(server);
        server.expect("QUIT").send("221 Bye");
        RecordingTrace trace;
        QStringList notes;
        SmtpConfig config = smtpFor(server, tokens);
        config.signInNote = [&notes](const QString &text) { notes << text; };
        SmtpClient client(&trace);
        client.connectToServer(config);
        sendOne(client);
        client.quit();
        EXPECT_TRUE(server.finished()) << "SMTP " << failuresOf(server);
        EXPECT_EQ(tokens.asked, (QList<bool>{false, true}));
        ASSERT_EQ(notes.size(), 1);
        // The note joins the server's final reply with the details from the earlier challenge, so
        // both have to be found in the same text.
        EXPECT_TRUE(notes[0].contains(QLatin1String("535 5.7.8"))) << notes[0].toStdString();
        EXPECT_TRUE(notes[0].contains(QLatin1String("status 401"))) << notes[0].toStdString();
        EXPECT_TRUE(trace.m_sent.contains("AUTH " + c.mechanism + " ****\r\n****\r\nAUTH " + c.mechanism +
                                          " ****\r\nMAIL FROM:"));
        expectNoToken(trace, server.port());
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedToken,
                         ::testing::Values(TokenRefusalCase{"OAuthBearer", "OAUTHBEARER", "AQ=="},
                                           TokenRefusalCase{"XOAuth2", "XOAUTH2", ""}),
                         [](const ::testing::TestParamInfo<TokenRefusalCase> &info) {
                             return std::string(info.param.name);
                         });

// A second refusal is the login's failure, with the server's words and no token.
TEST(TokenLogin, TwiceFailsTheLogin)
{
    {
        ScriptedServer server;
        Tokens tokens;
        pop3Greeting(server, "XOAUTH2");
        // The first refusal comes without a challenge and the second with one, so the details in
        // the final message can only stem from the second try.
        server.expectPrefix("AUTH XOAUTH2 ").send("-ERR [AUTH] Authentication failed.");
        server.expectPrefix("AUTH XOAUTH2 ").send("+ " + errorJson.toBase64());
        server.expect("").send("-ERR [AUTH] Authentication failed again.");
        server.expect("QUIT").send("+OK");
        Pop3Client client;
        try {
            client.connectToServer(pop3For(server, tokens));
            ADD_FAILURE() << "signed in";
        } catch (const MailError &e) {
            // The message is put together from a fixed introduction, the last -ERR line as
            // received, and the decoded challenge in parentheses.
            EXPECT_EQ(e.message(), QStringLiteral("The POP3 server refused the access token: -ERR [AUTH] "
                                                  "Authentication failed again. (status 401, scope "
                                                  "https://mail.test/, schemes bearer)"));
        }
        client.quit();
        EXPECT_TRUE(server.finished()) << failuresOf(server);
        // Exactly two requests, the second asking for renewal: a further refusal must not lead to
        // a third token.
        EXPECT_EQ(tokens.asked, (QList<bool>{false, true}));
    }
    {
        ScriptedServer server;
        Tokens tokens;
        smtpGreeting(server, "OAUTHBEARER");
        server.expect("RSET").send("250 Ok");
        server.expectPrefix("AUTH OAUTHBEARER ").send("535 5.7.8 Error: authentication failed");
        server.expectPrefix("AUTH OAUTHBEARER ").send("535 5.7.8 Error: authentication failed");
        server.expect("QUIT").send("221 Bye");
        SmtpClient client;
        client.connectToServer(smtpFor(server, tokens));
        try {
            sendOne(client);
            ADD_FAILURE() << "sent";
        } catch (const MailError &e) {
            // Neither refusal was preceded by a challenge, so the message ends with the server's
            // reply and has no parentheses.
            EXPECT_EQ(e.message(),
                      QStringLiteral("The SMTP server refused the access token: 535 5.7.8 Error: "
                                     "authentication failed"));
        }
        client.quit();
        EXPECT_TRUE(server.finished()) << failuresOf(server);
    }
}

// A server that closes the connection after the refusal: the renewed token
// goes over a new connection, greeting and capabilities again.
TEST(TokenLogin, ClosedConnectionIsMadeAgainOnce)
{
    {
        ScriptedServer server;
        Tokens tokens;
        pop3Greeting(server, "XOAUTH2");
        // The script refuses, hangs up and then waits for another connection. A client that only
        // retried on the old one would never reach the second greeting.
        server.expect("AUTH XOAUTH2 " + xoauth2("tok-1")).send("-ERR [AUTH] Go away.").close().acceptAgain();
        pop3Greeting(server, "XOAUTH2");
        server.expect("AUTH XOAUTH2 " + xoauth2("tok-2")).send("+OK Logged in.");
        server.expect("QUIT").send("+OK");
        Pop3Client client;
        client.connectToServer(pop3For(server, tokens));
        client.quit();
        EXPECT_TRUE(server.finished()) << failuresOf(server);
        EXPECT_EQ(tokens.asked, (QList<bool>{false, true}));
    }
    {
        ScriptedServer server;
        Tokens tokens;
        smtpGreeting(server, "XOAUTH2");
        server.expect("RSET").send("250 Ok");
        server.expect("AUTH XOAUTH2 " + xoauth2("tok-1"))
            .send("421 4.7.0 Too many failures, closing")
            .close()
            .acceptAgain();
        // After reconnecting, the script goes from EHLO directly to AUTH. The RSET at the start of
        // sendMail is not repeated on the new connection.
        smtpGreeting(server, "XOAUTH2");
        server.expect("AUTH XOAUTH2 " + xoauth2("tok-2")).send("235 2.7.0 Authentication successful");
        smtpMessage(server);
        server.expect("QUIT").send("221 Bye");
        SmtpClient client;
        client.connectToServer(smtpFor(server, tokens));
        sendOne(client);
        // The message counts for the new connection although sendMail began on the one that was
        // closed.
        EXPECT_EQ(client.messagesOnConnection(), 1);
        client.quit();
        EXPECT_TRUE(server.finished()) << failuresOf(server);
    }
}

// RFC 5034: AUTH with its initial response is at most 255 octets with CRLF;
// a longer one waits for the server's empty challenge.
TEST(TokenLogin, Pop3InitialResponseOnlyWithin255Octets)
{
    for (const int extra : {0, 1}) {
        // A token whose AUTH line is exactly 253 octets (+ CRLF = 255), or one more.
        const qsizetype fixed = QByteArray("AUTH XOAUTH2 ").size();
        QByteArray token;
        // The fixed part "AUTH XOAUTH2 " has 13 characters, which leaves 240 for base64, or 60
        // groups of four. Apart from the token the response has 37 bytes, so the loop stops at 141
        // characters: 178 bytes are the fewest that need 60 groups.
        while (fixed + xoauth2(token).size() < 253)
            token += 'x';
        ASSERT_EQ(fixed + xoauth2(token).size(), 253) << "the base64 length steps by four";
        // Three more bytes make 181, which needs 61 groups. The line grows from 253 to 257 octets,
        // the smallest step past the limit that base64 allows.
        if (extra)
            token += "xxx"; // four more base64 characters
        ScriptedServer server;
        Tokens tokens;
        // Replaces the numbered tokens with a single one; should the client ask again, it would
        // get an empty token and miss the script.
        tokens.tokens = {token};
        pop3Greeting(server, "XOAUTH2");
        if (!extra) {
            server.expect("AUTH XOAUTH2 " + xoauth2(token)).send("+OK Logged in.");
        } else {
            // The long form takes two steps: the command with the mechanism alone, then the
            // response on a line of its own after the server's empty "+ " challenge.
            server.expect("AUTH XOAUTH2").send("+ ");
            server.expect(xoauth2(token)).send("+OK Logged in.");
        }
        server.expect("QUIT").send("+OK");
        RecordingTrace trace;
        Pop3Client client(&trace);
        client.connectToServer(pop3For(server, tokens));
        client.quit();
        EXPECT_TRUE(server.finished()) << extra << ' ' << failuresOf(server);
        EXPECT_FALSE(trace.m_sent.contains(token));
        // Masking has to work in both shapes. In the long form the whole second line is the
        // credential, while the AUTH line has nothing to hide.
        EXPECT_TRUE(trace.m_sent.contains(extra ? QByteArray("AUTH XOAUTH2\r\n****\r\n")
                                                : QByteArray("AUTH XOAUTH2 ****\r\n")));
    }
}

// Asked over TLS from the first byte and again after STLS: the capabilities
// that count for the login are the ones the encrypted connection shows.
TEST(TokenLogin, Pop3CapabilitiesAreAskedAgainAfterStls)
{
    const qptest::TlsIdentity &identity = qptest::selfSignedIdentity();
    ASSERT_TRUE(identity.error.isEmpty()) << identity.error.toStdString();
    ScriptedServer server;
    server.setTlsIdentity(identity.certificate, identity.key);
    Tokens tokens;
    // Before encryption the server lists only PLAIN. A client that kept this first answer would
    // find no token mechanism and fail the login.
    server.send("+OK ready.").expect("CAPA").send("+OK").send("STLS").send("SASL PLAIN").send(".");
    server.expect("STLS").send("+OK Begin TLS negotiation now.").startTls();
    server.expect("CAPA").send("+OK").send("SASL PLAIN XOAUTH2").send(".");
    server.expect("AUTH XOAUTH2 " + xoauth2("tok-1")).send("+OK Logged in.");
    server.expect("QUIT").send("+OK");
    Pop3Config config = pop3For(server, tokens);
    // The certificate is self-signed, so it has to be handed over as its own authority for the
    // handshake to be accepted.
    config.extraCaCertificates = {identity.certificate};
    Pop3Client client;
    client.connectToServer(config);
    EXPECT_TRUE(client.upgraded());
    client.quit();
    EXPECT_TRUE(server.finished()) << failuresOf(server);
}

// A source that cannot give a token fails the login with its own text; POP3
// asks it before connecting, so the server hears nothing.
TEST(TokenLogin, SourceThatThrowsFailsTheLoginWithItsText)
{
    // The return type is written out because a body that only throws would otherwise be deduced as
    // returning void, which doesn't fit a source that returns a token.
    const qp::TokenSource failing = [](bool) -> QByteArray {
        throw MailError(QStringLiteral("ERROR: The provider refused the sign-in; sign in again."));
    };
    {
        ScriptedServer server;
        // The greeting is there for a client that would connect after all. Since none should, the
        // block checks that nothing was received instead of asking whether the script finished.
        server.send("+OK ready.");
        Pop3Config config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = server.port();
        config.userName = user;
        config.signIn = SignInKind::OAuth2;
        config.accessToken = failing;
        Pop3Client client;
        try {
            client.connectToServer(config);
            ADD_FAILURE() << "signed in";
        } catch (const MailError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("ERROR: The provider refused the sign-in; sign in again."));
        }
        EXPECT_FALSE(client.isConnected());
        client.quit();
        EXPECT_TRUE(server.received().isEmpty());
    }
    {
        ScriptedServer server;
        // Only needed to fill the config; the failing source replaces its callback below, before
        // the client sees it.
        Tokens unused;
        smtpGreeting(server, "XOAUTH2");
        // For SMTP the source is asked inside sendMail, after the greeting and RSET, so the
        // connection is already up when it throws and still ends with QUIT.
        server.expect("RSET").send("250 Ok");
        server.expect("QUIT").send("221 Bye");
        SmtpConfig config = smtpFor(server, unused);
        config.accessToken = failing;
        SmtpClient client;
        client.connectToServer(config);
        EXPECT_THROW(sendOne(client), MailError);
        client.quit();
        EXPECT_TRUE(server.finished()) << failuresOf(server);
    }
}

// With "Password" and a server that offers PLAIN but not LOGIN, SMTP signs
// in with AUTH PLAIN and its initial response, masked in the trace.
TEST(SmtpPlain, IsUsedWhenLoginIsNotOffered)
{
    ScriptedServer server;
    smtpGreeting(server, "PLAIN CRAM-MD5");
    server.expect("RSET").send("250 Ok");
    // The length counts a NUL, 17 characters of user name, another NUL and 6 of password: 25.
    // Without it the bytes would end at the leading NUL.
    server.expect("AUTH PLAIN " + QByteArray("\0list@test.example\0s3cret", 25).toBase64())
        .send("235 2.7.0 Authentication successful");
    smtpMessage(server);
    server.expect("QUIT").send("221 Bye");
    SmtpConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.authLogin = true;
    config.userName = user;
    config.password = QStringLiteral("s3cret");
    config.heloName = QStringLiteral("My List");
    config.readTimeoutMs = 10000;
    RecordingTrace trace;
    SmtpClient client(&trace);
    client.connectToServer(config);
    sendOne(client);
    client.quit();
    EXPECT_TRUE(server.finished()) << failuresOf(server);
    // One masked line only: PLAIN sends user name and password together with the command, so no
    // separate credential lines follow as with LOGIN.
    EXPECT_TRUE(trace.m_sent.contains("RSET\r\nAUTH PLAIN ****\r\nMAIL FROM:"));
    EXPECT_FALSE(trace.m_sent.contains(QByteArray("\0list@test.example\0s3cret", 25).toBase64()));
}
