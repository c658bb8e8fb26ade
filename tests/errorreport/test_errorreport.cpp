// The application-wide failure handler: the report's encoding, the "Error
// Report" window, the send (only after "Send") to a web server on 127.0.0.1,
// the messages of every path, the automation paused and resumed on every
// path, and failures thrown out of events reaching the handler.
#include "app/exceptionunit.h"

#include "common/clock.h"
#include "common/datetimetext.h"
#include "engine/mailengine.h"
#include "scheduler/scheduler.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/ignorelist.h"
#include "store/settings.h"
#include "support/faketimer.h"
#include "support/qtprint.h"
#include "support/resultcheck.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "updater/httpserver.h"
#include "widgetbase/dialogs.h"

#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace
{

using Kind = qp::Dialogs::Kind;

// Runs the failure report from the text of an error to the last message the user sees. The first
// tests take the encoding, the joining of the report and the window by themselves. The fixture
// then runs runErrorReport() with a real scheduler, a local web server and a window answered by a
// click, and looks at the requests, the dialogs in their order and the state of the automation.
// The last tests throw out of events to see that the application object passes failures to its
// handler.
const QString Recovered = QStringLiteral("Quillpost has recovered from a serious error.\r\nIt is recommended "
                                         "that you shut down and restart Quillpost.");
const QString Received = QStringLiteral("Error report received. Thank you!");
const QString SendFailed = QStringLiteral(
    "Unable to connect to the Fernhollow error reporting service.\n\rSending of error report aborted.");
const QString NoConnection = QStringLiteral(
    "Quillpost was unable to detect an internet connection.\r\nSending of error report aborted.");

// One text and its encoded form; the name is printed when they differ, as all cases share one
// test.
struct EncodeCase {
    const char *name;
    QString in;
    QString out;
};

TEST(ReportEncodingTest, EncodesAsTheServiceReadsIt)
{
    // Letters, digits and the marks in "characters kept" pass unchanged. Each other character
    // becomes its UTF-8 bytes, written as a percent sign and two lower-case hex digits. The euro
    // sign U+20AC has the three bytes e2 82 ac and so gives %e2%82%ac, while a blank gives %20 and
    // not a plus sign.
    const EncodeCase cases[] = {
        {"empty", QString(), QString()},
        {"letters and digits", QStringLiteral("AZaz09"), QStringLiteral("AZaz09")},
        {"characters kept", QStringLiteral("!$'()*-.@_"), QStringLiteral("!$'()*-.@_")},
        {"blank", QStringLiteral("a b"), QStringLiteral("a%20b")},
        {"bar", QStringLiteral("a|b"), QStringLiteral("a%7cb")},
        {"blanks and bars", QStringLiteral("Access violation | at 0x1F"),
         QStringLiteral("Access%20violation%20%7c%20at%200x1F")},
        {"lower-case hex", QStringLiteral(":/?&=+,;~"), QStringLiteral("%3a%2f%3f%26%3d%2b%2c%3b%7e")},
        {"percent and hash", QStringLiteral("100%#"), QStringLiteral("100%25%23")},
        {"quotes and brackets", QStringLiteral("\"<>[]{}"), QStringLiteral("%22%3c%3e%5b%5d%7b%7d")},
        {"line breaks and tab", QStringLiteral("a\r\nb\tc"), QStringLiteral("a%0d%0ab%09c")},
        {"non-ASCII as UTF-8", QStringLiteral("caf\u00e9 \u20ac"), QStringLiteral("caf%c3%a9%20%e2%82%ac")},
        {"whole report", QStringLiteral("219:2.1.9.0|12/15/2026 10:30:00 AM|Table users: key not found"),
         QStringLiteral(
             "219%3a2.1.9.0%7c12%2f15%2f2026%2010%3a30%3a00%20AM%7cTable%20users%3a%20key%20not%20found")},
    };
    for (const EncodeCase &c : cases)
        EXPECT_EQ(qp::encodeReport(c.in), c.out) << c.name;
}

TEST(ReportEncodingTest, ReportJoinsVersionTimeAndFailure)
{
    // The expected text below calls dateTimeText() as well, so this test covers how the fields are
    // joined and not how the date looks.
    qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    const QDateTime when(QDate(2026, 12, 15), QTime(10, 30, 0));
    // The first three numbers run together form the short version, here 219, and the full version
    // follows after a colon.
    EXPECT_EQ(qp::reportVersionText(QStringLiteral("2.1.9.0")), QStringLiteral("219:2.1.9.0"));
    // A bar inside the failure text is not escaped at this step. Only the first two bars part the
    // fields, and the failure is whatever follows them.
    EXPECT_EQ(qp::reportText(QStringLiteral("219:2.1.9.0"), when, QStringLiteral("a | b")),
              QStringLiteral("219:2.1.9.0|") + qp::dateTimeText(when) + QStringLiteral("|a | b"));
}

TEST(ReportWindowTest, ShowsTheFailureAndTogglesItsHeight)
{
    // The failure appears twice, once as the message and once among the details to be sent, so
    // that the user sees what would go out.
    qp::Texceptionform form(QStringLiteral("Disk full"), QStringLiteral("219:2.1.9.0"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Error Report"));
    EXPECT_EQ(form.errorheading->text(), QStringLiteral("ERROR!"));
    EXPECT_EQ(form.errortext->text(), QStringLiteral("Disk full"));
    EXPECT_EQ(form.infoerror->text(), QStringLiteral("Disk full"));
    EXPECT_EQ(form.infoversion->text(), QStringLiteral("219:2.1.9.0"));
    EXPECT_EQ(form.sendbutton->text(), QStringLiteral("Send"));
    EXPECT_EQ(form.whatinfobutton->text(), QStringLiteral("What info will be sent?"));
    EXPECT_EQ(form.dontsendbutton->text(), QStringLiteral("Don't send"));
    // The fixed labels have no members to reach them by, so the texts of all labels in the window
    // are gathered, at whatever depth they lie.
    const QStringList texts = [&] {
        QStringList t;
        for (const QLabel *l : form.findChildren<QLabel *>())
            t << l->text();
        return t;
    }();
    // Only presence counts here, because the order of findChildren() says nothing about the
    // layout.
    for (const char *t : {"The error encountered was:", "Information to be sent:", "Quillpost Version:",
                          "Error encountered:"})
        EXPECT_TRUE(texts.contains(QString::fromLatin1(t))) << t;
    EXPECT_TRUE(texts.contains(QStringLiteral("Quillpost encountered an unrecognized error.  In order to "
                                              "help make Quillpost a better program, please "
                                              "take a moment to send information to us regarding this "
                                              "error.\r\n\r\nYour help in making Quillpost a "
                                              "more stable program is greatly appreciated.")));

    form.show();
    // 289 is the height with the details folded away and 362 the height with them open. One button
    // switches between the two.
    EXPECT_EQ(form.height(), 289);
    EXPECT_FALSE(form.infoShown());
    form.whatinfobutton->click();
    EXPECT_EQ(form.height(), 362);
    EXPECT_TRUE(form.infoShown());
    form.whatinfobutton->click();
    EXPECT_EQ(form.height(), 289);
    EXPECT_FALSE(form.infoShown());
    // Any height not above 289 becomes 362.
    form.setFixedHeight(200);
    // 200 is neither of the two heights, so this shows that the slot compares the height and does
    // not test for exactly 289.
    form.whatinfobuttonClick();
    EXPECT_EQ(form.height(), 362);
}

// A scheduler over a fresh database with fake timers, automation on: what the
// handler pauses and resumes.
class ErrorReportTest : public ::testing::Test
{
protected:
    // The parts are built in the order they need each other: the engine is given the stores by
    // reference, and the scheduler the engine.
    void SetUp() override
    {
        qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        dm = std::make_unique<qp::Tdm>(dir.path());
        QString error;
        // A failed assertion here ends SetUp(), and the test body is then not run on a half-built
        // fixture.
        ASSERT_TRUE(qptest::ok(dm->open(), &error)) << error.toStdString();
        settings = std::make_unique<qp::Settings>(dir.path());
        log = std::make_unique<qp::ActivityLog>(dir.path(), clock);
        ignore = std::make_unique<qp::IgnoreList>(dir.path());
        engine = std::make_unique<qp::MailEngine>(*dm, *settings, *log, *ignore, window, clock);
        scheduler = std::make_unique<qp::Scheduler>(*engine, timers.create(), timers.create());
        // Each test starts with the automation on; those that need it off switch it off
        // themselves.
        scheduler->enableautomationbuttonClick();
        ASSERT_TRUE(scheduler->automationOn());
        // The answer is made from `status` and `answerBody` when a request comes in, so a test can
        // change both after SetUp().
        server.route("/cgi-bin/QPLexceptions.pl", [this](const qptest::HttpServer::Request &) {
            return qptest::HttpServer::Response{status, "OK", answerBody, {}};
        });
    }

    // The options of one run; the window is answered by clicking `button`.
    qp::ErrorReportOptions options(QPushButton *qp::Texceptionform::*button)
    {
        qp::ErrorReportOptions o;
        // The failure text is copied now, so a later change of `failure` does not reach options
        // already made.
        o.failureText = failure;
        // A plain pointer that owns nothing: it must be cleared in the options if the scheduler
        // goes away first.
        o.scheduler = scheduler.get();
        o.programDir = dir.path();
        o.serviceAddress = server.base();
        o.fileVersion = QStringLiteral("2.1.9.0");
        o.clock = &clock;
        // Unlike the copied fields, `online` is read when the run asks, so it may be changed after
        // the options are made.
        o.connectionTest = [this] { return online; };
        // The window is created inside the run, so the caller can only name the button as a
        // pointer to member, which is applied to the form here.
        o.showReport = [this, button](qp::Texceptionform &form) {
            ++windows;
            // Recorded while the window is open, since the pause is over once the run returns. The
            // null check serves the test that destroys the scheduler.
            suspendedWhileShown = scheduler ? scheduler->automationSuspended() : false;
            form.show();
            (form.*button)->click();
            // No modal loop runs here. The click acts at once, and if it leaves the window open,
            // the result is still the one the dialog began with.
            return form.result();
        };
        return o;
    }

    // Returns the messages in the order shown. Comparing the whole list also proves that no other
    // message came between or after them.
    QStringList texts() const
    {
        QStringList t;
        for (const auto &s : dialogs.shown)
            t << s.text;
        return t;
    }

    // The order of the members matters, as they are destroyed from last to first: the scheduler
    // goes before the engine it refers to, the engine before its stores, and the directory after
    // everything that was opened in it.
    qptest::TestDir dir{true};
    qp::FakeClock clock{QDateTime(QDate(2026, 12, 15), QTime(10, 30, 0))};
    qp::FakeTimers timers{clock};
    qp::WindowHooks window;
    std::unique_ptr<qp::Tdm> dm;
    std::unique_ptr<qp::Settings> settings;
    std::unique_ptr<qp::ActivityLog> log;
    std::unique_ptr<qp::IgnoreList> ignore;
    std::unique_ptr<qp::MailEngine> engine;
    std::unique_ptr<qp::Scheduler> scheduler;
    qptest::ScopedScriptedDialogs dialogs;
    qptest::HttpServer server;
    // Blanks and a bar are in here on purpose, so a sent report has to contain %20 and %7c.
    QString failure = QStringLiteral("Key not found | table users");
    QByteArray answerBody = "OK\r\nThank you\r\n";
    int status = 200;
    bool online = true;
    // Counts the windows opened through options(), which is how a suppressed second report is
    // noticed.
    int windows = 0;
    bool suspendedWhileShown = false;
};

TEST_F(ErrorReportTest, DontSendShowsOnlyTheRestartAdviceAndSendsNothing)
{
    qp::runErrorReport(options(&qp::Texceptionform::dontsendbutton));
    EXPECT_EQ(windows, 1);
    // The automation rests while the user reads the window, and the checks at the end show that it
    // runs again afterwards.
    EXPECT_TRUE(suspendedWhileShown);
    EXPECT_TRUE(server.requests().isEmpty());
    // Has to hold before the entry is read by index below.
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Error);
    EXPECT_EQ(dialogs.shown[0].buttons, qp::Dialogs::Buttons::Ok);
    EXPECT_EQ(dialogs.shown[0].text, Recovered);
    EXPECT_FALSE(scheduler->automationSuspended());
    // Two separate states: suspended is the passing pause, on is the setting behind it. A run may
    // touch the first and must leave the second as it was.
    EXPECT_TRUE(scheduler->automationOn());
}

TEST_F(ErrorReportTest, WhatInfoSendsNothing)
{
    qp::runErrorReport(options(&qp::Texceptionform::whatinfobutton));
    // The window stayed open after the click; closing it otherwise does not send.
    EXPECT_TRUE(server.requests().isEmpty());
    // The restart advice comes here too, as it does after "Don't send".
    EXPECT_EQ(texts(), QStringList({Recovered}));
}

TEST_F(ErrorReportTest, SendDeliversTheEncodedReport)
{
    qp::runErrorReport(options(&qp::Texceptionform::sendbutton));
    ASSERT_EQ(server.requests().size(), 1);
    const auto request = server.requests().first();
    // The fake clock stands still during the run, so the time put in here is the one the handler
    // used.
    const QString report =
        QStringLiteral("219:2.1.9.0|") + qp::dateTimeText(clock.now()) + QLatin1Char('|') + failure;
    // The encoded report is plain ASCII, so toLatin1() loses nothing.
    const QByteArray expected = "/cgi-bin/QPLexceptions.pl?-s" + qp::encodeReport(report).toLatin1();
    // Byte for byte: the escapes keep their lower-case hex on the wire.
    EXPECT_EQ(request.target, expected);
    EXPECT_TRUE(request.target.contains("%7c")) << request.target.toStdString();
    // The 3 skips "?-s". Decoding what is left must give back the whole report, bars and blanks
    // included.
    EXPECT_EQ(QUrl::fromPercentEncoding(request.target.mid(request.target.indexOf("?-s") + 3)), report);
    EXPECT_TRUE(request.target.contains("%20"));
    // The short version in this header is the same number the report starts with.
    EXPECT_EQ(request.headers.value("user-agent"), QByteArray("Quillpost 219"));
    EXPECT_EQ(texts(), QStringList({Received, Recovered}));
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Information);
    EXPECT_FALSE(scheduler->automationSuspended());
    EXPECT_TRUE(scheduler->automationOn());
}

TEST_F(ErrorReportTest, AnswerWithInvalidAnywhereIsShown)
{
    // The word is found on a later line, in the middle of a longer word and as the whole answer.
    for (const QByteArray &body :
         {QByteArray("OK\r\nInvalid report\r\n"), QByteArray("x\nyInvalidz"), QByteArray("Invalid")}) {
        // All rounds share one fixture, so the messages of the round before must go first.
        dialogs.shown.clear();
        answerBody = body;
        qp::runErrorReport(options(&qp::Texceptionform::sendbutton));
        // The extra message comes before the thanks and does not replace them.
        EXPECT_EQ(texts(), QStringList({"invalid", Received, Recovered})) << body.constData();
        ASSERT_FALSE(dialogs.shown.isEmpty());
        EXPECT_EQ(dialogs.shown[0].kind, Kind::Plain);
    }
}

TEST_F(ErrorReportTest, NoConnectionIsShownAndNothingSent)
{
    online = false;
    qp::runErrorReport(options(&qp::Texceptionform::sendbutton));
    EXPECT_TRUE(server.requests().isEmpty());
    // Being offline still ends with the restart advice, unlike a send that was tried and failed.
    EXPECT_EQ(texts(), QStringList({NoConnection, Recovered}));
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Error);
    EXPECT_TRUE(scheduler->automationOn());
}

