// A mail password as the connections carry it: not the text itself but a way
// to open it at the moment of the login. The settings hand out one that
// decrypts the stored protected value each time it is revealed, so the
// decrypted copy exists only while a login needs it; the client wipes the
// bytes it was given once the exchange is over (wipe()). A credential made
// from plain text (a test, a password typed into the wizard's connection
// test) holds that text, as the caller did already.
//
// Two credentials are the same login when their identity is (the protected
// value, or a digest of the plain text), so a changed password is noticed
// without opening either. Fails: reveal() gives empty bytes when the value
// does not open any more (the key file gone since the start); the server then
// refuses the login with its own error.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace qp
{

class Credential
{
public:
    Credential() = default;
    // Plain text, kept as given (implicit: tests and typed text use it so).
    Credential(const QString &plain); // NOLINT(google-explicit-constructor)
    Credential(std::function<QByteArray()> reveal, QString identity);

    // The password in UTF-8 for one login; the caller wipes it after.
    QByteArray reveal() const;
    bool isEmpty() const { return m_identity.isEmpty(); }
    bool operator==(const Credential &other) const { return m_identity == other.m_identity; }

    // Overwrites bytes where they lie (a copy shared with another object is
    // detached first, so only this one's storage is cleared), then empties it.
    static void wipe(QByteArray &bytes);
    static void wipe(QString &text);

private:
    std::function<QByteArray()> m_reveal;
    QString m_identity;
};

// Wipes the bytes it holds when it goes out of scope, however the login ends.
class RevealedSecret
{
public:
    explicit RevealedSecret(const Credential &credential) : m_bytes(credential.reveal()) {}
    ~RevealedSecret() { Credential::wipe(m_bytes); }
    RevealedSecret(const RevealedSecret &) = delete;
    RevealedSecret &operator=(const RevealedSecret &) = delete;
    const QByteArray &bytes() const { return m_bytes; }

private:
    QByteArray m_bytes;
};

} // namespace qp
