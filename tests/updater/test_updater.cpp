// FHUpdater: the checks of its main routine, the two queries, the download
// and run lists, the in-use test, the download with its redirection refusal,
// https only (for the service and every download), the signature check of
// every download (patch archives, the updater's own, a full version),
// extraction with the digest check and the hand-over to FHpud. Most cases
// drive UpdaterCore in this process against a local https stand-in of the
// update service, with a starter that only records what would be started;
// two cases run the built programs as real processes.
#include "updater/httpserver.h"
#include "updater/vendorkey.h"

#include "common/xmlstore.h"
#include "finisher/zipbuilder.h"
#include "support/qtprint.h"
#include "support/testdir.h"
#include "updater/programstarter.h"
#include "updater/updatercore.h"
#include "updater/updatermessages.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

namespace text = qp::updatertext;

// Goes into QPServices.cfg as the vendor's site and is expected back in the error texts that tell
// the user where to download.
const QString Site = QStringLiteral("https://www.quillpost.example");
// Version, product and main program: the three arguments of patch mode. A fourth one, a download
// address, selects full-version mode.
const QStringList PatchArguments = {QStringLiteral("2.1.9.0"), QStringLiteral("Quillpost DADU"),
                                    QStringLiteral("Quillpost")};
// What the installed Quillpost holds at the start. A file record carrying the MD5 of these bytes
// marks the program as current, so it is not downloaded.
const QByteArray MainProgram = "#!/bin/sh\necho main program\n";

QByteArray md5(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex();
}

