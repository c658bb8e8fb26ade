// ExtraSettings: see extrasettings.h. Values are held as their file text
// ("True"/"False", decimal, or the text itself), like Settings does.
#include "store/extrasettings.h"
#include "common/textfile.h"

#include "common/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace qp
{

// The one table behind all the other methods: reset() takes the defaults from it, load() the
// accepted keys and ranges, save() the order of the lines. A setting added here is read, checked
// and written without further code in this file.
const QList<ExtraSettings::KeyDef> &ExtraSettings::keys()
{
    // Keys must be in lower case, because load() lowers the key it reads and then compares
    // exactly. Defaults must already be in stored form ("True", not "true"), because reset() puts
    // them in unchecked. The two numbers are the lowest and highest value of a Number; the other
    // kinds ignore them.
    static const QList<KeyDef> list{
        {GiveUpAfterDays, Kind::Number, "0", 0, 365, "Give up after (days)",
         "A received message whose answer could not be sent (server down, time-out, 4xx) is tried again at "
         "every check. 0 (the default) never gives up on it; otherwise, after this many days, it is kept "
         "with the unknown mail, with a log line saying why, and the check goes on with the next message."},
        {BounceLimit, Kind::Number, "3", 0, 100, "Bounce limit",
         "A member whose mail has bounced on this many days (no bounce for 14 days starts again from 0) is "
         "unsubscribed. 0 switches it off."},
        {ConfirmSubscribe, Kind::Flag, "False", 0, 0, "Confirm subscriptions by reply",
         "\"Subscribe\" is answered with a confirmation request; the address is subscribed only when a reply "
         "from that same address brings back the request's token within 7 days. Nobody can subscribe another "
         "address.",
         "Mail Handling"},
        {ConfirmUnsubscribe, Kind::Flag, "False", 0, 0, "Confirm unsubscriptions by reply",
         "\"Unsubscribe\" is answered with a confirmation request; the member leaves only when a reply from "
         "that same address brings back the request's token within 7 days. Nobody can unsubscribe another "
         "member.",
         "Mail Handling"},
        {CheckDatabase, Kind::Flag, "False", 0, 0, "Check the database at every start",
         "The whole database is read through for damage at every start. Without it the check runs only "
         "after the program was stopped without closing (a crash, a power cut), since it takes a while on "
         "a big list."},
        {MaxMessageMegabytes, Kind::Number, "50", 1, 100, "Largest message taken (MB)",
         "A message larger than this stays on the mail server, with a log line, and the check goes on with "
         "the next one."},
        {MaxMessagesPerCheck, Kind::Number, "100000", 1, 10000000, "Messages taken per check",
         "A check takes at most this many messages from the mail server; the rest wait for the next check."},
        {Pop3SignIn, Kind::Text, "Password", 0, 0, "POP3 sign-in",
         "How the POP3 server is signed in to: \"Password\" (the user name and password) or \"OAuth 2.0\" "
         "(a token from the mail provider, after signing in once in the browser).",
         SignInPage},
        {Pop3OAuthProvider, Kind::Text, "Google", 0, 0, "POP3 OAuth provider",
         "\"Google\", \"Microsoft\" or \"Other\" (endpoints and scopes typed in).", SignInPage},
        {Pop3OAuthTenant, Kind::Text, "consumers", 0, 0, "POP3 Microsoft accounts",
         "Microsoft only: \"consumers\" (personal accounts), \"organizations\" (work or school accounts) "
         "or one tenant's id.",
         SignInPage},
        {Pop3OAuthAuthorizeUrl, Kind::Text, "", 0, 0, "POP3 authorization endpoint",
         "Other provider only: the authorization address (https).", SignInPage},
        {Pop3OAuthTokenUrl, Kind::Text, "", 0, 0, "POP3 token endpoint",
         "Other provider only: the token address (https).", SignInPage},
        {Pop3OAuthDeviceUrl, Kind::Text, "", 0, 0, "POP3 device authorization endpoint",
         "Other provider only, may be empty: the device authorization address (https).", SignInPage},
        {Pop3OAuthUserinfoUrl, Kind::Text, "", 0, 0, "POP3 userinfo endpoint",
         "Other provider only, may be empty: where the signed-in account is asked (https).", SignInPage},
        {Pop3OAuthScopes, Kind::Text, "", 0, 0, "POP3 scopes",
         "Other provider only: the scopes asked for, separated by spaces.", SignInPage},
        {Pop3OAuthClientId, Kind::Text, "", 0, 0, "POP3 client ID",
         "The client ID of the application registered with the provider.", SignInPage},
        {Pop3OAuthClientSecret, Kind::Text, "", 0, 0, "POP3 client secret",
         "The client secret, where the provider gives one (kept encrypted).", SignInPage},
        {Pop3OAuthRefreshToken, Kind::Text, "", 0, 0, "POP3 stored sign-in",
         "Kept from the last sign-in, encrypted; set by \"Sign in...\".", SignInPage},
        {Pop3OAuthAccount, Kind::Text, "", 0, 0, "POP3 signed-in account", "The account of the last sign-in.",
         SignInPage},
        {SmtpSignIn, Kind::Text, "Password", 0, 0, "SMTP sign-in",
         "How the SMTP server is signed in to: \"Password\" (the user name and password) or \"OAuth 2.0\" "
         "(a token from the mail provider, after signing in once in the browser).",
         SignInPage},
        {SmtpOAuthSameAsPop3, Kind::Flag, "True", 0, 0, "Same sign-in as POP3",
         "The SMTP server uses the POP3 server's OAuth 2.0 sign-in (one account for both).", SignInPage},
        {SmtpOAuthProvider, Kind::Text, "Google", 0, 0, "SMTP OAuth provider",
         "\"Google\", \"Microsoft\" or \"Other\" (endpoints and scopes typed in).", SignInPage},
        {SmtpOAuthTenant, Kind::Text, "consumers", 0, 0, "SMTP Microsoft accounts",
         "Microsoft only: \"consumers\" (personal accounts), \"organizations\" (work or school accounts) "
         "or one tenant's id.",
         SignInPage},
        {SmtpOAuthAuthorizeUrl, Kind::Text, "", 0, 0, "SMTP authorization endpoint",
         "Other provider only: the authorization address (https).", SignInPage},
        {SmtpOAuthTokenUrl, Kind::Text, "", 0, 0, "SMTP token endpoint",
         "Other provider only: the token address (https).", SignInPage},
        {SmtpOAuthDeviceUrl, Kind::Text, "", 0, 0, "SMTP device authorization endpoint",
         "Other provider only, may be empty: the device authorization address (https).", SignInPage},
        {SmtpOAuthUserinfoUrl, Kind::Text, "", 0, 0, "SMTP userinfo endpoint",
         "Other provider only, may be empty: where the signed-in account is asked (https).", SignInPage},
        {SmtpOAuthScopes, Kind::Text, "", 0, 0, "SMTP scopes",
         "Other provider only: the scopes asked for, separated by spaces.", SignInPage},
        {SmtpOAuthClientId, Kind::Text, "", 0, 0, "SMTP client ID",
         "The client ID of the application registered with the provider.", SignInPage},
        {SmtpOAuthClientSecret, Kind::Text, "", 0, 0, "SMTP client secret",
         "The client secret, where the provider gives one (kept encrypted).", SignInPage},
        {SmtpOAuthRefreshToken, Kind::Text, "", 0, 0, "SMTP stored sign-in",
         "Kept from the last sign-in, encrypted; set by \"Sign in...\".", SignInPage},
        {SmtpOAuthAccount, Kind::Text, "", 0, 0, "SMTP signed-in account", "The account of the last sign-in.",
         SignInPage},
        {Pop3TrustedCertificate, Kind::Text, "", 0, 0, "Trusted certificate (SHA-256)",
         "The SHA-256 fingerprint of the POP3 server's certificate, trusted although no known authority "
         "vouches "
         "for it (self-signed, a private issuer, another host name, expired). \"Test\" offers to trust the "
         "certificate it finds; any other certificate fails with both fingerprints named. Empty: only "
         "certificates an authority vouches for.",
         "POP3 Configuration"},
        {SmtpTrustedCertificate, Kind::Text, "", 0, 0, "Trusted certificate (SHA-256)",
         "The SHA-256 fingerprint of the SMTP server's certificate, trusted although no known authority "
         "vouches "
         "for it (self-signed, a private issuer, another host name, expired). \"Test\" offers to trust the "
         "certificate it finds; any other certificate fails with both fingerprints named. Empty: only "
         "certificates an authority vouches for.",
         "SMTP Configuration"},
        {UnsubscribeLine, Kind::Flag, "True", 0, 0, "Unsubscribe line in broadcasts without a template",
         "A broadcast whose item has no template ends with one line (in its text and its HTML) telling the "
         "member how to leave the list: send \"Unsubscribe\" to the list's address."},
    };
    // The list is built on the first call and lives until the program ends, so references and
    // pointers to its entries stay valid.
    return list;
}

// The object starts with the defaults and can be used at once; the file is not read until load().
ExtraSettings::ExtraSettings(const QString &programDir) : m_dir(programDir)
{
    reset();
}

QString ExtraSettings::fileName() const
{
    return QDir(m_dir).filePath(QString::fromLatin1(FileName));
}

// Gives every key a value, which the getters rely on. Unknown lines and the unreadable mark are
// left alone: after a bare reset(), save() still writes the former and still refuses because of
// the latter.
void ExtraSettings::reset()
{
    m_values.clear();
    for (const KeyDef &d : keys())
        m_values.insert(QString::fromLatin1(d.key), QString::fromLatin1(d.initial));
}

// Finds the entry for key in any letter case. Callers then use the spelling in the table, d.key,
// to reach m_values, whose keys are case-sensitive.
const ExtraSettings::KeyDef &ExtraSettings::def(const char *key, Kind kind) const
{
    for (const KeyDef &d : keys()) {
        if (qstricmp(d.key, key) == 0) {
            // Asking for a setting as the wrong kind is a mistake in the calling code, not in the
            // user's file, so it throws and is not reported through Result.
            if (d.kind != kind)
                throw std::invalid_argument(std::string("extra setting of another kind: ") + key);
            return d;
        }
    }
    throw std::invalid_argument(std::string("no such extra setting: ") + key);
}

// The conversion needs no check: a stored number is a default, a value load() found in range, or
// one setNumber() bounded.
qint64 ExtraSettings::number(const char *key) const
{
    const KeyDef &d = def(key, Kind::Number);
    return m_values.value(QString::fromLatin1(d.key)).toLongLong();
}

bool ExtraSettings::flag(const char *key) const
{
    const KeyDef &d = def(key, Kind::Flag);
    // An exact comparison is enough, since load() and setFlag() store only "True" or "False",
    // whatever case the file used.
    return m_values.value(QString::fromLatin1(d.key)) == QLatin1String("True");
}

// Returns the text as stored. Nothing is encrypted or decrypted in this class, so for the settings
// described as encrypted the caller converts before setText() and after text().
QString ExtraSettings::text(const char *key) const
{
    const KeyDef &d = def(key, Kind::Text);
    return m_values.value(QString::fromLatin1(d.key));
}

void ExtraSettings::setNumber(const char *key, qint64 v)
{
    const KeyDef &d = def(key, Kind::Number);
    // Out-of-range values are moved to the nearest limit without notice: a bounce limit of 250
    // becomes 100 and -1 becomes 0. load() is stricter: 250 in the file is refused with a problem
    // text.
    m_values.insert(QString::fromLatin1(d.key), QString::number(qBound(d.minimum, v, d.maximum)));
}

void ExtraSettings::setFlag(const char *key, bool v)
{
    const KeyDef &d = def(key, Kind::Flag);
    m_values.insert(QString::fromLatin1(d.key), v ? QStringLiteral("True") : QStringLiteral("False"));
}

void ExtraSettings::setText(const char *key, const QString &v)
{
    const KeyDef &d = def(key, Kind::Text);
    // One line per key: a line break would start a new key on reading.
    QString clean = v;
    // Each character is replaced by itself, so a CR LF pair becomes two spaces. Spaces at either
    // end are kept in memory, but load() trims them when the value is next read from the file.
    clean.replace(QLatin1Char('\r'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
    m_values.insert(QString::fromLatin1(d.key), clean);
}

// Fails only when the file is there but cannot be read. A missing file is a success with the
// defaults, and a bad value is a success with an entry in m_problems, so callers who want to
// report those must look there too.
Result<> ExtraSettings::load()
{
    // Defaults go in first, so a key the file does not name has its default and nothing remains
    // from an earlier load().
    reset();
    m_unknown.clear();
    m_problems.clear();
    // Cleared on each attempt, so a later load() that succeeds, or finds no file, lets save()
    // write again.
    m_unreadable = false;
    if (!QFile::exists(fileName()))
        return {};
    const Result<QStringList> lines = readTextLines(fileName(), TextEncoding::Utf8);
    if (!lines) {
        // Remembered past this call for save(). The values are now just defaults, and writing them
        // would wipe out the settings in a file that may only be locked for the moment.
        m_unreadable = true;
        m_problems
            << QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(fileName()), lines.error());
        return failure(m_problems.constLast());
    }
    for (const QString &line : *lines) {
        const QString trimmed = line.trimmed();
        // Blank and "#" lines are not remembered, so comments typed into the file are gone after
        // the next save().
        if (trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#')))
            continue;
        // Only the first "=" separates, so a value may contain more of them: "ABC = x=y" gives the
        // key "abc" and the value "x=y". Secrets and addresses need this.
        const qsizetype eq = trimmed.indexOf(QLatin1Char('='));
        // A line without "=" is taken as a key with a null value; what that means depends on the
        // kind, decided below.
        const QString key = (eq < 0 ? trimmed : trimmed.left(eq)).trimmed().toLower();
        const QString value = eq < 0 ? QString() : trimmed.mid(eq + 1).trimmed();
        const KeyDef *known = nullptr;
        for (const KeyDef &d : keys())
            if (key == QLatin1String(d.key))
                known = &d;
        if (!known) {
            // Kept in file order for save() to write back, so settings this table does not know
            // survive. The key is already in lower case here and is written back that way.
            m_unknown.append({key, value});
            continue;
        }
        // Stays null until a case below accepts the value; null is the sign for "refused" after
        // the switch.
        QString canonical;
        switch (known->kind) {
        case Kind::Number: {
            bool ok = false;
            // Base 10 only, and the whole text must be a number: "0x10", "5 days" and an empty
            // value are refused. Storing the parsed number also tidies the text, so "007" is kept
            // as "7".
            const qint64 v = value.toLongLong(&ok, 10);
            // Both limits are allowed values. A number outside them is refused and not moved to
            // the limit, so a typing error is reported and does not quietly become an extreme
            // setting.
            if (ok && v >= known->minimum && v <= known->maximum)
                canonical = QString::number(v);
            break;
        }
        // Accepts the two words in any letter case and nothing else; "1" or "yes" is refused.
        case Kind::Flag:
            if (value.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0)
                canonical = QStringLiteral("True");
            else if (value.compare(QLatin1String("False"), Qt::CaseInsensitive) == 0)
                canonical = QStringLiteral("False");
            break;
        case Kind::Text:
            // Any text is valid, even none. A null value, from a line without "=", is turned into
            // an empty one so that the test below does not take it for refused.
            canonical = value.isNull() ? QStringLiteral("") : value;
            break;
        }
        // Tests for null, not for empty, because an empty text is a proper value for many keys. A
        // refused line is noted and skipped, and reading goes on with the next one.
        if (canonical.isNull()) {
            m_problems << QStringLiteral("%1: \"%2\" is not a value for %3; the default %4 is used.")
                              .arg(QString::fromLatin1(FileName), value, key,
                                   QString::fromLatin1(known->initial));
            continue;
        }
        // When a key appears twice, the later accepted line wins.
        m_values.insert(key, canonical);
    }
    return {};
}

// Writes every known key, including those still at their default. A file once saved therefore
// holds its own copy of the defaults, and a default changed in keys() later does not reach it.
Result<> ExtraSettings::save() const
{
    // Protects a file whose contents were never seen. The refusal lasts until another load() gets
    // through; changing values with the setters does not lift it.
    if (m_unreadable)
        return failure(QStringLiteral("Cannot write %1: it could not be read, so it is left as it is")
                           .arg(QDir::toNativeSeparators(fileName())));
    // The leading "#" makes load() skip this line, so it is written afresh each time and does not
    // pile up.
    QByteArray out("# Quillpost settings beyond QP.CFG: one \"key=value\" a line.\n");
    for (const KeyDef &d : keys())
        out += QByteArray(d.key) + '=' + m_values.value(QString::fromLatin1(d.key)).toUtf8() + '\n';
    // Unknown lines go after the known keys, wherever they stood before. One that had no "=" gets
    // one, with nothing after it.
    for (const auto &u : m_unknown)
        out += u.first.toUtf8() + '=' + u.second.toUtf8() + '\n';
    // The whole text is put together before the file is touched. A failure leaves the values in
    // memory as they were, so the caller can try save() again.
    if (const Result<> written = writeFileAtomically(fileName(), out); !written)
        return failure(
            QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(fileName()), written.error()));
    return {};
}

} // namespace qp
