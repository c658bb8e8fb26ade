// The record file is small JSON: {"generation": n, "items": {"<alias>":
// {"sent": [...], "heldAt": "<time text>"}}}. Addresses are kept upper-cased
// (ASCII) so a member whose address changes case in `users` is still
// recognised. Journal lines after the header are compact JSON,
// {"alias": "<alias>", "sent": [...]}, each ended by LF.
#include "scheduler/quilldroprecord.h"

#include "common/atomicfile.h"
#include "common/textutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qp
{

namespace
{

QByteArray journalHeader(qint64 generation)
{
    return "QPDJ " + QByteArray::number(generation) + '\n';
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

QuilldropRecord::QuilldropRecord(const QString &programDir) : m_dir(programDir) {}

QuilldropRecord::~QuilldropRecord()
{
    closeJournal();
}

QString QuilldropRecord::fileName() const
{
    return QDir(m_dir).filePath(QString::fromLatin1(FileName));
}

QString QuilldropRecord::journalName() const
{
    return fileName() + QLatin1String(JournalSuffix);
}

void QuilldropRecord::closeJournal()
{
    if (m_journalFd >= 0)
        ::close(m_journalFd);
    m_journalFd = -1;
}

bool QuilldropRecord::applyJournal()
{
    QFile f(journalName());
    if (!f.open(QIODevice::ReadOnly))
        return false;
    const QByteArray all = f.readAll();
    const qsizetype headerEnd = all.indexOf('\n');
    if (headerEnd < 0 || all.left(headerEnd + 1) != journalHeader(m_generation))
        return false;
    bool any = false;
    qsizetype pos = headerEnd + 1;
    for (;;) {
        const qsizetype end = all.indexOf('\n', pos);
        if (end < 0)
            break; // a line cut off by a crash: never confirmed
        const QJsonObject o = QJsonDocument::fromJson(all.mid(pos, end - pos)).object();
        pos = end + 1;
        const QString alias = o.value(QStringLiteral("alias")).toString();
        if (alias.isEmpty())
            continue;
        Item &item = m_items[alias];
        for (const QJsonValue &v : o.value(QStringLiteral("sent")).toArray())
            item.sent.insert(key(v.toString()));
        any = true;
    }
    return any;
}

Result<> QuilldropRecord::appendSent(const QString &alias, const QStringList &addresses)
{
    addSent(alias, addresses);
    QJsonArray sent;
    for (const QString &a : addresses)
        sent.append(key(a));
    QJsonObject o;
    o.insert(QStringLiteral("alias"), alias);
    o.insert(QStringLiteral("sent"), sent);
    QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    if (m_journalFd < 0) {
        // A new journal: anything left under its name belongs to an earlier
        // generation, which the file already holds.
        const QByteArray path = QFile::encodeName(journalName());
        m_journalFd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (m_journalFd < 0)
            return failure(systemError());
        line.prepend(journalHeader(m_generation));
        // The new name itself must survive a crash too.
        const QByteArray dir = QFile::encodeName(m_dir);
        const int dirFd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dirFd >= 0) {
            ::fsync(dirFd);
            ::close(dirFd);
        }
    }
    const char *p = line.constData();
    qsizetype left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(m_journalFd, p, size_t(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const QString why = systemError();
            // A partial line may be there now: nothing more goes after it.
            closeJournal();
            return failure(why);
        }
        p += n;
        left -= n;
    }
    if (::fdatasync(m_journalFd) != 0) {
        const QString why = systemError();
        closeJournal();
        return failure(why);
    }
    ++m_journalSyncs;
    return {};
}

QString QuilldropRecord::key(const QString &address)
{
    return asciiUpper(address.trimmed());
}

Result<> QuilldropRecord::load()
{
    closeJournal();
    m_items.clear();
    m_generation = 0;
    QFile f(fileName());
    if (!f.exists()) {
        if (applyJournal())
            return save();
        return {};
    }
    if (!f.open(QIODevice::ReadOnly))
        return failure(f.errorString());
    const QJsonObject root = QJsonDocument::fromJson(f.readAll()).object();
    m_generation = qint64(root.value(QStringLiteral("generation")).toDouble());
    const QJsonObject items = root.value(QStringLiteral("items")).toObject();
    for (auto it = items.begin(); it != items.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        Item item;
        for (const QJsonValue &v : o.value(QStringLiteral("sent")).toArray())
            item.sent.insert(key(v.toString()));
        item.heldAt = o.value(QStringLiteral("heldAt")).toString();
        m_items.insert(it.key(), item);
    }
    // What the last run added after the last save: written into the file
    // once now, so the next run's journal starts clean.
    if (applyJournal())
        return save();
    return {};
}

Result<> QuilldropRecord::save()
{
    QJsonObject items;
    for (auto it = m_items.begin(); it != m_items.end(); ++it) {
        QStringList sent(it->sent.begin(), it->sent.end());
        std::sort(sent.begin(), sent.end());
        QJsonObject o;
        o.insert(QStringLiteral("sent"), QJsonArray::fromStringList(sent));
        if (!it->heldAt.isEmpty())
            o.insert(QStringLiteral("heldAt"), it->heldAt);
        items.insert(it.key(), o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("generation"), double(m_generation + 1));
    root.insert(QStringLiteral("items"), items);

    ++m_saves;
    if (Result<> written = writeFileAtomically(fileName(), QJsonDocument(root).toJson()); !written)
        return written;
    // The file holds everything now; the journal (of the generation before)
    // is left for nothing. Should removing it fail, load ignores it anyway.
    m_generation += 1;
    closeJournal();
    QFile::remove(journalName());
    return {};
}

bool QuilldropRecord::wasSent(const QString &alias, const QString &address) const
{
    const auto it = m_items.constFind(alias);
    return it != m_items.constEnd() && it->sent.contains(key(address));
}

int QuilldropRecord::sentCount(const QString &alias) const
{
    const auto it = m_items.constFind(alias);
    return it == m_items.constEnd() ? 0 : int(it->sent.size());
}

void QuilldropRecord::addSent(const QString &alias, const QStringList &addresses)
{
    Item &item = m_items[alias];
    for (const QString &a : addresses)
        item.sent.insert(key(a));
}

QString QuilldropRecord::heldAt(const QString &alias) const
{
    return m_items.value(alias).heldAt;
}

void QuilldropRecord::hold(const QString &alias, const QString &timeText)
{
    m_items[alias].heldAt = timeText;
}

void QuilldropRecord::release(const QString &alias)
{
    const auto it = m_items.find(alias);
    if (it == m_items.end())
        return;
    it->heldAt.clear();
    if (it->sent.isEmpty())
        m_items.erase(it);
}

void QuilldropRecord::forget(const QString &alias)
{
    m_items.remove(alias);
}

QStringList QuilldropRecord::aliases() const
{
    return m_items.keys();
}

} // namespace qp
