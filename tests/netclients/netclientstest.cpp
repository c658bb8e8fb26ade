// One QCoreApplication for the whole test program (sockets and TLS need it),
// and the helpers of netclientstest.h.
#include "netclientstest.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include "support/qtapp.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{

QP_TEST_APPLICATION(QCoreApplication);

} // namespace

namespace qptest
{

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

} // namespace qptest
