// One QCoreApplication for the whole test program: processes and sockets want it.
#include <QCoreApplication>
#include "support/qtapp.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

QP_TEST_APPLICATION(QCoreApplication);

} // namespace
