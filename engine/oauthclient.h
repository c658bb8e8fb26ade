// The calls an OAuth 2.0 client makes to a provider, each waiting for its
// answer up to a deadline: the code exchange (with the PKCE verifier), the
// refresh of an access token, the device authorization grant (RFC 8628:
// request a code, poll the token endpoint), the userinfo request; and the
// small pieces around them (PKCE verifier and S256 challenge, state, the
// account named in an id_token). Written by hand: Qt 6.4's QtNetworkAuth
// reports a failed or malformed token answer only as a warning in its log,
// and has neither PKCE nor the device grant.
//
// Fails: every bad answer is one sentence naming the endpoint: no answer
// before the deadline, a connection error, an HTTP error with or without the
// provider's "error"/"error_description", HTML or other non-JSON, malformed or
// partial JSON, JSON without an access_token. Tokens never appear in a text.
// The waits run a local event loop (the caller's events keep being served).
#pragma once

#include "common/result.h"
#include "engine/oauthsettings.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>
#include <QUrlQuery>

namespace qp
{

struct TokenGrant {
    QByteArray accessToken;
    QByteArray refreshToken;     // empty when the provider keeps the old one
    qint64 expiresInSeconds = 0; // 0: not said (taken as one hour)
    QString account;             // from the id_token, when one came
};

// The client's own credentials at the provider.
struct OAuthClientId {
    QString id;
    QByteArray secret; // empty: a public client
};

// What went wrong, for the caller to say; refused: the provider turned the
// grant down for good (invalid_grant, access_denied): a new sign-in is needed.
struct OAuthProblem {
    QString text;
    QString code; // the provider's "error", when it gave one
    bool refused = false;
};

class OAuthCalls
{
public:
    explicit OAuthCalls(int deadlineMs = 30000) : m_deadlineMs(deadlineMs) {}

    TokenGrant exchangeCode(const OAuthEndpoints &ep, const OAuthClientId &client, const QString &code,
                            const QByteArray &verifier, const QString &redirectUri);
    TokenGrant refresh(const OAuthEndpoints &ep, const OAuthClientId &client, const QByteArray &refreshToken);

    struct DeviceCode {
        QByteArray deviceCode;
        QString userCode;
        QString verificationUri;
        QString verificationUriComplete;
        int intervalSeconds = 5;
        int expiresInSeconds = 600;
    };
    DeviceCode requestDeviceCode(const OAuthEndpoints &ep, const OAuthClientId &client);
    enum class Poll { Granted, Pending, SlowDown, Expired, Denied, Failed };
    // One poll of the token endpoint; grant filled when Granted.
    Poll pollDevice(const OAuthEndpoints &ep, const OAuthClientId &client, const QByteArray &deviceCode,
                    TokenGrant *grant);

    // The account the userinfo endpoint names for this token ("email", else
    // "preferred_username"), or empty with problem() set.
    QString userinfoAccount(const QUrl &userinfo, const QByteArray &accessToken);

    // After any call above failed (or a poll ended other than Granted,
    // Pending or SlowDown): what went wrong.
    bool failed() const { return !m_problem.text.isEmpty(); }
    const OAuthProblem &problem() const { return m_problem; }

private:
    // POST of a form to url; the JSON object of a 2xx answer, or of an error
    // answer that is JSON with an "error" (errorAnswer set). Empty object
    // with m_problem set when neither.
    QJsonObject post(const QUrl &url, const QUrlQuery &form, const QByteArray &bearer, bool get,
                     bool *errorAnswer);
    TokenGrant grantFrom(const QJsonObject &o, const QUrl &url);
    int m_deadlineMs;
    OAuthProblem m_problem;
};

// PKCE (RFC 7636): a fresh verifier (43 characters of base64url), and its
// S256 challenge.
QByteArray pkceVerifier();
QByteArray pkceChallenge(const QByteArray &verifier);
// A fresh value for "state" (base64url of 24 random bytes).
QByteArray newState();
// "email", else "preferred_username", else "upn" of the JWT's payload; empty
// when it names none or is no JWT. The signature is not checked: the account
// is shown and used as the login's user name, which the mail server checks
// against the token itself.
QString accountFromIdToken(const QByteArray &idToken);

} // namespace qp
