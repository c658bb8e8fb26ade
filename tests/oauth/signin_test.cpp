// The sign-in against the test stack's authorization server: the browser way
// (PKCE and state checked by the server and here), every bad answer a
// provider can give (one clear message each), the device way's states, and
// the token source: renewal, a revoked sign-in, and no token in clear in any
// file of the program directory.
#include "support/authserver.h"

#include "engine/mailerror.h"
#include "engine/oauthsignin.h"
#include "engine/oauthtokens.h"
#include "store/secretbox.h"
#include "store/settings.h"
#include "support/qtapp.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QUrlQuery>
#include <gtest/gtest.h>

using namespace qp;
using qptest::AuthServer;

namespace
{

QP_TEST_APPLICATION(QCoreApplication);

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so in a helper it
// would leave only the helper and the test would go on. The last statement has no semicolon
// because the caller's ends it.
#define QP_REQUIRE_AUTHSERVER(server)                                                                        \
    QP_REQUIRE_MAILSTACK();                                                                                  \
    if (!(server).available())                                                                               \
    GTEST_SKIP() << "the mail stack runs no authorization server"

OAuthEndpoints endpointsOf(const AuthServer &server)
{
    OAuthEndpoints ep;
    ep.authorize = QUrl(server.url(QStringLiteral("/authorize")));
    ep.token = QUrl(server.url(QStringLiteral("/token")));
    ep.device = QUrl(server.url(QStringLiteral("/device")));
    ep.userinfo = QUrl(server.url(QStringLiteral("/userinfo")));
    ep.scopes = QStringLiteral("mail");
    return ep;
}

// The empty second member means a client without a secret. SignedInDir stores the same id, so a
// grant won by browserSignIn can later be renewed from the settings under the client it was issued
// to.
const OAuthClientId Client{QStringLiteral("quillpost-test"), {}};

// The browser way, with the test as the browser: follows the authorization
// address to the redirect, unless the case stops it.
Result<SignedIn> browserSignIn(AuthServer &server, QUrl *authorization = nullptr, bool followRedirect = true,
                               int waitMs = 10000, int exchangeDeadlineMs = 10000)
{
    OAuthBrowserSignIn signIn(endpointsOf(server), Client);
    signIn.setExchangeDeadlineMs(exchangeDeadlineMs);
    // This comes first because the address it returns carries the state, the challenge and the
    // redirect address that the server's answer is built from.
    const Result<QUrl> address = signIn.start();
    if (!address)
        return failure(address.error());
    if (authorization)
        *authorization = *address;
    // The reply is declared outside the block so that it lives until waitForBrowser returns.
    // Destroying a QNetworkReply that is still running aborts it, and the redirect might then
    // never arrive.
    std::unique_ptr<QNetworkReply> visit;
    if (followRedirect) {
        const QUrl redirect = server.authorize(*address);
        // The "(test)" text matches none of the messages the cases look for, so a fault in the
        // set-up can't pass for an expected refusal.
        if (redirect.isEmpty())
            return failure(QStringLiteral("(test) the server did not redirect"));
        visit = server.visit(redirect);
    }
    return signIn.waitForBrowser(waitMs);
}

class OAuthSignInTest : public ::testing::Test
{
protected:
    // This runs before the skip in the test's body, so it has to cope with a server that isn't
    // there. The reset undoes what an earlier case told the server to do, and access tokens
    // remembered in this process are dropped so that they can't serve the next case.
    void SetUp() override
    {
        if (m_server.available())
            m_server.control(QStringLiteral("reset"));
        forgetAccessTokens();
    }
    AuthServer m_server;
};

TEST_F(OAuthSignInTest, BrowserWayWithPkceAndStateNamesTheAccount)
{
    QP_REQUIRE_AUTHSERVER(m_server);
    QUrl authorization;
    const Result<SignedIn> signedIn = browserSignIn(m_server, &authorization);
    ASSERT_TRUE(signedIn) << signedIn.error().toStdString();
    EXPECT_EQ(signedIn->account, m_server.tokenUser());
    EXPECT_FALSE(signedIn->grant.accessToken.isEmpty());
    EXPECT_FALSE(signedIn->grant.refreshToken.isEmpty());
    const QUrlQuery query(authorization);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge_method")), QStringLiteral("S256"));
    // A SHA-256 hash is 32 bytes, which makes 43 characters in base64url without padding. The
    // verifier itself has the same length, so the method checked above is what tells a hash from a
    // verifier sent as it is.
    EXPECT_EQ(query.queryItemValue(QStringLiteral("code_challenge")).size(), 43);
    EXPECT_GE(query.queryItemValue(QStringLiteral("state")).size(), 32);
    // The redirect address is percent-encoded inside the query, hence the full decoding. The
    // comparison stops at the colon, so the port is free to differ from run to run.
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("redirect_uri"), QUrl::FullyDecoded)
                    .startsWith(QLatin1String("http://127.0.0.1:")));
}

