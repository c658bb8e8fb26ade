// The program against the real Postfix and Dovecot without their authority
// (QUILLPOST_CA_FILE unset), as a server with a self-signed or privately
// issued certificate looks to a user: /CONFIGURE's connection test shows the
// certificate and its fingerprint; with the fingerprints trusted /CHECKNOW
// downloads and answers a Subscribe; a trusted fingerprint the server's
// certificate does not match fails the check or the send with both
// fingerprints in the log line, and the request is answered once the right
// one is trusted again. /CONFIGURE in a terminal asks
// "Trust this certificate? [y/N]" and keeps the fingerprint only on "y".
#include "engine/certificatetrust.h"
#include "store/extrasettings.h"
#include "store/settings.h"
#include "support/mailstack.h"
#include "support/testdir.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUuid>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{

const QString otherFingerprint = QStringLiteral(
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF");

class TrustedCertificate : public ::testing::Test
{
protected:
    struct Result {
        int exitCode = -1;
        QString out, err;
    };

    void SetUp() override
    {
        program = dir.file(QStringLiteral("Quillpost"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/Quillpost"), program));
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // No display, and no extra authority: the stack's certificate cannot be
    // verified.
    static QProcessEnvironment untrustingEnvironment()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "QUILLPOST_CA_FILE"})
            env.remove(QString::fromLatin1(name));
        return env;
    }

    Result run(const QStringList &args, const QByteArray &input = QByteArray())
    {
        QProcess p;
        p.setProcessEnvironment(untrustingEnvironment());
        p.start(program, args);
        if (!p.waitForStarted(10000))
            return {};
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(120000);
        return Result{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                      QString::fromLocal8Bit(p.readAllStandardOutput()),
                      QString::fromLocal8Bit(p.readAllStandardError())};
    }

    // A complete configuration against the stack's plain ports (upgraded
    // with STLS and STARTTLS), as /CONFIGURE lines.
    QByteArray stackLines()
    {
        const auto &stack = qptest::MailStack::get();
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
        list = stack.address(QStringLiteral("trust-list-") + tag);
        member = stack.address(QStringLiteral("trust-member-") + tag);
        const QStringList lines = {
            QStringLiteral("blognameedit.Text=Trust List"),
            QStringLiteral("blogauthoredit.Text=Ann"),
            QStringLiteral("POP3hostedit.Text=") + stack.host,
            QStringLiteral("pop3portedit.Text=%1").arg(stack.pop3Port),
            QStringLiteral("pop3usernameedit.Text=") + list,
            QStringLiteral("pop3passwordedit.Text=") + stack.password,
            QStringLiteral("smtphostedit.Text=") + stack.host,
            QStringLiteral("smtpportedit.Text=%1").arg(stack.smtpPort),
            QStringLiteral("smtpauthenticationbox.Text=login"),
            QStringLiteral("smtpusernameedit.Text=") + list,
            QStringLiteral("smtppasswordedit.Text=") + stack.password,
            QStringLiteral("smtpfromaddress.Text=") + list,
            QStringLiteral("runonstartup.Checked=False"),
        };
        return lines.join(u'\n').toUtf8() + '\n';
    }

    static QString stackFingerprint()
    {
        return qp::certificateFingerprint(
            QSslCertificate::fromPath(qptest::MailStack::get().dir + QStringLiteral("/tls/server.pem"))
                .value(0));
    }

    static QByteArray trustLines(const QString &pop3, const QString &smtp)
    {
        return QStringLiteral("pop3trustedcertificate=%1\nsmtptrustedcertificate=%2\n")
            .arg(pop3, smtp)
            .toUtf8();
    }

    void sendSubscribe()
    {
        const auto &stack = qptest::MailStack::get();
        const QByteArray raw = "From: " + member.toUtf8() + "\r\nTo: " + list.toUtf8() +
                               "\r\nSubject: Subscribe\r\nMessage-ID: <trust-" +
                               QUuid::createUuid().toByteArray(QUuid::Id128) +
                               "@test.example>\r\n\r\nhello\r\n";
        QString error;
        ASSERT_TRUE(stack.deliver(list, raw, member, &error)) << error.toStdString();
        ASSERT_EQ(stack.waitForMessages(list, 1).size(), 1);
    }

    qptest::TestDir dir{true};
    QString program, list, member;
};

} // namespace

