// AppCore: the window-free body of the program. Owns the settings, the log,
// the ignore list, the database, the engine, the mail check and the scheduler,
// and runs the one start-up sequence, closing and shutdown. The window (when
// there is one) and the headless modes both drive it; the window passes
// itself as the network waits' event pump, and listens to what the log
// (log().events()), the engine and the scheduler (engine().events())
// publish, as the headless program does.
//
// Failures at start-up come back as a failed Result with the text: the
// caller decides whether to show a box or print to standard error.
#pragma once

#include "common/clock.h"
#include "common/result.h"
#include "engine/windowhooks.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>

namespace qp
{

class Settings;
class ActivityLog;
class IgnoreList;
class Tdm;
class MailEngine;
class MailCheck;
class TraceFile;
class SecretBox;
class Scheduler;

// What the one start-up sequence (AppCore::startup) tells the program that
// runs it, step by step. The headless modes take the defaults (nothing shown,
// no update check); the windowed program shows the steps in the splash
// window and runs the update check.
class StartupSteps
{
public:
    virtual ~StartupSteps() = default;
    // A step begins ("Examining Log", "Initializing...", "Checking for
    // updates...", "Final Initialization...").
    virtual void step(const QString &text) { (void)text; }
    // The log is loaded and examined.
    virtual void logReady() {}
    // The automation is applied as soon as the settings are loaded, before
    // the database opens (its timer does nothing until then), so that a
    // window shows it during the update check. The headless modes arm it
    // only once they serve.
    virtual bool automationBeforeDatabase() const { return false; }
    // After the settings: the update check.
    virtual void updateCheck() {}
    // Asked before the database opens: true when the program is to end now
    // (the update check started an update).
    virtual bool endRequested() const { return false; }
    // The database could not be opened ("ERROR: Opening databases." is
    // logged); called before startup() returns CannotStart.
    virtual void databaseFailed() {}
    // The statistics' one-time rebuild from the log, once the database is
    // open (only the first start after the upgrade that brought them): how
    // far it has read, in bytes (StatsRebuildProgress: done 0 when it
    // begins, done == total when it has read everything).
    virtual void statsRebuildProgress(qint64 done, qint64 total)
    {
        (void)done;
        (void)total;
    }
};

class AppCore
{
public:
    // Ok, RunFailed, CannotStart and SocketTaken are the program's exit
    // statuses. EndedForUpdate (from startup() only) is none: the program
    // ends with 0. SocketTaken: /HEADLESS found the local socket's name held
    // by a process that is not the lock holder (see singleinstance.h).
    enum Status { Ok = 0, RunFailed = 1, CannotStart = 2, EndedForUpdate = 3, SocketTaken = 4 };

    // Null window: the window-free event pump. Whoever shows the log's
    // entries listens to log().events() before startup().
    AppCore(const QString &programDir, WindowHooks *window);
    ~AppCore();

    // Traces from the first argument ("/DEBUG", "/POPDEBUG", "/SMTPDEBUG", any case).
    void applyDebugSwitch(const QString &firstArgument);
    // The one start-up sequence, for the windowed and the headless program:
    // log file, log examination, settings, ignore list, (the automation,)
    // (the update check,) database. Returns Ok or EndedForUpdate; fails with
    // the reason when the program cannot start (exit status CannotStart).
    Result<Status> startup(StartupSteps &steps);
    // With the headless defaults.
    Result<Status> startup();
    // Its steps one by one:
    // the log file and its examination (fails when it cannot be created),
    // settings and ignore list, then the database (fails after logging
    // "ERROR: Opening databases."; the scheduler exists after it, or after
    // applyAutomation).
    Result<> startLog();
    // The start's one line about files found readable by other users and
    // made the user's alone (tightenPrivateFiles), naming them.
    static QString privateFilesText(const QStringList &names);
    void loadSettings();
    // The automation as the settings say, right after they are loaded: the
    // scheduler is made then (before the database), the main timer armed and
    // the next check shown. A tick before the database is open does nothing.
    void applyAutomation();
    // steps hears of the statistics' rebuild, when one is due.
    Result<> openDatabase(StartupSteps *steps = nullptr);
    // After a first-run wizard (or in headless mode) the configuration must be complete.
    bool configurationComplete() const;
    // Automation on or off as the settings say; next broadcast armed.
    void startAutomation();
    // Closing is one state, owned here. File > Exit, the tray's Exit, the
    // window's close button and a stop signal all ask requestClose(): with
    // nothing running the program shuts down at once (true); otherwise the
    // work in progress is aborted (a broadcast as its Abort button does),
    // closing() stays true, and the one who asked asks again once the work
    // has unwound (the window does so when the engine's events say the
    // check, send or run ended).
    bool requestClose();
    bool closing() const { return m_closing; }
    // File > Exit: "Quillpost Shut Down.", settings written (once, however
    // often it is called).
    void shutdown();
    // SIGTERM/SIGINT: the abort raised (a broadcast stopped this way is not
    // held), every mail connection cut and no new one opened, both timers
    // stopped. The work in progress then unwinds within moments.
    void requestStop();
    bool stopRequested() const { return m_stopRequested; }
    // A check, a send or a broadcast has not unwound yet.
    bool busy();

