// The main window's rules, without widgets (see windowmodel.h).
#include "window/windowmodel.h"

#include "common/datetimetext.h"
#include "store/memberrules.h"
#include "store/settings.h"
#include "store/table.h"
#include "store/tabledefs.h"

namespace qp
{

// Keeps the main window's state as plain values and announces changes through signals, so the
// rules run without widgets. Scheduler events set the label texts and, for checks, sends and
// broadcasts, emit lockRequested; the busy switch itself is made by disablecontrols() and
// enablecontrols(), which are paired through m_controlsEnabled. Control states pass through
// setEnabled(), while isEnabled() adds the rule for an empty user table. Page keys, titles and
// grids are looked up in one static table.
const QList<WindowModel::Page> &WindowModel::pages()
{
    // The Statistics entry has its own View key: every letter of the caption
    // is taken by the entries above it.
    static const QList<Page> p = {
        {QStringLiteral("commands"), QStringLiteral("Commands  "), "commandsbutton", "Commands", "&Commands",
         "Commands", "commands"},
        {QStringLiteral("Error Responses"), QStringLiteral("Error Responses  "), "errorresponsebutton",
         "Error Response", "E&rror Response", "Error Response", "errorresponse"},
        {QStringLiteral("Getlist"), QStringLiteral("Get List  "), "getlistbutton", "Get List", "&Get List",
         "Get List", "getlist"},
        {QStringLiteral("Ignorelist"), QStringLiteral("Ignore List  "), "ignorelistbutton", "Ignore List",
         "&Ignore List", "Ignore List", nullptr},
        {QStringLiteral("Templates"), QStringLiteral("Templates  "), "templatesbutton", "Templates",
         "&Templates", "Templates", "templates"},
        {QStringLiteral("Unknownmail"), QStringLiteral("Unknown E-Mail  "), "unknownmailbutton",
         "Unknown E-Mail", "U&nknown E-Mail", "Unknown E-Mail", "email"},
        {QStringLiteral("Userlist"), QStringLiteral("User List  "), "usersbutton", "Users", "&Users", "Users",
         "users"},
        {QStringLiteral("Log"), QStringLiteral("Activity Log  "), "logbutton", "Log", "&Log", "Activity Log",
         nullptr},
        {QStringLiteral("Statistics"), QStringLiteral("Statistics  "), "statisticsbutton", "Statistics",
         nullptr, "&Statistics", nullptr},
        {QStringLiteral("outgoing"), QStringLiteral("Pending  "), "outgoingbutton", "", nullptr, "Pending",
         "incoming"},
    };
    return p;
}

// Pages with a null grid are skipped, the comparison is case-sensitive, and nullptr means no page
// matches. The returned pointer stays valid because it points into the static list.
const WindowModel::Page *WindowModel::pageOfGrid(const QString &table)
{
    for (const Page &p : pages())
        if (p.grid && table == QLatin1String(p.grid))
            return &p;
    return nullptr;
}

// Both disablecontrols() and enablecontrols() walk this list, so an entry added here is locked and
// released without further code.
const QList<WindowModel::Control> &WindowModel::busyLockedControls()
{
    static const QList<Control> c = {
        // step 7
        CheckEmailNowItem, UserSendCommandResponseItem, UnknownSendCommandResponseItem, ManualReplyItem,
        UserSendGetListItem, UnknownSendGetListItem, ManualEmailItem, CreateAnEmailItem, ForwardToButton,
        // step 8
        IgnoreList, UserGrid, CommandGrid, TemplateGrid, UnknownGrid, GetlistGrid, ErrorResponseGrid,
        PendingGrid, ActionsMenu, SetupMenu, EditMenu, UserToolbar, ErrorResponseToolbar, CommandToolbar,
        GetlistToolbar, UnknownToolbar, TemplateToolbar, IgnoreToolbar, PendingToolbar, SubscribedBox};
    return c;
}

const QList<WindowModel::Control> &WindowModel::alwaysUsableControls()
{
    static const QList<Control> c = {NavigationBar, LogPage,  HeaderToggle, FileMenu,
                                     ViewMenu,      HelpMenu, TrayMenu};
    return c;
}

const QList<WindowModel::Control> &WindowModel::userSelectionControls()
{
    static const QList<Control> c = {UserEditButton,   UserSendButton,   UserDeleteButton,
                                     UserEditMenuItem, UserSendMenuItem, UserDeleteMenuItem};
    return c;
}

WindowModel::WindowModel(QObject *parent) : QObject(parent)
{
    for (int c = 0; c < ControlCount; ++c)
        m_enabled.insert(c, true);
    // The model starts out of the busy state, so there is nothing to abort; disablecontrols()
    // turns this on.
    m_enabled[AbortButton] = false;
    m_enabled[UserDeleteButton] = false;
    // The start page is set directly, without pageChanged, so a view has to read the first page
    // and title itself.
    m_page = QStringLiteral("Userlist");
    m_title = titleForKey(m_page);
}

bool WindowModel::isEnabled(Control c) const
{
    const bool own = m_enabled.value(c, true);
    // The box needs two conditions: its own flag and a user table that is not empty. Leaving busy
    // sets the flag, yet the box stays off while there are no users.
    if (c == SubscribedBox)
        return own && !m_usersEmpty;
    return own;
}

void WindowModel::setEnabled(Control c, bool on)
{
    // The effective state is compared, not the stored flag. With no users, switching SubscribedBox
    // from false to true stores the flag but emits nothing, since isEnabled() is false both times.
    const bool before = isEnabled(c);
    m_enabled[c] = on;
    if (isEnabled(c) != before)
        Q_EMIT enabledChanged(c, isEnabled(c));
}

void WindowModel::disablecontrols()
{
    // A repeated call must stop here, or it would record the automation state again and repeat the
    // scheduler calls. Locks are not counted: one enablecontrols() ends the busy state however
    // many disablecontrols() calls came before.
    if (!m_controlsEnabled)
        return;
    if (m_automation && !m_automation->broadcasting())
        m_automation->offcasting();
    m_controlsEnabled = false;
    Q_EMIT busyChanged(true);
    // This picks the branch enablecontrols() will take. A change during busy overwrites it:
    // automation on at entry followed by automationChanged(false) makes it true, so leaving busy
    // ends with automation off.
    m_automationWasOff = !m_automationOn;
    if (m_automation)
        m_automation->stopMainTimer();
    for (Control c : {EnableAutomationButton, DisableAutomationButton, CheckMailButton, CreateNewEmailButton})
        setEnabled(c, false);
    setEnabled(AbortButton, true);
    for (Control c : busyLockedControls())
        setEnabled(c, false);
}

void WindowModel::enablecontrols()
{
    if (m_controlsEnabled)
        return;
    // Set before the scheduler calls below, so an automationChanged() arriving from them updates
    // the two buttons instead of being recorded for a later unlock.
    m_controlsEnabled = true;
    if (m_automationWasOff) {
        if (m_automation)
            m_automation->automationOff();
        setEnabled(EnableAutomationButton, true);
        setEnabled(DisableAutomationButton, false);
    } else {
        if (m_automation)
            m_automation->automationOn();
        setEnabled(DisableAutomationButton, true);
        setEnabled(EnableAutomationButton, false);
    }
    if (m_automation && !m_automation->broadcasting())
        m_automation->oncasting();
    setEnabled(CheckMailButton, true);
    setEnabled(CheckEmailNowItem, true);
    setEnabled(CreateNewEmailButton, true);
    setEnabled(AbortButton, false);
    // Controls are switched on, not restored to an earlier state, so a control disabled for
    // another reason before the lock comes back enabled unless isEnabled() holds it off.
    for (Control c : busyLockedControls())
        setEnabled(c, true);
    // Sent last, when the controls are usable again; on entry busyChanged(true) goes out before
    // they are disabled.
    Q_EMIT busyChanged(false);
}

void WindowModel::automationChanged(bool on)
{
    m_automationOn = on;
    if (!on)
        showLabel2(disabledText());
    if (!m_controlsEnabled) {
        // Leaving busy will show what the scheduler reports now.
        m_automationWasOff = !on;
        return;
    }
    // Outside busy exactly one of the two buttons is enabled, the one that would change the
    // current state.
    setEnabled(EnableAutomationButton, !on);
    setEnabled(DisableAutomationButton, on);
}

void WindowModel::checkRunningChanged(bool running)
{
    m_checkRunning = running;
    if (running)
        showLabel2(checkInProgressText());
    Q_EMIT lockRequested(running);
}

void WindowModel::sendingChanged(bool sending)
{
    if (!sending) {
        // Release only a lock this send requested. If a check was running when the send began,
        // m_sendLocks is false and the check's lock stays until checkRunningChanged(false).
        if (m_sendLocks)
            Q_EMIT lockRequested(false);
        // Back to the default, so an end reported without a start still requests an unlock.
        m_sendLocks = true;
        return;
    }
    showLabel2(sendingText());
    // A check or broadcast already holds the lock, so a send inside one must neither request it
    // nor release it.
    m_sendLocks = !m_checkRunning && !m_broadcastRunning;
    if (m_sendLocks)
        Q_EMIT lockRequested(true);
}

void WindowModel::broadcastRunningChanged(bool running)
{
    m_broadcastRunning = running;
    Q_EMIT lockRequested(running);
    // The run's item stays in `casttitle` until the scheduler arms the next.
    if (running)
        showCastLabel(inProgressText());
}

void WindowModel::nextCheckChanged(const QDateTime &when)
{
    showLabel2(dateTimeTextOmitMidnight(when));
}

void WindowModel::broadcastDue(const QString &alias)
{
    (void)alias;
    showLabel2(upcomingQuilldropText());
}

void WindowModel::nextBroadcastChanged(const QString &alias, const QDateTime &when, bool suspended)
{
    // Suspension is tested first and wins even with an alias set: the title then shows the
    // suspended text, the alias moves to the hint and the date label is emptied.
    if (suspended)
        showCast(suspendedText(), alias, QString());
    else if (alias.isEmpty())
        showCast(noneScheduledText(), QString(), QString());
    else
        showCast(alias, alias, dateTimeTextOmitMidnight(when));
}

void WindowModel::showLabel2(const QString &text)
{
    m_label2 = text;
    Q_EMIT label2TextChanged(text);
}

void WindowModel::showCast(const QString &title, const QString &hint, const QString &label)
{
    m_castTitle = title;
    m_castHint = hint;
    Q_EMIT castTitleChanged(title, hint);
    showCastLabel(label);
}

void WindowModel::showCastLabel(const QString &label)
{
    m_castLabel = label;
    Q_EMIT castLabelChanged(label);
}

QString WindowModel::trayHintText(int downloaded, int sent)
{
    return QStringLiteral("Messages downloaded: %1  Sent: %2").arg(downloaded).arg(sent);
}

QString WindowModel::downloadedBalloonText(int count, bool silentMode, bool windowShown)
{
    // An empty string is returned in silent mode, with nothing downloaded, or while the window is
    // shown. Otherwise 1 gives "Downloaded 1 new message" and 3 gives "Downloaded 3 new messages".
    if (silentMode || count <= 0 || windowShown)
        return QString();
    return QStringLiteral("Downloaded %1 new %2")
        .arg(count)
        .arg(count == 1 ? QStringLiteral("message") : QStringLiteral("messages"));
}

void WindowModel::applyUserRule(int markedRows)
{
    for (Control c : userSelectionControls())
        setEnabled(c, markedRows > 0);
}

void WindowModel::usergridMouseUp(int markedRows, const bool *currentSubscribed)
{
    applyUserRule(markedRows);
    // A null currentSubscribed means there is no value to show, and the box then keeps its last
    // state.
    if (markedRows > 0 && currentSubscribed)
        showSubscribed(*currentSubscribed);
}

void WindowModel::usergridContextMenuOpening(int markedRows)
{
    applyUserRule(markedRows);
}

void WindowModel::showSubscribed(bool subscribed)
{
    m_subscribed = subscribed;
    Q_EMIT subscribedShown(subscribed);
}

void WindowModel::setUsersEmpty(bool empty)
{
    // Must be read before m_usersEmpty changes, because isEnabled() depends on it; otherwise the
    // comparison below would never see a difference.
    const bool before = isEnabled(SubscribedBox);
    m_usersEmpty = empty;
    if (empty)
        showSubscribed(false);
    if (isEnabled(SubscribedBox) != before)
        Q_EMIT enabledChanged(SubscribedBox, isEnabled(SubscribedBox));
}

// Writes the tick to the current user row and adjusts the level with it in one edit. Returns false
// when there is no current row and true once the row is posted; an exception is passed on to the
// caller.
bool WindowModel::subscribedToggled(bool ticked, Table &users, const Settings &settings)
{
    // Never append: with no current user there is nothing to change.
    if (users.isEmpty() || !users.hasCurrent()) {
        setUsersEmpty(true);
        return false;
    }
    users.edit();
    try {
        users.setValue(field::Subscribed, ticked);
        // A level that cannot be read (row or setting) is left as it is.
        bool okLevel = false;
        const int level = users.value(field::Level).toInt(&okLevel);
        const std::optional<quint8> bound = settings.level(subscriptionLevelKey(ticked));
        if (bound && okLevel) {
            // The level is written only when the rule yields a different one, so an unchanged
            // level is not set again.
            if (const int after = levelAfterSubscription(ticked, level, *bound); after != level)
                users.setValue(field::Level, after);
        }
        users.post();
    } catch (...) {
        // Drops the open edit so the table does not stay in edit mode with half the change;
        // m_subscribed keeps its former value.
        users.cancel();
        throw;
    }
    m_subscribed = ticked;
    return true;
}

// Turns a key in any letter case into the table's spelling, so "userlist" gives "Userlist". An
// unknown key gives a null string, which showPage() takes as a refusal.
QString WindowModel::canonicalKey(const QString &key)
{
    for (const Page &p : pages()) {
        if (p.key.compare(key, Qt::CaseInsensitive) == 0)
            return p.key;
    }
    return QString();
}

QString WindowModel::titleForKey(const QString &key)
{
    for (const Page &p : pages()) {
        if (p.key.compare(key, Qt::CaseInsensitive) == 0)
            return p.title;
    }
    return QString();
}

bool WindowModel::showPage(const QString &key)
{
    const QString k = canonicalKey(key);
    if (k.isEmpty())
        return false;
    // Reached only for a known key, so a refused one leaves page and title as they were. Showing
    // the current page again still emits pageChanged.
    m_page = k;
    m_title = titleForKey(k);
    Q_EMIT pageChanged(m_page, m_title);
    return true;
}

// At least one other column must remain visible. For {true, false, false} column 0 may not be
// hidden, but for {true, true, false} it may; an empty list gives false.
bool WindowModel::canHideColumn(const QList<bool> &visible, int column)
{
    for (int i = 0; i < visible.size(); ++i) {
        if (i != column && visible[i])
            return true;
    }
    return false;
}

void WindowModel::toggleHeader()
{
    m_headerCollapsed = !m_headerCollapsed;
    Q_EMIT headerCollapsedChanged(m_headerCollapsed);
}

} // namespace qp
