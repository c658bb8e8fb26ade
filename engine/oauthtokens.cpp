// Access tokens from the stored sign-in; see oauthtokens.h.
#include "engine/oauthtokens.h"

#include "common/credential.h"
#include "engine/mailerror.h"
#include "engine/oauthsignin.h"
#include "store/secretbox.h"
#include "store/settingkeys.h"
#include "store/settings.h"

#include <QDeadlineTimer>
#include <QHash>

namespace qp
{

namespace
{

struct Held {
    QByteArray token;
    QDeadlineTimer renewAt;
};

// Keyed by whose keys hold the sign-in and its stored (protected) refresh
// token: a new sign-in or another account never meets an older token.
QHash<QString, Held> &held()
{
    static QHash<QString, Held> tokens;
    return tokens;
}

QString keyOf(const OAuthSignIn &owner)
{
    return serverName(owner.server) + u'\n' + owner.refreshToken;
}

void hold(const OAuthSignIn &owner, const TokenGrant &grant)
{
    const qint64 life = grant.expiresInSeconds > 0 ? grant.expiresInSeconds : 3600;
    // A token with a minute or less to live is not handed out again: a
    // login, or the command after it, could meet it expired.
    Credential::wipe(held()[keyOf(owner)].token);
    held().insert(keyOf(owner), {grant.accessToken, QDeadlineTimer(qMax<qint64>(0, life - 60) * 1000)});
}

QString hostOf(const Settings &settings, MailServer server)
{
    return settings.text(server == MailServer::Pop3 ? setting::Pop3Host : setting::SmtpHost);
}

QByteArray currentToken(const Settings &settings, Settings *writable, MailServer server, bool renew)
{
    OAuthSignIn owner = readSignIn(settings.extra(), server);
    const QString who = QStringLiteral("%1 server %2, %3")
                            .arg(serverName(server), hostOf(settings, server), owner.providerLabel());
    if (owner.refreshToken.isEmpty())
        throw MailError(who +
                        QStringLiteral(": OAuth 2.0 is chosen but no sign-in is stored; sign in again"));
    auto found = held().find(keyOf(owner));
    if (found != held().end() && !renew && !found->renewAt.hasExpired())
        return found->token;
    const Result<OAuthEndpoints> endpoints = owner.endpoints();
    if (!endpoints)
        throw MailError(who + QStringLiteral(": ") + endpoints.error());
    const Result<OAuthClientId> client = clientOf(settings, owner);
    if (!client)
        throw MailError(who + QStringLiteral(": ") + client.error());
    if (!settings.secrets())
        throw MailError(who + QStringLiteral(": the stored sign-in cannot be opened: no key; sign in again"));
    QByteArray refreshToken;
    const SecretBox::Failure why = settings.secrets()->openBytes(owner.refreshToken, &refreshToken);
    if (why != SecretBox::Failure::None)
        throw MailError(who + QStringLiteral(": the stored sign-in cannot be opened (") +
                        settings.secrets()->failureText(why) + QStringLiteral("); sign in again"));
    OAuthCalls calls;
    TokenGrant grant = calls.refresh(*endpoints, *client, refreshToken);
    Credential::wipe(refreshToken);
    QByteArray secret = client->secret;
    Credential::wipe(secret);
    if (calls.failed()) {
        if (calls.problem().refused)
            throw MailError(who + QStringLiteral(": ") + calls.problem().text +
                            QStringLiteral("; sign in again"));
        throw MailError(who + QStringLiteral(": the access token could not be renewed: ") +
                        calls.problem().text);
    }
    if (!grant.refreshToken.isEmpty() && writable) {
        // The provider replaced the refresh token: keep the new one.
        held().remove(keyOf(owner));
        QString plain = QString::fromUtf8(grant.refreshToken);
        owner.refreshToken = settings.secrets()->protect(plain);
        Credential::wipe(plain);
        Credential::wipe(grant.refreshToken);
        writeSignIn(writable->extra(), owner);
        // A failed save keeps the old token in the file; the provider may
        // still take it, and the next refresh tries again.
        (void)writable->extra().save();
    }
    hold(owner, grant);
    return grant.accessToken;
}

} // namespace

TokenSource oauthTokenSource(Settings &settings, MailServer server)
{
    return [&settings, server](bool renew) { return currentToken(settings, &settings, server, renew); };
}

TokenSource oauthTokenSource(const Settings &settings, MailServer server)
{
    return [&settings, server](bool renew) { return currentToken(settings, nullptr, server, renew); };
}

void rememberAccessToken(const OAuthSignIn &owner, const TokenGrant &grant)
{
    hold(owner, grant);
}

QString tokenUserName(const Settings &settings, MailServer server, const QString &typed)
{
    const QString account = readSignIn(settings.extra(), server).account;
    return account.isEmpty() ? typed : account;
}

void forgetAccessTokens()
{
    for (Held &h : held())
        Credential::wipe(h.token);
    held().clear();
}

} // namespace qp
