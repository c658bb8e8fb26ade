// The pages' toolbars and context menus, built from the page table
// (window/pagetools.h): each keeps its entries' object names, captions and
// order, each entry (and the Ignore List's Delete key) reaches its page's
// handler, and every row of the table names a page with a grid, or the
// Ignore List page, and verbs the window can carry out.
#include "core/appcore.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "window/ignorepage.h"
#include "window/mainwindow.h"
#include "window/pagetools.h"
#include "window/windowmodel.h"
#include "windowstart.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QTreeWidget>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// The program's one QApplication comes from test_mainwindow.cpp.

// Records which entry point each toolbar button or menu entry reached.
class VerbForm : public qp::TForm1
{
public:
    using TForm1::TForm1;
    // Names of the handlers that ran, oldest first. Each override below adds its own name without
    // the "Requested" ending and does not call the base class, so an entry leaves a string here
    // instead of doing the real work. For example, triggering "useraddbutton" must leave exactly
    // "addUser".
    QStringList called;
    // The override keyword matters on these methods: if a handler is renamed in TForm1 or stops
    // being virtual, the build breaks here, instead of the window quietly calling a base method
    // that records nothing.
    void addUserRequested() override { called << QStringLiteral("addUser"); }
    void editUserRequested() override { called << QStringLiteral("editUser"); }
    void manualEmailRequested() override { called << QStringLiteral("manualEmail"); }
    void deleteUsersRequested() override { called << QStringLiteral("deleteUsers"); }
    void importUsersRequested() override { called << QStringLiteral("importUsers"); }
    void exportUsersRequested() override { called << QStringLiteral("exportUsers"); }
    void bouncesOnlyRequested() override { called << QStringLiteral("bouncesOnly"); }
    void resubscribeUsersRequested() override { called << QStringLiteral("resubscribeUsers"); }
    void viewUnknownRequested() override { called << QStringLiteral("viewUnknown"); }
    void manualReplyRequested() override { called << QStringLiteral("manualReply"); }
    void forwardUnknownRequested() override { called << QStringLiteral("forwardUnknown"); }
    void deleteUnknownRequested() override { called << QStringLiteral("deleteUnknown"); }
    void addCommandRequested() override { called << QStringLiteral("addCommand"); }
    void editCommandRequested() override { called << QStringLiteral("editCommand"); }
    void deleteCommandsRequested() override { called << QStringLiteral("deleteCommands"); }
    void addGetItemRequested() override { called << QStringLiteral("addGetItem"); }
    void editGetItemRequested() override { called << QStringLiteral("editGetItem"); }
    void deleteGetItemsRequested() override { called << QStringLiteral("deleteGetItems"); }
    void htmlPreviewRequested() override { called << QStringLiteral("htmlPreview"); }
    void testEmailRequested() override { called << QStringLiteral("testEmail"); }
    void viewTemplateRequested() override { called << QStringLiteral("viewTemplate"); }
    void addTemplateRequested() override { called << QStringLiteral("addTemplate"); }
    void editTemplateRequested() override { called << QStringLiteral("editTemplate"); }
    void deleteTemplatesRequested() override { called << QStringLiteral("deleteTemplates"); }
    void editErrorResponseRequested() override { called << QStringLiteral("editErrorResponse"); }
    void deletePendingRequested() override { called << QStringLiteral("deletePending"); }
    void addIgnoreAddressRequested() override { called << QStringLiteral("addIgnoreAddress"); }
    void editIgnoreAddressRequested() override { called << QStringLiteral("editIgnoreAddress"); }
    void deleteIgnoreAddressRequested() override { called << QStringLiteral("deleteIgnoreAddress"); }
    void searchIgnoreListRequested() override { called << QStringLiteral("searchIgnoreList"); }
};

