// bench_mailcheck: how fast one mail check empties a full list mailbox and
// answers every message, through the real Dovecot and Postfix, and how that
// compares with the bare protocol work (POP3 RETR + DELE of each message and
// one SMTP conversation per answer, with no database, parsing or composition).
//
// Run (as root, beside a build of the quillpost_db target):
//   tests/mailstack/mailstack.sh start /tmp/qpbench
//   build-bench/bin/bench_mailcheck /tmp/qpbench 1000     # or QP_MAILSTACK_DIR=/tmp/qpbench
//   tests/mailstack/mailstack.sh stop /tmp/qpbench
//
// N "Help" requests (default 1000), each from a different sender, are written
// straight into the list's Maildir; one MailCheck::checkmail() is timed. The
// baseline gets the same N messages again. Both runs open one SMTP connection
// per answer (with AUTH LOGIN), as the engine does, so the ratio is what the
// engine adds on top of the protocol dialogues. Postfix's queue is allowed to
// drain between the runs so its deliveries do not compete with the next run.
//
// Then the check's cost per message is measured again with "qpl.log"
// pre-filled with 0, 50,000 and 200,000 lines of this month (a busy month),
// 100 messages each, with the log's syncs per message (journal appends and
// whole-file rewrites; the database's own syncs are not counted).
//
// Fails with one line on stderr and exit status 1 when the stack is missing
// or a run does not answer every message.
#include "benchsupport.h"

#include "common/datetimetext.h"
#include "engine/mailcheck.h"
#include "engine/pop3client.h"
#include "engine/smtpclient.h"
#include "store/activitylog.h"

#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

