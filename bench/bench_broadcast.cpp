// bench_broadcast: how fast a broadcast run reaches S subscribers through the
// real Postfix, batches of one To and up to `maxbccs.Value` = 50 BCC
// addresses, and how that compares with a bare SMTP sender handing the same
// batches over (no database, composition or run record).
//
// Run (as root, beside a build of the quillpost_db target):
//   tests/mailstack/mailstack.sh start /tmp/qpbench
//   build-bench/bin/bench_broadcast /tmp/qpbench 10000    # or QP_MAILSTACK_DIR=/tmp/qpbench
//   tests/mailstack/mailstack.sh stop /tmp/qpbench
//
// S (default 10000) `users` rows are added in one transaction and a GET item
// with a small text file is scheduled ten minutes ahead; the broadcast timer
// is then fired as the program's timer would (Scheduler::blogtimerTimer,
// driven through fake timers so nothing waits for the clock) and the run is
// timed. Postfix's deliveries into S Maildirs are awaited after each run,
// and timed, so the baseline does not compete with them. Both runs open one
// SMTP connection (with AUTH LOGIN) per e-mail, as the engine does.
//
// Fails with one line on stderr and exit status 1 when the stack is missing
// or the run does not reach every subscriber.
#include "benchsupport.h"

#include "common/datetimetext.h"
#include "engine/smtpclient.h"
#include "scheduler/scheduler.h"
#include "support/faketimer.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

