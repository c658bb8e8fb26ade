// bench_windowcheck: what the window adds to a mail check on a big list. The
// same check of N "Help" requests (default 100) runs headless and then in the
// main window (offscreen, the Users page shown), each on its own copy of a
// database holding M members (default 100,000) and U unknown e-mails
// (default 20,000), through the real Dovecot and Postfix. The window keeps
// its grids up to date while the check runs, so the ratio is the price of
// live grids; the time one whole read of every grid takes is printed too.
//
// Run (as root, beside a build of the quillpost_db target):
//   tests/mailstack/mailstack.sh start /tmp/qpbench
//   build/bin/bench_windowcheck /tmp/qpbench 100 [MEMBERS] [UNKNOWN]
//   tests/mailstack/mailstack.sh stop /tmp/qpbench
//
// For looking into the window's share: QP_BENCH_HIDDEN=1 keeps the window
// hidden, QP_BENCH_PAGE=<page key> shows another page, QP_BENCH_ONLY=window
// skips the headless runs.
//
// Fails with one line on stderr and exit status 1 when the stack is missing
// or a run does not answer every message.
#include "benchsupport.h"

#include "core/appcore.h"
#include "engine/mailcheck.h"
#include "store/activitylog.h"
#include "window/gridmodel.h"
#include "window/mainwindow.h"

#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/resource.h>

namespace
{

using namespace qpbench;

// CPU time (user and system) this process used so far, in ms.
double cpuMs()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000.0 +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000.0;
}

QList<QByteArray> helpRequests(const Stack &stack, const QString &tag, const QString &list, int n)
{
    const QByteArray date = QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8();
    QList<QByteArray> out;
    for (int i = 1; i <= n; ++i) {
        const QByteArray from =
            stack.address(QStringLiteral("winasker%1-%2").arg(tag).arg(i, 5, 10, QLatin1Char('0'))).toUtf8();
        out << "Return-Path: <" + from + ">\r\nFrom: Asker <" + from + ">\r\nTo: " + list.toUtf8() +
                   "\r\nSubject: Help\r\nDate: " + date + "\r\nMessage-ID: <winhelp-" +
                   QByteArray::number(i) + "." + tag.toUtf8() +
                   "@bench.test.example>\r\nMIME-Version: 1.0\r\n"
                   "Content-Type: text/plain; charset=us-ascii\r\n\r\nWhat can this list do?\r\n";
    }
    return out;
}

// The big list, written straight into the database in one transaction.
void fill(const QString &dbFile, int members, int unknown)
{
    const QString name = QStringLiteral("bench_windowcheck_fill");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbFile);
        if (!db.open())
            throw BenchError(QStringLiteral("cannot open %1").arg(dbFile));
        db.transaction();
        QSqlQuery u(db);
        u.prepare(QStringLiteral("INSERT INTO users (email, level, mode, subscribed, firstrecddate, "
                                 "lastrecddate, lastcommand, repeats) VALUES (?, 1, 'Text only', 1, "
                                 "'2026-01-02T03:04:05', '2026-06-07T08:09:10', 'Subscribe', 0)"));
        for (int i = 0; i < members; ++i) {
            u.addBindValue(QStringLiteral("member%1@big.example.org").arg(i, 6, 10, QLatin1Char('0')));
            if (!u.exec())
                throw BenchError(QStringLiteral("cannot add members: ") + u.lastError().text());
        }
        QSqlQuery e(db);
        e.prepare(
            QStringLiteral("INSERT INTO email (\"from\", Subject, Read, Replied, datereceived, body, "
                           "headers, UIDL) VALUES (?, ?, 0, 0, '2026-05-06T07:08:09', 'Body', 'X: y', ?)"));
        for (int i = 0; i < unknown; ++i) {
            e.addBindValue(QStringLiteral("stranger%1@else.example.net").arg(i));
            e.addBindValue(QStringLiteral("Question number %1").arg(i));
            e.addBindValue(QStringLiteral("<unknown-%1@else.example.net>").arg(i));
            if (!e.exec())
                throw BenchError(QStringLiteral("cannot add unknown e-mail: ") + e.lastError().text());
        }
        db.commit();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// A program directory with a copy of the filled database and settings for the stack.
