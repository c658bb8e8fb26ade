// The provider calls; see oauthclient.h.
#include "engine/oauthclient.h"

#include <QCryptographicHash>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QTimer>

namespace qp
{

namespace
{

// Runs each OAuth exchange as one blocking HTTP request and turns the answer into a grant, a
// device code, a poll result or an account name. The public calls build a form or bearer request
// and hand it to post, which yields a JSON object or fills m_problem; token answers then go
// through grantFrom. m_problem is the shared state: post clears it at its start, so failed() and
// problem() speak of the latest request and must be read before the next one. In the device flow,
// requestDeviceCode comes first and its deviceCode is what pollDevice sends.
constexpr auto B64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray randomBytes(int n)
{
    QByteArray out(n, '\0');
    // The generator fills whole 32-bit words between the two pointers, so n must be a multiple of
    // 4: 32 gives 8 words and 24 gives 6.
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(out.data()),
                                         reinterpret_cast<quint32 *>(out.data() + n));
    return out;
}

QString where(const QUrl &url)
{
    // Queries, fragments and user info can carry credentials, so they are cut before the address
    // enters a problem text.
    return url.toString(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo);
}

// The provider's own words for a refusal, bounded and on one line.
QString providerWords(const QJsonObject &o)
{
    QString text = o.value(QLatin1String("error")).toString();
    const QString description = o.value(QLatin1String("error_description")).toString().simplified();
    // simplified() has already folded line breaks and runs of blanks into single spaces, so the
    // 200 characters are counted on the folded text.
    if (!description.isEmpty())
        text += QStringLiteral(": ") + description.left(200);
    return text;
}

} // namespace

QByteArray pkceVerifier()
{
    // 32 bytes are 256 bits, which at 6 bits a character need 43 characters once the padding is
    // dropped.
    return randomBytes(32).toBase64(B64Url);
}

// The hash is taken over the encoded verifier text, not over the random bytes behind it, because
// that text is what exchangeCode later sends for the provider to hash and compare.
QByteArray pkceChallenge(const QByteArray &verifier)
{
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(B64Url);
}

QByteArray newState()
{
    return randomBytes(24).toBase64(B64Url);
}

QString accountFromIdToken(const QByteArray &idToken)
{
    // A signed JWT in compact form is header.payload.signature, and only the middle part is read.
    // An absent id_token arrives here as an empty array, fails the count and gives an empty
    // account, which is not treated as an error.
    const QList<QByteArray> parts = idToken.split('.');
    if (parts.size() != 3)
        return {};
    const auto decoded = QByteArray::fromBase64Encoding(parts[1], B64Url);
    if (!decoded)
        return {};
    // A payload that is not a JSON object becomes an empty object, so the loop finds no claim and
    // the result is empty.
    const QJsonObject claims = QJsonDocument::fromJson(*decoded).object();
    for (const char *claim : {"email", "preferred_username", "upn"}) {
        // A claim that is missing, blank or not a string becomes empty here and lets the next name
        // have its turn.
        const QString v = claims.value(QLatin1String(claim)).toString().trimmed();
        if (!v.isEmpty())
            return v;
    }
    return {};
}

