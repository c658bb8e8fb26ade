// The sign-in's pieces that need no provider: PKCE, the account of an
// id_token, which endpoint addresses are allowed, the provider table, and
// the SMTP server sharing the POP3 server's sign-in.
#include "engine/oauthclient.h"
#include "engine/oauthsettings.h"
#include "store/extrasettings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

using namespace qp;

namespace
{

// The RFC's own verifier and challenge pin the calculation: SHA-256 over the verifier's text, then
// base64url without padding. The rest checks the shape of freshly made values, which differ on
// each run and so can't be compared with fixed text.
TEST(OAuthPkce, ChallengeIsS256OfTheVerifier)
{
    // RFC 7636, appendix B.
    EXPECT_EQ(pkceChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
    const QByteArray a = pkceVerifier();
    const QByteArray b = pkceVerifier();
    // 43 is what 32 bytes come to in base64url without padding: 256 bits at 6 bits a character
    // make 42.7, rounded up. It is also the shortest verifier that PKCE allows.
    EXPECT_EQ(a.size(), 43);
    EXPECT_NE(a, b);
    // The cast is needed because isalnum is undefined for a negative value, which a plain char may
    // hold.
    for (char c : a)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << a.constData();
    EXPECT_NE(newState(), newState());
    EXPECT_GE(newState().size(), 32);
}

// Builds a token of three base64url parts joined by dots, with the claims in the middle. The
// header and the signature are fixed text and no key takes part, so the cases using it test only
// how the claims are read.
QByteArray jwt(const QJsonObject &claims)
{
    const auto b64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
    return QByteArray(R"({"alg":"RS256"})").toBase64(b64) + '.' +
           QJsonDocument(claims).toJson(QJsonDocument::Compact).toBase64(b64) + ".c2lnbmF0dXJl";
}

TEST(OAuthAccount, IdTokenNamesTheAccount)
{
    struct Case {
        QByteArray token;
        QString account;
    };
    // An email wins over a preferred_username, which serves only when there is no email. A sub
    // alone names no account. Text without dots, a middle part that is not base64 and an empty
    // token all give an empty account, not a failure.
    const Case cases[] = {
        {jwt({{"email", "ann@example.com"}, {"preferred_username", "other"}}), "ann@example.com"},
        {jwt({{"preferred_username", "bob@contoso.example"}}), "bob@contoso.example"},
        {jwt({{"sub", "12345"}}), ""},
        {"not-a-jwt", ""},
        {"a.!!!.c", ""},
        {"", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(accountFromIdToken(c.token), c.account) << c.token.constData();
}

TEST(OAuthEndpoints, HttpsOrLoopbackHttpOnly)
{
    struct Case {
        const char *url;
        bool allowed;
    };
    const Case cases[] = {
        {"https://login.example.com/token", true}, {"http://127.0.0.1:8080/token", true},
        {"http://localhost:8080/token", true},     {"http://[::1]:8080/token", true},
        {"http://login.example.com/token", false}, {"http://192.168.1.2/token", false},
        {"ftp://127.0.0.1/token", false},          {"https:///token", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(endpointAllowed(QUrl(QString::fromLatin1(c.url))), c.allowed) << c.url;

    // With the provider "Other" the addresses come from the fields of the sign-in. One plain http
    // address is enough to refuse the whole set, and the error must quote it so that the user sees
    // which field to correct.
    OAuthSignIn other;
    other.provider = QStringLiteral("Other");
    other.clientId = QStringLiteral("id");
    other.authorizeUrl = QStringLiteral("https://auth.example.org/authorize");
    other.tokenUrl = QStringLiteral("http://auth.example.org/token");
    const Result<OAuthEndpoints> refused = other.endpoints();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().contains(QLatin1String("http://auth.example.org/token")))
        << refused.error().toStdString();
    other.tokenUrl = QStringLiteral("https://auth.example.org/token");
    EXPECT_TRUE(other.endpoints());
    // The addresses are all good by now, so this failure can come only from the empty client id.
    other.clientId.clear();
    EXPECT_FALSE(other.endpoints());
}

TEST(OAuthEndpoints, ProvidersFromTheTable)
{
    OAuthSignIn s;
    s.clientId = QStringLiteral("id");
    s.provider = QStringLiteral("Microsoft");
    // The tenant becomes the first part of the path in each of the three Microsoft addresses
    // checked below.
    s.tenant = QStringLiteral("organizations");
    Result<OAuthEndpoints> ep = s.endpoints();
    ASSERT_TRUE(ep) << ep.error().toStdString();
    EXPECT_EQ(ep->authorize.toString(),
              QStringLiteral("https://login.microsoftonline.com/organizations/oauth2/v2.0/authorize"));
    EXPECT_EQ(ep->token.toString(),
              QStringLiteral("https://login.microsoftonline.com/organizations/oauth2/v2.0/token"));
    EXPECT_EQ(ep->device.toString(),
              QStringLiteral("https://login.microsoftonline.com/organizations/oauth2/v2.0/devicecode"));
    // Only the start of the scopes is compared, which leaves room for more scopes after
    // offline_access.
    EXPECT_TRUE(ep->scopes.startsWith(QLatin1String("https://outlook.office.com/POP.AccessAsUser.All "
                                                    "https://outlook.office.com/SMTP.Send offline_access")));
    // The tenant is put into a path, so one that would change the path is refused. The bad value
    // stays set for the Google case below, which must succeed all the same: Google's addresses
    // hold no tenant.
    s.tenant = QStringLiteral("../evil");
    EXPECT_FALSE(s.endpoints());
    s.provider = QStringLiteral("Google");
    ep = s.endpoints();
    ASSERT_TRUE(ep);
    EXPECT_EQ(ep->authorize.toString(), QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    EXPECT_EQ(ep->token.toString(), QStringLiteral("https://oauth2.googleapis.com/token"));
    EXPECT_EQ(ep->device.toString(), QStringLiteral("https://oauth2.googleapis.com/device/code"));
    EXPECT_TRUE(ep->scopes.startsWith(QLatin1String("https://mail.google.com/")));
    // A name that is neither in the table nor "Other" is refused, even with a client id set.
    s.provider = QStringLiteral("Yahoo");
    EXPECT_FALSE(s.endpoints());
}

TEST(OAuthSettings, SmtpSharesPop3SignInOnlyWhenBothUseOAuth)
{
    ExtraSettings extra;
    // Nothing has been written yet, so this reads the defaults: a server without settings signs in
    // with a password.
    OAuthSignIn pop = readOwnSignIn(extra, MailServer::Pop3);
    EXPECT_EQ(pop.kind, SignInKind::Password);
    pop.kind = SignInKind::OAuth2;
    pop.provider = QStringLiteral("Microsoft");
    pop.refreshToken = QStringLiteral("qpenc1:pop");
    writeSignIn(extra, pop);
    // Writing the POP3 sign-in leaves SMTP's own at Password, and without OAuth on both sides
    // nothing is shared.
    OAuthSignIn smtp = readOwnSignIn(extra, MailServer::Smtp);
    EXPECT_EQ(smtp.kind, SignInKind::Password);
    EXPECT_FALSE(smtpSharesPop3SignIn(extra));
    smtp.kind = SignInKind::OAuth2;
    smtp.provider = QStringLiteral("Google");
    writeSignIn(extra, smtp);
    EXPECT_TRUE(smtpSharesPop3SignIn(extra)); // the default
    // SMTP's own provider is Google, yet while the two share, readSignIn gives POP3's values. The
    // server field tells whose keys they came from, so a caller can write back to the same place.
    EXPECT_EQ(readSignIn(extra, MailServer::Smtp).refreshToken, QStringLiteral("qpenc1:pop"));
    EXPECT_EQ(readSignIn(extra, MailServer::Smtp).server, MailServer::Pop3);
    extra.setFlag(ExtraSettings::SmtpOAuthSameAsPop3, false);
    // SMTP's own values were kept while the sharing hid them, so clearing the flag brings Google
    // back without writing it again.
    EXPECT_EQ(readSignIn(extra, MailServer::Smtp).provider, QStringLiteral("Google"));
    EXPECT_EQ(readSignIn(extra, MailServer::Smtp).server, MailServer::Smtp);
}

} // namespace
