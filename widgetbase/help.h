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
// How showing a topic went: opened, no such file, or the file is there but no
// browser took it (a server without a desktop, say).
enum class HelpShown { Opened, Missing, NoBrowser };
HelpShown showHelpTopic(const QString &programDir, const QString &topic = QString());
// What the administrator is told when no browser opens the help: where the
// file is, to open by other means.
QString helpWithoutBrowserText(const QString &file);
// The Help buttons of the dialogs: shows the topic, or tells the administrator
// which file is missing ("Help not found: <file>"), or, when no browser
// opens it, where the file is (helpWithoutBrowserText()).
void openHelpTopic(const QString &programDir, const QString &topic, QWidget *parent);

} // namespace qp