TEST_F(ErrorReportTest, FailedSendEndsWithoutTheRestartAdvice)
{
    // Listening on port 0 gets a free port from the system. Once the socket is closed nothing
    // listens there, and a connection to it is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString refused = QStringLiteral("http://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    struct FailCase {
        const char *name;
        QString address;
        int status;
        bool timeout;
    };
    // Each row changes one thing: the address, the status or the watchdog. "/nothing" has no route
    // on the server, which makes it the "not found" case.
    const FailCase cases[] = {{"connection refused", refused, 200, false},
                              {"server error", server.base(), 500, false},
                              {"not found", server.base() + QStringLiteral("/nothing"), 200, false},
                              {"watchdog timeout", server.base(), 200, true}};
    for (const FailCase &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        // Set in each round, so that the 500 of one row does not carry over to the rows after it.
        status = c.status;
        qp::ErrorReportOptions o = options(&qp::Texceptionform::sendbutton);
        o.serviceAddress = c.address;
        if (c.timeout)
            o.watchdogStarted = [](qp::TWait &wait) {
                // Ticks the watchdog by hand, so no real time has to pass. The loop ends as soon
                // as the wait stops, and after 60 ticks at the latest.
                for (int i = 0; i < 60 && wait.running(); ++i)
                    wait.tick();
            };
        qp::runErrorReport(o);
        // One message and no more: the restart advice must be missing on this path.
        EXPECT_EQ(texts(), QStringList({SendFailed}));
        EXPECT_EQ(dialogs.shown[0].kind, Kind::Error);
        EXPECT_FALSE(scheduler->automationSuspended());
        EXPECT_TRUE(scheduler->automationOn());
    }
}

