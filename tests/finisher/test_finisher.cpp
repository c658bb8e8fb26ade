// FHpud: the argument rule, extraction by bare names, refusal of hostile entry
// names, the silent failures and the start of the program named second. The
// end-to-end cases run the built FHpud as a real process from a copy in a
// temporary program directory, so that directory is its own.
#include "finisher/finisher.h"
#include "finisher/zipbuilder.h"
#include "finisher/zipextractor.h"
#include "support/qtprint.h"
#include "support/testdir.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace
{

// Differs from NewUpdater byte for byte, so reading FHUpdater back tells whether a run replaced
// it.
const QByteArray OldUpdater = "old updater";
const QByteArray NewUpdater = "#!/bin/sh\necho new updater\n";

// A program directory with FHpud, a main program that records its start, the
// old updater and (by default) an archive holding the new one.
class FinisherDir : public qptest::TestDir
{
public:
    // Uses EXPECT checks because the ASSERT macros return from the enclosing function with a
    // value, which a constructor cannot do. A failed copy is therefore reported and the test goes
    // on.
    FinisherDir()
    {
        // QP_BIN_DIR must be a string literal, since it is joined to "/FHpud" at compile time.
        EXPECT_TRUE(QFile::copy(QStringLiteral(QP_BIN_DIR "/FHpud"), file(QStringLiteral("FHpud"))));
        writeFile(QStringLiteral("Quillpost"), qptest::markerScript("started.txt"));
        // setPermissions replaces the whole set, so reading and writing are listed next to
        // execution. The shell must be able to read the script it runs.
        QFile::setPermissions(file(QStringLiteral("Quillpost")),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeFile(QStringLiteral("FHUpdater"), OldUpdater);
    }
    void writeArchive(const QString &name, const QList<qptest::ZipEntry> &entries)
    {
        EXPECT_TRUE(qptest::writeZip(file(name), entries));
    }
    // Runs FHpud to its end and returns its exit code.
    int runFinisher(const QStringList &arguments)
    {
        // If the wait below runs out, the destructor of this local object kills the child, so a
        // hanging FHpud does not outlive the call.
        QProcess p;
        // The tests pass bare names such as "FHUpdater.zip", so the child's working directory is
        // the program directory as well.
        p.setWorkingDirectory(path());
        p.start(file(QStringLiteral("FHpud")), arguments);
        EXPECT_TRUE(p.waitForFinished(30000));
        return p.exitCode();
    }
    // The started program writes its marker on its own schedule.
    bool waitForStart()
    {
        // Polls for the marker file every 50 ms for up to 20 seconds. FHpud's own end says nothing
        // about how far the program it started has come. The last look at the file gives the
        // answer, so a marker that appears just as the time runs out still counts.
        QElapsedTimer t;
        t.start();
        while (!QFile::exists(file(QStringLiteral("started.txt"))) && t.elapsed() < 20000)
            QThread::msleep(50);
        return QFile::exists(file(QStringLiteral("started.txt")));
    }
};

TEST(Finisher, ReplacesTheUpdaterAndStartsTheMainProgram)
{
    FinisherDir dir;
    dir.writeArchive(QStringLiteral("FHUpdater.zip"),
                     {{"FHUpdater", NewUpdater, 0755}, {"docs/readme.txt", "read me"}});

    EXPECT_EQ(dir.runFinisher({QStringLiteral("FHUpdater.zip"), QStringLiteral("Quillpost")}), 0);

    ASSERT_TRUE(dir.waitForStart());
    EXPECT_EQ(dir.readFile(QStringLiteral("started.txt")), QByteArray("started \n"))
        << "started without arguments";
    EXPECT_EQ(dir.readFile(QStringLiteral("FHUpdater")), NewUpdater);
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("FHUpdater"))).isExecutable());
    EXPECT_EQ(dir.readFile(QStringLiteral("readme.txt")), QByteArray("read me"))
        << "extracted by its bare name";
    EXPECT_FALSE(QFileInfo::exists(dir.file(QStringLiteral("docs")))) << "folders are not recreated";
    EXPECT_TRUE(QFileInfo::exists(dir.file(QStringLiteral("FHUpdater.zip")))) << "the archive is kept";
    // QDir::Hidden is needed because the pattern asks for names with a leading dot, which
    // entryList leaves out by default on Unix.
    const QStringList leftovers =
        QDir(dir.path()).entryList({QStringLiteral(".*qpnew*")}, QDir::Hidden | QDir::Files);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(u' ').toStdString();
}

