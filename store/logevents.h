// LogEvents: what the activity log publishes, for whoever shows it (the main
// window's status line, Log page and tray; the splash window during the
// start-up examination; standard error in the window-free modes). The log
// emits; nobody is called back. One per ActivityLog (ActivityLog::events()).
//
// The signals carry the log's own lines and state; how they look (the tray
// hint, which entry marks the tray) is the listener's. Emitting with nobody
// listening does nothing. Cannot fail.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

namespace qp
{

class LogEvents : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

Q_SIGNALS:
    // An entry was logged, after it reached the disk (or failed to, see
    // entryNotWritten): stamp is its date and time text, entry
    // "<source>: <text>". downloaded and sent are the counts so far
    // (countDownloaded, countSent).
    void entryLogged(const QString &stamp, const QString &entry, int downloaded, int sent);
    // The entry just logged reached neither "qpl.log" nor its journal; text
    // is the report, which also went to standard error.
    void entryNotWritten(const QString &text);
    // Start-up: the log as loaded, newest first: newerLines (the lines
    // "qpl.log" lacks, normally none), then the lines of the file fileName.
    // The file is passed, not its lines: a month of a busy list is hundreds
    // of thousands of lines, and a listener reads what it shows. The file is
    // replaced (never changed in place) by later rewrites, so a listener that
    // opens it now keeps reading these lines.
    void linesLoaded(const QString &fileName, const QStringList &newerLines);
    // Start-up: the examination that moves earlier months into the archive
    // begins over this many lines, moves on (once per line; line is the
    // newest of every twentieth line looked at, empty before the first),
    // and ends. A log whose oldest line is of this month is examined in that
    // line alone.
    void examinationStarted(int lines);
    void examinationProgress(int max, int pos, const QString &line);
    void examinationFinished();
};

} // namespace qp
