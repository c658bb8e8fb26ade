// qp::Table over Qt SQL. The cursor holds no open statement: its position is the
// current row's rowid plus the value of the ordering column, and each move asks
// for the neighbour of that pair in index order (ties broken by rowid). So a
// cursor stays valid while other cursors, or the same one, delete or insert
// rows, and a deleted current row still knows which row followed it.
//
// Only column names from the TableDef ever reach SQL text, quoted; every value
// is a bound parameter.
#include "store/table.h"

#include "common/datetimetext.h"
#include "common/textutil.h"
#include "store/changejournal.h"
#include "store/tabledefs.h"

#include <QSqlError>
#include <QSqlQuery>
#include <memory>
#include <optional>
#include <unordered_map>

namespace qp
{

namespace
{

// Local time without a zone, to the second. Each part has a fixed width and the largest unit comes
// first, so comparing the texts compares the times, and the column can be ordered as text.
const QString IsoFormat = QStringLiteral("yyyy-MM-ddTHH:mm:ss");

// Makes a name usable as an SQL identifier. A quote inside it is doubled, so a"b becomes "a""b"
// and cannot end the name early.
QString quoted(const QString &identifier)
{
    QString s = identifier;
    s.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + s + QLatin1Char('"');
}

// DateTime belongs here because it is stored as text: it needs a collation when ordered, and an
// empty text counts as missing in a required field.
bool isTextual(ColumnKind k)
{
    return k == ColumnKind::Text || k == ColumnKind::Memo || k == ColumnKind::DateTime;
}

// Whole-number types only. Bool and Double are left to the callers, which treat them separately; a
// Double may have a fraction that must not be dropped unnoticed.
bool isNumberType(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
        return true;
    default:
        return false;
    }
}

// Cuts without splitting a surrogate pair.
QString cutTo(const QString &s, int width)
{
    // A width of 0 or less means no limit.
    if (width <= 0 || s.size() <= width)
        return s;
    qsizetype n = width;
    // The last unit kept would be the first half of a pair whose second half is cut off. With
    // width 10 and a pair at units 10 and 11, 9 units remain.
    if (s.at(n - 1).isHighSurrogate())
        --n;
    return s.left(n);
}

QDateTime readDateTimeText(const QString &text)
{
    const QString t = text.trimmed();
    // The stored form is tried first, then the other forms the system reads. The result may be
    // invalid, so each caller has to test it.
    QDateTime dt = QDateTime::fromString(t, Qt::ISODate);
    if (!dt.isValid())
        dt = parseDateTimeText(t);
    return dt;
}

// A field read as a flag: a number is true when not 0; a text when it is a
// non-zero number, "true" or "yes"; NULL is false.
bool boolOf(const QVariant &v)
{
    if (v.isNull())
        return false;
    if (isNumberType(v) || v.typeId() == QMetaType::Bool || v.typeId() == QMetaType::Double)
        return v.toDouble() != 0;
    // Text is read leniently and nothing throws: "2" and "-1" are true, "0" is false, and a word
    // other than "true" or "yes" is false.
    const QString s = v.toString().trimmed().toLower();
    bool ok = false;
    const qlonglong n = s.toLongLong(&ok);
    if (ok)
        return n != 0;
    return s == QLatin1String("true") || s == QLatin1String("yes");
}

} // namespace

// Holds two things side by side: the cursor (rowid, values, eof, bof) and a pending change (mode,
// buffer, dirty). Starting or cancelling an append leaves the cursor's row alone, so the table
// returns to it.
struct Table::Impl {
    enum class Mode { Browse, Append, Edit };

    QSqlDatabase db;
    TableDef def;
    QString indexName; // "" = the default index
    // Position in def.columns of the column the cursor moves along; rowid breaks its ties.
    int orderColumn = 0;
    bool descending = false;

    qint64 rowid = 0;    // 0: no current row
    QVariantList values; // the current row as stored, one per def.columns
    // eof tells that a move ran past the last row, not that there is no row: after next() at the
    // end, rowid and values still hold the last row. bof does the same at the other end.
    bool eof = true;
    bool bof = true;

    Mode mode = Mode::Browse;
    // During append or edit, one value per column, already in the form in which it will be stored.
    QVariantList buffer;
    // Marks the columns given by setValue(). An edit writes only these, so a change made elsewhere
    // to another column of the same row is not overwritten.
    QList<bool> dirty;

    // SQL text -> its prepared statement (see kept()). Last, so the
    // statements go before anything else of the table.
    mutable std::unordered_map<QString, std::unique_ptr<QSqlQuery>> statements;

    [[noreturn]] void fail(const QString &what) const
    {
        throw StoreError(QStringLiteral("Table %1: %2").arg(def.name, what));
    }

    [[noreturn]] void failQuery(const QString &what, const QSqlQuery &q) const
    {
        fail(QStringLiteral("%1: %2").arg(what, q.lastError().text()));
    }

    // Returns a valid position or throws, so callers use the result as an index without testing
    // it.
    int columnIndex(const QString &field) const
    {
        for (int i = 0; i < def.columns.size(); ++i) {
            if (def.columns[i].name.compare(field, Qt::CaseInsensitive) == 0)
                return i;
        }
        fail(QStringLiteral("no field \"%1\"").arg(field));
    }

