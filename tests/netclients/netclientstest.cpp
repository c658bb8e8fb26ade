// One QCoreApplication for the whole test program (sockets and TLS need it),
// and the helpers of netclientstest.h.
#include "netclientstest.h"

#include "support/qtapp.h"
#include <QCoreApplication>
#include <QFile>
#include <QHostAddress>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace
{

// Supplies what client tests need from the other end: a loopback port for refused connections, and
// a self-signed identity generated once by running openssl. A failure to make the identity is
// reported in its error field, not thrown.
QP_TEST_APPLICATION(QCoreApplication);

} // namespace

namespace qptest
{

quint16 closedPort()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port; its number must be read before close(), after which
    // serverPort() returns 0.
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

const TlsIdentity &selfSignedIdentity()
{
    // The static runs the lambda on the first call only, so a failure is kept too and openssl is
    // not tried again.
    static const TlsIdentity identity = [] {
        TlsIdentity id;
        // Deleted with its files when the lambda returns, so certificate and key must be loaded by
        // then.
        QTemporaryDir dir;
        const QString cert = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                       QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                       QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=localhost"),
                       QStringLiteral("-addext"), QStringLiteral("subjectAltName=DNS:localhost,IP:127.0.0.1"),
                       QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert});
        // Also false when openssl cannot be started; errorString() then tells why, while stderr
        // explains a non-zero exit.
        if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
            id.error =
                QStringLiteral("openssl could not make a certificate: %1 %2")
                    .arg(openssl.errorString(), QString::fromLocal8Bit(openssl.readAllStandardError()));
            return id;
        }
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(cert);
        QFile keyFile(key);
        if (certs.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
            id.error = QStringLiteral("the certificate made by openssl could not be read");
            return id;
        }
        id.certificate = certs.first();
        // The algorithm must match the rsa:2048 request; -nodes left the key unencrypted, so no
        // passphrase is passed.
        id.key = QSslKey(&keyFile, QSsl::Rsa);
        return id;
    }();
    return identity;
}

} // namespace qptest
