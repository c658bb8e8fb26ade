// The mail check end to end: members write to the list through the private
// Postfix, the check downloads through the private Dovecot and answers through
// Postfix, and the members' Maildirs hold the replies.
#include "common/clock.h"
#include "common/datetimetext.h"
#include "common/protocoltrace.h"
#include "engine/mailcheck.h"
#include "engine/mailengine.h"
#include "engine/mimeparser.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/ignorelist.h"
#include "store/logevents.h"
#include "store/settings.h"
#include "support/fakeclock.h"
#include "support/mailstack.h"
#include "support/qtapp.h"
#include "support/qtprint.h"
#include "support/recordingwindow.h"
#include "support/respondersmtp.h"
#include "support/resultcheck.h"
#include "support/scriptedserver.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <pwd.h>
#include <unistd.h>

namespace
{

QP_TEST_APPLICATION(QCoreApplication);

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// Lets a test act when a given log line appears (abort during retrieval,
// break the SMTP port after the first send, ...).
struct HookSink {
    std::function<void(const QString &)> onStatus;
    void listen(qp::LogEvents &events)
    {
        QObject::connect(&events, &qp::LogEvents::entryLogged, &events,
                         [this](const QString &, const QString &entry) {
                             if (onStatus)
                                 onStatus(entry);
                         });
    }
};

using NoWindow = qptest::RecordingWindow;

class MailCheckTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QP_REQUIRE_MAILSTACK();
        const auto &stack = qptest::MailStack::get();
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
        list = stack.address(QStringLiteral("list-") + tag);
        member = stack.address(QStringLiteral("member-") + tag);
        admin = stack.address(QStringLiteral("admin-") + tag);
        dm = std::make_unique<qp::Tdm>(dir.path());
        QString error;
        ASSERT_TRUE(qptest::ok(dm->open(), &error)) << error.toStdString();
        settings = std::make_unique<qp::Settings>(dir.path());
        configure(false);
        log = std::make_unique<qp::ActivityLog>(dir.path(), clock);
        sink.listen(log->events());
        ignore = std::make_unique<qp::IgnoreList>(dir.path());
        engine = std::make_unique<qp::MailEngine>(*dm, *settings, *log, *ignore, window, clock);
        window.listen(engine->events());
        engine->setExtraCaCertificates(stack.caCertificates());
        check = std::make_unique<qp::MailCheck>(*engine);
    }

    void configure(bool tls)
    {
        const auto &stack = qptest::MailStack::get();
        settings->setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Check List"));
        settings->setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann Author"));
        settings->setText(QStringLiteral("smtpfromaddress.Text"), list);
        settings->setText(QStringLiteral("forwardtoedit.Text"), admin);
        settings->setText(QStringLiteral("POP3hostedit.Text"), tls ? stack.tlsHost : stack.host);
        settings->setText(QStringLiteral("pop3portedit.Text"),
                          QString::number(tls ? stack.pop3sPort : stack.pop3Port));
        settings->setChecked(QStringLiteral("popssl.Checked"), tls);
        settings->setText(QStringLiteral("pop3usernameedit.Text"), list);
        settings->setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
        settings->setText(QStringLiteral("smtphostedit.Text"), tls ? stack.tlsHost : stack.host);
        settings->setText(QStringLiteral("smtpportedit.Text"),
                          QString::number(tls ? stack.smtpsPort : stack.smtpPort));
        settings->setChecked(QStringLiteral("sslcheckbox.Checked"), tls);
        settings->setText(QStringLiteral("smtpauthenticationbox.Text"), QStringLiteral("login"));
        settings->setText(QStringLiteral("smtpusernameedit.Text"), list);
        settings->setText(QStringLiteral("smtppasswordedit.Text"), stack.password);
    }

    void send(const QString &from, const QString &subject, const QString &messageId = QString(),
              const QByteArray &body = "Hello list")
    {
        QByteArray raw = "From: " + from.toUtf8() + "\r\nTo: " + list.toUtf8() +
                         "\r\nSubject: " + subject.toUtf8() + "\r\n";
        if (!messageId.isNull())
            raw += "Message-ID: " + messageId.toUtf8() + "\r\n";
        raw += "\r\n" + body + "\r\n";
        const int before = onServer();
        QString error;
        ASSERT_TRUE(qptest::MailStack::get().deliver(list, raw, from, &error)) << error.toStdString();
        qptest::MailStack::get().waitForMessages(list, before + 1);
    }

    bool logHas(const QString &line) const
    {
        for (const QString &l : log->lines())
            if (l.section(QLatin1Char('|'), 1) == line)
                return true;
        return false;
    }

    int onServer() const { return int(qptest::MailStack::get().messages(list).size()); }

    qptest::TestDir dir{true};
    qp::FakeClock clock{QDateTime(QDate(2026, 12, 15), QTime(9, 0, 0))};
    HookSink sink;
    NoWindow window{true};
    std::unique_ptr<qp::Tdm> dm;
    std::unique_ptr<qp::Settings> settings;
    std::unique_ptr<qp::ActivityLog> log;
    std::unique_ptr<qp::IgnoreList> ignore;
    std::unique_ptr<qp::MailEngine> engine;
    std::unique_ptr<qp::MailCheck> check;
    QString list, member, admin;
};

