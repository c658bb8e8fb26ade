// The activity log: one line per thing the program did, newest first. The
// month's lines live in "qpl.log"; memory holds only the entries logged since
// the file was last rewritten. Each entry is appended and synced to the
// journal "qpl.log.journal" beside "qpl.log" before it is shown (the entries
// of one step together, see Group), so an entry costs the same
// whatever the log's size; "qpl.log" is rewritten (the new lines, then the
// old file's bytes copied a piece at a time) at most about once a second
// (less often when one rewrite is slow), at flush() (end of a check, of a
// broadcast) and when the log is destroyed. At start-up a journal left by a
// crash is merged into "qpl.log" first, and the lines of earlier months are
// moved into one month file each and packed into "qplog.zip"; a start whose
// oldest line is of this month reads nothing more of the file.
//
// Failures: logging never throws and never asks anything. A failed write of
// "qpl.log" loses nothing: the lines it lacks stay in memory and reach the file
// with the next rewrite (tried again at the next entry); a "qpl.log" that
// cannot be read is never replaced. A journal that cannot be written makes every entry rewrite
// "qpl.log" whole, as before there was a journal. An entry that reaches
// neither (a full disk, a read-only directory) goes to standard error with
// its text and out as the events' entryNotWritten, and is counted
// (entriesNotWritten) so the run ends with a failure status. "qpl.log" is
// replaced only whole (writeFileAtomically): a failed rewrite leaves the old
// file as it was. A month that cannot be archived keeps its lines in the log.
//
// What the log shows goes out as signals (events(), store/logevents.h); it
// calls no window back.
#pragma once

#include "common/result.h"
#include "store/logevents.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

namespace qp
{

class Clock;

class ActivityLog
{
public:
    static constexpr const char *LogFileName = "qpl.log";
    static constexpr const char *ArchiveFileName = "qplog.zip";
    static constexpr const char *JournalFileName = "qpl.log.journal";
    // The shortest time between two rewrites of "qpl.log" during a burst.
    static constexpr int RewriteIntervalMs = 1000;

    // What one start-up examination did; start-up goes on whatever it holds.
    struct ArchiveResult {
        // Entry names written into "qplog.zip", oldest month first.
        QStringList archivedEntries;
        // Lines moved out of the log into the archive.
        int archivedLines = 0;
        // Lines whose first field is no date and time: they stay in the log.
        int undatedLines = 0;
        // Lines whose stamp was looked at: the oldest dated line alone when
        // it is of this month, every line otherwise.
        int examinedLines = 0;
        // One text per month that could not be archived (its lines stay).
        QStringList errors;
    };

    ActivityLog(const QString &programDir, const Clock &clock);
    // Writes what only the journal holds into "qpl.log".
    ~ActivityLog();
    ActivityLog(const ActivityLog &) = delete;
    ActivityLog &operator=(const ActivityLog &) = delete;

    // The one entry point: source is "QP", "POP" or "SMTP".
    void log(const QString &source, const QString &message);

    // One step's entries (a message retrieved, a message answered, a
    // broadcast batch): from beginGroup() to endGroup() entries are held
    // back, then appended to the journal in one write and one sync, and only
    // then shown, in the order logged, each with its own stamp. Groups nest;
    // the outermost end writes. Group does both for a scope.
    void beginGroup() { ++m_groupDepth; }
    void endGroup();
    // The open group's entries written and shown now; the group goes on.
    void writeHeld() { writeEntries(); }
    // Entries held by the open group, and how often held or single entries
    // were written, so a caller can tell whether its entries still wait.
    int heldEntries() const { return int(m_pending.size()); }
    qint64 entryWrites() const { return m_entryWrites; }
    class Group
    {
    public:
        explicit Group(ActivityLog &log) : m_log(log) { m_log.beginGroup(); }
        ~Group() { m_log.endGroup(); }
        Group(const Group &) = delete;
        Group &operator=(const Group &) = delete;

    private:
        ActivityLog &m_log;
    };

    // Entries, the start-up lines and the examination's progress, for
    // whoever shows them.
    LogEvents &events() { return m_events; }

    // Counted now, shown in the tray hint at the next entry.
    void countDownloaded() { ++m_downloaded; }
    void countSent() { ++m_sent; }
    int downloadedCount() const { return m_downloaded; }
    int sentCount() const { return m_sent; }