// writeZip() writes to a file, so the archive takes a detour through a temporary directory that is
// gone again when the bytes are returned.
QByteArray zipBytes(const QList<qptest::ZipEntry> &entries)
{
    QTemporaryDir tmp;
    const QString file = tmp.filePath(QStringLiteral("a.zip"));
    EXPECT_TRUE(qptest::writeZip(file, entries));
    QFile f(file);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Parameters are named by their place in the record, counted from 1. Field 6 is the updater
// version on offer, "No" in field 7 ends with "no longer supported" and "No" in field 9 with
// "cannot be patched". The defaults pass all three checks, so a test changes just the field it is
// about.
QByteArray programRecord(const QByteArray &field6 = "1.0", const QByteArray &field7 = "Yes",
                         const QByteArray &field9 = "Yes")
{
    return "Quillpost DADU|2.1.9.0|2.1.9.1|http://x/full|notes|" + field6 + "|" + field7 + "|n|" + field9 +
           "|d";
}

// The digest is that of the file inside the archive, not of the archive at the url. With run set,
// the last field is "Yes" and the file joins the list of programs run after the patch.
QByteArray fileRecord(const QByteArray &name, const QByteArray &url, const QByteArray &digest,
                      bool run = false)
{
    return "7|Quillpost DADU|" + name + "|2.1.9.1|" + url + "|size|date|" + digest + "|" +
           (run ? "Yes" : "No");
}

// Status line, format line, then one record per line. answer({}) is still a valid answer: as the
// reply to the files query it means that there is nothing to patch, and the run succeeds.
QByteArray answer(const QList<QByteArray> &records)
{
    QByteArray body = "OK\r\nDBVer 1\r\n";
    for (const QByteArray &r : records)
        body += r + "\r\n";
    return body;
}

// Records what the updater would start instead of starting it.
class RecordingStarter : public qp::ProgramStarter
{
public:
    // Keeps the bare file name followed by the arguments, as in "FHpud FHUpdater.zip Quillpost",
    // so expectations do not depend on the temporary directory. Returning true lets the updater go
    // on as if the program had started.
    bool startDetached(const QString &program, const QStringList &arguments, const QString &dir) override
    {
        detached << (QStringList{QFileInfo(program).fileName()} + arguments).join(u' ');
        dirs << dir;
        return true;
    }
    // Programs that the updater waits for have a list of their own, while dirs is shared by both
    // methods and grows in the order of the calls.
    bool runAndWait(const QString &program, const QString &dir) override
    {
        waited << QFileInfo(program).fileName();
        dirs << dir;
        return true;
    }
    QStringList detached;
    QStringList waited;
    QStringList dirs;
};

// Every test gets a fresh program directory, server and vendor key. A test sets up the answers
// with serve() and the downloads with serveFile() or serveUnsigned(), calls run(), then compares
// the messages, the requests, the recorded starts and the files in the directory.
class Updater : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Checked first because the address written into QPServices.cfg below contains this port.
        ASSERT_NE(m_server.port(), 0) << qptest::HttpServer::certificateError().toStdString();
        writeServices(m_server.base());
        writeProgram(QStringLiteral("Quillpost"), MainProgram);
        // Plain bytes are enough for the updater and the finisher here, since the recording
        // starter never runs them. UpdaterProcess replaces both with the built programs.
        m_dir.writeFile(QStringLiteral("FHUpdater"), "updater 1.0");
        m_dir.writeFile(QStringLiteral("FHpud"), "finisher");
        // The public half of the key that serveFile() signs with, under the name that
        // writeServices() enters as VendorPublicKey.Text.
        m_dir.writeFile(QStringLiteral("vendor.pem"), m_key.publicPem());
    }

    // Can be called again before a further run() to point it at another service, since each run
    // makes its own UpdaterCore.
    void writeServices(const QString &service)
    {
        const qp::Result<> written =
            qp::XmlStore::write(m_dir.file(QStringLiteral("QPServices.cfg")), QStringLiteral("Services"),
                                {{QStringLiteral("UpdateService.Text"), service},
                                 {QStringLiteral("VendorSite.Text"), Site},
                                 {QStringLiteral("VendorPublicKey.Text"), QStringLiteral("vendor.pem")}});
        // A failed ASSERT leaves only this helper, not the calling test, and it needs a function
        // that returns void.
        ASSERT_TRUE(written) << written.error().toStdString();
    }
    void writeProgram(const QString &name, const QByteArray &content)
    {
        m_dir.writeFile(name, content);
        QFile::setPermissions(m_dir.file(name), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // The two answers of the update service.
    void serve(const QByteArray &programAnswer, const QByteArray &filesAnswer)
    {
        // Both queries go to the same path and routes ignore the query string, so the handler
        // itself tells them apart by db=Files. The answers are captured by value because the
        // handler outlives this call.
        m_server.route("/cgi-bin/db.cgi", [programAnswer, filesAnswer](const qptest::HttpServer::Request &r) {
            qptest::HttpServer::Response response;
            response.body = r.target.contains("db=Files") ? filesAnswer : programAnswer;
            return response;
        });
    }
    // A download with its detached signature beside it ("<path>.sig").
    void serveFile(const QByteArray &path, const QByteArray &body)
    {
        serveUnsigned(path, body);
        m_server.route(path + ".sig", qptest::HttpServer::Response{200, "OK", m_key.sign(body), {}});
    }
    // Without a route for "<path>.sig" the request for the signature gets a 404. Tests of bad
    // signatures add that route themselves.
    void serveUnsigned(const QByteArray &path, const QByteArray &body)
    {
        m_server.route(path, qptest::HttpServer::Response{200, "OK", body, {}});
    }
    // The port is known only at run time, so the addresses in file records have to be put together
    // here.
    QByteArray url(const QByteArray &path) const { return m_server.base().toLatin1() + path; }

    // Runs a new UpdaterCore to its end and returns true when it did not fail. Messages are
    // appended to m_statuses and m_errors, so a test that runs more than once has to clear
    // m_errors in between.
    bool run(const QStringList &arguments = PatchArguments)
    {
        qp::UpdaterCore::Options options;
        options.programDir = m_dir.path();
        options.pauseMs = 0;
        qp::UpdaterCore core(options, arguments, &m_starter);
        // The probe answers from a flag, which keeps the tests independent of the machine's real
        // network.
        core.setConnectionProbe([this]() { return m_connectionUp; });
        // The connections end with core, which is local to this call, so the lambdas never outlive
        // the run they record.
        QObject::connect(&core, &qp::UpdaterCore::statusChanged,
                         [this](const QString &s) { m_statuses << s; });
        QObject::connect(&core, &qp::UpdaterCore::errorShown, [this](const QString &s) { m_errors << s; });
        core.run();
        // Has to be fetched now, because core is destroyed on return.
        m_selfArchive = core.selfArchive();
        return !core.failed();
    }

    // Everything asked of the server except the two queries, in the order of arrival. Requests for
    // signatures are included, so a comparison with this list also pins when each signature is
    // fetched.
    QStringList downloadsRequested() const
    {
        QStringList lines;
        for (const QByteArray &l : m_server.requestLines())
            if (!l.contains("/cgi-bin/db.cgi"))
                lines << QString::fromLatin1(l);
        return lines;
    }
    // Looks for dot files, which the updater must not leave in the program directory whether it
    // succeeds or fails. QDir::Hidden is needed because entryList() otherwise leaves them out.
    QStringList leftovers() const
    {
        return QDir(m_dir.path()).entryList({QStringLiteral(".*")}, QDir::Files | QDir::Hidden);
    }

    qptest::TestDir m_dir;
    qptest::HttpServer m_server;
    qptest::VendorKey m_key;
    RecordingStarter m_starter;
    // Answer of the connection probe; false makes the updater see no Internet connection.
    bool m_connectionUp = true;
    QStringList m_statuses;
    QStringList m_errors;
    QString m_selfArchive;
};

// --- the checks before any query -------------------------------------------

struct StartCase {
    // Becomes the last part of the test's name, so it must be unique within its table and made of
    // letters, digits or underscores.
    const char *name;
    QStringList arguments;
    bool connectionUp;
    QString error;
};

class UpdaterStart : public Updater, public ::testing::WithParamInterface<StartCase>
{
};

TEST_P(UpdaterStart, RefusesWithTheMessageAndRestartsNothing)
{
    const StartCase c = GetParam();
    m_connectionUp = c.connectionUp;
    // The service would answer properly, so a refusal can come only from the checks at the start.
    // The empty request list below shows that they finish before the first query.
    serve(answer({programRecord()}), answer({}));

    EXPECT_FALSE(run(c.arguments));

    // Comparing the whole list also proves that exactly one message was shown.
    EXPECT_EQ(m_errors, QStringList{c.error});
    EXPECT_TRUE(m_starter.detached.isEmpty());
    EXPECT_TRUE(m_server.requests().isEmpty());
}

// Three or four arguments are accepted, hence the cases with none, two and five. An empty version
// or product counts as a wrong call as well. A main program that is missing or given with a path
// is refused with its name exactly as it was passed.
INSTANTIATE_TEST_SUITE_P(
    Checks, UpdaterStart,
    ::testing::Values(
        StartCase{"NoArguments", {}, true, text::NotCalledByHost},
        StartCase{"TwoArguments", {"2.1.9.0", "Quillpost DADU"}, true, text::NotCalledByHost},
        StartCase{"FiveArguments",
                  {"2.1.9.0", "Quillpost DADU", "Quillpost", "http://x/y", "z"},
                  true,
                  text::NotCalledByHost},
        StartCase{"MainProgramMissing",
                  {"2.1.9.0", "Quillpost DADU", "Absent"},
                  true,
                  "Error: Absent is not in the same directory as this patcher.\r\nPatcher terminating."},
        StartCase{
            "MainProgramElsewhere",
            {"2.1.9.0", "Quillpost DADU", "../Quillpost"},
            true,
            "Error: ../Quillpost is not in the same directory as this patcher.\r\nPatcher terminating."},
        StartCase{"EmptyVersion", {"", "Quillpost DADU", "Quillpost"}, true, text::NotCalledByHost},
        StartCase{"EmptyProduct", {"2.1.9.0", "", "Quillpost"}, true, text::NotCalledByHost},
        StartCase{"NoConnection", PatchArguments, false,
                  "Error: Internet connection unavailable!\r\nPatcher terminating."}),
    [](const ::testing::TestParamInfo<StartCase> &info) { return std::string(info.param.name); });

// --- the answers of the update service -------------------------------------

struct AnswerCase {
    const char *name;
    QByteArray programAnswer;
    QByteArray filesAnswer;
    QString error;
};

class UpdaterAnswers : public Updater, public ::testing::WithParamInterface<AnswerCase>
{
};

// Whatever is wrong with an answer, the run has to end with one message before anything is
// downloaded or started, which the empty lists at the end check.
TEST_P(UpdaterAnswers, EndWithTheMessage)
{
    const AnswerCase c = GetParam();
    serve(c.programAnswer, c.filesAnswer);

    EXPECT_FALSE(run());

    EXPECT_EQ(m_errors, QStringList{c.error});
    EXPECT_TRUE(m_starter.detached.isEmpty());
    EXPECT_TRUE(m_starter.waited.isEmpty());
    EXPECT_TRUE(downloadsRequested().isEmpty());
}

// Expected for an answer that cannot be used: a status other than OK, no record, or no format
// line. It is built from Site and so must stay below it, since objects in one source file are
// initialized in the order of their definition.
const QString NotLocated = "Error: There was an error locating updates for this version.\r\nPlease download "
                           "the latest version from " +
                           Site + "\r\nPatcher terminating.";
// Expected when the format line is there but names a version other than 1.
const QString Outdated = "Error: This patcher is outdated.\r\nPlease download the latest update from " +
                         Site + "\r\nPatcher terminating.";

// ProgramNotOk carries a good record behind its "ERROR", so the status line alone decides.
// FilesOnlyOneLine lacks the format line and counts as not located, not as outdated.
// FilesOtherFormat ends its lines with a bare line feed and must still be read as DBVer 3.
// FileNameWithPath has to be refused for its name, before its address is tried.
INSTANTIATE_TEST_SUITE_P(
    Service, UpdaterAnswers,
    ::testing::Values(
        AnswerCase{"ProgramNotOk", "ERROR\r\nDBVer 1\r\n" + programRecord(), answer({}), NotLocated},
        AnswerCase{"ProgramWithoutRecord", "OK\r\nDBVer 1\r\n", answer({}), NotLocated},
        AnswerCase{"ProgramEmpty", "", answer({}), NotLocated},
        AnswerCase{"ProgramOtherFormat", "OK\r\nDBVer 2\r\n" + programRecord(), answer({}), Outdated},
        AnswerCase{"NoLongerSupported", answer({programRecord("1.0", "No")}), answer({}),
                   "Error: This version of Quillpost DADU is no longer supported.\r\nPlease download the "
                   "latest version from " +
                       Site + "\r\nPatcher terminating."},
        AnswerCase{"CannotBePatched", answer({programRecord("1.0", "Yes", "No")}), answer({}),
                   "Error: This version of Quillpost DADU cannot be patched.\r\nPlease download the latest "
                   "version from " +
                       Site + "\r\nPatcher terminating."},
        AnswerCase{"FilesNotOk", answer({programRecord()}), "NO\r\nDBVer 1\r\n", NotLocated},
        AnswerCase{"FilesOnlyOneLine", answer({programRecord()}), "OK\r\n", NotLocated},
        AnswerCase{"FilesOtherFormat", answer({programRecord()}), "OK\nDBVer 3\n", Outdated},
        AnswerCase{"FileNameWithPath", answer({programRecord()}),
                   answer({fileRecord("../evil", "http://127.0.0.1:1/e.zip", "0")}),
                   "Error: File \"../evil\" is not a valid file name.  Unable to patch.\r\nPlease download "
                   "the latest update from " +
                       Site + "\r\nPatcher terminating."}),
    [](const ::testing::TestParamInfo<AnswerCase> &info) { return std::string(info.param.name); });

// An HTTP error is a failed query and has its own message, different from the one for an answer
// that arrives but cannot be used.
TEST_F(Updater, AFailedQueryEndsWithTheCheckingError)
{
    m_server.route("/cgi-bin/db.cgi", qptest::HttpServer::Response{500, "Internal Server Error", "", {}});
    EXPECT_FALSE(run());
    EXPECT_EQ(
        m_errors,
        QStringList{"There was an error checking for updates for this version.\r\nPatcher Terminating."});
}

TEST_F(Updater, AnUnreachableServiceEndsWithTheCheckingError)
{
    quint16 closed = 0;
    {
        // Listens just long enough to be given a free port. At the end of the block the port is
        // closed again, so a connection to it is refused at once instead of running into a
        // timeout.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    writeServices(QStringLiteral("https://127.0.0.1:%1").arg(closed));
    EXPECT_FALSE(run());
    EXPECT_EQ(m_errors, QStringList{text::QueryFailed});
}

// The empty file list keeps the run down to its two queries, which differ only in db=programs and
// db=Files. The blank in "Quillpost DADU" has to arrive as "Quillpost+DADU".
TEST_F(Updater, SendsBlanksAsPlusInBothQueries)
{
    serve(answer({programRecord()}), answer({}));
    EXPECT_TRUE(run());
    const QList<qptest::HttpServer::Request> requests = m_server.requests();
    // Fatal, because the lines below index both requests.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(
        requests[0].method + ' ' + requests[0].target,
        "GET "
        "/cgi-bin/"
        "db.cgi?db=programs&uid=default=&Program=Quillpost+DADU&Version=2.1.9.0&view_records=View+Records");
    EXPECT_EQ(
        requests[1].method + ' ' + requests[1].target,
        "GET "
        "/cgi-bin/"
        "db.cgi?db=Files&uid=default=&Program=Quillpost+DADU&Version=2.1.9.0&view_records=View+Records");
    // HttpServer stores header names in lower case, so the lookup has to use lower case too.
    EXPECT_EQ(requests[0].headers.value("user-agent"), "FHUpdater 1.0");
}

// --- patch mode ------------------------------------------------------------

TEST_F(Updater, AllFilesCurrentRunsTheRunListAndRestartsTheMainProgram)
{
    writeProgram(QStringLiteral("setup"), "#!/bin/sh\n");
    // The offered updater version is the default "1.0", the version that is running, so FHUpdater
    // is left alone even though its digest differs: the version decides for the updater, the
    // digest for other files. setup matches its digest and is not fetched, but its "Yes" still
    // gets it run.
    serve(answer({programRecord()}),
          answer({fileRecord("Quillpost", url("/q.zip"), md5(MainProgram)),
                  fileRecord("FHUpdater", url("/u.zip"), md5("some other updater")),
                  fileRecord("setup", url("/s.zip"), md5("#!/bin/sh\n"), true)}));

    EXPECT_TRUE(run());

    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join(u'|').toStdString();
    EXPECT_TRUE(downloadsRequested().isEmpty())
        << "the current updater is not fetched although its digest differs";
    EXPECT_EQ(m_starter.waited, QStringList{"setup"});
    EXPECT_EQ(m_starter.detached, QStringList{"Quillpost"});
    // One entry for setup and one for Quillpost; both are started in the program directory.
    EXPECT_EQ(m_starter.dirs, (QStringList{m_dir.path(), m_dir.path()}));
    EXPECT_EQ(m_statuses, (QStringList{text::CheckingForUpdates, text::BeginningUpdate, text::Success}));
}

TEST_F(Updater, AMissingFileIsDownloadedAndExtracted)
{
    const QByteArray help = "help text";
    // The entry lies in a folder inside the archive, yet the file is expected directly in the
    // program directory: the record's "help.txt" is matched with the last part of "doc/help.txt".
    serveFile("/files/help.zip", zipBytes({{"doc/help.txt", help}}));
    serve(answer({programRecord()}), answer({fileRecord("Quillpost", url("/q.zip"), md5(MainProgram)),
                                             fileRecord("help.txt", url("/files/help.zip"), md5(help))}));

    EXPECT_TRUE(run());

    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join(u'|').toStdString();
    EXPECT_EQ(m_dir.readFile(QStringLiteral("help.txt")), help);
    // HEAD comes first, then the file, then its signature. Quillpost causes no request because its
    // digest matches.
    EXPECT_EQ(downloadsRequested(),
              (QStringList{"HEAD /files/help.zip", "GET /files/help.zip", "GET /files/help.zip.sig"}));
    EXPECT_TRUE(QFile::exists(m_dir.file(QStringLiteral("help.zip")))) << "the archive stays";
    EXPECT_EQ(m_statuses, (QStringList{text::CheckingForUpdates, text::BeginningUpdate, "Retrieving help.txt",
                                       "Downloading: help.zip", "Extracting help.zip", text::Success}));
    EXPECT_EQ(m_starter.detached, QStringList{"Quillpost"});
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

TEST_F(Updater, AChangedProgramIsReplacedAndStaysRunnable)
{
    const QByteArray newMain = "#!/bin/sh\necho main program 2\n";
    // The entry's mode is 0644, without execute permission, and the replaced program must be
    // executable all the same. The mode stored in the archive therefore cannot be relied on for
    // this.
    serveFile("/q.zip", zipBytes({{"Quillpost", newMain, 0644}}));
    serve(answer({programRecord()}), answer({fileRecord("Quillpost", url("/q.zip"), md5(newMain))}));

    EXPECT_TRUE(run());

    EXPECT_EQ(m_dir.readFile(QStringLiteral("Quillpost")), newMain);
    EXPECT_TRUE(QFileInfo(m_dir.file(QStringLiteral("Quillpost"))).isExecutable());
    EXPECT_EQ(m_starter.detached, QStringList{"Quillpost"});
}

// Field 6 offers 1.1 to an updater that is 1.0, so its archive is downloaded and checked but not
// put in place, because a running program does not replace itself here. FHpud gets the archive's
// name to finish the work.
TEST_F(Updater, AnOutdatedUpdaterIsHandedToTheFinisher)
{
    const QByteArray newUpdater = "updater 1.1";
    serveFile("/FHUpdater.zip", zipBytes({{"FHUpdater", newUpdater, 0755}}));
    serve(answer({programRecord("1.1")}),
          answer({fileRecord("FHUpdater", url("/FHUpdater.zip"), md5(newUpdater)),
                  fileRecord("Quillpost", url("/q.zip"), md5(MainProgram))}));

    EXPECT_TRUE(run());

    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join(u'|').toStdString();
    EXPECT_EQ(m_selfArchive, QStringLiteral("FHUpdater.zip"));
    EXPECT_EQ(m_dir.readFile(QStringLiteral("FHUpdater")), QByteArray("updater 1.0"))
        << "left for the finisher";
    // Quillpost is not started by the updater in this case. Its name is passed on as the second
    // argument, so that the finisher can restart it once the updater is replaced.
    EXPECT_EQ(m_starter.detached, QStringList{"FHpud FHUpdater.zip Quillpost"});
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

TEST_F(Updater, AnUnverifiedUpdaterArchiveIsNotHandedOver)
{
    // serveFile() signs the tampered bytes with the right key, so the signature holds and only the
    // digest in the record can reveal the change. That check has to happen before the hand-over,
    // though the updater does not install this archive itself.
    serveFile("/FHUpdater.zip", zipBytes({{"FHUpdater", "tampered updater", 0755}}));
    serve(answer({programRecord("1.1")}),
          answer({fileRecord("FHUpdater", url("/FHUpdater.zip"), md5("updater 1.1"))}));

    EXPECT_FALSE(run());

    EXPECT_EQ(m_errors, QStringList{text::integrityFailed("FHUpdater", Site)});
    EXPECT_TRUE(m_starter.detached.isEmpty());
}

TEST_F(Updater, ARedirectedDownloadIsRefusedAndNothingWritten)
{
    m_server.route("/moved.zip", qptest::HttpServer::redirectTo(url("/elsewhere.zip")));
    // The target of the redirection is a properly signed archive, so following it would get past
    // the signature check; the refusal must come from the redirection itself.
    serveFile("/elsewhere.zip", zipBytes({{"help.txt", "x"}}));
    serve(answer({programRecord()}), answer({fileRecord("help.txt", url("/moved.zip"), md5("x"))}));

    EXPECT_FALSE(run());

    EXPECT_EQ(m_errors, QStringList{"Retrieval Failed! \r\nPlease download the latest update from " + Site +
                                    "\r\nPatcher terminating."});
    // The HEAD request already reveals the redirection. Neither the file nor the new address is
    // asked for.
    EXPECT_EQ(downloadsRequested(), QStringList{"HEAD /moved.zip"});
    EXPECT_FALSE(QFile::exists(m_dir.file(QStringLiteral("moved.zip"))));
    EXPECT_FALSE(QFile::exists(m_dir.file(QStringLiteral("help.txt"))));
    EXPECT_TRUE(leftovers().isEmpty());
    EXPECT_TRUE(m_starter.detached.isEmpty());
}

TEST_F(Updater, AMissingDownloadGivesItsStatusAndReason)
{
    // Nothing is routed at /absent.zip, so the server's own 404 answers, and its status and reason
    // have to appear in the message.
    serve(answer({programRecord()}), answer({fileRecord("help.txt", url("/absent.zip"), md5("x"))}));
    EXPECT_FALSE(run());
    EXPECT_EQ(m_errors, QStringList{"Retrieval Failed!  StatusCode   = 404 ReasonPhrase = Not Found"});
}

TEST_F(Updater, AnUnreachableDownloadIsASocketError)
{
    quint16 closed = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        closed = probe.serverPort();
    }
    // The service itself is reachable and only the download's port is closed, so the failure falls
    // into the download and gives the socket message instead of the one for a failed query.
    serve(answer({programRecord()}),
          answer({fileRecord("help.txt", "https://127.0.0.1:" + QByteArray::number(closed) + "/h.zip",
                             md5("x"))}));
    EXPECT_FALSE(run());
    EXPECT_EQ(m_errors, QStringList{"Unknown Windows Socket error\r\nPatcher terminating."});
}

// A download is stored under the last part of its address, here "Quillpost", which would overwrite
// the main program. The record's own name, help.txt, is harmless, so the refusal must come from
// the name of the download.
TEST_F(Updater, ADownloadNamedLikeAWorkingFileIsRefused)
{
    serveFile("/Quillpost", "not a program");
    serve(answer({programRecord()}), answer({fileRecord("help.txt", url("/Quillpost"), md5("x"))}));
    EXPECT_FALSE(run());
    EXPECT_EQ(m_errors, QStringList{text::cannotOpenFile("refused file name \"Quillpost\"")});
    EXPECT_EQ(m_dir.readFile(QStringLiteral("Quillpost")), MainProgram);
}

// The program's data and keys are never written by an update, whatever the
// offer names: not as a download's name (checked before a byte is written),
// not as a file record (refused before anything is fetched).
TEST_F(Updater, DataFilesAndKeysAreNeverReplaced)
{
    // QP.CFG has to be refused in capitals too. In its round vendor.pem is overwritten with text
    // that is no key, and ignore.dat after it still expects the refusal of the name, so the names
    // are checked before a signature matters.
    const char *names[] = {"Quillpost.db", "Quillpost.db-wal", "QP.CFG",     "qpl.log",   "7-2026.log",
                           "qplog.zip",    "secret.key",       "vendor.pem", "ignore.dat"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        // Holds the name, so each file has contents of its own and any overwriting shows in the
        // comparisons below.
        const QByteArray live = QByteArray("live data of ") + name;
        m_dir.writeFile(QString::fromLatin1(name), live);
        m_errors.clear();
        // As the download's name.
        serveFile("/" + QByteArray(name), "replacement");
        // First half: a permitted record name with an address that ends in the protected one. The
        // download is on offer and signed, so only its name stands in the way.
        serve(answer({programRecord()}),
              answer({fileRecord("help.txt", url("/" + QByteArray(name)), md5("x"))}));
        EXPECT_FALSE(run());
        EXPECT_EQ(m_errors, QStringList{text::cannotOpenFile(
                                QStringLiteral("refused file name \"%1\"").arg(QString::fromLatin1(name)))});
        EXPECT_EQ(m_dir.readFile(QString::fromLatin1(name)), live);
        // As the file record's name.
        m_errors.clear();
        // Second half, the other way round: a protected record name with an ordinary address.
        // /h.zip has no route, so an attempt to fetch it would end with a 404 message instead of
        // the expected one.
        serve(answer({programRecord()}), answer({fileRecord(name, url("/h.zip"), md5("replacement"))}));
        EXPECT_FALSE(run());
        EXPECT_EQ(m_errors, QStringList{text::invalidFileName(QString::fromLatin1(name), Site)});
        EXPECT_EQ(m_dir.readFile(QString::fromLatin1(name)), live);
        EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
    }
}

struct TamperCase {
    const char *name;
    QList<qptest::ZipEntry> archive;
    QString error;
};

class UpdaterTampered : public Updater, public ::testing::WithParamInterface<TamperCase>
{
};

// The archive is signed correctly in each case, because serveFile() signs whatever it is given.
// What is tested are the checks behind the signature: the digest of each entry and the names in
// the archive.
TEST_P(UpdaterTampered, ArchiveIsRefusedAndNothingStarted)
{
    const TamperCase c = GetParam();
    writeProgram(QStringLiteral("setup"), "#!/bin/sh\n");
    serveFile("/q.zip", zipBytes(c.archive));
    // setup is current and marked to be run. It must not be, which shows that a failed patch also
    // skips the run list.
    serve(answer({programRecord()}),
          answer({fileRecord("Quillpost", url("/q.zip"), md5("#!/bin/sh\necho main program 2\n")),
                  fileRecord("setup", url("/s.zip"), md5("#!/bin/sh\n"), true)}));

    EXPECT_FALSE(run());

    EXPECT_EQ(m_errors, QStringList{c.error});
    EXPECT_EQ(m_dir.readFile(QStringLiteral("Quillpost")), MainProgram) << "the working file is untouched";
    EXPECT_TRUE(m_starter.waited.isEmpty());
    EXPECT_TRUE(m_starter.detached.isEmpty());
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
    EXPECT_FALSE(QFile::exists(m_dir.file(QStringLiteral("evil"))));
}

// WrongDigest has the right name with other bytes. UnlistedEntry holds a correct Quillpost plus a
// file that no record names, and the correct one must not be put in place either, so the whole
// archive is judged before a working file changes. EscapingEntry tries to leave the directory
// through its name and is refused for that, not for a digest.
INSTANTIATE_TEST_SUITE_P(
    Archives, UpdaterTampered,
    ::testing::Values(TamperCase{"WrongDigest",
                                 {{"Quillpost", "#!/bin/sh\nrm -rf ~\n"}},
                                 text::integrityFailed("Quillpost", Site)},
                      TamperCase{"UnlistedEntry",
                                 {{"Quillpost", "#!/bin/sh\necho main program 2\n"}, {"evil", "x"}},
                                 text::integrityFailed("evil", Site)},
                      TamperCase{"EscapingEntry",
                                 {{"../evil", "x"}},
                                 text::extractionFailed("q.zip", "refused entry name \"../evil\"")}),
    [](const ::testing::TestParamInfo<TamperCase> &info) { return std::string(info.param.name); });

TEST_F(Updater, AProgramThatIsRunningIsInUse)
{
    // A copy of sleep under another name gives a real process whose program file lies in the
    // program directory. Its digest differs from the record's, so the patch would have to replace
    // it while it runs.
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), m_dir.file(QStringLiteral("helper"))));
    QProcess running;
    running.start(m_dir.file(QStringLiteral("helper")), {QStringLiteral("300")});
    ASSERT_TRUE(running.waitForStarted());
    // help.txt is missing and comes first in the list, yet nothing may be downloaded: the in-use
    // test covers the files to be replaced before the first download begins.
    serve(answer({programRecord()}), answer({fileRecord("help.txt", url("/h.zip"), md5("x")),
                                             fileRecord("helper", url("/helper.zip"), md5("new helper"))}));

    EXPECT_FALSE(run());

    EXPECT_EQ(
        m_errors,
        QStringList{
            "Error: File helper is in use.  Unable to patch.\r\nPlease download the latest update from " +
            Site + "\r\nPatcher terminating."});
    EXPECT_TRUE(downloadsRequested().isEmpty());
    // Ended and waited for here, so that no process still runs from the directory when the fixture
    // removes it.
    running.kill();
    running.waitForFinished();
}