void prepareDir(const QString &dir, const QString &filledDb, const Stack &stack, const QString &list)
{
    if (!QFile::copy(filledDb, dir + QStringLiteral("/Quillpost.db")))
        throw BenchError(QStringLiteral("cannot copy the database into %1").arg(dir));
    QFile::setPermissions(dir + QStringLiteral("/Quillpost.db"), QFile::ReadOwner | QFile::WriteOwner);
    qp::Settings s(dir);
    s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Bench List"));
    s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann Author"));
    s.setText(QStringLiteral("smtpfromaddress.Text"), list);
    s.setText(QStringLiteral("forwardtoedit.Text"), stack.address(QStringLiteral("bench-admin")));
    s.setText(QStringLiteral("POP3hostedit.Text"), stack.host);
    s.setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3Port));
    s.setChecked(QStringLiteral("popssl.Checked"), false);
    s.setText(QStringLiteral("pop3usernameedit.Text"), list);
    s.setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
    s.setText(QStringLiteral("smtphostedit.Text"), stack.host);
    s.setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
    s.setChecked(QStringLiteral("sslcheckbox.Checked"), false);
    s.setText(QStringLiteral("smtpauthenticationbox.Text"), QStringLiteral("login"));
    s.setText(QStringLiteral("smtpusernameedit.Text"), list);
    s.setText(QStringLiteral("smtppasswordedit.Text"), stack.password);
    s.setChecked(QStringLiteral("automatedmailcheck.Checked"), false);
    s.setChecked(QStringLiteral("configcompleted.Checked"), true);
    if (!s.save())
        throw BenchError(QStringLiteral("cannot write the settings in %1").arg(dir));
}

void checkAnswered(qp::AppCore &core, int n, const Stack &stack, const QString &list, const QString &dir)
{
    const int sent = core.log().sentCount();
    const int left = stack.messageCount(list);
    if (core.mailCheck().lastCheckFailed() || sent != n || left != 0)
        throw BenchError(QStringLiteral("the check answered %1 of %2 (%3 left on the server); see %4/qpl.log")
                             .arg(sent)
                             .arg(n)
                             .arg(left)
                             .arg(dir));
}

