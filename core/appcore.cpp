// The start-up order and shutdown without a window (see appcore.h).
#include "core/appcore.h"
#include "common/atomicfile.h"
#include "common/privatefiles.h"

#include "engine/connectiontest.h"
#include "engine/engineevents.h"
#include "engine/mailcheck.h"
#include "engine/mailengine.h"
#include "engine/mailsocket.h"
#include "scheduler/scheduler.h"
#include "store/activitylog.h"
#include "store/bouncestore.h"
#include "store/dmunit.h"
#include "store/extrasettings.h"
#include "store/ignorelist.h"
#include "store/logevents.h"
#include "store/secretbox.h"
#include "store/settings.h"
#include "store/statsrebuild.h"
#include "store/tracefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <QStandardPaths>
#include <cstdio>

namespace qp
{

QString AppCore::privateFilesText(const QStringList &names)
{
    return QStringLiteral("%1 file(s) were readable by other users and are now the user's alone: %2")
        .arg(names.size())
        .arg(names.join(QStringLiteral(", ")));
}

// Builds the parts in the order they lean on each other: settings take the secret box, the engine
// takes the database, settings, log and ignore list, and the mail check takes the engine. A null
// window is replaced by m_noWindow, so the engine has hooks to call either way. Log, settings and
// database are loaded later, by startup().
AppCore::AppCore(const QString &programDir, WindowHooks *window)
    : m_dir(programDir), m_window(window ? window : &m_noWindow)
{
    m_programPath = QCoreApplication::applicationFilePath();
    m_secrets = std::make_unique<SecretBox>(SecretBox::defaultKeyFile());
    // The settings get a plain pointer; m_secrets keeps the ownership.
    m_settings = std::make_unique<Settings>(m_dir, m_secrets.get());
    m_log = std::make_unique<ActivityLog>(m_dir, SystemClock::instance());
    m_ignore = std::make_unique<IgnoreList>(m_dir);
    m_dm = std::make_unique<Tdm>(m_dir);
    m_dm->setExclusive(true);
    m_engine = std::make_unique<MailEngine>(*m_dm, *m_settings, *m_log, *m_ignore, *m_window);
    m_check = std::make_unique<MailCheck>(*m_engine);
    // Connected before startup() so that errors logged while the program starts already show up in
    // the status report.
    watchState();
    // A private server's authority (QUILLPOST_CA_FILE) is trusted beside the system's.
    m_engine->setExtraCaCertificates(extraTrustFromEnvironment().certificates);
}

// The unique_ptr members need their complete types here. Nothing is shut down at this point: the
// closing log line and the saving of the settings belong to shutdown().
AppCore::~AppCore() = default;

// Compares without case and ignores an argument it does not know. "/DEBUG" matches both tests and
// turns on both traces. The engine gets plain pointers, while the trace files stay owned here.
void AppCore::applyDebugSwitch(const QString &firstArgument)
{
    const QString a = firstArgument.toUpper();
    // The traces live beside the working directory, as they always have.
    if (a == QLatin1String("/DEBUG") || a == QLatin1String("/POPDEBUG")) {
        m_popTrace = std::make_unique<TraceFile>(QStringLiteral("DebugPOP.log"), SystemClock::instance());
        m_engine->setPop3Trace(m_popTrace.get());
    }
    if (a == QLatin1String("/DEBUG") || a == QLatin1String("/SMTPDEBUG")) {
        m_smtpTrace = std::make_unique<TraceFile>(QStringLiteral("DebugSMTP.log"), SystemClock::instance());
        m_engine->setSmtpTrace(m_smtpTrace.get());
    }
}

Result<AppCore::Status> AppCore::startup()
{
    StartupSteps headless;
    return startup(headless);
}

// Runs the stages in a fixed order and tells the caller's steps object about each. The log comes
// first because the later stages report into it. A run that ends for an update is a success
// holding EndedForUpdate, so callers must look at the status and not just at ok().
Result<AppCore::Status> AppCore::startup(StartupSteps &steps)
{
    steps.step(QStringLiteral("Examining Log"));
    if (const Result<> started = startLog(); !started)
        return failure(started.error());
    steps.logReady();
    steps.step(QStringLiteral("Initializing..."));
    loadSettings();
    // This creates the scheduler before the database is open; openDatabase() then finds it made
    // and keeps it.
    if (steps.automationBeforeDatabase())
        applyAutomation();
    steps.step(QStringLiteral("Checking for updates..."));
    steps.updateCheck();
    steps.step(QStringLiteral("Final Initialization..."));
    // Asked after the update check and before the database is opened, so a run that ends here has
    // not touched the database.
    if (steps.endRequested())
        return EndedForUpdate;
    if (const Result<> opened = openDatabase(&steps); !opened) {
        steps.databaseFailed();
        return failure(opened.error());
    }
    return Ok;
}

// Makes, loads and archives the activity log. Just a log that cannot be created or read fails the
// start; the other problems found here are written into the log and the start goes on.
Result<> AppCore::startLog()
{
    // Files an earlier version (or another umask) left readable by others
    // become the user's alone before anything reads them; the log says so
    // once it can.
    const TightenResult tightened = tightenPrivateFiles(m_dir);
    // The outcome of the tightening is held back until the log is loaded and can take it.
    if (!m_log->ensureFile())
        return failure(m_log->startupErrorText());
    // Removed at every clean exit: one found here tells of a crash.
    m_logJournalFound = QFile::exists(m_log->journalFileName());
    if (!m_log->load())
        return failure(m_log->readErrorText());
    m_log->fillLogPage();
    const ActivityLog::ArchiveResult archived = m_log->examineAndArchive();
    for (const QString &e : archived.errors)
        m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + e);
    if (!tightened.tightened.isEmpty())
        m_log->log(QStringLiteral("QP"), privateFilesText(tightened.tightened));
    if (!tightened.failed.isEmpty())
        m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: Cannot make readable by this user only: ") +
                                             tightened.failed.join(QStringLiteral(", ")));
    // The constructor used the same source for the certificates when the log was not loaded yet,
    // so its error is reported here.
    if (const QString trustError = extraTrustFromEnvironment().error; !trustError.isEmpty())
        m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + trustError);
    return {};
}