    QString table() const { return quoted(def.name); }

    // The column as compared and ordered by its index (with its collation).
    QString orderExpr(int column) const
    {
        // The collation is spelled out so that comparing and ordering follow the same rule. Under
        // NOCASE "abc" and "ABC" are equal, and rowid alone decides which comes first.
        const ColumnDef &c = def.columns[column];
        QString e = quoted(c.name);
        if (isTextual(c.kind))
            e += c.noCase ? QStringLiteral(" COLLATE NOCASE") : QStringLiteral(" COLLATE BINARY");
        return e;
    }

    // rowid comes first, which is why column i of def.columns is read from result position i + 1
    // wherever this list is used.
    QString selectList() const
    {
        QStringList cols{QStringLiteral("rowid")};
        for (const ColumnDef &c : def.columns)
            cols << quoted(c.name);
        return cols.join(QStringLiteral(", "));
    }

    QSqlQuery prepare(const QString &sql) const
    {
        QSqlQuery q(db);
        // The rows are read once from front to back, so Qt need not keep those already passed.
        q.setForwardOnly(true);
        if (!q.prepare(sql))
            failQuery(QStringLiteral("cannot prepare a query"), q);
        return q;
    }

    // The statements of the hot paths (row lookups, loads, inserts, changes)
    // are prepared once per table and kept: preparing costs more than running
    // them. A kept statement is reset (finish()) as soon as its rows are read,
    // so it holds no read snapshot between uses.
    QSqlQuery &kept(const QString &sql) const
    {
        // Callers with the same SQL text share one statement, so its rows must be read and
        // finish() called before that text is used again. The reference stays good when other
        // statements are added, as the map holds pointers.
        std::unique_ptr<QSqlQuery> &q = statements[sql];
        if (!q)
            q = std::make_unique<QSqlQuery>(prepare(sql));
        return *q;
    }

    void exec(QSqlQuery &q, const QString &what) const
    {
        if (!q.exec())
            failQuery(what, q);
    }

    // "UPDATE t SET <sets> WHERE rowid = ?" with the sets' values bound in
    // order; noted for a watching window when it changed the row. Whether
    // exactly one row changed.
    bool update(qint64 id, const QStringList &sets, const QVariantList &binds) const
    {
        QSqlQuery &q = kept(
            QStringLiteral("UPDATE %1 SET %2 WHERE rowid = ?").arg(table(), sets.join(QStringLiteral(", "))));
        for (const QVariant &b : binds)
            q.addBindValue(b);
        q.addBindValue(id);
        exec(q, QStringLiteral("cannot change the row"));
        // Must be read before finish(), which ends the result it belongs to.
        const int affected = q.numRowsAffected();
        q.finish();
        // No row has this id. The caller decides what that means: write() fails, changeRow()
        // returns false.
        if (affected != 1)
            return false;
        ChangeJournal::instance().noteRow(db.connectionName(), def.name, id);
        return true;
    }

    // One rowid from "SELECT rowid FROM t WHERE <where> ORDER BY <order> LIMIT 1".
    std::optional<qint64> pick(const QString &where, const QString &order, const QVariantList &binds) const
    {
        QString sql = QStringLiteral("SELECT rowid FROM %1").arg(table());
        if (!where.isEmpty())
            sql += QStringLiteral(" WHERE ") + where;
        sql += QStringLiteral(" ORDER BY ") + order + QStringLiteral(" LIMIT 1");
        QSqlQuery &q = kept(sql);
        for (const QVariant &b : binds)
            q.addBindValue(b);
        exec(q, QStringLiteral("cannot read"));
        std::optional<qint64> id;
        if (q.next())
            id = q.value(0).toLongLong();
        q.finish();
        return id;
    }

    // The first or last row in ascending order of the ordering column.
    std::optional<qint64> ascEnd(bool last) const
    {
        // Column and rowid turn round together, so the last row is the exact mirror of the first
        // even among equal values.
        const QString c = orderExpr(orderColumn);
        return last ? pick(QString(), c + QStringLiteral(" DESC, rowid DESC"), {})
                    : pick(QString(), c + QStringLiteral(" ASC, rowid ASC"), {});
    }

    // The neighbour of the position (key, id) in ascending order. NULL sorts
    // before every value, as SQLite orders it.
    std::optional<qint64> ascNeighbour(const QVariant &key, qint64 id, bool forward) const
    {
        // Looks first among the rows with the same value, then at the next value. With rows (a,3),
        // (a,7), (b,1), a forward step from (a,3) finds 7 in the first query; from (a,7) that
        // query is empty and the second one finds (b,1).
        const QString c = orderExpr(orderColumn);
        const QString asc = c + QStringLiteral(" ASC, rowid ASC");
        const QString desc = c + QStringLiteral(" DESC, rowid DESC");
        std::optional<qint64> r;
        // NULL needs its own branch, because in SQL neither = nor > is ever true for it and the
        // queries below would find nothing.
        if (key.isNull()) {
            if (forward) {
                r = pick(c + QStringLiteral(" IS NULL AND rowid > ?"), QStringLiteral("rowid ASC"), {id});
                if (!r)
                    r = pick(c + QStringLiteral(" IS NOT NULL"), asc, {});
            } else {
                // NULL rows come first in ascending order, so when no lower rowid is left among
                // them there is nothing before.
                r = pick(c + QStringLiteral(" IS NULL AND rowid < ?"), QStringLiteral("rowid DESC"), {id});
            }
            return r;
        }
        if (forward) {
            r = pick(c + QStringLiteral(" = ? AND rowid > ?"), QStringLiteral("rowid ASC"), {key, id});
            if (!r)
                r = pick(c + QStringLiteral(" > ?"), asc, {key});
        } else {
            // Three steps backwards: equal values, smaller values, then the NULL rows, which "< ?"
            // does not match and which would otherwise be unreachable.
            r = pick(c + QStringLiteral(" = ? AND rowid < ?"), QStringLiteral("rowid DESC"), {key, id});
            if (!r)
                r = pick(c + QStringLiteral(" < ?"), desc, {key});
            if (!r)
                r = pick(c + QStringLiteral(" IS NULL"), QStringLiteral("rowid DESC"), {});
        }
        return r;
    }

