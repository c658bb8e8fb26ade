// The protocol clients against the real test servers (Postfix, Dovecot), on
// the plain ports (which offer STARTTLS and STLS: the clients upgrade) and
// with TLS from the first byte. Skipped when the mail stack is not
// running (see tests/support/mailstack.h).
#include "engine/mailerror.h"
#include "engine/pop3client.h"
#include "engine/smtpclient.h"
#include "netclientstest.h"
#include "support/mailstack.h"

#include <QDateTime>
#include <QUuid>
#include <gtest/gtest.h>

using qp::MailError;
using qp::Pop3Client;
using qp::Pop3Config;
using qp::SmtpClient;
using qp::SmtpConfig;
using qptest::MailStack;
using qptest::RecordingTrace;

namespace
{

// Addresses of their own, so that other test programs reading the test
// domain's mailboxes at the same time are not disturbed.
const QString smtpRecipient = QStringLiteral("netclients-rcpt");
// Kept apart from smtpRecipient because the POP3 test empties this mailbox and then counts exact
// numbers of messages in it.
const QString pop3Account = QStringLiteral("netclients-pop");

// The tls flag picks the port and the mode together, so the two agree. Tests that need a mismatch
// or an untrusted server change the copy they get back.
SmtpConfig smtpConfig(bool tls)
{
    const MailStack &stack = MailStack::get();
    SmtpConfig config;
    config.host = stack.host; // the certificate names 127.0.0.1 too
    config.port = tls ? stack.smtpsPort : stack.smtpPort;
    config.tls = tls;
    config.authLogin = true;
    config.userName = stack.address(QStringLiteral("list"));
    config.password = stack.password;
    config.heloName = QStringLiteral("Quillpost Test List");
    config.connectTimeoutMs = 10000;
    config.readTimeoutMs = 30000;
    // The stack's certificate is signed by a test authority. The tests that clear this list expect
    // the connection to fail, so without it no login could take place.
    config.extraCaCertificates = stack.caCertificates();
    return config;
}

Pop3Config pop3Config(bool tls)
{
    const MailStack &stack = MailStack::get();
    Pop3Config config;
    config.host = stack.host; // the certificate names 127.0.0.1 too
    config.port = tls ? stack.pop3sPort : stack.pop3Port;
    config.tls = tls;
    config.userName = stack.address(pop3Account);
    config.password = stack.password;
    config.connectTimeoutMs = 10000;
    config.readTimeoutMs = 30000;
    config.extraCaCertificates = stack.caCertificates();
    return config;
}

// Builds a message with CRLF line ends that carries the token in three places: containsToken()
// looks for the one in the subject, and the POP3 test for the one that closes the body. The line
// beginning with a dot is there because SMTP and POP3 both double a leading dot in transit, and
// the receiving side has to take the extra one off again.
QByteArray messageWithToken(const QString &to, const QByteArray &token)
{
    return "From: list@test.example\r\nTo: " + to.toUtf8() + "\r\nSubject: netclients " + token +
           "\r\nMessage-ID: <" + token + "@test.example>\r\n\r\nfirst line\r\n.dotted line\r\n" + token +
           "\r\n";
}

// Looks for the subject line and not for a number of messages, so mail left over from earlier runs
// does no harm.
bool containsToken(const QList<QByteArray> &messages, const QByteArray &token)
{
    for (const QByteArray &message : messages) {
        if (message.contains("Subject: netclients " + token))
            return true;
    }
    return false;
}

// The parameter is the tls flag: false connects to the plain port and upgrades, true speaks TLS
// from the first byte.
class MailStackClients : public ::testing::TestWithParam<bool>
{
};

} // namespace

TEST_P(MailStackClients, SmtpSendsWithAuthLoginIntoTheMaildir)
{
    QP_REQUIRE_MAILSTACK();
    const MailStack &stack = MailStack::get();
    const bool tls = GetParam();
    const QString to = stack.address(smtpRecipient);
    // Id128 gives 32 hex digits without braces or dashes, new in each run, so an older message
    // cannot match.
    const QByteArray token = QUuid::createUuid().toByteArray(QUuid::Id128);
    // This mailbox is not cleared, so the test notes how many messages are there and later waits
    // for one more.
    const int before = stack.messages(to).size();

    RecordingTrace trace;
    SmtpClient client(&trace);
    client.connectToServer(smtpConfig(tls));
    EXPECT_TRUE(client.authMechanisms().contains(QStringLiteral("LOGIN")));
    EXPECT_TRUE(client.encrypted());
    EXPECT_EQ(client.upgraded(), !tls);
    client.sendMail(stack.address(QStringLiteral("list")), {to}, messageWithToken(to, token));
    client.quit();

    // AUTH LOGIN sends the user name and the password as two lines of their own, so two masked
    // lines must follow the command.
    EXPECT_TRUE(trace.m_sent.contains("AUTH LOGIN\r\n****\r\n****\r\n"));
    if (!tls) {
        EXPECT_LT(trace.m_sent.indexOf("STARTTLS\r\n"), trace.m_sent.indexOf("AUTH LOGIN"));
    }
    // AUTH LOGIN carries the password in base64, so that is the form a leak would have in the
    // trace.
    EXPECT_FALSE(trace.m_sent.contains(stack.password.toUtf8().toBase64()));
    const QList<QByteArray> messages = stack.waitForMessages(to, before + 1);
    ASSERT_TRUE(containsToken(messages, token));
    for (const QByteArray &message : messages) {
        if (message.contains(token)) {
            // Accepts both line ends, since the stored file may have either. The dot has to follow
            // the line break directly and be followed by the word, so a dot left doubled
            // ("\n..dotted") does not match.
            EXPECT_TRUE(message.contains("\n.dotted line\r\n") || message.contains("\n.dotted line\n"));
        }
    }
}

