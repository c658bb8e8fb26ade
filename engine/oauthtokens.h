// The access tokens the mail logins offer, made from the stored sign-in: the
// refresh token is opened from its protected form only for the refresh call
// and wiped after; the access token lives in this process's memory only,
// handed out until 60 seconds before it expires, and renewed at once when a server refused it (renew=true). A
// refresh token the provider replaces is stored again, protected, and
// QPEXTRA.CFG saved.
//
// Fails: the TokenSource throws MailError with the line to log: a refresh
// the provider refuses for good ("<server> server <host>, <provider>: ...;
// sign in again"), no stored sign-in, endpoints that are not allowed, a
// provider that does not answer.
#pragma once

#include "engine/oauthclient.h"
#include "engine/oauthsettings.h"
#include "engine/signin.h"

namespace qp
{

class Settings;

// The token source of the server's login, from the settings as they stand
// when it is asked (the settings must outlive it). From const settings (the
// connection test) a refresh token the provider replaces is not stored: the
// old one stays valid at the providers that replace theirs.
TokenSource oauthTokenSource(Settings &settings, MailServer server);
TokenSource oauthTokenSource(const Settings &settings, MailServer server);

// The user name of a token login: the signed-in account, else typed.
QString tokenUserName(const Settings &settings, MailServer server, const QString &typed);

// A mail client's sign-in from the settings: the kind, and with OAuth 2.0
// the token source and the signed-in account as the login's user name (the
// typed user name when the sign-in named none).
template <typename Config, typename AnySettings>
void applySignIn(Config &config, AnySettings &settings, MailServer server)
{
    const OAuthSignIn signIn = readSignIn(settings.extra(), server);
    config.signIn = readOwnSignIn(settings.extra(), server).kind;
    if (config.signIn != SignInKind::OAuth2)
        return;
    config.accessToken = oauthTokenSource(settings, server);
    if (!signIn.account.isEmpty())
        config.userName = signIn.account;
}

// Keeps a freshly signed-in grant's access token for the first logins.
void rememberAccessToken(const OAuthSignIn &owner, const TokenGrant &grant);
// Forgets every access token held (tests; a new sign-in).
void forgetAccessTokens();

} // namespace qp
