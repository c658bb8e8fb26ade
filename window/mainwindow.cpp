// The main window's widgets and their wiring (see mainwindow.h). What is
// enabled when is decided by WindowModel; this file only builds the widgets,
// binds each to its model control and forwards events.
#include "window/mainwindow.h"

#include "common/datetimetext.h"
#include "common/textutil.h"
#include "common/version.h"
#include "core/appcore.h"
#include "engine/mailcheck.h"
#include "engine/mailengine.h"
#include "scheduler/scheduler.h"
#include "store/activitylog.h"
#include "store/changejournal.h"
#include "store/dmunit.h"
#include "store/settings.h"
#include "store/tabledefs.h"
#include "widgetbase/dialogs.h"
#include "widgetbase/help.h"
#include "window/aboutunit.h"
#include "window/configcall.h"
#include "window/gridmodel.h"
#include "window/keyboard.h"
#include "window/logmodel.h"
#include "window/pagetools.h"
#include "window/placement.h"
#include "window/sendmenus.h"
#include "window/statisticspage.h"

#include "window/ignorepage.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QSqlQuery>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qp
{

namespace
{

using C = WindowModel::Control;

// The busy state's side of the scheduler.
class SchedulerAutomation : public WindowModel::Automation
{
public:
    // Builds the main window and ties three parties together: the widgets, a window model that
    // decides what is enabled, and the program core. The constructor builds the header,
    // navigation, pages, menus and tray, then connects the model's signals and copies its state
    // onto the bound widgets. attach() must follow before grids have models or commands have a
    // core to act on. From then on ids of written rows collect per grid, and refreshGrids reads
    // them in when a timer fires, a page is shown or the controls are enabled again. closeEvent
    // asks the core before the window goes.
    explicit SchedulerAutomation(Scheduler &s) : m_s(s) {}
    bool broadcasting() const override { return m_s.broadcasting(); }
    void offcasting() override { m_s.offcasting(); }
    void oncasting() override { m_s.oncasting(); }
    void stopMainTimer() override { m_s.maintimer().stop(); }
    void automationOff() override { m_s.disableautomationbuttonClick(); }
    void automationOn() override { m_s.enableautomationbuttonClick(); }

private:
    Scheduler &m_s;
};

QIcon programIcon()
{
    // The icon is drawn in code, so the window and the tray need no image file. The pixmap is
    // filled with transparency first, because a new QPixmap holds undefined pixels, which would
    // show at the rounded corners.
    QPixmap pm(32, 32);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x2e, 0x5e, 0x8e));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(1, 1, 30, 30, 6, 6);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setBold(true);
    f.setPixelSize(20);
    p.setFont(f);
    p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("Q"));
    return QIcon(pm);
}

// The width of the widest date and time text in these metrics.
int widestDateTimeText(const QFontMetrics &fm)
{
    // Measures one date and time in each of the twelve months and keeps the widest, as month texts
    // and digits can differ in width. The day, hour, minute and second have two digits each, so a
    // format that drops leading zeros is still measured at its full length.
    int widest = 0;
    for (int month = 1; month <= 12; ++month)
        widest = std::max(
            widest, fm.horizontalAdvance(dateTimeText(QDateTime(QDate(2026, month, 28), QTime(23, 58, 58)))));
    return widest;
}

} // namespace

// The status line: one line of text, cut with "..." when it is longer than
// the line. Unlike a label, a new text only repaints it: every log line
// lands here, and a label would have the whole window laid out again each time.
class StatusLine : public QWidget
{
public:
    explicit StatusLine(QWidget *parent) : QWidget(parent)
    {
        // Ignored horizontally, so a long entry cannot widen the window: the layout gives the line
        // whatever room there is, and paintEvent cuts the text to it. The height is fixed at the
        // size hint, one line of text plus 4 pixels.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }
    QString text() const { return m_text; }
    void setText(const QString &text)
    {
        // An unchanged text costs no repaint. The tool tip takes the full text, so an entry cut
        // short on the line can still be read there.
        if (text == m_text)
            return;
        m_text = text;
        setToolTip(text);
        update();
    }
    QSize sizeHint() const override { return {100, fontMetrics().height() + 4}; }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height() + 4}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(QPalette::WindowText));
        const QRect r = rect().adjusted(2, 0, -2, 0);
        p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(m_text, Qt::ElideRight, r.width()));
    }

private:
    QString m_text;
};

