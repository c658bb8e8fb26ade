// GridModel: the read-only rows one page grid shows from one table, whole
// rows with their database row ids, so a grid's current row can be made the
// table's current row (the grid and the engine share it). Ordering follows
// the table's indexes: a column without one is not sorted, except on the
// users grid, which sorts by any of its columns in memory.
//
// The rows are read whole once; afterwards applyChanges() reads only the rows
// that were written (moved, inserted or removed in place, so the view keeps
// its current row, its marks and its scroll position). A filter text keeps
// only the rows where a shown column contains it (without case).
//
// GridColumn lists the columns of the seven grids (field, title, width, bold).
// Failures: a query error leaves the grid empty and is returned by
// lastError(); nothing here writes to the database.
#pragma once

#include "store/tabledefs.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>
#include <QVariant>

namespace qp
{

struct GridColumn {
    QString field;
    QString title;
    int width = 0; // 0: the rest
    bool bold = false;
    // A column that is no field of the table but read with it: an SQL
    // expression over the row (the program's own text), and the table it
    // reads, without which it is empty. Hidden until the administrator
    // shows it (the column chooser) or a view needs it.
    QString expression;
    QString needsTable;
    bool hidden = false;
};

struct GridDef {
    QString page;     // page key
    QString gridName; // `usergrid` ...
    QString table;
    bool sortable = true;
    bool sortsAnyColumn = false; // sorted in memory, not only by an index
    QList<GridColumn> columns;
};

// The seven grids in page order: users, unknown mail, commands, GET list,
// templates, error responses, pending.
const QList<GridDef> &gridDefs();
const GridDef *findGridDef(const QString &table);

// The users grid's bounce columns (bounce score, last reason with the
// unsubscription mark) and the condition that keeps the members with a
// bounce record.
namespace usergrid
{
inline const QString BounceScore = QStringLiteral("bouncescore");
inline const QString BounceReason = QStringLiteral("bouncereason");
QString withBouncesCondition();
} // namespace usergrid

class GridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    GridModel(QSqlDatabase db, const GridDef &def, QObject *parent = nullptr);

    const GridDef &def() const { return m_def; }
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Reads the rows again in the current order.
    bool reload();
    QString lastError() const { return m_error; }
    // Reads again only the given rows: changed rows are updated (moved when
    // their sort field changed), new ones inserted in order, deleted ones
    // removed. A large set is read whole instead. Returns false on a query error.
    bool applyChanges(const QSet<qint64> &rowIds);

    // Shows only the rows where a shown column contains text (without case);
    // empty shows every row.
    void setFilterText(const QString &text);
    // Shows only the rows the SQL condition (the program's own text, over
    // the table's row) holds for; empty shows every row. From the next reload on.
    void setRowCondition(const QString &condition) { m_condition = condition; }
    QString rowCondition() const { return m_condition; }
    QString filterText() const { return m_filter; }
    // Makes every row ready for searching in idle time, a slice at a time,
    // so the first search of a long list is as quick as the next ones.
    void prepareSearch();
    int totalRowCount() const { return int(m_filter.isEmpty() ? m_rows.size() : m_all.size()); }

    // Title click: sorts by the column when the table has an index on it, a
    // second click on the same column reverses the order. Returns false (and
    // leaves the order) for a column without an index. indexName gets the
    // table index used ("From2" for `email`, "" for the table's key index).
    bool sortByColumn(int column, QString *indexName = nullptr);
    int sortColumn() const { return m_sortColumn; }
    bool sortDescending() const { return m_descending; }

    qint64 rowIdAt(int row) const;
    int rowOf(qint64 rowId) const; // -1 when not shown
    QString textAt(int row, const QString &field) const;
    QVariant valueAt(int row, const QString &field) const;

private:
    struct Row {
        qint64 id = 0;
        QList<QVariant> values;
        mutable QString haystack; // shown texts, case-folded, made when first filtered
    };
    QString displayText(const QVariant &v, const QString &field) const;
    QString displayTextAt(const QVariant &v, int fieldIndex) const;
    int fieldIndex(const QString &field) const;
    QString selectSql() const;
    Row readRow(const class QSqlQuery &q) const;
    bool lessThan(const Row &a, const Row &b) const;
    int insertPosition(const QList<Row> &rows, const Row &r) const;
    bool matches(const Row &r) const;
    void makeHaystack(const Row &r) const;
    void prepareSome();
    void sortInMemory();
    int indexOfId(const QList<Row> &rows, qint64 id) const;
    void removeShown(int pos);
    void placeShown(const Row &r);

    QSqlDatabase m_db;
    GridDef m_def;
    QStringList m_fields;      // shown fields, then any extra read for the details panel
    QList<bool> m_noCase;      // per field: compared without case (ASCII letters), as the table does
    int m_keyField = -1;       // the order without a sort column (-1: row id)
    QList<ColumnKind> m_kinds; // per field
    mutable QHash<QString, QString> m_dayTexts;  // "yyyy-MM-dd" -> as shown
    mutable QHash<QString, QString> m_timeTexts; // "HH:mm:ss" -> as shown
    QList<Row> m_all;                            // every row, in order, while a filter is on (else empty)
    QList<Row> m_rows;                           // the rows shown (those matching the filter), in order
    QString m_filter;                            // case-folded
    QTimer *m_prepareTimer = nullptr;
    int m_prepareAt = 0;
    int m_sortColumn = -1;
    bool m_descending = false;
    QString m_error;
    QStringList m_columnSql; // per shown field: what the select reads
    QString m_condition;
};

} // namespace qp
