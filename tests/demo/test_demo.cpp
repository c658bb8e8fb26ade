// The demo (scripts/demo.sh, what scripts/run.sh runs on a machine without a
// display and without a configuration) as a real process against the running
// test mail stack: it configures the demo list in a fresh program directory,
// starts Quillpost /HEADLESS, sends "Subscribe" and prints the reply; then
// Ctrl+C (SIGINT) stops it and the Quillpost it started. Bounded: the reply
// must come within QP_DEMO_WAIT and the stop within 30 seconds.
#include "support/mailstack.h"
#include "support/qtapp.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>

namespace
{

QP_TEST_APPLICATION(QCoreApplication);

TEST(Demo, PrintsTheReplyToSubscribeAndStopsOnCtrlC)
{
    QP_REQUIRE_MAILSTACK();
    qptest::TestDir dir(true);
    ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/Quillpost"), dir.file(QStringLiteral("Quillpost"))));
    QFile::setPermissions(dir.file(QStringLiteral("Quillpost")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcess demo;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("QP_MAILSTACK_DIR"), qptest::MailStack::get().dir);
    env.insert(QStringLiteral("QP_DEMO_WAIT"), QStringLiteral("90"));
    demo.setProcessEnvironment(env);
    demo.setProcessChannelMode(QProcess::MergedChannels);
    demo.start(QStringLiteral("bash"), {QStringLiteral(QP_SOURCE_DIR "/scripts/demo.sh"), dir.path()});
    ASSERT_TRUE(demo.waitForStarted());

    QByteArray out;
    QElapsedTimer t;
    t.start();
    while (!out.contains("press Ctrl+C to stop") && t.elapsed() < 150000 &&
           demo.state() != QProcess::NotRunning) {
        demo.waitForReadyRead(500);
        out += demo.readAll();
    }
    ASSERT_TRUE(out.contains("press Ctrl+C to stop")) << out.toStdString();
    EXPECT_TRUE(out.contains("sent \"Subscribe\" to demo-list")) << out.toStdString();
    EXPECT_TRUE(out.contains("upgraded to TLS with STARTTLS")) << out.toStdString();
    // The reply as it reached the member: addressed to the member, from the list.
    const qsizetype replyAt = out.indexOf("the reply in ");
    ASSERT_GE(replyAt, 0) << out.toStdString();
    const QByteArray reply = out.mid(replyAt);
    EXPECT_TRUE(reply.contains("\nTo: ")) << reply.toStdString();
    EXPECT_TRUE(reply.contains("\nFrom: Demo List")) << reply.toStdString();
    EXPECT_TRUE(reply.contains("\nSubject: ")) << reply.toStdString();

    const QRegularExpression pidText(QStringLiteral("running \\(pid (\\d+)\\)"));
    const auto match = pidText.match(QString::fromLocal8Bit(out));
    ASSERT_TRUE(match.hasMatch()) << out.toStdString();
    const pid_t quillpost = match.captured(1).toInt();

    ::kill(pid_t(demo.processId()), SIGINT);
    ASSERT_TRUE(demo.waitForFinished(30000)) << "the demo did not stop on SIGINT";
    out += demo.readAll();
    EXPECT_EQ(demo.exitCode(), 130) << out.toStdString();
    EXPECT_TRUE(out.contains("demo: stopped Quillpost.")) << out.toStdString();
    EXPECT_TRUE(::kill(quillpost, 0) == -1 && errno == ESRCH) << "Quillpost still runs";
    EXPECT_TRUE(dir.readFile(QStringLiteral("qpl.log")).contains("QP: Quillpost Shut Down."));
}

} // namespace