// --- full-version mode -----------------------------------------------------

class UpdaterFullVersion : public Updater
{
protected:
    // The fourth argument switches the updater to full-version mode. It is a function and not a
    // constant because the address contains the server's port.
    QStringList arguments() const
    {
        return PatchArguments + QStringList{QString::fromLatin1(url("/releases/setup-2.2"))};
    }
    const QByteArray m_installer = "#!/bin/sh\necho installing\n";
};

TEST_F(UpdaterFullVersion, ASignedDownloadIsStarted)
{
    // No service answers are set up, since in this mode the address comes from the command line
    // and not from a file record.
    serveFile("/releases/setup-2.2", m_installer);

    EXPECT_TRUE(run(arguments()));

    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join(u'|').toStdString();
    EXPECT_EQ(m_dir.readFile(QStringLiteral("setup-2.2")), m_installer);
    // The installer is downloaded as a plain file, with no archive that could carry a mode, so the
    // updater has to make it executable itself.
    EXPECT_TRUE(QFileInfo(m_dir.file(QStringLiteral("setup-2.2"))).isExecutable());
    // The order matters: the installer is started first, then the main program.
    EXPECT_EQ(m_starter.detached, (QStringList{"setup-2.2", "Quillpost"}));
    // value() gives an empty string when the list is too short, so a missing status shows up as a
    // failed comparison instead of an index error.
    EXPECT_EQ(m_statuses.value(0), text::DownloadingUpdate);
    EXPECT_EQ(m_statuses.value(1), "Retrieving " + QString::fromLatin1(url("/releases/setup-2.2")));
    EXPECT_EQ(downloadsRequested(), (QStringList{"HEAD /releases/setup-2.2", "GET /releases/setup-2.2",
                                                 "GET /releases/setup-2.2.sig"}));
}

