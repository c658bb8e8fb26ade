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

// Prints the daily figures for a range of days, from the database file or, when that is locked,
// from the copy holding it. runStats turns the arguments into two dates and tries readDirect; only
// a lock makes it send a STATS request through SingleInstance::ask. answerStatsRequest parses such
// a request, and both ways build their text in report(), so the output has the same form. An
// answer from the other process passes through tableCharactersOnly before printing. DayFormat both
// writes and parses the request's dates and must stay free of spaces, because the request is split
// at them.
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
        // A name of its own keeps this connection from replacing another one in Qt's global list.
        // The block around it ends the life of db and q before removeDatabase(), which needs every
        // user of the connection gone.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(dbFile);
        // No waiting: a running copy keeps its lock until it ends.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
        if (!db.open()) {
            result = failure(db.lastError().text());
        } else {
            QSqlQuery q(db);
            // SQLite reads the file only when a statement runs, so a running copy's lock usually
            // shows here and not in open(). Asking for the table first also gives an old database
            // a clear reason instead of an SQL error.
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
                // Ends the finished statement so that it holds no read lock while the report runs
                // its own.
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

// Where the control string (OSC, DCS, SOS, PM, APC) that begins at i ends:
// after BEL, or after ST (ESC \ or the 8-bit 0x9C, also as UTF-8 C2 9C).
qsizetype skipControlString(const QByteArray &t, qsizetype i)
{
    // A string without its end swallows the rest of the text, so none of its body is printed. For
    // the UTF-8 form C2 9C, C2 passes as body and 9C ends the string.
    for (; i < t.size(); ++i) {
        const uchar c = uchar(t[i]);
        if (c == 0x07 || c == 0x9C)
            return i + 1;
        if (c == 0x1B && i + 1 < t.size() && t[i + 1] == '\\')
            return i + 2;
    }
    return i;
}

// Past a CSI's parameter and intermediate bytes and its final byte.
qsizetype skipCsi(const QByteArray &t, qsizetype i)
{
    // For ESC [ 31m, i starts at "3", the digits are passed, and "m" (0x6D) is taken as the final
    // byte. If no final byte follows, i stays on the odd byte, which the caller then judges as
    // ordinary input.
    while (i < t.size() && uchar(t[i]) >= 0x20 && uchar(t[i]) <= 0x3F)
        ++i;
    while (i < t.size() && uchar(t[i]) >= 0x20 && uchar(t[i]) <= 0x2F)
        ++i;
    return i < t.size() && uchar(t[i]) >= 0x40 && uchar(t[i]) <= 0x7E ? i + 1 : i;
}

// After an escape's introducer (ESC, or an 8-bit C1 byte) at kind: the index
// past the whole sequence.
qsizetype skipSequence(const QByteArray &t, uchar kind, qsizetype i)
{
    // Each 8-bit introducer is its letter plus 0x40: "[" is 0x5B and its C1 form 0x9B. Both forms
    // therefore share one branch.
    switch (kind) {
    case '[':
    case 0x9B:
        return skipCsi(t, i);
    case ']':
    case 'P':
    case 'X':
    case '^':
    case '_':
    case 0x9D:
    case 0x90:
    case 0x98:
    case 0x9E:
    case 0x9F:
        return skipControlString(t, i);
    default:
        // No body follows: the introducer is already consumed, so ESC c disappears as a whole.
        return i;
    }
}

} // namespace

QByteArray tableCharactersOnly(const QByteArray &text)
{
    QByteArray out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const uchar c = uchar(text[i++]);
        // Only printable ASCII and line ends get through. Removing ESC alone would leave the rest
        // of its sequence, such as "[31m", in the table, so the branches below skip whole
        // sequences.
        if (c == '\n' || (c >= 0x20 && c < 0x7F)) {
            out += char(c);
        } else if (c == 0x1B) {
            if (i >= text.size())
                break;
            const uchar kind = uchar(text[i++]);
            // nF escapes: intermediates, then one final byte.
            if (kind >= 0x20 && kind <= 0x2F) {
                // In ESC ( B, "(" is an intermediate and "B" the final byte; without the extra
                // step "B" would be printed.
                while (i < text.size() && uchar(text[i]) >= 0x20 && uchar(text[i]) <= 0x2F)
                    ++i;
                if (i < text.size())
                    ++i;
            } else {
                i = skipSequence(text, kind, i);
            }
        } else if (c == 0xC2 && i < text.size() && uchar(text[i]) >= 0x80 && uchar(text[i]) <= 0x9F) {
            // A C1 control written in UTF-8.
            const uchar kind = uchar(text[i++]);
            i = skipSequence(text, kind, i);
        } else if (c >= 0x80 && c <= 0x9F) {
            i = skipSequence(text, c, i);
        }
        // Anything else (other controls, bytes beyond ASCII) is dropped.
    }
    return out;
}

QByteArray answerStatsRequest(const QSqlDatabase &db, const QByteArray &request)
{
    // Trimming removes the line end. Exactly four words are expected, so a doubled space, which
    // adds an empty word, makes the request not understood.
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
        // Line ends in the message become spaces, keeping the error to one line.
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
        // CSV counts only once and only before the number: "CSV 7" is accepted, "7 CSV" is not.
        // Zero and negative numbers are refused as well.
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
    // Both ends count: 7 days means addDays(-6), today and the six days before it.
    const QDate first = last.addDays(1 - qint64(days));
    const QString dbFile = QDir(programDir).filePath(QLatin1String(Tdm::DatabaseFileName));

    QString error;
    bool locked = false;
    // Tested first because opening a missing file with SQLite would create an empty database.
    // direct remains in scope in the last branch, which takes the reason from it.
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
        QString why;
        if (SingleInstance::ask(programDir, request, &answer, &why)) {
            if (answer.startsWith("OK\n")) {
                std::fputs(tableCharactersOnly(answer.mid(3)).constData(), stdout);
                return 0;
            }
            // The filter leaves ASCII only, so Latin-1 decoding loses nothing; simplified() folds
            // the text into one line for the message.
            error = QString::fromLatin1(
                tableCharactersOnly(answer.startsWith("ERROR ") ? answer.mid(6) : answer).simplified());
            if (error.isEmpty())
                error = QStringLiteral("the running copy gave no answer");
        } else {
            error = QStringLiteral("a running copy holds it and could not be asked (%1)").arg(why);
        }
    }
    std::fprintf(stderr, "Quillpost /STATS: cannot read the database %s: %s\n",
                 QDir::toNativeSeparators(dbFile).toLocal8Bit().constData(), error.toLocal8Bit().constData());
    return 1;
}

} // namespace qp
