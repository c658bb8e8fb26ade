// Archive extraction by bare names into one directory; see zipextractor.h.
#include "finisher/zipextractor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>

#include <zip.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>
#include <vector>

namespace qp
{

namespace
{

// The archive is only read, so zip_discard fits: it frees the handle without writing anything
// back.
struct ZipCloser {
    void operator()(zip_t *z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t *f) const { zip_fclose(f); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Our own programs carry no extension here, so their names alone say they must
// stay runnable even when the archive was made without Unix permissions.
const QStringList ProgramNames = {QStringLiteral("Quillpost"), QStringLiteral("FHUpdater"),
                                  QStringLiteral("FHpud")};

// A file written under a hidden name beside its target; removed again unless
// it was renamed over the target.
class StagedFile
{
public:
    // Takes charge of a file that already exists at stagedPath; extract creates it first, under a
    // name nobody else holds.
    StagedFile(QString bareName, QString stagedPath)
        : m_bareName(std::move(bareName)), m_path(std::move(stagedPath))
    {
    }
    // A copy would be a second owner, and the first one destroyed would remove the file the other
    // still needs.
    StagedFile(const StagedFile &) = delete;
    StagedFile &operator=(const StagedFile &) = delete;
    ~StagedFile()
    {
        if (!m_placed && !m_path.isEmpty())
            QFile::remove(m_path);
    }
    const QString &bareName() const { return m_bareName; }
    const QString &path() const { return m_path; }
    // To be called only once the rename has succeeded; before that it would leave the hidden file
    // behind.
    void placed() { m_placed = true; }

private:
    QString m_bareName;
    QString m_path;
    bool m_placed = false;
};

QString zipErrorText(zip_t *z)
{
    return QString::fromLocal8Bit(zip_strerror(z));
}

// Three sources, the first yes wins: the archive's Unix mode, the list of our own programs, the
// file being replaced. The mode sits in the upper 16 bits of the attributes: 0x81ED0000 >> 16 is
// octal 100755, and & 0111 leaves 0111, so it is executable; a 0644 entry leaves 0 and falls
// through to the other two.
bool wantsExecutable(zip_t *z, zip_uint64_t index, const QString &bareName, const QString &target)
{
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(z, index, 0, &opsys, &attributes) == 0 && opsys == ZIP_OPSYS_UNIX &&
        ((attributes >> 16) & 0111) != 0)
        return true;
    if (ProgramNames.contains(bareName))
        return true;
    // The target is still the old file here, since renames come later, so a replaced program keeps
    // its executable state.
    const QFileInfo existing(target);
    return existing.exists() && existing.isExecutable();
}

} // namespace

// Also guards the program name in Finisher::prepare. Blanks and a leading dot are allowed;
// separators, control characters, "." and ".." are not.
bool isBareFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return true;
}

// Three outcomes: a refused name gives an empty string with refused true, a folder an empty string
// with refused false, a file its last part. So "bin/FHpud" gives "FHpud", "docs/" is a folder, and
// "a/../b" is refused although its directories would be dropped anyway.
QString entryBareName(const QString &entryName, bool *refused)
{
    *refused = true;
    QString name = entryName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return QString();
    // A drive letter ("C:evil") would be an absolute name elsewhere.
    if (name.size() >= 2 && name[1] == QLatin1Char(':'))
        return QString();
    // Must be read before the split: SkipEmptyParts drops the empty part after the last slash, so
    // "docs/" and "docs" would look alike.
    const bool folder = name.endsWith(QLatin1Char('/'));
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &part : parts)
        if (part == QLatin1String(".") || part == QLatin1String(".."))
            return QString();
    if (parts.isEmpty())
        return QString();
    if (folder) {
        *refused = false;
        return QString();
    }
    if (!isBareFileName(parts.last()))
        return QString();
    *refused = false;
    return parts.last();
}

// Opening for writing without O_TRUNC leaves the content alone; the kernel answers ETXTBSY while
// the file is being executed. Any other failure, such as a missing file, counts as not busy.
bool fileIsBusy(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == ETXTBSY;
}

ZipExtractor::ZipExtractor(QString targetDir) : m_targetDir(std::move(targetDir)) {}