// Runs before any core is attached, so the grids get no models here. The order of the steps
// matters, because later ones look up what earlier ones made: the pages go into m_stack,
// setupKeyboard searches for the menus, toolbars and navigation buttons, and the mirror loop needs
// the bindings the builders register.
TForm1::TForm1(const QString &programDir, QWidget *parent) : QMainWindow(parent), m_dir(programDir)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Quillpost"));
    setWindowIcon(programIcon());
    resize(DesignedWidth, DesignedHeight);

    auto *central = new QWidget(this);
    auto *outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    buildHeader(central);
    outer->addWidget(m_header);

    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    auto *left = new QWidget(central);
    left->setObjectName(QStringLiteral("leftpanel"));
    left->setFixedWidth(151);
    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(2, 2, 2, 2);
    leftLayout->addWidget(buildNavigation());
    leftLayout->addStretch(1);
    leftLayout->addWidget(buildInfoPanel());
    // On a short screen (large scaling) the navigation and the information
    // panel scroll instead of pushing the window's bottom off the screen; the
    // scroll bar takes its room only while it is needed.
    auto *leftScroll = new QScrollArea(central);
    leftScroll->setObjectName(QStringLiteral("leftscroll"));
    leftScroll->setFrameShape(QFrame::NoFrame);
    leftScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    leftScroll->setWidgetResizable(true);
    leftScroll->setWidget(left);
    // The left panel has a fixed width, so the scroll area must be that wide plus the bar while
    // the range is above 0, or the bar would take its room from the buttons. With a width of 151
    // and a bar of 16 pixels the area is 167 wide while scrolling, and 151 again once everything
    // fits.
    const auto fitLeft = [leftScroll, left] {
        const bool scrolling = leftScroll->verticalScrollBar()->maximum() > 0;
        leftScroll->setFixedWidth(
            left->width() + (scrolling ? leftScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0));
    };
    connect(leftScroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, fitLeft);
    fitLeft();
    body->addWidget(leftScroll);
    m_stack = new QStackedWidget(central);
    body->addWidget(m_stack, 1);
    outer->addLayout(body, 1);
    setCentralWidget(central);

    m_status = new StatusLine(this);
    m_status->setObjectName(QStringLiteral("statusline"));
    statusBar()->addWidget(m_status, 1);

    buildPages();
    buildMenus();
    buildTray();
    setupKeyboard();

    // State flows one way, from the model to the widgets. To lock or free a bound control, change
    // the model; the widgets follow through this signal.
    connect(&m_model, &WindowModel::enabledChanged, this,
            [this](WindowModel::Control c, bool on) { mirror(c, on); });
    // Override cursors form a stack, so the start of a busy spell pushes one and its end pops one.
    // This counts on busyChanged arriving in turns of true and false; the destructor pops the
    // cursor of a run that has not ended.
    connect(&m_model, &WindowModel::busyChanged, this, [](bool busy) {
        if (busy)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        else
            QApplication::restoreOverrideCursor();
    });
    // A lock request goes through the window's own disablecontrols and enablecontrols and not
    // straight to the model, because these also lock the ignore list page and, at the end, refresh
    // the grids and charts.
    connect(&m_model, &WindowModel::lockRequested, this, [this](bool lock) {
        if (lock)
            disablecontrols();
        else
            enablecontrols();
    });
    connect(&m_model, &WindowModel::label2TextChanged, this,
            [this](const QString &text) { m_label2->setText(text); });
    connect(&m_model, &WindowModel::castTitleChanged, this, [this](const QString &text, const QString &hint) {
        m_casttitle->setText(text);
        m_casttitle->setToolTip(hint);
    });
    connect(&m_model, &WindowModel::castLabelChanged, this,
            [this](const QString &text) { m_castlabel->setText(text); });
    connect(&m_model, &WindowModel::pageChanged, this, &TForm1::onPageChanged);
    connect(&m_model, &WindowModel::headerCollapsedChanged, this, &TForm1::onHeaderCollapsed);
    connect(&m_model, &WindowModel::subscribedShown, this, [this](bool on) { m_subscribed->setChecked(on); });
    // The signal tells of changes, so the model's starting state is copied once by hand. Without
    // this pass a control that starts out disabled would look enabled until its first change.
    for (int c = 0; c < WindowModel::ControlCount; ++c)
        mirror(WindowModel::Control(c), m_model.isEnabled(WindowModel::Control(c)));

    // The running clock of the information panel.
    auto *clock = new QTimer(this);
    connect(clock, &QTimer::timeout, this, [this] { m_clock->setText(timeText(QTime::currentTime())); });
    clock->start(1000);
    // Set at once, as the first tick comes a second later and the label would be empty until then.
    m_clock->setText(timeText(QTime::currentTime()));

    // Shown after pageChanged is connected, since that signal is what raises the page in the stack
    // and sets the title. The refresh it asks for ends at once here, as there is no core yet.
    showPage(QStringLiteral("Userlist"));

    // The saved geometry is applied before the clamping below, so a size saved on a larger screen
    // passes through the same limits as the designed one.
    const auto placement = WindowPlacement::load(m_dir);
    if (placement)
        setGeometry(placement->geometry);
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // The designed (or saved) size, but never more than the screen has
        // room for: large fonts, scaling or another screen would otherwise
        // push the window past its edges.
        const QRect room = screen->availableGeometry();
        // Not yet framed by the window manager: its title bar is estimated.
        resize(
            clampedToRoom(geometry(), frameMargins(), room.adjusted(4, 4, -4, -4), estimatedFrame()).size());
        // A saved position is moved when the window does not lie wholly inside the room. The upper
        // limit is raised to at least the room's left edge, as std::clamp needs a low bound that
        // is not above the high one: in a room from 0 to 1279, a window 1400 wide would give -121,
        // so the limit becomes 0 and the window starts at 0.
        if (!placement)
            move(room.center() - rect().center());
        else if (!room.contains(geometry()))
            move(std::clamp(x(), room.left(), std::max(room.left(), room.right() - width())),
                 std::clamp(y(), room.top(), std::max(room.top(), room.bottom() - height())));
    }
    // Maximised last, so that the clamped normal geometry is there to go back to when the user
    // restores the window.
    if (placement && placement->maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

TForm1::~TForm1()
{
    // The journal is a shared instance and its callback holds this window's pointer, so the watch
    // must end before the window does. The name is empty if attach() has not run.
    if (!m_watchedConnection.isEmpty())
        ChangeJournal::instance().unwatch(m_watchedConnection);
    // Controls that are still locked mean that the busy cursor is still pushed. It is popped here,
    // or the application would keep the wait cursor after the window has gone.
    if (!m_model.controlsEnabled())
        QApplication::restoreOverrideCursor();
}

// --- building ---------------------------------------------------------------

QAction *TForm1::act(const QString &name, const QString &caption, std::function<void()> handler)
{
    // The action is owned by the window and filed under its object name, which action() uses for
    // look-up. Names must be unique: a second action of the same name would take the first one's
    // place in m_actions. An empty handler leaves the action unconnected, as for entries that just
    // open a submenu.
    auto *a = new QAction(caption, this);
    a->setObjectName(name);
    if (handler)
        connect(a, &QAction::triggered, this, [handler] { handler(); });
    m_actions.insert(name, a);
    return a;
}

QAction *TForm1::action(const QString &name) const
{
    return m_actions.value(name);
}

// A control can have several targets, and a target may sit under several controls. Targets are
// held as guarded pointers, so a widget or action that is destroyed needs no unbinding.
void TForm1::bind(WindowModel::Control c, QObject *target)
{
    m_bound[c].append(target);
}

void TForm1::mirror(WindowModel::Control c, bool enabled)
{
    // A destroyed target reads as null, and qobject_cast of null gives null, so both branches pass
    // over it. A QAction hands its state on to the menus and tool buttons that show it.
    for (const QPointer<QObject> &o : m_bound.value(c)) {
        if (auto *a = qobject_cast<QAction *>(o.data()))
            a->setEnabled(enabled);
        else if (auto *w = qobject_cast<QWidget *>(o.data()))
            w->setEnabled(enabled);
    }
}

void TForm1::buildHeader(QWidget *central)
{
    m_header = new QFrame(central);
    m_header->setObjectName(QStringLiteral("header"));
    m_header->setFixedHeight(WindowModel::ExpandedHeaderHeight);
    m_header->setAutoFillBackground(true);
    auto *h = new QHBoxLayout(m_header);
    h->setContentsMargins(0, 0, 6, 0);
    h->setSpacing(4);

    m_toggle = new QToolButton(m_header);
    m_toggle->setObjectName(QStringLiteral("headertoggle"));
    m_toggle->setAutoRaise(true);
    m_toggle->setFixedWidth(WindowModel::ExpandedToggleWidth);
    m_toggle->setIcon(style()->standardIcon(QStyle::SP_TitleBarShadeButton));
    m_toggle->setToolTip(QStringLiteral("Collapse"));
    connect(m_toggle, &QToolButton::clicked, this, &TForm1::headerToggleClick);
    bind(C::HeaderToggle, m_toggle);
    h->addWidget(m_toggle, 0, Qt::AlignTop);

    m_strip = new QWidget(m_header);
    m_strip->setObjectName(QStringLiteral("headerstrip"));
    auto *s = new QHBoxLayout(m_strip);
    s->setContentsMargins(0, 0, 0, 0);
    struct B {
        const char *name;
        QStyle::StandardPixmap icon;
        const char *hint;
        C control;
        std::function<void()> handler;
    };
    // The handlers are copied into the actions, so they outlive this local table. An action and
    // its tool button get the same object name, so a search with findChild has to ask for the
    // right type.
    const QList<B> buttons = {
        {"checkmailbutton", QStyle::SP_BrowserReload, "Check E-Mail Now", C::CheckMailButton,
         [this] { checkmailbuttonClick(); }},
        {"createnewemailbutton", QStyle::SP_FileDialogNewFolder, "Create an E-Mail", C::CreateNewEmailButton,
         [this] { createEmailRequested(); }},
        {"enableautomationbutton", QStyle::SP_MediaPlay, "Enable automated mail checks",
         C::EnableAutomationButton, [this] { enableautomationbuttonClick(); }},
        {"disableautomationbutton", QStyle::SP_MediaPause, "Disable automated mail checks",
         C::DisableAutomationButton, [this] { disableautomationbuttonClick(); }},
        {"abortbutton", QStyle::SP_BrowserStop, "Abort", C::AbortButton, [this] { abortbuttonClick(); }},
    };
    for (const B &b : buttons) {
        QAction *a = act(QString::fromLatin1(b.name), QString(), b.handler);
        a->setIcon(style()->standardIcon(b.icon));
        a->setToolTip(QString::fromLatin1(b.hint));
        auto *tb = new QToolButton(m_strip);
        tb->setObjectName(QString::fromLatin1(b.name));
        tb->setDefaultAction(a);
        tb->setIconSize(QSize(40, 40));
        tb->setToolButtonStyle(Qt::ToolButtonIconOnly);
        tb->setAutoRaise(true);
        // The tool button takes icon, tip and enabled state from its default action, so binding
        // the action alone is enough to grey the button.
        bind(b.control, a);
        s->addWidget(tb);
    }
    h->addWidget(m_strip);
    h->addStretch(1);
    m_title = new QLabel(m_header);
    m_title->setObjectName(QStringLiteral("pagetitle"));
    QFont f = m_title->font();
    f.setPointSize(f.pointSize() + 8);
    f.setBold(true);
    m_title->setFont(f);
    h->addWidget(m_title, 0, Qt::AlignVCenter | Qt::AlignRight);
}

QWidget *TForm1::buildNavigation()
{
    auto *nav = new QWidget(this);
    nav->setObjectName(QStringLiteral("navigation"));
    bind(C::NavigationBar, nav);
    auto *v = new QVBoxLayout(nav);
    v->setContentsMargins(0, 0, 0, 0);
    for (const WindowModel::Page &n : WindowModel::pages()) {
        auto *b = new QPushButton(QString::fromLatin1(n.caption), nav);
        b->setObjectName(QString::fromLatin1(n.button));
        const QString key = n.key;
        // An empty caption, tested by its first character, marks a page whose button shows an
        // icon. The tool tip then gives the name the caption would have given.
        if (!*n.caption) {
            b->setIcon(style()->standardIcon(QStyle::SP_DriveNetIcon));
            b->setToolTip(QStringLiteral("Pending"));
        }
        // The key is copied into the handler, because the local variable is gone when the button
        // is clicked.
        connect(b, &QPushButton::clicked, this, [this, key] { showPage(key); });
        v->addWidget(b);
    }
    return nav;
}

QWidget *TForm1::buildInfoPanel()
{
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("infopanel"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto *v = new QVBoxLayout(panel);
    // Word wrap lets a long text take more lines in the narrow panel instead of asking for more
    // width.
    auto label = [panel](const char *name, const QString &text) {
        auto *l = new QLabel(text, panel);
        l->setObjectName(QString::fromLatin1(name));
        l->setWordWrap(true);
        return l;
    };
    v->addWidget(label("nextcheckcaption", QStringLiteral("Next Mail Check:")));
    m_label2 = label("Label2", QString());
    v->addWidget(m_label2);
    v->addSpacing(6);
    v->addWidget(label("nextcastcaption", QStringLiteral("Next Quilldrop")));
    m_casttitle = label("casttitle", QString());
    m_castlabel = label("castlabel", QString());
    v->addWidget(m_casttitle);
    v->addWidget(m_castlabel);
    m_noInternet = label("nointernetlabel", QStringLiteral("No Internet Connection!"));
    m_noInternet->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    // Hidden until the engine reports that no connection was found. noInternetLabelShown() asks
    // isHidden and not isVisible, so its answer does not depend on whether the main window itself
    // is on show.
    m_noInternet->hide();
    v->addWidget(m_noInternet);
    m_clock = label("clock", QString());
    m_clock->setAlignment(Qt::AlignCenter);
    QFont f = m_clock->font();
    f.setPointSize(f.pointSize() + 4);
    m_clock->setFont(f);
    v->addWidget(m_clock);
    return panel;
}

// Builds the page around one table's grid: toolbar on top, the view under it and, if given, a
// further panel below a splitter. The table must have a grid definition, as the view takes its
// name from it. The view has no model yet; attach() supplies it and then sets the column widths
// and hidden columns, which need the model's columns to exist.
QWidget *TForm1::buildGridPage(const QString &table, QToolBar *toolbar, QWidget *below)
{
    auto *page = new QWidget(m_stack);
    auto *v = new QVBoxLayout(page);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    v->addWidget(toolbar);
    const GridDef *def = findGridDef(table);
    auto *view = new QTableView(page);
    view->setObjectName(def->gridName);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setAlternatingRowColors(true);
    QPalette pal = view->palette();
    pal.setColor(QPalette::AlternateBase, pal.color(QPalette::Button));
    view->setPalette(pal);
    view->setShowGrid(true);
    view->setWordWrap(false);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
    view->horizontalHeader()->setSectionsClickable(true);
    view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    view->horizontalHeader()->setHighlightSections(false);
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    // The filter sits on both the view and its viewport because their events go to different
    // objects: eventFilter looks for keys on the view and for mouse releases on the viewport.
    view->installEventFilter(this);
    view->viewport()->installEventFilter(this);
    connect(view->horizontalHeader(), &QHeaderView::sectionClicked, this,
            [this, table](int column) { gridTitleClicked(table, column); });
    // The top-left corner cell opens the column chooser instead of selecting all.
    if (auto *corner = view->findChild<QAbstractButton *>()) {
        // The corner button's built-in click selects the whole table. That connection to the view
        // is cut first, as a click would otherwise select everything and open the chooser as well.
        corner->disconnect(view);
        connect(corner, &QAbstractButton::clicked, this, [this, table] { chooseColumns(table); });
        corner->setToolTip(QStringLiteral("Select columns"));
    }
    // The null model marks a grid whose page exists before the database does, and handlers test
    // for it. The lambdas keep the table name and look the entry up again, so attach() can fill in
    // the model later.
    m_grids.insert(table, Grid{table, view, nullptr});
    if (table == QLatin1String("users") || table == QLatin1String("email")) {
        // Finding a record in a long list: the grid keeps the rows where a
        // shown column contains the text, as it is typed.
        auto *spacer = new QWidget(toolbar);
        spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        toolbar->addWidget(spacer);
        auto *search = new QLineEdit(toolbar);
        search->setObjectName(table == QLatin1String("users") ? QStringLiteral("usersearch")
                                                              : QStringLiteral("unknownsearch"));
        search->setPlaceholderText(table == QLatin1String("users") ? QStringLiteral("Search users")
                                                                   : QStringLiteral("Search e-mail"));
        search->setClearButtonEnabled(true);
        search->setToolTip(QStringLiteral("Shows only the rows where a column contains this text"));
        search->setMinimumWidth(search->fontMetrics().horizontalAdvance(QLatin1Char('M')) * 16);
        toolbar->addWidget(search);
        connect(search, &QLineEdit::textChanged, this, [this, table](const QString &text) {
            Grid &g = m_grids[table];
            if (!g.model)
                return;
            // Pending row changes go in before the filter, so the new text is matched against rows
            // that are up to date. If the filter leaves the grid without a current row,
            // followTableRow picks the table's own row, provided the model still has it.
            applyPending(g);
            g.model->setFilterText(text);
            followTableRow(g);
            if (g.table == QLatin1String("users"))
                updateUserDetails();
        });
    }
    if (below) {
        auto *split = new QSplitter(Qt::Vertical, page);
        split->setObjectName(QStringLiteral("usersplitter"));
        split->addWidget(view);
        // The details scroll when the splitter (or a short screen) leaves them less room.
        auto *belowScroll = new QScrollArea(page);
        // The name is built from the panel's, so userdetails becomes userdetailsscroll. showEvent
        // finds the area by that name to lift its minimum height on a short screen.
        belowScroll->setObjectName(below->objectName() + QStringLiteral("scroll"));
        belowScroll->setFrameShape(QFrame::NoFrame);
        belowScroll->setWidgetResizable(true);
        belowScroll->setWidget(below);
        // Shown whole wherever the screen has room (see showEvent).
        belowScroll->setMinimumHeight(below->sizeHint().height());
        below = belowScroll;
        split->addWidget(below);
        split->setCollapsible(1, true);
        // Extra height is shared 3 to 1 in favour of the grid: of 80 more pixels, about 60 go to
        // the rows and 20 to the details.
        split->setStretchFactor(0, 3);
        split->setStretchFactor(1, 1);
        m_userSplitter = split;
        v->addWidget(split, 1);
    } else {
        v->addWidget(view, 1);
    }
    return page;
}

QWidget *TForm1::buildUserDetails()
{
    auto *panel = new QFrame(this);
    panel->setObjectName(QStringLiteral("userdetails"));
    panel->setFrameShape(QFrame::StyledPanel);
    auto *g = new QGridLayout(panel);
    auto *heading = new QLabel(QStringLiteral("User Details"), panel);
    QFont f = heading->font();
    f.setBold(true);
    heading->setFont(f);
    g->addWidget(heading, 0, 0, 1, 4);
    g->addWidget(new QLabel(QStringLiteral("E-mail:"), panel), 1, 0);
    m_detailEmail = new QLabel(panel);
    m_detailEmail->setObjectName(QStringLiteral("useremaillink"));
    m_detailEmail->setTextFormat(Qt::RichText);
    // The link's own target is ignored. updateUserDetails keeps the address in a property, so it
    // needs no encoding into the link and no parsing back.
    connect(m_detailEmail, &QLabel::linkActivated, this, [this](const QString &) {
        manualEmailToRequested(m_detailEmail->property("address").toString());
    });
    g->addWidget(m_detailEmail, 1, 1);
    m_subscribed = new QCheckBox(QStringLiteral("Subscribed"), panel);
    m_subscribed->setObjectName(QStringLiteral("subscribedbox"));
    // The signal is clicked and not toggled: clicked comes from the user, while a setChecked by
    // the program, as after subscribedShown, must not be taken for a wish to change the record.
    connect(m_subscribed, &QCheckBox::clicked, this, &TForm1::subscribedClick);
    bind(C::SubscribedBox, m_subscribed);
    g->addWidget(m_subscribed, 1, 2);
    struct D {
        const char *caption;
        const char *field;
        int row, col;
    };
    const QList<D> ds = {{"Level:", "level", 2, 0},
                         {"First rec'd date", "firstrecddate", 2, 2},
                         {"Last rec'd date:", "lastrecddate", 3, 2},
                         {"Last Command:", "lastcommand", 3, 0},
                         {"Mode:", "mode", 4, 0}};
    // A value goes into the column to the right of its caption: the caption at row 3, column 2 has
    // its value at row 3, column 3. The value labels are filed by field name, so updateUserDetails
    // fills them in one loop and a new row in this list needs no change there.
    for (const D &d : ds) {
        g->addWidget(new QLabel(QString::fromLatin1(d.caption), panel), d.row, d.col);
        auto *value = new QLabel(panel);
        value->setObjectName(QStringLiteral("detail_") + QString::fromLatin1(d.field));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_details.insert(QString::fromLatin1(d.field), value);
        g->addWidget(value, d.row, d.col + 1);
    }
    g->setColumnStretch(1, 1);
    g->setColumnStretch(3, 1);
    g->setRowStretch(5, 1);
    return panel;
}

// The order inside matters. Building a grid page puts its view into m_grids, where the context
// menus and the grid bindings then look it up, and the stack is filled at the end from m_pages, so
// by then a page must be filed under the key of each row in the page table.
void TForm1::buildPages()
{
    auto toolbar = [this](const char *name, C control) {
        auto *tb = new QToolBar(this);
        tb->setObjectName(QString::fromLatin1(name));
        tb->setToolButtonStyle(Qt::ToolButtonTextOnly);
        bind(control, tb);
        return tb;
    };
    // MenuButtonPopup splits the button: its main part triggers the action and its arrow opens the
    // menu. The button is made by the toolbar's addAction, so widgetForAction has to come after
    // that.
    auto dropDown = [](QToolBar *tb, QAction *a, const QList<QAction *> &entries) {
        auto *menu = new QMenu(tb);
        menu->addActions(entries);
        a->setMenu(menu);
        tb->addAction(a);
        if (auto *button = qobject_cast<QToolButton *>(tb->widgetForAction(a)))
            button->setPopupMode(QToolButton::MenuButtonPopup);
    };
    auto contextMenu = [this](const QString &table, const QList<QAction *> &entries) {
        auto *menu = new QMenu(this);
        menu->setObjectName(table + QStringLiteral("context"));
        for (QAction *a : entries) {
            if (a)
                menu->addAction(a);
            else
                menu->addSeparator();
        }
        QTableView *view = m_grids.value(table).view;
        connect(view, &QTableView::customContextMenuRequested, this,
                [this, menu, view, table](const QPoint &pos) {
                    // The users grid first reports how many rows are marked, so that the model can
                    // settle the state of the menu's entries before the menu appears.
                    if (table == QLatin1String("users")) {
                        m_model.usergridContextMenuOpening(
                            int(view->selectionModel()->selectedRows().size()));
                    }
                    menu->popup(view->viewport()->mapToGlobal(pos));
                });
        return menu;
    };

    // The grid pages' toolbars and context menus, from the page table (the
    // Ignore List page builds its own from its row: attach()).
    for (const PageTools &tools : pageTools()) {
        if (tools.sharedMenu)
            continue;
        const QString key = QString::fromLatin1(tools.page);
        const auto row = std::find_if(WindowModel::pages().cbegin(), WindowModel::pages().cend(),
                                      [&key](const WindowModel::Page &p) { return p.key == key; });
        // The two tables are joined by the page key, compared exactly. A tools row without a page
        // row, or one for a page without a grid, stops here in a debug build, before the row is
        // used.
        Q_ASSERT(row != WindowModel::pages().cend() && row->grid);
        const QString table = QString::fromLatin1(row->grid);
        // Turns a verb into a callable by way of pageVerb. The key is captured by reference, as
        // this lambda is called within the same turn of the loop; the callable it returns holds
        // the method pointer by value and can stay in an action. A verb the page lacks gives an
        // empty function, and act() then connects nothing.
        auto handler = [this, &key](PageVerb verb) -> std::function<void()> {
            const VerbHandler h = pageVerb(key, verb);
            if (!h)
                return nullptr;
            return [this, h] { (this->*h)(); };
        };
        QToolBar *tb = toolbar(tools.toolbar, tools.toolbarControl);
        // The Send verb's entries; the two send submenus are filled each time
        // a menu holding them opens.
        QList<QAction *> sendEntries;
        // Stays empty for a page without send entries. Where it is set, it captures the menus and
        // the users flag by value, since it runs long after this turn of the loop.
        std::function<void()> fillSendMenus;
        if (const PageSendMenu *send = tools.send) {
            QAction *manual = act(QString::fromLatin1(send->manual), QString::fromLatin1(send->manualCaption),
                                  handler(PageVerb::Send));
            QAction *cmd =
                act(QString::fromLatin1(send->commands), QStringLiteral("Send Command Response"), nullptr);
            QAction *get =
                act(QString::fromLatin1(send->getItems), QStringLiteral("Send GET list item"), nullptr);
            auto *cmdMenu = new QMenu(this);
            cmdMenu->setObjectName(cmd->objectName() + QStringLiteral("menu"));
            cmd->setMenu(cmdMenu);
            auto *getMenu = new QMenu(this);
            getMenu->setObjectName(get->objectName() + QStringLiteral("menu"));
            get->setMenu(getMenu);
            bind(send->manualControl, manual);
            bind(send->commandsControl, cmd);
            bind(send->getItemsControl, get);
            // The same three actions go into the toolbar's drop-down and the context menu's
            // submenu. Enabling one of them, or refilling its submenu, therefore shows in both
            // places.
            sendEntries = {manual, cmd, get};
            const bool users = send->users;
            fillSendMenus = [this, users, cmdMenu, getMenu] { buildSendMenus(users, cmdMenu, getMenu); };
        }
        for (const PageCommand &c : tools.commands) {
            if (!c.button)
                continue;
            QAction *a = act(QString::fromLatin1(c.button), QString::fromLatin1(c.caption), handler(c.verb));
            // ControlCount is one past the last control and here means that the model does not
            // govern the entry. Binding it would file the action under a number that the
            // constructor's mirror loop does not reach.
            if (c.buttonControl != C::ControlCount)
                bind(c.buttonControl, a);
            if (c.verb == PageVerb::Send) {
                dropDown(tb, a, sendEntries);
                connect(a->menu(), &QMenu::aboutToShow, this, fillSendMenus);
            } else {
                tb->addAction(a);
            }
        }
        const bool users = table == QLatin1String("users");
        QWidget *page = buildGridPage(table, tb, users ? buildUserDetails() : nullptr);
        QList<QAction *> entries;
        for (const PageCommand &c : tools.commands) {
            if (!c.menuItem)
                continue;
            const QString name = QString::fromLatin1(c.menuItem);
            const QString caption = QString::fromLatin1(c.menuCaption);
            QAction *a = nullptr;
            if (c.verb == PageVerb::Send) {
                // In the context menu Send only opens its submenu.
                a = act(name, caption, nullptr);
                auto *sendMenu = new QMenu(this);
                sendMenu->addActions(sendEntries);
                connect(sendMenu, &QMenu::aboutToShow, this, fillSendMenus);
                a->setMenu(sendMenu);
            } else {
                a = act(name, caption, handler(c.verb));
            }
            if (c.menuControl != C::ControlCount)
                bind(c.menuControl, a);
            entries << a;
        }
        QMenu *context = contextMenu(table, entries);
        if (users)
            m_userContext = context;
        m_pages.insert(key, page);
    }
    // Grids locked while busy.
    bind(C::UserGrid, m_grids[QStringLiteral("users")].view);
    // The table names have to match those of the pages built above: operator[] would add an empty
    // entry to m_grids for a name it does not know.
    bind(C::UnknownGrid, m_grids[QStringLiteral("email")].view);
    bind(C::CommandGrid, m_grids[QStringLiteral("commands")].view);
    bind(C::GetlistGrid, m_grids[QStringLiteral("getlist")].view);
    bind(C::TemplateGrid, m_grids[QStringLiteral("templates")].view);
    bind(C::ErrorResponseGrid, m_grids[QStringLiteral("errorresponse")].view);
    bind(C::PendingGrid, m_grids[QStringLiteral("incoming")].view);

    // Activity log.
    {
        auto *page = new QWidget(m_stack);
        auto *v = new QVBoxLayout(page);
        v->setContentsMargins(0, 0, 0, 0);
        // A view over the log's own lines: rows are cut when shown, and every
        // row has the same height, so a month of a busy list costs no item per cell.
        m_logModel = new LogModel(this);
        m_logList = new QTableView(page);
        m_logList->setObjectName(QStringLiteral("loglist"));
        m_logList->setModel(m_logModel);
        // Resized after setModel, because the header has no section 0 until the model brings its
        // columns. The width is at least 130 and grows with the font: a widest text of 150 pixels
        // gives 166.
        m_logList->horizontalHeader()->resizeSection(
            0, std::max(130, widestDateTimeText(m_logList->fontMetrics()) + 16));
        m_logList->horizontalHeader()->setStretchLastSection(true);
        m_logList->horizontalHeader()->setSectionsClickable(false);
        m_logList->verticalHeader()->hide();
        m_logList->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        m_logList->verticalHeader()->setDefaultSectionSize(m_logList->fontMetrics().height() + 6);
        m_logList->setSortingEnabled(false);
        m_logList->setShowGrid(true);
        m_logList->setWordWrap(false);
        m_logList->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_logList->setSelectionBehavior(QAbstractItemView::SelectRows);
        // Odd rows (counted from 0) in the button-face colour.
        m_logList->setAlternatingRowColors(true);
        QPalette pal = m_logList->palette();
        pal.setColor(QPalette::AlternateBase, pal.color(QPalette::Button));
        m_logList->setPalette(pal);
        v->addWidget(m_logList);
        bind(C::LogPage, page);
        m_pages.insert(QStringLiteral("Log"), page);
    }
    // Ignore list: its own page widget once the list exists (attach()).
    {
        auto *page = new QWidget(m_stack);
        page->setObjectName(QStringLiteral("ignorelistpage"));
        auto *v = new QVBoxLayout(page);
        v->setContentsMargins(0, 0, 0, 0);
        m_ignorePage = page;
        bind(C::IgnoreList, page);
        bind(C::IgnoreToolbar, page);
        m_pages.insert(QStringLiteral("Ignorelist"), page);
    }
    // Statistics: charts of the daily figures, read once the database is open.
    {
        m_statistics = new StatisticsPage(m_stack);
        m_statistics->setObjectName(QStringLiteral("statisticspage"));
        m_pages.insert(QStringLiteral("Statistics"), m_statistics);
    }
    // The stack is filled in the order of the page table, whatever the order of building was.
    // onPageChanged selects a page by its widget and not by number, so nothing else depends on
    // this order.
    for (const WindowModel::Page &p : WindowModel::pages())
        m_stack->addWidget(m_pages.value(p.key));
}

void TForm1::buildMenus()
{
    QMenuBar *bar = menuBar();
    QMenu *file = bar->addMenu(QStringLiteral("File"));
    // Exit calls close(), so it goes through closeEvent as the window's own close button does, and
    // the core can refuse it.
    file->addAction(act(QStringLiteral("exitmenu"), QStringLiteral("Exit"), [this] { close(); }));
    // A menu's own action stands for its title in the bar, so binding it greys the whole menu at
    // once. The entries inside need no binding for that.
    bind(C::FileMenu, file->menuAction());

    QMenu *edit = bar->addMenu(QStringLiteral("Edit"));
    QMenu *add = edit->addMenu(QStringLiteral("Add"));
    add->addAction(
        act(QStringLiteral("addcommandmenu"), QStringLiteral("Command"), [this] { addCommandRequested(); }));
    add->addAction(
        act(QStringLiteral("addgetfilemenu"), QStringLiteral("GET file"), [this] { addGetItemRequested(); }));
    add->addAction(act(QStringLiteral("addignoremenu"), QStringLiteral("Ignore Address"),
                       [this] { addIgnoreAddressRequested(); }));
    add->addAction(act(QStringLiteral("addtemplatemenu"), QStringLiteral("Template"),
                       [this] { addTemplateRequested(); }));
    add->addAction(
        act(QStringLiteral("addusermenu"), QStringLiteral("User"), [this] { addUserRequested(); }));
    edit->addSeparator();
    edit->addAction(act(QStringLiteral("exportuserlistmenu"), QStringLiteral("Export User List"),
                        [this] { exportUsersRequested(); }));
    edit->addAction(act(QStringLiteral("importuserlistmenu"), QStringLiteral("Import User List"),
                        [this] { importUsersRequested(); }));
    bind(C::EditMenu, edit->menuAction());

    QMenu *actions = bar->addMenu(QStringLiteral("Actions"));
    QAction *check = act(QStringLiteral("checkemailnowmenu"), QStringLiteral("Check E-Mail Now"),
                         [this] { checkmailbuttonClick(); });
    QAction *create = act(QStringLiteral("createanemailmenu"), QStringLiteral("Create an E-Mail"),
                          [this] { createEmailRequested(); });
    // These are separate actions from the header buttons that call the same handlers, so they are
    // bound to controls of their own.
    bind(C::CheckEmailNowItem, check);
    bind(C::CreateAnEmailItem, create);
    actions->addAction(check);
    actions->addAction(create);
    bind(C::ActionsMenu, actions->menuAction());

    QMenu *view = bar->addMenu(QStringLiteral("View"));
    for (const WindowModel::Page &p : WindowModel::pages()) {
        // A page without this text gets no entry here but can still be reached by its navigation
        // button, which is made for each row of the page table.
        if (!p.viewText)
            continue;
        const QString key = p.key;
        view->addAction(act(QStringLiteral("view_") + key, QString::fromLatin1(p.viewText),
                            [this, key] { showPage(key); }));
    }
    bind(C::ViewMenu, view->menuAction());

    QMenu *setup = bar->addMenu(QStringLiteral("Setup"));
    setup->addAction(act(QStringLiteral("configurationmenu"), QStringLiteral("Configuration"),
                         [this] { configurationClick(); }));
    bind(C::SetupMenu, setup->menuAction());

    QMenu *help = bar->addMenu(QStringLiteral("Help"));
    help->addAction(act(QStringLiteral("aboutmenu"), QStringLiteral("About"), [this] { aboutClick(); }));
    help->addAction(act(QStringLiteral("helpmenu"), QStringLiteral("Help"), [this] { helpClick(); }));
    bind(C::HelpMenu, help->menuAction());
}

// Access keys, the standard shortcuts and a tab path through the header, the
// navigation, the page toolbars and the grids.
void TForm1::setupKeyboard()
{
    KeyboardHelper::install();
    // The always visible navigation takes fixed keys, clear of the menu bar's.
    QList<QPair<const char *, const char *>> nav;
    for (const WindowModel::Page &p : WindowModel::pages())
        if (p.accessText)
            nav.append(qMakePair(p.button, p.accessText));
    for (const auto &n : nav) {
        if (auto *b = findChild<QPushButton *>(QString::fromLatin1(n.first)))
            b->setText(QString::fromLatin1(n.second));
    }
    assignAccessKeys(menuBar());
    for (QToolBar *tb : findChildren<QToolBar *>()) {
        // Toolbar buttons are reached with Tab (their letters would clash
        // with the navigation); the captions keep keys for the menus that
        // share the actions.
        QSet<QChar> used;
        assignAccessKeys(tb->actions(), used);
        for (QToolButton *b : tb->findChildren<QToolButton *>())
            b->setFocusPolicy(Qt::TabFocus);
    }
    for (QMenu *m : findChildren<QMenu *>()) {
        // Picks the context menus by the name ending that buildPages gives them, plus the tray
        // menu. The submenus for sending have names that end in menu and are passed over.
        if (m->objectName().endsWith(QLatin1String("context")) || m == m_trayMenu)
            assignAccessKeys(m);
    }
    for (QToolButton *b : m_header->findChildren<QToolButton *>())
        b->setFocusPolicy(Qt::TabFocus);
    // The navigation is as wide as its longest caption needs.
    if (auto *left = findChild<QWidget *>(QStringLiteral("leftpanel"))) {
        // The width can grow here but not shrink: with 151 from the constructor and a widest
        // button hint of 170, the panel becomes 178. The scroll area is then set by hand, since a
        // wider panel need not change the vertical range that the constructor's handler listens
        // to.
        int width = left->width();
        for (const auto &n : nav) {
            if (auto *b = findChild<QPushButton *>(QString::fromLatin1(n.first)))
                width = std::max(width, b->sizeHint().width() + 8);
        }
        left->setFixedWidth(width);
        if (auto *leftScroll = findChild<QScrollArea *>(QStringLiteral("leftscroll")))
            leftScroll->setFixedWidth(width +
                                      (leftScroll->verticalScrollBar()->maximum() > 0
                                           ? leftScroll->style()->pixelMetric(QStyle::PM_ScrollBarExtent)
                                           : 0));
    }

    // Looks the action up by name and does nothing if there is none. The keys are added to the
    // tool tip unless it already holds a bracket, so Help becomes Help (F1).
    auto shortcut = [this](const char *name, const QKeySequence &keys) {
        if (QAction *a = action(QString::fromLatin1(name))) {
            a->setShortcut(keys);
            a->setShortcutContext(Qt::WindowShortcut);
            if (!a->toolTip().isEmpty() && !a->toolTip().contains(QLatin1Char('(')))
                a->setToolTip(a->toolTip() + QStringLiteral(" (") + keys.toString(QKeySequence::NativeText) +
                              QLatin1Char(')'));
        }
    };
    shortcut("helpmenu", QKeySequence(Qt::Key_F1));
    shortcut("checkemailnowmenu", QKeySequence(Qt::Key_F5));
    shortcut("exitmenu", QKeySequence(Qt::CTRL | Qt::Key_Q));
    // F5 belongs to the menu's action, and the header button has a separate one, so its tip is
    // written by hand. Giving both actions the key would make it ambiguous, and Qt would then
    // trigger neither.
    action(QStringLiteral("checkmailbutton"))->setToolTip(QStringLiteral("Check E-Mail Now (F5)"));
    // A shortcut of its own and not the key of an action, since what it starts depends on the page
    // shown at that moment.
    auto *add = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    add->setObjectName(QStringLiteral("addshortcut"));
    connect(add, &QShortcut::activated, this, &TForm1::addOnCurrentPage);
}

void TForm1::addOnCurrentPage()
{
    // The shortcut is not bound to a control of the model, so nothing disables it during a run and
    // the lock has to be tested here.
    if (!m_model.controlsEnabled())
        return;
    // The key goes through canonicalKey first because pageVerb compares keys exactly, case
    // included.
    if (const VerbHandler add = pageVerb(WindowModel::canonicalKey(m_model.currentPage()), PageVerb::Add))
        (this->*add)();
    else
        createEmailRequested(); // pages without an Add: a new e-mail
}

// What each page's verbs call, by the page table's key: the toolbar buttons
// and context-menu entries (pageTools()), Ctrl+N (Add) and the Delete key
// (Delete).
TForm1::VerbHandler TForm1::pageVerb(const QString &key, PageVerb verb)
{
    using V = PageVerb;
    // A row here gives a verb its handler but no button or menu entry; those come from
    // pageTools(). Keys must be spelled as in the page table. A pair that is not listed yields
    // null, which the callers take to mean that the page does not offer the verb.
    static const QList<PageVerbs> verbs = {
        {"commands", V::Add, &TForm1::addCommandRequested},
        {"commands", V::Edit, &TForm1::editCommandRequested},
        {"commands", V::Delete, &TForm1::deleteCommandsRequested},
        {"Error Responses", V::Edit, &TForm1::editErrorResponseRequested}, // no Add, no Delete
        {"Getlist", V::Add, &TForm1::addGetItemRequested},
        {"Getlist", V::Edit, &TForm1::editGetItemRequested},
        {"Getlist", V::Delete, &TForm1::deleteGetItemsRequested},
        {"Getlist", V::HtmlPreview, &TForm1::htmlPreviewRequested},
        {"Getlist", V::TestEmail, &TForm1::testEmailRequested},
        {IgnoreListPageKey, V::Add, &TForm1::addIgnoreAddressRequested},
        {IgnoreListPageKey, V::Edit, &TForm1::editIgnoreAddressRequested},
        {IgnoreListPageKey, V::Delete, &TForm1::deleteIgnoreAddressRequested},
        {IgnoreListPageKey, V::Search, &TForm1::searchIgnoreListRequested},
        {"Templates", V::View, &TForm1::viewTemplateRequested},
        {"Templates", V::Add, &TForm1::addTemplateRequested},
        {"Templates", V::Edit, &TForm1::editTemplateRequested},
        {"Templates", V::Delete, &TForm1::deleteTemplatesRequested},
        {"Unknownmail", V::View, &TForm1::viewUnknownRequested},
        {"Unknownmail", V::Send, &TForm1::manualReplyRequested},
        {"Unknownmail", V::Forward, &TForm1::forwardUnknownRequested},
        {"Unknownmail", V::Delete, &TForm1::deleteUnknownRequested},
        {"Userlist", V::Add, &TForm1::addUserRequested},
        {"Userlist", V::Edit, &TForm1::editUserRequested},
        {"Userlist", V::Send, &TForm1::manualEmailRequested},
        {"Userlist", V::Delete, &TForm1::deleteUsersRequested},
        {"Userlist", V::Import, &TForm1::importUsersRequested},
        {"Userlist", V::Export, &TForm1::exportUsersRequested},
        {"Userlist", V::Bounces, &TForm1::bouncesOnlyRequested},
        {"Userlist", V::Resubscribe, &TForm1::resubscribeUsersRequested},
        {"outgoing", V::Delete, &TForm1::deletePendingRequested},
    };
    for (const PageVerbs &v : verbs)
        if (v.verb == verb && key == QLatin1String(v.key))
            return v.handler;
    return nullptr;
}

void TForm1::buildTray()
{
    // The icon is made here but not shown: showEvent and goToTray show it where the desktop has a
    // tray. Code that raises a balloon tests for a visible icon first for this reason.
    m_tray = new QSystemTrayIcon(windowIcon(), this);
    m_trayMenu = new QMenu(this);
    m_trayMenu->setObjectName(QStringLiteral("traymenu"));
    m_trayMenu->addAction(act(QStringLiteral("trayopen"), QStringLiteral("Open"), [this] { restore(); }));
    m_trayMenu->addSeparator();
    m_trayMenu->addAction(act(QStringLiteral("trayexit"), QStringLiteral("Exit"), [this] { close(); }));
    m_tray->setContextMenu(m_trayMenu);
    bind(C::TrayMenu, m_trayMenu);
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::DoubleClick)
            restore();
    });
}

