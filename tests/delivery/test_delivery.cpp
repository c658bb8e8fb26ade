// Delivery that never stalls, end to end through the private Postfix and
// Dovecot (which refuse every domain but the test domain): a permanently
// refused answer does not hold up the mail behind it, an answer that cannot go
// is kept pending (and given up on into the unknown mail only after "Give up
// after" days, when set), delivery status notifications count
// bounces and unsubscribe at the limit, the loop guard keeps automatic mail
// unanswered, and the EHLO name passes a relay that checks it.
#include "deliveryfixture.h"

#include "common/protocoltrace.h"
#include "engine/gmimeptr.h"
#include "engine/mimeparser.h"
#include "engine/smtpclient.h"
#include "store/bouncestore.h"
#include "store/tabledefs.h"
#include "support/qtapp.h"
#include "support/qtprint.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTcpServer>

namespace qptest
{
namespace
{

QP_TEST_APPLICATION(QCoreApplication);

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

void addMember(qp::Tdm &dm, const QString &address, bool subscribed = true)
{
    qp::Table &u = dm.users();
    u.append();
    u.setValue(QStringLiteral("email"), address);
    u.setValue(QStringLiteral("level"), 1);
    u.setValue(QStringLiteral("mode"), QStringLiteral("Text only"));
    u.setValue(QStringLiteral("subscribed"), subscribed);
    u.setValue(QStringLiteral("repeats"), 0);
    u.post();
}

bool isSubscribed(qp::Tdm &dm, const QString &address)
{
    return dm.users().findKey(address) && dm.users().asBool(QStringLiteral("subscribed"));
}

qp::GObjectPtr<GMimePart> partWith(const char *type, const char *subtype, const QByteArray &content)
{
    qp::GObjectPtr<GMimePart> part(g_mime_part_new_with_type(type, subtype));
    qp::GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(content.constData(), size_t(content.size())));
    qp::GObjectPtr<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    g_mime_part_set_content(part.get(), wrapper.get());
    return part;
}

// A delivery status notification in the shape Postfix sends: a human-readable
// text part, the message/delivery-status part and the returned headers.
QByteArray deliveryReport(const QString &list, const QString &failed, const QString &action,
                          const QString &status, const QString &id)
{
    qp::ensureGMimeInit();
    qp::GObjectPtr<GMimeMessage> msg(g_mime_message_new(TRUE));
    g_mime_message_add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_FROM, "Mail Delivery System",
                               "MAILER-DAEMON@test.example");
    g_mime_message_add_mailbox(msg.get(), GMIME_ADDRESS_TYPE_TO, nullptr, list.toUtf8().constData());
    g_mime_message_set_subject(msg.get(), "Undelivered Mail Returned to Sender", nullptr);
    g_mime_message_set_message_id(msg.get(), id.toUtf8().constData());
    g_mime_object_set_header(GMIME_OBJECT(msg.get()), "Auto-Submitted", "auto-replied", nullptr);

    qp::GObjectPtr<GMimeMultipart> report(g_mime_multipart_new_with_subtype("report"));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(report.get()), "report-type", "delivery-status");
    const QByteArray human =
        "This is the mail system at host localhost.\n\nI'm sorry to have to inform you that your "
        "message could not\nbe delivered to one or more recipients.\n\n<" +
        failed.toUtf8() + ">: host mx.elsewhere said: 550 " + status.toUtf8() + " User unknown\n";
    qp::GObjectPtr<GMimeTextPart> text(g_mime_text_part_new_with_subtype("plain"));
    g_mime_text_part_set_text(text.get(), human.constData());
    g_mime_multipart_add(report.get(), GMIME_OBJECT(text.get()));
    const QByteArray fields =
        "Reporting-MTA: dns; localhost\nArrival-Date: Tue, 15 Dec 2026 09:00:00 +0000\n\n"
        "Final-Recipient: rfc822; " +
        failed.toUtf8() + "\nOriginal-Recipient: rfc822;" + failed.toUtf8() + "\nAction: " + action.toUtf8() +
        "\nStatus: " + status.toUtf8() + "\nRemote-MTA: dns; mx.elsewhere\nDiagnostic-Code: smtp; 550 " +
        status.toUtf8() + " User unknown\n";
    auto statusPart = partWith("message", "delivery-status", fields);
    g_mime_object_set_header(GMIME_OBJECT(statusPart.get()), "Content-Description", "Delivery report",
                             nullptr);
    g_mime_multipart_add(report.get(), GMIME_OBJECT(statusPart.get()));
    auto returned = partWith("text", "rfc822-headers",
                             "From: " + list.toUtf8() + "\nTo: " + failed.toUtf8() + "\nSubject: Get news\n");
    g_mime_multipart_add(report.get(), GMIME_OBJECT(returned.get()));
    g_mime_message_set_mime_part(msg.get(), GMIME_OBJECT(report.get()));
    qp::GCharPtr text8(g_mime_object_to_string(GMIME_OBJECT(msg.get()), nullptr));
    return QByteArray(text8.get());
}