TEST_F(ErrorReportTest, AutomationOffBeforeStaysOff)
{
    scheduler->disableautomationbuttonClick();
    for (auto button : {&qp::Texceptionform::sendbutton, &qp::Texceptionform::dontsendbutton}) {
        qp::runErrorReport(options(button));
        // The pause is set even if the automation is off, and ending it must not switch the
        // automation on.
        EXPECT_TRUE(suspendedWhileShown);
        EXPECT_FALSE(scheduler->automationSuspended());
        EXPECT_FALSE(scheduler->automationOn());
    }
}

TEST_F(ErrorReportTest, PauseOfAnOpenDialogIsLeftToIt)
{
    scheduler->offautomation(); // a dialog of the window was open when the failure came
    qp::runErrorReport(options(&qp::Texceptionform::dontsendbutton));
    // The run found the automation already paused, so it must leave that pause in place. Ending it
    // here would start the automation under a dialog that is still open.
    EXPECT_TRUE(scheduler->automationSuspended());
    // Only the matching call from the dialog's side ends the pause, and the setting behind it has
    // survived.
    scheduler->onautomation();
    EXPECT_TRUE(scheduler->automationOn());
}

TEST_F(ErrorReportTest, WorksWithoutAScheduler)
{
    qp::ErrorReportOptions o = options(&qp::Texceptionform::sendbutton);
    // The options were made while the scheduler lived and still point to it, so the pointer has to
    // be cleared before the run.
    scheduler.reset();
    o.scheduler = nullptr;
    qp::runErrorReport(o);
    EXPECT_EQ(texts(), QStringList({Received, Recovered}));
}

