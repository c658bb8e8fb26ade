/*
 * Shows the rows a test import would have added, in a read-only table with an OK button. The rows
 * are moved into a small table model, and rowCount and rowTexts read back through that model, so
 * they report the texts as displayed, not the stored values. The rows do not change after
 * construction, so the model sends no change signals.
 */
#include "importexport/importtest.h"

#include "importexport/importexporttexts.h"

#include <QAbstractTableModel>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace qp
{

namespace
{

class ImportTestModel : public QAbstractTableModel
{
public:
    explicit ImportTestModel(QList<ImportedUser> rows, QObject *parent)
        : QAbstractTableModel(parent), m_rows(std::move(rows))
    {
    }
    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_rows.size());
    }
    // The 3 must agree with data and headerData, whose default branches serve the last column. A
    // fourth column would repeat the mode until both get a case for it.
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole || !index.isValid())
            return {};
        // The row needs no range check for indexes made by index(), which returns an invalid one
        // outside the table.
        const ImportedUser &u = m_rows[index.row()];
        switch (index.column()) {
        case 0:
            return u.email;
        case 1:
            return QString::number(u.level);
        default:
            return u.mode == ietexts::ModeTextOnlyStored ? ietexts::ModeTextOnlyShown : u.mode;
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal)
            return QAbstractTableModel::headerData(section, orientation, role);
        switch (section) {
        case 0:
            return ietexts::ColumnAddress;
        case 1:
            return ietexts::ColumnLevel;
        default:
            return ietexts::ColumnMode;
        }
    }

private:
    QList<ImportedUser> m_rows;
};

} // namespace

Timporttest::Timporttest(QList<ImportedUser> rows, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(ietexts::ImportTestCaption);
    auto *layout = new QVBoxLayout(this);
    textlabel = new QLabel(ietexts::ImportTestText, this);
    textlabel->setWordWrap(true);
    importlist = new QTableView(this);
    // setModel does not take ownership; the parent importlist deletes the model. It must be set
    // before setColumnWidth, which has no effect while there are no columns.
    importlist->setModel(new ImportTestModel(std::move(rows), importlist));
    importlist->verticalHeader()->hide();
    importlist->horizontalHeader()->setStretchLastSection(true);
    importlist->setColumnWidth(0, 260);
    importlist->setSelectionBehavior(QAbstractItemView::SelectRows);
    importlist->setEditTriggers(QAbstractItemView::NoEditTriggers);
    okbutton = new QPushButton(ietexts::OkButton, this);
    okbutton->setDefault(true);
    connect(okbutton, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(textlabel);
    layout->addWidget(importlist, 1);
    layout->addWidget(okbutton, 0, Qt::AlignRight);
    resize(520, 380);
}

Timporttest::~Timporttest() = default;

int Timporttest::rowCount() const
{
    return importlist->model()->rowCount();
}

QStringList Timporttest::rowTexts(int row) const
{
    const QAbstractItemModel *m = importlist->model();
    QStringList out;
    // A row outside the table gives invalid indexes, so the result is three empty texts, not an
    // empty list.
    for (int c = 0; c < m->columnCount(); ++c)
        out << m->data(m->index(row, c)).toString();
    return out;
}

} // namespace qp
