// Browser, paste-back and device sign-in; see oauthsignin.h.
#include "engine/oauthsignin.h"

#include "common/credential.h"
#include "engine/oauthtokens.h"
#include "store/secretbox.h"
#include "store/settings.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthHttpServerReplyHandler>
#include <QTcpServer>
#include <QTimer>
#include <QUrlQuery>

namespace qp
{

namespace
{

// The redirect address of the paste-back way: nothing listens there.
class PastedRedirect : public QOAuthOobReplyHandler
{
public:
    // The base handler opens no port; this class only supplies the address that the flow puts into
    // the authorization request.
    PastedRedirect(QString uri, QObject *parent) : QOAuthOobReplyHandler(parent), m_uri(std::move(uri)) {}
    QString callback() const override { return m_uri; }

private:
    QString m_uri;
};

constexpr const char *BrowserPage =
    "<html><head><title>Quillpost</title></head><body><p>Quillpost has the answer of the sign-in. "
    "You can close this page.</p></body></html>";

// Waits in a local event loop, so timers, sockets and windows keep working. Other code can
// therefore run before this returns.
void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

// Only keeps copies of its arguments; start() must run before either way of finishing.
OAuthBrowserSignIn::OAuthBrowserSignIn(const OAuthEndpoints &endpoints, const OAuthClientId &client,
                                       bool listen, QObject *parent)
    : QObject(parent), m_endpoints(endpoints), m_client(client), m_listen(listen)
{
}

// Defined here because the header only forward-declares the flow, and unique_ptr needs the
// complete type to delete it.
OAuthBrowserSignIn::~OAuthBrowserSignIn() = default;

Result<QUrl> OAuthBrowserSignIn::start()
{
    m_flow = std::make_unique<QOAuth2AuthorizationCodeFlow>();
    m_flow->setAuthorizationUrl(m_endpoints.authorize);
    m_flow->setAccessTokenUrl(m_endpoints.token);
    m_flow->setClientIdentifier(m_client.id);
    m_flow->setScope(m_endpoints.scopes);
    m_flow->setState(QString::fromLatin1(newState()));
    QAbstractOAuthReplyHandler *handler = nullptr;
    if (m_listen) {
        // Port 0 lets the system pick a free port. The flow is the parent and deletes the handler.
        m_handler = new QOAuthHttpServerReplyHandler(QHostAddress::LocalHost, 0, m_flow.get());
        if (!m_handler->isListening())
            return failure(QStringLiteral("no port on 127.0.0.1 could be opened for the browser's answer"));
        m_handler->setCallbackText(QLatin1String(BrowserPage));
        handler = m_handler;
    } else {
        // The probe only finds a port number that is free now. It closes at the end of this block,
        // so nothing answers when the browser is sent there.
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return failure(QStringLiteral("no port on 127.0.0.1 could be chosen for the answer's address"));
        handler =
            new PastedRedirect(QStringLiteral("http://127.0.0.1:%1/").arg(probe.serverPort()), m_flow.get());
    }
    // Kept because the code exchange must repeat the exact redirect address of the authorization
    // request, and finishWithAddress() compares pasted text with it.
    m_redirectUri = handler->callback();
    m_flow->setReplyHandler(handler);
    // Only the challenge goes into the browser address. The verifier stays here until finish()
    // sends it with the code, which proves that both requests come from the same client.
    m_verifier = pkceVerifier();
    const QByteArray challenge = pkceChallenge(m_verifier);
    m_flow->setModifyParametersFunction(
        [challenge](QAbstractOAuth::Stage stage, QMultiMap<QString, QVariant> *parameters) {
            if (stage == QAbstractOAuth::Stage::RequestingAuthorization) {
                parameters->insert(QStringLiteral("code_challenge"), QString::fromLatin1(challenge));
                parameters->insert(QStringLiteral("code_challenge_method"), QStringLiteral("S256"));
            }
        });
    // Must be connected before grant(), which hands over the finished address through this signal;
    // the code below reads m_authorizeUrl as soon as grant() returns.
    connect(m_flow.get(), &QAbstractOAuth::authorizeWithBrowser, this,
            [this](const QUrl &url) { m_authorizeUrl = url; });
    m_flow->grant();
    // The redirect is handled here, not by the flow (see the header).
    disconnect(handler, &QAbstractOAuthReplyHandler::callbackReceived, m_flow.get(), nullptr);
    connect(handler, &QAbstractOAuthReplyHandler::callbackReceived, this, [this](const QVariantMap &values) {
        // The first redirect wins; a repeated request from the browser must not replace its
        // values.
        if (m_gotRedirect)
            return;
        m_received = values;
        m_gotRedirect = true;
        Q_EMIT redirected();
    });
    // An empty state must stop the sign-in here: finish() would otherwise find it equal to the
    // missing state of an unrelated answer.
    if (!m_authorizeUrl.isValid() ||
        QUrlQuery(m_authorizeUrl).queryItemValue(QStringLiteral("state")).isEmpty())
        return failure(QStringLiteral("the authorization address could not be made"));
    return m_authorizeUrl;
}

Result<SignedIn> OAuthBrowserSignIn::waitForBrowser(int waitMs)
{
    // The redirect or a cancel may have come before this call. Its signal is then already past,
    // and the loop would sit until the deadline.
    if (!m_gotRedirect && !m_cancelled) {
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
        connect(this, &OAuthBrowserSignIn::redirected, &loop, &QEventLoop::quit);
        deadline.start(waitMs);
        loop.exec();
    }
    // The listener ends here whatever the outcome, so a timed-out sign-in cannot be waited for
    // again without a new start(). The handler is null in the paste-back way.
    if (m_handler)
        m_handler->close();
    // Tested before the redirect, so a cancel wins even if an answer has also arrived.
    if (m_cancelled)
        return failure(QStringLiteral("the sign-in was cancelled"));
    if (!m_gotRedirect)
        return failure(
            QStringLiteral("no answer came back from the browser within %1 seconds (the page was closed "
                           "or the sign-in not finished)")
                .arg(waitMs / 1000));
    return finish(m_received);
}

// The flag must be set before the signal: the signal only wakes the loop, and waitForBrowser()
// then reads the flag to tell a cancel from a redirect.
void OAuthBrowserSignIn::cancel()
{
    m_cancelled = true;
    Q_EMIT redirected();
}

Result<SignedIn> OAuthBrowserSignIn::finishWithAddress(const QString &address)
{
    const QUrl url(address.trimmed());
    const QUrl expected(m_redirectUri);
    if (!url.isValid() || url.scheme() != expected.scheme() || url.host() != expected.host() ||
        url.port() != expected.port())
        return failure(QStringLiteral("that is not the address the sign-in ends at (it begins with %1)")
                           .arg(m_redirectUri));
    QVariantMap values;
    const QUrlQuery query(url);
    for (const auto &item : query.queryItems(QUrl::FullyDecoded))
        values.insert(item.first, item.second);
    return finish(values);
}

// Both the browser and the paste-back way end here. A provider error is reported first, then the
// state is compared, and only a matching answer has its code exchanged.
Result<SignedIn> OAuthBrowserSignIn::finish(const QVariantMap &params)
{
    const QString error = params.value(QStringLiteral("error")).toString();
    if (!error.isEmpty()) {
        QString words = error;
        const QString description = params.value(QStringLiteral("error_description")).toString().simplified();
        // The provider's text is cut to 200 characters, after its line breaks are collapsed, to
        // keep the message short and on one line.
        if (!description.isEmpty())
            words += QStringLiteral(": ") + description.left(200);
        return failure(QStringLiteral("the provider ended the sign-in (%1)").arg(words));
    }
    const QString expectedState =
        QUrlQuery(m_authorizeUrl).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    if (params.value(QStringLiteral("state")).toString() != expectedState)
        return failure(
            QStringLiteral("the answer does not belong to this sign-in (its state differs); nothing was "
                           "taken"));
    const QString code = params.value(QStringLiteral("code")).toString();
    if (code.isEmpty())
        return failure(QStringLiteral("the answer holds no authorization code"));
    OAuthCalls calls(m_exchangeDeadlineMs);
    SignedIn out;
    out.grant = calls.exchangeCode(m_endpoints, m_client, code, m_verifier, m_redirectUri);
    if (calls.failed())
        return failure(calls.problem().text);
    out.account = out.grant.account;
    completeAccount(m_endpoints, out, m_exchangeDeadlineMs);
    return out;
}

void completeAccount(const OAuthEndpoints &endpoints, SignedIn &signedIn, int deadlineMs)
{
    // An account already named by the grant is kept. Microsoft's table row has no userinfo
    // address, so no request is made for it.
    if (!signedIn.account.isEmpty() || endpoints.userinfo.isEmpty())
        return;
    OAuthCalls calls(deadlineMs);
    // No account is no failure: the login then uses the typed user name.
    signedIn.account = calls.userinfoAccount(endpoints.userinfo, signedIn.grant.accessToken);
}

Result<SignedIn> deviceSignIn(const OAuthEndpoints &endpoints, const OAuthClientId &client,
                              const DeviceSignInHooks &hooks, int deadlineMs)
{
    OAuthCalls calls(deadlineMs);
    const OAuthCalls::DeviceCode device = calls.requestDeviceCode(endpoints, client);
    if (calls.failed())
        return failure(calls.problem().text);
    // Each hook may be left unset, so each is tested before its call.
    if (hooks.show)
        hooks.show(device.verificationUri, device.userCode, device.verificationUriComplete);
    QElapsedTimer elapsed;
    elapsed.start();
    int interval = device.intervalSeconds;
    for (;;) {
        if (hooks.stop && hooks.stop())
            return failure(QStringLiteral("the sign-in was cancelled"));
        // Checked before the wait, so a wait begun in time still ends in one last poll. With 900
        // seconds of life and a 5-second interval, a pass at 898 seconds polls at about 903, and
        // the provider's answer decides.
        if (elapsed.elapsed() > qint64(device.expiresInSeconds) * 1000)
            return failure(QStringLiteral("the code was not entered in time; start the sign-in again"));
        if (hooks.wait)
            hooks.wait(interval * 1000);
        else
            waitMs(interval * 1000);
        SignedIn out;
        switch (calls.pollDevice(endpoints, client, device.deviceCode, &out.grant)) {
        case OAuthCalls::Poll::Granted:
            out.account = out.grant.account;
            completeAccount(endpoints, out, deadlineMs);
            return out;
        case OAuthCalls::Poll::Pending:
            break;
        case OAuthCalls::Poll::SlowDown:
            // The longer interval lasts for all later polls: starting from 5 seconds, two such
            // answers make it 15.
            interval += 5;
            break;
        case OAuthCalls::Poll::Expired:
        case OAuthCalls::Poll::Denied:
        case OAuthCalls::Poll::Failed:
            return failure(calls.problem().text);
        }
    }
}

Result<OAuthClientId> clientOf(const Settings &settings, const OAuthSignIn &signIn)
{
    OAuthClientId client;
    client.id = signIn.clientId.trimmed();
    if (signIn.clientSecret.isEmpty())
        return client;
    // Without the prefix the stored text is taken as the secret itself; with it, the settings' key
    // is needed to open it.
    if (!signIn.clientSecret.startsWith(QLatin1String("qpenc1:"))) {
        client.secret = signIn.clientSecret.toUtf8();
        return client;
    }
    if (!settings.secrets())
        return failure(QStringLiteral("the client secret cannot be opened: no key"));
    const SecretBox::Failure why = settings.secrets()->openBytes(signIn.clientSecret, &client.secret);
    if (why != SecretBox::Failure::None)
        return failure(QStringLiteral("the client secret cannot be opened: ") +
                       settings.secrets()->failureText(why));
    return client;
}

Result<> storeGrant(Settings &settings, MailServer server, const SignedIn &signedIn)
{
    // Checked before anything is changed, so an unusable grant leaves the earlier sign-in in
    // place.
    if (signedIn.grant.refreshToken.isEmpty())
        return failure(
            QStringLiteral("the provider gave no refresh token, so the sign-in cannot be kept (for "
                           "Microsoft, the scopes need offline_access)"));
    // With sharing on, asking for SMTP yields POP3's record, and writeSignIn() below then updates
    // POP3's rows.
    OAuthSignIn owner = readSignIn(settings.extra(), server);
    if (!settings.secrets())
        return failure(QStringLiteral("no key to keep the sign-in encrypted"));
    QString plain = QString::fromUtf8(signedIn.grant.refreshToken);
    const QString sealed = settings.secrets()->protect(plain);
    // The readable copy was needed only for protect(), so it is wiped at once.
    Credential::wipe(plain);
    owner.refreshToken = sealed;
    owner.account = signedIn.account;
    writeSignIn(settings.extra(), owner);
    // Must follow the assignment of the sealed token: the cache key is built from
    // owner.refreshToken, and an entry under the old value would not be found by the next login.
    rememberAccessToken(owner, signedIn.grant);
    return {};
}

} // namespace qp
