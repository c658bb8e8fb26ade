// Texportuserunit: the "User List Export" window (format, file name, CSV
// delimiter), and the export that runs after it closes with OK. The files are
// written by UserExport (userexport.h).
//
// Owns its controls only. Every box and file dialog goes through qp::Dialogs.
// Failures: unknown format or delimiter texts and an empty file name are
// refused in the window; a file that cannot be written gives "Userlist Export
// Error" followed by the reason, and any earlier file of that name is kept.
#pragma once

#include "importexport/userexport.h"

#include <QDialog>
#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

namespace qp
{

class Scheduler;

using HelpOpener = std::function<void(const QString &topic)>;

class Texportuserunit : public QDialog
{
    Q_OBJECT
public:
    explicit Texportuserunit(QWidget *parent = nullptr);
    ~Texportuserunit() override;

    // Events. The two Exit checks return false (after the error box, with the
    // focus put back) when the text matches none of the items.
    void formatcomboChange();
    bool formatcomboExit();
    bool delimitercomboExit();
    void selectbuttonClick();
    void exportbuttonClick();
    void helpbuttonClick();

    QString format() const;
    QString delimiterName() const;
    QString fileName() const;

    HelpOpener openHelp;

    QComboBox *formatcombo = nullptr;
    QLineEdit *filenameedit = nullptr;
    QPushButton *selectbutton = nullptr;
    QComboBox *delimitercombo = nullptr;
    QPushButton *exportbutton = nullptr;
    QPushButton *cancelbutton = nullptr;
    QPushButton *helpbutton = nullptr;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_checking = false; // an error box takes the focus; that is no second leave
};

// The export itself, after the window closed with OK: writes the file and
// shows "CSV Export Successful.", "XML Export Successful." or the error.
bool exportUserList(const UserListView &view, const QString &format, const QString &delimiterName,
                    const QString &fileName, QWidget *parent);

// Main window command "Export User List": suspends the automation, shows the
// window modally, exports when it closed with OK, resumes. The view is what
// the user page shows (its model, visible columns in display order, widths);
// the model is only read, so the page's current row stays where it is.
// True when a file was written.
bool showUserExport(const UserListView &view, Scheduler *scheduler, QWidget *parent,
                    HelpOpener openHelp = {});

} // namespace qp
