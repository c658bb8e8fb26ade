// The wizard lives in configwizard.h; until it is built into this library the
// call reports "not finished", which ends a first run as a cancelled wizard does.
#include "window/configcall.h"

#if __has_include("window/configwizard.h")
#include "window/configwizard.h"
#define QP_HAVE_CONFIGWIZARD 1
#endif

namespace qp
{

bool runConfigurationWizard(Settings &settings, QWidget *parent)
{
#ifdef QP_HAVE_CONFIGWIZARD
    return Tconfigform::run(settings, parent);
#else
    (void)settings;
    (void)parent;
    return false;
#endif
}

} // namespace qp