// Untrusted: the test shows the certificate and the line that trusts it, and
// a check takes nothing from the server. Trusted: the check answers.
TEST_F(TrustedCertificate, ConfigureShowsTheCertificateAndOnceTrustedCheckAndSendWork)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    const QString fingerprint = stackFingerprint();
    ASSERT_FALSE(fingerprint.isEmpty());

    const Result configured = run({QStringLiteral("/CONFIGURE")}, stackLines());
    EXPECT_EQ(configured.exitCode, 1) << configured.out.toStdString() << configured.err.toStdString();
    for (const QString &shown :
         {QStringLiteral("  FAILED  POP3: "), QStringLiteral("  FAILED  SMTP: "),
          QStringLiteral("The server's certificate is not trusted: "),
          QStringLiteral("          Subject: CN=localhost\n"),
          QStringLiteral("          Issuer: CN=Quillpost test CA\n"),
          QStringLiteral("          SHA-256: ") + fingerprint + u'\n',
          QStringLiteral("          Valid: from "), QStringLiteral("          Errors: "),
          QStringLiteral("To trust it, give the line pop3trustedcertificate=") + fingerprint + u'\n',
          QStringLiteral("To trust it, give the line smtptrustedcertificate=") + fingerprint + u'\n'})
        EXPECT_TRUE(configured.out.contains(shown)) << shown.toStdString() << "\n"
                                                    << configured.out.toStdString();

    sendSubscribe();
    const Result refused = run({QStringLiteral("/CHECKNOW")});
    EXPECT_EQ(refused.exitCode, 1) << refused.err.toStdString();
    EXPECT_TRUE(
        refused.err.contains(QStringLiteral("ERROR: The TLS upgrade failed: The server's certificate is "
                                            "not trusted: ")))
        << refused.err.toStdString();
    EXPECT_EQ(stack.messages(list).size(), 1) << "the request left the server";

    const Result trusted =
        run({QStringLiteral("/CONFIGURE")}, trustLines(fingerprint, fingerprint.toLower()));
    EXPECT_EQ(trusted.exitCode, 0) << trusted.out.toStdString() << trusted.err.toStdString();
    EXPECT_EQ(trusted.out.count(QStringLiteral("(its certificate trusted by its SHA-256 fingerprint)")), 2)
        << trusted.out.toStdString();
    qp::Settings saved(dir.path(), nullptr);
    ASSERT_TRUE(saved.load());
    EXPECT_EQ(saved.extra().text(qp::ExtraSettings::Pop3TrustedCertificate), fingerprint);
    EXPECT_EQ(saved.extra().text(qp::ExtraSettings::SmtpTrustedCertificate), fingerprint)
        << "kept in one form";

    const Result checked = run({QStringLiteral("/CHECKNOW")});
    EXPECT_EQ(checked.exitCode, 0) << checked.err.toStdString();
    EXPECT_TRUE(checked.err.contains(QStringLiteral("SMTP: Message Sent"))) << checked.err.toStdString();
    EXPECT_EQ(stack.waitForMessages(member, 1).size(), 1);
}

// A trusted fingerprint the server's certificate does not match: the POP3
// side leaves the request on the server, the SMTP side keeps it pending; the
// log line names both fingerprints. With the right one trusted again the
// request is answered: nothing was lost.
TEST_F(TrustedCertificate, AnotherCertificateFailsWithBothFingerprintsAndLosesNothing)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    const QString fingerprint = stackFingerprint();
    struct Case {
        const char *name;
        bool pop3Differs; // otherwise the SMTP trust differs
        const char *source;
    };
    for (const Case &c : {Case{"POP3", true, "POP: "}, Case{"SMTP", false, "SMTP: "}}) {
        SCOPED_TRACE(c.name);
        const QByteArray lines = stackLines() + trustLines(c.pop3Differs ? otherFingerprint : fingerprint,
                                                           c.pop3Differs ? fingerprint : otherFingerprint);
        const Result configured = run({QStringLiteral("/CONFIGURE")}, lines);
        EXPECT_EQ(configured.exitCode, 1) << configured.out.toStdString();
        EXPECT_TRUE(
            configured.out.contains(QStringLiteral("          Trusted until now: ") + otherFingerprint))
            << configured.out.toStdString();

        sendSubscribe();
        const Result failed = run({QStringLiteral("/CHECKNOW")});
        EXPECT_EQ(failed.exitCode, 1) << failed.err.toStdString();
        const QString named =
            QStringLiteral("The server's certificate is not the trusted one: trusted SHA-256 ") +
            otherFingerprint + QStringLiteral(", the server shows SHA-256 ") + fingerprint;
        EXPECT_TRUE(failed.err.contains(QString::fromLatin1(c.source) + QStringLiteral("ERROR: ")))
            << failed.err.toStdString();
        EXPECT_TRUE(failed.err.contains(named)) << failed.err.toStdString();
        EXPECT_TRUE(dir.readFile(QStringLiteral("qpl.log")).contains(named.toLocal8Bit()));
        EXPECT_EQ(stack.messages(member).size(), 0);
        if (c.pop3Differs) {
            EXPECT_EQ(stack.messages(list).size(), 1) << "the request left the server";
        }

        const Result trusted = run({QStringLiteral("/CONFIGURE")}, trustLines(fingerprint, fingerprint));
        EXPECT_EQ(trusted.exitCode, 0) << trusted.out.toStdString();
        const Result answered = run({QStringLiteral("/CHECKNOW")});
        EXPECT_EQ(answered.exitCode, 0) << answered.err.toStdString();
        EXPECT_EQ(stack.waitForMessages(member, 1).size(), 1) << answered.err.toStdString();
    }
}

