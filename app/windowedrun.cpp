// The windowed program: splash window, the one start-up sequence shown in
// it, the main window in the tray or on screen until File > Exit, the tray's
// Exit, SIGTERM or SIGINT; see windowedrun.h. Failures before the window
// shows are error boxes (or the splash window's red database text) and exit
// status 2; afterwards the application's failure handler reports them.
#include "app/windowedrun.h"

#include "app/exceptionunit.h"
#include "app/splash.h"
#include "app/upcheck.h"
#include "common/textutil.h"
#include "core/appcore.h"
#include "core/singleinstance.h"
#include "core/statsquery.h"
#include "core/stopsignals.h"
#include "editors/editorsupport.h"
#include "engine/mailcheck.h"
#include "engine/mailengine.h"
#include "scheduler/scheduler.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/settings.h"
#include "widgetbase/dialogs.h"
#include "window/configcall.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <memory>

namespace
{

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

// The windowed start-up's part in the one start-up sequence: each step in the
// splash window, the log examination's progress there too, the automation
// shown before the update check, the update check itself when a connection
// is present, and the database failure's red text.
class WindowStartupSteps : public qp::StartupSteps
{
public:
    WindowStartupSteps(qp::AppCore &core, qp::TForm1 &form, qp::Splash &splash, const QString &dir,
                       const QString &programPath)
        : m_core(core), m_form(form), m_splash(splash), m_dir(dir), m_programPath(programPath)
    {
    }
    void step(const QString &text) override { m_splash.step(text); }
    void logReady() override { m_splash.followExamination(nullptr); }
    bool automationBeforeDatabase() const override { return true; }
    void updateCheck() override
    {
        m_form.setTerminateRequested(false);
        if (!m_core.mailCheck().connectionTest())
            return;
        qp::Splash *s = &m_splash;
        qp::TForm1 *form = &m_form;
        const qp::UpdateCheckResult update = qp::runStartupUpdateCheck(
            m_dir, m_programPath, [s](const QString &text) { s->step(text); },
            [form](const QString &text) { form->setStatusText(text); }, &m_core.log(), &m_splash);
        m_form.setTerminateRequested(update.terminate);
    }
    bool endRequested() const override { return m_form.terminateRequested(); }
    void databaseFailed() override
    {
        m_databaseFailed = true;
        holdDatabaseError(m_splash);
    }
    bool databaseFailedShown() const { return m_databaseFailed; }
    // The second line and bar, as the log's examination shows its progress.
    void statsRebuildProgress(qint64 done, qint64 total) override
    {
        if (done == 0) {
            m_splash.showSecondProgress(100);
            m_splash.setSecondStatus(QStringLiteral("Rebuilding the statistics from the log"));
        }
        if (done >= total) {
            m_splash.hideSecondProgress();
            return;
        }
        m_splash.setSecondProgress(100, int(done * 100 / total));
    }

private:
    qp::AppCore &m_core;
    qp::TForm1 &m_form;
    qp::Splash &m_splash;
    QString m_dir;
    QString m_programPath;
    bool m_databaseFailed = false;
};

} // namespace

namespace qp
{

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
    const qp::Result<qp::SingleInstance::Claim> claim = instance.claim();
    if (!claim) {
        qp::Dialogs::instance().error(nullptr, claim.error());
        return qp::AppCore::CannotStart;
    }
    if (*claim == qp::SingleInstance::Claim::Running) {
        instance.askToRaise();
        return 0;
    }

    ProgramEditorShell editorShell(app);
    EditorShellScope editorShellScope(&editorShell);
    const bool silent = first == QLatin1String("SILENT");
    auto splash = std::make_unique<qp::Splash>();
    qp::TForm1 form(dir);
    qp::AppCore core(dir, &form);
    // Before start-up: the log's lines, the examination in the splash window,
    // the connection test's label.
    form.listen(core);
    splash->followExamination(&core.log().events());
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
        if (sinceStop.elapsed() > qp::StopGraceMs) {
            core.shutdown();
            QCoreApplication::quit();
        }
    });
    const auto notifier = qp::watchStopSignals([&] {
        if (core.stopRequested())
            return;
        core.requestStop();
        sinceStop.start();
        stopPoll.start(qp::StopPollMs);
    });

    // 2-3: version, splash, first step.
    splash->setVersion(qp::fileVersionText(programPath).isEmpty() ? qp::programVersion()
                                                                  : qp::fileVersionText(programPath));
    if (!silent)
        splash->show();
    splash->step(QStringLiteral("Initializing..."));
    // 4: protocol traces.
    core.applyDebugSwitch(first);
    // 6-16: the log, settings and ignore list, the automation, the update
    // check, the database: the one start-up sequence, shown in the splash.
    WindowStartupSteps steps(core, form, *splash, dir, programPath);
    const qp::Result<qp::AppCore::Status> startup = core.startup(steps);
    if (!startup) {
        if (steps.databaseFailedShown())
            return qp::AppCore::CannotStart;
        splash.reset();
        qp::Dialogs::instance().error(nullptr, startup.error());
        return qp::AppCore::CannotStart;
    }
    if (*startup == qp::AppCore::EndedForUpdate)
        return 0;
    qp::Scheduler &scheduler = *core.scheduler();
    app.setScheduler(&scheduler);
    instance.setStatsHandler(
        [&core](const QByteArray &request) { return qp::answerStatsRequest(core.dm().database(), request); });
    instance.setStatusHandler([&core] { return core.statusReport(); });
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
        if (const QString problem = instance.listenProblem(); !problem.isEmpty())
            core.log().log(QStringLiteral("QP"), QStringLiteral("ERROR: ") + problem);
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

} // namespace qp