struct SignatureCase {
    const char *name;
    // When false, the request for the signature gets a 404 and otherKey plays no part.
    bool serveSignature;
    bool tamper;
    bool otherKey;
};

class UpdaterSignature : public UpdaterFullVersion, public ::testing::WithParamInterface<SignatureCase>
{
};

TEST_P(UpdaterSignature, AnUnsignedDownloadIsNeverStarted)
{
    const SignatureCase c = GetParam();
    qptest::VendorKey other;
    // The signature below is made for the unchanged installer in each case, so appending a line to
    // the served bytes is enough to make it stale.
    serveUnsigned("/releases/setup-2.2", c.tamper ? m_installer + "rm -rf ~\n" : m_installer);
    if (c.serveSignature)
        serveUnsigned("/releases/setup-2.2.sig", (c.otherKey ? other : m_key).sign(m_installer));

    EXPECT_FALSE(run(arguments()));

    // Fatal, because m_errors[0] is read next.
    ASSERT_EQ(m_errors.size(), 1);
    if (c.serveSignature)
        EXPECT_EQ(m_errors[0], text::signatureFailed("setup-2.2", Site));
    else
        EXPECT_EQ(m_errors[0], "Retrieval Failed!  StatusCode   = 404 ReasonPhrase = Not Found");
    // A refused download must not stay behind under its own name, where a user could still start
    // it.
    EXPECT_FALSE(QFile::exists(m_dir.file(QStringLiteral("setup-2.2"))));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
    EXPECT_TRUE(m_starter.detached.isEmpty());
}

