// QuilldropRecord: what the program remembers about unfinished broadcasts
// between runs and across restarts, in "quilldrops.json" in the program
// directory:
//  - per item alias, the addresses that have already received the item, so a
//    run that resumes after an abort, an error or a crash sends only to the
//    rest (cleared when the item is archived);
//  - per item alias, the `datetimetosend` text at which an aborted run left
//    it: the item is not scheduled again until its time text changes.
//
// A broadcast run does not rewrite the file for every batch: appendSent adds
// one line to "quilldrops.json.journal" beside it and syncs it, so a batch
// costs the same whatever the size of the list. The journal starts with a
// line "QPDJ <generation>" naming the save of "quilldrops.json" it continues;
// load applies it on top of the file when the generations match (a journal
// of an earlier generation was written into the file by a save that the
// program did not live to clean up after) and then saves the whole record
// once. save writes the file whole, with the next generation, and removes
// the journal.
//
// Failures: a missing file is an empty record; a file that does not read as
// such a record is also taken as empty (and overwritten at the next save), as
// losing it only means members may get an item twice. A journal line cut off
// by a crash was never confirmed and is dropped. Saves go through a
// temporary file and fail with the reason; so does an append that
// cannot be written and synced (the caller must then not count the batch as
// recorded).
#pragma once

#include "common/result.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace qp
{

class QuilldropRecord
{
public:
    static constexpr const char *FileName = "quilldrops.json";
    static constexpr const char *JournalSuffix = ".journal";

    explicit QuilldropRecord(const QString &programDir);
    ~QuilldropRecord();
    QuilldropRecord(const QuilldropRecord &) = delete;
    QuilldropRecord &operator=(const QuilldropRecord &) = delete;
    QString fileName() const;
    QString journalName() const;

    // Fails when an existing file cannot be opened, or when what the journal
    // added could not be saved into the file (it is loaded all the same, and
    // the journal stays).
    Result<> load();
    Result<> save();

    // Addresses compare without ASCII case, blanks around them ignored.
    bool wasSent(const QString &alias, const QString &address) const;
    int sentCount(const QString &alias) const;
    void addSent(const QString &alias, const QStringList &addresses);
    // addSent, made durable at once by one synced line in the journal.
    Result<> appendSent(const QString &alias, const QStringList &addresses);
    // Whole saves and journal syncs since this record was made (benchmarks).
    int saves() const { return m_saves; }
    int journalSyncs() const { return m_journalSyncs; }

    // The time text an aborted run was held at; empty when not held.
    QString heldAt(const QString &alias) const;
    void hold(const QString &alias, const QString &timeText);
    void release(const QString &alias);

    // Drops everything about the item (it was archived or deleted).
    void forget(const QString &alias);
    QStringList aliases() const;
    bool isEmpty() const { return m_items.isEmpty(); }

private:
    struct Item {
        QSet<QString> sent;
        QString heldAt;
    };
    static QString key(const QString &address);
    // Applies the journal's lines; true when it held any for this generation.
    bool applyJournal();
    void closeJournal();
    QString m_dir;
    QHash<QString, Item> m_items;
    qint64 m_generation = 0;
    int m_journalFd = -1;
    int m_saves = 0;
    int m_journalSyncs = 0;
};

} // namespace qp