// Collects every line the SMTP client sends.
struct SentLines : qp::ProtocolTrace {
    QList<QByteArray> lines;
    void received(const QByteArray &) override {}
    void sent(const QByteArray &data) override { lines << data.trimmed(); }
    void status(const QString &) override {}
};

// The report as the parser hands it to the intake: recognised by its
// Content-Type, with the fields of its message/delivery-status part.
TEST(DeliveryReportShape, ParsedReportIsRecognised)
{
    const qp::ParsedMessage p = qp::parseMessage(deliveryReport(
        QStringLiteral("list@test.example"), QStringLiteral("gone@test.example"), QStringLiteral("failed"),
        QStringLiteral("5.1.1"), QStringLiteral("dsn@test.example")));
    EXPECT_TRUE(qp::MailEngine::isDeliveryReport(p.headerLines))
        << p.headerLines.join(QLatin1Char('\n')).toStdString();
    const auto s = qp::MailEngine::deliveryStatuses(p.bodyLines);
    ASSERT_EQ(s.size(), 1) << p.bodyLines.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(s[0].address, QStringLiteral("gone@test.example"));
    EXPECT_EQ(s[0].status, QStringLiteral("5.1.1"));
}

// Ten messages, the third from a domain the relay refuses: the nine members
// are answered in the one check, the refused answer is logged and its message
// is done, nothing stays pending, and the check reports the failure.
TEST_F(DeliveryTest, PermanentlyRefusedReplyIsDoneAndTheOthersAreAnswered)
{
    const MailStack &stack = MailStack::get();
    const QString outsider = QStringLiteral("outsider-") + tag + QStringLiteral("@elsewhere.example");
    QStringList members;
    for (int i = 1; i <= 9; ++i) {
        members << member(QStringLiteral("m%1").arg(i));
        stack.clearMailbox(members.last());
    }
    QStringList senders = members;
    senders.insert(2, outsider);
    for (const QString &s : senders)
        post(s, QStringLiteral("Subscribe"));

    check->checkmail();

    EXPECT_EQ(dm->incoming().recordCount(), 0) << logText().toStdString();
    EXPECT_TRUE(check->lastCheckFailed());
    EXPECT_EQ(countContaining(QStringLiteral("SMTP: ERROR: ") + outsider + QStringLiteral(": 554")), 1)
        << logText().toStdString();
    EXPECT_EQ(count(QStringLiteral("QP: The answer to ") + outsider +
                    QStringLiteral(
                        " (subject \"Subscribe\") was refused by the mail server; the message is done.")),
              1);
    EXPECT_EQ(count(QStringLiteral("SMTP: Message Sent")), 9);
    for (const QString &m : members) {
        SCOPED_TRACE(m.toStdString());
        EXPECT_EQ(stack.waitForMessages(m, 1).size(), 1);
        EXPECT_TRUE(isSubscribed(*dm, m));
    }
    // Done means done: a second check answers nothing again.
    check->checkmail();
    EXPECT_EQ(count(QStringLiteral("SMTP: Message Sent")), 9);
    EXPECT_FALSE(check->lastCheckFailed());
}

