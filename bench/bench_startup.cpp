// bench_startup: the windowed start at any log size. Builds two program
// directories beside copies of the built Quillpost and Quillpost.db: one with
// an empty "qpl.log", one with LINES lines (default 200,000) of the current
// month, as a busy list writes in a month. Starts the real program in each
// (offscreen, automation off, the update service a closed local port) and
// times the start until "Quillpost Started." is logged, the last start-up step
// before the window is shown; the program is then left a second to show and
// paint its window, stopped with SIGTERM, and its peak resident memory taken
// from the kernel (wait4). Two runs of each, the faster counts.
//
// Run (as root, beside a build of the Quillpost and quillpost_db targets):
//   build/bin/bench_startup [LINES]
//
// For looking into the start: QP_BENCH_PREPARE=<folder> only prepares the
// folder with the long log there (start its Quillpost under a profiler).
//
// Fails with one line on stderr and exit status 1 when the program cannot be
// copied, does not start or does not end.
#include "benchsupport.h"

#include "common/xmlstore.h"
#include "store/settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace qpbench;

void prepareDir(const QString &dir, const QByteArray &log, quint16 deadPort)
{
    prepareProgramDir(dir, log);
    const QString service = QStringLiteral("http://127.0.0.1:%1/").arg(deadPort);
    if (!qp::XmlStore::write(dir + QStringLiteral("/QPServices.cfg"), QStringLiteral("Services"),
                             {{QStringLiteral("UpdateService.Text"), service},
                              {QStringLiteral("ErrorService.Text"), service}}))
        throw BenchError(QStringLiteral("cannot write the services file in %1").arg(dir));
    qp::Settings s(dir);
    s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Start List"));
    s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann Author"));
    s.setText(QStringLiteral("smtpfromaddress.Text"), QStringLiteral("list@start.example.org"));
    s.setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
    s.setText(QStringLiteral("pop3portedit.Text"), QString::number(deadPort));
    s.setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
    s.setText(QStringLiteral("smtpportedit.Text"), QString::number(deadPort));
    s.setChecked(QStringLiteral("automatedmailcheck.Checked"), false);
    s.setChecked(QStringLiteral("runonstartup.Checked"), false);
    s.setChecked(QStringLiteral("configcompleted.Checked"), true);
    if (!s.save())
        throw BenchError(QStringLiteral("cannot write the settings in %1").arg(dir));
}

// The newest lines are on top of "qpl.log"; a line not yet rewritten there
// is in the journal. Reads only the start of the one and the small other.
bool startedLogged(const QString &dir)
{
    static const QByteArray started = "QP: Quillpost Started.";
    QFile log(dir + QStringLiteral("/qpl.log"));
    if (log.open(QIODevice::ReadOnly) && log.read(4096).contains(started))
        return true;
    QFile journal(dir + QStringLiteral("/qpl.log.journal"));
    return journal.open(QIODevice::ReadOnly) && journal.read(1 << 20).contains(started);
}

struct StartFigures {
    qint64 startMs = 0;
    double peakMiB = 0;
    double cpuMs = 0; // the whole run: start, a second shown, the stop
};

StartFigures startOnce(const QString &dir)
{
    const QByteArray program = QFile::encodeName(dir + QStringLiteral("/Quillpost"));
    const QByteArray workDir = QFile::encodeName(dir);
    const QByteArray xdg = QFile::encodeName(dir + QStringLiteral("/xdg"));
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid < 0)
        throw BenchError(QStringLiteral("cannot start %1").arg(QString::fromLocal8Bit(program)));
    if (pid == 0) {
        if (chdir(workDir.constData()) != 0)
            _exit(127);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv("XDG_CONFIG_HOME", xdg.constData(), 1);
        execl(program.constData(), program.constData(), static_cast<char *>(nullptr));
        _exit(127);
    }
    StartFigures figures;
    int status = 0;
    rusage usage{};
    bool ended = false;
    while (!startedLogged(dir)) {
        if (wait4(pid, &status, WNOHANG, &usage) == pid) {
            ended = true;
            break;
        }
        if (timer.elapsed() > 600000) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            throw BenchError(QStringLiteral("no \"Quillpost Started.\" within 10 minutes in %1").arg(dir));
        }
        QThread::msleep(5);
    }
    if (ended)
        throw BenchError(QStringLiteral("the program ended during start-up (status %1); see %2/qpl.log")
                             .arg(status)
                             .arg(dir));
    figures.startMs = timer.elapsed();
    // The window is shown and painted once the event loop runs.
    QThread::msleep(1000);
    kill(pid, SIGTERM);
    QElapsedTimer stopping;
    stopping.start();
    while (wait4(pid, &status, WNOHANG, &usage) != pid) {
        if (stopping.elapsed() > 60000) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            throw BenchError(QStringLiteral("the program did not end after SIGTERM in %1").arg(dir));
        }
        QThread::msleep(10);
    }
    figures.peakMiB = usage.ru_maxrss / 1024.0; // KiB on Linux
    figures.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    return figures;
}

