// Signing in with a token against the real test servers: Dovecot (POP3, and
// SMTP AUTH for Postfix) asks the stack's authorization server about every
// token. The token-only account logs in with a fresh token on the plain
// ports (after the upgrade) and with TLS from the first byte; an expired or
// revoked one is refused with the real error challenge, answered, and the
// token renewed through the source succeeds; the account's password is
// refused; the password accounts are unchanged. Also the authorization
// server's own grants as the sign-in tests drive them. Skipped when the mail stack
// is not running (see tests/support/mailstack.h).
#include "engine/connectiontest.h"
#include "engine/mailerror.h"
#include "engine/pop3client.h"
#include "engine/smtpclient.h"
#include "netclientstest.h"
#include "store/settingkeys.h"
#include "store/settings.h"
#include "support/mailstack.h"
#include "support/testdir.h"

#include <QCryptographicHash>
#include <QFile>
#include <QThread>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>
#include <gtest/gtest.h>

using qp::MailError;
using qp::Pop3Client;
using qp::Pop3Config;
using qp::SignInKind;
using qp::SmtpClient;
using qp::SmtpConfig;
using qptest::MailStack;
using qptest::RecordingTrace;

namespace
{

// The first token handed out is a refused one (expired, or its grant
// revoked), the renewed one is fresh; remembers what it was asked and gave.
struct StackTokens {
    // Decides only what a request without renew gets; a request with renew gets a fresh token
    // whatever is set here.
    enum class First { Fresh, Expired, Revoked } first = First::Fresh;
    // The renew flag of each request in order: {false} is a token accepted at once, {false, true}
    // one that was refused and then renewed.
    QList<bool> asked;
    // Each token handed out, so that the tests can search traces and notes for it.
    QList<QByteArray> given;

    // The returned function keeps a pointer to this object, so the object has to outlive the
    // configs and clients that hold the function, and must stay where it is.
    qp::TokenSource source()
    {
        return [this](bool renew) {
            // Noted before a token is made, so a request that ends in an exception is counted too.
            asked << renew;
            const MailStack &stack = MailStack::get();
            QByteArray token;
            // A lifetime of -1 makes a token that has already run out when it is handed over, so
            // no test has to wait for the expiry. The account goes into a query string and is
            // percent-encoded for that.
            if (!renew && first == First::Expired) {
                token = stack
                            .authControl(QStringLiteral("mint?lifetime=-1&account=") +
                                         QString::fromUtf8(QUrl::toPercentEncoding(stack.tokenUser)))
                            .value(QStringLiteral("access_token"))
                            .toString()
                            .toUtf8();
            } else if (!renew && first == First::Revoked) {
                // This token has not run out; it is refused because its grant is gone. Revoking
                // the refresh token that came with it also ends the access token, which the
                // authorization server test below checks on its own.
                QByteArray refresh;
                token = stack.mintAccessToken(QString(), &refresh);
                stack.authControl(QStringLiteral("revoke?refresh_token=") + QString::fromUtf8(refresh));
            } else {
                token = stack.mintAccessToken();
            }
            // Stops here so that trouble with the authorization server does not look like a
            // refused sign-in. It also keeps empty entries out of the given list, where a search
            // for an empty token would match any text.
            if (token.isEmpty())
                throw MailError(QStringLiteral("the authorization server gave no token"));
            given << token;
            return token;
        };
    }
};

// Sets no password, so the token is the only way in. The config refers to the caller's tokens
// object, which has to live as long as the client uses it.
Pop3Config pop3Config(bool tls, StackTokens &tokens)
{
    const MailStack &stack = MailStack::get();
    Pop3Config config;
    config.host = stack.host;
    config.port = tls ? stack.pop3sPort : stack.pop3Port;
    config.tls = tls;
    config.userName = stack.tokenUser;
    config.signIn = SignInKind::OAuth2;
    config.accessToken = tokens.source();
    config.connectTimeoutMs = 10000;
    config.readTimeoutMs = 30000;
    config.extraCaCertificates = stack.caCertificates();
    return config;
}

// Follows the same pattern as the POP3 config: the flag picks port and mode together, and the
// token source points at the caller's object.
SmtpConfig smtpConfig(bool tls, StackTokens &tokens)
{
    const MailStack &stack = MailStack::get();
    SmtpConfig config;
    config.host = stack.host;
    config.port = tls ? stack.smtpsPort : stack.smtpPort;
    config.tls = tls;
    config.userName = stack.tokenUser;
    config.signIn = SignInKind::OAuth2;
    config.accessToken = tokens.source();
    config.heloName = QStringLiteral("Quillpost Token Test");
    config.connectTimeoutMs = 10000;
    config.readTimeoutMs = 30000;
    config.extraCaCertificates = stack.caCertificates();
    return config;
}

// Skips (or fails in CI) when the stack was started by an older script
// without the authorization server.
#define QP_REQUIRE_AUTH_SERVER()                                                                             \
    do {                                                                                                     \
        QP_REQUIRE_MAILSTACK();                                                                              \
        if (!MailStack::get().authServerPort || MailStack::get().tokenUser.isEmpty()) {                      \
            if (::qptest::runningInCi())                                                                     \
                GTEST_FAIL() << "the mail stack has no authorization server";                                \
            GTEST_SKIP() << "the mail stack has no authorization server (restart it with this tree)";        \
        }                                                                                                    \
    } while (false)

// Searches both the recorded bytes and the status lines, since a token could leak into either.
void expectNoTokenIn(const RecordingTrace &trace, const QList<QByteArray> &tokens)
{
    for (const QByteArray &token : tokens) {
        EXPECT_FALSE(trace.m_sent.contains(token));
        EXPECT_FALSE(trace.m_status.join(u'\n').contains(QString::fromUtf8(token)));
    }
    // This is how the token is introduced inside the sign-in data, so finding it means that data
    // was recorded unmasked. The check works even when the token list is empty.
    EXPECT_FALSE(trace.m_sent.contains("auth=Bearer"));
}

// One run of the parameterized test. The name becomes part of the test's name, so it has to be
// unique and made of letters and digits.
struct RefusedCase {
    const char *name;
    StackTokens::First first;
    bool tls;
};

class MailStackToken : public ::testing::TestWithParam<RefusedCase>
{
};

} // namespace