// --- attaching to the program ---------------------------------------------

void TForm1::listen(AppCore &core)
{
    // attach() calls listen() again, so a core that is already connected is passed over. A second
    // round of connections would deliver its signals twice and put each logged entry on the Log
    // page two times.
    if (m_listening == &core)
        return;
    m_listening = &core;
    LogEvents &log = core.log().events();
    connect(&log, &LogEvents::entryLogged, this, &TForm1::entryLogged);
    connect(&log, &LogEvents::entryNotWritten, this, &TForm1::entryNotWritten);
    // The loaded log: the Log page reads its rows from the file when shown.
    connect(&log, &LogEvents::linesLoaded, m_logModel, &LogModel::setLoadedFile);

    EngineEvents &events = core.engine().events();
    // These events go to the model and not to the widgets. The model works out what they change
    // and reports it through the signals that the constructor connected.
    connect(&events, &EngineEvents::checkRunningChanged, &m_model, &WindowModel::checkRunningChanged);
    connect(&events, &EngineEvents::sendingChanged, &m_model, &WindowModel::sendingChanged);
    connect(&events, &EngineEvents::broadcastRunningChanged, &m_model, &WindowModel::broadcastRunningChanged);
    connect(&events, &EngineEvents::automationChanged, &m_model, &WindowModel::automationChanged);
    connect(&events, &EngineEvents::nextCheckChanged, &m_model, &WindowModel::nextCheckChanged);
    connect(&events, &EngineEvents::broadcastDue, &m_model, &WindowModel::broadcastDue);
    connect(&events, &EngineEvents::nextBroadcastChanged, &m_model, &WindowModel::nextBroadcastChanged);
    connect(&events, &EngineEvents::abortAccepted, this, [this] { m_model.setAbortEnabled(false); });
    connect(&events, &EngineEvents::internetFound, this,
            [this](bool found) { setNoInternetLabelVisible(!found); });
    connect(&events, &EngineEvents::messagesDownloaded, this, [this](int count) {
        // listen() can run before attach(), so there may be no core to ask yet; silent mode then
        // counts as off. An empty text from the model means that no balloon is due.
        const bool silent = m_core && m_core->settings().checked(setting::SilentMode);
        const QString text = WindowModel::downloadedBalloonText(count, silent, mainWindowVisible());
        if (!text.isEmpty())
            showBalloon(QStringLiteral("Quillpost "), text, 5000);
    });
    // A broadcast that waits for a new time: the log has the line; a hidden
    // window also shows a balloon.
    connect(&events, &EngineEvents::quilldropHeld, this, [this](const QString &alias, const QString &reason) {
        if (!mainWindowVisible())
            showBalloon(QStringLiteral("Quillpost "), alias + QStringLiteral(": ") + reason, 5000);
    });
}

