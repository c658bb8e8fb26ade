// /STATUS and /CHECKNOW beside a running copy; see serverquery.h.
#include "core/serverquery.h"

#include "core/singleinstance.h"
#include "core/stderrlines.h"

#include <QDir>
#include <QLockFile>
#include <cerrno>
#include <csignal>
#include <cstdio>

namespace qp
{

// Asks the copy running from a program directory for its state or for a mail check, and turns the
// answer into output and an exit status. runStatus and askRunningCopyToCheck each send one line
// through SingleInstance::ask and judge the reply by how it starts: "OK" or "RESULT n", anything
// else being an error. Reply text goes through printableText before it is shown. When ask() fails,
// runStatus uses runningCopyHoldsLock to tell a silent copy from none at all.
QByteArray printableText(const QByteArray &text)
{
    const QString in = QString::fromUtf8(text);
    QString out;
    out.reserve(in.size());
    for (const QChar c : in) {
        // ESC and the C1 controls are control characters too: no escape
        // sequence can start once they are gone.
        if (c == QLatin1Char('\n') ||
            (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format))
            out += c;
    }
    return out.toUtf8();
}

bool runningCopyHoldsLock(const QString &programDir)
{
    QLockFile lock(SingleInstance::lockFileName(programDir));
    qint64 pid = 0;
    QString host, app;
    // kill() takes 0 and negative ids for process groups, so a lock without a positive id ends
    // here.
    if (!lock.getLockInfo(&pid, &host, &app) || pid <= 0)
        return false;
    // Signal 0 delivers nothing and only tests that the process exists; EPERM means it exists
    // under another user, which counts as live.
    return ::kill(pid_t(pid), 0) == 0 || errno == EPERM;
}

int runStatus(const QString &programDir)
{
    QByteArray answer;
    QString why;
    if (SingleInstance::ask(programDir, QByteArrayLiteral("STATUS\n"), &answer, &why)) {
        if (answer.startsWith("OK\n")) {
            std::fputs(printableText(answer.mid(3)).constData(), stdout);
            return 0;
        }
        why = QString::fromUtf8(printableText(answer.startsWith("ERROR ") ? answer.mid(6) : answer))
                  .simplified();
    } else if (!runningCopyHoldsLock(programDir)) {
        std::printf("Quillpost is not running from %s.\n",
                    QDir::toNativeSeparators(programDir).toLocal8Bit().constData());
        return StatusNotRunning;
    }
    // Reached when ask() failed although a live process holds the lock, or when the copy answered
    // something other than OK; why holds the reason in both cases.
    printError(QStringLiteral("Quillpost /STATUS: a copy runs from %1 but gave no status: %2")
                   .arg(QDir::toNativeSeparators(programDir), why),
               Severity::Error);
    return 1;
}

int askRunningCopyToCheck(const QString &programDir)
{
    QByteArray answer;
    QString why;
    if (!SingleInstance::ask(programDir, QByteArrayLiteral("CHECKNOW\n"), &answer, &why,
                             RemoteCheckTimeoutMs)) {
        printError(QStringLiteral("Quillpost is already running from %1 and could not be asked to check the "
                                  "mail: %2.")
                       .arg(QDir::toNativeSeparators(programDir), why),
                   Severity::Error);
        return 2;
    }
    const qsizetype end = answer.indexOf('\n');
    const QByteArray first = answer.left(end);
    bool isNumber = false;
    // "RESULT 1" gives mid(7) = "1", so status 1. Without the prefix isNumber stays false; that,
    // or a number outside 0 to 4, ends in exit status 2.
    const int status = first.startsWith("RESULT ") ? first.mid(7).toInt(&isNumber) : -1;
    if (!isNumber || status < 0 || status > 4) {
        const QByteArray text = first.startsWith("ERROR ") ? first.mid(6) : first;
        printError(QStringLiteral("Quillpost is already running from %1 and did not check the mail: %2")
                       .arg(QDir::toNativeSeparators(programDir), QString::fromUtf8(printableText(text))),
                   Severity::Error);
        return 2;
    }
    const QString entries = QString::fromUtf8(printableText(answer.mid(end + 1)));
    for (const QString &entry : entries.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        printLogEntry(entry);
    return status;
}

} // namespace qp