// A sender address longer than the field is refused at download with a log
// line: never cut to another address, stored or answered.
TEST_F(DeliveryTest, OverLongSenderIsRefusedNeverCut)
{
    const QString tooLong = QString(300, u'x') + QStringLiteral("@") + MailStack::get().domain;
    const QByteArray raw = "From: " + tooLong.toUtf8() + "\r\nTo: " + list.toUtf8() +
                           "\r\nSubject: Help\r\nMessage-ID: <long-" + tag.toUtf8() +
                           "@test.example>\r\n\r\nHi\r\n";
    deliver(raw, member(QStringLiteral("envelope")));
    check->checkmail();
    EXPECT_EQ(count(QStringLiteral("POP: Sender address longer than 255 characters refused: ") +
                    tooLong.left(60) + QStringLiteral("...")),
              1)
        << logText().toStdString();
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    EXPECT_EQ(dm->users().recordCount(), 0);
    EXPECT_EQ(count(QStringLiteral("SMTP: Message Sent")), 0);
    EXPECT_TRUE(MailStack::get().messages(list).isEmpty());
}

// An answer that cannot go (the relay is down) keeps its message pending at
// every check: for good with "Give up after" at 0 (the default), otherwise
// until that many days have passed since the first failure. A message given
// up on then goes where unknown mail goes, with its reason, and is never
// dropped: kept even with keeping off when the forward cannot go either.
struct GiveUpCase {
    const char *name;
    int days;          // "Give up after"; -1 leaves the default
    bool keepUnknowns; // keepunknowns.Checked
    bool forwardUnknowns;
};

class GiveUpTest : public DeliveryTest, public ::testing::WithParamInterface<GiveUpCase>
{
};

TEST_P(GiveUpTest, MessageWhoseAnswerNeverGoesIsKeptNeverDropped)
{
    const GiveUpCase c = GetParam();
    if (c.days >= 0)
        settings->extra().setNumber(qp::ExtraSettings::GiveUpAfterDays, c.days);
    settings->setChecked(QStringLiteral("keepunknowns.Checked"), c.keepUnknowns);
    settings->setChecked(QStringLiteral("forwardunknowns.Checked"), c.forwardUnknowns);
    settings->setText(QStringLiteral("smtpportedit.Text"), QString::number(closedPort()));
    const QString m = member(QStringLiteral("waiting"));
    post(m, QStringLiteral("Subscribe"));
    const QString gaveUp = QStringLiteral("QP: Gave up on the message from ") + m +
                           QStringLiteral(" (subject \"Subscribe\"): its answer could not be sent for ");

    // Without a setting: a year and more of failing checks, still pending.
    const int days = c.days < 0 ? 800 : c.days;
    const qint64 step = c.days < 0 ? 400 : 1;
    for (int day = 0; day < days; day += int(step)) {
        check->checkmail();
        EXPECT_EQ(dm->incoming().recordCount(), 1) << "day " << day;
        EXPECT_EQ(countContaining(gaveUp), 0);
        EXPECT_TRUE(check->lastCheckFailed());
        clock.advanceMs(step * 24 * 3600 * 1000);
    }
    check->checkmail();
    if (c.days < 0) {
        EXPECT_EQ(dm->incoming().recordCount(), 1);
        EXPECT_EQ(countContaining(gaveUp), 0);
        EXPECT_EQ(dm->email().recordCount(), 0);
        return;
    }
    EXPECT_EQ(dm->incoming().recordCount(), 0) << logText().toStdString();
    QSqlQuery q(dm->database());
    ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM pendingsince")) && q.next());
    EXPECT_EQ(q.value(0).toInt(), 0);

    // One log line with the days, the relay's reason and where it went.
    QString line;
    for (const QString &l : messages())
        if (l.startsWith(gaveUp))
            line = l;
    EXPECT_EQ(countContaining(gaveUp), 1) << logText().toStdString();
    EXPECT_TRUE(line.startsWith(gaveUp + QStringLiteral("2 days (")) &&
                line.contains(QStringLiteral("refused")))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith(QStringLiteral("; it is kept with the unknown mail."))) << line.toStdString();
    EXPECT_EQ(countContaining(QStringLiteral("QP: Forwarding: [Unknown Fwd from Delivery List: Subscribe]")),
              c.forwardUnknowns ? 1 : 0);

    // The kept copy: the message itself, its reason as the first header line.
    qp::Table &email = dm->email();
    ASSERT_EQ(email.recordCount(), 1);
    email.first();
    EXPECT_EQ(email.asString(qp::field::From), m);
    EXPECT_EQ(email.asString(qp::field::MailSubject), QStringLiteral("Subscribe"));
    EXPECT_EQ(email.lines(qp::field::Body).value(0), QStringLiteral("Hello list"));
    const QStringList headers = email.lines(qp::field::Headers);
    ASSERT_FALSE(headers.isEmpty());
    EXPECT_TRUE(headers.first().startsWith(QStringLiteral("X-Quillpost-Given-Up: its answer could not be "
                                                          "sent for 2 days (")))
        << headers.first().toStdString();
    EXPECT_TRUE(headers.contains(QStringLiteral("Subject: Subscribe")));
    EXPECT_FALSE(email.asBool(qp::field::Read));
}

