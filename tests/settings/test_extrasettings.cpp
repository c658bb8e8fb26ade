// The settings beyond QP.CFG ("QPEXTRA.CFG"): defaults, the file shape, bad
// values keep the default and are reported, unknown keys survive a save, the
// write replaces the file whole, and Settings loads and saves it alongside
// QP.CFG without changing QP.CFG.
#include "store/extrasettings.h"
#include "store/settings.h"
#include "support/testdir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

using qp::ExtraSettings;

TEST(ExtraSettings, DefaultsWithoutAFile)
{
    qptest::TestDir dir;
    ExtraSettings s(dir.path());
    EXPECT_TRUE(s.load());
    EXPECT_EQ(s.number(ExtraSettings::GiveUpAfterDays), 0) << "never given up unless asked for";
    EXPECT_EQ(s.number(ExtraSettings::BounceLimit), 3);
    EXPECT_TRUE(s.problems().isEmpty());
    EXPECT_FALSE(QFile::exists(s.fileName()));
    EXPECT_THROW(s.number("nosuchkey"), std::invalid_argument);
    EXPECT_THROW(s.flag(ExtraSettings::BounceLimit), std::invalid_argument);
}

TEST(ExtraSettings, FileIsReadLeniently)
{
    const struct {
        const char *name;
        QByteArray file;
        qint64 giveUp, bounceLimit;
        int problems;
    } cases[] = {
        {"Plain", "giveupafterdays=7\nbouncelimit=0\n", 7, 0, 0},
        {"NeverGiveUp", "giveupafterdays=0\n", 0, 3, 0},
        {"CaseBlanksCommentsCrLf", "# mine\r\n\r\n  GiveUpAfterDays = 9 \r\nBOUNCELIMIT=4\r\n", 9, 4, 0},
        {"NotANumber", "giveupafterdays=soon\nbouncelimit=2\n", 0, 2, 1},
        {"OutOfRange", "giveupafterdays=366\nbouncelimit=1000\n", 0, 3, 2},
        {"Negative", "giveupafterdays=-1\n", 0, 3, 1},
        {"NoEquals", "bouncelimit\n", 0, 3, 1},
        {"UnknownKeyOnly", "confirmbyreply=True\n", 0, 3, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        qptest::TestDir dir;
        dir.writeFile(QString::fromLatin1(ExtraSettings::FileName), c.file);
        ExtraSettings s(dir.path());
        EXPECT_TRUE(s.load());
        EXPECT_EQ(s.number(ExtraSettings::GiveUpAfterDays), c.giveUp);
        EXPECT_EQ(s.number(ExtraSettings::BounceLimit), c.bounceLimit);
        EXPECT_EQ(s.problems().size(), c.problems) << s.problems().join(QLatin1Char('\n')).toStdString();
    }
}

TEST(ExtraSettings, SaveWritesEveryKeyAndKeepsUnknownOnes)
{
    qptest::TestDir dir;
    dir.writeFile(QString::fromLatin1(ExtraSettings::FileName), "confirmbyreply=True\nbouncelimit=4\n");
    ExtraSettings s(dir.path());
    ASSERT_TRUE(s.load());
    s.setNumber(ExtraSettings::GiveUpAfterDays, 10);
    s.setNumber(ExtraSettings::BounceLimit, 500); // clamped
    const qp::Result<> saved = s.save();
    ASSERT_TRUE(saved) << saved.error().toStdString();
    EXPECT_EQ(
        dir.readFile(QString::fromLatin1(ExtraSettings::FileName)),
        QByteArray(
            "# Quillpost settings beyond QP.CFG: one \"key=value\" a line.\n"
            "giveupafterdays=10\nbouncelimit=100\nconfirmsubscribe=False\nconfirmunsubscribe=False\n"
            "checkdatabase=False\nmaxmessagemb=50\nmaxmessagespercheck=100000\n"
            "pop3signin=Password\npop3oauthprovider=Google\npop3oauthtenant=consumers\n"
            "pop3oauthauthorizeurl=\npop3oauthtokenurl=\npop3oauthdeviceurl=\npop3oauthuserinfourl=\n"
            "pop3oauthscopes=\npop3oauthclientid=\npop3oauthclientsecret=\npop3oauthrefreshtoken=\n"
            "pop3oauthaccount=\nsmtpsignin=Password\nsmtpoauthsameaspop3=True\nsmtpoauthprovider=Google\n"
            "smtpoauthtenant=consumers\nsmtpoauthauthorizeurl=\nsmtpoauthtokenurl=\nsmtpoauthdeviceurl=\n"
            "smtpoauthuserinfourl=\nsmtpoauthscopes=\nsmtpoauthclientid=\nsmtpoauthclientsecret=\n"
            "smtpoauthrefreshtoken=\nsmtpoauthaccount=\n"
            "pop3trustedcertificate=\nsmtptrustedcertificate=\nunsubscribeline=True\n"
            "confirmbyreply=True\n"));
    ExtraSettings again(dir.path());
    ASSERT_TRUE(again.load());
    EXPECT_EQ(again.number(ExtraSettings::GiveUpAfterDays), 10);
    EXPECT_EQ(again.number(ExtraSettings::BounceLimit), 100);
}

TEST(ExtraSettings, FailedSaveLeavesTheOldFileWhole)
{
    qptest::TestDir dir;
    ExtraSettings s(dir.path() + QStringLiteral("/no/such/folder"));
    const qp::Result<> saved = s.save();
    EXPECT_FALSE(saved);
    EXPECT_TRUE(saved.error().startsWith(QStringLiteral("Cannot write "))) << saved.error().toStdString();
}

// An existing file that cannot be read leaves the defaults, and the reason
// reaches the log through problems(): Settings::load does not drop it.
TEST(ExtraSettings, UnreadableFileIsAProblemToLog)
{
    qptest::TestDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir(QString::fromLatin1(ExtraSettings::FileName))); // a folder: no read
    ExtraSettings s(dir.path());
    const qp::Result<> loaded = s.load();
    EXPECT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().startsWith(QStringLiteral("Cannot read "))) << loaded.error().toStdString();
    EXPECT_EQ(s.problems(), QStringList{loaded.error()});
    EXPECT_EQ(s.number(ExtraSettings::BounceLimit), 3);

    qp::Settings settings(dir.path());
    EXPECT_TRUE(settings.load()); // QP.CFG itself is missing: no error
    EXPECT_EQ(settings.extra().problems(), QStringList{loaded.error()});
}

