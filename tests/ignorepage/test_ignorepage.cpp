// The "Ignorelist" page and its dialog: add, edit, delete and their refusals,
// the save after every change (and a failed one), the search sequence and its
// captions, the Delete key and the busy state.
#include "store/ignorelist.h"
#include "support/qtprint.h"
#include "support/scripteddialogs.h"
#include "support/testdir.h"
#include "widgetbase/dialogs.h"
#include "window/ignoreedit.h"
#include "window/ignorepage.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QToolBar>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <vector>

namespace
{

using qp::Dialogs;
using qp::IgnoreList;
using qp::IgnoreListPage;
using qp::Tignoreedit;

// The tables below keep plain char pointers and are turned into QString here, read as UTF-8, when
// a case is run.
QString S(const char *s)
{
    return QString::fromUtf8(s);
}

// The page works on a real IgnoreList over a temporary directory, while both kinds of window are
// replaced: message boxes are recorded by dialogs, and the entry dialog is driven by runDialog
// from scripts. A test sets scripts or answers first, then triggers an action or calls its click
// method, and at the end compares the list, the page, the file and the recorded boxes.
class IgnorePageTest : public ::testing::Test
{
protected:
    IgnorePageTest() : list(dir.path()) {}

    // Entries go in through the list, the page shows them.
    std::unique_ptr<IgnoreListPage> makePage(const QStringList &entries = {})
    {
        // Adding through the list writes no file. AddCancelledChangesNothing depends on this, and
        // so do the tests that take an existing ignore.dat as proof of a save by the page.
        for (const QString &e : entries)
            list.add(e);
        // The page works on the fixture's list itself. It is returned to a local of the test body,
        // so it is destroyed before the list and the scripted boxes.
        auto page = std::make_unique<IgnoreListPage>(list, nullptr);
        // The runner takes the place of the modal run, so no test waits for a user. It captures
        // the fixture, which therefore has to outlive the page.
        page->setDialogRunner([this](Tignoreedit &d) { return runDialog(d); });
        return page;
    }

    // Each run of the dialog takes the next script: texts typed and confirmed
    // one after the other until one is accepted; running out is Cancel.
    bool runDialog(Tignoreedit &d)
    {
        // Recorded before anything is typed, so opened holds the prompt, text and caption the page
        // handed over, not the script's input.
        opened.push_back({d.prompt(), d.address(), d.windowTitle()});
        // A script is used up by one opening; an opening for which none is left is cancelled.
        const QStringList typed = scripts.isEmpty() ? QStringList{} : scripts.takeFirst();
        for (const QString &t : typed) {
            // The marker leaves the field as the page filled it, which is how a test confirms an
            // entry without a change.
            if (t != S("<unchanged>"))
                d.setAddress(t);
            // A refused text leaves the same dialog open, so the next text of the script goes into
            // it, as when a user corrects the input.
            if (d.okClicked())
                return true;
        }
        d.cancelClicked();
        return false;
    }

    // Texts in the order the boxes came up. Kind and buttons are not part of it and need their own
    // checks.
    QStringList shownTexts() const
    {
        QStringList out;
        for (const auto &s : dialogs.shown)
            out << s.text;
        return out;
    }
    // Raw bytes, so the line ends are compared along with the addresses.
    QByteArray fileBytes() const { return dir.readFile(S("ignore.dat")); }

