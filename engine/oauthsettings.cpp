// A server's OAuth 2.0 sign-in settings and the provider table; see
// oauthsettings.h.
#include "engine/oauthsettings.h"

#include "store/extrasettings.h"

#include <QHostAddress>

namespace qp
{

namespace
{

using X = ExtraSettings;

// Turns the stored sign-in rows of a mail server into a checked set of OAuth addresses, and writes
// such rows back. Reading and writing both go through keysOf(), which picks the POP3 or SMTP row
// names, so one OAuthSignIn serves either server. endpoints() then takes its addresses from the
// provider table or, for "Other", from the record itself, and passes each through checkedUrl() and
// endpointAllowed(). When SMTP shares POP3's sign-in, the record returned carries Pop3 as its
// server, so a later write lands in POP3's rows.
struct Keys {
    const char *signIn, *provider, *tenant, *authorize, *token, *device, *userinfo, *scopes, *clientId,
        *clientSecret, *refreshToken, *account;
};

const Keys &keysOf(MailServer server)
{
    // The initialisers are positional and must follow the member order of Keys. The members are
    // all plain strings, so the compiler would accept two swapped rows, and a value would then be
    // read from the wrong setting.
    static const Keys pop{
        X::Pop3SignIn,        X::Pop3OAuthProvider,     X::Pop3OAuthTenant,       X::Pop3OAuthAuthorizeUrl,
        X::Pop3OAuthTokenUrl, X::Pop3OAuthDeviceUrl,    X::Pop3OAuthUserinfoUrl,  X::Pop3OAuthScopes,
        X::Pop3OAuthClientId, X::Pop3OAuthClientSecret, X::Pop3OAuthRefreshToken, X::Pop3OAuthAccount};
    static const Keys smtp{
        X::SmtpSignIn,        X::SmtpOAuthProvider,     X::SmtpOAuthTenant,       X::SmtpOAuthAuthorizeUrl,
        X::SmtpOAuthTokenUrl, X::SmtpOAuthDeviceUrl,    X::SmtpOAuthUserinfoUrl,  X::SmtpOAuthScopes,
        X::SmtpOAuthClientId, X::SmtpOAuthClientSecret, X::SmtpOAuthRefreshToken, X::SmtpOAuthAccount};
    return server == MailServer::Pop3 ? pop : smtp;
}

// Returns the parsed address, or an empty QUrl when it is blank or refused. error must not be
// null; it keeps the first problem only, so a run of calls can share one string and be tested once
// at the end.
QUrl checkedUrl(const QString &text, const char *what, bool required, QString *error)
{
    // A blank optional address is no error: the empty QUrl tells later steps that the provider
    // lacks that endpoint.
    if (text.trimmed().isEmpty()) {
        if (required && error->isEmpty())
            *error = QStringLiteral("the %1 address is not set").arg(QLatin1String(what));
        return {};
    }
    // StrictMode makes a malformed address invalid, where the default mode would try to repair it.
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || !endpointAllowed(url)) {
        if (error->isEmpty())
            *error = QStringLiteral("the %1 address \"%2\" is not https (http is allowed on a loopback "
                                    "address only)")
                         .arg(QLatin1String(what), text);
        return {};
    }
    return url;
}

} // namespace

// The list is static, so a pointer to one of its entries stays valid, which endpoints() relies on.
const QList<OAuthProvider> &oauthProviders()
{
    // The OpenID scopes beside the mail ones make the token reply name the
    // account (id_token), which the login then uses as its user name.
    static const QList<OAuthProvider> list{
        {"Google", "https://accounts.google.com/o/oauth2/v2/auth", "https://oauth2.googleapis.com/token",
         "https://oauth2.googleapis.com/device/code", "https://openidconnect.googleapis.com/v1/userinfo",
         "https://mail.google.com/ openid email"},
        {"Microsoft", "https://login.microsoftonline.com/{tenant}/oauth2/v2.0/authorize",
         "https://login.microsoftonline.com/{tenant}/oauth2/v2.0/token",
         "https://login.microsoftonline.com/{tenant}/oauth2/v2.0/devicecode", "",
         "https://outlook.office.com/POP.AccessAsUser.All https://outlook.office.com/SMTP.Send "
         "offline_access openid profile"},
    };
    return list;
}

QStringList oauthProviderNames()
{
    QStringList names;
    for (const OAuthProvider &p : oauthProviders())
        names << QLatin1String(p.name);
    // "Other" has no table row because its addresses come from the user's own settings.
    names << QStringLiteral("Other");
    return names;
}

