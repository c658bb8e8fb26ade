// Mail as it lands: every kind of message the program sends, delivered through
// the private Postfix and read from the recipients' Maildirs. Broadcast batches
// hide every member, text members get readable text of an HTML-only item, a
// forward's Reply reaches the original sender, answers thread under their
// request, and SpamAssassin (local rules only) scores each kind below 1.0.
#include "common/clock.h"
#include "common/datetimetext.h"
#include "engine/mailcheck.h"
#include "engine/mailengine.h"
#include "engine/mimeparser.h"
#include "scheduler/scheduler.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/ignorelist.h"
#include "store/settings.h"
#include "support/faketimer.h"
#include "support/mailstack.h"
#include "support/qtapp.h"
#include "support/qtprint.h"
#include "support/resultcheck.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

namespace
{

// Builds a complete mail program over a test directory for each test and points it at accounts on
// the test mail servers whose names carry a random tag. Data takes two ways in: a request is put
// into the list's mailbox and fetched by a mail check, or an item's send time is set and the fake
// timers are advanced to it. Either way the result is read back from the recipients' mailboxes as
// raw bytes and taken apart with the program's own parser. Users, items and templates have to be
// stored before the step that sends, because the sending happens inside that call. The last test
// collects one delivered message after another and scores them in a single run of an external
// program.
QP_TEST_APPLICATION(QCoreApplication);

// Overrides nothing, so the engine gets the hooks' base class behaviour and the tests need no
// window.
struct NoWindow : qp::WindowHooks {
};

// Headers the servers add on the way; everything else the program wrote.
bool isTraceHeader(const QString &line)
{
    // Delivered-To and X-Original-To name the recipient by design, and Received can do so too.
    // Without this list the check that no member's address shows in a header would fail on lines
    // the program did not write.
    static const QStringList trace = {"Return-Path:", "Delivered-To:", "Received:", "X-Original-To:"};
    for (const QString &t : trace)
        if (line.startsWith(t, Qt::CaseInsensitive))
            return true;
    return false;
}

// Gives the first header with that name, in any letter case, without the blanks around its value.
// The colon is part of the prefix and the match is at the start of the line, so asking for "To"
// does not find "Reply-To:". A missing header and an empty one both come back as an empty string.
QString headerOf(const QByteArray &raw, const QString &name)
{
    const QString prefix = name + QLatin1Char(':');
    for (const QString &l : qp::parseMessage(raw).headerLines)
        if (l.startsWith(prefix, Qt::CaseInsensitive))
            return l.mid(prefix.size()).trimmed();
    return QString();
}

// The decoded text/plain content, all parts in order.
QString textOf(const QByteArray &raw)
{
    return qp::parseMessage(raw).bodyLines.join(QLatin1Char('\n'));
}

class DeliveryTest : public ::testing::Test
{
protected:
    // The order matters: the data module must be open and the settings filled before the engine is
    // built on them, and the mail check and scheduler are built on the engine. A failed assertion
    // here keeps the test body from running, so the tests can use the pointers without checking
    // them.
    void SetUp() override
    {
        QP_REQUIRE_MAILSTACK();
        qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        const auto &stack = qptest::MailStack::get();
        // Eight hex digits of a new UUID, different for each test, go into every address made
        // here. Mail left over from another test or an earlier run therefore lies in other
        // mailboxes and cannot upset the message counts.
        tag = QUuid::createUuid().toString(QUuid::Id128).left(8);
        list = stack.address(QStringLiteral("list-") + tag);
        admin = stack.address(QStringLiteral("admin-") + tag);
        dm = std::make_unique<qp::Tdm>(dir.path());
        QString error;
        ASSERT_TRUE(qptest::ok(dm->open(), &error)) << error.toStdString();
        settings = std::make_unique<qp::Settings>(dir.path());
        settings->setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Garden Notes"));
        settings->setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann Author"));
        // The list's address serves as the From address and as the user name for both POP3 and
        // SMTP, so the mailbox that mailTheList fills is the one the mail check reads.
        settings->setText(QStringLiteral("smtpfromaddress.Text"), list);
        settings->setText(QStringLiteral("forwardtoedit.Text"), admin);
        settings->setText(QStringLiteral("POP3hostedit.Text"), stack.host);
        settings->setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3Port));
        settings->setText(QStringLiteral("pop3usernameedit.Text"), list);
        settings->setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
        settings->setText(QStringLiteral("smtphostedit.Text"), stack.host);
        settings->setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
        settings->setText(QStringLiteral("smtpauthenticationbox.Text"), QStringLiteral("Login"));
        settings->setText(QStringLiteral("smtpusernameedit.Text"), list);
        settings->setText(QStringLiteral("smtppasswordedit.Text"), stack.password);
        log = std::make_unique<qp::ActivityLog>(dir.path(), clock);
        ignore = std::make_unique<qp::IgnoreList>(dir.path());
        engine = std::make_unique<qp::MailEngine>(*dm, *settings, *log, *ignore, window, clock);
        // The engine has to accept the certificates of the test servers, which it is given here
        // before anything connects.
        engine->setExtraCaCertificates(stack.caCertificates());
        check = std::make_unique<qp::MailCheck>(*engine);
        scheduler = std::make_unique<qp::Scheduler>(*engine, timers.create(), timers.create());
        // Replaces the scheduler's connection test with one that reports success, so a broadcast
        // does not depend on the machine's network.
        scheduler->setConnectionTest([] { return true; });
    }

    // Adds the test's tag to a plain name, so "asker" becomes "asker-" plus eight digits at the
    // stack's domain. Calling it again with the same name in one test gives the same address.
    QString member(const QString &name) const
    {
        return qptest::MailStack::get().address(name + QLatin1Char('-') + tag);
    }

    // Stores a member of level 1, the same level addItem gives its items. The mailbox is emptied
    // first, so that a later waitForMessages counts only what was sent after the member was added.
    void addUser(const QString &email, const QString &mode, bool subscribed = true)
    {
        qptest::MailStack::get().clearMailbox(email);
        qp::Table &u = dm->users();
        u.append();
        u.setValue(QStringLiteral("email"), email);
        u.setValue(QStringLiteral("level"), 1);
        u.setValue(QStringLiteral("mode"), mode);
        u.setValue(QStringLiteral("subscribed"), subscribed);
        u.setValue(QStringLiteral("repeats"), 0);
        u.post();
    }

    // A GET item; an empty file content means the item has no such file.
    void addItem(const QString &alias, const QByteArray &html, const QByteArray &text,
                 const QString &templ = QString())
    {
        // Only files with content are written, and the fields below are left empty for the others.
        // An item with HTML but no text is what makes the program derive the text itself.
        if (!html.isEmpty())
            dir.writeFile(alias + QStringLiteral(".html"), html);
        if (!text.isEmpty())
            dir.writeFile(alias + QStringLiteral(".txt"), text);
        qp::Table &g = dm->getlist();
        g.append();
        g.setValue(QStringLiteral("alias"), alias);
        // The placeholder is filled in when the mail is made: with the blog name from SetUp, the
        // item "roses" arrives with the subject "Garden Notes: roses".
        g.setValue(QStringLiteral("subject"), QStringLiteral("<%%BLOGNAME%%>: ") + alias);
        g.setValue(QStringLiteral("description"), QStringLiteral("About ") + alias);
        g.setValue(QStringLiteral("level"), 1);
        g.setValue(QStringLiteral("available"), true);
        g.setValue(QStringLiteral("html"),
                   html.isEmpty() ? QString() : dir.file(alias + QStringLiteral(".html")));
        g.setValue(QStringLiteral("text"),
                   text.isEmpty() ? QString() : dir.file(alias + QStringLiteral(".txt")));
        g.setValue(QStringLiteral("template"), templ);
        g.setLines(QStringLiteral("attachments"), {});
        // A new item starts without a send time; broadcast() later replaces this word with a date.
        g.setValue(QStringLiteral("datetimetosend"), QStringLiteral("Archive"));
        g.post();
    }

    void addTemplate()
    {
        qp::Table &t = dm->templates();
        t.append();
        t.setValue(QStringLiteral("alias"), QStringLiteral("frame"));
        t.setLines(QStringLiteral("hhead"), {QStringLiteral("<html><body><h1><%%BLOGNAME%%></h1>")});
        t.setLines(QStringLiteral("hfoot"),
                   {QStringLiteral("<p>Written by <%%AUTHOR%%>.</p></body></html>")});
        t.setLines(QStringLiteral("thead"),
                   {QStringLiteral("<%%BLOGNAME%%>"), QStringLiteral("============")});
        // The empty first line puts a blank line between the item's text and the signature. The
        // exact text expected in the HTML-only test depends on it.
        t.setLines(QStringLiteral("tfoot"), {QString(), QStringLiteral("Written by <%%AUTHOR%%>.")});
        t.post();
    }

    // Runs the broadcast of the item now.
    void broadcast(const QString &alias)
    {
        qp::Table &g = dm->getlist();
        // findKey also moves the table to the item, which the edit below then changes. On failure
        // the assertion leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(g.findKey(alias));
        g.edit();
        // The send time is 600 seconds ahead and the timers are advanced by 600000 ms, the same
        // span. The date must be posted before checkquilldrop looks for due items, and that call
        // must come before the advance, or no timer is waiting to fire. Change both numbers
        // together.
        g.setValue(QStringLiteral("datetimetosend"), qp::dateTimeText(clock.now().addSecs(600)));
        g.post();
        scheduler->checkquilldrop(false);
        timers.advance(600000);
    }

    // A member's message through the list's real mailbox, then one mail check.
    void mailTheList(const QString &from, const QString &subject, const QString &messageId,
                     const QByteArray &body = "Hello list")
    {
        QByteArray raw =
            "From: " + from.toUtf8() + "\r\nTo: " + list.toUtf8() + "\r\nSubject: " + subject.toUtf8() +
            "\r\nDate: " +
            QLocale::c()
                .toString(QDateTime::currentDateTimeUtc(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"))
                .toUtf8() +
            " +0000\r\n";
        // An empty messageId leaves the header out, for a request that has nothing to thread
        // under.
        if (!messageId.isEmpty())
            raw += "Message-ID: " + messageId.toUtf8() + "\r\n";
        raw += "\r\n" + body + "\r\n";
        const auto &stack = qptest::MailStack::get();
        // Counting before the delivery lets the wait below work with a mailbox that already holds
        // mail. The wait comes before checkmail because a check that runs too early would find
        // nothing and still not count as failed.
        const int before = int(stack.messages(list).size());
        QString error;
        ASSERT_TRUE(stack.deliver(list, raw, from, &error)) << error.toStdString();
        stack.waitForMessages(list, before + 1);
        check->checkmail();
        ASSERT_FALSE(check->lastCheckFailed()) << log->lines().join(QLatin1Char('\n')).toStdString();
    }

    bool logHas(const QString &line) const
    {
        // Compares everything after the first '|' of a log line, so the field in front of it is
        // ignored and a further '|' in the message does no harm. The whole rest must be equal; a
        // part of it is not enough.
        for (const QString &l : log->lines())
            if (l.section(QLatin1Char('|'), 1) == line)
                return true;
        return false;
    }

    qptest::TestDir dir{true};
    // Real time: the servers stamp Received with it, and a Date far from it
    // is itself a spam sign.
    qp::FakeClock clock{QDateTime::currentDateTime()};
    // Built on the clock above and so declared after it, since members are constructed in the
    // order of their declaration.
    qp::FakeTimers timers{clock};
    NoWindow window;
    // Members are destroyed in reverse order, so the scheduler, the mail check and the engine go
    // before the tables, settings and log they were built on. Keep this order when adding one.
    std::unique_ptr<qp::Tdm> dm;
    std::unique_ptr<qp::Settings> settings;
    std::unique_ptr<qp::ActivityLog> log;
    std::unique_ptr<qp::IgnoreList> ignore;
    std::unique_ptr<qp::MailEngine> engine;
    std::unique_ptr<qp::MailCheck> check;
    std::unique_ptr<qp::Scheduler> scheduler;
    QString tag, list, admin;
};

// Holds an entity, a list and two kinds of link. In text made from it "&amp;" becomes "&", each
// list entry starts with "* ", and a link becomes its words followed by the address in angle
// brackets. A change here also changes the text expected in the HTML-only test.
const QByteArray HtmlItem =
    "<p>The <b>roses</b> are out &amp; the beds are weeded.</p>\n"
    "<ul><li>Pictures: <a href=\"https://garden.test.example/roses\">the rose bed</a></li>\n"
    "<li>Questions to <a href=\"mailto:ann@test.example\">Ann</a></li></ul>\n";

TEST_F(DeliveryTest, BroadcastBatchesShowNoMemberAndReachEveryMemberOnce)
{
    settings->setValue(QStringLiteral("maxbccs.Value"), 2); // batches of 3
    addItem(QStringLiteral("news"), HtmlItem, "The roses are out.\n");
    QStringList members;
    for (int i = 1; i <= 7; ++i) {
        members << member(QStringLiteral("batch%1").arg(i));
        addUser(members.last(), QStringLiteral("Text only"));
    }
    broadcast(QStringLiteral("news"));
    // Seven members in batches of three make messages for 3, 3 and 1 members. One member of each
    // batch is not counted as BCC, which leaves 2 + 2 + 0 = 4 via BCC in 3 mails.
    EXPECT_TRUE(
        logHas(QStringLiteral("QP: Quilldrop Completed.  E-mail's sent:3 to 7 subscribers, 4 via BCC.")))
        << log->lines().join(QLatin1Char('\n')).toStdString();

    const auto &stack = qptest::MailStack::get();
    for (const QString &m : members) {
        SCOPED_TRACE(m.toStdString());
        const QList<QByteArray> got = stack.waitForMessages(m, 1);
        ASSERT_EQ(got.size(), 1);
        for (const QString &h : qp::parseMessage(got[0]).headerLines) {
            if (isTraceHeader(h))
                continue;
            // The loop covers all members, the recipient too, so not even a member's own address
            // may stand in a header the program wrote. The To header names the list instead.
            for (const QString &other : members)
                EXPECT_FALSE(h.contains(other, Qt::CaseInsensitive)) << h.toStdString();
        }
        EXPECT_EQ(headerOf(got[0], QStringLiteral("To")),
                  QStringLiteral("Garden Notes <") + list + QLatin1Char('>'));
        EXPECT_TRUE(textOf(got[0]).contains(QStringLiteral("The roses are out.")));
        // The list headers as they arrive.
        const QList<QPair<QString, QString>> listHeaders = {
            {"List-Id", "Garden Notes <list-" + tag + ".test.example>"},
            {"List-Unsubscribe", "<mailto:" + list + "?subject=Unsubscribe>"},
            {"List-Help", "<mailto:" + list + "?subject=Help>"},
            {"List-Subscribe", "<mailto:" + list + "?subject=Subscribe>"},
            {"List-Post", "NO"},
            {"List-Owner", "<mailto:" + admin + ">"},
            {"Precedence", "bulk"},
        };
        for (const auto &[name, value] : listHeaders)
            EXPECT_EQ(headerOf(got[0], name), value) << name.toStdString();
    }
    // Nothing came back to the list or bounced to it.
    EXPECT_TRUE(stack.messages(list).isEmpty());
}

TEST_F(DeliveryTest, HtmlOnlyItemGivesTextMembersReadableTextWithTheLinks)
{
    settings->setValue(QStringLiteral("maxbccs.Value"), 3);
    addTemplate();
    addItem(QStringLiteral("roses"), HtmlItem, QByteArray(), QStringLiteral("frame"));
    const QString htmlMember = member(QStringLiteral("hmember"));
    const QString textMember = member(QStringLiteral("tmember"));
    addUser(htmlMember, QStringLiteral("HTML"));
    addUser(textMember, QStringLiteral("Text only"));
    broadcast(QStringLiteral("roses"));
    // findKey moves the table to the "No Text" response, whose subject is read next. It is the
    // answer the text member must not get in place of the item.
    ASSERT_TRUE(dm->errorresponse().findKey(QStringLiteral("No Text")));
    const QString noTextSubject = dm->errorresponse().asString(QStringLiteral("subject"));

    const auto &stack = qptest::MailStack::get();
    const QList<QByteArray> t = stack.waitForMessages(textMember, 1);
    ASSERT_EQ(t.size(), 1);
    EXPECT_EQ(qp::parseMessage(t[0]).subject, QStringLiteral("Garden Notes: roses"));
    EXPECT_NE(qp::parseMessage(t[0]).subject, noTextSubject);
    EXPECT_FALSE(t[0].contains("text/html"));
    const QString text = textOf(t[0]);
    // The first two lines come from the template's text head and the last from its foot, with the
    // item's text between them. The whole text is compared, so an additional or missing blank line
    // fails too.
    const QString made = QStringLiteral("Garden Notes\n============\n"
                                        "The roses are out & the beds are weeded.\n\n"
                                        "* Pictures: the rose bed <https://garden.test.example/roses>\n"
                                        "* Questions to Ann <mailto:ann@test.example>\n\n"
                                        "Written by Ann Author.");
    EXPECT_EQ(text, made);

    const QList<QByteArray> h = stack.waitForMessages(htmlMember, 1);
    ASSERT_EQ(h.size(), 1);
    EXPECT_TRUE(h[0].contains("multipart/alternative"));
    const QString alt = textOf(h[0]);
    // Only the beginning is fixed here. The checks below look for the link in both its forms, the
    // bracketed address of the text and the anchor of the HTML, so the joined lines have to hold
    // both parts.
    EXPECT_TRUE(alt.startsWith(QStringLiteral("Text not available, please view in HTML mode.\n\n"
                                              "The roses are out & the beds are weeded.\n")))
        << alt.toStdString();
    EXPECT_TRUE(alt.contains(QStringLiteral("<https://garden.test.example/roses>")));
    EXPECT_TRUE(
        alt.contains(QStringLiteral("<a href=\"https://garden.test.example/roses\">the rose bed</a>")));
}

TEST_F(DeliveryTest, ForwardAnsweredWithReplyReachesTheOriginalSender)
{
    settings->setChecked(QStringLiteral("forwardunknowns.Checked"), true);
    const QString asker = member(QStringLiteral("asker"));
    const auto &stack = qptest::MailStack::get();
    // The asker is never added as a user, which is what makes the mail unknown, so addUser does
    // not empty this mailbox and it is done here.
    stack.clearMailbox(asker);
    stack.clearMailbox(admin);
    mailTheList(asker, QStringLiteral("Which roses do you grow?"),
                QStringLiteral("<q1-") + tag + "@test.example>");

    const QList<QByteArray> fwd = stack.waitForMessages(admin, 1);
    ASSERT_EQ(fwd.size(), 1);
    EXPECT_EQ(qp::parseMessage(fwd[0]).subject,
              QStringLiteral("[Unknown Fwd from Garden Notes: Which roses do you grow?]"));
    EXPECT_EQ(headerOf(fwd[0], QStringLiteral("Auto-Submitted")), QStringLiteral("auto-forwarded"));
    EXPECT_TRUE(textOf(fwd[0]).contains(QStringLiteral("Hello list")));
    const QString replyTo = headerOf(fwd[0], QStringLiteral("Reply-To"));
    EXPECT_EQ(replyTo, asker);

    // The administrator presses Reply: the answer goes where Reply-To says.
    const QByteArray answer = "From: " + admin.toUtf8() + "\r\nTo: " + replyTo.toUtf8() +
                              "\r\nSubject: Re: " + qp::parseMessage(fwd[0]).subject.toUtf8() +
                              "\r\nIn-Reply-To: <" + qp::parseMessage(fwd[0]).messageId.toUtf8() +
                              ">\r\n\r\nMostly old roses.\r\n";
    QString error;
    ASSERT_TRUE(stack.deliver(replyTo, answer, admin, &error)) << error.toStdString();
    const QList<QByteArray> got = stack.waitForMessages(asker, 1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_TRUE(textOf(got[0]).contains(QStringLiteral("Mostly old roses.")));
    // mailTheList had put the question into this mailbox, so an empty one also shows that the mail
    // check removed it.
    EXPECT_TRUE(stack.messages(list).isEmpty()); // not unknown mail again
}

TEST_F(DeliveryTest, AnswerThreadsUnderTheRequest)
{
    const QString asker = member(QStringLiteral("threader"));
    qptest::MailStack::get().clearMailbox(asker);
    const QString id = QStringLiteral("<help-") + tag + QStringLiteral("@member.test.example>");
    mailTheList(asker, QStringLiteral("Help"), id);
    const QList<QByteArray> got = qptest::MailStack::get().waitForMessages(asker, 1);
    ASSERT_EQ(got.size(), 1);
    // The ID is compared with its angle brackets. The request carries no References of its own, so
    // the answer's References must hold this one ID and nothing more.
    EXPECT_EQ(headerOf(got[0], QStringLiteral("In-Reply-To")), id);
    EXPECT_EQ(headerOf(got[0], QStringLiteral("References")), id);
}

// SpamAssassin with local rules only, bayes off, its own empty home.
struct SpamScore {
    // A message without a result keeps 99 and so can never pass the limit of 1.0.
    double score = 99;
    QString tests;
};

// Joins the messages into one mbox, lets a single spamassassin process score them and returns the
// scores in the order of the input. *error is written only on failure, so the caller must pass an
// empty string. If the process does not start or finish, the list is empty; if only some results
// are missing, it has full length and those entries keep their default.
QList<SpamScore> spamScores(const QList<QByteArray> &messages, const QString &home, QString *error)
{
    // Each message is numbered in a header of its own, so its result is found
    // whatever order the results come in.
    QByteArray mbox;
    for (int i = 0; i < messages.size(); ++i) {
        const QByteArray &m = messages[i];
        mbox += "From quillpost-test@test.example Tue Dec 15 09:00:00 2026\n";
        mbox += "X-Quillpost-Test-Kind: " + QByteArray::number(i) + '\n';
        for (QByteArray line : m.split('\n')) {
            // The delivered line ends are brought to plain LF, as in the separator and the
            // numbering header above.
            if (line.endsWith('\r'))
                line.chop(1);
            // In an mbox a line starting with "From " begins a new message. Such lines, and those
            // already quoted, get one more '>': "From me" becomes ">From me" and ">From me"
            // becomes ">>From me". Without it one message would be split into two.
            if (QRegularExpression(QStringLiteral("^>*From ")).match(QString::fromLatin1(line)).hasMatch())
                line.prepend('>');
            mbox += line + '\n';
        }
        mbox += '\n';
    }
    // Creates an empty preferences file, so the run uses this one and not the settings of whoever
    // runs the tests. HOME is moved for the same reason.
    QFile prefs(home + QStringLiteral("/user_prefs"));
    if (prefs.open(QIODevice::WriteOnly))
        prefs.close();
    QProcess sa;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    sa.setProcessEnvironment(env);
    sa.start(QStringLiteral("spamassassin"),
             {QStringLiteral("-L"), QStringLiteral("--mbox"), QStringLiteral("-p"), prefs.fileName(),
              QStringLiteral("--cf=use_bayes 0"), QStringLiteral("--cf=bayes_auto_learn 0"),
              // Every relay here is loopback, which SpamAssassin rewards with
              // ALL_TRUSTED (-1.0); a real recipient's server gives no such
              // credit, so the score counts only what the message itself earns.
              QStringLiteral("--cf=score ALL_TRUSTED 0")});
    if (!sa.waitForStarted(10000)) {
        *error = QStringLiteral("spamassassin does not start: ") + sa.errorString();
        return {};
    }
    sa.write(mbox);
    // The end of input tells spamassassin that the mbox is complete. Without it the process would
    // go on waiting for more until the timeout below.
    sa.closeWriteChannel();
    if (!sa.waitForFinished(300000)) {
        sa.kill();
        // Waits for the killed process to be gone before the QProcess object is destroyed.
        sa.waitForFinished();
        *error = QStringLiteral("spamassassin did not finish");
        return {};
    }
    // One X-Spam-Status per message, in order; its continuation lines start with blanks.
    const QString out = QString::fromUtf8(sa.readAllStandardOutput())
                            .replace(QRegularExpression(QStringLiteral("\n[ \t]+")), QStringLiteral(" "));
    QList<SpamScore> scores(messages.size());
    // From "No, score=0.4 required=5.0 tests=A,B autolearn=no" this takes 0.4 and "A,B". A dot
    // does not match a line break, so the header has to be on one line, which the replacement
    // above sees to.
    const QRegularExpression status(
        QStringLiteral("^X-Spam-Status: \\S+ score=(-?[0-9.]+) .*?tests=(.*?) autolearn="),
        QRegularExpression::MultilineOption);
    const QRegularExpression kind(QStringLiteral("^X-Quillpost-Test-Kind: ([0-9]+)$"),
                                  QRegularExpression::MultilineOption);
    int found = 0;
    // Cuts at the sender name used in the separator lines written above, so the two must stay the
    // same. Lines from the message bodies cannot match, because their "From " was quoted.
    for (const QString &one : out.split(QStringLiteral("\nFrom quillpost-test@"))) {
        const auto k = kind.match(one);
        const auto m = status.match(one);
        const int i = k.hasMatch() ? k.captured(1).toInt() : -1;
        if (!m.hasMatch() || i < 0 || i >= scores.size())
            continue;
        // Unfolding leaves a blank where the list of tests was wrapped, so blanks are removed from
        // it.
        scores[i] = SpamScore{m.captured(1).toDouble(), m.captured(2).remove(QLatin1Char(' '))};
        ++found;
    }
    if (found != messages.size())
        *error = QStringLiteral("spamassassin gave %1 results for %2 messages: %3")
                     .arg(found)
                     .arg(messages.size())
                     .arg(QString::fromUtf8(sa.readAllStandardError()));
    return scores;
}

TEST_F(DeliveryTest, SpamAssassinScoresEveryKindOfMailBelowOne)
{
    if (QStandardPaths::findExecutable(QStringLiteral("spamassassin")).isEmpty()) {
        // In CI a missing spamassassin is a failure, so the test cannot drop out unnoticed;
        // elsewhere it is skipped.
        if (qptest::runningInCi())
            FAIL() << "spamassassin is not installed (scripts/install-deps.sh --test installs it)";
        GTEST_SKIP() << "spamassassin is not installed; run scripts/install-deps.sh --test";
    }
    const auto &stack = qptest::MailStack::get();
    addTemplate();
    addItem(QStringLiteral("item"), HtmlItem,
            "The roses are out and the beds are weeded.\n"
            "Pictures: https://garden.test.example/roses\n",
            QStringLiteral("frame"));
    settings->setChecked(QStringLiteral("forwardunknowns.Checked"), true);
    stack.clearMailbox(admin);

    QList<QPair<QString, QByteArray>> kinds; // (what, message as delivered)
    // Eight subjects in two modes make 16 requests. n runs on through both loops, so each has a
    // member of its own, sa1 to sa16, with a mailbox holding only that answer.
    const QStringList subjects = {"Subscribe", "Unsubscribe", "Change to HTML", "Change to text",
                                  "Get item",  "List",        "Reply",          "Help"};
    int n = 0;
    for (const QString &mode : {QStringLiteral("HTML"), QStringLiteral("Text only")}) {
        for (const QString &subject : subjects) {
            const QString who = member(QStringLiteral("sa%1").arg(++n));
            // Only the member who is about to unsubscribe starts as subscribed.
            addUser(who, mode, subject == QLatin1String("Unsubscribe"));
            mailTheList(who, subject,
                        QStringLiteral("<sa%1-").arg(n) + tag + QStringLiteral("@member.test.example>"),
                        "Thank you for the roses.");
            const QList<QByteArray> got = stack.waitForMessages(who, 1);
            ASSERT_EQ(got.size(), 1) << subject.toStdString();
            if (subject == QLatin1String("Get item")) {
                EXPECT_EQ(qp::parseMessage(got[0]).subject, QStringLiteral("Garden Notes: item"));
                EXPECT_EQ(got[0].contains("text/html"), mode == QLatin1String("HTML"));
            }
            kinds.append({subject + QStringLiteral(" reply (") + mode + QLatin1Char(')'), got[0]});
        }
    }
    // The "Reply" forwards and an unknown-mail forward, at the administrator's.
    const QString stranger = member(QStringLiteral("stranger"));
    stack.clearMailbox(stranger);
    mailTheList(stranger, QStringLiteral("A question about roses"),
                QStringLiteral("<q-") + tag + "@member.test.example>", "Which roses grow best in shade?");
    // The two "Reply" requests, one per mode, and the stranger's question make three messages.
    const QList<QByteArray> atAdmin = stack.waitForMessages(admin, 3);
    ASSERT_EQ(atAdmin.size(), 3);
    QByteArray replyForward, unknownForward;
    for (const QByteArray &m : atAdmin) {
        // The condition picks which of the two variables is assigned. Two reply forwards arrive,
        // and the later one in the list is kept.
        const QString subject = qp::parseMessage(m).subject;
        (subject.startsWith(QLatin1String("[Unknown Fwd")) ? unknownForward : replyForward) = m;
    }
    ASSERT_FALSE(replyForward.isEmpty());
    ASSERT_FALSE(unknownForward.isEmpty());
    kinds.append({QStringLiteral("Reply forward"), replyForward});
    kinds.append({QStringLiteral("unknown-mail forward"), unknownForward});

    // A broadcast copy in each format.
    const QString castHtml = member(QStringLiteral("casth"));
    const QString castText = member(QStringLiteral("castt"));
    qp::Table &u = dm->users();
    // Empties the user table so that the broadcasts reach just the two members added next. The
    // members from the requests above would otherwise get copies too.
    u.first();
    while (!u.isEmpty())
        u.deleteCurrent();
    addUser(castHtml, QStringLiteral("HTML"));
    addUser(castText, QStringLiteral("Text only"));
    settings->setValue(QStringLiteral("maxbccs.Value"), 10);
    broadcast(QStringLiteral("item"));
    // And of an item with only an HTML file: the text made from it is all
    // the text members get, and what filters compare with the HTML part.
    addItem(QStringLiteral("roses"), HtmlItem, QByteArray(), QStringLiteral("frame"));
    broadcast(QStringLiteral("roses"));
    for (const QString &who : {castHtml, castText}) {
        // Each member has one copy of "item" and one of "roses". The label is taken from the
        // subject, so their order does not matter.
        const QList<QByteArray> got = stack.waitForMessages(who, 2);
        ASSERT_EQ(got.size(), 2);
        const QString format = who == castHtml ? QStringLiteral("HTML") : QStringLiteral("Text only");
        for (const QByteArray &m : got)
            kinds.append({QStringLiteral("broadcast copy of ") + qp::parseMessage(m).subject +
                              QStringLiteral(" (") + format + QLatin1Char(')'),
                          m});
    }

    QList<QByteArray> messages;
    for (const auto &k : kinds)
        messages << k.second;
    QString error;
    const QList<SpamScore> scores = spamScores(messages, dir.path(), &error);
    // Has to come before the loop: when spamassassin does not start or finish, scores is empty and
    // scores[i] would read past its end. Once it passes, scores and kinds have the same length and
    // order.
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    for (int i = 0; i < kinds.size(); ++i) {
        std::cout << "SpamAssassin " << QString::number(scores[i].score, 'f', 1).toStdString() << "  "
                  << kinds[i].first.toStdString() << "  tests=" << scores[i].tests.toStdString() << std::endl;
        EXPECT_LT(scores[i].score, 1.0)
            << kinds[i].first.toStdString() << ": " << scores[i].tests.toStdString();
    }
}

} // namespace