QJsonObject OAuthCalls::post(const QUrl &url, const QUrlQuery &form, const QByteArray &bearer, bool get,
                             bool *errorAnswer)
{
    // Clears what an earlier call left, so that failed() answers for this request alone. The
    // failures below set only the text, which leaves code empty and refused false: a network or
    // format failure never reads as a refused sign-in.
    m_problem = {};
    *errorAnswer = false;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // Redirects are not followed, so the form's code, tokens and secret go to no address but the
    // given one; a 302 ends below as an HTTP status problem.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    if (!bearer.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + bearer);
    QNetworkReply *reply = nullptr;
    if (get) {
        reply = manager.get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        // The form values were percent-encoded by the callers, and FullyEncoded keeps them that
        // way in the body.
        reply = manager.post(request, form.query(QUrl::FullyEncoded).toUtf8());
    }
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    // Both the timer and the reply end the same loop, so this flag is what tells a missed deadline
    // from a finished reply. The deadline covers the whole exchange, not just a pause in the
    // traffic.
    bool late = false;
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        late = true;
        loop.quit();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(m_deadlineMs);
    loop.exec();
    // Runs on every return below. Declared after the manager, loop and timer, it is destroyed
    // before them, so the signals that abort() may raise on an unfinished reply still find the
    // loop alive. Aborting a finished reply does nothing.
    const std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owned(reply, [](QNetworkReply *r) {
        r->abort();
        r->deleteLater();
    });
    if (late) {
        m_problem.text =
            QStringLiteral("%1 gave no answer within %2 seconds").arg(where(url)).arg(m_deadlineMs / 1000);
        return {};
    }
    // The attribute is unset when no HTTP answer came, which toInt() turns into 0. The status is
    // checked rather than reply->error(), because Qt also reports a 400 as an error, and its JSON
    // body holds the provider's reason.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 0) {
        m_problem.text = QStringLiteral("%1 could not be reached: %2").arg(where(url), reply->errorString());
        return {};
    }
    const QByteArray body = reply->readAll();
    const QByteArray type = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray().toLower();
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    const bool isJson = parseError.error == QJsonParseError::NoError && doc.isObject();
    // A 200 with any JSON object is returned with errorAnswer false; a 400 with
    // {"error":"invalid_grant"} is returned with errorAnswer true, for the caller to judge. A 500
    // with {"message":"x"} has no "error" and falls through to the status text.
    if (isJson && (status / 100 == 2 || doc.object().contains(QLatin1String("error")))) {
        *errorAnswer = status / 100 != 2;
        return doc.object();
    }
    if (status / 100 != 2) {
        m_problem.text =
            QStringLiteral("%1 answered HTTP %2 without a reason it could read").arg(where(url)).arg(status);
        return {};
    }
    // From here the status is 2xx but no JSON object was read; the content type and the first
    // non-blank byte choose the wording.
    const QByteArray head = body.trimmed().left(1);
    if (type.contains("html") || head == "<")
        m_problem.text = QStringLiteral("%1 answered with a web page instead of JSON").arg(where(url));
    else if (body.trimmed().isEmpty())
        m_problem.text = QStringLiteral("%1 answered with nothing").arg(where(url));
    else if (head == "{" || head == "[")
        m_problem.text = QStringLiteral("%1 answered with broken JSON (%2 at byte %3)")
                             .arg(where(url), parseError.errorString())
                             .arg(parseError.offset);
    else
        m_problem.text = QStringLiteral("%1 answered with something that is not JSON").arg(where(url));
    return {};
}

// Shared by the code exchange, the refresh and the device poll. Only the access token is required;
// without it m_problem is set and an empty grant returned, so callers must look at failed() rather
// than at the fields.
TokenGrant OAuthCalls::grantFrom(const QJsonObject &o, const QUrl &url)
{
    TokenGrant g;
    const QJsonValue access = o.value(QLatin1String("access_token"));
    if (!access.isString() || access.toString().isEmpty()) {
        m_problem.text = QStringLiteral("%1 answered without an access token").arg(where(url));
        return {};
    }
    g.accessToken = access.toString().toUtf8();
    g.refreshToken = o.value(QLatin1String("refresh_token")).toString().toUtf8();
    const QJsonValue expires = o.value(QLatin1String("expires_in"));
    // Accepts the lifetime as a number or as text, so 3599 and "3599" give the same. Absent or
    // unreadable values give 0, which stands for not said.
    g.expiresInSeconds = expires.isString() ? expires.toString().toLongLong() : expires.toInteger(0);
    g.account = accountFromIdToken(o.value(QLatin1String("id_token")).toString().toUtf8());
    return g;
}