class MailCheckTls : public MailCheckTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(MailCheckTls, SubscribeIsDownloadedAnsweredAndDeleted)
{
    configure(GetParam());
    send(member, QStringLiteral("Subscribe"), QStringLiteral("<sub-1@test.example>"));
    check->checkmail();
    EXPECT_TRUE(logHas(QStringLiteral("POP: Retrieving messsage 1 of 1")));
    EXPECT_TRUE(logHas(QStringLiteral("SMTP: Message Sent")));
    EXPECT_FALSE(check->lastCheckFailed());
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    ASSERT_TRUE(dm->users().findKey(member));
    EXPECT_TRUE(dm->users().asBool(QStringLiteral("subscribed")));
    const auto replies = qptest::MailStack::get().waitForMessages(member, 1);
    ASSERT_EQ(replies.size(), 1);
    const qp::ParsedMessage reply = qp::parseMessage(replies[0]);
    EXPECT_EQ(reply.senderAddress, list);
    EXPECT_TRUE(replies[0].contains("X-Mailer: Quillpost 219"));
    EXPECT_TRUE(replies[0].contains("Auto-Submitted: auto-replied"));
    EXPECT_EQ(onServer(), 0);
    EXPECT_EQ(log->downloadedCount(), 1);
    EXPECT_EQ(log->sentCount(), 1);
    EXPECT_EQ(window.disabled, window.enabled);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, MailCheckTls, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "Tls" : "Plain"; });

