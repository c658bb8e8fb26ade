// Help: the HTML help topics beside the program ("help/<topic>.html" in the
// program directory; "index.html" is the table of contents), opened in the
// desktop's browser through a file URL, never through a shell. A missing
// topic opens nothing and returns false; openHelpTopic() then says so.
#pragma once

#include <QString>
#include <QUrl>

class QWidget;

namespace qp
{

// The file URL of a topic ("" = the table of contents).
QUrl helpUrl(const QString &programDir, const QString &topic = QString());
bool showHelp(const QString &programDir, const QString &topic = QString());
// The Help buttons of the dialogs: shows the topic, or tells the administrator
// which file is missing ("Help not found: <file>").
void openHelpTopic(const QString &programDir, const QString &topic, QWidget *parent);

} // namespace qp
