// Help topics as local HTML files (see help.h).
#include "widgetbase/help.h"

#include "widgetbase/dialogs.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>

namespace qp
{

QUrl helpUrl(const QString &programDir, const QString &topic)
{
    // A topic name is a file name: no folders, so it cannot leave the help folder.
    QString name = topic.isEmpty() ? QStringLiteral("index") : QFileInfo(topic).fileName();
    if (!name.endsWith(QLatin1String(".html"), Qt::CaseInsensitive) &&
        !name.endsWith(QLatin1String(".htm"), Qt::CaseInsensitive))
        name += QLatin1String(".html");
    return QUrl::fromLocalFile(QDir(programDir).filePath(QStringLiteral("help/") + name));
}

bool showHelp(const QString &programDir, const QString &topic)
{
    const QUrl url = helpUrl(programDir, topic);
    if (!QFileInfo::exists(url.toLocalFile()))
        return false;
    return QDesktopServices::openUrl(url);
}

void openHelpTopic(const QString &programDir, const QString &topic, QWidget *parent)
{
    if (!showHelp(programDir, topic))
        Dialogs::instance().information(parent, QStringLiteral("Help not found: ") +
                                                    helpUrl(programDir, topic).toLocalFile());
}

} // namespace qp
