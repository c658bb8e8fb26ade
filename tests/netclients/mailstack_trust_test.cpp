// The real Postfix and Dovecot with their authority left out (as a server
// with a private or self-signed certificate looks to a user): on every
// port, upgraded or TLS from the first byte, the clients fail on the
// certificate and keep it; its fingerprint trusted, they log in; another
// fingerprint trusted, they fail naming both. Skipped when the mail stack is
// not running.
#include "engine/certificatetrust.h"
#include "engine/pop3client.h"
#include "engine/smtpclient.h"
#include "netclientstest.h"
#include "support/mailstack.h"

#include <gtest/gtest.h>

using qp::CertificateError;
using qp::CertificateProblem;
using qp::MailError;
using qptest::MailStack;

namespace
{

// The stack's own server certificate, read from its file.
QSslCertificate stackServerCertificate()
{
    return QSslCertificate::fromPath(MailStack::get().dir + QStringLiteral("/tls/server.pem")).value(0);
}

const QString otherFingerprint = QStringLiteral(
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");

struct Port {
    const char *name;
    bool smtp;
    bool tls; // from the first byte; otherwise the plain port's upgrade
};

class StackTrust : public ::testing::TestWithParam<Port>
{
};

struct Outcome {
    bool loggedIn = false;
    bool certificateError = false;
    bool trusted = false;
    QString error;
    CertificateProblem problem;
};

Outcome connect(const Port &port, const QString &trusted)
{
    const MailStack &stack = MailStack::get();
    Outcome out;
    const auto run = [&](auto &client, const auto &config, const auto &afterLogin) {
        try {
            client.connectToServer(config);
            out.loggedIn = afterLogin();
        } catch (const CertificateError &e) {
            out.certificateError = true;
            out.error = e.message();
        } catch (const MailError &e) {
            out.error = e.message();
        }
        out.problem = client.certificateProblem();
        out.trusted = client.trustedByFingerprint();
        client.quit();
    };
    if (port.smtp) {
        qp::SmtpConfig config;
        config.host = stack.host;
        config.port = port.tls ? stack.smtpsPort : stack.smtpPort;
        config.tls = port.tls;
        config.authLogin = true;
        config.userName = stack.address(QStringLiteral("trust-smtp"));
        config.password = stack.password;
        config.heloName = QStringLiteral("trust.test.example");
        config.readTimeoutMs = 30000;
        config.trustedCertificate = trusted;
        qp::SmtpClient client;
        run(client, config, [&client] { return client.login(); });
    } else {
        qp::Pop3Config config;
        config.host = stack.host;
        config.port = port.tls ? stack.pop3sPort : stack.pop3Port;
        config.tls = port.tls;
        config.userName = stack.address(QStringLiteral("trust-pop"));
        config.password = stack.password;
        config.readTimeoutMs = 30000;
        config.trustedCertificate = trusted;
        qp::Pop3Client client;
        run(client, config, [&client] { return client.checkMessages() >= 0; });
    }
    return out;
}

} // namespace

TEST_P(StackTrust, FailsOnTheCertificateUntilItsFingerprintIsTrusted)
{
    QP_REQUIRE_MAILSTACK();
    const Port &port = GetParam();
    const QSslCertificate server = stackServerCertificate();
    ASSERT_FALSE(server.isNull());
    const QString fingerprint = qp::certificateFingerprint(server);

    // Nothing trusted: the certificate the server showed and why it failed.
    const Outcome none = connect(port, QString());
    EXPECT_FALSE(none.loggedIn);
    EXPECT_TRUE(none.certificateError) << none.error.toStdString();
    EXPECT_TRUE(none.error.contains(fingerprint)) << none.error.toStdString();
    EXPECT_EQ(none.problem.certificate, server);
    EXPECT_FALSE(none.problem.errors.isEmpty());
    EXPECT_TRUE(none.problem.trustable()) << none.problem.errorsText().toStdString();
    QStringList shown;
    for (const qp::CertificateLine &line : qp::describeCertificate(none.problem))
        shown << line.label + QStringLiteral(": ") + line.value;
    for (const QString &expected :
         {QStringLiteral("Subject: CN=localhost"), QStringLiteral("Issuer: CN=Quillpost test CA"),
          QStringLiteral("Names: localhost, 127.0.0.1"), QStringLiteral("SHA-256: ") + fingerprint,
          QStringLiteral("Errors: ") + none.problem.errorsText()})
        EXPECT_TRUE(shown.contains(expected)) << expected.toStdString() << "\n"
                                              << shown.join(u'\n').toStdString();

    // Its fingerprint trusted: the login goes through.
    const Outcome trusted = connect(port, fingerprint);
    EXPECT_TRUE(trusted.loggedIn) << trusted.error.toStdString();
    EXPECT_TRUE(trusted.trusted);

    // Another fingerprint trusted: refused, with both named.
    const Outcome other = connect(port, otherFingerprint);
    EXPECT_FALSE(other.loggedIn);
    EXPECT_TRUE(other.certificateError);
    EXPECT_TRUE(other.error.contains(QStringLiteral("trusted SHA-256 ") + otherFingerprint +
                                     QStringLiteral(", the server shows SHA-256 ") + fingerprint))
        << other.error.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Ports, StackTrust,
                         ::testing::Values(Port{"SmtpStartTls", true, false}, Port{"Smtps", true, true},
                                           Port{"Pop3Stls", false, false}, Port{"Pop3s", false, true}),
                         [](const ::testing::TestParamInfo<Port> &info) {
                             return std::string(info.param.name);
                         });
