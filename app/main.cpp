// Quillpost's program entry. The arguments are read before any window system
// is touched, so every mode but the window works on a machine without a
// display. Windowed by default: the splash window, the start-up order, the
// main window in the tray or on screen, until File > Exit, the tray's Exit,
// SIGTERM or SIGINT. The window-free switches run the same start-up without a
// window (HelpText below lists every mode). The window itself is in
// windowedrun.cpp; a build without widgets (QUILLPOST_WINDOW unset) has the
// window-free modes only.
//
// Exit status: 0 done, 1 the POP3 exchange or a send failed (or SIGTERM/SIGINT
// ended /CHECKNOW or /BROADCASTDUE), 2 could not start (configuration,
// database, another copy running in a window-free mode, no display for the
// window, an unknown mode), 3 /STATUS found no copy running, 4 /HEADLESS cannot listen on its local socket
// (its name taken by another process, or no private folder for it). A second windowed copy from the same
// directory brings the first to the front and ends with 0, showing nothing.
#include "common/privatefiles.h"
#include "common/textutil.h"
#include "core/appcore.h"
#include "core/serverquery.h"
#include "core/singleinstance.h"
#include "core/statsquery.h"
#include "core/stderrlines.h"
#include "core/stopsignals.h"
#include "core/terminalconfig.h"
#include "engine/mailengine.h"
#include "scheduler/scheduler.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/settings.h"
#if QUILLPOST_WINDOW
#include "app/windowedrun.h"
#endif

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <csignal>
#include <cstdio>

namespace
{

// /HEADLESS with the automation off would otherwise sit there silently.
const char *const HeadlessNoCheckWarning =
    "WARNING: Automated Mail Check is off: no mail will be checked (scheduled broadcasts still run). "
    "Switch it on with /CONFIGURE or in the configuration wizard.";

bool isWindowFree(const QString &first)
{
    return first == QLatin1String("/HEADLESS") || first == QLatin1String("/CHECKNOW") ||
           first == QLatin1String("/BROADCASTDUE");
}

// The first arguments that open the window.
bool isWindowMode(const QString &first)
{
    return first.isEmpty() || first == QLatin1String("SILENT") || first == QLatin1String("/DEBUG") ||
           first == QLatin1String("/POPDEBUG") || first == QLatin1String("/SMTPDEBUG");
}

int runWindowFree(int argc, char *argv[], const QString &first)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillpost"));
    const QString dir = QCoreApplication::applicationDirPath();
    // Before anything else: the one copy per program directory.
    qp::SingleInstance instance(QCoreApplication::applicationFilePath());
    const qp::Result<qp::SingleInstance::Claim> claim = instance.claim();
    if (!claim) {
        qp::printError(claim.error(), qp::Severity::Error);
        return qp::AppCore::CannotStart;
    }
    if (*claim == qp::SingleInstance::Claim::Running) {
        // cron's /CHECKNOW beside the service: the service checks, and its
        // result is this run's.
        if (first == QLatin1String("/CHECKNOW"))
            return qp::askRunningCopyToCheck(dir);
        qp::printError(QStringLiteral("Quillpost is already running from %1.").arg(dir), qp::Severity::Error);
        return qp::AppCore::CannotStart;
    }

    qp::AppCore core(dir, nullptr);
    // Every log entry also goes to standard error in the window-free modes.
    QObject::connect(&core.log().events(), &qp::LogEvents::entryLogged, &app,
                     [](const QString &, const QString &entry) { qp::printLogEntry(entry); });
    core.setStaleLockFound(instance.staleLockFound());
    core.applyDebugSwitch(first);
    if (const qp::Result<qp::AppCore::Status> started = core.startup(); !started) {
        qp::printError(started.error(), qp::Severity::Error);
        return qp::AppCore::CannotStart;
    }
    if (!core.configurationComplete()) {
        qp::printError(QStringLiteral("The configuration of Quillpost has not been completed in %1: run "
                                      "Quillpost /CONFIGURE (questions in a terminal, or key=value lines on "
                                      "standard input; see --help) or the configuration wizard.")
                           .arg(dir),
                       qp::Severity::Error);
        return qp::AppCore::CannotStart;
    }