void TForm1::attach(AppCore &core)
{
    // Set before listen(), so that handlers of events that arrive from then on find the core and
    // its settings.
    m_core = &core;
    listen(core);
    core.setCheckFailuresReported(true);
    QSqlDatabase db = core.dm().database();
    for (auto it = m_grids.begin(); it != m_grids.end(); ++it) {
        Grid &g = it.value();
        // The view gets its selection model when setModel runs, so the connection to
        // currentRowChanged below has to come after it. A later setModel would bring a new
        // selection model, and that connection would have to be made again.
        g.model = new GridModel(db, *findGridDef(g.table), this);
        g.view->setModel(g.model);
        const GridDef &def = g.model->def();
        // A width of 0 means that the column has no designed width, and its section keeps the
        // header's default. A last column with width 0, or a single column, is stretched to fill
        // the view instead.
        for (int i = 0; i < def.columns.size(); ++i) {
            if (def.columns[i].width > 0)
                g.view->horizontalHeader()->resizeSection(i, columnWidth(g, i));
        }
        g.view->horizontalHeader()->setStretchLastSection(def.columns.last().width == 0 ||
                                                          def.columns.size() == 1);
        for (int i = 0; i < def.columns.size(); ++i)
            g.view->setColumnHidden(i, def.columns[i].hidden);
        const QString table = g.table;
        connect(g.view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
                [this, table] { gridCurrentChanged(table); });
    }
    if (Scheduler *s = core.scheduler()) {
        // The model is handed a plain pointer, while m_automation owns the object, so it has to
        // live as long as the model makes use of it. A core without a scheduler leaves the model
        // without automation.
        m_automation = std::make_unique<SchedulerAutomation>(*s);
        m_model.setAutomation(m_automation.get());
    }
    m_statistics->setDatabase(db);
    // Its toolbar, menu and Delete key run the page verbs, as the grids' do.
    m_ignoreList =
        new IgnoreListPage(core.ignoreList(), core.scheduler(), m_ignorePage, [this](PageVerb verb) {
            if (const VerbHandler h = pageVerb(QLatin1String(IgnoreListPageKey), verb))
                (this->*h)();
        });
    m_ignoreList->setObjectName(QStringLiteral("ignorelistwidget"));
    m_ignorePage->layout()->addWidget(m_ignoreList);
    m_listActions = std::make_unique<ListActions>(*this);
    m_sendMenus = std::make_unique<SendMenus>(*this);
    // From here on the grids read only the rows written through the tables,
    // a few times a second at most (the engine's network waits run timers).
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(RefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &TForm1::refreshGrids);
    m_watchedConnection = db.connectionName();
    // The rows noted so far are dropped, since the full reload below reads them anyhow. Watching
    // begins before that reload, so that a row written in between is still noted for the next
    // refresh.
    ChangeJournal::instance().take(m_watchedConnection);
    ChangeJournal::instance().watch(m_watchedConnection, [this] {
        // The timer is started if it is idle but not restarted. Under a steady stream of writes a
        // restart would put the refresh off again and again; this way it comes one interval after
        // the first write.
        if (!m_refreshTimer->isActive())
            m_refreshTimer->start();
    });
    for (auto it = m_grids.begin(); it != m_grids.end(); ++it)
        reloadGrid(it.value());
    afterGridChanges();
    showCurrentSubscribed();
}