TEST(Finisher, OurProgramsStayRunnableWithoutStoredPermissions)
{
    FinisherDir dir;
    // Both entries store 0644, yet only FHUpdater is expected to be executable afterwards. The
    // difference must come from the entry's name, not from the stored mode.
    dir.writeArchive(QStringLiteral("u.zip"), {{"FHUpdater", NewUpdater, 0644}, {"notes.txt", "x", 0644}});

    EXPECT_EQ(dir.runFinisher({QStringLiteral("u.zip"), QStringLiteral("Quillpost")}), 0);

    ASSERT_TRUE(dir.waitForStart());
    EXPECT_TRUE(QFileInfo(dir.file(QStringLiteral("FHUpdater"))).isExecutable());
    EXPECT_FALSE(QFileInfo(dir.file(QStringLiteral("notes.txt"))).isExecutable());
}

// Cases in which FHpud ends without doing anything: checked in the process
// (deterministic) and then end to end.
struct NothingCase {
    // Becomes the last part of the test's name, so it must be unique among the cases and hold only
    // letters, digits and underscores, as GoogleTest demands.
    const char *name;
    QStringList arguments;
    QList<qptest::ZipEntry> archive; // written as "FHUpdater.zip" when not empty
    QByteArray rawArchive;           // written instead when not empty
};

class FinisherDoesNothing : public ::testing::TestWithParam<NothingCase>
{
};

TEST_P(FinisherDoesNothing, StartsNothingAndKeepsTheUpdater)
{
    const NothingCase c = GetParam();
    FinisherDir dir;
    if (!c.archive.isEmpty())
        dir.writeArchive(QStringLiteral("FHUpdater.zip"), c.archive);
    if (!c.rawArchive.isEmpty())
        dir.writeFile(QStringLiteral("FHUpdater.zip"), c.rawArchive);

    // The direct calls come first because their return values show the refusal at once, with no
    // wait for a marker. The process run below uses the same directory, so it starts from the old
    // updater only if these calls changed nothing.
    qp::Finisher finisher(dir.path());
    EXPECT_FALSE(finisher.prepare(c.arguments));
    EXPECT_FALSE(finisher.prepared());
    // Starting after a failed prepare() must be refused too, not only reported by prepared().
    EXPECT_FALSE(finisher.startPrepared());
    EXPECT_EQ(dir.readFile(QStringLiteral("FHUpdater")), OldUpdater);

    // The exit code is 0 here just as after a successful run, so only the files show that nothing
    // was done.
    EXPECT_EQ(dir.runFinisher(c.arguments), 0);
    EXPECT_EQ(dir.readFile(QStringLiteral("FHUpdater")), OldUpdater);
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("started.txt"))));
    // Two places are checked for an entry such as "../evil": the program directory, where it would
    // land if cut down to its bare name, and the parent, where it would land if its path were
    // followed.
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("evil"))));
    EXPECT_FALSE(QFile::exists(dir.path() + QStringLiteral("/../evil")));
}

// Must stay below NewUpdater, which it copies during static initialization; within one source file
// that runs from top to bottom.
const QList<qptest::ZipEntry> GoodArchive = {{"FHUpdater", NewUpdater, 0755}};

// Argument cases carry the good archive, so only the arguments can cause the refusal. The
// bad-entry cases do the reverse: valid arguments and a sound FHUpdater entry placed before the
// bad one. As the old updater must survive, a single bad name has to reject the whole archive.
INSTANTIATE_TEST_SUITE_P(
    Cases, FinisherDoesNothing,
    ::testing::Values(
        NothingCase{"NoArguments", {}, GoodArchive, {}},
        NothingCase{"OneArgument", {"FHUpdater.zip"}, GoodArchive, {}},
        NothingCase{"ThreeArguments", {"FHUpdater.zip", "Quillpost", "x"}, GoodArchive, {}},
        // The updater builds FHpud's command line without quotes, so a blank
        // in the archive's name splits it into two arguments.
        NothingCase{"BlankInArchiveName", {"FH", "Updater.zip", "Quillpost"}, GoodArchive, {}},
        NothingCase{"MissingArchive", {"absent.zip", "Quillpost"}, {}, {}},
        NothingCase{"DamagedArchive", {"FHUpdater.zip", "Quillpost"}, {}, "PK\x03\x04 this is no archive"},
        NothingCase{
            "ParentEntry", {"FHUpdater.zip", "Quillpost"}, {{"FHUpdater", NewUpdater}, {"../evil", "x"}}, {}},
        NothingCase{"AbsoluteEntry",
                    {"FHUpdater.zip", "Quillpost"},
                    {{"FHUpdater", NewUpdater}, {"/tmp/evil", "x"}},
                    {}},
        NothingCase{
            "DotDotEntry", {"FHUpdater.zip", "Quillpost"}, {{"FHUpdater", NewUpdater}, {"..", "x"}}, {}},
        NothingCase{"BackslashParentEntry",
                    {"FHUpdater.zip", "Quillpost"},
                    {{"FHUpdater", NewUpdater}, {"..\\evil", "x"}},
                    {}},
        NothingCase{
            "DriveEntry", {"FHUpdater.zip", "Quillpost"}, {{"FHUpdater", NewUpdater}, {"C:evil", "x"}}, {}},
        NothingCase{"ProgramOutsideItsDirectory", {"FHUpdater.zip", "../Quillpost"}, GoodArchive, {}}),
    [](const ::testing::TestParamInfo<NothingCase> &info) { return std::string(info.param.name); });

