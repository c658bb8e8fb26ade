// /STATS: see statsquery.h.
#include "core/statsquery.h"

#include "common/result.h"
#include "core/singleinstance.h"
#include "store/dailystats.h"
#include "store/dmunit.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <cstdio>

namespace qp
{

namespace
{

const QString DayFormat = QStringLiteral("yyyy-MM-dd");

QString report(const QSqlDatabase &db, bool csv, const QDate &first, const QDate &last)
{
    DailyStats stats(db);
    const QList<DailyStats::Day> rows = stats.days(first, last);
    return csv ? DailyStats::csv(rows) : DailyStats::alignedText(rows, first, last);
}

// Reads the figures from the file itself: the report, or why not, with
// *locked set when the reason is a running copy holding the file.
Result<QString> readDirect(const QString &dbFile, bool csv, const QDate &first, const QDate &last,
                           bool *locked)
{
    const QString name = QStringLiteral("qpstats-") + QUuid::createUuid().toString(QUuid::Id128);
    Result<QString> result = failure(QString());
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbFile);
        // No waiting: a running copy keeps its lock until it ends.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        if (!db.open()) {
            result = failure(db.lastError().text());
        } else {
            QSqlQuery q(db);
            if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'dailystats'")) ||
                !q.next()) {
                const QString text = q.lastError().text();
                *locked = text.contains(QLatin1String("locked"), Qt::CaseInsensitive) ||
                          text.contains(QLatin1String("busy"), Qt::CaseInsensitive);
                result = failure(text);
            } else if (q.value(0).toInt() == 0) {
                result = failure(
                    QStringLiteral("it has no \"dailystats\" table (it was made before the statistics; "
                                   "apply store/sql/upgrade.sql to it)"));
            } else {
                q.finish();
                try {
                    result = report(db, csv, first, last);
                } catch (const std::exception &e) {
                    const QString text = QString::fromUtf8(e.what());
                    *locked = text.contains(QLatin1String("locked"), Qt::CaseInsensitive);
                    result = failure(text);
                }
            }
            db.close();
        }
    }
    QSqlDatabase::removeDatabase(name);
    return result;
}

} // namespace

QByteArray answerStatsRequest(const QSqlDatabase &db, const QByteArray &request)
{
    const QList<QByteArray> words = request.trimmed().split(' ');
    if (words.size() != 4 || words[0] != "STATS" || (words[1] != "TEXT" && words[1] != "CSV"))
        return QByteArrayLiteral("ERROR The request is not understood.\n");
    const QDate first = QDate::fromString(QString::fromLatin1(words[2]), DayFormat);
    const QDate last = QDate::fromString(QString::fromLatin1(words[3]), DayFormat);
    if (!first.isValid() || !last.isValid())
        return QByteArrayLiteral("ERROR The request is not understood.\n");
    try {
        return QByteArrayLiteral("OK\n") + report(db, words[1] == "CSV", first, last).toUtf8();
    } catch (const std::exception &e) {
        return QByteArrayLiteral("ERROR ") + QByteArray(e.what()).replace('\n', ' ') + '\n';
    }
}

int runStats(const QString &programDir, const QStringList &args)
{
    bool csv = false;
    int days = StatsDefaultDays;
    bool haveDays = false;
    for (const QString &a : args) {
        bool isNumber = false;
        const int n = a.toInt(&isNumber);
        if (!csv && !haveDays && a.compare(QLatin1String("CSV"), Qt::CaseInsensitive) == 0) {
            csv = true;
        } else if (!haveDays && isNumber && n > 0) {
            days = n;
            haveDays = true;
        } else {
            std::fprintf(stderr,
                         "Quillpost /STATS: \"%s\" is not understood; use Quillpost /STATS [CSV] [days].\n",
                         a.toLocal8Bit().constData());
            return 1;
        }
    }
    const QDate last = QDate::currentDate();
    const QDate first = last.addDays(1 - qint64(days));
    const QString dbFile = QDir(programDir).filePath(QLatin1String(Tdm::DatabaseFileName));

    QString error;
    bool locked = false;
    if (!QFileInfo::exists(dbFile)) {
        error = QStringLiteral("it does not exist");
    } else if (const Result<QString> direct = readDirect(dbFile, csv, first, last, &locked); direct) {
        std::fputs(direct->toUtf8().constData(), stdout);
        return 0;
    } else {
        error = direct.error();
    }
    if (locked) {
        // The running copy keeps the file to itself: it answers instead.
        const QByteArray request = QByteArrayLiteral("STATS ") + (csv ? "CSV " : "TEXT ") +
                                   first.toString(DayFormat).toLatin1() + ' ' +
                                   last.toString(DayFormat).toLatin1() + '\n';
        QByteArray answer;
        if (SingleInstance::ask(programDir, request, &answer)) {
            if (answer.startsWith("OK\n")) {
                std::fputs(answer.mid(3).constData(), stdout);
                return 0;
            }
            error =
                QString::fromUtf8(answer.startsWith("ERROR ") ? answer.mid(6).trimmed() : answer.trimmed());
            if (error.isEmpty())
                error = QStringLiteral("the running copy gave no answer");
        } else {
            error = QStringLiteral("a running copy holds it and could not be asked");
        }
    }
    std::fprintf(stderr, "Quillpost /STATS: cannot read the database %s: %s\n",
                 QDir::toNativeSeparators(dbFile).toLocal8Bit().constData(), error.toLocal8Bit().constData());
    return 1;
}

} // namespace qp
