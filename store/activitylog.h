// The activity log: one line per thing the program did, newest first, kept in
// memory and rewritten whole to "qpl.log" after every entry. At start-up the
// lines of earlier months are moved into one month file each and packed into
// "qplog.zip".
//
// Failures: logging never throws and never asks anything. A failed write of
// "qpl.log" loses nothing because the list in memory is the only copy that is
// written, so the line reaches the file with the next successful entry. A
// month that cannot be archived keeps its lines in the log.
#pragma once

#include <QString>
#include <QStringList>

namespace qp {

class Clock;
class LogSink;

class ActivityLog
{
public:
    static constexpr const char *LogFileName = "qpl.log";
    static constexpr const char *ArchiveFileName = "qplog.zip";

    // What one start-up examination did; start-up goes on whatever it holds.
    struct ArchiveResult
    {
        // Entry names written into "qplog.zip", oldest month first.
        QStringList archivedEntries;
        // Lines moved out of the log into the archive.
        int archivedLines = 0;
        // Lines whose first field is no date and time: they stay in the log.
        int undatedLines = 0;
        // One text per month that could not be archived (its lines stay).
        QStringList errors;
    };

    ActivityLog(const QString &programDir, const Clock &clock, LogSink *sink = nullptr);

    // The one entry point: source is "QP", "POP" or "SMTP".
    void log(const QString &source, const QString &message);

    // Counted now, shown in the tray hint at the next entry.
    void countDownloaded() { ++m_downloaded; }
    void countSent() { ++m_sent; }
    int downloadedCount() const { return m_downloaded; }
    int sentCount() const { return m_sent; }

    // Start-up, in this order: ensureFile, load, fillLogPage, examineAndArchive.
    // Creates an empty "qpl.log" when there is none; false when that fails
    // (start-up shows startupErrorText() and ends).
    bool ensureFile();
    // Reads every line of "qpl.log" into the list; false when it cannot be read
    // (the list is then empty).
    bool load();
    void fillLogPage();
    ArchiveResult examineAndArchive();

    // "ERROR: Unable to create <full file name>" CR LF "Unable to continue!"
    QString startupErrorText() const;
    // "ERROR: Unable to read <full file name>" CR LF "Unable to continue!":
    // an existing log that cannot be read ends start-up too, since the next
    // entry would replace it with the new lines only.
    QString readErrorText() const;

    // The full name of "qpl.log" in the program directory.
    QString logFileName() const;
    QString archiveFileName() const;
    // "<month without leading zero>-<yyyy>.log", e.g. "7-2024.log".
    static QString monthFileName(int month, int year);

    // Index 0 is the newest line.
    const QStringList &lines() const { return m_lines; }
    // Empty when the last write of "qpl.log" succeeded.
    QString lastWriteError() const { return m_lastWriteError; }

private:
    void writeFile();
    bool archiveMonth(int month, int year, const QStringList &newLines, QString *error);

    QString m_programDir;
    const Clock &m_clock;
    LogSink *m_sink;
    QStringList m_lines;
    int m_downloaded = 0;
    int m_sent = 0;
    QString m_lastWriteError;
};

} // namespace qp
