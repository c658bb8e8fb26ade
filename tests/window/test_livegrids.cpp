// The main window keeps its grids live and light: rows written through the
// tables show up (inserted, moved, removed in place, the current row kept)
// without reading a grid whole, by themselves a few times a second; hidden
// pages catch up when shown; the search fields and the sortable users grid;
// a failed check while the window is hidden; the keyboard (access keys,
// shortcuts, first field focused). Offscreen, over a real program directory.
#include "common/datetimetext.h"
#include "core/appcore.h"
#include "engine/mailcheck.h"
#include "engine/mailengine.h"
#include "importexport/exportuserunit.h"
#include "importexport/uimport.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/settings.h"
#include "support/mailstack.h"
#include "support/qtprint.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"
#include "widgetbase/help.h"
#include "window/configwizard.h"
#include "window/gridmodel.h"
#include "window/ignoreedit.h"
#include "window/keyboard.h"
#include "window/logmodel.h"
#include "window/mainwindow.h"
#include "windowstart.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTcpServer>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QUuid>
#include <gtest/gtest.h>
#include <memory>

namespace
{

// The program's one application object comes from test_mainwindow.cpp.

QString S(const char *s)
{
    // Converts at run time, so it also takes the char pointers held in the case tables below,
    // which QStringLiteral could not.
    return QString::fromUtf8(s);
}

// Tallies one model signal; the connected lambdas raise n directly.
struct Counter {
    int n = 0;
    int count() const { return n; }
};

// Records which Add a Ctrl+N reached.
class RecordingForm : public qp::TForm1
{
public:
    using TForm1::TForm1;
    // Names in the order the requests came. The overrides do not call the base class, so no editor
    // opens and a test can compare the whole list.
    QStringList called;
    void addUserRequested() override { called << S("user"); }
    void addCommandRequested() override { called << S("command"); }
    void addGetItemRequested() override { called << S("get"); }
    void addTemplateRequested() override { called << S("template"); }
    void addIgnoreAddressRequested() override { called << S("ignore"); }
    void createEmailRequested() override { called << S("email"); }
    void deleteUsersRequested() override { called << S("delete users"); }
};

// Gives each test its own program directory, window and core. Tests write through the core's
// tables, which leaves the grid models behind until refreshGrids(), the window's timer or
// showPage() brings them up to date; column() then reads what a grid holds. Row ids, not row
// numbers, identify a record, because sorting, searching and inserting shift the rows.
class LiveGridTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The window exists before the core; startWindow() fills in core. If it fails, the fatal
        // assertion keeps the test body from running with a null core.
        form = std::make_unique<RecordingForm>(dir.path());
        ASSERT_TRUE(startWindow(*form, dir.path(), core));
    }
    void TearDown() override
    {
        // The window goes before the core. Left to member destruction the order would be the
        // reverse, as core is declared last.
        form.reset();
        core.reset();
    }

    // Appends and posts one user and returns its row id, which stays valid for makeCurrent() and
    // gotoRowId() when the row moves. The grid does not show the row until its next refresh.
    qint64 addUser(const QString &email, int level = 1, bool subscribed = true, const QDateTime &first = {})
    {
        qp::Table &u = core->dm().users();
        u.append();
        u.setValue(S("email"), email);
        u.setValue(S("level"), level);
        u.setValue(S("mode"), S("HTML"));
        u.setValue(S("subscribed"), subscribed);
        // The default argument is an invalid date, which leaves the field unset.
        if (first.isValid())
            u.setValue(S("firstrecddate"), first);
        u.post();
        return u.rowId();
    }
    // Adds an unread, unanswered mail to the table behind the Unknownmail page. The date is fixed,
    // so it does not depend on when the test runs.
    qint64 addUnknown(const QString &from, const QString &subject)
    {
        qp::Table &e = core->dm().email();
        e.append();
        e.setValue(S("from"), from);
        e.setValue(S("Subject"), subject);
        e.setValue(S("Read"), false);
        e.setValue(S("Replied"), false);
        e.setValue(S("datereceived"), QDateTime(QDate(2026, 12, 1), QTime(10, 0, 0)));
        e.post();
        return e.rowId();
    }
    // The shown text of one field, top row first. It reads the model, so an active search and the
    // sort order both count.
    QStringList column(const QString &table, const QString &field)
    {
        QStringList out;
        qp::GridModel *m = form->gridModel(table);
        for (int r = 0; r < m->rowCount(); ++r)
            out << m->textAt(r, field);
        return out;
    }
    QString logText() const
    {
        // Joins the log from its last row up to row 0, for use in a failure message.
        QStringList lines;
        for (int r = form->logModel()->rowCount() - 1; r >= 0; --r)
            lines << form->logModel()->text(r, 1);
        return lines.join(QLatin1Char('\n'));
    }
    // Selects the record the way a click on its row would. A failed assertion here ends only this
    // helper, not the test that called it.
    void makeCurrent(const QString &table, qint64 rowId)
    {
        QTableView *v = form->grid(table);
        const int row = form->gridModel(table)->rowOf(rowId);
        ASSERT_GE(row, 0);
        v->selectionModel()->setCurrentIndex(form->gridModel(table)->index(row, 0),
                                             QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Declared first and so destroyed last, after everything that works in the directory.
    qptest::TestDir dir{true};
    qptest::ScopedScriptedDialogs dialogs;
    std::unique_ptr<RecordingForm> form;
    std::unique_ptr<qp::AppCore> core;
};

TEST_F(LiveGridTest, WrittenRowsAreInsertedMovedAndRemovedInPlaceKeepingTheCurrentRow)
{
    form->showPage(S("Userlist"));
    const qint64 bob = addUser(S("bob@example.org"));
    const qint64 dan = addUser(S("dan@example.org"));
    form->refreshGrids();
    ASSERT_EQ(column(S("users"), S("email")), (QStringList{"bob@example.org", "dan@example.org"}));
    makeCurrent(S("users"), dan);

    qp::GridModel *m = form->gridModel(S("users"));
    // Connected only after the first refresh, so the initial fill with bob and dan is not counted.
    Counter resets, inserted, moved, removed;
    QObject::connect(m, &QAbstractItemModel::modelReset, [&] { ++resets.n; });
    QObject::connect(m, &QAbstractItemModel::rowsInserted, [&] { ++inserted.n; });
    QObject::connect(m, &QAbstractItemModel::rowsMoved, [&] { ++moved.n; });
    QObject::connect(m, &QAbstractItemModel::rowsRemoved, [&] { ++removed.n; });

    addUser(S("ann@example.org"));
    form->refreshGrids();
    EXPECT_EQ(column(S("users"), S("email")),
              (QStringList{"ann@example.org", "bob@example.org", "dan@example.org"}));
    EXPECT_EQ(inserted.count(), 1);
    // The new row pushed dan from row 1 to row 2; the current row must follow the record and not
    // stay at its number.
    EXPECT_EQ(form->currentRowId(S("users")), dan);

    // A changed key field moves the row; the current row moves with it.
    qp::Table &u = core->dm().users();
    // The new address takes the record from row 2 to row 0. The level changes in the same post, so
    // the test also sees that a moved row gets its new cell values.
    ASSERT_TRUE(u.gotoRowId(dan));
    u.edit();
    u.setValue(S("email"), S("aaron@example.org"));
    u.setValue(S("level"), 7);
    u.post();
    form->refreshGrids();
    EXPECT_EQ(column(S("users"), S("email")),
              (QStringList{"aaron@example.org", "ann@example.org", "bob@example.org"}));
    EXPECT_EQ(column(S("users"), S("level")).first(), S("7"));
    EXPECT_EQ(moved.count(), 1);
    EXPECT_EQ(form->currentRowId(S("users")), dan);

    // Bob is now in row 2, below the current row, and his removal must leave the current row
    // alone.
    ASSERT_TRUE(u.gotoRowId(bob));
    u.deleteCurrent();
    form->refreshGrids();
    EXPECT_EQ(column(S("users"), S("email")), (QStringList{"aaron@example.org", "ann@example.org"}));
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(form->currentRowId(S("users")), dan);
    EXPECT_EQ(resets.count(), 0) << "no grid is read whole for a few rows";

    // Nothing written: nothing to do (an editor closed without a change).
    form->refreshGrids();
    // One insert, one move and one removal make 3; a further signal from the idle refresh would
    // raise the sum.
    EXPECT_EQ(inserted.count() + moved.count() + removed.count() + resets.count(), 3);
}

TEST_F(LiveGridTest, WritesShowByThemselvesAndHiddenPagesCatchUpWhenShown)
{
    form->show();
    form->showPage(S("Userlist"));
    // The commands table may already hold rows, so the test compares with this count rather than
    // with a fixed number.
    const int commandsBefore = form->gridModel(S("commands"))->rowCount();
    addUser(S("ann@example.org"));
    qp::Table &c = core->dm().commands();
    c.append();
    c.setValue(S("alias"), S("Weather"));
    c.setValue(S("subject line"), S("Weather"));
    c.setValue(S("user level"), 1);
    c.post();
    // No call: the window's own timer picks the rows up within a moment.
    QElapsedTimer t;
    // Events must be processed for the timer to fire. The loop ends with the first row or after 5
    // seconds, so a dead timer fails the test instead of hanging it; the stricter limit of 2
    // seconds is checked afterwards.
    t.start();
    while (form->gridModel(S("users"))->rowCount() == 0 && t.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(column(S("users"), S("email")), QStringList{"ann@example.org"});
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_EQ(form->gridModel(S("commands"))->rowCount(), commandsBefore) << "a hidden page waits";
    // Showing the page is enough to load the new command; refreshGrids() is deliberately not
    // called.
    form->showPage(S("commands"));
    EXPECT_EQ(form->gridModel(S("commands"))->rowCount(), commandsBefore + 1);
    EXPECT_TRUE(column(S("commands"), S("alias")).contains(S("Weather")));
}

// One search: the text goes into the line edit with the object name in box, and shown lists the
// addresses expected in the grid of table.
struct SearchCase {
    const char *name;
    const char *table;
    const char *box;
    const char *text;
    QStringList shown; // first column of the rows left, in order
};

TEST_F(LiveGridTest, SearchFieldsKeepTheRowsWhereAShownColumnHoldsTheText)
{
    // Made of ones so that its text holds no 3: the search for "3" below must find bob by his
    // level and not ann by her date.
    const QDateTime annFirst(QDate(2026, 1, 1), QTime(1, 1, 1));
    const QString annDate = qp::dateTimeText(annFirst);
    addUser(S("ann@alpha.example"), 1, true, annFirst);
    addUser(S("bob@beta.example"), 3, false);
    addUser(S("Carl@ALPHA.example"), 2, true);
    addUnknown(S("x@one.example"), S("Invoice 12"));
    addUnknown(S("y@two.example"), S("Hello"));
    addUnknown(S("z@invoices.example"), S("Re: hi"));
    form->showPage(S("Userlist"));
    // Loads the users while their page is shown; the next line loads the mail. Both grids are then
    // filled before the searches run, whichever page is in front.
    form->refreshGrids();
    form->showPage(S("Unknownmail"));

    // Addresses sort without regard to case, so Carl comes after bob. "invoice" finds x by its
    // subject and z by its address, while "  re: " matches "Re: hi" only once the blanks around it
    // are dropped.
    const QList<SearchCase> cases = {
        {"address, without case",
         "users",
         "usersearch",
         "alpha",
         {"ann@alpha.example", "Carl@ALPHA.example"}},
        {"capitals find small letters", "users", "usersearch", "BETA", {"bob@beta.example"}},
        {"a shown True/False column", "users", "usersearch", "false", {"bob@beta.example"}},
        {"the level column", "users", "usersearch", "3", {"bob@beta.example"}},
        {"nothing matches", "users", "usersearch", "nobody", {}},
        {"empty shows all",
         "users",
         "usersearch",
         "",
         {"ann@alpha.example", "bob@beta.example", "Carl@ALPHA.example"}},
        {"subject or address", "email", "unknownsearch", "invoice", {"x@one.example", "z@invoices.example"}},
        {"subject only", "email", "unknownsearch", "hello", {"y@two.example"}},
        {"blanks around are ignored", "email", "unknownsearch", "  re: ", {"z@invoices.example"}},
        {"empty shows all mail",
         "email",
         "unknownsearch",
         "",
         {"x@one.example", "y@two.example", "z@invoices.example"}},
    };
    for (const SearchCase &c : cases) {
        SCOPED_TRACE(c.name);
        auto *box = form->findChild<QLineEdit *>(S(c.box));
        ASSERT_NE(box, nullptr);
        // The filter works as soon as the text changes; no refresh follows. Each case replaces the
        // text of the one before in the same box.
        box->setText(S(c.text));
        const QString table = S(c.table);
        EXPECT_EQ(column(table, table == QLatin1String("users") ? S("email") : S("from")), c.shown);
    }

    // A date as the grid shows it.
    form->findChild<QLineEdit *>(S("usersearch"))->setText(annDate);
    // The search compares with the text the grid displays, so the date is entered in the form
    // dateTimeText() gives it.
    EXPECT_EQ(column(S("users"), S("email")), QStringList{"ann@alpha.example"});

    // Rows written while a search is on follow it.
    auto *users = form->findChild<QLineEdit *>(S("usersearch"));
    form->showPage(S("Userlist"));
    users->setText(S("alpha"));
    addUser(S("dora@alpha.example"));
    addUser(S("eve@gamma.example"));
    // Dora matches "alpha" and joins the two rows shown; eve is read too but stays filtered out.
    form->refreshGrids();
    EXPECT_EQ(column(S("users"), S("email")),
              (QStringList{"ann@alpha.example", "Carl@ALPHA.example", "dora@alpha.example"}));
    // Counts the rows behind the filter as well: five users, of which three are shown.
    EXPECT_EQ(form->gridModel(S("users"))->totalRowCount(), 5);
    // The hidden rows come back without another refresh, eve included.
    users->clear();
    EXPECT_EQ(form->gridModel(S("users"))->rowCount(), 5);
}

TEST_F(LiveGridTest, UsersGridSortsByItsColumnsAndKeepsTheCurrentRow)
{
    // Levels 3, 1 and 2 run against the address order, so sorting by level visibly rearranges the
    // rows.
    const qint64 ann = addUser(S("ann@example.org"), 3);
    addUser(S("bob@example.org"), 1);
    addUser(S("cat@example.org"), 2);
    form->showPage(S("Userlist"));
    form->refreshGrids();
    makeCurrent(S("users"), ann);
    QHeaderView *header = form->grid(S("users"))->horizontalHeader();
    // Emitting the header's signal stands in for a mouse click. The first click on a column sorts
    // upwards, a second one on the same column turns the order round.
    Q_EMIT header->sectionClicked(2); // Level
    EXPECT_EQ(column(S("users"), S("email")),
              (QStringList{"bob@example.org", "cat@example.org", "ann@example.org"}));
    EXPECT_EQ(form->currentRowId(S("users")), ann);
    Q_EMIT header->sectionClicked(2);
    EXPECT_EQ(column(S("users"), S("email")),
              (QStringList{"ann@example.org", "cat@example.org", "bob@example.org"}));
    EXPECT_TRUE(form->gridModel(S("users"))->sortDescending());
    // A row written now lands where the order puts it.
    addUser(S("dan@example.org"), 2);
    // Dan shares level 2 with cat and lands behind her, ahead of bob with level 1; the descending
    // order chosen above still holds.
    form->refreshGrids();
    EXPECT_EQ(column(S("users"), S("email")),
              (QStringList{"ann@example.org", "cat@example.org", "dan@example.org", "bob@example.org"}));
    // Changing to another column starts upwards again, although the last order was descending.
    Q_EMIT header->sectionClicked(0); // E-Mail
    EXPECT_EQ(column(S("users"), S("email")),
              (QStringList{"ann@example.org", "bob@example.org", "cat@example.org", "dan@example.org"}));
}

quint16 closedPort()
{
    // Port 0 lets the system pick a free port. The listener closes when it goes out of scope on
    // return, so a connection to that number is refused.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost, 0);
    return server.serverPort();
}

TEST_F(LiveGridTest, AFailedCheckWhileHiddenShowsAWarningBalloonAndMarksTheTray)
{
    const quint16 port = closedPort();
    // With SSL off and nothing listening, the check fails at the TCP connection, before the user
    // name or password matters.
    qp::Settings &s = core->settings();
    s.setText(S("POP3hostedit.Text"), S("127.0.0.1"));
    s.setText(S("pop3portedit.Text"), QString::number(port));
    s.setChecked(S("popssl.Checked"), false);
    s.setText(S("pop3usernameedit.Text"), S("list@test.example"));
    s.setText(S("pop3passwordedit.Text"), S("x"));

    // The balloon is expected only when the window is hidden and silent mode is off; each of the
    // other two cases changes one of these conditions.
    struct Case {
        const char *name;
        bool silent;
        bool shown;
        bool balloon;
    } cases[] = {
        {"hidden", false, false, true}, {"silent mode", true, false, false}, {"shown", false, true, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set in every round, because the setting from the round before would otherwise remain.
        s.setChecked(S("silentmode.Checked"), c.silent);
        if (c.shown)
            form->show();
        form->checkmailbuttonClick();
        const QString expected = QStringLiteral("POP: ERROR: Connection refused (127.0.0.1:%1)").arg(port);
        bool logged = false;
        for (int r = 0; r < form->logModel()->rowCount(); ++r)
            logged = logged || form->logModel()->text(r, 1) == expected;
        EXPECT_TRUE(logged) << "the server and port are named";
        EXPECT_EQ(form->trayMarked(), c.balloon);
        if (c.balloon) {
            EXPECT_EQ(form->lastBalloon().icon, int(QSystemTrayIcon::Warning));
            EXPECT_EQ(form->lastBalloon().text, expected);
        }
        // Showing and hiding at the end clears the mark and leaves the window hidden, which is the
        // state the next case starts from.
        form->show();
        EXPECT_FALSE(form->trayMarked()) << "showing the window clears the mark";
        form->hide();
    }
    // The download note has no icon.
    form->showBalloon(S("Quillpost "), S("Downloaded 1 new message"), 5000);
    // A plain note must not keep the warning icon of the failed checks.
    EXPECT_EQ(form->lastBalloon().icon, int(QSystemTrayIcon::NoIcon));
}

TEST_F(LiveGridTest, APop3PortThatIsNotANumberGoesToTheErrorReport)
{
    core->settings().setText(S("POP3hostedit.Text"), S("127.0.0.1"));
    core->settings().setText(S("pop3portedit.Text"), S("pop"));
    // "pop" cannot be read as a port, and the exception has to leave the handler for the error
    // report to see it.
    EXPECT_THROW(form->checkmailbuttonClick(), std::exception);
    // The throw must not leave the window locked or the engine marked as busy, or no further check
    // could be started.
    EXPECT_TRUE(form->model().controlsEnabled());
    EXPECT_FALSE(core->engine().checkInProgress());
}

QString plain(QString text)
{
    // Takes out each ampersand, so "&Users" becomes "Users".
    return text.remove(QLatin1Char('&'));
}

TEST_F(LiveGridTest, AccessKeysAndShortcuts)
{
    // Every menu of the bar and every entry of its menus has a key of its own.
    for (QAction *top : form->menuBar()->actions()) {
        SCOPED_TRACE(top->text().toStdString());
        EXPECT_TRUE(top->text().contains(QLatin1Char('&')));
        // A new set for each menu: the same letter may serve in two menus, but not twice within
        // one.
        QSet<QChar> keys;
        for (QAction *a : top->menu()->actions()) {
            if (a->isSeparator())
                continue;
            const qsizetype at = a->text().indexOf(QLatin1Char('&'));
            // Must stop the test here, since the lines below index the text at this position plus
            // one.
            ASSERT_GE(at, 0) << a->text().toStdString();
            // Compared in lower case because access keys ignore case: "&Save" and "&select" would
            // clash.
            EXPECT_FALSE(keys.contains(a->text()[at + 1].toLower())) << a->text().toStdString();
            keys.insert(a->text()[at + 1].toLower());
        }
    }
    QStringList bar;
    for (QAction *a : form->menuBar()->actions())
        bar << a->text();
    EXPECT_EQ(bar, (QStringList{"&File", "&Edit", "&Actions", "&View", "&Setup", "&Help"}));

    const struct {
        const char *action;
        QKeySequence keys;
    } shortcuts[] = {
        {"helpmenu", QKeySequence(Qt::Key_F1)},
        {"checkemailnowmenu", QKeySequence(Qt::Key_F5)},
        {"exitmenu", QKeySequence(Qt::CTRL | Qt::Key_Q)},
    };
    for (const auto &sc : shortcuts) {
        SCOPED_TRACE(sc.action);
        EXPECT_EQ(form->action(S(sc.action))->shortcut(), sc.keys);
    }

    // Ctrl+N adds on the page shown; Delete deletes there.
    auto *add = form->findChild<QShortcut *>(S("addshortcut"));
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(add->key(), QKeySequence(Qt::CTRL | Qt::Key_N));
    // The pages whose lists have an editor add to that list; Unknownmail, outgoing and Log have
    // nothing of the kind and start a new e-mail instead.
    const struct {
        const char *page;
        const char *called;
    } adds[] = {{"Userlist", "user"},      {"commands", "command"},  {"Getlist", "get"},
                {"Templates", "template"}, {"Ignorelist", "ignore"}, {"Unknownmail", "email"},
                {"outgoing", "email"},     {"Log", "email"}};
    for (const auto &a : adds) {
        SCOPED_TRACE(a.page);
        form->called.clear();
        form->showPage(S(a.page));
        // Emitted directly, so the test needs neither an active window nor keyboard focus.
        Q_EMIT add->activated();
        EXPECT_EQ(form->called, QStringList{S(a.called)});
    }
    form->called.clear();
    // The grid acts on the release of Delete, so a key press event would not do here. It is sent
    // straight to the users grid, whichever page is shown.
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    QCoreApplication::sendEvent(form->grid(S("users")), &release);
    EXPECT_EQ(form->called, QStringList{S("delete users")});

    // The navigation and toolbar buttons are on the Tab path.
    auto *users = form->findChild<QPushButton *>(S("usersbutton"));
    EXPECT_EQ(users->text(), S("&Users"));
    // Tests one bit, so StrongFocus, which combines tab and click focus, passes too.
    EXPECT_TRUE(form->findChild<QToolButton *>(S("checkmailbutton"))->focusPolicy() & Qt::TabFocus);
    for (QToolButton *b : form->findChild<QWidget *>(S("usertoolbar"))->findChildren<QToolButton *>()) {
        if (b->isVisibleTo(form.get()) && b->defaultAction()) {
            EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus) << plain(b->text()).toStdString();
        }
    }
}

TEST_F(LiveGridTest, DialogsGetAccessKeysAndStartInTheirFirstField)
{
    qp::Tignoreedit edit(qp::Tignoreedit::addPrompt(), QString(), {});
    edit.show();
    // Lets the events posted by show() run before captions and focus are examined.
    QCoreApplication::processEvents();
    QStringList buttons;
    for (QPushButton *b : edit.findChildren<QPushButton *>())
        buttons << b->text();
    EXPECT_TRUE(buttons.contains(S("&Ok")));
    EXPECT_TRUE(buttons.contains(S("&Cancel")));
    // focusWidget() is the dialog's own record of its focus child, so the dialog need not be the
    // active window.
    EXPECT_TRUE(qobject_cast<QLineEdit *>(edit.focusWidget()));
    edit.hide();

    // Each page of the wizard starts in its first field.
    qp::Tconfigform wizard(core->settings());
    wizard.show();
    QCoreApplication::processEvents();
    for (int page : {qp::Tconfigform::BasicPage, qp::Tconfigform::Pop3Page, qp::Tconfigform::SmtpPage}) {
        SCOPED_TRACE(page);
        wizard.setCurrentPage(page);
        QCoreApplication::processEvents();
        QWidget *focus = wizard.focusWidget();
        ASSERT_NE(focus, nullptr);
        // The first check ties the focus to the page now in front, not to one left behind. The
        // second demands a line edit, which a check box or button in first place would fail.
        EXPECT_EQ(focus, qp::firstField(wizard.findChild<QStackedWidget *>()->currentWidget()));
        EXPECT_TRUE(qobject_cast<QLineEdit *>(focus)) << focus->metaObject()->className();
    }
    wizard.hide();
}

// The access key of a caption ("&Select" gives 's'), none when it has none.
QChar accessKey(const QString &text)
{
    // The bound leaves out a trailing ampersand, which has no letter after it. The first real key
    // found is returned.
    for (qsizetype i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] != QLatin1Char('&'))
                return text[i + 1].toLower();
            // A doubled ampersand stands for a literal one, so both characters are passed over: "A
            // && &B" gives 'b'.
            ++i;
        }
    }
    return QChar();
}