    // In the order of the current index.
    std::optional<qint64> endRow(bool last) const { return ascEnd(last != descending); }
    std::optional<qint64> neighbour(bool forward) const
    {
        // A descending index is the ascending order walked the other way, so forward in it means
        // the ascending neighbour before. The position comes from the stored values and not from
        // buffer, and works even when the row itself is gone.
        return ascNeighbour(values.value(orderColumn), rowid, forward != descending);
    }

    // The stored values of one row, one per def.columns; nothing when there is no such row.
    std::optional<QVariantList> fetch(qint64 id) const
    {
        QSqlQuery &q = kept(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = ?").arg(selectList(), table()));
        q.addBindValue(id);
        exec(q, QStringLiteral("cannot read a row"));
        if (!q.next()) {
            q.finish();
            return std::nullopt;
        }
        QVariantList row;
        for (int i = 0; i < def.columns.size(); ++i)
            row << q.value(i + 1);
        q.finish();
        return row;
    }

    // When the row does not exist, rowid and values stay as they were; refresh() relies on this to
    // find what followed a vanished row. eof and bof are left to the caller.
    bool load(qint64 id)
    {
        std::optional<QVariantList> row = fetch(id);
        if (!row)
            return false;
        rowid = id;
        values = std::move(*row);
        return true;
    }

    void clearCurrent()
    {
        rowid = 0;
        values.clear();
        eof = bof = true;
    }

    // Also ends with no current row when the row found is gone before it can be loaded.
    void goEnd(bool last)
    {
        const auto id = endRow(last);
        if (id && load(*id)) {
            eof = bof = false;
        } else {
            clearCurrent();
        }
    }

    // Readers see the pending values during append or edit, so a field just set reads back before
    // it is posted.
    const QVariantList &current() const { return mode == Mode::Browse ? values : buffer; }

    // A field of a row's values; the conversions below read it as the
    // current row's readers and a keyed Row's readers both do.
    QVariant valueIn(const QVariantList &row, const QString &field) const
    {
        const int i = columnIndex(field);
        // Without a current row the list is empty and a known field reads as NULL; an unknown
        // field still throws.
        return i < row.size() ? row[i] : QVariant();
    }
    QString stringOf(const QVariant &v, const QString &field) const;
    int intOf(const QVariant &v, const QString &field) const;

    QVariant convertForStore(const ColumnDef &c, const QVariant &v) const;
};

// Brings a value into the form its column stores, for setValue(), changeRow() and the Inserter
// alike. No value stays NULL; what cannot be converted throws for Bool and DateTime columns, while
// Int columns keep such text.
QVariant Table::Impl::convertForStore(const ColumnDef &c, const QVariant &v) const
{
    if (!v.isValid() || v.isNull())
        return QVariant();
    const auto notA = [&](const char *what) {
        fail(QStringLiteral("\"%1\" is not %2 for field \"%3\"")
                 .arg(v.toString(), QLatin1String(what), c.name));
    };
    switch (c.kind) {
    case ColumnKind::Text:
    case ColumnKind::Memo: {
        QString s;
        if (v.typeId() == QMetaType::QDateTime)
            s = dateTimeText(v.toDateTime()); // the text form the system shows and reads back
        else
            s = v.toString();
        // Text that is too long is shortened without an error; key lookups shorten their argument
        // in the same way.
        return cutTo(s, c.width);
    }
    case ColumnKind::Int: {
        if (v.typeId() == QMetaType::Bool)
            return qlonglong(v.toBool() ? 1 : 0);
        if (isNumberType(v))
            return v.toLongLong();
        if (v.typeId() == QMetaType::Double) {
            const double d = v.toDouble();
            // A double without a fraction becomes a whole number, so 3.0 is stored as 3. 2.5 is
            // kept as it is, and intOf() refuses it when it is read.
            if (d == double(qlonglong(d)))
                return qlonglong(d);
            return d;
        }
        const QString s = v.toString().trimmed();
        // Blank text in a number column means no value, not 0.
        if (s.isEmpty())
            return QVariant();
        bool ok = false;
        const qlonglong n = s.toLongLong(&ok);
        // Text that is not a number is kept as it was given: asInt() reports it
        // to whoever reads it, and nothing typed is lost.
        return ok ? QVariant(n) : QVariant(v.toString());
    }
    case ColumnKind::Bool: {
        // Every non-zero whole number is stored as 1, so flags written as -1 and as 1 end up the
        // same.
        if (v.typeId() == QMetaType::Bool || isNumberType(v))
            return qlonglong(v.toLongLong() != 0 || v.toBool() ? 1 : 0);
        // Text is judged more strictly than numbers: " Yes " gives 1 and blank text gives 0, but a
        // word outside these lists throws.
        const QString s = v.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("yes") || s == QLatin1String("1") ||
            s == QLatin1String("-1"))
            return qlonglong(1);
        if (s.isEmpty() || s == QLatin1String("false") || s == QLatin1String("no") || s == QLatin1String("0"))
            return qlonglong(0);
        notA("a boolean");
        // Not reached, since notA() throws through fail().
        return QVariant();
    }
    case ColumnKind::DateTime: {
        QDateTime dt;
        if (v.typeId() == QMetaType::QDateTime) {
            dt = v.toDateTime();
        } else if (v.typeId() == QMetaType::QDate) {
            // A plain date stands for the start of that day.
            dt = v.toDate().startOfDay();
        } else {
            const QString s = v.toString();
            if (s.trimmed().isEmpty())
                return QVariant();
            dt = readDateTimeText(s);
            if (!dt.isValid())
                notA("a date and time");
        }
        // An invalid date or time object is stored as NULL; text that cannot be read has already
        // thrown above.
        if (!dt.isValid())
            return QVariant();
        // The stored text names no zone and is read back as local time, so other zones must be
        // converted before writing.
        return dt.toLocalTime().toString(IsoFormat);
    }
    }
    return v;
}

