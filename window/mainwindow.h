// TForm1: the main window. Header with the five mail buttons and its
// collapsible strip, the navigation bar, the information panel (`Label2`,
// `casttitle`, `castlabel`, "No Internet Connection!", a clock), the nine
// pages with their grids, toolbars and context menus, the user details
// panel, the main menu, the status line and the tray icon.
//
// It listens to the state the engine and the scheduler publish
// (engine/engineevents.h) and to the activity log's entries
// (store/logevents.h); every rule about what is enabled, when the window
// locks, what the labels say and the tray hint lives in WindowModel, which
// this class only mirrors onto widgets. Actions that belong to the record editors, list
// actions, manual mail and import/export are virtual entry points (mainwindowactions.cpp) that hand over to
// ListActions, SendMenus and the import/export dialogs; the window is their ListActionsHost.
//
// Failures: grid queries that fail leave the grid empty and say so on the
// status line; window actions never touch a table while the busy state holds.
#pragma once

#include "engine/windowhooks.h"
#include "window/listactions.h"
#include "window/windowmodel.h"

#include <QHash>
#include <QMainWindow>
#include <QMargins>
#include <QPointer>
#include <QSet>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QMenu;
class QSplitter;
class QStackedWidget;
class QSystemTrayIcon;
class QTableView;
class QTimer;
class QToolBar;
class QToolButton;
class QWidget;

namespace qp
{

class AppCore;
class EngineEvents;
class GridModel;
class LogModel;
class StatusLine;
class IgnoreListPage;
class StatisticsPage;
class Scheduler;
class SendMenus;
enum class PageVerb; // window/pagetools.h

class TForm1 : public QMainWindow, public WindowHooks, public ListActionsHost
{
    Q_OBJECT
public:
    static constexpr int DesignedWidth = 870;
    static constexpr int DesignedHeight = 707;

    explicit TForm1(const QString &programDir, QWidget *parent = nullptr);
    ~TForm1() override;

    // --- what the program does with the window --------------------------

    // The state the engine and the scheduler publish: the model decides what
    // follows (lock, texts), the window shows it; and the log's entries (the
    // status line, the Log page, the tray). Called by the program as soon as
    // the core exists, before its start-up (the Log page's lines, the
    // connection test), and again by attach() (once per core).
    void listen(AppCore &core);
    // After the database is open: the grids over its tables, the ignore list
    // page, the buttons wired to the engine and the scheduler.
    void attach(AppCore &core);
    AppCore *core() const { return m_core; }
    WindowModel &model() { return m_model; }
    // Part of the closing that start-up asks for when an update takes over.
    void setTerminateRequested(bool on) { m_terminate = on; }
    bool terminateRequested() const { return m_terminate; }
    // Called once the window has closed for good (the program then ends).
    void setOnClosed(std::function<void()> f) { m_onClosed = std::move(f); }
    void setCaptionAfterStartup();
    // Tray: start-up "SILENT" hides the window into the tray.
    void goToTray();
    // The status line along the bottom (log entries, the update check).
    void setStatusText(const QString &text);
    // Show page (key): navigation, View menu and the ninth button.
    bool showPage(const QString &key);
    // Brings the grids up to date with the rows written since the last time
    // (after mail work or an action): the shown page's grid at once, hidden
    // pages' grids when they are shown. Also runs by itself a few times a
    // second while rows are being written.
    void refreshGrids() override;
    // Reads every grid whole again (current row and scroll position kept).
    void reloadAllGrids();
    static constexpr int RefreshIntervalMs = 250;
    // The Subscribed box follows the current `users` row (display only).
    void showCurrentSubscribed() override;
    // The busy state as the model decides it, with what the window adds: the
    // ignore list page, the grids, the charts, and closing once the work has
    // unwound when a close was asked meanwhile. (Also the list actions'
    // host: a manual send locks the window through these.)
    void disablecontrols() override;
    void enablecontrols() override;
    void setNoInternetLabelVisible(bool visible);
    void showBalloon(const QString &title, const QString &text, int ms);
    // Handlers the tests press as the administrator would.
    void checkmailbuttonClick();
    void subscribedClick(bool ticked);
    void headerToggleClick();
    // What a verb of a page's toolbar, context menu, Ctrl+N or Delete key
    // calls, by the page table's key; null when the page has none.
    using VerbHandler = void (TForm1::*)();
    struct PageVerbs {
        const char *key;
        PageVerb verb;
        VerbHandler handler;
    };
    static VerbHandler pageVerb(const QString &key, PageVerb verb);

