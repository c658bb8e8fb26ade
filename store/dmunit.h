// Tdm: the data module. Owns the connection to the one database file
// "Quillpost.db" in the program directory and the seven tables, open from
// start-up until the program ends. It never creates or alters the database:
// a missing, unreadable or damaged file makes open() fail, and start-up then
// takes its failure path.
#pragma once

#include "common/result.h"
#include "store/table.h"

#include <QSqlDatabase>
#include <QString>
#include <memory>

namespace qp
{

class Tdm
{
public:
    static constexpr const char *DatabaseFileName = "Quillpost.db";

    explicit Tdm(const QString &programDir);
    ~Tdm();
    Tdm(const Tdm &) = delete;
    Tdm &operator=(const Tdm &) = delete;

    // Opens the database (journaled, synchronous=FULL), runs a quick integrity
    // check (see setQuickCheck) and opens the tables in the order users, email,
    // getlist, templates, commands, errorresponse, incoming. Fails with a
    // reason on any failure.
    Result<> open();
    // Whether open() reads the whole file through (PRAGMA quick_check), which
    // takes seconds on a big list. On by default. Off, the check still runs
    // when a write-ahead log was left beside the file (the last connection did
    // not close), and a file that is no database still fails.
    void setQuickCheck(bool always) { m_quickCheck = always; }
    // Whether the last open() ran the whole check.
    bool quickCheckRan() const { return m_quickCheckRan; }
    // The running program's mode, set before open(): the connection takes the
    // database's lock for good (locking_mode=EXCLUSIVE and one write), so no
    // other process can read, back up or checkpoint the file (it gets
    // "database is locked") and the write-ahead log cannot be deleted under
    // the program. Off for tools and tests that open the file side by side.
    void setExclusive(bool on) { m_exclusive = on; }
    bool isOpen() const;
    void close();

    Table &users();
    Table &email();
    Table &getlist();
    Table &templates();
    Table &commands();
    Table &errorresponse();
    Table &incoming();
    Table &table(const QString &name);

    QSqlDatabase database() const;
    QString fileName() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    bool m_exclusive = false;
    bool m_quickCheck = true;
    bool m_quickCheckRan = false;
};

// Commits on commit(), rolls back when it goes out of scope without.
class Transaction
{
public:
    explicit Transaction(Tdm &dm);
    ~Transaction();
    void commit(); // throws StoreError
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;

private:
    QSqlDatabase m_db;
    bool m_done = false;
};

} // namespace qp
