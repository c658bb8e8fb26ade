// The Log page's rows: a table model over the activity log's file, so the
// window's start and memory do not grow with the log (a busy month is
// hundreds of thousands of lines). Loading reads the file once to count its
// lines and note where every BlockLines-th begins; a row is read and cut into
// its date and entry only when the view asks for it, a block of rows at a
// time. Lines logged while the program runs go on top, newest first.
//
// The file stays open: the log replaces "qpl.log" by a new file at each
// rewrite, so the lines loaded at start-up stay readable here (the page shows
// what the start-up examination moves out until the next start).
//
// Fails: never; a line without a separator shows as a date with an empty
// entry, as the page always showed it; a file that cannot be read shows no
// loaded rows (or empty ones for a part that cannot be read later).
#pragma once

#include <QAbstractTableModel>
#include <QFile>
#include <QList>
#include <QPair>
#include <QStringList>

namespace qp
{

class LogModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int BlockLines = 128;

    explicit LogModel(QObject *parent = nullptr);

    // The log as loaded at start-up (LogEvents::linesLoaded): newerLines,
    // newest first, then the lines of fileName. Replaces whatever was loaded
    // before.
    void setLoadedFile(const QString &fileName, const QStringList &newerLines);
    // A new entry at the top.
    void prependRow(const QString &date, const QString &entry);

    // Column 0 is the date, column 1 the entry.
    QString text(int row, int column) const;
    // Loaded lines decoded so far (at most one block): for tests.
    int decodedRows() const { return int(m_block.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    using Row = QPair<QString, QString>;
    Row row(int r) const;
    static Row cut(const QString &line);

    QList<Row> m_added;   // logged while running, oldest first (shown reversed)
    QStringList m_newer;  // loaded lines the file lacked, newest first
    mutable QFile m_file; // the loaded file, newest line first
    int m_fileLines = 0;
    QList<qint64> m_blockStart; // where line k * BlockLines begins
    // The rows of one block, cut: a view asks for the rows near each other.
    mutable int m_blockNo = -1;
    mutable QList<Row> m_block;
};

} // namespace qp