// Every built-in command, for a member in each format, answered from a
// pending row through the real Postfix.
TEST_F(MailCheckTest, EveryBuiltInCommandIsAnsweredInBothFormats)
{
    const auto &stack = qptest::MailStack::get();
    dir.writeFile(QStringLiteral("item.html"), "<p>HTML body</p>\r\n");
    dir.writeFile(QStringLiteral("item.txt"), "Text body\r\n");
    qp::Table &g = dm->getlist();
    g.append();
    g.setValue(QStringLiteral("alias"), QStringLiteral("item"));
    g.setValue(QStringLiteral("subject"), QStringLiteral("Your item"));
    g.setValue(QStringLiteral("level"), 1);
    g.setValue(QStringLiteral("available"), true);
    g.setValue(QStringLiteral("html"), dir.file(QStringLiteral("item.html")));
    g.setValue(QStringLiteral("text"), dir.file(QStringLiteral("item.txt")));
    g.setValue(QStringLiteral("datetimetosend"), QStringLiteral("Archive"));
    g.post();
    const QStringList subjects = {"Subscribe", "Unsubscribe", "Change to HTML", "Change to text",
                                  "Get item",  "List",        "Reply",          "Help"};
    int n = 0;
    for (const QString &mode : {QStringLiteral("HTML"), QStringLiteral("Text only")}) {
        for (const QString &subject : subjects) {
            const QString who =
                stack.address(QStringLiteral("cmd-%1-").arg(++n) + member.section(QLatin1Char('@'), 0, 0));
            qp::Table &u = dm->users();
            u.append();
            u.setValue(QStringLiteral("email"), who);
            u.setValue(QStringLiteral("level"), 1);
            u.setValue(QStringLiteral("mode"), mode);
            u.setValue(QStringLiteral("subscribed"), subject == QLatin1String("Unsubscribe"));
            u.setValue(QStringLiteral("repeats"), 0);
            u.post();
            qp::Table &in = dm->incoming();
            in.append();
            in.setValue(QStringLiteral("UIDL"), QStringLiteral("cmd-%1@test").arg(n));
            in.setValue(QStringLiteral("from"), who);
            in.setValue(QStringLiteral("subject"), subject);
            in.setLines(QStringLiteral("body"), {QStringLiteral("a reply to the list")});
            in.setValue(QStringLiteral("sendattempt"), 0);
            in.post();
            check->checkmail();
            EXPECT_FALSE(check->lastCheckFailed()) << subject.toStdString();
            const auto got = stack.waitForMessages(who, 1);
            ASSERT_EQ(got.size(), 1) << subject.toStdString() << " / " << mode.toStdString();
            const qp::ParsedMessage reply = qp::parseMessage(got[0]);
            EXPECT_EQ(reply.senderAddress, list);
            EXPECT_FALSE(reply.bodyLines.isEmpty()) << subject.toStdString();
            if (subject == QLatin1String("Get item")) {
                EXPECT_EQ(reply.subject, QStringLiteral("Your item"));
                // An HTML member gets both alternatives; a text member the plain body only.
                EXPECT_EQ(got[0].contains("multipart/alternative"), mode == QLatin1String("HTML"));
                EXPECT_TRUE(reply.bodyLines.contains(QStringLiteral("Text body")));
                EXPECT_EQ(reply.bodyLines.contains(QStringLiteral("<p>HTML body</p>")),
                          mode == QLatin1String("HTML"));
            }
            if (subject == QLatin1String("Reply")) {
                const auto fwd = stack.waitForMessages(admin, mode == QLatin1String("HTML") ? 1 : 2);
                EXPECT_TRUE(qp::parseMessage(fwd.last()).subject.startsWith(QStringLiteral("[REPLY from ")));
            }
        }
    }
}

TEST_F(MailCheckTest, EmptyMailboxStillProcessesPendingRows)
{
    qp::Table &in = dm->incoming();
    in.append();
    in.setValue(QStringLiteral("UIDL"), QStringLiteral("left-over@test"));
    in.setValue(QStringLiteral("from"), member);
    in.setValue(QStringLiteral("subject"), QStringLiteral("Help"));
    in.setValue(QStringLiteral("sendattempt"), 0);
    in.post();
    check->checkmail();
    EXPECT_TRUE(logHas(QStringLiteral("POP: No messages on server")));
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    EXPECT_EQ(qptest::MailStack::get().waitForMessages(member, 1).size(), 1);
}

// A check's answers share one SMTP connection; when the relay closes it
// between two answers, the next answer opens a new one and nobody is
// answered twice or left out.
TEST_F(MailCheckTest, AnswersShareOneConnectionAndADroppedOneIsReopened)
{
    struct Case {
        int dropAfter;
        bool pipelining;
        int connections;
    };
    for (const Case c : {Case{0, false, 1}, Case{2, false, 3}, Case{2, true, 3}}) {
        SCOPED_TRACE(::testing::Message() << "drop after " << c.dropAfter << ", pipelining " << c.pipelining);
        qptest::ResponderSmtp relay(c.dropAfter, c.pipelining);
        settings->setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
        settings->setText(QStringLiteral("smtpportedit.Text"), QString::number(relay.port()));
        QStringList members;
        qp::Table &in = dm->incoming();
        for (int i = 1; i <= 5; ++i) {
            members << QStringLiteral("m%1-%2@responder.test").arg(i).arg(c.dropAfter);
            in.append();
            in.setValue(QStringLiteral("UIDL"), QStringLiteral("drop-%1-%2@test").arg(c.dropAfter).arg(i));
            in.setValue(QStringLiteral("from"), members.last());
            in.setValue(QStringLiteral("subject"), QStringLiteral("Help"));
            in.setValue(QStringLiteral("sendattempt"), 0);
            in.post();
        }
        const int connectionsBefore = engine->smtpConnectionsMade();
        check->checkmail();
        EXPECT_FALSE(check->lastCheckFailed()) << log->lines().join(u'\n').toStdString() << "\n"
                                               << relay.commands().join('\n').toStdString();
        EXPECT_EQ(dm->incoming().recordCount(), 0);
        QStringList answered;
        for (const auto &m : relay.messages())
            answered << m.recipients;
        EXPECT_EQ(answered, members);
        EXPECT_EQ(relay.connections(), c.connections);
        EXPECT_EQ(engine->smtpConnectionsMade() - connectionsBefore, c.connections);
        // Greeting once per connection, RSET before every answer, QUIT once
        // at the end.
        const QList<QByteArray> commands = relay.commands();
        EXPECT_EQ(commands.count("RSET"), 5);
        EXPECT_EQ(commands.count("QUIT"), 1);
        EXPECT_EQ(commands.last(), "QUIT");
    }
}

