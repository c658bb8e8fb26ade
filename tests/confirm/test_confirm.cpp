// Confirmation by reply through the private Postfix and Dovecot: a "Subscribe"
// is answered with a confirmation request, the member's reply with its token
// subscribes and welcomes them; a forged, expired or reused token gets Help and
// changes nothing, and a second request the same day is not sent. With the
// settings off nothing is asked. Also the token's reading from a subject and
// the install step adding the table and request text to an older database.
#include "delivery/deliveryfixture.h"

#include "engine/gmimeptr.h"
#include "store/confirmstore.h"
#include "store/secretbox.h"
#include "support/qtapp.h"
#include "support/resultcheck.h"

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlQuery>

QP_TEST_APPLICATION(QCoreApplication);

namespace
{

using qptest::MailStack;

bool isSubscribed(qp::Tdm &dm, const QString &address)
{
    return dm.users().findKey(address) && dm.users().asBool(QStringLiteral("subscribed"));
}

QString subjectOf(const QByteArray &raw)
{
    static const QRegularExpression re(QStringLiteral("(?:^|\\n)Subject: ([^\\r\\n]*)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re.match(QString::fromUtf8(raw)).captured(1);
}

// The text parts of a message by content type ("text/plain", "text/html"),
// decoded, and the type of the top part.
struct Forms {
    QString top;
    QHash<QString, QString> texts;
};

Forms formsOf(const QByteArray &raw)
{
    Forms forms;
    qp::GObjectPtr<GMimeStream> stream(
        g_mime_stream_mem_new_with_buffer(raw.constData(), size_t(raw.size())));
    qp::GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
    qp::GObjectPtr<GMimeMessage> msg(g_mime_parser_construct_message(parser.get(), nullptr));
    if (!msg)
        return forms;
    GMimeObject *top = g_mime_message_get_mime_part(msg.get());
    qp::GCharPtr topType(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(top)));
    forms.top = QString::fromUtf8(topType.get());
    auto collect = [&forms](GMimeObject *part) {
        if (!GMIME_IS_TEXT_PART(part))
            return;
        qp::GCharPtr type(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part)));
        qp::GCharPtr text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
        forms.texts.insert(QString::fromUtf8(type.get()), QString::fromUtf8(text.get()));
    };
    if (GMIME_IS_MULTIPART(top)) {
        GMimeMultipart *mp = GMIME_MULTIPART(top);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i)
            collect(g_mime_multipart_get_part(mp, i));
    } else {
        collect(top);
    }
    return forms;
}

class ConfirmTest : public qptest::DeliveryTest
{
protected:
    void SetUp() override
    {
        DeliveryTest::SetUp();
        if (HasFatalFailure() || IsSkipped())
            return;
        secrets = std::make_unique<qp::SecretBox>(dir.file(QStringLiteral("secret.key")));
        settings->setSecrets(secrets.get());
        setConfirming(true);
    }

    void setConfirming(bool on)
    {
        settings->extra().setFlag(qp::ExtraSettings::ConfirmSubscribe, on);
        settings->extra().setFlag(qp::ExtraSettings::ConfirmUnsubscribe, on);
    }

    // Posts subject from address, runs a check and returns what the address
    // then holds, waiting for expected messages in all.
    QList<QByteArray> ask(const QString &from, const QString &subject, int expected)
    {
        post(from, subject);
        check->checkmail();
        return MailStack::get().waitForMessages(from, expected, expected > 0 ? 15000 : 0);
    }

    // A member who asked to subscribe and holds the request: its subject.
    QString requested(const QString &m)
    {
        MailStack::get().clearMailbox(m);
        const QList<QByteArray> got = ask(m, QStringLiteral("Subscribe"), 1);
        EXPECT_EQ(got.size(), 1) << logText().toStdString();
        return got.isEmpty() ? QString() : subjectOf(got.first());
    }

    std::unique_ptr<qp::SecretBox> secrets;
};

