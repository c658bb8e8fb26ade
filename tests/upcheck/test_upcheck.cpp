// The update check: which records lead to which offer, the "Don't ask again"
// boxes in "UpCheck", the unsupported-version warning, FHUpdater's start and
// arguments, a missing or unstartable FHUpdater, and the request itself
// against a web server on 127.0.0.1.
#include "app/upcheck.h"

#include "common/clock.h"
#include "common/services.h"
#include "common/textutil.h"
#include "common/xmlstore.h"
#include "store/activitylog.h"
#include "store/settings.h"
#include "support/fakeclock.h"
#include "support/qtprint.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "updater/httpserver.h"
#include "widgetbase/dialogs.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTcpServer>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

namespace
{

using Offer = qp::UpdateOffer;
using Kind = qp::Dialogs::Kind;

// Feeds the update check with made-up service answers and records what it does about them: windows
// shown, messages, program starts and log lines. Most tests skip the network and hand the answer's
// lines straight to examine(); those near the end use run() against a local web server or really
// start a small script as the updater. The fixture's options() connects the check to recording
// callbacks, so a test first sets the stored boxes, the planned clicks and the start result, then
// runs the check and compares the lists. These constants describe the running program; a record
// that repeats them is up to date.
const QString Version = QStringLiteral("2.1.9.0");
const QString Digest = QStringLiteral("0123456789abcdef0123456789abcdef");
// A record with this digest differs from the running program, which is enough to cause an offer
// even when the versions agree.
const QString OtherDigest = QStringLiteral("fedcba9876543210fedcba9876543210");
// Goes into the fourth field of each record and comes back as the updater's last argument when a
// new version is accepted.
const QString Url = QStringLiteral("https://downloads.example/QuillpostSetup.exe");
// The first field must equal this in full; a record for plain "Quillpost" is passed over.
const QString Product = QStringLiteral("Quillpost DADU");

// CloseBox closes the window without pressing a button, which counts as accepting the offer, just
// as Yes does.
enum class Action { Yes, No, CloseBox };

// Fields 1 to 10 of one program record.
QString record(const QString &product, const QString &version, const QString &latest,
               const QString &supported, const QString &patch, const QString &digest)
{
    // The position in this list is the format. The check's decisions in these tests turn on
    // product (1), version (2), latest version (3), supported (7), patch (9) and digest (10). The
    // f5, f6 and f8 entries only hold their places, so that a field read from the wrong position
    // shows up.
    return QStringList{product,
                       version,
                       latest,
                       Url,
                       QStringLiteral("f5"),
                       QStringLiteral("f6"),
                       supported,
                       QStringLiteral("f8"),
                       patch,
                       digest}
        .join(QLatin1Char('|'));
}

// The first line must be exactly "OK", and records count only from the third line on, so the
// second line has to be there even though its content decides nothing.
QStringList answer(const QStringList &records)
{
    return QStringList{QStringLiteral("OK"), QStringLiteral("DBVer 1")} + records;
}

// A patch start has three arguments and a new version has the download address as a fourth; that
// is the only difference between the two.
QStringList updaterArguments(bool newVersion)
{
    QStringList a = {Version, Product, QStringLiteral("Quillpost")};
    if (newVersion)
        a << Url;
    return a;
}

// Holds the state one test shares with the callbacks made by options(). Those callbacks capture
// this, so an options object must not outlive the test. Tables that run several cases in one test
// have to clear the recorded lists themselves, because the fixture is built anew only for each
// test.
class UpCheckTest : public ::testing::Test
{
protected:
    // One recorded call of startProgram; nothing is really started while that callback is set.
    struct Start {
        QString program;
        QStringList arguments;
        QString workingDir;
    };

    void SetUp() override
    {
        log = std::make_unique<qp::ActivityLog>(dir.path(), clock);
        // The check looks for this file before it starts anything. Without it an accepted offer
        // ends in the missing-updater error instead of a recorded start.
        dir.writeFile(QStringLiteral("FHUpdater"), "#!/bin/sh\n");
    }

    // Writes both flags to the program directory, where the check and the offer window read them.
    // The flags work crosswise to their names: dontAskUpdate silences patch offers and
    // dontAskPatch silences new-version offers.
    void storeDontAsk(bool update, bool patch)
    {
        qp::UpCheckStore s;
        s.dontAskUpdate = update;
        s.dontAskPatch = patch;
        ASSERT_TRUE(s.save(dir.path()));
    }

