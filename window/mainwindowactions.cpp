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
#include "widgetbase/help.h"
#include "window/gridmodel.h"
#include "window/ignorepage.h"
#include "window/sendmenus.h"

#include <QHeaderView>
#include <QTableView>

namespace qp
{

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

void TForm1::importUsersRequested()
{
    if (!m_core)
        return;
    showUserImport(dm(), scheduler(), this,
                   [this](const QString &topic) { openHelpTopic(m_dir, topic, this); });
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
    list.model = model;
    const QHeaderView *header = view->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical < 0 || header->isSectionHidden(logical))
            continue;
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
