// The statistics' rebuild from the activity log: see statsrebuild.h.
#include "store/statsrebuild.h"

#include "common/datetimetext.h"
#include "common/textutil.h"
#include "store/activitylog.h"
#include "store/dailystats.h"
#include "store/dmunit.h"
#include "store/storeerror.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMap>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <memory>
#include <zip.h>

namespace qp
{

namespace
{

// The figures of one day, summed over the log lines stamped with it. A day that has lines but no
// matching sentence keeps the zeros, so its row later says 0.
struct DayFigures {
    int bounces = 0;
    int repliesRefused = 0;
    int accepted = 0;
    int refused = 0;
};

// Both maps are sorted by key. days sorts by date, so the writing loop can stop at the first day
// that is too late; reach sorts by item first, so its loop has to skip such days one by one.
struct Gathered {
    QMap<QDate, DayFigures> days;
    // item, day -> accepted, refused
    QMap<QPair<QString, QDate>, QPair<int, int>> reach;
};

// stamps reads the day of each line: a rebuild walks every line of the log
// and of its archive once.
void gather(const QString &line, Gathered &g, const StampReader &stamps)
{
    // Static, so the patterns are built once and not again for the many lines of a rebuild. They
    // are anchored at both ends: a longer line that only contains such a sentence is not counted.
    static const QRegularExpression bounce(
        QStringLiteral("^QP: Bounce for .* \\(status [^)]*\\): score \\d+\\.$"));
    static const QRegularExpression refusedReply(
        QStringLiteral("^QP: The answer to .* was refused by the mail server; the message is done\\.$"));
    static const QRegularExpression completed(QStringLiteral(
        "^QP: Quilldrop Completed\\.  E-mail's sent:\\d+ to (\\d+) subscribers, \\d+ via BCC\\.$"));
    // The word "of" keeps this apart from the pattern above, so one line cannot count twice. "to
    // 95 of 100 subscribers, 5 refused, 0 via BCC" gives 95 accepted and 5 refused.
    static const QRegularExpression completedRefused(QStringLiteral(
        "^QP: Quilldrop Completed\\.  E-mail's sent:\\d+ to (\\d+) of \\d+ subscribers, (\\d+) refused, "
        "\\d+ via BCC\\.$"));
    static const QRegularExpression incomplete(QStringLiteral(
        "^QP: Quilldrop of (.*) incomplete: sent to (\\d+) of \\d+ subscribers, (\\d+) refused, "
        "\\d+ left for the next run\\.$"));

    const qsizetype bar = line.indexOf(QLatin1Char('|'));
    // Covers both a line without a bar (-1) and one that starts with it (0): neither has a stamp
    // to read.
    if (bar <= 0)
        return;
    const QDate day = stamps.read(QStringView(line).left(bar).trimmed());
    if (!day.isValid())
        return;
    // Not trimmed: the sentence must follow the bar directly to be recognised.
    const QStringView text = QStringView(line).mid(bar + 1);
    DayFigures &d = g.days[day]; // a day the log covers, even without a figure
    // Each pattern starts with its own fixed words: most lines are none of
    // these and are passed over without a pattern match.
    const auto starts = [&text](const char *words) { return text.startsWith(QLatin1String(words)); };
    QRegularExpressionMatch m;
    if (starts("QP: Bounce for ") && bounce.match(text).hasMatch()) {
        ++d.bounces;
    } else if (starts("QP: The answer to ") && refusedReply.match(text).hasMatch()) {
        ++d.repliesRefused;
    } else if (starts("QP: Quilldrop Completed.") && (m = completed.match(text)).hasMatch()) {
        d.accepted += m.captured(1).toInt();
    } else if (starts("QP: Quilldrop Completed.") && (m = completedRefused.match(text)).hasMatch()) {
        d.accepted += m.captured(1).toInt();
        d.refused += m.captured(2).toInt();
    } else if (starts("QP: Quilldrop of ") && (m = incomplete.match(text)).hasMatch()) {
        d.accepted += m.captured(2).toInt();
        d.refused += m.captured(3).toInt();
        // Two incomplete runs of one item on the same day add up here, because the table row is
        // keyed by item and day too. "sent to 40 of 100 subscribers, 3 refused, 57 left" adds 40
        // and 3; the 100 and the 57 are not kept.
        auto &r = g.reach[qMakePair(m.captured(1), day)];
        r.first += m.captured(2).toInt();
        r.second += m.captured(3).toInt();
    }
}

// Lets a unique_ptr close the archive on every way out. zip_discard() closes without writing,
// which fits an archive opened for reading.
struct ZipClose {
    void operator()(zip_t *za) const { zip_discard(za); }
};

// Bytes read of the whole, passed on a piece at a time.
class ReadProgress
{
public:
    static constexpr qint64 Step = 256 * 1024;
    ReadProgress(const StatsRebuildProgress &report, qint64 total) : m_report(report), m_total(total)
    {
        if (m_report)
            m_report(0, m_total);
    }
    void add(qint64 bytes)
    {
        // Never past the end: the log may have grown since it was measured.
        m_done = std::min(m_total, m_done + bytes);
        // Compares with the last figure shown, not with a multiple of Step. Pieces of 200 and 100
        // KiB give one report at 300 KiB, and the next comes at 556 KiB or later.
        if (m_report && m_done - m_shown >= Step) {
            m_shown = m_done;
            m_report(m_done, m_total);
        }
    }
    // Reports the full total whatever was added: entries that could not be read are in the total
    // but were not added.
    void finish()
    {
        if (m_report)
            m_report(m_total, m_total);
    }

private:
    // A reference, so the caller's function must live as long as this object.
    const StatsRebuildProgress &m_report;
    qint64 m_total = 0;
    qint64 m_done = 0;
    qint64 m_shown = 0;
};

// The bytes a rebuild reads of the archive: each month's size as stored.
qint64 archiveBytes(const QString &archiveFile)
{
    int zipError = 0;
    std::unique_ptr<zip_t, ZipClose> za(
        zip_open(QFile::encodeName(archiveFile).constData(), ZIP_RDONLY, &zipError));
    // No error is given here, as gatherArchive() opens the file again and reports it.
    if (!za)
        return 0;
    qint64 total = 0;
    const zip_int64_t n = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        zip_stat_t st;
        // The size is the unpacked length, the same measure gatherArchive() adds after reading an
        // entry. It counts only when libzip marks it as known.
        if (zip_stat_index(za.get(), zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            total += qint64(st.size);
    }
    return total;
}

void gatherArchive(const QString &archiveFile, Gathered &g, const StampReader &stamps, QStringList *errors,
                   ReadProgress &progress)
{
    // Having no archive is normal and no error.
    if (!QFile::exists(archiveFile))
        return;
    int zipError = 0;
    std::unique_ptr<zip_t, ZipClose> za(
        zip_open(QFile::encodeName(archiveFile).constData(), ZIP_RDONLY, &zipError));
    if (!za) {
        *errors << QStringLiteral("%1 cannot be opened (libzip error %2)").arg(archiveFile).arg(zipError);
        return;
    }
    const zip_int64_t n = zip_get_num_entries(za.get(), 0);
    for (zip_int64_t i = 0; i < n; ++i) {
        const QString name = QString::fromUtf8(zip_get_name(za.get(), zip_uint64_t(i), 0));
        std::unique_ptr<zip_file_t, int (*)(zip_file_t *)> entry(
            zip_fopen_index(za.get(), zip_uint64_t(i), 0), zip_fclose);
        if (!entry) {
            *errors << QStringLiteral("%1: %2 cannot be read").arg(archiveFile, name);
            continue;
        }
        // The entry is read to its end before a line of it is counted. One that fails halfway thus
        // adds nothing, instead of leaving its days with part of their figures.
        QByteArray bytes;
        char buffer[8192];
        zip_int64_t got = 0;
        while ((got = zip_fread(entry.get(), buffer, sizeof buffer)) > 0)
            bytes.append(buffer, qsizetype(got));
        if (got < 0) {
            *errors << QStringLiteral("%1: %2 cannot be read").arg(archiveFile, name);
            continue;
        }
        progress.add(bytes.size());
        const QStringList lines = answerLines(QString::fromLocal8Bit(bytes));
        for (const QString &line : lines)
            gather(line, g, stamps);
    }
}

void exec(QSqlQuery &q)
{
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot rebuild the statistics: ") + q.lastError().text());
}

} // namespace

// Reads everything first and opens the transaction afterwards, so a log that cannot be read throws
// before a row is written and the rebuild stays pending.
StatsRebuildResult rebuildStatsFromLog(Tdm &dm, const ActivityLog &log, const QDate &today,
                                       const StatsRebuildProgress &progress)
{
    StatsRebuildResult result;
    DailyStats stats(dm);
    if (!stats.exists() || !stats.rebuildPending())
        return result;
    Gathered g;
    const StampReader stamps;
    const bool haveArchive = QFile::exists(log.archiveFileName());
    // The log's lines are counted as they come (CR LF each), the months of
    // the archive a month at a time.
    ReadProgress read(progress, (haveArchive ? archiveBytes(log.archiveFileName()) : 0) +
                                    QFileInfo(log.logFileName()).size());
    // Archive and log fill the same Gathered, so a day whose lines are split between them still
    // becomes one row.
    gatherArchive(log.archiveFileName(), g, stamps, &result.errors, read);
    // Without the month's lines the rebuild would be done short for good: it
    // waits for a start that can read them.
    if (!log.forEachLine([&](const QString &line) {
            // The line comes without its CR LF, hence the 2: a line of 60 characters counts as 62.
            read.add(line.size() + 2);
            gather(line, g, stamps);
        }))
        throw StoreError(
            QStringLiteral("Cannot rebuild the statistics: %1 cannot be read").arg(log.logFileName()));
    read.finish();

    Transaction t(dm);
    QSqlQuery q(dm.database());
    q.prepare(
        QStringLiteral("INSERT OR IGNORE INTO dailystats (day, bounces, repliesrefused, accepted, refused) "
                       "VALUES (?, ?, ?, ?, ?)"));
    // The days come in ascending order, so the loop ends at today, which belongs to the running
    // count.
    for (auto it = g.days.cbegin(); it != g.days.cend() && it.key() < today; ++it) {
        q.addBindValue(it.key().toString(QStringLiteral("yyyy-MM-dd")));
        q.addBindValue(it->bounces);
        q.addBindValue(it->repliesRefused);
        q.addBindValue(it->accepted);
        q.addBindValue(it->refused);
        exec(q);
        // An ignored insert affects 0 rows, so a day that already had its row is not counted.
        result.days += q.numRowsAffected() > 0 ? 1 : 0;
    }
    QSqlQuery r(dm.database());
    r.prepare(QStringLiteral(
        "INSERT OR IGNORE INTO broadcastreach (item, day, accepted, refused) VALUES (?, ?, ?, ?)"));
    for (auto it = g.reach.cbegin(); it != g.reach.cend(); ++it) {
        if (it.key().second >= today)
            continue;
        r.addBindValue(it.key().first);
        r.addBindValue(it.key().second.toString(QStringLiteral("yyyy-MM-dd")));
        r.addBindValue(it->first);
        r.addBindValue(it->second);
        exec(r);
    }
    // Inside the transaction, so the mark is cleared together with the rows or not at all.
    stats.setRebuildDone();
    t.commit();
    return result;
}

} // namespace qp