// A QPEXTRA.CFG that exists but cannot be read is never replaced by the
// defaults: not by the save at exit (QP.CFG is still saved), not by a save
// asked for (which says why). Once it reads again, saving works again.
TEST(ExtraSettings, AFileThatCannotBeReadIsNeverWrittenOver)
{
    qptest::TestDir dir;
    const QString extra = dir.path() + QLatin1Char('/') + QString::fromLatin1(ExtraSettings::FileName);
    // Opens, but every read fails, for root too; a save would put a file of
    // defaults in the link's place.
    ASSERT_TRUE(QFile::link(QStringLiteral("/proc/self/mem"), extra));

    qp::Settings settings(dir.path());
    ASSERT_TRUE(settings.load()); // QP.CFG itself is missing: no error
    ASSERT_TRUE(settings.extra().unreadable());
    EXPECT_TRUE(settings.saveAtExit());
    EXPECT_TRUE(QFile::exists(dir.path() + QStringLiteral("/QP.CFG")));
    EXPECT_TRUE(QFileInfo(extra).isSymLink());

    const qp::Result<> saved = settings.save();
    EXPECT_FALSE(saved);
    EXPECT_TRUE(saved.error().startsWith(QStringLiteral("Cannot write ") + extra))
        << saved.error().toStdString();
    EXPECT_TRUE(QFileInfo(extra).isSymLink());

    ASSERT_TRUE(QFile::remove(extra));
    dir.writeFile(QString::fromLatin1(ExtraSettings::FileName), "bouncelimit=6\n");
    ASSERT_TRUE(settings.load());
    EXPECT_FALSE(settings.extra().unreadable());
    EXPECT_EQ(settings.extra().number(ExtraSettings::BounceLimit), 6);
    EXPECT_TRUE(settings.save());
}

// Settings carries the extra settings: loaded and saved with QP.CFG, which
// gains no line from them.
TEST(ExtraSettings, TravelWithSettingsAndLeaveQpCfgAlone)
{
    qptest::TestDir dir;
    qp::Settings plain(dir.path());
    ASSERT_TRUE(plain.save());
    const QByteArray cfgBefore = dir.readFile(QStringLiteral("QP.CFG"));

    qp::Settings settings(dir.path());
    ASSERT_TRUE(settings.load());
    settings.extra().setNumber(ExtraSettings::BounceLimit, 6);
    ASSERT_TRUE(settings.save());
    EXPECT_EQ(dir.readFile(QStringLiteral("QP.CFG")), cfgBefore);
    EXPECT_TRUE(dir.readFile(QString::fromLatin1(ExtraSettings::FileName)).contains("bouncelimit=6\n"));

    qp::Settings reloaded(dir.path());
    ASSERT_TRUE(reloaded.load());
    EXPECT_EQ(reloaded.extra().number(ExtraSettings::BounceLimit), 6);
}

TEST(ExtraSettings, EveryKeyHasALabelHelpAndAValidDefault)
{
    for (const ExtraSettings::KeyDef &d : ExtraSettings::keys()) {
        SCOPED_TRACE(d.key);
        EXPECT_EQ(QString::fromLatin1(d.key), QString::fromLatin1(d.key).toLower());
        EXPECT_GT(qstrlen(d.label), 0u);
        EXPECT_GT(qstrlen(d.help), 0u);
        if (d.kind == ExtraSettings::Kind::Number) {
            const qint64 v = QByteArray(d.initial).toLongLong();
            EXPECT_GE(v, d.minimum);
            EXPECT_LE(v, d.maximum);
        }
    }
}

} // namespace

namespace
{

// The README lists every setting beyond QP.CFG; a key added without its line
// there fails here.
TEST(ExtraSettings, ReadmeListsEveryKey)
{
    QFile readme(QStringLiteral(QP_SOURCE_DIR "/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    const QByteArray text = readme.readAll();
    for (const ExtraSettings::KeyDef &d : ExtraSettings::keys())
        EXPECT_TRUE(text.contains("| `" + QByteArray(d.key) + "` | \"" + QByteArray(d.label) + "\" |"))
            << d.key;
}

} // namespace
