// The built-in commands: the `commands` rows whose alias the engine acts on
// itself (beyond sending the row's response), one constant each and one
// table saying which of them work on the sender's own member row. The
// engine dispatches on these names, the statistics count them and the
// window's Send menus decide from the table which need a member. The rows
// themselves (response, level, enabled) stay in the database. Nothing here fails.
#pragma once

#include <QList>
#include <QString>

namespace qp::builtin
{

inline const QString Subscribe = QStringLiteral("Subscribe");
inline const QString Unsubscribe = QStringLiteral("Unsubscribe");
inline const QString ChangeToHtml = QStringLiteral("Change to HTML");
inline const QString ChangeToText = QStringLiteral("Change to text");
// The row Change to text answers with (rows are found without case).
inline const QString ChangeToTextRow = QStringLiteral("Change to Text");
inline const QString Get = QStringLiteral("Get");
inline const QString List = QStringLiteral("List");
inline const QString Reply = QStringLiteral("Reply");
inline const QString Help = QStringLiteral("Help");

struct CommandDef {
    QString alias;
    // Changes the sender's member row, or (Get) follows that row's format.
    bool needsMemberRow;
};

inline const QList<CommandDef> &commands()
{
    static const QList<CommandDef> list = {
        {Subscribe, true}, {Unsubscribe, true}, {ChangeToHtml, true}, {ChangeToText, true},
        {Get, true},       {List, false},       {Reply, false},       {Help, false},
    };
    return list;
}

// True when the alias is a built-in command that needs the sender's member row.
inline bool needsMemberRow(const QString &alias)
{
    for (const CommandDef &c : commands())
        if (c.alias == alias)
            return c.needsMemberRow;
    return false;
}

} // namespace qp::builtin
