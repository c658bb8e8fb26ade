// Timporttest: the "Import Test" window, listing the addresses a test import
// would have added, with their level and mode. Holds a copy of the rows; a
// list of any length is shown through a model, without one widget per cell.
#pragma once

#include "importexport/userimport.h"

#include <QDialog>

class QLabel;
class QPushButton;
class QTableView;

namespace qp
{

class Timporttest : public QDialog
{
    Q_OBJECT
public:
    // Modes are shown as the mode menu shows them.
    explicit Timporttest(QList<ImportedUser> rows, QWidget *parent = nullptr);
    ~Timporttest() override;

    int rowCount() const;
    // Address, level text and mode text of one row, as the list shows them.
    QStringList rowTexts(int row) const;

    QLabel *textlabel = nullptr;
    QTableView *importlist = nullptr;
    QPushButton *okbutton = nullptr;
};

} // namespace qp
