// What keeps a program's files and memory to its user: keepPrivate() (umask
// 077, no core file, not dumpable) in a child process that then makes a file
// the way the programs do; new files of writeFileAtomically and the traces
// are 0600 under any umask; and the start's sweep, which tightens the program's own files
// only (not the program, not a link's target).
#include "common/atomicfile.h"
#include "common/clock.h"
#include "common/privatefiles.h"
#include "store/tracefile.h"
#include "support/testdir.h"

#include <QFile>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

mode_t modeOf(const QString &path)
{
    struct stat st {
    };
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// Each bit of the child's exit status names one check that failed.
TEST(KeepPrivate, NoCoreNotDumpableAndNewFilesForTheUserOnly)
{
    qptest::TestDir dir;
    const QByteArray file = QFile::encodeName(dir.file(QStringLiteral("made")));
    const mode_t before = ::umask(022);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        qp::keepPrivate();
        int failed = 0;
        struct rlimit core {
        };
        if (::getrlimit(RLIMIT_CORE, &core) != 0 || core.rlim_cur != 0 || core.rlim_max != 0)
            failed |= 1;
        if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0)
            failed |= 2;
        const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        struct stat st {
        };
        if (fd < 0 || ::fstat(fd, &st) != 0 || (st.st_mode & 0777) != 0600)
            failed |= 4;
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::umask(before);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: core limit, 2: dumpable, 4: file mode";
}

TEST(KeepPrivate, NewFileOfWriteFileAtomicallyIs0600UnderUmask022)
{
    qptest::TestDir dir;
    const mode_t before = ::umask(022);
    const qp::Result<> written = qp::writeFileAtomically(dir.file(QStringLiteral("QP.CFG")), "x");
    ::umask(before);
    ASSERT_TRUE(written) << written.error().toStdString();
    EXPECT_EQ(modeOf(dir.file(QStringLiteral("QP.CFG"))), mode_t(0600));
}

// A protocol trace holds whole server replies: new or left 0644 by an
// earlier run, it is the user's alone once opened.
TEST(KeepPrivate, TraceFileIs0600NewOrOld)
{
    qptest::TestDir dir;
    const mode_t before = ::umask(022);
    dir.writeFile(QStringLiteral("DebugPOP.log"), "earlier\n");
    ::chmod(QFile::encodeName(dir.file(QStringLiteral("DebugPOP.log"))).constData(), 0644);
    {
        qp::TraceFile old(dir.file(QStringLiteral("DebugPOP.log")), qp::SystemClock::instance());
        qp::TraceFile fresh(dir.file(QStringLiteral("DebugSMTP.log")), qp::SystemClock::instance());
    }
    ::umask(before);
    EXPECT_EQ(modeOf(dir.file(QStringLiteral("DebugPOP.log"))), mode_t(0600));
    EXPECT_EQ(modeOf(dir.file(QStringLiteral("DebugSMTP.log"))), mode_t(0600));
    EXPECT_TRUE(dir.readFile(QStringLiteral("DebugPOP.log")).startsWith("earlier\n"));
}

TEST(TightenPrivateFiles, OnlyTheProgramsOwnFilesLoseGroupAndOtherBits)
{
    struct Case {
        const char *name;
        mode_t mode;
        mode_t expected;
        bool named; // in the result's list
    };
    const Case cases[] = {
        {"QP.CFG", 0644, 0600, true},          {"QPEXTRA.CFG", 0666, 0600, true},
        {"Quillpost.db", 0640, 0600, true},    {"Quillpost.db-wal", 0604, 0600, true},
        {"qpl.log", 0600, 0600, false},        {"qpl.log.journal", 0644, 0600, true},
        {"qplog.zip", 0644, 0600, true},       {"3-2026.log", 0644, 0600, true},
        {"quilldrops.json", 0644, 0600, true}, {"DebugPOP.log", 0644, 0600, true},
        {"Quillpost", 0755, 0755, false},      {"README.txt", 0644, 0644, false},
    };
    qptest::TestDir dir;
    const mode_t before = ::umask(0);
    for (const Case &c : cases) {
        dir.writeFile(QString::fromLatin1(c.name), "x");
        ::chmod(QFile::encodeName(dir.file(QString::fromLatin1(c.name))).constData(), c.mode);
    }
    ::umask(before);
    // A link of a private name is not followed to its target.
    qptest::TestDir outside;
    outside.writeFile(QStringLiteral("elsewhere"), "x");
    ::chmod(QFile::encodeName(outside.file(QStringLiteral("elsewhere"))).constData(), 0644);
    ASSERT_EQ(::symlink(QFile::encodeName(outside.file(QStringLiteral("elsewhere"))).constData(),
                        QFile::encodeName(dir.file(QStringLiteral("ignore.dat"))).constData()),
              0);

    const qp::TightenResult result = qp::tightenPrivateFiles(dir.path());
    QStringList expectedNames;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(modeOf(dir.file(QString::fromLatin1(c.name))), c.expected);
        if (c.named)
            expectedNames << QString::fromLatin1(c.name);
    }
    EXPECT_EQ(modeOf(outside.file(QStringLiteral("elsewhere"))), mode_t(0644));
    expectedNames.sort();
    QStringList named = result.tightened;
    named.sort();
    EXPECT_EQ(named, expectedNames);
    EXPECT_TRUE(result.failed.isEmpty()) << result.failed.join(QLatin1Char(' ')).toStdString();
    // A second sweep finds nothing left to do.
    EXPECT_TRUE(qp::tightenPrivateFiles(dir.path()).tightened.isEmpty());
}

} // namespace
