// A cursor over one table of the Quillpost database, in the order of one of its
// indexes. Every table has one current row, shared by the window's grid and the
// engine: lookups, scans and the grid all move it.
//
// Field names match without case ("Subject" and "subject" are one field) and
// may contain blanks ("subject line"). Strings longer than their field's width
// are cut when stored. Failures to read or post throw qp::StoreError.
#pragma once

#include "store/storeerror.h"

#include <QDateTime>
#include <QPair>
#include <QSet>
#include <QSqlDatabase>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>

namespace qp
{

struct TableDef; // the column list, key and indexes of one table (tabledefs.h)

class Table
{
public:
    Table(QSqlDatabase db, const TableDef &def);
    ~Table();
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;

    QString name() const;
    // Checks that the table and its columns exist and goes to the first row.
    void open();

    // Orders the cursor by a named index ("" = the default index). Names are
    // those of the database design (for `email`: "From", "From2", "Read",
    // "Read2", "replied", "replied2", "Subject", "subject2", "Date Received",
    // "date received2"). The current row stays current.
    void setIndex(const QString &indexName);
    QString indexName() const;
    QStringList indexNames() const;

    // Find by key on the default key field. Found: that row becomes current.
    // Not found: the current row stays.
    bool findKey(const QString &key);
    // Whether a row has that key, without moving the cursor or reading the row.
    bool containsKey(const QString &key) const;
    // Every key of the table in keyForm, from one SELECT: for bulk work that
    // would ask containsKey for many keys (an import).
    QSet<QString> keys() const;
    // A key as the table compares it: cut to the field's width and, when the
    // field ignores case, upper-cased (ASCII only, as the database does).
    QString keyForm(const QString &key) const;

    // Moving (first, last, next, prior, findKey, gotoRowId) while editing posts
    // the edit first. After first() or last(), eof() and bof() are true only
    // when the table is empty.
    void first();
    void last();
    void next();  // past the last row: eof() becomes true, the last row stays current
    void prior(); // before the first row: bof() becomes true
    bool eof() const;
    bool bof() const;
    bool isEmpty() const;
    int recordCount() const;
    bool hasCurrent() const;

    // The database row id of the current row (0 when none), and a jump back to it.
    qint64 rowId() const;
    bool gotoRowId(qint64 id);
    // Re-reads the current row (after another cursor or SQL changed it).
    void refresh();
    // Visits the rows in the order of the current index with one SELECT
    // (first()/next() ask for each row by itself): each row is current while
    // visit runs, which reads it and must not move or change this cursor, and
    // returns false to stop there (the row stays current). Otherwise ends as
    // a first()/next() walk does: on the last row with eof() true.
    void scan(const std::function<bool()> &visit);

    // Editing. append(): a new row with all fields empty (NULL) becomes the
    // edit buffer; edit(): the current row's values become the edit buffer.
    // post() writes the buffer (throws StoreError on failure) and makes the row
    // current. cancel() drops the buffer.
    void append();
    void edit();
    void post();
    // post() for bulk writes: the row is not read back, so its values are
    // the ones given (with the id the database gave it), not defaults the
    // database may add. For imports that only need the rows written.
    void postWithoutReading();
    void cancel();
    bool isEditing() const;
    // Deletes the current row; the following row becomes current (the last
    // row when the deleted row was the last; eof() is then true, so a scan
    // that deletes as it goes ends there).
    void deleteCurrent();

    // Keyed access to one row by its database row id, for code that knows
    // which row it means and must not depend on where the cursor stands (the
    // mail check finishing a pending message, the engine's member row). Each is noted for a watching
    // window as post() and deleteCurrent() note theirs. The cursor does not
    // move, except that a cursor standing on a deleted row moves on as
    // deleteCurrent() moves it, and one standing on a changed row reads it
    // again. Not while editing (throws StoreError); failures throw as post() does.
    bool containsRow(qint64 id) const;
    // false when there is no such row.
    bool deleteRow(qint64 id);
    // One field of the row, converted and cut as setValue() does; false when
    // there is no such row.
    bool changeRow(qint64 id, const QString &field, const QVariant &value);
    // Several fields of the row in one change (as one post() of an edit).
    bool changeRow(qint64 id, const QList<QPair<QString, QVariant>> &fields);

    // One row's values as they are stored now, read as the current row's
    // are (a field the table lacks throws StoreError, a text that is not a
    // number throws from asInt()). It holds the table for its names only.
    class Row
    {
    public:
        QVariant value(const QString &field) const;
        QString asString(const QString &field) const;
        int asInt(const QString &field) const;
        bool asBool(const QString &field) const;

    private:
        friend class Table;
        Row(const Table &table, QVariantList values) : m_table(&table), m_values(std::move(values)) {}
        const Table *m_table;
        QVariantList m_values;
    };
    // The row with that id, without moving the cursor; nothing when there is
    // no such row.
    std::optional<Row> row(qint64 id) const;

    // Reading the current row (or the edit buffer while editing).
    QVariant value(const QString &field) const;
    QString asString(const QString &field) const;
    int asInt(const QString &field) const; // throws StoreError when the text is not a number
    bool asBool(const QString &field) const;
    QDateTime asDateTime(const QString &field) const;
    QStringList lines(const QString &field) const; // memo as lines (CR LF, CR or LF breaks)

    // Writing into the edit buffer (append() or edit() first). Date-time fields
    // take a QDateTime or a date-time text and store "yyyy-MM-ddTHH:mm:ss";
    // integer fields keep a text that is not a number as text (asInt() throws).
    void setValue(const QString &field, const QVariant &value);
    void setLines(const QString &field, const QStringList &lines); // stored joined by CR LF

    // The real column name of a field ("SUBJECT LINE" -> "subject line"), or
    // empty when the table has no such field.
    QString columnName(const QString &field) const;
    QStringList columnNames() const;

    // Adds many rows with one prepared INSERT of the named fields, for bulk
    // work (the member import) where append()/setValue()/post() per row would
    // cost several times the insert itself. A value given with set() is
    // converted and cut as setValue() does and stays for the following rows
    // until set again; add() writes one row of the values as they stand,
    // noted for a watching window as post() notes it, and returns its row
    // id. The cursor does not move; go to the row afterwards if it should.
    // Failures throw StoreError as post() does (a required field without a
    // value, "cannot add the row"). Runs inside the caller's transaction.
    class Inserter
    {
    public:
        Inserter(Table &table, const QStringList &fields);
        ~Inserter();
        Inserter(const Inserter &) = delete;
        Inserter &operator=(const Inserter &) = delete;

        void set(int field, const QVariant &value); // field: index into the list given
        qint64 add();

    private:
        struct State;
        std::unique_ptr<State> s;
    };

private:
    void write(bool readBack);
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qp