    struct Opened {
        QString prompt;
        QString field;
        QString caption;
    };
    // Declared before list, because members are built in this order and the list's constructor
    // needs the directory's path.
    qptest::TestDir dir;
    IgnoreList list;
    // One recorder serves a whole test, so the table tests clear shown before each case; otherwise
    // the boxes of earlier cases would be counted too.
    qptest::ScopedScriptedDialogs dialogs;
    // The outer list has one element per opening of the dialog, the inner one the texts typed
    // during that opening.
    QList<QStringList> scripts;
    std::vector<Opened> opened;
};

TEST_F(IgnorePageTest, PageShowsItsListToolbarAndMenu)
{
    auto page = makePage({S("b@x.org"), S("A@x.org")});
    EXPECT_EQ(page->listView()->headerItem()->text(0), S("E-Mail Address"));
    EXPECT_EQ(page->listView()->topLevelItemCount(), 2);
    EXPECT_EQ(page->listView()->topLevelItem(0)->text(0), S("A@x.org"));
    QStringList tools;
    // A widget placed in a toolbar is an action without a text of its own, so such actions and
    // separators are passed over and the titled ones remain.
    for (QAction *a : page->toolBar()->actions())
        if (!a->isSeparator() && !a->text().isEmpty())
            tools << a->text();
    EXPECT_EQ(tools, (QStringList{S("Add"), S("Edit"), S("Delete"), S("Search")}));
    EXPECT_EQ(page->searchBox()->objectName(), S("ignoresearch"));
    QStringList menu;
    for (QAction *a : page->contextMenu()->actions())
        menu << a->text();
    EXPECT_EQ(menu, (QStringList{S("Add"), S("Edit"), S("Delete")}));
}

TEST_F(IgnorePageTest, AddSortsSavesAndSelectsTheNewEntry)
{
    auto page = makePage({S("carol@y.org"), S("alice@x.org")});
    scripts = {{S("Bob@x.org")}};
    page->addAction()->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].prompt, S("Enter E-Mail address to ignore."));
    EXPECT_EQ(opened[0].field, S(""));
    EXPECT_EQ(opened[0].caption, S("Ignore List"));
    // The order ignores case: by character code "Bob" would stand before "alice", since capitals
    // have the lower codes.
    EXPECT_EQ(list.entries(), (QStringList{S("alice@x.org"), S("Bob@x.org"), S("carol@y.org")}));
    // The new entry was sorted to row 1, between the two older ones, and the selection went there
    // with it.
    EXPECT_EQ(page->selectedIndex(), 1);
    // CR LF follows every address, the last one included.
    EXPECT_EQ(fileBytes(), QByteArray("alice@x.org\r\nBob@x.org\r\ncarol@y.org\r\n"));
    EXPECT_TRUE(dialogs.shown.isEmpty());
}

TEST_F(IgnorePageTest, AddCancelledChangesNothing)
{
    auto page = makePage({S("alice@x.org")});
    // With nothing to type, runDialog goes straight to Cancel.
    scripts = {{}};
    page->addtoignorelistbuttonClick();
    EXPECT_EQ(list.count(), 1);
    // A missing file shows that no save took place, not even one that would have written the same
    // entry again.
    EXPECT_FALSE(QFile::exists(dir.file(S("ignore.dat"))));
}

TEST_F(IgnorePageTest, AddRefusesADuplicateDifferingOnlyInCaseAndStaysOpen)
{
    auto page = makePage({S("alice@x.org")});
    // Three texts for a single dialog: the duplicate and the blank are refused with one box each,
    // and the third is accepted and ends the run.
    scripts = {{S("ALICE@X.org"), S(""), S("bob@x.org")}};
    page->addtoignorelistbuttonClick();
    EXPECT_EQ(shownTexts(),
              (QStringList{S("That address is already being ignored."), S("The address cannot be blank.")}));
    for (const auto &b : dialogs.shown)
        EXPECT_EQ(b.kind, Dialogs::Kind::Error);
    EXPECT_EQ(list.entries(), (QStringList{S("alice@x.org"), S("bob@x.org")}));
}

// The message is compared when accepted is false; accepted cases must show no box, so theirs stays
// empty.
struct EditDialogCase {
    const char *name;
    const char *original;
    const char *typed; // nullptr: confirmed unchanged
    bool accepted;
    const char *message;
};

