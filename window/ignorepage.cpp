// The ignore list page; see ignorepage.h.
#include "window/ignorepage.h"

#include "scheduler/automationpause.h"

#include "scheduler/scheduler.h"
#include "store/ignorelist.h"
#include "store/storeerror.h"
#include "widgetbase/dialogs.h"
#include "window/ignoreedit.h"
#include "window/listactions.h"

#include <QAction>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qp
{

namespace
{

// Shows a list of addresses as rows of a tree and turns clicks, keys and menu choices into changes
// of that list. Toolbar, menu and Delete key pass a verb to one runner, which ends in a *Click
// function. That function asks through a dialog, changes the list, rebuilds the rows and then
// saves. Row numbers double as list indexes, so the rows have to be rebuilt after each change of
// the list. The search keeps its own position between calls.
const char *const NothingSelectedToEdit = "Please select an E-Mail address to edit.";
const char *const NothingToDelete = "There are no entries to delete.";
const char *const NothingSelectedToDelete = "You must select an entry to delete.";
const char *const ConfirmDelete = "Are you sure you wish to delete this entry?";
const char *const NothingToSearch = "Nothing to search for...";
const char *const SearchComplete = "Search Complete.";
const char *const NoMatch = "Search Complete: No E-Mail records match that search.";
const char *const SearchCaption = "Search";
const char *const SearchAgainCaption = "Search Again";

QString S(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

// The order of the steps matters: buildTools() creates the search box and the actions, which the
// connections and buildContextMenu() then use, and showEntries() needs the view.
IgnoreListPage::IgnoreListPage(IgnoreList &list, Scheduler *scheduler, QWidget *parent, VerbRunner runVerb)
    : QWidget(parent), m_list(list), m_scheduler(scheduler), m_runVerb(std::move(runVerb))
{
    setObjectName(QStringLiteral("Ignorelist"));
    m_runDialog = [](Tignoreedit &dialog) { return dialog.exec() == QDialog::Accepted; };
    // The fallback is set before any signal can fire, so m_runVerb can be called without testing
    // it for empty.
    if (!m_runVerb)
        m_runVerb = [this](PageVerb verb) { runOwnVerb(verb); };

    buildTools();
    connect(m_search, &QLineEdit::textChanged, this, [this] { ignoresearchChange(); });
    connect(m_search, &QLineEdit::returnPressed, this, [this] { m_runVerb(PageVerb::Search); });

    m_view = new QTreeWidget(this);
    m_view->setObjectName(QStringLiteral("ignorelistview"));
    m_view->setColumnCount(1);
    m_view->setHeaderLabels({QStringLiteral("E-Mail Address")});
    m_view->setRootIsDecorated(false);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setUniformRowHeights(true);
    m_view->installEventFilter(this);
    // A double click calls the edit function directly and does not pass through m_runVerb.
    connect(m_view, &QTreeWidget::itemDoubleClicked, this, [this] { editignorelistbuttonClick(); });

    buildContextMenu();
    m_view->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_view, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &pos) { m_menu->popup(m_view->viewport()->mapToGlobal(pos)); });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_toolBar);
    layout->addWidget(m_view, 1);

    // Row -1 does not exist, so the page opens with nothing selected.
    showEntries(-1);
}

// The toolbar and the context menu from the page table's row.
void IgnoreListPage::buildTools()
{
    const PageTools *tools = pageToolsOf(QLatin1String(IgnoreListPageKey));
    Q_ASSERT(tools && tools->sharedMenu && tools->searchBox);
    m_toolBar = new QToolBar(this);
    m_toolBar->setObjectName(QString::fromLatin1(tools->toolbar));
    m_toolBar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    for (const PageCommand &c : tools->commands) {
        if (c.separatorBefore)
            m_toolBar->addSeparator();
        QAction *a = m_toolBar->addAction(QString::fromLatin1(c.caption));
        a->setObjectName(QString::fromLatin1(c.button));
        // The verb is copied so that the lambda captures a value and not the loop's reference.
        const PageVerb verb = c.verb;
        connect(a, &QAction::triggered, this, [this, verb] { m_runVerb(verb); });
        // Keeps the actions that other methods reach by pointer: setControlsEnabled() uses all
        // four, and the search changes the caption of m_searchButton.
        switch (verb) {
        case PageVerb::Add:
            m_add = a;
            break;
        case PageVerb::Edit:
            m_edit = a;
            break;
        case PageVerb::Delete:
            m_delete = a;
            break;
        case PageVerb::Search:
            m_searchButton = a;
            break;
        default:
            break;
        }
    }
    m_search = new QLineEdit(m_toolBar);
    m_search->setObjectName(QString::fromLatin1(tools->searchBox));
    m_search->setMaximumWidth(220);
    m_toolBar->addWidget(m_search);
}