namespace
{

using namespace qpbench;

constexpr int DefaultMessages = 1000;
constexpr int QueueDrainTimeoutMs = 300000;
constexpr int LogSizeMessages = 100;

QString senderAddress(const Stack &stack, const QString &tag, int i)
{
    return stack.address(QStringLiteral("asker%1-%2").arg(tag).arg(i, 5, 10, QLatin1Char('0')));
}

QList<QByteArray> helpRequests(const Stack &stack, const QString &tag, const QString &list, int n)
{
    const QByteArray date = QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8();
    QList<QByteArray> out;
    out.reserve(n);
    for (int i = 1; i <= n; ++i) {
        out << "Return-Path: <" + senderAddress(stack, tag, i).toUtf8() +
                   ">\r\n"
                   "From: Asker " +
                   QByteArray::number(i) + " <" + senderAddress(stack, tag, i).toUtf8() +
                   ">\r\n"
                   "To: " +
                   list.toUtf8() +
                   "\r\n"
                   "Subject: Help\r\n"
                   "Date: " +
                   date +
                   "\r\n"
                   "Message-ID: <help-" +
                   QByteArray::number(i) + "." + tag.toUtf8() +
                   "@bench.test.example>\r\n"
                   "MIME-Version: 1.0\r\n"
                   "Content-Type: text/plain; charset=us-ascii\r\n"
                   "\r\n"
                   "Please tell me what this list can do.\r\n";
    }
    return out;
}

// The sender of a raw message: the address in its From header, found without a MIME parser.
QString rawSender(const QByteArray &raw)
{
    for (const QByteArray &line : raw.split('\n')) {
        if (line.trimmed().isEmpty())
            break;
        if (line.startsWith("From:")) {
            const qsizetype lt = line.indexOf('<');
            const qsizetype gt = line.indexOf('>', lt);
            return QString::fromUtf8(lt >= 0 && gt > lt ? line.mid(lt + 1, gt - lt - 1)
                                                        : line.mid(5).trimmed());
        }
    }
    return QString();
}

// A plain answer about the size of the list's help text.
QByteArray baselineAnswer(const QString &from, const QString &to, int i)
{
    QByteArray body;
    for (int line = 0; line < 14; ++line)
        body += "Send a message with the subject line shown to use a command of the list.\r\n";
    return "From: Bench List <" + from.toUtf8() +
           ">\r\n"
           "To: " +
           to.toUtf8() +
           "\r\n"
           "Subject: Help for Bench List\r\n"
           "Date: " +
           QDateTime::currentDateTime().toString(Qt::RFC2822Date).toUtf8() +
           "\r\n"
           "Message-ID: <answer-" +
           QByteArray::number(i) +
           "@bench.test.example>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/plain; charset=us-ascii\r\n"
           "\r\n" +
           body;
}

// A "qpl.log" of the given number of lines, newest first, all of today.
QByteArray filledLog(int lines)
{
    const QByteArray stamp = qp::dateTimeText(QDateTime::currentDateTime()).toLocal8Bit();
    QByteArray out;
    out.reserve(qsizetype(lines) * 80);
    for (int i = lines; i > 0; --i)
        out += stamp + "|POP: Retrieving messsage " + QByteArray::number(i) + " of " +
               QByteArray::number(lines) + " (an earlier check)\r\n";
    return out;
}

// One check of LogSizeMessages requests with "qpl.log" holding logLines lines.
void checkAtLogSize(const Stack &stack, const QString &tag, int logLines)
{
    const QString runTag = tag + QStringLiteral("log") + QString::number(logLines);
    const QString list = stack.address(QStringLiteral("benchlist") + runTag);
    stack.waitForEmptyQueue(QueueDrainTimeoutMs);
    stack.dropIntoMaildir(list, helpRequests(stack, runTag, list, LogSizeMessages));
    EngineRig rig(stack, list, qp::SystemClock::instance());
    rig.writeFile(QStringLiteral("qpl.log"), filledLog(logLines));
    rig.log().load();
    qp::MailCheck check(rig.engine());
    const qint64 syncsBefore = rig.log().syncCount();
    const qint64 allSyncsBefore = syncCount();
    const qint64 rewritesBefore = rig.log().rewriteCount();
    QElapsedTimer timer;
    timer.start();
    check.checkmail();
    const qint64 ms = timer.elapsed();
    const int sent = rig.log().sentCount();
    if (check.lastCheckFailed() || sent != LogSizeMessages)
        throw BenchError(QStringLiteral("the check with %1 log lines answered %2 of %3")
                             .arg(logLines)
                             .arg(sent)
                             .arg(LogSizeMessages));
    const QString label = QStringLiteral("check with %1 log lines: ").arg(logLines);
    report(label + QStringLiteral("cost per message"), double(ms) / LogSizeMessages, QStringLiteral("ms"), 2);
    report(label + QStringLiteral("log syncs per message"),
           double(rig.log().syncCount() - syncsBefore) / LogSizeMessages, QStringLiteral("syncs"), 2);
    report(label + QStringLiteral("all syncs per message"),
           double(syncCount() - allSyncsBefore) / LogSizeMessages, QStringLiteral("syncs"), 2);
    report(label + QStringLiteral("whole-log rewrites"), double(rig.log().rewriteCount() - rewritesBefore),
           QStringLiteral("rewrites"), 0);
}

int run(int argc, char **argv)
{
    const Arguments args = parseArguments(argc, argv, DefaultMessages);
    const Stack stack = Stack::load(args.stackDir);
    const int n = args.size;
    const QString tag = QString::number(QDateTime::currentSecsSinceEpoch());
    const QString list = stack.address(QStringLiteral("benchlist") + tag);
    note(QStringLiteral("bench_mailcheck: %1 Help requests from %1 senders, stack %2").arg(n).arg(stack.dir));
    if (syncsSkipped())
        note(QStringLiteral("QP_BENCH_NOSYNC=1: syncs counted but not made (for measuring only)"));
    if (stack.queuedCount() > 0)
        note(QStringLiteral("waiting for %1 queued messages from an earlier run").arg(stack.queuedCount()));
    stack.waitForEmptyQueue(QueueDrainTimeoutMs);

    // --- the engine ---------------------------------------------------------
    stack.dropIntoMaildir(list, helpRequests(stack, tag, list, n));
    EngineRig rig(stack, list, qp::SystemClock::instance());
    qp::MailCheck check(rig.engine());
    const double rssBefore = peakRssMiB();
    const qint64 syncsAtStart = rig.log().syncCount();
    const qint64 allSyncsAtStart = syncCount();
    const int connectionsAtStart = rig.engine().smtpConnectionsMade();
    QElapsedTimer timer;
    timer.start();
    check.checkmail();
    const qint64 engineMs = timer.elapsed();
    const double enginePeak = peakRssMiB();
    const int sent = rig.log().sentCount();
    const int left = stack.messageCount(list);
    if (check.lastCheckFailed() || sent != n || left != 0)
        throw BenchError(
            QStringLiteral("the check answered %1 of %2 (failed: %3, %4 left on the server); see %5")
                .arg(sent)
                .arg(n)
                .arg(check.lastCheckFailed())
                .arg(left)
                .arg(rig.file(QStringLiteral("qpl.log"))));
    report(QStringLiteral("check: wall time"), double(engineMs), QStringLiteral("ms"));
    report(QStringLiteral("check: messages downloaded and answered"), perSecond(n, engineMs),
           QStringLiteral("msg/s"));
    report(QStringLiteral("check: log syncs per message"), double(rig.log().syncCount() - syncsAtStart) / n,
           QStringLiteral("syncs"), 2);
    report(QStringLiteral("check: all syncs per message (fsync+fdatasync)"),
           double(syncCount() - allSyncsAtStart) / n, QStringLiteral("syncs"), 2);
    report(QStringLiteral("check: SMTP connections"), rig.engine().smtpConnectionsMade() - connectionsAtStart,
           QStringLiteral("connections"), 0);
    report(QStringLiteral("check: peak RSS before the check"), rssBefore, QStringLiteral("MiB"));
    report(QStringLiteral("check: peak RSS (ru_maxrss)"), enginePeak, QStringLiteral("MiB"));

    stack.reportQueueDrain(QStringLiteral("postfix: answers delivered"), QStringLiteral("ms after the check"),
                           QueueDrainTimeoutMs);
    const int firstGot = stack.messageCount(senderAddress(stack, tag, 1));
    const int lastGot = stack.messageCount(senderAddress(stack, tag, n));
    if (firstGot != 1 || lastGot != 1)
        note(QStringLiteral("warning: first and last sender hold %1 and %2 answers, not 1")
                 .arg(firstGot)
                 .arg(lastGot));

    // --- the baseline: the same N through the bare clients ------------------
    stack.dropIntoMaildir(list, helpRequests(stack, tag, list, n));
    resetPeakRss();
    qp::Pop3Config pop;
    pop.host = stack.host;
    pop.port = stack.pop3Port;
    pop.userName = list;
    pop.password = stack.password;
    pop.extraCaCertificates = stack.caCertificates(); // the plain port upgrades with STLS
    const qp::SmtpConfig smtp = stack.smtpAs(list);
    timer.restart();
    qp::Pop3Client client;
    client.connectToServer(pop);
    const int onServer = client.checkMessages();
    int answered = 0;
    for (int i = 1; i <= onServer; ++i) {
        const QByteArray raw = client.retrieve(i);
        const QString to = rawSender(raw);
        qp::SmtpClient sender;
        sender.connectToServer(smtp);
        sender.sendMail(list, {to}, baselineAnswer(list, to, i));
        sender.quit();
        ++answered;
        client.deleteMessage(i);
    }
    client.quit();
    const qint64 baseMs = timer.elapsed();
    if (answered != n)
        throw BenchError(QStringLiteral("the baseline found %1 messages, not %2").arg(answered).arg(n));
    report(QStringLiteral("baseline: wall time"), double(baseMs), QStringLiteral("ms"));
    report(QStringLiteral("baseline: messages retrieved and answered"), perSecond(n, baseMs),
           QStringLiteral("msg/s"));
    report(QStringLiteral("baseline: peak RSS of the run (VmHWM)"), peakRssSinceResetMiB(),
           QStringLiteral("MiB"));
    report(QStringLiteral("engine time / baseline time"),
           baseMs > 0 ? double(engineMs) / double(baseMs) : 0.0, QStringLiteral("x"), 2);

    stack.reportQueueDrain(QStringLiteral("postfix: baseline answers delivered"),
                           QStringLiteral("ms after the run"), QueueDrainTimeoutMs);

    // --- the practical limit: the bare clients over one SMTP connection -----
    stack.dropIntoMaildir(list, helpRequests(stack, tag, list, n));
    timer.restart();
    {
        qp::Pop3Client popClient;
        popClient.connectToServer(pop);
        const int waiting = popClient.checkMessages();
        qp::SmtpClient sender;
        sender.connectToServer(smtp);
        int done = 0;
        for (int i = 1; i <= waiting; ++i) {
            const QByteArray raw = popClient.retrieve(i);
            const QString to = rawSender(raw);
            if (!sender.sendMail(list, {to}, baselineAnswer(list, to, i)).sent())
                throw BenchError(
                    QStringLiteral("the one-connection baseline could not send answer %1").arg(i));
            ++done;
            popClient.deleteMessage(i);
        }
        sender.quit();
        popClient.quit();
        if (done != n)
            throw BenchError(
                QStringLiteral("the one-connection baseline found %1 messages, not %2").arg(done).arg(n));
    }
    const qint64 reusedMs = timer.elapsed();
    report(QStringLiteral("baseline, one SMTP connection: wall time"), double(reusedMs),
           QStringLiteral("ms"));
    report(QStringLiteral("baseline, one SMTP connection: messages"), perSecond(n, reusedMs),
           QStringLiteral("msg/s"));
    report(QStringLiteral("engine time / one-connection baseline time"),
           reusedMs > 0 ? double(engineMs) / double(reusedMs) : 0.0, QStringLiteral("x"), 2);
    stack.reportQueueDrain(QStringLiteral("postfix: one-connection baseline delivered"),
                           QStringLiteral("ms after the run"), QueueDrainTimeoutMs);

    // --- the cost per message at three sizes of the month's log -------------
    for (const int logLines : {0, 50000, 200000})
        checkAtLogSize(stack, tag, logLines);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    return qpbench::runBenchmark(argc, argv, "bench_mailcheck", run);
}
