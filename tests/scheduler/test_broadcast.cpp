// The broadcast run: recipients and batches, counters and the completion
// line, abort, per-format batches, resuming, list headers and the flags the
// run sets around itself.
#include "schedulerfixture.h"

#include "common/datetimetext.h"
#include "scheduler/quilldroprecord.h"
#include "support/mailstack.h"

#include <QDir>
#include <QFile>

namespace qptest
{
namespace
{

QString addr(const QString &local)
{
    return local + QStringLiteral("@test.example");
}

// The To address and the BCC addresses of every mail sent, as "A|B,C,D".
QStringList shapes(const std::vector<SentMail> &sent)
{
    QStringList out;
    for (const SentMail &m : sent) {
        QStringList bcc;
        for (const auto &a : m.message.bcc)
            bcc << a.address.section(QLatin1Char('@'), 0, 0);
        out << m.message.to.value(0).address.section(QLatin1Char('@'), 0, 0) + QLatin1Char('|') +
                   bcc.join(QLatin1Char(','));
    }
    return out;
}

class BroadcastTest : public SchedulerTest
{
protected:
    void addMembers(const QString &locals, const QString &mode = QStringLiteral("Text only"))
    {
        for (const QString &l : locals.split(QLatin1Char(' ')))
            addUser(addr(l), 1, mode);
    }
    // Schedules the item ten minutes ahead and lets the broadcast timer fire.
    void broadcast(const QString &alias = QStringLiteral("news"), int level = 1)
    {
        if (whenOf(alias) == QStringLiteral("<no such item>"))
            addGetItem(alias, qp::dateTimeText(clock.now().addSecs(600)), level);
        else
            setWhen(alias, qp::dateTimeText(clock.now().addSecs(600)));
        scheduler->checkquilldrop(false);
        timers.advance(600000);
    }
};

TEST_F(BroadcastTest, BatchesFollowMaxBccs)
{
    const struct {
        qint64 maxbccs;
        const char *members;
        QStringList shapes;
        const char *completion;
    } cases[] = {
        {3, "A B C D E F G", {"A|B,C,D", "E|F,G"}, "2 to 7 subscribers, 5 via BCC."},
        {0, "A B C D E F G", {"A|", "B|", "C|", "D|", "E|", "F|", "G|"}, "7 to 7 subscribers, 0 via BCC."},
        {1, "A B C", {"A|B", "C|"}, "2 to 3 subscribers, 1 via BCC."},
        {3, "A", {"A|"}, "1 to 1 subscribers, 0 via BCC."},
        {-1, "A B C D E F G", {"A|B,C,D,E,F,G"}, "1 to 7 subscribers, 6 via BCC."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maxbccs);
        clearTables();
        settings->setValue(QStringLiteral("maxbccs.Value"), c.maxbccs);
        addMembers(QString::fromLatin1(c.members));
        broadcast();
        EXPECT_EQ(shapes(sent), c.shapes);
        EXPECT_EQ(count(QStringLiteral("QP: Quilldrop Completed.  E-mail's sent:") +
                        QString::fromLatin1(c.completion)),
                  1)
            << messages().join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
        EXPECT_EQ(view.cast, QStringLiteral("none"));
        EXPECT_FALSE(blogtimer->isActive());
        for (const SentMail &m : sent)
            EXPECT_EQ(m.message.subject, QStringLiteral("Item news"));
    }
}

TEST_F(BroadcastTest, NoMailCarriesMoreThanAHundredRecipients)
{
    QStringList many;
    for (int i = 0; i < 250; ++i)
        many << QStringLiteral("m%1").arg(i);
    for (qint64 maxbccs : {qint64(-1), qint64(99), qint64(100), qint64(1000000)}) {
        const QList<QStringList> b = qp::Scheduler::cutBatches(many, maxbccs);
        ASSERT_EQ(b.size(), 3) << maxbccs;
        EXPECT_EQ(b[0].size(), 100);
        EXPECT_EQ(b[1].size(), 100);
        EXPECT_EQ(b[2].size(), 50);
        EXPECT_EQ(b[2].last(), QStringLiteral("m249"));
    }
    EXPECT_EQ(qp::Scheduler::cutBatches(many.mid(0, 5), 2).size(), 2);
    EXPECT_TRUE(qp::Scheduler::cutBatches({}, 3).isEmpty());
}

TEST_F(BroadcastTest, LevelAndSubscriptionChooseTheRecipients)
{
    addUser(addr(QStringLiteral("below")), 2);
    addUser(addr(QStringLiteral("equal")), 3);
    addUser(addr(QStringLiteral("above")), 9);
    addUser(addr(QStringLiteral("unsub")), 9, QStringLiteral("Text only"), false);
    broadcast(QStringLiteral("news"), 3);
    // `users` is in address order.
    EXPECT_EQ(shapes(sent), (QStringList{"above|equal"}));
    EXPECT_EQ(count(QStringLiteral("QP: Quilldrop Completed.  E-mail's sent:1 to 2 subscribers, 1 via BCC.")),
              1);
}

TEST_F(BroadcastTest, NoSubscribersStillCompletesAndArchives)
{
    addUser(addr(QStringLiteral("unsub")), 9, QStringLiteral("Text only"), false);
    broadcast();
    EXPECT_TRUE(sent.empty());
    const QStringList m = messages();
    ASSERT_GE(m.size(), 3);
    EXPECT_EQ(m.mid(m.size() - 3),
              (QStringList{"QP: Beginning Quilldrop.", "QP: There are no subscribers to send a Quilldrop to.",
                           "QP: Quilldrop Completed.  E-mail's sent:0 to 0 subscribers, 0 via BCC."}));
    EXPECT_EQ(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
}

TEST_F(BroadcastTest, EveryMemberGetsTheFormatTheyChose)
{
    addUser(addr(QStringLiteral("A")), 1, QStringLiteral("HTML"));
    addUser(addr(QStringLiteral("B")), 1, QStringLiteral("Text only"));
    addUser(addr(QStringLiteral("C")), 1, QStringLiteral("HTML"));
    addUser(addr(QStringLiteral("D")), 1, QStringLiteral("Text only"));
    addUser(addr(QStringLiteral("E")), 1, QStringLiteral("HTML"));
    broadcast();
    ASSERT_EQ(shapes(sent), (QStringList{"A|C,E", "B|D"}));
    ASSERT_EQ(sent[0].message.parts.size(), 2);
    EXPECT_EQ(sent[0].message.parts[1].contentType, QStringLiteral("text/html"));
    EXPECT_TRUE(sent[1].message.parts.isEmpty());
    EXPECT_TRUE(sent[1].message.body.join(QLatin1Char('\n')).contains(QStringLiteral("Text of news")));
    EXPECT_EQ(count(QStringLiteral("QP: Quilldrop Completed.  E-mail's sent:2 to 5 subscribers, 3 via BCC.")),
              1);
}

// Each batch is composed for its first member's row, named in the request:
// the users cursor, which the recipient scan leaves on the last (text)
// member, does not decide the HTML batch's format.
TEST_F(BroadcastTest, BatchFormatComesFromItsMemberRowNotTheCursor)
{
    addUser(addr(QStringLiteral("A")), 1, QStringLiteral("Text only"));
    const qint64 textRow = dm->users().rowId();
    addUser(addr(QStringLiteral("B")), 1, QStringLiteral("HTML"));
    addUser(addr(QStringLiteral("C")), 1, QStringLiteral("Text only"));
    const qint64 lastRow = dm->users().rowId();
    ASSERT_TRUE(dm->users().gotoRowId(textRow));
    broadcast();
    ASSERT_EQ(shapes(sent), (QStringList{"A|C", "B|"}));
    EXPECT_TRUE(sent[0].message.parts.isEmpty());
    ASSERT_EQ(sent[1].message.parts.size(), 2);
    EXPECT_EQ(sent[1].message.parts[1].contentType, QStringLiteral("text/html"));
    EXPECT_EQ(dm->users().rowId(), lastRow); // where the scan left it, all the run long
}

TEST_F(BroadcastTest, AbortTakesEffectAfterTheMailBeingSent)
{
    settings->setValue(QStringLiteral("maxbccs.Value"), 0);
    addMembers(QStringLiteral("A B C D E"));
    onSend = [this] {
        if (sent.size() == 2)
            engine->requestAbort();
    };
    broadcast();
    const QString when = whenOf(QStringLiteral("news"));
    EXPECT_EQ(shapes(sent), (QStringList{"A|", "B|"}));
    EXPECT_EQ(count(QStringLiteral("QP: Quilldrop Aborted!")), 1);
    EXPECT_EQ(count(QStringLiteral("QP: Quilldrop of news waits until its time is changed in the GET list.")),
              1);
    EXPECT_NE(when, QStringLiteral("Archive"));
    EXPECT_FALSE(engine->abortRequested());
    EXPECT_FALSE(scheduler->broadcasting());
    // Held: not retried by itself, neither now nor after a restart.
    EXPECT_FALSE(blogtimer->isActive());
    EXPECT_EQ(view.cast, QStringLiteral("none"));
    EXPECT_EQ(view.held, QStringList{QStringLiteral("news")});
    onSend = nullptr;
    makeScheduler();
    scheduler->checkquilldrop(false);
    timers.advance(24LL * 3600 * 1000);
    EXPECT_EQ(sent.size(), 2u);

    // A new time resumes it for the members who do not have it yet.
    broadcast();
    EXPECT_EQ(shapes(sent), (QStringList{"A|", "B|", "C|", "D|", "E|"}));
    EXPECT_EQ(count(QStringLiteral("QP: Resuming Quilldrop of news: 2 subscribers already have it.")), 1);
    EXPECT_EQ(count(QStringLiteral("QP: Quilldrop Completed.  E-mail's sent:3 to 3 subscribers, 0 via BCC.")),
              1);
    EXPECT_EQ(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
    qp::QuilldropRecord record(dir.path());
    ASSERT_TRUE(record.load());
    EXPECT_TRUE(record.isEmpty());
}

TEST_F(BroadcastTest, RunAfterACrashSendsOnlyToTheRest)
{
    addMembers(QStringLiteral("A B C D"));
    addGetItem(QStringLiteral("news"), qp::dateTimeText(at(-600)));
    {
        // What the crashed run had recorded before the program died.
        qp::QuilldropRecord record(dir.path());
        record.addSent(QStringLiteral("news"), {addr(QStringLiteral("a")), addr(QStringLiteral("B"))});
        ASSERT_TRUE(record.save());
    }
    makeScheduler();
    scheduler->checkquilldrop(false); // start-up: missed, rescheduled a minute ahead
    timers.advance(60000);
    EXPECT_EQ(shapes(sent), (QStringList{"C|D"}));
    EXPECT_EQ(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
}

// A send that may go later (no connection) does not stop the run; the item
// stays scheduled for the subscriber it missed, and the next run sends to
// that one only.
TEST_F(BroadcastTest, FailedSendIsLeftForTheNextRunAndTheRunGoesOn)
{
    settings->setValue(QStringLiteral("maxbccs.Value"), 0);
    addMembers(QStringLiteral("A B C"));
    failNextSends = 1;
    broadcast();
    EXPECT_EQ(shapes(sent), (QStringList{"B|", "C|"}));
    EXPECT_EQ(count(QStringLiteral("SMTP: ERROR: Connection refused")), 1);
    EXPECT_EQ(count(QStringLiteral(
                  "QP: Quilldrop of news incomplete: sent to 2 of 3 subscribers, 0 refused, 1 left "
                  "for the next run.")),
              1);
    EXPECT_NE(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
    EXPECT_EQ(scheduler->lastRunLeft(), 1);
    broadcast();
    EXPECT_EQ(shapes(sent), (QStringList{"B|", "C|", "A|"}));
    EXPECT_EQ(count(QStringLiteral("QP: Quilldrop Completed.  E-mail's sent:1 to 1 subscribers, 0 via BCC.")),
              1);
    EXPECT_EQ(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
}

TEST_F(BroadcastTest, BroadcastMailIsListMail)
{
    addMembers(QStringLiteral("A B"));
    broadcast();
    ASSERT_EQ(sent.size(), 1u);
    const QByteArray &data = sent[0].data;
    EXPECT_TRUE(data.contains("List-Id: Test List <list.test.example>")) << data.toStdString();
    EXPECT_TRUE(data.contains("List-Unsubscribe: <mailto:list@test.example?subject=Unsubscribe>"));
    EXPECT_TRUE(data.contains("Precedence: bulk"));
    EXPECT_FALSE(data.contains("Auto-Submitted"));

    // A reply to a member after the run is list mail too, but no bulk mail.
    engine->processpopmsg(qp::DirectRequest{addr(QStringLiteral("x")), QStringLiteral("Help")});
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[1].data.contains("List-Id: Test List <list.test.example>"));
    EXPECT_FALSE(sent[1].data.contains("Precedence"));
}

TEST_F(BroadcastTest, ListIdPhraseIsQuotedWhenItMustBe)
{
    const auto h =
        qp::Scheduler::listHeaders(QStringLiteral("Ann's Notes, Vol. 2"), QStringLiteral("my.list@ex.org"));
    ASSERT_EQ(h.size(), 6); // the RFC 2369 headers besides List-Unsubscribe came later
    EXPECT_EQ(h[0].second, QStringLiteral("\"Ann's Notes, Vol. 2\" <my-list.ex.org>"));
    EXPECT_EQ(h[1].second, QStringLiteral("<mailto:my.list@ex.org?subject=Unsubscribe>"));
    const auto bare = qp::Scheduler::listHeaders(QString(), QString());
    ASSERT_EQ(bare.size(), 1);
    EXPECT_EQ(bare[0].first, QByteArray("Precedence"));
}

TEST_F(BroadcastTest, ListHeadersAsOneTable)
{
    const struct {
        const char *owner;
        QList<QPair<QByteArray, QString>> headers;
    } cases[] = {
        {"admin@test.example",
         {{"List-Id", "Test List <list.test.example>"},
          {"List-Unsubscribe", "<mailto:list@test.example?subject=Unsubscribe>"},
          {"List-Help", "<mailto:list@test.example?subject=Help>"},
          {"List-Subscribe", "<mailto:list@test.example?subject=Subscribe>"},
          {"List-Post", "NO"},
          {"List-Owner", "<mailto:admin@test.example>"},
          {"Precedence", "bulk"}}},
        // A named owner gives the address alone; characters that would change the URL are encoded.
        {"Ann Admin <a?b%c@test.example>",
         {{"List-Id", "Test List <list.test.example>"},
          {"List-Unsubscribe", "<mailto:list@test.example?subject=Unsubscribe>"},
          {"List-Help", "<mailto:list@test.example?subject=Help>"},
          {"List-Subscribe", "<mailto:list@test.example?subject=Subscribe>"},
          {"List-Post", "NO"},
          {"List-Owner", "<mailto:a%3Fb%25c@test.example>"},
          {"Precedence", "bulk"}}},
        // No forward address: no List-Owner.
        {"",
         {{"List-Id", "Test List <list.test.example>"},
          {"List-Unsubscribe", "<mailto:list@test.example?subject=Unsubscribe>"},
          {"List-Help", "<mailto:list@test.example?subject=Help>"},
          {"List-Subscribe", "<mailto:list@test.example?subject=Subscribe>"},
          {"List-Post", "NO"},
          {"Precedence", "bulk"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.owner);
        clearTables();
        settings->setText(QStringLiteral("forwardtoedit.Text"), QString::fromUtf8(c.owner));
        addMembers(QStringLiteral("A B"));
        broadcast();
        ASSERT_EQ(sent.size(), 1u);
        const QByteArray &data = sent[0].data;
        for (const auto &[name, value] : c.headers)
            EXPECT_TRUE(data.contains("\r\n" + name + ": " + value.toUtf8() + "\r\n"))
                << name.toStdString() << "\n"
                << data.toStdString();
        EXPECT_EQ(data.contains("List-Owner"), !QByteArray(c.owner).isEmpty());
        EXPECT_FALSE(data.contains("List-Unsubscribe-Post"));
    }
}

// Copies sent in batches show the list in To: the batch's first member is an
// envelope recipient like the others. One mail per member names that member.
TEST_F(BroadcastTest, BatchCopiesShowTheListInTo)
{
    const struct {
        qint64 maxbccs;
        const char *members;
        QStringList to;
    } cases[] = {
        {2, "A B C D E", {"Test List <list@test.example>", "Test List <list@test.example>"}},
        {1, "A", {"Test List <list@test.example>"}},
        {0, "A B", {"A@test.example", "B@test.example"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.maxbccs);
        clearTables();
        settings->setValue(QStringLiteral("maxbccs.Value"), c.maxbccs);
        addMembers(QString::fromLatin1(c.members));
        broadcast();
        ASSERT_EQ(int(sent.size()), int(c.to.size()));
        QStringList everyone;
        for (const SentMail &m : sent) {
            everyone += m.recipients;
            const QList<QByteArray> lines = m.data.left(m.data.indexOf("\r\n\r\n")).split('\n');
            QString to;
            for (const QByteArray &l : lines)
                if (l.startsWith("To: "))
                    to = QString::fromUtf8(l.mid(4).trimmed());
            EXPECT_EQ(to, c.to.value(int(&m - &sent[0])));
        }
        QStringList expected;
        for (const QString &l : QString::fromLatin1(c.members).split(QLatin1Char(' ')))
            expected << addr(l);
        EXPECT_EQ(everyone, expected);
    }
    // Mail after the run names its recipient again.
    sent.clear();
    engine->processpopmsg(
        qp::DirectRequest{addr(QStringLiteral("x")), QStringLiteral("Help"), addr(QStringLiteral("y"))});
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_TRUE(sent[0].data.contains("To: x@test.example\r\n"));
}

TEST_F(BroadcastTest, RunSuspendsAutomationAndRestoresEverything)
{
    addMembers(QStringLiteral("A B C D E"));
    settings->setValue(QStringLiteral("maxbccs.Value"), 1);
    scheduler->enableautomationbuttonClick();
    int nestedFirings = 0;
    int checksBefore = -1;
    onSend = [&] {
        if (checksBefore < 0)
            checksBefore = checks;
        EXPECT_TRUE(scheduler->broadcasting());
        EXPECT_TRUE(scheduler->automationSuspended());
        EXPECT_FALSE(maintimer->isActive());
        EXPECT_EQ(view.cast, QStringLiteral("in progress"));
        // Timer events pumped during a send do nothing.
        scheduler->blogtimerTimer();
        scheduler->maintimerTimer();
        scheduler->offcasting();
        ++nestedFirings;
    };
    broadcast();
    EXPECT_EQ(nestedFirings, 3);
    EXPECT_EQ(count(QStringLiteral("QP: Beginning Quilldrop.")), 1);
    // Checks ran before the broadcast came near, none during it.
    EXPECT_EQ(checks, checksBefore);
    EXPECT_EQ(count(QStringLiteral("QP: Beginning automated mail check.")), checks);
    EXPECT_EQ(view.label2, RecordingView::checkAt(clock.now().addSecs(30)));
    EXPECT_FALSE(scheduler->broadcasting());
    EXPECT_FALSE(scheduler->automationSuspended());
    EXPECT_TRUE(scheduler->automationOn());
    EXPECT_TRUE(maintimer->isActive());
    EXPECT_EQ(window.disabled, window.enabled);
}

TEST_F(BroadcastTest, TableErrorEndsTheRunCleanlyAndHoldsTheItem)
{
    addMembers(QStringLiteral("A"));
    addUser(addr(QStringLiteral("B")), 1);
    qp::Table &u = dm->users();
    ASSERT_TRUE(u.findKey(addr(QStringLiteral("B"))));
    u.edit();
    u.setValue(QStringLiteral("level"), QStringLiteral("high")); // not a number
    u.post();
    scheduler->enableautomationbuttonClick();
    addGetItem(QStringLiteral("news"), qp::dateTimeText(at(600)));
    scheduler->checkquilldrop(false);
    EXPECT_THROW(scheduler->blogtimerTimer(), std::exception);
    EXPECT_FALSE(scheduler->broadcasting());
    EXPECT_TRUE(scheduler->automationOn());
    EXPECT_EQ(window.disabled, window.enabled);
    EXPECT_NE(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
    EXPECT_EQ(view.held, QStringList{QStringLiteral("news")});
    EXPECT_FALSE(blogtimer->isActive());
}

// One broadcast through the test mail stack's Postfix: To and BCC members all
// receive it, each in the format they chose, and BCC stays out of the headers.
TEST_F(BroadcastTest, EndToEndThroughPostfix)
{
    QP_REQUIRE_MAILSTACK();
    const MailStack &stack = MailStack::get();
    scheduler.reset();
    engine = std::make_unique<ProbeEngine>(*dm, *settings, *log, *ignore, window, clock); // real SMTP
    window.listen(engine->events());
    view.listen(engine->events());
    engine->setExtraCaCertificates(stack.caCertificates());
    makeScheduler();
    settings->setText(QStringLiteral("smtphostedit.Text"), stack.host);
    settings->setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
    settings->setText(QStringLiteral("smtpfromaddress.Text"), stack.address(QStringLiteral("list")));
    settings->setValue(QStringLiteral("maxbccs.Value"), 3);

    const QStringList html{stack.address(QStringLiteral("castha")), stack.address(QStringLiteral("casthb"))};
    const QStringList text{stack.address(QStringLiteral("castta")), stack.address(QStringLiteral("casttb"))};
    for (const QString &a : html + text)
        stack.clearMailbox(a);
    for (const QString &a : html)
        addUser(a, 1, QStringLiteral("HTML"));
    for (const QString &a : text)
        addUser(a, 1, QStringLiteral("Text only"));
    broadcast();
    EXPECT_EQ(count(QStringLiteral("QP: Quilldrop Completed.  E-mail's sent:2 to 4 subscribers, 2 via BCC.")),
              1)
        << messages().join(QLatin1Char('\n')).toStdString();

    for (const QString &a : html + text) {
        SCOPED_TRACE(a.toStdString());
        const QList<QByteArray> got = stack.waitForMessages(a, 1);
        ASSERT_EQ(got.size(), 1);
        const QByteArray &m = got.first();
        EXPECT_EQ(m.contains("text/html"), html.contains(a));
        EXPECT_TRUE(m.contains("List-Id: Test List <list.test.example>"));
        EXPECT_TRUE(m.contains("Precedence: bulk"));
        EXPECT_TRUE(m.contains("Text of news"));
        const QString headers =
            QString::fromUtf8(m.left(m.indexOf("\n\n") > 0 ? m.indexOf("\n\n") : m.indexOf("\r\n\r\n")));
        const QStringList batch = html.contains(a) ? html : text;
        EXPECT_FALSE(headers.contains(batch[1])) << "the BCC member shows in the headers";
    }
}

// The record grows by one synced journal line per batch; a later load sees
// every line once, drops a line a crash cut off, and ignores a journal that
// an earlier save already wrote into the file (the crash fell between the
// save and the journal's removal), so nothing comes back that was forgotten.
TEST_F(BroadcastTest, RecordJournalAddsBatchesAndSurvivesEveryCrashPoint)
{
    const QString file = dir.file(QString::fromLatin1(qp::QuilldropRecord::FileName));
    const QString journal = file + QLatin1String(qp::QuilldropRecord::JournalSuffix);
    const auto readAll = [](const QString &name) {
        QFile f(name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    const auto writeAll = [](const QString &name, const QByteArray &bytes) {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    };
    QByteArray journalBeforeSave;
    {
        qp::QuilldropRecord record(dir.path());
        ASSERT_TRUE(record.load());
        record.hold(QStringLiteral("old"), QStringLiteral("held text"));
        record.addSent(QStringLiteral("old"), {addr(QStringLiteral("z"))});
        ASSERT_TRUE(record.save());
        ASSERT_TRUE(record.appendSent(QStringLiteral("news"),
                                      {addr(QStringLiteral("a")), addr(QStringLiteral("b"))}));
        ASSERT_TRUE(record.appendSent(QStringLiteral("news"), {addr(QStringLiteral("C"))}));
        EXPECT_EQ(record.saves(), 1);
        EXPECT_EQ(record.journalSyncs(), 2);
        // The crash: the journal as it is now, plus half a line.
        writeAll(journal, readAll(journal) + "{\"alias\":\"news\",\"sent\":[\"D@TE");
    }
    {
        qp::QuilldropRecord record(dir.path());
        ASSERT_TRUE(record.load());
        EXPECT_EQ(record.sentCount(QStringLiteral("news")), 3);
        EXPECT_TRUE(record.wasSent(QStringLiteral("news"), addr(QStringLiteral("c"))));
        EXPECT_FALSE(record.wasSent(QStringLiteral("news"), addr(QStringLiteral("d"))));
        EXPECT_EQ(record.heldAt(QStringLiteral("old")), QStringLiteral("held text"));
        // Written into the file at the load, the journal gone.
        EXPECT_FALSE(QFile::exists(journal));
        EXPECT_TRUE(readAll(file).contains("A@TEST.EXAMPLE"));
        ASSERT_TRUE(record.appendSent(QStringLiteral("news"), {addr(QStringLiteral("d"))}));
        journalBeforeSave = readAll(journal);
        record.forget(QStringLiteral("news"));
        ASSERT_TRUE(record.save());
    }
    // The crash between the save and the removal of the journal.
    writeAll(journal, journalBeforeSave);
    qp::QuilldropRecord record(dir.path());
    ASSERT_TRUE(record.load());
    EXPECT_EQ(record.sentCount(QStringLiteral("news")), 0);
    EXPECT_EQ(record.aliases(), QStringList{QStringLiteral("old")});
}

// A run killed after some batches: the next run sends only to the members
// whose batch the journal does not hold, each of them once.
TEST_F(BroadcastTest, RunKilledAfterSomeBatchesResumesFromTheJournal)
{
    settings->setValue(QStringLiteral("maxbccs.Value"), 1);
    addMembers(QStringLiteral("A B C D E F G"));
    const QString file = dir.file(QString::fromLatin1(qp::QuilldropRecord::FileName));
    const QString journal = file + QLatin1String(qp::QuilldropRecord::JournalSuffix);
    const QString saved = dir.file(QStringLiteral("at-kill"));
    QDir().mkpath(saved);
    onSend = [&] {
        // Inside the third batch's send: two batches are recorded.
        if (sent.size() == 3) {
            EXPECT_FALSE(QFile::exists(file)); // no whole rewrite during the run
            QFile::copy(journal, saved + QStringLiteral("/j"));
        }
    };
    broadcast();
    ASSERT_EQ(shapes(sent), (QStringList{"A|B", "C|D", "E|F", "G|"}));
    // Back to the moment of the kill: the item still due, the journal then.
    setWhen(QStringLiteral("news"), qp::dateTimeText(clock.now().addSecs(600)));
    QFile::remove(file);
    QFile::remove(journal);
    ASSERT_TRUE(QFile::copy(saved + QStringLiteral("/j"), journal));
    onSend = nullptr;
    sent.clear();
    makeScheduler();
    scheduler->checkquilldrop(false);
    timers.advance(600000);
    EXPECT_EQ(shapes(sent), (QStringList{"E|F", "G|"}));
    EXPECT_EQ(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
}

// A batch the relay took but the record cannot hold stops the run at once
// with the reason; it does not go on to send more than a later run can know.
TEST_F(BroadcastTest, RecordThatCannotBeWrittenStopsTheRun)
{
    settings->setValue(QStringLiteral("maxbccs.Value"), 0);
    addMembers(QStringLiteral("A B C"));
    const QString journal = dir.file(QString::fromLatin1(qp::QuilldropRecord::FileName) +
                                     QLatin1String(qp::QuilldropRecord::JournalSuffix));
    ASSERT_TRUE(QDir().mkpath(journal)); // a folder where the journal should go
    broadcast();
    EXPECT_EQ(shapes(sent), (QStringList{"A|"}));
    int errors = 0;
    for (const QString &l : log->lines())
        errors += l.contains(QStringLiteral("|QP: ERROR: Unable to write ") + journal) ? 1 : 0;
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(count(QStringLiteral("QP: Quilldrop of news waits until its time is changed in the GET list.")),
              1);
    EXPECT_NE(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
    for (const QString &l : log->lines())
        EXPECT_FALSE(l.contains(QStringLiteral("Quilldrop Completed"))) << l.toStdString();
    QDir(journal).removeRecursively();
}

} // namespace
} // namespace qptest
