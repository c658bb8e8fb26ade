// The ignore list: sender addresses whose mail is dropped without answer. Owns
// the entries (kept in alphabetical order without regard to case), the file
// "ignore.dat" in the program directory and the comparison used by the intake.
//
// Failures: load() reports an unreadable file and leaves the list empty (the
// caller logs loadErrorText()); save() throws StoreError and the entries keep
// the change. Empty lines in a hand-edited "ignore.dat" are skipped at load,
// since an empty entry would equal every empty sender field.
#pragma once

#include <QString>
#include <QStringList>

namespace qp
{

class IgnoreList
{
public:
    static constexpr const char *FileName = "ignore.dat";

    explicit IgnoreList(const QString &programDir);

    // Missing file: empty list, true. Unreadable file: empty list, false.
    bool load();
    // The log line (source "QP") for a failed load.
    static QString loadErrorText() { return QStringLiteral("ERROR: Opening ignore list"); }
    // Blank lines passed over by the last load.
    int skippedEmptyLines() const { return m_skippedEmpty; }

    // saveignorelist: every entry and CR LF, in list order; the file is
    // replaced whole. Throws StoreError when it cannot be written.
    void save() const;

    // Whole strings, ASCII letters upper-cased; no wildcards, no domains.
    bool isIgnored(const QString &address) const;
    // The intake's automatic addition: in memory only, saved with the next save.
    // An empty address is not added (it would ignore every sender).
    bool addFromEngine(const QString &address);

    const QStringList &entries() const { return m_entries; }
    int count() const { return int(m_entries.size()); }
    QString entry(int index) const { return m_entries.value(index); }
    // Case-blind, for the page's duplicate check; -1 when absent.
    int indexOf(const QString &address) const;
    bool contains(const QString &address) const { return indexOf(address) >= 0; }

    // For the page: each returns the entry's index in the sorted list, or -1
    // (empty text, index out of range).
    int add(const QString &address);
    int replace(int index, const QString &address);
    bool remove(int index);

    QString fileName() const;

private:
    int insertSorted(const QString &address);

    QString m_programDir;
    QStringList m_entries;
    int m_skippedEmpty = 0;
};

} // namespace qp
