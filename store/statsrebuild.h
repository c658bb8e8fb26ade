// The one-time rebuild of the days before the statistics existed, from the
// activity log: its lines (read from "qpl.log" now, a line at a time) and
// every month of "qplog.zip". Only figures a log line states are rebuilt; the other columns
// of a rebuilt day stay NULL (not known):
//   - bounces        "Bounce for <address> (status <s>): score <n>."
//   - repliesrefused "The answer to <address> (subject ...) was refused by the mail server; ..."
//   - accepted, refused  "Quilldrop Completed. ..." and "Quilldrop of <item> incomplete: ..."
//     (the reach of an incomplete run also goes to `broadcastreach`, its item
//     being named; a completed run's line names none)
// A day is rebuilt only when the log holds lines of it and `dailystats` has no
// row for it yet, so the counted days are never touched.
//
// Fails: an archive that cannot be read is reported in the result's errors and
// its months are left out; SQL errors throw StoreError and nothing is written
// (one transaction), so the next start tries again.
#pragma once

#include <QDate>
#include <QString>
#include <QStringList>

#include <functional>

namespace qp
{

class Tdm;
class ActivityLog;

struct StatsRebuildResult {
    int days = 0;       // rows written
    QStringList errors; // archives or entries that could not be read
};

// How far a rebuild has read, in bytes of the archive's months and the log
// (done of total): once with done 0 when it begins, about every 256 KiB read,
// and once with done == total when it has read everything. Never called when
// no rebuild is pending.
using StatsRebuildProgress = std::function<void(qint64 done, qint64 total)>;

// When `statsrebuild` asks for it: rebuilds from the log's lines and its
// archive file, then clears the mark. Does nothing (an empty result, and
// nothing read) when no rebuild is pending.
// Days from today on are left to the counting, which starts with the upgrade.
StatsRebuildResult rebuildStatsFromLog(Tdm &dm, const ActivityLog &log, const QDate &today,
                                       const StatsRebuildProgress &progress = {});

} // namespace qp
