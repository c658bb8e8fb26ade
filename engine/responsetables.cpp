// Loading `commands`, `errorresponse` and `templates` into ResponseTables.
#include "engine/responsetables.h"

#include "store/dmunit.h"
#include "store/tabledefs.h"

namespace qp
{

namespace
{

// Visits every row of the table with one SELECT and remembers each key's
// first row (the lowest row id, as Table::findKey picks).
template <typename Row, typename Read> void loadKeyed(Table &table, QHash<QString, Row> &into, Read read)
{
    // Row id of the row now held for each key; needed only while scanning, to judge later
    // duplicates.
    QHash<QString, qint64> rowOf;
    table.scan([&] {
        const QString key = table.keyForm(table.asString(field::Alias));
        const qint64 id = table.rowId();
        const auto seen = rowOf.constFind(key);
        // The scan order does not matter: with ids 7, 3 and 9 under one key, 7 is taken first, 3
        // replaces it and 9 is passed over.
        if (seen == rowOf.constEnd() || id < *seen) {
            rowOf.insert(key, id);
            into.insert(key, read(table));
        }
        return true;
    });
}

} // namespace

// The result keeps pointers to the three tables, because the lookups fold their alias with the
// table's own keyForm; the tables must therefore outlive it.
ResponseTables ResponseTables::load(Tdm &dm)
{
    ResponseTables t;
    Table &commands = dm.commands();
    t.m_commandTable = &commands;
    QHash<QString, qint64> rowOf;
    commands.scan([&] {
        CommandRow r;
        r.alias = commands.asString(field::Alias);
        r.subjectLine = commands.asString(field::SubjectLine);
        r.responseText = commands.lines(field::ResponseText);
        r.description = commands.asString(field::Description);
        r.enabled = commands.asBool(field::Enabled);
        r.exactMatch = commands.asBool(field::ExactMatch);
        // A level that cannot be read does not cost the row: the message is kept in levelError and
        // the command is still listed.
        try {
            r.level = quint8(commands.asInt(field::UserLevel));
        } catch (const StoreError &e) {
            r.levelError = e.message();
        }
        const QString key = commands.keyForm(r.alias);
        const qint64 id = commands.rowId();
        const auto seen = rowOf.constFind(key);
        // Unlike the other two tables, every row stays in m_commands, duplicates and disabled ones
        // too; only the index chooses the lowest id. With ids 5 and 2 under one key at positions 0
        // and 1, the index ends at 1.
        if (seen == rowOf.constEnd() || id < *seen) {
            rowOf.insert(key, id);
            // size() is the position this row is about to get, so this must run before the append.
            t.m_commandIndex.insert(key, t.m_commands.size());
        }
        t.m_commands.append(r);
        return true;
    });

    Table &errors = dm.errorresponse();
    t.m_errorTable = &errors;
    loadKeyed(errors, t.m_errorResponses, [](Table &e) {
        return ErrorResponseRow{e.asString(field::Subject), e.lines(field::Body)};
    });

    Table &templates = dm.templates();
    t.m_templateTable = &templates;
    loadKeyed(templates, t.m_templates, [](Table &tp) {
        return TemplateRow{tp.lines(field::HtmlHead), tp.lines(field::HtmlFoot), tp.lines(field::TextHead),
                           tp.lines(field::TextFoot)};
    });
    return t;
}

// Returns disabled rows as well, so the caller has to look at enabled. The pointer leads into
// m_commands and lasts no longer than this object; null means no such alias, or nothing loaded.
const CommandRow *ResponseTables::command(const QString &alias) const
{
    if (!m_commandTable)
        return nullptr;
    const auto it = m_commandIndex.constFind(m_commandTable->keyForm(alias));
    return it == m_commandIndex.constEnd() ? nullptr : &m_commands[*it];
}

const ErrorResponseRow *ResponseTables::errorResponse(const QString &alias) const
{
    if (!m_errorTable)
        return nullptr;
    // Folded the same way as the keys at load time; a raw alias could miss its row.
    const auto it = m_errorResponses.constFind(m_errorTable->keyForm(alias));
    return it == m_errorResponses.constEnd() ? nullptr : &*it;
}

const TemplateRow *ResponseTables::templateRow(const QString &alias) const
{
    if (!m_templateTable)
        return nullptr;
    const auto it = m_templates.constFind(m_templateTable->keyForm(alias));
    // Points into the hash itself, so it must not be kept beyond this object.
    return it == m_templates.constEnd() ? nullptr : &*it;
}

} // namespace qp