    // The run-at-start-up entry: an XDG autostart file named after the
    // registry value "Quillpost DADU 1.0" whose Exec is the program path (quoted) and
    // "silent". Written when `runonstartup.Checked` and missing (an existing
    // entry is never rewritten), removed when not checked. Nothing happens
    // when the autostart folder cannot be made.
    enum class RunOnStartup { Unchanged, Written, Removed, Failed };
    RunOnStartup checkrunonstartup();
    static RunOnStartup checkrunonstartup(bool on, const QString &programPath, const QString &autostartDir);
    static QString autostartFileName(const QString &autostartDir);
    // ~/.config/autostart (XDG_CONFIG_HOME honoured).
    static QString defaultAutostartDir();
    void setProgramPath(const QString &path) { m_programPath = path; }

    // The database is read through for damage (PRAGMA quick_check) only after
    // a stop that did not close the program: a lock file left by a copy that
    // is gone (the caller's single-instance claim says so), the log's journal
    // or the database's write-ahead log left behind; or at every start when
    // the setting `checkdatabase` asks for it.
    void setStaleLockFound(bool found) { m_staleLock = found; }
    bool uncleanStopFound() const { return m_staleLock || m_logJournalFound; }

    // A failure out of an automated check (a POP3 port that is not a number)
    // is thrown on to the caller's error report instead of being logged.
    void setCheckFailuresReported(bool on) { m_reportCheckFailures = on; }

    // One mail check; Ok, or RunFailed when the POP3 exchange or a send failed.
    Status checkNow();
    // Every broadcast whose time has come; Ok or RunFailed.
    Status broadcastDue();

    // Settings read again from QP.CFG and QPEXTRA.CFG (SIGHUP): one log line,
    // the automation and the next broadcast as they now say. Never stops the
    // service; a check or a run in progress is left to end with the old ones
    // read at its start.
    void reloadSettings();

    // What a running copy tells /STATUS: "OK" LF, then lines for the last
    // check (when, and its result), the last error, the next check and the
    // next broadcast.
    QByteArray statusReport();
    // What a running copy answers a later /CHECKNOW: "RESULT <exit status>"
    // LF, then the check's log entries, one a line. A check, send or
    // broadcast already in progress runs no second check (status 0, said so).
    QByteArray checkNowRequest();

    Settings &settings() { return *m_settings; }
    ActivityLog &log() { return *m_log; }
    IgnoreList &ignoreList() { return *m_ignore; }
    Tdm &dm() { return *m_dm; }
    MailEngine &engine() { return *m_engine; }
    MailCheck &mailCheck() { return *m_check; }
    Scheduler *scheduler() { return m_scheduler.get(); }
    QString programDir() const { return m_dir; }

private:
    void createScheduler();
    void watchState();

    QString m_dir;
    QString m_programPath;
    bool m_reportCheckFailures = false;
    bool m_staleLock = false;
    bool m_logJournalFound = false;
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
    std::unique_ptr<Scheduler> m_scheduler;
    bool m_stopRequested = false;
    bool m_shutDown = false;
    bool m_closing = false;

    // What /STATUS reports, from the engine's and the log's events.
    QDateTime m_lastCheckStart;
    QDateTime m_lastCheckEnd;
    bool m_checkRunning = false;
    bool m_errorInCheck = false;
    bool m_lastCheckFailed = false;
    QString m_lastError;
    QDateTime m_lastErrorAt;
    QDateTime m_nextCheck;
    bool m_automationOn = false;
    QStringList *m_collect = nullptr;
};

} // namespace qp