// Starts a real window on a directory of its own for each test. GoogleTest makes a new fixture
// object per test, so recorded calls and actions enabled by one test do not reach the next.
class PageToolsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The form gets the same directory as the startWindow() call after it, so both work on one
        // set of files.
        form = std::make_unique<VerbForm>(dir.path());
        // A failed assertion here makes GoogleTest skip the test body but still run TearDown(), so
        // the test bodies can rely on a started window.
        ASSERT_TRUE(startWindow(*form, dir.path(), core));
    }
    void TearDown() override
    {
        // The form has to go before the core. Left to the destructor, the members would go in
        // reverse order of declaration, core first, and the form would outlive the core it was
        // started with.
        form.reset();
        core.reset();
    }
    // "objectName:caption" of each entry, captions without access-key marks;
    // "-" for a separator.
    static QStringList entries(const QList<QAction *> &actions)
    {
        // An action that is neither a separator nor named adds nothing. That is why the search box
        // at the end of "ignoretoolbar" is missing from the expected list: its name sits on the
        // widget, not on the action. The access-key marks are removed from the copy that text()
        // returns, so the action keeps its caption.
        QStringList out;
        for (const QAction *a : actions) {
            if (a->isSeparator())
                out << QStringLiteral("-");
            else if (!a->objectName().isEmpty())
                out << a->objectName() + QLatin1Char(':') + a->text().remove(QLatin1Char('&'));
        }
        return out;
    }
    // findChild() looks through all descendants of the form and gives nullptr if none has both the
    // type and the name, so callers assert on the result before they use it.
    QToolBar *toolbar(const QString &name) const { return form->findChild<QToolBar *>(name); }
    QMenu *menu(const QString &name) const { return form->findChild<QMenu *>(name); }

    // Declared first so that it is destroyed last: the directory has to outlast the form and the
    // core that work in it.
    qptest::TestDir dir{true};
    // Declared ahead of the form, so it is in place before SetUp() builds the window and stays
    // until the window is gone.
    qptest::ScopedScriptedDialogs dialogs;
    std::unique_ptr<VerbForm> form;
    std::unique_ptr<qp::AppCore> core;
};

// One toolbar and the context menu that belongs to it. The two names are Qt object names; the two
// lists use the "objectName:caption" form that entries() gives.
struct BarCase {
    QString toolbar;
    QStringList buttons;
    QString context;
    QStringList entries;
};