// Serves both the start and a later reload. Nothing in it is fatal: each problem becomes a log
// entry and the program goes on with what could be read.
void AppCore::loadSettings()
{
    // A QP.CFG that cannot be read leaves the defaults for this run and is
    // not written over (Settings::save refuses); the log says why.
    if (const Result<> loaded = m_settings->load(); !loaded)
        m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + loaded.error());
    for (const QString &problem : m_settings->extra().problems())
        m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + problem);
    for (const Settings::Unopened &u : m_settings->undecryptable())
        m_log->log(
            QStringLiteral("QP"),
            QStringLiteral("ERROR: The stored password %1 could not be decrypted: %2. It is kept as it "
                           "is; enter the password again in the configuration wizard.")
                .arg(u.key, u.reason));
    // A missing ignore list is normal and gives no message; one that exists but cannot be loaded
    // does.
    if (QFile::exists(m_ignore->fileName()) && !m_ignore->load())
        m_log->log(QStringLiteral("QP"), IgnoreList::loadErrorText());
}

// A database that cannot be opened is the one failure returned. Missing bounce tables and a failed
// statistics rebuild are logged, and the scheduler is still created. steps may be null, in which
// case no progress is shown.
Result<> AppCore::openDatabase(StartupSteps *steps)
{
    // Must be set before open(). The check is asked for after an unclean stop or when the extra
    // settings demand it, so an ordinary start goes without.
    m_dm->setQuickCheck(uncleanStopFound() || m_settings->extra().flag(ExtraSettings::CheckDatabase));
    if (const Result<> opened = m_dm->open(); !opened) {
        m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: Opening databases."));
        return failure(QStringLiteral("ERROR OPENING DATABASES! (%1)").arg(opened.error()));
    }
    // A database made before bounce handling still runs; it is told, not
    // changed behind the administrator's back.
    if (!BounceStore(*m_dm).exists())
        m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + BounceStore::missingText());
    // Once after the upgrade that brought the statistics: earlier days from the log.
    try {
        // The whole log and archive are read: on a long log that takes a
        // while, so it is said when it begins and shown as it goes.
        const StatsRebuildResult rebuilt = rebuildStatsFromLog(
            *m_dm, *m_log, QDate::currentDate(), [this, steps](qint64 done, qint64 total) {
                // A call with nothing done yet marks the beginning and writes the log line; later
                // calls just move the progress on.
                if (done == 0)
                    m_log->log(
                        QStringLiteral("QP"),
                        QStringLiteral("Statistics: rebuilding the earlier days from the activity log."));
                if (steps)
                    steps->statsRebuildProgress(done, total);
            });
        for (const QString &e : rebuilt.errors)
            m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: Statistics rebuild: ") + e);
        if (rebuilt.days > 0)
            m_log->log(QStringLiteral("QP"),
                       QStringLiteral("Statistics: %1 earlier days rebuilt from the activity log.")
                           .arg(rebuilt.days));
    } catch (const std::exception &e) {
        // The statistics are not needed to run, so an exception from the rebuild ends here and the
        // start continues.
        m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
    }
    createScheduler();
    return {};
}