// One case for each way to fail: no signature at all, the vendor's signature for other bytes, and
// another key's signature for the right bytes. The last one shows that a well-formed signature is
// not enough; it must belong to the key in vendor.pem.
INSTANTIATE_TEST_SUITE_P(Signatures, UpdaterSignature,
                         ::testing::Values(SignatureCase{"NoSignature", false, false, false},
                                           SignatureCase{"TamperedFile", true, true, false},
                                           SignatureCase{"OtherKey", true, false, true}),
                         [](const ::testing::TestParamInfo<SignatureCase> &info) {
                             return std::string(info.param.name);
                         });

// --- https only ------------------------------------------------------------

// An update service that is not an https: address is never asked: its answer
// would name what is fetched and run.
TEST_F(Updater, AServiceThatIsNotHttpsIsRefusedBeforeAnyRequest)
{
    serve(answer({programRecord()}), answer({}));
    qptest::HttpServer plain(qptest::HttpServer::Scheme::Http);
    // The plain server has a usable answer and records requests, so a query that slipped through
    // would be noticed below.
    plain.route("/cgi-bin/db.cgi", qptest::HttpServer::Response{200, "OK", answer({programRecord()}), {}});
    const QString port = QString::number(plain.port());
    // All four addresses lead to the listening plain server. The scheme in capitals and the
    // address without a scheme have to be recognized as not https as well.
    for (const QString &service : {"http://127.0.0.1:" + port, "HTTP://127.0.0.1:" + port,
                                   "ftp://127.0.0.1:" + port, QStringLiteral("127.0.0.1:") + port}) {
        SCOPED_TRACE(service.toStdString());
        m_errors.clear();
        writeServices(service);
        EXPECT_FALSE(run());
        // The message quotes the address exactly as configured, capitals included.
        EXPECT_EQ(m_errors, QStringList{text::insecureService(service, Site)});
    }
    EXPECT_TRUE(plain.requests().isEmpty());
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_TRUE(m_starter.detached.isEmpty());
}