// Finds each toolbar and menu by object name and compares its entries as a whole list, so a
// missing, added, renamed or reordered entry fails, not just a wrong caption.
TEST_F(PageToolsTest, ToolbarsAndContextMenusKeepTheirEntriesInOrder)
{
    // Captions are compared exactly, case included: the button says "Send an E-mail" while the
    // menu says "Send an E-Mail". A toolbar and its menu need not mirror each other either:
    // Re-subscribe is in the menu alone, and Test E-Mail on the toolbar alone.
    const QList<BarCase> cases = {
        {"usertoolbar",
         {"useraddbutton:Add", "usereditbutton:Edit", "usersendbutton:Send an E-mail",
          "userdeletebutton:Delete", "userimportbutton:Import Users", "userexportbutton:Export User List",
          "userbouncesbutton:Bounces"},
         "userscontext",
         {"useraddmenu:Add", "usereditmenu:Edit", "usersendmenu:Send an E-Mail", "userdeletemenu:Delete",
          "userimportmenu:Import", "userexportmenu:Export", "userbouncesmenu:Show Members with Bounces",
          "userresubscribemenu:Re-subscribe"}},
        {"unknowntoolbar",
         {"unknownviewbutton:View", "unknownreplybutton:Reply",
          "forwardtobutton:Forward To:", "unknowndeletebutton:Delete"},
         "emailcontext",
         {"unknownviewmenu:View", "unknownreplymenu:Reply",
          "unknownforwardmenu:Forward To:", "unknowndeletemenu:Delete"}},
        {"commandtoolbar",
         {"commandsaddbutton:Add", "commandseditbutton:Edit", "commandsdeletebutton:Delete"},
         "commandscontext",
         {"commandsaddmenu:Add", "commandseditmenu:Edit", "commandsdeletemenu:Delete"}},
        {"getlisttoolbar",
         {"getlistaddbutton:Add", "getlisteditbutton:Edit", "getlistdeletebutton:Delete",
          "getlisthtmlpreviewbutton:HTML Preview", "getlistteste-mailbutton:Test E-Mail"},
         "getlistcontext",
         {"getlistaddmenu:Add", "getlisteditmenu:Edit", "getlistdeletemenu:Delete",
          "getlisthtmlpreviewmenu:HTML Preview"}},
        {"templatetoolbar",
         {"templatesviewbutton:View", "templatesaddbutton:Add", "templateseditbutton:Edit",
          "templatesdeletebutton:Delete"},
         "templatescontext",
         {"templatesviewmenu:View", "templatesaddmenu:Add", "templateseditmenu:Edit",
          "templatesdeletemenu:Delete"}},
        {"errorresponsetoolbar",
         {"errorresponseeditbutton:Edit"},
         "errorresponsecontext",
         {"errorresponseeditmenu:Edit"}},
        {"pendingtoolbar", {"incomingdeletebutton:Delete"}, "incomingcontext", {"incomingdeletemenu:Delete"}},
        // Built by its page once the list exists, after the window gave the
        // other toolbars their access keys: its captions have none. Its menu
        // holds the toolbar's own actions; the search box ends the toolbar.
        {"ignoretoolbar",
         {"addtoignorelistbutton:Add", "editignorelistbutton:Edit", "deleteignorelistbutton:Delete", "-",
          "isearchbutton:Search"},
         "ignorepopup",
         {"addtoignorelistbutton:Add", "editignorelistbutton:Edit", "deleteignorelistbutton:Delete"}},
    };
    for (const BarCase &c : cases) {
        SCOPED_TRACE(c.toolbar.toStdString());
        // Fatal on purpose: the next line dereferences the pointer, so the test has to stop if the
        // toolbar is missing. The same holds for the menu check below.
        ASSERT_NE(toolbar(c.toolbar), nullptr);
        EXPECT_EQ(entries(toolbar(c.toolbar)->actions()), c.buttons);
        ASSERT_NE(menu(c.context), nullptr);
        EXPECT_EQ(entries(menu(c.context)->actions()), c.entries);
    }
    // Needs no null check of its own, because the loop above has already stopped the test if this
    // toolbar is missing.
    const QToolBar *ignore = toolbar(QStringLiteral("ignoretoolbar"));
    // Reads the raw text, because entries() strips the "&" marks and so could not show whether a
    // caption has one.
    for (const QAction *a : ignore->actions())
        EXPECT_FALSE(a->text().contains(QLatin1Char('&'))) << a->text().toStdString();
    // The search box is a widget placed on the toolbar, so its name has to be read from the widget
    // that the last action stands for.
    EXPECT_EQ(ignore->widgetForAction(ignore->actions().constLast())->objectName(),
              QStringLiteral("ignoresearch"));
    // Compares pointers, not names: the menu must hold the very QAction of the toolbar, so that
    // enabling or disabling it acts on both places at once. A second action with the same name and
    // caption would pass the list comparison above but fail here.
    EXPECT_EQ(menu(QStringLiteral("ignorepopup"))->actions().constFirst(),
              form->findChild<QAction *>(QStringLiteral("addtoignorelistbutton")));
    // The Send drop-down and the context menu's Send submenu offer the same three entries.
    const QStringList userSend = {"usermanualemail:Manual E-Mail",
                                  "usersendcommandresponse:Send Command Response",
                                  "usersendgetlistitem:Send GET list item"};
    // The drop-down hangs from the action itself, so it is reached through QAction::menu() and not
    // by an object name.
    EXPECT_EQ(entries(form->action(QStringLiteral("usersendbutton"))->menu()->actions()), userSend);
    EXPECT_EQ(entries(form->action(QStringLiteral("usersendmenu"))->menu()->actions()), userSend);
    const QStringList unknownSend = {"unknownmanualreply:Manual Reply",
                                     "unknownsendcommandresponse:Send Command Response",
                                     "unknownsendgetlistitem:Send GET list item"};
    EXPECT_EQ(entries(form->action(QStringLiteral("unknownreplybutton"))->menu()->actions()), unknownSend);
    EXPECT_EQ(entries(form->action(QStringLiteral("unknownreplymenu"))->menu()->actions()), unknownSend);
    // The entries that send a command response or a GET list item open menus one level deeper. For
    // these only the existence is checked, once on the users page and once on the unknown mail
    // page.
    EXPECT_NE(menu(QStringLiteral("usersendcommandresponsemenu")), nullptr);
    EXPECT_NE(menu(QStringLiteral("unknownsendgetlistitemmenu")), nullptr);
}

