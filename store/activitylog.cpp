// The activity log: entries, the "qpl.log" file and its journal, and the
// start-up move of old months into "qplog.zip". See activitylog.h for how it
// fails.
//
// The journal "qpl.log.journal" holds, oldest first, the lines "qpl.log" may
// lack, after a header line "QPLJ <inode> <size>" naming the "qpl.log" it
// was begun for. Every rewrite of "qpl.log" replaces the file (a new inode)
// with the whole list in memory, then empties the journal. So at start-up a
// journal whose header still names the present file, or whose lines are not
// the newest of the file, goes on top of it; one whose lines already top a
// replaced file was written before the crash and is dropped.
#include "store/activitylog.h"

#include "common/atomicfile.h"
#include "common/awkparser.h"
#include "common/clock.h"
#include "common/datetimetext.h"
#include "common/textfile.h"
#include "common/textutil.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSet>

#include <zip.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>

namespace qp
{
namespace
{

// Every file of the log is plain text in the system code page, CR LF after each line.
QByteArray joinLines(const QStringList &lines)
{
    QByteArray out;
    for (const QString &line : lines) {
        out += line.toLocal8Bit();
        out += "\r\n";
    }
    return out;
}

// answerLines(QString::fromLocal8Bit(bytes)), without the whole file as one
// text in between when every line decodes alone as it does in the whole:
// valid UTF-8 (line ends are never inside a character) with no byte-order
// mark after the start (the decoder drops one at the start of its input).
QStringList decodeLines(const QByteArray &bytes)
{
    if (!bytes.isValidUtf8() || bytes.indexOf("\xEF\xBB\xBF", 1) >= 0)
        return answerLines(QString::fromLocal8Bit(bytes));
    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    qsizetype count = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] == '\n' || (p[i] == '\r' && (i + 1 == n || p[i + 1] != '\n')))
            ++count;
    }
    QStringList lines;
    lines.reserve(count + 1);
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] != '\r' && p[i] != '\n')
            continue;
        lines.append(QString::fromLocal8Bit(QByteArrayView(p + start, i - start)));
        if (p[i] == '\r' && i + 1 < n && p[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(QString::fromLocal8Bit(QByteArrayView(p + start, n - start)));
    return lines;
}

QByteArray encodeLine(const QString &line)
{
    return line.toLocal8Bit() + "\r\n";
}

// Whether joinLines(answerLines(decoded bytes)) gives the bytes back: text
// the decoder takes without loss (UTF-8, no byte-order mark), every line
// ended by CR LF, no CR or LF on its own.
bool isEncodedLines(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return true;
    if (!bytes.endsWith("\r\n") || bytes.startsWith("\xEF\xBB\xBF") || !bytes.isValidUtf8())
        return false;
    const char *p = bytes.constData();
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (p[i] == '\n')
            return false; // a line feed without its carriage return
        if (p[i] == '\r') {
            if (i + 1 == n || p[i + 1] != '\n')
                return false;
            ++i;
        }
    }
    return true;
}

// The lines of "qpl.log" a piece at a time, as the log writes them (what
// joinLines of the decoded lines gives): a piece of whole lines already in
// that shape, by far the most, is passed on as it is; any other is written
// again line by line.
class ShapedCopy
{
public:
    explicit ShapedCopy(QFile &file) : m_file(file) {}

    // The next piece; empty at the end.
    Result<QByteArray> next()
    {
        while (true) {
            if (!m_end) {
                const QByteArray chunk = m_file.read(64 * 1024);
                if (m_file.error() != QFileDevice::NoError)
                    return failure(QLatin1String("read failed: ") + m_file.errorString());
                m_end = chunk.isEmpty();
                m_rest += chunk;
            }
            if (m_atStart && (m_rest.size() >= 3 || m_end)) {
                m_atStart = false; // a byte-order mark belongs to the start of the file only
                if (m_rest.startsWith("\xEF\xBB\xBF"))
                    m_rest.remove(0, 3);
            }
            if (m_atStart)
                continue;
            // Whole lines only: up to the last line feed (the end of a CR LF pair).
            const qsizetype cut = m_end ? m_rest.size() : m_rest.lastIndexOf('\n') + 1;
            if (cut <= 0 && !m_end)
                continue;
            QByteArray piece = m_rest.left(cut);
            m_rest.remove(0, cut);
            if (isEncodedLines(piece))
                return piece;
            QBuffer buffer(&piece);
            buffer.open(QIODevice::ReadOnly);
            LineReader reader(buffer, false);
            QByteArray shaped;
            QByteArray line;
            while (reader.next(&line))
                shaped += decodeLogLine(line).toLocal8Bit() + "\r\n";
            return shaped;
        }
    }

private:
    QFile &m_file;
    QByteArray m_rest;
    bool m_atStart = true;
    bool m_end = false;
};

