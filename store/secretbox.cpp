// AES-256-GCM protection of the stored mail passwords. The key is 32 random
// bytes in a per-user file created with mode 0600 from its first byte (temporary
// file opened O_EXCL, then hard-linked into place so that a key another process
// made first is never overwritten). A protected value is
// "qpenc1:" + base64(nonce(12) | ciphertext | tag(16)). Failures: protect()
// throws StoreError when no key can be read or made; open() says why a value
// did not open (the settings then keep the stored text untouched).
#include "store/secretbox.h"

#include "common/result.h"
#include "store/storeerror.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace qp
{
namespace
{

// Encrypts and opens stored passwords and signs data, all under one key file whose path SecretBox
// holds; the key itself is read from disk for each call and wiped afterwards. protect() and sign()
// go through readOrCreateKey(), so they may create the file, while openBytes() uses readKey()
// alone and creates nothing. open() and unprotect() are thin layers over openBytes(), which does
// the checking and decryption. The layout written by protect() and the one cut apart by
// openBytes() must change together.
constexpr int KeySize = 32;
// The sizes, Prefix and Aad are all part of the stored format: with another Aad or nonce size,
// values already stored no longer open.
constexpr int NonceSize = 12;
constexpr int TagSize = 16;
const QByteArray Prefix = QByteArrayLiteral("qpenc1:");
// Binds every ciphertext to this use, so a value made for something else under
// the same key does not pass as a password.
const QByteArray Aad = QByteArrayLiteral("Quillpost stored password v1");

// The key bytes, wiped when they go out of scope.
class KeyBytes
{
public:
    KeyBytes() : m_bytes(KeySize, '\0') {}
    ~KeyBytes() { OPENSSL_cleanse(m_bytes.data(), size_t(m_bytes.size())); }
    // Not copyable, so no second copy of the key is left behind for another destructor to deal
    // with.
    KeyBytes(const KeyBytes &) = delete;
    KeyBytes &operator=(const KeyBytes &) = delete;
    unsigned char *data() { return reinterpret_cast<unsigned char *>(m_bytes.data()); }
    const unsigned char *data() const { return reinterpret_cast<const unsigned char *>(m_bytes.constData()); }

private:
    QByteArray m_bytes;
};

// Owns one file descriptor and closes it on every return path; a negative number from a failed
// open is held but not closed.
class Fd
{
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }
    bool closeChecked()
    {
        const int fd = m_fd;
        // Given up before the close, so the destructor cannot close the same number again, even
        // when this close reports an error.
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Reads errno, so it must run before any other call that could change it. The three texts go in by
// one arg() call, so a "%3" inside a file name is not taken for a placeholder.
QString sysError(const QString &what, const QString &file)
{
    return QStringLiteral("%1 %2: %3").arg(what, file, QString::fromLocal8Bit(std::strerror(errno)));
}

// Reads an existing key into `key`. Fails when the file is missing,
// unreadable or not exactly KeySize bytes; *missing (when given) tells the
// first case apart.
Result<> readKey(const QString &keyFile, KeyBytes &key, bool *missing = nullptr)
{
    if (missing)
        *missing = false;
    const QByteArray path = QFile::encodeName(keyFile);
    // O_NOFOLLOW makes a symbolic link as the last path component an error other than ENOENT, so
    // it counts as unreadable, not as missing, and no new key is made.
    Fd fd(::open(path.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        if (missing)
            *missing = (errno == ENOENT);
        return failure(sysError(QStringLiteral("cannot read the key file"), keyFile));
    }
    // One byte more than a key, so a file that is too long shows up: a 40-byte file stops the loop
    // at 33 bytes and is refused, just as a 31-byte one is at end of file.
    unsigned char buf[KeySize + 1];
    size_t got = 0;
    while (got < sizeof buf) {
        const ssize_t n = ::read(fd.get(), buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The text is built before the wipe so that errno still belongs to the failed read.
            const QString reason = sysError(QStringLiteral("cannot read the key file"), keyFile);
            OPENSSL_cleanse(buf, sizeof buf);
            return failure(reason);
        }
        if (n == 0)
            break;
        got += size_t(n);
    }
    const bool ok = (got == KeySize);
    // `key` is filled only from a file of the right size; on failure it keeps what it held.
    if (ok)
        std::memcpy(key.data(), buf, KeySize);
    OPENSSL_cleanse(buf, sizeof buf);
    if (!ok)
        return failure(QStringLiteral("the key file %1 is not a key of %2 bytes").arg(keyFile).arg(KeySize));
    return {};
}

// Makes a fresh key file. The temporary file is created 0600 with O_EXCL, so
// the key is never readable by others, and link() refuses to replace a key
// that appeared meanwhile (that one wins and is read instead).
Result<> createKey(const QString &keyFile, KeyBytes &key)
{
    const QFileInfo info(keyFile);
    if (!QDir().mkpath(info.absolutePath())) {
        return failure(QStringLiteral("cannot create the directory %1").arg(info.absolutePath()));
    }
    if (RAND_bytes(key.data(), KeySize) != 1) {
        return failure(QStringLiteral("no random bytes for a new key"));
    }
    const QByteArray finalPath = QFile::encodeName(info.absoluteFilePath());
    // The process number keeps two processes from sharing a temporary file. A leftover of that
    // name from an earlier run is removed first, since O_EXCL would fail on it.
    const QByteArray tmpPath = finalPath + ".tmp" + QByteArray::number(qint64(::getpid()));
    ::unlink(tmpPath.constData());
    Fd fd(::open(tmpPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) {
        return failure(sysError(QStringLiteral("cannot create the key file"), keyFile));
    }
    size_t done = 0;
    // write() may take fewer bytes than offered, so the rest is offered again; a result of 0
    // counts as failure instead of looping forever.
    while (done < KeySize) {
        const ssize_t n = ::write(fd.get(), key.data() + done, KeySize - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const QString reason = sysError(QStringLiteral("cannot write the key file"), keyFile);
            ::unlink(tmpPath.constData());
            return failure(reason);
        }
        done += size_t(n);
    }
    // Flushed and closed before the link, so the final name never stands for a half-written key.
    // If fsync fails, closeChecked() is skipped and the destructor closes the file.
    if (::fsync(fd.get()) != 0 || !fd.closeChecked()) {
        const QString reason = sysError(QStringLiteral("cannot write the key file"), keyFile);
        ::unlink(tmpPath.constData());
        return failure(reason);
    }
    const int linked = ::link(tmpPath.constData(), finalPath.constData());
    // Saved because the unlink that follows may change errno; it is put back below for sysError().
    const int linkErrno = errno;
    ::unlink(tmpPath.constData());
    if (linked == 0)
        return {};
    // Another process linked its key first: readKey() overwrites the random bytes made here, so
    // both processes go on with the same key.
    if (linkErrno == EEXIST)
        return readKey(keyFile, key);
    errno = linkErrno;
    return failure(sysError(QStringLiteral("cannot create the key file"), keyFile));
}

// The key to protect or sign with: the existing one, or a fresh one when
// there is none yet.
Result<> readOrCreateKey(const QString &keyFile, KeyBytes &key)
{
    bool missing = false;
    Result<> read = readKey(keyFile, key, &missing);
    // Only a missing file leads to a new key. One that is unreadable or of the wrong size is
    // reported and left alone, as replacing it would make the values protected under it impossible
    // to open.
    if (!read && missing)
        return createKey(keyFile, key);
    return read;
}

} // namespace

SecretBox::SecretBox(const QString &keyFile) : m_keyFile(keyFile) {}

// Works in two steps: HMAC(file key, purpose) gives a derived key, and HMAC(derived key, data)
// gives the result, 32 raw bytes and not printable text. The same key file, purpose and data give
// the same result again.
QByteArray SecretBox::sign(const QByteArray &purpose, const QByteArray &data)
{
    KeyBytes key;
    if (const Result<> ready = readOrCreateKey(m_keyFile, key); !ready)
        throw StoreError(QStringLiteral("Cannot sign: ") + ready.error());
    KeyBytes derived;
    unsigned int len = KeySize;
    if (!HMAC(EVP_sha256(), key.data(), KeySize, reinterpret_cast<const unsigned char *>(purpose.constData()),
              size_t(purpose.size()), derived.data(), &len) ||
        len != KeySize)
        throw StoreError(QStringLiteral("Cannot sign: HMAC failed"));
    QByteArray mac(KeySize, '\0');
    len = KeySize;
    if (!HMAC(EVP_sha256(), derived.data(), KeySize,
              reinterpret_cast<const unsigned char *>(data.constData()), size_t(data.size()),
              reinterpret_cast<unsigned char *>(mac.data()), &len) ||
        len != KeySize)
        throw StoreError(QStringLiteral("Cannot sign: HMAC failed"));
    return mac;
}

QString SecretBox::defaultKeyFile()
{
    const QString given = qEnvironmentVariable("QUILLPOST_KEY_FILE");
    // A variable set to empty text counts as unset. A relative path is made absolute against the
    // current directory at the time of this call.
    if (!given.isEmpty())
        return QFileInfo(given).absoluteFilePath();
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Quillpost/secret.key");
}

// A 5-byte password gives 12 + 5 + 16 = 33 bytes, which is 44 base64 characters, or 51 with the
// prefix.
QString SecretBox::protect(const QString &plain)
{
    if (plain.isEmpty())
        return QString();

    KeyBytes key;
    if (const Result<> ready = readOrCreateKey(m_keyFile, key); !ready)
        throw StoreError(QStringLiteral("Cannot protect the password: ") + ready.error());

    // A new nonce for each call: GCM loses its protection when a nonce repeats under one key. The
    // same password therefore gives a different text each time, and two protected values cannot be
    // compared for equality.
    QByteArray nonce(NonceSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(nonce.data()), NonceSize) != 1)
        throw StoreError(QStringLiteral("Cannot protect the password: no random bytes"));

    const QByteArray in = plain.toUtf8();
    QByteArray out(in.size() + TagSize, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0, total = 0;
    // The order matters: the nonce length is set before the key and nonce are given, and Aad goes
    // in, with a null output, before the text. The first step that fails stops the chain.
    bool ok =
        ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(),
                           reinterpret_cast<const unsigned char *>(nonce.constData())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(Aad.constData()),
                          int(Aad.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char *>(in.constData()),
                          int(in.size())) == 1;
    total = len;
    ok = ok && EVP_EncryptFinal_ex(ctx.get(), o + total, &len) == 1;
    total += len;
    // The tag can be fetched only after the final call; it lands right behind the ciphertext, at
    // offset 5 for a 5-byte password.
    ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TagSize, o + total) == 1;
    if (!ok)
        throw StoreError(QStringLiteral("Cannot protect the password: encryption failed"));
    out.truncate(total + TagSize);
    return QString::fromLatin1(Prefix + (nonce + out).toBase64());
}

// Folds every reason for failure into false; *plain is then left as it was.
bool SecretBox::unprotect(const QString &stored, QString *plain) const
{
    return open(stored, plain) == Failure::None;
}

QString SecretBox::failureText(Failure failure) const
{
    const QString file = QDir::toNativeSeparators(m_keyFile);
    switch (failure) {
    case Failure::None:
        return QString();
    case Failure::NotProtected:
        return QStringLiteral("the value is not a protected password");
    case Failure::Damaged:
        return QStringLiteral("the stored value is damaged");
    case Failure::MissingKey:
        return QStringLiteral("the key file %1 is missing").arg(file);
    case Failure::UnreadableKey:
        return QStringLiteral("the key file %1 cannot be read or holds no key").arg(file);
    case Failure::OtherKey:
        return QStringLiteral("the value was protected with another key than %1 (or altered since)")
            .arg(file);
    }
    return QString();
}

SecretBox::Failure SecretBox::open(const QString &stored, QString *plain) const
{
    QByteArray bytes;
    // With a null `plain`, openBytes() gets null as well and wipes the decrypted bytes itself.
    const Failure failure = openBytes(stored, plain ? &bytes : nullptr);
    if (plain && failure == Failure::None)
        *plain = QString::fromUtf8(bytes);
    if (!bytes.isEmpty())
        OPENSSL_cleanse(bytes.data(), size_t(bytes.size()));
    return failure;
}

// The format is checked before the key is read, so plain text gives NotProtected even without a
// key file. Settings::load() takes that answer to mean the text is the password itself, so a value
// with the prefix must get another one.
SecretBox::Failure SecretBox::openBytes(const QString &stored, QByteArray *plain) const
{
    if (!stored.startsWith(QLatin1String(Prefix)))
        return Failure::NotProtected;
    const auto decoded = QByteArray::fromBase64Encoding(stored.mid(Prefix.size()).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    // 28 bytes is the least that holds a nonce and a tag; below that the ciphertext length further
    // down would be negative.
    if (!decoded || decoded.decoded.size() < NonceSize + TagSize)
        return Failure::Damaged;
    const QByteArray &blob = decoded.decoded;

    KeyBytes key;
    bool missing = false;
    // No key is created here: a fresh one could not open an existing value and would hide that the
    // old one is gone.
    if (!readKey(m_keyFile, key, &missing))
        return missing ? Failure::MissingKey : Failure::UnreadableKey;

    const auto *b = reinterpret_cast<const unsigned char *>(blob.constData());
    // The reverse of protect(): 33 decoded bytes leave 33 - 12 - 16 = 5 of ciphertext, starting at
    // offset 12.
    const int ctLen = int(blob.size()) - NonceSize - TagSize;
    QByteArray out(ctLen, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    // The tag is set before the final call: a mismatch fails there.
    QByteArray tag = blob.right(TagSize);
    const bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NonceSize, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), b) == 1 &&
        EVP_DecryptUpdate(ctx.get(), nullptr, &len, reinterpret_cast<const unsigned char *>(Aad.constData()),
                          int(Aad.size())) == 1 &&
        EVP_DecryptUpdate(ctx.get(), o, &len, b + NonceSize, ctLen) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TagSize, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), o + len, &len) == 1;
    if (!ok) {
        // DecryptUpdate has already written text here before the tag was checked, so it is wiped
        // and not handed out.
        OPENSSL_cleanse(out.data(), size_t(out.size()));
        return Failure::OtherKey;
    }
    if (plain)
        *plain = out; // shares the storage: the caller's wipe clears it
    else
        OPENSSL_cleanse(out.data(), size_t(out.size()));
    return Failure::None;
}

} // namespace qp
