// One application object for the whole test program.
#include "app/exceptionunit.h"

#include "support/qtapp.h"

QP_TEST_APPLICATION(qp::QuillpostApplication);
