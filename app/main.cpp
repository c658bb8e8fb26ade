// Quillpost's program entry. Until the main window lands this is the
// window-free program: it runs the start-up order, then serves the list
// headless (automated checks) until SIGTERM or SIGINT, or runs one job and
// exits.
//
//   Quillpost [SILENT|/DEBUG|/POPDEBUG|/SMTPDEBUG|/HEADLESS]  serve until stopped
//   Quillpost /CHECKNOW       one mail check, then exit
//   Quillpost /BROADCASTDUE   every broadcast whose time has come, then exit
//   Quillpost /VERSION        print the version
//
// Exit status: 0 done, 1 the POP3 exchange or a send failed, 2 could not start
// (configuration, database, another copy running).
#include "app/appcore.h"
#include "app/singleinstance.h"
#include "common/textutil.h"
#include "engine/mailcheck.h"
#include "engine/mailengine.h"
#include "store/activitylog.h"
#include "store/settings.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Every log line also goes to standard error in the window-free modes.
struct StderrSink : qp::LogSink {
    void setStatusText(const QString &text) override
    {
        std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        std::fflush(stderr);
    }
};

int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &c, 1);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Quillpost"));
    const QString first = argc > 1 ? QString::fromLocal8Bit(argv[1]).toUpper() : QString();

    if (first == QLatin1String("/VERSION")) {
        std::printf("Quillpost %s\n", qp::programVersion().toLatin1().constData());
        return 0;
    }

    const QString dir = QCoreApplication::applicationDirPath();
    qp::SingleInstance instance(QCoreApplication::applicationFilePath());
    if (!instance.claim()) {
        std::fprintf(stderr, "Quillpost is already running from %s.\n", dir.toLocal8Bit().constData());
        return qp::AppCore::CannotStart;
    }

    StderrSink sink;
    qp::AppCore core(dir, &sink, nullptr);
    core.applyDebugSwitch(first);
    QString error;
    if (core.startup(&error) != qp::AppCore::Ok) {
        std::fprintf(stderr, "%s\n", error.toLocal8Bit().constData());
        return qp::AppCore::CannotStart;
    }
    if (!core.configurationComplete()) {
        std::fprintf(stderr, "The configuration of Quillpost has not been completed: "
                             "run the configuration wizard, or complete QP.CFG in %s.\n",
                     dir.toLocal8Bit().constData());
        return qp::AppCore::CannotStart;
    }

    if (first == QLatin1String("/CHECKNOW"))
        return core.checkNow();
    if (first == QLatin1String("/BROADCASTDUE"))
        return core.broadcastDue();

    // Serve until stopped: automated checks at the configured period.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
        char c;
        [[maybe_unused]] ssize_t n = ::read(signalPipe[0], &c, 1);
        core.shutdown();
        app.quit();
    });
    instance.setRaiseHandler([&core] {
        core.log().log(QStringLiteral("QP"), QStringLiteral("Another copy was started; this one keeps running."));
    });
    core.startAutomation();
    return app.exec();
}
