// AppCore: the window-free body of the program. Owns the settings, the log,
// the ignore list, the database, the engine and the mail check, and runs the
// start-up order and shutdown. The window (when there is one) and the headless
// modes both drive it.
//
// Failures at start-up come back as a status and a text: the caller decides
// whether to show a box or print to standard error.
#pragma once

#include "common/clock.h"
#include "engine/windowhooks.h"
#include "store/logsink.h"

#include <QString>
#include <memory>

namespace qp {

class Settings;
class ActivityLog;
class IgnoreList;
class Tdm;
class MailEngine;
class MailCheck;
class TraceFile;
class SecretBox;
class Scheduler;
class SchedulerView;

class AppCore
{
public:
    enum Status { Ok = 0, RunFailed = 1, CannotStart = 2 };

    AppCore(const QString &programDir, LogSink *sink, WindowHooks *window);
    ~AppCore();

    // Traces from the first argument ("/DEBUG", "/POPDEBUG", "/SMTPDEBUG", any case).
    void applyDebugSwitch(const QString &firstArgument);
    // Log file, log examination, settings, ignore list, database. Returns Ok or
    // CannotStart with the reason in *error.
    Status startup(QString *error);
    // After a first-run wizard (or in headless mode) the configuration must be complete.
    bool configurationComplete() const;
    // Automation on or off as the settings say; next broadcast armed.
    void startAutomation();
    // File > Exit: "Quillpost Shut Down.", settings written.
    void shutdown();

    // One mail check; Ok, or RunFailed when the POP3 exchange or a send failed.
    Status checkNow();
    // Every broadcast whose time has come; Ok or RunFailed.
    Status broadcastDue();

    Settings &settings() { return *m_settings; }
    ActivityLog &log() { return *m_log; }
    IgnoreList &ignoreList() { return *m_ignore; }
    Tdm &dm() { return *m_dm; }
    MailEngine &engine() { return *m_engine; }
    MailCheck &mailCheck() { return *m_check; }
    Scheduler *scheduler() { return m_scheduler.get(); }
    QString programDir() const { return m_dir; }

private:
    QString m_dir;
    LogSink *m_sink;
    WindowHooks *m_window;
    WindowHooks m_noWindow;
    std::unique_ptr<SecretBox> m_secrets;
    std::unique_ptr<Settings> m_settings;
    std::unique_ptr<ActivityLog> m_log;
    std::unique_ptr<IgnoreList> m_ignore;
    std::unique_ptr<Tdm> m_dm;
    std::unique_ptr<MailEngine> m_engine;
    std::unique_ptr<MailCheck> m_check;
    std::unique_ptr<TraceFile> m_popTrace;
    std::unique_ptr<TraceFile> m_smtpTrace;
    std::unique_ptr<SchedulerView> m_schedulerView;
    std::unique_ptr<Scheduler> m_scheduler;
};

} // namespace qp
