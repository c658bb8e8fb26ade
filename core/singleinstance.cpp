// SingleInstance: see singleinstance.h.
#include "core/singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace qp
{

namespace
{

// Decides by a lock file which copy runs from a directory, and carries one-line requests to that
// copy over a local socket. claim() takes the lock and then calls listen(); a socket that cannot
// be opened is recorded in m_listenProblem and does not undo the claim. Both sides derive the
// socket's path through serverName(), so they meet without exchanging anything. ask() and
// askToRaise() check the peer's user before writing. The listening side looks up its handlers when
// a request arrives, so they may be set after claim(), but it needs a running event loop to
// answer.
QString systemText(int err)
{
    return QString::fromLocal8Bit(std::strerror(err));
}

// A directory no one but user can put a socket into: no link, the user's,
// no permission for group or others.
bool privateDirectory(const QByteArray &path, uint user, QString *why)
{
    struct stat st {
    };
    // lstat, unlike stat, does not follow a link, so a link placed at path is seen as one and
    // refused.
    if (::lstat(path.constData(), &st) != 0) {
        *why = systemText(errno);
        return false;
    }
    // The first test that fails gives the reason. Mode 0700 masked with 077 leaves 0 and passes;
    // 0750 leaves 050 and is reported as "mode 0750".
    if (S_ISLNK(st.st_mode))
        *why = QStringLiteral("it is a symbolic link");
    else if (!S_ISDIR(st.st_mode))
        *why = QStringLiteral("it is not a folder");
    else if (st.st_uid != user)
        *why = QStringLiteral("it belongs to user %1").arg(st.st_uid);
    else if ((st.st_mode & 077) != 0)
        *why = QStringLiteral("other users may use it (mode %1)")
                   .arg(st.st_mode & 07777, 4, 8, QLatin1Char('0'));
    else
        return true;
    return false;
}

} // namespace

// serverName() reads m_dir and writes m_nameProblem while m_name is being initialized, so both
// must stay declared before it. An empty m_name switches off the socket only; claim() can still
// take the lock.
SingleInstance::SingleInstance(const QString &programPath)
    : m_dir(QFileInfo(programPath).absolutePath()), m_name(serverName(m_dir, &m_nameProblem))
{
}

uint SingleInstance::currentUser()
{
    // The effective user is the one that owns the files this process creates and the one
    // SO_PEERCRED reports to a peer, so the comparisons match.
    return uint(::geteuid());
}

QString SingleInstance::socketDir(QString *why)
{
    const uint user = currentUser();
    QString reason;
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    // A relative, unset or non-private runtime folder is no error: the folder under the temporary
    // path is tried instead, for user 1000 "quillpost-1000". The listening copy and the asking one
    // must arrive at the same folder to meet.
    if (runtime.startsWith('/') && privateDirectory(runtime, user, &reason))
        return QFile::decodeName(runtime);
    const QString dir = QDir(QDir::tempPath()).filePath(QStringLiteral("quillpost-%1").arg(user));
    const QByteArray path = QFile::encodeName(dir);
    // EEXIST is accepted because privateDirectory() below judges whatever is there, whoever made
    // it. The umask can only take bits away from 0700.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
        *why = QStringLiteral("cannot create %1: %2").arg(dir, systemText(errno));
        return QString();
    }
    if (!privateDirectory(path, user, &reason)) {
        *why = QStringLiteral("%1 is not used: %2").arg(dir, reason);
        return QString();
    }
    return dir;
}

bool SingleInstance::peerIsUser(qintptr fd, uint user)
{
    struct ucred cred {
    };
    socklen_t length = sizeof cred;
    // Any doubt counts as no. The zero-filled cred would read as user 0, so it must not be
    // compared unless the call filled it completely.
    if (fd < 0 || ::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0 ||
        length != sizeof cred)
        return false;
    return uint(cred.uid) == user;
}

bool SingleInstance::trustedPeer(qintptr fd, QString *why)
{
    if (peerIsUser(fd, currentUser()))
        return true;
    struct ucred cred {
    };
    socklen_t length = sizeof cred;
    // The verdict has been reached above; the credentials are read again only to word the reason.
    if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0)
        *why = QStringLiteral("the process answering (%1) runs as user %2, not as this user")
                   .arg(cred.pid)
                   .arg(cred.uid);
    else
        *why = QStringLiteral("the user of the process answering is unknown: %1").arg(systemText(errno));
    return false;
}