TEST_F(ErrorReportTest, AutomationResumesWhenTheWindowItselfFails)
{
    qp::ErrorReportOptions o = options(&qp::Texceptionform::dontsendbutton);
    o.showReport = [](qp::Texceptionform &) -> int { throw std::runtime_error("window failed"); };
    // The failure leaves runErrorReport() as it is, so the pause has to be undone while the
    // exception passes through, not by a later statement.
    EXPECT_THROW(qp::runErrorReport(o), std::runtime_error);
    EXPECT_FALSE(scheduler->automationSuspended());
    EXPECT_TRUE(scheduler->automationOn());
}

TEST_F(ErrorReportTest, FailureDuringAReportIsNotReportedAgain)
{
    qp::ErrorReportOptions inner = options(&qp::Texceptionform::dontsendbutton);
    qp::ErrorReportOptions o = options(&qp::Texceptionform::dontsendbutton);
    o.showReport = [this, inner](qp::Texceptionform &) {
        ++windows;
        // Stands for a failure raised while a report is open. The inner options would count a
        // window and show a message of their own, so one window and one message at the end mean
        // that this call did nothing.
        qp::runErrorReport(inner);
        return int(QDialog::Rejected);
    };
    qp::runErrorReport(o);
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(texts(), QStringList({Recovered}));
}

