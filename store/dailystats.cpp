// DailyStats: see dailystats.h. Bound parameters only; the column names come
// from the fixed list below, never from outside text.
#include "store/dailystats.h"

#include "store/dmunit.h"
#include "store/storeerror.h"
#include "store/tabledefs.h"

#include <QSqlError>
#include <QSqlQuery>

namespace qp
{

namespace
{

// Days are stored and compared as text. The zero-padded, year-first form makes text order the same
// as date order (month 09 sorts before month 10), and the range conditions and ORDER BY below
// depend on that.
const QString DayFormat = QStringLiteral("yyyy-MM-dd");

// The counted columns, in the order of DailyStats::Count.
const std::array<const char *, DailyStats::CountColumns> CountNames = {
    "newmembers", "unsubscriptions", "subscribe",   "unsubscribe",    "get",      "list",    "reply",  "help",
    "custom",     "unknown",         "repliessent", "repliesrefused", "accepted", "refused", "bounces"};

// Matched to CountNames by position. The array size is fixed by CountColumns, so one title too
// many does not compile, but one too few leaves a null pointer at the end. A new count therefore
// needs an entry in the enum and in both lists.
const std::array<const char *, DailyStats::CountColumns> CountTitles = {
    "New",    "Left",    "Subscribe",    "Unsubscribe",     "Get",      "List",    "Reply",  "Help",
    "Custom", "Unknown", "Replies sent", "Replies refused", "Accepted", "Refused", "Bounces"};

// Binds values to the "?" marks strictly in order, so the list must follow the order of the marks
// in sql. The query comes back already executed: readers step through it with next(), writers can
// ask how many rows it touched.
QSqlQuery run(const QSqlDatabase &db, const QString &sql, const QVariantList &values)
{
    QSqlQuery q(db);
    if (!q.prepare(sql))
        throw StoreError(QStringLiteral("Cannot prepare a statistics statement: ") + q.lastError().text());
    for (const QVariant &v : values)
        q.addBindValue(v);
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot write the statistics: ") + q.lastError().text());
    return q;
}

// Keeps SQL NULL (not known) apart from a counted 0; a plain toInt() would turn both into 0.
std::optional<int> optionalInt(const QVariant &v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toInt();
}

} // namespace

// Copies the handle of the module's connection, so writes made here belong to whatever transaction
// is open on it. Tdm::open() replaces its handle, so dm must be open before this object is made.
DailyStats::DailyStats(Tdm &dm) : m_db(dm.database()) {}

// A tally with all counts at 0 is still not empty when membersChanged is set, because add() then
// has totals to refresh.
bool DailyStats::Tally::isEmpty() const
{
    for (int c : counts)
        if (c != 0)
            return false;
    return !membersChanged;
}

// Looks for dailystats alone, and addReach() and reach() take the answer for broadcastreach as
// well. A query that fails counts as "no table" and does not throw.
bool DailyStats::exists() const
{
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(QStringLiteral("dailystats"));
    return q.exec() && q.next();
}

QStringList DailyStats::columnNames()
{
    // days() selects with this list and reads by position: 0 is the day, 1 and 2 the totals, 3 + i
    // the count i. The order here must change together with the reading there.
    QStringList names{field::Day, field::Members, field::Subscribed};
    for (const char *n : CountNames)
        names << QString::fromLatin1(n);
    return names;
}

QStringList DailyStats::columnTitles()
{
    QStringList titles{QStringLiteral("Day"), QStringLiteral("Members"), QStringLiteral("Subscribed")};
    for (const char *n : CountTitles)
        titles << QString::fromLatin1(n);
    return titles;
}

// Tries an UPDATE first and inserts a row only when the day has none yet.
void DailyStats::add(const QDate &day, const Tally &tally)
{
    // Past this point at least one count is nonzero or membersChanged is set, so the SET list
    // built below cannot be empty, which would be invalid SQL.
    if (tally.isEmpty() || !exists())
        return;
    const QString dayText = day.toString(DayFormat);
    QString set;
    QVariantList values;
    for (int i = 0; i < CountColumns; ++i) {
        // A count of 0 is left out of the UPDATE, so a figure that is NULL (not known) stays NULL
        // and does not become 0.
        if (tally.counts[size_t(i)] == 0)
            continue;
        const QString col = QLatin1Char('"') + QLatin1String(CountNames[size_t(i)]) + QLatin1Char('"');
        if (!set.isEmpty())
            set += QLatin1String(", ");
        // In SQL, NULL + 3 is NULL, so an unknown figure is taken as 0 before adding: NULL becomes
        // 3, and 2 becomes 5.
        set += col + QLatin1String(" = coalesce(") + col + QLatin1String(", 0) + ?");
        values << tally.counts[size_t(i)];
    }
    // The subqueries count `users` at the moment the statement runs, so the caller must have
    // written its member changes before calling add().
    const QString totals = QStringLiteral("\"members\" = (SELECT count(*) FROM users), "
                                          "\"subscribed\" = (SELECT count(*) FROM users WHERE subscribed)");
    if (tally.membersChanged)
        set += (set.isEmpty() ? QString() : QStringLiteral(", ")) + totals;
    // The day goes last because its mark stands in the WHERE, after those of the SET list: 5
    // accepted and 1 refused bind as 5, 1, day.
    values << dayText;
    QSqlQuery q =
        run(m_db, QStringLiteral("UPDATE dailystats SET ") + set + QStringLiteral(" WHERE day = ?"), values);
    // SQLite counts each row the WHERE matched, even if its values stayed the same, so 0 means the
    // day has no row.
    if (q.numRowsAffected() > 0)
        return;
    // The day's first count: every figure of a counted day is known.
    QString cols = QStringLiteral("day, members, subscribed");
    QString marks =
        QStringLiteral("?, (SELECT count(*) FROM users), (SELECT count(*) FROM users WHERE subscribed)");
    QVariantList row{dayText};
    // Here zeros are written too, unlike in the UPDATE. The totals are subqueries and take no
    // value, so row holds the day and then one value per count, in step with the marks.
    for (int i = 0; i < CountColumns; ++i) {
        cols += QStringLiteral(", \"") + QLatin1String(CountNames[size_t(i)]) + QLatin1Char('"');
        marks += QStringLiteral(", ?");
        row << tally.counts[size_t(i)];
    }
    run(m_db,
        QStringLiteral("INSERT INTO dailystats (") + cols + QStringLiteral(") VALUES (") + marks +
            QLatin1Char(')'),
        row);
}

void DailyStats::addReach(const QString &item, const QDate &day, int accepted, int refused)
{
    if (!exists())
        return;
    // `excluded` is the row that could not be inserted. Two runs of one item on the same day with
    // 40/2 and 10/1 accepted/refused end as one row with 50/3. The conflict clause needs a unique
    // key on (item, day).
    run(m_db,
        QStringLiteral("INSERT INTO broadcastreach (item, day, accepted, refused) VALUES (?, ?, ?, ?) "
                       "ON CONFLICT (item, day) DO UPDATE SET accepted = accepted + excluded.accepted, "
                       "refused = refused + excluded.refused"),
        {item, day.toString(DayFormat), accepted, refused});
}

QList<DailyStats::Day> DailyStats::days(const QDate &first, const QDate &last) const
{
    QList<Day> out;
    if (!exists())
        return out;
    // Sorts before the text of any real day, so an open start needs no second form of the
    // statement.
    const QString from = first.isValid() ? first.toString(DayFormat) : QStringLiteral("0000-00-00");
    QSqlQuery q = run(m_db,
                      QStringLiteral("SELECT \"") + columnNames().join(QStringLiteral("\", \"")) +
                          QStringLiteral("\"") +
                          QStringLiteral(" FROM dailystats WHERE day >= ? AND day <= ? ORDER BY day"),
                      {from, last.toString(DayFormat)});
    while (q.next()) {
        Day d;
        d.day = QDate::fromString(q.value(0).toString(), DayFormat);
        // A row whose day text does not parse is skipped, so callers get valid dates only.
        if (!d.day.isValid())
            continue;
        d.members = optionalInt(q.value(1));
        d.subscribed = optionalInt(q.value(2));
        for (int i = 0; i < CountColumns; ++i)
            d.counts[size_t(i)] = optionalInt(q.value(3 + i));
        out << d;
    }
    return out;
}

QList<DailyStats::Reach> DailyStats::reach(const QDate &first, const QDate &last) const
{
    QList<Reach> out;
    if (!exists())
        return out;
    const QString from = first.isValid() ? first.toString(DayFormat) : QStringLiteral("0000-00-00");
    QSqlQuery q = run(m_db,
                      QStringLiteral("SELECT item, day, accepted, refused FROM broadcastreach "
                                     "WHERE day >= ? AND day <= ? ORDER BY day, item"),
                      {from, last.toString(DayFormat)});
    while (q.next())
        out << Reach{q.value(0).toString(), QDate::fromString(q.value(1).toString(), DayFormat),
                     q.value(2).toInt(), q.value(3).toInt()};
    return out;
}

// A database without the statsrebuild table makes exec() fail, which reads as nothing pending;
// setRebuildDone() throws in that case.
bool DailyStats::rebuildPending() const
{
    QSqlQuery q(m_db);
    return q.exec(QStringLiteral("SELECT pending FROM statsrebuild WHERE pending <> 0")) && q.next();
}

void DailyStats::setRebuildDone()
{
    run(m_db, QStringLiteral("UPDATE statsrebuild SET pending = 0"), {});
}

// Gives the fields in the order of columnNames(), which csv() and alignedText() put above them as
// the header.
QStringList DailyStats::rowTexts(const Day &d)
{
    auto text = [](const std::optional<int> &v) { return v ? QString::number(*v) : QString(); };
    QStringList out{d.day.toString(DayFormat), text(d.members), text(d.subscribed)};
    for (const auto &c : d.counts)
        out << text(c);
    return out;
}

QString DailyStats::csv(const QList<Day> &rows)
{
    // Names and numbers only: nothing in a field needs quoting.
    QString out = columnNames().join(QLatin1Char(',')) + QLatin1Char('\n');
    for (const Day &d : rows)
        out += rowTexts(d).join(QLatin1Char(',')) + QLatin1Char('\n');
    return out;
}

QString DailyStats::alignedText(const QList<Day> &rows, const QDate &first, const QDate &last)
{
    if (rows.isEmpty())
        return QStringLiteral("No figures for %1 to %2.\n")
            .arg(first.isValid() ? first.toString(DayFormat) : QStringLiteral("the first day"),
                 last.toString(DayFormat));
    QList<QStringList> lines{columnNames()};
    for (const Day &d : rows) {
        QStringList t = rowTexts(d);
        // A blank field would vanish among the padding and make the row look shifted by a column.
        for (QString &f : t)
            if (f.isEmpty())
                f = QStringLiteral("-");
        lines << t;
    }
    // The header is one of the lines, so a column is at least as wide as its name: under
    // "subscribed" (10) the figure 1250 gets six spaces in front. Every line must have as many
    // fields as the header, since width is indexed by field.
    QList<qsizetype> width(lines.first().size(), 0);
    for (const QStringList &l : lines)
        for (qsizetype i = 0; i < l.size(); ++i)
            width[i] = std::max(width[i], l[i].size());
    QString out;
    for (const QStringList &l : lines) {
        QString line = l[0].leftJustified(width[0]);
        for (qsizetype i = 1; i < l.size(); ++i)
            line += QLatin1Char(' ') + l[i].rightJustified(width[i]);
        out += line + QLatin1Char('\n');
    }
    return out;
}

} // namespace qp