    // --- what the window shows, for the tests and the benchmarks ---------
    // (Everything else a test needs it finds by object name: action(), or
    // findChild on the window.)

    QString pageTitle() const;
    QTableView *grid(const QString &table) const;
    GridModel *gridModel(const QString &table) const;
    QWidget *pageWidget(const QString &key) const;
    QTableView *logList() const { return m_logList; }
    // The Log page's rows, newest first.
    LogModel *logModel() const { return m_logModel; }
    QString statusText() const;
    QString label2Text() const;
    QString castTitleText() const;
    bool noInternetLabelShown() const;
    QCheckBox *subscribedBox() const { return m_subscribed; }
    QWidget *headerStrip() const { return m_strip; }
    // A widget or action by object name (tests, and the other actions' files).
    QAction *action(const QString &name) const;
    // Time spent bringing grids up to date so far (for the benchmarks).
    qint64 gridRefreshMs() const { return m_refreshNs / 1000000; }
    // Selection of a grid: the current row's id.
    qint64 currentRowId(const QString &table) const override;
    // The list actions, the manual mail and the ignore list page (null before attach()).
    ListActions *listActions() const { return m_listActions.get(); }
    SendMenus *sendMenus() const { return m_sendMenus.get(); }
    IgnoreListPage *ignoreListPage() const { return m_ignoreList; }
    // The last tray balloon asked for (icon: QSystemTrayIcon::MessageIcon),
    // and whether the tray icon is marked for an error seen while hidden.
    struct Balloon {
        QString title;
        QString text;
        int icon = 0;
    };
    Balloon lastBalloon() const { return m_lastBalloon; }
    bool trayMarked() const { return m_trayMarked; }

protected:
    // Entry points of actions owned by ListActions, SendMenus, the import and
    // export dialogs and the ignore list page (tests override them to record).
    virtual void createEmailRequested();
    virtual void addUserRequested();
    virtual void editUserRequested();
    virtual void manualEmailRequested();
    virtual void manualEmailToRequested(const QString &address);
    virtual void deleteUsersRequested();
    virtual void importUsersRequested();
    virtual void exportUsersRequested();
    // The users grid shows only the members with bounces (and their bounce
    // columns), or everyone again.
    virtual void bouncesOnlyRequested();
    // The selected members are subscribed again; their bounce score and
    // unsubscription mark go.
    virtual void resubscribeUsersRequested();
    virtual void viewUnknownRequested();
    virtual void manualReplyRequested();
    virtual void forwardUnknownRequested();
    virtual void deleteUnknownRequested();
    virtual void addCommandRequested();
    virtual void editCommandRequested();
    virtual void deleteCommandsRequested();
    virtual void addGetItemRequested();
    virtual void editGetItemRequested();
    virtual void deleteGetItemsRequested();
    virtual void htmlPreviewRequested();
    virtual void testEmailRequested();
    virtual void viewTemplateRequested();
    virtual void addTemplateRequested();
    virtual void editTemplateRequested();
    virtual void deleteTemplatesRequested();
    virtual void editErrorResponseRequested();
    virtual void deletePendingRequested();
    virtual void addIgnoreAddressRequested();
    virtual void editIgnoreAddressRequested();
    virtual void deleteIgnoreAddressRequested();
    virtual void searchIgnoreListRequested();

