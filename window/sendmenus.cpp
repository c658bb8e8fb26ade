// Manual mail, replies, forwards and the send menus; see sendmenus.h.
#include "window/sendmenus.h"
#include "common/builtincommands.h"

#include "engine/mailengine.h"
#include "engine/mimebuilder.h"
#include "scheduler/scheduler.h"
#include "store/dmunit.h"
#include "store/memberrules.h"
#include "store/settings.h"
#include "store/tabledefs.h"
#include "widgetbase/dialogs.h"

#include <QAction>
#include <QMenu>

namespace qp
{

namespace
{

// Sends mail on the user's request along two paths. Composed mail goes from a draft through the
// compose dialog to sendComposed and the engine's sendmessage. Menu entries go from their caption
// through sendDirect to the engine's processpopmsg, as if the recipient had asked for that
// command. Both first move a shared table's cursor to the grid's current row and read from there,
// and both pause the scheduler's automation meanwhile. Member flags carry what one step must tell
// another: reply mode and its outcome, and the message row noted when a menu opens.
const QString Users = QStringLiteral("users");
const QString Email = QStringLiteral("email");
const QString Getlist = QStringLiteral("getlist");

QString S(const char *text)
{
    return QString::fromLatin1(text);
}

// The busy state for the length of a send, restored on every way out.
class ControlsOff
{
public:
    explicit ControlsOff(ListActionsHost &host) : m_host(host) { m_host.disablecontrols(); }
    ~ControlsOff() { m_host.enablecontrols(); }

private:
    ListActionsHost &m_host;
};

// Disables one table's grid for a scope; the destructor enables it again on a return or an
// exception as well.
class GridOff
{
public:
    GridOff(ListActionsHost &host, const QString &table) : m_host(host), m_table(table)
    {
        m_host.setGridEnabled(m_table, false);
    }
    ~GridOff() { m_host.setGridEnabled(m_table, true); }

private:
    ListActionsHost &m_host;
    QString m_table;
};

// Puts a table's cursor back where it stood (the grids share it).
class KeepRow
{
public:
    // Notes the row on construction, so it must be created before the cursor moves.
    explicit KeepRow(Table &t) : m_table(t), m_id(t.rowId()) {}
    ~KeepRow()
    {
        // Without a noted row there is nothing to go back to, and a table left in an edit keeps
        // its row.
        if (m_id > 0 && !m_table.isEditing())
            m_table.gotoRowId(m_id);
    }

private:
    Table &m_table;
    qint64 m_id;
};

// The built-in commands that change the member's own row, and "Get", whose
// format follows that row.
bool needsMemberRow(const QString &alias)
{
    return builtin::needsMemberRow(alias);
}

// The grid's current row of a table made the table's current row; 0 when the
// grid has none (nothing is selected).
qint64 selectedRow(ListActionsHost &host, const QString &table)
{
    const qint64 id = host.currentRowId(table);
    // Moving the cursor is part of the result: callers read the row's fields right after a
    // non-zero return. A row that is gone from the table counts as no selection.
    return id > 0 && host.dm().table(table).gotoRowId(id) ? id : 0;
}

} // namespace

// A null ui selects the object's own default. One passed in is kept as a pointer and must outlive
// this object.
SendMenus::SendMenus(ListActionsHost &host, ListActionsUi *ui) : m_host(host), m_ui(ui ? ui : &m_defaultUi) {}

QString SendMenus::fromAddress() const
{
    return m_host.settings().text(setting::SmtpFromAddress);
}

// Gives two empty lines as room for the answer, the original-message line, then headers and body
// with ">" in front: "Hello" becomes ">Hello", and an empty line becomes ">".
QStringList SendMenus::quotedOriginal(const QStringList &headers, const QStringList &body)
{
    QStringList out{QString(), QString(), S(sendtext::OriginalMessage)};
    for (const QString &l : headers)
        out << QLatin1Char('>') + l;
    for (const QString &l : body)
        out << QLatin1Char('>') + l;
    return out;
}

MailMessage SendMenus::composedMessage(MailEngine &engine, const MailDraft &draft)
{
    // Starts from the engine's list message and then sets recipients, attachments, subject and
    // body from the draft.
    MailMessage message = engine.listmessage();
    message.to = parseAddressList(draft.to);
    message.cc = parseAddressList(draft.cc);
    message.bcc = parseAddressList(draft.bcc);
    for (const QString &file : draft.attachments)
        message.parts << MailPart::attachment(file);
    // The subject is worked out before the body because bodyLines takes the finished subject.
    message.subject = engine.subjectText(draft.subject);
    // No text parts: the message goes out as one text/plain body.
    message.body = engine.bodyLines(draft.body, message.subject);
    return message;
}

SendResult SendMenus::sendComposed(const MailDraft &draft)
{
    MailEngine &engine = m_host.engine();
    // The engine's SMTP setup is run before each composed message.
    engine.smtpinitialize();
    return engine.sendmessage(composedMessage(engine, draft));
}

void SendMenus::createnewemailbuttonClick()
{
    if (m_host.dm().users().isEmpty()) {
        Dialogs::instance().message(m_host.dialogParent(), Dialogs::Kind::Plain, S(sendtext::NoUsers));
        return;
    }
    // Created after the refusal, so automation is paused only when the dialog opens, and stays
    // paused until the sending is over.
    AutomationPause pause(m_host.scheduler());
    MailDraft draft;
    draft.from = fromAddress();
    // The dialog edits the draft in place; a false result drops it and nothing is sent.
    if (m_ui->compose(m_host.dialogParent(), draft))
        sendComposed(draft);
}

void SendMenus::ManualEMail1Click()
{
    if (!selectedRow(m_host, Users)) {
        Dialogs::instance().error(m_host.dialogParent(), S(sendtext::SelectUser));
        return;
    }
    AutomationPause pause(m_host.scheduler());
    MailDraft draft;
    draft.from = fromAddress();
    // selectedRow has left the users table on the selected member, so this reads that member's
    // address.
    draft.to = m_host.dm().users().asString(field::Email);
    if (m_ui->compose(m_host.dialogParent(), draft))
        sendComposed(draft);
}

// Serves both forwarding and replying; m_replyMode decides the subject and whether a recipient is
// filled in.
void SendMenus::forwardtobuttonclick()
{
    // Both flags are cleared before the refusals, so that unknownemailmanualreplyClick does not
    // see values from an earlier call.
    m_lastComposeSent = false;
    m_forwardOpened = false;
    Table &email = m_host.dm().email();
    if (email.isEmpty()) {
        Dialogs::instance().message(m_host.dialogParent(), Dialogs::Kind::Plain, S(sendtext::NoEmails));
        return;
    }
    const qint64 id = selectedRow(m_host, Email);
    if (!id) {
        Dialogs::instance().error(m_host.dialogParent(), S(sendtext::SelectEmail));
        return;
    }
    m_forwardOpened = true;
    AutomationPause pause(m_host.scheduler());
    GridOff grid(m_host, Email);
    // The message is marked read before the dialog opens and stays so if the dialog is cancelled.
    email.edit();
    email.setValue(field::Read, true);
    email.post();

    const QString subject = email.asString(field::MailSubject);
    MailDraft draft;
    draft.from = fromAddress();
    if (m_replyMode) {
        draft.subject = S(sendtext::ReplyPrefix) + subject;
        // A reply goes to the sender; a forward leaves the recipient for the user to enter.
        draft.to = email.asString(field::From);
    } else {
        draft.subject = S(sendtext::ForwardPrefix) + subject + QLatin1Char(']');
    }
    draft.body = quotedOriginal(email.lines(field::Headers), email.lines(field::Body));
    // The draft is complete by now, so a cursor moved by the refresh cannot change it.
    m_host.refreshGrids();
    if (m_ui->compose(m_host.dialogParent(), draft)) {
        m_lastComposeSent = true;
        sendComposed(draft);
    }
}

void SendMenus::unknownemailmanualreplyClick()
{
    Table &email = m_host.dm().email();
    const qint64 id = m_host.currentRowId(Email);
    {
        GridOff grid(m_host, Email);
        m_replyMode = true;
        // Resets reply mode on each way out, exceptions included; left on, the next forward would
        // be addressed as a reply.
        struct BackToForward {
            bool &mode;
            ~BackToForward() { mode = false; }
        } back{m_replyMode};
        forwardtobuttonclick();
        // Refused (nothing to reply to): no row to mark.
        if (m_forwardOpened && email.gotoRowId(id)) {
            // The cursor is placed on the message again first, as it may have moved while the
            // dialog was open.
            email.edit();
            email.setValue(field::Read, true);
            if (m_lastComposeSent)
                email.setValue(field::Replied, true);
            email.post();
        }
    }
    m_host.refreshGrids();
}

// Gives 0 when no member is selected or the row is gone.
int SendMenus::selectedUserLevel()
{
    Table &users = m_host.dm().users();
    const qint64 id = m_host.currentRowId(Users);
    if (id <= 0 || !users.gotoRowId(id))
        return 0;
    return users.asInt(field::Level);
}

// Lists the commands for a menu. A command that is disabled or above the member's level stays in
// the list but cannot be chosen.
QList<SendMenus::Entry> SendMenus::commandEntries()
{
    QList<Entry> out;
    const int level = selectedUserLevel();
    Table &commands = m_host.dm().commands();
    // The walk moves the cursor that the commands grid shares.
    KeepRow keep(commands);
    for (commands.first(); !commands.eof() && !commands.isEmpty(); commands.next()) {
        const QString alias = commands.asString(field::Alias);
        // "Get" needs an item's name, so it is offered through getEntries instead.
        if (alias == builtin::Get)
            continue;
        out.append(
            {alias, commands.asBool(field::Enabled) && levelAllows(level, commands.asInt(field::UserLevel))});
    }
    return out;
}

QList<SendMenus::Entry> SendMenus::getEntries()
{
    QList<Entry> out;
    const int level = selectedUserLevel();
    Table &getlist = m_host.dm().getlist();
    KeepRow keep(getlist);
    // The caption doubles as the request: an item with the alias "rules" gives "Get rules", which
    // is sent as the subject.
    for (getlist.first(); !getlist.eof() && !getlist.isEmpty(); getlist.next())
        out.append({QStringLiteral("Get ") + getlist.asString(field::Alias),
                    getlist.asBool(field::Available) && levelAllows(level, getlist.asInt(field::Level))});
    return out;
}

void SendMenus::buildmenu(Menu menu, QMenu *commandMenu, QMenu *getMenu)
{
    // Notes the message that is current when the menu opens, so the chosen entry answers that one
    // even if the grid's current row changes in between.
    if (menu == Menu::Unknown)
        m_replyMark = m_host.currentRowId(Email);
    auto fill = [this, menu](QMenu *target, const QList<Entry> &entries) {
        if (!target)
            return;
        // The menu is filled anew at each opening; without this the entries would pile up.
        target->clear();
        for (const Entry &e : entries) {
            // Shown as written ("&&" is a literal "&" in a menu); the
            // caption itself is what the entry sends.
            QAction *a =
                target->addAction(QString(e.caption).replace(QLatin1Char('&'), QStringLiteral("&&")));
            a->setData(e.caption);
            a->setEnabled(e.enabled);
            // The action is also the connection's context, so the connection ends when the action
            // is deleted. The lambda uses this object, which must outlive the menus.
            QObject::connect(a, &QAction::triggered, a, [this, a, menu] {
                if (menu == Menu::Users)
                    SendCommandResponse1Click(a->data().toString());
                else
                    SendCommandResponse2Click(a->data().toString());
            });
        }
    };
    fill(commandMenu, commandEntries());
    fill(getMenu, getEntries());
}

void SendMenus::sendDirect(const QString &recipient, const QString &caption, qint64 memberRow)
{
    QString subject = caption;
    subject.remove(QLatin1Char('&'));
    AutomationPause pause(m_host.scheduler());
    // Declared after the pause, so it is destroyed first: the controls come back before the
    // automation pause ends.
    ControlsOff busy(m_host);
    m_host.engine().processpopmsg(DirectRequest{recipient, subject, QString(), QString(), memberRow});
}

void SendMenus::SendCommandResponse1Click(const QString &caption)
{
    const qint64 member = selectedRow(m_host, Users);
    if (!member) {
        Dialogs::instance().error(m_host.dialogParent(), S(sendtext::SelectUser));
        return;
    }
    // The selected user's row is the request's: the built-in commands change it.
    sendDirect(m_host.dm().users().asString(field::Email), caption, member);
    m_host.refreshGrids();
    m_host.showCurrentSubscribed();
}

void SendMenus::SendCommandResponse2Click(const QString &caption)
{
    Table &email = m_host.dm().email();
    // Prefers the row noted by buildmenu and falls back to the grid's current row.
    const qint64 id = m_replyMark > 0 ? m_replyMark : m_host.currentRowId(Email);
    // The note is used once; kept, it would direct a later call to an old message.
    m_replyMark = 0;
    if (id <= 0 || !email.gotoRowId(id)) {
        Dialogs::instance().error(m_host.dialogParent(), S(sendtext::SelectEmail));
        return;
    }
    const QString recipient = email.asString(field::From);
    Tdm &dm = m_host.dm();
    // Looks the sender up among the members; 0 means the sender is not one of them.
    const qint64 member = dm.users().findKey(recipient) ? dm.users().rowId() : 0;
    if (!member) {
        // Without the sender's own row there is no row to change or to take
        // the format from: what needs one is not sent.
        IntakeRequest probe;
        // Strips the caption as sendDirect does, so the engine matches the same text that would be
        // sent.
        probe.subject = QString(caption).remove(QLatin1Char('&'));
        {
            KeepRow keep(dm.commands());
            m_host.engine().matchcommand(probe);
        }
        // Refuses only commands that depend on a member's row; others are sent with member 0.
        if (probe.matched && needsMemberRow(probe.alias)) {
            Dialogs::instance().error(m_host.dialogParent(), S(sendtext::NoUserRow).arg(recipient));
            return;
        }
    }
    sendDirect(recipient, caption, member);
    // The message is looked up again after the request was processed; if it is gone, nothing is
    // marked.
    if (email.gotoRowId(id)) {
        email.edit();
        email.setValue(field::Replied, true);
        email.post();
    }
    m_host.refreshGrids();
    m_host.showCurrentSubscribed();
}

void SendMenus::ToolButton5Click()
{
    Table &getlist = m_host.dm().getlist();
    if (!selectedRow(m_host, Getlist)) {
        Dialogs::instance().error(m_host.dialogParent(), S(sendtext::SelectGetItem));
        return;
    }
    // Copied before the dialog and the event processing, so later cursor moves cannot change which
    // item is sent.
    const QString alias = getlist.asString(field::Alias);
    AutomationPause pause(m_host.scheduler());
    // The ForwardTo setting is only the suggested address; the dialog can change it, and
    // cancelling sends nothing.
    QString address = m_host.settings().text(setting::ForwardTo);
    if (!m_ui->testEmail(m_host.dialogParent(), address))
        return;
    m_host.processEvents();
    // The reply takes the format of the user selected in the users grid
    // (the default when none is), as a test of how that member gets it.
    m_host.engine().processpopmsg(DirectRequest{address, QStringLiteral("Get ") + alias, QString(), QString(),
                                                m_host.currentRowId(Users)});
    m_host.enablecontrols();
}

} // namespace qp
