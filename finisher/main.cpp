// FHpud: finishes an update by replacing FHUpdater's own file from the archive
// it names and starting the main program again (see finisher.h). Command line:
// archive name, program name. Asks nothing and reports nothing. Where a
// display exists it shows its small "FHPud" window for the moment it runs;
// without one it runs without a window.
#include "finisher/finisher.h"

#include "common/privatefiles.h"
#include "common/textutil.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <QWindow>
#include <memory>

namespace
{

bool displayAvailable()
{
    // A screen someone can look at; an offscreen platform is none.
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

} // namespace

int main(int argc, char *argv[])
{
    qp::keepPrivate();
    const bool windowed = displayAvailable();
    std::unique_ptr<QCoreApplication> app;
    if (windowed)
        app = std::make_unique<QGuiApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication::setApplicationVersion(qp::programVersion());
    // The extraction runs on creation, before the window is shown.
    qp::Finisher finisher(QCoreApplication::applicationDirPath());
    const bool prepared = finisher.prepare(QCoreApplication::arguments().mid(1));
    if (!windowed) {
        if (prepared)
            finisher.startPrepared();
        return 0;
    }
    QWindow window;
    window.setTitle(QStringLiteral("FHPud"));
    window.resize(220, 40);
    window.show();
    // Once shown: start the program when that was prepared, then close.
    QTimer::singleShot(0, &window, [&] {
        if (prepared)
            finisher.startPrepared();
        window.close();
        QCoreApplication::quit();
    });
    return app->exec();
}