    // Builds options with the version and digest given, so nothing is read from a program file,
    // and with each outward effect replaced by a recording. A test may change single fields of the
    // returned copy, for example to clear startProgram and get a real start.
    qp::UpdateCheckOptions options()
    {
        qp::UpdateCheckOptions o;
        o.programDir = dir.path();
        o.runningVersion = Version;
        o.programDigest = Digest;
        o.serviceAddress = server.base();
        o.log = log.get();
        o.progressStep = [this](const QString &t) { steps << t; };
        o.statusText = [this](const QString &t) { statusTexts << t; };
        // The returned value decides the outcome: true makes the check ask for termination, false
        // makes it log an error and go on.
        o.startProgram = [this](const QString &p, const QStringList &a, const QString &w) {
            starts.append(Start{p, a, w});
            return startSucceeds;
        };
        // Takes the place of a window that waits for the user. The form is shown for real, then
        // clicked or closed from code, so its own handlers run and its result is the true one.
        o.showOffer = [this](qp::Tupcheckform &form) {
            offers << form.offer();
            offerTexts << form.Label1->text();
            form.show();
            EXPECT_TRUE(form.dontAskBox()->isVisible());
            // Runs while the window is open and before the choice is made, which is the moment to
            // tick the box.
            if (onOffer)
                onOffer(form);
            // Planned actions are used up one per window. When none are left the answer is Yes, so
            // a test that sets no actions accepts the offers it gets.
            const Action a = actions.isEmpty() ? Action::Yes : actions.takeFirst();
            switch (a) {
            case Action::Yes:
                form.yesbutton->click();
                break;
            case Action::No:
                form.nobutton->click();
                break;
            case Action::CloseBox:
                form.close();
                break;
            }
            // Each of the three ways out must close the window; the result is read only after
            // that.
            EXPECT_FALSE(form.isVisible());
            return form.result();
        };
        return o;
    }

    // Skips the request and judges the given lines as if the service had sent them. Each call
    // makes a new check, so stored flags are read from disk again.
    qp::UpdateCheckResult examine(const QStringList &lines)
    {
        return qp::UpdateCheck(options()).examine(lines);
    }

    QString updaterPath() const { return QDir(dir.path()).filePath(QStringLiteral("FHUpdater")); }

