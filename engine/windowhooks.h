// What the engine asks of the window, and nothing more: busy state, the
// next-check label, the red connection label, balloons, and a chance to handle
// pending events. The main window implements it; engine-only programs and
// tests use the defaults (no window).
#pragma once

#include <QCoreApplication>
#include <QString>

namespace qp
{

class WindowHooks
{
public:
    virtual ~WindowHooks() = default;
    virtual void disablecontrols() {}
    virtual void enablecontrols() {}
    virtual void setNextCheckLabel(const QString &text) { (void)text; }
    virtual void processEvents() { QCoreApplication::processEvents(); }
    virtual void setNoInternetLabelVisible(bool visible) { (void)visible; }
    virtual bool mainWindowVisible() const { return false; }
    virtual void showBalloon(const QString &title, const QString &text, int ms)
    {
        (void)title, (void)text, (void)ms;
    }
    virtual void setAbortEnabled(bool enabled) { (void)enabled; }
    // Asked after a check when the window was closed during it.
    virtual void closeMainWindow() {}
};

} // namespace qp
