// The local socket of the single-instance rule and /STATS, as units: where
// it lives (a private runtime folder, else a 0700 folder of the user's in the
// temporary folder, refused when it is a link or open to others), the peer
// check a client makes before it trusts an answer, and what /STATS keeps of
// an answer (printable ASCII and line ends, no escape sequence).
#include "core/singleinstance.h"
#include "core/statsquery.h"
#include "support/testdir.h"

#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Sets an environment variable for one scope.
class ScopedEnv
{
public:
    ScopedEnv(const char *name, const QByteArray &value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    const char *m_name;
    bool m_had;
    QByteArray m_old;
};

void setMode(const QString &path, mode_t mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

TEST(SocketDir, PrivateRuntimeFolderElseOwnFolderInTemp)
{
    qptest::TestDir runtime;
    qptest::TestDir temp;
    const QString own = QDir(temp.path()).filePath(QStringLiteral("quillpost-%1").arg(::geteuid()));
    ScopedEnv tmp("TMPDIR", QFile::encodeName(temp.path()));
    QString why;

    setMode(runtime.path(), 0700);
    {
        ScopedEnv xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
        EXPECT_EQ(qp::SingleInstance::socketDir(&why), runtime.path());
        const QString name = qp::SingleInstance::serverName(QStringLiteral("/some/program/dir"));
        EXPECT_TRUE(name.startsWith(runtime.path() + QStringLiteral("/Quillpost-"))) << name.toStdString();
    }
    // A runtime folder open to others, or none: the user's own folder in the
    // temporary folder, made 0700.
    setMode(runtime.path(), 0755);
    for (const QByteArray &value : {QFile::encodeName(runtime.path()), QByteArray()}) {
        ScopedEnv xdg("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(qp::SingleInstance::socketDir(&why), own) << why.toStdString();
        struct stat st {
        };
        ASSERT_EQ(::lstat(QFile::encodeName(own).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, mode_t(0700));
    }
}

// A folder of that name that someone could have put there first is refused,
// and then there is no socket name at all.
TEST(SocketDir, ALinkOrAnOpenFolderInTempIsRefused)
{
    struct Case {
        const char *name;
        std::function<void(const QString &own, const QString &elsewhere)> prepare;
        const char *reason;
    };
    const Case cases[] = {
        {"a link to a folder",
         [](const QString &own, const QString &elsewhere) {
             ASSERT_EQ(
                 ::symlink(QFile::encodeName(elsewhere).constData(), QFile::encodeName(own).constData()), 0);
         },
         "symbolic link"},
        {"a folder open to others",
         [](const QString &own, const QString &) {
             ASSERT_TRUE(QDir().mkdir(own));
             setMode(own, 0777);
         },
         "other users may use it"},
        {"a file",
         [](const QString &own, const QString &) {
             QFile f(own);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         "not a folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        qptest::TestDir temp;
        qptest::TestDir elsewhere;
        setMode(elsewhere.path(), 0700);
        const QString own = QDir(temp.path()).filePath(QStringLiteral("quillpost-%1").arg(::geteuid()));
        c.prepare(own, elsewhere.path());
        ScopedEnv tmp("TMPDIR", QFile::encodeName(temp.path()));
        ScopedEnv xdg("XDG_RUNTIME_DIR", QByteArray());
        QString why;
        EXPECT_TRUE(qp::SingleInstance::socketDir(&why).isEmpty());
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.reason))) << why.toStdString();
        why.clear();
        EXPECT_TRUE(qp::SingleInstance::serverName(QStringLiteral("/some/dir"), &why).isEmpty());
        EXPECT_TRUE(why.startsWith(QStringLiteral("no private folder for the local socket: ")))
            << why.toStdString();
    }
}

// The peer check as a client makes it: the other end of a connected socket
// runs as this user, and not as any other; no socket, no trust.
TEST(PeerCheck, TrustsOnlyThisUsersProcess)
{
    int fds[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    const uint me = qp::SingleInstance::currentUser();
    EXPECT_EQ(me, uint(::geteuid()));
    EXPECT_TRUE(qp::SingleInstance::peerIsUser(fds[0], me));
    EXPECT_FALSE(qp::SingleInstance::peerIsUser(fds[0], me + 1));
    EXPECT_FALSE(qp::SingleInstance::peerIsUser(-1, me));
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(StatsAnswer, OnlyWhatATableHolds)
{
    struct Case {
        const char *name;
        QByteArray in, out;
    };
    const Case cases[] = {
        {"a plain table", "day members\n2026-03-10 5\n", "day members\n2026-03-10 5\n"},
        {"CSV", "day,a,b\n2026-03-10,1,\n", "day,a,b\n2026-03-10,1,\n"},
        {"colours and clearing", "\x1b[2J\x1b[1;31mred\x1b[0m\n", "red\n"},
        {"a window title (OSC to BEL)", "a\x1b]0;owned\x07z\n", "az\n"},
        {"OSC to ST", "a\x1b]8;;http://x\x1b\\link\n", "alink\n"},
        {"DCS", "a\x1bPq#0;2;0\x1b\\z\n", "az\n"},
        {"8-bit CSI",
         "a\x9b"
         "2Jz\n",
         "az\n"},
        {"C1 CSI in UTF-8",
         "a\xc2\x9b"
         "2Jz\n",
         "az\n"},
        {"charset escape", "a\x1b(0z\n", "az\n"},
        {"keypad escape", "a\x1b=z\n", "az\n"},
        {"other controls", "a\r\b\x07\x7f\tz\n", "az\n"},
        {"beyond ASCII", "caf\xc3\xa9 \xe2\x80\xae!\n", "caf !\n"},
        {"a lone ESC at the end", "a\x1b", "a"},
        {"an unended CSI", "a\x1b[12", "a"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(qp::tableCharactersOnly(c.in), c.out);
    }
}

} // namespace