    // Declared before the log, which is built on this directory's path; members are destroyed in
    // reverse order, so the log goes before the directory is removed.
    qptest::TestDir dir;
    qp::FakeClock clock;
    std::unique_ptr<qp::ActivityLog> log;
    qptest::ScopedScriptedDialogs dialogs;
    qptest::HttpServer server;
    QList<Start> starts;
    // Set to false to play an updater that exists but cannot be started.
    bool startSucceeds = true;
    QList<Offer> offers;
    QStringList offerTexts;
    QList<Action> actions;
    std::function<void(qp::Tupcheckform &)> onOffer;
    QStringList steps;
    QStringList statusTexts;
};

// One record with the stored flags and the user's action, and what must follow. The field
// newVersionArgs is compared only in rows where the updater is started.
struct RuleCase {
    const char *name;
    QString line;
    bool dontAskUpdate;
    bool dontAskPatch;
    Action action;
    bool warning;        // the unsupported-version information first
    QList<Offer> offers; // windows shown
    bool started;
    bool newVersionArgs;
};

TEST_F(UpCheckTest, RecordRulesDecideTheOffer)
{
    const QString yes = QStringLiteral("Yes"), no = QStringLiteral("No");
    const QString later = QStringLiteral("2.2.0.0");
    // A supported field other than the exact "Yes" brings the warning and then the new-version
    // window, whatever the patch field says. For a supported version an offer needs a different
    // digest or a different latest version; the patch field then picks the window, "Yes" for a
    // patch and "No" for a new version. A stored flag silences just its own kind of offer. Records
    // for another product or another running version have no effect, even when they say
    // unsupported.
    const RuleCase cases[] = {
        {"unsupported, declined",
         record(Product, Version, Version, no, no, Digest),
         false,
         false,
         Action::No,
         true,
         {Offer::NewVersion},
         false,
         false},
        {"unsupported, accepted",
         record(Product, Version, Version, no, yes, Digest),
         false,
         false,
         Action::Yes,
         true,
         {Offer::NewVersion},
         true,
         true},
        {"supported spelled in lower case is unsupported",
         record(Product, Version, Version, "yes", no, Digest),
         false,
         false,
         Action::No,
         true,
         {Offer::NewVersion},
         false,
         false},
        {"digest and version current",
         record(Product, Version, Version, yes, yes, Digest),
         false,
         false,
         Action::Yes,
         false,
         {},
         false,
         false},
        {"digest differs, patch",
         record(Product, Version, Version, yes, yes, OtherDigest),
         false,
         false,
         Action::Yes,
         false,
         {Offer::Patch},
         true,
         false},
        {"digest differs, patch, Dontaskupdate stored",
         record(Product, Version, Version, yes, yes, OtherDigest),
         true,
         false,
         Action::Yes,
         false,
         {},
         false,
         false},
        {"digest differs, new version, dontaskpatch stored",
         record(Product, Version, Version, yes, no, OtherDigest),
         false,
         true,
         Action::Yes,
         false,
         {},
         false,
         false},
        {"digest differs, new version, only the other box stored",
         record(Product, Version, Version, yes, no, OtherDigest),
         true,
         false,
         Action::Yes,
         false,
         {Offer::NewVersion},
         true,
         true},
        {"latest version differs, new version",
         record(Product, Version, later, yes, no, Digest),
         false,
         false,
         Action::Yes,
         false,
         {Offer::NewVersion},
         true,
         true},
        {"latest version differs, patch",
         record(Product, Version, later, yes, yes, Digest),
         false,
         false,
         Action::Yes,
         false,
         {Offer::Patch},
         true,
         false},
        {"close box accepts",
         record(Product, Version, later, yes, yes, Digest),
         false,
         false,
         Action::CloseBox,
         false,
         {Offer::Patch},
         true,
         false},
        {"No declines",
         record(Product, Version, later, yes, yes, Digest),
         false,
         false,
         Action::No,
         false,
         {Offer::Patch},
         false,
         false},
        {"other product",
         record(QStringLiteral("Quillpost"), Version, later, yes, yes, Digest),
         false,
         false,
         Action::Yes,
         false,
         {},
         false,
         false},
        {"other running version",
         record(Product, QStringLiteral("2.1.8.0"), later, no, yes, OtherDigest),
         false,
         false,
         Action::Yes,
         false,
         {},
         false,
         false},
    };
    for (const RuleCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each row, since the flags live on disk and would otherwise carry over from
        // the row before.
        storeDontAsk(c.dontAskUpdate, c.dontAskPatch);
        dialogs.shown.clear();
        starts.clear();
        offers.clear();
        actions = {c.action};

        const qp::UpdateCheckResult r = examine(answer({c.line}));

        EXPECT_EQ(offers, c.offers);
        if (c.warning) {
            // Stops the test before shown[0] is read from an empty list.
            ASSERT_FALSE(dialogs.shown.isEmpty());
            EXPECT_EQ(dialogs.shown[0].kind, Kind::Information);
            EXPECT_EQ(dialogs.shown[0].buttons, qp::Dialogs::Buttons::Ok);
            EXPECT_EQ(dialogs.shown[0].text,
                      QStringLiteral("WARNING: This version of Quillpost DADU is no longer "
                                     "supported.\r\nDownload the latest version now?"));
        }
        // The warning is the only message box in this table; the offer window is recorded in
        // offers, not here.
        EXPECT_EQ(dialogs.shown.size(), c.warning ? 1 : 0);
        ASSERT_EQ(starts.size(), c.started ? 1 : 0);
        // The program is asked to end exactly when the updater was started, so that the two do not
        // run side by side.
        EXPECT_EQ(r.terminate, c.started);
        if (c.started) {
            EXPECT_EQ(starts[0].program, updaterPath());
            EXPECT_EQ(starts[0].arguments, updaterArguments(c.newVersionArgs));
            EXPECT_EQ(starts[0].workingDir, dir.path());
        }
    }
}

TEST_F(UpCheckTest, OfferWindowShowsItsTexts)
{
    storeDontAsk(false, false);
    for (const Offer o : {Offer::Patch, Offer::NewVersion}) {
        qp::Tupcheckform form(o, dir.path());
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Update/Patch available"));
        EXPECT_EQ(form.Label1->text(),
                  o == Offer::Patch ? QStringLiteral("There is a new patch for Quillpost available.")
                                    : QStringLiteral("There is a new version of Quillpost available."));
        EXPECT_EQ(form.Label2->text(), QStringLiteral("Download it now?"));
        EXPECT_EQ(form.yesbutton->text(), QStringLiteral("Yes"));
        EXPECT_EQ(form.nobutton->text(), QStringLiteral("No"));
        // Each window uses the box named after the other kind: the patch window has Dontaskupdate
        // and the new-version window has dontaskpatch. Swapping them would make a tick silence the
        // wrong offer.
        EXPECT_EQ(form.dontAskBox(), o == Offer::Patch ? form.Dontaskupdate : form.dontaskpatch);
        EXPECT_EQ(form.dontAskBox()->text(), QStringLiteral("Don't ask again"));
        // A child widget counts as visible only once its window is shown, so both visibility
        // checks have to come after this.
        form.show();
        EXPECT_TRUE(form.dontAskBox()->isVisible());
        EXPECT_FALSE((o == Offer::Patch ? form.dontaskpatch : form.Dontaskupdate)->isVisible());
    }
}

TEST_F(UpCheckTest, TwoRecordsAreExaminedInTurn)
{
    const QString yes = QStringLiteral("Yes"), no = QStringLiteral("No");
    // The first window, for a new version, is declined and the second, for a patch, is accepted.
    // The three-argument start shows that the second record was the one acted on.
    actions = {Action::No, Action::Yes};
    const qp::UpdateCheckResult r =
        examine(answer({record(Product, Version, Version, yes, no, OtherDigest),
                        record(Product, Version, Version, yes, yes, OtherDigest)}));
    EXPECT_EQ(offers, QList<Offer>({Offer::NewVersion, Offer::Patch}));
    ASSERT_EQ(starts.size(), 1);
    EXPECT_EQ(starts[0].arguments, updaterArguments(false));
    EXPECT_TRUE(r.terminate);
}

TEST_F(UpCheckTest, NoFurtherOfferOnceTheUpdaterRuns)
{
    const QString yes = QStringLiteral("Yes");
    const qp::UpdateCheckResult r =
        examine(answer({record(Product, Version, Version, yes, yes, OtherDigest),
                        record(Product, Version, Version, yes, yes, OtherDigest)}));
    // No action is planned, so the first window is accepted. The second record is identical and
    // would bring a second window if the loop over the records went on.
    EXPECT_EQ(offers.size(), 1);
    EXPECT_EQ(starts.size(), 1);
    EXPECT_TRUE(r.terminate);
}

TEST_F(UpCheckTest, AnswerWithoutOkOrWithRecordOnlyInLineOneIsIgnored)
{
    // An unsupported record is used because it would bring up a warning at once if it were
    // examined, so silence shows it was not reached.
    const QString line =
        record(Product, Version, Version, QStringLiteral("No"), QStringLiteral("No"), Digest);
    // In turn: no lines at all, "ok" in lower case, a different first line, a record placed in
    // line two, and a blank before "OK". Each of them must leave the check without an effect.
    const QList<QStringList> answers = {{},
                                        {QStringLiteral("ok"), QStringLiteral("DBVer 1"), line},
                                        {QStringLiteral("ERROR"), line},
                                        {QStringLiteral("OK"), line},
                                        {QStringLiteral(" OK"), QStringLiteral("x"), line}};
    for (const QStringList &a : answers) {
        EXPECT_FALSE(examine(a).terminate) << a.join(QLatin1Char('/')).toStdString();
    }
    EXPECT_TRUE(offers.isEmpty());
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(UpCheckTest, MissingUpdaterIsReportedAndEndsTheProgram)
{
    QFile::remove(updaterPath());
    const qp::UpdateCheckResult r = examine(answer(
        {record(Product, Version, Version, QStringLiteral("Yes"), QStringLiteral("Yes"), OtherDigest)}));
    // A missing updater ends the program although nothing was started, unlike one that fails to
    // start, after which the program goes on.
    EXPECT_TRUE(r.terminate);
    EXPECT_TRUE(starts.isEmpty());
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].kind, Kind::Error);
    EXPECT_EQ(dialogs.shown[0].text,
              QStringLiteral("Error: FHUpdater does not exist in the same directory as "
                             "Quillpost.\r\nQuillpost terminating."));
}