// The designed width, widened to what the title (with the sort mark) and,
// for dates, the longest date text need in the fonts in use.
int TForm1::columnWidth(const Grid &g, int column) const
{
    const GridColumn &col = g.model->def().columns[column];
    // Header and cells are measured in bold where the column is bold, since bold text is usually
    // wider and would be cut at a width taken from the normal font.
    QFont headerFont = g.view->horizontalHeader()->font();
    headerFont.setBold(col.bold);
    const QFontMetrics header(headerFont);
    const int margin = g.view->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, g.view) * 2 + 4;
    const int sortMark = g.view->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, g.view);
    // With a designed width of 60, a title of 50 pixels, a margin of 12 and a sort mark of 10, the
    // title needs 72 and the column gets 72. With a title of 30 it needs 52, and the designed 60
    // stays.
    int width = std::max(col.width, header.horizontalAdvance(col.title.trimmed()) + margin + sortMark);
    const TableDef *t = findTableDef(g.table);
    const ColumnDef *c = t ? t->column(col.field) : nullptr;
    if (c && c->kind == ColumnKind::DateTime) {
        QFont cellFont = g.view->font();
        cellFont.setBold(col.bold);
        width = std::max(width, widestDateTimeText(QFontMetrics(cellFont)) + margin + 8);
    }
    return width;
}

