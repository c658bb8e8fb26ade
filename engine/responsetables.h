// ResponseTables: the rows of `commands`, `errorresponse` and `templates` as
// values, read once per mail check (or once per request made by the program)
// and handed down the message path, instead of scanning the tables again for
// every message. An edit made to these tables while a check runs takes effect
// at the next check.
//
// Lookups by alias compare as the tables' keys do (cut to the field's width,
// case as the field says); with two rows of one key the first row wins, as a
// lookup in the table gives. Loading throws StoreError when a table cannot be
// read.
#pragma once

#include "store/storeerror.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

namespace qp
{

class Tdm;
class Table;

struct CommandRow {
    QString alias;
    QString subjectLine;
    QStringList responseText;
    QString description;
    bool enabled = true;
    bool exactMatch = false;
    // The row's `user level`; throws the StoreError reading it gave when it
    // is not a number (only when a message needs it, as a table lookup would).
    quint8 userLevel() const
    {
        if (!levelError.isEmpty())
            throw StoreError(levelError);
        return level;
    }
    quint8 level = 1;
    QString levelError;
};

struct ErrorResponseRow {
    QString subject;
    QStringList body;
};

struct TemplateRow {
    QStringList hhead, hfoot, thead, tfoot;
};

class ResponseTables
{
public:
    // Reads the three tables; the command rows keep the order of the
    // `commands` cursor's index (alias order unless the window chose another).
    static ResponseTables load(Tdm &dm);

    const QList<CommandRow> &commands() const { return m_commands; }
    const CommandRow *command(const QString &alias) const;
    const ErrorResponseRow *errorResponse(const QString &alias) const;
    const TemplateRow *templateRow(const QString &alias) const;

private:
    QList<CommandRow> m_commands;
    QHash<QString, qsizetype> m_commandIndex;
    QHash<QString, ErrorResponseRow> m_errorResponses;
    QHash<QString, TemplateRow> m_templates;
    // The tables themselves, for their key rule (Table::keyForm).
    const Table *m_commandTable = nullptr;
    const Table *m_errorTable = nullptr;
    const Table *m_templateTable = nullptr;
};

} // namespace qp
