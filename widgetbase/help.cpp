// Help topics as local HTML files (see help.h).
#include "widgetbase/help.h"

#include "widgetbase/dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace qp
{

// Turns a topic name into a local file URL, checks that the file exists and hands it to the
// desktop. The outcome travels back as a HelpShown value, which openHelpTopic() turns into a
// message and showHelp() into a bool.
QUrl helpUrl(const QString &programDir, const QString &topic)
{
    // A topic name is a file name: no folders, so it cannot leave the help folder.
    QString name = topic.isEmpty() ? QStringLiteral("index") : QFileInfo(topic).fileName();
    // "groups" becomes "groups.html", while "tips.HTM" keeps its ending.
    if (!name.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) &&
        !name.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive))
        name += QLatin1String(".html");
    return QUrl::fromLocalFile(QDir(programDir).filePath(QStringLiteral("help/") + name));
}

bool showHelp(const QString &programDir, const QString &topic)
{
    return showHelpTopic(programDir, topic) == HelpShown::Opened;
}

HelpShown showHelpTopic(const QString &programDir, const QString &topic)
{
    const QUrl url = helpUrl(programDir, topic);
    // Checked first, so that a missing file is not reported as a missing browser.
    if (!QFileInfo::exists(url.toLocalFile()))
        return HelpShown::Missing;
    return QDesktopServices::openUrl(url) ? HelpShown::Opened : HelpShown::NoBrowser;
}

QString helpWithoutBrowserText(const QString &file)
{
    return QStringLiteral("No web browser could be started to show the help. The help file is:\r\n\r\n") +
           QDir::toNativeSeparators(file);
}

void openHelpTopic(const QString &programDir, const QString &topic, QWidget *parent)
{
    // Builds the same path that showHelpTopic() tests, so the message names the file that was
    // looked for.
    const QString file = helpUrl(programDir, topic).toLocalFile();
    switch (showHelpTopic(programDir, topic)) {
    case HelpShown::Opened:
        break;
    case HelpShown::Missing:
        Dialogs::instance().information(parent, QStringLiteral("Help not found: ") + file);
        break;
    case HelpShown::NoBrowser:
        Dialogs::instance().information(parent, helpWithoutBrowserText(file));
        break;
    }
}

} // namespace qp