TEST_F(LiveGridTest, ImportAndExportDialogsGiveEachControlItsOwnAccessKey)
{
    // Opened over the main window, as its Edit menu opens them.
    form->show();
    // Both dialogs have the window as parent but live on the stack; they are destroyed before it,
    // so it never deletes them.
    qp::Tuimport import(core->dm(), form.get());
    qp::Texportuserunit exporter(form.get());
    for (QDialog *d : {static_cast<QDialog *>(&import), static_cast<QDialog *>(&exporter)}) {
        SCOPED_TRACE(d->windowTitle().toStdString());
        d->show();
        QCoreApplication::processEvents();
        // Keys are collected per dialog, with the caption kept so that a clash can name both
        // controls.
        QHash<QChar, QString> keys;
        // Captions without a key are passed over. Of "&Select" and "&Skip", the second fails, as
        // 's' is already taken.
        auto take = [&](const QString &text) {
            const QChar k = accessKey(text);
            if (k.isNull())
                return;
            EXPECT_FALSE(keys.contains(k))
                << "Alt+" << QString(k).toStdString() << " opens both \"" << keys.value(k).toStdString()
                << "\" and \"" << text.toStdString() << "\"";
            keys.insert(k, text);
        };
        for (QAbstractButton *b : d->findChildren<QAbstractButton *>())
            take(b->text());
        for (QGroupBox *g : d->findChildren<QGroupBox *>())
            take(g->title());
        // A label's access key works only through its buddy, so labels without one claim no key.
        for (QLabel *l : d->findChildren<QLabel *>())
            if (l->buddy())
                take(l->text());
        // Guards against an empty success: with no keys at all there would be no clash either.
        EXPECT_GE(keys.size(), 3);
        d->hide();
    }

    // Alt+S on the import window presses Select and nothing else.
    import.show();
    // Access keys reach only the active window, so the key click must wait until the activation
    // has taken effect.
    QApplication::setActiveWindow(&import);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&import));
    // Counting presses of all buttons shows that the key is not shared: an ambiguous access key
    // only moves the focus and presses nothing.
    int selects = 0, others = 0;
    for (QAbstractButton *b : import.findChildren<QAbstractButton *>())
        QObject::connect(b, &QAbstractButton::pressed,
                         [&, b] { (b == import.selectbutton ? selects : others)++; });
    // Queued before the key click: an empty name answers the file dialog that Select opens as if
    // it had been cancelled.
    dialogs.fileNames << QString();
    QTest::keyClick(&import, Qt::Key_S, Qt::AltModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(selects, 1);
    EXPECT_EQ(others, 0);
    import.hide();
}