TEST_F(UpCheckTest, UpdaterThatWillNotStartIsLoggedAndTheProgramGoesOn)
{
    startSucceeds = false;
    const qp::UpdateCheckResult r = examine(answer(
        {record(Product, Version, Version, QStringLiteral("Yes"), QStringLiteral("Yes"), OtherDigest)}));
    EXPECT_FALSE(r.terminate);
    EXPECT_EQ(starts.size(), 1);
    EXPECT_TRUE(dialogs.shown.isEmpty());
    // Guards the first() calls below, which must not be made on an empty list.
    ASSERT_FALSE(log->lines().isEmpty());
    EXPECT_TRUE(log->lines().first().contains(QStringLiteral("QP")));
    EXPECT_TRUE(log->lines().first().endsWith(QStringLiteral("ERROR: Starting Patcher")))
        << log->lines().first().toStdString();
}

TEST_F(UpCheckTest, TickingDontAskAgainAsksAndIsStoredOnClose)
{
    const QString warning =
        QStringLiteral("Warning, by enabling this feature,\n\rQuillpost will never again ask if "
                       "you wish to download updates.\n\rAre you sure?");
    // One window, the answer to its warning, the way it is closed, and the two flags expected on
    // disk afterwards.
    struct BoxCase {
        Offer offer;
        qp::Dialogs::Answer answer;
        Action action;
        bool storedUpdate;
        bool storedPatch;
    };
    // Answering No to the warning takes the tick back, so nothing is stored. After Yes the patch
    // window sets the update flag and the new-version window the patch flag, whether the window is
    // left by the No button or by its close box.
    const BoxCase cases[] = {
        {Offer::Patch, qp::Dialogs::Answer::No, Action::No, false, false},
        {Offer::Patch, qp::Dialogs::Answer::Yes, Action::No, true, false},
        {Offer::NewVersion, qp::Dialogs::Answer::Yes, Action::No, false, true},
        {Offer::NewVersion, qp::Dialogs::Answer::Yes, Action::CloseBox, false, true},
    };
    for (const BoxCase &c : cases) {
        storeDontAsk(false, false);
        dialogs.shown.clear();
        // Has to be set before the click below, which brings up the warning and takes its answer
        // at once.
        dialogs.answers = {c.answer};
        qp::Tupcheckform form(c.offer, dir.path());
        form.show();
        form.dontAskBox()->click();
        ASSERT_EQ(dialogs.shown.size(), 1);
        EXPECT_EQ(dialogs.shown[0].kind, Kind::Warning);
        EXPECT_EQ(dialogs.shown[0].buttons, qp::Dialogs::Buttons::YesNo);
        EXPECT_EQ(dialogs.shown[0].text, warning);
        EXPECT_EQ(form.dontAskBox()->isChecked(), c.answer == qp::Dialogs::Answer::Yes);
        // Nothing is written before the window closes.
        EXPECT_FALSE(qp::UpCheckStore::load(dir.path()).dontAskUpdate);
        EXPECT_FALSE(qp::UpCheckStore::load(dir.path()).dontAskPatch);
        if (c.action == Action::No)
            form.nobutton->click();
        else
            form.close();
        // Read from disk again, as the window itself writes the flags while closing.
        const qp::UpCheckStore stored = qp::UpCheckStore::load(dir.path());
        EXPECT_EQ(stored.dontAskUpdate, c.storedUpdate);
        EXPECT_EQ(stored.dontAskPatch, c.storedPatch);
        // Unticking does not ask.
        form.dontAskBox()->setChecked(true);
        form.dontAskBox()->click();
        // Still the one warning from the first click. Ticking through setChecked does not ask
        // either, which matters in the first row, where the box was off and really changes.
        EXPECT_EQ(dialogs.shown.size(), 1);
    }
}

