/*
 * Settles which copy for a program path is the first: claim() probes the local socket that
 * serverName() derives from the path, then either sends a raise request and returns false, or
 * listens on that name itself and passes later requests to m_raise.
 */
#include "app/singleinstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalSocket>

namespace qp {

SingleInstance::SingleInstance(const QString &programPath) : m_name(serverName(programPath)) {}

SingleInstance::~SingleInstance()
{
    m_server.close();
}

QString SingleInstance::serverName(const QString &programPath)
{
    // The path is made absolute and cleaned before hashing, so "." and ".." spellings agree, while
    // two symbolic-link paths to one program give two names.
    const QByteArray path = QDir::cleanPath(QDir(programPath).absolutePath()).toUtf8();
    return QStringLiteral("Quillpost-") +
           QString::fromLatin1(QCryptographicHash::hash(path, QCryptographicHash::Sha256).toHex().left(24));
}

bool SingleInstance::claim()
{
    QLocalSocket probe;
    probe.connectToServer(m_name);
    if (probe.waitForConnected(500)) {
        probe.write("raise\n");
        probe.waitForBytesWritten(500);
        probe.disconnectFromServer();
        return false;
    }
    // Nobody answers: a name left behind by a copy that crashed is stale.
    QLocalServer::removeServer(m_name);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_name))
        return false;
    // m_raise is looked up when a request arrives, so setRaiseHandler() may be called after
    // claim().
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] {
        while (QLocalSocket *s = m_server.nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::readyRead, s, [this, s] {
                if (s->readAll().startsWith("raise") && m_raise)
                    m_raise();
            });
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
    return true;
}

} // namespace qp