// A member's confirming reply shows its code masked in the grid and the
// details panel, as the log shows it.
TEST_F(LiveGridTest, ConfirmationCodeInLastCommandIsMaskedInTheUsersGridAndDetails)
{
    // The stored field keeps the full code; only what is displayed is masked.
    form->showPage(S("Userlist"));
    const qint64 ann = addUser(S("ann@example.org"));
    qp::Table &u = core->dm().users();
    ASSERT_TRUE(u.gotoRowId(ann));
    u.edit();
    u.setValue(S("lastcommand"), S("Re: Confirm 7k3q-9f2m"));
    u.post();
    form->refreshGrids();
    // The details panel follows the current row, so ann must be made current before its label is
    // read.
    makeCurrent(S("users"), ann);
    QCoreApplication::processEvents();
    qp::GridModel *m = form->gridModel(S("users"));
    const int row = m->rowOf(ann);
    ASSERT_GE(row, 0);
    int col = -1;
    // Finds the column by its title, because data() needs an index whereas textAt() takes the
    // field name.
    for (int c = 0; c < m->columnCount(); ++c)
        if (m->headerData(c, Qt::Horizontal).toString() == S("Last Command"))
            col = c;
    ASSERT_GE(col, 0);
    // Each character of the code becomes an asterisk while the dash and the words before it stay:
    // "7k3q-9f2m" turns into "****-****". The cell text, its tooltip and the details label are
    // separate ways to the same value, so each is checked.
    EXPECT_EQ(m->textAt(row, S("lastcommand")), S("Re: Confirm ****-****"));
    EXPECT_EQ(m->data(m->index(row, col)).toString(), S("Re: Confirm ****-****"));
    EXPECT_EQ(m->data(m->index(row, col), Qt::ToolTipRole).toString(), S("Re: Confirm ****-****"));
    auto *detail = form->findChild<QLabel *>(S("detail_lastcommand"));
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->text(), S("Re: Confirm ****-****"));
}

