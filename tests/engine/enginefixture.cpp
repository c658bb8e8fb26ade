/*
 * Builds a mail engine over a temporary directory for each test and gives the tests short ways to
 * fill its tables. SetUp creates the database, settings, log and ignore list before the engine,
 * which is constructed from them. A message takes one path: addIncoming posts a row and leaves it
 * current, receive turns that row into a PendingMessage and runs the engine on it, and the
 * recorded replies land in sent.
 */
#include "enginefixture.h"

#include "common/datetimetext.h"
#include "support/resultcheck.h"

#include <QFile>

namespace qptest
{

void EngineTest::SetUp()
{
    // Fixed so that expected texts such as "Tuesday" do not depend on the machine's locale.
    qp::setTextLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    dm = std::make_unique<qp::Tdm>(dir.path());
    QString error;
    // A fatal failure leaves SetUp here, and GoogleTest then skips the test body, which would
    // otherwise use a null engine.
    ASSERT_TRUE(qptest::ok(dm->open(), &error)) << error.toStdString();
    settings = std::make_unique<qp::Settings>(dir.path());
    presetRecordedList(*settings);
    settings->setText(QStringLiteral("newuserleveledit.Text"), QStringLiteral("3"));
    log = std::make_unique<qp::ActivityLog>(dir.path(), clock);
    ignore = std::make_unique<qp::IgnoreList>(dir.path());
    engine = std::make_unique<qp::MailEngine>(*dm, *settings, *log, *ignore, window, clock);
    window.listen(engine->events());
    // The factory gets the address of failNextSends, so a test can set the number after SetUp and
    // still affect later sends.
    engine->setSmtpFactory(RecordingSmtp::factory(sent, &failNextSends));
}

void EngineTest::addIncoming(const QString &from, const QString &subject, const QStringList &body,
                             const QStringList &headers, const QString &uidl)
{
    // Shared by all tests in the process, so generated ids do not repeat: the first is
    // <m000001@test>. It advances only when no uidl is given.
    static int n = 0;
    qp::Table &t = dm->incoming();
    t.append();
    t.setValue(QStringLiteral("UIDL"),
               uidl.isEmpty() ? QStringLiteral("<m%1@test>").arg(++n, 6, 10, QLatin1Char('0')) : uidl);
    t.setValue(QStringLiteral("from"), from);
    t.setValue(QStringLiteral("subject"), subject);
    t.setLines(QStringLiteral("body"), body);
    t.setLines(QStringLiteral("headers"), headers);
    t.setValue(QStringLiteral("sendattempt"), 0);
    t.post();
}

void EngineTest::receive(const QString &from, const QString &subject, const QStringList &headers)
{
    addIncoming(from, subject, {QStringLiteral("body line")}, headers);
    engine->processpopmsg(qp::PendingMessage::fromCurrentRow(dm->incoming()));
}

bool EngineTest::logHas(const QString &line) const
{
    // Compares everything after the first bar, so later bars stay part of the text: "x|a | b"
    // matches "a | b". The match is on the whole remainder, not a part of it.
    for (const QString &l : log->lines())
        if (l.section(QLatin1Char('|'), 1) == line)
            return true;
    return false;
}

void EngineTest::addUser(const QString &email, int level, const QString &mode, bool subscribed)
{
    qp::Table &u = dm->users();
    u.append();
    u.setValue(QStringLiteral("email"), email);
    u.setValue(QStringLiteral("level"), level);
    u.setValue(QStringLiteral("mode"), mode);
    u.setValue(QStringLiteral("subscribed"), subscribed);
    u.setValue(QStringLiteral("repeats"), 0);
    // Callers read rowId() straight after this, so the new row must still be the current one.
    u.post();
}

void EngineTest::addGetItem(const QString &alias, const QString &html, const QString &text,
                            const QString &templ, int level, bool available, const QStringList &attachments)
{
    qp::Table &g = dm->getlist();
    g.append();
    g.setValue(QStringLiteral("alias"), alias);
    // Holds a tag so that tests can see it replaced: alias "both" goes out as "Item both from Test
    // List".
    g.setValue(QStringLiteral("subject"),
               QStringLiteral("Item ") + alias + QStringLiteral(" from <%%BLOGNAME%%>"));
    g.setValue(QStringLiteral("description"), QStringLiteral("About ") + alias);
    g.setValue(QStringLiteral("level"), level);
    g.setValue(QStringLiteral("available"), available);
    g.setValue(QStringLiteral("html"), html);
    g.setValue(QStringLiteral("text"), text);
    g.setValue(QStringLiteral("template"), templ);
    g.setLines(QStringLiteral("attachments"), attachments);
    g.setValue(QStringLiteral("datetimetosend"), QStringLiteral("Archive"));
    g.post();
}

QString EngineTest::writeFile(const QString &name, const QByteArray &bytes)
{
    dir.writeFile(name, bytes);
    return dir.file(name);
}

} // namespace qptest