// A 4xx reply to the RSET that starts the next answer on a kept connection
// is a temporary failure as on a new one: the row stays pending for the next
// check, and the connection is not used again.
TEST_F(MailCheckTest, TemporaryRefusalOfRsetOnAKeptConnectionKeepsTheRowPending)
{
    qptest::ScriptedServer relay;
    relay.send("220 scripted ESMTP").expectPrefix("EHLO ").send("250 scripted");
    relay.expect("RSET").send("250 Ok");
    relay.expectPrefix("MAIL FROM:").send("250 Ok");
    relay.expectPrefix("RCPT TO:").send("250 Ok");
    relay.expect("DATA").send("354 go");
    relay.expectData().send("250 Ok: queued");
    relay.expect("RSET").send("421 4.3.2 Service shutting down");
    relay.expect("QUIT").send("221 Bye");
    settings->setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
    settings->setText(QStringLiteral("smtpportedit.Text"), QString::number(relay.port()));
    qp::Table &in = dm->incoming();
    for (int i = 1; i <= 2; ++i) {
        in.append();
        in.setValue(QStringLiteral("UIDL"), QStringLiteral("rset-%1@test").arg(i));
        in.setValue(QStringLiteral("from"), QStringLiteral("m%1@responder.test").arg(i));
        in.setValue(QStringLiteral("subject"), QStringLiteral("Help"));
        in.setValue(QStringLiteral("sendattempt"), 0);
        in.post();
    }
    check->checkmail();
    EXPECT_TRUE(relay.failures().isEmpty()) << relay.failures().join(u'\n').toStdString();
    EXPECT_TRUE(relay.finished());
    EXPECT_TRUE(check->lastCheckFailed());
    EXPECT_TRUE(logHas(QStringLiteral("SMTP: ERROR: 421 4.3.2 Service shutting down")));
    ASSERT_EQ(dm->incoming().recordCount(), 1);
    dm->incoming().first();
    EXPECT_EQ(dm->incoming().asString(QStringLiteral("UIDL")), QStringLiteral("rset-2@test"));
    EXPECT_EQ(dm->incoming().asInt(QStringLiteral("sendattempt")), 1);
}

// A message is a copy of one received before only when its content is the
// same, Message-ID included: the same mail delivered twice (only the servers'
// trace fields differ) is dropped; another text under a Message-ID seen
// before, and mail without Message-ID, is never anybody's copy.
TEST_F(MailCheckTest, SameContentIsDroppedButNotTheSameMessageIdAlone)
{
    settings->setChecked(QStringLiteral("keepunknowns.Checked"), true);
    const QByteArray one = "From: " + member.toUtf8() + "\r\nTo: " + list.toUtf8() +
                           "\r\nSubject: one\r\nMessage-ID: <same@test.example>\r\n"
                           "Date: Tue, 15 Dec 2026 09:00:00 +0000\r\n\r\nHello list\r\n";
    for (int copy = 0; copy < 2; ++copy) {
        const int before = onServer();
        QString error;
        ASSERT_TRUE(qptest::MailStack::get().deliver(list, one, member, &error)) << error.toStdString();
        qptest::MailStack::get().waitForMessages(list, before + 1);
    }
    send(member, QStringLiteral("two"), QStringLiteral("<same@test.example>"));
    // No Message-ID: never anybody's duplicate, never lost.
    send(member, QStringLiteral("three"), QString());
    send(member, QStringLiteral("four"), QString());
    check->checkmail();
    EXPECT_EQ(onServer(), 0);
    // All but the second "one" were kept as unknown mail.
    QStringList subjects;
    qp::Table &e = dm->email();
    for (e.first(); !e.eof() && !e.isEmpty(); e.next())
        subjects << e.asString(QStringLiteral("Subject"));
    subjects.sort();
    EXPECT_EQ(subjects, (QStringList{"four", "one", "three", "two"}));
    EXPECT_TRUE(logHas(
        QStringLiteral("POP: Message 2 was received before (same content); it is deleted from the server.")));
}

