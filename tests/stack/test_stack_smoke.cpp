// The private mail stack the end-to-end tests rely on works: mail for the test
// domain reaches its Maildir, both TLS-from-the-first-byte ports verify
// against the test CA for "localhost", AUTH LOGIN is offered and accepted,
// POP3 logs in, and mail for any other domain is refused at RCPT.
#include "support/mailstack.h"

#include <QUuid>
#include <gtest/gtest.h>

using qptest::LineClient;
using qptest::MailStack;

namespace
{

// AUTH LOGIN carries the user name and the password as separate base64 lines, here made from their
// UTF-8 bytes.
QByteArray base64(const QString &text)
{
    return text.toUtf8().toBase64();
}

} // namespace

TEST(MailStack, DeliversToAnyLocalPartThroughThePlainPort)
{
    QP_REQUIRE_MAILSTACK();
    const MailStack &s = MailStack::get();
    const QString to = s.address(QStringLiteral("someone"));
    // Emptied first because the test expects exactly one message; one left by an earlier run would
    // break the count.
    s.clearMailbox(to);
    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // The last body line starts with a dot, which SMTP needs doubled on the wire and the receiver
    // must reduce again.
    const QByteArray raw = "From: sender@test.example\nTo: " + to.toUtf8() + "\nSubject: smoke " + marker +
                           "\n\nfirst line\n.leading dot\n";
    QString error;
    ASSERT_TRUE(s.deliver(to, raw, QString(), &error)) << error.toStdString();

    const QList<QByteArray> got = s.waitForMessages(to, 1);
    ASSERT_EQ(got.size(), 1) << "nothing in " << s.maildir(to).toStdString();
    EXPECT_TRUE(got.first().contains("Subject: smoke " + marker));
    // The newline in the pattern matters: in "\n..leading dot" a second dot follows the first, so
    // a message still stuffed does not match.
    EXPECT_TRUE(got.first().contains("\n.leading dot")) << "dot-stuffing was not undone";
    s.clearMailbox(to);
    EXPECT_TRUE(s.messages(to).isEmpty());
}

TEST(MailStack, SmtpsVerifiesForLocalhostGreetsAndAcceptsAuthLogin)
{
    QP_REQUIRE_MAILSTACK();
    const MailStack &s = MailStack::get();
    LineClient c;
    // The address to connect to and the name to verify are passed separately, so the certificate
    // is checked against tlsHost.
    ASSERT_TRUE(c.connectTls(s.host, s.smtpsPort, s.tlsHost)) << c.errorString().toStdString();
    EXPECT_TRUE(c.socket().sslHandshakeErrors().isEmpty());
    // The greeting must be read before the first command; otherwise each later reply would be
    // taken for the answer to the command after it.
    EXPECT_TRUE(c.readSmtpReply().startsWith("220"));

    const QByteArray ehlo = c.smtp("EHLO localhost");
    ASSERT_TRUE(ehlo.startsWith("250")) << ehlo.toStdString();
    // The hyphen marks a line that is not the last of the reply, so this also expects another line
    // after AUTH; a final line would read "250 AUTH".
    EXPECT_TRUE(ehlo.contains("250-AUTH ") && ehlo.contains("LOGIN")) << ehlo.toStdString();

    // The two 334 replies ask for the user name and then the password; 235 arrives only after
    // both.
    EXPECT_TRUE(c.smtp("AUTH LOGIN").startsWith("334"));
    EXPECT_TRUE(c.smtp(base64(s.address(QStringLiteral("list")))).startsWith("334"));
    const QByteArray done = c.smtp(base64(s.password));
    EXPECT_TRUE(done.startsWith("235")) << done.toStdString();
}

TEST(MailStack, PlainSmtpOffersAuthWithoutTls)
{
    QP_REQUIRE_MAILSTACK();
    const MailStack &s = MailStack::get();
    LineClient c;
    ASSERT_TRUE(c.connectPlain(s.host, s.smtpPort)) << c.errorString().toStdString();
    EXPECT_TRUE(c.readSmtpReply().startsWith("220"));
    // Same check as on the TLS port, but on a connection that never starts TLS.
    const QByteArray ehlo = c.smtp("EHLO localhost");
    EXPECT_TRUE(ehlo.contains("250-AUTH ") && ehlo.contains("LOGIN")) << ehlo.toStdString();
}