TokenGrant OAuthCalls::exchangeCode(const OAuthEndpoints &ep, const OAuthClientId &client,
                                    const QString &code, const QByteArray &verifier,
                                    const QString &redirectUri)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("authorization_code"));
    // Values are encoded before they enter the query because QUrlQuery leaves a plus sign alone
    // and a form decoder reads it as a space: "a+b" must travel as "a%2Bb".
    form.addQueryItem(QStringLiteral("code"), QString::fromUtf8(QUrl::toPercentEncoding(code)));
    form.addQueryItem(QStringLiteral("redirect_uri"),
                      QString::fromUtf8(QUrl::toPercentEncoding(redirectUri)));
    form.addQueryItem(QStringLiteral("client_id"), QString::fromUtf8(QUrl::toPercentEncoding(client.id)));
    // The verifier is base64url, whose letters, digits, minus and underscore need no encoding.
    form.addQueryItem(QStringLiteral("code_verifier"), QString::fromLatin1(verifier));
    if (!client.secret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"),
                          QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(client.secret))));
    bool errorAnswer = false;
    const QJsonObject o = post(ep.token, form, {}, false, &errorAnswer);
    if (failed())
        return {};
    if (errorAnswer) {
        // Any error answer counts as refused here, whatever its code.
        m_problem = {QStringLiteral("%1 refused the code (%2)").arg(where(ep.token), providerWords(o)),
                     o.value(QLatin1String("error")).toString(), true};
        return {};
    }
    return grantFrom(o, ep.token);
}

// The returned grant has an empty refreshToken when the answer brought none; the caller must then
// go on using the one it passed in.
TokenGrant OAuthCalls::refresh(const OAuthEndpoints &ep, const OAuthClientId &client,
                               const QByteArray &refreshToken)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    form.addQueryItem(QStringLiteral("refresh_token"),
                      QString::fromLatin1(QUrl::toPercentEncoding(QString::fromUtf8(refreshToken))));
    form.addQueryItem(QStringLiteral("client_id"), QString::fromUtf8(QUrl::toPercentEncoding(client.id)));
    if (!client.secret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"),
                          QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(client.secret))));
    bool errorAnswer = false;
    const QJsonObject o = post(ep.token, form, {}, false, &errorAnswer);
    if (failed())
        return {};
    if (errorAnswer) {
        const QString code = o.value(QLatin1String("error")).toString();
        // invalid_grant: revoked, expired, password changed; the others
        // (invalid_client, unauthorized_client) need a new sign-in as well.
        const bool refused =
            code != QLatin1String("temporarily_unavailable") && code != QLatin1String("server_error");
        m_problem = {
            QStringLiteral("%1 refused the stored sign-in (%2)").arg(where(ep.token), providerWords(o)), code,
            refused};
        return {};
    }
    return grantFrom(o, ep.token);
}

OAuthCalls::DeviceCode OAuthCalls::requestDeviceCode(const OAuthEndpoints &ep, const OAuthClientId &client)
{
    // Returns before post, so the whole problem is assigned here to replace anything left by an
    // earlier call.
    if (ep.device.isEmpty()) {
        m_problem = {QStringLiteral("the provider has no device authorization address"), {}, false};
        return {};
    }
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("client_id"), QString::fromUtf8(QUrl::toPercentEncoding(client.id)));
    form.addQueryItem(QStringLiteral("scope"), QString::fromUtf8(QUrl::toPercentEncoding(ep.scopes)));
    if (!client.secret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"),
                          QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(client.secret))));
    bool errorAnswer = false;
    const QJsonObject o = post(ep.device, form, {}, false, &errorAnswer);
    if (failed())
        return {};
    if (errorAnswer) {
        m_problem = {QStringLiteral("%1 refused (%2)").arg(where(ep.device), providerWords(o)),
                     o.value(QLatin1String("error")).toString(), true};
        return {};
    }
    DeviceCode d;
    d.deviceCode = o.value(QLatin1String("device_code")).toString().toUtf8();
    d.userCode = o.value(QLatin1String("user_code")).toString();
    // Google names it verification_url.
    d.verificationUri = o.value(QLatin1String("verification_uri")).toString();
    if (d.verificationUri.isEmpty())
        d.verificationUri = o.value(QLatin1String("verification_url")).toString();
    d.verificationUriComplete = o.value(QLatin1String("verification_uri_complete")).toString();
    // Bounded as qint64 first, so the cast to int cannot overflow. A missing interval gives 5, 0
    // becomes 1 and 300 becomes 60; for the lifetime below, a missing value gives 600 and 7200
    // becomes 3600.
    d.intervalSeconds = int(qBound(qint64(1), o.value(QLatin1String("interval")).toInteger(5), qint64(60)));
    d.expiresInSeconds =
        int(qBound(qint64(1), o.value(QLatin1String("expires_in")).toInteger(600), qint64(3600)));
    // These three are what the user and the polling cannot do without; verificationUriComplete may
    // stay empty.
    if (d.deviceCode.isEmpty() || d.userCode.isEmpty() || d.verificationUri.isEmpty()) {
        m_problem.text =
            QStringLiteral("%1 answered without a device code, user code and address").arg(where(ep.device));
        return {};
    }
    return d;
}

