// One QCoreApplication for the whole test program: processes and sockets want it.
#include "support/qtapp.h"
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <memory>

namespace
{

QP_TEST_APPLICATION(QCoreApplication);

} // namespace
