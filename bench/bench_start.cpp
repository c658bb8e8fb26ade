// bench_start: what a start costs the window-free program at any log size.
// Times `Quillpost /CHECKNOW` with nothing to do (the list's mailbox empty),
// from the program's start to its end, with an empty "qpl.log" and with one
// of LINES lines (default 200,000) of the current month, and takes each run's
// peak resident memory and CPU time from the kernel (wait4). Three runs of
// each, taken in turn; the medians count.
//
// Each run gets a fresh program directory beside copies of the built
// Quillpost and Quillpost.db, automation off. With the private mail stack the
// check logs in to an empty mailbox of it; without one (no folder given and
// no QP_MAILSTACK_DIR) the POP3 port is a closed local port, so the check
// fails at once after the same start (exit status 1, noted).
//
// Run (beside a build of the Quillpost and quillpost_db targets):
//   tests/mailstack/mailstack.sh start /tmp/qpbench
//   build/bin/bench_start [/tmp/qpbench] [LINES]
//
// For looking into the start: QP_BENCH_PREPARE=<folder> only prepares the
// folder with the long log there (run its Quillpost /CHECKNOW under a profiler).
//
// Fails with one line on stderr and exit status 1 when the program cannot be
// copied or started, or does not end within ten minutes.
#include "benchsupport.h"

#include "common/datetimetext.h"
#include "store/settings.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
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

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// LINES log lines of this month, newest first, in the shapes a check writes.
QByteArray monthOfLog(int lines)
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime monthStart(QDate(now.date().year(), now.date().month(), 1), QTime(0, 0));
    const qint64 span = std::max<qint64>(monthStart.secsTo(now) - 60, 0);
    const double step = lines > 0 ? double(span) / lines : 0.0;
    QByteArray out;
    out.reserve(qsizetype(lines) * 64);
    for (int i = 0; i < lines; ++i) {
        const QString when = qp::dateTimeText(now.addSecs(-60 - qint64(i * step)));
        QString entry;
        switch (i % 4) {
        case 0:
            entry = QStringLiteral("SMTP: Message Sent");
            break;
        case 1:
            entry = QStringLiteral("SMTP: Sending: Re: Help To: member%1@big.example.org").arg(i % 100000);
            break;
        case 2:
            entry = QStringLiteral("QP: Processing message from member%1@big.example.org").arg(i % 100000);
            break;
        default:
            entry = QStringLiteral("POP: Retrieving messsage %1 of 100").arg(i % 100 + 1);
            break;
        }
        out += (when + QLatin1Char('|') + entry).toLocal8Bit() + "\r\n";
    }
    return out;
}

struct Mailbox {
    QString host = QStringLiteral("127.0.0.1");
    quint16 port = 0;
    QString user;
    QString password;
    QString caFile;
};

