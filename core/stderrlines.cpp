// Standard error lines with the journal's severity; see stderrlines.h.
#include "core/stderrlines.h"

#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace qp
{

// Gives lines for standard error a severity the journal can read. A log entry passes through
// severityOf and printError into stderrText, which adds prefixes only when stderrIsJournal has
// matched the stream. ERROR is tested before WARNING, so an entry holding both is an error.
Severity severityOf(const QString &entry)
{
    if (entry.contains(QLatin1String("ERROR")))
        return Severity::Error;
    if (entry.contains(QLatin1String("WARNING")))
        return Severity::Warning;
    return Severity::Info;
}

bool stderrIsJournal()
{
    // The lambda runs on the first call only; later calls return the stored answer, so a stream
    // redirected afterwards is not noticed.
    static const bool journal = [] {
        // "<device>:<inode>" of the stream systemd connected; a process that
        // inherited the variable but writes elsewhere (redirected) does not match.
        const QByteArray stream = qgetenv("JOURNAL_STREAM");
        const QList<QByteArray> parts = stream.split(':');
        if (parts.size() != 2)
            return false;
        bool devOk = false, inoOk = false;
        const qulonglong dev = parts[0].toULongLong(&devOk);
        const qulonglong ino = parts[1].toULongLong(&inoOk);
        struct stat st {
        };
        // "8:123" matches only when fstat reports device 8 and inode 123.
        if (!devOk || !inoOk || ::fstat(STDERR_FILENO, &st) != 0)
            return false;
        return qulonglong(st.st_dev) == dev && qulonglong(st.st_ino) == ino;
    }();
    return journal;
}

QByteArray stderrText(const QString &text, Severity severity, bool journal)
{
    const QByteArray local = text.toLocal8Bit();
    if (!journal)
        return local + '\n';
    const QByteArray prefix = '<' + QByteArray::number(int(severity)) + '>';
    QByteArray out;
    // The journal takes each line as its own entry, so "a\nb" as an error becomes "<3>a\n<3>b\n".
    for (const QByteArray &line : local.split('\n'))
        out += prefix + line + '\n';
    return out;
}

void printError(const QString &text, Severity severity)
{
    std::fputs(stderrText(text, severity, stderrIsJournal()).constData(), stderr);
    std::fflush(stderr);
}

void printLogEntry(const QString &entry)
{
    printError(entry, severityOf(entry));
}

} // namespace qp
