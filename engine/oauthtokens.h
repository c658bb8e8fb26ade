// The access tokens the mail logins offer, made from the stored sign-in: the
// refresh token is opened from its protected form only for the refresh call
// and wiped after; the access token lives in this process's memory only,
// handed out until 60 seconds before it expires (half its life when that is
// shorter), and renewed at once when a server refused it (renew=true). A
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
// when it is asked (the settings must outlive it).
TokenSource oauthTokenSource(Settings &settings, MailServer server);

// Keeps a freshly signed-in grant's access token for the first logins.
void rememberAccessToken(const OAuthSignIn &owner, const TokenGrant &grant);
// Forgets every access token held (tests; a new sign-in).
void forgetAccessTokens();

} // namespace qp
