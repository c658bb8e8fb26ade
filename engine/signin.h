// How a mail server is signed in to: the designed password exchange, or an
// OAuth 2.0 access token offered through SASL (XOAUTH2 or OAUTHBEARER).
// The clients never see a refresh token or know where a token comes from:
// they ask a TokenSource for one at each login, and once more, with renew
// set, when the server refused the one they offered. A source that cannot
// hand out a token (the provider refused the refresh, the network is down)
// throws MailError with the text to log; the login then fails as a refused
// password does, and nothing is taken from or sent to the server.
#pragma once

#include <QByteArray>

#include <functional>

namespace qp
{

enum class SignInKind {
    Password, // USER/PASS, AUTH LOGIN: the exchanges as designed
    OAuth2,   // SASL XOAUTH2 or OAUTHBEARER with an access token
};

// Returns a current access token (the bare token, no "Bearer "). renew: the
// server refused the last one, so a cached token must not be handed out again.
using TokenSource = std::function<QByteArray(bool renew)>;

} // namespace qp
