// FHpud: finishes an update by replacing FHUpdater's own file from the archive
// it names and starting the main program again (see finisher.h). Command line:
// archive name, program name. Asks nothing and reports nothing.
#include "finisher/finisher.h"

#include "common/textutil.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(qp::programVersion());
    qp::Finisher finisher(QCoreApplication::applicationDirPath());
    if (finisher.prepare(QCoreApplication::arguments().mid(1)))
        finisher.startPrepared();
    return 0;
}
