// FHUpdater: applies a patch or fetches a new full version for the main
// program, which starts it with 3 or 4 arguments (see updatercore.h) and ends.
// Its directory is the program directory and its working directory.
#include "common/privatefiles.h"
#include "updater/updatercore.h"
#include "updater/updaterwindow.h"

#include <QApplication>
#include <QFileInfo>

int main(int argc, char *argv[])
{
    qp::keepPrivate();
    QApplication app(argc, argv);
    qp::UpdaterCore::Options options;
    options.programDir = QCoreApplication::applicationDirPath();
    options.ownName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    qp::ProcessStarter starter;
    qp::UpdaterCore core(options, QCoreApplication::arguments().mid(1), &starter);
    qp::UpdaterWindow window(&core);
    window.show();
    return app.exec();
}
