// The list headers on every kind of list mail a member gets through the real
// Postfix and Dovecot (Welcome, command reply, Get reply, Goodbye, a
// confirmation request, a broadcast copy), none on a forward to the
// administrator, and the unsubscribe line of a broadcast without a template.
#include "deliveryfixture.h"
#include "engine/responsetables.h"
#include "store/extrasettings.h"
#include "store/secretbox.h"
#include "store/tabledefs.h"

#include <QFile>

namespace
{

using qptest::DeliveryTest;

class ListHeadersTest : public DeliveryTest
{
protected:
    void addItem(const QString &alias, const QString &templ)
    {
        const QString text = dir.file(alias + QStringLiteral(".txt"));
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("The issue itself.\n");
        f.close();
        qp::Table &g = dm->getlist();
        g.append();
        g.setValue(qp::field::Alias, alias);
        g.setValue(qp::field::Subject, alias + QStringLiteral(" subject"));
        g.setValue(qp::field::Level, 1);
        g.setValue(qp::field::Available, true);
        g.setValue(qp::field::Text, text);
        g.setValue(qp::field::Template, templ);
        g.setValue(qp::field::DateTimeToSend, QStringLiteral("Archive"));
        g.post();
    }
    // The newest mail in address's mailbox once it holds count.
    QByteArray newest(const QString &address, int count)
    {
        const QList<QByteArray> all = qptest::MailStack::get().waitForMessages(address, count);
        EXPECT_EQ(all.size(), count) << address.toStdString();
        return all.isEmpty() ? QByteArray() : all.last();
    }
    // The header block, unfolded.
    static QByteArray headers(const QByteArray &raw)
    {
        QByteArray h = raw.left(raw.indexOf("\r\n\r\n") >= 0 ? raw.indexOf("\r\n\r\n") : raw.indexOf("\n\n"));
        return h.replace("\r\n ", " ").replace("\r\n\t", " ").replace("\n ", " ").replace("\n\t", " ");
    }
    QByteArray expectedListId() const
    {
        return "List-Id: Delivery List " + qp::MailEngine::ownListId(list).toUtf8();
    }
    void expectListHeaders(const QByteArray &raw, const char *kind)
    {
        const QByteArray h = headers(raw);
        EXPECT_TRUE(h.contains(expectedListId())) << kind << "\n" << h.toStdString();
        EXPECT_TRUE(h.contains("List-Unsubscribe: <mailto:" + list.toUtf8() + "?subject=Unsubscribe>"))
            << kind << "\n"
            << h.toStdString();
        EXPECT_TRUE(h.contains("List-Help: <mailto:" + list.toUtf8() + "?subject=Help>")) << kind << "\n"
                                                                                          << h.toStdString();
    }
};

TEST_F(ListHeadersTest, EveryKindOfListMailToAMemberCarriesThemAndAForwardNone)
{
    addItem(QStringLiteral("Issue1"), QStringLiteral("Plain"));
    settings->setChecked(QStringLiteral("forwardunknowns.Checked"), true);
    const QString ann = member(QStringLiteral("ann"));
    const QString bob = member(QStringLiteral("bob"));

    // One request a check, each answer read from Ann's mailbox in turn.
    const struct {
        const char *kind;
        const char *subject;
    } requests[] = {{"Welcome", "Subscribe"},
                    {"command reply", "Help"},
                    {"Get reply", "Get Issue1"},
                    {"Goodbye", "Unsubscribe"}};
    int received = 0;
    for (const auto &r : requests) {
        post(ann, QString::fromLatin1(r.subject));
        check->checkmail();
        expectListHeaders(newest(ann, ++received), r.kind);
    }

    // A confirmation request (its token sealed with the user's key).
    qp::SecretBox secrets(dir.file(QStringLiteral("secret.key")));
    settings->setSecrets(&secrets);
    settings->extra().setFlag(qp::ExtraSettings::ConfirmSubscribe, true);
    post(bob, QStringLiteral("Subscribe"));
    check->checkmail();
    const QByteArray confirmation = newest(bob, 1);
    ASSERT_FALSE(confirmation.isEmpty()) << logText().toStdString();
    expectListHeaders(confirmation, "confirmation request");

    // Unknown mail forwarded to the administrator is not list mail to a member.
    post(ann, QStringLiteral("Anything new?"));
    check->checkmail();
    const QByteArray forward = headers(newest(admin, 1));
    EXPECT_TRUE(forward.contains("[Unknown Fwd from")) << forward.toStdString();
    EXPECT_FALSE(forward.contains("List-Id:")) << forward.toStdString();
    EXPECT_FALSE(forward.contains("List-Unsubscribe:")) << forward.toStdString();
    settings->setSecrets(nullptr);
}

// A broadcast copy of an item without a template ends with the line saying
// how to leave, in the text and in the HTML; with a template (its footer
// says so) or with the setting off, it has none. Every copy has the headers.
TEST_F(ListHeadersTest, BroadcastWithoutTemplateSaysHowToUnsubscribe)
{
    addItem(QStringLiteral("Bare"), QString());
    addItem(QStringLiteral("Framed"), QStringLiteral("Frame"));
    qp::Table &t = dm->templates();
    t.append();
    t.setValue(QStringLiteral("alias"), QStringLiteral("Frame"));
    t.setValue(QStringLiteral("thead"), QStringLiteral("Quill Notes"));
    t.setValue(QStringLiteral("tfoot"), QStringLiteral("Leave by sending Unsubscribe."));
    t.setValue(QStringLiteral("hhead"), QStringLiteral("<p>Quill Notes</p>"));
    t.setValue(QStringLiteral("hfoot"), QStringLiteral("<p>Leave by sending Unsubscribe.</p>"));
    t.post();
    const QByteArray line =
        "To leave this list, send a message with the subject \"Unsubscribe\" to " + list.toUtf8() + ".";
    const struct {
        const char *alias;
        bool settingOn;
        const char *mode;
        bool lineExpected;
    } cases[] = {
        {"Bare", true, "Text only", true},
        {"Bare", true, "HTML", true},
        {"Bare", false, "Text only", false},
        {"Framed", true, "Text only", false},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.alias) + " " + c.mode + (c.settingOn ? " on" : " off"));
        const QString to = member(QStringLiteral("cast%1").arg(++n));
        qp::Table &u = dm->users();
        u.append();
        u.setValue(qp::field::Email, to);
        u.setValue(qp::field::Level, 1);
        u.setValue(qp::field::Mode, QString::fromLatin1(c.mode));
        u.setValue(qp::field::Subscribed, true);
        u.post();
        const qint64 row = u.rowId();
        settings->extra().setFlag(qp::ExtraSettings::UnsubscribeLine, c.settingOn);
        engine->setBroadcastSends(true);
        const qp::ResponseTables tables = qp::ResponseTables::load(*dm);
        (void)engine->processpopmsg(qp::DirectRequest{to,
                                                      QStringLiteral("Get ") + QString::fromLatin1(c.alias),
                                                      QString(), QString(), row},
                                    tables);
        engine->setBroadcastSends(false);
        const QByteArray raw = newest(to, 1);
        expectListHeaders(raw, c.alias);
        // Quoted-printable may break long lines: compare the decoded body's words.
        QByteArray body = raw.mid(raw.indexOf("\r\n\r\n"));
        body.replace("=\r\n", "").replace("=3D", "=").replace("=22", "\"");
        EXPECT_EQ(body.contains(line), c.lineExpected) << body.toStdString();
        if (QByteArray(c.mode) == "HTML") {
            EXPECT_TRUE(body.contains("<a href=\"mailto:" + list.toUtf8() + "?subject=Unsubscribe\">"))
                << body.toStdString();
        }
    }
}

} // namespace
