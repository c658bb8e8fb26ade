// The activity log: entries, the "qpl.log" file and the start-up move of old
// months into "qplog.zip". See activitylog.h for how it fails.
#include "store/activitylog.h"

#include "common/awkparser.h"
#include "common/clock.h"
#include "common/datetimetext.h"
#include "common/textutil.h"
#include "store/logsink.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSaveFile>

#include <zip.h>

#include <memory>

namespace qp {
namespace {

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

bool writeWhole(const QString &fileName, const QByteArray &bytes, QString *error)
{
    QSaveFile f(fileName);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size() || !f.commit()) {
        *error = fileName + QLatin1String(": ") + f.errorString();
        return false;
    }
    return true;
}

struct ZipDiscard
{
    void operator()(zip_t *za) const { zip_discard(za); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipDiscard>;

QString zipErrorText(zip_t *za)
{
    return QString::fromLocal8Bit(zip_strerror(za));
}

// The lines of an existing entry; false when the entry exists but cannot be read.
bool readEntryLines(zip_t *za, const QByteArray &name, QStringList *lines, QString *error)
{
    const zip_int64_t index = zip_name_locate(za, name.constData(), 0);
    if (index < 0)
        return true;
    std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> entry(zip_fopen_index(za, zip_uint64_t(index), 0), zip_fclose);
    if (!entry) {
        *error = zipErrorText(za);
        return false;
    }
    QByteArray bytes;
    char buffer[8192];
    zip_int64_t got = 0;
    while ((got = zip_fread(entry.get(), buffer, sizeof buffer)) > 0)
        bytes.append(buffer, qsizetype(got));
    if (got < 0) {
        *error = QString::fromLocal8Bit(zip_file_strerror(entry.get()));
        return false;
    }
    *lines = answerLines(QString::fromLocal8Bit(bytes));
    return true;
}

} // namespace

ActivityLog::ActivityLog(const QString &programDir, const Clock &clock, LogSink *sink)
    : m_programDir(programDir), m_clock(clock), m_sink(sink)
{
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
    return QLatin1String("ERROR: Unable to create ") + logFileName() + QLatin1String("\r\nUnable to continue!");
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

    if (m_sink)
        m_sink->setStatusText(status);
    m_lines.prepend(dateTimeText(m_clock.now()) + QLatin1Char('|') + status);
    if (m_sink)
        m_sink->insertLogRow(dateTimeText(m_clock.now()), status);
    writeFile();
    if (m_sink)
        m_sink->setTrayHint(QStringLiteral("Messages downloaded: %1  Sent: %2").arg(m_downloaded).arg(m_sent));
}

void ActivityLog::writeFile()
{
    // Replaced atomically: a crash mid-write leaves the previous file whole.
    QString error;
    m_lastWriteError = writeWhole(logFileName(), joinLines(m_lines), &error) ? QString() : error;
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
    m_lines.clear();
    QFile f(logFileName());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        return false; // opened but not readable: as good as unreadable
    m_lines = answerLines(QString::fromLocal8Bit(bytes));
    return true;
}

void ActivityLog::fillLogPage()
{
    if (!m_sink)
        return;
    TAwkParser parser;
    parser.setSeparator(QStringLiteral("|"));
    for (const QString &line : std::as_const(m_lines)) {
        parser.split(line);
        m_sink->addLoadedRow(parser.field(1), parser.field(2));
    }
}

ActivityLog::ArchiveResult ActivityLog::examineAndArchive()
{
    ArchiveResult result;
    const QDate today = m_clock.now().date();
    const int n = int(m_lines.size());

    // Every line of one month goes into one group, even when the clock was set
    // back and the month's lines are not adjacent; groups are kept in the order
    // their first line was met, lines oldest first.
    struct Group
    {
        int month = 0;
        int year = 0;
        QStringList lines;
        QList<int> indexes;
    };
    QList<Group> groups;
    QMap<int, int> groupOfMonth; // year * 100 + month -> index in groups

    TAwkParser parser;
    parser.setSeparator(QStringLiteral("|"));
    if (m_sink)
        m_sink->showSecondProgress(n);
    int taken = 0;
    for (int i = n - 1; i >= 0; --i) {
        if (m_sink) {
            if (i % 20 == 0)
                m_sink->setSecondStatus(m_lines.at(i)); // the line itself, every 20th
            m_sink->setSecondProgress(n - taken, n - 1 - i - taken);
        }
        const QString &line = m_lines.at(i);
        if (line.isEmpty())
            continue;
        parser.split(line);
        const QDateTime stamp = parseDateTimeText(parser.field(1));
        if (!stamp.isValid()) {
            // A foreign or damaged line: kept, so nothing is lost.
            ++result.undatedLines;
            continue;
        }
        const QDate d = stamp.date();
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
    if (m_sink)
        m_sink->hideSecondProgress();

    QList<bool> archived(n, false);
    for (const Group &g : std::as_const(groups)) {
        QString error;
        if (!archiveMonth(g.month, g.year, g.lines, &error)) {
            result.errors.append(error);
            continue;
        }
        for (int i : g.indexes)
            archived[i] = true;
        result.archivedEntries.append(monthFileName(g.month, g.year));
        result.archivedLines += int(g.lines.size());
    }

    // The list reaches "qpl.log" with the next entry ("Quillpost Started.").
    QStringList kept;
    for (int i = 0; i < n; ++i) {
        if (!archived[i])
            kept.append(m_lines.at(i));
    }
    m_lines = kept;
    return result;
}

bool ActivityLog::archiveMonth(int month, int year, const QStringList &newLines, QString *error)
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
        *error = zipName + QLatin1String(": ") + QString::fromLocal8Bit(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        return false;
    }

    // An entry of this month already in the archive (an earlier start archived
    // part of the month, or the clock was set back) keeps its lines: they were
    // written before the lines still in the log, so they come first.
    QStringList lines;
    QString readError;
    if (!readEntryLines(za.get(), entryName8, &lines, &readError)) {
        *error = zipName + QLatin1String(" (") + entryName + QLatin1String("): ") + readError;
        return false;
    }
    lines += newLines;

    if (!writeWhole(monthFile, joinLines(lines), error))
        return false;

    zip_source_t *source = zip_source_file(za.get(), QFile::encodeName(monthFile).constData(), 0, -1);
    if (!source || zip_file_add(za.get(), entryName8.constData(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
        if (source)
            zip_source_free(source);
        *error = zipName + QLatin1String(": ") + zipErrorText(za.get());
        QFile::remove(monthFile);
        return false;
    }
    // zip_close saves through a temporary file; on failure the old archive stays.
    if (zip_close(za.get()) < 0) {
        *error = zipName + QLatin1String(": ") + zipErrorText(za.get());
        QFile::remove(monthFile);
        return false;
    }
    za.release();
    QFile::remove(monthFile);
    return true;
}

} // namespace qp
