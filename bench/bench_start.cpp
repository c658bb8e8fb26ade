// bench_start: what a start costs the window-free program at any log size.
// Times, with an empty "qpl.log" and with one of LINES lines (default
// 200,000) of the current month, in the same run:
//   - `Quillpost /CHECKNOW` with nothing to do (the list's mailbox empty),
//     from the program's start to its end;
//   - `Quillpost /HEADLESS` to the end of its first automated check (period
//     30 s, the shortest there is; the period is taken off the time shown),
//     then stopped with SIGTERM;
// and takes each run's peak resident memory and CPU time from the kernel
// (wait4). Three runs of each, taken in turn; the medians count.
//
// Each run gets a fresh program directory beside copies of the built
// Quillpost and Quillpost.db. With the private mail stack the check logs in
// to an empty mailbox of it; without one (no folder given and no
// QP_MAILSTACK_DIR) the POP3 port is a closed local port, so the check fails
// at once after the same start (/CHECKNOW's exit status 1, noted).
//
// Run (beside a build of the Quillpost and quillpost_db targets):
//   tests/mailstack/mailstack.sh start /tmp/qpbench
//   build/bin/bench_start [/tmp/qpbench] [LINES]
//
// For looking into the start: QP_BENCH_PREPARE=<folder> only prepares the
// folder with the long log there (run its Quillpost /CHECKNOW under a profiler).
//
// Fails with one line on stderr and exit status 1 when the program cannot be
// copied or started, or does not end (or check) within ten minutes.
#include "benchsupport.h"

#include "store/settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{

using namespace qpbench;

struct Mailbox {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    QString user;
    QString password;
    QString caFile;
};

// The automated check's period for /HEADLESS: the shortest the settings allow.
constexpr int HeadlessPeriodSeconds = 30;

enum class Mode { CheckNow, Headless };

void prepareDir(const QString &dir, const QByteArray &log, const Mailbox &box, Mode mode)
{
    prepareProgramDir(dir, log);
    qp::Settings s(dir);
    s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Start List"));
    s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann Author"));
    s.setText(QStringLiteral("smtpfromaddress.Text"), box.user);
    s.setText(QStringLiteral("POP3hostedit.Text"), box.host);
    s.setText(QStringLiteral("pop3portedit.Text"), QString::number(box.port));
    s.setChecked(QStringLiteral("popssl.Checked"), false);
    s.setText(QStringLiteral("pop3usernameedit.Text"), box.user);
    s.setText(QStringLiteral("pop3passwordedit.Text"), box.password);
    s.setText(QStringLiteral("smtphostedit.Text"), box.host);
    s.setText(QStringLiteral("smtpportedit.Text"), QString::number(box.port));
    s.setChecked(QStringLiteral("automatedmailcheck.Checked"), mode == Mode::Headless);
    s.setValue(QStringLiteral("Minutes.Value"), 0);
    s.setValue(QStringLiteral("Seconds.Value"), HeadlessPeriodSeconds);
    s.setChecked(QStringLiteral("runonstartup.Checked"), false);
    s.setChecked(QStringLiteral("configcompleted.Checked"), true);
    if (!s.save())
        throw BenchError(QStringLiteral("cannot write the settings in %1").arg(dir));
}

struct RunFigures {
    double wallMs = 0;
    double peakMiB = 0;
    double cpuMs = 0;
    int status = 0;
};

// The first automated check has ended: its line is at the top of "qpl.log",
// which every check rewrites when it ends (a check of an empty mailbox, or
// one that cannot connect).
bool firstCheckEnded(const QString &dir)
{
    QFile log(dir + QStringLiteral("/qpl.log"));
    if (!log.open(QIODevice::ReadOnly))
        return false;
    const QByteArray top = log.read(4096);
    return top.contains("POP: No messages on server") || top.contains("POP: ERROR");
}