TEST(MailStack, Pop3sVerifiesForLocalhostAndLogsIn)
{
    QP_REQUIRE_MAILSTACK();
    const MailStack &s = MailStack::get();
    LineClient c;
    ASSERT_TRUE(c.connectTls(s.host, s.pop3sPort, s.tlsHost)) << c.errorString().toStdString();
    EXPECT_TRUE(c.socket().sslHandshakeErrors().isEmpty());
    // The replies read in this test are single lines, so one readLine for each command keeps
    // commands and answers in step, starting with the greeting.
    EXPECT_TRUE(c.readLine().startsWith("+OK"));
    ASSERT_TRUE(c.sendLine("USER " + s.address(QStringLiteral("list")).toUtf8()));
    EXPECT_TRUE(c.readLine().startsWith("+OK"));
    ASSERT_TRUE(c.sendLine("PASS " + s.password.toUtf8()));
    const QByteArray pass = c.readLine();
    // Stops here on a refusal, since STAT is valid only after login.
    ASSERT_TRUE(pass.startsWith("+OK")) << pass.toStdString();
    ASSERT_TRUE(c.sendLine("STAT"));
    // The space after +OK is expected because STAT answers with the message count and total size.
    EXPECT_TRUE(c.readLine().startsWith("+OK "));
    ASSERT_TRUE(c.sendLine("QUIT"));
    EXPECT_TRUE(c.readLine().startsWith("+OK"));
}

TEST(MailStack, Pop3RefusesAWrongPassword)
{
    QP_REQUIRE_MAILSTACK();
    const MailStack &s = MailStack::get();
    LineClient c;
    ASSERT_TRUE(c.connectPlain(s.host, s.pop3Port)) << c.errorString().toStdString();
    EXPECT_TRUE(c.readLine().startsWith("+OK"));
    ASSERT_TRUE(c.sendLine("USER " + s.address(QStringLiteral("list")).toUtf8()));
    EXPECT_TRUE(c.readLine().startsWith("+OK"));
    // The prefix makes the password differ from the right one whatever that is. USER is still
    // answered +OK, so the refusal has to come at PASS.
    ASSERT_TRUE(c.sendLine("PASS wrong-" + s.password.toUtf8()));
    EXPECT_TRUE(c.readLine().startsWith("-ERR"));
}

// Nothing may leave the machine: any domain but the test domain is refused at
// RCPT, also for a client that authenticated.
TEST(MailStack, RefusesOutsideRecipientsAtRcpt)
{
    QP_REQUIRE_MAILSTACK();
    const MailStack &s = MailStack::get();
    for (const bool authenticate : {false, true}) {
        SCOPED_TRACE(authenticate ? "after AUTH" : "without AUTH");
        // A new connection for each round, so the login of one cannot affect the other.
        LineClient c;
        ASSERT_TRUE(c.connectPlain(s.host, s.smtpPort)) << c.errorString().toStdString();
        EXPECT_TRUE(c.readSmtpReply().startsWith("220"));
        EXPECT_TRUE(c.smtp("EHLO localhost").startsWith("250"));
        if (authenticate) {
            // AUTH PLAIN sends an empty authorization identity, NUL, the user name, NUL and the
            // password. The NULs are built with an explicit length because a "\0" literal would be
            // read as an empty string.
            const QByteArray plain = QByteArray(1, '\0') + s.address(QStringLiteral("list")).toUtf8() +
                                     QByteArray(1, '\0') + s.password.toUtf8();
            EXPECT_TRUE(c.smtp("AUTH PLAIN " + plain.toBase64()).startsWith("235"));
        }
        // The sender must be accepted first: RCPT without it is refused with 503, which also
        // starts with 5 and would make the checks below pass for the wrong reason.
        EXPECT_TRUE(
            c.smtp("MAIL FROM:<" + s.address(QStringLiteral("list")).toUtf8() + ">").startsWith("250"));
        // The last address begins with test.example but goes on, so a rule comparing only the
        // start of the domain would be caught.
        for (const QByteArray to : {"someone@example.org", "postmaster@localhost", "list@test.example.org"}) {
            const QByteArray reply = c.smtp("RCPT TO:<" + to + ">");
            // Requires a permanent refusal; a temporary 4xx would let a sending server queue the
            // mail and try again.
            EXPECT_TRUE(reply.startsWith("5")) << to.toStdString() << ": " << reply.toStdString();
        }
        // In the same transaction a local recipient is still accepted, which shows that the
        // refusals above depend on the domain and not on the session.
        const QByteArray local = c.smtp("RCPT TO:<" + s.address(QStringLiteral("someone")).toUtf8() + ">");
        EXPECT_TRUE(local.startsWith("250")) << local.toStdString();
        c.smtp("QUIT");
    }
}
