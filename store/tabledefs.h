// The design of the seven tables as the program sees it: columns with their
// kind and width, each table's default key and the named indexes the window
// orders lists by; the names of the fields that more than one file reads or
// writes (qp::field). Mirrors store/sql/schema.sql, which creates the tables; the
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

// Field names used by more than one file, so a row is read and written by
// one spelling. Matched without case, as every field name.
namespace qp::field
{

// users
inline const QString Email = QStringLiteral("email");
inline const QString Level = QStringLiteral("level");
inline const QString Mode = QStringLiteral("mode");
inline const QString Subscribed = QStringLiteral("subscribed");
inline const QString FirstRecdDate = QStringLiteral("firstrecddate");
inline const QString LastRecdDate = QStringLiteral("lastrecddate");
inline const QString LastCommand = QStringLiteral("lastcommand");
inline const QString Repeats = QStringLiteral("repeats");
// getlist, templates, commands, errorresponse: their key
inline const QString Alias = QStringLiteral("alias");
// getlist, errorresponse, incoming (email: "Subject")
inline const QString Subject = QStringLiteral("subject");
// getlist, commands
inline const QString Description = QStringLiteral("description");
// errorresponse, email, incoming
inline const QString Body = QStringLiteral("body");
// getlist
inline const QString Available = QStringLiteral("available");
inline const QString Html = QStringLiteral("html");
inline const QString Text = QStringLiteral("text");
inline const QString Template = QStringLiteral("template");
inline const QString Attachments = QStringLiteral("attachments");
inline const QString DateTimeToSend = QStringLiteral("datetimetosend");
// commands
inline const QString SubjectLine = QStringLiteral("subject line");
inline const QString ResponseText = QStringLiteral("response text");
inline const QString Enabled = QStringLiteral("enabled");
inline const QString ExactMatch = QStringLiteral("exactmatch");
inline const QString UserLevel = QStringLiteral("user level");
inline const QString DefaultCommand = QStringLiteral("defaultcommand");

// email, incoming (spelled as their tables have them; both grids show "Subject")
inline const QString From = QStringLiteral("from");
inline const QString Headers = QStringLiteral("headers");
inline const QString Uidl = QStringLiteral("UIDL");
inline const QString MailSubject = QStringLiteral("Subject");
// email
inline const QString Read = QStringLiteral("Read");
inline const QString Replied = QStringLiteral("Replied");
inline const QString DateReceived = QStringLiteral("datereceived");
inline const QString ReplyTo = QStringLiteral("replyto");
// templates: the HTML and the text header and footer
inline const QString HtmlHead = QStringLiteral("hhead");
inline const QString HtmlFoot = QStringLiteral("hfoot");
inline const QString TextHead = QStringLiteral("thead");
inline const QString TextFoot = QStringLiteral("tfoot");
// incoming: how often its answer was tried
inline const QString SendAttempt = QStringLiteral("sendattempt");
// dailystats (its "subscribed" is Subscribed above)
inline const QString Day = QStringLiteral("day");
inline const QString Members = QStringLiteral("members");

} // namespace qp::field