void AppCore::applyAutomation()
{
    createScheduler();
    m_scheduler->applyAutomationState();
}

// Safe to call twice: applyAutomation() may come before openDatabase(), and the second call must
// not replace a scheduler whose automation is already set.
void AppCore::createScheduler()
{
    if (m_scheduler)
        return;
    m_scheduler = std::make_unique<Scheduler>(*m_engine);
    // m_reportCheckFailures is read when a check fails and not when the handler is set, so it may
    // still change after the scheduler exists.
    m_scheduler->setMailCheck([this] {
        try {
            m_check->checkmail();
        } catch (const std::exception &e) {
            // The window's program lets the failure reach its error report.
            if (m_reportCheckFailures)
                throw;
            m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
        }
    });
    m_scheduler->setConnectionTest([this] { return m_check->connectionTest(); });
}

bool AppCore::configurationComplete() const
{
    return m_settings->checked(setting::ConfigCompleted);
}

// Uses m_scheduler without a test, so it may be called only once the scheduler exists, which a
// startup() that returned Ok ensures.
void AppCore::startAutomation()
{
    // Without a window a failed check or broadcast is logged at the timer
    // and the service goes on (the window's program reports it instead).
    if (!m_reportCheckFailures)
        m_scheduler->setTimerFailureHandler([this](const QString &text) {
            m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + text);
        });
    m_scheduler->applyAutomationState();
    m_scheduler->checkquilldrop(false);
    m_log->log(QStringLiteral("QP"), QStringLiteral("Quillpost Started."));
}

// Asks for the end without waiting for it. Once m_stopRequested is set, broadcastDue() starts no
// further round, checkNowRequest() refuses, and reloadSettings() leaves the automation alone.
// Unlike requestClose() it writes no log line and saves nothing.
void AppCore::requestStop()
{
    m_stopRequested = true;
    if (m_scheduler)
        m_scheduler->setStopping();
    m_engine->requestAbort();
    MailSocket::refuseFromNowOn();
}

bool AppCore::busy()
{
    // The scheduler is tested first because it does not exist until the database is opened or the
    // automation applied.
    return m_engine->checkInProgress() || m_engine->sendInProgress() ||
           (m_scheduler && m_scheduler->broadcasting());
}

// True means that shutdown() has been called. False means that work was still running: it has been
// told to abort, m_closing stays set, and the shutdown is still to come.
bool AppCore::requestClose()
{
    m_closing = true;
    if (busy()) {
        // Abort first; the program closes once the work has unwound.
        if (m_scheduler && m_scheduler->broadcasting())
            m_check->abortbuttonClick();
        else
            m_engine->requestAbort();
        return false;
    }
    shutdown();
    return true;
}

