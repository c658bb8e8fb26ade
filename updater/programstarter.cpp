// Starting programs with QProcess; see programstarter.h.
#include "updater/programstarter.h"

#include <QEventLoop>
#include <QProcess>

namespace qp
{

bool ProcessStarter::startDetached(const QString &program, const QStringList &arguments, const QString &dir)
{
    return QProcess::startDetached(program, arguments, dir);
}

bool ProcessStarter::runAndWait(const QString &program, const QString &dir)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProgram(program);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // QProcess emits no finished signal when the start fails, so without this the loop would never
    // end. A crash is still followed by finished.
    QObject::connect(&process, &QProcess::errorOccurred, &loop, [&loop](QProcess::ProcessError e) {
        if (e == QProcess::FailedToStart)
            loop.quit();
    });
    process.start();
    // The failure can be reported inside start() itself, and a quit() sent before exec() is lost,
    // so the state is checked before waiting.
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart)
        return false;
    // The window keeps repainting while the program runs.
    if (process.state() != QProcess::NotRunning)
        loop.exec();
    // A program that crashes or ends with a non-zero exit code still gives true.
    return process.error() != QProcess::FailedToStart;
}

} // namespace qp
