// The settings keys of the subscription rule (see memberrules.h).
#include "store/memberrules.h"

#include "store/settingkeys.h"

namespace qp
{

const QString &subscriptionLevelKey(bool subscribed)
{
    return subscribed ? setting::NewUserLevel : setting::DefaultVisitorLevel;
}

} // namespace qp