INSTANTIATE_TEST_SUITE_P(Delivery, GiveUpTest,
                         ::testing::Values(GiveUpCase{"NeverByDefault", -1, true, false},
                                           GiveUpCase{"KeptWithItsReason", 2, true, false},
                                           GiveUpCase{"KeptThoughKeepingIsOff", 2, false, false},
                                           GiveUpCase{"KeptWhenTheForwardCannotGo", 2, false, true}),
                         [](const ::testing::TestParamInfo<GiveUpCase> &info) {
                             return std::string(info.param.name);
                         });

// A real-shaped delivery report for a member on three days unsubscribes the
// member at the default limit of 3; a second report on one day scores no
// second point, and a soft bounce is only logged. Reports are never answered,
// kept or forwarded, and their sender is not recorded.
TEST_F(DeliveryTest, ThreeBouncesOnThreeDaysUnsubscribeTheMember)
{
    const MailStack &stack = MailStack::get();
    const QString m = member(QStringLiteral("bouncing"));
    addMember(*dm, m);
    settings->setChecked(QStringLiteral("forwardunknowns.Checked"), true);
    settings->setChecked(QStringLiteral("sendhelp.Checked"), true);
    stack.clearMailbox(stack.address(QStringLiteral("MAILER-DAEMON")));
    stack.clearMailbox(admin);
    int n = 0;
    auto report = [&](const QString &action, const QString &status) {
        deliver(deliveryReport(list, m, action, status,
                               QStringLiteral("dsn%1-%2@test.example").arg(++n).arg(tag)),
                QStringLiteral("<>"));
        check->checkmail();
        EXPECT_EQ(dm->incoming().recordCount(), 0);
    };
    qp::BounceStore bounces(*dm);
    const auto score = [&] {
        const auto e = bounces.lookup(m, clock.now());
        return e ? e->score : -1;
    };

    report(QStringLiteral("failed"), QStringLiteral("5.1.1"));
    EXPECT_EQ(count(QStringLiteral("QP: Bounce for ") + m + QStringLiteral(" (status 5.1.1): score 1.")), 1)
        << logText().toStdString();
    report(QStringLiteral("failed"), QStringLiteral("5.1.1")); // same day
    EXPECT_EQ(score(), 1);
    report(QStringLiteral("delayed"), QStringLiteral("4.4.1"));
    EXPECT_EQ(
        count(QStringLiteral("QP: Soft bounce for ") + m + QStringLiteral(" (status 4.4.1); not counted.")),
        1);
    EXPECT_TRUE(isSubscribed(*dm, m));

    clock.advanceMs(24 * 3600 * 1000);
    report(QStringLiteral("failed"), QStringLiteral("5.2.1"));
    EXPECT_EQ(score(), 2);
    EXPECT_TRUE(isSubscribed(*dm, m));
    clock.advanceMs(24 * 3600 * 1000);
    report(QStringLiteral("failed"), QStringLiteral("5.1.1"));
    EXPECT_FALSE(isSubscribed(*dm, m));
    EXPECT_EQ(count(QStringLiteral("QP: Unsubscribed ") + m +
                    QStringLiteral(": mail to it bounced on 3 days (bounce limit 3, last status 5.1.1).")),
              1)
        << logText().toStdString();
    const auto entry = bounces.lookup(m, clock.now());
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->lastStatus, QStringLiteral("5.1.1"));
    EXPECT_EQ(entry->firstBounce.date(), QDate(2026, 12, 15));

    EXPECT_EQ(dm->email().recordCount(), 0);
    EXPECT_FALSE(dm->users().findKey(QStringLiteral("MAILER-DAEMON@test.example")));
    EXPECT_EQ(count(QStringLiteral("SMTP: Message Sent")), 0);
    EXPECT_TRUE(stack.messages(admin).isEmpty());

    // Fourteen days without a bounce start the score again.
    clock.advanceMs(qint64(qp::BounceStore::ResetDays) * 24 * 3600 * 1000);
    EXPECT_EQ(score(), 0);
    report(QStringLiteral("failed"), QStringLiteral("5.1.1"));
    EXPECT_EQ(score(), 1);
}