// The Pending page's icon button says what it is on hover and has its View
// menu entry like the other pages.
TEST_F(LiveGridTest, PendingButtonHasAHoverTipAndAViewMenuEntry)
{
    form->show();
    form->activateWindow();
    // The tooltip and the Alt key below both need an active window.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    auto *button = form->findChild<QPushButton *>(S("outgoingbutton"));
    ASSERT_NE(button, nullptr);
    const QPoint centre = button->rect().center();
    QTest::mouseMove(button, centre);
    // Sending the event by hand avoids waiting for the hover delay.
    QHelpEvent hover(QEvent::ToolTip, centre, button->mapToGlobal(centre));
    QApplication::sendEvent(button, &hover);
    EXPECT_EQ(QToolTip::text(), S("Pending"));
    // The tooltip is shared by the whole application and would otherwise stay up during the menu
    // steps.
    QToolTip::hideText();

    QAction *entry = form->action(S("view_outgoing"));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(QString(entry->text()).remove(QLatin1Char('&')), S("Pending"));
    const QChar key = accessKey(entry->text());
    ASSERT_FALSE(key.isNull());
    // Alt+V opens View; the entry's letter shows the page.
    form->showPage(S("Userlist"));
    QTest::keyClick(form.get(), Qt::Key_V, Qt::AltModifier);
    QMenu *view = nullptr;
    // Finds the menu Alt+V opened by looking for the visible one, without relying on its title.
    for (QAction *a : form->menuBar()->actions())
        if (a->menu() && a->menu()->isVisible())
            view = a->menu();
    ASSERT_NE(view, nullptr);
    // An open menu takes a plain letter without Alt, so the key goes to the menu and not to the
    // window.
    QTest::keyClick(view, key.toLatin1());
    QCoreApplication::processEvents();
    EXPECT_EQ(form->pageTitle(), S("Pending  "));
}

