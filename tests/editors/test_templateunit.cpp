// The template editor: closing (alias checks, the template question in edit
// mode), the section save question, ".hdr"/".ftr" names, the default HTML
// header and footer, Insert Tag following the focus, and the caller's write.
#include "editorstest.h"

#include "editors/templateunit.h"

#include <QAction>
#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QToolButton>

using qp::Dialogs;
using qp::Ttemplateform;
using S = qp::Ttemplateform::Section;

namespace
{

// Both questions are compared letter for letter with the recorded dialog text, so the two blanks
// after the first sentence count. The first question concerns one section and its file, the second
// the whole template on closing.
const char *const SectionQuestionText = "This template section has changed.  Do you wish to save?";
const char *const TemplateQuestionText = "Warning: This template has changed.  Do you wish to save it?";

// Every test starts with one stored template, "Plain". The tests drive the form by calling its
// click methods: m_dialogs hands out prepared answers and file names and records what was shown,
// while m_shell collects errors and help topics.
class TemplateEditorTest : public qptest::EditorTest
{
protected:
    void SetUp() override
    {
        qptest::EditorTest::SetUp();
        qp::Table &t = m_dm.templates();
        // The fields are set between append() and post(), which finishes the row. The text footer
        // gets two lines so that a test can tell a list of lines from one joined string.
        t.append();
        t.setValue(QStringLiteral("alias"), QStringLiteral("Plain"));
        t.setLines(QStringLiteral("hhead"), {QStringLiteral("<H>")});
        t.setLines(QStringLiteral("hfoot"), {QStringLiteral("</H>")});
        t.setLines(QStringLiteral("thead"), {QStringLiteral("Hello")});
        t.setLines(QStringLiteral("tfoot"), {QStringLiteral("Bye"), QStringLiteral("--")});
        t.post();
    }
    // The form is shown with show(), not run as a modal dialog, so the test keeps control and can
    // call the click methods itself. The caller owns the form, which is destroyed before the
    // fixture's m_dm and m_dir.
    std::unique_ptr<Ttemplateform> openAdd()
    {
        auto f = std::make_unique<Ttemplateform>(m_dm, m_dir.path());
        f->startAdd();
        f->show();
        return f;
    }
    // findKey() must come before startEdit(): it makes the wanted row current, and startEdit()
    // takes no key of its own. The check is an EXPECT because GoogleTest's ASSERT macros cannot be
    // used in a function that returns a value.
    std::unique_ptr<Ttemplateform> openEdit(const QString &alias = QStringLiteral("Plain"))
    {
        EXPECT_TRUE(m_dm.templates().findKey(alias));
        auto f = std::make_unique<Ttemplateform>(m_dm, m_dir.path());
        f->startEdit();
        f->show();
        return f;
    }
};

// The kind is compared only when expectedTexts is not empty, so in the cases that close without a
// message its value has no effect.
struct TemplateCloseCase {
    const char *name;
    bool editMode;
    const char *alias;
    Dialogs::Kind kind;
    QStringList expectedTexts;
    bool closes;
};

class TemplateClosing : public TemplateEditorTest, public ::testing::WithParamInterface<TemplateCloseCase>
{
};

// okClicked() returns whether the form closed, and the visibility and the result code must agree
// with that. Example: "PLAIN" typed in add mode meets the stored "Plain", so OK returns false, one
// Error is shown and the form stays open.
TEST_P(TemplateClosing, AliasChecksOnOk)
{
    const TemplateCloseCase &c = GetParam();
    auto f = c.editMode ? openEdit() : openAdd();
    f->aliasEdit()->setText(QString::fromLatin1(c.alias));
    EXPECT_EQ(f->okClicked(), c.closes);
    EXPECT_EQ(shownTexts(), c.expectedTexts);
    if (!c.expectedTexts.isEmpty()) {
        EXPECT_EQ(m_dialogs.shown[0].kind, c.kind);
    }
    EXPECT_EQ(f->isVisible(), !c.closes);
    if (c.closes) {
        EXPECT_EQ(f->result(), QDialog::Accepted);
    }
}

// The duplicate check ignores case, and in edit mode the row's own alias is no duplicate of
// itself. A blank alias gives a Warning, an existing one an Error. The lambda at the end makes
// each name part of the test's name, so names must be unique and hold no blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, TemplateClosing,
    ::testing::Values(
        TemplateCloseCase{
            "AddBlank", false, "", Dialogs::Kind::Warning, {"Error: Alias cannot be blank"}, false},
        TemplateCloseCase{
            "AddExisting", false, "Plain", Dialogs::Kind::Error, {"Error: This alias already exists"}, false},
        TemplateCloseCase{"AddExistingOtherCase",
                          false,
                          "PLAIN",
                          Dialogs::Kind::Error,
                          {"Error: This alias already exists"},
                          false},
        TemplateCloseCase{"AddNew", false, "Fancy", Dialogs::Kind::Error, {}, true},
        TemplateCloseCase{
            "EditBlank", true, "", Dialogs::Kind::Warning, {"Error: Alias cannot be blank"}, false},
        TemplateCloseCase{"EditKeepsItsAlias", true, "Plain", Dialogs::Kind::Error, {}, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TemplateEditorTest, OpensOnTheTextFooterTabWithTheRowsSections)
{
    auto f = openEdit();
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Templates"));
    // Section values are used directly as tab indexes, so the order of the enum and the order of
    // the tabs have to stay in step.
    EXPECT_EQ(f->tabs()->currentIndex(), int(S::TextFooter));
    EXPECT_EQ(f->tabs()->tabText(0), QStringLiteral("HTML Header"));
    EXPECT_EQ(f->tabs()->tabText(3), QStringLiteral("Text Footer"));
    EXPECT_EQ(f->sectionLines(S::TextFooter), (QStringList{"Bye", "--"}));
    EXPECT_EQ(f->sectionText(S::HtmlHeader)->lineWrapMode(), QPlainTextEdit::NoWrap);
    // Save needs a file name to write to. A section filled from the row has none yet, so the
    // action is off until a file is opened or Save As has been used.
    EXPECT_FALSE(f->saveAction(S::HtmlHeader)->isEnabled());
    EXPECT_FALSE(f->isTemplateChanged());
}

TEST_F(TemplateEditorTest, TypingThenCancelInEditModeAsksNothing)
{
    auto f = openEdit();
    // Typing marks the section as changed but not the template, and the question on Cancel depends
    // on the template's mark. That is why no dialog appears here although the text differs from
    // the row.
    f->sectionText(S::TextHeader)->appendPlainText(QStringLiteral("more"));
    EXPECT_TRUE(f->cancelClicked());
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
    EXPECT_EQ(f->result(), QDialog::Rejected);
}

// The result is what the caller acts on: Yes turns Cancel into Accepted, so the caller goes on to
// store; No leaves it Rejected.
struct TemplateQuestionCase {
    const char *name;
    Dialogs::Answer answer;
    QDialog::DialogCode result;
};

class TemplateQuestion : public TemplateEditorTest, public ::testing::WithParamInterface<TemplateQuestionCase>
{
};

// Loading a file sets the template's mark but leaves the section unmarked, since its text now
// equals the file. Cancel then asks once about the whole template.
TEST_P(TemplateQuestion, LoadingAFileThenCancelAsks)
{
    const QString file = makeFile(QStringLiteral("foot.ftr"), "loaded\n");
    auto f = openEdit();
    // File names are handed to the file dialogs from this list, so it has to be filled before the
    // click that opens one.
    m_dialogs.fileNames = {file};
    f->openClicked(S::TextFooter);
    EXPECT_TRUE(f->isTemplateChanged());
    EXPECT_EQ(f->statusLine(S::TextFooter)->text(), file);
    EXPECT_TRUE(f->saveAction(S::TextFooter)->isEnabled());
    EXPECT_FALSE(f->isSectionChanged(S::TextFooter));
    m_dialogs.answers = {GetParam().answer};
    // True means only that the form closed, which it does for both answers. Whether the edits are
    // kept can be read from result().
    EXPECT_TRUE(f->cancelClicked());
    EXPECT_EQ(shownTexts(), QStringList{QString::fromLatin1(TemplateQuestionText)});
    EXPECT_EQ(f->result(), GetParam().result);
    // The form does not write when it closes; the test plays the caller and calls store(). The
    // file's "loaded" plus newline arrives as one line with no empty line after it, and the
    // untouched text header must survive the write.
    if (f->result() == QDialog::Accepted) {
        ASSERT_TRUE(f->store());
        ASSERT_TRUE(m_dm.templates().findKey(QStringLiteral("Plain")));
        EXPECT_EQ(m_dm.templates().lines(QStringLiteral("tfoot")), QStringList{QStringLiteral("loaded")});
        EXPECT_EQ(m_dm.templates().lines(QStringLiteral("thead")), QStringList{QStringLiteral("Hello")});
    }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TemplateQuestion,
    ::testing::Values(TemplateQuestionCase{"YesStores", Dialogs::Answer::Yes, QDialog::Accepted},
                      TemplateQuestionCase{"NoCancels", Dialogs::Answer::No, QDialog::Rejected}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TemplateEditorTest, TemplateQuestionIsForEditModeOnly)
{
    auto f = openAdd();
    f->defaultClicked(S::HtmlFooter);
    // This makes sure the template really is marked. Without it the test could pass merely because
    // there was nothing to ask about.
    EXPECT_TRUE(f->isTemplateChanged());
    EXPECT_TRUE(f->closeBoxClicked());
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
    EXPECT_EQ(f->result(), QDialog::Rejected);
}

// File names are given here without a directory; the test adds it. An empty name means that the
// save dialog was cancelled.
struct SectionQuestionCase {
    const char *name;
    Dialogs::Answer answer;
    QStringList fileNames; // save dialog answer (when asked)
    bool goesOn;           // the New went through
};

class SectionQuestion : public TemplateEditorTest, public ::testing::WithParamInterface<SectionQuestionCase>
{
};

// New on a changed section asks first. Cancel stops it, No empties the section without saving, and
// Yes saves first and empties the section only if the save went through.
TEST_P(SectionQuestion, NewOnAChangedSection)
{
    const SectionQuestionCase &c = GetParam();
    auto f = openEdit();
    f->sectionText(S::TextFooter)->setPlainText(QStringLiteral("typed"));
    m_dialogs.answers = {c.answer};
    m_dialogs.fileNames = c.fileNames;
    // The loop changes the list in place through the reference. Empty names must stay empty: with
    // the directory added they would no longer mean a cancelled dialog.
    for (QString &n : m_dialogs.fileNames)
        if (!n.isEmpty())
            n = m_dir.file(n);
    f->newClicked(S::TextFooter);
    // Only the first dialog is looked at, because a successful save adds a "Saved." message after
    // the question.
    ASSERT_GE(m_dialogs.shown.size(), 1);
    EXPECT_EQ(m_dialogs.shown[0].text, QString::fromLatin1(SectionQuestionText));
    EXPECT_EQ(m_dialogs.shown[0].buttons, Dialogs::Buttons::YesNoCancel);
    EXPECT_EQ(f->sectionText(S::TextFooter)->toPlainText().isEmpty(), c.goesOn);
    // Yes marks the template even when the save dialog is then cancelled: goesOn is false there,
    // yet true is expected. With Cancel both parts are false, so the typed text alone has not
    // marked it.
    EXPECT_EQ(f->isTemplateChanged(), c.goesOn || c.answer == Dialogs::Answer::Yes);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, SectionQuestion,
    ::testing::Values(SectionQuestionCase{"CancelKeepsTheText", Dialogs::Answer::Cancel, {}, false},
                      SectionQuestionCase{"NoGoesOnWithoutSaving", Dialogs::Answer::No, {}, true},
                      SectionQuestionCase{"YesSavesAsChosen", Dialogs::Answer::Yes, {"noext"}, true},
                      SectionQuestionCase{"YesSaveDialogCancelledStops", Dialogs::Answer::Yes, {""}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TemplateEditorTest, SavingThroughTheQuestionAddsNoExtensionAndKeepsTheStatus)
{
    // Saving by way of the question uses the chosen name as it is: "noext" stays "noext", where
    // Save As on the same section would add ".ftr". The single typed line is written with a
    // newline at its end.
    auto f = openEdit();
    f->sectionText(S::TextFooter)->setPlainText(QStringLiteral("typed"));
    m_dialogs.answers = {Dialogs::Answer::Yes};
    m_dialogs.fileNames = {m_dir.file(QStringLiteral("noext"))};
    f->newClicked(S::TextFooter);
    EXPECT_EQ(m_dir.readFile(QStringLiteral("noext")), QByteArray("typed\n"));
    // The whole list is compared, so the order counts too: first the question, then the report of
    // the save.
    EXPECT_EQ(shownTexts(), (QStringList{QString::fromLatin1(SectionQuestionText),
                                         QStringLiteral("File ") + m_dir.file(QStringLiteral("noext")) +
                                             QStringLiteral(" Saved.")}));
    EXPECT_TRUE(f->statusLine(S::TextFooter)->text().isEmpty());
}

TEST_F(TemplateEditorTest, QuestionSavesToTheNamedFileWithoutADialog)
{
    // The section gets its file name from Open, so answering Yes later writes straight back to
    // t.hdr.
    const QString file = makeFile(QStringLiteral("t.hdr"), "old\n");
    auto f = openEdit();
    m_dialogs.fileNames = {file};
    f->openClicked(S::TextHeader);
    f->sectionText(S::TextHeader)->setPlainText(QStringLiteral("new"));
    m_dialogs.answers = {Dialogs::Answer::Yes};
    // This name is a trap for an unwanted save dialog. It must still be in the list after New,
    // which the size of 1 below shows.
    m_dialogs.fileNames = {m_dir.file(QStringLiteral("unused"))};
    f->newClicked(S::TextHeader);
    EXPECT_EQ(m_dir.readFile(QStringLiteral("t.hdr")), QByteArray("new\n"));
    EXPECT_EQ(m_dialogs.fileNames.size(), 1);
    // New also makes the section forget its file: the status line is cleared and Save is off, so a
    // later save cannot overwrite t.hdr by accident.
    EXPECT_TRUE(f->statusLine(S::TextHeader)->text().isEmpty());
    EXPECT_FALSE(f->saveAction(S::TextHeader)->isEnabled());
}

// Here chosen is the name given to the save dialog and written is the file expected on disk. They
// differ only when the chosen name has no extension.
struct SaveAsCase {
    const char *name;
    S section;
    const char *chosen;
    const char *written;
};

class SectionSaveAs : public TemplateEditorTest, public ::testing::WithParamInterface<SaveAsCase>
{
};

// The two lines "a" and "b" are written with a newline after each, the last one included. From
// then on the section belongs to the written file: with "foot" chosen for the HTML footer, the
// status line shows the path ending in foot.ftr.
TEST_P(SectionSaveAs, AddsTheSectionsExtensionOnlyWhenThereIsNone)
{
    const SaveAsCase &c = GetParam();
    auto f = openEdit();
    f->setSectionLines(c.section, {QStringLiteral("a"), QStringLiteral("b")});
    m_dialogs.fileNames = {m_dir.file(QString::fromLatin1(c.chosen))};
    f->saveAsClicked(c.section);
    const QString written = m_dir.file(QString::fromLatin1(c.written));
    EXPECT_EQ(m_dir.readFile(QString::fromLatin1(c.written)), QByteArray("a\nb\n"));
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("File ") + written + QStringLiteral(" Saved.")});
    EXPECT_EQ(m_dialogs.shown[0].kind, Dialogs::Kind::Information);
    EXPECT_EQ(f->statusLine(c.section)->text(), written);
    EXPECT_TRUE(f->saveAction(c.section)->isEnabled());
    // Once saved, the section equals its file, so New would have no reason to ask.
    EXPECT_FALSE(f->isSectionChanged(c.section));
}

// Headers get ".hdr" and footers ".ftr", in HTML and text sections alike. An extension already
// there is kept, even a foreign one such as ".txt".
INSTANTIATE_TEST_SUITE_P(
    Cases, SectionSaveAs,
    ::testing::Values(SaveAsCase{"HtmlFooterNoExtension", S::HtmlFooter, "foot", "foot.ftr"},
                      SaveAsCase{"HtmlFooterWithExtension", S::HtmlFooter, "foot.txt", "foot.txt"},
                      SaveAsCase{"TextHeaderNoExtension", S::TextHeader, "head", "head.hdr"},
                      SaveAsCase{"HtmlHeaderNoExtension", S::HtmlHeader, "h", "h.hdr"},
                      SaveAsCase{"TextFooterNoExtension", S::TextFooter, "f", "f.ftr"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TemplateEditorTest, SaveWritesToTheNamedFileAndReports)
{
    const QString file = makeFile(QStringLiteral("x.ftr"), "x\n");
    auto f = openEdit();
    m_dialogs.fileNames = {file};
    f->openClicked(S::HtmlFooter);
    // appendPlainText() starts a new paragraph, so "y" becomes a line of its own and the file ends
    // up with two lines.
    f->sectionText(S::HtmlFooter)->appendPlainText(QStringLiteral("y"));
    EXPECT_TRUE(f->isSectionChanged(S::HtmlFooter));
    // Save takes the name from the earlier Open and asks for none; the report is the only message
    // shown. Saving also clears the section's mark.
    f->saveClicked(S::HtmlFooter);
    EXPECT_EQ(m_dir.readFile(QStringLiteral("x.ftr")), QByteArray("x\ny\n"));
    EXPECT_EQ(shownTexts(), QStringList{QStringLiteral("File ") + file + QStringLiteral(" Saved.")});
    EXPECT_FALSE(f->isSectionChanged(S::HtmlFooter));
}

TEST_F(TemplateEditorTest, DefaultOnAnUnchangedHeaderThenNewAsks)
{
    const QString file = makeFile(QStringLiteral("h.hdr"), "h\n");
    auto f = openEdit();
    m_dialogs.fileNames = {file};
    f->openClicked(S::HtmlHeader);
    // The section still equals its file, so Default replaces the text without asking. The default
    // text then counts as an unsaved change and has no file name, which is why New asks
    // afterwards.
    f->defaultClicked(S::HtmlHeader);
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
    // The list has seven lines. The neighbouring string literals of the notice are joined by the
    // compiler into a single line, so a comma added between them would break the comparison.
    // Indents count as well.
    const QStringList expected = {
        "<HTML>",
        "      <HEAD>",
        "      <TITLE><%%SUBJECT%%></TITLE>",
        "      <META http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">",
        "    <!--Notice: If this text is displayed, your email client cannot display properly the format "
        "we've sent "
        "you. You may want to consider upgrading to a more recent version of your email client. If you would "
        "like to "
        "receive only plain text messages, please reply to this message and put \"Change to text\" in the "
        "subject.-->",
        "</HEAD>",
        "    <BODY>",
    };
    EXPECT_EQ(f->sectionLines(S::HtmlHeader), expected);
    EXPECT_TRUE(f->statusLine(S::HtmlHeader)->text().isEmpty());
    EXPECT_TRUE(f->isSectionChanged(S::HtmlHeader));
    EXPECT_TRUE(f->isTemplateChanged());
    // Cancel must leave the default text exactly as it was.
    m_dialogs.answers = {Dialogs::Answer::Cancel};
    f->newClicked(S::HtmlHeader);
    EXPECT_EQ(shownTexts(), QStringList{QString::fromLatin1(SectionQuestionText)});
    EXPECT_EQ(f->sectionLines(S::HtmlHeader), expected);
}

// Default replaces the typed text after either answer, but marks the template only after Yes. On
// an unchanged section, where nothing is asked, Default does mark it.
TEST_F(TemplateEditorTest, DefaultOnATypedInSectionMarksTheTemplateOnlyAfterYes)
{
    const struct {
        const char *name;
        Dialogs::Answer answer;
        bool templateChanged;
    } cases[] = {{"No", Dialogs::Answer::No, false}, {"Yes", Dialogs::Answer::Yes, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        auto f = openEdit();
        f->sectionText(S::HtmlFooter)->appendPlainText(QStringLiteral("typed"));
        // Typing alone must not have set the mark, or the final check would say nothing about the
        // answer.
        ASSERT_FALSE(f->isTemplateChanged());
        // The form is new in each pass but m_dialogs is shared, so the messages of the pass before
        // have to be cleared and the answers set afresh.
        m_dialogs.shown.clear();
        m_dialogs.answers = {c.answer};
        m_dialogs.fileNames = {m_dir.file(QStringLiteral("saved.ftr"))};
        f->defaultClicked(S::HtmlFooter);
        // value(0) gives an empty entry when nothing was shown, so a missing question fails the
        // comparison instead of reading past the end of the list.
        EXPECT_EQ(m_dialogs.shown.value(0).text, QString::fromLatin1(SectionQuestionText));
        EXPECT_EQ(f->sectionLines(S::HtmlFooter), (QStringList{"  </BODY>", "</HTML>"}));
        EXPECT_EQ(f->isTemplateChanged(), c.templateChanged);
    }
}

TEST_F(TemplateEditorTest, DefaultFooterIsTwoLines)
{
    auto f = openAdd();
    f->defaultClicked(S::HtmlFooter);
    EXPECT_EQ(f->sectionLines(S::HtmlFooter), (QStringList{"  </BODY>", "</HTML>"}));
}

TEST_F(TemplateEditorTest, OpenCancelledChangesNothing)
{
    auto f = openEdit();
    // A null name is how a cancelled open dialog is played. The row's text must stay, and the
    // template must not be marked.
    m_dialogs.fileNames = {QString()};
    f->openClicked(S::TextHeader);
    EXPECT_EQ(f->sectionLines(S::TextHeader), QStringList{QStringLiteral("Hello")});
    EXPECT_FALSE(f->isTemplateChanged());
}

TEST_F(TemplateEditorTest, UnwritableFileGoesToTheErrorHandler)
{
    auto f = openEdit();
    f->sectionText(S::TextFooter)->setPlainText(QStringLiteral("typed"));
    // The directories in this path do not exist, so the file cannot be created.
    m_dialogs.fileNames = {m_dir.file(QStringLiteral("no/such/dir/file"))};
    f->saveAsClicked(S::TextFooter);
    // The failure goes to the shell's error list and not to a message dialog. The section stays
    // changed and takes no file name, so the user can try again elsewhere without losing the text.
    EXPECT_EQ(m_shell.errors.size(), 1);
    EXPECT_TRUE(m_dialogs.shown.isEmpty());
    EXPECT_TRUE(f->isSectionChanged(S::TextFooter));
    EXPECT_TRUE(f->statusLine(S::TextFooter)->text().isEmpty());
}

TEST_F(TemplateEditorTest, InsertTagFollowsTheSectionsFocusAndInsertsAtTheCaret)
{
    auto f = openEdit();
    QToolButton *button = f->insertTagButton(S::TextHeader);
    EXPECT_FALSE(button->isEnabled());
    // The focus events are sent straight to the text widget, so the test does not depend on the
    // window system really making the window active.
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QApplication::sendEvent(f->sectionText(S::TextHeader), &in);
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(f->insertTagButton(S::TextFooter)->isEnabled());
    QFocusEvent popup(QEvent::FocusOut, Qt::PopupFocusReason); // the tag menu opening
    QApplication::sendEvent(f->sectionText(S::TextHeader), &popup);
    // Opening the menu takes the focus from the text with the popup reason. If that switched the
    // button off, the menu could not be used.
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->menu()->actions().size(), 9);

    // textCursor() returns a copy, so the moved cursor has to be set back. Position 2 lies between
    // "He" and "llo".
    QTextCursor cur = f->sectionText(S::TextHeader)->textCursor();
    cur.setPosition(2);
    f->sectionText(S::TextHeader)->setTextCursor(cur);
    // A menu entry holds the tag and its description, but only the tag is inserted. Like typing,
    // this marks the section and not the template.
    f->insertTag(S::TextHeader,
                 QStringLiteral("<%%BLOGNAME%%> The name of the blog from the configuration."));
    EXPECT_EQ(f->sectionLines(S::TextHeader), QStringList{QStringLiteral("He<%%BLOGNAME%%>llo")});
    EXPECT_TRUE(f->isSectionChanged(S::TextHeader));
    EXPECT_FALSE(f->isTemplateChanged());

    // Leaving by the Tab key is a real loss of focus, so now the button goes off.
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(f->sectionText(S::TextHeader), &out);
    EXPECT_FALSE(button->isEnabled());
}

TEST_F(TemplateEditorTest, WordwrapPerSection)
{
    auto f = openEdit();
    // One click turns wrapping on for this section only. Wrapped lines never need sideways
    // scrolling, so its horizontal scroll bar goes away; the text footer must keep its own mode.
    f->wordwrapClicked(S::TextHeader);
    EXPECT_TRUE(f->wordwrapAction(S::TextHeader)->isChecked());
    EXPECT_EQ(f->sectionText(S::TextHeader)->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(f->sectionText(S::TextHeader)->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(f->sectionText(S::TextFooter)->lineWrapMode(), QPlainTextEdit::NoWrap);
}

TEST_F(TemplateEditorTest, AddStoresANewRow)
{
    auto f = openAdd();
    f->aliasEdit()->setText(QStringLiteral("Fancy"));
    f->defaultClicked(S::HtmlHeader);
    f->setSectionLines(S::TextFooter, {QStringLiteral("-- "), QStringLiteral("sig")});
    ASSERT_TRUE(f->okClicked());
    // The count is taken after OK and before store(), so the added row is shown to come from
    // store().
    const int before = m_dm.templates().recordCount();
    ASSERT_TRUE(f->store());
    EXPECT_EQ(m_dm.templates().recordCount(), before + 1);
    ASSERT_TRUE(m_dm.templates().findKey(QStringLiteral("Fancy")));
    EXPECT_EQ(m_dm.templates().lines(QStringLiteral("hhead")), Ttemplateform::defaultHtmlHeader());
    // The blank at the end of "-- " must survive storing. The text header was never filled and is
    // stored as an empty list.
    EXPECT_EQ(m_dm.templates().lines(QStringLiteral("tfoot")), (QStringList{"-- ", "sig"}));
    EXPECT_TRUE(m_dm.templates().lines(QStringLiteral("thead")).isEmpty());
}

TEST_F(TemplateEditorTest, HelpTopic)
{
    auto f = openAdd();
    f->helpClicked();
    EXPECT_EQ(m_shell.helpTopics, QStringList{QStringLiteral("Templates.html")});
}

} // namespace
