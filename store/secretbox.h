// Per-user protection of stored secrets (the two mail passwords): AES-256-GCM
// with a random key kept in a file readable by the user only (mode 0600) in
// the user's data directory, or where QUILLPOST_KEY_FILE names. Protected
// values are printable text starting with "qpenc1:". The same key, through a
// derived key per purpose, signs the confirmation tokens.
#pragma once

#include <QByteArray>
#include <QString>

namespace qp
{

class SecretBox
{
public:
    // keyFile: where the per-user key lives; created (0600) on first protect().
    explicit SecretBox(const QString &keyFile);
    // The key file: $QUILLPOST_KEY_FILE when set, else
    // <user data dir>/Quillpost/secret.key
    static QString defaultKeyFile();
    QString keyFile() const { return m_keyFile; }

    // Why a protected value did not open.
    enum class Failure {
        None,
        NotProtected,  // no "qpenc1:" prefix: not a value of ours at all
        Damaged,       // prefix, but the rest is not a whole protected value
        MissingKey,    // the key file does not exist
        UnreadableKey, // the key file cannot be read or is no key
        OtherKey,      // made under another key, or altered since
    };
    // The secret, or why not.
    Failure open(const QString &stored, QString *plain) const;
    // The same as UTF-8 bytes, for a login: the caller wipes them after use
    // (Credential::wipe). plain may be null to learn only whether it opens.
    Failure openBytes(const QString &stored, QByteArray *plain) const;
    // A sentence for the log, naming the key file where it matters.
    QString failureText(Failure failure) const;

    // Printable protected form of a secret. Empty text stays empty. Throws
    // StoreError when the key file can be neither read nor created (a wrong
    // size counts as unreadable): a secret is never handed back in clear.
    QString protect(const QString &plain);
    // The secret, or false when the text is not a value this key protected
    // (no prefix, bad base64, altered text, other or missing key).
    bool unprotect(const QString &stored, QString *plain) const;
    // HMAC-SHA256 of data under a key derived from the per-user key for one
    // purpose (a label such as "confirmation token"), so a value signed for
    // one use never passes for another and the key itself never leaves here.
    // Creates the key file like protect(); throws StoreError as it does.
    QByteArray sign(const QByteArray &purpose, const QByteArray &data);

private:
    QString m_keyFile;
};

} // namespace qp