TEST_F(ConfirmTest, SubscribeIsConfirmedByReplyThenWelcomed)
{
    const MailStack &stack = MailStack::get();
    const QString m = member(QStringLiteral("joiner"));
    const QString subject = requested(m);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Confirm [0-9A-Z]{4}-[0-9A-Z]{4}$")).match(subject).hasMatch())
        << subject.toStdString();
    const QString body = QString::fromUtf8(stack.messages(m).first());
    EXPECT_TRUE(body.contains(m)) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("to subscribe"))) << body.toStdString();
    EXPECT_TRUE(body.contains(QStringLiteral("ignore this message"))) << body.toStdString();
    EXPECT_FALSE(isSubscribed(*dm, m));
    // The user editor's "awaiting confirmation since ..." reads this.
    EXPECT_EQ(qp::ConfirmStore(*dm, nullptr).openSince(m, clock.now()), clock.now());

    clock.advanceMs(3 * 3600 * 1000);
    const QList<QByteArray> got = ask(m, QStringLiteral("Re: ") + subject, 2);
    ASSERT_EQ(got.size(), 2) << logText().toStdString();
    EXPECT_EQ(subjectOf(got.last()), QStringLiteral("Welcome to Delivery List"));
    EXPECT_TRUE(isSubscribed(*dm, m));
    EXPECT_FALSE(qp::ConfirmStore(*dm, nullptr).openSince(m, clock.now()).has_value());
    EXPECT_EQ(count(QStringLiteral("QP: ") + m + QStringLiteral(" confirmed \"Subscribe\" by reply.")), 1)
        << logText().toStdString();

    // Leaving is confirmed the same way, typed rather than replied.
    clock.advanceMs(25LL * 3600 * 1000);
    const QList<QByteArray> asked = ask(m, QStringLiteral("Unsubscribe"), 3);
    ASSERT_EQ(asked.size(), 3);
    EXPECT_TRUE(isSubscribed(*dm, m));
    const QString token = subjectOf(asked.last()).mid(8).toLower();
    const QList<QByteArray> left = ask(m, QStringLiteral("confirm ") + token, 4);
    ASSERT_EQ(left.size(), 4);
    EXPECT_EQ(subjectOf(left.last()), QStringLiteral("Goodbye from Delivery List"));
    EXPECT_FALSE(isSubscribed(*dm, m));
}

// Each case ends with the confirming side holding Help (or nothing), the
// member's row unchanged and a log line saying why.
TEST_F(ConfirmTest, RefusedConfirmations)
{
    const MailStack &stack = MailStack::get();
    struct Case {
        const char *name;
        // Sets the scene for member m; returns the subject the confirming
        // address sends and which address sends it.
        std::function<QPair<QString, QString>(const QString &m)> scene;
        const char *logPart;
    };
    const QString forger = member(QStringLiteral("forger"));
    const QList<Case> cases{
        {"forged from another address",
         [&](const QString &m) { return qMakePair(forger, QStringLiteral("Re: ") + requested(m)); },
         "no request sent to this address carries that code"},
        {"expired",
         [&](const QString &m) {
             const QString s = requested(m);
             clock.advanceMs((qint64(qp::ConfirmStore::ExpiryDays) * 24 * 3600 + 60) * 1000);
             return qMakePair(m, QStringLiteral("Re: ") + s);
         },
         "has expired"},
        {"reused",
         [&](const QString &m) {
             const QString s = requested(m);
             EXPECT_EQ(ask(m, QStringLiteral("Re: ") + s, 2).size(), 2);
             EXPECT_TRUE(isSubscribed(*dm, m));
             // Left by the administrator's hand; the old token must not bring them back.
             dm->users().findKey(m);
             dm->users().edit();
             dm->users().setValue(QStringLiteral("subscribed"), false);
             dm->users().post();
             stack.clearMailbox(m);
             return qMakePair(m, QStringLiteral("RE: ") + s);
         },
         "the code was used already"},
        {"made up",
         [&](const QString &m) {
             requested(m);
             stack.clearMailbox(m);
             return qMakePair(m, QStringLiteral("Confirm 7K3Q-9F2M"));
         },
         "no request sent to this address carries that code"},
    };
    int n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString m = member(QStringLiteral("refused%1").arg(++n));
        const auto [from, subject] = c.scene(m);
        stack.clearMailbox(from);
        const QList<QByteArray> got = ask(from, subject, 1);
        ASSERT_EQ(got.size(), 1) << logText().toStdString();
        EXPECT_EQ(subjectOf(got.first()), QStringLiteral("Help for Delivery List"));
        EXPECT_FALSE(isSubscribed(*dm, m));
        EXPECT_FALSE(isSubscribed(*dm, from));
        const QString prefix = QStringLiteral("QP: Confirmation from ") + from + QStringLiteral(" refused: ");
        int refusals = 0;
        for (const QString &line : messages())
            refusals += line.startsWith(prefix) && line.contains(QString::fromLatin1(c.logPart)) ? 1 : 0;
        EXPECT_EQ(refusals, 1) << logText().toStdString();
        clock.advanceMs(3600 * 1000);
    }
}

