// ZipExtractor: puts every file of a zip archive into one directory under its
// bare name (folders stored in the archive are not recreated), replacing files
// of the same name. Used by FHpud and FHUpdater.
//
// Nothing is written outside the target directory: an archive holding an entry
// whose name is empty, absolute, or has a "." or ".." part is refused whole
// before any file is touched. Each file is first written to a hidden staging
// name beside its target and only renamed over the target once every entry has
// been written (and, when a verifier is set, has passed it), so a damaged or
// refused archive leaves the working files as they were. The rename itself can
// still fail part-way (a target that is a folder, a full disk); files renamed
// before that stay replaced.
#pragma once

#include "common/result.h"

#include <QString>
#include <QStringList>

#include <functional>

namespace qp
{

// The name an archive entry is extracted to: the last part of its path. Empty
// for a folder entry, which is skipped. Sets refused for a name that must not
// be extracted at all.
QString entryBareName(const QString &entryName, bool *refused);

// Whether a name can stand for a file directly inside a directory: not empty,
// not "." or "..", no path separator, no control character.
bool isBareFileName(const QString &name);

// Whether the file is being executed by some process, which on this system is
// what "in use" means for a program file (opening it for writing fails with
// ETXTBSY). Other open handles do not block a replacement by rename.
bool fileIsBusy(const QString &path);

struct ExtractResult {
    bool ok = false;
    QString error;     // why it failed; empty on success
    QStringList files; // bare names written (or checked, without commit)
};

class ZipExtractor
{
public:
    // Called for each staged file before anything is replaced; a failure (with
    // its reason) refuses the whole archive.
    using Verifier = std::function<Result<>(const QString &bareName, const QString &stagedPath)>;

    explicit ZipExtractor(QString targetDir);

    void setVerifier(Verifier verifier) { m_verifier = std::move(verifier); }
    // How long to wait for a busy target to become free before replacing it
    // anyway (a rename does not disturb a running program here).
    void setBusyWaitMs(int ms) { m_busyWaitMs = ms; }
    // Without commit the archive is only read, staged and verified.
    void setCommit(bool commit) { m_commit = commit; }

    ExtractResult extract(const QString &archivePath) const;

private:
    QString m_targetDir;
    Verifier m_verifier;
    int m_busyWaitMs = 0;
    bool m_commit = true;
};

} // namespace qp
