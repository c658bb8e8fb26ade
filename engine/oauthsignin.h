// Signing a mail server in with OAuth 2.0, without widgets: the three ways a
// person gives consent, each ending in a TokenGrant and the account that
// signed in.
//
// - Browser (the wizard's "Sign in..."): authorization code with PKCE S256
//   and a checked state, redirected to http://127.0.0.1:<port chosen then>/
//   (RFC 8252). Qt's QOAuth2AuthorizationCodeFlow builds the authorization
//   address and makes the state; PKCE is added through its
//   setModifyParametersFunction (the challenge when the address is built).
//   Qt's QOAuthHttpServerReplyHandler is the loopback listener and answers
//   the browser. Written here: the state check, the redirect's error, the
//   deadline and cancel, and the code exchange (OAuthCalls), because Qt 6.4
//   drops a wrong state and a failed exchange with a log warning only.
// - Paste-back (/CONFIGURE without a device endpoint): the same address is
//   printed; the person pastes the final loopback address their browser
//   landed on (it need not have loaded); its state is checked and its code
//   exchanged.
// - Device (/CONFIGURE where the provider has one): RFC 8628, an address and
//   a code to show, polled at the interval the provider gives (+5 s at each
//   slow_down) until granted, denied or expired.
//
// Fails: each way ends with ok or one sentence saying why (see
// oauthclient.h for the provider's answers; besides: a wrong state, an
// "error" in the redirect, no redirect before the deadline, cancelled).
// Nothing is written anywhere: the caller stores the result (storeGrant()).
#pragma once

#include "common/result.h"
#include "engine/oauthclient.h"
#include "engine/oauthsettings.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class QOAuth2AuthorizationCodeFlow;
class QOAuthHttpServerReplyHandler;

namespace qp
{

class Settings;

// A completed sign-in: the tokens and the account (from the id_token, else
// the userinfo endpoint, else empty).
struct SignedIn {
    TokenGrant grant;
    QString account;
};

class OAuthBrowserSignIn : public QObject
{
    Q_OBJECT
public:
    // listen: run the loopback listener (the browser way); without it the
    // redirect address still names a loopback port chosen now (paste-back).
    OAuthBrowserSignIn(const OAuthEndpoints &endpoints, const OAuthClientId &client, bool listen = true,
                       QObject *parent = nullptr);
    ~OAuthBrowserSignIn() override;

    // The address to open in the browser; fails when no loopback port can
    // be had.
    Result<QUrl> start();
    QString redirectUri() const { return m_redirectUri; }
    // Waits for the browser's redirect up to waitMs, then exchanges the code.
    Result<SignedIn> waitForBrowser(int waitMs);
    // The final address pasted back (paste-back way).
    Result<SignedIn> finishWithAddress(const QString &address);
    // Ends a waitForBrowser() with "cancelled".
    void cancel();
    // The token endpoint's deadline (tests make it short).
    void setExchangeDeadlineMs(int ms) { m_exchangeDeadlineMs = ms; }

Q_SIGNALS:
    void redirected();

private:
    Result<SignedIn> finish(const QVariantMap &params);
    OAuthEndpoints m_endpoints;
    OAuthClientId m_client;
    bool m_listen;
    std::unique_ptr<QOAuth2AuthorizationCodeFlow> m_flow;
    QOAuthHttpServerReplyHandler *m_handler = nullptr; // owned by m_flow
    QByteArray m_verifier;
    QString m_redirectUri;
    QUrl m_authorizeUrl;
    QVariantMap m_received;
    bool m_gotRedirect = false;
    bool m_cancelled = false;
    int m_exchangeDeadlineMs = 30000;
};

// The device authorization grant. show(address, code, completeAddress) is
// called once the code is there; stop() is asked before each wait and ends
// the polling ("cancelled") when true.
struct DeviceSignInHooks {
    std::function<void(const QString &address, const QString &code, const QString &complete)> show;
    std::function<bool()> stop;
    // Polls sleep through this (tests: no real waiting); default: an event
    // loop wait of that many milliseconds.
    std::function<void(int ms)> wait;
};
Result<SignedIn> deviceSignIn(const OAuthEndpoints &endpoints, const OAuthClientId &client,
                              const DeviceSignInHooks &hooks, int deadlineMs = 30000);

// Fills in the account from the userinfo endpoint when the grant named none.
void completeAccount(const OAuthEndpoints &endpoints, SignedIn &signedIn, int deadlineMs = 30000);

// Stores a completed sign-in for the server's keys (SMTP sharing POP3's:
// POP3's): the refresh token protected with the settings' key, the account;
// and hands the access token to the token cache, so the first login needs no
// refresh. Throws StoreError when the key cannot be had (nothing changed).
// Fails when the grant has no refresh token (nothing changed).
Result<> storeGrant(Settings &settings, MailServer server, const SignedIn &signedIn);

// The client ID and the client secret opened, for the calls.
Result<OAuthClientId> clientOf(const Settings &settings, const OAuthSignIn &signIn);

} // namespace qp
