// ExtraSettings: the settings Quillpost has beyond the 32 of QP.CFG, kept in
// "QPEXTRA.CFG" beside it so QP.CFG keeps its fixed shape. Every key is one
// row of keys() (name, kind, default, range, label, help text); the wizard's
// Options page and the README list them from there, so a new setting is one
// new row plus the code that reads it through the typed accessors.
//
// File shape: UTF-8 lines "key=value"; blank lines and lines starting with
// "#" are comments. Keys compare without case. Lines of keys this program
// does not know are kept and written back, so a file shared with a newer
// version loses nothing.
//
// Failures: a missing file is all defaults. A value that does not suit its
// key (not a number, out of range) keeps the default and is reported by
// problems(), which the caller logs; loading never stops on bad content.
// Saving writes a temporary file and renames it (writeFileAtomically): the old file
// stays whole when the write fails, and save() returns false with the reason.
#pragma once

#include "common/result.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace qp
{

class ExtraSettings
{
public:
    static constexpr const char *FileName = "QPEXTRA.CFG";

    enum class Kind { Number, Flag, Text };
    struct KeyDef {
        const char *key;
        Kind kind;
        const char *initial;
        qint64 minimum; // Number only
        qint64 maximum; // Number only
        const char *label;
        const char *help;
        // The wizard page that shows the key; none: the Options page.
        const char *page = nullptr;
    };
    // Every key, in the order the wizard shows them.
    static const QList<KeyDef> &keys();

    // Key names, in one place for the code that reads them.
    static constexpr const char *GiveUpAfterDays = "giveupafterdays";
    static constexpr const char *BounceLimit = "bouncelimit";
    static constexpr const char *ConfirmSubscribe = "confirmsubscribe";
    static constexpr const char *ConfirmUnsubscribe = "confirmunsubscribe";
    static constexpr const char *CheckDatabase = "checkdatabase";
    static constexpr const char *MaxMessageMegabytes = "maxmessagemb";
    static constexpr const char *MaxMessagesPerCheck = "maxmessagespercheck";
    // The SHA-256 fingerprint of a server certificate trusted although no
    // known authority vouches for it (engine/certificatetrust.h); empty: none.
    static constexpr const char *Pop3TrustedCertificate = "pop3trustedcertificate";
    static constexpr const char *SmtpTrustedCertificate = "smtptrustedcertificate";
    // How each mail server is signed in to (engine/oauthsettings.h reads
    // them). The secrets among them (client secret, refresh token) are held
    // in their protected form (store/secretbox.h), never in clear.
    static constexpr const char *Pop3SignIn = "pop3signin";
    static constexpr const char *Pop3OAuthProvider = "pop3oauthprovider";
    static constexpr const char *Pop3OAuthTenant = "pop3oauthtenant";
    static constexpr const char *Pop3OAuthAuthorizeUrl = "pop3oauthauthorizeurl";
    static constexpr const char *Pop3OAuthTokenUrl = "pop3oauthtokenurl";
    static constexpr const char *Pop3OAuthDeviceUrl = "pop3oauthdeviceurl";
    static constexpr const char *Pop3OAuthUserinfoUrl = "pop3oauthuserinfourl";
    static constexpr const char *Pop3OAuthScopes = "pop3oauthscopes";
    static constexpr const char *Pop3OAuthClientId = "pop3oauthclientid";
    static constexpr const char *Pop3OAuthClientSecret = "pop3oauthclientsecret";
    static constexpr const char *Pop3OAuthRefreshToken = "pop3oauthrefreshtoken";
    static constexpr const char *Pop3OAuthAccount = "pop3oauthaccount";
    static constexpr const char *SmtpSignIn = "smtpsignin";
    static constexpr const char *SmtpOAuthSameAsPop3 = "smtpoauthsameaspop3";
    static constexpr const char *SmtpOAuthProvider = "smtpoauthprovider";
    static constexpr const char *SmtpOAuthTenant = "smtpoauthtenant";
    static constexpr const char *SmtpOAuthAuthorizeUrl = "smtpoauthauthorizeurl";
    static constexpr const char *SmtpOAuthTokenUrl = "smtpoauthtokenurl";
    static constexpr const char *SmtpOAuthDeviceUrl = "smtpoauthdeviceurl";
    static constexpr const char *SmtpOAuthUserinfoUrl = "smtpoauthuserinfourl";
    static constexpr const char *SmtpOAuthScopes = "smtpoauthscopes";
    static constexpr const char *SmtpOAuthClientId = "smtpoauthclientid";
    static constexpr const char *SmtpOAuthClientSecret = "smtpoauthclientsecret";
    static constexpr const char *SmtpOAuthRefreshToken = "smtpoauthrefreshtoken";
    static constexpr const char *SmtpOAuthAccount = "smtpoauthaccount";
    // The page name of the rows above: the POP3 and SMTP pages (and
    // /CONFIGURE) ask them with their own sign-in fields, not as generic rows.
    static constexpr const char *SignInPage = "Sign-in";
    static constexpr const char *UnsubscribeLine = "unsubscribeline";

    explicit ExtraSettings(const QString &programDir = QString());
    QString fileName() const;

    // Typed access. Unknown keys and a kind that does not match throw
    // std::invalid_argument (a programming error, not bad input).
    qint64 number(const char *key) const;
    bool flag(const char *key) const;
    QString text(const char *key) const;
    // Numbers outside the key's range are clamped into it.
    void setNumber(const char *key, qint64 v);
    void setFlag(const char *key, bool v);
    void setText(const char *key, const QString &v);
    // Every known key back to its default.
    void reset();

    // A missing file is no error. Fails only when an existing file cannot be
    // read; the values are then all defaults.
    Result<> load();
    // Fails (file untouched) while the last load could not read an existing
    // file: the member's own settings are never replaced by defaults.
    Result<> save() const;
    // The last load found the file but could not read it.
    bool unreadable() const { return m_unreadable; }
    // What the last load could not take, one line per key (or why the file
    // could not be read), for the log.
    QStringList problems() const { return m_problems; }

private:
    const KeyDef &def(const char *key, Kind kind) const;
    QString m_dir;
    QHash<QString, QString> m_values;         // lower-case key -> canonical text
    QList<QPair<QString, QString>> m_unknown; // lines of keys not ours, in file order
    QStringList m_problems;
    bool m_unreadable = false;
};

} // namespace qp
