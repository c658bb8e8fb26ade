// A throw-away vendor key pair for the signature tests: the public half as PEM
// and detached SHA-256 signatures made with the private half.
#pragma once

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace qptest
{

// Generates a fresh P-256 key on construction and keeps it for the object's lifetime, so a
// signature from sign() verifies only against publicPem() of the same object. Nothing is written
// to disk. sign() reports an OpenSSL failure as an empty array, which a caller must tell apart
// from a signature.
class VendorKey
{
public:
    VendorKey() : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), &EVP_PKEY_free) {}

    QByteArray publicPem() const
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), m_key.get());
        char *data = nullptr;
        const long n = BIO_get_mem_data(bio.get(), &data);
        // The memory BIO owns the bytes, so they are copied before it is freed on return.
        return QByteArray(data, int(n));
    }

    QByteArray sign(const QByteArray &data) const
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        size_t length = 0;
        // The null buffer makes this pass report only the largest possible size.
        if (EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, m_key.get()) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &length,
                           reinterpret_cast<const unsigned char *>(data.constData()),
                           size_t(data.size())) != 1)
            return QByteArray();
        QByteArray signature(qsizetype(length), '\0');
        if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(signature.data()), &length,
                           reinterpret_cast<const unsigned char *>(data.constData()),
                           size_t(data.size())) != 1)
            return QByteArray();
        // A DER-encoded ECDSA signature varies in length; unused bytes must go.
        signature.resize(qsizetype(length));
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

} // namespace qptest
