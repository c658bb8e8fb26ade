// What the engine asks of whatever runs it during its network waits, and
// nothing more: a chance to handle pending events (the window stays live, a
// signal reaches the program). Everything the engine has to say about its
// state it publishes as events (engine/engineevents.h); a window listens.
// The default handles the events of the running application; tests that want
// no re-entrancy pass one that does nothing.
#pragma once

#include <QCoreApplication>

namespace qp
{

class WindowHooks
{
public:
    virtual ~WindowHooks() = default;
    virtual void processEvents() { QCoreApplication::processEvents(); }
};

} // namespace qp
