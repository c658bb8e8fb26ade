// Read-only grid rows over one table (see gridmodel.h).
#include "window/gridmodel.h"

#include "common/datetimetext.h"
#include "store/confirmstore.h"
#include "store/tabledefs.h"

#include <QFont>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

namespace qp
{

namespace
{

// A column read straight from the table: the empty expression makes the constructor select the
// field by its quoted name.
GridColumn c(const QString &name, const char *title, int width, bool bold = false)
{
    return GridColumn{name, QString::fromLatin1(title), width, bold, QString(), QString(), false};
}

// Makes an SQL identifier that may hold spaces or be a keyword. An inner quote is doubled so that
// it does not end the name: a"b becomes "a""b".
QString quoted(const QString &name)
{
    QString n = name;
    return QLatin1Char('"') + n.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

} // namespace

const QList<GridDef> &gridDefs()
{
    // Built on first use and kept until the program ends, so the pointers findGridDef() returns
    // stay valid. The computed columns refer to users.email of the row being read, so the outer
    // query must name that table without an alias.
    static const QList<GridDef> defs = {
        {QStringLiteral("Userlist"),
         QStringLiteral("usergrid"),
         QStringLiteral("users"),
         true,
         true,
         {c(field::Email, "E-Mail", 226, true), c(field::Subscribed, "Subscribed", 60),
          c(field::Level, "Level", 68), c(field::FirstRecdDate, "First rec'd date", 77),
          c(field::LastRecdDate, "Last rec'd date", 86), c(field::LastCommand, "Last Command", 87),
          c(field::Mode, "Mode", 0),
          GridColumn{
              usergrid::BounceScore, QStringLiteral("Bounce Score"), 70, false,
              // A score whose last bounce is 14 days old or more reads as 0 (BounceStore).
              QStringLiteral("(SELECT CASE WHEN julianday('now', 'localtime') - julianday(b.lastbounce) "
                             ">= 14 THEN 0 ELSE b.score END FROM bounces b WHERE b.email = users.email)"),
              QStringLiteral("bounces"), true},
          GridColumn{usergrid::BounceReason, QStringLiteral("Last Bounce Reason"), 0, false,
                     QStringLiteral("(SELECT CASE WHEN n.unsubscribed IS NOT NULL THEN 'Unsubscribed for "
                                    "bounces: ' || coalesce(n.lastreason, '') ELSE n.lastreason END "
                                    "FROM bouncenotes n WHERE n.email = users.email)"),
                     QStringLiteral("bouncenotes"), true}}},
        {QStringLiteral("Unknownmail"),
         QStringLiteral("unknowngrid"),
         QStringLiteral("email"),
         true,
         false,
         {c(field::From, "E-mail address", 266), c(field::MailSubject, "Subject ", 233, true),
          c(field::Read, "Read ", 39), c(field::Replied, "Replied ", 39),
          c(field::DateReceived, "Date Received", 114)}},
        {QStringLiteral("commands"),
         QStringLiteral("commandgrid"),
         QStringLiteral("commands"),
         true,
         false,
         {c(field::Alias, "Alias", 193, true), c(field::Description, "Description", 174),
          c(field::SubjectLine, "Subject Line", 130), c(field::UserLevel, "Level", 43),
          c(field::Enabled, "Enabled", 57), c(field::ExactMatch, "Exact Match", 95)}},
        {QStringLiteral("Getlist"),
         QStringLiteral("getlistgrid"),
         QStringLiteral("getlist"),
         true,
         false,
         {c(field::Alias, "Alias", 177, true), c(field::Available, "Available", 57),
          c(field::Level, "Level", 59), c(field::Subject, "Subject", 174),
          c(field::DateTimeToSend, "Date/Time to Send", 226)}},
        {QStringLiteral("Templates"),
         QStringLiteral("templategrid"),
         QStringLiteral("templates"),
         true,
         false,
         {c(field::Alias, "Alias", 697, true)}},
        {QStringLiteral("Error Responses"),
         QStringLiteral("errorresponsegrid"),
         QStringLiteral("errorresponse"),
         true,
         false,
         {c(field::Alias, "Error", 229, true), c(field::Subject, "Subject Line", 467)}},
        {QStringLiteral("outgoing"),
         QStringLiteral("pendinggrid"),
         QStringLiteral("incoming"),
         true,
         false,
         {c(field::Uidl, "Message ID", 183), c(field::From, "From", 200),
          c(field::MailSubject, "Subject ", 312, true)}},
    };
    return defs;
}

QString usergrid::withBouncesCondition()
{
    // A bare condition for a query over users. It reads the bounces table directly, so a query
    // containing it fails where that table does not exist.
    return QStringLiteral("EXISTS (SELECT 1 FROM bounces b WHERE b.email = users.email)");
}

const GridDef *findGridDef(const QString &table)
{
    for (const GridDef &d : gridDefs()) {
        if (d.table.compare(table, Qt::CaseInsensitive) == 0)
            return &d;
    }
    // Callers must expect null for a table that has no grid.
    return nullptr;
}

// Prepares the lists that run parallel to m_fields: kind, SQL text and collation of each column.
// One index means the same column in all of them and in a row's values, so m_fields has to be
// filled first.
GridModel::GridModel(QSqlDatabase db, const GridDef &def, QObject *parent)
    : QAbstractTableModel(parent), m_db(db), m_def(def)
{
    for (const GridColumn &col : m_def.columns)
        m_fields << col.field;
    const TableDef *table = findTableDef(m_def.table);
    for (const QString &f : m_fields) {
        const ColumnDef *c = table ? table->column(f) : nullptr;
        // A field the table definition does not know is shown as plain text.
        m_kinds << (c ? c->kind : ColumnKind::Text);
    }
    // The column's own collation decides the order SQLite gives; rows placed
    // here one by one must land where a full read would put them.
    QString create;
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(m_def.table);
    if (q.exec() && q.next())
        create = q.value(0).toString();
    for (const GridColumn &col : m_def.columns) {
        if (col.expression.isEmpty()) {
            m_columnSql << quoted(col.field);
            continue;
        }
        // Without the table it reads (a database not yet upgraded) the column stays empty.
        QSqlQuery has(m_db);
        has.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
        has.addBindValue(col.needsTable);
        const bool there = has.exec() && has.next();
        // Both branches yield exactly one result column, which keeps the positions readRow()
        // counts on.
        m_columnSql << (there ? col.expression : QStringLiteral("NULL")) + QStringLiteral(" AS ") +
                           quoted(col.field);
    }
    for (const QString &f : m_fields) {
        // Looks for the quoted name followed by its collation, as in "alias" TEXT COLLATE NOCASE.
        // The match stops at a comma or line end, so the collation of the next column is not taken
        // for this one. If the table's SQL could not be read, no column counts as NOCASE.
        const QRegularExpression re(
            QStringLiteral("\"%1\"[^,\\n]*COLLATE\\s+NOCASE").arg(QRegularExpression::escape(f)),
            QRegularExpression::CaseInsensitiveOption);
        m_noCase << re.match(create).hasMatch();
    }
    const TableDef *t = findTableDef(m_def.table);
    // reload() makes the same exception for these two tables in its ORDER BY. The two tests must
    // agree, or rows placed singly would land elsewhere than a full read puts them.
    if (t && !t->keyColumn.isEmpty() && m_def.table != QLatin1String("email") &&
        m_def.table != QLatin1String("incoming"))
        m_keyField = fieldIndex(t->keyColumn);
}

int GridModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: Qt asks for the children of a cell too, and there are none.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int GridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_def.columns.size());
}