// F1 where no browser takes the help file: a box says where the file is.
TEST_F(LiveGridTest, F1WithoutABrowserSaysWhereTheHelpFileIs)
{
    // The file must exist; otherwise F1 would report a missing topic and not a missing browser.
    ASSERT_TRUE(QDir(dir.path()).mkpath(S("help")));
    dir.writeFile(S("help/index.html"), "<html><body>Help</body></html>\n");
    // A handler without the named method: QDesktopServices::openUrl fails
    // as it does where no browser is installed.
    QObject refuser;
    QDesktopServices::setUrlHandler(S("file"), &refuser, "noSuchMethod");
    form->show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // Drops boxes recorded earlier, so that exactly one is expected after F1.
    dialogs.shown.clear();
    QTest::keyClick(form.get(), Qt::Key_F1);
    // The handler applies to the whole process and points to a local object. It is removed before
    // the assertions, since a failed one returns at once and would leave it set.
    QDesktopServices::unsetUrlHandler(S("file"));
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].text,
              qp::helpWithoutBrowserText(QDir(dir.path()).filePath(S("help/index.html"))));
    // Checks the path on its own account, since the comparison above uses the program's own
    // wording function.
    EXPECT_TRUE(dialogs.shown[0].text.contains(QDir::toNativeSeparators(dir.file(S("help/index.html")))));
}