// Touches no table yet: open() has to be called to check the design and move to the first row.
Table::Table(QSqlDatabase db, const TableDef &def) : d(std::make_unique<Impl>())
{
    d->db = db;
    d->def = def;
    if (const ColumnDef *key = def.column(def.keyColumn))
        d->orderColumn = int(key - def.columns.data());
}

// Defined here, where Impl is complete, because unique_ptr must be able to delete it.
Table::~Table() = default;

QString Table::name() const
{
    return d->def.name;
}

// Compares the table with its definition before a row is read, so a missing column is reported by
// name here and not by a later query. Further columns in the database do no harm. An unposted
// change is dropped.
void Table::open()
{
    // pragma_table_info takes the table name as a bound value.
    QSqlQuery q = d->prepare(QStringLiteral("SELECT name FROM pragma_table_info(?)"));
    q.addBindValue(d->def.name);
    d->exec(q, QStringLiteral("cannot read the table's design"));
    QStringList present;
    while (q.next())
        present << q.value(0).toString();
    if (present.isEmpty())
        d->fail(QStringLiteral("the table does not exist"));
    for (const ColumnDef &c : d->def.columns) {
        if (!present.contains(c.name, Qt::CaseInsensitive))
            d->fail(QStringLiteral("the field \"%1\" does not exist").arg(c.name));
    }
    d->mode = Impl::Mode::Browse;
    setIndex(QString());
    d->goEnd(false);
}

void Table::setIndex(const QString &indexName)
{
    // An empty name selects the key column in ascending order. Only the order changes: the current
    // row stays, and the next move starts from it in the new order.
    if (indexName.isEmpty()) {
        const ColumnDef *key = d->def.column(d->def.keyColumn);
        d->orderColumn = int(key - d->def.columns.data());
        d->descending = false;
        d->indexName.clear();
        return;
    }
    const IndexDef *index = d->def.index(indexName);
    // Thrown before anything is assigned, so an unknown name leaves the old order in force.
    if (!index)
        d->fail(QStringLiteral("no index \"%1\"").arg(indexName));
    d->orderColumn = d->columnIndex(index->column);
    d->descending = index->descending;
    d->indexName = index->name;
}

QString Table::indexName() const
{
    return d->indexName;
}

QStringList Table::indexNames() const
{
    QStringList names;
    for (const IndexDef &i : d->def.indexes)
        names << i.name;
    return names;
}

// Searches by the key column whatever index is set, and takes the lowest rowid among equal keys.
// When nothing is found the cursor does not move. Like the other moves it posts a pending change
// first, so it can throw what post() throws.
bool Table::findKey(const QString &key)
{
    if (isEditing())
        post();
    const int keyColumn = d->columnIndex(d->def.keyColumn);
    const ColumnDef &c = d->def.columns[keyColumn];
    // A key is stored cut to its width, so it is looked up cut the same way.
    const QString k = c.kind == ColumnKind::Text ? cutTo(key, c.width) : key;
    const QString e = d->orderExpr(keyColumn);
    std::optional<qint64> id;
    // An empty key may be stored as an empty text or as NULL; both are found.
    if (k.isEmpty())
        id = d->pick(e + QStringLiteral(" = '' OR ") + e + QStringLiteral(" IS NULL"),
                     QStringLiteral("rowid ASC"), {});
    else
        id = d->pick(e + QStringLiteral(" = ?"), QStringLiteral("rowid ASC"), {k});
    if (!id || !d->load(*id))
        return false;
    d->eof = d->bof = false;
    return true;
}