// The context menu holds the toolbar's own actions; made after the list,
// as it is shown over it.
void IgnoreListPage::buildContextMenu()
{
    const PageTools *tools = pageToolsOf(QLatin1String(IgnoreListPageKey));
    m_menu = new QMenu(this);
    m_menu->setObjectName(QString::fromLatin1(tools->sharedMenu));
    const QList<QAction *> buttons = m_toolBar->actions();
    for (const PageCommand &c : tools->commands) {
        if (!c.menuItem)
            continue;
        // Matches by object name, so the names set in buildTools() must equal the table's menuItem
        // texts; an entry without a match is simply left out. Sharing the action gives the menu
        // the same caption, enabled state and handler as the button.
        for (QAction *a : buttons)
            if (a->objectName() == QLatin1String(c.menuItem))
                m_menu->addAction(a);
    }
}

void IgnoreListPage::runOwnVerb(PageVerb verb)
{
    switch (verb) {
    case PageVerb::Add:
        addtoignorelistbuttonClick();
        break;
    case PageVerb::Edit:
        editignorelistbuttonClick();
        break;
    case PageVerb::Delete:
        deleteignorelistbuttonClick();
        break;
    case PageVerb::Search:
        isearchbuttonClick();
        break;
    default:
        break;
    }
}

// Turns the selected row into a list index. This holds because showEntries() adds one row per
// entry in list order and the view allows a single selection.
int IgnoreListPage::selectedIndex() const
{
    const QList<QTreeWidgetItem *> selected = m_view->selectedItems();
    return selected.isEmpty() ? -1 : m_view->indexOfTopLevelItem(selected.first());
}

void IgnoreListPage::selectIndex(int index)
{
    QTreeWidgetItem *item = m_view->topLevelItem(index);
    // An index outside the rows, such as -1 for an empty list, yields no item and clears the
    // selection.
    if (!item) {
        m_view->clearSelection();
        return;
    }
    m_view->setCurrentItem(item);
    item->setSelected(true);
    m_view->scrollToItem(item);
}

QString IgnoreListPage::searchCaption() const
{
    return m_searchButton->text();
}

// Rebuilds all rows; clear() deletes the old items, so no item pointer may be kept across this
// call.
void IgnoreListPage::showEntries(int select)
{
    m_view->clear();
    QList<QTreeWidgetItem *> items;
    items.reserve(m_list.count());
    for (const QString &entry : m_list.entries())
        items << new QTreeWidgetItem(QStringList{entry});
    m_view->addTopLevelItems(items);
    selectIndex(select);
}

void IgnoreListPage::refresh()
{
    const int selected = selectedIndex();
    const QString entry = selected >= 0 ? m_view->topLevelItem(selected)->text(0) : QString();
    // The same entry may have moved when one was added before it.
    int select = -1;
    if (selected >= 0) {
        select = int(m_list.entries().indexOf(entry));
        if (select < 0)
            select = qMin(selected, m_list.count() - 1);
    }
    showEntries(select);
}

void IgnoreListPage::setControlsEnabled(bool enabled)
{
    m_view->setEnabled(enabled);
    m_toolBar->setEnabled(enabled);
    // Disabling the toolbar widget does not disable its actions, and the context menu shows the
    // same ones, so each is switched as well.
    for (QAction *a : {m_add, m_edit, m_delete, m_searchButton})
        a->setEnabled(enabled);
}

void IgnoreListPage::saveList()
{
    // The callers are reached from Qt signals, and an exception must not travel through Qt's event
    // handling, so it ends here as a message.
    try {
        m_list.save();
    } catch (const StoreError &e) {
        Dialogs::instance().error(this, e.message());
    }
}