Scheduler *TForm1::scheduler() const
{
    return m_core ? m_core->scheduler() : nullptr;
}

Tdm &TForm1::dm()
{
    // The reference is taken from the core, so this must not be called before attach(); the
    // assertion tells of it in debug builds. settings() and engine() have the same condition.
    Q_ASSERT(m_core);
    return m_core->dm();
}

Settings &TForm1::settings()
{
    Q_ASSERT(m_core);
    return m_core->settings();
}

MailEngine &TForm1::engine()
{
    Q_ASSERT(m_core);
    return m_core->engine();
}

void TForm1::clearMarks(const QString &table)
{
    // Before attach() a view has no selection model, hence the second test. Clearing the selection
    // leaves the current row where it is, so the details and the table's own row do not change.
    QTableView *view = grid(table);
    if (view && view->selectionModel())
        view->selectionModel()->clearSelection();
}

void TForm1::setGridEnabled(const QString &table, bool enabled)
{
    // Switches the view without telling the model, so the setting lasts until the model next
    // reports this grid's control.
    if (QTableView *view = grid(table))
        view->setEnabled(enabled);
}

void TForm1::buildSendMenus(bool users, QMenu *commandMenu, QMenu *getMenu)
{
    // Runs each time a send menu is about to open, so the menus follow the present commands and
    // items. Before attach() there is nothing to fill them with, and they stay as they are.
    if (!m_sendMenus)
        return;
    m_sendMenus->buildmenu(users ? SendMenus::Menu::Users : SendMenus::Menu::Unknown, commandMenu, getMenu);
}

// --- pages and grids --------------------------------------------------------

bool TForm1::showPage(const QString &key)
{
    // Asks the model, whose pageChanged signal then brings up the page through onPageChanged.
    // Switching m_stack directly would leave the model's current page, which Ctrl+N goes by, out
    // of step.
    return m_model.showPage(key);
}

void TForm1::onPageChanged(const QString &key, const QString &title)
{
    // The stack is switched before the refresh below, because refreshGrids updates the grid whose
    // page is on show. In the other order it would update the page just left.
    if (QWidget *page = m_pages.value(key))
        m_stack->setCurrentWidget(page);
    m_title->setText(title);
    refreshGrids(); // the page shown catches up with what was written meanwhile
}

QString TForm1::pageTitle() const
{
    return m_title->text();
}

QWidget *TForm1::pageWidget(const QString &key) const
{
    return m_pages.value(WindowModel::canonicalKey(key));
}

QTableView *TForm1::grid(const QString &table) const
{
    return m_grids.value(table).view;
}

GridModel *TForm1::gridModel(const QString &table) const
{
    return m_grids.value(table).model;
}

bool TForm1::gridPageShown(const Grid &g) const
{
    // isAncestorOf also finds a view nested in a splitter, as on the users page. The test is about
    // the stack and not the window, so a grid counts as shown while the window is minimised or in
    // the tray.
    const QWidget *page = m_stack->currentWidget();
    return page && page->isAncestorOf(g.view);
}

// The grid follows the table's own current row while it has none itself.
void TForm1::followTableRow(Grid &g)
{
    // A row that is current in the grid is left alone. NoUpdate below makes the table's row
    // current without marking it, so following the engine does not select a row for Delete or
    // Send. A row id the model does not hold gives a negative row and changes nothing.
    if (g.view->selectionModel()->currentIndex().isValid())
        return;
    const int row = g.model->rowOf(m_core->dm().table(g.table).rowId());
    if (row >= 0)
        g.view->selectionModel()->setCurrentIndex(g.model->index(row, 0), QItemSelectionModel::NoUpdate);
}

void TForm1::reloadGrid(Grid &g)
{
    if (!g.model)
        return;
    // The current row is remembered by its id, because row numbers shift in a reload: if id 42 was
    // in row 7 and two rows above it were deleted, it is found again in row 5. 0 means that no row
    // is current, and the table's own row is tried instead.
    qint64 current = currentRowId(g.table);
    if (current == 0)
        current = m_core->dm().table(g.table).rowId();
    const int scrollY = g.view->verticalScrollBar()->value();
    const int scrollX = g.view->horizontalScrollBar()->value();
    // A model reset shows every column again: the chosen ones stay hidden.
    QList<bool> hidden;
    for (int i = 0; i < g.model->columnCount(); ++i)
        hidden << g.view->isColumnHidden(i);
    // A failed reload is told in the status line and the steps below still run, so the chosen
    // columns are hidden again either way.
    if (!g.model->reload())
        setStatusText(QStringLiteral("QP: ERROR: ") + g.model->lastError());
    for (int i = 0; i < hidden.size(); ++i)
        g.view->setColumnHidden(i, hidden[i]);
    if (g.table == QLatin1String("users") || g.table == QLatin1String("email"))
        g.model->prepareSearch(); // the pages with a search field
    const int row = g.model->rowOf(current);
    if (row >= 0)
        g.view->selectionModel()->setCurrentIndex(g.model->index(row, 0), QItemSelectionModel::NoUpdate);
    // The scroll position is put back last: making a row current can scroll the view to it, and
    // the place the user was looking at has to win.
    g.view->verticalScrollBar()->setValue(scrollY);
    g.view->horizontalScrollBar()->setValue(scrollX);
    // The full read covers the changes noted so far for this grid. If they were kept, the next
    // refresh would read the same rows a second time.
    m_pending.remove(g.table);
}

void TForm1::applyPending(Grid &g)
{
    const auto it = m_pending.find(g.table);
    if (!g.model || it == m_pending.end())
        return;
    // The ids are copied out and the entry is erased before the model reads the rows. Ids that
    // come in during that read then start a new entry and are not erased with the old one.
    const QSet<qint64> ids = it.value();
    m_pending.erase(it);
    if (!g.model->applyChanges(ids)) {
        setStatusText(QStringLiteral("QP: ERROR: ") + g.model->lastError());
        return;
    }
    followTableRow(g);
}

void TForm1::afterGridChanges()
{
    const Grid users = m_grids.value(QStringLiteral("users"));
    // The model can answer while nothing is pending for users. With changes waiting on a hidden
    // page its count may be out of date, so the database is asked instead; one row found there is
    // enough to tell that the list is not empty.
    if (users.model && !m_pending.contains(users.table))
        m_model.setUsersEmpty(users.model->totalRowCount() == 0);
    else if (m_core) {
        // Counting a long table would cost more than the rest of a refresh.
        QSqlQuery q(m_core->dm().database());
        m_model.setUsersEmpty(!(q.exec(QStringLiteral("SELECT 1 FROM users LIMIT 1")) && q.next()));
    }
    updateUserDetails();
}

void TForm1::refreshGrids()
{
    if (!m_core)
        return;
    QElapsedTimer spent;
    spent.start();
    // Adds the time spent here to m_refreshNs when the function ends, by whichever return. It is
    // declared after the timer it refers to, so it is destroyed first and the timer is still there
    // to be read.
    struct Count {
        QElapsedTimer &t;
        qint64 &total;
        ~Count() { total += t.nsecsElapsed(); }
    } count{spent, m_refreshNs};
    // This call does the timer's work, whoever made it, so a refresh that is still due is called
    // off. The next write starts the timer again.
    if (m_refreshTimer)
        m_refreshTimer->stop();
    // What is taken from the journal has to be stored in m_pending, as it is not handed out again.
    // If users rows 3 and 5 are written while the Log page is on show, both ids wait; a later
    // write to 5 and 9 makes the set 3, 5 and 9, and one read brings in the three rows when the
    // page is opened.
    const ChangeJournal::Changes changes = ChangeJournal::instance().take(m_watchedConnection);
    for (auto it = changes.cbegin(); it != changes.cend(); ++it) {
        for (auto g = m_grids.cbegin(); g != m_grids.cend(); ++g) {
            // Names are compared without case, since the journal's spelling may differ from the
            // grid's key. The ids are filed under the grid's own spelling, which is the one
            // applyPending looks for.
            if (g.key().compare(it.key(), Qt::CaseInsensitive) == 0)
                m_pending[g.key()].unite(it.value());
        }
    }
    // Hidden pages are brought up to date when they are shown.
    for (auto it = m_grids.begin(); it != m_grids.end(); ++it) {
        if (gridPageShown(it.value()))
            applyPending(it.value());
    }
    afterGridChanges();
}

void TForm1::reloadAllGrids()
{
    if (!m_core)
        return;
    // The journal is emptied before the reload, which covers what it held. Emptying it afterwards
    // could throw away a row that was written in the meantime.
    ChangeJournal::instance().take(m_watchedConnection);
    for (auto it = m_grids.begin(); it != m_grids.end(); ++it)
        reloadGrid(it.value());
    afterGridChanges();
}

QList<qint64> TForm1::markedRowIds(const QString &table) const
{
    QList<qint64> ids;
    const Grid g = m_grids.value(table);
    if (!g.model)
        return ids;
    // Marked rows and the current row are two things: the ids come from the selection, so the list
    // can be empty although a row is current. They come in the selection's order, which need not
    // be the order on screen.
    const QModelIndexList rows = g.view->selectionModel()->selectedRows();
    for (const QModelIndex &i : rows)
        ids << g.model->rowIdAt(i.row());
    return ids;
}

qint64 TForm1::currentRowId(const QString &table) const
{
    const Grid g = m_grids.value(table);
    // 0 stands for no row, both before attach() and when nothing is current. reloadGrid and
    // gridCurrentChanged count on that value.
    if (!g.model)
        return 0;
    const QModelIndex i = g.view->selectionModel()->currentIndex();
    return i.isValid() ? g.model->rowIdAt(i.row()) : 0;
}

