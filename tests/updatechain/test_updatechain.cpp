// The whole update, as the administrator meets it: Quillpost starts, the
// update service offers a patch, "Yes" is pressed, Quillpost ends and starts
// FHUpdater, which queries the service, downloads the archive, checks it
// against its signature and the digest, puts the new Quillpost in place and
// starts it; the new Quillpost finds itself current and starts normally.
// Every program is a real process in one temporary program directory; the
// update service and the download site are a local https server in this
// process, whose throw-away authority the programs trust through
// QUILLPOST_CA_FILE. When the archive does not match its digest or its
// signature, the chain stops at FHUpdater's message and nothing is replaced
// or started.
#include "updater/httpserver.h"
#include "updater/vendorkey.h"

#include "common/textutil.h"
#include "common/xmlstore.h"
#include "finisher/zipbuilder.h"
#include "store/settings.h"
#include "support/qtapp.h"
#include "support/qtprint.h"
#include "support/testdir.h"
#include "updater/updatermessages.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>
#include <functional>

namespace
{

QP_TEST_APPLICATION(QCoreApplication);

const QString RealProgram = QStringLiteral(QP_BIN_DIR "/Quillpost");
const QString AcceptingProgram = QStringLiteral(QP_BIN_DIR "/quillpost_acceptoffer");

QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Waits while this process keeps answering as the web server.
bool waitUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

// The processes whose program file is this one.
QList<qint64> processesRunning(const QString &program)
{
    QList<qint64> pids;
    const QString wanted = QFileInfo(program).canonicalFilePath();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (number && QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() == wanted)
            pids << pid;
    }
    return pids;
}

