// A mail server's OAuth 2.0 sign-in as the settings hold it (the rows of
// QPEXTRA.CFG named in store/extrasettings.h), and the providers Quillpost
// knows as data: their endpoints and scopes. The SMTP server may share the
// POP3 server's sign-in ("Same sign-in as POP3"); readSignIn() resolves that,
// so a caller always gets the sign-in that serves the server it asked for.
//
// Fails: endpoints() refuses an address that is not https (http only on a
// loopback address: tests and local servers), a missing client ID, an
// unknown provider; each with one sentence for the log or the user.
#pragma once

#include "common/result.h"
#include "engine/signin.h"

#include <QString>
#include <QStringList>
#include <QUrl>

namespace qp
{

class ExtraSettings;
class SecretBox;

enum class MailServer { Pop3, Smtp };

// The addresses and scopes of one sign-in, checked.
struct OAuthEndpoints {
    QUrl authorize;
    QUrl token;
    QUrl device;   // empty: the provider has no device authorization
    QUrl userinfo; // empty: the account comes from the id_token only
    QString scopes;
};

// One provider of the table.
struct OAuthProvider {
    const char *name; // "Google", "Microsoft", "Other" (as stored)
    const char *authorize;
    const char *token;
    const char *device;
    const char *userinfo;
    const char *scopes;
};
// Google and Microsoft, in the order the wizard lists them; Microsoft's
// addresses hold "{tenant}".
const QList<OAuthProvider> &oauthProviders();
// The names the provider setting takes: the table's and "Other".
QStringList oauthProviderNames();
inline constexpr const char *SignInPasswordText = "Password";
inline constexpr const char *SignInOAuthText = "OAuth 2.0";

struct OAuthSignIn {
    SignInKind kind = SignInKind::Password;
    MailServer server = MailServer::Pop3; // whose keys hold it (SMTP's may be POP3's)
    QString provider;                     // "Google", "Microsoft", "Other"
    QString tenant;                       // Microsoft
    QString authorizeUrl, tokenUrl, deviceUrl, userinfoUrl, scopes; // Other
    QString clientId;
    QString clientSecret; // protected form ("qpenc1:..."), or empty
    QString refreshToken; // protected form, or empty: not signed in yet
    QString account;

    // The provider's addresses, checked; or why they cannot be used.
    Result<OAuthEndpoints> endpoints() const;
    // "Google", "Microsoft (consumers)", "Other (auth.example.org)": for
    // messages.
    QString providerLabel() const;
};

// The sign-in serving server (SMTP: POP3's when it shares it).
OAuthSignIn readSignIn(const ExtraSettings &extra, MailServer server);
// The sign-in as the server's own keys hold it (no sharing resolved).
OAuthSignIn readOwnSignIn(const ExtraSettings &extra, MailServer server);
// Writes every key of signIn.server.
void writeSignIn(ExtraSettings &extra, const OAuthSignIn &signIn);
// SMTP with OAuth 2.0 that takes POP3's sign-in.
bool smtpSharesPop3SignIn(const ExtraSettings &extra);

// An address is allowed when https, or http on a loopback address.
bool endpointAllowed(const QUrl &url);

// "POP3" or "SMTP".
QString serverName(MailServer server);

} // namespace qp
