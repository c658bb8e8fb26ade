// Help: the HTML help topics beside the program ("help/<topic>.html" in the
// program directory; "index.html" is the table of contents), opened in the
// desktop's browser through a file URL, never through a shell. A missing
// topic opens nothing and returns false.
#pragma once

#include <QString>
#include <QUrl>

namespace qp
{

// The file URL of a topic ("" = the table of contents).
QUrl helpUrl(const QString &programDir, const QString &topic = QString());
bool showHelp(const QString &programDir, const QString &topic = QString());

} // namespace qp