class UpdateChain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_version = qp::fileVersionText(AcceptingProgram);
        ASSERT_FALSE(m_version.isEmpty());
        ASSERT_EQ(qp::fileVersionText(RealProgram), m_version);
        m_newProgram = readAll(RealProgram);
        ASSERT_FALSE(m_newProgram.isEmpty());

        ASSERT_NE(m_server.port(), 0) << qptest::HttpServer::certificateError().toStdString();
        install(AcceptingProgram, QStringLiteral("Quillpost"));
        install(QStringLiteral(QP_BIN_DIR "/FHUpdater"), QStringLiteral("FHUpdater"));
        install(QStringLiteral(QP_BIN_DIR "/FHpud"), QStringLiteral("FHpud"));
        m_oldProgram = m_dir.readFile(QStringLiteral("Quillpost"));

        ASSERT_TRUE(qp::XmlStore::write(
            m_dir.file(QStringLiteral("QPServices.cfg")), QStringLiteral("Services"),
            {{QStringLiteral("UpdateService.Text"), m_server.base()},
             {QStringLiteral("ErrorService.Text"), m_server.base()},
             {QStringLiteral("VendorSite.Text"), QStringLiteral("https://www.quillpost.example")},
             {QStringLiteral("VendorPublicKey.Text"), QStringLiteral("vendor.pem")}}));
        m_dir.writeFile(QStringLiteral("vendor.pem"), m_key.publicPem());
        qp::Settings s(m_dir.path());
        s.setText(QStringLiteral("blognameedit.Text"), QStringLiteral("Chain List"));
        s.setText(QStringLiteral("blogauthoredit.Text"), QStringLiteral("Ann"));
        s.setText(QStringLiteral("POP3hostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setText(QStringLiteral("smtphostedit.Text"), QStringLiteral("127.0.0.1"));
        s.setChecked(QStringLiteral("automatedmailcheck.Checked"), false);
        s.setChecked(QStringLiteral("runonstartup.Checked"), false);
        s.setChecked(QStringLiteral("configcompleted.Checked"), true);
        ASSERT_TRUE(s.save());

        // One record serves both readers: Quillpost (fields 2, 3, 7, 9, 10) and
        // FHUpdater (fields 6, 7, 9). The running copy differs from field 10.
        const QByteArray digest = QCryptographicHash::hash(m_newProgram, QCryptographicHash::Md5).toHex();
        const QByteArray v = m_version.toLatin1();
        const QByteArray program = "Quillpost DADU|" + v + "|" + v + "|" + m_server.base().toLatin1() +
                                   "/full/QuillpostSetup|notes|" + qp::updatertext::OwnVersion.toLatin1() +
                                   "|Yes|n|Yes|" + digest;
        const QByteArray files = "7|Quillpost DADU|Quillpost|" + v + "|" + m_server.base().toLatin1() +
                                 "/Quillpost.zip|size|date|" + digest + "|No";
        m_server.route("/cgi-bin/db.cgi", [program, files](const qptest::HttpServer::Request &r) {
            qptest::HttpServer::Response response;
            response.body = "OK\r\nDBVer 1\r\n" + (r.target.contains("db=Files") ? files : program) + "\r\n";
            return response;
        });
    }

    void TearDown() override
    {
        // Nothing started from the test's directory outlives the test.
        for (const char *name : {"Quillpost", "FHUpdater", "FHpud"})
            for (qint64 pid : processesRunning(m_dir.file(QString::fromLatin1(name))))
                ::kill(pid_t(pid), SIGKILL);
    }

    void install(const QString &from, const QString &name)
    {
        ASSERT_TRUE(QFile::copy(from, m_dir.file(name)));
        QFile::setPermissions(m_dir.file(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    // The archive and its detached signature, by the vendor's key or another.
    void serveArchive(const QByteArray &programBytes, const qptest::VendorKey *signer = nullptr)
    {
        const QString zip = m_scratch.filePath(QStringLiteral("Quillpost.zip"));
        ASSERT_TRUE(qptest::writeZip(zip, {{"Quillpost", programBytes, 0755}}));
        const QByteArray archive = readAll(zip);
        m_server.route("/Quillpost.zip", qptest::HttpServer::Response{200, "OK", archive, {}});
        m_server.route("/Quillpost.zip.sig",
                       qptest::HttpServer::Response{200, "OK", (signer ? *signer : m_key).sign(archive), {}});
    }

    // Starts Quillpost offscreen the way the desktop would, with every program
    // it starts writing to one trace file.
    void startQuillpost(QProcess &p)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_scratch.filePath(QStringLiteral("xdg")));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.path());
        p.setStandardOutputFile(QProcess::nullDevice());
        p.setStandardErrorFile(trace());
        p.start(m_dir.file(QStringLiteral("Quillpost")), {});
        ASSERT_TRUE(p.waitForStarted());
    }

    QString trace() const { return m_scratch.filePath(QStringLiteral("trace.txt")); }
    QString traceText() const { return QString::fromLocal8Bit(readAll(trace())); }
    QByteArray log() const { return m_dir.readFile(QStringLiteral("qpl.log")); }
    QStringList requests() const
    {
        QStringList lines;
        for (const qptest::HttpServer::Request &r : m_server.requests()) {
            QString line = QString::fromLatin1(r.method + ' ' + r.path());
            if (r.target.contains("db=Files"))
                line += QStringLiteral(" Files");
            else if (r.target.contains("db=programs"))
                line += QStringLiteral(" programs");
            lines << line;
        }
        return lines;
    }
    bool updaterDone() const
    {
        return traceText().contains(QStringLiteral("FHUpdater status: Patch Successfully Completed.")) ||
               traceText().contains(QStringLiteral("FHUpdater error:"));
    }

    qptest::TestDir m_dir{true};
    QTemporaryDir m_scratch;
    qptest::HttpServer m_server;
    qptest::VendorKey m_key;
    QString m_version;
    QByteArray m_newProgram;
    QByteArray m_oldProgram;
};

