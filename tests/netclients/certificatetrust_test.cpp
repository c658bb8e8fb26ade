// A server certificate trusted by its SHA-256 fingerprint: the fingerprint's
// text forms, which verification errors a trust may overlook, and the clients
// against the scripted server with a self-signed certificate (STARTTLS, STLS,
// TLS from the first byte): without a trust the handshake fails with the
// certificate kept and its fingerprint in the error; with its fingerprint it
// goes through; with another fingerprint it fails naming both, and nothing
// is sent after the upgrade command.
#include "engine/certificatetrust.h"
#include "engine/pop3client.h"
#include "engine/smtpclient.h"
#include "netclientstest.h"
#include "support/scriptedserver.h"

#include <QCryptographicHash>
#include <QSslConfiguration>
#include <gtest/gtest.h>

using qp::CertificateError;
using qp::CertificateProblem;
using qp::MailError;
using qp::Pop3Client;
using qp::Pop3Config;
using qp::SmtpClient;
using qp::SmtpConfig;
using qptest::RecordingTrace;
using qptest::ScriptedServer;

namespace
{

// The certificate is only usable when selfSignedIdentity().error is empty, so every test here
// asserts that before it goes on, the parameterized one in SetUp().
const QSslCertificate &identity()
{
    return qptest::selfSignedIdentity().certificate;
}

// Built with the function under test; the first test below holds it against Qt's own digest, and
// the later tests lean on that.
QString identityFingerprint()
{
    return qp::certificateFingerprint(identity());
}

// A well-formed SHA-256 fingerprint of 32 pairs, so it is refused for being different and not for
// being unreadable. It is written in the shown form, upper case with colons, because the error
// text is compared with it as it stands.
const QString otherFingerprint = QStringLiteral(
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");

} // namespace

TEST(CertificateFingerprint, TextFormsAreReadAndShownOneWay)
{
    ASSERT_TRUE(qptest::selfSignedIdentity().error.isEmpty());
    const QString shown = identityFingerprint();
    // 32 bytes give 64 hex digits, with 31 colons between the pairs: 95 characters.
    EXPECT_EQ(shown.size(), 95);
    EXPECT_EQ(qp::fingerprintBytes(shown), identity().digest(QCryptographicHash::Sha256));

    // A copy, as remove() changes the string in place and shown is still needed as the expected
    // form.
    QString bare = shown;
    bare.remove(u':');
    struct Case {
        const char *name;
        QString text;
        bool valid;
    };
    // The cut-off lengths follow from the 95 characters: left(92) drops a colon and a pair and
    // leaves 31 pairs, and left(59) leaves 20 pairs with 19 colons, the length of a SHA-1
    // fingerprint.
    const QList<Case> cases = {
        {"as shown", shown, true},
        {"lower case", shown.toLower(), true},
        {"no separators", bare, true},
        {"blanks", QString(shown).replace(u':', u' '), true},
        {"one pair short", shown.left(92), false},
        {"one pair more", shown + QStringLiteral(":AB"), false},
        {"not hex", QString(shown).replace(0, 1, u'G'), false},
        {"a SHA-1 fingerprint", shown.left(59), false},
        {"empty", QString(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Unreadable text is reported as an empty byte array, so emptiness is the whole test of
        // validity.
        EXPECT_EQ(!qp::fingerprintBytes(c.text).isEmpty(), c.valid);
        // A readable form comes back in the shown form, so 64 bare lower-case digits become the 95
        // characters with colons. Unreadable text comes back unchanged.
        EXPECT_EQ(qp::normalizedFingerprint(c.text), c.valid ? shown : c.text);
    }
}

// What a trusted fingerprint may overlook: the path to a root wherever it
// broke, and the host name and dates of the leaf itself; never a bad
// signature, a revoked certificate or one not meant for a server.
TEST(CertificateFingerprint, TrustCoversOnlyWhatThePersonCouldJudge)
{
    ASSERT_TRUE(qptest::selfSignedIdentity().error.isEmpty());
    const QSslCertificate &leaf = identity();
    // Any other certificate stands for one further up the chain.
    const QSslCertificate issuer = QSslConfiguration::systemCaCertificates().value(0);
    // value(0) gives a null certificate when the system has no roots, and the rows about another
    // certificate would then test nothing useful.
    ASSERT_FALSE(issuer.isNull()) << "no system root certificates";
    struct Case {
        QSslError::SslError error;
        bool onLeaf; // false: said of another certificate of the chain
        bool covered;
    };
    // CertificateExpired and CertificateNotYetValid stand here twice with opposite results:
    // covered when said of the leaf, not covered when said of another certificate.
    const QList<Case> cases = {
        {QSslError::SelfSignedCertificate, true, true},
        {QSslError::SelfSignedCertificateInChain, false, true},
        {QSslError::UnableToGetLocalIssuerCertificate, true, true},
        {QSslError::UnableToGetIssuerCertificate, false, true},
        {QSslError::UnableToVerifyFirstCertificate, true, true},
        {QSslError::CertificateUntrusted, false, true},
        {QSslError::HostNameMismatch, true, true},
        {QSslError::CertificateExpired, true, true},
        {QSslError::CertificateNotYetValid, true, true},
        {QSslError::CertificateExpired, false, false},
        {QSslError::CertificateNotYetValid, false, false},
        {QSslError::CertificateSignatureFailed, true, false},
        {QSslError::CertificateRevoked, true, false},
        {QSslError::InvalidPurpose, true, false},
        {QSslError::CertificateRejected, true, false},
        {QSslError::NoPeerCertificate, true, false},
    };
    for (const Case &c : cases) {
        // The error carries the certificate it is about, and trustCovers() needs that to tell an
        // expired leaf from an expired issuer.
        const QSslError error(c.error, c.onLeaf ? leaf : issuer);
        SCOPED_TRACE(error.errorString().toStdString());
        EXPECT_EQ(qp::trustCovers(error, leaf), c.covered);
        // The first error is one a trust covers, so trustable() has to look past it. With
        // CertificateRevoked as the second error the result must be false, since one uncovered
        // error is enough.
        CertificateProblem problem{
            leaf, {QSslError(QSslError::UnableToGetLocalIssuerCertificate, leaf), error}, QString()};
        EXPECT_EQ(problem.trustable(), c.covered);
    }
}

namespace
{

// StartTls runs against the SMTP client, the other two against the POP3 client; Pop3Tls has no
// upgrade command, as TLS starts with the first byte.
enum class Transport { StartTls, Stls, Pop3Tls };

// trust is a word that trustFor() turns into a configured fingerprint. The test also reads it: a
// word that starts with "right" is expected to pass, so a new word must keep to that.
struct TrustCase {
    const char *name;
    Transport transport;
    const char *trust; // "none", "right", "other", "right-lower"
};

class TrustedCertificate : public ::testing::TestWithParam<TrustCase>
{
protected:
    // A failed ASSERT in SetUp() makes GoogleTest skip the test body, so no handshake is tried
    // without a usable identity.
    void SetUp() override
    {
        ASSERT_TRUE(qptest::selfSignedIdentity().error.isEmpty())
            << qptest::selfSignedIdentity().error.toStdString();
    }
};

QString trustFor(const QByteArray &how)
{
    if (how == "right")
        return identityFingerprint();
    // Lower case without colons, as somebody might type it; the connection passes only if the
    // client compares the fingerprints regardless of form.
    if (how == "right-lower")
        return identityFingerprint().toLower().remove(u':');
    if (how == "other")
        return otherFingerprint;
    return QString();
}

} // namespace

// The server's whole dialogue is scripted first, then the client runs against it, and the outcome
// is checked last. A script goes beyond the start of TLS only where the handshake should succeed.
TEST_P(TrustedCertificate, LetsThatCertificateThroughAndNoOther)
{
    const TrustCase &c = GetParam();
    const QByteArray how = c.trust;
    const bool passes = how.startsWith("right");
    ScriptedServer server;
    server.setTlsIdentity(identity(), qptest::selfSignedIdentity().key);
    // Stays empty for Pop3Tls, which is how the checks at the end tell an upgrade from TLS at the
    // first byte.
    QByteArray upgrade;
    switch (c.transport) {
    case Transport::StartTls:
        upgrade = "STARTTLS";
        server.send("220 scripted.test ESMTP").expect("EHLO My List");
        server.send("250-scripted.test").send("250 STARTTLS");
        server.expect("STARTTLS").send("220 Ready").startTls();
        if (passes) {
            // SMTP starts over after STARTTLS, so the client has to greet a second time on the
            // encrypted connection.
            server.expect("EHLO My List").send("250 scripted.test");
            server.expect("QUIT").send("221 Bye");
        }
        break;
    case Transport::Stls:
        upgrade = "STLS";
        server.send("+OK ready").expect("CAPA");
        // The answer to CAPA has several lines, and the single dot ends it.
        server.send("+OK").send("STLS").send(".");
        server.expect("STLS").send("+OK Begin TLS").startTls();
        if (passes) {
            server.expect("USER list@test.example").send("+OK");
            server.expect("PASS s3cret").send("+OK Logged in.");
            server.expect("QUIT").send("+OK");
        }
        break;
    case Transport::Pop3Tls:
        server.startTls().send("+OK ready");
        if (passes) {
            server.expect("USER list@test.example").send("+OK");
            server.expect("PASS s3cret").send("+OK Logged in.");
            server.expect("QUIT").send("+OK");
        }
        break;
    }

    RecordingTrace trace;
    QString error;
    bool certificateError = false;
    CertificateProblem kept;
    bool trusted = false;
    // A generic lambda, because the two clients and their configurations are different types that
    // share only the member names used here.
    const auto attempt = [&](auto &client, const auto &config) {
        try {
            client.connectToServer(config);
        } catch (const CertificateError &e) {
            // Only this handler sets the flag. A refusal that arrives as another MailError leaves
            // its text but fails the check on certificateError below.
            certificateError = true;
            error = e.message();
            EXPECT_EQ(e.problem().certificate, client.certificateProblem().certificate);
        } catch (const MailError &e) {
            error = e.message();
        }
        // Copied out here because the client is local to the branch that calls this lambda and is
        // gone when the checks run.
        kept = client.certificateProblem();
        trusted = client.trustedByFingerprint();
        // Runs after a failure as well. On success it sends the QUIT the script waits for; after a
        // refusal it must send nothing, or the checks on m_sent would fail.
        client.quit();
    };
    if (c.transport == Transport::StartTls) {
        SmtpConfig config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = server.port();
        config.heloName = QStringLiteral("My List");
        config.readTimeoutMs = 10000;
        config.trustedCertificate = trustFor(how);
        SmtpClient client(&trace);
        attempt(client, config);
    } else {
        Pop3Config config;
        config.host = QStringLiteral("127.0.0.1");
        config.port = server.port();
        // False for Stls, so that connection starts in plain text and has to be upgraded.
        config.tls = c.transport == Transport::Pop3Tls;
        config.userName = QStringLiteral("list@test.example");
        config.password = QStringLiteral("s3cret");
        config.readTimeoutMs = 10000;
        config.trustedCertificate = trustFor(how);
        Pop3Client client(&trace);
        attempt(client, config);
    }

    // Whatever came of it, the certificate shown and the errors are kept.
    EXPECT_EQ(kept.certificate, identity());
    // Trust overlooks the errors but does not remove them: the certificate is self-signed and no
    // authority is added here, so verification complains even where the connection passes.
    EXPECT_FALSE(kept.errors.isEmpty());
    if (passes) {
        EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        EXPECT_TRUE(trusted);
        // Finished means the script was played to its end, including the login for POP3 and the
        // QUIT.
        EXPECT_TRUE(server.finished()) << server.failures().join(u'\n').toStdString();
        return;
    }
    EXPECT_TRUE(certificateError) << error.toStdString();
    EXPECT_FALSE(trusted);
    EXPECT_TRUE(error.contains(identityFingerprint())) << error.toStdString();
    if (how == "other") {
        EXPECT_TRUE(error.contains(QStringLiteral("not the trusted one: trusted SHA-256 ") +
                                   otherFingerprint + QStringLiteral(", the server shows SHA-256 ") +
                                   identityFingerprint()))
            << error.toStdString();
    } else {
        EXPECT_TRUE(error.contains(QStringLiteral("The server's certificate is not trusted: ")))
            << error.toStdString();
        // Nothing but the lack of a trust stood in the way, so the same certificate could be
        // accepted once its fingerprint is configured.
        EXPECT_TRUE(kept.trustable());
    }
    if (!upgrade.isEmpty()) {
        EXPECT_TRUE(error.startsWith(QStringLiteral("The TLS upgrade failed: "))) << error.toStdString();
        // The upgrade command is the last thing sent, so neither a login nor a QUIT followed the
        // failed handshake.
        EXPECT_TRUE(trace.m_sent.endsWith(upgrade + "\r\n")) << trace.m_sent.toStdString();
    } else {
        // With no upgrade command to name, the message closes with the host and port instead.
        EXPECT_TRUE(error.endsWith(QStringLiteral("(127.0.0.1:%1)").arg(server.port())))
            << error.toStdString();
        EXPECT_TRUE(trace.m_sent.isEmpty()) << trace.m_sent.toStdString();
    }
}

// Three transports with three kinds of trust each; the typed lower-case form takes the place of
// "right" for Stls.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrustedCertificate,
    ::testing::Values(TrustCase{"StartTlsNone", Transport::StartTls, "none"},
                      TrustCase{"StartTlsTrusted", Transport::StartTls, "right"},
                      TrustCase{"StartTlsOther", Transport::StartTls, "other"},
                      TrustCase{"StlsNone", Transport::Stls, "none"},
                      TrustCase{"StlsTrustedTypedInLowerCase", Transport::Stls, "right-lower"},
                      TrustCase{"StlsOther", Transport::Stls, "other"},
                      TrustCase{"Pop3TlsNone", Transport::Pop3Tls, "none"},
                      TrustCase{"Pop3TlsTrusted", Transport::Pop3Tls, "right"},
                      TrustCase{"Pop3TlsOther", Transport::Pop3Tls, "other"}),
    [](const ::testing::TestParamInfo<TrustCase> &info) { return std::string(info.param.name); });

// A certificate an authority vouches for is still not the trusted one: the
// trust names one certificate, and another fails with both fingerprints.
TEST(TrustedCertificatePin, RefusesAnotherCertificateEvenOneAnAuthorityVouchesFor)
{
    ASSERT_TRUE(qptest::selfSignedIdentity().error.isEmpty());
    ScriptedServer server;
    server.setTlsIdentity(identity(), qptest::selfSignedIdentity().key);
    // The script ends with the greeting, as the client has to give up before it logs in.
    server.startTls().send("+OK ready");
    Pop3Config config;
    config.host = QStringLiteral("127.0.0.1");
    config.port = server.port();
    config.tls = true;
    config.userName = QStringLiteral("list@test.example");
    config.password = QStringLiteral("s3cret");
    config.readTimeoutMs = 10000;
    config.extraCaCertificates = {identity()}; // verification passes
    config.trustedCertificate = otherFingerprint;
    RecordingTrace trace;
    Pop3Client client(&trace);
    QString error;
    try {
        client.connectToServer(config);
        // Reached only when connectToServer() returns without an exception, which would mean the
        // mismatch was ignored.
        ADD_FAILURE() << "a certificate other than the trusted one was accepted";
    } catch (const CertificateError &e) {
        error = e.message();
        EXPECT_TRUE(e.problem().differsFromTrusted());
        // No verification errors, so the differing fingerprint alone caused the refusal. With no
        // error left to cover, trustable() is true as well.
        EXPECT_TRUE(e.problem().errors.isEmpty());
        EXPECT_TRUE(e.problem().trustable());
    }
    // Called before m_sent is checked, so the check also shows that quitting after the refusal
    // wrote nothing.
    client.quit();
    EXPECT_TRUE(error.contains(otherFingerprint)) << error.toStdString();
    EXPECT_TRUE(error.contains(identityFingerprint())) << error.toStdString();
    EXPECT_TRUE(trace.m_sent.isEmpty()) << trace.m_sent.toStdString();
}
