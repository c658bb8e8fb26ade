// keepPrivate and the start-up sweep; see privatefiles.h.
#include "common/privatefiles.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace qp
{

void keepPrivate()
{
    ::umask(077);
    // Both the soft and the hard limit are 0, so a process without privileges cannot raise it
    // again.
    const struct rlimit none = {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

const QStringList &privateFilePatterns()
{
    // A trailing * also takes in files whose names go on after the base name, such as a database's
    // journals; the pattern with digits matches names like 3-2026.log.
    static const QStringList patterns = {
        QStringLiteral("QP.CFG"),
        QStringLiteral("QPEXTRA.CFG"),
        QStringLiteral("QPposition.xml"),
        QStringLiteral("UpCheck*"),
        QStringLiteral("ignore.dat"),
        QStringLiteral("Quillpost.db*"),
        QStringLiteral("qpl.log*"),
        QStringLiteral("qplog.zip*"),
        QStringLiteral("*[0-9]-[0-9][0-9][0-9][0-9].log"),
        QStringLiteral("DebugPOP.log"),
        QStringLiteral("DebugSMTP.log"),
        QStringLiteral("quilldrops.json*"),
        QStringLiteral("Quillpost.lck*"),
        QStringLiteral("QP.CFG.*"),
        QStringLiteral("QPEXTRA.CFG.*"),
    };
    return patterns;
}

TightenResult tightenPrivateFiles(const QString &dir)
{
    TightenResult result;
    // Sorting by name fixes the order of the report. System also lists broken links and pipes,
    // which the file type test below drops; a directory that does not exist gives an empty result.
    const QStringList names =
        QDir(dir).entryList(privateFilePatterns(), QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString &name : names) {
        const QByteArray path = QFile::encodeName(QDir(dir).filePath(name));
        struct stat st;
        // lstat: a link is not followed out of the directory.
        if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & 077) == 0)
            continue;
        // The mask keeps the owner's bits and the three special ones: 0644 becomes 0600 and 0755
        // becomes 0700. Files that were private already are in neither list.
        if (::chmod(path.constData(), st.st_mode & 07700) == 0)
            result.tightened << name;
        else
            result.failed << name + QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(errno)) +
                                 QLatin1Char(')');
    }
    return result;
}

} // namespace qp