void AppCore::shutdown()
{
    if (m_shutDown)
        return;
    // Set before the work below, so a second call, even one made from inside it, returns at once
    // and the closing line is logged once.
    m_shutDown = true;
    // requestClose() comes here only when nothing runs; a direct call may find a check or send
    // under way, which is then told to abort.
    if (m_engine->checkInProgress() || m_engine->sendInProgress()) {
        m_engine->requestAbort();
        m_closing = true;
    }
    m_log->log(QStringLiteral("QP"), QStringLiteral("Quillpost Shut Down."));
    m_log->flush();
    // After the last log line: a failure can only go to standard error.
    if (const Result<> saved = m_settings->saveAtExit(); !saved)
        std::fprintf(stderr, "ERROR: Unable to save the settings: %s\n",
                     saved.error().toLocal8Bit().constData());
}

// Makes one check and turns its outcome into a status. An exception is logged and becomes
// RunFailed, so the callers need not catch it.
AppCore::Status AppCore::checkNow()
{
    try {
        m_check->checkmail();
    } catch (const std::exception &e) {
        m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
        return RunFailed;
    }
    // Log entries that could not be written fail the run even when the check itself went well.
    return m_check->lastCheckFailed() || m_log->entriesNotWritten() > 0 ? RunFailed : Ok;
}

// Runs broadcasts one after another without waiting for the timer, until none is due, one fails,
// some deliveries are left over or a stop is requested. Refused recipients make the result
// RunFailed but do not end the loop.
AppCore::Status AppCore::broadcastDue()
{
    // A broadcast whose time has passed is armed a minute ahead (or held when
    // rescheduling is off); run those now instead of waiting.
    bool failed = false;
    // The guard bounds the loop at 1000 rounds, should the scheduler keep naming a broadcast that
    // is due.
    for (int guard = 0; guard < 1000 && !m_stopRequested; ++guard) {
        m_scheduler->checkquilldrop(false);
        // An empty alias means nothing is scheduled. With a delay of one minute, at 12:00:00 a
        // broadcast set for 12:00:40 is run now, while one set for 12:05:00 ends the loop.
        if (m_scheduler->nextBroadcastAlias().isEmpty() ||
            m_scheduler->nextBroadcastTime() >
                QDateTime::currentDateTime().addMSecs(Scheduler::RescheduleDelayMs))
            break;
        try {
            m_scheduler->blogtimerTimer();
        } catch (const std::exception &e) {
            m_log->log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
            failed = true;
            // Stops here because the next round could pick the same broadcast and fail again.
            break;
        }
        // Anything not delivered is a failure of this run; what the relay
        // could not take now waits for the next invocation.
        failed |= m_scheduler->lastRunRefused() > 0 || m_scheduler->lastRunLeft() > 0;
        if (m_scheduler->lastRunLeft() > 0)
            break;
    }
    return failed || m_log->entriesNotWritten() > 0 ? RunFailed : Ok;
}

QString AppCore::defaultAutostartDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
        .filePath(QStringLiteral("autostart"));
}

// Writing, finding and removing the entry all rely on this one name. If it changed, entries
// already on users' machines would no longer be found or removed.
QString AppCore::autostartFileName(const QString &autostartDir)
{
    return QDir(autostartDir).filePath(QStringLiteral("Quillpost DADU 1.0.desktop"));
}

AppCore::RunOnStartup AppCore::checkrunonstartup()
{
    return checkrunonstartup(m_settings->checked(setting::RunOnStartup), m_programPath,
                             defaultAutostartDir());
}