    // Start-up, in this order: ensureFile, load, fillLogPage (the file's
    // name goes out as events().linesLoaded), examineAndArchive.
    // Creates an empty "qpl.log" when there is none; false when that fails
    // (start-up shows startupErrorText() and ends).
    bool ensureFile();
    // Merges a journal a crash left behind into "qpl.log" (its lines go on
    // top, in order, each once); false when "qpl.log" cannot be read (the
    // log then holds only the journal's lines).
    bool load();
    void fillLogPage();
    ArchiveResult examineAndArchive();

    // "ERROR: Unable to create <full file name>" CR LF "Unable to continue!"
    QString startupErrorText() const;
    // "ERROR: Unable to read <full file name>" CR LF "Unable to continue!":
    // an existing log that cannot be read ends start-up too, since the next
    // entry would replace it with the new lines only.
    QString readErrorText() const;

    // Rewrites "qpl.log" now when the journal holds lines it lacks, and empties
    // the journal. Called at the end of a check and of a broadcast, and at exit.
    void flush();

    // The full name of "qpl.log" in the program directory.
    QString logFileName() const;
    QString journalFileName() const;
    QString archiveFileName() const;
    // "<month without leading zero>-<yyyy>.log", e.g. "7-2024.log".
    static QString monthFileName(int month, int year);

    // Every line of the log, newest first: the lines not yet in "qpl.log",
    // then the file's (read now; for tests and diagnostics). fn is called
    // once per line; false when the file could not be read to its end.
    bool forEachLine(const std::function<void(const QString &)> &fn) const;
    QStringList lines() const;
    // Empty when the last write of "qpl.log" succeeded.
    QString lastWriteError() const { return m_lastWriteError; }
    // Entries that reached neither "qpl.log" nor the journal when they were
    // logged (each went to standard error): the run must not report success.
    int entriesNotWritten() const { return m_entriesNotWritten; }
    // How often "qpl.log" was rewritten whole and how many syncs the log did
    // (journal appends and rewrites), for the benchmarks.
    qint64 rewriteCount() const { return m_rewrites; }
    qint64 syncCount() const { return m_syncs; }

    // The journal's merge on its own, for start-up and tests: fileBytes is
    // "qpl.log" as found, fileId its identity (see fileIdentity), journalBytes
    // the journal. Returns the lines of the merged log, newest first, and sets
    // *merged when the journal held lines "qpl.log" lacked.
    static QStringList mergeJournal(const QByteArray &fileBytes, const QByteArray &fileId,
                                    const QByteArray &journalBytes, bool *merged = nullptr);
    // "<inode> <size>" of a file, empty when it does not exist: a rewrite
    // replaces "qpl.log" by a new file, so the identity tells whether the file
    // changed after a journal was begun.
    static QByteArray fileIdentity(const QString &fileName);

private:
    // An entry made but not yet written nor shown.
    struct Entry {
        QString stamp;
        QString status;
        QString line;
        int downloaded = 0;
        int sent = 0;
    };
    void writeEntries();
    void writeFile();
    bool appendToJournal(const QStringList &lines);
    void reportLostEntry(const QString &line);
    void resetJournal();
    Result<> archiveMonth(int month, int year, const QStringList &newLines);

    QString m_programDir;
    const Clock &m_clock;
    LogEvents m_events;
    int m_downloaded = 0;
    int m_sent = 0;
    QString m_lastWriteError;
    int m_entriesNotWritten = 0;

    // The encoded lines logged since "qpl.log" was last written, newest first.
    QList<QByteArray> m_head;
    // The log as the examination left it, until the next rewrite writes it
    // (a start that moved earlier months out); otherwise "qpl.log" itself
    // follows the head.
    std::optional<QByteArray> m_kept;
    // "qpl.log" was last written by this log, so it holds exactly what
    // encoding its lines gives (CR LF each, no byte-order mark).
    bool m_fileInShape = false;

    // Entries of the open group, oldest first.
    QList<Entry> m_pending;
    int m_groupDepth = 0;
    qint64 m_entryWrites = 0;

    QFile m_journal;
    // Lines in the journal that "qpl.log" lacks.
    int m_unwritten = 0;
    bool m_journalBroken = false;
    QElapsedTimer m_sinceRewrite;
    qint64 m_lastRewriteMs = 0;
    qint64 m_rewrites = 0;
    qint64 m_syncs = 0;
    // Writes a burst's last lines about a second later, when an event loop runs.
    QTimer m_rewriteTimer;
};

} // namespace qp