// Triggers the actions by name and compares everything recorded with a list of one handler, so a
// wrong handler, a second one, or the same one running twice all fail.
TEST_F(PageToolsTest, EachEntryReachesItsPagesHandler)
{
    // Pairs of action name and the string VerbForm records. Several names may share a handler:
    // "usersendbutton" and its drop-down entry "usermanualemail" both give "manualEmail". For some
    // verbs only the button or only the menu entry is listed, as with "commandsaddbutton" and
    // "commandseditmenu".
    const QList<QPair<QString, QString>> cases = {
        {"useraddbutton", "addUser"},
        {"usereditbutton", "editUser"},
        {"usersendbutton", "manualEmail"},
        {"usermanualemail", "manualEmail"},
        {"userdeletebutton", "deleteUsers"},
        {"userimportbutton", "importUsers"},
        {"userexportbutton", "exportUsers"},
        {"useraddmenu", "addUser"},
        {"usereditmenu", "editUser"},
        {"userdeletemenu", "deleteUsers"},
        {"userimportmenu", "importUsers"},
        {"userexportmenu", "exportUsers"},
        {"userbouncesbutton", "bouncesOnly"},
        {"userbouncesmenu", "bouncesOnly"},
        {"userresubscribemenu", "resubscribeUsers"},
        {"unknownviewbutton", "viewUnknown"},
        {"unknownreplybutton", "manualReply"},
        {"unknownmanualreply", "manualReply"},
        {"forwardtobutton", "forwardUnknown"},
        {"unknowndeletebutton", "deleteUnknown"},
        {"unknownviewmenu", "viewUnknown"},
        {"unknownforwardmenu", "forwardUnknown"},
        {"unknowndeletemenu", "deleteUnknown"},
        {"commandsaddbutton", "addCommand"},
        {"commandseditmenu", "editCommand"},
        {"commandsdeletebutton", "deleteCommands"},
        {"getlistaddmenu", "addGetItem"},
        {"getlisteditbutton", "editGetItem"},
        {"getlistdeletemenu", "deleteGetItems"},
        {"getlisthtmlpreviewbutton", "htmlPreview"},
        {"getlisthtmlpreviewmenu", "htmlPreview"},
        {"getlistteste-mailbutton", "testEmail"},
        {"templatesviewbutton", "viewTemplate"},
        {"templatesaddmenu", "addTemplate"},
        {"templateseditbutton", "editTemplate"},
        {"templatesdeletemenu", "deleteTemplates"},
        {"errorresponseeditbutton", "editErrorResponse"},
        {"errorresponseeditmenu", "editErrorResponse"},
        {"incomingdeletebutton", "deletePending"},
        {"incomingdeletemenu", "deletePending"},
        {"addtoignorelistbutton", "addIgnoreAddress"},
        {"editignorelistbutton", "editIgnoreAddress"},
        {"deleteignorelistbutton", "deleteIgnoreAddress"},
        {"isearchbutton", "searchIgnoreList"},
    };
    for (const auto &[name, handler] : cases) {
        SCOPED_TRACE(name.toStdString());
        // The Ignore List page's actions are its own, not the window's.
        QAction *a = form->action(name) ? form->action(name) : form->findChild<QAction *>(name);
        ASSERT_NE(a, nullptr);
        // Without this the names from earlier rows would still be in the list, and the comparison
        // with a single handler would fail from the second row on.
        form->called.clear();
        // A QAction that was switched off ignores trigger(), so a held-back entry would record
        // nothing.
        a->setEnabled(true); // the users page's rule may hold some back; that is not this test's
        a->trigger();
        EXPECT_EQ(form->called, QStringList{handler});
    }
    // In the context menus Send and Reply only open their submenus.
    for (const QString &name : {QStringLiteral("usersendmenu"), QStringLiteral("unknownreplymenu")}) {
        // Differs from the toolbar, where triggering "usersendbutton" or "unknownreplybutton"
        // itself runs the manual e-mail or manual reply handler.
        form->called.clear();
        form->action(name)->trigger();
        EXPECT_TRUE(form->called.isEmpty()) << name.toStdString();
    }
    // The Ignore List's Delete key and its search box's Enter run their verbs too.
    qp::IgnoreListPage *ignore = form->ignoreListPage();
    ASSERT_NE(ignore, nullptr);
    form->called.clear();
    // Only the release is sent, with no key press before it, so the delete verb has to hang on the
    // release. sendEvent() delivers at once and does not take ownership, which is why the event
    // can live on the stack.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(ignore->listView(), &release);
    // Emitting the signal directly stands for Enter and needs neither keyboard focus nor text in
    // the box.
    Q_EMIT ignore->searchBox()->returnPressed();
    // Both verbs land in one list, so their order and the fact that each ran once are checked
    // together.
    EXPECT_EQ(form->called, (QStringList{"deleteIgnoreAddress", "searchIgnoreList"}));
}

