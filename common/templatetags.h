// The template tags ("<%%NAME%%>") a response, template or Get item may
// carry: one constant per tag and one table of the tags the editors offer,
// with the help line each shows. The engine replaces the tags by these
// constants; the editors build their tag menus from the table. Nothing here fails.
#pragma once

#include <QList>
#include <QString>

namespace qp::tag
{

inline const QString Open = QStringLiteral("<%%");
inline const QString Close = QStringLiteral("%%>");

// Values replaced in every response.
inline const QString Author = QStringLiteral("<%%AUTHOR%%>");
inline const QString QpAddress = QStringLiteral("<%%QPADDRESS%%>");
inline const QString BlogName = QStringLiteral("<%%BLOGNAME%%>");
inline const QString Date = QStringLiteral("<%%DATE%%>");
inline const QString DateTime = QStringLiteral("<%%DATETIME%%>");
inline const QString ForwardAddress = QStringLiteral("<%%FORWARDADDRESS%%>");
inline const QString Time = QStringLiteral("<%%TIME%%>");
inline const QString Today = QStringLiteral("<%%TODAY%%>");
// The subject of the current Get item (bodies only).
inline const QString Subject = QStringLiteral("<%%SUBJECT%%>");
// Listings: a line holding one of these becomes the list of entries the sender may use.
inline const QString CommandList = QStringLiteral("<%%COMMANDLIST%%>");
inline const QString GetList = QStringLiteral("<%%GETLIST%%>");
// The confirmation request's own tags.
inline const QString Token = QStringLiteral("<%%TOKEN%%>");
inline const QString Request = QStringLiteral("<%%REQUEST%%>");
inline const QString Requester = QStringLiteral("<%%REQUESTER%%>");
inline const QString RequestTime = QStringLiteral("<%%REQUESTTIME%%>");

struct TagDef {
    QString tag;
    const char *help;
    // A listing: offered for command responses only, not in templates.
    bool listing;
};

// The tags the editors offer, in menu order.
inline const QList<TagDef> &editorTags()
{
    static const QList<TagDef> tags = {
        {Author, "The blog author listed in the configuration.", false},
        {QpAddress, "The current e-mail address for Quillpost", false},
        {BlogName, "The name of the blog from the configuration.", false},
        {CommandList, "Builds the list of commands available to the user.", true},
        {Date, "The current system date.", false},
        {DateTime, "The current system date and time.", false},
        {ForwardAddress, "The current forward-to address in the configuration.", false},
        {GetList, "Builds a list of 'get' files available to the user.", true},
        {Subject, "The subject of the current get file.", false},
        {Time, "The current system time.", false},
        {Today, "The current system day of the week.", false},
    };
    return tags;
}

} // namespace qp::tag