// The same lookup as findKey(), but it neither moves the cursor nor posts a pending change, so it
// can be used during an edit.
bool Table::containsKey(const QString &key) const
{
    const int keyColumn = d->columnIndex(d->def.keyColumn);
    const ColumnDef &c = d->def.columns[keyColumn];
    const QString k = c.kind == ColumnKind::Text ? cutTo(key, c.width) : key;
    const QString e = d->orderExpr(keyColumn);
    if (k.isEmpty())
        return d
            ->pick(e + QStringLiteral(" = '' OR ") + e + QStringLiteral(" IS NULL"),
                   QStringLiteral("rowid ASC"), {})
            .has_value();
    return d->pick(e + QStringLiteral(" = ?"), QStringLiteral("rowid ASC"), {k}).has_value();
}

// Gives keys that the database treats as equal the same text: cut to the width, then ASCII letters
// raised, as NOCASE folds only those. With width 5 and no case, "abcdefg" becomes "ABCDE".
QString Table::keyForm(const QString &key) const
{
    const ColumnDef &c = d->def.columns[d->columnIndex(d->def.keyColumn)];
    const QString k = c.kind == ColumnKind::Text ? cutTo(key, c.width) : key;
    return isTextual(c.kind) && c.noCase ? asciiUpper(k) : k;
}

// The set holds keys in keyForm(), so a key must go through keyForm() before it is looked up in
// it. A NULL key appears as the empty text.
QSet<QString> Table::keys() const
{
    const ColumnDef &c = d->def.columns[d->columnIndex(d->def.keyColumn)];
    QSqlQuery &q = d->kept(QStringLiteral("SELECT %1 FROM %2").arg(quoted(c.name), d->table()));
    d->exec(q, QStringLiteral("cannot read"));
    QSet<QString> out;
    while (q.next())
        out.insert(keyForm(q.value(0).toString()));
    q.finish();
    return out;
}

// Walks all rows with one statement instead of queries for every step. The cursor is set on each
// row before visit runs, so the usual readers work there. When visit returns false the scan stops
// and that row stays current.
void Table::scan(const std::function<bool()> &visit)
{
    if (isEditing())
        post();
    const QString order = d->descending ? QStringLiteral(" DESC") : QStringLiteral(" ASC");
    // rowid takes the same direction as the column, so equal values come in the order next() would
    // give. visit must not scan this table in the same order, as both would step the same kept
    // statement.
    QSqlQuery &q = d->kept(QStringLiteral("SELECT %1 FROM %2 ORDER BY %3%4, rowid%4")
                               .arg(d->selectList(), d->table(), d->orderExpr(d->orderColumn), order));
    d->exec(q, QStringLiteral("cannot read"));
    bool any = false;
    // The statement is reset however the visits end.
    struct Finish {
        QSqlQuery &q;
        ~Finish() { q.finish(); }
    } finish{q};
    while (q.next()) {
        d->rowid = q.value(0).toLongLong();
        d->values.clear();
        for (int i = 0; i < d->def.columns.size(); ++i)
            d->values << q.value(i + 1);
        d->eof = d->bof = false;
        any = true;
        if (!visit())
            return;
    }
    // The cursor ends as after a next() at the end: on the last row, with eof set.
    if (any)
        d->eof = true;
    else
        d->clearCurrent();
}

void Table::first()
{
    if (isEditing())
        post();
    d->goEnd(false);
}

void Table::last()
{
    if (isEditing())
        post();
    d->goEnd(true);
}

void Table::next()
{
    if (isEditing())
        post();
    // With no current row there is no position to move from.
    if (d->rowid == 0) {
        d->eof = true;
        return;
    }
    const auto id = d->neighbour(true);
    if (id && d->load(*id)) {
        d->eof = d->bof = false;
    } else {
        // The last row stays current, so a prior() from here goes to the row before it.
        d->eof = true;
    }
}

void Table::prior()
{
    if (isEditing())
        post();
    if (d->rowid == 0) {
        d->bof = true;
        return;
    }
    const auto id = d->neighbour(false);
    if (id && d->load(*id)) {
        d->eof = d->bof = false;
    } else {
        // Mirrors next(): the first row stays current and only the flag tells that the move
        // failed.
        d->bof = true;
    }
}

bool Table::eof() const
{
    return d->eof;
}

bool Table::bof() const
{
    return d->bof;
}

// Asks the database and not the cursor, so rows added or removed elsewhere are taken into account.
bool Table::isEmpty() const
{
    return recordCount() == 0;
}

int Table::recordCount() const
{
    // Runs a count at every call. A row being appended is not included until it is posted.
    QSqlQuery q = d->prepare(QStringLiteral("SELECT COUNT(*) FROM %1").arg(d->table()));
    d->exec(q, QStringLiteral("cannot count the rows"));
    return q.next() ? q.value(0).toInt() : 0;
}

bool Table::hasCurrent() const
{
    // Stays true at eof and during an append, when it speaks of the row the cursor was on before.
    return d->rowid != 0;
}

qint64 Table::rowId() const
{
    return d->rowid;
}

bool Table::gotoRowId(qint64 id)
{
    if (isEditing())
        post();
    // A missing row leaves the cursor where it was, but a pending change has already been posted.
    if (id <= 0 || !d->load(id))
        return false;
    d->eof = d->bof = false;
    return true;
}