void TForm1::gridCurrentChanged(const QString &table)
{
    // The grid and the engine share one current row per table.
    const qint64 id = currentRowId(table);
    // The table is moved only while the controls are enabled. During a run the engine works with
    // the tables' current rows, and a refresh that shifts the grid's row would otherwise pull the
    // table away from it.
    if (m_core && id > 0 && m_model.controlsEnabled())
        m_core->dm().table(table).gotoRowId(id);
    if (table == QLatin1String("users"))
        updateUserDetails();
}

void TForm1::gridTitleClicked(const QString &table, int column)
{
    Grid g = m_grids.value(table);
    if (!g.model || !g.model->def().sortable)
        return;
    QString indexName;
    // On failure the function ends before the sort mark is touched, so the header goes on showing
    // the mark it had.
    if (!g.model->sortByColumn(column, &indexName)) {
        setStatusText(QStringLiteral("Index for column \"%1\" not found.")
                          .arg(g.model->def().columns[column].title.trimmed()));
        return;
    }
    // The store's email table takes the same index, so that moving through its rows follows the
    // order seen in the grid. The other tables do not follow a click on a title.
    if (m_core && table == QLatin1String("email"))
        m_core->dm().email().setIndex(indexName);
    g.view->horizontalHeader()->setSortIndicatorShown(true);
    g.view->horizontalHeader()->setSortIndicator(column, g.model->sortDescending() ? Qt::DescendingOrder
                                                                                   : Qt::AscendingOrder);
}

void TForm1::chooseColumns(const QString &table)
{
    QTableView *view = grid(table);
    GridModel *model = gridModel(table);
    if (!view || !model)
        return;
    // The menu is a local object and exec() returns when it has closed, so the pointers the
    // handlers capture stay valid for as long as a tick can change.
    QMenu chooser(this);
    chooser.setTitle(QStringLiteral("Select columns"));
    chooser.addSection(QStringLiteral("Select columns"));
    for (int i = 0; i < model->columnCount(); ++i) {
        QAction *a = chooser.addAction(model->headerData(i, Qt::Horizontal).toString().trimmed());
        a->setCheckable(true);
        a->setChecked(!view->isColumnHidden(i));
        connect(a, &QAction::toggled, this, [this, view, model, i, a](bool on) {
            QList<bool> visible;
            for (int c = 0; c < model->columnCount(); ++c)
                visible << !view->isColumnHidden(c);
            // The list holds the columns as they are before this change, so with one column left
            // visible, unticking that one is refused. The blocker then keeps setChecked from
            // raising toggled again, which would run this handler a second time for the tick it
            // has just put back.
            if (!on && !WindowModel::canHideColumn(visible, i)) {
                QSignalBlocker block(a);
                a->setChecked(true);
                Dialogs::instance().warning(this, QStringLiteral("At least one column must be visible!"));
                return;
            }
            view->setColumnHidden(i, !on);
        });
    }
    chooser.exec(view->mapToGlobal(QPoint(0, 0)));
}

bool TForm1::eventFilter(QObject *watched, QEvent *event)
{
    // Both watched objects of a grid come through here, so the sender is compared with the view
    // for keys and with the viewport for the mouse. A Delete key is used up by returning true,
    // while a mouse release is passed on, as the view still has to handle it.
    for (auto it = m_grids.cbegin(); it != m_grids.cend(); ++it) {
        const Grid &g = it.value();
        if (watched == g.view && event->type() == QEvent::KeyRelease &&
            static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete) {
            gridDeleteKey(g.table);
            return true;
        }
        if (g.table == QLatin1String("users") && watched == g.view->viewport() &&
            event->type() == QEvent::MouseButtonRelease) {
            // Put off to the next turn of the event loop, because the filter sees the release
            // before the view does and the selection may not be final yet.
            QTimer::singleShot(0, this, &TForm1::usergridMouseUp);
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

void TForm1::gridDeleteKey(const QString &table)
{
    // The key comes from the event filter and not from a bound action, so the lock is tested here.
    // A grid without a page, or a page without a Delete verb such as Error Responses, ignores the
    // key.
    if (!m_model.controlsEnabled())
        return;
    const WindowModel::Page *page = WindowModel::pageOfGrid(table);
    if (const VerbHandler del = page ? pageVerb(page->key, PageVerb::Delete) : nullptr)
        (this->*del)();
}

// --- users page ------------------------------------------------------------

void TForm1::usergridMouseUp()
{
    GridModel *model = gridModel(QStringLiteral("users"));
    QTableView *view = grid(QStringLiteral("users"));
    if (!model)
        return;
    const int marked = int(view->selectionModel()->selectedRows().size());
    const QModelIndex cur = view->selectionModel()->currentIndex();
    if (cur.isValid()) {
        // The state is passed by pointer so that null can say that no row is current, which is a
        // different case from a current user who is not subscribed.
        const bool subscribed = model->valueAt(cur.row(), field::Subscribed).toLongLong() != 0;
        m_model.usergridMouseUp(marked, &subscribed);
    } else {
        m_model.usergridMouseUp(marked, nullptr);
    }
}

void TForm1::updateUserDetails()
{
    GridModel *model = gridModel(QStringLiteral("users"));
    QTableView *view = grid(QStringLiteral("users"));
    int row = -1;
    if (model) {
        const QModelIndex cur = view->selectionModel()->currentIndex();
        // With no current row the details show the first row, and with no rows at all they are
        // cleared: five rows and none current give 0, an empty grid gives -1, which turns the
        // address and the values into empty text.
        row = cur.isValid() ? cur.row() : (model->rowCount() > 0 ? 0 : -1);
    }
    const QString address = row >= 0 ? model->textAt(row, field::Email) : QString();
    m_detailEmail->setProperty("address", address);
    // The address is escaped because the label shows rich text, where an angle bracket or an
    // ampersand would be read as markup. The property above keeps it unescaped for the click
    // handler.
    m_detailEmail->setText(address.isEmpty()
                               ? QString()
                               : QStringLiteral("<a href=\"mailto\">%1</a>").arg(address.toHtmlEscaped()));
    for (auto it = m_details.cbegin(); it != m_details.cend(); ++it)
        it.value()->setText(row >= 0 ? model->textAt(row, it.key()) : QString());
}

void TForm1::showCurrentSubscribed()
{
    if (!m_core)
        return;
    Table &users = m_core->dm().users();
    // A table that has rows but no current one is reported to the model as empty too, because
    // there is no record whose subscription could be shown.
    if (users.isEmpty() || !users.hasCurrent()) {
        m_model.setUsersEmpty(true);
        return;
    }
    m_model.setUsersEmpty(false);
    m_model.showSubscribed(users.asBool(field::Subscribed));
}

void TForm1::subscribedClick(bool ticked)
{
    // The box has already changed its tick by the time this is called, so a click that is not
    // accepted has to be put back to the state the model holds.
    if (!m_core || !m_model.controlsEnabled()) {
        m_subscribed->setChecked(m_model.subscribedChecked());
        return;
    }
    Table &users = m_core->dm().users();
    const qint64 id = currentRowId(QStringLiteral("users"));
    // The change is made on the table's current row, which can differ from the grid's after a run,
    // so the table is first moved to the row the user sees.
    if (id > 0)
        users.gotoRowId(id);
    // If the model turns the change down, the box ends up unticked. setChecked does not raise
    // clicked, so this does not lead back into the same method.
    if (!m_model.subscribedToggled(ticked, users, m_core->settings()))
        m_subscribed->setChecked(false);
    refreshGrids();
}

// --- header ----------------------------------------------------------------

void TForm1::headerToggleClick()
{
    m_model.toggleHeader();
}

void TForm1::onHeaderCollapsed(bool collapsed)
{
    m_strip->setVisible(!collapsed);
    m_header->setFixedHeight(collapsed ? WindowModel::CollapsedHeaderHeight
                                       : WindowModel::ExpandedHeaderHeight);
    m_toggle->setFixedWidth(collapsed ? WindowModel::CollapsedToggleWidth : WindowModel::ExpandedToggleWidth);
    // The expanded colour is read from the window's palette and not from the header's, which still
    // holds the colour that was set here last. The header fills its own background, so the palette
    // change is enough to show it.
    QPalette pal = m_header->palette();
    pal.setColor(QPalette::Window, collapsed ? QColor(Qt::white) : palette().color(QPalette::Window));
    m_header->setPalette(pal);
    m_toggle->setIcon(
        style()->standardIcon(collapsed ? QStyle::SP_TitleBarUnshadeButton : QStyle::SP_TitleBarShadeButton));
    m_toggle->setToolTip(collapsed ? QStringLiteral("Expand") : QStringLiteral("Collapse"));
}

// --- header buttons and menus ---------------------------------------------

void TForm1::checkmailbuttonClick()
{
    // The header button, the menu entry and F5 end here, so one test of the lock serves the three
    // of them.
    if (!m_core || !m_model.controlsEnabled())
        return;
    // A check that cannot start (a POP3 port that is not a number) throws on
    // to the program's error report window.
    m_core->mailCheck().checkmailbuttonClick();
}

void TForm1::abortbuttonClick()
{
    // Not held back by the lock, unlike the check: stopping the work matters just when the
    // controls are disabled.
    if (m_core)
        m_core->mailCheck().abortbuttonClick();
}

void TForm1::enableautomationbuttonClick()
{
    // scheduler() gives null before attach() and for a core that has none, so this one test covers
    // both.
    if (Scheduler *s = scheduler())
        s->enableautomationbuttonClick();
}

void TForm1::disableautomationbuttonClick()
{
    if (Scheduler *s = scheduler())
        s->disableautomationbuttonClick();
}

void TForm1::configurationClick()
{
    if (!m_core)
        return;
    Scheduler *s = scheduler();
    // Automation is off while the wizard runs, so that a timed check does not start in the middle
    // of a change of settings.
    if (s)
        s->disableautomationbuttonClick();
    runConfigurationWizard(m_core->settings(), this);
    // Whatever the wizard's result: the period and automation as now set.
    if (s)
        s->applyAutomationState();
    m_core->checkrunonstartup();
}

void TForm1::aboutClick()
{
    // The pointer is read once and used for both calls, so the pause and its end reach the same
    // scheduler. exec() runs an event loop of its own, in which timers go on firing while the box
    // is open.
    Scheduler *s = scheduler();
    if (s)
        s->offautomation();
    TAboutBox about(this);
    about.exec();
    if (s)
        s->onautomation();
}

void TForm1::helpClick()
{
    switch (showHelpTopic(m_dir)) {
    case HelpShown::Opened:
        break;
    case HelpShown::Missing:
        setStatusText(QStringLiteral("Help not found: ") + helpUrl(m_dir).toLocalFile());
        break;
    case HelpShown::NoBrowser:
        // F1 on a desktop without a browser: say where the file is, in a box
        // the administrator cannot miss.
        Dialogs::instance().information(this, helpWithoutBrowserText(helpUrl(m_dir).toLocalFile()));
        break;
    }
}

void TForm1::setCaptionAfterStartup()
{
    setWindowTitle(QString::fromLatin1(qp::version::ProductRelease));
}

// --- window life -----------------------------------------------------------

void TForm1::restore()
{
    // showNormal brings back a window that is hidden or minimised but need not put it in front of
    // others; raise and activateWindow ask for that.
    showNormal();
    raise();
    activateWindow();
}

void TForm1::goToTray()
{
    // The window is hidden only where a tray icon can bring it back, and the icon is shown before
    // the window goes. Without a tray a hidden window would be out of the user's reach, so it is
    // minimised instead.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        m_tray->show();
        hide();
    } else {
        showMinimized();
    }
}

QMargins TForm1::frameMargins() const
{
    // Each margin is the distance between the outer and the inner rectangle: a frame top of 50 and
    // an inner top of 80 give 30 above. The margins are zero until the window manager has framed
    // the window, which showEvent takes as the sign to use the estimate.
    const QRect f = frameGeometry();
    const QRect g = geometry();
    return QMargins(g.left() - f.left(), g.top() - f.top(), f.right() - g.right(), f.bottom() - g.bottom());
}

QMargins TForm1::estimatedFrame() const
{
    // A window manager's title bar and borders, in this program's (scaled) units.
    const int border = std::max(2, style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, this));
    // The style's values are raised to a minimum: a border of 1 becomes 2 and a title height of 20
    // becomes 24, which gives 26 pixels above and 2 on the other sides.
    const int title = std::max(24, style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, this));
    return QMargins(border, title + border, border, border);
}

