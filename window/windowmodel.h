// WindowModel: the main window's rules without the widgets. Listens to the
// state the engine and the scheduler publish (engine/engineevents.h: check
// running, sending, broadcast running, automation on, the next check, the
// next broadcast, a broadcast due) and owns what follows from it: the busy
// state (`disablecontrols` / `enablecontrols`, and when a state asks for
// them), every text of `Label2`, `casttitle` (with its hint) and `castlabel`,
// the tray hint, whether the automation is on, the enabled state of every
// control those touch, the users page button rule, the
// Subscribed box and its subscription rule, the page keys and titles, and the header's collapsed state.
// QtCore only: tests drive it without a screen, and TForm1 mirrors its signals onto the widgets.
//
// The model never touches timers itself: what the busy state asks of the
// scheduler goes through Automation (the program passes the scheduler's
// operations, tests a recorder). Failures: a page key that is not one of the
// nine is refused and changes nothing; the subscription rule does nothing on
// an empty users table; a table error while saving propagates (StoreError) to
// the program's handler with the record left unchanged.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

namespace qp
{

class Table;
class Settings;

class WindowModel : public QObject
{
    Q_OBJECT
public:
    // Every control whose enabled state the window's rules decide.
    enum Control {
        // header buttons
        CheckMailButton,
        CreateNewEmailButton,
        EnableAutomationButton,
        DisableAutomationButton,
        AbortButton,
        // menu entries and drop-down entries locked one by one while busy
        CheckEmailNowItem,
        UserSendCommandResponseItem,
        UnknownSendCommandResponseItem,
        ManualReplyItem,
        UserSendGetListItem,
        UnknownSendGetListItem,
        ManualEmailItem,
        CreateAnEmailItem,
        ForwardToButton,
        // lists and grids
        IgnoreList,
        UserGrid,
        CommandGrid,
        TemplateGrid,
        UnknownGrid,
        GetlistGrid,
        ErrorResponseGrid,
        PendingGrid,
        // whole menus
        ActionsMenu,
        SetupMenu,
        EditMenu,
        // page toolbars
        UserToolbar,
        ErrorResponseToolbar,
        CommandToolbar,
        GetlistToolbar,
        UnknownToolbar,
        TemplateToolbar,
        IgnoreToolbar,
        PendingToolbar,
        SubscribedBox,
        // the users page's selection-dependent entries
        UserEditButton,
        UserSendButton,
        UserDeleteButton,
        UserEditMenuItem,
        UserSendMenuItem,
        UserDeleteMenuItem,
        // always usable, busy or not
        NavigationBar,
        LogPage,
        HeaderToggle,
        FileMenu,
        ViewMenu,
        HelpMenu,
        TrayMenu,
        ControlCount
    };
    Q_ENUM(Control)

    // What going busy and leaving busy ask of the scheduler.
    class Automation
    {
    public:
        virtual ~Automation() = default;
        virtual bool broadcasting() const = 0;
        virtual void offcasting() = 0;
        virtual void oncasting() = 0;
        // Stops the main timer only; automation stays "on" for leaving busy.
        virtual void stopMainTimer() = 0;
        // "DISABLED", enable button on, disable button off, timer stopped.
        virtual void automationOff() = 0;
        // Timer started, next check now + period, disable button on.
        virtual void automationOn() = 0;
    };

    // One row per page: everything the window builds for it (the navigation
    // button, the View menu entry, the grid the Delete key acts on) comes
    // from this table; the window adds only the handlers.
    struct Page {
        QString key;
        QString title;
        const char *button;     // the navigation button's object name
        const char *caption;    // its caption; empty: the button shows an icon
        const char *accessText; // the caption with its access key; null: none
        const char *viewText;   // the View menu entry; null: not in the menu
        const char *grid;       // the table of the page's grid; null: no grid
    };
    // The pages in navigation order, with their titles (two trailing blanks).
    static const QList<Page> &pages();
    // The page whose grid shows table; null when none does.
    static const Page *pageOfGrid(const QString &table);
    // The controls step 7 and step 8 of going busy disable (and leaving busy enables).
    static const QList<Control> &busyLockedControls();
    // What stays usable while busy.
    static const QList<Control> &alwaysUsableControls();
    // The six entries of the users page button rule.
    static const QList<Control> &userSelectionControls();

    explicit WindowModel(QObject *parent = nullptr);
    void setAutomation(Automation *automation) { m_automation = automation; }

    bool isEnabled(Control c) const;
    // Own state only; a control inside a disabled toolbar or menu keeps its own state.
    void setEnabled(Control c, bool on);

    // Busy state.
    void disablecontrols();
    void enablecontrols();
    bool controlsEnabled() const { return m_controlsEnabled; }
    bool automationWasOff() const { return m_automationWasOff; }
    // The scheduler publishes whether the automation is on; the two
    // automation buttons follow. While busy they stay disabled; the state
    // only changes what leaving busy restores.
    void automationChanged(bool on);
    bool automationOn() const { return m_automationOn; }
    // The engine switches Abort off once it has been pressed.
    void setAbortEnabled(bool on) { setEnabled(AbortButton, on); }

