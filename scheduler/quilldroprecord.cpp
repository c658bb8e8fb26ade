// The record file is small JSON: {"items": {"<alias>": {"sent": [...],
// "heldAt": "<time text>"}}}. Addresses are kept upper-cased (ASCII) so a
// member whose address changes case in `users` is still recognised.
#include "scheduler/quilldroprecord.h"

#include "common/atomicfile.h"
#include "common/textutil.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>

namespace qp
{

QuilldropRecord::QuilldropRecord(const QString &programDir) : m_dir(programDir) {}

QString QuilldropRecord::fileName() const
{
    return QDir(m_dir).filePath(QString::fromLatin1(FileName));
}

QString QuilldropRecord::key(const QString &address)
{
    return asciiUpper(address.trimmed());
}

bool QuilldropRecord::load(QString *error)
{
    m_items.clear();
    QFile f(fileName());
    if (!f.exists())
        return true;
    if (!f.open(QIODevice::ReadOnly)) {
        if (error)
            *error = f.errorString();
        return false;
    }
    const QJsonObject items =
        QJsonDocument::fromJson(f.readAll()).object().value(QStringLiteral("items")).toObject();
    for (auto it = items.begin(); it != items.end(); ++it) {
        const QJsonObject o = it.value().toObject();
        Item item;
        for (const QJsonValue &v : o.value(QStringLiteral("sent")).toArray())
            item.sent.insert(key(v.toString()));
        item.heldAt = o.value(QStringLiteral("heldAt")).toString();
        m_items.insert(it.key(), item);
    }
    return true;
}

bool QuilldropRecord::save(QString *error) const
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
    root.insert(QStringLiteral("items"), items);

    return writeFileAtomically(fileName(), QJsonDocument(root).toJson(), error);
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
