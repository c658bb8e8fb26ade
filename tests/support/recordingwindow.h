// RecordingWindow: the stand-in for the main window in engine, mail check and
// scheduler tests. It listens to the state the engine and the scheduler
// publish (engine/engineevents.h) and counts it: work that began (a check, a
// send, a broadcast run: a window would lock) and ended, sends, the
// automation's last state, held broadcasts. Its network-wait hook handles
// the application's events only when asked (pumpEvents), so most tests run
// without re-entrancy. Owns nothing; cannot fail.
#pragma once

#include "engine/engineevents.h"
#include "engine/windowhooks.h"

#include <QCoreApplication>
#include <QObject>
#include <QStringList>

namespace qptest
{

struct RecordingWindow : qp::WindowHooks {
    explicit RecordingWindow(bool pump = false) : pumpEvents(pump) {}
    int disabled = 0; // work began
    int enabled = 0;  // work ended
    int sends = 0;    // sends began
    int automationReports = 0;
    bool automationOn = false;
    QStringList held; // aliases of held broadcasts
    bool pumpEvents;

    void processEvents() override
    {
        if (pumpEvents)
            QCoreApplication::processEvents();
    }

    // Connect once the engine exists.
    void listen(qp::EngineEvents &events)
    {
        const auto running = [this](bool on) { ++(on ? disabled : enabled); };
        QObject::connect(&events, &qp::EngineEvents::checkRunningChanged, &events, running);
        QObject::connect(&events, &qp::EngineEvents::broadcastRunningChanged, &events, running);
        QObject::connect(&events, &qp::EngineEvents::sendingChanged, &events, [this, running](bool on) {
            if (on)
                ++sends;
            running(on);
        });
        QObject::connect(&events, &qp::EngineEvents::automationChanged, &events, [this](bool on) {
            automationOn = on;
            ++automationReports;
        });
        QObject::connect(&events, &qp::EngineEvents::quilldropHeld, &events,
                         [this](const QString &alias, const QString &) { held << alias; });
    }
};

} // namespace qptest