TEST_F(UpCheckTest, DeclinedOfferWithTickedBoxIsNotMadeAgain)
{
    storeDontAsk(false, false);
    dialogs.answers = {qp::Dialogs::Answer::Yes};
    actions = {Action::No};
    // Ticks the box while the window is open; the planned Yes confirms the warning and the planned
    // No then declines the offer and closes the window, which stores the flag.
    onOffer = [](qp::Tupcheckform &form) { form.dontAskBox()->click(); };
    const QStringList lines = answer(
        {record(Product, Version, Version, QStringLiteral("Yes"), QStringLiteral("Yes"), OtherDigest)});
    examine(lines);
    // The same answer again, judged by a new check: only the flag on disk can keep the window away
    // this time.
    examine(lines);
    EXPECT_EQ(offers.size(), 1);
    EXPECT_TRUE(starts.isEmpty());
}

// --- against the web server ------------------------------------------------

TEST_F(UpCheckTest, RequestIsSentAndAnsweredOverHttps)
{
    // Port 0 means the server did not come up, and the message then gives the certificate error.
    ASSERT_NE(server.port(), 0) << qptest::HttpServer::certificateError().toStdString();
    const QByteArray body =
        answer({record(Product, Version, Version, QStringLiteral("Yes"), QStringLiteral("Yes"), OtherDigest)})
            .join(QStringLiteral("\r\n"))
            .toUtf8();
    server.route("/cgi-bin/db.cgi", qptest::HttpServer::Response{200, "OK", body, {}});
    // Takes the whole way, from the request through the answer to the offer. No action is planned,
    // so the patch is accepted and the program is told to end.
    const qp::UpdateCheckResult r = qp::UpdateCheck(options()).run();
    ASSERT_EQ(server.requests().size(), 1);
    const auto request = server.requests().first();
    EXPECT_EQ(request.method, QByteArray("GET"));
    // The asterisk must reach the service as it is, not as %2A.
    EXPECT_EQ(request.target, QByteArray("/cgi-bin/db.cgi?db=programs&uid=default&view_records=1&ID=*"));
    EXPECT_EQ(request.headers.value("user-agent"), QByteArray("Quillpost 219"));
    EXPECT_EQ(request.headers.value("accept"), QByteArray("*/*"));
    // The second text appears only once a good answer is there, so its presence or absence tells
    // the tests how far a request got.
    EXPECT_EQ(steps,
              QStringList({"Connecting to Fernhollow's Update service", "Connected. Checking for updates."}));
    // Retry texts start only in the last 30 counts of the watchdog, which a prompt answer never
    // reaches.
    EXPECT_TRUE(statusTexts.isEmpty());
    EXPECT_EQ(offers, QList<Offer>({Offer::Patch}));
    EXPECT_TRUE(r.terminate);
}

