// The stamp fileVersionText() finds in our program files. It must survive
// linking, so it is referenced from programVersion().
#include "common/version.h"

extern const char qp_version_mark[];
const char qp_version_mark[] = "QPFILEVERSION:" QP_VERSION_TEXT "\n";
