// Whole-file replacement through a temporary file; see atomicfile.h.
#include "common/atomicfile.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace qp
{
namespace
{

QString reason(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// Writes all of bytes; false with errno set on any short or failed write.
bool writeAll(int fd, const QByteArray &bytes)
{
    const char *p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        p += n;
        left -= n;
    }
    return true;
}

// The steps every replacement shares; writeContent writes the new content to
// fd and returns the failed step with its reason, or nothing.
Result<> replaceFile(const QString &fileName, const std::function<QString(int fd)> &writeContent);

} // namespace

Result<> writeFileAtomically(const QString &fileName, const QByteArray &bytes)
{
    return writeFileAtomically(fileName, bytes, QByteArray());
}

Result<> writeFileAtomically(const QString &fileName, const QByteArray &first, const QByteArray &second)
{
    return replaceFile(fileName, [&](int fd) -> QString {
        if (!writeAll(fd, first) || !writeAll(fd, second))
            return QLatin1String("write failed: ") + reason(errno);
        return {};
    });
}

Result<> writeFileAtomically(const QString &fileName, const QByteArray &first,
                             const std::function<Result<QByteArray>()> &pieces)
{
    return replaceFile(fileName, [&](int fd) -> QString {
        if (!writeAll(fd, first))
            return QLatin1String("write failed: ") + reason(errno);
        while (true) {
            const Result<QByteArray> piece = pieces();
            if (!piece)
                return piece.error();
            if (piece->isEmpty())
                return {};
            if (!writeAll(fd, *piece))
                return QLatin1String("write failed: ") + reason(errno);
        }
    });
}

namespace
{

Result<> replaceFile(const QString &fileName, const std::function<QString(int fd)> &writeContent)
{
    const QFileInfo info(fileName);
    const QByteArray target = QFile::encodeName(info.absoluteFilePath());
    const QByteArray dir = QFile::encodeName(info.absolutePath());
    QByteArray temp = target + ".XXXXXX";

    auto fail = [&](const char *step, int err, bool removeTemp) -> Result<> {
        if (removeTemp)
            ::unlink(temp.constData());
        return failure(QLatin1String(step) + QLatin1String(": ") + reason(err));
    };

    // A write past RLIMIT_FSIZE must fail with EFBIG, not end the program.
    static const bool ignoreFsize = [] {
        struct sigaction sa {
        };
        sigaction(SIGXFSZ, nullptr, &sa);
        if (sa.sa_handler == SIG_DFL)
            ::signal(SIGXFSZ, SIG_IGN);
        return true;
    }();
    (void)ignoreFsize;

    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("cannot create a temporary file", errno, false);

    // The replacement keeps the old file's permissions; a new file is the
    // user's alone (0600, as mkostemp makes it), whatever the umask.
    struct stat st;
    const mode_t mode = ::stat(target.constData(), &st) == 0 ? (st.st_mode & 07777) : mode_t(0600);
    if (::fchmod(fd, mode) != 0) {
        const int err = errno;
        ::close(fd);
        return fail("cannot set permissions", err, true);
    }
    if (const QString why = writeContent(fd); !why.isEmpty()) {
        ::close(fd);
        ::unlink(temp.constData());
        return failure(why);
    }
    if (::fsync(fd) != 0) {
        const int err = errno;
        ::close(fd);
        return fail("sync failed", err, true);
    }
    if (::close(fd) != 0)
        return fail("close failed", errno, true);
    if (::rename(temp.constData(), target.constData()) != 0)
        return fail("cannot replace the file", errno, true);

    // The new name reaches the disk only with its directory.
    const int dfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

} // namespace

} // namespace qp