TEST_F(UpCheckTest, FailedRequestsEndTheCheckSilently)
{
    // Listens just long enough to be given a free port, then closes, which leaves an address where
    // a connection is refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const QString refused = QStringLiteral("https://127.0.0.1:%1").arg(closed.serverPort());
    closed.close();
    // The body starts with "OK" on purpose: the status 500 alone must be enough to end the check.
    server.route("/cgi-bin/db.cgi", qptest::HttpServer::Response{500, "Server Error", "OK\r\n", {}});
    for (const QString &address : {refused, server.base(), server.base() + QStringLiteral("/elsewhere")}) {
        steps.clear();
        qp::UpdateCheckOptions o = options();
        o.serviceAddress = address;
        const qp::UpdateCheckResult r = qp::UpdateCheck(o).run();
        EXPECT_FALSE(r.terminate) << address.toStdString();
        // Without the "Connected" text, and with no message box below, the user sees nothing of
        // the failure.
        EXPECT_EQ(steps, QStringList({"Connecting to Fernhollow's Update service"})) << address.toStdString();
    }
    EXPECT_TRUE(offers.isEmpty());
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

// An update service that is not an https: address is never asked; the log
// says why and the program goes on.
TEST_F(UpCheckTest, AServiceThatIsNotHttpsIsNotAsked)
{
    // Serves an answer that would lead to a patch offer, so an empty offers list has meaning: the
    // service was not asked, rather than asked in vain.
    qptest::HttpServer plain(qptest::HttpServer::Scheme::Http);
    const QByteArray body =
        answer({record(Product, Version, Version, QStringLiteral("Yes"), QStringLiteral("Yes"), OtherDigest)})
            .join(QStringLiteral("\r\n"))
            .toUtf8();
    plain.route("/cgi-bin/db.cgi", qptest::HttpServer::Response{200, "OK", body, {}});
    // The upper-case form makes sure that the scheme is judged without regard to case and is still
    // refused.
    for (const QString &address :
         {plain.base(), plain.base().toUpper(), QStringLiteral("ftp://127.0.0.1:1")}) {
        qp::UpdateCheckOptions o = options();
        o.serviceAddress = address;
        const qp::UpdateCheckResult r = qp::UpdateCheck(o).run();
        EXPECT_FALSE(r.terminate);
        ASSERT_FALSE(log->lines().isEmpty());
        // The log gives its newest line first: on each pass first() must end with the address just
        // tried. The address is quoted as it was given, upper case included.
        EXPECT_TRUE(log->lines().first().endsWith(
            QStringLiteral("QP: ERROR: No update check: the update service must be an https: address, not ") +
            address))
            << log->lines().first().toStdString();
    }
    EXPECT_TRUE(plain.requests().isEmpty());
    EXPECT_TRUE(steps.isEmpty());
    EXPECT_TRUE(offers.isEmpty());
    EXPECT_TRUE(starts.isEmpty());
}

TEST_F(UpCheckTest, WatchdogTimeoutAbortsTheRequest)
{
    // A valid answer is ready, so the abort is the only thing that can keep the check from
    // reaching "Connected".
    server.route("/cgi-bin/db.cgi", qptest::HttpServer::Response{200, "OK", "OK\r\nDBVer 1\r\n", {}});
    qp::UpdateCheckOptions o = options();
    // The whole countdown runs before the request can connect.
    o.watchdogStarted = [](qp::TWait &wait) {
        // Stops as soon as the countdown has ended, since the timeout puts the start count back
        // and further ticks would belong to no running wait.
        for (int i = 0; i < 60 && wait.running(); ++i)
            wait.tick();
    };
    const qp::UpdateCheckResult r = qp::UpdateCheck(o).run();
    EXPECT_FALSE(r.terminate);
    EXPECT_EQ(steps, QStringList({"Connecting to Fernhollow's Update service"}));
    // The count of 60 is run down in full: the first 30 ticks are silent, the other 30 give one
    // text each, from 30 to 1.
    ASSERT_EQ(statusTexts.size(), 30);
    EXPECT_EQ(statusTexts.first(), QStringLiteral("Retrying connection to Fernhollow's Update service 30"));
    EXPECT_EQ(statusTexts.last(), QStringLiteral("Retrying connection to Fernhollow's Update service 1"));
}

TEST_F(UpCheckTest, StartupEntryReadsServiceVersionAndDigestFromTheFiles)
{
    const QString program = dir.file(QStringLiteral("Quillpost"));
    // The literal is split because a \x escape takes in all hex digits that follow, and the E of
    // ELF is one. The version is the text between the marker and the line end.
    dir.writeFile(QStringLiteral("Quillpost"), "\x7f"
                                               "ELF...QPFILEVERSION:9.8.7.6\n...");
    // Taken after the file is written, as the record below must carry the digest of exactly these
    // bytes.
    const QString digest = qp::fileDigest(program);
    // The startup entry is given no service address; it has to find this one in the services file
    // of the program directory.
    ASSERT_TRUE(qp::XmlStore::write(dir.file(QString::fromLatin1(qp::Services::FileName)),
                                    QStringLiteral("Services"),
                                    {{QStringLiteral("UpdateService.Text"), server.base()}}));
    // Current digest and version: no offer, so no window blocks the test.
    const QString current = QStringLiteral("9.8.7.6");
    // Lines are joined by a bare \n here and by \r\n in the HTTPS test, so both line ends have to
    // be understood.
    server.route("/cgi-bin/db.cgi",
                 qptest::HttpServer::Response{200,
                                              "OK",
                                              answer({record(Product, current, current, QStringLiteral("Yes"),
                                                             QStringLiteral("Yes"), digest)})
                                                  .join(QStringLiteral("\n"))
                                                  .toUtf8(),
                                              {}});
    const qp::UpdateCheckResult r = qp::runStartupUpdateCheck(
        dir.path(), program, [this](const QString &t) { steps << t; }, {}, log.get(), nullptr);
    EXPECT_FALSE(r.terminate);
    EXPECT_EQ(server.requests().size(), 1);
    // Two steps mean that the answer arrived. Without this, a failed request would look the same,
    // as it does not end the program either.
    EXPECT_EQ(steps.size(), 2);

    // A misread version would also lead to no offer, because the record would not match. Version
    // and digest are therefore checked directly, on options that name just the directory and the
    // program file.
    qp::UpdateCheckOptions o;
    o.programDir = dir.path();
    o.programPath = program;
    const qp::UpdateCheck check(o);
    EXPECT_EQ(check.runningVersion(), current);
    EXPECT_EQ(check.programDigest(), digest);
    EXPECT_TRUE(check.requestUrl().toString().startsWith(server.base()));
}

TEST_F(UpCheckTest, RealUpdaterIsStartedWithSeparateArgumentsInTheProgramDirectory)
{
    // Writes the directory, then the argument count and each argument on its own line. Both files
    // are written under a temporary name and then renamed, so the waiting test cannot read one
    // that is half written.
    dir.writeFile(QStringLiteral("FHUpdater"),
                  "#!/bin/sh\npwd > cwd.tmp && mv cwd.tmp cwd.txt\n"
                  "printf '%s\\n' \"$#\" \"$@\" > args.tmp && mv args.tmp args.txt\n");
    // The execute permission is what lets the start succeed; the next test leaves it out.
    QFile::setPermissions(updaterPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qp::UpdateCheckOptions o = options();
    o.startProgram = nullptr; // the real start
    const qp::UpdateCheckResult r = qp::UpdateCheck(o).examine(answer(
        {record(Product, Version, Version, QStringLiteral("Yes"), QStringLiteral("No"), OtherDigest)}));
    EXPECT_TRUE(r.terminate);
    const QString argsFile = dir.file(QStringLiteral("args.txt"));
    // The script runs on its own after examine() has returned, so its files have to be waited for.
    // Both loops share this one limit of 20 seconds.
    QDeadlineTimer deadline(20000);
    while (!QFileInfo::exists(argsFile) && !deadline.hasExpired())
        QThread::msleep(20);
    ASSERT_TRUE(QFileInfo::exists(argsFile));
    const QStringList lines =
        QString::fromUtf8(dir.readFile(QStringLiteral("args.txt"))).split(QLatin1Char('\n'));
    // Four arguments, since the patch field is "No" and the address is passed too. The product
    // name contains a blank and still fills one line, which shows it was passed as a single
    // argument. The last, empty entry comes from the final line break.
    EXPECT_EQ(lines, QStringList({"4", Version, Product, "Quillpost", Url, ""}));
    while (!QFileInfo::exists(dir.file(QStringLiteral("cwd.txt"))) && !deadline.hasExpired())
        QThread::msleep(20);
    // Both paths are made canonical, because the shell and Qt may name the same directory
    // differently when a symbolic link is part of the path.
    EXPECT_EQ(
        QFileInfo(QString::fromUtf8(dir.readFile(QStringLiteral("cwd.txt"))).trimmed()).canonicalFilePath(),
        QFileInfo(dir.path()).canonicalFilePath());
}

TEST_F(UpCheckTest, UpdaterThatIsNotAProgramFailsToStart)
{
    // The file exists, so the missing-updater check is passed and the failure comes from the start
    // itself. It must end like a start callback that returns false: logged, with the program going
    // on.
    QFile::setPermissions(updaterPath(), QFile::ReadOwner | QFile::WriteOwner);
    qp::UpdateCheckOptions o = options();
    o.startProgram = nullptr;
    const qp::UpdateCheckResult r = qp::UpdateCheck(o).examine(answer(
        {record(Product, Version, Version, QStringLiteral("Yes"), QStringLiteral("Yes"), OtherDigest)}));
    EXPECT_FALSE(r.terminate);
    ASSERT_FALSE(log->lines().isEmpty());
    EXPECT_TRUE(log->lines().first().endsWith(QStringLiteral("ERROR: Starting Patcher")));
}

} // namespace