TEST_F(IgnorePageTest, DialogChecksTheField)
{
    const QStringList existing = {S("alice@x.org"), S("bob@x.org")};
    const std::vector<EditDialogCase> cases = {
        {"unchanged entry", "alice@x.org", nullptr, true, ""},
        {"new address", "alice@x.org", "carol@x.org", true, ""},
        {"other entry", "alice@x.org", "bob@x.org", false, "That address is already being ignored."},
        {"other entry, other case", "alice@x.org", "Bob@X.ORG", false,
         "That address is already being ignored."},
        {"own entry, other case", "alice@x.org", "Alice@x.org", false,
         "That address is already being ignored."},
        {"typed back to the original", "alice@x.org", "alice@x.org", true, ""},
        {"blank", "alice@x.org", "", false, "The address cannot be blank."},
        {"blank add", "", nullptr, false, "The address cannot be blank."},
        {"leading blank is another address", "", " alice@x.org", true, ""},
    };
    for (const EditDialogCase &c : cases) {
        SCOPED_TRACE(c.name);
        dialogs.shown.clear();
        Tignoreedit d(Tignoreedit::editPrompt(), S(c.original), existing);
        // Shown without a modal loop, so okClicked can be called directly and visibility and focus
        // can still be examined after a refusal.
        d.show();
        if (c.typed)
            d.addressField()->setText(S(c.typed));
        EXPECT_EQ(d.okClicked(), c.accepted);
        if (c.accepted) {
            EXPECT_TRUE(dialogs.shown.isEmpty());
            EXPECT_EQ(d.result(), QDialog::Accepted);
        } else {
            EXPECT_EQ(shownTexts(), QStringList{S(c.message)});
            // A refusal keeps the window open with the focus back in the field, ready for another
            // try.
            EXPECT_TRUE(d.isVisible());
            EXPECT_EQ(d.focusWidget(), d.addressField());
        }
    }
}

TEST_F(IgnorePageTest, EditWithNothingSelectedIsRefused)
{
    auto page = makePage({S("alice@x.org")});
    // A new page has no selection, so the edit is turned down before the dialog is even created
    // for it; opened stays empty.
    page->editignorelistbuttonClick();
    EXPECT_EQ(shownTexts(), QStringList{S("Please select an E-Mail address to edit.")});
    EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Error);
    EXPECT_TRUE(opened.empty());
}

TEST_F(IgnorePageTest, EditReplacesTheSelectedEntryAndSaves)
{
    auto page = makePage({S("alice@x.org"), S("bob@x.org")});
    page->selectIndex(0);
    scripts = {{S("zed@x.org")}};
    page->editAction()->trigger();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].prompt, S("Edit the E-Mail address to ignore."));
    EXPECT_EQ(opened[0].field, S("alice@x.org"));
    EXPECT_EQ(list.entries(), (QStringList{S("bob@x.org"), S("zed@x.org")}));
    EXPECT_EQ(page->selectedIndex(), 1);
    EXPECT_EQ(fileBytes(), QByteArray("bob@x.org\r\nzed@x.org\r\n"));
}

TEST_F(IgnorePageTest, EditConfirmedUnchangedRewritesTheFile)
{
    auto page = makePage({S("alice@x.org")});
    page->selectIndex(0);
    scripts = {{S("<unchanged>")}};
    page->editignorelistbuttonClick();
    EXPECT_TRUE(dialogs.shown.isEmpty());
    // makePage left no file behind, so its presence now proves that confirming an unchanged text
    // saves as well.
    EXPECT_EQ(fileBytes(), QByteArray("alice@x.org\r\n"));
}

// answers feeds the question box and stays empty where no question is expected; boxes and after
// are the texts shown and the entries left.
struct DeleteCase {
    const char *name;
    QStringList entries;
    int selected;
    QList<Dialogs::Answer> answers;
    QStringList boxes;
    QStringList after;
};

