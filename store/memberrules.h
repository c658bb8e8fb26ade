// The rules about a member's level, written once for the engine (commands
// by mail) and the window (the Subscribed box, the Send menus):
// - the level check: a command or Get entry is open to a sender whose level
//   reaches the entry's level;
// - the subscription rule: subscribing raises the member's level to the new
//   member level, unsubscribing lowers it to the visitor level; a level
//   already past that bound stays as it is.
// Pure functions on numbers; the callers read the row and the settings and
// decide what a level that cannot be read means for them. Nothing fails.
#pragma once

#include <QString>

namespace qp
{

// True when a sender of level userLevel may use an entry that asks for required.
constexpr bool levelAllows(int userLevel, int required)
{
    return userLevel >= required;
}

// The setting that bounds the level when the Subscribed flag is set (the new
// member level) or cleared (the visitor level).
const QString &subscriptionLevelKey(bool subscribed);

// The member's level after the Subscribed flag is set or cleared, given the
// bound read from subscriptionLevelKey(subscribed).
constexpr int levelAfterSubscription(bool subscribed, int level, int bound)
{
    if (subscribed)
        return level < bound ? bound : level;
    return bound < level ? bound : level;
}

} // namespace qp
