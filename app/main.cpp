// Quillpost's program entry. The arguments are read before any window system
// is touched, so every mode but the window works on a machine without a
// display. Windowed by default: the splash window, the start-up order, the
// main window in the tray or on screen, until File > Exit, the tray's Exit,
// SIGTERM or SIGINT. The window-free switches run the same start-up without a
// window (HelpText below lists every mode).
//
// Exit status: 0 done, 1 the POP3 exchange or a send failed (or SIGTERM/SIGINT
// ended /CHECKNOW or /BROADCASTDUE), 2 could not start (configuration,
// database, another copy running in a window-free mode, no display for the
// window). A second windowed copy from the same directory brings the first to
// the front and ends with 0, showing nothing.
#include "app/appcore.h"
#include "app/exceptionunit.h"
#include "app/singleinstance.h"
#include "app/splash.h"
#include "app/statsquery.h"
#include "app/terminalconfig.h"
#include "app/upcheck.h"
#include "common/textutil.h"
#include "editors/editorsupport.h"
#include "engine/mailcheck.h"
#include "engine/mailengine.h"
#include "scheduler/scheduler.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/settings.h"
#include "window/configcall.h"
#include "window/dialogs.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// Every log line also goes to standard error in the window-free modes.
struct StderrSink : qp::LogSink {
    void setStatusText(const QString &text) override
    {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }
};

// The record editors' file and table failures go to the program's error
// handler, with the automation the application pauses.
class ProgramEditorShell : public qp::EditorShell
{
public:
    explicit ProgramEditorShell(qp::QuillpostApplication &app) : m_app(app) {}
    void reportError(QWidget *parent, const QString &text) override
    {
        qp::reportError(text, m_app.scheduler(), parent);
    }

private:
    qp::QuillpostApplication &m_app;
};

// Installs the shell for the lifetime of the windowed run.
struct EditorShellScope {
    explicit EditorShellScope(qp::EditorShell *shell) { qp::EditorShell::setInstance(shell); }
    ~EditorShellScope() { qp::EditorShell::setInstance(nullptr); }
};

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

// SIGTERM and SIGINT reach the event loop through a socket pair.
std::unique_ptr<QSocketNotifier> watchSignals(std::function<void()> onStop)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return nullptr;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    auto notifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [onStop] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &c, 1);
        onStop();
    });
    return notifier;
}

// /HEADLESS with the automation off would otherwise sit there silently.
const char *const HeadlessNoCheckWarning =
    "WARNING: Automated Mail Check is off: no mail will be checked (scheduled broadcasts still run). "
    "Switch it on with /CONFIGURE or in the configuration wizard.";

bool isWindowFree(const QString &first)
{
    return first == QLatin1String("/HEADLESS") || first == QLatin1String("/CHECKNOW") ||
           first == QLatin1String("/BROADCASTDUE");
}

// How long the work in progress may take to unwind after SIGTERM or SIGINT
// before the program ends anyway (the abort and the cut connections normally
// end it within moments).
constexpr int StopGraceMs = 5000;
constexpr int StopPollMs = 20;

int runWindowFree(int argc, char *argv[], const QString &first)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillpost"));
    const QString dir = QCoreApplication::applicationDirPath();
    // Before anything else: the one copy per program directory.
    qp::SingleInstance instance(QCoreApplication::applicationFilePath());
    QString lockError;
    switch (instance.claim(&lockError)) {
    case qp::SingleInstance::Claim::First:
        break;
    case qp::SingleInstance::Claim::Running:
        std::fprintf(stderr, "Quillpost is already running from %s.\n", dir.toLocal8Bit().constData());
        return qp::AppCore::CannotStart;
    case qp::SingleInstance::Claim::Failed:
        std::fprintf(stderr, "%s\n", lockError.toLocal8Bit().constData());
        return qp::AppCore::CannotStart;
    }

    StderrSink sink;
    qp::AppCore core(dir, &sink, nullptr);
    core.setStaleLockFound(instance.staleLockFound());
    core.applyDebugSwitch(first);
    QString error;
    if (core.startup(&error) != qp::AppCore::Ok) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return qp::AppCore::CannotStart;
    }
    if (!core.configurationComplete()) {
        std::fprintf(stderr,
                     "The configuration of Quillpost has not been completed in %s: run "
                     "Quillpost /CONFIGURE (questions in a terminal, or key=value lines on standard "
                     "input; see --help) or the configuration wizard.\n",
                     dir.toLocal8Bit().constData());
        return qp::AppCore::CannotStart;
    }

    if (first == QLatin1String("/CHECKNOW") || first == QLatin1String("/BROADCASTDUE")) {
        // A signal aborts the run; its waits see the cut connection at once.
        const auto notifier = watchSignals([&core] { core.requestStop(); });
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
        if (!core.busy() || sinceStop.elapsed() > StopGraceMs)
            app.quit();
    });
    const auto notifier = watchSignals([&] {
        if (core.stopRequested())
            return;
        core.requestStop();
        sinceStop.start();
        stopPoll.start(StopPollMs);
    });
    instance.setStatsHandler(
        [&core](const QByteArray &request) { return qp::answerStatsRequest(core.dm().database(), request); });
    instance.setRaiseHandler([&core] {
        core.log().log(QStringLiteral("QP"),
                       QStringLiteral("Another copy was started; this one keeps running."));
    });
    core.startAutomation();
    if (!core.settings().checked(qp::setting::AutomatedMailCheck))
        core.log().log(QStringLiteral("QP"), QString::fromLatin1(HeadlessNoCheckWarning));
    app.exec();
    core.shutdown();
    // A log entry that never reached the disk makes the run a failure.
    return core.log().entriesNotWritten() > 0 ? qp::AppCore::RunFailed : qp::AppCore::Ok;
}

