// Read-only grid rows over one table (see gridmodel.h).
#include "window/gridmodel.h"

#include "common/datetimetext.h"
#include "store/tabledefs.h"

#include <QFont>
#include <QSqlError>
#include <QSqlQuery>

namespace qp
{

namespace
{

GridColumn c(const char *field, const char *title, int width, bool bold = false)
{
    return GridColumn{QString::fromLatin1(field), QString::fromLatin1(title), width, bold};
}

QString quoted(const QString &name)
{
    QString n = name;
    return QLatin1Char('"') + n.replace(QLatin1Char('"'), QLatin1String("\"\"")) + QLatin1Char('"');
}

} // namespace

const QList<GridDef> &gridDefs()
{
    static const QList<GridDef> defs = {
        {QStringLiteral("Userlist"),
         QStringLiteral("usergrid"),
         QStringLiteral("users"),
         false,
         {c("email", "E-Mail", 226, true), c("subscribed", "Subscribed", 60), c("level", "Level", 68),
          c("firstrecddate", "First rec'd date", 77), c("lastrecddate", "Last rec'd date", 86),
          c("lastcommand", "Last Command", 87), c("mode", "Mode", 0)}},
        {QStringLiteral("Unknownmail"),
         QStringLiteral("unknowngrid"),
         QStringLiteral("email"),
         true,
         {c("from", "E-mail address", 266), c("Subject", "Subject ", 233, true), c("Read", "Read ", 39),
          c("Replied", "Replied ", 39), c("datereceived", "Date Received", 114)}},
        {QStringLiteral("commands"),
         QStringLiteral("commandgrid"),
         QStringLiteral("commands"),
         true,
         {c("alias", "Alias", 193, true), c("description", "Description", 174),
          c("subject line", "Subject Line", 130), c("user level", "Level", 43), c("enabled", "Enabled", 57),
          c("exactmatch", "Exact Match", 95)}},
        {QStringLiteral("Getlist"),
         QStringLiteral("getlistgrid"),
         QStringLiteral("getlist"),
         true,
         {c("alias", "Alias", 177, true), c("available", "Available", 57), c("level", "Level", 59),
          c("subject", "Subject", 174), c("datetimetosend", "Date/Time to Send", 226)}},
        {QStringLiteral("Templates"),
         QStringLiteral("templategrid"),
         QStringLiteral("templates"),
         true,
         {c("alias", "Alias", 697, true)}},
        {QStringLiteral("Error Responses"),
         QStringLiteral("errorresponsegrid"),
         QStringLiteral("errorresponse"),
         true,
         {c("alias", "Error", 229, true), c("subject", "Subject Line", 467)}},
        {QStringLiteral("outgoing"),
         QStringLiteral("pendinggrid"),
         QStringLiteral("incoming"),
         true,
         {c("UIDL", "Message ID", 183), c("from", "From", 200), c("Subject", "Subject ", 312, true)}},
    };
    return defs;
}

const GridDef *findGridDef(const QString &table)
{
    for (const GridDef &d : gridDefs()) {
        if (d.table.compare(table, Qt::CaseInsensitive) == 0)
            return &d;
    }
    return nullptr;
}

GridModel::GridModel(QSqlDatabase db, const GridDef &def, QObject *parent)
    : QAbstractTableModel(parent), m_db(db), m_def(def)
{
    for (const GridColumn &col : m_def.columns)
        m_fields << col.field;
}

int GridModel::rowCount(const QModelIndex &parent) const
{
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
    if (v.isNull())
        return QString();
    const TableDef *t = findTableDef(m_def.table);
    const ColumnDef *col = t ? t->column(field) : nullptr;
    if (col && col->kind == ColumnKind::Bool)
        return v.toLongLong() != 0 ? QStringLiteral("True") : QStringLiteral("False");
    if (field == QLatin1String("datetimetosend")) { // stored in ISO 8601, shown in the host's form
        const QDateTime dt = parseStoredDateTime(v.toString());
        return dt.isValid() ? dateTimeText(dt) : v.toString();
    }
    if (col && col->kind == ColumnKind::DateTime) {
        const QDateTime dt = QDateTime::fromString(v.toString(), Qt::ISODate);
        return dt.isValid() ? dateTimeText(dt) : v.toString();
    }
    return v.toString();
}

QVariant GridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size() || index.column() >= m_def.columns.size())
        return QVariant();
    const QVariant &v = m_rows[index.row()][index.column()];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: // the whole text as the hint
        return displayText(v, m_fields[index.column()]);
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
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

bool GridModel::reload()
{
    QStringList cols;
    for (const QString &f : m_fields)
        cols << quoted(f);
    QString sql =
        QStringLiteral("SELECT rowid, %1 FROM %2").arg(cols.join(QLatin1String(", ")), quoted(m_def.table));
    if (m_sortColumn >= 0)
        sql += QStringLiteral(" ORDER BY %1 %2, rowid")
                   .arg(quoted(m_fields[m_sortColumn]),
                        m_descending ? QStringLiteral("DESC") : QStringLiteral("ASC"));
    else {
        const TableDef *t = findTableDef(m_def.table);
        sql += t && !t->keyColumn.isEmpty() && m_def.table != QLatin1String("email") &&
                       m_def.table != QLatin1String("incoming")
                   ? QStringLiteral(" ORDER BY %1, rowid").arg(quoted(t->keyColumn))
                   : QStringLiteral(" ORDER BY rowid");
    }
    beginResetModel();
    m_rowIds.clear();
    m_rows.clear();
    m_error.clear();
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(sql)) {
        m_error = q.lastError().text();
    } else {
        while (q.next()) {
            m_rowIds << q.value(0).toLongLong();
            QList<QVariant> row;
            for (int i = 0; i < m_fields.size(); ++i)
                row << q.value(i + 1);
            m_rows << row;
        }
    }
    endResetModel();
    return m_error.isEmpty();
}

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
    bool have = false;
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
    if (indexName)
        *indexName = found;
    reload();
    return true;
}

qint64 GridModel::rowIdAt(int row) const
{
    return row >= 0 && row < m_rowIds.size() ? m_rowIds[row] : 0;
}

int GridModel::rowOf(qint64 rowId) const
{
    return int(m_rowIds.indexOf(rowId));
}

QVariant GridModel::valueAt(int row, const QString &field) const
{
    const int i = fieldIndex(field);
    if (row < 0 || row >= m_rows.size() || i < 0)
        return QVariant();
    return m_rows[row][i];
}

QString GridModel::textAt(int row, const QString &field) const
{
    const int i = fieldIndex(field);
    if (i < 0)
        return QString();
    return displayText(valueAt(row, field), m_fields[i]);
}

} // namespace qp
