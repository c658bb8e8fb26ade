// The connection test; see connectiontest.h.
#include "engine/connectiontest.h"

#include "common/result.h"
#include "engine/oauthtokens.h"
#include "engine/pop3client.h"
#include "engine/smtpclient.h"
#include "store/extrasettings.h"
#include "store/settings.h"

#include <QFileInfo>

namespace qp
{

namespace
{

// Both limits are in milliseconds and shared by the POP3 and SMTP tests: 15 seconds to connect, 30
// seconds for a read.
constexpr int ConnectTimeoutMs = 15000;
constexpr int ReadTimeoutMs = 30000;

// Yields the port, or a failure quoting the setting's raw text so the user sees what was typed.
// Callers put the protocol name in front of the error.
Result<quint16> portOf(const Settings &settings, const QString &key)
{
    const std::optional<quint16> value = settings.port(key);
    if (!value)
        return failure(QStringLiteral("'%1' is not a valid port number").arg(settings.text(key)));
    return *value;
}

// Words the connection for the result line. tlsFromStart is looked at first, so upgraded matters
// only for a connection that began without TLS; upgradeCommand is the protocol's own word, STLS or
// STARTTLS.
QString howConnected(bool tlsFromStart, bool upgraded, const char *upgradeCommand)
{
    if (tlsFromStart)
        return QStringLiteral("over TLS");
    if (upgraded)
        return QStringLiteral("upgraded to TLS with %1").arg(QLatin1String(upgradeCommand));
    return QStringLiteral("in plain text (the server offers no %1)").arg(QLatin1String(upgradeCommand));
}

// Starts with a blank because it is appended straight to howConnected's text; without a
// fingerprint match it adds nothing.
QString trustNote(bool trustedByFingerprint)
{
    return trustedByFingerprint ? QStringLiteral(" (its certificate trusted by its SHA-256 fingerprint)")
                                : QString();
}

} // namespace

// With the sign-in the settings hold (OAuth 2.0: the stored sign-in's tokens).
ConnectionTestResult testPop3Connection(const Settings &settings, const QList<QSslCertificate> &extraCa,
                                        ProtocolTrace *trace)
{
    const SignInKind kind = readOwnSignIn(settings.extra(), MailServer::Pop3).kind;
    // Any kind other than OAuth2 gets an empty TokenSource, so stored tokens are not consulted for
    // a password sign-in.
    return testPop3SignIn(settings, extraCa, trace, kind,
                          kind == SignInKind::OAuth2 ? oauthTokenSource(settings, MailServer::Pop3)
                                                     : TokenSource());
}

// The SMTP sign-in is read separately from the POP3 one, so the two servers may use different
// kinds.
ConnectionTestResult testSmtpConnection(const Settings &settings, const QList<QSslCertificate> &extraCa,
                                        ProtocolTrace *trace)
{
    const SignInKind kind = readOwnSignIn(settings.extra(), MailServer::Smtp).kind;
    return testSmtpSignIn(settings, extraCa, trace, kind,
                          kind == SignInKind::OAuth2 ? oauthTokenSource(settings, MailServer::Smtp)
                                                     : TokenSource());
}

// The kind of sign-in and the token source come from the caller, everything else from the
// settings, so a sign-in can be tried that differs from the stored one. Standard exceptions from
// connecting or counting come back as a failed result with their text.
ConnectionTestResult testPop3SignIn(const Settings &settings, const QList<QSslCertificate> &extraCa,
                                    ProtocolTrace *trace, SignInKind signIn, const TokenSource &tokens)
{
    Pop3Config config;
    config.host = settings.text(setting::Pop3Host);
    const Result<quint16> port = portOf(settings, setting::Pop3Port);
    // Returns before a client exists, so a bad port is reported without any connection attempt.
    if (!port)
        return {false, QStringLiteral("POP3: ") + port.error()};
    config.port = *port;
    config.tls = settings.checked(setting::Pop3Tls);
    config.userName = settings.text(setting::Pop3UserName);
    config.password = settings.credential(setting::Pop3Password);
    config.signIn = signIn;
    config.accessToken = tokens;
    // Must follow the assignment of userName above, since the configured name is passed in and
    // then replaced by the one that goes with the token.
    if (signIn == SignInKind::OAuth2)
        config.userName = tokenUserName(settings, MailServer::Pop3, config.userName);
    config.connectTimeoutMs = ConnectTimeoutMs;
    config.readTimeoutMs = ReadTimeoutMs;
    config.extraCaCertificates = extraCa;
    // This trusted certificate is a setting of the POP3 server alone, while extraCa comes from the
    // caller.
    config.trustedCertificate = settings.extra().text(ExtraSettings::Pop3TrustedCertificate);

    // Client and result live outside the try block so that quit() and the return below serve both
    // outcomes.
    Pop3Client client(trace);
    ConnectionTestResult result;
    try {
        client.connectToServer(config);
        // The count is part of the test: an exception here fails it even though the connection was
        // made.
        const int count = client.checkMessages();
        // For host "mail", port 995, TLS from the start and 3 messages this reads "POP3: logged in
        // to mail:995 over TLS; 3 message(s) waiting."
        result = {true, QStringLiteral("POP3: logged in to %1:%2 %3; %4 message(s) waiting.")
                            .arg(config.host)
                            .arg(config.port)
                            .arg(howConnected(config.tls, client.upgraded(), "STLS") +
                                 trustNote(client.trustedByFingerprint()))
                            .arg(count)};
    } catch (const CertificateError &e) {
        // Handlers are tried in order, so this one stays ahead of the general one: only here does
        // problem() reach the caller, as the result's third value.
        result = {false, QStringLiteral("POP3: %1:%2: %3").arg(config.host).arg(config.port).arg(e.message()),
                  e.problem()};
    } catch (const std::exception &e) {
        result = {false, QStringLiteral("POP3: %1:%2: %3")
                             .arg(config.host)
                             .arg(config.port)
                             .arg(QString::fromUtf8(e.what()))};
    }
    // Reached after a caught error too, so quit() is also called on a client whose connection
    // failed.
    client.quit();
    return result;
}

// Goes as far as connecting and signing in; no message is sent. Success means that no exception
// came up, not that a login took place.
ConnectionTestResult testSmtpSignIn(const Settings &settings, const QList<QSslCertificate> &extraCa,
                                    ProtocolTrace *trace, SignInKind signIn, const TokenSource &tokens)
{
    SmtpConfig config;
    config.host = settings.text(setting::SmtpHost);
    const Result<quint16> port = portOf(settings, setting::SmtpPort);
    if (!port)
        return {false, QStringLiteral("SMTP: ") + port.error()};
    config.port = *port;
    config.tls = settings.checked(setting::SmtpTls);
    // Case does not matter, so "login" counts as LOGIN; any other text leaves authLogin false.
    config.authLogin = settings.text(setting::SmtpAuthentication).toUpper() == QLatin1String("LOGIN");
    config.userName = settings.text(setting::SmtpUserName);
    config.password = settings.credential(setting::SmtpPassword);
    config.signIn = signIn;
    config.accessToken = tokens;
    if (signIn == SignInKind::OAuth2)
        config.userName = tokenUserName(settings, MailServer::Smtp, config.userName);
    config.heloName = settings.text(setting::BlogName);
    // An empty list name would leave nothing to greet the server with, so a fixed name stands in.
    if (config.heloName.isEmpty())
        config.heloName = QStringLiteral("Quillpost");
    config.connectTimeoutMs = ConnectTimeoutMs;
    config.readTimeoutMs = ReadTimeoutMs;
    config.extraCaCertificates = extraCa;
    config.trustedCertificate = settings.extra().text(ExtraSettings::SmtpTrustedCertificate);

    SmtpClient client(trace);
    ConnectionTestResult result;
    try {
        client.connectToServer(config);
        QString login;
        // The token case comes first so that a token login is reported as one whatever authLogin
        // says. All the branches only choose wording; the result stays a success in each.
        if (signIn == SignInKind::OAuth2 && client.login())
            login = QStringLiteral("logged in with a token");
        else if (!config.authLogin)
            login = QStringLiteral("no login chosen");
        else if (client.login())
            login = QStringLiteral("logged in");
        else
            login = QStringLiteral("the server offers no LOGIN, so none is used");
        // The last two texts go in through one arg() call, which fills %3 and %4 together, so a
        // percent sign in the first is not taken for a place marker.
        result = {true, QStringLiteral("SMTP: connected to %1:%2 %3; %4.")
                            .arg(config.host)
                            .arg(config.port)
                            .arg(howConnected(config.tls, client.upgraded(), "STARTTLS") +
                                     trustNote(client.trustedByFingerprint()),
                                 login)};
    } catch (const CertificateError &e) {
        result = {false, QStringLiteral("SMTP: %1:%2: %3").arg(config.host).arg(config.port).arg(e.message()),
                  e.problem()};
    } catch (const std::exception &e) {
        result = {false, QStringLiteral("SMTP: %1:%2: %3")
                             .arg(config.host)
                             .arg(config.port)
                             .arg(QString::fromUtf8(e.what()))};
    }
    client.quit();
    return result;
}

// An unset or empty variable is no error: both certificates and error stay empty. Otherwise either
// certificates were loaded or error says that none were.
ExtraTrust extraTrustFromEnvironment()
{
    ExtraTrust trust;
    const QString file = qEnvironmentVariable("QUILLPOST_CA_FILE");
    if (file.isEmpty())
        return trust;
    if (QFileInfo(file).isReadable())
        trust.certificates = QSslCertificate::fromPath(file, QSsl::Pem);
    // Covers a missing or unreadable file, skipped above, as well as a readable one that holds no
    // PEM certificate.
    if (trust.certificates.isEmpty())
        trust.error = QStringLiteral("No certificate could be read from QUILLPOST_CA_FILE (%1).").arg(file);
    return trust;
}

} // namespace qp