TEST_P(MailStackClients, Pop3LoginStatRetrieveDeleteQuit)
{
    QP_REQUIRE_MAILSTACK();
    const MailStack &stack = MailStack::get();
    const bool tls = GetParam();
    const QString account = stack.address(pop3Account);
    // The counts below, 1 before the deletion and 0 after it, hold only if the mailbox starts out
    // empty.
    stack.clearMailbox(account);
    const QByteArray token = QUuid::createUuid().toByteArray(QUuid::Id128);
    QString error;
    ASSERT_TRUE(stack.deliver(account, messageWithToken(account, token), QString(), &error))
        << error.toStdString();
    // A POP3 session works on the messages present when it logs in, so the delivery has to be
    // complete before the client connects.
    ASSERT_EQ(stack.waitForMessages(account, 1).size(), 1);

    RecordingTrace trace;
    {
        // The inner block ends this client before the second session opens the same mailbox. The
        // trace is declared outside because the client holds a pointer to it and the checks after
        // the block still read it.
        Pop3Client client(&trace);
        client.connectToServer(pop3Config(tls));
        EXPECT_TRUE(client.encrypted());
        EXPECT_EQ(client.upgraded(), !tls);
        ASSERT_EQ(client.checkMessages(), 1);
        const QByteArray message = client.retrieve(1);
        EXPECT_TRUE(message.contains("Subject: netclients " + token + "\r\n"));
        EXPECT_TRUE(message.contains("\r\n.dotted line\r\n"));
        // The single dot that ends a POP3 answer must not become part of the message, so the text
        // has to stop right after the token's line.
        EXPECT_TRUE(message.endsWith(token + "\r\n"));
        client.deleteMessage(1);
        // DELE only marks a message; the server removes it when the session ends with QUIT.
        // Without this call the second session below would still find it.
        client.quit();
        EXPECT_FALSE(client.isConnected());
    }
    EXPECT_TRUE(trace.m_sent.contains("PASS ****\r\n"));
    if (!tls) {
        // The whole start of the dialogue is fixed here: capabilities, then the upgrade, and the
        // user name only after that.
        EXPECT_TRUE(trace.m_sent.startsWith("CAPA\r\nSTLS\r\nUSER ")) << trace.m_sent.left(40).toStdString();
    }
    // Unlike AUTH LOGIN, PASS sends the password unencoded, so here the plain form is searched
    // for.
    EXPECT_FALSE(trace.m_sent.contains(stack.password.toUtf8()));

    Pop3Client again;
    again.connectToServer(pop3Config(tls));
    EXPECT_EQ(again.checkMessages(), 0);
    again.quit();
}

TEST_P(MailStackClients, Pop3WrongPasswordThrows)
{
    QP_REQUIRE_MAILSTACK();
    Pop3Config config = pop3Config(GetParam());
    config.password = QStringLiteral("not the password");
    Pop3Client client;
    try {
        client.connectToServer(config);
        FAIL() << "the login should have failed";
    } catch (const MailError &error) {
        // The server's own reply has to reach the caller, with its "-ERR" in front.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("-ERR"))) << error.message().toStdString();
    }
    // Ending a session whose login failed must not throw: an exception that leaves the body would
    // fail the test.
    client.quit();
}

