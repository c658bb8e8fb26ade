// The design of the seven tables as the program sees it: columns with their
// kind and width, each table's default key and the named indexes the window
// orders lists by. Mirrors store/sql/schema.sql, which creates the tables; the
// data module checks at open that every column listed here exists.
#pragma once

#include <QList>
#include <QString>

namespace qp
{

enum class ColumnKind {
    Text,     // string, cut to its width on store
    Int,      // integer; texts that are not numbers are kept (asInt() then throws)
    Bool,     // 0/1 integer
    DateTime, // local time as "yyyy-MM-ddTHH:mm:ss" text
    Memo,     // multi-line text with CR LF breaks
};

struct ColumnDef {
    QString name;
    ColumnKind kind = ColumnKind::Text;
    int width = 0;         // characters kept on store; 0 = no limit
    bool required = false; // post refuses a row without a value
    bool noCase = true;    // comparisons and ordering ignore ASCII case
    bool autoIncrement = false;
};

struct IndexDef {
    QString name; // as the window names it, e.g. "From2"
    QString column;
    bool descending = false;
};

struct TableDef {
    QString name;
    QString keyColumn; // the default index and findKey() field
    QList<ColumnDef> columns;
    QList<IndexDef> indexes; // named indexes besides the default one

    const ColumnDef *column(const QString &field) const;   // without case; nullptr when unknown
    const IndexDef *index(const QString &indexName) const; // without case; nullptr when unknown
};

// The seven tables in the order the data module opens them: users, email,
// getlist, templates, commands, errorresponse, incoming.
const QList<TableDef> &tableDefs();
// nullptr when no table has that name (matched without case).
const TableDef *findTableDef(const QString &name);

} // namespace qp
