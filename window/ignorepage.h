// The "Ignorelist" page of the main window: the ignored addresses under the
// header "E-Mail Address", a toolbar (Add, Edit, Delete, Search and the search
// box `ignoresearch`), a context menu (Add, Edit, Delete) and the Delete key.
// The toolbar and the menu are built from the page table (pagetools.h); the
// buttons, the menu and the Delete key run their verb through the runner the
// creator gives (the main window's page verbs, which come back to the
// page's *Click functions), else through the page's own functions.
// Every change is saved to "ignore.dat" at once.
//
// Owns its widgets and the search position; the list and the scheduler belong
// to the main window. Failures: a failed save shows an error box with the
// reason and the list keeps the change; refusals are error boxes. All boxes
// go through qp::Dialogs.
#pragma once

#include "window/pagetools.h"

#include <QWidget>
#include <functional>

class QAction;
class QLineEdit;
class QMenu;
class QToolBar;
class QTreeWidget;

namespace qp
{

class IgnoreList;
class Scheduler;
class Tignoreedit;

class IgnoreListPage : public QWidget
{
    Q_OBJECT

public:
    // Runs the add/edit dialog; true when it closed with Ok. The page's own
    // runner calls exec(); tests drive the dialog through okClicked().
    using DialogRunner = std::function<bool(Tignoreedit &dialog)>;

    // Runs a verb of the page's toolbar, context menu or Delete key.
    using VerbRunner = std::function<void(PageVerb verb)>;

    // scheduler may be null (no automation to suspend around the dialogs);
    // without a runner the verbs run the page's own functions.
    IgnoreListPage(IgnoreList &list, Scheduler *scheduler, QWidget *parent = nullptr,
                   VerbRunner runVerb = nullptr);

    void addtoignorelistbuttonClick();
    void editignorelistbuttonClick();
    void deleteignorelistbuttonClick();
    void isearchbuttonClick();
    void ignoresearchChange();

    // The main window's busy state: the list and its toolbar.
    void setControlsEnabled(bool enabled);
    // Shows the entries again (after the engine added one); keeps the selection.
    void refresh();

    // The selected entry's index, or -1.
    int selectedIndex() const;
    void selectIndex(int index);
    int searchPosition() const { return m_searchPosition; }
    QString searchCaption() const;

    QTreeWidget *listView() const { return m_view; }
    QLineEdit *searchBox() const { return m_search; }
    QToolBar *toolBar() const { return m_toolBar; }
    QMenu *contextMenu() const { return m_menu; }
    QAction *addAction() const { return m_add; }
    QAction *editAction() const { return m_edit; }
    QAction *deleteAction() const { return m_delete; }
    QAction *searchAction() const { return m_searchButton; }

    void setDialogRunner(DialogRunner runner) { m_runDialog = std::move(runner); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildTools();
    void buildContextMenu();
    void runOwnVerb(PageVerb verb);
    void saveList();
    void showEntries(int select);

    IgnoreList &m_list;
    Scheduler *m_scheduler;
    QTreeWidget *m_view = nullptr;
    QToolBar *m_toolBar = nullptr;
    QMenu *m_menu = nullptr;
    QLineEdit *m_search = nullptr;
    QAction *m_add = nullptr;
    QAction *m_edit = nullptr;
    QAction *m_delete = nullptr;
    QAction *m_searchButton = nullptr;
    int m_searchPosition = 0;
    DialogRunner m_runDialog;
    VerbRunner m_runVerb;
};

} // namespace qp