void Table::refresh()
{
    // A pending change is left alone: reloading is for browsing only.
    if (isEditing() || d->rowid == 0)
        return;
    if (d->load(d->rowid))
        return;
    // The row went away elsewhere: move on as if it had been deleted here.
    const auto id = d->neighbour(true);
    if (id && d->load(*id))
        d->eof = d->bof = false;
    else
        d->goEnd(true);
}

void Table::append()
{
    if (isEditing())
        post();
    // Starts with every field NULL. The database sees nothing until the change is posted.
    d->buffer = QVariantList(d->def.columns.size());
    d->dirty = QList<bool>(d->def.columns.size(), false);
    d->mode = Impl::Mode::Append;
}

void Table::edit()
{
    // A second call keeps what has been set so far, and during an append it does not switch to the
    // current row.
    if (isEditing())
        return;
    // Start from the row as stored now, not as it was when the cursor came to it.
    if (d->rowid == 0 || !d->load(d->rowid))
        d->fail(QStringLiteral("there is no current row to edit"));
    d->buffer = d->values;
    d->dirty = QList<bool>(d->def.columns.size(), false);
    d->mode = Impl::Mode::Edit;
}

void Table::post()
{
    write(true);
}

// Carries out the pending append or edit. A missing value or an SQL error throws before the mode
// is changed, so the change stays pending: the caller can correct and post it again, or must
// cancel() before moving on.
void Table::write(bool readBack)
{
    if (!isEditing())
        return;
    // Checks all columns, not just those changed, so an edit also fails on a required field that
    // was already empty in the stored row.
    for (int i = 0; i < d->def.columns.size(); ++i) {
        const ColumnDef &c = d->def.columns[i];
        const QVariant &v = d->buffer[i];
        if (c.required && (v.isNull() || (isTextual(c.kind) && v.toString().isEmpty())))
            d->fail(QStringLiteral("the field \"%1\" needs a value").arg(c.name));
    }

    qint64 id = d->rowid;
    if (d->mode == Impl::Mode::Append) {
        QStringList cols;
        QVariantList binds;
        for (int i = 0; i < d->def.columns.size(); ++i) {
            const ColumnDef &c = d->def.columns[i];
            // Left out of the statement so that the database assigns the number.
            if (c.autoIncrement && d->buffer[i].isNull())
                continue;
            // The other columns are named even when NULL, so defaults set in the database do not
            // apply to them.
            cols << quoted(c.name);
            binds << d->buffer[i];
        }
        QStringList marks;
        for (int i = 0; i < cols.size(); ++i)
            marks << QStringLiteral("?");
        QSqlQuery &q =
            d->kept(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(d->table(), cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))));
        for (const QVariant &b : binds)
            q.addBindValue(b);
        d->exec(q, QStringLiteral("cannot add the row"));
        // Must be read while the statement is still active, before finish().
        id = q.lastInsertId().toLongLong();
        ChangeJournal::instance().noteRow(d->db.connectionName(), d->def.name, id);
        q.finish();
    } else {
        QStringList sets;
        QVariantList binds;
        for (int i = 0; i < d->def.columns.size(); ++i) {
            if (!d->dirty[i])
                continue;
            sets << quoted(d->def.columns[i].name) + QStringLiteral(" = ?");
            binds << d->buffer[i];
        }
        // An edit that set no field runs no statement and notes no change. An update that finds no
        // row means it was deleted since edit().
        if (!sets.isEmpty() && !d->update(id, sets, binds))
            d->fail(QStringLiteral("the row to change no longer exists"));
    }

    d->mode = Impl::Mode::Browse;
    // Saves the query that reads the row again. values then holds what was bound; should the
    // database have stored a value in another form, that shows only after the next load.
    if (!readBack) {
        // The row as written; only the id the database gave it is filled in.
        for (int i = 0; i < d->def.columns.size(); ++i)
            if (d->def.columns[i].autoIncrement && d->buffer[i].isNull())
                d->buffer[i] = id;
        d->rowid = id;
        d->values = std::move(d->buffer);
        d->buffer.clear();
        d->dirty.clear();
        d->eof = d->bof = false;
        return;
    }
    d->buffer.clear();
    d->dirty.clear();
    // The cursor stands on the written row wherever it now sorts, so after a change of the
    // ordering column next() continues from the new place.
    if (d->load(id))
        d->eof = d->bof = false;
}

void Table::postWithoutReading()
{
    write(false);
}

// Drops the pending change only; the current row and the end flags stay as they were.
void Table::cancel()
{
    d->mode = Impl::Mode::Browse;
    d->buffer.clear();
    d->dirty.clear();
}

bool Table::isEditing() const
{
    return d->mode != Impl::Mode::Browse;
}

// A pending edit is discarded and its row deleted; a pending append is merely dropped. A row that
// is already gone is no error here, and the cursor moves on just the same.
void Table::deleteCurrent()
{
    const bool appending = d->mode == Impl::Mode::Append;
    cancel();
    if (appending)
        return; // the new row never existed
    if (d->rowid == 0)
        d->fail(QStringLiteral("there is no current row to delete"));
    QSqlQuery q = d->prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(d->table()));
    q.addBindValue(d->rowid);
    d->exec(q, QStringLiteral("cannot delete the row"));
    ChangeJournal::instance().noteRow(d->db.connectionName(), d->def.name, d->rowid);

    // rowid and values still hold the deleted row's position, and that is all neighbour() needs.
    // The cursor thus already stands on the following row: a loop that deletes must not call
    // next() as well.
    const auto following = d->neighbour(true);
    if (following && d->load(*following)) {
        d->eof = d->bof = false;
        return;
    }
    // The deleted row was the last: the new last row becomes current, and the
    // cursor stands past the end so a scan that deletes as it goes stops here.
    d->goEnd(true);
    d->eof = true;
}