struct NameCase {
    const char *entry;
    const char *bare; // expected bare name; empty for a skipped folder
    // Tells apart the two empty results: "folder/" gives an empty name with false and is skipped,
    // while ".." gives an empty name with true.
    bool refused;
};

class EntryNames : public ::testing::TestWithParam<NameCase>
{
};

TEST_P(EntryNames, GiveTheBareNameOrARefusal)
{
    const NameCase c = GetParam();
    bool refused = false;
    EXPECT_EQ(qp::entryBareName(QString::fromUtf8(c.entry), &refused), QString::fromUtf8(c.bare)) << c.entry;
    EXPECT_EQ(refused, c.refused) << c.entry;
}

// Both slash and backslash separate parts, so "a\b\c.txt" gives "c.txt". A ".." is refused in the
// middle of a path as well: "a/../evil" does not become "evil".
INSTANTIATE_TEST_SUITE_P(Rules, EntryNames,
                         ::testing::Values(NameCase{"FHUpdater", "FHUpdater", false},
                                           NameCase{"bin/FHUpdater", "FHUpdater", false},
                                           NameCase{"a\\b\\c.txt", "c.txt", false},
                                           NameCase{"folder/", "", false}, NameCase{"", "", true},
                                           NameCase{".", "", true}, NameCase{"..", "", true},
                                           NameCase{"../evil", "", true}, NameCase{"a/../evil", "", true},
                                           NameCase{"./a", "", true}, NameCase{"/abs", "", true},
                                           NameCase{"\\abs", "", true}, NameCase{"C:\\evil", "", true},
                                           NameCase{"a/b\x01", "", true}));

// A program being executed is what "in use" means for a program file here;
// the replacement by rename leaves the running copy alone.
TEST(Finisher, ABusyProgramFileIsReplacedByRename)
{
    qptest::TestDir dir;
    ASSERT_TRUE(QFile::copy(QStringLiteral("/bin/sleep"), dir.file(QStringLiteral("FHUpdater"))));
    QProcess running;
    running.start(dir.file(QStringLiteral("FHUpdater")), {QStringLiteral("300")});
    // start() can return before the child runs the file, and the busy check below would then come
    // too early.
    ASSERT_TRUE(running.waitForStarted());
    // Confirms the starting condition; without it the test could pass on a file that was not in
    // use.
    EXPECT_TRUE(qp::fileIsBusy(dir.file(QStringLiteral("FHUpdater"))));

    ASSERT_TRUE(qptest::writeZip(dir.file(QStringLiteral("u.zip")), {{"FHUpdater", NewUpdater, 0755}}));
    qp::ZipExtractor extractor(dir.path());
    const qp::ExtractResult r = extractor.extract(dir.file(QStringLiteral("u.zip")));
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(dir.readFile(QStringLiteral("FHUpdater")), NewUpdater);
    // The name now leads to the new file, which nobody executes, while the running process keeps
    // the old one that lost its name.
    EXPECT_FALSE(qp::fileIsBusy(dir.file(QStringLiteral("FHUpdater"))));
    EXPECT_EQ(running.state(), QProcess::Running);

    running.kill();
    running.waitForFinished();
}

TEST(Finisher, AVerifierRefusalLeavesEveryFileAsItWas)
{
    qptest::TestDir dir;
    dir.writeFile(QStringLiteral("a"), "old a");
    dir.writeFile(QStringLiteral("b"), "old b");
    // "b" is the entry the verifier refuses, and it follows "a", so replacing files one at a time
    // would already have changed "a" by then.
    ASSERT_TRUE(qptest::writeZip(dir.file(QStringLiteral("u.zip")), {{"a", "new a"}, {"b", "new b"}}));
    qp::ZipExtractor extractor(dir.path());
    extractor.setVerifier([](const QString &name, const QString &) -> qp::Result<> {
        if (name == QLatin1String("b"))
            return qp::failure(QStringLiteral("no"));
        return {};
    });
    const qp::ExtractResult r = extractor.extract(dir.file(QStringLiteral("u.zip")));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("no"));
    EXPECT_EQ(dir.readFile(QStringLiteral("a")), QByteArray("old a"));
    EXPECT_EQ(dir.readFile(QStringLiteral("b")), QByteArray("old b"));
    // The three files are a, b and u.zip. Hidden files are counted so that a staged file with a
    // leading dot would raise the number.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 3) << "no staged file left";
}

} // namespace
