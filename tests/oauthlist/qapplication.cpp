// One application object for the whole test program.
#include <QApplication>

#include "support/qtapp.h"

QP_TEST_APPLICATION(QApplication);
