// A Scheduler over a mail engine on a fresh copy of the installed database,
// with fake timers on a fake clock and a recording SMTP connection, so that
// days of scheduling and whole broadcasts run at once and without a network.
#pragma once

#include "common/clock.h"
#include "engine/mailengine.h"
#include "engine/smtpclient.h"
#include "scheduler/scheduler.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/ignorelist.h"
#include "store/settings.h"
#include "support/faketimer.h"
#include "support/qtprint.h"
#include "support/recordingsmtp.h"
#include "support/recordingwindow.h"
#include "support/testdir.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace qptest
{

using qptest::RecordingWindow;

// Lets a test stand in for a mail check that is running.
struct ProbeEngine : qp::MailEngine {
    using qp::MailEngine::MailEngine;
};

// The scheduler's published state (engine/engineevents.h), the last of each
// kind, as the window's model receives it; the model makes the labels' texts
// of it (test_window's SchedulerLabels cases).
struct RecordingView {
    // What `Label2` follows: "check at <ISO time>", "off" (automation off) or
    // "due <alias>" (a tick gave way to that broadcast).
    QString label2;
    // What `casttitle` and `castlabel` follow: "<alias> at <ISO time>",
    // "none", "suspended <alias>" or "in progress" (a run began).
    QString cast;
    // The alias and time of the broadcast armed last; empty, invalid when
    // none is (nothing scheduled, suspended, a run in progress).
    QString castAlias;
    QDateTime castWhen;
    bool enableButton = true;
    bool disableButton = false;
    QStringList held;

    static QString checkAt(const QDateTime &when)
    {
        return QStringLiteral("check at ") + when.toString(Qt::ISODate);
    }
    static QString armed(const QString &alias, const QDateTime &when)
    {
        return alias + QStringLiteral(" at ") + when.toString(Qt::ISODate);
    }

    void listen(qp::EngineEvents &events)
    {
        QObject::connect(&events, &qp::EngineEvents::automationChanged, &events, [this](bool on) {
            enableButton = !on, disableButton = on;
            if (!on)
                label2 = QStringLiteral("off");
        });
        QObject::connect(&events, &qp::EngineEvents::nextCheckChanged, &events,
                         [this](const QDateTime &when) { label2 = checkAt(when); });
        QObject::connect(&events, &qp::EngineEvents::broadcastDue, &events,
                         [this](const QString &alias) { label2 = QStringLiteral("due ") + alias; });
        QObject::connect(&events, &qp::EngineEvents::nextBroadcastChanged, &events,
                         [this](const QString &alias, const QDateTime &when, bool suspended) {
                             castAlias.clear();
                             castWhen = QDateTime();
                             if (suspended) {
                                 cast = QStringLiteral("suspended ") + alias;
                             } else if (alias.isEmpty()) {
                                 cast = QStringLiteral("none");
                             } else {
                                 cast = armed(alias, when);
                                 castAlias = alias;
                                 castWhen = when;
                             }
                         });
        QObject::connect(&events, &qp::EngineEvents::broadcastRunningChanged, &events, [this](bool running) {
            if (running) {
                cast = QStringLiteral("in progress");
                castAlias.clear();
                castWhen = QDateTime();
            }
        });
        QObject::connect(&events, &qp::EngineEvents::quilldropHeld, &events,
                         [this](const QString &alias, const QString &) { held << alias; });
    }
};

class SchedulerTest : public ::testing::Test
{
protected:
    void SetUp() override;
    // Builds (again) the scheduler, as a program start does.
    void makeScheduler();

    // Empties `users` and `getlist`, forgets sent mail and unfinished runs, and
    // starts the scheduler again: one case of a table of cases.
    void clearTables();
    void addUser(const QString &email, int level, const QString &mode = QStringLiteral("Text only"),
                 bool subscribed = true);
    // A GET item with a text file; when is "Archive" or a date-time text.
    void addGetItem(const QString &alias, const QString &when, int level = 1);
    void setWhen(const QString &alias, const QString &when);
    QString whenOf(const QString &alias);
    // The log's messages ("QP: ...") from the oldest to the newest.
    QStringList messages() const;
    int count(const QString &message) const;
    QDateTime at(qint64 secondsFromStart) const { return start.addSecs(secondsFromStart); }

    TestDir dir{true};
    QDateTime start{QDate(2026, 12, 15), QTime(10, 30, 0)};
    qp::FakeClock clock{start};
    qp::FakeTimers timers{clock};
    std::unique_ptr<qp::Tdm> dm;
    std::unique_ptr<qp::Settings> settings;
    std::unique_ptr<qp::ActivityLog> log;
    std::unique_ptr<qp::IgnoreList> ignore;
    RecordingWindow window;
    RecordingView view;
    std::unique_ptr<ProbeEngine> engine;
    std::unique_ptr<qp::Scheduler> scheduler;
    qp::FakeTimer *maintimer = nullptr;
    qp::FakeTimer *blogtimer = nullptr;
    std::vector<SentMail> sent;
    // Called inside every recorded send, after it is recorded.
    std::function<void()> onSend;
    int failNextSends = 0;
    int checks = 0;
    bool online = true;
};

} // namespace qptest