SingleInstance::~SingleInstance()
{
    // Listening ends before the lock is released, so the next copy to take the lock does not find
    // this one's socket still answering.
    m_server.close();
    // m_lock's destructor removes the lock file.
}

QString SingleInstance::serverName(const QString &programDir, QString *why)
{
    QString reason;
    const QString dir = socketDir(&reason);
    if (dir.isEmpty()) {
        if (why)
            *why = QStringLiteral("no private folder for the local socket: ") + reason;
        return QString();
    }
    // Cleaning the absolute path makes "/opt/qp" and "/opt/qp/" hash alike; otherwise a later copy
    // would look for a different socket.
    const QByteArray path = QDir::cleanPath(QDir(programDir).absolutePath()).toUtf8();
    // The hash keeps the name at 34 characters however deep the program directory lies: 10 for
    // "Quillpost-" and 24 hex digits. In /run/user/1000 the full path takes 49 bytes.
    const QString name = QDir(dir).filePath(
        QStringLiteral("Quillpost-") +
        QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(24)));
    // Equal length is refused too, since the path needs room for its closing null byte.
    if (QFile::encodeName(name).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
        if (why)
            *why = QStringLiteral("the local socket's path %1 is too long").arg(name);
        return QString();
    }
    return name;
}

QString SingleInstance::lockFileName(const QString &programDir)
{
    return QDir(programDir).filePath(QLatin1String(LockFileName));
}

Result<SingleInstance::Claim> SingleInstance::claim()
{
    auto lock = std::make_unique<QLockFile>(lockFileName(m_dir));
    // No age limit: a lock is stale only when its process is gone (QLockFile
    // checks the process id and name), never because a long run held it.
    lock->setStaleLockTime(0);
    // Must be read before tryLock(), which creates the file itself.
    const bool existed = QFileInfo::exists(lock->fileName());
    if (!lock->tryLock(0)) {
        // LockFailedError means another process holds the lock; other errors mean the file could
        // not be made or used, which is a failure and not a running copy.
        if (lock->error() == QLockFile::LockFailedError)
            return Claim::Running;
        return failure(QStringLiteral("Cannot create the lock file %1.")
                           .arg(QDir::toNativeSeparators(lock->fileName())));
    }
    m_lock = std::move(lock);
    m_staleLock = existed;
    listen();
    return Claim::First;
}

bool SingleInstance::askToRaise()
{
    if (m_name.isEmpty())
        return false;
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (!probe.waitForConnected(1000))
        return false;
    QString why;
    if (!trustedPeer(probe.socketDescriptor(), &why)) {
        probe.abort();
        return false;
    }
    probe.write("raise\n");
    probe.waitForBytesWritten(1000);
    probe.disconnectFromServer();
    // True says only that a process of this user took the connection; no answer is read.
    return true;
}

bool SingleInstance::ask(const QString &programDir, const QByteArray &request, QByteArray *answer,
                         int timeoutMs)
{
    QString why;
    return ask(programDir, request, answer, &why, timeoutMs);
}

bool SingleInstance::ask(const QString &programDir, const QByteArray &request, QByteArray *answer,
                         QString *why, int timeoutMs)
{
    // Unlike in serverName(), why must not be null here: the failures below write to it unchecked.
    const QString name = serverName(programDir, why);
    if (name.isEmpty())
        return false;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs)) {
        *why = QStringLiteral("no running copy answers on %1").arg(name);
        return false;
    }
    // Not a word goes to, and nothing is believed from, another user's process.
    if (!trustedPeer(socket.socketDescriptor(), why)) {
        socket.abort();
        return false;
    }
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs)) {
        *why = QStringLiteral("the running copy did not take the request");
        return false;
    }
    QElapsedTimer took;
    took.start();
    // The peer closing the connection marks the end of the answer, so reading goes on until then.
    // Time may pass between the loop's test and the subtraction: with 10000 allowed and 10001
    // elapsed the difference is -1, which Qt takes as "wait forever", hence the minimum of 1.
    while (socket.state() == QLocalSocket::ConnectedState && took.elapsed() < timeoutMs)
        socket.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - took.elapsed())));
    *answer = socket.readAll();
    // Still connected means the time ran out, so *answer may hold a partial text although false is
    // returned.
    if (socket.state() == QLocalSocket::ConnectedState || answer->isEmpty()) {
        *why = QStringLiteral("the running copy gave no answer");
        return false;
    }
    return true;
}

