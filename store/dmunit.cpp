// Tdm: opens the installed database and its seven tables, and nothing more.
// The SQLite driver would create a missing file, so the file must exist
// beforehand and is opened through a "mode=rw" URI, which never creates one.
#include "store/dmunit.h"

#include "store/tabledefs.h"

#include <QAtomicInt>
#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <vector>

namespace qp
{

namespace
{

QAtomicInt connectionCounter;

} // namespace

struct Tdm::Impl {
    QString fileName;
    QString connectionName;
    QSqlDatabase db;
    std::vector<std::unique_ptr<Table>> tables; // in opening order
    bool open = false;

    Table &named(const QString &name)
    {
        for (const auto &t : tables) {
            if (t->name().compare(name, Qt::CaseInsensitive) == 0)
                return *t;
        }
        throw StoreError(open ? QStringLiteral("No table \"%1\" in the database").arg(name)
                              : QStringLiteral("The database is not open"));
    }
};

Tdm::Tdm(const QString &programDir) : d(std::make_unique<Impl>())
{
    d->fileName = QDir(programDir).absoluteFilePath(QString::fromLatin1(DatabaseFileName));
    d->connectionName = QStringLiteral("quillpost-dm-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
}

Tdm::~Tdm()
{
    close();
}

Result<> Tdm::open()
{
    close();
    const auto fail = [&](const QString &why) -> Result<> {
        close();
        return failure(why);
    };

    const QFileInfo info(d->fileName);
    if (!info.exists() || !info.isFile())
        return fail(QStringLiteral("The database file %1 does not exist").arg(d->fileName));

    // A write-ahead log is removed when the last connection closes; one left
    // behind means the program that had the file open did not close it.
    const QFileInfo wal(info.absoluteFilePath() + QStringLiteral("-wal"));
    const bool walLeftBehind = wal.exists() && wal.size() > 0;
    m_quickCheckRan = false;
    d->db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), d->connectionName);
    if (!d->db.isValid())
        return fail(QStringLiteral("The SQLite driver is not available"));
    QUrl url = QUrl::fromLocalFile(info.absoluteFilePath());
    url.setQuery(QStringLiteral("mode=rw"));
    d->db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
    d->db.setDatabaseName(url.toString(QUrl::FullyEncoded));
    if (!d->db.open())
        return fail(QStringLiteral("Cannot open %1: %2").arg(d->fileName, d->db.lastError().text()));

    QSqlQuery q(d->db);
    if (m_exclusive) {
        // Before anything reads the file, so that the write-ahead log's index
        // lives in this process and the lock is never let go. The empty write
        // takes the exclusive lock now rather than at the first real change.
        if (!q.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE")) ||
            !q.exec(QStringLiteral("BEGIN EXCLUSIVE")) || !q.exec(QStringLiteral("COMMIT")))
            return fail(QStringLiteral("Cannot lock %1: %2").arg(d->fileName, q.lastError().text()));
        q.finish();
    }
    // Every commit reaches the disk before it counts as done.
    if (!q.exec(QStringLiteral("PRAGMA synchronous=FULL")))
        return fail(QStringLiteral("Cannot use %1: %2").arg(d->fileName, q.lastError().text()));
    // A file that is not a database, or a damaged one, fails here.
    m_quickCheckRan = m_quickCheck || walLeftBehind;
    if (m_quickCheckRan) {
        if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next() ||
            q.value(0).toString() != QLatin1String("ok")) {
            const QString why = q.lastError().isValid() ? q.lastError().text() : q.value(0).toString();
            return fail(QStringLiteral("The database %1 is damaged: %2").arg(d->fileName, why));
        }
    } else if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_master")) || !q.next()) {
        // Reads the schema only: a file that is no database fails here.
        return fail(QStringLiteral("The database %1 is damaged: %2").arg(d->fileName, q.lastError().text()));
    }
    q.finish();
    // The journal (write-ahead log) keeps a crash from leaving a table half written.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode")) || !q.next())
        return fail(QStringLiteral("Cannot use %1: %2").arg(d->fileName, q.lastError().text()));
    const QString journal = q.value(0).toString().toLower();
    q.finish();
    if (journal == QLatin1String("off") || journal == QLatin1String("memory"))
        return fail(QStringLiteral("The database %1 is not journaled").arg(d->fileName));

    try {
        for (const TableDef &def : tableDefs()) {
            auto table = std::make_unique<Table>(d->db, def);
            table->open();
            d->tables.push_back(std::move(table));
        }
    } catch (const StoreError &e) {
        return fail(e.message());
    }
    d->open = true;
    return {};
}

bool Tdm::isOpen() const
{
    return d->open;
}

void Tdm::close()
{
    d->tables.clear();
    d->open = false;
    if (d->db.isValid()) {
        d->db.close();
        d->db = QSqlDatabase();
    }
    if (QSqlDatabase::contains(d->connectionName))
        QSqlDatabase::removeDatabase(d->connectionName);
}

Table &Tdm::users()
{
    return d->named(QStringLiteral("users"));
}

Table &Tdm::email()
{
    return d->named(QStringLiteral("email"));
}

Table &Tdm::getlist()
{
    return d->named(QStringLiteral("getlist"));
}

Table &Tdm::templates()
{
    return d->named(QStringLiteral("templates"));
}

Table &Tdm::commands()
{
    return d->named(QStringLiteral("commands"));
}

Table &Tdm::errorresponse()
{
    return d->named(QStringLiteral("errorresponse"));
}

Table &Tdm::incoming()
{
    return d->named(QStringLiteral("incoming"));
}

Table &Tdm::table(const QString &name)
{
    return d->named(name);
}

QSqlDatabase Tdm::database() const
{
    return d->db;
}

QString Tdm::fileName() const
{
    return d->fileName;
}

Transaction::Transaction(Tdm &dm) : m_db(dm.database())
{
    if (!m_db.isOpen() || !m_db.transaction())
        throw StoreError(QStringLiteral("Cannot begin a transaction: %1").arg(m_db.lastError().text()));
}

Transaction::~Transaction()
{
    if (!m_done)
        m_db.rollback();
}

void Transaction::commit()
{
    if (m_done)
        return;
    if (!m_db.commit())
        throw StoreError(QStringLiteral("Cannot commit: %1").arg(m_db.lastError().text()));
    m_done = true;
}

} // namespace qp
