// The column lists of the seven tables. Widths are those of the table design;
// where it gives none, aliases and subjects get 255 and paths and memos no
// limit. `errorresponse`.`alias` is 40 so "Command not available" fits whole.
#include "store/tabledefs.h"

namespace qp
{

namespace
{

using K = ColumnKind;

ColumnDef col(const char *name, ColumnKind kind, int width = 0)
{
    ColumnDef c;
    c.name = QString::fromLatin1(name);
    c.kind = kind;
    c.width = width;
    return c;
}

ColumnDef required(ColumnDef c)
{
    c.required = true;
    return c;
}

ColumnDef autoIndex()
{
    ColumnDef c = col("index", K::Int);
    c.autoIncrement = true;
    return c;
}

QList<TableDef> makeDefs()
{
    QList<TableDef> defs;

    defs.append(
        {QStringLiteral("users"),
         QStringLiteral("email"),
         {autoIndex(), required(col("email", K::Text, 255)), required(col("level", K::Int)),
          required(col("mode", K::Text, 20)), col("subscribed", K::Bool), col("firstrecddate", K::DateTime),
          col("lastrecddate", K::DateTime), col("lastcommand", K::Text, 100), col("repeats", K::Int)},
         {}});

    defs.append({QStringLiteral("email"),
                 QStringLiteral("UIDL"),
                 {autoIndex(), col("from", K::Text, 255), col("Subject", K::Text, 255), col("body", K::Memo),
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

    defs.append(
        {QStringLiteral("getlist"),
         QStringLiteral("alias"),
         {autoIndex(), col("alias", K::Text, 255), col("subject", K::Text, 255),
          col("description", K::Text, 255), col("level", K::Int), col("available", K::Bool),
          col("html", K::Text), col("text", K::Text), col("template", K::Text, 255),
          col("attachments", K::Memo), col("author", K::Text, 255), col("datetimetosend", K::Text, 255)},
         {}});

    defs.append({QStringLiteral("templates"),
                 QStringLiteral("alias"),
                 {autoIndex(), required(col("alias", K::Text, 255)), col("hhead", K::Memo),
                  col("hfoot", K::Memo), col("thead", K::Memo), col("tfoot", K::Memo)},
                 {}});

    defs.append(
        {QStringLiteral("commands"),
         QStringLiteral("alias"),
         {col("alias", K::Text, 255), col("subject line", K::Text, 255), col("response text", K::Memo),
          col("enabled", K::Bool), col("exactmatch", K::Bool), col("user level", K::Int),
          col("description", K::Text, 255), col("defaultcommand", K::Bool)},
         {}});

    defs.append({QStringLiteral("errorresponse"),
                 QStringLiteral("alias"),
                 {col("alias", K::Text, 40), col("subject", K::Text, 20), col("body", K::Memo)},
                 {}});

    // Message-IDs that differ in case are different messages; no width, so two
    // long IDs are never cut to the same key.
    ColumnDef uidl = col("UIDL", K::Text);
    uidl.noCase = false;
    defs.append({QStringLiteral("incoming"),
                 QStringLiteral("UIDL"),
                 {uidl, col("from", K::Text, 255), col("subject", K::Text), col("body", K::Memo),
                  col("headers", K::Memo), col("sendattempt", K::Int)},
                 {}});
    return defs;
}

} // namespace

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
    static const QList<TableDef> defs = makeDefs();
    return defs;
}

const TableDef *findTableDef(const QString &name)
{
    for (const TableDef &t : tableDefs()) {
        if (t.name.compare(name, Qt::CaseInsensitive) == 0)
            return &t;
    }
    return nullptr;
}

} // namespace qp