// Every bad answer of the provider or the browser: one clear message, no grant.
TEST_F(OAuthSignInTest, BadAnswersEachGiveOneClearMessage)
{
    QP_REQUIRE_AUTHSERVER(m_server);
    struct Case {
        const char *name;
        const char *control; // before the sign-in; empty: none
        bool followRedirect;
        int waitMs;
        const char *message;
    };
    // The server holds back for 5 seconds in "silent" and "slow", while the loop sets the exchange
    // deadline to 1000 ms. The deadline therefore passes first and the message says "within 1
    // seconds". "browser closed" never visits the redirect and waits 300 ms instead of 10 seconds,
    // as nothing will come.
    const Case cases[] = {
        {"html", "misbehave?mode=html", true, 10000, "answered with a web page instead of JSON"},
        {"malformed", "misbehave?mode=malformed", true, 10000, "broken JSON"},
        {"partial", "misbehave?mode=partial", true, 10000, "broken JSON"},
        {"silent", "misbehave?mode=silent&seconds=5", true, 10000, "gave no answer within 1 seconds"},
        {"slow", "misbehave?mode=slow&seconds=5", true, 10000, "gave no answer within 1 seconds"},
        {"refused code", "misbehave?mode=invalid_grant", true, 10000, "refused the code (invalid_grant"},
        {"wrong state", "authorize?mode=wrong_state", true, 10000, "its state differs"},
        {"error in redirect", "authorize?mode=deny", true, 10000,
         "the provider ended the sign-in (access_denied"},
        {"no code", "authorize?mode=no_code", true, 10000, "holds no authorization code"},
        {"browser closed", "", false, 300, "no answer came back from the browser"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without the reset, the misbehaviour of one case would still be in force in the next, and
        // a later message could come from the wrong cause.
        m_server.control(QStringLiteral("reset"));
        if (*c.control)
            m_server.control(QString::fromLatin1(c.control));
        const Result<SignedIn> signedIn = browserSignIn(m_server, nullptr, c.followRedirect, c.waitMs, 1000);
        ASSERT_FALSE(signedIn);
        EXPECT_TRUE(signedIn.error().contains(QLatin1String(c.message))) << signedIn.error().toStdString();
        // The server's access tokens begin with "at-", so this finds one that was copied into a
        // message along with the provider's answer.
        EXPECT_FALSE(signedIn.error().contains(QLatin1String("at-"))) << "no token in a message";
    }
}

// One sign-in object goes through two refusals and then the genuine address. The order matters:
// the success at the end shows that a wrong paste doesn't use up the sign-in, so the user can
// simply paste again.
TEST_F(OAuthSignInTest, PastedAddressIsCheckedAndExchanged)
{
    QP_REQUIRE_AUTHSERVER(m_server);
    OAuthBrowserSignIn signIn(endpointsOf(m_server), Client, false);
    const Result<QUrl> address = signIn.start();
    ASSERT_TRUE(address) << address.error().toStdString();
    const QUrl redirect = m_server.authorize(*address);
    ASSERT_FALSE(redirect.isEmpty());
    // Both the port and the state are wrong here. The message must speak of the address, which
    // tells the user that something other than the redirect was pasted.
    const Result<SignedIn> elsewhere =
        signIn.finishWithAddress(QStringLiteral("http://127.0.0.1:1/?code=x&state=y"));
    ASSERT_FALSE(elsewhere);
    EXPECT_TRUE(elsewhere.error().contains(QLatin1String("not the address")))
        << elsewhere.error().toStdString();
    // Only the state is changed, while the address and the code stay genuine, so the state check
    // alone can refuse this one. The old item is removed first because addQueryItem would add a
    // second state beside it.
    QUrl tampered = redirect;
    QUrlQuery q(tampered);
    q.removeQueryItem(QStringLiteral("state"));
    q.addQueryItem(QStringLiteral("state"), QStringLiteral("forged"));
    tampered.setQuery(q);
    const Result<SignedIn> forged = signIn.finishWithAddress(tampered.toString());
    ASSERT_FALSE(forged);
    EXPECT_TRUE(forged.error().contains(QLatin1String("state differs")));
    const Result<SignedIn> signedIn = signIn.finishWithAddress(redirect.toString());
    ASSERT_TRUE(signedIn) << signedIn.error().toStdString();
    EXPECT_EQ(signedIn->account, m_server.tokenUser());
}

// Runs the device way with hooks in place of a user and a clock. Each case decides what happens at
// the provider during the first wait, and the recorded waits show how often and how slowly the
// server was polled.
TEST_F(OAuthSignInTest, DeviceWayStates)
{
    QP_REQUIRE_AUTHSERVER(m_server);
    struct Case {
        const char *name;
        const char *atFirstWait; // control at the first wait ("%1": the user code); empty: none
        bool granted;
        const char *message;
        QList<int> waits; // the waits asked, in ms
    };
    // The hook does not sleep, so after the first poll the server sees every
    // poll too early and answers slow_down; the case "pending" stops there.
    const Case cases[] = {
        {"approved", "approve?user_code=%1", true, "", {1000}},
        {"denied", "deny?user_code=%1", false, "declined", {1000}},
        {"expired", "expire-device?user_code=%1", false, "not entered in time", {1000}},
        {"pending, then slow_down", "", false, "cancelled", {1000, 1000, 6000}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m_server.control(QStringLiteral("reset"));
        // This follows the reset so that the reset can't undo it. The interval of one second is
        // where the 1000 ms waits in the table come from.
        m_server.control(QStringLiteral("settings?device_interval=1"));
        QString userCode;
        QList<int> waits;
        DeviceSignInHooks hooks;
        // The code is kept for the wait hook, which puts it into the control command. It therefore
        // has to be shown before the first wait.
        hooks.show = [&](const QString &address, const QString &code, const QString &) {
            EXPECT_FALSE(address.isEmpty());
            userCode = code;
        };
        // Records the wait and returns at once. Approving, denying or expiring during the first
        // wait means that the first poll already finds the decision, so those cases ask for
        // exactly one wait.
        hooks.wait = [&](int ms) {
            waits << ms;
            if (waits.size() == 1 && *c.atFirstWait)
                m_server.control(QString::fromLatin1(c.atFirstWait).arg(userCode));
        };
        // Ends the case that nobody decides. Its first poll finds the code pending, so the wait
        // stays at 1000. The second gets slow_down, which adds 5 seconds and gives 6000. With
        // three waits recorded this turns true and the sign-in ends as cancelled.
        hooks.stop = [&] { return waits.size() >= 3; };
        const Result<SignedIn> signedIn = deviceSignIn(endpointsOf(m_server), Client, hooks, 5000);
        EXPECT_EQ(bool(signedIn), c.granted) << signedIn.error().toStdString();
        if (signedIn)
            EXPECT_EQ(signedIn->account, m_server.tokenUser());
        else
            EXPECT_TRUE(signedIn.error().contains(QLatin1String(c.message)))
                << signedIn.error().toStdString();
        EXPECT_EQ(waits, c.waits);
    }
}

// A program directory whose POP3 and SMTP use the authorization server.
struct SignedInDir {
    // Members are built in the order they are declared, whatever the initialiser list says: dir
    // has to stay first, since the other two take their paths from it, and secrets before
    // settings, which gets a pointer to it. They are destroyed in reverse, so the pointer stays
    // valid for as long as settings lives.
    explicit SignedInDir(const AuthServer &server)
        : secrets(dir.file(QStringLiteral("secret.key"))), settings(dir.path(), &secrets)
    {
        settings.setText(setting::Pop3Host, QStringLiteral("127.0.0.1"));
        OAuthSignIn s = readOwnSignIn(settings.extra(), MailServer::Pop3);
        s.kind = SignInKind::OAuth2;
        // "Other" makes the endpoints come from the addresses set below instead of the provider
        // table.
        s.provider = QStringLiteral("Other");
        s.authorizeUrl = server.url(QStringLiteral("/authorize"));
        s.tokenUrl = server.url(QStringLiteral("/token"));
        s.deviceUrl = server.url(QStringLiteral("/device"));
        s.userinfoUrl = server.url(QStringLiteral("/userinfo"));
        s.scopes = QStringLiteral("mail");
        s.clientId = Client.id;
        writeSignIn(settings.extra(), s);
        // Turning on OAuth for SMTP is enough to share: the flag for the same sign-in as POP3 is
        // on by default, so SMTP needs no provider or tokens of its own.
        settings.extra().setText(ExtraSettings::SmtpSignIn, QLatin1String(SignInOAuthText));
    }
    qptest::TestDir dir;
    SecretBox secrets;
    Settings settings;
};

TEST_F(OAuthSignInTest, TokenSourceRenewsAndKeepsNoTokenInClear)
{
    QP_REQUIRE_AUTHSERVER(m_server);
    SignedInDir d(m_server);
    const Result<SignedIn> signedIn = browserSignIn(m_server);
    ASSERT_TRUE(signedIn) << signedIn.error().toStdString();
    ASSERT_TRUE(storeGrant(d.settings, MailServer::Smtp, *signedIn)); // shared: POP3's keys
    // The grant was stored for SMTP, yet the account turns up under POP3's key, because a shared
    // sign-in is kept in one place only.
    EXPECT_EQ(d.settings.extra().text(ExtraSettings::Pop3OAuthAccount), m_server.tokenUser());
    // Writes the files that the search at the end reads.
    ASSERT_TRUE(d.settings.save());

    const TokenSource pop = oauthTokenSource(d.settings, MailServer::Pop3);
    const TokenSource smtp = oauthTokenSource(d.settings, MailServer::Smtp);
    // The argument tells the source whether to renew: false accepts a remembered token that is
    // still good, true demands a new one even so.
    const QByteArray first = pop(false);
    EXPECT_EQ(first, signedIn->grant.accessToken) << "the sign-in's own token serves the first login";
    EXPECT_EQ(smtp(false), first) << "one sign-in serves both servers";
    const QByteArray renewed = pop(true);
    EXPECT_NE(renewed, first);
    // The renewal was made through the POP3 source, and SMTP gets its result without being asked
    // to renew. Two separate memories would leave SMTP with the old token.
    EXPECT_EQ(smtp(false), renewed);
    // A token that expires soon is renewed before it is handed out.
    m_server.control(QStringLiteral("settings?access_lifetime=2"));
    // The new lifetime counts for tokens issued from now on, so a forced renewal is needed to get
    // a short one. With 2 seconds to live it is inside its last minute from the start, and the
    // plain request after it has to renew again.
    const QByteArray shortLived = pop(true);
    const QByteArray next = pop(false);
    EXPECT_NE(next, shortLived) << "a token within its last minute of life is not handed out again";

    QStringList secrets{QString::fromLatin1(signedIn->grant.refreshToken), QString::fromLatin1(first),
                        QString::fromLatin1(renewed), QString::fromLatin1(next)};
    // Hidden files are included because the iterator would otherwise pass over them and a token
    // there would go unnoticed.
    QDirIterator files(d.dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    int seen = 0;
    while (files.hasNext()) {
        QFile f(files.next());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        ++seen;
        for (const QString &s : secrets)
            EXPECT_FALSE(bytes.contains(s.toLatin1())) << f.fileName().toStdString();
    }
    // Guards against an empty search: with no files found, the loop above would pass without
    // having checked anything.
    EXPECT_GE(seen, 2); // QP.CFG, QPEXTRA.CFG at least
    EXPECT_TRUE(
        d.settings.extra().text(ExtraSettings::Pop3OAuthRefreshToken).startsWith(QLatin1String("qpenc1:")));
}

TEST_F(OAuthSignInTest, RevokedSignInSaysSignInAgain)
{
    QP_REQUIRE_AUTHSERVER(m_server);
    SignedInDir d(m_server);
    const Result<SignedIn> signedIn = browserSignIn(m_server);
    ASSERT_TRUE(signedIn) << signedIn.error().toStdString();
    ASSERT_TRUE(storeGrant(d.settings, MailServer::Pop3, *signedIn));
    m_server.control(QStringLiteral("revoke?all=1"));
    const TokenSource pop = oauthTokenSource(d.settings, MailServer::Pop3);
    try {
        // The true matters: it sends the source to the server, which now refuses the refresh
        // token. With false, the access token from the sign-in could be handed out and the
        // revocation would not show.
        pop(true);
        FAIL() << "a revoked sign-in gave a token";
    } catch (const MailError &e) {
        // The message has to name the server, the provider and the provider's own error code, and
        // end with what the user can do. The host and "Other" are the values that SignedInDir
        // stored.
        const QString text = e.message();
        EXPECT_TRUE(text.endsWith(QLatin1String("sign in again"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("POP3 server 127.0.0.1, Other (127.0.0.1)")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("invalid_grant"))) << text.toStdString();
    }
    // Nothing stored yet: the same clear line.
    d.settings.extra().setText(ExtraSettings::Pop3OAuthRefreshToken, QString());
    // This time false is enough to fail: once no refresh token is stored, an access token from the
    // earlier sign-in is not handed out either.
    EXPECT_THROW(pop(false), MailError);
}

} // namespace
