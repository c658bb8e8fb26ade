// The upgrade of a plain connection to TLS (SMTP STARTTLS, POP3 STLS) against
// the scripted server: the exact dialogue around the upgrade, the login only
// after it, and every way it can fail (refused, a certificate no trusted
// authority signed, bytes slipped in before the handshake) ending the
// connection with nothing more sent in clear.
#include "engine/mailerror.h"
#include "engine/pop3client.h"
#include "engine/smtpclient.h"
#include "netclientstest.h"
#include "support/scriptedserver.h"

#include <gtest/gtest.h>

using qp::MailError;
using qp::Pop3Client;
using qp::Pop3Config;
using qp::SmtpClient;
using qp::SmtpConfig;
using qptest::RecordingTrace;
using qptest::ScriptedServer;

namespace
{

// These credentials go into both client configs, while the POP3 scripts and the mail addresses
// below spell them out as literals, so a change here has to be repeated in the "USER", "PASS" and
// "MAIL FROM" lines.
const QByteArray userName = "list@test.example";
const QByteArray password = "s3cret-Pass";

// Joins the mismatches the server recorded, one per line, so that a failed assertion prints where
// the dialogue left the script.
std::string failuresOf(const ScriptedServer &server)
{
    return server.failures().join(QStringLiteral("\n")).toStdString();
}

// trusted: the client trusts the server's self-signed certificate (as if
// its authority were known); otherwise nothing vouches for it.
SmtpConfig smtpConfigFor(const ScriptedServer &server, bool trusted)
{
    SmtpConfig config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.authLogin = true;
    config.userName = QString::fromUtf8(userName);
    config.password = QString::fromUtf8(password);
    // Must stay equal to the name in each scripted "EHLO My List", since the server compares the
    // greeting with it.
    config.heloName = QStringLiteral("My List");
    config.readTimeoutMs = 10000;
    if (trusted)
        config.extraCaCertificates = {qptest::selfSignedIdentity().certificate};
    return config;
}

// The POP3 counterpart of smtpConfigFor; it has no greeting name to set, and the scripts expect
// the login as plain USER and PASS lines.
Pop3Config pop3ConfigFor(const ScriptedServer &server, bool trusted)
{
    Pop3Config config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.userName = QString::fromUtf8(userName);
    config.password = QString::fromUtf8(password);
    config.readTimeoutMs = 10000;
    if (trusted)
        config.extraCaCertificates = {qptest::selfSignedIdentity().certificate};
    return config;
}

// Scripts the clear-text opening up to the capability reply and stops there, so each test appends
// its own answer to STARTTLS. Setting the identity encrypts nothing yet; the handshake takes its
// place in the script where startTls() is called.
void offerStartTls(ScriptedServer &server)
{
    server.setTlsIdentity(qptest::selfSignedIdentity().certificate, qptest::selfSignedIdentity().key);
    server.send("220 scripted.test ESMTP").expect("EHLO My List");
    // A hyphen after the code means more lines follow, a space marks the last one. No AUTH line is
    // offered here, so a login mechanism can only be learned from a later EHLO.
    server.send("250-scripted.test").send("250-PIPELINING").send("250 STARTTLS");
}

void offerStls(ScriptedServer &server)
{
    server.setTlsIdentity(qptest::selfSignedIdentity().certificate, qptest::selfSignedIdentity().key);
    server.send("+OK ready").expect("CAPA");
    // The capability list is a multi-line reply, so the client reads on until the line holding a
    // single dot.
    server.send("+OK").send("USER").send("STLS").send(".");
}

class Upgrade : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so a missing certificate is
    // reported as such and not as a puzzling handshake error.
    void SetUp() override
    {
        ASSERT_TRUE(qptest::selfSignedIdentity().error.isEmpty())
            << qptest::selfSignedIdentity().error.toStdString();
    }
};

} // namespace

