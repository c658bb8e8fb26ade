// The column lists of the seven tables. Widths are those of the table design;
// where it gives none, aliases and subjects get 255 and paths and memos no
// limit. `errorresponse`.`alias` is 40 so "Command not available" fits whole.
#include "store/tabledefs.h"

namespace qp
{

namespace
{

using K = ColumnKind;

// Takes the qp::field constants, while plain literals go through the overload below. The flags
// keep their ColumnDef defaults (not required, case ignored, no auto-increment), so a caller that
// needs another value changes the returned copy.
ColumnDef col(const QString &name, ColumnKind kind, int width = 0)
{
    ColumnDef c;
    c.name = name;
    c.kind = kind;
    c.width = width;
    return c;
}

ColumnDef col(const char *name, ColumnKind kind, int width = 0)
{
    return col(QString::fromLatin1(name), kind, width);
}

// Works on a copy and returns it, so it can wrap a col() call right inside a column list.
ColumnDef required(ColumnDef c)
{
    c.required = true;
    return c;
}

// The numbering column of users, email, getlist and templates. The other three tables have none
// and are addressed by their key column alone.
ColumnDef autoIndex()
{
    ColumnDef c = col("index", K::Int);
    c.autoIncrement = true;
    return c;
}

// Each entry is filled by position in the member order of TableDef: name, key column, columns,
// named indexes. The key must be spelled like one of the columns in the same entry, and the order
// of the appends is the table order the header promises.
QList<TableDef> makeDefs()
{
    QList<TableDef> defs;

    defs.append({QStringLiteral("users"),
                 field::Email,
                 {autoIndex(), required(col(field::Email, K::Text, 255)), required(col(field::Level, K::Int)),
                  required(col(field::Mode, K::Text, 20)), col(field::Subscribed, K::Bool),
                  col(field::FirstRecdDate, K::DateTime), col(field::LastRecdDate, K::DateTime),
                  col(field::LastCommand, K::Text, 100), col(field::Repeats, K::Int)},
                 {}});

    // The indexes come in pairs over one column, the plain name ascending and the name ending in 2
    // descending: index("from2") gives "from" with descending set. As names are matched without
    // case, two that differ only in case would leave the later one unreachable.
    defs.append(
        {QStringLiteral("email"),
         QStringLiteral("UIDL"),
         {autoIndex(), col("from", K::Text, 255), col("Subject", K::Text, 255), col(field::Body, K::Memo),
          col("headers", K::Memo), col("datereceived", K::DateTime), col("Read", K::Bool),
          col("Replied", K::Bool), col("UIDL", K::Text, 255), col("replyto", K::Text, 255)},
         {{QStringLiteral("From"), QStringLiteral("from"), false},
          {QStringLiteral("From2"), QStringLiteral("from"), true},
          {QStringLiteral("Read"), QStringLiteral("Read"), false},
          {QStringLiteral("Read2"), QStringLiteral("Read"), true},
          {QStringLiteral("replied"), QStringLiteral("Replied"), false},
          {QStringLiteral("replied2"), QStringLiteral("Replied"), true},
          {QStringLiteral("Subject"), QStringLiteral("Subject"), false},
          {QStringLiteral("subject2"), QStringLiteral("Subject"), true},
          {QStringLiteral("Date Received"), QStringLiteral("datereceived"), false},
          {QStringLiteral("date received2"), QStringLiteral("datereceived"), true}}});

    // The sending time is a Text column of up to 255 characters, not a DateTime, so the fixed date
    // format of that kind does not apply to it.
    defs.append({QStringLiteral("getlist"),
                 field::Alias,
                 {autoIndex(), col(field::Alias, K::Text, 255), col(field::Subject, K::Text, 255),
                  col(field::Description, K::Text, 255), col(field::Level, K::Int),
                  col(field::Available, K::Bool), col(field::Html, K::Text), col(field::Text, K::Text),
                  col(field::Template, K::Text, 255), col(field::Attachments, K::Memo),
                  col("author", K::Text, 255), col(field::DateTimeToSend, K::Text, 255)},
                 {}});

    defs.append({QStringLiteral("templates"),
                 field::Alias,
                 {autoIndex(), required(col(field::Alias, K::Text, 255)), col("hhead", K::Memo),
                  col("hfoot", K::Memo), col("thead", K::Memo), col("tfoot", K::Memo)},
                 {}});

    defs.append({QStringLiteral("commands"),
                 field::Alias,
                 {col(field::Alias, K::Text, 255), col(field::SubjectLine, K::Text, 255),
                  col(field::ResponseText, K::Memo), col(field::Enabled, K::Bool),
                  col(field::ExactMatch, K::Bool), col(field::UserLevel, K::Int),
                  col(field::Description, K::Text, 255), col(field::DefaultCommand, K::Bool)},
                 {}});

    defs.append(
        {QStringLiteral("errorresponse"),
         field::Alias,
         {col(field::Alias, K::Text, 40), col(field::Subject, K::Text, 20), col(field::Body, K::Memo)},
         {}});

    // Message-IDs that differ in case are different messages; no width, so two
    // long IDs are never cut to the same key.
    ColumnDef uidl = col("UIDL", K::Text);
    // Has to be set before the append, because the column list takes its own copy of uidl.
    uidl.noCase = false;
    defs.append({QStringLiteral("incoming"),
                 QStringLiteral("UIDL"),
                 {uidl, col("from", K::Text, 255), col(field::Subject, K::Text), col(field::Body, K::Memo),
                  col("headers", K::Memo), col("sendattempt", K::Int)},
                 {}});
    return defs;
}

} // namespace

// Gives a pointer into this table's own list, so it is good only as long as the TableDef lives and
// its columns are not changed.
const ColumnDef *TableDef::column(const QString &field) const
{
    for (const ColumnDef &c : columns) {
        if (c.name.compare(field, Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

const IndexDef *TableDef::index(const QString &indexName) const
{
    for (const IndexDef &i : indexes) {
        if (i.name.compare(indexName, Qt::CaseInsensitive) == 0)
            return &i;
    }
    return nullptr;
}

const QList<TableDef> &tableDefs()
{
    // Built once, on the first call, and constant afterwards. The pointers that findTableDef(),
    // column() and index() hand out from it therefore stay valid until the program's statics are
    // destroyed.
    static const QList<TableDef> defs = makeDefs();
    return defs;
}

const TableDef *findTableDef(const QString &name)
{
    // Iterates by reference: the address returned must be that of the shared element, not of a
    // loop copy that ends with the function.
    for (const TableDef &t : tableDefs()) {
        if (t.name.compare(name, Qt::CaseInsensitive) == 0)
            return &t;
    }
    return nullptr;
}

} // namespace qp
