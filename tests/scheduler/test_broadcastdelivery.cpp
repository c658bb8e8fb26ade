// What a broadcast counts as sent, through the private Postfix (which refuses
// every domain but the test domain): a refused subscriber costs the others in
// its batch nothing and is named in the log, the completion line counts what
// the relay took, and a relay gone in the middle of a run leaves the item
// scheduled with only the rest to send, which the next run does.
#include "schedulerfixture.h"

#include "common/datetimetext.h"
#include "store/dailystats.h"
#include "support/mailstack.h"

#include <QTcpServer>

namespace qptest
{
namespace
{

quint16 closedPort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

// The real SMTP client, with a hook after each message.
class HookedSmtp : public qp::SmtpConnection
{
public:
    HookedSmtp(qp::ProtocolTrace *trace, std::function<void()> after)
        : m_client(trace), m_after(std::move(after))
    {
    }
    void connectToServer(const qp::SmtpConfig &config) override { m_client.connectToServer(config); }
    qp::SendResult sendMail(const qp::OutgoingMail &mail) override
    {
        qp::SendResult r = m_client.sendMail(mail.mailFrom, mail.recipients, mail.data);
        if (m_after)
            m_after();
        return r;
    }
    void quit() override { m_client.quit(); }

private:
    qp::SmtpClient m_client;
    std::function<void()> m_after;
};

class BroadcastDeliveryTest : public SchedulerTest
{
protected:
    void SetUp() override
    {
        SchedulerTest::SetUp();
        QP_REQUIRE_MAILSTACK();
        const MailStack &stack = MailStack::get();
        engine->setExtraCaCertificates(stack.caCertificates());
        engine->setSmtpFactory([this](qp::ProtocolTrace *trace, std::function<void(const QString &)>) {
            return std::unique_ptr<qp::SmtpConnection>(new HookedSmtp(trace, afterSend));
        });
        settings->setText(QStringLiteral("smtphostedit.Text"), stack.host);
        settings->setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
        settings->setText(QStringLiteral("smtpfromaddress.Text"), stack.address(QStringLiteral("list")));
    }
    QString member(const QString &local) const
    {
        return MailStack::get().address(QStringLiteral("bd-") + local);
    }
    void broadcast()
    {
        if (whenOf(QStringLiteral("news")) == QStringLiteral("<no such item>"))
            addGetItem(QStringLiteral("news"), qp::dateTimeText(clock.now().addSecs(600)));
        else
            setWhen(QStringLiteral("news"), qp::dateTimeText(clock.now().addSecs(600)));
        scheduler->checkquilldrop(false);
        timers.advance(600000);
    }
    std::function<void()> afterSend;
};

TEST_F(BroadcastDeliveryTest, RefusedSubscriberIsLoggedAndTheRestOfItsBatchGetsTheItem)
{
    const MailStack &stack = MailStack::get();
    settings->setValue(QStringLiteral("maxbccs.Value"), 3);
    // Between rb and rc in the table's (address) order.
    const QString outsider = QStringLiteral("bd-rb2@elsewhere.example");
    QStringList valid;
    for (const char *l : {"ra", "rb", "rc", "rd", "re", "rf"}) {
        valid << member(QString::fromLatin1(l));
        stack.clearMailbox(valid.last());
    }
    // Batches: [ra, rb, rb2 (refused), rc] and [rd, re, rf].
    addUser(outsider, 1);
    for (const QString &v : valid)
        addUser(v, 1);
    broadcast();

    const QString all = messages().join(QLatin1Char('\n'));
    EXPECT_EQ(count(QStringLiteral(
                  "QP: Quilldrop Completed.  E-mail's sent:2 to 6 of 7 subscribers, 1 refused, 4 via BCC.")),
              1)
        << all.toStdString();
    int named = 0;
    for (const QString &m : messages())
        named += m.startsWith(QStringLiteral("SMTP: ERROR: ") + outsider + QStringLiteral(": 554")) ? 1 : 0;
    EXPECT_EQ(named, 1) << all.toStdString();
    EXPECT_EQ(scheduler->lastRunRefused(), 1);
    EXPECT_EQ(scheduler->lastRunLeft(), 0);
    EXPECT_EQ(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
    // The day's statistics and the item's reach count the same.
    const auto days = qp::DailyStats(*dm).days(clock.now().date(), clock.now().date());
    ASSERT_EQ(days.size(), 1);
    EXPECT_EQ(days[0].counts[qp::DailyStats::Accepted], 6);
    EXPECT_EQ(days[0].counts[qp::DailyStats::Refused], 1);
    const auto reach = qp::DailyStats(*dm).reach(clock.now().date(), clock.now().date());
    ASSERT_EQ(reach.size(), 1);
    EXPECT_EQ(reach[0].item, QStringLiteral("news"));
    EXPECT_EQ(reach[0].accepted, 6);
    EXPECT_EQ(reach[0].refused, 1);
    for (const QString &v : valid) {
        SCOPED_TRACE(v.toStdString());
        EXPECT_EQ(stack.waitForMessages(v, 1).size(), 1);
    }
}

TEST_F(BroadcastDeliveryTest, RelayGoneMidRunLeavesOnlyTheRestForTheNextRun)
{
    const MailStack &stack = MailStack::get();
    settings->setValue(QStringLiteral("maxbccs.Value"), 1);
    QStringList members;
    for (const char *l : {"sa", "sb", "sc", "sd", "se", "sf", "sg"}) {
        members << member(QString::fromLatin1(l));
        stack.clearMailbox(members.last());
        addUser(members.last(), 1);
    }
    // The relay goes away after the first message of the run.
    const QString port = settings->text(QStringLiteral("smtpportedit.Text"));
    afterSend = [&] {
        settings->setText(QStringLiteral("smtpportedit.Text"), QString::number(closedPort()));
        afterSend = nullptr;
    };
    broadcast();
    EXPECT_EQ(count(QStringLiteral(
                  "QP: Quilldrop of news incomplete: sent to 2 of 7 subscribers, 0 refused, 5 left for "
                  "the next run.")),
              1)
        << messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(scheduler->lastRunLeft(), 5);
    EXPECT_NE(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
    EXPECT_EQ(scheduler->record().sentCount(QStringLiteral("news")), 2);

    // Back again: the next run sends to the five others only.
    settings->setText(QStringLiteral("smtpportedit.Text"), port);
    broadcast();
    EXPECT_EQ(count(QStringLiteral("QP: Resuming Quilldrop of news: 2 subscribers already have it.")), 1);
    EXPECT_EQ(count(QStringLiteral("QP: Quilldrop Completed.  E-mail's sent:3 to 5 subscribers, 2 via BCC.")),
              1)
        << messages().join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(whenOf(QStringLiteral("news")), QStringLiteral("Archive"));
    for (const QString &m : members) {
        SCOPED_TRACE(m.toStdString());
        EXPECT_EQ(stack.waitForMessages(m, 1).size(), 1);
    }
    // Nothing arrives twice.
    for (const QString &m : members)
        EXPECT_EQ(stack.waitForMessages(m, 2, 1500).size(), 1);
}

} // namespace
} // namespace qptest
