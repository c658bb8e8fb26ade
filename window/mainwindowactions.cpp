// The main window's entry points into actions owned by other parts of the
// window: record editors and list actions (ListActions), manual mail
// (SendMenus), user import and export, and the ignore list page. Each is one
// virtual call; before attach() (no database) they do nothing.
//
// Failures are those of the actions themselves: refusals are their message
// boxes, table errors throw to the program's error handler.
#include "window/mainwindow.h"

#include "importexport/exportuserunit.h"
#include "importexport/uimport.h"
#include "importexport/userexport.h"
#include "store/bouncestore.h"
#include "store/dmunit.h"
#include "store/tabledefs.h"
#include "widgetbase/dialogs.h"
#include "widgetbase/help.h"
#include "window/gridmodel.h"
#include "window/ignorepage.h"
#include "window/sendmenus.h"

#include <QAction>
#include <QHeaderView>
#include <QTableView>

namespace qp
{

// Turns window requests into calls on the objects that carry them out, testing first that the
// object's pointer is set. The forwarding handlers pass no row or recipient. The mail actions
// behind m_sendMenus read the grid's current row themselves, so what is current when the request
// arrives decides what is acted on. The bounce filter, the re-subscription, the import and the
// export do their work here, on the users grid and the tables reached through dm(). Where they
// change table rows they end by refreshing the grids.
void TForm1::createEmailRequested()
{
    if (m_sendMenus)
        m_sendMenus->createnewemailbuttonClick();
}

void TForm1::addUserRequested()
{
    if (m_listActions)
        m_listActions->adduserClick();
}

void TForm1::editUserRequested()
{
    if (m_listActions)
        m_listActions->edituserClick();
}

void TForm1::manualEmailRequested()
{
    if (m_sendMenus)
        m_sendMenus->ManualEMail1Click();
}

// The recipient is read from the row that is current in the users grid, so that row must be the
// one whose address was clicked before this runs.
void TForm1::manualEmailToRequested(const QString &address)
{
    // The link shows the current user's address; ManualEMail1Click sends to
    // the selected users, which includes that one.
    (void)address;
    if (m_sendMenus)
        m_sendMenus->ManualEMail1Click();
}

void TForm1::deleteUsersRequested()
{
    if (m_listActions)
        m_listActions->deleteusersClick();
}

// Switches the users grid between all members and those with bounces, and keeps the filter, the
// bounce columns, the toolbar button and the status text in step.
void TForm1::bouncesOnlyRequested()
{
    const auto it = m_grids.find(QStringLiteral("users"));
    if (it == m_grids.end() || !it->model)
        return;
    Grid &g = it.value();
    // No flag is kept: the model's row condition is the state. With an empty condition the request
    // turns the filter on; the next request finds the condition set and clears it.
    const bool on = g.model->rowCondition().isEmpty();
    g.model->setRowCondition(on ? usergrid::withBouncesCondition() : QString());
    const GridDef &def = g.model->def();
    // The position in def.columns serves as the view's logical column number, so the definition
    // and the model must list their columns in the same order.
    for (int i = 0; i < def.columns.size(); ++i)
        if (def.columns[i].field == usergrid::BounceScore || def.columns[i].field == usergrid::BounceReason)
            g.view->setColumnHidden(i, !on);
    reloadGrid(g);
    // The action is found by the object name given in the page tools table, so the two must be
    // renamed together. Its check mark is set from the filter, because the request can also come
    // from the context menu entry, which leaves the button untouched.
    if (auto *button = findChild<QAction *>(QStringLiteral("userbouncesbutton"))) {
        button->setCheckable(true);
        button->setChecked(on);
    }
    setStatusText(on ? QStringLiteral("Showing the members with bounces.")
                     : QStringLiteral("Showing all members."));
}

// Sets Subscribed on the marked members and tells the bounce store about each address, in one
// transaction.
void TForm1::resubscribeUsersRequested()
{
    if (!m_core)
        return;
    QList<qint64> ids = markedRowIds(QStringLiteral("users"));
    // With no marked rows the current row is taken instead. With neither, the loop has nothing to
    // do and the status line reports 0 members.
    if (ids.isEmpty() && currentRowId(QStringLiteral("users")) > 0)
        ids << currentRowId(QStringLiteral("users"));
    Tdm &data = dm();
    Table &users = data.users();
    BounceStore bounces(data);
    int done = 0;
    try {
        // The transaction lives inside the try block, so it is already destroyed when the catch
        // block shows its message and refreshes the grids.
        Transaction t(data);
        for (const qint64 id : std::as_const(ids)) {
            // A marked row that no longer exists is skipped and not counted: three marks with one
            // row gone report 2 members.
            const std::optional<Table::Row> r = users.row(id);
            if (!r)
                continue;
            users.changeRow(id, field::Subscribed, true);
            bounces.resubscribed(r->asString(field::Email));
            ++done;
        }
        t.commit();
    } catch (const std::exception &e) {
        Dialogs::instance().warning(this, QStringLiteral("The members could not be subscribed again: ") +
                                              QString::fromUtf8(e.what()));
        refreshGrids();
        return;
    }
    refreshGrids();
    if (auto g = m_grids.find(QStringLiteral("users")); g != m_grids.end())
        reloadGrid(g.value()); // the bounce columns are no table field the journal notes
    setStatusText(QStringLiteral("Subscribed again: %1 member(s).").arg(done));
}

void TForm1::importUsersRequested()
{
    // Tested first because dm() and scheduler() are needed below.
    if (!m_core)
        return;
    showUserImport(dm(), scheduler(), this,
                   [this](const QString &topic) { openHelpTopic(m_dir, topic, this); });
    // The import's outcome is not looked at; the grids are read again in either case.
    refreshGrids();
}

void TForm1::exportUsersRequested()
{
    const QTableView *view = grid(QStringLiteral("users"));
    const GridModel *model = gridModel(QStringLiteral("users"));
    if (!view || !model)
        return;
    // The grid as shown: visible columns in display order, at their widths.
    UserListView list;
    // The list only points to the grid's model, so the model must stay alive while the export uses
    // the list.
    list.model = model;
    const QHeaderView *header = view->horizontalHeader();
    // Walks the positions on screen and maps each to its model column. With columns 0, 1 and 2,
    // column 2 dragged to the front and column 1 hidden, list.columns becomes 2, 0.
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical < 0 || header->isSectionHidden(logical))
            continue;
        // Columns and widths are filled in pairs, so the same index in both means the same column.
        list.columns << logical;
        list.widths << header->sectionSize(logical);
    }
    showUserExport(list, scheduler(), this,
                   [this](const QString &topic) { openHelpTopic(m_dir, topic, this); });
}

