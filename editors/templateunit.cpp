// The template editor; see templateunit.h.
#include "editors/templateunit.h"

#include "editors/editorsupport.h"
#include "store/dmunit.h"
#include "store/tabledefs.h"
#include "widgetbase/dialogs.h"
#include "widgetbase/helptopics.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qp
{

namespace
{

// Runs a modal editor in which an alias and four text sections are typed, loaded from files or
// saved to files, then writes them as one row. addRecord and editRecord preset the fields, run the
// dialog and call store only when it was accepted. New, Open and Default go through checksave
// before they replace text whose section is marked changed. That `changed` flag belongs to one
// section, while m_templateChanged decides whether leaving an edit without OK asks first. Setting
// a section's text raises its `changed`, so the flags are settled after the text.
const char *const SectionSaveQuestion = "This template section has changed.  Do you wish to save?";
const char *const TemplateChanged = "Warning: This template has changed.  Do you wish to save it?";
const char *const AliasBlank = "Error: Alias cannot be blank";
const char *const AliasExists = "Error: This alias already exists";
const char *const HeaderFilter = "Header Files (*.hdr)";
const char *const FooterFilter = "Footer Files (*.ftr)";
const char *const AllFilter = "All Files (*)";

// Both arrays are indexed by the Section enum, so their order has to match it: index 2 is
// TextHeader, "Text Header" and "thead".
const char *const SectionCaptions[] = {"HTML Header", "HTML Footer", "Text Header", "Text Footer"};
// These serve twice: as the column names that startEdit reads and store writes, and as the prefix
// of each section's object names, such as "hheadsaveaction". Changing one changes both.
const char *const SectionNames[] = {"hhead", "hfoot", "thead", "tfoot"};

QString savedText(const QString &fileName)
{
    return QStringLiteral("File ") + fileName + QStringLiteral(" Saved.");
}

// The menu stays owned by the parent it was created with, because setMenu does not take ownership.
// NoFocus keeps a click on the button from moving the focus out of the section's text, which would
// turn Insert Tag off.
QToolButton *menuButton(const QString &caption, const QString &name, QMenu *menu, QToolBar *bar)
{
    auto *b = new QToolButton(bar);
    b->setText(caption);
    b->setObjectName(name);
    b->setMenu(menu);
    b->setPopupMode(QToolButton::InstantPopup);
    b->setFocusPolicy(Qt::NoFocus);
    bar->addWidget(b);
    return b;
}

} // namespace

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid. It leaves the BODY and HTML elements open; defaultHtmlFooter closes them, so the
// two have to be changed as a pair.
const QStringList &Ttemplateform::defaultHtmlHeader()
{
    static const QStringList lines = {
        QStringLiteral("<HTML>"),
        QStringLiteral("      <HEAD>"),
        QStringLiteral("      <TITLE><%%SUBJECT%%></TITLE>"),
        QStringLiteral("      <META http-equiv=\"Content-Type\" content=\"text/html; charset=ISO-8859-1\">"),
        QStringLiteral(
            "    <!--Notice: If this text is displayed, your email client cannot display properly the "
            "format we've sent you. You may want to consider upgrading to a more recent version of your "
            "email client. If you would like to receive only plain text messages, please reply to this "
            "message and put \"Change to text\" in the subject.-->"),
        QStringLiteral("</HEAD>"),
        QStringLiteral("    <BODY>"),
    };
    return lines;
}

const QStringList &Ttemplateform::defaultHtmlFooter()
{
    static const QStringList lines = {QStringLiteral("  </BODY>"), QStringLiteral("</HTML>")};
    return lines;
}

Ttemplateform::Ttemplateform(Tdm &dm, const QString &programDir, QWidget *parent)
    : EditorDialog(helptopic::Templates, parent), m_dm(dm), m_programDir(programDir),
      m_alias(new QLineEdit(this)), m_tabs(new QTabWidget(this))
{
    setObjectName(QStringLiteral("templateform"));
    setWindowTitle(QStringLiteral("Templates"));
    setWindowFlags(Qt::Tool);
    m_alias->setObjectName(QStringLiteral("aliasedit"));
    m_tabs->setObjectName(QStringLiteral("sectiontabs"));

    auto *heading = new QLabel(QStringLiteral("Template Editor  "), this);
    heading->setObjectName(QStringLiteral("heading"));
    QFont hf = heading->font();
    hf.setBold(true);
    hf.setPointSizeF(hf.pointSizeF() * 1.4);
    heading->setFont(hf);

    // One pass builds one tab, in enum order, so a Section value is also its tab index. resetState
    // relies on this when it selects a tab by TextFooter.
    for (int i = 0; i < SectionCount; ++i) {
        const auto s = Section(i);
        const QString caption = QString::fromLatin1(SectionCaptions[i]);
        const QString name = QString::fromLatin1(SectionNames[i]);
        // The reference points into the fixed array member, so it stays good for the whole pass.
        // The lambdas below capture `s` by value instead and look the section up again when they
        // run.
        SectionUi &ui = m_sections[i];
        auto *page = new QWidget(m_tabs);
        page->setObjectName(name + QLatin1String("page"));
        auto *pageHeading = new QLabel(caption, page);
        auto *bar = new QToolBar(page);
        bar->setObjectName(name + QLatin1String("toolbar"));

        auto *fileMenu = new QMenu(page);
        QAction *newAction = fileMenu->addAction(QStringLiteral("New"));
        newAction->setObjectName(name + QLatin1String("newaction"));
        fileMenu->addSeparator();
        QAction *openAction = fileMenu->addAction(QStringLiteral("Open"));
        openAction->setObjectName(name + QLatin1String("openaction"));
        fileMenu->addSeparator();
        ui.saveAction = fileMenu->addAction(QStringLiteral("&Save"));
        ui.saveAction->setObjectName(name + QLatin1String("saveaction"));
        QAction *saveAsAction = fileMenu->addAction(QStringLiteral("Save &As"));
        saveAsAction->setObjectName(name + QLatin1String("saveasaction"));
        menuButton(QStringLiteral("File"), name + QLatin1String("filebutton"), fileMenu, bar);

        auto *optionsMenu = new QMenu(page);
        ui.wordwrapAction = optionsMenu->addAction(QStringLiteral("Wordwrap"));
        ui.wordwrapAction->setObjectName(name + QLatin1String("wordwrapaction"));
        ui.wordwrapAction->setCheckable(true);
        menuButton(QStringLiteral("Options"), name + QLatin1String("optionsbutton"), optionsMenu, bar);

        auto *tagMenu = new QMenu(page);
        // The tag caption is captured by value because the loop variable is gone by the time the
        // menu entry is chosen.
        for (const QString &tagCaption : templateTagCaptions()) {
            QAction *a = tagMenu->addAction(tagCaption);
            connect(a, &QAction::triggered, this, [this, s, tagCaption] { insertTag(s, tagCaption); });
        }
        ui.insertTagButton =
            menuButton(QStringLiteral("Insert Tag"), name + QLatin1String("inserttagbutton"), tagMenu, bar);
        // Starts disabled, since no section text has the focus yet; eventFilter enables it on the
        // first FocusIn.
        ui.insertTagButton->setEnabled(false);

        if (s == HtmlHeader || s == HtmlFooter) {
            auto *def = new QToolButton(bar);
            def->setText(QStringLiteral("Default"));
            def->setObjectName(name + QLatin1String("defaultbutton"));
            def->setFocusPolicy(Qt::NoFocus);
            bar->addWidget(def);
            connect(def, &QToolButton::clicked, this, [this, s] { defaultClicked(s); });
        }

        ui.status = new QLabel(page);
        ui.status->setObjectName(name + QLatin1String("statusline"));
        ui.text = new QPlainTextEdit(page);
        ui.text->setObjectName(name + QLatin1String("text"));
        // Matches the Wordwrap action, which starts unchecked. The toggled signal reports changes
        // only, so the starting state has to be set by hand.
        setWordWrap(ui.text, false);
        // Routes the focus events of this text through eventFilter, which finds the section by
        // comparing the widget pointer.
        ui.text->installEventFilter(this);

        connect(newAction, &QAction::triggered, this, [this, s] { newClicked(s); });
        connect(openAction, &QAction::triggered, this, [this, s] { openClicked(s); });
        connect(ui.saveAction, &QAction::triggered, this, [this, s] { saveClicked(s); });
        connect(saveAsAction, &QAction::triggered, this, [this, s] { saveAsClicked(s); });
        connect(ui.wordwrapAction, &QAction::toggled, this,
                [this, s](bool on) { setWordWrap(m_sections[s].text, on); });
        // Fires for changes made by code as well as for typing, and marks only the section.
        // m_templateChanged is set elsewhere: by New, Open and Default, and by a Yes in checksave.
        connect(ui.text, &QPlainTextEdit::textChanged, this, [this, s] { m_sections[s].changed = true; });

        auto *v = new QVBoxLayout(page);
        v->addWidget(pageHeading);
        v->addWidget(bar);
        v->addWidget(ui.status);
        v->addWidget(ui.text);
        m_tabs->addTab(page, caption);
    }

    QHBoxLayout *buttons = buttonRow(EnterKey::Manual);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Alias"), m_alias);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(form);
    layout->addWidget(m_tabs);
    layout->addLayout(buttons);
    resize(640, 480);

    // Has to come after the loop, because it uses the text, status line and Save action of every
    // section.
    startAdd();
}

QStringList Ttemplateform::sectionLines(Section s) const
{
    return textLines(m_sections[s].text);
}

// Replacing the text raises the section's `changed` through textChanged. A caller that wants the
// section to count as unchanged must clear the flag afterwards, as openClicked does.
void Ttemplateform::setSectionLines(Section s, const QStringList &lines)
{
    setTextLines(m_sections[s].text, lines);
}

void Ttemplateform::startAdd()
{
    m_editMode = false;
    m_rowId = 0;
    m_alias->clear();
    for (int i = 0; i < SectionCount; ++i) {
        m_sections[i].text->clear();
        m_sections[i].status->clear();
    }
    // Comes last: clearing the texts above may have marked sections changed, and the Save actions
    // are set from the status lines just emptied.
    resetState();
}

// Needs a current row in `templates`; editRecord checks for one before it calls this.
void Ttemplateform::startEdit()
{
    Table &t = m_dm.templates();
    m_editMode = true;
    // Remembered so that store can name the row it was opened on, without depending on which row
    // is current by then.
    m_rowId = t.rowId();
    m_alias->setText(t.asString(field::Alias));
    for (int i = 0; i < SectionCount; ++i) {
        setSectionLines(Section(i), t.lines(QString::fromLatin1(SectionNames[i])));
        m_sections[i].status->clear();
    }
    resetState();
}

// Makes the present contents the starting point. Save is enabled only where the status line names
// a file, so after startAdd or startEdit, which empty those lines, it is off in all four sections.
void Ttemplateform::resetState()
{
    m_templateChanged = false;
    for (int i = 0; i < SectionCount; ++i) {
        m_sections[i].changed = false;
        m_sections[i].saveAction->setEnabled(!m_sections[i].status->text().isEmpty());
    }
    m_tabs->setCurrentIndex(TextFooter);
}

void Ttemplateform::showEvent(QShowEvent *event)
{
    // Whatever was filled in between the preset and the showing counts as the starting state.
    // Texts and status lines are kept; only the flags, the Save actions and the selected tab are
    // set again.
    resetState();
    QDialog::showEvent(event);
}

// Reads the widgets, so it must run while the form object still exists; addRecord and editRecord
// call it after exec returns and before the local form is destroyed.
bool Ttemplateform::store()
{
    Table &t = m_dm.templates();
    try {
        editOrAppend(t, m_editMode, m_rowId, QStringLiteral("template"));
        t.setValue(field::Alias, m_alias->text());
        for (int i = 0; i < SectionCount; ++i)
            t.setLines(QString::fromLatin1(SectionNames[i]), sectionLines(Section(i)));
        t.post();
    } catch (const StoreError &e) {
        // The failure may come before the table has entered its editing state or after it, so the
        // cancel is made only when there is a pending edit to drop.
        if (t.isEditing())
            t.cancel();
        // The dialog has already closed when this runs, so the report is attached to its parent
        // window.
        EditorShell::instance().reportError(parentWidget(), e.message());
        return false;
    }
    return true;
}

bool Ttemplateform::addRecord(Tdm &dm, QWidget *parent)
{
    Ttemplateform form(dm, programDirOf(dm.fileName()), parent);
    form.startAdd();
    // The && makes the write depend on acceptance: a rejected dialog never reaches store, and a
    // failed store also gives false.
    return form.exec() == QDialog::Accepted && form.store();
}

bool Ttemplateform::editRecord(Tdm &dm, QWidget *parent)
{
    if (!dm.templates().hasCurrent())
        return false;
    Ttemplateform form(dm, programDirOf(dm.fileName()), parent);
    form.startEdit();
    return form.exec() == QDialog::Accepted && form.store();
}

bool Ttemplateform::okClicked()
{
    return closeAs(true);
}

bool Ttemplateform::cancelClicked()
{
    return closeAs(false);
}

bool Ttemplateform::closeBoxClicked()
{
    return closeAs(false);
}

// Shared end of OK, Cancel and the close box. It returns false while the dialog stays open, and
// otherwise sets the result that exec hands to addRecord or editRecord.
bool Ttemplateform::closeAs(bool ok)
{
    Dialogs &dialogs = Dialogs::instance();
    // A Yes turns the cancel into an OK, which then has to pass the same alias checks. After New
    // in one section and an emptied alias, Cancel and Yes lead to the blank alias warning and the
    // dialog stays open. A No goes on as a plain cancel. Add mode does not ask.
    if (!ok && m_editMode && m_templateChanged)
        ok = dialogs.askYesNo(this, Dialogs::Kind::Warning, QString::fromLatin1(TemplateChanged));
    if (ok) {
        if (m_alias->text().isEmpty()) {
            dialogs.warning(this, QString::fromLatin1(AliasBlank));
            m_alias->setFocus();
            return false;
        }
        // Only a new row is looked up here, because in edit mode an unchanged alias would find the
        // opened row itself.
        if (!m_editMode) {
            bool exists = false;
            try {
                exists = m_dm.templates().findKey(m_alias->text());
            } catch (const StoreError &e) {
                EditorShell::instance().reportError(this, e.message());
                return false;
            }
            if (exists) {
                dialogs.error(this, QString::fromLatin1(AliasExists));
                m_alias->setFocus();
                return false;
            }
        }
    }
    done(ok ? QDialog::Accepted : QDialog::Rejected);
    return true;
}

// Builds the ";;" separated list that Qt file dialogs take. For TextFooter it gives "Footer Files
// (*.ftr);;Header Files (*.hdr);;All Files (*)"; for HtmlHeader the first two change places.
QString Ttemplateform::filter(Section s) const
{
    // The section's own kind comes first, so it is the one preselected.
    const QString header = QString::fromLatin1(HeaderFilter);
    const QString footer = QString::fromLatin1(FooterFilter);
    const QString all = QString::fromLatin1(AllFilter);
    return isHeader(s) ? header + QLatin1String(";;") + footer + QLatin1String(";;") + all
                       : footer + QLatin1String(";;") + header + QLatin1String(";;") + all;
}

// The status line is more than display: its text is the file that Save and checksave write to. An
// empty name means the section has no file, so Save is switched off with it.
void Ttemplateform::setStatus(Section s, const QString &fileName)
{
    m_sections[s].status->setText(fileName);
    m_sections[s].saveAction->setEnabled(!fileName.isEmpty());
}

// Reports a failure itself and leaves the flags alone, so callers only test the result and clear
// `changed` after a true.
bool Ttemplateform::writeSection(Section s, const QString &fileName)
{
    try {
        writeTextFile(fileName, sectionLines(s));
    } catch (const EditorFileError &e) {
        EditorShell::instance().reportError(this, e.message());
        return false;
    }
    return true;
}

// True lets the caller replace the text: after No, or after Yes with the file written. Cancel, a
// dismissed file dialog or a failed write gives false. It leaves `changed` and the status line to
// the caller, which sets both once the new text is in.
bool Ttemplateform::checksave(Section s)
{
    Dialogs &dialogs = Dialogs::instance();
    const Dialogs::Answer answer =
        dialogs.message(this, Dialogs::Kind::Warning, QString::fromLatin1(SectionSaveQuestion),
                        Dialogs::Buttons::YesNoCancel);
    if (answer == Dialogs::Answer::Cancel)
        return false;
    if (answer != Dialogs::Answer::Yes)
        return true;
    m_templateChanged = true;
    QString name = m_sections[s].status->text();
    // A section without a file has to be given a name first; one that has a file is written back
    // to it without asking.
    if (name.isEmpty()) {
        name = dialogs.saveFileName(this, QString(), m_programDir, filter(s));
        if (name.isEmpty())
            return false;
    }
    if (!writeSection(s, name))
        return false;
    dialogs.information(this, savedText(name));
    return true;
}

void Ttemplateform::newClicked(Section s)
{
    if (m_sections[s].changed && !checksave(s))
        return;
    // Clearing comes before the flag is reset, because the clear itself can raise `changed`.
    m_sections[s].text->clear();
    setStatus(s, QString());
    m_sections[s].changed = false;
    m_templateChanged = true;
}

void Ttemplateform::openClicked(Section s)
{
    if (m_sections[s].changed && !checksave(s))
        return;
    const QString name = Dialogs::instance().openFileName(this, QString(), m_programDir, filter(s));
    if (name.isEmpty())
        return;
    // The whole file is read before the section is touched, so a failed read leaves the old text,
    // file name and flags in place.
    QStringList lines;
    try {
        lines = readTextFile(name);
    } catch (const EditorFileError &e) {
        EditorShell::instance().reportError(this, e.message());
        return;
    }
    setSectionLines(s, lines);
    setStatus(s, name);
    m_templateChanged = true;
    m_sections[s].changed = false;
}

void Ttemplateform::saveClicked(Section s)
{
    const QString name = m_sections[s].status->text();
    // The action is disabled when there is no name, but the method can also be called directly, so
    // it checks again.
    if (name.isEmpty() || !writeSection(s, name))
        return;
    m_sections[s].changed = false;
    Dialogs::instance().information(this, savedText(name));
}

void Ttemplateform::saveAsClicked(Section s)
{
    QString name = Dialogs::instance().saveFileName(this, QString(), m_programDir, filter(s));
    if (name.isEmpty())
        return;
    // Only a name without a suffix is completed: "intro" becomes "intro.hdr" for a header and
    // "intro.ftr" for a footer, while "intro.txt" is kept.
    if (QFileInfo(name).suffix().isEmpty())
        name += isHeader(s) ? QStringLiteral(".hdr") : QStringLiteral(".ftr");
    if (!writeSection(s, name))
        return;
    Dialogs::instance().information(this, savedText(name));
    // Set only after the write succeeded, so Save never points at a file that Save As failed to
    // write.
    setStatus(s, name);
    m_sections[s].changed = false;
}

void Ttemplateform::defaultClicked(Section s)
{
    if (s != HtmlHeader && s != HtmlFooter)
        return;
    // A changed section asks first; only its Yes marks the template changed
    // (checksave does that). An unchanged one is replaced and marks it here.
    const bool wasChanged = m_sections[s].changed;
    if (wasChanged && !checksave(s))
        return;
    setSectionLines(s, s == HtmlHeader ? defaultHtmlHeader() : defaultHtmlFooter());
    if (!wasChanged)
        m_templateChanged = true;
    // Detaches the section from its file, so Save cannot put the default text over what was loaded
    // from there.
    setStatus(s, QString());
    // Unlike New and Open, the default text counts as unsaved, so the next New, Open or Default on
    // this section asks first.
    m_sections[s].changed = true;
}

// Triggers the action instead of setting the wrap directly, so the tick in the menu and the text
// change together through toggled.
void Ttemplateform::wordwrapClicked(Section s)
{
    m_sections[s].wordwrapAction->trigger();
}

void Ttemplateform::insertTag(Section s, const QString &caption)
{
    InsertText(tagOfCaption(caption), m_sections[s].text);
}

bool Ttemplateform::eventFilter(QObject *watched, QEvent *event)
{
    // Insert Tag follows the keyboard focus of its own section's text; the
    // focus that the tag menu itself takes does not count as leaving.
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        for (SectionUi &ui : m_sections) {
            if (watched != ui.text)
                continue;
            // Both event types are delivered as QFocusEvent, which makes the cast below valid.
            // Moving to the alias field disables the button; opening a menu does not.
            if (event->type() == QEvent::FocusIn)
                ui.insertTagButton->setEnabled(true);
            else if (static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason)
                ui.insertTagButton->setEnabled(false);
        }
    }
    // The filter only observes: the event goes on to the base class, so the text still handles its
    // own focus change.
    return QDialog::eventFilter(watched, event);
}

} // namespace qp