// POP3 and SMTP with the token-only account: a message sent with a token
// arrives and is fetched with one.
TEST_P(MailStackToken, Pop3AndSmtpSignInWithATokenRenewedWhenRefused)
{
    QP_REQUIRE_AUTH_SERVER();
    const RefusedCase &c = GetParam();
    const MailStack &stack = MailStack::get();
    const QByteArray marker = QUuid::createUuid().toByteArray(QUuid::Id128);
    // All the cases share this one account, and the counts of exactly one message below need it to
    // be empty at the start.
    stack.clearMailbox(stack.tokenUser);

    // SMTP and POP3 each get a token object of their own, so that the requests of one do not mix
    // with those of the other.
    StackTokens smtpTokens;
    smtpTokens.first = c.first;
    RecordingTrace smtpTrace;
    QStringList notes;
    SmtpConfig smtp = smtpConfig(c.tls, smtpTokens);
    // Has to be set before the config is handed to connectToServer(). The POP3 config below adds
    // to the same list, so the notes of both protocols end up together.
    smtp.signInNote = [&notes](const QString &text) { notes << text; };
    SmtpClient sender(&smtpTrace);
    sender.connectToServer(smtp);
    EXPECT_TRUE(sender.authMechanisms().contains(QStringLiteral("OAUTHBEARER")));
    EXPECT_TRUE(sender.authMechanisms().contains(QStringLiteral("XOAUTH2")));
    const qp::SendResult sent =
        sender.sendMail(stack.tokenUser, {stack.tokenUser},
                        "From: " + stack.tokenUser.toUtf8() + "\r\nTo: " + stack.tokenUser.toUtf8() +
                            "\r\nSubject: token " + marker + "\r\n\r\nsent with a token\r\n");
    sender.quit();
    EXPECT_EQ(sent.outcome, qp::SendResult::Outcome::Sent) << sent.error.toStdString();
    EXPECT_TRUE(smtpTrace.m_sent.contains("AUTH OAUTHBEARER ****\r\n"));
    expectNoTokenIn(smtpTrace, smtpTokens.given);
    // Sender and recipient are the same account, so this waits for the message that the POP3 half
    // then fetches.
    ASSERT_EQ(stack.waitForMessages(stack.tokenUser, 1).size(), 1);

    StackTokens popTokens;
    popTokens.first = c.first;
    RecordingTrace popTrace;
    Pop3Config pop = pop3Config(c.tls, popTokens);
    pop.signInNote = [&notes](const QString &text) { notes << text; };
    Pop3Client fetcher(&popTrace);
    fetcher.connectToServer(pop);
    EXPECT_EQ(fetcher.checkMessages(), 1);
    EXPECT_TRUE(fetcher.retrieve(1).contains("Subject: token " + marker));
    // Takes the message out again once the session ends with quit(), so the shared mailbox is left
    // empty.
    fetcher.deleteMessage(1);
    fetcher.quit();
    EXPECT_TRUE(popTrace.m_sent.contains("AUTH OAUTHBEARER ****\r\n"));
    expectNoTokenIn(popTrace, popTokens.given);

    const bool refusedFirst = c.first != StackTokens::First::Fresh;
    // After a refusal the client asks exactly once more, with renew set. A fresh token must not
    // lead to a second request.
    const QList<bool> asked = refusedFirst ? QList<bool>{false, true} : QList<bool>{false};
    EXPECT_EQ(smtpTokens.asked, asked);
    EXPECT_EQ(popTokens.asked, asked);
    // One note for each refusal: with a refused first token SMTP and POP3 add one each, which
    // makes 2; with a fresh token there are none.
    EXPECT_EQ(notes.size(), refusedFirst ? 2 : 0) << notes.join(u'\n').toStdString();
    for (const QString &note : std::as_const(notes)) {
        // The answered error challenge (OAUTHBEARER's dummy response) and
        // the server's final refusal are both in it.
        EXPECT_TRUE(note.contains(QLatin1String("status"))) << note.toStdString();
        // The notes of both protocols share a list, so each is checked against the tokens of both.
        for (const QByteArray &token : smtpTokens.given + popTokens.given)
            EXPECT_FALSE(note.contains(QString::fromUtf8(token)));
    }
    if (refusedFirst) {
        // The three masked parts in order: the refused token, the short answer to the server's
        // error challenge, and the renewed token. The second AUTH follows directly, with no new
        // connection or greeting between them.
        EXPECT_TRUE(popTrace.m_sent.contains("AUTH OAUTHBEARER ****\r\n****\r\nAUTH OAUTHBEARER ****\r\n"));
        EXPECT_TRUE(smtpTrace.m_sent.contains("AUTH OAUTHBEARER ****\r\n****\r\nAUTH OAUTHBEARER ****\r\n"));
    }
}

