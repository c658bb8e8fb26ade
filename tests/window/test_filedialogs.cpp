// The program's file dialogs next to the live database: listing the program
// directory must not open the database file. (Any open and close of it in
// this process would drop SQLite's POSIX locks, and an outside client could
// then back up, checkpoint or delete the write-ahead log under the program.)
#include "store/dmunit.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QProcess>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

QByteArray outsideClient(const QString &db, const QString &command)
{
    QProcess sqlite;
    sqlite.start(QStringLiteral("sqlite3"), {db, command});
    sqlite.waitForFinished(20000);
    return sqlite.readAllStandardError() + sqlite.readAllStandardOutput();
}

TEST(FileDialogs, ListingTheProgramDirectoryLeavesTheLiveDatabaseLocked)
{
    qptest::TestDir dir(true);
    qp::Tdm dm(dir.path());
    dm.setExclusive(true);
    ASSERT_TRUE(dm.open());
    const QString db = dir.file(QStringLiteral("Quillpost.db"));
    ASSERT_TRUE(
        outsideClient(db, QStringLiteral("SELECT count(*) FROM users;")).contains("database is locked"));

    qp::QtDialogs dialogs;
    using Open = std::function<QString()>;
    const Open opens[] = {
        [&] {
            return dialogs.openFileName(nullptr, QStringLiteral("Open"), dir.path(),
                                        QStringLiteral("All files (*)"));
        },
        [&] {
            return dialogs
                .openFileNames(nullptr, QStringLiteral("Open"), dir.path(), QStringLiteral("All files (*)"))
                .join(u';');
        },
        [&] {
            return dialogs.saveFileName(nullptr, QStringLiteral("Save"), dir.path(),
                                        QStringLiteral("All files (*)"));
        },
    };
    for (const Open &open : opens) {
        // Long enough for the dialog to list the directory and look at every file.
        QTimer::singleShot(1500, [] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                    d->reject();
        });
        EXPECT_TRUE(open().isEmpty());
        EXPECT_TRUE(
            outsideClient(db, QStringLiteral("SELECT count(*) FROM users;")).contains("database is locked"));
    }
}

} // namespace
