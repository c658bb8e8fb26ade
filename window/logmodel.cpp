// LogModel: see logmodel.h.
#include "window/logmodel.h"

#include "common/awkparser.h"
#include "common/textfile.h"

namespace qp
{

// Serves log rows to a view from three sources stacked top to bottom: entries added at run time,
// lines handed over at load, and the lines of a file that stays open. setLoadedFile has to index
// the file before row() can seek in it. Requests pass from data() through text(), which checks the
// range, to row(), which keeps the last block of file rows it cut, so neighbouring rows cost no
// further reads.
LogModel::LogModel(QObject *parent) : QAbstractTableModel(parent) {}

void LogModel::setLoadedFile(const QString &fileName, const QStringList &newerLines)
{
    beginResetModel();
    m_newer = newerLines;
    m_file.close();
    m_fileLines = 0;
    m_blockStart.clear();
    m_blockNo = -1;
    m_block.clear();
    m_file.setFileName(fileName);
    if (m_file.open(QIODevice::ReadOnly)) {
        LineReader reader(m_file);
        QByteArray line;
        qint64 start = reader.position();
        while (reader.next(&line)) {
            if (m_fileLines % BlockLines == 0)
                m_blockStart.append(start);
            ++m_fileLines;
            start = reader.position();
        }
    }
    endResetModel();
}

void LogModel::prependRow(const QString &date, const QString &entry)
{
    beginInsertRows({}, 0, 0);
    m_added.append(Row(date, entry));
    endInsertRows();
}

LogModel::Row LogModel::cut(const QString &line)
{
    TAwkParser parser;
    parser.setSeparator(QStringLiteral("|"));
    parser.split(line);
    return Row(parser.field(1), parser.field(2));
}

LogModel::Row LogModel::row(int r) const
{
    const int added = int(m_added.size());
    // m_added is oldest first, so with three added rows, row 0 reads index 2 and row 2 reads index
    // 0.
    if (r < added)
        return m_added.at(added - 1 - r);
    r -= added;
    if (r < m_newer.size())
        return cut(m_newer.at(r));
    r -= int(m_newer.size());
    const int block = r / BlockLines;
    // One block is held at a time: file rows 0 to 127 are read once, and asking for row 128
    // replaces them. setLoadedFile sets the number to -1, so rows of the old file are not served
    // for a new one.
    if (block != m_blockNo) {
        m_block.clear();
        m_blockNo = block;
        if (m_file.seek(m_blockStart.value(block))) {
            LineReader reader(m_file, block == 0);
            QByteArray line;
            while (m_block.size() < BlockLines && reader.next(&line))
                m_block.append(cut(decodeLogLine(line)));
        }
    }
    return m_block.value(r % BlockLines);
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
    return int(m_added.size() + m_newer.size()) + m_fileLines;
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