TEST_F(UpdateChain, AcceptedPatchIsDownloadedCheckedAppliedAndQuillpostRestarted)
{
    serveArchive(m_newProgram);
    QProcess first;
    startQuillpost(first);

    // The outdated copy offers the patch, is told "Yes", starts FHUpdater and ends.
    ASSERT_TRUE(waitUntil([&] { return first.state() == QProcess::NotRunning; }, 60000))
        << traceText().toStdString();
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
    EXPECT_TRUE(
        traceText().contains(QStringLiteral("Offer shown: There is a new patch for Quillpost available.")))
        << traceText().toStdString();

    // The new copy is started by FHUpdater and comes up.
    ASSERT_TRUE(waitUntil([&] { return log().contains("QP: Quillpost Started."); }, 120000))
        << traceText().toStdString();
    EXPECT_TRUE(traceText().contains(QStringLiteral("FHUpdater status: Patch Successfully Completed.")))
        << traceText().toStdString();
    EXPECT_EQ(m_dir.readFile(QStringLiteral("Quillpost")), m_newProgram);
    EXPECT_TRUE(QFileInfo(m_dir.file(QStringLiteral("Quillpost"))).isExecutable());
    EXPECT_EQ(requests(), (QStringList{
                              "GET /cgi-bin/db.cgi programs", // Quillpost's check: the offer
                              "GET /cgi-bin/db.cgi programs", // FHUpdater
                              "GET /cgi-bin/db.cgi Files", "HEAD /Quillpost.zip", "GET /Quillpost.zip",
                              "GET /Quillpost.zip.sig",
                              "GET /cgi-bin/db.cgi programs", // the new Quillpost: current, no offer
                          }));
    EXPECT_EQ(traceText().count(QStringLiteral("Offer shown:")), 1);
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty());

    // It is the program running from the directory, and it ends as usual.
    const QList<qint64> running = processesRunning(m_dir.file(QStringLiteral("Quillpost")));
    ASSERT_EQ(running.size(), 1);
    ::kill(pid_t(running[0]), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return log().contains("QP: Quillpost Shut Down."); }, 30000))
        << traceText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return processesRunning(m_dir.file(QStringLiteral("Quillpost"))).isEmpty(); },
                          30000));
}

// A tampered program signed by the vendor's key fails the digest; the right
// program signed by another key fails the signature.
struct RefusedArchive {
    const char *name;
    bool tamper;
    bool foreignSignature;
};

class UpdateChainRefused : public UpdateChain, public ::testing::WithParamInterface<RefusedArchive>
{
};

TEST_P(UpdateChainRefused, ReplacesAndStartsNothing)
{
    const RefusedArchive c = GetParam();
    QByteArray bytes = m_newProgram;
    if (c.tamper)
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
    const qptest::VendorKey other;
    serveArchive(bytes, c.foreignSignature ? &other : nullptr);
    QProcess first;
    startQuillpost(first);

    ASSERT_TRUE(waitUntil([&] { return first.state() == QProcess::NotRunning; }, 60000))
        << traceText().toStdString();
    EXPECT_EQ(first.exitCode(), 0);
    ASSERT_TRUE(waitUntil([&] { return updaterDone(); }, 120000)) << traceText().toStdString();
    EXPECT_TRUE(waitUntil([&] { return processesRunning(m_dir.file(QStringLiteral("FHUpdater"))).isEmpty(); },
                          30000));

    EXPECT_TRUE(traceText().contains(QStringLiteral("FHUpdater error:"))) << traceText().toStdString();
    EXPECT_TRUE(traceText().contains(
        c.foreignSignature ? QStringLiteral("Quillpost.zip does not carry a valid vendor signature.")
                           : QStringLiteral("Quillpost failed its integrity check.")))
        << traceText().toStdString();
    EXPECT_FALSE(traceText().contains(QStringLiteral("Patch Successfully Completed.")))
        << traceText().toStdString();
    EXPECT_EQ(m_dir.readFile(QStringLiteral("Quillpost")), m_oldProgram);
    EXPECT_TRUE(processesRunning(m_dir.file(QStringLiteral("Quillpost"))).isEmpty());
    EXPECT_FALSE(log().contains("QP: Quillpost Started."));
    EXPECT_TRUE(QDir(m_dir.path()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Archives, UpdateChainRefused,
                         ::testing::Values(RefusedArchive{"NotMatchingItsDigest", true, false},
                                           RefusedArchive{"SignedByAnotherKey", false, true}),
                         [](const ::testing::TestParamInfo<RefusedArchive> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