TEST_F(Upgrade, SmtpUpgradesBeforeTheLoginAndGreetsAgain)
{
    ScriptedServer server;
    offerStartTls(server);
    // The go-ahead is still sent in clear and the handshake comes right after it; swapping the two
    // steps would leave the client waiting for a reply it cannot read.
    server.expect("STARTTLS").send("220 2.0.0 Ready to start TLS").startTls();
    // Only after the handshake does the server offer its login.
    server.expect("EHLO My List").send("250-scripted.test").send("250 AUTH LOGIN");
    server.expect("RSET").send("250 Ok");
    server.expect("AUTH LOGIN").send("334 VXNlcm5hbWU6");
    // AUTH LOGIN carries the user name and the password as separate base64 lines, each answering
    // one 334 prompt.
    server.expect(userName.toBase64()).send("334 UGFzc3dvcmQ6");
    server.expect(password.toBase64()).send("235 2.7.0 Authentication successful");
    server.expect("MAIL FROM:<list@test.example>").send("250 Ok");
    server.expect("RCPT TO:<a@test.example>").send("250 Ok");
    server.expect("DATA").send("354 go");
    server.expectData().send("250 Ok");
    server.expect("QUIT").send("221 Bye");

    RecordingTrace trace;
    SmtpClient client(&trace);
    client.connectToServer(smtpConfigFor(server, true));
    EXPECT_TRUE(client.upgraded());
    EXPECT_TRUE(client.encrypted());
    // The first EHLO reply named no mechanism, so this exact list shows that the capabilities were
    // read again after the handshake.
    EXPECT_EQ(client.authMechanisms(), QStringList{QStringLiteral("LOGIN")});
    client.sendMail(QStringLiteral("list@test.example"), {QStringLiteral("a@test.example")}, "hi");
    client.quit();

    EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
    EXPECT_TRUE(server.finished());
    EXPECT_TRUE(server.encrypted());
    // The trace holds what was sent before and after the handshake in one sequence. Only its start
    // is compared, ending just ahead of the credential lines.
    EXPECT_TRUE(
        trace.m_sent.startsWith("EHLO My List\r\nSTARTTLS\r\nEHLO My List\r\nRSET\r\nAUTH LOGIN\r\n"));
}

TEST_F(Upgrade, Pop3UpgradesWithStlsBeforeUser)
{
    ScriptedServer server;
    offerStls(server);
    server.expect("STLS").send("+OK Begin TLS negotiation now.").startTls();
    server.expect("USER list@test.example").send("+OK");
    server.expect("PASS s3cret-Pass").send("+OK Logged in.");
    server.expect("STAT").send("+OK 0 0");
    server.expect("QUIT").send("+OK Logging out.");

    RecordingTrace trace;
    Pop3Client client(&trace);
    client.connectToServer(pop3ConfigFor(server, true));
    EXPECT_TRUE(client.upgraded());
    EXPECT_TRUE(client.encrypted());
    // The count comes from the scripted STAT reply "+OK 0 0", whose first number is the number of
    // messages.
    EXPECT_EQ(client.checkMessages(), 0);
    client.quit();

    EXPECT_TRUE(server.failures().isEmpty()) << failuresOf(server);
    EXPECT_TRUE(server.finished());
    // The server script expects the real password while the trace must show only asterisks, so
    // this also checks that the password stays out of the log.
    EXPECT_TRUE(trace.m_sent.startsWith("CAPA\r\nSTLS\r\nUSER list@test.example\r\nPASS ****\r\n"));
}

// Every failed upgrade ends the connection: no fall-back to plain text, and
// neither the login nor anything else follows in clear.
struct FailureCase {
    // Becomes the suffix of the test name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char *name;
    bool smtp;
    const char *how; // "refused", "untrusted", "injected"
};

class FailedUpgrade : public Upgrade, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(FailedUpgrade, EndsTheConnectionWithNothingSentInClear)
{
    const FailureCase &c = GetParam();
    // Held as a QByteArray so that the == comparisons below look at the text; on two const char
    // pointers they would compare addresses.
    const QByteArray how = c.how;
    ScriptedServer server;
    if (c.smtp) {
        offerStartTls(server);
        server.expect("STARTTLS");
        if (how == "refused")
            server.send("454 4.7.0 TLS not available due to local problem");
        else if (how == "untrusted")
            server.send("220 Ready").startTls();
        else // a reply slipped in behind the go-ahead, to be read as if it came over TLS
            server.sendRaw("220 Ready\r\n250-injected\r\n250 AUTH LOGIN\r\n");
    } else {
        offerStls(server);
        server.expect("STLS");
        if (how == "refused")
            server.send("-ERR TLS support isn't enabled.");
        else if (how == "untrusted")
            server.send("+OK Begin TLS").startTls();
        else
            server.sendRaw("+OK Begin TLS\r\n+OK injected\r\n");
    }

