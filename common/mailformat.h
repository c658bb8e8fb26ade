// The mail format a member receives: HTML or plain text. One type and one
// spelling for the whole program: `users`.`mode` and the "defaultmodeedit.Text"
// setting store the words below ("HTML", "Text only", compared exactly by the
// engine); the editors' menus show "Text Only" for the second. Any other
// stored word is no format (nullopt); each reader keeps its own rule for
// that case. Nothing here fails.
#pragma once

#include <QString>

#include <optional>

namespace qp
{

enum class MailFormat { Html, TextOnly };

namespace mailformat
{

inline const QString Html = QStringLiteral("HTML");
inline const QString TextOnly = QStringLiteral("Text only");
// The menus' caption of TextOnly.
inline const QString TextOnlyShown = QStringLiteral("Text Only");

inline const QString &stored(MailFormat f)
{
    return f == MailFormat::Html ? Html : TextOnly;
}

// The format a stored word names, compared exactly.
inline std::optional<MailFormat> fromStored(const QString &word)
{
    if (word == Html)
        return MailFormat::Html;
    if (word == TextOnly)
        return MailFormat::TextOnly;
    return std::nullopt;
}

} // namespace mailformat

} // namespace qp
