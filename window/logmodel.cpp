// LogModel: see logmodel.h.
#include "window/logmodel.h"

#include "common/awkparser.h"

namespace qp
{

LogModel::LogModel(QObject *parent) : QAbstractTableModel(parent) {}

void LogModel::setLoadedLines(const QStringList &lines)
{
    beginResetModel();
    m_loaded = lines;
    m_appended.clear();
    m_cutRow = -1;
    endResetModel();
}

void LogModel::appendLoadedRow(const QString &date, const QString &entry)
{
    const int at = rowCount();
    beginInsertRows({}, at, at);
    m_appended.append(Row(date, entry));
    endInsertRows();
}

void LogModel::prependRow(const QString &date, const QString &entry)
{
    beginInsertRows({}, 0, 0);
    m_added.append(Row(date, entry));
    m_cutRow = -1;
    endInsertRows();
}

LogModel::Row LogModel::row(int r) const
{
    const int added = int(m_added.size());
    if (r < added)
        return m_added.at(added - 1 - r);
    r -= added;
    if (r < m_loaded.size()) {
        if (m_cutRow != r) {
            TAwkParser parser;
            parser.setSeparator(QStringLiteral("|"));
            parser.split(m_loaded.at(r));
            m_cut = Row(parser.field(1), parser.field(2));
            m_cutRow = r;
        }
        return m_cut;
    }
    r -= int(m_loaded.size());
    return m_appended.value(r);
}

QString LogModel::text(int r, int column) const
{
    if (r < 0 || r >= rowCount())
        return {};
    const Row cells = row(r);
    return column == 0 ? cells.first : cells.second;
}

int LogModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    return int(m_added.size() + m_loaded.size() + m_appended.size());
}

int LogModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 2;
}

QVariant LogModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole || (role == Qt::ToolTipRole && index.column() == 1))
        return text(index.row(), index.column());
    return {};
}

QVariant LogModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    return section == 0 ? QStringLiteral("Date") : QStringLiteral("Log Entry");
}

} // namespace qp