TEST_F(LiveGridTest, ColumnsAreWideEnoughForTheirTitlesAndDates)
{
    for (const QString &table : {S("users"), S("email"), S("getlist"), S("incoming")}) {
        SCOPED_TRACE(table.toStdString());
        QTableView *v = form->grid(table);
        const qp::GridDef &def = form->gridModel(table)->def();
        for (int i = 0; i < def.columns.size(); ++i) {
            if (def.columns[i].width == 0 || v->isColumnHidden(i)) // hidden until chosen: no width shown
                continue;
            // Measured in the column's own weight, because bold text is wider than the header's
            // normal font.
            QFont f = v->horizontalHeader()->font();
            f.setBold(def.columns[i].bold);
            // The width must exceed the text, not merely equal it; blanks around a title are not
            // counted.
            EXPECT_GT(v->horizontalHeader()->sectionSize(i),
                      QFontMetrics(f).horizontalAdvance(def.columns[i].title.trimmed()))
                << def.columns[i].title.toStdString();
        }
    }
}

// Through the real servers: after a check and after a broadcast every page
// shows the rows as they are, with no other action.
TEST_F(LiveGridTest, ACheckAndABroadcastThroughTheServersRefreshThePages)
{
    QP_REQUIRE_MAILSTACK();
    const auto &stack = qptest::MailStack::get();
    // Ten random characters give every run its own mailboxes, so mail left from an earlier run
    // cannot upset the message counts.
    const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
    const QString list = stack.address(S("live-") + tag);
    const QString member = stack.address(S("joiner-") + tag);
    const QString stranger = stack.address(S("stranger-") + tag);
    qp::Settings &s = core->settings();
    s.setText(S("blognameedit.Text"), S("Live List"));
    s.setText(S("blogauthoredit.Text"), S("Ann Author"));
    s.setText(S("smtpfromaddress.Text"), list);
    s.setText(S("forwardtoedit.Text"), stack.address(S("admin-") + tag));
    s.setText(S("POP3hostedit.Text"), stack.host);
    s.setText(S("pop3portedit.Text"), QString::number(stack.pop3Port));
    s.setChecked(S("popssl.Checked"), false);
    s.setText(S("pop3usernameedit.Text"), list);
    s.setText(S("pop3passwordedit.Text"), stack.password);
    s.setText(S("smtphostedit.Text"), stack.host);
    s.setText(S("smtpportedit.Text"), QString::number(stack.smtpPort));
    s.setChecked(S("sslcheckbox.Checked"), false);
    s.setText(S("smtpauthenticationbox.Text"), S("login"));
    s.setText(S("smtpusernameedit.Text"), list);
    s.setText(S("smtppasswordedit.Text"), stack.password);
    core->engine().setExtraCaCertificates(stack.caCertificates());

    // expected is the total in the list's mailbox after this mail, not an increase, hence 1 and
    // then 2 below. Waiting for it ensures that the check finds both mails on the server.
    auto deliver = [&](const QString &from, const QString &subject, int expected) {
        const QByteArray raw = "From: " + from.toUtf8() + "\r\nTo: " + list.toUtf8() +
                               "\r\nSubject: " + subject.toUtf8() + "\r\nMessage-ID: <" +
                               QUuid::createUuid().toString(QUuid::Id128).toUtf8() +
                               "@test.example>\r\n\r\nHello\r\n";
        QString error;
        ASSERT_TRUE(stack.deliver(list, raw, from, &error)) << error.toStdString();
        ASSERT_EQ(stack.waitForMessages(list, expected).size(), expected);
    };
    // This subject makes the sender a member; the next one is no command, so that mail ends up on
    // the Unknownmail page.
    deliver(member, S("Subscribe"), 1);
    deliver(stranger, S("What is this list about"), 2);

    form->show();
    form->showPage(S("Userlist"));
    // The window is locked once for the whole check, not around each of its
    // sends (the welcome and the forward): no repaint of every control per mail.
    QList<bool> busy;
    QObject::connect(&form->model(), &qp::WindowModel::busyChanged, form.get(),
                     [&busy](bool on) { busy << on; });
    form->checkmailbuttonClick();
    // Locking around each send would give further true and false pairs in this list.
    EXPECT_EQ(busy, (QList<bool>{true, false}));
    // The users page is already in front and must be up to date when the check returns, without a
    // refresh from the test.
    EXPECT_TRUE(column(S("users"), S("email")).contains(member));
    form->showPage(S("Unknownmail"));
    EXPECT_TRUE(column(S("email"), S("from")).contains(stranger))
        << logText().toStdString() << "\nrows in email: " << core->dm().email().recordCount()
        << " shown: " << column(S("email"), S("from")).join(QLatin1Char(',')).toStdString();
    form->showPage(S("outgoing"));
    // The outgoing page is filled from the table named incoming.
    EXPECT_EQ(form->gridModel(S("incoming"))->rowCount(), 0) << "nothing is left pending";

    // A due broadcast: the Get List page shows it archived.
    dir.writeFile(S("news.txt"), "Today's news\r\n");
    qp::Table &g = core->dm().getlist();
    g.append();
    g.setValue(S("alias"), S("news"));
    g.setValue(S("subject"), S("The news"));
    g.setValue(S("level"), 1);
    g.setValue(S("available"), true);
    g.setValue(S("text"), dir.file(S("news.txt")));
    // One hour in the past, so the item is already due when broadcastDue() runs.
    g.setValue(S("datetimetosend"), qp::dateTimeText(QDateTime::currentDateTime().addSecs(-3600)));
    g.post();
    form->showPage(S("Getlist"));
    form->refreshGrids();
    const int row = form->gridModel(S("getlist"))->rowOf(g.rowId());
    ASSERT_GE(row, 0);
    // Makes sure the item is not archived beforehand, so the later text proves a change.
    EXPECT_NE(form->gridModel(S("getlist"))->textAt(row, S("datetimetosend")), S("Archive"));
    EXPECT_EQ(core->broadcastDue(), qp::AppCore::Ok);
    // No call: the window picks the archived item up by itself.
    auto shownWhen = [&] {
        // Looks the row up anew on each call, as a refresh may move it.
        qp::GridModel *m = form->gridModel(S("getlist"));
        return m->textAt(m->rowOf(g.rowId()), S("datetimetosend"));
    };
    QElapsedTimer t;
    t.start();
    // Gives the window's timer up to 3 seconds; the check after the loop decides, so a late update
    // fails rather than hangs.
    while (shownWhen() != QLatin1String("Archive") && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(shownWhen(), S("Archive"));
    bool gotNews = false;
    // The member gets two mails, the welcome and the broadcast. All of them are searched, so their
    // order does not matter.
    for (const QByteArray &m : stack.waitForMessages(member, 2))
        gotNews = gotNews || m.contains("Today's news");
    EXPECT_TRUE(gotNews);
}

} // namespace