void TForm1::viewUnknownRequested()
{
    if (m_listActions)
        m_listActions->viewunknownmailClick();
}

// Runs the forward routine in reply mode, then marks the message as replied to if the compose
// dialog was accepted.
void TForm1::manualReplyRequested()
{
    if (m_sendMenus)
        m_sendMenus->unknownemailmanualreplyClick();
}

void TForm1::forwardUnknownRequested()
{
    if (m_sendMenus)
        m_sendMenus->forwardtobuttonclick();
}

void TForm1::deleteUnknownRequested()
{
    if (m_listActions)
        m_listActions->deleteunknownmailClick();
}

void TForm1::addCommandRequested()
{
    if (m_listActions)
        m_listActions->addcommandClick();
}

void TForm1::editCommandRequested()
{
    if (m_listActions)
        m_listActions->editcommandClick();
}

void TForm1::deleteCommandsRequested()
{
    if (m_listActions)
        m_listActions->deletecommandClick();
}

void TForm1::addGetItemRequested()
{
    if (m_listActions)
        m_listActions->addgetitemClick();
}

void TForm1::editGetItemRequested()
{
    if (m_listActions)
        m_listActions->editgetitemClick();
}

void TForm1::deleteGetItemsRequested()
{
    if (m_listActions)
        m_listActions->deletegetitemClick();
}

void TForm1::htmlPreviewRequested()
{
    if (m_listActions)
        m_listActions->htmlpreviewClick();
}

// Mails the selected GET list item to an address the user confirms; the item must be selected in
// its grid.
void TForm1::testEmailRequested()
{
    if (m_sendMenus)
        m_sendMenus->ToolButton5Click();
}

void TForm1::viewTemplateRequested()
{
    if (m_listActions)
        m_listActions->viewtemplateClick();
}

void TForm1::addTemplateRequested()
{
    if (m_listActions)
        m_listActions->addtemplateClick();
}

void TForm1::editTemplateRequested()
{
    if (m_listActions)
        m_listActions->edittemplateClick();
}

void TForm1::deleteTemplatesRequested()
{
    if (m_listActions)
        m_listActions->deletetemplateClick();
}

void TForm1::editErrorResponseRequested()
{
    if (m_listActions)
        m_listActions->editerrorresponseClick();
}

void TForm1::deletePendingRequested()
{
    if (m_listActions)
        m_listActions->deletependingClick();
}

// The page is switched even when m_ignoreList is null; the pointer is tested only afterwards.
void TForm1::addIgnoreAddressRequested()
{
    // The ignore list page owns Add; show the page it works on.
    showPage(QStringLiteral("Ignorelist"));
    if (m_ignoreList)
        m_ignoreList->addtoignorelistbuttonClick();
}

void TForm1::editIgnoreAddressRequested()
{
    if (m_ignoreList)
        m_ignoreList->editignorelistbuttonClick();
}

void TForm1::deleteIgnoreAddressRequested()
{
    if (m_ignoreList)
        m_ignoreList->deleteignorelistbuttonClick();
}

void TForm1::searchIgnoreListRequested()
{
    if (m_ignoreList)
        m_ignoreList->isearchbuttonClick();
}

} // namespace qp