// A third party is mailed at most once a day however often "Subscribe" comes
// in their name; a day later a new request may go.
TEST_F(ConfirmTest, OneRequestPerAddressPerDay)
{
    const MailStack &stack = MailStack::get();
    const QString m = member(QStringLiteral("victim"));
    requested(m);
    clock.advanceMs(2 * 3600 * 1000);
    post(m, QStringLiteral("Subscribe me"));
    check->checkmail();
    EXPECT_EQ(stack.messages(m).size(), 1);
    EXPECT_EQ(countContaining(QStringLiteral("No new confirmation request to ") + m), 1)
        << logText().toStdString();
    clock.advanceMs(23LL * 3600 * 1000);
    EXPECT_EQ(ask(m, QStringLiteral("Subscribe"), 2).size(), 2) << logText().toStdString();
    EXPECT_FALSE(isSubscribed(*dm, m));
}

// Settings off: "Subscribe" acts at once and a "Confirm ..." subject is
// unknown mail, as before confirmation existed.
TEST_F(ConfirmTest, SettingsOffKeepTheOldBehaviour)
{
    setConfirming(false);
    const QString m = member(QStringLiteral("direct"));
    MailStack::get().clearMailbox(m);
    const QList<QByteArray> got = ask(m, QStringLiteral("Subscribe"), 1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(subjectOf(got.first()), QStringLiteral("Welcome to Delivery List"));
    EXPECT_TRUE(isSubscribed(*dm, m));
    EXPECT_EQ(countContaining(QStringLiteral("confirm")), 0) << logText().toStdString();
}

// A member who reads HTML gets the request as text and HTML, the HTML with a
// link that writes the confirming reply; a text reader gets text only. The
// log line of the send never shows the token.
TEST_F(ConfirmTest, RequestInTheMembersFormAndTheTokenMaskedInTheLog)
{
    struct Case {
        const char *mode;
        bool html;
    };
    for (const Case c : {Case{"HTML", true}, Case{"Text only", false}}) {
        SCOPED_TRACE(c.mode);
        settings->setText(QStringLiteral("defaultmodeedit.Text"), QString::fromLatin1(c.mode));
        const QString m = member(QStringLiteral("form") + QString::number(c.html));
        const QString subject = requested(m);
        ASSERT_TRUE(subject.startsWith(QStringLiteral("Confirm "))) << subject.toStdString();
        const QString token = subject.mid(8);
        const Forms forms = formsOf(MailStack::get().messages(m).first());
        EXPECT_EQ(forms.top, c.html ? QStringLiteral("multipart/alternative") : QStringLiteral("text/plain"));
        const QString text = forms.texts.value(QStringLiteral("text/plain"));
        EXPECT_TRUE(text.contains(QStringLiteral("to subscribe"))) << text.toStdString();
        EXPECT_TRUE(text.contains(token)) << text.toStdString();
        const QString html = forms.texts.value(QStringLiteral("text/html"));
        EXPECT_EQ(html.isEmpty(), !c.html) << html.toStdString();
        if (c.html) {
            EXPECT_TRUE(html.contains(QStringLiteral("to subscribe"))) << html.toStdString();
            EXPECT_TRUE(html.contains(QStringLiteral("href=\"mailto:") + list +
                                      QStringLiteral("?subject=Confirm%20") + token + QLatin1Char('"')))
                << html.toStdString();
            // The member's own address is escaped text, not markup.
            EXPECT_TRUE(html.contains(m.toHtmlEscaped())) << html.toStdString();
        }
        EXPECT_FALSE(logText().contains(token)) << logText().toStdString();
        EXPECT_EQ(count(QStringLiteral("SMTP: Sending: Confirm ****-**** To: ") + m), 1)
            << logText().toStdString();
    }
}

// The administrator's own subscribing (direct mode) is never confirmed.
TEST_F(ConfirmTest, AdministratorSubscribesWithoutConfirmation)
{
    const QString m = member(QStringLiteral("byhand"));
    MailStack::get().clearMailbox(m);
    qp::Table &users = dm->users();
    users.append();
    users.setValue(QStringLiteral("email"), m);
    users.setValue(QStringLiteral("level"), 1);
    users.setValue(QStringLiteral("mode"), QStringLiteral("HTML"));
    users.setValue(QStringLiteral("subscribed"), false);
    users.post();
    ASSERT_TRUE(users.findKey(m));
    engine->processpopmsg(
        qp::DirectRequest{m, QStringLiteral("Subscribe"), QString(), QString(), users.rowId()});
    EXPECT_TRUE(isSubscribed(*dm, m));
    const QList<QByteArray> got = MailStack::get().waitForMessages(m, 1);
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(subjectOf(got.first()), QStringLiteral("Welcome to Delivery List"));
}

TEST(ConfirmToken, ReadFromSubjects)
{
    const struct {
        const char *subject;
        const char *token; // "" none
    } cases[] = {
        {"Confirm 7K3Q-9F2M", "7K3Q-9F2M"},
        {"Re: Confirm 7K3Q-9F2M", "7K3Q-9F2M"},
        {"RE: Fwd: confirm 7k3q-9f2m", "7K3Q-9F2M"},
        {"Confirm: 7K3Q9F2M", "7K3Q-9F2M"},
        {"Confirm 7K3Q 9F2M please", "7K3Q-9F2M"},
        {"Confirm OK3Q-9F2L", "0K3Q-9F21"}, // look-alike letters read as digits
        {"Confirm 7K3Q-9F2", ""},
        {"Confirm 7K3Q-9F2MX", ""},
        {"Confirm 7K3U-9F2M", ""}, // U is no token letter
        {"Confirmation 7K3Q-9F2M", ""},
        {"Subscribe", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.subject);
        EXPECT_EQ(qp::ConfirmStore::tokenInSubject(QString::fromLatin1(c.subject)),
                  QString::fromLatin1(c.token));
    }
}

// The install step brings an older database the table and the request text,
// keeping an edited text as it is.
TEST(ConfirmInstall, OlderDatabaseGainsTableAndRequestText)
{
    qptest::TestDir dir(true);
    {
        qp::Tdm dm(dir.path());
        QString error;
        ASSERT_TRUE(qptest::ok(dm.open(), &error)) << error.toStdString();
        QSqlQuery q(dm.database());
        ASSERT_TRUE(q.exec(QStringLiteral("DROP TABLE confirmations")));
        ASSERT_TRUE(q.exec(QStringLiteral("DELETE FROM errorresponse WHERE alias = 'Confirm request'")));
        EXPECT_FALSE(qp::ConfirmStore(dm, nullptr).exists());
        dm.close();
    }
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("cmake"),
            {QStringLiteral("-DDB=") + dir.file(QStringLiteral("Quillpost.db")),
             QStringLiteral("-DSQL_DIR=" QP_SOURCE_DIR "/store/sql"), QStringLiteral("-P"),
             QStringLiteral(QP_SOURCE_DIR "/cmake/installdb.cmake")});
    ASSERT_TRUE(p.waitForFinished(60000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAll().toStdString();
    qp::Tdm dm(dir.path());
    QString error;
    ASSERT_TRUE(qptest::ok(dm.open(), &error)) << error.toStdString();
    EXPECT_TRUE(qp::ConfirmStore(dm, nullptr).exists());
    ASSERT_TRUE(dm.errorresponse().findKey(QStringLiteral("Confirm request")));
    EXPECT_EQ(dm.errorresponse().asString(QStringLiteral("subject")), QStringLiteral("Confirm <%%TOKEN%%>"));
    EXPECT_TRUE(dm.errorresponse()
                    .lines(QStringLiteral("body"))
                    .join(u'\n')
                    .contains(QStringLiteral("<%%REQUESTER%%>")));
}

} // namespace