    // A socket this copy cannot listen on is said once; a server that other
    // copies and /STATS cannot reach does not run.
    if (const QString problem = instance.listenProblem(); !problem.isEmpty()) {
        core.log().log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + problem);
        if (first == QLatin1String("/HEADLESS")) {
            core.shutdown();
            return qp::AppCore::SocketTaken;
        }
    }

    if (first == QLatin1String("/CHECKNOW") || first == QLatin1String("/BROADCASTDUE")) {
        // A closed terminal does not cut a run short.
        std::signal(SIGHUP, SIG_IGN);
        // A signal aborts the run; its waits see the cut connection at once.
        const auto notifier = qp::watchStopSignals([&core] { core.requestStop(); });
        const qp::AppCore::Status status =
            first == QLatin1String("/CHECKNOW") ? core.checkNow() : core.broadcastDue();
        if (core.stopRequested()) {
            core.shutdown();
            return qp::AppCore::RunFailed;
        }
        return status;
    }

    // Serve until stopped: automated checks at the configured period. A
    // signal aborts the work in progress; the event loop ends once it has
    // unwound, so that "Quillpost Shut Down." is the last line.
    QTimer stopPoll;
    QElapsedTimer sinceStop;
    QObject::connect(&stopPoll, &QTimer::timeout, &app, [&] {
        if (!core.busy() || sinceStop.elapsed() > qp::StopGraceMs)
            app.quit();
    });
    const auto notifier = qp::watchStopSignals([&] {
        if (core.stopRequested())
            return;
        core.requestStop();
        sinceStop.start();
        stopPoll.start(qp::StopPollMs);
    });
    // The same events the window listens to: once the check, send or run
    // that a stop interrupted has ended, the program ends.
    const auto endWhenStopped = [&core, &app](bool running) {
        if (!running && core.stopRequested() && !core.busy())
            app.quit();
    };
    qp::EngineEvents &events = core.engine().events();
    QObject::connect(&events, &qp::EngineEvents::checkRunningChanged, &app, endWhenStopped);
    QObject::connect(&events, &qp::EngineEvents::sendingChanged, &app, endWhenStopped);
    QObject::connect(&events, &qp::EngineEvents::broadcastRunningChanged, &app, endWhenStopped);
    instance.setStatsHandler(
        [&core](const QByteArray &request) { return qp::answerStatsRequest(core.dm().database(), request); });
    instance.setStatusHandler([&core] { return core.statusReport(); });
    instance.setCheckHandler([&core] { return core.checkNowRequest(); });
    // SIGHUP (an ssh logout, `systemctl reload`) reads the settings again;
    // it never ends the service.
    const auto hangup = qp::watchHangupSignal([&core] {
        if (!core.stopRequested())
            core.reloadSettings();
    });
    instance.setRaiseHandler([&core] {
        core.log().log(QStringLiteral("QP"),
                       QStringLiteral("Another copy was started; this one keeps running."));
    });
    core.startAutomation();
    if (!core.settings().checked(qp::setting::AutomatedMailCheck))
        core.log().log(QStringLiteral("QP"), QString::fromLatin1(HeadlessNoCheckWarning));
    else
        // The first check comes at once, not a whole period after the start.
        QTimer::singleShot(0, &app, [&core] {
            if (core.stopRequested() || !core.scheduler())
                return;
            try {
                core.scheduler()->maintimerTimer();
            } catch (const std::exception &e) {
                core.log().log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
            }
        });
    app.exec();
    core.shutdown();
    // A log entry that never reached the disk makes the run a failure.
    return core.log().entriesNotWritten() > 0 ? qp::AppCore::RunFailed : qp::AppCore::Ok;
}

