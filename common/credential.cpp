// Credential: see credential.h.
#include "common/credential.h"

#include <QCryptographicHash>

#include <string.h>

namespace qp
{

Credential::Credential(const QString &plain)
{
    // Empty text leaves both members unset, so isEmpty() holds and reveal() gives empty bytes.
    if (plain.isEmpty())
        return;
    const QByteArray bytes = plain.toUtf8();
    m_reveal = [bytes] { return bytes; };
    m_identity = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

Credential::Credential(std::function<QByteArray()> reveal, QString identity)
    : m_reveal(std::move(reveal)), m_identity(std::move(identity))
{
}

QByteArray Credential::reveal() const
{
    // Calling an empty std::function would throw, so a credential without one gives no bytes.
    return m_reveal ? m_reveal() : QByteArray();
}

void Credential::wipe(QByteArray &bytes)
{
    // data() detaches a shared copy; explicit_bzero is never optimised away.
    if (!bytes.isEmpty())
        ::explicit_bzero(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

void Credential::wipe(QString &text)
{
    // size() counts characters of two bytes each, hence the factor; the overwriting comes before
    // clear(), which lets go of the storage.
    if (!text.isEmpty())
        ::explicit_bzero(text.data(), size_t(text.size()) * sizeof(QChar));
    text.clear();
}

} // namespace qp