// Mail that must get no automatic answer, one case a row: no Help answer goes
// to the sender; a forward to the administrator says it forwards automatic
// mail. The list's own List-Id is no reason; mail from the list's own address
// is neither answered, forwarded nor recorded.
TEST_F(DeliveryTest, LoopGuardCases)
{
    const MailStack &stack = MailStack::get();
    settings->setChecked(QStringLiteral("sendhelp.Checked"), true);
    settings->setChecked(QStringLiteral("forwardunknowns.Checked"), true);
    settings->setChecked(QStringLiteral("keepunknowns.Checked"), false);
    const struct {
        const char *name;
        bool fromList;       // From: is the list's own address
        bool nullReturnPath; // envelope sender <>
        const char *headers;
        bool answered;
        bool forwarded;
    } cases[] = {
        {"own-address", true, false, "", false, false},
        {"empty-return-path", false, true, "", false, true},
        {"x-autoreply", false, false, "X-Autoreply: yes\r\n", false, true},
        {"x-autorespond", false, false, "X-Autorespond: Out of office\r\n", false, true},
        {"foreign-list-id", false, false, "List-Id: Other News <news.lists.elsewhere.example>\r\n", false,
         true},
        {"own-list-id", false, false, "", true, true},
    };
    stack.clearMailbox(admin);
    for (const auto &c : cases) {
        const QString from = c.fromList ? list : member(QString::fromLatin1(c.name));
        if (!c.fromList)
            stack.clearMailbox(from);
        QByteArray headers = c.headers;
        if (QByteArray(c.name) == "own-list-id")
            headers = "List-Id: Delivery List " + qp::MailEngine::ownListId(list).toUtf8() + "\r\n";
        const QByteArray raw = "From: " + from.toUtf8() + "\r\nTo: " + list.toUtf8() + "\r\nSubject: Loop " +
                               QByteArray(c.name) + "\r\nMessage-ID: <loop-" + QByteArray(c.name) + "-" +
                               tag.toUtf8() + "@test.example>\r\n" + headers + "\r\nWhat is this?\r\n";
        deliver(raw, c.nullReturnPath ? QStringLiteral("<>") : from);
    }
    check->checkmail();
    EXPECT_EQ(dm->incoming().recordCount(), 0);

    int forwards = 0;
    for (const auto &c : cases)
        forwards += c.forwarded ? 1 : 0;
    const QList<QByteArray> toAdmin = stack.waitForMessages(admin, forwards);
    EXPECT_EQ(toAdmin.size(), forwards) << logText().toStdString();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString from = c.fromList ? list : member(QString::fromLatin1(c.name));
        if (!c.fromList) {
            EXPECT_EQ(stack.waitForMessages(from, c.answered ? 1 : 0, c.answered ? 15000 : 0).size(),
                      c.answered ? 1 : 0);
            EXPECT_EQ(
                countContaining(QStringLiteral("QP: No automatic reply to ") + from + QStringLiteral(" (")),
                c.answered ? 0 : 1);
        }
        const QByteArray subject = "Loop " + QByteArray(c.name) + "]";
        const QByteArray *forward = nullptr;
        for (const QByteArray &m : toAdmin)
            if (m.contains(subject))
                forward = &m;
        EXPECT_EQ(forward != nullptr, c.forwarded);
        // Every forward to the administrator is marked, answered or not.
        if (forward) {
            EXPECT_TRUE(forward->contains("Auto-Submitted: auto-forwarded"));
        }
    }
    EXPECT_FALSE(dm->users().findKey(list));
    EXPECT_EQ(count(QStringLiteral("QP: No automatic reply to ") + list +
                    QStringLiteral(" (the list's own address).")),
              1);
}

