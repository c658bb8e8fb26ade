// The terminal's sign-in questions; see terminalsignin.h.
#include "core/terminalsignin.h"

#include "engine/oauthsignin.h"
#include "store/extrasettings.h"
#include "store/secretbox.h"
#include "store/settings.h"

namespace qp
{

namespace
{

// Asks until the answer is empty (keep current) or one of choices (any
// case); the chosen text as the list spells it, or nullopt at the end of
// the input.
std::optional<QString> choose(const TerminalIo &io, const QString &label, const QStringList &choices,
                              const QString &current)
{
    // Only the end of the input, an empty answer or a match leaves the loop; anything else prints
    // the choices and asks again.
    for (;;) {
        const std::optional<QString> answer =
            io.ask(QStringLiteral("%1 (%2) [%3]: ").arg(label, choices.join(QLatin1Char('/')), current));
        if (!answer)
            return std::nullopt;
        // Enter, or blanks alone, returns current as it stands, without checking it against the
        // list.
        if (answer->trimmed().isEmpty())
            return current;
        // The entry of the list is returned, not what was typed, so " Y " comes back as "y" and
        // callers can compare the result exactly.
        for (const QString &c : choices)
            if (answer->trimmed().compare(c, Qt::CaseInsensitive) == 0)
                return c;
        io.print(QStringLiteral("  expected one of: %1\n").arg(choices.join(QStringLiteral(", "))));
    }
}

// Free text with the current value in brackets. A blank answer returns current, other answers lose
// their outer blanks, and the content is not checked here.
std::optional<QString> text(const TerminalIo &io, const QString &label, const QString &current)
{
    const std::optional<QString> answer = io.ask(QStringLiteral("%1 [%2]: ").arg(label, current));
    if (!answer)
        return std::nullopt;
    return answer->trimmed().isEmpty() ? current : answer->trimmed();
}

// A "y"/"n" question built on choose(), so Enter keeps current. The optional keeps the answer "no"
// apart from the end of the input, and callers must test for nullopt before reading the bool.
std::optional<bool> yesNo(const TerminalIo &io, const QString &label, bool current)
{
    const std::optional<QString> c = choose(io, label, {QStringLiteral("y"), QStringLiteral("n")},
                                            current ? QStringLiteral("y") : QStringLiteral("n"));
    if (!c)
        return std::nullopt;
    return *c == QLatin1String("y");
}

// The sign-in itself; false only when the input ended.
bool signInNow(Settings &settings, MailServer server, const TerminalIo &io)
{
    // Works from the settings, not from the caller's copy, so askSignIn() has to write its answers
    // before calling this.
    const OAuthSignIn signIn = readSignIn(settings.extra(), server);
    const Result<OAuthEndpoints> endpoints = signIn.endpoints();
    // A failure here is printed and still returns true: false is kept for the end of the input,
    // which stops the questions. Endpoints and client are both settled before the person is told
    // to open an address.
    if (!endpoints) {
        io.print(QStringLiteral("  Sign-in failed: %1.\n").arg(endpoints.error()));
        return true;
    }
    const Result<OAuthClientId> client = clientOf(settings, signIn);
    if (!client) {
        io.print(QStringLiteral("  Sign-in failed: %1.\n").arg(client.error()));
        return true;
    }
    // Holds a failure only until one of the branches below assigns the outcome; a branch that does
    // not assign returns, so the empty text is never printed.
    Result<SignedIn> signedIn = failure(QString());
    if (!endpoints->device.isEmpty()) {
        DeviceSignInHooks hooks;
        // The hook holds io by reference, which lives as long as deviceSignIn() runs below. The
        // third value handed to it is not shown.
        hooks.show = [&io](const QString &address, const QString &code, const QString &) {
            io.print(QStringLiteral("  On any device, open %1 and enter the code %2\n"
                                    "  Waiting for the sign-in...\n")
                         .arg(address, code));
        };
        signedIn = deviceSignIn(*endpoints, *client, hooks);
    } else {
        // The same flow object has to start the sign-in and finish it, because the pasted address
        // is the answer to the request that start() made.
        OAuthBrowserSignIn flow(*endpoints, *client, false);
        const Result<QUrl> address = flow.start();
        if (!address) {
            io.print(QStringLiteral("  Sign-in failed: %1.\n").arg(address.error()));
            return true;
        }
        io.print(QStringLiteral("  Open this address in a browser and sign in:\n  %1\n"
                                "  The browser then goes to an address beginning with %2 (the page may not "
                                "load).\n")
                     .arg(address->toString(QUrl::FullyEncoded), flow.redirectUri()));
        // The browser may run on another machine, where the final page cannot load; its address
        // still carries the answer, so the person copies it back by hand.
        const std::optional<QString> pasted = io.ask(QStringLiteral("  Paste that whole address here: "));
        if (!pasted)
            return false;
        signedIn = flow.finishWithAddress(*pasted);
    }
    // Folds a failed sign-in and a failed store into one result, so a single message covers both.
    // storeGrant() is called only after a successful sign-in, which leaves the earlier grant alone
    // otherwise.
    Result<> stored =
        signedIn ? storeGrant(settings, server, *signedIn) : Result<>(failure(signedIn.error()));
    if (!stored) {
        io.print(QStringLiteral("  Sign-in failed: %1. The sign-in stays as it was.\n").arg(stored.error()));
        return true;
    }
    // Read again after storing, so the name shown is the one the settings now hold; it can be
    // empty.
    const QString account = readSignIn(settings.extra(), server).account;
    io.print(QStringLiteral("  Signed in as %1.\n")
                 .arg(account.isEmpty() ? QStringLiteral("(the provider named no account)") : account));
    return true;
}

} // namespace

bool askSignIn(Settings &settings, MailServer server, const TerminalIo &io)
{
    const QString name = serverName(server);
    // The server's own record is the one edited and written back; the record in use is read
    // separately further down through readSignIn().
    OAuthSignIn own = readOwnSignIn(settings.extra(), server);
    const std::optional<QString> kind =
        choose(io, QStringLiteral("%1 sign-in").arg(name),
               {QLatin1String(SignInPasswordText), QLatin1String(SignInOAuthText)},
               QLatin1String(own.kind == SignInKind::OAuth2 ? SignInOAuthText : SignInPasswordText));
    if (!kind)
        return false;
    own.kind = *kind == QLatin1String(SignInOAuthText) ? SignInKind::OAuth2 : SignInKind::Password;
    // Written before the early returns below, so that choosing the password or the shared sign-in
    // is kept. The other fields go back as they were read.
    writeSignIn(settings.extra(), own);
    if (own.kind != SignInKind::OAuth2)
        return true;
    // Sharing is offered for SMTP only while POP3 itself uses OAuth 2.0, so POP3 has to be asked
    // first for this test to see its new answer.
    if (server == MailServer::Smtp &&
        readOwnSignIn(settings.extra(), MailServer::Pop3).kind == SignInKind::OAuth2) {
        const std::optional<bool> same = yesNo(io, QStringLiteral("Same sign-in as POP3"),
                                               settings.extra().flag(ExtraSettings::SmtpOAuthSameAsPop3));
        if (!same)
            return false;
        settings.extra().setFlag(ExtraSettings::SmtpOAuthSameAsPop3, *same);
        // A shared sign-in needs no provider, client or grant of its own, so the questions for
        // SMTP end here.
        if (*same)
            return true;
    }
    const std::optional<QString> provider =
        choose(io, QStringLiteral("Provider"), oauthProviderNames(),
               own.provider.isEmpty() ? QStringLiteral("Google") : own.provider);
    if (!provider)
        return false;
    own.provider = *provider;
    if (own.provider == QLatin1String("Microsoft")) {
        const std::optional<QString> tenant = text(
            io,
            QStringLiteral("Accounts: consumers (personal), organizations (work or school) or a tenant id"),
            own.tenant.isEmpty() ? QStringLiteral("consumers") : own.tenant);
        if (!tenant)
            return false;
        own.tenant = *tenant;
    } else if (own.provider == QLatin1String("Other")) {
        // Each label is paired with a pointer into own, so an answer lands directly in its field.
        // Nothing reaches the settings until writeSignIn() below; input that ends midway leaves
        // the stored URLs as they were.
        for (auto [label, value] :
             {std::pair{"Authorization URL", &own.authorizeUrl}, std::pair{"Token URL", &own.tokenUrl},
              std::pair{"Device authorization URL (may be empty)", &own.deviceUrl},
              std::pair{"Userinfo URL (may be empty)", &own.userinfoUrl}, std::pair{"Scopes", &own.scopes}}) {
            const std::optional<QString> v = text(io, QLatin1String(label), *value);
            if (!v)
                return false;
            *value = *v;
        }
    }
    const std::optional<QString> clientId = text(io, QStringLiteral("Client ID"), own.clientId);
    if (!clientId)
        return false;
    own.clientId = *clientId;
    // The prompt says only "keep" or "none", so a stored secret never appears on the screen.
    const std::optional<QString> secret =
        io.askSecret(QStringLiteral("Client secret (Enter: %1, \"-\": none): ")
                         .arg(own.clientSecret.isEmpty() ? QStringLiteral("none") : QStringLiteral("keep")));
    if (!secret)
        return false;
    // Enter leaves the secret alone, "-" removes it and other text replaces it. Blanks are trimmed
    // only for the comparison with "-"; the secret itself is taken as typed and protected when the
    // settings have a secret store.
    if (secret->trimmed() == QLatin1String("-"))
        own.clientSecret.clear();
    else if (!secret->isEmpty())
        own.clientSecret = settings.secrets() ? settings.secrets()->protect(*secret) : *secret;
    // Has to come before the lines below, since readSignIn() and signInNow() read the settings and
    // not own.
    writeSignIn(settings.extra(), own);

    const OAuthSignIn serving = readSignIn(settings.extra(), server);
    // A stored refresh token is what counts as being signed in.
    const bool signedIn = !serving.refreshToken.isEmpty();
    if (signedIn)
        io.print(QStringLiteral("  Signed in as %1.\n").arg(serving.account));
    // The default turns with the state: without a grant Enter signs in, with one Enter keeps it.
    const std::optional<bool> now =
        yesNo(io, signedIn ? QStringLiteral("Sign in again now") : QStringLiteral("Sign in now"), !signedIn);
    if (!now)
        return false;
    return *now ? signInNow(settings, server, io) : true;
}

} // namespace qp
