// SingleInstance: see singleinstance.h.
#include "core/singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>

namespace qp
{

SingleInstance::SingleInstance(const QString &programPath)
    : m_dir(QFileInfo(programPath).absolutePath()), m_name(serverName(m_dir))
{
}

SingleInstance::~SingleInstance()
{
    m_server.close();
    // m_lock's destructor removes the lock file.
}

QString SingleInstance::serverName(const QString &programDir)
{
    const QByteArray path = QDir::cleanPath(QDir(programDir).absolutePath()).toUtf8();
    return QStringLiteral("Quillpost-") +
           QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(24));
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
    const bool existed = QFileInfo::exists(lock->fileName());
    if (!lock->tryLock(0)) {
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
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (!probe.waitForConnected(1000))
        return false;
    probe.write("raise\n");
    probe.waitForBytesWritten(1000);
    probe.disconnectFromServer();
    return true;
}

bool SingleInstance::ask(const QString &programDir, const QByteArray &request, QByteArray *answer,
                         int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(serverName(programDir));
    if (!socket.waitForConnected(timeoutMs))
        return false;
    socket.write(request);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    QElapsedTimer took;
    took.start();
    while (socket.state() == QLocalSocket::ConnectedState && took.elapsed() < timeoutMs)
        socket.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - took.elapsed())));
    *answer = socket.readAll();
    return socket.state() != QLocalSocket::ConnectedState && !answer->isEmpty();
}

void SingleInstance::listen()
{
    // The lock is ours, so a socket of that name was left by a copy that died.
    QLocalServer::removeServer(m_name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_name))
        return; // raising is a courtesy; the lock alone keeps copies apart
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
        while (QLocalSocket *s = m_server.nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
                if (!s->canReadLine())
                    return;
                const QByteArray line = s->readLine(4096);
                if (line.startsWith("raise") && m_raise) {
                    m_raise();
                } else if (line.startsWith("STATS")) {
                    s->write(m_stats ? m_stats(line)
                                     : QByteArrayLiteral(
                                           "ERROR The running copy has not opened its database yet.\n"));
                    s->flush();
                    s->disconnectFromServer();
                }
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

} // namespace qp