bool endpointAllowed(const QUrl &url)
{
    if (url.scheme() == QLatin1String("https"))
        return !url.host().isEmpty();
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QString serverName(MailServer server)
{
    return server == MailServer::Pop3 ? QStringLiteral("POP3") : QStringLiteral("SMTP");
}

Result<OAuthEndpoints> OAuthSignIn::endpoints() const
{
    OAuthEndpoints out;
    QString error;
    if (clientId.trimmed().isEmpty())
        return failure(QStringLiteral("no client ID is set"));
    const OAuthProvider *known = nullptr;
    // Case is ignored, so a stored "google" still finds the "Google" row.
    for (const OAuthProvider &p : oauthProviders())
        if (provider.compare(QLatin1String(p.name), Qt::CaseInsensitive) == 0)
            known = &p;
    if (known) {
        // A blank tenant becomes "consumers". With "contoso", the Microsoft token path becomes
        // /contoso/oauth2/v2.0/token.
        QString t = tenant.trimmed().isEmpty() ? QStringLiteral("consumers") : tenant.trimmed();
        // A tenant is a name or an id, never a path.
        const bool usesTenant = QByteArray(known->token).contains("{tenant}");
        // The test applies only where the pattern has a tenant slot, so a leftover tenant value
        // does not block Google.
        if (usesTenant &&
            (t.contains(QLatin1Char('/')) || t.contains(QLatin1Char('?')) || t.contains(QLatin1Char('#'))))
            return failure(QStringLiteral("\"%1\" is not a Microsoft tenant").arg(t));
        auto fill = [&t](const char *pattern) {
            return QString::fromLatin1(pattern).replace(QLatin1String("{tenant}"), t);
        };
        out.authorize = checkedUrl(fill(known->authorize), "authorization", true, &error);
        out.token = checkedUrl(fill(known->token), "token", true, &error);
        out.device = checkedUrl(fill(known->device), "device authorization", false, &error);
        out.userinfo = checkedUrl(fill(known->userinfo), "userinfo", false, &error);
        out.scopes = QString::fromLatin1(known->scopes);
    } else if (provider.compare(QLatin1String("Other"), Qt::CaseInsensitive) == 0) {
        out.authorize = checkedUrl(authorizeUrl, "authorization", true, &error);
        out.token = checkedUrl(tokenUrl, "token", true, &error);
        out.device = checkedUrl(deviceUrl, "device authorization", false, &error);
        out.userinfo = checkedUrl(userinfoUrl, "userinfo", false, &error);
        // Scopes are separated by single spaces, so line breaks and repeated blanks typed by the
        // user are collapsed.
        out.scopes = scopes.simplified();
    } else {
        return failure(QStringLiteral("\"%1\" is not a provider (Google, Microsoft or Other)").arg(provider));
    }
    // Reports the first address that failed, in the order checked above.
    if (!error.isEmpty())
        return failure(error);
    return out;
}

QString OAuthSignIn::providerLabel() const
{
    if (provider.compare(QLatin1String("Microsoft"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Microsoft (%1)").arg(tenant.isEmpty() ? QStringLiteral("consumers") : tenant);
    if (provider.compare(QLatin1String("Other"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("Other (%1)").arg(QUrl(tokenUrl).host());
    return provider;
}

OAuthSignIn readOwnSignIn(const ExtraSettings &extra, MailServer server)
{
    const Keys &k = keysOf(server);
    OAuthSignIn s;
    s.server = server;
    // Any text other than the OAuth one counts as password sign-in.
    s.kind = extra.text(k.signIn).compare(QLatin1String(SignInOAuthText), Qt::CaseInsensitive) == 0
                 ? SignInKind::OAuth2
                 : SignInKind::Password;
    s.provider = extra.text(k.provider);
    s.tenant = extra.text(k.tenant);
    s.authorizeUrl = extra.text(k.authorize);
    s.tokenUrl = extra.text(k.token);
    s.deviceUrl = extra.text(k.device);
    s.userinfoUrl = extra.text(k.userinfo);
    s.scopes = extra.text(k.scopes);
    s.clientId = extra.text(k.clientId);
    s.clientSecret = extra.text(k.clientSecret);
    s.refreshToken = extra.text(k.refreshToken);
    s.account = extra.text(k.account);
    return s;
}

// Must use readOwnSignIn(): readSignIn() calls this function and would recurse without end. If
// POP3 goes back to a password, the sharing flag has no effect and SMTP uses its own rows.
bool smtpSharesPop3SignIn(const ExtraSettings &extra)
{
    return readOwnSignIn(extra, MailServer::Smtp).kind == SignInKind::OAuth2 &&
           readOwnSignIn(extra, MailServer::Pop3).kind == SignInKind::OAuth2 &&
           extra.flag(ExtraSettings::SmtpOAuthSameAsPop3);
}

OAuthSignIn readSignIn(const ExtraSettings &extra, MailServer server)
{
    if (server == MailServer::Smtp && smtpSharesPop3SignIn(extra))
        return readOwnSignIn(extra, MailServer::Pop3);
    return readOwnSignIn(extra, server);
}

// The rows are chosen by s.server, not by the server the caller first asked about. The client
// secret and refresh token are written as given, so they must already be in their stored form.
void writeSignIn(ExtraSettings &extra, const OAuthSignIn &s)
{
    const Keys &k = keysOf(s.server);
    extra.setText(k.signIn,
                  QLatin1String(s.kind == SignInKind::OAuth2 ? SignInOAuthText : SignInPasswordText));
    extra.setText(k.provider, s.provider);
    extra.setText(k.tenant, s.tenant);
    extra.setText(k.authorize, s.authorizeUrl);
    extra.setText(k.token, s.tokenUrl);
    extra.setText(k.device, s.deviceUrl);
    extra.setText(k.userinfo, s.userinfoUrl);
    extra.setText(k.scopes, s.scopes);
    extra.setText(k.clientId, s.clientId);
    extra.setText(k.clientSecret, s.clientSecret);
    extra.setText(k.refreshToken, s.refreshToken);
    extra.setText(k.account, s.account);
}

} // namespace qp
