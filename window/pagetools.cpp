// The pages' toolbars and context menus as data; see pagetools.h.
#include "window/pagetools.h"

namespace qp
{

namespace
{

using C = WindowModel::Control;
using V = PageVerb;
// Supplies the constant table that describes the toolbars and context menus, page by page, and a
// lookup in it by page key. The table is built on the first call to pageTools and lives until the
// program ends, so pointers to its rows stay valid. A page with a Send verb points to one of the
// two send menu descriptions defined ahead of the table. The constant here marks a control with no
// enabled rule of its own, for rows that must fill the position to reach a later field.
constexpr C None = WindowModel::ControlCount;

// The fields are matched by position, so their order must follow PageSendMenu. The last one, true,
// has the menus filled for the users page.
const PageSendMenu UserSend = {"usermanualemail",
                               "Manual E-Mail",
                               C::ManualEmailItem,
                               "usersendcommandresponse",
                               C::UserSendCommandResponseItem,
                               "usersendgetlistitem",
                               C::UserSendGetListItem,
                               true};

// Its false at the end has the menus filled for unknown e-mail, where the recipient is the sender
// of a message instead of a member.
const PageSendMenu UnknownSend = {"unknownmanualreply",
                                  "Manual Reply",
                                  C::ManualReplyItem,
                                  "unknownsendcommandresponse",
                                  C::UnknownSendCommandResponseItem,
                                  "unknownsendgetlistitem",
                                  C::UnknownSendGetListItem,
                                  false};

} // namespace

// Returns a reference to the shared list; callers neither own nor change it.
const QList<PageTools> &pageTools()
{
    // Fields left out at the end of a row take the defaults of their struct. The users page's Add
    // row stops after its captions, so button and entry both get ControlCount and no separator. A
    // null button name keeps Resubscribe off the toolbar, and a null menu name keeps TestEmail out
    // of the context menu. The Ignore List rows repeat the button's name as the menu name because
    // that menu holds the toolbar's own actions.
    static const QList<PageTools> tools = {
        {"Userlist",
         "usertoolbar",
         C::UserToolbar,
         {{V::Add, "useraddbutton", "Add", "useraddmenu", "Add"},
          {V::Edit, "usereditbutton", "Edit", "usereditmenu", "Edit", C::UserEditButton, C::UserEditMenuItem},
          {V::Send, "usersendbutton", "Send an E-mail", "usersendmenu", "Send an E-Mail", C::UserSendButton,
           C::UserSendMenuItem},
          {V::Delete, "userdeletebutton", "Delete", "userdeletemenu", "Delete", C::UserDeleteButton,
           C::UserDeleteMenuItem},
          {V::Import, "userimportbutton", "Import Users", "userimportmenu", "Import"},
          {V::Export, "userexportbutton", "Export User List", "userexportmenu", "Export"},
          {V::Bounces, "userbouncesbutton", "Bounces", "userbouncesmenu", "Show Members with Bounces"},
          {V::Resubscribe, nullptr, "", "userresubscribemenu", "Re-subscribe", None, C::UserEditMenuItem}},
         &UserSend},
        {"Unknownmail",
         "unknowntoolbar",
         C::UnknownToolbar,
         {{V::View, "unknownviewbutton", "View", "unknownviewmenu", "View"},
          {V::Send, "unknownreplybutton", "Reply", "unknownreplymenu", "Reply"},
          {V::Forward, "forwardtobutton", "Forward To:", "unknownforwardmenu",
           "Forward To:", C::ForwardToButton, None},
          {V::Delete, "unknowndeletebutton", "Delete", "unknowndeletemenu", "Delete"}},
         &UnknownSend},
        {"commands",
         "commandtoolbar",
         C::CommandToolbar,
         {{V::Add, "commandsaddbutton", "Add", "commandsaddmenu", "Add"},
          {V::Edit, "commandseditbutton", "Edit", "commandseditmenu", "Edit"},
          {V::Delete, "commandsdeletebutton", "Delete", "commandsdeletemenu", "Delete"}}},
        {"Getlist",
         "getlisttoolbar",
         C::GetlistToolbar,
         {{V::Add, "getlistaddbutton", "Add", "getlistaddmenu", "Add"},
          {V::Edit, "getlisteditbutton", "Edit", "getlisteditmenu", "Edit"},
          {V::Delete, "getlistdeletebutton", "Delete", "getlistdeletemenu", "Delete"},
          {V::HtmlPreview, "getlisthtmlpreviewbutton", "HTML Preview", "getlisthtmlpreviewmenu",
           "HTML Preview"},
          {V::TestEmail, "getlistteste-mailbutton", "Test E-Mail", nullptr, nullptr}}},
        {"Templates",
         "templatetoolbar",
         C::TemplateToolbar,
         {{V::View, "templatesviewbutton", "View", "templatesviewmenu", "View"},
          {V::Add, "templatesaddbutton", "Add", "templatesaddmenu", "Add"},
          {V::Edit, "templateseditbutton", "Edit", "templateseditmenu", "Edit"},
          {V::Delete, "templatesdeletebutton", "Delete", "templatesdeletemenu", "Delete"}}},
        {"Error Responses",
         "errorresponsetoolbar",
         C::ErrorResponseToolbar,
         {{V::Edit, "errorresponseeditbutton", "Edit", "errorresponseeditmenu", "Edit"}}},
        {"outgoing",
         "pendingtoolbar",
         C::PendingToolbar,
         {{V::Delete, "incomingdeletebutton", "Delete", "incomingdeletemenu", "Delete"}}},
        {IgnoreListPageKey,
         "ignoretoolbar",
         C::IgnoreToolbar,
         {{V::Add, "addtoignorelistbutton", "Add", "addtoignorelistbutton", "Add"},
          {V::Edit, "editignorelistbutton", "Edit", "editignorelistbutton", "Edit"},
          {V::Delete, "deleteignorelistbutton", "Delete", "deleteignorelistbutton", "Delete"},
          {V::Search, "isearchbutton", "Search", nullptr, nullptr, None, None, true}},
         nullptr,
         "ignorepopup",
         "ignoresearch"},
    };
    return tools;
}

// The comparison is exact, including case: "Userlist" finds its row, "userlist" gives null.
// Callers must test the result before using it. The pointer leads into the shared list and must
// not be deleted.
const PageTools *pageToolsOf(const QString &key)
{
    for (const PageTools &tools : pageTools())
        if (key == QLatin1String(tools.page))
            return &tools;
    return nullptr;
}

} // namespace qp
