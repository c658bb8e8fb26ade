// The main window over a real program directory, offscreen: every page
// shows its grid with its column titles, navigation sets the titles, the
// busy state reaches the widgets, the Delete key goes to its own page's
// action, the log page and status line, placement, grid ordering by index.
#include "core/appcore.h"
#include "scheduler/scheduler.h"
#include "store/activitylog.h"
#include "store/bouncestore.h"
#include "store/dmunit.h"
#include "support/qtapp.h"
#include "support/qtprint.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"
#include "window/gridmodel.h"
#include "window/ignorepage.h"
#include "window/logmodel.h"
#include "window/mainwindow.h"
#include "window/placement.h"
#include "window/sendmenus.h"
#include "windowstart.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTableView>
#include <QTreeWidget>
#include <QXmlStreamReader>
#include <gtest/gtest.h>
#include <memory>

namespace
{

QP_TEST_APPLICATION(QApplication);

// Records which entry point a Delete key reached.
class RecordingForm : public qp::TForm1
{
public:
    using TForm1::TForm1;
    // Table names in the order the requests arrived. The overrides do not call the base class, so
    // a key press in a test neither deletes anything nor opens a dialog.
    QStringList called;
    void deleteUsersRequested() override { called << QStringLiteral("users"); }
    void deleteUnknownRequested() override { called << QStringLiteral("email"); }
    void deleteCommandsRequested() override { called << QStringLiteral("commands"); }
    void deleteGetItemsRequested() override { called << QStringLiteral("getlist"); }
    void deleteTemplatesRequested() override { called << QStringLiteral("templates"); }
    void deletePendingRequested() override { called << QStringLiteral("incoming"); }
    // The window's own entry point, past the recording above.
    void windowDeleteUsers() { qp::TForm1::deleteUsersRequested(); }
};

// Each test gets its own program directory, window and core. The directory is declared first, so
// it is destroyed last and outlives the two objects that work in it.
class MainWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        form = std::make_unique<RecordingForm>(dir.path());
        // startWindow() fills in core. A failure here is fatal in SetUp, so the test body, which
        // uses form and core unchecked, does not run.
        ASSERT_TRUE(startWindow(*form, dir.path(), core));
    }
    void TearDown() override
    {
        // The window goes first, while the core still exists. Left to the members' own destruction
        // the order would be the reverse, because core is declared after form.
        form.reset();
        core.reset();
    }
    // Reads the titles from the model, not the header view, so they come in model order and
    // include hidden columns, such as the two bounce columns of the user list.
    QStringList titles(QTableView *view)
    {
        QStringList t;
        for (int i = 0; i < view->model()->columnCount(); ++i)
            t << view->model()->headerData(i, Qt::Horizontal).toString();
        return t;
    }

    qptest::TestDir dir{true};
    qptest::ScopedScriptedDialogs dialogs;
    std::unique_ptr<RecordingForm> form;
    std::unique_ptr<qp::AppCore> core;
};

struct GridCase {
    QString page;
    QString table;
    QString gridName;
    QStringList titles;
    // Model column whose cells are drawn bold; it is checked on the first row only.
    int boldColumn;
};