void IgnoreListPage::addtoignorelistbuttonClick()
{
    // Held until the function returns, so it spans the dialog, the change and the save.
    AutomationPause pause(m_scheduler);
    Tignoreedit dialog(Tignoreedit::addPrompt(), QString(), m_list.entries(), this);
    if (!m_runDialog(dialog))
        return;
    // The index returned by add() selects the new entry, wherever the list placed it.
    const int index = m_list.add(dialog.address());
    showEntries(index);
    saveList();
}

void IgnoreListPage::editignorelistbuttonClick()
{
    const int index = selectedIndex();
    if (index < 0 || index >= m_list.count()) {
        Dialogs::instance().error(this, S(NothingSelectedToEdit));
        return;
    }
    // The dialog runs its own event loop, and index is used again afterwards. The pause therefore
    // starts before the dialog opens and lasts until the replacement is saved.
    AutomationPause pause(m_scheduler);
    Tignoreedit dialog(Tignoreedit::editPrompt(), m_list.entry(index), m_list.entries(), this);
    if (!m_runDialog(dialog))
        return;
    const int moved = m_list.replace(index, dialog.address());
    showEntries(moved);
    saveList();
}

void IgnoreListPage::deleteignorelistbuttonClick()
{
    Dialogs &dialogs = Dialogs::instance();
    // Tested before the selection, since an empty list has none and would otherwise get the less
    // fitting message.
    if (m_list.count() == 0) {
        dialogs.error(this, S(NothingToDelete));
        return;
    }
    const int index = selectedIndex();
    if (index < 0 || index >= m_list.count()) {
        dialogs.error(this, S(NothingSelectedToDelete));
        return;
    }
    {
        // The inner block limits the pause to the question; the removal and the save run after it
        // has ended.
        AutomationPause pause(m_scheduler);
        if (!dialogs.askYesNo(this, Dialogs::Kind::Warning,
                              listtext::namedQuestion(ConfirmDelete, m_list.entry(index))))
            return;
    }
    m_list.remove(index);
    // Selects the entry that moved up into the gap. Removing index 4 of five entries gives min(4,
    // 3) = 3, the new last row; removing the only entry gives min(0, -1) = -1, no selection.
    showEntries(qMin(index, m_list.count() - 1));
    saveList();
}

// Finds one hit per call and remembers where to go on. With "a@x", "b@y", "c@x" and the text "@x",
// the first call selects row 0 and stores 1, the second selects row 2 and stores 3, and the third
// finds nothing, reports the end and stores 0.
void IgnoreListPage::isearchbuttonClick()
{
    Dialogs &dialogs = Dialogs::instance();
    const QString text = m_search->text();
    if (text.isEmpty()) {
        dialogs.information(this, S(NothingToSearch));
        m_searchButton->setText(S(SearchCaption));
        m_searchPosition = 0;
        return;
    }
    // Kept apart because m_searchPosition is reset before the closing message is chosen.
    const int from = m_searchPosition;
    for (int i = qMax(from, 0); i < m_list.count(); ++i) {
        if (m_list.entry(i).contains(text, Qt::CaseSensitive)) {
            selectIndex(i);
            m_searchPosition = i + 1;
            m_searchButton->setText(S(SearchAgainCaption));
            return;
        }
    }
    // The next search starts from the top again; the caption stays as it is.
    m_searchPosition = 0;
    // A start above 0 means this text was found earlier, as any change of the text resets the
    // position; from 0 the whole list was searched without a hit.
    dialogs.information(this, S(from > 0 ? SearchComplete : NoMatch));
}

void IgnoreListPage::ignoresearchChange()
{
    m_searchButton->setText(S(SearchCaption));
    m_searchPosition = 0;
}

bool IgnoreListPage::eventFilter(QObject *watched, QEvent *event)
{
    // The type is tested before the casts, which are valid only for key events. Ignoring
    // auto-repeat makes a held key ask once, on its real release.
    if (watched == m_view && event->type() == QEvent::KeyRelease &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete &&
        !static_cast<QKeyEvent *>(event)->isAutoRepeat()) {
        m_runVerb(PageVerb::Delete);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qp