int run(int argc, char **argv)
{
    const Arguments args = parseArguments(argc, argv, 100);
    const Stack stack = Stack::load(args.stackDir);
    // The stack's plain ports offer STLS/STARTTLS; the program trusts its
    // private authority as it trusts any named in QUILLPOST_CA_FILE.
    if (qEnvironmentVariableIsEmpty("QUILLPOST_CA_FILE"))
        qputenv("QUILLPOST_CA_FILE", QFile::encodeName(stack.caFile));
    const int n = args.size;
    int members = 100000;
    int unknown = 20000;
    QStringList numbers;
    for (int i = 1; i < argc; ++i) {
        bool ok = false;
        QString::fromLocal8Bit(argv[i]).toInt(&ok);
        if (ok)
            numbers << QString::fromLocal8Bit(argv[i]);
    }
    if (numbers.size() >= 2)
        members = numbers[1].toInt();
    if (numbers.size() >= 3)
        unknown = numbers[2].toInt();
    const QString tag = QString::number(QDateTime::currentSecsSinceEpoch());
    const QString list = stack.address(QStringLiteral("winbench") + tag);
    note(QStringLiteral("bench_windowcheck: %1 Help requests, %2 members, %3 unknown e-mails, stack %4")
             .arg(n)
             .arg(members)
             .arg(unknown)
             .arg(stack.dir));
    stack.waitForEmptyQueue(300000);

    QTemporaryDir work;
    const QString filled = work.filePath(QStringLiteral("filled.db"));
    if (!QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/Quillpost.db"), filled))
        throw BenchError(QStringLiteral("cannot copy the database (build the quillpost_db target)"));
    QFile::setPermissions(filled, QFile::ReadOwner | QFile::WriteOwner);
    QElapsedTimer timer;
    timer.start();
    fill(filled, members, unknown);
    note(QStringLiteral("database filled in %1 ms").arg(timer.elapsed()));

    // Two rounds, each mode in turn, so a busy moment of the machine does not
    // decide the ratio; the faster run of each mode counts.
    qint64 headlessMs = 0;
    qint64 windowMs = 0;
    double headlessCpu = 0;
    double windowCpu = 0;
    for (int round = 1; round <= 2; ++round) {
        const QString roundTag = tag + QString::number(round);
        if (qEnvironmentVariable("QP_BENCH_ONLY") != QLatin1String("window")) {
            QTemporaryDir dir;
            prepareDir(dir.path(), filled, stack, list);
            qp::AppCore core(dir.path(), nullptr);
            if (const qp::Result<qp::AppCore::Status> started = core.startup(); !started)
                throw BenchError(QStringLiteral("headless start-up: ") + started.error());
            stack.dropIntoMaildir(list, helpRequests(stack, roundTag + QStringLiteral("h"), list, n));
            const double cpuBefore = cpuMs();
            timer.restart();
            core.checkNow();
            const qint64 ms = timer.elapsed();
            const double cpu = cpuMs() - cpuBefore;
            report(QStringLiteral("round %1: headless CPU time").arg(round), cpu, QStringLiteral("ms"));
            headlessCpu = round == 1 ? cpu : std::min(headlessCpu, cpu);
            checkAnswered(core, n, stack, list, dir.path());
            report(QStringLiteral("round %1: headless check").arg(round), double(ms), QStringLiteral("ms"));
            headlessMs = round == 1 ? ms : std::min(headlessMs, ms);
        }
        stack.waitForEmptyQueue(300000);
        {
            QTemporaryDir dir;
            prepareDir(dir.path(), filled, stack, list);
            qp::TForm1 form(dir.path());
            qp::AppCore core(dir.path(), &form);
            form.listen(core);
            if (const qp::Result<qp::AppCore::Status> started = core.startup(); !started)
                throw BenchError(QStringLiteral("window start-up: ") + started.error());
            timer.restart();
            form.attach(core);
            if (round == 1)
                report(QStringLiteral("window: first read of the seven grids"), double(timer.elapsed()),
                       QStringLiteral("ms"));
            if (qEnvironmentVariableIsEmpty("QP_BENCH_HIDDEN"))
                form.show();
            form.showPage(qEnvironmentVariable("QP_BENCH_PAGE", QStringLiteral("Userlist")));
            QCoreApplication::processEvents();
            if (round == 1) {
                timer.restart();
                form.reloadAllGrids();
                report(QStringLiteral("window: one whole read of every grid"), double(timer.elapsed()),
                       QStringLiteral("ms"));
                // Search and sort on the big users grid, as the administrator types and
                // clicks, once the window had a moment of idle time after reading it.
                timer.restart();
                while (timer.elapsed() < 3000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                qp::GridModel *users = form.gridModel(QStringLiteral("users"));
                const struct {
                    const char *label;
                    QString text;
                } searches[] = {{"window: first search of the users grid", QStringLiteral("member0")},
                                {"window: search typed on (one more letter)", QStringLiteral("member01")},
                                {"window: search changed", QStringLiteral("subscribe")},
                                {"window: search cleared", QString()}};
                for (const auto &search : searches) {
                    timer.restart();
                    users->setFilterText(search.text);
                    report(QString::fromLatin1(search.label), double(timer.elapsed()), QStringLiteral("ms"));
                }
                timer.restart();
                users->sortByColumn(2);
                report(QStringLiteral("window: users grid sorted by Level"), double(timer.elapsed()),
                       QStringLiteral("ms"));
                users->sortByColumn(0);
            }
            stack.dropIntoMaildir(list, helpRequests(stack, roundTag + QStringLiteral("w"), list, n));
            const qint64 refreshBefore = form.gridRefreshMs();
            const double cpuBefore = cpuMs();
            timer.restart();
            form.checkmailbuttonClick();
            QCoreApplication::processEvents();
            const qint64 ms = timer.elapsed();
            const double cpu = cpuMs() - cpuBefore;
            report(QStringLiteral("round %1: window CPU time").arg(round), cpu, QStringLiteral("ms"));
            windowCpu = round == 1 ? cpu : std::min(windowCpu, cpu);
            checkAnswered(core, n, stack, list, dir.path());
            report(QStringLiteral("round %1: window check").arg(round), double(ms), QStringLiteral("ms"));
            report(QStringLiteral("round %1: window time spent refreshing grids").arg(round),
                   double(form.gridRefreshMs() - refreshBefore), QStringLiteral("ms"));
            const qp::GridModel *users = form.gridModel(QStringLiteral("users"));
            if (users->rowCount() != members + n)
                throw BenchError(QStringLiteral("the users grid shows %1 rows, not %2")
                                     .arg(users->rowCount())
                                     .arg(members + n));
            windowMs = round == 1 ? ms : std::min(windowMs, ms);
        }
        stack.waitForEmptyQueue(300000);
    }
    report(QStringLiteral("headless check: wall time (best)"), double(headlessMs), QStringLiteral("ms"));
    report(QStringLiteral("window check: wall time (best)"), double(windowMs), QStringLiteral("ms"));
    report(QStringLiteral("window time / headless time"),
           headlessMs > 0 ? double(windowMs) / double(headlessMs) : 0.0, QStringLiteral("x"), 2);
    // On a busy machine the wall times wander with the other load; the CPU
    // time this process spent is the steadier measure of what the window adds.
    report(QStringLiteral("window CPU time / headless CPU time (best of each)"),
           headlessCpu > 0 ? windowCpu / headlessCpu : 0.0, QStringLiteral("x"), 2);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_windowcheck: %s\n", e.what());
        return 1;
    }
}