// Sends one request and does not wait between polls: the caller keeps the interval, and lengthens
// it on SlowDown. grant must not be null; error answers and failed requests leave it untouched.
OAuthCalls::Poll OAuthCalls::pollDevice(const OAuthEndpoints &ep, const OAuthClientId &client,
                                        const QByteArray &deviceCode, TokenGrant *grant)
{
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("grant_type"), QString::fromUtf8(QUrl::toPercentEncoding(QStringLiteral(
                                                        "urn:ietf:params:oauth:grant-type:device_code"))));
    form.addQueryItem(QStringLiteral("device_code"),
                      QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(deviceCode))));
    form.addQueryItem(QStringLiteral("client_id"), QString::fromUtf8(QUrl::toPercentEncoding(client.id)));
    if (!client.secret.isEmpty())
        form.addQueryItem(QStringLiteral("client_secret"),
                          QString::fromUtf8(QUrl::toPercentEncoding(QString::fromUtf8(client.secret))));
    bool errorAnswer = false;
    const QJsonObject o = post(ep.token, form, {}, false, &errorAnswer);
    if (failed())
        return Poll::Failed;
    if (!errorAnswer) {
        *grant = grantFrom(o, ep.token);
        // grantFrom may still have found no access token; then grant has been overwritten with an
        // empty one and the poll counts as Failed.
        return failed() ? Poll::Failed : Poll::Granted;
    }
    const QString code = o.value(QLatin1String("error")).toString();
    // Pending and SlowDown are normal while the user has yet to finish, so they return with
    // m_problem still empty and failed() false.
    if (code == QLatin1String("authorization_pending"))
        return Poll::Pending;
    if (code == QLatin1String("slow_down"))
        return Poll::SlowDown;
    if (code == QLatin1String("expired_token")) {
        m_problem = {QStringLiteral("the code was not entered in time; start the sign-in again"), code, true};
        return Poll::Expired;
    }
    if (code == QLatin1String("access_denied")) {
        m_problem = {QStringLiteral("the sign-in was declined at the provider"), code, true};
        return Poll::Denied;
    }
    m_problem = {QStringLiteral("%1 refused (%2)").arg(where(ep.token), providerWords(o)), code, true};
    return Poll::Failed;
}

QString OAuthCalls::userinfoAccount(const QUrl &userinfo, const QByteArray &accessToken)
{
    bool errorAnswer = false;
    // A GET with the token in the Authorization header; the empty form is not used.
    const QJsonObject o = post(userinfo, {}, accessToken, true, &errorAnswer);
    if (failed())
        return {};
    if (errorAnswer) {
        // refused stays false, unlike in the token calls: failing to learn the account name does
        // not by itself mean that the grant was turned down.
        m_problem = {QStringLiteral("%1 refused (%2)").arg(where(userinfo), providerWords(o)),
                     o.value(QLatin1String("error")).toString(), false};
        return {};
    }
    for (const char *claim : {"email", "preferred_username", "upn"}) {
        const QString v = o.value(QLatin1String(claim)).toString().trimmed();
        if (!v.isEmpty())
            return v;
    }
    m_problem.text = QStringLiteral("%1 named no account").arg(where(userinfo));
    return {};
}

} // namespace qp