    void closeEvent(QCloseEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // The frame around the client area as it now reads (nothing before the
    // window manager has framed the window), and an estimate of it.
    QMargins frameMargins() const;
    QMargins estimatedFrame() const;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // ListActionsHost (dm, settings and engine need attach()).
    Tdm &dm() override;
    Settings &settings() override;
    MailEngine &engine() override;
    Scheduler *scheduler() const override;
    QString programDir() const override { return m_dir; }
    QWidget *dialogParent() override { return this; }
    void clearMarks(const QString &table) override;
    void setGridEnabled(const QString &table, bool enabled) override;
    QList<qint64> markedRowIds(const QString &table) const override;
    // WindowHooks and ListActionsHost: the network waits handle the window's events.
    void processEvents() override;

    // Handlers of the window's own events.
    void abortbuttonClick();
    void enableautomationbuttonClick();
    void disableautomationbuttonClick();
    void configurationClick();
    void aboutClick();
    void helpClick();
    void usergridMouseUp();
    // Ctrl+N: the Add of the page shown (a new e-mail where there is none).
    void addOnCurrentPage();
    // Delete key released in a grid: that page's Delete action.
    void gridDeleteKey(const QString &table);
    bool mainWindowVisible() const;

    struct Grid {
        QString table;
        QTableView *view = nullptr;
        GridModel *model = nullptr;
    };

    bool gridPageShown(const Grid &g) const;
    int columnWidth(const Grid &g, int column) const;
    void followTableRow(Grid &g);
    void reloadGrid(Grid &g);
    void applyPending(Grid &g);
    void afterGridChanges();
    void noteErrorWhileHidden(const QString &entry);
    // A log entry: the status line, the Log page's top row, the tray hint.
    void entryLogged(const QString &stamp, const QString &entry, int downloaded, int sent);
    // An entry that reached no file: the status line and the tray say so.
    void entryNotWritten(const QString &text);
    void clearTrayMark();
    void setupKeyboard();
    void buildMenus();
    void buildHeader(QWidget *central);
    QWidget *buildNavigation();
    QWidget *buildInfoPanel();
    void buildPages();
    QWidget *buildGridPage(const QString &table, QToolBar *toolbar, QWidget *below = nullptr);
    QWidget *buildUserDetails();
    void buildTray();
    QAction *act(const QString &name, const QString &caption, std::function<void()> handler);
    void bind(WindowModel::Control c, QObject *target);
    void mirror(WindowModel::Control c, bool enabled);
    void onPageChanged(const QString &key, const QString &title);
    void onHeaderCollapsed(bool collapsed);
    void gridTitleClicked(const QString &table, int column);
    void chooseColumns(const QString &table);
    void gridCurrentChanged(const QString &table);
    void updateUserDetails();
    void restore();
    // The "Send Command Response" / "Send GET list item" submenus of a page.
    void buildSendMenus(bool users, QMenu *commandMenu, QMenu *getMenu);

    QString m_dir;
    AppCore *m_core = nullptr;
    WindowModel m_model;
    std::unique_ptr<WindowModel::Automation> m_automation;
    bool m_terminate = false;
    AppCore *m_listening = nullptr;
    bool m_closed = false;
    std::function<void()> m_onClosed;

    QHash<int, QList<QPointer<QObject>>> m_bound;
    QHash<QString, QAction *> m_actions;
    QHash<QString, Grid> m_grids;
    QHash<QString, QSet<qint64>> m_pending; // rows written, per table, not yet shown
    QString m_watchedConnection;
    Balloon m_lastBalloon;
    bool m_trayMarked = false;
    bool m_fittedOnScreen = false;
    QTimer *m_refreshTimer = nullptr;
    qint64 m_refreshNs = 0;
    QHash<QString, QWidget *> m_pages;

    QFrame *m_header = nullptr;
    QWidget *m_strip = nullptr;
    QToolButton *m_toggle = nullptr;
    QLabel *m_title = nullptr;
    QStackedWidget *m_stack = nullptr;
    QLabel *m_label2 = nullptr;
    QLabel *m_casttitle = nullptr;
    QLabel *m_castlabel = nullptr;
    QLabel *m_noInternet = nullptr;
    QLabel *m_clock = nullptr;
    StatusLine *m_status = nullptr;
    QTableView *m_logList = nullptr;
    LogModel *m_logModel = nullptr;
    QCheckBox *m_subscribed = nullptr;
    QLabel *m_detailEmail = nullptr;
    QHash<QString, QLabel *> m_details;
    QSplitter *m_userSplitter = nullptr;
    QWidget *m_ignorePage = nullptr;
    QSystemTrayIcon *m_tray = nullptr;
    QMenu *m_trayMenu = nullptr;
    QMenu *m_userContext = nullptr;
    IgnoreListPage *m_ignoreList = nullptr;
    StatisticsPage *m_statistics = nullptr;
    std::unique_ptr<ListActions> m_listActions;
    std::unique_ptr<SendMenus> m_sendMenus;
};

} // namespace qp