TEST_F(MailCheckTest, AbortDuringRetrievalLeavesTheRestOnTheServer)
{
    for (int i = 1; i <= 10; ++i)
        send(member, QStringLiteral("msg %1").arg(i), QStringLiteral("<abort-%1@test.example>").arg(i));
    // Pressed while the server sends message 3 (a message's log lines are
    // shown only once its step has ended, so the trace tells when).
    struct AbortAtThird : qp::ProtocolTrace {
        qp::MailCheck *check = nullptr;
        void received(const QByteArray &) override {}
        void status(const QString &) override {}
        void sent(const QByteArray &data) override
        {
            if (data.startsWith("RETR 3\r\n"))
                QTimer::singleShot(0, [c = check] { c->abortbuttonClick(); });
        }
    } trace;
    trace.check = check.get();
    engine->setPop3Trace(&trace);
    check->checkmail();
    engine->setPop3Trace(nullptr);
    // Abort cuts the connection at once: message 3's retrieval ends there, and
    // without QUIT the server keeps everything; 1 and 2 are pending.
    EXPECT_EQ(dm->incoming().recordCount(), 2); // downloaded, not processed
    EXPECT_EQ(onServer(), 10);
    EXPECT_TRUE(logHas(QStringLiteral("QP: Aborting...")));
    EXPECT_TRUE(logHas(QStringLiteral("POP: ERROR: Aborted.")));
    // The next check takes the rest and answers nothing twice.
    sink.onStatus = nullptr;
    check->checkmail();
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    EXPECT_EQ(onServer(), 0);
    EXPECT_EQ(dm->email().recordCount(), 10);
}

TEST_F(MailCheckTest, SendFailureKeepsRowsPendingAndRetryIsNoRepeat)
{
    const QString goodPort = settings->text(QStringLiteral("smtpportedit.Text"));
    for (int i = 1; i <= 5; ++i)
        send(member, QStringLiteral("Help"), QStringLiteral("<fail-%1@test.example>").arg(i));
    int sentSoFar = 0;
    sink.onStatus = [&](const QString &t) {
        if (t == QLatin1String("SMTP: Message Sent") && ++sentSoFar == 1)
            settings->setText(QStringLiteral("smtpportedit.Text"), QString::number(closedPort()));
    };
    check->checkmail();
    EXPECT_TRUE(check->lastCheckFailed());
    ASSERT_EQ(dm->incoming().recordCount(), 4);
    dm->incoming().first();
    EXPECT_EQ(dm->incoming().asString(QStringLiteral("UIDL")), QStringLiteral("fail-2@test.example"));
    EXPECT_EQ(dm->incoming().asInt(QStringLiteral("sendattempt")), 1);
    ASSERT_TRUE(dm->users().findKey(member));
    const int repeatsBefore = dm->users().asInt(QStringLiteral("repeats"));
    EXPECT_EQ(repeatsBefore, 1); // "Help" twice so far

    sink.onStatus = nullptr;
    settings->setText(QStringLiteral("smtpportedit.Text"), goodPort);
    settings->setValue(QStringLiteral("maxrepeats.Value"), 10);
    check->checkmail();
    EXPECT_FALSE(check->lastCheckFailed());
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    ASSERT_TRUE(dm->users().findKey(member));
    // The retried message did not count; the three after it did.
    EXPECT_EQ(dm->users().asInt(QStringLiteral("repeats")), 3);
    EXPECT_EQ(qptest::MailStack::get().waitForMessages(member, 5).size(), 5);
}

TEST_F(MailCheckTest, IgnoredSendersRowIsRemovedWithoutAnswer)
{
    ignore->addFromEngine(member.toUpper());
    send(member, QStringLiteral("Subscribe"), QStringLiteral("<ign@test.example>"));
    check->checkmail();
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    EXPECT_FALSE(dm->users().findKey(member));
    EXPECT_TRUE(qptest::MailStack::get().messages(member).isEmpty());
}