// Brings the autostart entry in line with the setting. Only presence counts: an existing file is
// left as it is, whatever program path it holds, and switching off removes it.
AppCore::RunOnStartup AppCore::checkrunonstartup(bool on, const QString &programPath,
                                                 const QString &autostartDir)
{
    const QString file = autostartFileName(autostartDir);
    const bool exists = QFile::exists(file);
    if (!on) {
        if (!exists)
            return RunOnStartup::Unchanged;
        return QFile::remove(file) ? RunOnStartup::Removed : RunOnStartup::Failed;
    }
    if (exists)
        return RunOnStartup::Unchanged;
    if (!QDir().mkpath(autostartDir))
        return RunOnStartup::Failed;
    // Desktop-entry quoting: the program's path is always one quoted
    // argument (quote, backquote, dollar and backslash escaped inside it),
    // then the value is escaped as a desktop entry's string.
    QString exec = QDir::toNativeSeparators(programPath);
    {
        // The first of two layers of escaping. A path /opt/a$b becomes "/opt/a\$b" with its quotes
        // here, and "/opt/a\\$b" once the backslashes are doubled below.
        QString q;
        for (const QChar ch : exec) {
            if (ch == QLatin1Char('"') || ch == QLatin1Char('`') || ch == QLatin1Char('$') ||
                ch == QLatin1Char('\\'))
                q += QLatin1Char('\\');
            q += ch;
        }
        exec = QLatin1Char('"') + q + QLatin1Char('"');
    }
    // A percent sign starts a field code in an Exec line, so a literal one is doubled.
    exec.replace(QLatin1Char('%'), QLatin1String("%%"));
    // Must come before the line-break and tab replacements: the backslashes those add are already
    // in final form and would otherwise be doubled too.
    exec.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    exec.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    exec.replace(QLatin1Char('\r'), QLatin1String("\\r"));
    exec.replace(QLatin1Char('\t'), QLatin1String("\\t"));
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Quillpost DADU 1.0\n"
                                         "Exec=%1 silent\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(exec);
    return writeFileAtomically(file, entry.toUtf8()) ? RunOnStartup::Written : RunOnStartup::Failed;
}