// --- the application's handler ---------------------------------------------

class ThrowingObject : public QObject
{
public:
    // Two kinds of failure: an exception with a text and a thrown int without one. For the second,
    // the handler is expected to get "Unknown error".
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::User)
            throw std::runtime_error("Table is read only");
        if (e->type() == QEvent::User + 1)
            throw 42;
        return QObject::event(e);
    }
};

TEST(QuillpostApplicationTest, FailureOutOfAnEventReachesTheHandler)
{
    // The cast gives null if the test program was started with another application class, and
    // nothing below could work then.
    auto *app = qobject_cast<qp::QuillpostApplication *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    QStringList handled;
    app->setFailureHandler([&](const QString &t) { handled << t; });
    ThrowingObject o;
    QEvent user(QEvent::User);
    // An event whose handling threw counts as not handled, so sendEvent() returns false.
    EXPECT_FALSE(QCoreApplication::sendEvent(&o, &user));
    QEvent other(QEvent::Type(QEvent::User + 1));
    QCoreApplication::sendEvent(&o, &other);
    // Posted events go through the event loop the same way.
    QCoreApplication::postEvent(&o, new QEvent(QEvent::User));
    // Delivers the event posted just before. Qt deletes posted events itself, which is why that
    // one is made with new while the sent ones are locals.
    QCoreApplication::processEvents();
    // runGuarded() tells by its result whether the call came through: false after a throw, true
    // for the empty step.
    EXPECT_FALSE(app->runGuarded([] { throw std::logic_error("start-up step failed"); }));
    EXPECT_TRUE(app->runGuarded([] {}));
    // Four failures in the order they were raised: sent, sent without a text, posted, and thrown
    // inside runGuarded(). The successful step adds nothing.
    EXPECT_EQ(handled, QStringList({"Table is read only", "Unknown error", "Table is read only",
                                    "start-up step failed"}));
    // The handler refers to the local list `handled`, so it must be removed before the list goes.
    // The next test also needs the default handler back.
    app->setFailureHandler(nullptr);
}

TEST(QuillpostApplicationTest, DefaultHandlerShowsTheReportWindow)
{
    auto *app = qobject_cast<qp::QuillpostApplication *>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    qptest::ScopedScriptedDialogs dialogs;
    // The report window is modal: answer it "Don't send" as soon as it shows.
    QTimer::singleShot(0, [] {
        // The timer has to be started before the event is sent, because that call does not return
        // until the window is closed. The timer then fires inside the window's own event loop.
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *form = qobject_cast<qp::Texceptionform *>(w); form && form->isVisible())
                form->dontsendbutton->click();
    });
    ThrowingObject o;
    QEvent user(QEvent::User);
    QCoreApplication::sendEvent(&o, &user);
    // The restart advice is the last message of a "Don't send" run, so seeing it means that the
    // default handler went all the way through.
    EXPECT_EQ(dialogs.lastText(), Recovered);
}

} // namespace