// The relay refuses the outside recipient for good; the message still goes
// to the one inside the test domain.
TEST_P(MailStackClients, SmtpRecipientOutsideTheDomainIsRefusedAlone)
{
    QP_REQUIRE_MAILSTACK();
    const MailStack &stack = MailStack::get();
    SmtpClient client;
    client.connectToServer(smtpConfig(GetParam()));
    const qp::SendResult r =
        client.sendMail(stack.address(QStringLiteral("list")),
                        {stack.address(smtpRecipient), QStringLiteral("someone@elsewhere.example")},
                        "Subject: x\r\n\r\nx\r\n");
    client.quit();
    // One accepted recipient is enough for the mail to count as sent; the refused one is reported
    // beside it.
    EXPECT_TRUE(r.sent());
    EXPECT_EQ(r.accepted, QStringList{stack.address(smtpRecipient)});
    // An ASSERT, because the next lines read the first element and must not run on an empty list.
    ASSERT_EQ(r.refused.size(), 1);
    EXPECT_EQ(r.refused[0].address, QStringLiteral("someone@elsewhere.example"));
    // SMTP replies starting with 5 are final, those starting with 4 are worth another try, so this
    // flag and the reply's first digit have to agree.
    EXPECT_TRUE(r.refused[0].permanent);
    EXPECT_TRUE(r.refused[0].reply.startsWith(QLatin1Char('5'))) << r.refused[0].reply.toStdString();
}

// The last argument names the runs, for example
// Transport/MailStackClients.Pop3WrongPasswordThrows/Plain.
INSTANTIATE_TEST_SUITE_P(Transport, MailStackClients, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "Tls" : "Plain");
                         });

TEST(MailStackTls, UntrustedCertificateThrows)
{
    QP_REQUIRE_MAILSTACK();
    for (const bool smtp : {true, false}) {
        SCOPED_TRACE(smtp ? "SMTP" : "POP3");
        try {
            if (smtp) {
                SmtpConfig config = smtpConfig(true);
                config.extraCaCertificates.clear();
                SmtpClient client;
                client.connectToServer(config);
            } else {
                Pop3Config config = pop3Config(true);
                config.extraCaCertificates.clear();
                Pop3Client client;
                client.connectToServer(config);
            }
            // ADD_FAILURE does not leave the function, so POP3 is still tried when SMTP fails.
            ADD_FAILURE() << "a certificate from an unknown authority was accepted";
        } catch (const MailError &error) {
            EXPECT_FALSE(error.message().isEmpty());
        }
    }
}

// The plain ports offer the upgrade; a certificate that no trusted authority
// signed (here: the test CA left out) ends the connection right after
// STARTTLS/STLS, before anything else and above all the login goes out.
TEST(MailStackTls, UntrustedCertificateOnAnUpgradeSendsNothingInClear)
{
    QP_REQUIRE_MAILSTACK();
    for (const bool smtp : {true, false}) {
        SCOPED_TRACE(smtp ? "SMTP" : "POP3");
        // Declared inside the loop, so that each protocol is judged by its own bytes alone.
        RecordingTrace trace;
        QString error;
        try {
            if (smtp) {
                SmtpConfig config = smtpConfig(false);
                config.extraCaCertificates.clear();
                SmtpClient client(&trace);
                client.connectToServer(config);
                // The SMTP login belongs to sendMail(), while the POP3 client logs in during
                // connectToServer(). Trying to send gives a client that carried on after a failed
                // upgrade the chance to show AUTH or MAIL in the trace.
                client.sendMail(config.userName, {MailStack::get().address(smtpRecipient)}, "x");
            } else {
                Pop3Config config = pop3Config(false);
                config.extraCaCertificates.clear();
                Pop3Client client(&trace);
                client.connectToServer(config);
            }
        } catch (const MailError &e) {
            error = e.message();
        }
        // If nothing was thrown the text is still empty and this check fails, so a missing
        // exception is noticed as well.
        EXPECT_TRUE(error.startsWith(QStringLiteral("The TLS upgrade failed: "))) << error.toStdString();
        const QByteArray expected = smtp ? "STARTTLS\r\n" : "STLS\r\n";
        EXPECT_TRUE(trace.m_sent.endsWith(expected)) << trace.m_sent.toStdString();
        for (const QByteArray word : {"AUTH", "USER", "PASS", "MAIL"})
            EXPECT_FALSE(trace.m_sent.contains(word)) << word.constData();
    }
}

// The TLS box ticked for a port that talks plain text first (Postfix's and
// Dovecot's plain ports): the handshake fails, and the error says what to do.
TEST(MailStackTls, TlsFromTheFirstByteOnAPlainPortSaysToUntickTheBox)
{
    QP_REQUIRE_MAILSTACK();
    const MailStack &stack = MailStack::get();
    for (const bool smtp : {true, false}) {
        SCOPED_TRACE(smtp ? "SMTP" : "POP3");
        QString error;
        try {
            if (smtp) {
                SmtpConfig config = smtpConfig(true);
                // Only the port is changed: the client starts a TLS handshake with a server that
                // expects to talk plain text.
                config.port = stack.smtpPort;
                SmtpClient client;
                client.connectToServer(config);
            } else {
                Pop3Config config = pop3Config(true);
                config.port = stack.pop3Port;
                Pop3Client client;
                client.connectToServer(config);
            }
        } catch (const MailError &e) {
            error = e.message();
        }
        EXPECT_TRUE(error.contains(QStringLiteral("leave the SSL box unticked"))) << error.toStdString();
    }
}