// Works in stages: judge all names, unpack everything under hidden names, verify, then rename.
// Until the first rename no target has changed, and an early return removes the staged files
// through their destructors. An archive holding only folders succeeds with no files.
ExtractResult ZipExtractor::extract(const QString &archivePath) const
{
    ExtractResult result;
    const QDir dir(m_targetDir);

    int openError = 0;
    ZipPtr z(zip_open(QFile::encodeName(archivePath).constData(), ZIP_RDONLY | ZIP_CHECKCONS, &openError));
    if (!z) {
        // A failed zip_open leaves no archive to ask for its error, only the code, so the text is
        // built from that.
        zip_error_t err;
        zip_error_init_with_code(&err, openError);
        result.error = QStringLiteral("cannot open archive %1: %2")
                           .arg(archivePath, QString::fromLocal8Bit(zip_error_strerror(&err)));
        zip_error_fini(&err);
        return result;
    }

    // Every name is judged before anything is written.
    struct Entry {
        zip_uint64_t index;
        QString bareName;
    };
    std::vector<Entry> entries;
    const zip_int64_t count = zip_get_num_entries(z.get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char *raw = zip_get_name(z.get(), zip_uint64_t(i), ZIP_FL_ENC_GUESS);
        if (!raw) {
            result.error = QStringLiteral("unreadable entry name: %1").arg(zipErrorText(z.get()));
            return result;
        }
        const QString name = QString::fromUtf8(raw);
        bool refused = true;
        const QString bare = entryBareName(name, &refused);
        if (refused) {
            result.error = QStringLiteral("refused entry name \"%1\"").arg(name);
            return result;
        }
        // Folders are skipped. "a/x" and "b/x" both become "x": each is staged under its own
        // random name, and the later one ends up in place.
        if (!bare.isEmpty())
            entries.push_back({zip_uint64_t(i), bare});
    }

    std::vector<std::unique_ptr<StagedFile>> staged;
    for (const Entry &entry : entries) {
        const QString target = dir.filePath(entry.bareName);
        QString stagedPath;
        QFile out;
        // NewOnly fails when the name exists, so a foreign file is never overwritten; another
        // random suffix is then tried. The number 42 gives ".FHpud.qpnew-0000002a". Staging in the
        // target directory keeps the later rename within one directory.
        for (int attempt = 0; attempt < 16 && !out.isOpen(); ++attempt) {
            stagedPath =
                dir.filePath(QStringLiteral(".%1.qpnew-%2")
                                 .arg(entry.bareName)
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
            out.setFileName(stagedPath);
            if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                continue;
        }
        if (!out.isOpen()) {
            result.error = QStringLiteral("cannot create %1: %2").arg(stagedPath, out.errorString());
            return result;
        }
        // Registered before the first byte is written, so a damaged entry or a full disk leaves no
        // partial file.
        staged.push_back(std::make_unique<StagedFile>(entry.bareName, stagedPath));

        ZipFilePtr in(zip_fopen_index(z.get(), entry.index, 0));
        if (!in) {
            result.error =
                QStringLiteral("cannot read entry %1: %2").arg(entry.bareName, zipErrorText(z.get()));
            return result;
        }
        char buffer[64 * 1024];
        for (;;) {
            // zip_fread reports a CRC mismatch of a damaged entry as an error.
            const zip_int64_t n = zip_fread(in.get(), buffer, sizeof buffer);
            if (n < 0) {
                result.error = QStringLiteral("damaged entry %1: %2")
                                   .arg(entry.bareName, QString::fromLocal8Bit(zip_file_strerror(in.get())));
                return result;
            }
            if (n == 0)
                break;
            if (out.write(buffer, n) != n) {
                result.error = QStringLiteral("cannot write %1: %2").arg(stagedPath, out.errorString());
                return result;
            }
        }
        // QFile buffers writes, so a full disk may show only here; close returns no result.
        if (!out.flush()) {
            result.error = QStringLiteral("cannot write %1: %2").arg(stagedPath, out.errorString());
            return result;
        }
        out.close();
        // Set explicitly, so the process's umask has no say: 0644, or 0755 with the run bits.
        const QFileDevice::Permissions readWrite = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ReadGroup | QFileDevice::ReadOther;
        const QFileDevice::Permissions run =
            QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
        QFile::setPermissions(stagedPath, wantsExecutable(z.get(), entry.index, entry.bareName, target)
                                              ? readWrite | run
                                              : readWrite);
    }

    // Runs when all files are staged and none is placed, so one failed check leaves every target
    // as it was.
    if (m_verifier) {
        for (const auto &file : staged) {
            if (const Result<> passed = m_verifier(file->bareName(), file->path()); !passed) {
                const QString why = passed.error();
                result.error =
                    why.isEmpty() ? QStringLiteral("%1 failed its check").arg(file->bareName()) : why;
                return result;
            }
        }
    }

    // A trial run: the names are reported, and the staged files go when staged is destroyed on
    // return.
    if (!m_commit) {
        for (const auto &file : staged)
            result.files << file->bareName();
        result.ok = true;
        return result;
    }

    for (const auto &file : staged) {
        const QString target = dir.filePath(file->bareName());
        // Each file gets its own full wait, polled every 100 ms. When it runs out the rename goes
        // ahead regardless.
        QElapsedTimer waited;
        waited.start();
        while (waited.elapsed() < m_busyWaitMs && fileIsBusy(target))
            QThread::msleep(100);
        std::error_code ec;
        // Replaces an existing target in one step, which QFile::rename refuses to do; a running
        // program keeps its old file. The error_code form reports failure without throwing.
        std::filesystem::rename(QFile::encodeName(file->path()).toStdString(),
                                QFile::encodeName(target).toStdString(), ec);
        // Files renamed before this one stay replaced and are listed in result.files; the rest are
        // removed unplaced.
        if (ec) {
            result.error = QStringLiteral("cannot replace %1: %2")
                               .arg(target, QString::fromLocal8Bit(ec.message().c_str()));
            return result;
        }
        file->placed();
        result.files << file->bareName();
    }
    result.ok = true;
    return result;
}

} // namespace qp