const char *const HelpText =
    "Usage: Quillpost [MODE]\n"
    "A personal list server for one mailbox. The program directory (settings QP.CFG,\n"
    "database Quillpost.db, log qpl.log) is the folder the program lies in.\n"
    "\n"
    "MODE is the first argument, in any letter case; later arguments are not looked at.\n"
    "  (none)          the main window; a first run shows the configuration wizard\n"
    "  SILENT          the main window, started in the tray without the splash window\n"
    "  /DEBUG          the main window, with the traces DebugPOP.log and DebugSMTP.log\n"
    "  /POPDEBUG       the main window, with the POP3 trace DebugPOP.log\n"
    "  /SMTPDEBUG      the main window, with the SMTP trace DebugSMTP.log\n"
    "  /HEADLESS       serve without a window until SIGTERM or SIGINT: automated mail\n"
    "                  checks (when switched on; the first at once) and scheduled\n"
    "                  broadcasts; SIGHUP reads the settings again\n"
    "  /CHECKNOW       one mail check (download and answers), then exit; beside a\n"
    "                  running copy, that copy checks and its result is this one's\n"
    "  /STATUS         the running copy's last check and its result, its last error,\n"
    "                  its next check and next broadcast (exit 3: none running)\n"
    "  /BROADCASTDUE   every broadcast whose time has come, then exit\n"
    "  /CONFIGURE      the configuration in the terminal; with standard input not a\n"
    "                  terminal, key=value lines with the QP.CFG key names\n"
    "  /STATS [CSV] [days]  print the daily figures of the last days (30 unless\n"
    "                  given) as aligned text, or as CSV; only reads, and works\n"
    "                  beside a running copy (which is asked for them)\n"
    "  /VERSION, --version         print the version\n"
    "  /HELP, --help, -h, /?       print this text\n"
    "\n"
    "Without a window every log line also goes to standard error (under systemd with\n"
    "the journal's severity: <3> errors, <4> warnings, <6> the rest).\n"
    "Exit status: 0 done, 1 the POP3 exchange or a send failed, 2 could not start (or\n"
    "an unknown MODE), 3 /STATUS found no running copy, 4 /HEADLESS could not listen\n"
    "on its local socket (taken by another process).\n"
    "QUILLPOST_CA_FILE names a PEM file of certificate authorities to trust beside the\n"
    "system's (for a mail server or update service with a private certificate; FHUpdater\n"
    "reads it too).\n";

#if QUILLPOST_WINDOW
// Whether a window could open. A platform other than X11 or Wayland (such
// as offscreen) brings its own screen; for X11 and Wayland the variables that
// name the display must be set, and a local X display must have its socket.
bool displayAvailable()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb") && !platform.startsWith("wayland"))
        return true;
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return true;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty())
        return false;
    if (display.startsWith(':')) {
        const QByteArray number = display.mid(1).split('.').value(0);
        return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X") + QString::fromLatin1(number));
    }
    return true;
}
#endif

} // namespace

int main(int argc, char *argv[])
{
    // Before any file is made or any secret read, in every mode.
    qp::keepPrivate();
    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]).toUpper() : QString();
    if (first == QLatin1String("/VERSION") || first == QLatin1String("--VERSION")) {
        std::printf("Quillpost %s\n", qp::programVersion().toLatin1().constData());
        return 0;
    }
    if (first == QLatin1String("--HELP") || first == QLatin1String("-H") || first == QLatin1String("/?") ||
        first == QLatin1String("/HELP")) {
        std::fputs(HelpText, stdout);
        return 0;
    }
    if (first == QLatin1String("/STATS")) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quillpost"));
        return qp::runStats(QCoreApplication::applicationDirPath(), app.arguments().mid(2));
    }
    if (first == QLatin1String("/CONFIGURE")) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quillpost"));
        return qp::runTerminalConfiguration(QCoreApplication::applicationDirPath(),
                                            QCoreApplication::applicationFilePath());
    }
    if (first == QLatin1String("/STATUS")) {
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Quillpost"));
        return qp::runStatus(QCoreApplication::applicationDirPath());
    }
    if (isWindowFree(first))
        return runWindowFree(argc, argv, first);
    if (!isWindowMode(first)) {
        std::fprintf(stderr, "Quillpost: \"%s\" is not a mode.\n\n", argv[1]);
        std::fputs(HelpText, stderr);
        return qp::AppCore::CannotStart;
    }
#if QUILLPOST_WINDOW
    if (!displayAvailable()) {
        std::fputs("Quillpost: no display to open the window on; start it with /HEADLESS to serve "
                   "without a window (/CONFIGURE sets it up, --help lists the modes), or set DISPLAY.\n",
                   stderr);
        return qp::AppCore::CannotStart;
    }
    return qp::runWindowed(argc, argv, first);
#else
    // Built without Qt Widgets (QUILLPOST_GUI=OFF): the window-free modes only.
    std::fputs("Quillpost: this copy was built without the window; start it with /HEADLESS to serve "
               "(/CONFIGURE sets it up, --help lists the modes).\n",
               stderr);
    return qp::AppCore::CannotStart;
#endif
}