RunFigures runOnce(const QString &dir, const Mailbox &box, Mode mode)
{
    const QByteArray program = QFile::encodeName(dir + QStringLiteral("/Quillpost"));
    const QByteArray workDir = QFile::encodeName(dir);
    const QByteArray xdg = QFile::encodeName(dir + QStringLiteral("/xdg"));
    const QByteArray runtime = QFile::encodeName(dir + QStringLiteral("/run"));
    const QByteArray ca = QFile::encodeName(box.caFile);
    const char *const argument = mode == Mode::CheckNow ? "/CHECKNOW" : "/HEADLESS";
    QDir().mkpath(dir + QStringLiteral("/run"));
    QFile::setPermissions(dir + QStringLiteral("/run"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid < 0)
        throw BenchError(QStringLiteral("cannot start %1").arg(QString::fromLocal8Bit(program)));
    if (pid == 0) {
        if (chdir(workDir.constData()) != 0)
            _exit(127);
        setenv("XDG_CONFIG_HOME", xdg.constData(), 1);
        setenv("XDG_RUNTIME_DIR", runtime.constData(), 1);
        if (!ca.isEmpty())
            setenv("QUILLPOST_CA_FILE", ca.constData(), 1);
        // The program's own messages would mix with the figures.
        if (std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(127);
        execl(program.constData(), program.constData(), argument, static_cast<char *>(nullptr));
        _exit(127);
    }
    RunFigures figures;
    int status = 0;
    rusage usage{};
    const auto giveUp = [&](const QString &what) {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        throw BenchError(
            QStringLiteral("%1 %2 within 10 minutes in %3").arg(QLatin1String(argument), what, dir));
    };
    if (mode == Mode::Headless) {
        while (!firstCheckEnded(dir)) {
            if (wait4(pid, &status, WNOHANG, &usage) == pid)
                throw BenchError(QStringLiteral("/HEADLESS ended before its first check (status %1) in %2")
                                     .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                                     .arg(dir));
            if (timer.elapsed() > 600000)
                giveUp(QStringLiteral("did not check"));
            QThread::usleep(2000);
        }
        // The period is waited out by a timer: no work of the program's.
        figures.wallMs = double(timer.nsecsElapsed()) / 1e6 - HeadlessPeriodSeconds * 1000.0;
        kill(pid, SIGTERM);
    }
    while (wait4(pid, &status, WNOHANG, &usage) != pid) {
        if (timer.elapsed() > 600000)
            giveUp(QStringLiteral("did not end"));
        QThread::usleep(500);
    }
    if (mode == Mode::CheckNow)
        figures.wallMs = double(timer.nsecsElapsed()) / 1e6;
    figures.peakMiB = usage.ru_maxrss / 1024.0; // KiB on Linux
    figures.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (figures.status == 127 || figures.status == 2)
        throw BenchError(QStringLiteral("%1 could not start in %2 (status %3); see its qpl.log")
                             .arg(QLatin1String(argument), dir)
                             .arg(figures.status));
    return figures;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0.0 : values.at(values.size() / 2);
}

int run(int argc, char **argv)
{
    const Arguments args = parseArguments(argc, argv, 200000);
    constexpr int Rounds = 3;
    Mailbox box;
    if (!args.stackDir.isEmpty()) {
        const Stack stack = Stack::load(args.stackDir);
        box.host = stack.host;
        box.port = stack.pop3Port;
        box.user = stack.address(QStringLiteral("bench-start"));
        box.password = stack.password;
        box.caFile = stack.caFile;
        note(QStringLiteral("bench_start: /CHECKNOW with an empty mailbox (%1 on the stack)").arg(box.user));
    } else {
        box.port = closedLocalPort();
        box.user = QStringLiteral("list@start.example.org");
        note(QStringLiteral("bench_start: no mail stack given: /CHECKNOW against a closed POP3 port (the "
                            "check fails at once, exit status 1)"));
    }
    QElapsedTimer timer;
    timer.start();
    const QByteArray bigLog = monthOfLog(args.size);
    note(QStringLiteral("log of %1 lines of this month (%2 MB) made in %3 ms")
             .arg(args.size)
             .arg(bigLog.size() / 1e6, 0, 'f', 1)
             .arg(timer.elapsed()));

    if (const QString keep = qEnvironmentVariable("QP_BENCH_PREPARE"); !keep.isEmpty()) {
        QDir().mkpath(keep);
        prepareDir(keep, bigLog, box, Mode::CheckNow);
        note(QStringLiteral("prepared %1").arg(keep));
        return 0;
    }

    const char *const names[2] = {"empty log", "big log"};
    struct Timed {
        Mode mode;
        QString what;
        QList<double> wall[2], peak[2], cpu[2];
    };
    Timed timed[2] = {{Mode::CheckNow, QStringLiteral("/CHECKNOW start to end"), {}, {}, {}},
                      {Mode::Headless,
                       QStringLiteral("/HEADLESS start to the end of its first check, less the %1 s period")
                           .arg(HeadlessPeriodSeconds),
                       {},
                       {},
                       {}}};
    for (int round = 1; round <= Rounds; ++round) {
        for (Timed &t : timed) {
            for (int which = 0; which < 2; ++which) {
                QTemporaryDir dir;
                if (!dir.isValid())
                    throw BenchError(QStringLiteral("cannot make a temporary folder"));
                prepareDir(dir.path(), which == 0 ? QByteArray() : bigLog, box, t.mode);
                const RunFigures f = runOnce(dir.path(), box, t.mode);
                const QString what =
                    QStringLiteral("round %1: %2").arg(round).arg(QLatin1String(names[which]));
                report(what + QStringLiteral(": %1 (exit status %2)").arg(t.what).arg(f.status), f.wallMs,
                       QStringLiteral("ms"));
                report(what + QStringLiteral(": peak RSS"), f.peakMiB, QStringLiteral("MiB"));
                report(what + QStringLiteral(": CPU time"), f.cpuMs, QStringLiteral("ms"));
                t.wall[which] << f.wallMs;
                t.peak[which] << f.peakMiB;
                t.cpu[which] << f.cpuMs;
            }
        }
    }
    const auto ratio = [](double big, double empty) { return empty > 0 ? big / empty : 0.0; };
    for (const Timed &t : timed) {
        const QString mode =
            t.mode == Mode::CheckNow ? QStringLiteral("/CHECKNOW") : QStringLiteral("/HEADLESS");
        for (int which = 0; which < 2; ++which) {
            const QString name = QLatin1String(names[which]);
            report(QStringLiteral("%1: %2 (median)").arg(name, t.what), median(t.wall[which]),
                   QStringLiteral("ms"));
            report(QStringLiteral("%1: %2 CPU time (median)").arg(name, mode), median(t.cpu[which]),
                   QStringLiteral("ms"));
            report(QStringLiteral("%1: %2 peak RSS (median)").arg(name, mode), median(t.peak[which]),
                   QStringLiteral("MiB"));
        }
        report(QStringLiteral("big log / empty log %1 time").arg(mode),
               ratio(median(t.wall[1]), median(t.wall[0])), QStringLiteral("x"), 2);
        // On a busy machine the wall times wander with the other load; the
        // CPU time the program spent is the steadier measure.
        report(QStringLiteral("big log / empty log %1 CPU time").arg(mode),
               ratio(median(t.cpu[1]), median(t.cpu[0])), QStringLiteral("x"), 2);
        report(QStringLiteral("peak RSS the big log adds to %1").arg(mode),
               median(t.peak[1]) - median(t.peak[0]), QStringLiteral("MiB"));
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_start: %s\n", e.what());
        return 1;
    }
}