namespace
{

using namespace qpbench;

constexpr int DefaultSubscribers = 10000;
// Used for the setting the engine reads and for cutBatches() below. Both must agree, or the
// expected number of e-mails would not match the run.
constexpr qint64 MaxBccs = 50;
// Ten minutes for each wait on Postfix's queue; these waits are real time, unlike the fake clock
// that drives the scheduler.
constexpr int QueueDrainTimeoutMs = 600000;
// Names the item's row and its two files, and is what checkquilldrop() must return once the item
// is scheduled.
const QString Alias = QStringLiteral("news");

// With tag 1700000000, number 7 gives the local part sub1700000000-00007. Five digits are a
// minimum width, so numbers above 99999 simply grow longer and stay distinct.
QString subscriberAddress(const Stack &stack, const QString &tag, int i)
{
    return stack.address(QStringLiteral("sub%1-%2").arg(tag).arg(i, 5, 10, QLatin1Char('0')));
}

void addSubscribers(qp::Tdm &dm, const QStringList &addresses)
{
    // One transaction spans all rows, so the rate reported for this step contains a single commit
    // and not one per subscriber.
    qp::Transaction t(dm);
    qp::Table &u = dm.users();
    for (const QString &a : addresses) {
        u.append();
        u.setValue(QStringLiteral("email"), a);
        u.setValue(QStringLiteral("level"), 1);
        u.setValue(QStringLiteral("mode"), QStringLiteral("Text only"));
        u.setValue(QStringLiteral("subscribed"), true);
        u.setValue(QStringLiteral("repeats"), 0);
        u.post();
    }
    t.commit();
}

// Adds the one item the run broadcasts. The files are written before the row, which stores their
// paths, and the template and attachments stay empty to keep the message small.
void addItem(EngineRig &rig, const QString &when)
{
    rig.writeFile(Alias + QStringLiteral(".txt"), "This week on the list: three new items and a correction.\n"
                                                  "Reply to this message to reach the author.\n");
    rig.writeFile(Alias + QStringLiteral(".html"),
                  "<p>This week on the list: three new items and a correction.</p>\n");
    qp::Table &g = rig.dm().getlist();
    g.append();
    g.setValue(QStringLiteral("alias"), Alias);
    g.setValue(QStringLiteral("subject"), QStringLiteral("Weekly news"));
    g.setValue(QStringLiteral("description"), QStringLiteral("The weekly news"));
    g.setValue(QStringLiteral("level"), 1);
    g.setValue(QStringLiteral("available"), true);
    g.setValue(QStringLiteral("html"), rig.file(Alias + QStringLiteral(".html")));
    g.setValue(QStringLiteral("text"), rig.file(Alias + QStringLiteral(".txt")));
    g.setValue(QStringLiteral("template"), QString());
    g.setLines(QStringLiteral("attachments"), {});
    g.setValue(QStringLiteral("datetimetosend"), when);
    g.post();
}

// Builds a finished message by hand, so the baselines pay for no composition by the engine. It
// carries the list headers the scheduler itself defines, and only the batch's first address
// appears in it; the others are passed to sendMail() as recipients alone.
QByteArray baselineMail(const QString &from, const QString &to, int i)
{
    QByteArray headers;
    // Each header ends in its own CRLF, so the block can be set between two others without a
    // separator.
    for (const auto &[name, value] : qp::Scheduler::listHeaders(QStringLiteral("Bench List"), from))
        headers += name + ": " + value.toUtf8() + "\r\n";
    return "From: Bench List <" + from.toUtf8() +
           ">\r\n"
           "To: " +
           to.toUtf8() +
           "\r\n"
           "Subject: Weekly news\r\n"
           "Date: " +
           QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8() +
           "\r\n"
           "Message-ID: <news-" +
           QByteArray::number(i) + "@bench.test.example>\r\n" + headers +
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n"
           "This week on the list: three new items and a correction.\r\n"
           "Reply to this message to reach the author.\r\n";
}

// Samples three mailboxes instead of opening all of them: for 10000 addresses, indexes 0, 5000 and
// 9999. The result is 3 when each holds one message. The list must not be empty.
int deliveredTo(const Stack &stack, const QStringList &addresses)
{
    int n = 0;
    for (const QString &a : {addresses.first(), addresses.at(addresses.size() / 2), addresses.last()})
        n += stack.messageCount(a);
    return n;
}

// Measures in a fixed order: adding the rows, the broadcast, the baseline with a connection per
// e-mail, then the baseline over one connection. Postfix's queue is drained before the first run
// and after each one, so no run competes with the deliveries of another. A failed step leaves by
// BenchError.
int run(int argc, char **argv)
{
    const Arguments args = parseArguments(argc, argv, DefaultSubscribers);
    const Stack stack = Stack::load(args.stackDir);
    const int s = args.size;
    // The start time in seconds makes the addresses of each run new, so messages left in Maildirs
    // by an earlier run do not disturb deliveredTo().
    const QString tag = QString::number(QDateTime::currentSecsSinceEpoch());
    const QString list = stack.address(QStringLiteral("benchlist") + tag);
    note(QStringLiteral("bench_broadcast: S = %1 subscribers, maxbccs.Value = %2, stack %3")
             .arg(s)
             .arg(MaxBccs)
             .arg(stack.dir));
    if (syncsSkipped())
        note(QStringLiteral("QP_BENCH_NOSYNC=1: syncs counted but not made (for measuring only)"));
    if (stack.queuedCount() > 0)
        note(QStringLiteral("waiting for %1 queued messages from an earlier run").arg(stack.queuedCount()));
    // Leftover deliveries would take disk and processor time from the first measurement.
    stack.waitForEmptyQueue(QueueDrainTimeoutMs);

    // Fixes the locale for date texts, so the item's send time does not depend on the machine's
    // settings.
    qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    // The fake clock starts at the real time and is moved only by the timers, while QElapsedTimer
    // below measures real time.
    qp::FakeClock clock(QDateTime::currentDateTime());
    qp::FakeTimers timers(clock);
    EngineRig rig(stack, list, clock);
    rig.settings().setValue(QStringLiteral("maxbccs.Value"), MaxBccs);

    QStringList addresses;
    addresses.reserve(s);
    for (int i = 1; i <= s; ++i)
        addresses << subscriberAddress(stack, tag, i);
    QElapsedTimer timer;
    timer.start();
    addSubscribers(rig.dm(), addresses);
    report(QStringLiteral("users rows added in one transaction"), perSecond(s, timer.elapsed()),
           QStringLiteral("rows/s"));
    // 600 seconds ahead, the same span as the 600000 ms the timers are advanced by later; change
    // both together.
    addItem(rig, qp::dateTimeText(clock.now().addSecs(600)));

    // --- the broadcast run ---------------------------------------------------
    qp::Scheduler scheduler(rig.engine(), timers.create(), timers.create());
    // The mail check and the connection test are replaced by stubs, so neither adds network time
    // to the run.
    scheduler.setMailCheck([] {});
    scheduler.setConnectionTest([] { return true; });
    // Without this check a failed scheduling would show only later, as a run that sent nothing.
    if (scheduler.checkquilldrop(false) != Alias || !scheduler.blogtimer().isActive())
        throw BenchError(QStringLiteral("the item was not scheduled"));
    // ru_maxrss is a high-water mark of the whole process and never falls, so the value before the
    // run is needed to see how much the run added.
    const double rssBefore = peakRssMiB();
    const qint64 syncsBefore = syncCount();
    const int connectionsBefore = rig.engine().smtpConnectionsMade();
    timer.restart();
    // The broadcast runs inside this call, so the elapsed time read next covers all of it.
    timers.advance(600000); // fires blogtimerTimer
    const qint64 runMs = timer.elapsed();
    const double runPeak = peakRssMiB();
    // Cuts the same addresses as the scheduler does, which gives the expected number of e-mails
    // and the batches for both baselines.
    const QList<QStringList> batches = qp::Scheduler::cutBatches(addresses, MaxBccs);
    const int mails = rig.log().sentCount();
    // Must match the scheduler's log text character for character, including the two spaces. With
    // one To and 50 BCC per batch, 10000 subscribers make 197 e-mails, so 9803 are reached via
    // BCC.
    const QString completion =
        QStringLiteral("QP: Quilldrop Completed.  E-mail's sent:%1 to %2 subscribers, %3 via BCC.")
            .arg(batches.size())
            .arg(s)
            .arg(s - batches.size());
    bool completed = false;
    // Compares line ends only, since a log line may have other text in front of the message.
    for (const QString &l : rig.log().lines())
        completed |= l.endsWith(completion);
    // Both signs are required, the completion line and the count of sent e-mails, so a run that
    // stopped halfway yields no figures.
    if (!completed || mails != batches.size())
        throw BenchError(QStringLiteral("the run sent %1 of %2 e-mails without its completion line; see %3")
                             .arg(mails)
                             .arg(batches.size())
                             .arg(rig.file(QStringLiteral("qpl.log"))));
    report(QStringLiteral("broadcast: wall time"), double(runMs), QStringLiteral("ms"));
    report(QStringLiteral("broadcast: e-mails"), perSecond(mails, runMs), QStringLiteral("e-mails/s"));
    report(QStringLiteral("broadcast: recipients"), perSecond(s, runMs), QStringLiteral("recipients/s"));
    // The counter runs for the whole process, so the value from before the run is taken off;
    // filling the tables is not charged to the e-mails.
    report(QStringLiteral("broadcast: syncs (fsync+fdatasync) per e-mail"),
           double(syncCount() - syncsBefore) / mails, QStringLiteral("syncs"), 2);
    report(QStringLiteral("broadcast: SMTP connections"),
           rig.engine().smtpConnectionsMade() - connectionsBefore, QStringLiteral("connections"), 0);
    report(QStringLiteral("broadcast: peak RSS before the run"), rssBefore, QStringLiteral("MiB"));
    report(QStringLiteral("broadcast: peak RSS (ru_maxrss)"), runPeak, QStringLiteral("MiB"));

    stack.reportQueueDrain(QStringLiteral("postfix: broadcast delivered to all Maildirs"),
                           QStringLiteral("ms after the run"), QueueDrainTimeoutMs);
    // Has to come before the baselines, which deliver more messages to the same Maildirs. A
    // mismatch is only noted and the measurement goes on.
    if (deliveredTo(stack, addresses) != 3)
        note(QStringLiteral("warning: the first, middle and last subscriber do not each hold one message"));

    // --- the baseline: the same batches through the bare client -------------
    resetPeakRss();
    const qp::SmtpConfig smtp = stack.smtpAs(list);
    // Restarted after the queue has drained, so the wait for Postfix is not counted in the
    // baseline.
    timer.restart();
    int i = 0;
    for (const QStringList &batch : batches) {
        // A new client for each batch puts connecting, logging in and quitting into the measured
        // time, as in the broadcast.
        qp::SmtpClient sender;
        sender.connectToServer(smtp);
        sender.sendMail(list, batch, baselineMail(list, batch.first(), ++i));
        sender.quit();
    }
    const qint64 baseMs = timer.elapsed();
    report(QStringLiteral("baseline: wall time"), double(baseMs), QStringLiteral("ms"));
    report(QStringLiteral("baseline: e-mails"), perSecond(i, baseMs), QStringLiteral("e-mails/s"));
    report(QStringLiteral("baseline: recipients"), perSecond(s, baseMs), QStringLiteral("recipients/s"));
    report(QStringLiteral("baseline: peak RSS of the run (VmHWM)"), peakRssSinceResetMiB(),
           QStringLiteral("MiB"));
    // The guard avoids dividing by zero when the baseline takes under a millisecond. A broadcast
    // of 6000 ms against a baseline of 4000 ms is reported as 1.50.
    report(QStringLiteral("broadcast time / baseline time"),
           baseMs > 0 ? double(runMs) / double(baseMs) : 0.0, QStringLiteral("x"), 2);

    stack.reportQueueDrain(QStringLiteral("postfix: baseline delivered to all Maildirs"),
                           QStringLiteral("ms after the run"), QueueDrainTimeoutMs);

    // --- the practical limit: the same batches over one SMTP connection -----
    timer.restart();
    {
        // Connected once, outside the loop, so the difference from the first baseline is the cost
        // of opening a connection for each e-mail.
        qp::SmtpClient sender;
        sender.connectToServer(smtp);
        int j = 0;
        for (const QStringList &batch : batches)
            if (!sender.sendMail(list, batch, baselineMail(list, batch.first(), ++j)).sent())
                throw BenchError(
                    QStringLiteral("the one-connection baseline could not send batch %1").arg(j));
        sender.quit();
    }
    const qint64 reusedMs = timer.elapsed();
    report(QStringLiteral("baseline, one SMTP connection: wall time"), double(reusedMs),
           QStringLiteral("ms"));
    // i still holds the e-mail count of the first baseline. It is right here too, because both
    // loops walk the same batches and this one throws at the first that is not sent.
    report(QStringLiteral("baseline, one SMTP connection: e-mails"), perSecond(i, reusedMs),
           QStringLiteral("e-mails/s"));
    report(QStringLiteral("broadcast time / one-connection baseline time"),
           reusedMs > 0 ? double(runMs) / double(reusedMs) : 0.0, QStringLiteral("x"), 2);
    stack.reportQueueDrain(QStringLiteral("postfix: one-connection baseline delivered"),
                           QStringLiteral("ms after the run"), QueueDrainTimeoutMs);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // Hands run() to the shared wrapper, which is what turns a BenchError into the error line and
    // exit status.
    return qpbench::runBenchmark(argc, argv, "bench_broadcast", run);
}
