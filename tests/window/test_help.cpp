// Help: every topic a Help button names is shipped beside the program, the
// links between topics lead to shipped topics, a topic name cannot leave the
// help folder, and a missing topic tells the administrator which file.
#include "support/qtprint.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"
#include "widgetbase/help.h"
#include "widgetbase/helptopics.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <gtest/gtest.h>

namespace
{

// Turns topic names into file paths with qp::helpUrl and checks them. The first two tests read the
// help folder under QP_BIN_DIR, so the topics must be in place there before they run; the other
// two use a made-up path and a temporary directory.
const QString ProgramDir = QStringLiteral(QP_BIN_DIR);

TEST(HelpTopics, EveryTopicTheProgramNamesIsShipped)
{
    for (const char *topic : qp::helptopic::All) {
        const QString file = qp::helpUrl(ProgramDir, QString::fromLatin1(topic)).toLocalFile();
        EXPECT_TRUE(QFileInfo(file).isFile()) << file.toStdString();
    }
    // Leaving the topic out means the contents page.
    EXPECT_EQ(qp::helpUrl(ProgramDir), qp::helpUrl(ProgramDir, QString::fromLatin1(qp::helptopic::Contents)));
}

TEST(HelpTopics, LinksBetweenTopicsLeadToShippedTopics)
{
    const QDir help(ProgramDir + QStringLiteral("/help"));
    const QStringList topics =
        help.entryList({QStringLiteral("*.htm"), QStringLiteral("*.html")}, QDir::Files);
    // Without this, a missing or empty folder would pass, as the loop would have nothing to check.
    ASSERT_GE(topics.size(), qsizetype(std::size(qp::helptopic::All)));
    // The capture stops at '#': "a.html#top" gives "a.html", and "#top" gives an empty target.
    static const QRegularExpression href(QStringLiteral("href=\"([^\"#]*)[^\"]*\""));
    for (const QString &topic : topics) {
        QFile f(help.filePath(topic));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString html = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(html.contains(QStringLiteral("<title>"))) << topic.toStdString();
        for (auto it = href.globalMatch(html); it.hasNext();) {
            const QString target = it.next().captured(1);
            if (target.isEmpty())
                continue; // a link within the page
            // path() decodes the link, so "Get%20List.html" is looked up as "Get List.html".
            const QUrl url(target);
            // Help works without a network: links stay among the topics.
            EXPECT_TRUE(url.isRelative()) << topic.toStdString() << ": " << target.toStdString();
            EXPECT_TRUE(QFileInfo(help.filePath(url.path())).isFile())
                << topic.toStdString() << ": " << target.toStdString();
        }
    }
}

struct UrlCase {
    const char *topic;
    const char *file; // under <dir>/help/
};

TEST(HelpTopics, TopicNamesAreFileNamesInTheHelpFolder)
{
    // Only the last part of a path survives, and a name without an extension gets ".html":
    // "../../etc/passwd" becomes "passwd.html". An empty name gives the index.
    const UrlCase cases[] = {
        {"", "index.html"},
        {"Get List.html", "Get List.html"},
        {"POP3 Setup.htm", "POP3 Setup.htm"},
        {"Options", "Options.html"},
        {"../../etc/passwd", "passwd.html"},
        {"/tmp/x.html", "x.html"},
    };
    for (const UrlCase &c : cases)
        EXPECT_EQ(qp::helpUrl(QStringLiteral("/opt/qp"), QString::fromLatin1(c.topic)).toLocalFile(),
                  QStringLiteral("/opt/qp/help/") + QString::fromLatin1(c.file))
            << c.topic;
}

TEST(HelpTopics, AMissingTopicSaysWhichFile)
{
    qptest::TestDir dir;
    qptest::ScopedScriptedDialogs dialogs;
    qp::openHelpTopic(dir.path(), QStringLiteral("Templates.html"), nullptr);
    // The scripted dialogs record the box instead of waiting for a user.
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("Help not found: ") + dir.path() + QStringLiteral("/help/Templates.html"));
}

} // namespace
