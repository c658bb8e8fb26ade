// A list on the private Postfix and Dovecot for the delivery tests: the
// engine and the mail check with real POP3 and SMTP, a fake clock, and helpers
// to put mail into the list's mailbox and read the log.
#pragma once

#include "common/clock.h"
#include "engine/mailcheck.h"
#include "engine/mailengine.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/ignorelist.h"
#include "store/settings.h"
#include "support/fakeclock.h"
#include "support/mailstack.h"
#include "support/recordingwindow.h"
#include "support/resultcheck.h"
#include "support/testdir.h"

#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

namespace qptest
{

using QuietWindow = qptest::RecordingWindow;

// A test posts mail, runs the check itself and then compares the log, the tables and the
// mailboxes. Each test gets its own instance, so stores and clock start anew, while the mail
// server is shared and only the address tag keeps tests apart there.
class DeliveryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        QP_REQUIRE_MAILSTACK();
        const MailStack &stack = MailStack::get();
        // Id128 gives 32 hex digits without braces or dashes, so the first ten fit into a mail
        // address as they are.
        tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
        list = stack.address(QStringLiteral("list-") + tag);
        admin = stack.address(QStringLiteral("admin-") + tag);
        dm = std::make_unique<qp::Tdm>(dir.path());
        QString error;
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
        // runs with the pointers below still null.
        ASSERT_TRUE(qptest::ok(dm->open(), &error)) << error.toStdString();
        settings = std::make_unique<qp::Settings>(dir.path());
        settings->setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Delivery List"));
        settings->setText(QStringLiteral("smtpfromaddress.Text"), list);
        settings->setText(QStringLiteral("forwardtoedit.Text"), admin);
        settings->setText(QStringLiteral("POP3hostedit.Text"), stack.host);
        settings->setText(QStringLiteral("pop3portedit.Text"), QString::number(stack.pop3Port));
        settings->setText(QStringLiteral("pop3usernameedit.Text"), list);
        settings->setText(QStringLiteral("pop3passwordedit.Text"), stack.password);
        settings->setText(QStringLiteral("smtphostedit.Text"), stack.host);
        settings->setText(QStringLiteral("smtpportedit.Text"), QString::number(stack.smtpPort));
        log = std::make_unique<qp::ActivityLog>(dir.path(), clock);
        ignore = std::make_unique<qp::IgnoreList>(dir.path());
        // The four stores are dereferenced here, so they must all exist by now.
        engine = std::make_unique<qp::MailEngine>(*dm, *settings, *log, *ignore, window, clock);
        window.listen(engine->events());
        engine->setExtraCaCertificates(stack.caCertificates());
        check = std::make_unique<qp::MailCheck>(*engine);
    }

    // A member address of this test (fresh per test run).
    QString member(const QString &local) const
    {
        return MailStack::get().address(local + QLatin1Char('-') + tag);
    }

    // Puts raw into the list's mailbox with the given envelope sender.
    void deliver(const QByteArray &raw, const QString &envelopeFrom)
    {
        const MailStack &stack = MailStack::get();
        // Counted before sending, because the mailbox may already hold mail: with two messages
        // there, the wait is for three.
        const int before = int(stack.messages(list).size());
        QString error;
        ASSERT_TRUE(stack.deliver(list, raw, envelopeFrom, &error)) << error.toStdString();
        stack.waitForMessages(list, before + 1);
    }

    // A plain message to the list.
    void post(const QString &from, const QString &subject, const QByteArray &extraHeaders = QByteArray())
    {
        // Static, so the number runs on across the tests of one process and no Message-ID repeats
        // within it; the seventh post gets d007.
        static int n = 0;
        // The blank line that ends the headers follows extraHeaders directly, so a non-empty value
        // must end with its own CRLF.
        const QByteArray raw = "From: " + from.toUtf8() + "\r\nTo: " + list.toUtf8() +
                               "\r\nSubject: " + subject.toUtf8() + "\r\nMessage-ID: <d" +
                               QByteArray::number(++n).rightJustified(3, '0') + "-" + tag.toUtf8() +
                               "@test.example>\r\n" + extraHeaders + "\r\nHello list\r\n";
        deliver(raw, from);
    }

    // The log's messages ("QP: ..."), oldest first.
    QStringList messages() const
    {
        QStringList out;
        // Cuts at the first bar only, so a message with bars of its own stays whole: "a|b|c" gives
        // "b|c".
        for (const QString &l : log->lines())
            out << l.section(QLatin1Char('|'), 1);
        return out;
    }
    // Matches whole messages only; use countContaining for a part.
    int count(const QString &message) const { return int(messages().count(message)); }
    int countContaining(const QString &part) const
    {
        int n = 0;
        // A message counts once, however often the part occurs in it.
        for (const QString &m : messages())
            n += m.contains(part) ? 1 : 0;
        return n;
    }
    QString logText() const { return messages().join(QLatin1Char('\n')); }

    // Members are destroyed in reverse order, the check and engine first, so whatever the engine
    // is given must be declared above it.
    TestDir dir{true};
    // Tests that advance the clock compare with this date: a first bounce falls on 15 December
    // 2026, and one two days later on the 17th.
    qp::FakeClock clock{QDateTime(QDate(2026, 12, 15), QTime(9, 0, 0))};
    QuietWindow window{true};
    std::unique_ptr<qp::Tdm> dm;
    std::unique_ptr<qp::Settings> settings;
    std::unique_ptr<qp::ActivityLog> log;
    std::unique_ptr<qp::IgnoreList> ignore;
    std::unique_ptr<qp::MailEngine> engine;
    std::unique_ptr<qp::MailCheck> check;
    QString tag, list, admin;
};

} // namespace qptest
