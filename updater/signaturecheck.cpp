// Detached signature check with OpenSSL; see signaturecheck.h.
#include "updater/signaturecheck.h"

#include <QDir>
#include <QFile>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace qp
{

namespace
{

struct BioFree {
    void operator()(BIO *b) const { BIO_free(b); }
};
struct KeyFree {
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

// Takes the oldest queued error and empties the queue, so a later call can't report a stale one. A
// failed verify may queue nothing, hence the fallback text.
QString opensslError()
{
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return QStringLiteral("signature does not match");
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return QString::fromLatin1(text);
}

} // namespace

QByteArray loadVendorPublicKey(const QString &setting, const QString &programDir)
{
    if (setting.contains(QLatin1String("-----BEGIN")))
        return setting.toLatin1();
    // The empty result makes verifyDetachedSignature fail with "no vendor public key".
    if (setting.isEmpty())
        return QByteArray();
    QFile f(QDir(programDir).filePath(setting));
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray();
    return f.readAll();
}

Result<> verifyDetachedSignature(const QString &fileName, const QByteArray &signature,
                                 const QByteArray &publicKeyPem)
{
    if (publicKeyPem.isEmpty())
        return failure(QStringLiteral("no vendor public key"));
    if (signature.isEmpty())
        return failure(QStringLiteral("no signature"));
    // The BIO reads the caller's bytes in place without copying them, so publicKeyPem must outlive
    // it.
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(publicKeyPem.constData(), int(publicKeyPem.size())));
    std::unique_ptr<EVP_PKEY, KeyFree> key(bio ? PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr)
                                               : nullptr);
    if (!key)
        return failure(QStringLiteral("unreadable vendor public key: ") + opensslError());
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return failure(f.errorString());
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    // The digest is fixed to SHA-256, while the key's type selects the signature algorithm.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1)
        return failure(opensslError());
    QByteArray chunk;
    // Hashing in 64 KiB pieces keeps memory use flat: a 150 KiB file goes in as 64, 64 and 22 KiB.
    // An empty read means either the end or an error, so f.error() is checked after the loop.
    while (!(chunk = f.read(64 * 1024)).isEmpty()) {
        if (EVP_DigestVerifyUpdate(ctx.get(), chunk.constData(), size_t(chunk.size())) != 1)
            return failure(opensslError());
    }
    if (f.error() != QFileDevice::NoError)
        return failure(f.errorString());
    const int verdict = EVP_DigestVerifyFinal(
        ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()), size_t(signature.size()));
    // The verdict is 1 for a match, 0 for a mismatch and possibly negative for other errors, so a
    // plain test for non-zero would accept an error as a match.
    if (verdict != 1)
        return failure(opensslError());
    return {};
}

} // namespace qp