TEST_F(IgnorePageTest, DeleteRules)
{
    const QString sure = S("Are you sure you wish to delete this entry 'b@x'?");
    const std::vector<DeleteCase> cases = {
        {"empty list", {}, -1, {}, {S("There are no entries to delete.")}, {}},
        {"nothing selected",
         {S("a@x"), S("b@x")},
         -1,
         {},
         {S("You must select an entry to delete.")},
         {S("a@x"), S("b@x")}},
        {"answered No", {S("a@x"), S("b@x")}, 1, {Dialogs::Answer::No}, {sure}, {S("a@x"), S("b@x")}},
        {"answered Yes", {S("a@x"), S("b@x")}, 1, {Dialogs::Answer::Yes}, {sure}, {S("a@x")}},
    };
    for (const DeleteCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own directory, so the check for ignore.dat at the end cannot see a
        // file saved by an earlier case.
        qptest::TestDir caseDir;
        IgnoreList l(caseDir.path());
        for (const QString &e : c.entries)
            l.add(e);
        IgnoreListPage page(l, nullptr);
        // An index of -1 stands for no selection.
        page.selectIndex(c.selected);
        dialogs.shown.clear();
        dialogs.answers = c.answers;
        page.deleteAction()->trigger();
        QStringList boxes;
        for (const auto &b : dialogs.shown)
            boxes << b.text;
        EXPECT_EQ(boxes, c.boxes);
        if (!dialogs.shown.isEmpty()) {
            // The confirmation is a warning with Yes and No; both refusals are errors with just
            // OK.
            const bool question = dialogs.shown[0].text == sure;
            EXPECT_EQ(dialogs.shown[0].kind, question ? Dialogs::Kind::Warning : Dialogs::Kind::Error);
            EXPECT_EQ(dialogs.shown[0].buttons, question ? Dialogs::Buttons::YesNo : Dialogs::Buttons::Ok);
        }
        EXPECT_EQ(l.entries(), c.after);
        EXPECT_EQ(page.listView()->topLevelItemCount(), c.after.size());
        // A file is expected exactly when an entry went. In this table that is "answered Yes",
        // where two entries become one.
        const bool saved = c.after.size() != c.entries.size();
        EXPECT_EQ(QFile::exists(caseDir.file(S("ignore.dat"))), saved);
    }
}

TEST_F(IgnorePageTest, DeleteKeyReleasedInTheListDeletes)
{
    auto page = makePage({S("a@x")});
    page->selectIndex(0);
    dialogs.answers = {Dialogs::Answer::Yes};
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Delete, Qt::NoModifier);
    // sendEvent delivers at once, so the check between the two events sees the state after the
    // press alone.
    QApplication::sendEvent(page->listView(), &press);
    EXPECT_TRUE(dialogs.shown.isEmpty()); // on release, not on press
    QApplication::sendEvent(page->listView(), &release);
    EXPECT_EQ(shownTexts(), QStringList{S("Are you sure you wish to delete this entry 'a@x'?")});
    EXPECT_EQ(list.count(), 0);
}

TEST_F(IgnorePageTest, SearchStepsThroughMatchesThenCompletesAndStartsAgain)
{
    auto page = makePage({S("ann@x.com"), S("bob@y.com"), S("cat@x.com"), S("dan@x.com")});
    page->searchBox()->setText(S("@x."));
    struct Step {
        int selected;
        const char *caption;
        int position;
        const char *box;
    };
    // The position is the row where the next search begins, one past the last match. After row 3
    // it is 4, the end of the list, so the fourth search finds nothing, reports completion and
    // goes back to 0 while the selection and the caption stay. The fifth then finds row 0 again.
    const std::vector<Step> steps = {
        {0, "Search Again", 1, nullptr}, {2, "Search Again", 3, nullptr},
        {3, "Search Again", 4, nullptr}, {3, "Search Again", 0, "Search Complete."},
        {0, "Search Again", 1, nullptr},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        dialogs.shown.clear();
        page->searchAction()->trigger();
        EXPECT_EQ(page->selectedIndex(), steps[i].selected);
        EXPECT_EQ(page->searchCaption(), S(steps[i].caption));
        EXPECT_EQ(page->searchPosition(), steps[i].position);
        EXPECT_EQ(shownTexts(), steps[i].box ? QStringList{S(steps[i].box)} : QStringList{});
        if (steps[i].box) {
            EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Information);
        }
    }
}

// A null box means the text is found; the caption and position expected below are derived from
// that.
struct SearchCase {
    const char *name;
    const char *text;
    int selected;
    const char *box;
};