// /CONFIGURE in a terminal: after the failed test of each server the
// certificate and "Trust this certificate? [y/N]"; "y" tests again and keeps
// the fingerprint, "n" and Enter keep nothing.
TEST_F(TrustedCertificate, ConfigureInATerminalAsksWhetherToTrust)
{
    QP_REQUIRE_MAILSTACK();
    const QString fingerprint = stackFingerprint();
    struct Case {
        const char *name;
        QByteArray answer; // to both questions
        bool trusted;
    };
    for (const Case &c : {Case{"yes", "y", true}, Case{"no", "n", false}, Case{"Enter", "", false}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(dir.file(QStringLiteral("QP.CFG")));
        QFile::remove(dir.file(QString::fromLatin1(qp::ExtraSettings::FileName)));
        // Everything but the trust from lines first; the terminal then keeps it all.
        ASSERT_EQ(run({QStringLiteral("/CONFIGURE")}, stackLines()).exitCode, 1);

        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        const QString terminal = QString::fromLocal8Bit(::ptsname(master));
        QProcess p;
        p.setProcessEnvironment(untrustingEnvironment());
        p.setStandardInputFile(terminal);
        p.setStandardOutputFile(terminal);
        p.start(program, {QStringLiteral("/CONFIGURE")});
        ASSERT_TRUE(p.waitForStarted());
        QByteArray screen, pending;
        int questions = 0, prompts = 0;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 90000 && p.state() != QProcess::NotRunning && prompts < 200) {
            pollfd pfd{master, POLLIN, 0};
            if (::poll(&pfd, 1, 200) > 0 && (pfd.revents & POLLIN)) {
                char buffer[4096];
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                screen.append(buffer, n);
                pending.append(buffer, n);
            }
            QByteArray answer;
            if (pending.endsWith("Trust this certificate? [y/N] ")) {
                answer = c.answer;
                ++questions;
            } else if (pending.endsWith("Save anyway? (y/n) [n]: ")) {
                answer = "y";
            } else if (!pending.endsWith(": ")) {
                p.waitForFinished(0);
                continue;
            }
            answer += '\r';
            [[maybe_unused]] const ssize_t w = ::write(master, answer.constData(), size_t(answer.size()));
            pending.clear();
            ++prompts;
            p.waitForFinished(0);
        }
        p.waitForFinished(10000);
        ::close(master);
        screen.replace('\r', "");
        EXPECT_EQ(p.exitCode(), 0) << screen.toStdString();
        EXPECT_EQ(questions, 2) << screen.toStdString();
        EXPECT_TRUE(screen.contains("          SHA-256: " + fingerprint.toLatin1() + "\n"))
            << screen.toStdString();
        EXPECT_EQ(screen.count("(its certificate trusted by its SHA-256 fingerprint)"), c.trusted ? 2 : 0)
            << screen.toStdString();
        EXPECT_EQ(screen.contains("Save anyway?"), !c.trusted) << screen.toStdString();
        // Never typed in as a question of its own.
        EXPECT_FALSE(screen.contains("Trusted certificate (SHA-256)")) << screen.toStdString();
        qp::Settings saved(dir.path(), nullptr);
        ASSERT_TRUE(saved.load());
        EXPECT_EQ(saved.extra().text(qp::ExtraSettings::Pop3TrustedCertificate),
                  c.trusted ? fingerprint : QString());
        EXPECT_EQ(saved.extra().text(qp::ExtraSettings::SmtpTrustedCertificate),
                  c.trusted ? fingerprint : QString());
    }
}