    // The engine's and the scheduler's running states. A mail check and a
    // broadcast run lock the window for their whole length; a send on its own
    // locks it for the send, one inside a check or run leaves it as the run
    // locked it (unlocking after every mail would repaint the whole window
    // twice a message, re-arm the automation timer and disable Abort in the
    // middle of the run). The lock and unlock go out as lockRequested, the
    // texts as label2TextChanged.
    void checkRunningChanged(bool running);
    void sendingChanged(bool sending);
    void broadcastRunningChanged(bool running);
    static QString checkInProgressText() { return QStringLiteral("Mail check in progress."); }
    static QString sendingText() { return QStringLiteral("Sending Mail."); }

    // The scheduler's state, as the information panel shows it: `Label2`
    // the next check's time, "DISABLED" (automationChanged(false)) or
    // "Upcoming Quilldrop." (a tick gave way to a broadcast); `casttitle`
    // the next broadcast's alias (also its hint), "None scheduled." or
    // "SUSPENDED" (hint: the item), and `castlabel` its time, or
    // "Quilldrop in progress." while a run goes on. Times show as
    // dateTimeTextOmitMidnight has them (midnight: the date alone).
    void nextCheckChanged(const QDateTime &when);
    void broadcastDue(const QString &alias);
    void nextBroadcastChanged(const QString &alias, const QDateTime &when, bool suspended);
    static QString disabledText() { return QStringLiteral("DISABLED"); }
    static QString upcomingQuilldropText() { return QStringLiteral("Upcoming Quilldrop."); }
    static QString noneScheduledText() { return QStringLiteral("None scheduled."); }
    static QString suspendedText() { return QStringLiteral("SUSPENDED"); }
    static QString inProgressText() { return QStringLiteral("Quilldrop in progress."); }
    QString label2Text() const { return m_label2; }
    QString castTitleText() const { return m_castTitle; }
    QString castTitleHint() const { return m_castHint; }
    QString castLabelText() const { return m_castLabel; }
    // The tray icon's hint after each log entry.
    static QString trayHintText(int downloaded, int sent);
    // The tray balloon after a check downloaded messages ("Downloaded 1 new
    // message"); empty when none is shown: silent mode, nothing downloaded,
    // or the window on screen.
    static QString downloadedBalloonText(int count, bool silentMode, bool windowShown);

    // Users page button rule. markedRows: the selection count. On mouse-up,
    // currentSubscribed (when there is a current row) sets the Subscribed box.
    void usergridMouseUp(int markedRows, const bool *currentSubscribed);
    void usergridContextMenuOpening(int markedRows);

    // Subscribed box: display only, never writes.
    bool subscribedChecked() const { return m_subscribed; }
    void showSubscribed(bool subscribed);
    // With no users the box is disabled: ticking it must not create a record.
    void setUsersEmpty(bool empty);
    bool usersEmpty() const { return m_usersEmpty; }
    // The administrator ticked or cleared the box: the subscription rule on
    // the current `users` row. False (nothing written) when the table is empty.
    bool subscribedToggled(bool ticked, Table &users, const Settings &settings);

    // Pages. Keys ignore case; an unknown key changes nothing and returns false.
    bool showPage(const QString &key);
    QString currentPage() const { return m_page; }
    QString title() const { return m_title; }
    static QString titleForKey(const QString &key);  // empty when unknown
    static QString canonicalKey(const QString &key); // empty when unknown

    // Column chooser: a column may be hidden only while another stays visible.
    static bool canHideColumn(const QList<bool> &visible, int column);

    // Header collapse; the header buttons keep their states either way.
    void toggleHeader();
    bool headerCollapsed() const { return m_headerCollapsed; }
    static constexpr int ExpandedHeaderHeight = 89;
    static constexpr int CollapsedHeaderHeight = 47;
    static constexpr int ExpandedToggleWidth = 18;
    static constexpr int CollapsedToggleWidth = 65;

Q_SIGNALS:
    void enabledChanged(qp::WindowModel::Control control, bool enabled);
    void busyChanged(bool busy);
    // A running state asks the window to lock (true) or unlock its controls.
    void lockRequested(bool lock);
    void label2TextChanged(const QString &text);
    void castTitleChanged(const QString &text, const QString &hint);
    void castLabelChanged(const QString &text);
    void pageChanged(const QString &key, const QString &title);
    void subscribedShown(bool checked);
    void headerCollapsedChanged(bool collapsed);

private:
    void applyUserRule(int markedRows);
    void showLabel2(const QString &text);
    void showCast(const QString &title, const QString &hint, const QString &label);
    void showCastLabel(const QString &label);

    Automation *m_automation = nullptr;
    QHash<int, bool> m_enabled;
    bool m_controlsEnabled = true;
    bool m_automationWasOff = false;
    bool m_automationOn = false;
    bool m_checkRunning = false;
    bool m_broadcastRunning = false;
    bool m_sendLocks = true;
    bool m_subscribed = false;
    bool m_usersEmpty = false;
    bool m_headerCollapsed = false;
    QString m_page;
    QString m_title;
    QString m_label2;
    QString m_castTitle;
    QString m_castHint;
    QString m_castLabel;
};

} // namespace qp