// The EHLO name against a relay that refuses names that are no host name:
// the list name when it is one, else the From address's domain, else the
// local end's address literal. The relay's refusal of "Test List" itself
// shows that it checks.
TEST_F(DeliveryTest, EhloNameIsAcceptedByARelayThatChecksIt)
{
    const MailStack &stack = MailStack::get();
    if (stack.heloCheckPort == 0)
        GTEST_FAIL() << "the mail stack has no HELO-checking port; restart it with this tree's mailstack.sh";
    const QString to = member(QStringLiteral("ehlo"));
    stack.clearMailbox(to);

    qp::SmtpConfig plain;
    plain.host = stack.host;
    plain.port = stack.heloCheckPort;
    plain.heloName = QStringLiteral("Test List");
    plain.extraCaCertificates = stack.caCertificates(); // the port offers STARTTLS
    qp::SmtpClient raw;
    raw.connectToServer(plain);
    const qp::SendResult refused = raw.sendMail(list, {to}, "Subject: x\r\n\r\nx\r\n");
    raw.quit();
    EXPECT_TRUE(refused.permanentFailure());
    ASSERT_EQ(refused.refused.size(), 1);
    EXPECT_TRUE(refused.refused[0].reply.contains(QStringLiteral("Helo command rejected")))
        << refused.refused[0].reply.toStdString();

    settings->setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.heloCheckPort));
    const struct {
        const char *listName;
        const char *fromLocal;  // the From address is <fromLocal>@<fromDomain>
        const char *fromDomain; // nullptr: the test domain
        const char *expected;   // nullptr: the test domain; "[" a literal
    } cases[] = {
        {"Test List", "list", nullptr, nullptr},
        {"Liste d\xC3\xA9j\xC3\xA0 vue", "list", nullptr, nullptr},
        {"lists.test.example", "list", nullptr, "lists.test.example"},
        {"Test List", "list", "localhost", "[127.0.0.1]"},
    };
    int delivered = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.listName);
        const QString domain = c.fromDomain ? QString::fromLatin1(c.fromDomain) : stack.domain;
        settings->setText(QStringLiteral("blognameedit.Text"), QString::fromUtf8(c.listName));
        settings->setText(QStringLiteral("smtpfromaddress.Text"),
                          QString::fromLatin1(c.fromLocal) + QLatin1Char('@') + domain);
        SentLines trace;
        engine->setSmtpTrace(&trace);
        const qp::IntakeOutcome outcome =
            engine->processpopmsg(qp::DirectRequest{to, QStringLiteral("Help")});
        engine->setSmtpTrace(nullptr);
        EXPECT_EQ(outcome.kind, qp::IntakeOutcome::Kind::Answered);
        EXPECT_TRUE(outcome.lastSend().sent()) << logText().toStdString();
        ASSERT_FALSE(trace.lines.isEmpty());
        const QByteArray expected = c.expected ? QByteArray(c.expected) : stack.domain.toUtf8();
        EXPECT_EQ(trace.lines.value(0), "EHLO " + expected);
        ++delivered;
    }
    EXPECT_EQ(stack.waitForMessages(to, delivered).size(), delivered);
}

