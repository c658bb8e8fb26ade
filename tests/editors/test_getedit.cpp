// The GET item editor: its closing checks in order, what it writes (the
// broadcast time through the one date/time text, "Archive"), its template
// menu, its file and attachment buttons, and that Cancel writes nothing.
#include "editorstest.h"

#include "common/datetimetext.h"
#include "editors/getedit.h"
#include "engine/sendnowconfirmations.h"
#include "support/fakeclock.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <functional>

using qp::Dialogs;
using qp::Tgeteditform;

namespace
{

// The fake clock starts here and is not advanced in this file, so a form opened at any point in a
// test sees 9:30:00. The add preset below is 23.5 hours later, well outside the five minutes that
// raise the question about sending now, so tests that leave the preset alone can press Ok without
// queuing an answer for it.
const QDateTime Now(QDate(2024, 3, 14), QTime(9, 30, 0));
// A new item's preset: tomorrow at the start of this hour, never now.
const QDateTime Tomorrow(QDate(2024, 3, 15), QTime(9, 0, 0));

// The tests drive a form through its fields and click handlers, then look at three places: the
// getlist table for what was stored, m_dialogs for the boxes shown, and m_shell for errors, opened
// files and picker calls. Answers, file names and dates are queued in m_dialogs and m_shell before
// the click that uses them, and are handed out in order.
class GetEditorTest : public qptest::EditorTest
{
protected:
    std::unique_ptr<Tgeteditform> openAdd()
    {
        auto f = std::make_unique<Tgeteditform>(m_dm, nullptr, m_clock);
        // Templates must be in the table before this runs to appear in the menu, so a test adds
        // its template rows before it opens the form.
        f->buildTemplateMenu();
        f->startAdd();
        f->show();
        return f;
    }
    std::unique_ptr<Tgeteditform> openEdit(const QString &alias)
    {
        // startEdit() takes no alias: it works on the table's current row, which findKey()
        // selects. A missing alias is reported without stopping the test, because the ASSERT
        // macros cannot be used in a function that returns a value.
        EXPECT_TRUE(m_dm.getlist().findKey(alias));
        auto f = std::make_unique<Tgeteditform>(m_dm, nullptr, m_clock);
        f->buildTemplateMenu();
        f->startEdit();
        f->show();
        return f;
    }
    // A valid item: alias, subject, an existing text file and a template.
    void fillValid(Tgeteditform &f, const QString &alias = QStringLiteral("Issue1"))
    {
        // Level, availability and broadcast time are left as the form was opened, so they come
        // from the add preset or from the edited row.
        f.aliasEdit()->setText(alias);
        f.subjectEdit()->setText(QStringLiteral("Issue one"));
        // The file is really created, because Ok refuses a path to a file that does not exist.
        f.textEdit()->setText(makeFile(QStringLiteral("issue1.txt")));
        f.templateField()->setText(QStringLiteral("Plain"));
    }
    void addItem(const QString &alias, const QString &subject)
    {
        qp::Table &t = m_dm.getlist();
        // The new row stays current after post(), so callers can go on with edit() at once. No
        // text file, template or time is set, so an item made here raises questions when it is
        // opened and saved unless the test fills those in.
        t.append();
        t.setValue(QStringLiteral("alias"), alias);
        t.setValue(QStringLiteral("subject"), subject);
        t.setValue(QStringLiteral("level"), 3);
        t.setValue(QStringLiteral("available"), true);
        t.post();
    }
    int itemCount() { return m_dm.getlist().recordCount(); }

public:
    // For the case tables.
    QString fileIn(const char *name) const { return m_dir.file(QString::fromLatin1(name)); }
    // Creates the file, where fileIn() merely builds the path; the missing-file cases depend on
    // that difference. Both are public because the lambdas in the case table are not members of
    // the fixture.
    QString make(const char *name) { return makeFile(QString::fromLatin1(name)); }

protected:
    qp::FakeClock m_clock{Now};
};

struct CloseCase {
    const char *name;
    // Runs on a form that is already valid, so a case changes just what it is about.
    std::function<void(GetEditorTest &, Tgeteditform &)> setup;
    // Used up in the order the questions appear; a case with two questions needs two answers.
    QList<Dialogs::Answer> answers;
    QStringList expectedTexts;
    bool closes;
    // Object name of the widget that must have the focus after a refusal. It is read only when
    // closes is false.
    const char *focus;
};

class GetClosingTest : public GetEditorTest, public ::testing::WithParamInterface<CloseCase>
{
};

TEST_P(GetClosingTest, ChecksRunInOrderAndRefusalsKeepTheDialogOpen)
{
    const CloseCase &c = GetParam();
    // Gives the ExistingAlias case something to collide with. That case types the alias in lower
    // case, so it also shows that the check ignores case.
    addItem(QStringLiteral("Existing"), QStringLiteral("E"));
    auto f = openAdd();
    fillValid(*f);
    c.setup(*this, *f);
    // Counted after the setup, so the seeded row does not matter: a close must add exactly one row
    // and a refusal none.
    const int before = itemCount();
    m_dialogs.answers = c.answers;
    EXPECT_EQ(f->okClicked(), c.closes);
    QStringList expected;
    // The temporary directory is not known when the case table is written, so the texts carry $DIR
    // until here. The loop takes a copy because replace() changes the string in place.
    for (QString t : c.expectedTexts)
        expected << t.replace(QStringLiteral("$DIR"), m_dir.path());
    EXPECT_EQ(shownTexts(), expected);
    EXPECT_EQ(itemCount(), before + (c.closes ? 1 : 0));
    EXPECT_EQ(f->isVisible(), !c.closes);
    if (!c.closes) {
        // Asks the form rather than the application, since a widget remembers its focus child even
        // when its window is not the active one.
        ASSERT_NE(f->focusWidget(), nullptr);
        EXPECT_EQ(f->focusWidget()->objectName(), QString::fromLatin1(c.focus));
    }
}

using Setup = std::function<void(GetEditorTest &, Tgeteditform &)>;
// The form does not exist yet when the table is built, so a case names the getter and the lambda
// calls it on the form later. The text is kept as a bare pointer, which is sound for string
// literals but not for a temporary buffer.
Setup set(QLineEdit *(Tgeteditform::*field)() const, const char *text)
{
    return
        [field, text](GetEditorTest &, Tgeteditform &f) { (f.*field)()->setText(QString::fromUtf8(text)); };
}
// levelField() returns a type with choose(), which QLineEdit lacks, so its getter does not fit
// set().
Setup setLevel(const char *text)
{
    return [text](GetEditorTest &, Tgeteditform &f) { f.levelField()->setText(QString::fromUtf8(text)); };
}
Setup setAvailable(const char *text)
{
    return [text](GetEditorTest &, Tgeteditform &f) { f.availableField()->setText(QString::fromUtf8(text)); };
}
const Setup Nothing = [](GetEditorTest &, Tgeteditform &) {};
// Filled in two stages: arg() puts the file name in while the table is built, and the test
// replaces $DIR when it runs.
const QString Missing3 = QStringLiteral("ERROR: The text file: \n$DIR/%1\nDoes not exist.");
// The shown text is compared character for character, so the two spaces between the sentences
// count.
const char *const NoText =
    "You have not selected a text file for the body of this E-Mail.  Do you still wish to exit?";
const char *const NoTemplate =
    "You have not selected a template for this get file.  Do you still wish to exit?";

// The level cases sit on both sides of each limit: 0 and 11 are refused, 1 and 10 pass.
// Availability ignores case, so "yes" and "NO" pass, but the short form "Y" does not. A missing
// text file or template is a question rather than a refusal: Yes lets the closing go on, No stops
// it with the focus on the field concerned.
INSTANTIATE_TEST_SUITE_P(
    Cases, GetClosingTest,
    ::testing::Values(
        CloseCase{"Valid", Nothing, {}, {}, true, ""},
        CloseCase{"BlankAlias",
                  set(&Tgeteditform::aliasEdit, ""),
                  {},
                  {"Alias cannot be blank!"},
                  false,
                  "aliasedit"},
        CloseCase{"ExistingAlias",
                  set(&Tgeteditform::aliasEdit, "existing"),
                  {},
                  {"A command with that alias already exists."},
                  false,
                  "aliasedit"},
        CloseCase{"BlankSubject",
                  set(&Tgeteditform::subjectEdit, ""),
                  {},
                  {"Subject cannot be blank!"},
                  false,
                  "subjectedit"},
        CloseCase{"Level0", setLevel("0"), {}, {"Level must be between 1 and 10."}, false, "leveledit"},
        CloseCase{"Level11", setLevel("11"), {}, {"Level must be between 1 and 10."}, false, "leveledit"},
        CloseCase{"Level1", setLevel("1"), {}, {}, true, ""},
        CloseCase{"Level10", setLevel("10"), {}, {}, true, ""},
        CloseCase{"AvailableLowerYes", setAvailable("yes"), {}, {}, true, ""},
        CloseCase{"AvailableNO", setAvailable("NO"), {}, {}, true, ""},
        CloseCase{"AvailableY",
                  setAvailable("Y"),
                  {},
                  {"Available must be a \"Yes\" or \"No\"!"},
                  false,
                  "availableedit"},
        CloseCase{"MissingHtml",
                  [](GetEditorTest &t, Tgeteditform &f) { f.htmlEdit()->setText(t.fileIn("gone.html")); },
                  {},
                  {Missing3.arg("gone.html")},
                  false,
                  "htmledit"},
        CloseCase{"MissingText",
                  [](GetEditorTest &t, Tgeteditform &f) { f.textEdit()->setText(t.fileIn("gone.txt")); },
                  {},
                  {Missing3.arg("gone.txt")},
                  false,
                  "textedit"},
        CloseCase{
            "NoTextNo", set(&Tgeteditform::textEdit, ""), {Dialogs::Answer::No}, {NoText}, false, "textedit"},
        CloseCase{"NoTextYes", set(&Tgeteditform::textEdit, ""), {Dialogs::Answer::Yes}, {NoText}, true, ""},
        CloseCase{"NoTemplateNo",
                  [](GetEditorTest &, Tgeteditform &f) { f.templateField()->setText(QString()); },
                  {Dialogs::Answer::No},
                  {NoTemplate},
                  false,
                  "templateedit"},
        CloseCase{"NoTextNoTemplateYesYes",
                  [](GetEditorTest &, Tgeteditform &f) {
                      // With both fields empty the text question comes first, and its Yes leads on
                      // to the template question instead of closing at once.
                      f.textEdit()->clear();
                      f.templateField()->setText(QString());
                  },
                  {Dialogs::Answer::Yes, Dialogs::Answer::Yes},
                  {NoText, NoTemplate},
                  true,
                  ""},
        CloseCase{"MissingAttachment",
                  [](GetEditorTest &t, Tgeteditform &f) {
                      // Of the three paths only b.dat exists. c.dat is added before a.dat, yet the
                      // box names a.dat alone: the list is in sorted order and the check stops at
                      // the first file it cannot find.
                      f.attachmentList()->addItem(t.make("b.dat"));
                      f.attachmentList()->addItem(t.fileIn("c.dat"));
                      f.attachmentList()->addItem(t.fileIn("a.dat"));
                  },
                  {},
                  {"ERROR: The following attached file does not exist!\n$DIR/a.dat"},
                  false,
                  "attachmentlist"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(GetEditorTest, NonNumericLevelGoesToTheErrorHandlerAndStaysOpen)
{
    auto f = openAdd();
    fillValid(*f);
    f->levelField()->setText(QStringLiteral("abc"));
    EXPECT_FALSE(f->okClicked());
    // Text that is not a number takes another path than 0 or 11: it ends up as one entry in the
    // shell's errors, and okClicked() must still return false with nothing stored.
    EXPECT_EQ(m_shell.errors.size(), 1);
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(m_dm.getlist().findKey(QStringLiteral("Issue1")));
}

TEST_F(GetEditorTest, AddWritesEveryField)
{
    auto f = openAdd();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("'GET' Editor"));
    EXPECT_EQ(f->dateTimeEdit()->text(), qp::dateTimeText(Tomorrow)); // add preset
    fillValid(*f);
    const QString html = makeFile(QStringLiteral("issue1.html"));
    f->htmlEdit()->setText(html);
    f->levelField()->choose(QStringLiteral("4"));
    f->availableField()->setText(QStringLiteral("no"));
    f->descriptionEdit()->setText(QStringLiteral("First issue"));
    f->authorEdit()->setText(QStringLiteral("Ann"));
    const QString a1 = makeFile(QStringLiteral("z.pdf"));
    const QString a2 = makeFile(QStringLiteral("a.pdf"));
    // Queued with z.pdf first, so the sorted order expected at the end differs from the order of
    // picking.
    m_dialogs.fileNames = {a1, a2};
    f->selectAttachmentClicked();
    f->selectAttachmentClicked();
    // Months ahead of the clock, so Ok raises no question about sending now. The seconds are not
    // zero, so a stored form that dropped them would fail the comparison.
    const QDateTime when(QDate(2024, 6, 1), QTime(18, 5, 7));
    m_shell.pickedDates = {when};
    f->selectDateClicked();
    EXPECT_EQ(m_shell.pickerModes, QList<bool>{true}); // restricted picker
    ASSERT_TRUE(f->okClicked());
    EXPECT_TRUE(f->stored());

    qp::Table &t = m_dm.getlist();
    // Besides testing for the row, findKey() makes it current, and the reads that follow depend on
    // that.
    ASSERT_TRUE(t.findKey(QStringLiteral("Issue1")));
    EXPECT_EQ(t.asString(QStringLiteral("subject")), QStringLiteral("Issue one"));
    EXPECT_EQ(t.asInt(QStringLiteral("level")), 4);
    EXPECT_FALSE(t.asBool(QStringLiteral("available")));
    EXPECT_EQ(t.asString(QStringLiteral("description")), QStringLiteral("First issue"));
    EXPECT_EQ(t.asString(QStringLiteral("author")), QStringLiteral("Ann"));
    EXPECT_EQ(t.asString(QStringLiteral("html")), html);
    EXPECT_EQ(t.asString(QStringLiteral("text")), m_dir.file(QStringLiteral("issue1.txt")));
    EXPECT_EQ(t.asString(QStringLiteral("template")), QStringLiteral("Plain"));
    // Stored in ISO 8601, which reads under any locale (shown in the host's form).
    EXPECT_EQ(t.asString(QStringLiteral("datetimetosend")), qp::storedDateTimeText(when));
    EXPECT_EQ(qp::parseStoredDateTime(t.asString(QStringLiteral("datetimetosend"))), when);
    EXPECT_EQ(t.lines(QStringLiteral("attachments")), (QStringList{a2, a1})); // sorted
}

TEST_F(GetEditorTest, ArchiveButtonAndEmptyTimeBothStoreArchive)
{
    auto f = openAdd();
    fillValid(*f, QStringLiteral("A1"));
    f->archiveClicked();
    EXPECT_EQ(f->dateTimeEdit()->text(), QStringLiteral("Archive"));
    ASSERT_TRUE(f->okClicked());
    ASSERT_TRUE(m_dm.getlist().findKey(QStringLiteral("A1")));
    EXPECT_EQ(m_dm.getlist().asString(QStringLiteral("datetimetosend")), QStringLiteral("Archive"));

    addItem(QStringLiteral("NoTime"), QStringLiteral("N"));
    // addItem() sets no time, so the field opens empty. Saving must turn that into the word
    // Archive rather than store an empty time.
    auto g = openEdit(QStringLiteral("NoTime"));
    EXPECT_TRUE(g->dateTimeEdit()->text().isEmpty());
    g->templateField()->setText(QStringLiteral("Plain"));
    m_dialogs.answers = {Dialogs::Answer::Yes}; // no text file
    ASSERT_TRUE(g->okClicked());
    ASSERT_TRUE(m_dm.getlist().findKey(QStringLiteral("NoTime")));
    EXPECT_EQ(m_dm.getlist().asString(QStringLiteral("datetimetosend")), QStringLiteral("Archive"));
}

TEST_F(GetEditorTest, CancelledPickerLeavesTheTime)
{
    auto f = openAdd();
    // No date is queued in the shell, which the form sees as a picker closed without a choice.
    f->selectDateClicked();
    EXPECT_EQ(f->dateTimeEdit()->text(), qp::dateTimeText(Tomorrow));
}

// The stored ISO text and the old host text both show in the host's form.
TEST_F(GetEditorTest, StoredTimeIsShownInTheHostForm)
{
    const QDateTime when(QDate(2025, 2, 3), QTime(4, 5, 6));
    for (const QString &stored : {qp::storedDateTimeText(when), qp::dateTimeText(when)}) {
        SCOPED_TRACE(stored.toStdString());
        addItem(QStringLiteral("T"), QStringLiteral("Timed"));
        qp::Table &t = m_dm.getlist();
        // Works on the row that addItem() has just left current.
        t.edit();
        t.setValue(QStringLiteral("datetimetosend"), stored);
        t.post();
        auto f = openEdit(QStringLiteral("T"));
        EXPECT_EQ(f->dateTimeEdit()->text(), qp::dateTimeText(when));
        ASSERT_TRUE(m_dm.getlist().findKey(QStringLiteral("T")));
        // The alias index holds each alias once, so the row has to go before the second pass can
        // add "T" again. The search before it makes sure that this is the row deleted.
        m_dm.getlist().deleteCurrent();
    }
}

TEST_F(GetEditorTest, EditPresetsFromTheRowAndWritesTheOpenedRow)
{
    addItem(QStringLiteral("Old"), QStringLiteral("Old subject"));
    qp::Table &t = m_dm.getlist();
    t.edit();
    t.setValue(QStringLiteral("datetimetosend"), QStringLiteral("Archive"));
    // Stored with b before a, so the check on attachments() shows that the form sorts what it
    // loads.
    t.setLines(QStringLiteral("attachments"), {QStringLiteral("/x/b"), QStringLiteral("/x/a")});
    t.post();
    auto f = openEdit(QStringLiteral("Old"));
    EXPECT_EQ(f->levelField()->text(), QStringLiteral("3"));
    EXPECT_EQ(f->availableField()->text(), QStringLiteral("Yes"));
    EXPECT_EQ(f->dateTimeEdit()->text(), QStringLiteral("Archive"));
    EXPECT_EQ(f->attachments(), (QStringList{QStringLiteral("/x/a"), QStringLiteral("/x/b")}));

    // These paths name no real files, and Ok would refuse the item over the first of them.
    f->attachmentList()->clear();
    f->aliasEdit()->setText(QStringLiteral("Renamed"));
    fillValid(*f, QStringLiteral("Renamed"));
    const int before = itemCount();
    ASSERT_TRUE(f->okClicked());
    // An unchanged count, with the old alias gone and the new one present, means the row was
    // renamed in place and not added a second time.
    EXPECT_EQ(itemCount(), before);
    EXPECT_FALSE(t.findKey(QStringLiteral("Old")));
    EXPECT_TRUE(t.findKey(QStringLiteral("Renamed")));
}

TEST_F(GetEditorTest, EditingToAnotherItemsAliasIsNotRefusedByTheChecks)
{
    addItem(QStringLiteral("One"), QStringLiteral("1"));
    addItem(QStringLiteral("Two"), QStringLiteral("2"));
    auto f = openEdit(QStringLiteral("One"));
    // The same clash that is refused for a new item passes the form's own checks here, which
    // leaves the table's index to stop it.
    fillValid(*f, QStringLiteral("Two"));
    // No box: the dialog closes. The alias index holds each alias once, so
    // the post fails and goes to the error handler; both rows stay.
    EXPECT_TRUE(f->okClicked());
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
    // okClicked() tells whether the dialog closed, stored() whether the row was written. Here the
    // two differ, so a caller that needs the item must ask stored().
    EXPECT_FALSE(f->stored());
    EXPECT_EQ(m_shell.errors.size(), 1);
    qp::Table &t = m_dm.getlist();
    ASSERT_TRUE(t.findKey(QStringLiteral("One")));
    EXPECT_EQ(t.asString(QStringLiteral("subject")), QStringLiteral("1"));
    ASSERT_TRUE(t.findKey(QStringLiteral("Two")));
    EXPECT_EQ(t.asString(QStringLiteral("subject")), QStringLiteral("2"));
}

struct CancelWay {
    const char *name;
    // Returns whether the form went away, so that ways with and without a return value can be
    // tested alike.
    std::function<bool(Tgeteditform &)> close;
};

class GetCancel : public GetEditorTest, public ::testing::WithParamInterface<CancelWay>
{
};

TEST_P(GetCancel, StoresNothingAndAsksNothing)
{
    auto f = openAdd();
    // Apart from the text file cleared next, the item could be saved, so an unchanged count shows
    // that cancelling skips both the checks and the writing.
    fillValid(*f);
    f->textEdit()->clear(); // would ask
    const int before = itemCount();
    EXPECT_TRUE(GetParam().close(*f));
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
    EXPECT_EQ(itemCount(), before);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), QDialog::Rejected);
}

INSTANTIATE_TEST_SUITE_P(Ways, GetCancel,
                         ::testing::Values(CancelWay{"Cancel",
                                                     [](Tgeteditform &f) { return f.cancelClicked(); }},
                                           CancelWay{"Escape",
                                                     [](Tgeteditform &f) {
                                                         // QDialog answers the Escape key with reject(), a
                                                         // public virtual function of the base class, so the
                                                         // call goes through the base. It returns nothing,
                                                         // and the form's visibility stands in for the
                                                         // result.
                                                         static_cast<QDialog &>(f).reject();
                                                         return !f.isVisible();
                                                     }}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GetEditorTest, CloseBoxStoresAValidItemAsOkDoes)
{
    auto f = openAdd();
    fillValid(*f, QStringLiteral("ByCloseBox"));
    // The close box counts as Ok, unlike Escape. close() returns true only if the form accepts the
    // close event, so the checks and the storing have to be done within it.
    EXPECT_TRUE(f->close());
    EXPECT_TRUE(m_dm.getlist().findKey(QStringLiteral("ByCloseBox")));
}

TEST_F(GetEditorTest, TemplateMenuListsTheTemplatesAndChoosingStripsAmpersands)
{
    // Both templates are added before the form opens, because openAdd() builds the menu. Fish
    // comes first in the table so that the order check further down means something.
    qp::Table &t = m_dm.templates();
    t.append();
    // A doubled ampersand is how Qt menus show a literal one; here the stored alias holds both
    // characters.
    t.setValue(QStringLiteral("alias"), QStringLiteral("Fish && Chips"));
    t.post();
    t.append();
    t.setValue(QStringLiteral("alias"), QStringLiteral("Basic"));
    t.post();
    auto f = openAdd();
    const QList<QAction *> actions = f->templateField()->menu()->actions();
    // One separator and at least the two templates added above; the menu may hold more.
    ASSERT_GE(actions.size(), 3);
    EXPECT_TRUE(actions[0]->isSeparator());
    QStringList captions;
    // Starts after the separator, so a caption's index is one less than its action's. The trigger
    // below adds that one back.
    for (int i = 1; i < actions.size(); ++i)
        captions << actions[i]->text();
    EXPECT_TRUE(captions.contains(QStringLiteral("Fish && Chips")));
    EXPECT_LT(captions.indexOf(QStringLiteral("Basic")), captions.indexOf(QStringLiteral("Fish && Chips")));
    actions[1 + captions.indexOf(QStringLiteral("Fish && Chips"))]->trigger();
    // Both ampersands are taken out and the spaces around them stay, so "Fish && Chips" becomes
    // "Fish  Chips" with two spaces.
    EXPECT_EQ(f->templateField()->text(), QStringLiteral("Fish  Chips"));
}

TEST_F(GetEditorTest, FileButtons)
{
    auto f = openAdd();
    const QString html = makeFile(QStringLiteral("p.html"));
    // The empty second name plays the part of a file dialog that was cancelled.
    m_dialogs.fileNames = {html, QString()};
    f->selectHtmlClicked();
    EXPECT_EQ(f->htmlEdit()->text(), html);
    EXPECT_EQ(f->htmlEdit()->toolTip(), html);
    f->selectHtmlClicked(); // cancelled: unchanged
    EXPECT_EQ(f->htmlEdit()->text(), html);
    f->editHtmlClicked();
    f->previewHtmlClicked();
    ASSERT_EQ(m_shell.opened.size(), 2);
    EXPECT_EQ(m_shell.opened[0].first, html);
    EXPECT_EQ(m_shell.opened[0].second, qp::EditorShell::OpenVerb::Edit);
    EXPECT_EQ(m_shell.opened[1].second, qp::EditorShell::OpenVerb::Preview);
    f->clearHtmlClicked();
    EXPECT_TRUE(f->htmlEdit()->text().isEmpty());
    // The tool tip repeats the path, so it has to be cleared with the field or it would go on
    // showing a file no longer chosen.
    EXPECT_TRUE(f->htmlEdit()->toolTip().isEmpty());
}

TEST_F(GetEditorTest, AttachmentsKeepSortedAllowTwinsAndDeleteOnlyTheHighlighted)
{
    auto f = openAdd();
    // These files need not exist: existence is checked at Ok, which this test does not press.
    m_dialogs.fileNames = {QStringLiteral("/b"), QStringLiteral("/a"), QStringLiteral("/b")};
    f->selectAttachmentClicked();
    f->selectAttachmentClicked();
    f->selectAttachmentClicked();
    EXPECT_EQ(f->attachments(), (QStringList{"/a", "/b", "/b"}));
    f->attachmentList()->clearSelection();
    // A list widget keeps its current row apart from its selection, so both are cleared to be sure
    // that nothing is highlighted.
    f->attachmentList()->setCurrentRow(-1);
    f->deleteAttachmentClicked(); // nothing highlighted
    EXPECT_EQ(f->attachments().size(), 3);
    f->attachmentList()->setCurrentRow(0);
    // Row 0 is "/a" after sorting. Both copies of "/b" must remain, so deletion goes by row and
    // not by matching text.
    f->deleteAttachmentClicked();
    EXPECT_EQ(f->attachments(), (QStringList{"/b", "/b"}));
}

TEST_F(GetEditorTest, HelpTopic)
{
    auto f = openAdd();
    f->helpClicked();
    EXPECT_EQ(m_shell.helpTopics, QStringList{QStringLiteral("Get List.html")});
}

// Typed as a user types: one key event per character.
void typeInto(QWidget *w, const QString &text)
{
    w->setFocus();
    for (const QChar c : text) {
        // The key code is 0, so the field has just the event's text to go by. sendEvent() delivers
        // at once and straight to the widget, which lets the events live on the stack.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &release);
    }
}

// A left click in the middle of the dialog's button of that object name.
void clickButton(QWidget *dialog, const QString &name)
{
    auto *button = dialog->findChild<QPushButton *>(name);
    // ASSERT leaves only this helper, and the calling test runs on. If the name is wrong, the
    // checks after the click will fail too.
    ASSERT_NE(button, nullptr) << name.toStdString();
    const QPointF centre(button->width() / 2.0, button->height() / 2.0);
    QMouseEvent press(QEvent::MouseButtonPress, centre, button->mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &press);
    // A button fires when the mouse is released inside it, so the press alone would do nothing.
    // The held buttons are given as none because that argument describes the state after the
    // event.
    QMouseEvent release(QEvent::MouseButtonRelease, centre, button->mapToGlobal(centre), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(button, &release);
}

// Saving an item whose time has come, or comes within five minutes, asks
// first, with the members the broadcast would reach counted per format; No
// keeps the dialog open on the time, Yes stores it and notes the
// confirmation the scheduler looks for. A time further ahead asks nothing.
TEST_F(GetEditorTest, SavingAnItemDueNowAsksToSendItWithTheSubscribersPerFormat)
{
    // Level 3 reaches three subscribed members: two HTML, one text.
    const struct {
        const char *email;
        int level;
        const char *mode;
        bool subscribed;
    } members[] = {{"h1@example.org", 5, "HTML", true},
                   {"h2@example.org", 3, "HTML", true},
                   {"t1@example.org", 3, "Text only", true},
                   {"low@example.org", 1, "Text only", true},
                   {"off@example.org", 9, "HTML", false}};
    // For an item of level 3 a member counts if subscribed and of level 3 or higher. h1 (5), h2
    // (3) and t1 (3) count, low (1) is below the level, and off (9) is not subscribed, which gives
    // 3 in all, 2 HTML and 1 text.
    qp::Table &u = m_dm.users();
    for (const auto &m : members) {
        u.append();
        u.setValue(QStringLiteral("email"), QString::fromLatin1(m.email));
        u.setValue(QStringLiteral("level"), m.level);
        u.setValue(QStringLiteral("mode"), QString::fromLatin1(m.mode));
        u.setValue(QStringLiteral("subscribed"), m.subscribed);
        u.post();
    }
    const QString question = QStringLiteral("Send '%1' to 3 subscribers now? (2 HTML, 1 text)");
    const struct {
        const char *alias;
        // Since 0 is taken as the mark for the preset, the case for right now uses -1, which is
        // 9:29:59. Ten minutes gives 9:40:00, outside the five minutes, and 60 seconds gives
        // 9:31:00, inside them.
        qint64 fromNowSecs; // the time picked; 0: the add preset left as it is
        QList<Dialogs::Answer> answers;
        bool asked;
        bool stored;
    } cases[] = {
        {"Preset", 0, {}, false, true},
        {"InTenMinutes", 10 * 60, {}, false, true},
        {"InAMinuteYes", 60, {Dialogs::Answer::Yes}, true, true},
        {"InAMinuteNo", 60, {Dialogs::Answer::No}, true, false},
        {"AnHourAgoYes", -3600, {Dialogs::Answer::Yes}, true, true},
        {"RightNowNo", -1, {Dialogs::Answer::No}, true, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.alias);
        const QString alias = QString::fromLatin1(c.alias);
        auto f = openAdd();
        typeInto(f->aliasEdit(), alias);
        typeInto(f->subjectEdit(), QStringLiteral("Issue"));
        f->textEdit()->setText(makeFile(QStringLiteral("issue.txt")));
        f->templateField()->setText(QStringLiteral("Plain"));
        f->levelField()->setText(QStringLiteral("3"));
        if (c.fromNowSecs != 0) {
            // The shell hands over the queued time as it is, so a time in the past can reach the
            // form and be tested.
            m_shell.pickedDates = {Now.addSecs(c.fromNowSecs)};
            clickButton(f.get(), QStringLiteral("selectdatebutton"));
        }
        // The cases share one record of shown boxes. Counting just before Ok leaves the boxes of
        // earlier cases out of the comparison.
        const int shownBefore = int(shownTexts().size());
        m_dialogs.answers = c.answers;
        clickButton(f.get(), QStringLiteral("okbutton"));
        const QStringList shown = shownTexts().mid(shownBefore);
        EXPECT_EQ(shown, c.asked ? QStringList{question.arg(alias)} : QStringList());
        // Where the item was stored, this also makes its row current for reading the time below.
        EXPECT_EQ(m_dm.getlist().findKey(alias), c.stored);
        EXPECT_EQ(f->isVisible(), !c.stored);
        if (!c.stored) {
            ASSERT_NE(f->focusWidget(), nullptr);
            EXPECT_EQ(f->focusWidget()->objectName(), QStringLiteral("datetimeedit"));
            // After a No there is no row, so no stored time to look up.
            continue;
        }
        const QString storedTime = m_dm.getlist().asString(QStringLiteral("datetimetosend"));
        // The confirmation is looked up by alias together with the time as stored, hence the text
        // read back from the table. No object is passed from case to case, so the separate aliases
        // keep one case's confirmation from answering for another. An item saved without the
        // question must have none.
        EXPECT_EQ(qp::SendNowConfirmations::confirmed(alias, storedTime), c.asked);
    }
}

} // namespace