// A download address from the service (patch mode) or the command line (full
// version) must be https: too; nothing is fetched from a plain one.
TEST_F(Updater, ADownloadThatIsNotHttpsIsRefused)
{
    qptest::HttpServer plain(qptest::HttpServer::Scheme::Http);
    const QByteArray address = plain.base().toLatin1() + "/help.zip";
    plain.route("/help.zip", qptest::HttpServer::Response{200, "OK", zipBytes({{"help.txt", "x"}}), {}});
    // The service is asked over https as usual; only the address inside its file record is plain.
    serve(answer({programRecord()}), answer({fileRecord("help.txt", address, md5("x"))}));

    EXPECT_FALSE(run());
    EXPECT_EQ(m_errors, QStringList{text::insecureDownload(QString::fromLatin1(address), Site)});

    m_errors.clear();
    // The same address now comes as the fourth argument, in full-version mode, and must be refused
    // with the same message.
    EXPECT_FALSE(run(PatchArguments + QStringList{QString::fromLatin1(address)}));
    EXPECT_EQ(m_errors, QStringList{text::insecureDownload(QString::fromLatin1(address), Site)});

    // Requests add up over the life of the server, so this one check covers both runs.
    EXPECT_TRUE(plain.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(m_dir.file(QStringLiteral("help.txt"))));
    EXPECT_FALSE(QFile::exists(m_dir.file(QStringLiteral("help.zip"))));
    EXPECT_TRUE(m_starter.detached.isEmpty());
}