void prepareDir(const QString &dir, const QByteArray &log, const Mailbox &box)
{
    const QString bin = QCoreApplication::applicationDirPath();
    for (const char *name : {"Quillpost", "Quillpost.db"}) {
        const QString target = dir + QLatin1Char('/') + QLatin1String(name);
        if (!QFile::copy(bin + QLatin1Char('/') + QLatin1String(name), target))
            throw BenchError(
                QStringLiteral("cannot copy %1 from %2 (build the Quillpost and quillpost_db targets)")
                    .arg(QLatin1String(name), bin));
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QFile f(dir + QStringLiteral("/qpl.log"));
    if (!f.open(QIODevice::WriteOnly) || f.write(log) != log.size())
        throw BenchError(QStringLiteral("cannot write %1").arg(f.fileName()));
    f.close();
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
    s.setChecked(QStringLiteral("automatedmailcheck.Checked"), false);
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

RunFigures runOnce(const QString &dir, const Mailbox &box)
{
    const QByteArray program = QFile::encodeName(dir + QStringLiteral("/Quillpost"));
    const QByteArray workDir = QFile::encodeName(dir);
    const QByteArray xdg = QFile::encodeName(dir + QStringLiteral("/xdg"));
    const QByteArray ca = QFile::encodeName(box.caFile);
    QElapsedTimer timer;
    timer.start();
    const pid_t pid = fork();
    if (pid < 0)
        throw BenchError(QStringLiteral("cannot start %1").arg(QString::fromLocal8Bit(program)));
    if (pid == 0) {
        if (chdir(workDir.constData()) != 0)
            _exit(127);
        setenv("XDG_CONFIG_HOME", xdg.constData(), 1);
        if (!ca.isEmpty())
            setenv("QUILLPOST_CA_FILE", ca.constData(), 1);
        // The program's own messages would mix with the figures.
        if (std::freopen("/dev/null", "w", stderr) == nullptr)
            _exit(127);
        execl(program.constData(), program.constData(), "/CHECKNOW", static_cast<char *>(nullptr));
        _exit(127);
    }
    RunFigures figures;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, WNOHANG, &usage) != pid) {
        if (timer.elapsed() > 600000) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            throw BenchError(QStringLiteral("/CHECKNOW did not end within 10 minutes in %1").arg(dir));
        }
        QThread::usleep(500);
    }
    figures.wallMs = double(timer.nsecsElapsed()) / 1e6;
    figures.peakMiB = usage.ru_maxrss / 1024.0; // KiB on Linux
    figures.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                    (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    figures.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (figures.status == 127 || figures.status == 2)
        throw BenchError(QStringLiteral("/CHECKNOW could not start in %1 (status %2); see its qpl.log")
                             .arg(dir)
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
        box.port = closedPort();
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
        prepareDir(keep, bigLog, box);
        note(QStringLiteral("prepared %1").arg(keep));
        return 0;
    }

    const char *const names[2] = {"empty log", "big log"};
    QList<double> wall[2], peak[2], cpu[2];
    for (int round = 1; round <= Rounds; ++round) {
        for (int which = 0; which < 2; ++which) {
            QTemporaryDir dir;
            if (!dir.isValid())
                throw BenchError(QStringLiteral("cannot make a temporary folder"));
            prepareDir(dir.path(), which == 0 ? QByteArray() : bigLog, box);
            const RunFigures f = runOnce(dir.path(), box);
            const QString what = QStringLiteral("round %1: %2").arg(round).arg(QLatin1String(names[which]));
            report(what + QStringLiteral(": /CHECKNOW start to end (exit status %1)").arg(f.status), f.wallMs,
                   QStringLiteral("ms"));
            report(what + QStringLiteral(": peak RSS"), f.peakMiB, QStringLiteral("MiB"));
            report(what + QStringLiteral(": CPU time"), f.cpuMs, QStringLiteral("ms"));
            wall[which] << f.wallMs;
            peak[which] << f.peakMiB;
            cpu[which] << f.cpuMs;
        }
    }
    for (int which = 0; which < 2; ++which) {
        report(QStringLiteral("%1: /CHECKNOW (median)").arg(QLatin1String(names[which])), median(wall[which]),
               QStringLiteral("ms"));
        report(QStringLiteral("%1: CPU time (median)").arg(QLatin1String(names[which])), median(cpu[which]),
               QStringLiteral("ms"));
        report(QStringLiteral("%1: peak RSS (median)").arg(QLatin1String(names[which])), median(peak[which]),
               QStringLiteral("MiB"));
    }
    const auto ratio = [](double big, double empty) { return empty > 0 ? big / empty : 0.0; };
    report(QStringLiteral("big log / empty log /CHECKNOW time"), ratio(median(wall[1]), median(wall[0])),
           QStringLiteral("x"), 2);
    // On a busy machine the wall times wander with the other load; the CPU
    // time the program spent is the steadier measure.
    report(QStringLiteral("big log / empty log CPU time"), ratio(median(cpu[1]), median(cpu[0])),
           QStringLiteral("x"), 2);
    report(QStringLiteral("peak RSS the big log adds"), median(peak[1]) - median(peak[0]),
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
        std::fprintf(stderr, "bench_start: %s\n", e.what());
        return 1;
    }
}