int run(int argc, char **argv)
{
    int lines = 200000;
    if (argc > 1)
        lines = QString::fromLocal8Bit(argv[1]).toInt();
    if (lines <= 0)
        throw BenchError(QStringLiteral("LINES must be a positive number"));
    note(QStringLiteral("bench_startup: the windowed start (offscreen) with an empty qpl.log and with %1 "
                        "lines of this month")
             .arg(lines));
    const quint16 deadPort = closedLocalPort();
    QElapsedTimer timer;
    timer.start();
    const QByteArray bigLog = monthOfLog(lines);
    note(QStringLiteral("log of %1 lines (%2 MB) made in %3 ms")
             .arg(lines)
             .arg(bigLog.size() / 1e6, 0, 'f', 1)
             .arg(timer.elapsed()));

    if (const QString keep = qEnvironmentVariable("QP_BENCH_PREPARE"); !keep.isEmpty()) {
        QDir().mkpath(keep);
        prepareDir(keep, bigLog, deadPort);
        note(QStringLiteral("prepared %1").arg(keep));
        return 0;
    }

    StartFigures best[2];
    const char *const names[2] = {"empty log", "big log"};
    for (int round = 1; round <= 2; ++round) {
        for (int which = 0; which < 2; ++which) {
            QTemporaryDir dir;
            if (!dir.isValid())
                throw BenchError(QStringLiteral("cannot make a temporary folder"));
            prepareDir(dir.path(), which == 0 ? QByteArray() : bigLog, deadPort);
            const StartFigures f = startOnce(dir.path());
            report(QStringLiteral("round %1: %2: start to \"Quillpost Started.\"")
                       .arg(round)
                       .arg(QLatin1String(names[which])),
                   double(f.startMs), QStringLiteral("ms"));
            report(QStringLiteral("round %1: %2: peak RSS").arg(round).arg(QLatin1String(names[which])),
                   f.peakMiB, QStringLiteral("MiB"));
            report(QStringLiteral("round %1: %2: CPU time of the run")
                       .arg(round)
                       .arg(QLatin1String(names[which])),
                   f.cpuMs, QStringLiteral("ms"));
            if (round == 1 || f.startMs < best[which].startMs)
                best[which].startMs = f.startMs;
            if (round == 1 || f.peakMiB < best[which].peakMiB)
                best[which].peakMiB = f.peakMiB;
            if (round == 1 || f.cpuMs < best[which].cpuMs)
                best[which].cpuMs = f.cpuMs;
        }
    }
    report(QStringLiteral("empty log: start (best)"), double(best[0].startMs), QStringLiteral("ms"));
    report(QStringLiteral("big log: start (best)"), double(best[1].startMs), QStringLiteral("ms"));
    report(QStringLiteral("big log / empty log start time"),
           best[0].startMs > 0 ? double(best[1].startMs) / double(best[0].startMs) : 0.0, QStringLiteral("x"),
           2);
    // On a busy machine the wall times wander with the other load; the CPU
    // time the program spent is the steadier measure.
    report(QStringLiteral("big log / empty log CPU time (best of each)"),
           best[0].cpuMs > 0 ? best[1].cpuMs / best[0].cpuMs : 0.0, QStringLiteral("x"), 2);
    report(QStringLiteral("empty log: peak RSS"), best[0].peakMiB, QStringLiteral("MiB"));
    report(QStringLiteral("big log: peak RSS"), best[1].peakMiB, QStringLiteral("MiB"));
    report(QStringLiteral("peak RSS the big log adds"), best[1].peakMiB - best[0].peakMiB,
           QStringLiteral("MiB"));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_startup: %s\n", e.what());
        return 1;
    }
}