// Two of the cases cover a fresh token on either transport. Each kind of refusal then runs on one
// transport only: the expired token after an upgrade, the revoked grant with TLS from the first
// byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, MailStackToken,
    ::testing::Values(RefusedCase{"FreshTokenPlainPortsUpgraded", StackTokens::First::Fresh, false},
                      RefusedCase{"FreshTokenTlsFromTheFirstByte", StackTokens::First::Fresh, true},
                      RefusedCase{"ExpiredTokenRenewed", StackTokens::First::Expired, false},
                      RefusedCase{"RevokedGrantRenewed", StackTokens::First::Revoked, true}),
    [](const ::testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

// Dovecot lists both token mechanisms in CAPA's SASL line, and Postfix,
// authenticating through it, in EHLO's AUTH line.
TEST(MailStackTokenAccount, ServersOfferBothTokenMechanisms)
{
    QP_REQUIRE_AUTH_SERVER();
    const MailStack &stack = MailStack::get();
    // A bare line client instead of the real one: the test wants the server's own words, and
    // neither logs in nor upgrades.
    qptest::LineClient pop;
    ASSERT_TRUE(pop.connectPlain(stack.host, stack.pop3Port)) << pop.errorString().toStdString();
    EXPECT_TRUE(pop.readLine().startsWith("+OK"));
    ASSERT_TRUE(pop.sendLine("CAPA"));
    QList<QByteArray> capa;
    // The answer to CAPA ends with a line holding a single dot. A null line means that nothing
    // more could be read, and ends the loop too, so a lost connection cannot keep it running.
    for (QByteArray line = pop.readLine(); !line.isNull() && line != "."; line = pop.readLine())
        capa << line;
    // The list is searched for a whole line, so another order or a further mechanism fails the
    // test.
    EXPECT_TRUE(capa.contains("SASL PLAIN LOGIN XOAUTH2 OAUTHBEARER")) << capa.join('|').toStdString();
    pop.sendLine("QUIT");

    qptest::LineClient smtp;
    ASSERT_TRUE(smtp.connectPlain(stack.host, stack.smtpPort)) << smtp.errorString().toStdString();
    EXPECT_TRUE(smtp.readSmtpReply().startsWith("220"));
    const QByteArray ehlo = smtp.smtp("EHLO token.test");
    // Here the reply is one text of several lines and a part of it is enough. The dash after 250
    // says that more lines follow.
    EXPECT_TRUE(ehlo.contains("250-AUTH PLAIN LOGIN XOAUTH2 OAUTHBEARER")) << ehlo.toStdString();
    smtp.smtp("QUIT");
}

// The wizard's and /CONFIGURE's connection test signs in with the token its
// caller hands it; with the password kind the same account is refused.
TEST(MailStackTokenAccount, ConnectionTestSignsInWithAToken)
{
    QP_REQUIRE_AUTH_SERVER();
    const MailStack &stack = MailStack::get();
    // Declared before the settings that live in it, so the directory is removed after they are
    // gone.
    qptest::TestDir dir;
    qp::Settings settings(dir.path());
    settings.setText(qp::setting::Pop3Host, stack.host);
    settings.setText(qp::setting::Pop3Port, QString::number(stack.pop3Port));
    settings.setText(qp::setting::Pop3UserName, stack.tokenUser);
    settings.setText(qp::setting::SmtpHost, stack.host);
    settings.setText(qp::setting::SmtpPort, QString::number(stack.smtpPort));
    settings.setText(qp::setting::SmtpUserName, stack.tokenUser);
    settings.setText(qp::setting::BlogName, QStringLiteral("Token Test"));
    StackTokens tokens;
    // This stays Expired after a renewal. The SMTP test, which again starts by asking without
    // renew, therefore gets a refused token of its own.
    tokens.first = StackTokens::First::Expired;
    // One trace and one token object serve both connection tests, so the request list below holds
    // the POP3 pair first and the SMTP pair after it.
    RecordingTrace trace;
    const qp::ConnectionTestResult pop =
        qp::testPop3SignIn(settings, stack.caCertificates(), &trace, SignInKind::OAuth2, tokens.source());
    EXPECT_TRUE(pop.ok) << pop.text.toStdString();
    EXPECT_TRUE(pop.text.contains(QLatin1String("logged in"))) << pop.text.toStdString();
    const qp::ConnectionTestResult smtp =
        qp::testSmtpSignIn(settings, stack.caCertificates(), &trace, SignInKind::OAuth2, tokens.source());
    EXPECT_TRUE(smtp.ok) << smtp.text.toStdString();
    EXPECT_TRUE(smtp.text.contains(QLatin1String("logged in with a token"))) << smtp.text.toStdString();
    EXPECT_EQ(tokens.asked, (QList<bool>{false, true, false, true})); // both first ones expired
    expectNoTokenIn(trace, tokens.given);

    // Same settings, but no token source is passed and no password was stored. The failure is
    // expected in the result, not as an exception.
    const qp::ConnectionTestResult password = qp::testPop3Connection(settings, stack.caCertificates());
    EXPECT_FALSE(password.ok) << password.text.toStdString();
}

// The token-only account has no password; the other accounts still log in
// with theirs, through USER/PASS and AUTH LOGIN as before; and a token that
// stays refused ends in the login's failure. The authorization server's log
// holds no token.
TEST(MailStackTokenAccount, PasswordsStayAsTheyWereAndRefusedTokensFail)
{
    QP_REQUIRE_AUTH_SERVER();
    const MailStack &stack = MailStack::get();
    {
        // Filled in by hand because the helper above would set up a sign-in with a token, and this
        // block needs the password kind.
        Pop3Config config;
        config.host = stack.host;
        config.port = stack.pop3Port;
        config.userName = stack.tokenUser;
        config.password = stack.password;
        config.extraCaCertificates = stack.caCertificates();
        Pop3Client client;
        EXPECT_THROW(client.connectToServer(config), MailError);
        // Must not throw, although the login before it failed.
        client.quit();
    }
    {
        Pop3Config config;
        config.host = stack.host;
        config.port = stack.pop3Port;
        config.userName = stack.address(QStringLiteral("netclients-token-pw"));
        config.password = stack.password;
        config.extraCaCertificates = stack.caCertificates();
        RecordingTrace trace;
        Pop3Client client(&trace);
        client.connectToServer(config);
        // The number of messages does not matter here; getting an answer at all shows that the
        // password login worked.
        EXPECT_GE(client.checkMessages(), 0);
        client.quit();
        EXPECT_TRUE(
            trace.m_sent.contains("USER netclients-token-pw@" + stack.domain.toUtf8() + "\r\nPASS ****\r\n"));
    }
    QList<QByteArray> refused;
    // Ignores the renew flag, so the token that should replace the refused one is refused as well.
    // Each token is kept for the count and the log search at the end.
    const qp::TokenSource alwaysExpired = [&](bool) {
        const QByteArray token = stack
                                     .authControl(QStringLiteral("mint?lifetime=-1&account=") +
                                                  QString::fromUtf8(QUrl::toPercentEncoding(stack.tokenUser)))
                                     .value(QStringLiteral("access_token"))
                                     .toString()
                                     .toUtf8();
        refused << token;
        return token;
    };
    {
        // Needed only because the helper asks for one; its source is replaced right after.
        StackTokens unused;
        Pop3Config config = pop3Config(false, unused);
        config.accessToken = alwaysExpired;
        Pop3Client client;
        try {
            // The POP3 client signs in while connecting, so the exception is expected from this
            // call.
            client.connectToServer(config);
            ADD_FAILURE() << "POP3 took an expired token";
        } catch (const MailError &e) {
            EXPECT_TRUE(
                e.message().startsWith(QLatin1String("The POP3 server refused the access token: -ERR")))
                << e.message().toStdString();
        }
        client.quit();
    }
    {
        StackTokens unused;
        SmtpConfig config = smtpConfig(false, unused);
        config.accessToken = alwaysExpired;
        SmtpClient client;
        // Stands outside the try block because the SMTP sign-in comes later, with sendMail(). An
        // exception from here would be a real fault and fails the test.
        client.connectToServer(config);
        try {
            client.sendMail(stack.tokenUser, {stack.tokenUser}, "Subject: never\r\n\r\nx\r\n");
            ADD_FAILURE() << "SMTP took an expired token";
        } catch (const MailError &e) {
            // 535 is the SMTP reply for failed authentication, and it has to reach the caller in
            // the message.
            EXPECT_TRUE(
                e.message().startsWith(QLatin1String("The SMTP server refused the access token: 535")))
                << e.message().toStdString();
        }
        client.quit();
    }
    // Two protocols with two tokens each, the first and a single renewal, make 4. A client that
    // kept on asking would raise the number.
    EXPECT_EQ(refused.size(), 4);
    QFile log(stack.authServerLog);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QByteArray logText = log.readAll();
    // Shows that the log does record the token checks; otherwise finding no token in it would
    // prove nothing.
    EXPECT_TRUE(logText.contains("POST /introspect 200 active=false"));
    for (const QByteArray &token : std::as_const(refused))
        EXPECT_FALSE(logText.contains(token));
}

namespace
{

// Builds the text for a query string or a form body. Values are encoded before they are added
// because QUrlQuery expects them that way and would leave a plus sign alone, which a form reader
// takes for a space. A redirect address, for example, turns its "://" into "%3A%2F%2F".
QString query(const QList<QPair<QString, QString>> &items)
{
    QUrlQuery q;
    for (const auto &[key, value] : items)
        q.addQueryItem(key, QString::fromUtf8(QUrl::toPercentEncoding(value)));
    return q.toString(QUrl::FullyEncoded);
}

// The PKCE challenge for a verifier: its SHA-256 hash in the URL form of base64 without padding,
// so 32 bytes become 43 characters. The server computes the same from the verifier sent with the
// code and compares the two.
QString s256(const QByteArray &verifier)
{
    return QString::fromLatin1(QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Gives an empty string for an answer without an error, so comparing it with an expected error
// name fails on an unexpected success.
QString errorOf(const MailStack::HttpAnswer &answer)
{
    return answer.json().value(QStringLiteral("error")).toString();
}

} // namespace

// The stack's authorization server as the sign-in tests drive it: the
// browser's authorization request and its redirect, the code exchange with
// PKCE, refresh and revocation, the device grant with its pending and
// slow_down answers, and a token answer that is no JSON on demand.
TEST(MailStackAuthServer, CodeRefreshAndDeviceGrantsAsTheRfcsSay)
{
    QP_REQUIRE_AUTH_SERVER();
    const MailStack &stack = MailStack::get();
    // Fixes the values that the checks below rely on: 3600 comes back as expires_in, and the
    // device grant starts at 1 second and grows by 1, which keeps the waiting short.
    stack.authControl(QStringLiteral("settings?access_lifetime=3600&device_interval=1&slow_down_step=1"));
    // Nothing has to listen at this address, because the test reads the redirect from the answer
    // and does not follow it.
    const QString redirect = QStringLiteral("http://127.0.0.1:9/callback");
    // PKCE asks for at least 43 characters; this has 56.
    const QByteArray verifier = "a-verifier-of-at-least-forty-three-characters-0123456789";
    // Plays the browser's part. Each call starts a new authorization with the same challenge and
    // can give a new code.
    const auto authorize = [&]() {
        return stack.authHttp("GET",
                              QStringLiteral("/authorize?") +
                                  query({{QStringLiteral("response_type"), QStringLiteral("code")},
                                         {QStringLiteral("client_id"), QStringLiteral("qp-test")},
                                         {QStringLiteral("redirect_uri"), redirect},
                                         {QStringLiteral("state"), QStringLiteral("st-1")},
                                         {QStringLiteral("code_challenge"), s256(verifier)},
                                         {QStringLiteral("code_challenge_method"), QStringLiteral("S256")},
                                         {QStringLiteral("scope"), QStringLiteral("mail")},
                                         {QStringLiteral("login_hint"), stack.tokenUser}}));
    };
    // The verifier is a parameter so that a wrong one can be sent with a valid code.
    const auto exchange = [&](const QString &code, const QByteArray &codeVerifier) {
        return stack.authHttp("POST", QStringLiteral("/token"),
                              query({{QStringLiteral("grant_type"), QStringLiteral("authorization_code")},
                                     {QStringLiteral("code"), code},
                                     {QStringLiteral("redirect_uri"), redirect},
                                     {QStringLiteral("client_id"), QStringLiteral("qp-test")},
                                     {QStringLiteral("code_verifier"), QString::fromUtf8(codeVerifier)}})
                                  .toUtf8());
    };

    MailStack::HttpAnswer answer = authorize();
    ASSERT_EQ(answer.status, 302);
    QUrlQuery back(QUrl(QString::fromUtf8(answer.location)));
    EXPECT_TRUE(answer.location.startsWith(redirect.toUtf8() + '?'));
    // The server has to return the state unchanged, since a client uses it to match a redirect to
    // its own request.
    EXPECT_EQ(back.queryItemValue(QStringLiteral("state")), QStringLiteral("st-1"));
    QString code = back.queryItemValue(QStringLiteral("code"));
    ASSERT_FALSE(code.isEmpty());
    // The order matters: the attempt with the wrong verifier already uses up the code, so the
    // right verifier on the next line is refused too. That is why a second authorization follows.
    EXPECT_EQ(errorOf(exchange(code, "the-wrong-verifier")), QStringLiteral("invalid_grant"));
    EXPECT_EQ(errorOf(exchange(code, verifier)), QStringLiteral("invalid_grant")) << "a code is good once";

    code = QUrlQuery(QUrl(QString::fromUtf8(authorize().location))).queryItemValue(QStringLiteral("code"));
    answer = exchange(code, verifier);
    ASSERT_EQ(answer.status, 200) << answer.body.toStdString();
    const QJsonObject tokens = answer.json();
    EXPECT_EQ(tokens.value(QStringLiteral("token_type")).toString(), QStringLiteral("Bearer"));
    EXPECT_EQ(tokens.value(QStringLiteral("expires_in")).toInt(), 3600);
    const QString refresh = tokens.value(QStringLiteral("refresh_token")).toString();
    // Sends the same refresh token each time. It is still good after being used, so the refusal
    // further down comes from the revocation and not from repeated use.
    const auto refreshWith = [&]() {
        return stack.authHttp("POST", QStringLiteral("/token"),
                              query({{QStringLiteral("grant_type"), QStringLiteral("refresh_token")},
                                     {QStringLiteral("refresh_token"), refresh},
                                     {QStringLiteral("client_id"), QStringLiteral("qp-test")}})
                                  .toUtf8());
    };
    answer = refreshWith();
    ASSERT_EQ(answer.status, 200);
    const QString renewed = answer.json().value(QStringLiteral("access_token")).toString();
    // Asks the server about the new token the way Dovecot does at a login; the answer names the
    // account it belongs to.
    answer =
        stack.authHttp("POST", QStringLiteral("/introspect"), "token=" + QUrl::toPercentEncoding(renewed));
    EXPECT_TRUE(answer.json().value(QStringLiteral("active")).toBool());
    EXPECT_EQ(answer.json().value(QStringLiteral("email")).toString(), stack.tokenUser);

    // The test does not switch this off again: the refresh after the revocation is expected to
    // answer with a JSON error as before.
    stack.authControl(QStringLiteral("misbehave?mode=html"));
    answer = refreshWith();
    EXPECT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.body.startsWith("<html>"));
    // Revoking the refresh token ends the whole grant: the next refresh fails, and the access
    // token made from it, active a moment ago, is no longer so.
    stack.authControl(QStringLiteral("revoke?refresh_token=") + refresh);
    EXPECT_EQ(errorOf(refreshWith()), QStringLiteral("invalid_grant"));
    answer =
        stack.authHttp("POST", QStringLiteral("/introspect"), "token=" + QUrl::toPercentEncoding(renewed));
    EXPECT_FALSE(answer.json().value(QStringLiteral("active")).toBool());

    // Stands for a user who says no. The redirect still comes, with an error in place of the code
    // and with the state kept.
    stack.authControl(QStringLiteral("authorize?mode=deny"));
    back = QUrlQuery(QUrl(QString::fromUtf8(authorize().location)));
    EXPECT_EQ(back.queryItemValue(QStringLiteral("error")), QStringLiteral("access_denied"));
    EXPECT_EQ(back.queryItemValue(QStringLiteral("state")), QStringLiteral("st-1"));

    answer = stack.authHttp("POST", QStringLiteral("/device"), "client_id=qp-test&scope=mail");
    ASSERT_EQ(answer.status, 200);
    const QJsonObject device = answer.json();
    EXPECT_EQ(device.value(QStringLiteral("interval")).toInt(), 1);
    EXPECT_TRUE(
        device.value(QStringLiteral("verification_uri")).toString().startsWith(stack.authServerUrl()));
    // Written out already encoded, the colons of the grant type as %3A. The same body serves all
    // the polls below.
    const QByteArray poll =
        "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=qp-test&"
        "device_code=" +
        QUrl::toPercentEncoding(device.value(QStringLiteral("device_code")).toString());
    // The first poll only learns that nobody has approved yet. The second has to follow at once:
    // coming before the 1 second interval is over is what earns it the slow_down.
    EXPECT_EQ(errorOf(stack.authHttp("POST", QStringLiteral("/token"), poll)),
              QStringLiteral("authorization_pending"));
    EXPECT_EQ(errorOf(stack.authHttp("POST", QStringLiteral("/token"), poll)), QStringLiteral("slow_down"));
    // Takes the place of the user typing the code on the verification page.
    stack.authControl(QStringLiteral("approve?user_code=") +
                      device.value(QStringLiteral("user_code")).toString());
    // 1 second plus the step of 1 makes 2, and the 100 ms on top keep the next poll from coming
    // too early again.
    QThread::msleep(2100); // the interval grew to 2 s with the slow_down
    answer = stack.authHttp("POST", QStringLiteral("/token"), poll);
    EXPECT_EQ(answer.status, 200) << answer.body.toStdString();
    EXPECT_FALSE(answer.json().value(QStringLiteral("access_token")).toString().isEmpty());
    // A device code can be redeemed once, just like an authorization code.
    EXPECT_EQ(errorOf(stack.authHttp("POST", QStringLiteral("/token"), poll)),
              QStringLiteral("invalid_grant"));
    // The settings are held by the server, which runs on after this test, so the short device
    // times are replaced by longer ones.
    stack.authControl(QStringLiteral("settings?device_interval=5&slow_down_step=5"));
}