TEST_F(MailCheckTest, RedownloadedProcessedMessageIsNotAnsweredAgain)
{
    // A copy is the same message byte for byte: dated by its writer, so the
    // relay adds no Date of its own that would tell the two apart.
    const QByteArray body = "Hello list";
    const auto sendDated = [&] {
        const QByteArray raw = "From: " + member.toUtf8() + "\r\nTo: " + list.toUtf8() +
                               "\r\nSubject: Help\r\nDate: Tue, 15 Dec 2026 09:00:00 +0000\r\n"
                               "Message-ID: <twice@test.example>\r\n\r\n" +
                               body + "\r\n";
        const int before = onServer();
        QString error;
        ASSERT_TRUE(qptest::MailStack::get().deliver(list, raw, member, &error)) << error.toStdString();
        qptest::MailStack::get().waitForMessages(list, before + 1);
    };
    sendDated();
    check->checkmail();
    ASSERT_EQ(qptest::MailStack::get().waitForMessages(member, 1).size(), 1);
    // The same message arrives again (a copy left on the server by a check cut short).
    sendDated();
    check->checkmail();
    EXPECT_EQ(onServer(), 0);
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    EXPECT_EQ(qptest::MailStack::get().messages(member).size(), 1);
}

// A server without UIDL and a message without Message-ID: a copy downloaded
// again is still recognised, by a digest of the message as received, and
// deleted from the server with a log line instead of being answered again.
TEST_F(MailCheckTest, CopyWithoutMessageIdFromAServerWithoutUidlIsRecognisedByItsContent)
{
    settings->setChecked(QStringLiteral("keepunknowns.Checked"), true);
    const QByteArray raw = "From: " + member.toUtf8() + "\r\nSubject: no id\r\n\r\nthe same bytes\r\n";
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        qptest::ScriptedServer pop;
        // An old server: no CAPA (so no STLS), no UIDL, no LIST (the message
        // then passes on its complete header alone).
        pop.send("+OK ready").expect("CAPA").send("-ERR Unknown command.");
        pop.expect("USER " + list.toUtf8()).send("+OK").expectPrefix("PASS ").send("+OK");
        pop.expect("STAT").send("+OK 1 60").expect("UIDL").send("-ERR Unknown command.");
        pop.expect("LIST").send("-ERR Unknown command.");
        pop.expect("RETR 1").sendRaw("+OK\r\n" + raw + ".\r\n");
        pop.expect("DELE 1").send("+OK").expect("QUIT").send("+OK");
        settings->setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
        settings->setText(QStringLiteral("pop3portedit.Text"), QString::number(pop.port()));
        check->checkmail();
        EXPECT_TRUE(pop.failures().isEmpty()) << pop.failures().join(QLatin1Char('\n')).toStdString();
        EXPECT_TRUE(pop.finished());
    }
    EXPECT_EQ(dm->email().recordCount(), 1);
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    EXPECT_TRUE(logHas(
        QStringLiteral("POP: Message 1 was received before (same content); it is deleted from the server.")));
}

// A copy the server still holds after a check cut short before QUIT is
// downloaded again, recognised by its content and deleted, not answered again
// (its UIDL alone never deletes it).
TEST_F(MailCheckTest, CopyLeftOnTheServerIsRecognisedByContentAndDeleted)
{
    send(member, QStringLiteral("Help"), QStringLiteral("<uidl-1@test.example>"));
    send(member, QStringLiteral("Help"), QStringLiteral("<uidl-2@test.example>"));
    // The first check is cut off right after message 1 was stored: its DELE
    // never counts, as no QUIT follows.
    sink.onStatus = [this](const QString &t) {
        if (t == QLatin1String("POP: Retrieving messsage 2 of 2"))
            check->abortbuttonClick();
    };
    check->checkmail();
    sink.onStatus = nullptr;
    EXPECT_EQ(onServer(), 2);
    check->checkmail();
    EXPECT_EQ(onServer(), 0);
    EXPECT_TRUE(logHas(
        QStringLiteral("POP: Message 1 was received before (same content); it is deleted from the server.")));
    EXPECT_EQ(qptest::MailStack::get().waitForMessages(member, 2).size(), 2);
    QThread::msleep(300);
    EXPECT_EQ(qptest::MailStack::get().messages(member).size(), 2); // each answered once
}