void SingleInstance::listen()
{
    if (m_name.isEmpty()) {
        m_listenProblem =
            QStringLiteral("Not listening for other copies and /STATS: ") + m_nameProblem + QLatin1Char('.');
        return;
    }
    const auto taken = [this](const QString &by) {
        m_socketTaken = true;
        m_listenProblem = QStringLiteral("The local socket %1 is taken %2: other copies and /STATS "
                                         "cannot reach this one.")
                              .arg(QDir::toNativeSeparators(m_name), by);
    };
    // The lock is ours, so no copy from this directory listens there: a
    // socket that answers belongs to some other process, which is never
    // pushed aside (and could not be, were it another user's).
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(1000)) {
        struct ucred cred {
        };
        socklen_t length = sizeof cred;
        if (::getsockopt(int(probe.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0)
            taken(QStringLiteral("by process %1 of user %2").arg(cred.pid).arg(cred.uid));
        else
            taken(QStringLiteral("by another process"));
        probe.abort();
        return;
    }
    const QByteArray path = QFile::encodeName(m_name);
    struct stat st {
    };
    // Nothing at the path makes lstat fail, and listening goes ahead. Only a socket of this user
    // may be removed below; a link is not a socket here.
    if (::lstat(path.constData(), &st) == 0 && (!S_ISSOCK(st.st_mode) || st.st_uid != currentUser())) {
        taken(QStringLiteral("by a file that is not this user's socket"));
        return;
    }
    // What is left there is a socket of a copy that died.
    QLocalServer::removeServer(m_name);
    // Has to be set before listen(), which applies it when it creates the socket.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_name)) {
        if (m_server.serverError() == QAbstractSocket::AddressInUseError)
            taken(QStringLiteral("by another process"));
        else
            m_listenProblem = QStringLiteral("Not listening for other copies and /STATS on %1: %2.")
                                  .arg(QDir::toNativeSeparators(m_name), m_server.errorString());
        return;
    }
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QLocalSocket *s = m_server.nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
                // An incomplete line stays buffered until readyRead comes again.
                if (!s->canReadLine())
                    return;
                const QByteArray line = s->readLine(4096);
                // Requests are told apart by prefix; "STATS" and "STATUS" differ at the fifth
                // letter, so neither catches the other. A raise gets no answer, as askToRaise()
                // closes the connection itself.
                if (line.startsWith("raise") && m_raise) {
                    m_raise();
                } else if (line.startsWith("STATS")) {
                    s->write(m_stats ? m_stats(line)
                                     : QByteArrayLiteral(
                                           "ERROR The running copy has not opened its database yet.\n"));
                    s->flush();
                    // Closes once the written bytes are sent; ask() takes this as the end of the
                    // answer.
                    s->disconnectFromServer();
                } else if (line.startsWith("STATUS")) {
                    s->write(m_status
                                 ? m_status()
                                 : QByteArrayLiteral("ERROR The running copy does not report its status.\n"));
                    s->flush();
                    s->disconnectFromServer();
                } else if (line.startsWith("CHECKNOW") && m_check) {
                    // The check pumps events while it waits: run it from the
                    // event loop, and answer only a caller still connected.
                    const QPointer<QLocalSocket> caller(s);
                    // m_server as context drops the call if the server is destroyed first, so this
                    // is not used after its end.
                    QTimer::singleShot(0, &m_server, [this, caller] {
                        const QByteArray answer = m_check();
                        if (!caller)
                            return;
                        caller->write(answer);
                        caller->flush();
                        caller->disconnectFromServer();
                    });
                } else {
                    s->write(
                        line.startsWith("CHECKNOW")
                            ? QByteArrayLiteral("ERROR The running copy (with its window) checks the mail by "
                                                "its own timer or its Check Mail button.\n")
                            : QByteArrayLiteral("ERROR The request is not understood.\n"));
                    s->flush();
                    s->disconnectFromServer();
                }
            });
            // The sockets are children of m_server and would otherwise pile up until it is
            // destroyed.
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

} // namespace qp