TEST_F(MainWindowTest, EveryPageShowsItsGridWithItsColumnTitles)
{
    const QList<GridCase> cases = {
        {"Userlist",
         "users",
         "usergrid",
         {"E-Mail", "Subscribed", "Level", "First rec'd date", "Last rec'd date", "Last Command", "Mode",
          "Bounce Score", "Last Bounce Reason"},
         0},
        {"Unknownmail",
         "email",
         "unknowngrid",
         {"E-mail address", "Subject ", "Read ", "Replied ", "Date Received"},
         1},
        {"commands",
         "commands",
         "commandgrid",
         {"Alias", "Description", "Subject Line", "Level", "Enabled", "Exact Match"},
         0},
        {"Getlist",
         "getlist",
         "getlistgrid",
         {"Alias", "Available", "Level", "Subject", "Date/Time to Send"},
         0},
        {"Templates", "templates", "templategrid", {"Alias"}, 0},
        {"Error Responses", "errorresponse", "errorresponsegrid", {"Error", "Subject Line"}, 0},
        {"outgoing", "incoming", "pendinggrid", {"Message ID", "From", "Subject "}, 2},
    };
    for (const GridCase &c : cases) {
        // The page name and the table name are separate keys: the page "outgoing" shows the table
        // "incoming", and "Unknownmail" shows "email".
        ASSERT_TRUE(form->showPage(c.page));
        QTableView *view = form->grid(c.table);
        ASSERT_NE(view, nullptr) << c.table.toStdString();
        EXPECT_EQ(view->objectName(), c.gridName);
        EXPECT_TRUE(form->pageWidget(c.page)->isAncestorOf(view));
        EXPECT_EQ(titles(view), c.titles);
        EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
        EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_TRUE(view->alternatingRowColors());
        const QModelIndex first = view->model()->index(0, c.boldColumn);
        // An empty table has no index at row 0, so the font check is skipped there. The user list
        // is such a case, as a new database has no users.
        if (first.isValid()) {
            EXPECT_TRUE(view->model()->data(first, Qt::FontRole).value<QFont>().bold())
                << c.table.toStdString();
        }
    }
    // The installed database has its commands, templates and error responses.
    EXPECT_GT(form->gridModel(QStringLiteral("commands"))->rowCount(), 0);
    EXPECT_GT(form->gridModel(QStringLiteral("errorresponse"))->rowCount(), 0);
    EXPECT_EQ(form->logList()->model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("Date"));
    EXPECT_EQ(form->logList()->model()->headerData(1, Qt::Horizontal).toString(),
              QStringLiteral("Log Entry"));
}

