// The page table's second half: what each page's toolbar and context menu
// offer, in order, by the page table's key (WindowModel::pages()). One row
// per command gives its toolbar button and its context-menu entry (object
// names, captions, the enabled rule each is bound to) and its verb; the
// window binds each verb to a handler (TForm1::pageVerb), the same one
// Ctrl+N (Add) and the Delete key (Delete) reach. The grid pages' tools are
// built by the window; the Ignore List page (a list, not a grid) builds its
// own from its row once the list exists (IgnoreListPage), with the window's
// verbs. QtCore only, constant tables; nothing here fails.
#pragma once

#include "window/windowmodel.h"

#include <QList>

namespace qp
{

// What a toolbar button or context-menu entry does on its page.
enum class PageVerb {
    Add,
    Edit,
    View,
    Send,
    Delete,
    Import,
    Export,
    Forward,
    HtmlPreview,
    TestEmail,
    Search,
    Bounces,    // the users grid: only the members with bounces, and their bounce columns
    Resubscribe // the selected members subscribed again after bounces
};

struct PageCommand {
    PageVerb verb;
    const char *button;      // the toolbar action's object name; null: not on the toolbar
    const char *caption;     // the toolbar button's caption
    const char *menuItem;    // the context-menu entry's object name; null: not in the menu
    const char *menuCaption; // the context-menu entry's caption
    // The enabled rules the button and the entry follow; ControlCount: only
    // the toolbar's (or the grid's) busy lock.
    WindowModel::Control buttonControl = WindowModel::ControlCount;
    WindowModel::Control menuControl = WindowModel::ControlCount;
    bool separatorBefore = false; // a toolbar separator before the button
};

// The Send verb's drop-down on the toolbar and submenu in the context menu:
// the manual mail (the Send verb's own handler), then the two menus the Send
// menus fill when they open (commands, then GET list items).
struct PageSendMenu {
    const char *manual; // object name of the manual entry
    const char *manualCaption;
    WindowModel::Control manualControl;
    const char *commands; // "Send Command Response"; its menu is named "<name>menu"
    WindowModel::Control commandsControl;
    const char *getItems; // "Send GET list item"; its menu is named "<name>menu"
    WindowModel::Control getItemsControl;
    bool users; // filled for the users page (else for unknown e-mail)
};

struct PageTools {
    const char *page;    // the page table's key
    const char *toolbar; // the toolbar's object name
    WindowModel::Control toolbarControl;
    QList<PageCommand> commands;
    const PageSendMenu *send = nullptr; // null: no Send verb on this page
    // Set for a page without a grid (the Ignore List): its context menu, of
    // this object name, holds the toolbar's own actions (the commands with a
    // menuItem, which is then the button's name), and searchBox names the
    // search field that ends its toolbar.
    const char *sharedMenu = nullptr;
    const char *searchBox = nullptr;
};

// The page table's key of the Ignore List page.
constexpr char IgnoreListPageKey[] = "Ignorelist";

// The pages' toolbars: the grid pages' in the order the window builds them,
// then the Ignore List's.
const QList<PageTools> &pageTools();
// The row of the page with that key; null when it has none.
const PageTools *pageToolsOf(const QString &key);

} // namespace qp
