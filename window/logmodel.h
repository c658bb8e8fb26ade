// The Log page's rows: a table model over the activity log's lines, so a log
// of a busy month (hundreds of thousands of lines) costs one shared list of
// lines, not an item per cell. A loaded line is cut into its date and entry
// only when the view asks for that row. Lines logged while the program runs
// go on top, newest first.
//
// Fails: never; a line without a separator shows as a date with an empty entry,
// as the page always showed it.
#pragma once

#include <QAbstractTableModel>
#include <QList>
#include <QPair>
#include <QStringList>

namespace qp
{

class LogModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit LogModel(QObject *parent = nullptr);

    // The lines read from "qpl.log" at start-up, newest first; they replace
    // whatever was loaded before. The list is shared with the log's own.
    void setLoadedLines(const QStringList &lines);
    // One loaded row given already cut, below the loaded lines.
    void appendLoadedRow(const QString &date, const QString &entry);
    // A new entry at the top.
    void prependRow(const QString &date, const QString &entry);

    // Column 0 is the date, column 1 the entry.
    QString text(int row, int column) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    using Row = QPair<QString, QString>;
    Row row(int r) const;

    QList<Row> m_added;    // logged while running, oldest first (shown reversed)
    QStringList m_loaded;  // whole lines from the file, newest first
    QList<Row> m_appended; // rows given already cut, below the loaded lines
    // The last line cut: a view asks for both columns and the tooltip in turn.
    mutable int m_cutRow = -1;
    mutable Row m_cut;
};

} // namespace qp
