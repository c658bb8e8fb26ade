// One QApplication for the whole test program, on the offscreen platform
// unless the environment names another, with US English date and time texts.
#include "support/qtapp.h"

#include <QApplication>

QP_TEST_APPLICATION_US_ENGLISH(QApplication);