TEST_F(MailCheckTest, PopFailureIsLoggedAndPendingRowsStillProcessed)
{
    settings->setText(QStringLiteral("pop3portedit.Text"), QString::number(closedPort()));
    qp::Table &in = dm->incoming();
    in.append();
    in.setValue(QStringLiteral("UIDL"), QStringLiteral("pending@test"));
    in.setValue(QStringLiteral("from"), member);
    in.setValue(QStringLiteral("subject"), QStringLiteral("Help"));
    in.setValue(QStringLiteral("sendattempt"), 0);
    in.post();
    check->checkmail();
    bool errorLogged = false;
    for (const QString &l : log->lines())
        errorLogged |= l.section(QLatin1Char('|'), 1).startsWith(QStringLiteral("POP: ERROR: "));
    EXPECT_TRUE(errorLogged);
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    EXPECT_FALSE(engine->checkInProgress());
}

TEST_F(MailCheckTest, PortThatIsNotANumberThrowsAndUnlocks)
{
    settings->setText(QStringLiteral("pop3portedit.Text"), QStringLiteral("pop"));
    EXPECT_THROW(check->checkmail(), qp::EngineError);
    EXPECT_FALSE(engine->checkInProgress());
    EXPECT_EQ(window.disabled, window.enabled);
}

// A small corpus of broken messages dropped straight into the Maildir.
TEST_F(MailCheckTest, MalformedMessagesAreStoredAndProcessedWithoutCrash)
{
    send(member, QStringLiteral("first"), QStringLiteral("<ok@test.example>")); // creates the Maildir
    const QString newDir = qptest::MailStack::get().maildir(list) + QStringLiteral("/new");
    const QByteArray from = "From: " + member.toUtf8() + "\r\n";
    const QList<QByteArray> corpus = {
        from + "Subject: bad base64\r\nMIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\n!!!not base64***\r\n",
        from + "Subject: no boundary\r\nMIME-Version: 1.0\r\nContent-Type: "
               "multipart/mixed\r\n\r\n--x\r\n\r\nhi\r\n",
        from + "Subject: 8bit \xe9\xe8 header\r\n\r\nbody\r\n",
        from + "Subject: no body\r\n",
        from + "Subject: big\r\n\r\n" + QByteArray(1 << 20, 'a') + "\r\n",
        from + "Subject: cr only\rX-A: b\r\rbody\r",
        QByteArray("Subject: no sender at all\r\n\r\nbody\r\n"),
        // A header block that starts with a line that is no header.
        "X Bad Header: v\r\n" + from + "Subject: bad first line\r\n\r\nbody\r\n",
        "\x01Received: from somewhere\r\n" + from + "Subject: control byte first\r\n\r\nbody\r\n",
    };
    struct passwd *pw = getpwnam("nobody");
    int i = 0;
    for (const QByteArray &raw : corpus) {
        const QString name = newDir + QStringLiteral("/1700000000.M%1P1.corpus").arg(++i);
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(raw);
        f.close();
        if (pw) {
            ASSERT_EQ(::chown(name.toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid), 0);
        }
    }
    check->checkmail();
    EXPECT_FALSE(check->lastCheckFailed());
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    // Every one is kept as unknown mail: "first" and the seven with a sender
    // (the bad first lines skipped), the one without sender as it is; the
    // bare-CR one may or may not yield a sender, it is kept either way.
    EXPECT_EQ(dm->email().recordCount(), 10);
    QStringList subjects;
    qp::Table &e = dm->email();
    for (e.first(); !e.eof() && !e.isEmpty(); e.next())
        subjects << e.asString(QStringLiteral("Subject"));
    for (const char *subject : {"no sender at all", "bad first line", "control byte first"})
        EXPECT_TRUE(subjects.contains(QString::fromLatin1(subject))) << subject;
    qp::Table &u = dm->users();
    EXPECT_TRUE(u.findKey(member)); // the bad first lines did not hide the sender
    EXPECT_EQ(onServer(), 0);
}

} // namespace
