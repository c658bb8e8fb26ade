// QuilldropRecord: what the program remembers about unfinished broadcasts
// between runs and across restarts, in "quilldrops.json" in the program
// directory:
//  - per item alias, the addresses that have already received the item, so a
//    run that resumes after an abort, an error or a crash sends only to the
//    rest (cleared when the item is archived);
//  - per item alias, the `datetimetosend` text at which an aborted run left
//    it: the item is not scheduled again until its time text changes.
//
// Failures: a missing file is an empty record; a file that does not read as
// such a record is also taken as empty (and overwritten at the next save), as
// losing it only means members may get an item twice. Saves go through a
// temporary file and return false with the reason.
#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

namespace qp {

class QuilldropRecord
{
public:
    static constexpr const char *FileName = "quilldrops.json";

    explicit QuilldropRecord(const QString &programDir);
    QString fileName() const;

    // False (and error set) only when an existing file cannot be opened.
    bool load(QString *error = nullptr);
    bool save(QString *error = nullptr) const;

    // Addresses compare without ASCII case, blanks around them ignored.
    bool wasSent(const QString &alias, const QString &address) const;
    int sentCount(const QString &alias) const;
    void addSent(const QString &alias, const QStringList &addresses);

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
    QString m_dir;
    QHash<QString, Item> m_items;
};

} // namespace qp
