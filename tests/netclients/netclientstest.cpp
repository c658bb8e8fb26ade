// One QCoreApplication for the whole test program (sockets and TLS need it),
// and the helpers of netclientstest.h.
#include "netclientstest.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <gtest/gtest.h>

#include <memory>

namespace
{

class QtApplicationEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "test_netclients";
        static char *argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};

// GoogleTest takes ownership of registered environments.
[[maybe_unused]] ::testing::Environment *const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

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