    RecordingTrace trace;
    QString error;
    // Starts as true so that the check below passes only if the client itself reports the
    // connection as closed.
    bool connected = true;
    if (c.smtp) {
        SmtpClient client(&trace);
        try {
            client.connectToServer(smtpConfigFor(server, false));
            // Reached only if connecting wrongly succeeds; the mail commands would then show up in
            // the server's received lines and in the trace.
            client.sendMail(QStringLiteral("list@test.example"), {QStringLiteral("a@test.example")}, "hi");
        } catch (const MailError &e) {
            error = e.message();
        }
        connected = client.isConnected();
        // Quitting after the failure must send nothing either: a QUIT in clear would break the
        // trace check below, which wants the upgrade command to be last.
        client.quit();
    } else {
        Pop3Client client(&trace);
        try {
            client.connectToServer(pop3ConfigFor(server, false));
            client.checkMessages();
        } catch (const MailError &e) {
            error = e.message();
        }
        connected = client.isConnected();
        client.quit();
    }

    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(connected);
    EXPECT_FALSE(server.encrypted());
    const QByteArray upgrade = c.smtp ? "STARTTLS" : "STLS";
    // The whole clear-text dialogue is two commands, for example "CAPA" and "STLS" for POP3; a
    // third line of any kind fails the comparison.
    const QList<QByteArray> expected =
        c.smtp ? QList<QByteArray>{"EHLO My List", upgrade} : QList<QByteArray>{"CAPA", upgrade};
    EXPECT_EQ(server.received(), expected);
    EXPECT_TRUE(trace.m_sent.endsWith(upgrade + "\r\n")) << trace.m_sent.toStdString();
    // A refusal is an ordinary error reply and needs only some message; the other two cases fail
    // after the go-ahead and must carry this prefix.
    if (how != "refused") {
        EXPECT_TRUE(error.startsWith(QStringLiteral("The TLS upgrade failed: "))) << error.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedUpgrade,
                         ::testing::Values(FailureCase{"SmtpRefused", true, "refused"},
                                           FailureCase{"SmtpUntrustedCertificate", true, "untrusted"},
                                           FailureCase{"SmtpBytesBeforeHandshake", true, "injected"},
                                           FailureCase{"Pop3Refused", false, "refused"},
                                           FailureCase{"Pop3UntrustedCertificate", false, "untrusted"},
                                           FailureCase{"Pop3BytesBeforeHandshake", false, "injected"}),
                         [](const ::testing::TestParamInfo<FailureCase> &info) {
                             // Turns the first case into the test name ending in "/SmtpRefused"
                             // instead of a bare index.
                             return std::string(info.param.name);
                         });

// TLS from the first byte asks for no upgrade: no CAPA, no second EHLO.
TEST_F(Upgrade, TlsFromTheFirstByteSkipsTheUpgrade)
{
    ScriptedServer server;
    server.setTlsIdentity(qptest::selfSignedIdentity().certificate, qptest::selfSignedIdentity().key);
    // The handshake is the first step of the script, so even the greeting travels encrypted.
    server.startTls().send("+OK ready");
    server.expect("USER list@test.example").send("+OK");
    server.expect("PASS s3cret-Pass").send("+OK Logged in.");
    server.expect("QUIT").send("+OK");
    Pop3Config config = pop3ConfigFor(server, true);
    config.tls = true;
    Pop3Client client;
    client.connectToServer(config);
    // Together these two checks tell the ways to TLS apart: encrypted() holds for both, upgraded()
    // only when a plain connection was switched over.
    EXPECT_FALSE(client.upgraded());
    EXPECT_TRUE(client.encrypted());
    client.quit();
    EXPECT_TRUE(server.finished()) << failuresOf(server);
}