void TForm1::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    clearTrayMark();
    if (!m_fittedOnScreen) {
        // The size the layout insists on is known only now: keep the window on
        // the screen, its top-left corner at least (large scaling on a small screen).
        m_fittedOnScreen = true;
        QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
        if (screen && !isMaximized()) {
            const QRect room = screen->availableGeometry();
            // Chosen once, so that the height test and the position below reckon with the same
            // frame, be it real or estimated.
            const QMargins m = frameMargins().isNull() ? estimatedFrame() : frameMargins();
            // Too short a screen for the whole user details: they scroll.
            if (minimumSizeHint().height() > room.height() - m.top() - m.bottom()) {
                // Without its minimum height the details area can be squeezed by the splitter,
                // which lowers the smallest height the whole window accepts.
                for (auto *details : findChildren<QScrollArea *>(QStringLiteral("userdetailsscroll")))
                    details->setMinimumHeight(0);
            }
            const QRect fitted = clampedToRoom(geometry(), frameMargins(), room, estimatedFrame());
            // The clamped size is raised to the layout's minimum, since the window would not keep
            // a smaller one. It can then still be larger than the screen, which is why the
            // position is worked out from the real size afterwards.
            resize(fitted.size().expandedTo(minimumSizeHint()));
            const QRect f = frameGeometry();
            // QRect::right() is one less than left plus width, hence the added 1. In a room from 0
            // to 1279, a window 600 wide with borders of 4 may start at 1280 - 608 = 672 at most,
            // so one at 900 moves to 672. A window wider than the room gives a negative number,
            // and the outer max keeps its left edge at the room's.
            const int x = std::max(room.left(),
                                   std::min(f.left(), room.right() + 1 - (width() + m.left() + m.right())));
            const int y = std::max(room.top(),
                                   std::min(f.top(), room.bottom() + 1 - (height() + m.top() + m.bottom())));
            if (x != f.left() || y != f.top())
                move(x, y);
        }
    }
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_tray->show();
    // With m_terminate set the window closes again as soon as it is shown. The close waits for the
    // event loop, so that it does not cut into a show that is still going on.
    if (m_terminate)
        QTimer::singleShot(0, this, &QWidget::close);
}

void TForm1::changeEvent(QEvent *event)
{
    QMainWindow::changeEvent(event);
    // Minimising turns into hiding where a tray icon can restore the window. The hide is put off,
    // so that the change of state is over before the window disappears.
    if (event->type() == QEvent::WindowStateChange && isMinimized() &&
        QSystemTrayIcon::isSystemTrayAvailable())
        QTimer::singleShot(0, this, &QWidget::hide);
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // A window that has closed once accepts further closes without the steps below, so its
    // placement is not saved again and m_onClosed is not called a second time.
    if (m_closed) {
        event->accept();
        return;
    }
    // The core owns closing: with work in progress it aborts it, and the
    // window asks again when the engine's events say the work has ended.
    if (m_core && !m_core->requestClose()) {
        // The refused close is not noted in the window: enablecontrols asks the core's closing()
        // once the work has ended and then closes again.
        event->ignore();
        return;
    }
    WindowPlacement placement;
    // normalGeometry is the place a maximised or minimised window would go back to. Saving the
    // plain geometry of a maximised window would make the screen-filling size its normal one at
    // the next start.
    placement.geometry = isMaximized() || isMinimized() ? normalGeometry() : geometry();
    placement.maximized = isMaximized();
    // A placement that cannot be written costs only the next start's
    // position (it opens centred); nothing else is lost, so nothing is told.
    if (placement.geometry.isValid())
        (void)placement.save(m_dir);
    m_tray->hide();
    // Set before m_onClosed is called, so that a close which the callback sets off finds the flag
    // and ends at the top.
    m_closed = true;
    event->accept();
    if (m_onClosed)
        m_onClosed();
}

// --- WindowHooks -------------------------------------------------------------

void TForm1::disablecontrols()
{
    m_model.disablecontrols();
    if (m_ignoreList)
        m_ignoreList->setControlsEnabled(false);
}

void TForm1::enablecontrols()
{
    // Read before the model is enabled, as afterwards there is no telling whether a run has just
    // ended or the controls were free all along.
    const bool wasBusy = !m_model.controlsEnabled();
    m_model.enablecontrols();
    if (m_ignoreList)
        m_ignoreList->setControlsEnabled(true);
    // Cheap when nothing was written; the end of every run shows its rows.
    refreshGrids();
    if (wasBusy) {
        // The end of a check or broadcast: the charts catch up (only when shown).
        if (m_statistics)
            m_statistics->refresh();
        // The engine may have added ignore list entries.
        if (m_ignoreList)
            m_ignoreList->refresh();
        // A close that was refused during the run is tried again now. It waits for the event loop,
        // so the code that is just finishing its work can return before the window goes.
        if (m_core && m_core->closing())
            QTimer::singleShot(0, this, &QWidget::close);
    }
}

void TForm1::processEvents()
{
    // Clicks, timers and other waiting events are handled in here, so a caller must expect the
    // state of the grids and the model to have changed when it returns.
    QCoreApplication::processEvents();
}

void TForm1::setNoInternetLabelVisible(bool visible)
{
    m_noInternet->setVisible(visible);
}

bool TForm1::noInternetLabelShown() const
{
    return !m_noInternet->isHidden();
}

bool TForm1::mainWindowVisible() const
{
    // A window in the tray and a minimised one both count as not visible; a hidden window can
    // still be in the minimised state, so both are asked.
    return isVisible() && !isMinimized();
}

void TForm1::showBalloon(const QString &title, const QString &text, int ms)
{
    // The download note carries no icon; warnings have their own (below).
    m_lastBalloon = Balloon{title, text, int(QSystemTrayIcon::NoIcon)};
    // The balloon is kept in m_lastBalloon whether or not it can be shown; the message itself
    // needs a visible tray icon.
    if (m_tray->isVisible())
        m_tray->showMessage(title, text, QSystemTrayIcon::NoIcon, ms);
}

// An error logged while the window is in the tray would otherwise go unseen:
// one warning balloon, and the tray icon marked until the window is shown.
void TForm1::noteErrorWhileHidden(const QString &entry)
{
    // The mark stays until showEvent clears it, so a hundred errors in one night raise a single
    // balloon. Silent mode holds back both mark and balloon, and without a core there are no
    // settings to ask.
    if (!m_core || m_trayMarked || mainWindowVisible() || m_core->settings().checked(setting::SilentMode))
        return;
    m_trayMarked = true;
    // The mark is painted on a copy of the window icon, so the icon itself stays as it was for
    // clearTrayMark to put back. A null pixmap cannot be painted on and is replaced by an empty
    // one of the same size.
    QPixmap marked = windowIcon().pixmap(32, 32);
    if (marked.isNull()) {
        marked = QPixmap(32, 32);
        marked.fill(Qt::transparent);
    }
    {
        // The painter lives in a block of its own, so that painting has ended before the pixmap is
        // made into an icon.
        QPainter p(&marked);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Qt::white, 2));
        p.setBrush(QColor(200, 0, 0));
        p.drawEllipse(QRectF(15, 15, 16, 16));
    }
    m_tray->setIcon(QIcon(marked));
    m_tray->setToolTip(QStringLiteral("Quillpost: ") + entry);
    m_lastBalloon = Balloon{QStringLiteral("Quillpost"), entry, int(QSystemTrayIcon::Warning)};
    if (m_tray->isVisible())
        m_tray->showMessage(QStringLiteral("Quillpost"), entry, QSystemTrayIcon::Warning, 10000);
}

void TForm1::clearTrayMark()
{
    if (!m_trayMarked)
        return;
    m_trayMarked = false;
    m_tray->setIcon(windowIcon());
    m_tray->setToolTip(windowTitle());
}

// --- the information panel and the log -------------------------------------

QString TForm1::label2Text() const
{
    return m_label2->text();
}

QString TForm1::castTitleText() const
{
    return m_casttitle->text();
}

void TForm1::setStatusText(const QString &text)
{
    m_status->setText(text);
}

QString TForm1::statusText() const
{
    return m_status->text();
}

void TForm1::entryLogged(const QString &stamp, const QString &entry, int downloaded, int sent)
{
    m_status->setText(entry);
    // Errors are recognised by the text alone, either at the very start of an entry or after a
    // prefix that ends in a colon: an entry reading QP: ERROR: disk full passes the first test.
    if (entry.contains(QLatin1String(": ERROR: ")) || entry.startsWith(QLatin1String("ERROR: ")))
        noteErrorWhileHidden(entry);
    m_logModel->prependRow(stamp, entry);
    m_tray->setToolTip(WindowModel::trayHintText(downloaded, sent));
}

void TForm1::entryNotWritten(const QString &text)
{
    // The text goes to the status line and the tray but gets no row on the Log page, as it did not
    // reach the log. Unlike the other balloons, this one asks neither for silent mode nor for
    // whether the window is on show.
    m_status->setText(text);
    m_tray->setToolTip(text);
    if (m_tray->isVisible())
        m_tray->showMessage(QStringLiteral("Quillpost"), text, QSystemTrayIcon::Critical, 10000);
}

} // namespace qp