// The main window's first geometry at 100 %, 150 % and 200 % on a 1600x1000
// screen with a 40-pixel panel: the framed window (its title bar estimated
// when not yet known) lies within the available area; one that fits keeps
// its place and size.
TEST(WindowFit, FirstGeometryStaysWithinTheAvailableArea)
{
    const struct {
        const char *name;
        double scale;
        bool framed; // the window manager's frame already known
    } cases[] = {
        {"100 %", 1.0, true}, {"150 %", 1.5, false}, {"150 % framed", 1.5, true}, {"200 %", 2.0, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The available area in scaled pixels: 1600x960 at 100 %, 1066x640 at 150 % and 800x480 at
        // 200 %. The designed 870x707 is too tall for the second and too large both ways for the
        // third.
        const QRect room(0, 0, int(1600 / c.scale), int((1000 - 40) / c.scale));
        const QMargins estimate(4, 28, 4, 4);
        // Empty margins stand for a frame that is not known yet; the clamp then has to fall back
        // on the estimate. A known title bar shrinks with the scale, from 30 to 20 at 150 %.
        const QMargins frame = c.framed ? QMargins(2, int(30 / c.scale), 2, 2) : QMargins();
        // The margins the result is measured with have to be those the clamp should have used, or
        // the framed check would test the wrong rectangle.
        const QMargins used = c.framed ? frame : estimate;
        // The designed size, centred as the window first places itself.
        QRect client(0, 0, 870, 707);
        // Centring alone can push the window out: at 150 % the centre is at y 319, so the top
        // lands at 319 - 353 = -34, above the screen.
        client.moveCenter(room.center());
        const QRect out = qp::clampedToRoom(client, frame, room, estimate);
        const QRect framed = out.marginsAdded(used);
        // With the estimated frame at 150 %, 28 + 4 pixels go to the frame, which leaves at most
        // 640 - 32 = 608 for the client height.
        EXPECT_TRUE(room.contains(framed))
            << framed.x() << "," << framed.y() << " " << framed.width() << "x" << framed.height();
        // The clamp may shrink the window but must not enlarge it beyond the designed size.
        EXPECT_LE(out.width(), 870);
        EXPECT_LE(out.height(), 707);
        if (c.scale == 1.0) {
            EXPECT_EQ(out.width(), 870); // room enough: only moved where needed
            EXPECT_EQ(out.height(), 707);
        }
    }
    // A window that fits is left alone.
    const QRect room(0, 0, 1600, 1000);
    // With its frame this window covers x from 98 to 972 and y from 70 to 809, well inside the
    // room, so the result must be the same rectangle, not just one of the same size.
    const QRect client(100, 100, 870, 707);
    EXPECT_EQ(qp::clampedToRoom(client, QMargins(2, 30, 2, 2), room, QMargins()), client);
    // One placed past the right and bottom edges comes back, its frame inside.
    const QRect out = qp::clampedToRoom(QRect(1200, 900, 870, 707), QMargins(2, 30, 2, 2), room, QMargins());
    // Unclamped, the client would reach x 2070 and y 1607. For the frame to fit, its corner can be
    // at most at x 1600 - 2 - 870 = 728 and y 1000 - 2 - 707 = 291.
    EXPECT_TRUE(room.contains(out.marginsAdded(QMargins(2, 30, 2, 2))));
    // The room is large enough for the full size, so the window is moved and not shrunk.
    EXPECT_EQ(out.size(), QSize(870, 707));
}

TEST_F(MainWindowTest, NavigationButtonsShowTheirPagesAndTitles)
{
    // The window opens on the user list. Its button comes late in the list below, after other
    // pages have changed the title, so clicking it proves a real return.
    EXPECT_EQ(form->pageTitle(), QStringLiteral("User List  "));
    // Object name of each button and the title its page sets. The two trailing spaces are part of
    // the title and are compared too.
    const QList<QPair<QString, QString>> buttons = {
        {"commandsbutton", "Commands  "},   {"errorresponsebutton", "Error Responses  "},
        {"getlistbutton", "Get List  "},    {"ignorelistbutton", "Ignore List  "},
        {"templatesbutton", "Templates  "}, {"unknownmailbutton", "Unknown E-Mail  "},
        {"usersbutton", "User List  "},     {"logbutton", "Activity Log  "},
        {"outgoingbutton", "Pending  "},
    };
    for (const auto &b : buttons) {
        auto *button = form->findChild<QPushButton *>(b.first);
        // The buttons are looked up by object name, so a renamed one gives null here and stops the
        // test before click() is called on it.
        ASSERT_NE(button, nullptr) << b.first.toStdString();
        button->click();
        EXPECT_EQ(form->pageTitle(), b.second);
    }
    EXPECT_TRUE(form->findChild<QPushButton *>(QStringLiteral("outgoingbutton"))->text().isEmpty());
}

// Captions as read, without the access key marks (test_livegrids checks those).
QString caption(const QAction *a)
{
    // text() returns a copy, so removing the marks leaves the action itself unchanged. Every
    // ampersand goes, a doubled one included.
    return a->text().remove(QLatin1Char('&'));
}

TEST_F(MainWindowTest, MenusCarryTheirCaptions)
{
    QStringList menus;
    for (QAction *a : form->menuBar()->actions())
        menus << caption(a);
    // The order matters beyond this test: BusyStateReachesTheWidgets picks View and Setup by their
    // positions 3 and 4.
    EXPECT_EQ(menus, (QStringList{"File", "Edit", "Actions", "View", "Setup", "Help"}));
    EXPECT_EQ(caption(form->action(QStringLiteral("view_Log"))), QStringLiteral("Activity Log"));
    // The button says "E-mail" and the menu "E-Mail"; the comparison is case-sensitive, so the two
    // captions must stay different.
    EXPECT_EQ(caption(form->action(QStringLiteral("usersendbutton"))), QStringLiteral("Send an E-mail"));
    EXPECT_EQ(caption(form->action(QStringLiteral("usersendmenu"))), QStringLiteral("Send an E-Mail"));
    EXPECT_EQ(caption(form->action(QStringLiteral("forwardtobutton"))), QStringLiteral("Forward To:"));
}

TEST_F(MainWindowTest, BusyStateReachesTheWidgets)
{
    form->disablecontrols();
    EXPECT_FALSE(form->grid(QStringLiteral("users"))->isEnabled());
    EXPECT_FALSE(form->action(QStringLiteral("checkmailbutton"))->isEnabled());
    // Abort works the other way round from the rest: it is enabled only while the window is busy,
    // as the checks after enablecontrols() show.
    EXPECT_TRUE(form->action(QStringLiteral("abortbutton"))->isEnabled());
    // Configuration counts as out of reach when either its own action or the Setup menu that leads
    // to it is disabled, so one of the two is enough.
    EXPECT_FALSE(form->action(QStringLiteral("configurationmenu"))->isEnabled() &&
                 form->menuBar()->actions().at(4)->isEnabled());
    EXPECT_FALSE(form->action(QStringLiteral("forwardtobutton"))->isEnabled());
    // Looking at things stays possible during a run: the View menu and the log button are not
    // disabled.
    EXPECT_TRUE(form->menuBar()->actions().at(3)->isEnabled()); // View
    EXPECT_TRUE(form->findChild<QPushButton *>(QStringLiteral("logbutton"))->isEnabled());
    EXPECT_FALSE(form->subscribedBox()->isEnabled());
    form->enablecontrols();
    EXPECT_TRUE(form->grid(QStringLiteral("users"))->isEnabled());
    EXPECT_FALSE(form->action(QStringLiteral("abortbutton"))->isEnabled());
    EXPECT_TRUE(form->action(QStringLiteral("checkmailbutton"))->isEnabled());
}

TEST_F(MainWindowTest, DeleteKeyRunsTheDeleteOfItsOwnPage)
{
    for (const char *table :
         {"users", "email", "commands", "getlist", "templates", "errorresponse", "incoming"}) {
        // The grids act on the release of the key, not on the press. sendEvent() delivers straight
        // to the given grid and returns when it is handled, so neither the focus nor the page on
        // show matters.
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
        QCoreApplication::sendEvent(form->grid(QString::fromLatin1(table)), &release);
    }
    // The error-response grid has no Delete; the pending grid never reaches unknown mail.
    EXPECT_EQ(form->called, (QStringList{"users", "email", "commands", "getlist", "templates", "incoming"}));
}

TEST_F(MainWindowTest, SendMenusAreFilledWhenTheirMenuOpens)
{
    ASSERT_NE(form->sendMenus(), nullptr);
    for (const char *prefix : {"user", "unknown"}) {
        // Action names are built from the prefix, such as "usersendcommandresponse" and
        // "unknownsendcommandresponse"; the pages share the endings.
        QAction *cmd = form->action(QString::fromLatin1(prefix) + QStringLiteral("sendcommandresponse"));
        QAction *get = form->action(QString::fromLatin1(prefix) + QStringLiteral("sendgetlistitem"));
        ASSERT_NE(cmd->menu(), nullptr) << prefix;
        ASSERT_NE(get->menu(), nullptr) << prefix;
        // The menu that holds the two submenus hangs on a differently named action per page:
        // "usersendbutton" for users, "unknownreplybutton" for unknown mail.
        const QString holder = QString::fromLatin1(prefix) + (QLatin1String(prefix) == QLatin1String("user")
                                                                  ? QStringLiteral("sendbutton")
                                                                  : QStringLiteral("replybutton"));
        // Emits the signal by name, without opening a popup, which would need a user to close it.
        // The submenus are filled in answer to this signal, so they must be read after it.
        QMetaObject::invokeMethod(form->action(holder)->menu(), "aboutToShow");
        QStringList captions;
        // The caption is taken from the action's data rather than its text, which is the form that
        // compares equal to Entry::caption.
        for (QAction *a : cmd->menu()->actions())
            captions << a->data().toString();
        QStringList expected;
        for (const qp::SendMenus::Entry &e : form->sendMenus()->commandEntries())
            expected << e.caption;
        EXPECT_EQ(captions, expected) << prefix;
        // Two empty lists would also be equal, so the comparison above proves something only
        // together with this check.
        EXPECT_FALSE(captions.isEmpty()) << prefix;
        EXPECT_EQ(get->menu()->actions().size(), form->sendMenus()->getEntries().size()) << prefix;
    }
}

TEST_F(MainWindowTest, EntryPointsReachTheListActions)
{
    ASSERT_NE(form->listActions(), nullptr);
    // A fresh database has no users: the list action's own refusal.
    form->windowDeleteUsers();
    // The call above goes through windowDeleteUsers() because the recording override would swallow
    // the request. The refusal's text, kept by the scripted dialogs, shows that it reached the
    // list action.
    EXPECT_EQ(dialogs.lastText(), QString::fromLatin1(qp::listtext::NoEntriesToDelete));
}

TEST_F(MainWindowTest, BusyStateReachesTheIgnoreListPage)
{
    qp::IgnoreListPage *page = form->ignoreListPage();
    // The page has its own list view and is not among the grids found by table name, so its busy
    // state needs a test of its own.
    ASSERT_NE(page, nullptr);
    form->disablecontrols();
    EXPECT_FALSE(page->listView()->isEnabled());
    form->enablecontrols();
    EXPECT_TRUE(page->listView()->isEnabled());
}

TEST_F(MainWindowTest, HeaderCollapseHidesTheStripAndKeepsButtonStates)
{
    // The strip is collapsed while busy, since that is when its buttons differ from their idle
    // state; a restore that simply enabled everything would then show.
    form->disablecontrols();
    form->headerToggleClick();
    // isHidden() reports whether the strip itself was hidden, so the answer does not depend on the
    // window being on screen.
    EXPECT_TRUE(form->headerStrip()->isHidden());
    form->headerToggleClick();
    EXPECT_FALSE(form->headerStrip()->isHidden());
    // Still the busy state after collapsing and expanding: abort on, checking mail off.
    EXPECT_TRUE(form->action(QStringLiteral("abortbutton"))->isEnabled());
    EXPECT_FALSE(form->action(QStringLiteral("checkmailbutton"))->isEnabled());
    form->enablecontrols();
}

TEST_F(MainWindowTest, LogEntriesReachTheStatusLineAndTheTopOfTheLogPage)
{
    // The carriage return and the line feed each become one space, hence the two spaces in "first
    // line" below. The entry has to stay on one line, as a row of the log is one line.
    core->log().log(QStringLiteral("QP"), QStringLiteral("first\r\nline"));
    core->log().log(QStringLiteral("POP"), QStringLiteral("No messages on server"));
    // The status line shows only the newest entry, as source, colon and text, the same text as row
    // 0 of the log page.
    EXPECT_EQ(form->statusText(), QStringLiteral("POP: No messages on server"));
    EXPECT_EQ(form->logModel()->text(0, 1), QStringLiteral("POP: No messages on server"));
    EXPECT_EQ(form->logModel()->text(1, 1), QStringLiteral("QP: first  line"));
}

TEST_F(MainWindowTest, SchedulerLabelsAreShown)
{
    core->scheduler()->checkquilldrop(false);
    // A new program directory has nothing scheduled, so this is the label's text for an empty
    // schedule.
    EXPECT_EQ(form->castTitleText(), QStringLiteral("None scheduled."));
    core->scheduler()->disableautomationbuttonClick();
    EXPECT_EQ(form->label2Text(), QStringLiteral("DISABLED"));
    // The two automation actions mirror each other: once automation is disabled, only the one that
    // enables it can be chosen.
    EXPECT_TRUE(form->action(QStringLiteral("enableautomationbutton"))->isEnabled());
    EXPECT_FALSE(form->action(QStringLiteral("disableautomationbutton"))->isEnabled());
    form->setNoInternetLabelVisible(true);
    EXPECT_TRUE(form->noInternetLabelShown());
}

TEST_F(MainWindowTest, SubscribedBoxIsDisabledWhileThereAreNoUsers)
{
    // The rest of the test relies on an empty user table, so this is checked first and ends the
    // test if it does not hold.
    ASSERT_EQ(form->gridModel(QStringLiteral("users"))->rowCount(), 0);
    EXPECT_FALSE(form->subscribedBox()->isEnabled());
    // Calls the handler directly, past the disabled box. Without a current user it must do
    // nothing, above all not create a record.
    form->subscribedClick(true);
    EXPECT_TRUE(core->dm().users().isEmpty());
}

TEST_F(MainWindowTest, UnknownMailSortsThroughItsTwinIndexes)
{
    qp::GridModel *m = form->gridModel(QStringLiteral("email"));
    QString index;
    // Sorting the same column twice flips the direction by changing index: first "From", then its
    // twin "From2", which is the descending one.
    ASSERT_TRUE(m->sortByColumn(0, &index));
    EXPECT_EQ(index, QStringLiteral("From"));
    ASSERT_TRUE(m->sortByColumn(0, &index));
    EXPECT_EQ(index, QStringLiteral("From2"));
    EXPECT_TRUE(m->sortDescending());
    // Another column starts with its own plain index and does not carry on with the twin of the
    // column before.
    ASSERT_TRUE(m->sortByColumn(4, &index));
    EXPECT_EQ(index, QStringLiteral("Date Received"));
    // Commands: only the alias has an index.
    qp::GridModel *c = form->gridModel(QStringLiteral("commands"));
    EXPECT_TRUE(c->sortByColumn(0));
    // A column without an index refuses the sort and must leave the sort in force alone, so the
    // sort column is still 0 afterwards.
    EXPECT_FALSE(c->sortByColumn(1));
    EXPECT_EQ(c->sortColumn(), 0);
}

TEST(WindowPlacement, RoundTripsUnderAConfigurationRoot)
{
    qptest::TestDir dir;
    qp::WindowPlacement p;
    p.geometry = QRect(10, 20, 870, 707);
    // save() takes the directory and picks the file name itself; load() below gets the same
    // directory.
    ASSERT_TRUE(p.save(dir.path()));
    QFile f(dir.file(QStringLiteral("QPposition.xml")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&f);
    // The first start element of a document is its root, so the next check is on the root's name.
    ASSERT_TRUE(xml.readNextStartElement());
    EXPECT_EQ(xml.name(), QLatin1String("Configuration"));
    const auto back = qp::WindowPlacement::load(dir.path());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->geometry, p.geometry);
    // The flag was never set on the saved object, so this checks that an unset flag comes back as
    // false.
    EXPECT_FALSE(back->maximized);
    // A directory without a saved placement gives no value rather than an empty rectangle, so a
    // caller can tell the two apart.
    EXPECT_FALSE(qp::WindowPlacement::load(QStringLiteral("/nonexistent")).has_value());
}

// --- the run-at-start-up entry --------------------------------------------

struct AutostartCase {
    // Also becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique among the cases.
    const char *name;
    bool on;
    const char *existing; // nullptr: no entry yet
    qp::AppCore::RunOnStartup result;
    // Whether the entry is there after the call. With an existing entry and true here, its content
    // is compared as well.
    bool existsAfter;
};

class RunOnStartupTest : public ::testing::TestWithParam<AutostartCase>
{
};

TEST_P(RunOnStartupTest, EntryFollowsTheSetting)
{
    const AutostartCase &c = GetParam();
    qptest::TestDir dir;
    const QString autostart = dir.file(QStringLiteral("autostart"));
    const QString file = qp::AppCore::autostartFileName(autostart);
    // The directory is made only for cases that begin with an entry, so "OnWritesAMissingEntry"
    // also needs the call to create the directory.
    if (c.existing) {
        QDir().mkpath(autostart);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is closed when f leaves this block, so its content is on disk before the call
        // below looks at it.
        f.write(c.existing);
    }
    EXPECT_EQ(qp::AppCore::checkrunonstartup(c.on, QStringLiteral("/opt/qp/Quillpost"), autostart), c.result);
    EXPECT_EQ(QFile::exists(file), c.existsAfter);
    // An entry that is kept must stay byte for byte the same: "OnKeepsAnOldPath" still has
    // /old/Quillpost although the call passes /opt/qp/Quillpost.
    if (c.existing && c.existsAfter) {
        EXPECT_EQ(dir.readFile(QStringLiteral("autostart/Quillpost DADU 1.0.desktop")),
                  QByteArray(c.existing));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunOnStartupTest,
    ::testing::Values(
        AutostartCase{"OnWritesAMissingEntry", true, nullptr, qp::AppCore::RunOnStartup::Written, true},
        AutostartCase{"OnKeepsAnOldPath", true, "[Desktop Entry]\nExec=/old/Quillpost silent\n",
                      qp::AppCore::RunOnStartup::Unchanged, true},
        AutostartCase{"OffRemoves", false, "[Desktop Entry]\n", qp::AppCore::RunOnStartup::Removed, false},
        AutostartCase{"OffWithoutEntry", false, nullptr, qp::AppCore::RunOnStartup::Unchanged, false}),
    [](const auto &info) { return std::string(info.param.name); });

// The Exec line as desktop-entry rules read it: the path always one quoted
// argument, with '"', '`', '$' and '\' escaped inside the quotes, then the
// value's own escapes ('\' doubled) and field codes ('%' doubled).
TEST(RunOnStartup, ExecIsTheQuotedProgramPathAndSilent)
{
    // The escapes build on each other. A '$' becomes \$ inside the quotes, and doubling the
    // backslash gives \\$ in the file. A single backslash becomes two and then four. The C++
    // literals double each of them once more.
    const struct {
        const char *path;
        const char *exec;
    } cases[] = {
        {"/opt/qp/Quillpost", "Exec=\"/opt/qp/Quillpost\" silent"},
        {"/opt/my qp/Quillpost", "Exec=\"/opt/my qp/Quillpost\" silent"},
        {"/opt/a$b/Quill\"post", "Exec=\"/opt/a\\\\$b/Quill\\\\\"post\" silent"},
        {"/opt/back\\slash/Quillpost", "Exec=\"/opt/back\\\\\\\\slash/Quillpost\" silent"},
        {"/opt/50%/Quillpost", "Exec=\"/opt/50%%/Quillpost\" silent"},
    };
    for (const auto &c : cases) {
        // Each case needs a new directory: an entry that already exists is left as it is, so a
        // shared one would keep the first case's path.
        qptest::TestDir dir;
        const QString autostart = dir.file(QStringLiteral("a"));
        qp::AppCore::checkrunonstartup(true, QString::fromUtf8(c.path), autostart);
        // The line feeds on both sides make this a match of the whole line, so nothing may stand
        // before Exec or after "silent".
        EXPECT_TRUE(dir.readFile(QStringLiteral("a/Quillpost DADU 1.0.desktop"))
                        .contains("\n" + QByteArray(c.exec) + "\n"))
            << c.path << "\n"
            << dir.readFile(QStringLiteral("a/Quillpost DADU 1.0.desktop")).toStdString();
    }
}

} // namespace

namespace
{

// "Bounces" shows only the members with a bounce record, with their score and
// last reason (marked when unsubscribed for bounces); "Re-subscribe"
// subscribes the selected member again and clears the score and the mark.
TEST_F(MainWindowTest, BouncesFilterShowsReasonsAndResubscribeClearsTheMark)
{
    qp::Table &u = core->dm().users();
    // Only ann starts subscribed, chosen by the first letter of the address; gone starts
    // unsubscribed, as a member removed for bounces would be.
    for (const char *m : {"ann@example.org", "gone@example.org"}) {
        u.append();
        u.setValue(QStringLiteral("email"), QString::fromLatin1(m));
        u.setValue(QStringLiteral("level"), 1);
        u.setValue(QStringLiteral("mode"), QStringLiteral("HTML"));
        u.setValue(QStringLiteral("subscribed"), m[0] == 'a');
        u.post();
    }
    qp::BounceStore bounces(core->dm());
    const QDateTime now = QDateTime::currentDateTime();
    // This one bounce gives the score 1 expected in the grid below. The mark set next is what puts
    // "Unsubscribed for bounces: " before the reason.
    bounces.record(QStringLiteral("gone@example.org"), QStringLiteral("5.1.1"), now,
                   QStringLiteral("550 5.1.1 User unknown"));
    bounces.markUnsubscribed(QStringLiteral("gone@example.org"), now);
    // The records were written to the tables directly, past the window, so the grid has to be told
    // to read them again.
    form->refreshGrids();
    ASSERT_TRUE(form->showPage(QStringLiteral("Userlist")));
    QTableView *view = form->grid(QStringLiteral("users"));
    ASSERT_NE(view, nullptr);
    // Finds a model column by its title, so the test does not depend on column positions; -1 means
    // that there is no such title.
    const auto column = [&](const QString &title) {
        for (int i = 0; i < view->model()->columnCount(); ++i)
            if (view->model()->headerData(i, Qt::Horizontal).toString() == title)
                return i;
        return -1;
    };
    const int score = column(QStringLiteral("Bounce Score"));
    const int reason = column(QStringLiteral("Last Bounce Reason"));
    ASSERT_GE(score, 0);
    ASSERT_GE(reason, 0);
    // With the filter off the bounce columns are in the model but hidden, and both members are
    // listed.
    EXPECT_TRUE(view->isColumnHidden(score));
    EXPECT_EQ(view->model()->rowCount(), 2);

    form->action(QStringLiteral("userbouncesbutton"))->trigger();
    // Fatal on a mismatch, as the checks below read row 0. The action is a toggle: this first
    // trigger turns the filter on, and the one at the end turns it off.
    ASSERT_EQ(view->model()->rowCount(), 1);
    EXPECT_FALSE(view->isColumnHidden(score));
    EXPECT_FALSE(view->isColumnHidden(reason));
    EXPECT_EQ(view->model()->index(0, 0).data().toString(), QStringLiteral("gone@example.org"));
    EXPECT_EQ(view->model()->index(0, score).data().toString(), QStringLiteral("1"));
    EXPECT_EQ(view->model()->index(0, reason).data().toString(),
              QStringLiteral("Unsubscribed for bounces: 550 5.1.1 User unknown"));

    // Re-subscribe works on the selection, so the row has to be selected before the action is
    // triggered.
    view->selectRow(0);
    form->action(QStringLiteral("userresubscribemenu"))->trigger();
    // findKey() also makes the found record the current one, which is the record asBool() reads on
    // the next line.
    ASSERT_TRUE(core->dm().users().findKey(QStringLiteral("gone@example.org")));
    EXPECT_TRUE(core->dm().users().asBool(QStringLiteral("subscribed")));
    const auto e = bounces.lookup(QStringLiteral("gone@example.org"), now);
    // Clearing may either remove the record or leave it with score 0 and no date, so both count as
    // cleared.
    EXPECT_TRUE(!e || (e->score == 0 && !e->unsubscribedAt.isValid()));
    // The filter is still on, and the only member it showed no longer has a bounce to show, so the
    // grid is empty until the filter is turned off.
    EXPECT_EQ(view->model()->rowCount(), 0); // no bounce record left

    form->action(QStringLiteral("userbouncesbutton"))->trigger();
    EXPECT_EQ(view->model()->rowCount(), 2);
    EXPECT_TRUE(view->isColumnHidden(score));
}

// Not a check: run with --gtest_also_run_disabled_tests to refresh the
// picture of the main window in docs/.
TEST_F(MainWindowTest, DISABLED_WriteScreenshotForTheReadme)
{
    qp::Table &u = core->dm().users();
    // The number is used twice: as the level and as how many days ago the last command came.
    // Levels above 1 are subscribed and get HTML, so bob and dave show the other state.
    const QList<QPair<const char *, int>> users = {
        {"ann@example.com", 3}, {"bob@example.org", 1}, {"carol@example.net", 5}, {"dave@example.com", 1}};
    for (const auto &m : users) {
        u.append();
        u.setValue(QStringLiteral("email"), QString::fromLatin1(m.first));
        u.setValue(QStringLiteral("level"), m.second);
        u.setValue(QStringLiteral("mode"),
                   m.second > 1 ? QStringLiteral("HTML") : QStringLiteral("Text only"));
        u.setValue(QStringLiteral("subscribed"), m.second > 1);
        u.setValue(QStringLiteral("firstrecddate"), QDateTime::currentDateTime().addDays(-30));
        u.setValue(QStringLiteral("lastrecddate"), QDateTime::currentDateTime().addDays(-m.second));
        u.setValue(QStringLiteral("lastcommand"), QStringLiteral("Subscribe"));
        u.post();
    }
    // The labels, the log entry and the grids are brought up to date before the window is shown,
    // so that the picture has them filled.
    core->scheduler()->applyAutomationState();
    core->scheduler()->checkquilldrop(false);
    core->log().log(QStringLiteral("QP"), QStringLiteral("Quillpost Started."));
    form->refreshGrids();
    form->resize(qp::TForm1::DesignedWidth, qp::TForm1::DesignedHeight);
    form->show();
    // Lets the pending layout and paint events run, so the picture is taken of the window at its
    // final size.
    QCoreApplication::processEvents();
    // QP_SOURCE_DIR is a string literal joined to the path at compile time, so the picture lands
    // in the source tree and not in the test directory. save() does not create folders, hence
    // mkpath().
    QDir().mkpath(QStringLiteral(QP_SOURCE_DIR "/docs"));
    EXPECT_TRUE(form->grab().save(QStringLiteral(QP_SOURCE_DIR "/docs/mainwindow.png")));
}

} // namespace