Result<> writeWhole(const QString &fileName, const QByteArray &bytes, const QByteArray &head = {})
{
    if (const Result<> written = writeFileAtomically(fileName, head, bytes); !written)
        return failure(fileName + QLatin1String(": ") + written.error());
    return {};
}

constexpr char JournalMagic[] = "QPLJ ";

// A new file's name reaches the disk only with its directory.
void syncDirectory(const QString &dir)
{
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

struct ZipDiscard {
    void operator()(zip_t *za) const { zip_discard(za); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

QString zipErrorText(zip_t *za)
{
    return QString::fromLocal8Bit(zip_strerror(za));
}

// The lines of an existing entry (none when there is no such entry); fails
// when the entry exists but cannot be read.
Result<QStringList> readEntryLines(zip_t *za, const QByteArray &name)
{
    const zip_int64_t index = zip_name_locate(za, name.constData(), 0);
    if (index < 0)
        return QStringList();
    std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> entry(zip_fopen_index(za, zip_uint64_t(index), 0),
                                                             zip_fclose);
    if (!entry)
        return failure(zipErrorText(za));
    QByteArray bytes;
    char buffer[8192];
    zip_int64_t got = 0;
    while ((got = zip_fread(entry.get(), buffer, sizeof buffer)) > 0)
        bytes.append(buffer, qsizetype(got));
    if (got < 0)
        return failure(QString::fromLocal8Bit(zip_file_strerror(entry.get())));
    return answerLines(QString::fromLocal8Bit(bytes));
}

} // namespace

ActivityLog::ActivityLog(const QString &programDir, const Clock &clock)
    : m_programDir(programDir), m_clock(clock)
{
    m_rewriteTimer.setSingleShot(true);
    QObject::connect(&m_rewriteTimer, &QTimer::timeout, [this] {
        if (m_unwritten > 0)
            writeFile();
    });
}

ActivityLog::~ActivityLog()
{
    // A group left open (an unwinding step) still writes its entries.
    m_groupDepth = 0;
    writeEntries();
    flush();
    // A clean end leaves "qpl.log" alone; a journal left behind means a crash.
    if (m_unwritten == 0 && m_journal.isOpen()) {
        m_journal.close();
        QFile::remove(journalFileName());
    }
}

QString ActivityLog::journalFileName() const
{
    return QFileInfo(QDir(m_programDir), QLatin1String(JournalFileName)).absoluteFilePath();
}

QByteArray ActivityLog::fileIdentity(const QString &fileName)
{
    struct stat st;
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return {};
    return QByteArray::number(qulonglong(st.st_ino)) + ' ' + QByteArray::number(qlonglong(st.st_size));
}

namespace
{

// The journal's whole lines, oldest first, and the identity its header names;
// false when it has no header. A line cut short by the crash was never
// reported and is left out.
bool readJournal(const QByteArray &journalBytes, QByteArray *headerId, QStringList *lines)
{
    const qsizetype headerEnd = journalBytes.indexOf("\r\n");
    if (headerEnd < 0 || !journalBytes.startsWith(JournalMagic))
        return false;
    *headerId =
        journalBytes.mid(qsizetype(sizeof JournalMagic - 1), headerEnd - qsizetype(sizeof JournalMagic - 1));
    qsizetype pos = headerEnd + 2;
    while (true) {
        const qsizetype end = journalBytes.indexOf("\r\n", pos);
        if (end < 0)
            break;
        lines->append(QString::fromLocal8Bit(journalBytes.mid(pos, end - pos)));
        pos = end + 2;
    }
    return true;
}

// Whether the journal's lines (oldest first) go on top of a file that starts
// with fileTop (at least as many lines as the journal has, when it has them).
bool journalGoesOnTop(const QStringList &fileTop, const QByteArray &fileId, const QByteArray &headerId,
                      const QStringList &journalLines)
{
    const qsizetype k = journalLines.size();
    if (k == 0)
        return false;
    if (headerId != fileId && fileTop.size() >= k) {
        bool onTop = true;
        for (qsizetype i = 0; i < k && onTop; ++i)
            onTop = fileTop.at(i) == journalLines.at(k - 1 - i);
        if (onTop)
            return false; // the rewrite finished, only the journal's emptying did not
    }
    return true;
}

// The day of a line's stamp (its first field); invalid for an empty,
// foreign or damaged line.
QDate dayOfLine(const QString &line, TAwkParser &parser, const StampReader &stamps)
{
    if (line.isEmpty())
        return {};
    parser.split(line);
    return stamps.read(QStringView(parser.field(1)).trimmed());
}

} // namespace

QStringList ActivityLog::mergeJournal(const QByteArray &fileBytes, const QByteArray &fileId,
                                      const QByteArray &journalBytes, bool *merged)
{
    if (merged)
        *merged = false;
    QStringList fileLines = answerLines(QString::fromLocal8Bit(fileBytes));
    QByteArray headerId;
    QStringList journalLines; // oldest first
    if (!readJournal(journalBytes, &headerId, &journalLines) ||
        !journalGoesOnTop(fileLines, fileId, headerId, journalLines))
        return fileLines;
    std::reverse(journalLines.begin(), journalLines.end());
    if (merged)
        *merged = true;
    return journalLines + fileLines;
}

QString ActivityLog::logFileName() const
{
    return QFileInfo(QDir(m_programDir), QLatin1String(LogFileName)).absoluteFilePath();
}

QString ActivityLog::archiveFileName() const
{
    return QFileInfo(QDir(m_programDir), QLatin1String(ArchiveFileName)).absoluteFilePath();
}

QString ActivityLog::monthFileName(int month, int year)
{
    return QStringLiteral("%1-%2.log").arg(month).arg(year, 4, 10, QLatin1Char('0'));
}

QString ActivityLog::startupErrorText() const
{
    return QLatin1String("ERROR: Unable to create ") + logFileName() +
           QLatin1String("\r\nUnable to continue!");
}

QString ActivityLog::readErrorText() const
{
    return QLatin1String("ERROR: Unable to read ") + logFileName() + QLatin1String("\r\nUnable to continue!");
}

void ActivityLog::log(const QString &source, const QString &message)
{
    QString text = message;
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString status = source + QLatin1String(": ") + text;
    const QString stamp = dateTimeText(m_clock.now());
    m_pending.append(Entry{stamp, status, stamp + QLatin1Char('|') + status, m_downloaded, m_sent});
    if (m_groupDepth == 0)
        writeEntries();
}

void ActivityLog::endGroup()
{
    if (m_groupDepth > 0 && --m_groupDepth == 0)
        writeEntries();
}

void ActivityLog::writeEntries()
{
    if (m_pending.isEmpty())
        return;
    // Taken first: a listener that logs while these are shown adds an entry
    // of its own, written by its own call.
    const QList<Entry> entries = std::exchange(m_pending, {});
    ++m_entryWrites;
    QStringList lines;
    for (const Entry &e : entries) {
        lines.append(e.line);
        m_head.prepend(encodeLine(e.line));
    }
    // On disk before anyone is shown the lines: once reported, they survive a crash.
    bool onDisk = true;
    if (!appendToJournal(lines)) {
        writeFile();
        onDisk = m_lastWriteError.isEmpty();
    } else {
        m_unwritten += int(lines.size());
        // A slow rewrite (a long log on a slow disk) waits longer, so the
        // rewrites never take more than about a tenth of the time.
        const qint64 interval = std::max<qint64>(RewriteIntervalMs, 10 * m_lastRewriteMs);
        const qint64 since = m_sinceRewrite.isValid() ? m_sinceRewrite.elapsed() : interval;
        if (since >= interval || !m_lastWriteError.isEmpty())
            writeFile();
        else if (!m_rewriteTimer.isActive() && QCoreApplication::instance())
            m_rewriteTimer.start(int(interval - since));
    }
    for (const Entry &e : entries) {
        Q_EMIT m_events.entryLogged(e.stamp, e.status, e.downloaded, e.sent);
        if (!onDisk)
            reportLostEntry(e.line);
    }
}

void ActivityLog::reportLostEntry(const QString &line)
{
    // The entry lives on only in memory (and in the next rewrite, if one
    // succeeds): whoever runs the program must hear of it now.
    ++m_entriesNotWritten;
    const QString text =
        QStringLiteral("ERROR: The log entry could not be written (%1): %2").arg(m_lastWriteError, line);
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    Q_EMIT m_events.entryNotWritten(text);
}

void ActivityLog::writeFile()
{
    // Replaced atomically: a crash mid-write leaves the previous file whole.
    // The lines already in the file are copied from it a piece at a time, so
    // a rewrite encodes only the new lines and holds none of the old ones in
    // memory.
    QByteArray head;
    for (const QByteArray &b : std::as_const(m_head))
        head += b;
    QElapsedTimer took;
    took.start();
    Result<> written;
    if (m_kept) {
        written = writeWhole(logFileName(), *m_kept, head);
    } else {
        QFile current(logFileName());
        if (!current.exists()) {
            written = writeWhole(logFileName(), QByteArray(), head);
        } else if (!current.open(QIODevice::ReadOnly)) {
            // Its lines are nowhere else: never replaced by the new ones alone.
            written = failure(logFileName() + QLatin1String(": cannot be read: ") + current.errorString());
        } else {
            // A file this log wrote is copied as it is, one found at start-up
            // into the shape the log writes.
            ShapedCopy shaped(current);
            written = writeFileAtomically(logFileName(), head, [&]() -> Result<QByteArray> {
                if (!m_fileInShape)
                    return shaped.next();
                const QByteArray piece = current.read(64 * 1024);
                if (current.error() != QFileDevice::NoError)
                    return failure(QLatin1String("read failed: ") + current.errorString());
                return piece;
            });
            if (!written)
                written = failure(logFileName() + QLatin1String(": ") + written.error());
        }
    }
    m_lastRewriteMs = took.elapsed();
    m_sinceRewrite.start();
    ++m_rewrites;
    ++m_syncs;
    if (!written) {
        m_lastWriteError = written.error();
        return;
    }
    m_lastWriteError.clear();
    m_fileInShape = true;
    m_kept.reset();
    m_head.clear();
    m_rewriteTimer.stop();
    resetJournal();
    // A journal given up on may still hold lines now in the file: gone, so
    // the next start cannot put them in a second time.
    if (m_journalBroken && !m_journal.isOpen())
        QFile::remove(journalFileName());
}

bool ActivityLog::forEachLine(const std::function<void(const QString &)> &fn) const
{
    for (const QByteArray &b : m_head)
        fn(decodeLogLine(b.chopped(2)));
    if (m_kept) {
        for (const QString &line : decodeLines(*m_kept))
            fn(line);
        return true;
    }
    QFile f(logFileName());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    LineReader reader(f);
    QByteArray bytes;
    while (reader.next(&bytes))
        fn(decodeLogLine(bytes));
    return !reader.failed();
}

QStringList ActivityLog::lines() const
{
    QStringList out;
    (void)forEachLine([&out](const QString &line) { out.append(line); }); // what could be read
    return out;
}

bool ActivityLog::appendToJournal(const QStringList &lines)
{
    if (m_journalBroken)
        return false;
    if (!m_journal.isOpen()) {
        // A journal from before this run was merged by load().
        m_journal.setFileName(journalFileName());
        if (!m_journal.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            m_journalBroken = true;
            return false;
        }
        syncDirectory(m_programDir);
    }
    QByteArray bytes;
    if (m_journal.pos() == 0)
        bytes = JournalMagic + fileIdentity(logFileName()) + "\r\n";
    for (const QString &line : lines)
        bytes += encodeLine(line);
    if (m_journal.write(bytes) != bytes.size() || ::fdatasync(m_journal.handle()) != 0) {
        // Whatever got in is harmless: the whole file is written at once now.
        m_journalBroken = true;
        m_journal.close();
        return false;
    }
    ++m_syncs;
    return true;
}

void ActivityLog::resetJournal()
{
    m_unwritten = 0;
    if (!m_journal.isOpen())
        return;
    // Not synced: a journal that outlives a crash names the old file, so its
    // lines are found on top of the new one and dropped.
    if (!m_journal.resize(0) || !m_journal.seek(0)) {
        m_journalBroken = true;
        m_journal.close();
    }
}

void ActivityLog::flush()
{
    if (m_unwritten > 0 || !m_head.isEmpty() || m_kept)
        writeFile();
}

bool ActivityLog::ensureFile()
{
    const QString name = logFileName();
    if (QFileInfo(name).isFile())
        return true;
    QFile f(name);
    return f.open(QIODevice::WriteOnly);
}

bool ActivityLog::load()
{
    m_head.clear();
    m_kept.reset();
    m_fileInShape = false;
    QFile f(logFileName());
    bool readable = f.open(QIODevice::ReadOnly);
    QFile journal(journalFileName());
    if (!journal.open(QIODevice::ReadOnly)) {
        if (readable) {
            // Opened but not readable (a folder, say): as good as unreadable,
            // and left alone.
            char first = 0;
            readable = f.read(&first, 1) >= 0 && f.error() == QFileDevice::NoError;
        }
        // The file holds every line as if just written: the first entries
        // reach the journal and the file with the next timed rewrite, not
        // with a rewrite of a whole month's log at start-up.
        m_sinceRewrite.start();
        return readable;
    }

    QByteArray headerId;
    QStringList journalLines; // oldest first
    const bool hasHeader = readJournal(journal.readAll(), &headerId, &journalLines);
    journal.close();
    // Only the file's first lines can tell whether the journal is in it already.
    QStringList fileTop;
    if (readable) {
        LineReader reader(f);
        QByteArray bytes;
        while (fileTop.size() < journalLines.size() && reader.next(&bytes))
            fileTop.append(decodeLogLine(bytes));
        readable = !reader.failed();
    }
    f.close();
    const bool merged =
        hasHeader && journalGoesOnTop(fileTop, fileIdentity(logFileName()), headerId, journalLines);
    if (merged) {
        for (const QString &line : std::as_const(journalLines))
            m_head.prepend(encodeLine(line));
    }
    if (merged && readable) {
        // Into "qpl.log" before anything else happens; the journal goes only
        // once the file holds its lines.
        writeFile();
        if (m_lastWriteError.isEmpty())
            QFile::remove(journalFileName());
    } else if (!merged) {
        QFile::remove(journalFileName());
    }
    return readable;
}

void ActivityLog::fillLogPage()
{
    QStringList newer;
    for (const QByteArray &b : std::as_const(m_head))
        newer.append(decodeLogLine(b.chopped(2)));
    Q_EMIT m_events.linesLoaded(logFileName(), newer);
}

namespace
{

// The day of the oldest line of the file that has one, read from the file's
// end backwards a piece at a time; invalid when no line has one (or the file
// cannot be read). *examined counts the lines looked at.
QDate oldestDay(const QString &fileName, const StampReader &stamps, int *examined)
{
    *examined = 0;
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = f.size();
    TAwkParser parser;
    parser.setSeparator(QStringLiteral("|"));
    for (qint64 window = 4096;; window *= 8) {
        const qint64 from = std::max<qint64>(0, size - window);
        if (!f.seek(from))
            return {};
        QBuffer piece;
        piece.setData(f.read(size - from));
        if (f.error() != QFileDevice::NoError || !piece.open(QIODevice::ReadOnly))
            return {};
        QList<QByteArray> lines;
        LineReader reader(piece);
        QByteArray bytes;
        while (reader.next(&bytes))
            lines.append(bytes);
        // Before the first line break lies part of a line: not looked at.
        const qsizetype first = from > 0 ? 1 : 0;
        *examined = 0;
        for (qsizetype i = lines.size() - 1; i >= first; --i) {
            ++*examined;
            const QDate d = dayOfLine(decodeLogLine(lines.at(i)), parser, stamps);
            if (d.isValid())
                return d;
        }
        if (from == 0)
            return {};
    }
}

} // namespace

ActivityLog::ArchiveResult ActivityLog::examineAndArchive()
{
    ArchiveResult result;
    const QDate today = m_clock.now().date();
    const StampReader stamps;

    // The file is newest first, so its oldest dated line says whether any
    // line is of an earlier month; when it is of this month the rest of the
    // file is not read.
    if (!m_kept) {
        int examined = 0;
        const QDate oldest = oldestDay(logFileName(), stamps, &examined);
        if (oldest.isValid() && oldest.month() == today.month() && oldest.year() == today.year()) {
            result.examinedLines = examined;
            Q_EMIT m_events.examinationStarted(examined);
            for (int i = 0; i < examined; ++i)
                Q_EMIT m_events.examinationProgress(examined, i, QString());
            Q_EMIT m_events.examinationFinished();
            return result;
        }
    }

    QStringList lines;
    if (!forEachLine([&lines](const QString &line) { lines.append(line); }))
        return result; // read again at the next start; nothing is moved now
    const int n = int(lines.size());
    result.examinedLines = n;

    // Every line of one month goes into one group, even when the clock was set
    // back and the month's lines are not adjacent; groups are kept in the order
    // their first line was met, lines oldest first.
    struct Group {
        int month = 0;
        int year = 0;
        QStringList lines;
        QList<int> indexes;
    };
    QList<Group> groups;
    QMap<int, int> groupOfMonth; // year * 100 + month -> index in groups

    TAwkParser parser;
    parser.setSeparator(QStringLiteral("|"));
    Q_EMIT m_events.examinationStarted(n);
    int taken = 0;
    QString shownLine; // the line itself, every 20th
    for (int i = n - 1; i >= 0; --i) {
        if (i % 20 == 0)
            shownLine = lines.at(i);
        Q_EMIT m_events.examinationProgress(n - taken, n - 1 - i - taken, shownLine);
        const QString &line = lines.at(i);
        if (line.isEmpty())
            continue;
        const QDate d = dayOfLine(line, parser, stamps);
        if (!d.isValid()) {
            // A foreign or damaged line: kept, so nothing is lost.
            ++result.undatedLines;
            continue;
        }
        if (d.month() == today.month() && d.year() == today.year())
            continue;
        const int key = d.year() * 100 + d.month();
        auto found = groupOfMonth.find(key);
        if (found == groupOfMonth.end()) {
            found = groupOfMonth.insert(key, int(groups.size()));
            groups.append(Group{d.month(), d.year(), {}, {}});
        }
        groups[*found].lines.append(line);
        groups[*found].indexes.append(i);
        ++taken;
    }
    Q_EMIT m_events.examinationFinished();

    if (groups.isEmpty())
        return result; // the month's log only: nothing to move, nothing to copy
    QList<bool> archived(n, false);
    for (const Group &g : std::as_const(groups)) {
        if (const Result<> moved = archiveMonth(g.month, g.year, g.lines); !moved) {
            result.errors.append(moved.error());
            continue;
        }
        for (int i : g.indexes)
            archived[i] = true;
        result.archivedEntries.append(monthFileName(g.month, g.year));
        result.archivedLines += int(g.lines.size());
    }

    // The log reaches "qpl.log" with the next entry ("Quillpost Started."),
    // which rewrites the file at once.
    QStringList kept;
    for (int i = 0; i < n; ++i) {
        if (!archived[i])
            kept.append(lines.at(i));
    }
    if (kept.size() != lines.size()) {
        m_kept = joinLines(kept);
        m_head.clear();
        m_sinceRewrite.invalidate();
    }
    return result;
}

Result<> ActivityLog::archiveMonth(int month, int year, const QStringList &newLines)
{
    const QString entryName = monthFileName(month, year);
    const QByteArray entryName8 = entryName.toUtf8();
    const QString monthFile = QFileInfo(QDir(m_programDir), entryName).absoluteFilePath();
    const QString zipName = archiveFileName();

    int zipError = 0;
    ZipHandle za(zip_open(QFile::encodeName(zipName).constData(), ZIP_CREATE, &zipError));
    if (!za) {
        // A damaged archive is left as it is: writing a new one would lose
        // every month archived before.
        zip_error_t ze;
        zip_error_init_with_code(&ze, zipError);
        const QString why = zipName + QLatin1String(": ") + QString::fromLocal8Bit(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return failure(why);
    }

    // An entry of this month already in the archive (an earlier start archived
    // part of the month, or the clock was set back) keeps its lines: they were
    // written before the lines still in the log, so they come first.
    Result<QStringList> earlier = readEntryLines(za.get(), entryName8);
    if (!earlier)
        return failure(zipName + QLatin1String(" (") + entryName + QLatin1String("): ") + earlier.error());
    QStringList lines = std::move(*earlier);
    lines += newLines;

    if (Result<> written = writeWhole(monthFile, joinLines(lines)); !written)
        return written;

    zip_source_t *source = zip_source_file(za.get(), QFile::encodeName(monthFile).constData(), 0, -1);
    if (!source ||
        zip_file_add(za.get(), entryName8.constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
        if (source)
            zip_source_free(source);
        const QString why = zipName + QLatin1String(": ") + zipErrorText(za.get());
        QFile::remove(monthFile);
        return failure(why);
    }
    // zip_close saves through a temporary file; on failure the old archive stays.
    if (zip_close(za.get()) < 0) {
        const QString why = zipName + QLatin1String(": ") + zipErrorText(za.get());
        QFile::remove(monthFile);
        return failure(why);
    }
    za.release();
    QFile::remove(monthFile);
    return {};
}

} // namespace qp