// Every dialog, message box and menu closes as Cancel, without the checks its
// own close or Cancel button would make: the program is ending. True when
// nothing was open.
bool closeOpenDialogs()
{
    bool none = true;
    for (int i = 0; i < 16 && QApplication::activePopupWidget(); ++i) {
        QApplication::activePopupWidget()->close();
        none = false;
    }
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *w : windows) {
        auto *dialog = qobject_cast<QDialog *>(w);
        if (dialog && dialog->isVisible()) {
            dialog->QDialog::done(QDialog::Rejected);
            none = false;
        }
    }
    return none;
}

// The database failure path: the red text stays 7.5 seconds (100 pauses of
// 75 ms, the windows repainted after each), then the program ends.
void holdDatabaseError(qp::Splash &splash)
{
    splash.showDatabaseError();
    for (int i = 0; i < 100; ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(75);
    }
}

int runWindowed(int argc, char *argv[], const QString &first)
{
    qp::QuillpostApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillpost"));
    // No display name: Qt would append it to every window's title, and the
    // small dialogs' titles would no longer fit.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const QString dir = QCoreApplication::applicationDirPath();
    const QString programPath = QCoreApplication::applicationFilePath();

    // Before any window: a copy from the same directory raises the first and ends.
    qp::SingleInstance instance(programPath);
    QString lockError;
    switch (instance.claim(&lockError)) {
    case qp::SingleInstance::Claim::First:
        break;
    case qp::SingleInstance::Claim::Running:
        instance.askToRaise();
        return 0;
    case qp::SingleInstance::Claim::Failed:
        qp::Dialogs::instance().error(nullptr, lockError);
        return qp::AppCore::CannotStart;
    }

    ProgramEditorShell editorShell(app);
    EditorShellScope editorShellScope(&editorShell);
    const bool silent = first == QLatin1String("SILENT");
    auto splash = std::make_unique<qp::Splash>();
    qp::TForm1 form(dir);
    form.setSplashSink(splash.get());
    qp::AppCore core(dir, &form, &form, &form);
    core.setProgramPath(programPath);
    core.setStaleLockFound(instance.staleLockFound());

    // SIGTERM and SIGINT: the work in progress is aborted, every open dialog
    // closes as Cancel, then the window closes as File > Exit does (once the
    // work has unwound). Past the grace time the program ends anyway.
    bool running = false;
    bool closeAsked = false;
    QTimer stopPoll;
    QElapsedTimer sinceStop;
    QObject::connect(&stopPoll, &QTimer::timeout, &app, [&] {
        const bool nothingOpen = closeOpenDialogs();
        if (!running)
            return; // start-up looks at the stop request itself
        if (nothingOpen && !closeAsked) {
            closeAsked = true;
            form.close();
        }
        if (sinceStop.elapsed() > StopGraceMs) {
            core.shutdown();
            QCoreApplication::quit();
        }
    });
    const auto notifier = watchSignals([&] {
        if (core.stopRequested())
            return;
        core.requestStop();
        sinceStop.start();
        stopPoll.start(StopPollMs);
    });

    // 2-3: version, splash, first step.
    splash->setVersion(qp::fileVersionText(programPath).isEmpty() ? qp::programVersion()
                                                                  : qp::fileVersionText(programPath));
    if (!silent)
        splash->show();
    splash->step(QStringLiteral("Initializing..."));
    // 4: protocol traces.
    core.applyDebugSwitch(first);
    // 6-7: the activity log.
    splash->step(QStringLiteral("Examining Log"));
    QString error;
    if (core.startLog(&error) != qp::AppCore::Ok) {
        splash.reset();
        qp::Dialogs::instance().error(nullptr, error);
        return qp::AppCore::CannotStart;
    }
    form.setSplashSink(nullptr);
    // 8-11: settings and ignore list.
    splash->step(QStringLiteral("Initializing..."));
    core.loadSettings();
    // 10: automation as the settings say (the timer does nothing until the
    // database is open).
    core.applyAutomation();
    // 12-13: the update check, when a connection is present.
    splash->step(QStringLiteral("Checking for updates..."));
    form.setTerminateRequested(false);
    if (core.mailCheck().connectionTest()) {
        qp::Splash *s = splash.get();
        const qp::UpdateCheckResult update = qp::runStartupUpdateCheck(
            dir, programPath, [s](const QString &text) { s->step(text); },
            [&form](const QString &text) { form.setStatusText(text); }, &core.log(), splash.get());
        form.setTerminateRequested(update.terminate);
    }
    // 14-15.
    splash->step(QStringLiteral("Final Initialization..."));
    if (form.terminateRequested())
        return 0;
    // 16: the database ("ERROR: Opening databases." is logged by the core).
    if (core.openDatabase(&error) != qp::AppCore::Ok) {
        holdDatabaseError(*splash);
        return qp::AppCore::CannotStart;
    }
    qp::Scheduler &scheduler = *core.scheduler();
    app.setScheduler(&scheduler);
    instance.setStatsHandler(
        [&core](const QByteArray &request) { return qp::answerStatsRequest(core.dm().database(), request); });
    form.attach(core);
    // 17.
    if (!silent)
        splash->hide();
    // 18: first run, or a stored password that could not be decrypted (the
    // wizard asks for it again).
    if (!core.configurationComplete() || !core.settings().undecryptable().isEmpty()) {
        scheduler.offautomation();
        qp::runConfigurationWizard(core.settings(), &form);
        if (core.stopRequested()) {
            core.shutdown();
            return 0;
        }
        if (!core.configurationComplete())
            return qp::AppCore::CannotStart;
        scheduler.onautomation();
    }
    bool started = app.runGuarded([&] {
        scheduler.applyAutomationState();
        // 19-23.
        scheduler.checkquilldrop(false);
        form.setCaptionAfterStartup();
        core.checkrunonstartup();
        core.log().log(QStringLiteral("QP"), QStringLiteral("Quillpost Started."));
        form.showCurrentSubscribed();
    });
    (void)started; // a failure was reported; the program goes on
    // 24-25.
    splash.reset();
    if (silent)
        form.goToTray();
    else
        form.show();

    instance.setRaiseHandler([&form] {
        form.showNormal();
        form.raise();
        form.activateWindow();
    });
    form.setOnClosed([] { QCoreApplication::quit(); });
    if (core.stopRequested()) {
        core.shutdown();
        return 0;
    }
    running = true;
    return app.exec();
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
    "                  checks (when switched on) and scheduled broadcasts\n"
    "  /CHECKNOW       one mail check (download and answers), then exit\n"
    "  /BROADCASTDUE   every broadcast whose time has come, then exit\n"
    "  /CONFIGURE      the configuration in the terminal; with standard input not a\n"
    "                  terminal, key=value lines with the QP.CFG key names\n"
    "  /STATS [CSV] [days]  print the daily figures of the last days (30 unless\n"
    "                  given) as aligned text, or as CSV; only reads, and works\n"
    "                  beside a running copy (which is asked for them)\n"
    "  /VERSION, --version         print the version\n"
    "  /HELP, --help, -h, /?       print this text\n"
    "\n"
    "Without a window every log line also goes to standard error.\n"
    "Exit status: 0 done, 1 the POP3 exchange or a send failed, 2 could not start.\n"
    "QUILLPOST_CA_FILE names a PEM file of certificate authorities to trust beside the\n"
    "system's (for a mail server with a private certificate).\n";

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

} // namespace

int main(int argc, char *argv[])
{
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
    if (isWindowFree(first))
        return runWindowFree(argc, argv, first);
    if (!displayAvailable()) {
        std::fputs("Quillpost: no display to open the window on; start it with /HEADLESS to serve "
                   "without a window (/CONFIGURE sets it up, --help lists the modes), or set DISPLAY.\n",
                   stderr);
        return qp::AppCore::CannotStart;
    }
    return runWindowed(argc, argv, first);
}