// Checks the table in both directions: from each row to its page and its verbs, then from each
// page with a grid back to a row.
TEST_F(PageToolsTest, EveryRowNamesAGridPageAndVerbsTheWindowCarriesOut)
{
    for (const qp::PageTools &tools : qp::pageTools()) {
        SCOPED_TRACE(tools.page);
        const QString key = QString::fromLatin1(tools.page);
        // Looks the page up by exact spelling. WindowModel::showPage() ignores case, but this
        // comparison does not, so a row must write the key just as the model does, for example
        // "outgoing" and not "Outgoing". No match gives nullptr, which the assertion below
        // reports.
        const auto *page = [&key]() -> const qp::WindowModel::Page * {
            for (const qp::WindowModel::Page &p : qp::WindowModel::pages())
                if (p.key == key)
                    return &p;
            return nullptr;
        }();
        ASSERT_NE(page, nullptr);
        // A page without a grid (the Ignore List) is the one with a shared menu.
        EXPECT_EQ(page->grid == nullptr, tools.sharedMenu != nullptr);
        // A verb is looked up together with its page key, so it has to be known for that page. A
        // command may lack a toolbar button, in which case the failure message uses its menu
        // item's name.
        for (const qp::PageCommand &c : tools.commands)
            EXPECT_NE(qp::TForm1::pageVerb(key, c.verb), nullptr) << (c.button ? c.button : c.menuItem);
    }
    // Every page with a grid has its toolbar.
    for (const qp::WindowModel::Page &p : qp::WindowModel::pages()) {
        // The search back asks for a row only where there is a grid; a page without one may go
        // without a toolbar.
        if (!p.grid)
            continue;
        // Turns true at the first row with this page's key and stays true, so the position of the
        // row in the table does not matter.
        bool found = false;
        for (const qp::PageTools &tools : qp::pageTools())
            found = found || p.key == QLatin1String(tools.page);
        EXPECT_TRUE(found) << p.key.toStdString();
    }
}

} // namespace