// A mail the list really sent through the private Postfix to a member comes
// back as a qmail-shaped failure notice with the copy inline, delivered to the
// list with the null envelope sender: the member scores a point with the
// notice's reason, nothing is answered, and the same notice naming another
// member (who never got that mail) scores nobody.
TEST_F(DeliveryTest, NoticeReturningOurMailCountsForItsRecipientOnly)
{
    const MailStack &stack = MailStack::get();
    const QString m = member(QStringLiteral("gone"));
    const QString other = member(QStringLiteral("stays"));
    addMember(*dm, m);
    addMember(*dm, other);
    stack.clearMailbox(m);
    engine->processpopmsg(qp::DirectRequest{m, QStringLiteral("Help")});
    const QList<QByteArray> got = stack.waitForMessages(m, 1);
    ASSERT_EQ(got.size(), 1);
    const qp::ParsedMessage ours = qp::parseMessage(got.front());
    ASSERT_FALSE(ours.messageId.isEmpty());
    const int sentBefore = count(QStringLiteral("SMTP: Message Sent"));

    const auto notice = [&](const QString &named, int n) {
        QByteArray copy = got.front();
        copy.replace("\r\n", "\n");
        const QByteArray raw =
            "From: MAILER-DAEMON@" + stack.address(QStringLiteral("x")).section(u'@', 1).toUtf8() +
            "\nTo: " + list.toUtf8() + "\nSubject: failure notice\nMessage-ID: <qn" + QByteArray::number(n) +
            "-" + tag.toUtf8() +
            "@test.example>\n\nHi. This is the qmail-send program at mx.test.example.\n"
            "I'm afraid I wasn't able to deliver your message to the following addresses.\n"
            "This is a permanent error; I've given up. Sorry it didn't work out.\n\n<" +
            named.toUtf8() +
            ">:\nSorry, no mailbox here by that name. (#5.1.1)\n\n"
            "--- Below this line is a copy of the message.\n\n" +
            copy;
        deliver(raw, QStringLiteral("<>"));
        check->checkmail();
        EXPECT_EQ(dm->incoming().recordCount(), 0);
    };
    notice(other, 1);
    notice(m, 2);

    qp::BounceStore bounces(*dm);
    const auto e = bounces.lookup(m, clock.now());
    ASSERT_TRUE(e) << logText().toStdString();
    EXPECT_EQ(e->score, 1);
    EXPECT_EQ(e->lastStatus, QStringLiteral("5.1.1"));
    EXPECT_TRUE(e->lastReason.contains(QStringLiteral("no mailbox here by that name")))
        << e->lastReason.toStdString();
    EXPECT_FALSE(bounces.lookup(other, clock.now())) << logText().toStdString();
    EXPECT_EQ(count(QStringLiteral("QP: Bounce for ") + other +
                    QStringLiteral(": not a recipient of the returned message <") + ours.messageId +
                    QStringLiteral(">; not counted.")),
              1)
        << logText().toStdString();
    EXPECT_EQ(count(QStringLiteral("SMTP: Message Sent")), sentBefore);
    EXPECT_EQ(dm->email().recordCount(), 0);
}

// Postfix itself fails a mail the list sent (the test stack bounces every
// address of "bounce." + its domain) and sends its delivery report to the
// list with the null sender: the check reads it and scores the member, with
// the reason Postfix gave; nothing is answered.
TEST_F(DeliveryTest, PostfixsOwnReportScoresTheMember)
{
    const MailStack &stack = MailStack::get();
    const QString m = QStringLiteral("gone-") + tag + QStringLiteral("@bounce.") + stack.domain;
    addMember(*dm, m);
    stack.clearMailbox(list);
    engine->processpopmsg(qp::DirectRequest{m, QStringLiteral("Help")});
    ASSERT_EQ(count(QStringLiteral("SMTP: Message Sent")), 1) << logText().toStdString();
    const QList<QByteArray> reports = stack.waitForMessages(list, 1, 30000);
    ASSERT_EQ(reports.size(), 1) << "no delivery report from Postfix";
    check->checkmail();
    EXPECT_EQ(dm->incoming().recordCount(), 0);
    const auto e = qp::BounceStore(*dm).lookup(m, clock.now());
    ASSERT_TRUE(e) << logText().toStdString() << "\n" << reports.front().left(3000).constData();
    EXPECT_EQ(e->score, 1);
    EXPECT_TRUE(e->lastReason.contains(QStringLiteral("outside mail is disabled")))
        << e->lastReason.toStdString();
    EXPECT_EQ(count(QStringLiteral("SMTP: Message Sent")), 1);
    EXPECT_EQ(dm->email().recordCount(), 0);
}

} // namespace
} // namespace qptest
