// The ignore list and "ignore.dat"; see ignorelist.h.
#include "store/ignorelist.h"
#include "common/textfile.h"

#include "common/atomicfile.h"
#include "common/textutil.h"
#include "store/storeerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace qp
{

IgnoreList::IgnoreList(const QString &programDir) : m_programDir(programDir) {}

QString IgnoreList::fileName() const
{
    return QFileInfo(QDir(m_programDir), QLatin1String(FileName)).absoluteFilePath();
}

bool IgnoreList::load()
{
    // Cleared first, so that a second load replaces the list instead of adding to it and both
    // early returns leave it empty.
    m_entries.clear();
    m_skippedEmpty = 0;
    const QString name = fileName();
    if (!QFileInfo::exists(name))
        return true;
    // CR LF as written, LF or CR alone from a hand-edited file; the system code page.
    const Result<QStringList> lines = readTextLines(name, TextEncoding::Local8Bit);
    if (!lines)
        return false;
    for (const QString &line : *lines) {
        if (line.isEmpty())
            ++m_skippedEmpty;
        else
            insertSorted(line);
    }
    return true;
}

void IgnoreList::save() const
{
    QByteArray bytes;
    for (const QString &e : m_entries) {
        // Has to stay the encoding that load() reads with, or addresses with non-ASCII letters
        // would come back changed.
        bytes += e.toLocal8Bit();
        bytes += "\r\n";
    }
    if (const Result<> written = writeFileAtomically(fileName(), bytes); !written)
        throw StoreError(QLatin1String("Unable to save ") + fileName() + QLatin1String(": ") +
                         written.error());
}

bool IgnoreList::isIgnored(const QString &address) const
{
    const QString upper = asciiUpper(address);
    return std::any_of(m_entries.cbegin(), m_entries.cend(),
                       [&](const QString &e) { return asciiUpper(e) == upper; });
}

bool IgnoreList::addFromEngine(const QString &address)
{
    // Index 0 is a success, so the test is against -1, which add() gives only for an empty
    // address. An address already listed is inserted again and also gives true.
    return add(address) >= 0;
}

int IgnoreList::indexOf(const QString &address) const
{
    const QString upper = asciiUpper(address);
    for (int i = 0; i < count(); ++i) {
        if (asciiUpper(m_entries.at(i)) == upper)
            return i;
    }
    return -1;
}

int IgnoreList::add(const QString &address)
{
    if (address.isEmpty())
        return -1;
    return insertSorted(address);
}

int IgnoreList::replace(int index, const QString &address)
{
    if (address.isEmpty() || index < 0 || index >= count())
        return -1;
    // The old entry goes first because the new text may sort elsewhere, and the returned index
    // counts without it: replacing index 0 of a, c, e with d gives c, d, e and returns 1. The
    // checks above come before the removal, so a refused call changes nothing.
    m_entries.removeAt(index);
    return insertSorted(address);
}

bool IgnoreList::remove(int index)
{
    if (index < 0 || index >= count())
        return false;
    m_entries.removeAt(index);
    return true;
}

int IgnoreList::insertSorted(const QString &address)
{
    // After any entry that compares equal, so equal entries keep their order.
    const QString key = asciiUpper(address);
    // The binary search needs the list already sorted by its upper-cased text, which holds because
    // entries get in only through here. Adding "BOB" to "Bob", "bob", "carl" gives index 2.
    const auto at = std::upper_bound(m_entries.begin(), m_entries.end(), key,
                                     [](const QString &k, const QString &e) { return k < asciiUpper(e); });
    // Taken before the insertion, which may move the storage and invalidate the iterator.
    const int index = int(at - m_entries.begin());
    m_entries.insert(index, address);
    return index;
}

} // namespace qp