namespace
{

QString statusTime(const QDateTime &t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

// Keeps the fields statusReport() reads up to date from the engine's and the log's signals. The
// events object is the context of each connection, so they end when it is destroyed.
void AppCore::watchState()
{
    EngineEvents &events = m_engine->events();
    QObject::connect(&events, &EngineEvents::checkRunningChanged, &events, [this](bool running) {
        m_checkRunning = running;
        if (running) {
            // A new check starts with a clean error mark, so an error from before it does not
            // count against it.
            m_lastCheckStart = QDateTime::currentDateTime();
            m_errorInCheck = false;
        } else {
            m_lastCheckEnd = QDateTime::currentDateTime();
            // A check counts as failed when an error was logged while it ran or when the check
            // itself says so.
            m_lastCheckFailed = m_errorInCheck || m_check->lastCheckFailed();
        }
    });
    QObject::connect(&events, &EngineEvents::nextCheckChanged, &events,
                     [this](const QDateTime &when) { m_nextCheck = when; });
    QObject::connect(&events, &EngineEvents::automationChanged, &events,
                     [this](bool on) { m_automationOn = on; });
    QObject::connect(&m_log->events(), &LogEvents::entryLogged, &events,
                     [this](const QString &, const QString &entry, int, int) {
                         // Collected before the error filter, so that the answer to a check
                         // request holds ordinary entries as well.
                         if (m_collect)
                             m_collect->append(entry);
                         // Errors are known by the upper-case word anywhere in the entry. Messages
                         // that should show as the last error must contain it.
                         if (!entry.contains(QLatin1String("ERROR")))
                             return;
                         m_lastError = entry;
                         m_lastErrorAt = QDateTime::currentDateTime();
                         if (m_checkRunning)
                             m_errorInCheck = true;
                     });
}

void AppCore::reloadSettings()
{
    loadSettings();
    m_log->log(QStringLiteral("QP"), QStringLiteral("Settings read again from %1 (SIGHUP).")
                                         .arg(QDir::toNativeSeparators(m_settings->fileName())));
    // Without a scheduler there is nothing to apply the settings to yet, and a stopping program
    // must not arm its timers again.
    if (!m_scheduler || m_stopRequested)
        return;
    m_scheduler->applyAutomationState();
    // A broadcast in progress keeps its schedule; looking for the next one is left out until it is
    // over.
    if (!m_scheduler->broadcasting())
        m_scheduler->checkquilldrop(false);
}

// Answers from fields already gathered and from the scheduler, and starts no work. The first line
// is "OK", followed by one line each for the process, last check, last error, next check and next
// broadcast.
QByteArray AppCore::statusReport()
{
    QStringList lines;
    lines << QStringLiteral("Quillpost is running from %1 (process %2).")
                 .arg(QDir::toNativeSeparators(m_dir))
                 .arg(QCoreApplication::applicationPid());
    if (m_checkRunning)
        lines << QStringLiteral("Last check: running since %1").arg(statusTime(m_lastCheckStart));
    else if (m_lastCheckStart.isValid())
        lines << QStringLiteral("Last check: %1, %2")
                     .arg(statusTime(m_lastCheckStart),
                          m_lastCheckFailed ? QStringLiteral("failed") : QStringLiteral("ok"));
    else
        lines << QStringLiteral("Last check: none since the start");
    if (m_lastErrorAt.isValid())
        lines << QStringLiteral("Last error: %1 %2").arg(statusTime(m_lastErrorAt), m_lastError);
    else
        lines << QStringLiteral("Last error: none since the start");
    // Both are tested because m_nextCheck can still hold an old time after the automation was
    // switched off.
    if (m_automationOn && m_nextCheck.isValid())
        lines << QStringLiteral("Next check: %1").arg(statusTime(m_nextCheck));
    else
        lines << QStringLiteral("Next check: none (Automated Mail Check is off)");
    // The order of the tests matters: a running broadcast is reported as such before suspension is
    // looked at, and a suspended one with an active timer still shows its time.
    if (!m_scheduler || m_scheduler->nextBroadcastAlias().isEmpty())
        lines << QStringLiteral("Next broadcast: none scheduled");
    else if (m_scheduler->broadcasting())
        lines << QStringLiteral("Next broadcast: %1, in progress").arg(m_scheduler->nextBroadcastAlias());
    else if (m_scheduler->castingSuspended() && !m_scheduler->blogtimer().isActive())
        lines << QStringLiteral("Next broadcast: %1, suspended").arg(m_scheduler->nextBroadcastAlias());
    else
        lines << QStringLiteral("Next broadcast: %1 at %2")
                     .arg(m_scheduler->nextBroadcastAlias(), statusTime(m_scheduler->nextBroadcastTime()));
    return QByteArrayLiteral("OK\n") + lines.join(QLatin1Char('\n')).toUtf8() + '\n';
}

// Runs a check for a request from outside and answers "RESULT" with a number, then the text to
// show. The refusals come first: stopping gives 1, no scheduler yet gives 2, and a busy program
// gives 0, since work is already being done.
QByteArray AppCore::checkNowRequest()
{
    if (m_stopRequested)
        return QByteArrayLiteral("RESULT 1\nQP: ERROR: The running copy is stopping; no check was made.\n");
    if (!m_scheduler)
        return QByteArrayLiteral("RESULT 2\nQP: ERROR: The running copy has not opened its database yet.\n");
    if (busy())
        return QByteArrayLiteral("RESULT 0\nQP: The running copy is busy (a check, a send or a broadcast); "
                                 "no second check was started.\n");
    QStringList entries;
    // Points at a local list, so it must be reset before this method returns. Set before the next
    // log line, it makes that line part of the answer.
    m_collect = &entries;
    m_log->log(QStringLiteral("QP"), QStringLiteral("Mail check asked for by /CHECKNOW."));
    const Status status = checkNow();
    m_collect = nullptr;
    return QByteArrayLiteral("RESULT ") + QByteArray::number(int(status)) + '\n' +
           entries.join(QLatin1Char('\n')).toUtf8() + '\n';
}

} // namespace qp