bool Table::containsRow(qint64 id) const
{
    if (id <= 0)
        return false;
    QSqlQuery &q = d->kept(QStringLiteral("SELECT 1 FROM %1 WHERE rowid = ?").arg(d->table()));
    q.addBindValue(id);
    d->exec(q, QStringLiteral("cannot read a row"));
    const bool found = q.next();
    q.finish();
    return found;
}

// Deletes by id without moving the cursor, unless the row is the current one. Returns whether
// there was such a row.
bool Table::deleteRow(qint64 id)
{
    if (isEditing())
        d->fail(QStringLiteral("cannot delete a row by its id while editing"));
    if (id <= 0)
        return false;
    if (id == d->rowid) {
        // Asked beforehand because deleteCurrent() does not tell whether a row was really removed.
        if (!containsRow(id))
            return false;
        deleteCurrent();
        return true;
    }
    QSqlQuery q = d->prepare(QStringLiteral("DELETE FROM %1 WHERE rowid = ?").arg(d->table()));
    q.addBindValue(id);
    d->exec(q, QStringLiteral("cannot delete the row"));
    if (q.numRowsAffected() != 1)
        return false;
    ChangeJournal::instance().noteRow(d->db.connectionName(), d->def.name, id);
    return true;
}

bool Table::changeRow(qint64 id, const QString &field, const QVariant &value)
{
    return changeRow(id, {{field, value}});
}

// Writes at once, without edit() and post(). All fields are converted and checked before the one
// UPDATE, so a bad value in the last of them leaves the whole row unchanged.
bool Table::changeRow(qint64 id, const QList<QPair<QString, QVariant>> &fields)
{
    if (isEditing())
        d->fail(QStringLiteral("cannot change a row by its id while editing"));
    QStringList sets;
    QVariantList binds;
    for (const auto &[field, value] : fields) {
        const ColumnDef &c = d->def.columns[d->columnIndex(field)];
        const QVariant stored = d->convertForStore(c, value);
        if (c.required && (stored.isNull() || (isTextual(c.kind) && stored.toString().isEmpty())))
            d->fail(QStringLiteral("the field \"%1\" needs a value").arg(c.name));
        sets << quoted(c.name) + QStringLiteral(" = ?");
        binds << stored;
    }
    if (id <= 0 || sets.isEmpty())
        return false;
    if (!d->update(id, sets, binds))
        return false;
    // Otherwise the cursor would go on showing the old values, and would move from the old place
    // if the ordering column was changed.
    if (id == d->rowid)
        d->load(id);
    return true;
}

// Returns a copy of the row as stored now, apart from cursor and pending change. It reads its
// fields through the table's definition, so the table must outlive it.
std::optional<Table::Row> Table::row(qint64 id) const
{
    if (id <= 0)
        return std::nullopt;
    std::optional<QVariantList> values = d->fetch(id);
    if (!values)
        return std::nullopt;
    return Row(*this, std::move(*values));
}

QVariant Table::Row::value(const QString &field) const
{
    return m_table->d->valueIn(m_values, field);
}

QString Table::Row::asString(const QString &field) const
{
    return m_table->d->stringOf(value(field), field);
}

int Table::Row::asInt(const QString &field) const
{
    return m_table->d->intOf(value(field), field);
}

bool Table::Row::asBool(const QString &field) const
{
    return boolOf(value(field));
}

QVariant Table::value(const QString &field) const
{
    return d->valueIn(d->current(), field);
}

QString Table::Impl::stringOf(const QVariant &v, const QString &field) const
{
    if (v.isNull())
        return QString();
    const ColumnDef &c = def.columns[columnIndex(field)];
    if (c.kind == ColumnKind::DateTime) {
        // Turns the stored form into the one the system shows. Text that is no date is returned as
        // it stands, where asDateTime() would throw.
        const QDateTime dt = readDateTimeText(v.toString());
        if (dt.isValid())
            return dateTimeText(dt);
    }
    return v.toString();
}

QString Table::asString(const QString &field) const
{
    return d->stringOf(value(field), field);
}