int GridModel::fieldIndex(const QString &field) const
{
    for (int i = 0; i < m_fields.size(); ++i) {
        if (m_fields[i].compare(field, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString GridModel::displayText(const QVariant &v, const QString &field) const
{
    return displayTextAt(v, fieldIndex(field));
}

// Turns a stored value into the text of its cell. The search text is built from the same result,
// so a filter finds what the user sees ("True") and not what is stored (1). A negative index means
// an unknown field, shown as plain text.
QString GridModel::displayTextAt(const QVariant &v, int i) const
{
    // Comes before the Bool case, so a flag that was never set shows as empty and not as "False".
    if (v.isNull())
        return QString();
    const ColumnKind kind = i >= 0 ? m_kinds[i] : ColumnKind::Text;
    if (kind == ColumnKind::Bool)
        return v.toLongLong() != 0 ? QStringLiteral("True") : QStringLiteral("False");
    if (i >= 0 && m_fields[i].compare(field::DateTimeToSend, Qt::CaseInsensitive) == 0) {
        // Stored in ISO 8601 (older rows in the host's form), shown in the host's form.
        const QDateTime dt = parseStoredDateTime(v.toString());
        return dt.isValid() ? dateTimeText(dt) : v.toString();
    }
    if (i >= 0 && m_fields[i].compare(field::LastCommand, Qt::CaseInsensitive) == 0) {
        // A confirmation reply's code stays as secret here as in the log.
        return ConfirmStore::maskedTokenInSubject(v.toString());
    }
    if (kind == ColumnKind::DateTime) {
        // "yyyy-MM-ddTHH:mm:ss" as stored: the day and the time are each
        // turned into text once (a search reads every row's dates).
        const QString raw = v.toString();
        // Ten characters of day, the T at index 10 and eight of time make 19. Text of any other
        // shape goes to the full parse below.
        if (raw.size() == 19 && raw[10] == QLatin1Char('T')) {
            const QStringView day = QStringView(raw).left(10);
            const QStringView time = QStringView(raw).mid(11);
            auto d = m_dayTexts.constFind(day.toString());
            if (d == m_dayTexts.cend()) {
                const QDate date = QDate::fromString(day.toString(), Qt::ISODate);
                // A day that cannot be parsed is remembered as empty text, which spares a second
                // attempt and sends the value on to the full parse.
                d = m_dayTexts.insert(day.toString(), date.isValid() ? dateText(date) : QString());
            }
            // Days and times are kept in separate hashes, so an insertion here leaves the iterator
            // d valid.
            auto t = m_timeTexts.constFind(time.toString());
            if (t == m_timeTexts.cend()) {
                const QTime tm = QTime::fromString(time.toString(), Qt::ISODate);
                t = m_timeTexts.insert(time.toString(), tm.isValid() ? timeText(tm) : QString());
            }
            if (!d->isEmpty() && !t->isEmpty())
                return *d + QLatin1Char(' ') + *t;
        }
        const QDateTime dt = QDateTime::fromString(raw, Qt::ISODate);
        // Text that is no date is shown as stored, not hidden.
        return dt.isValid() ? dateTimeText(dt) : raw;
    }
    return v.toString();
}

QVariant GridModel::data(const QModelIndex &index, int role) const
{
    // The upper bounds guard against an index that was made before the list became shorter.
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_def.columns.size())
        return QVariant();
    const QVariant &v = m_rows[index.row()].values[index.column()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: // the whole text as the hint
        return displayTextAt(v, index.column());
    case Qt::FontRole:
        if (m_def.columns[index.column()].bold) {
            QFont f;
            f.setBold(true);
            return f;
        }
        return QVariant();
    default:
        return QVariant();
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < m_def.columns.size()) {
        if (role == Qt::DisplayRole)
            return m_def.columns[section].title;
        if (role == Qt::FontRole && m_def.columns[section].bold) {
            QFont f;
            f.setBold(true);
            return f;
        }
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags GridModel::flags(const QModelIndex &index) const
{
    // Without the editable flag, views offer no editor for a cell.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

QString GridModel::selectSql() const
{
    // The row id comes first, then the columns in m_fields order; readRow() depends on that. Both
    // arguments go into one arg() call, so a percent sign inside a column expression is not taken
    // for a place marker. Callers append WHERE and ORDER BY.
    return QStringLiteral("SELECT rowid, %1 FROM %2")
        .arg(m_columnSql.join(QLatin1String(", ")), quoted(m_def.table));
}

// Value 0 is the row id, so column i is found at i + 1. The search text stays null, so a row that
// was read again cannot carry an outdated one.
GridModel::Row GridModel::readRow(const QSqlQuery &q) const
{
    Row r;
    r.id = q.value(0).toLongLong();
    r.values.reserve(m_fields.size());
    for (int i = 0; i < m_fields.size(); ++i)
        r.values << q.value(i + 1);
    return r;
}

namespace
{

// SQLite's order of values: NULL, numbers, text; text by code point, with
// NOCASE folding only the ASCII letters.
int storageClass(const QVariant &v)
{
    if (v.isNull())
        return 0;
    switch (v.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::Double:
    case QMetaType::Bool:
        return 1;
    // SQLite puts blobs after text, hence 3 here and 2 for whatever else is left.
    case QMetaType::QByteArray:
        return 3;
    default:
        return 2;
    }
}

// Returns -1, 0 or 1. Without noCase "Bob" comes before "bob", as B is 66 and b is 98; with it 66
// + 32 makes them equal. Letters outside A to Z are never folded. When one text is the start of
// the other, the shorter comes first.
int compareText(const QString &a, const QString &b, bool noCase)
{
    const qsizetype n = std::min(a.size(), b.size());
    const QChar *pa = a.constData();
    const QChar *pb = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        char16_t ca = pa[i].unicode();
        char16_t cb = pb[i].unicode();
        if (noCase) {
            if (ca >= u'A' && ca <= u'Z')
                ca += 32;
            if (cb >= u'A' && cb <= u'Z')
                cb += 32;
        }
        if (ca != cb)
            return ca < cb ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

int compareValues(const QVariant &a, const QVariant &b, bool noCase)
{
    // The common cases without converting or copying.
    if (a.typeId() == b.typeId()) {
        if (a.typeId() == QMetaType::QString)
            return compareText(*static_cast<const QString *>(a.constData()),
                               *static_cast<const QString *>(b.constData()), noCase);
        // Compared as integers, because the conversion to double further down cannot tell 2^53
        // from 2^53 + 1.
        if (a.typeId() == QMetaType::LongLong) {
            const qlonglong x = *static_cast<const qlonglong *>(a.constData());
            const qlonglong y = *static_cast<const qlonglong *>(b.constData());
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    }
    const int ca = storageClass(a);
    const int cb = storageClass(b);
    // Different classes are decided without looking at the values: the number 50 comes before the
    // text "10".
    if (ca != cb)
        return ca < cb ? -1 : 1;
    switch (ca) {
    case 0:
        return 0;
    case 1: {
        const double x = a.toDouble();
        const double y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    case 3: {
        const QByteArray x = a.toByteArray();
        const QByteArray y = b.toByteArray();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    default:
        return compareText(a.toString(), b.toString(), noCase);
    }
}

} // namespace

// The order reload() reads: the sort column (either way), then row id; with
// no sort column the table's key column, or the row id for the two mail tables.
bool GridModel::lessThan(const Row &a, const Row &b) const
{
    const int field = m_sortColumn >= 0 ? m_sortColumn : m_keyField;
    // The direction belongs to a chosen sort column; the default order is ascending whatever
    // m_descending says.
    const bool descending = m_sortColumn >= 0 && m_descending;
    if (field >= 0) {
        const int c = compareValues(a.values[field], b.values[field], m_noCase[field]);
        if (c != 0)
            return descending ? c > 0 : c < 0;
    }
    // Equal values go by ascending row id in both directions, like the ", rowid" in the SQL. As
    // row ids are unique, two different rows never tie, so each row has exactly one right
    // position.
    return a.id < b.id;
}

// A binary search, so the rows must already be in lessThan() order. Gives the list's size when the
// row belongs at the end.
int GridModel::insertPosition(const QList<Row> &rows, const Row &r) const
{
    const auto it = std::lower_bound(rows.cbegin(), rows.cend(), r,
                                     [this](const Row &x, const Row &y) { return lessThan(x, y); });
    return int(it - rows.cbegin());
}

// Goes through the whole list, since it is ordered by the sort column and not by id. Gives -1 when
// the id is absent.
int GridModel::indexOfId(const QList<Row> &rows, qint64 id) const
{
    for (int i = 0; i < rows.size(); ++i) {
        if (rows[i].id == id)
            return i;
    }
    return -1;
}

void GridModel::prepareSearch()
{
    // Each call starts again at the first row. The single timer is restarted, so repeated calls do
    // not run side by side.
    m_prepareAt = 0;
    if (!m_prepareTimer) {
        m_prepareTimer = new QTimer(this);
        m_prepareTimer->setSingleShot(true);
        connect(m_prepareTimer, &QTimer::timeout, this, &GridModel::prepareSome);
    }
    m_prepareTimer->start(0);
}

// A slice of rows at a time, so the window stays live while it runs.
void GridModel::prepareSome()
{
    // While a filter is on, m_rows is only a part of the rows, and a later filter may need the
    // others as well.
    const QList<Row> &rows = m_filter.isEmpty() ? m_rows : m_all;
    // With 4500 rows the slices end at 2000, 4000 and 4500. A row missed because the list shifted
    // between slices does no harm: matches() builds what is lacking.
    const int end = std::min<int>(int(rows.size()), m_prepareAt + 2000);
    for (int i = m_prepareAt; i < end; ++i)
        makeHaystack(rows.at(i));
    m_prepareAt = end;
    if (m_prepareAt < rows.size())
        m_prepareTimer->start(0);
}

void GridModel::makeHaystack(const Row &r) const
{
    // Null means not built yet, so the work is done once per row. The text is case-folded like
    // m_filter, which makes the plain contains() in matches() ignore case.
    if (r.haystack.isNull()) {
        QString h;
        for (int i = 0; i < m_def.columns.size(); ++i) {
            h += displayTextAt(r.values[i], i);
            h += QChar(0x1f); // a find never runs from one column into the next
        }
        r.haystack = h.toCaseFolded();
    }
}

bool GridModel::matches(const Row &r) const
{
    if (m_filter.isEmpty())
        return true;
    makeHaystack(r);
    return r.haystack.contains(m_filter);
}

bool GridModel::reload()
{
    QString sql = selectSql();
    if (!m_condition.isEmpty())
        sql += QStringLiteral(" WHERE ") + m_condition;
    const TableDef *t = findTableDef(m_def.table);
    // SQLite sorts when there is no sort column, when the grid allows only columns with an index,
    // or when the sort column is the key. Otherwise the rows are read unsorted and put in order
    // below.
    const bool indexed = m_sortColumn < 0 || !m_def.sortsAnyColumn ||
                         (t && t->keyColumn.compare(m_fields[m_sortColumn], Qt::CaseInsensitive) == 0);
    if (m_sortColumn >= 0 && indexed)
        sql += QStringLiteral(" ORDER BY %1 %2, rowid")
                   .arg(quoted(m_fields[m_sortColumn]),
                        m_descending ? QStringLiteral("DESC") : QStringLiteral("ASC"));
    else if (m_sortColumn < 0) {
        sql += t && !t->keyColumn.isEmpty() && m_def.table != QLatin1String("email") &&
                       m_def.table != QLatin1String("incoming")
                   ? QStringLiteral(" ORDER BY %1, rowid").arg(quoted(t->keyColumn))
                   : QStringLiteral(" ORDER BY rowid");
    }
    // A reset makes views drop their row numbers, so it must begin before the lists are cleared
    // and end on the error path too.
    beginResetModel();
    m_all.clear();
    m_rows.clear();
    m_error.clear();
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(sql)) {
        // The old rows are gone by now: after a failed query the grid is empty and m_error says
        // why.
        m_error = q.lastError().text();
    } else {
        QList<Row> rows;
        while (q.next())
            rows << readRow(q);
        if (!indexed)
            std::stable_sort(rows.begin(), rows.end(),
                             [this](const Row &a, const Row &b) { return lessThan(a, b); });
        if (m_filter.isEmpty()) {
            m_rows = rows;
        } else {
            m_all = rows;
            for (const Row &r : std::as_const(m_all)) {
                // matches() builds the search text before the row is copied, so the copy in m_rows
                // already has it.
                if (matches(r))
                    m_rows << r;
            }
        }
    }
    endResetModel();
    return m_error.isEmpty();
}

// Sends no signals, so the caller has to announce the layout change around it. m_all is sorted
// too, because applyChanges() finds places in it by binary search.
void GridModel::sortInMemory()
{
    auto less = [this](const Row &a, const Row &b) { return lessThan(a, b); };
    if (!m_filter.isEmpty())
        std::stable_sort(m_all.begin(), m_all.end(), less);
    std::stable_sort(m_rows.begin(), m_rows.end(), less);
}

// Takes a row out of the view only; m_all is the caller's concern. The position must be valid.
void GridModel::removeShown(int pos)
{
    beginRemoveRows(QModelIndex(), pos, pos);
    m_rows.removeAt(pos);
    endRemoveRows();
}

// Puts a row read again where it belongs among the shown rows: in place when
// its position holds, moved (so the view's current row and marks follow it)
// when the sort field changed, inserted when new to the view.
void GridModel::placeShown(const Row &r)
{
    const int old = indexOfId(m_rows, r.id);
    if (old < 0) {
        const int pos = insertPosition(m_rows, r);
        beginInsertRows(QModelIndex(), pos, pos);
        m_rows.insert(pos, r);
        endInsertRows();
        return;
    }
    // At either end of the list there is no neighbour to violate, so that side passes.
    const bool afterPrevious = old == 0 || lessThan(m_rows[old - 1], r);
    const bool beforeNext = old + 1 >= m_rows.size() || lessThan(r, m_rows[old + 1]);
    if (afterPrevious && beforeNext) {
        m_rows[old] = r;
        Q_EMIT dataChanged(index(old, 0), index(old, columnCount() - 1));
        return;
    }
    // Where it goes once taken out (the list around it stays in order).
    const int before = insertPosition(m_rows, r);
    // The search still counts the row's old copy. In 10, 20, 30, 40 let 20 become 35: the search
    // gives 3, less the row itself 2, beginMoveRows() gets 3, and the result is 10, 30, 35, 40.
    const int pos = before > old ? before - 1 : before;
    // beginMoveRows() refuses a move onto the row's own place, so this is announced as a plain
    // change.
    if (pos == old) {
        m_rows[old] = r;
        Q_EMIT dataChanged(index(old, 0), index(old, columnCount() - 1));
        return;
    }
    // beginMoveRows counts the destination before the move.
    beginMoveRows(QModelIndex(), old, old, QModelIndex(), pos > old ? pos + 1 : pos);
    m_rows.move(old, pos);
    m_rows[pos] = r;
    endMoveRows();
    // The move told the views about the position only; the cells have new values as well.
    Q_EMIT dataChanged(index(pos, 0), index(pos, columnCount() - 1));
}

// Brings the grid up to date for the given row ids: reads them again, then removes, inserts or
// moves single rows, so that views keep their place. An id that the query no longer returns is
// taken as gone.
bool GridModel::applyChanges(const QSet<qint64> &rowIds)
{
    if (rowIds.isEmpty())
        return true;
    // Past this many rows one full read is cheaper than reading them one by one.
    if (rowIds.size() > std::max<qsizetype>(200, totalRowCount() / 20))
        return reload();
    m_error.clear();
    // All rows are collected before any list is touched, so a failing query leaves the grid as it
    // was.
    QHash<qint64, Row> found;
    QList<qint64> ids(rowIds.cbegin(), rowIds.cend());
    std::sort(ids.begin(), ids.end());
    // SQLite limits the bound values per statement, so 250 ids are read as 100, 100 and 50.
    constexpr int Chunk = 100;
    for (int from = 0; from < ids.size(); from += Chunk) {
        const int n = std::min<int>(Chunk, int(ids.size()) - from);
        QStringList marks;
        for (int i = 0; i < n; ++i)
            marks << QStringLiteral("?");
        QSqlQuery q(m_db);
        q.setForwardOnly(true);
        // The parentheses matter: with a condition such as "a OR b", AND would bind first and let
        // in rows that are not in the id list.
        q.prepare(selectSql() + QStringLiteral(" WHERE rowid IN (%1)").arg(marks.join(QLatin1Char(','))) +
                  (m_condition.isEmpty() ? QString() : QStringLiteral(" AND (%1)").arg(m_condition)));
        for (int i = 0; i < n; ++i)
            q.addBindValue(ids[from + i]);
        if (!q.exec()) {
            m_error = q.lastError().text();
            return false;
        }
        while (q.next()) {
            Row r = readRow(q);
            found.insert(r.id, r);
        }
    }
    // Without a filter the shown rows are all rows; with one, every row is
    // kept in m_all as well.
    const bool filtered = !m_filter.isEmpty();
    for (qint64 id : std::as_const(ids)) {
        const auto it = found.constFind(id);
        if (filtered) {
            // The old copy is removed before the new one is placed; otherwise the row would be in
            // m_all twice.
            const int inAll = indexOfId(m_all, id);
            if (inAll >= 0)
                m_all.removeAt(inAll);
            if (it != found.cend())
                m_all.insert(insertPosition(m_all, *it), *it);
        }
        // The row was deleted or no longer meets m_condition.
        if (it == found.cend()) {
            const int shown = indexOfId(m_rows, id);
            if (shown >= 0)
                removeShown(shown);
            continue;
        }
        if (matches(*it)) {
            placeShown(*it);
        } else {
            // The row exists but does not fit the filter: it leaves the view and stays in m_all,
            // ready for the next filter.
            const int shown = indexOfId(m_rows, id);
            if (shown >= 0)
                removeShown(shown);
        }
    }
    return true;
}

void GridModel::setFilterText(const QString &text)
{
    const QString folded = text.trimmed().toCaseFolded();
    // Compared after trimming and folding, so "Bob " typed after "bob" does nothing.
    if (folded == m_filter)
        return;
    // A longer text that contains the last one only narrows what is shown.
    const bool wasFiltered = !m_filter.isEmpty();
    // From "an" to "ann" it is enough to search the rows shown, as a row without "an" cannot
    // contain "ann". From "ann" back to "an" needs all rows again.
    const bool narrowing = wasFiltered && folded.contains(m_filter);
    if (!wasFiltered)
        m_all = m_rows; // every row, kept while the filter is on
    // Has to be set before the loop, because matches() reads it.
    m_filter = folded;
    beginResetModel();
    if (m_filter.isEmpty()) {
        m_rows = m_all;
        m_all.clear();
    } else {
        const QList<Row> from = narrowing ? m_rows : m_all;
        QList<Row> shown;
        for (const Row &r : from) {
            if (matches(r))
                shown << r;
        }
        m_rows = shown;
    }
    endResetModel();
}

// Choosing the current sort column again turns the direction; another column starts ascending.
// Gives false, with the order unchanged, when the grid cannot sort that way.
bool GridModel::sortByColumn(int column, QString *indexName)
{
    if (column < 0 || column >= m_fields.size())
        return false;
    const TableDef *t = findTableDef(m_def.table);
    if (!t)
        return false;
    const QString field = m_fields[column];
    const bool descending = m_sortColumn == column ? !m_descending : false;
    QString found;
    // A grid that sorts any column needs no index; for the others one must be found below for this
    // column and direction.
    bool have = m_def.sortsAnyColumn;
    if (!t->indexes.isEmpty()) {
        // Tables with named indexes keep one per direction.
        for (const IndexDef &i : t->indexes) {
            if (i.column.compare(field, Qt::CaseInsensitive) == 0 && i.descending == descending) {
                found = i.name;
                have = true;
                break;
            }
        }
    } else if (t->keyColumn.compare(field, Qt::CaseInsensitive) == 0) {
        have = true; // the key index, read either way
    }
    if (!have)
        return false;
    m_sortColumn = column;
    m_descending = descending;
    // Empty when the order comes from the key or needs no named index.
    if (indexName)
        *indexName = found;
    // Rows already read are put in the new order without reading them again.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Fetched after the signal, since views may create persistent indexes in answer to it. These
    // hold row numbers, so the row ids are noted now and looked up again after the sort; otherwise
    // selection and current row would stay on the old line number.
    const QModelIndexList before = persistentIndexList();
    QList<qint64> beforeIds;
    for (const QModelIndex &i : before)
        beforeIds << rowIdAt(i.row());
    sortInMemory();
    QHash<qint64, int> at;
    for (int i = 0; i < m_rows.size(); ++i)
        at.insert(m_rows[i].id, i);
    QModelIndexList after;
    for (int i = 0; i < before.size(); ++i)
        after << index(at.value(beforeIds[i], -1), before[i].column());
    // Both lists must run parallel, entry by entry.
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    return true;
}

qint64 GridModel::rowIdAt(int row) const
{
    // 0 stands for no such row.
    return row >= 0 && row < m_rows.size() ? m_rows[row].id : 0;
}

int GridModel::rowOf(qint64 rowId) const
{
    // Gives -1 also for a row that the filter hides, as only the shown rows are searched.
    return indexOfId(m_rows, rowId);
}

// The value as stored, not as shown; invalid for an unknown field or a row out of range.
QVariant GridModel::valueAt(int row, const QString &field) const
{
    const int i = fieldIndex(field);
    if (row < 0 || row >= m_rows.size() || i < 0)
        return QVariant();
    return m_rows[row].values[i];
}

QString GridModel::textAt(int row, const QString &field) const
{
    const int i = fieldIndex(field);
    if (i < 0)
        return QString();
    // The same text as in the cell. A row out of range yields an invalid value, which becomes
    // empty text.
    return displayText(valueAt(row, field), m_fields[i]);
}

} // namespace qp