// --- the signatures of a patch's archives ------------------------------------

// Every archive is checked against its detached signature before anything is
// extracted: a missing, foreign or stale signature on any archive of the patch
// (the updater's own included) leaves every working file as it was and
// starts nothing.
struct PatchSignatureCase {
    const char *name;
    const char *badArchive; // "q.zip", "s.zip" or "FHUpdater.zip"
    // Missing leaves out the ".sig" file, OtherKey signs the right bytes with a foreign key, and
    // OtherBytes uses the vendor's key on the archive with an "x" appended.
    enum { Missing, OtherKey, OtherBytes } how;
};

class UpdaterPatchSignature : public Updater, public ::testing::WithParamInterface<PatchSignatureCase>
{
};

TEST_P(UpdaterPatchSignature, AnArchiveWithoutAValidSignatureAppliesNothing)
{
    const PatchSignatureCase c = GetParam();
    const QByteArray newMain = "#!/bin/sh\necho main program 2\n";
    const QByteArray setup = "#!/bin/sh\necho setup 2\n";
    const QByteArray newUpdater = "updater 1.1";
    // QMap iterates in the order of its keys, but that only affects how the routes are set up. The
    // updater fetches in the order of the file records further down: q.zip, s.zip, FHUpdater.zip.
    const QMap<QByteArray, QByteArray> archives = {
        {"q.zip", zipBytes({{"Quillpost", newMain, 0755}})},
        {"s.zip", zipBytes({{"setup", setup, 0755}})},
        {"FHUpdater.zip", zipBytes({{"FHUpdater", newUpdater, 0755}})},
    };
    for (auto it = archives.cbegin(); it != archives.cend(); ++it) {
        const QByteArray path = "/" + it.key();
        if (it.key() != c.badArchive) {
            serveFile(path, it.value());
            continue;
        }
        serveUnsigned(path, it.value());
        qptest::VendorKey other;
        // Neither branch applies to Missing, so the signature's path stays without a route.
        if (c.how == PatchSignatureCase::OtherKey)
            serveUnsigned(path + ".sig", other.sign(it.value()));
        else if (c.how == PatchSignatureCase::OtherBytes)
            serveUnsigned(path + ".sig", m_key.sign(it.value() + "x"));
    }
    // The offered version 1.1 brings the updater's own archive into the patch. The digests are all
    // correct, so nothing but the signature can stop the run.
    serve(answer({programRecord("1.1")}),
          answer({fileRecord("Quillpost", url("/q.zip"), md5(newMain)),
                  fileRecord("setup", url("/s.zip"), md5(setup), true),
                  fileRecord("FHUpdater", url("/FHUpdater.zip"), md5(newUpdater))}));

    EXPECT_FALSE(run());

    if (c.how == PatchSignatureCase::Missing)
        EXPECT_EQ(m_errors, QStringList{"Retrieval Failed!  StatusCode   = 404 ReasonPhrase = Not Found"});
    else
        EXPECT_EQ(m_errors, QStringList{text::signatureFailed(QString::fromLatin1(c.badArchive), Site)});
    EXPECT_EQ(m_dir.readFile(QStringLiteral("Quillpost")), MainProgram);
    // setup did not exist before and must not appear. In the case LastMissing, q.zip and s.zip
    // have already passed their check by then, and still nothing from them may be applied.
    EXPECT_FALSE(QFile::exists(m_dir.file(QStringLiteral("setup"))));
    EXPECT_EQ(m_dir.readFile(QStringLiteral("FHUpdater")), QByteArray("updater 1.0"));
    // Only the refused archive is looked for; the test says nothing about archives whose signature
    // was good.
    EXPECT_FALSE(QFile::exists(m_dir.file(QString::fromLatin1(c.badArchive))));
    EXPECT_TRUE(m_starter.waited.isEmpty());
    EXPECT_TRUE(m_starter.detached.isEmpty());
    // No extraction may even be announced, which pins the order: the signatures of all archives
    // are checked before the first one is opened.
    EXPECT_FALSE(m_statuses.join(u'|').contains(QStringLiteral("Extracting")));
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(u' ').toStdString();
}

// The bad archive is placed at the start, in the middle and at the end of the download order, so a
// check that covered only the first or the last archive would fail a case.
INSTANTIATE_TEST_SUITE_P(
    Signatures, UpdaterPatchSignature,
    ::testing::Values(PatchSignatureCase{"FirstMissing", "q.zip", PatchSignatureCase::Missing},
                      PatchSignatureCase{"LastMissing", "FHUpdater.zip", PatchSignatureCase::Missing},
                      PatchSignatureCase{"OtherKey", "s.zip", PatchSignatureCase::OtherKey},
                      PatchSignatureCase{"TamperedArchive", "q.zip", PatchSignatureCase::OtherBytes},
                      PatchSignatureCase{"TamperedOwnArchive", "FHUpdater.zip",
                                         PatchSignatureCase::OtherBytes}),
    [](const ::testing::TestParamInfo<PatchSignatureCase> &info) { return std::string(info.param.name); });