// NULL and blank text read as 0; anything else must be a whole number that fits an int. 2.0 gives
// 2, while 2.5, "abc" and 3000000000 throw with the value and the field named.
int Table::Impl::intOf(const QVariant &v, const QString &field) const
{
    if (v.isNull())
        return 0;
    bool ok = false;
    qlonglong n = 0;
    if (isNumberType(v)) {
        n = v.toLongLong(&ok);
    } else if (v.typeId() == QMetaType::Double) {
        const double x = v.toDouble();
        n = qlonglong(x);
        // Holds only if nothing was lost in the conversion, which rejects fractions.
        ok = double(n) == x;
    } else if (v.typeId() == QMetaType::Bool) {
        n = v.toBool() ? 1 : 0;
        ok = true;
    } else {
        const QString s = v.toString().trimmed();
        if (s.isEmpty())
            return 0; // an empty text is no value, like NULL
        n = s.toLongLong(&ok);
    }
    if (!ok || n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        fail(QStringLiteral("\"%1\" in field \"%2\" is not a whole number").arg(v.toString(), field));
    return int(n);
}

int Table::asInt(const QString &field) const
{
    return d->intOf(value(field), field);
}

bool Table::asBool(const QString &field) const
{
    return boolOf(value(field));
}

// NULL and blank text give an invalid QDateTime, which callers must expect; other text that cannot
// be read throws.
QDateTime Table::asDateTime(const QString &field) const
{
    const QVariant v = value(field);
    if (v.isNull())
        return QDateTime();
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    const QString s = v.toString();
    if (s.trimmed().isEmpty())
        return QDateTime();
    const QDateTime dt = readDateTimeText(s);
    if (!dt.isValid())
        d->fail(QStringLiteral("\"%1\" in field \"%2\" is not a date and time").arg(s, field));
    return dt;
}

QStringList Table::lines(const QString &field) const
{
    return answerLines(value(field).toString());
}

void Table::setValue(const QString &field, const QVariant &value)
{
    const int i = d->columnIndex(field);
    if (!isEditing())
        d->fail(QStringLiteral("cannot set \"%1\" outside append or edit").arg(field));
    // Converted at once, so a bad value throws here, at the call that gave it, and the field keeps
    // its earlier value.
    d->buffer[i] = d->convertForStore(d->def.columns[i], value);
    // Marked even when the value is the same as before: the column is then written again.
    d->dirty[i] = true;
}

void Table::setLines(const QString &field, const QStringList &lines)
{
    // CR LF goes between the lines and not after the last one; an empty list becomes an empty
    // text.
    setValue(field, lines.join(QStringLiteral("\r\n")));
}

QString Table::columnName(const QString &field) const
{
    const ColumnDef *c = d->def.column(field);
    // An unknown name gives an empty string here instead of throwing, so this can be used to ask
    // whether a field exists.
    return c ? c->name : QString();
}

QStringList Table::columnNames() const
{
    QStringList names;
    for (const ColumnDef &c : d->def.columns)
        names << c.name;
    return names;
}

// Fields are addressed by their place in the list given, not by column. For a table A, B, C and
// the fields C, A, columns holds 2, 0, so field 0 is C.
struct Table::Inserter::State {
    Table::Impl *table = nullptr;
    QList<int> columns;  // def.columns index of each field given
    QVariantList values; // as stored, one per field given
    QList<int> required; // positions in values that must not stay empty
    QString connection;
    std::optional<QSqlQuery> insert;
};

// Prepares one INSERT for many rows, past the cursor and any pending change of the table. It works
// on the table's own Impl, so the table must outlive it.
Table::Inserter::Inserter(Table &table, const QStringList &fields) : s(std::make_unique<State>())
{
    Impl *d = table.d.get();
    s->table = d;
    QStringList cols;
    for (const QString &field : fields) {
        const int i = d->columnIndex(field);
        s->columns << i;
        cols << quoted(d->def.columns[i].name);
    }
    s->values = QVariantList(fields.size());
    // Every required field must be among those given: the others stay NULL.
    for (int i = 0; i < d->def.columns.size(); ++i) {
        if (!d->def.columns[i].required)
            continue;
        const qsizetype at = s->columns.indexOf(i);
        // Caught here, before the first row, since a field that is not in the list could never be
        // given a value later.
        if (at < 0)
            d->fail(QStringLiteral("the field \"%1\" needs a value").arg(d->def.columns[i].name));
        s->required << int(at);
    }
    QStringList marks;
    for (qsizetype i = 0; i < cols.size(); ++i)
        marks << QStringLiteral("?");
    s->insert.emplace(
        d->prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                       .arg(d->table(), cols.join(QStringLiteral(", ")), marks.join(QStringLiteral(", ")))));
    for (qsizetype i = 0; i < fields.size(); ++i)
        s->insert->bindValue(int(i), QVariant()); // NULL until set
    s->connection = d->db.connectionName();
}

Table::Inserter::~Inserter() = default;

// field is the 0-based place in the constructor's list. A value not set again carries over to the
// next row, so a row without it needs an explicit NULL.
void Table::Inserter::set(int field, const QVariant &value)
{
    const ColumnDef &c = s->table->def.columns[s->columns.at(field)];
    s->values[field] = s->table->convertForStore(c, value);
    // Bound values stay with the statement from one row to the next.
    s->insert->bindValue(field, s->values[field]);
}

qint64 Table::Inserter::add()
{
    const Impl *d = s->table;
    // Checked for every row, because set() accepts NULL and empty text even for a required field.
    for (int at : std::as_const(s->required)) {
        const QVariant &v = s->values[at];
        const ColumnDef &c = d->def.columns[s->columns[at]];
        if (v.isNull() || (isTextual(c.kind) && v.toString().isEmpty()))
            d->fail(QStringLiteral("the field \"%1\" needs a value").arg(c.name));
    }
    QSqlQuery &q = *s->insert;
    d->exec(q, QStringLiteral("cannot add the row"));
    const qint64 id = q.lastInsertId().toLongLong();
    // Noted just as write() does, so a watching window learns of these rows too.
    ChangeJournal::instance().noteRow(s->connection, d->def.name, id);
    return id;
}

} // namespace qp