TEST_F(IgnorePageTest, SearchComparesWithCase)
{
    const std::vector<SearchCase> cases = {
        {"capitals do not find small letters", "ANN", -1,
         "Search Complete: No E-Mail records match that search."},
        {"same case found", "ann", 0, nullptr},
        {"capitals in the entry", "Bob", 1, nullptr},
        {"empty search", "", -1, "Nothing to search for..."},
    };
    for (const SearchCase &c : cases) {
        SCOPED_TRACE(c.name);
        qptest::TestDir caseDir;
        IgnoreList l(caseDir.path());
        l.add(S("ann@x.com"));
        l.add(S("Bob@x.com"));
        IgnoreListPage page(l, nullptr);
        dialogs.shown.clear();
        page.searchBox()->setText(S(c.text));
        page.isearchbuttonClick();
        EXPECT_EQ(page.selectedIndex(), c.selected);
        EXPECT_EQ(shownTexts(), c.box ? QStringList{S(c.box)} : QStringList{});
        // A first search without a match leaves the caption and position as they were at the
        // start, unlike one that runs out after earlier matches, which keeps "Search Again".
        EXPECT_EQ(page.searchCaption(), S(c.box ? "Search" : "Search Again"));
        EXPECT_EQ(page.searchPosition(), c.box ? 0 : c.selected + 1);
    }
}

TEST_F(IgnorePageTest, ChangingTheSearchTextStartsAgain)
{
    auto page = makePage({S("ann@x.com"), S("bob@x.com")});
    page->searchBox()->setText(S("x.com"));
    page->isearchbuttonClick();
    ASSERT_EQ(page->searchCaption(), S("Search Again"));
    page->searchBox()->setText(S("bob"));
    EXPECT_EQ(page->searchCaption(), S("Search"));
    EXPECT_EQ(page->searchPosition(), 0);
    page->isearchbuttonClick();
    EXPECT_EQ(page->selectedIndex(), 1);
}

TEST_F(IgnorePageTest, FailedSaveShowsTheReasonAndKeepsTheChange)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(S("ignore.dat"))); // a folder cannot be replaced by the file
    auto page = makePage();
    scripts = {{S("a@x.org")}};
    page->addtoignorelistbuttonClick();
    ASSERT_EQ(dialogs.shown.size(), 1);
    EXPECT_EQ(dialogs.shown[0].kind, Dialogs::Kind::Error);
    // Only the beginning is compared, as the rest of the message depends on the path and the
    // system.
    EXPECT_TRUE(dialogs.shown[0].text.startsWith(S("Unable to save ")))
        << dialogs.shown[0].text.toStdString();
    // The entry stays in the list and on the page although it never reached the disk.
    EXPECT_EQ(list.entries(), QStringList{S("a@x.org")});
    EXPECT_EQ(page->listView()->topLevelItemCount(), 1);
}

TEST_F(IgnorePageTest, BusyStateAndRefresh)
{
    auto page = makePage({S("b@x")});
    page->selectIndex(0);
    page->setControlsEnabled(false);
    EXPECT_FALSE(page->listView()->isEnabled());
    EXPECT_FALSE(page->toolBar()->isEnabled());
    // The actions are checked besides the toolbar because the context menu offers them too, and
    // disabling the toolbar alone would leave them usable there.
    EXPECT_FALSE(page->addAction()->isEnabled());
    EXPECT_FALSE(page->deleteAction()->isEnabled());
    page->setControlsEnabled(true);
    EXPECT_TRUE(page->listView()->isEnabled());
    EXPECT_TRUE(page->searchAction()->isEnabled());

    list.addFromEngine(S("a@x")); // the intake adds without the page
    page->refresh();
    EXPECT_EQ(page->listView()->topLevelItemCount(), 2);
    EXPECT_EQ(page->listView()->topLevelItem(0)->text(0), S("a@x"));
    // refresh keeps the selected entry, not the row number: "a@x" sorts in front and moves the
    // selection from row 0 to row 1.
    EXPECT_EQ(page->selectedIndex(), 1); // still "b@x"
}

} // namespace