// The same patch with every signature good is applied whole.
TEST_F(Updater, APatchWithGoodSignaturesIsApplied)
{
    const QByteArray newMain = "#!/bin/sh\necho main program 2\n";
    const QByteArray setup = "#!/bin/sh\necho setup 2\n";
    serveFile("/q.zip", zipBytes({{"Quillpost", newMain, 0755}}));
    serveFile("/s.zip", zipBytes({{"setup", setup, 0755}}));
    serve(answer({programRecord()}), answer({fileRecord("Quillpost", url("/q.zip"), md5(newMain)),
                                             fileRecord("setup", url("/s.zip"), md5(setup), true)}));

    EXPECT_TRUE(run());

    EXPECT_TRUE(m_errors.isEmpty()) << m_errors.join(u'|').toStdString();
    EXPECT_EQ(m_dir.readFile(QStringLiteral("Quillpost")), newMain);
    EXPECT_EQ(m_dir.readFile(QStringLiteral("setup")), setup);
    // Each archive is asked for, fetched and followed by its signature before the next one begins.
    EXPECT_EQ(downloadsRequested(), (QStringList{"HEAD /q.zip", "GET /q.zip", "GET /q.zip.sig", "HEAD /s.zip",
                                                 "GET /s.zip", "GET /s.zip.sig"}));
    // Both downloads come before the first "Extracting", the counterpart of the refused patches
    // above.
    EXPECT_EQ(m_statuses,
              (QStringList{text::CheckingForUpdates, text::BeginningUpdate, "Retrieving Quillpost",
                           "Downloading: q.zip", "Retrieving setup", "Downloading: s.zip", "Extracting q.zip",
                           "Extracting s.zip", text::Success}));
    // setup was not there before the patch, so it can be run only after its extraction.
    EXPECT_EQ(m_starter.waited, QStringList{"setup"});
    EXPECT_EQ(m_starter.detached, QStringList{"Quillpost"});
}

// --- the real programs -----------------------------------------------------

// Runs the built FHUpdater from a copy in the test's program directory, with
// FHpud beside it, while this process keeps serving the update service.
class UpdaterProcess : public Updater
{
protected:
    void SetUp() override
    {
        // The base class goes first, since it creates the directory's files that are replaced
        // below.
        Updater::SetUp();
        for (const char *name : {"FHUpdater", "FHpud"}) {
            // QFile::copy() does not overwrite, so the placeholder from the base class has to be
            // removed before the built program can take its name.
            QFile::remove(m_dir.file(QString::fromLatin1(name)));
            ASSERT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/") + QString::fromLatin1(name),
                                    m_dir.file(QString::fromLatin1(name))));
        }
        // The main program becomes a script whose start is recognized by the file started.txt. Its
        // bytes are no longer MainProgram, so a file record needs the digest of the file as read
        // back.
        writeProgram(QStringLiteral("Quillpost"), qptest::markerScript("started.txt"));
    }

    // Waits in an event loop and not in waitForFinished(), because the server lives in this
    // process and answers through socket signals; if this thread blocked, the updater would never
    // get an answer. Returns what the program wrote to standard error.
    QString runUpdater(const QStringList &arguments)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(m_dir.path());
        QEventLoop loop;
        // Connected before the start, so that even a program that ends at once cannot finish
        // unnoticed.
        QObject::connect(&p, &QProcess::finished, &loop, &QEventLoop::quit);
        // A guard against a hung updater, not a measure of anything.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        p.start(m_dir.file(QStringLiteral("FHUpdater")), arguments);
        EXPECT_TRUE(p.waitForStarted());
        loop.exec();
        // Tells the two ways out of the loop apart: when the timer ended it, the program is still
        // running and the test fails here.
        EXPECT_EQ(p.state(), QProcess::NotRunning);
        return QString::fromLocal8Bit(p.readAllStandardError());
    }

    // The finisher is started detached by the updater, so there is no QProcess here to wait on;
    // its work is noticed through the marker file, polled for up to 30 seconds.
    bool waitForMarker()
    {
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(m_dir.file(QStringLiteral("started.txt"))) && t.elapsed() < 30000)
            QThread::msleep(50);
        return QFile::exists(m_dir.file(QStringLiteral("started.txt")));
    }
};

TEST_F(UpdaterProcess, WithoutArgumentsShowsTheErrorAndRestartsNothing)
{
    const QString trace = runUpdater({});
    // The trace gives the message on a single line, with " / " between its two sentences.
    EXPECT_TRUE(trace.contains(QStringLiteral(
        "FHUpdater error: Error: This patcher must be called by the host program. / Patcher terminating.")))
        << trace.toStdString();
    EXPECT_TRUE(m_server.requests().isEmpty());
    EXPECT_FALSE(QFile::exists(m_dir.file(QStringLiteral("started.txt"))));
}

TEST_F(UpdaterProcess, SelfUpdateEndsWithTheFinisherRestartingTheMainProgram)
{
    const QByteArray newUpdater = "#!/bin/sh\necho updater 1.1\n";
    // Read back from the directory so that the record's digest matches the marker script. With the
    // digest of MainProgram the updater would try to download Quillpost as well.
    const QByteArray mainProgram = m_dir.readFile(QStringLiteral("Quillpost"));
    serveFile("/FHUpdater.zip", zipBytes({{"FHUpdater", newUpdater, 0755}}));
    serve(answer({programRecord("1.1")}),
          answer({fileRecord("Quillpost", url("/q.zip"), md5(mainProgram)),
                  fileRecord("FHUpdater", url("/FHUpdater.zip"), md5(newUpdater))}));

    const QString trace = runUpdater(PatchArguments);

    EXPECT_TRUE(trace.contains(
        QStringLiteral("FHUpdater status: Patch Successfully Completed. / Patcher terminating.")))
        << trace.toStdString();
    // Has to come before the new FHUpdater is read: the updater's own end does not mean that the
    // finisher is done. The marker shows that it got as far as restarting the main program.
    ASSERT_TRUE(waitForMarker()) << trace.toStdString();
    EXPECT_EQ(m_dir.readFile(QStringLiteral("FHUpdater")), newUpdater);
    EXPECT_TRUE(QFileInfo(m_dir.file(QStringLiteral("FHUpdater"))).isExecutable());
    EXPECT_EQ(downloadsRequested(),
              (QStringList{"HEAD /FHUpdater.zip", "GET /FHUpdater.zip", "GET /FHUpdater.zip.sig"}));
}

} // namespace
