// bench_userlist: how long the member import and export take for a large list
// and how much memory they need. Imports a generated file of SIZE members
// (default 100,000; one header line) into a copy of the build's Quillpost.db
// in a throwaway folder, runs the test import over the same file, then exports
// the list as CSV and as XML. For comparison, a bare SQL client (one prepared
// INSERT, bound values, one transaction, no lookups) adds the same members to
// a second copy of the database; the import's time over it is printed too.
// Prints seconds per step and the peak resident memory (getrusage
// ru_maxrss). Not a test: run by hand, e.g.
//   build/bin/bench_userlist 100000
//
// Fails loudly: a missing database copy or a failed step prints one line on
// stderr and exits non-zero.
#include "common/clock.h"
#include "importexport/userexport.h"
#include "importexport/userimport.h"
#include "store/dmunit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlQueryModel>
#include <QTemporaryDir>
#include <QTextStream>
#include <sys/resource.h>

namespace
{

double peakRssMiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // Linux gives KiB
}

void report(const char *label, const QElapsedTimer &timer)
{
    QTextStream(stdout) << QString::fromLatin1(label).leftJustified(28)
                        << QString::number(timer.elapsed() / 1000.0, 'f', 3) << " s   peak "
                        << QString::number(peakRssMiB(), 'f', 1) << " MiB\n";
}

int fail(const QString &why)
{
    QTextStream(stderr) << "bench_userlist: " << why << '\n';
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int size = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    if (size <= 0)
        return fail(QStringLiteral("SIZE must be a positive number"));

    QTemporaryDir dir;
    const QString source = QCoreApplication::applicationDirPath() + QStringLiteral("/Quillpost.db");
    if (!dir.isValid() || !QFile::copy(source, dir.filePath(QStringLiteral("Quillpost.db"))))
        return fail(QStringLiteral("cannot copy %1 into a temporary folder").arg(source));
    QFile::setPermissions(dir.filePath(QStringLiteral("Quillpost.db")), QFile::ReadOwner | QFile::WriteOwner);
    qp::Tdm dm(dir.path());
    if (const qp::Result<> opened = dm.open(); !opened)
        return fail(opened.error());
    QSqlQuery(dm.database()).exec(QStringLiteral("DELETE FROM users"));
    dm.users().first();

    const QString listFile = dir.filePath(QStringLiteral("members.csv"));
    {
        QFile f(listFile);
        if (!f.open(QIODevice::WriteOnly))
            return fail(f.errorString());
        QByteArray text = "Name,E-Mail,Joined\r\n";
        for (int i = 0; i < size; ++i)
            text += "Member " + QByteArray::number(i) + ",member" + QByteArray::number(i) +
                    "@example.org,2024\r\n";
        f.write(text);
    }
    QTextStream(stdout) << size << " members, database copy in " << dir.path() << '\n';

    qp::UserImportOptions options;
    options.fieldNumber = 2;
    options.ignoreFirstLine = true;
    options.subscribe = true;
    // As the window does: handle pending events at every progress report.
    const qp::UserImport::Progress progress = [](int, int) { QCoreApplication::processEvents(); };

    QElapsedTimer timer;
    timer.start();
    qp::UserImportFile file;
    if (const qp::Result<> loaded = file.load(listFile); !loaded)
        return fail(loaded.error());
    report("read file", timer);

    timer.restart();
    const auto test =
        qp::UserImport::run(dm, file.lines(), options, true, qp::SystemClock::instance(), progress);
    report("test import (nothing added)", timer);

    timer.restart();
    const auto result =
        qp::UserImport::run(dm, file.lines(), options, false, qp::SystemClock::instance(), progress);
    report("import", timer);
    if (!result.ok() || result.newRecords != size || test.newRecords != size)
        return fail(
            QStringLiteral("import added %1 of %2 (%3)").arg(result.newRecords).arg(size).arg(result.error));

    const qint64 importMs = timer.elapsed();

    // The bare client: the same rows straight into a second copy.
    qint64 rawMs = 0;
    {
        QTemporaryDir rawDir;
        const QString rawFile = rawDir.filePath(QStringLiteral("Quillpost.db"));
        if (!rawDir.isValid() || !QFile::copy(source, rawFile))
            return fail(QStringLiteral("cannot copy %1 for the bare client").arg(source));
        QFile::setPermissions(rawFile, QFile::ReadOwner | QFile::WriteOwner);
        {
            QSqlDatabase raw = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("bare"));
            raw.setDatabaseName(rawFile);
            if (!raw.open())
                return fail(raw.lastError().text());
            QSqlQuery(raw).exec(QStringLiteral("DELETE FROM users"));
            const QDateTime now = QDateTime::currentDateTime();
            const QString stamp = now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
            timer.restart();
            raw.transaction();
            QSqlQuery q(raw);
            q.prepare(
                QStringLiteral("INSERT INTO users (email, level, mode, subscribed, firstrecddate, repeats) "
                               "VALUES (?, ?, ?, ?, ?, 0)"));
            for (int i = 0; i < size; ++i) {
                q.bindValue(0, QStringLiteral("member%1@example.org").arg(i));
                q.bindValue(1, options.level);
                q.bindValue(2, options.mode);
                q.bindValue(3, true);
                q.bindValue(4, stamp);
                if (!q.exec())
                    return fail(QStringLiteral("bare client: ") + q.lastError().text());
            }
            if (!raw.commit())
                return fail(raw.lastError().text());
            rawMs = timer.elapsed();
            report("bare SQL client, same rows", timer);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("bare"));
    }
    QTextStream(stdout) << QStringLiteral("import / bare client").leftJustified(28)
                        << QString::number(rawMs > 0 ? double(importMs) / double(rawMs) : 0.0, 'f', 2)
                        << " x\n";

    timer.restart();
    const auto again =
        qp::UserImport::run(dm, file.lines(), options, false, qp::SystemClock::instance(), progress);
    report("import again (all known)", timer);
    if (again.newRecords != 0)
        return fail(QStringLiteral("second import added %1").arg(again.newRecords));

    QSqlQueryModel model;
    model.setQuery(
        QStringLiteral("SELECT email, subscribed, level, firstrecddate, lastrecddate, lastcommand, mode "
                       "FROM users ORDER BY email"),
        dm.database());
    qp::UserListView view;
    view.model = &model;
    view.columns = {0, 1, 2, 3, 4, 5, 6};

    timer.restart();
    if (const qp::Result<> written =
            qp::UserExport::writeCsv(view, dir.filePath(QStringLiteral("out.csv")), QLatin1Char(','));
        !written)
        return fail(written.error());
    report("export CSV", timer);

    timer.restart();
    if (const qp::Result<> written = qp::UserExport::writeXml(view, dir.filePath(QStringLiteral("out.xml")));
        !written)
        return fail(written.error());
    report("export XML", timer);
    return 0;
}
