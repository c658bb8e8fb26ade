// The command editor; see commandedit.h.
#include "editors/commandedit.h"
#include "common/templatetags.h"

#include "editors/editorsupport.h"
#include "store/dmunit.h"
#include "store/tabledefs.h"
#include "widgetbase/dialogs.h"
#include "widgetbase/helptopics.h"

#include <QAction>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace qp
{

namespace
{

// The texts this dialog shows.
const char *const AliasBlank = "Alias field cannot be blank.";
const char *const AliasExists = "That command already exists.";
const char *const SubjectBlank = "Subject field cannot be blank";
const char *const BodyEmpty = "Warning, the body of the E-Mail contains no text. Continue?";
const char *const CancelChanged = "Warning: The information in this command has changed and has not been "
                                  "saved.  Do you still wish to exit?";
const char *const BodyChangedSaveFirst =
    "Warning: The body of this E-Mail has changed.  Do you wish to save it first?";
const char *const SavedAs = "Message text saved as: ";

// The button belongs to the bar, while the menu stays owned by its own parent because setMenu()
// takes no ownership. InstantPopup opens the menu on a plain click, as the button has no action of
// its own.
QToolButton *menuButton(const QString &caption, const QString &name, QMenu *menu, QToolBar *bar)
{
    auto *b = new QToolButton(bar);
    b->setText(caption);
    b->setObjectName(name);
    b->setMenu(menu);
    b->setPopupMode(QToolButton::InstantPopup);
    bar->addWidget(b);
    return b;
}

} // namespace

// Builds the widgets, connects them, and only then fills in the add defaults. editRecord() calls
// startEdit() afterwards to replace those defaults.
Tcommandeditform::Tcommandeditform(Tdm &dm, QWidget *parent)
    : EditorDialog(helptopic::CommandEditor, parent), m_dm(dm), m_alias(new QLineEdit(this)),
      m_subject(new QLineEdit(this)), m_description(new QLineEdit(this)),
      m_level(new PickerField(QStringLiteral("leveledit"), levelValues(), false, this)),
      m_enabled(new PickerField(QStringLiteral("enablededit"), {QStringLiteral("Yes"), QStringLiteral("No")},
                                false, this)),
      m_exact(new PickerField(QStringLiteral("exactmatchedit"), {QStringLiteral("Yes"), QStringLiteral("No")},
                              false, this)),
      m_body(new QPlainTextEdit(this)), m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("commandeditform"));
    setWindowTitle(QStringLiteral("Command Editor"));
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint);

    m_alias->setObjectName(QStringLiteral("aliasedit"));
    m_subject->setObjectName(QStringLiteral("subjectedit"));
    m_subject->setToolTip(
        QStringLiteral("This is the subject of the e-mail when this message is sent to users."));
    m_description->setObjectName(QStringLiteral("descriptionedit"));
    m_exact->edit()->setToolTip(QStringLiteral(
        "If set to 'Yes', Quillpost will look for the alias as the first word of the subject line."));
    m_body->setObjectName(QStringLiteral("messagetext"));
    m_status->setObjectName(QStringLiteral("statusline"));

    auto *heading = new QLabel(QStringLiteral("Command Editor"), this);
    heading->setObjectName(QStringLiteral("heading"));
    QFont hf = heading->font();
    hf.setBold(true);
    // Scales the dialog's own font, so a 10 point font gives a 14 point heading.
    hf.setPointSizeF(hf.pointSizeF() * 1.4);
    heading->setFont(hf);

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Alias"), m_alias);
    form->addRow(QStringLiteral("Subject Line"), m_subject);
    form->addRow(QStringLiteral("Description"), m_description);
    form->addRow(QStringLiteral("User Level Required"), m_level);
    form->addRow(QStringLiteral("Enabled"), m_enabled);
    form->addRow(QStringLiteral("Exact Match"), m_exact);

    // Toolbar of the message text.
    auto *bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("toolbar"));
    auto *fileMenu = new QMenu(this);
    QAction *newAction = fileMenu->addAction(QStringLiteral("New"));
    newAction->setObjectName(QStringLiteral("newaction"));
    fileMenu->addSeparator();
    QAction *openAction = fileMenu->addAction(QStringLiteral("Open"));
    openAction->setObjectName(QStringLiteral("openaction"));
    fileMenu->addSeparator();
    // Kept as a member because Save is switched on and off with the file name in the status line.
    m_saveAction = fileMenu->addAction(QStringLiteral("&Save"));
    m_saveAction->setObjectName(QStringLiteral("saveaction"));
    QAction *saveAsAction = fileMenu->addAction(QStringLiteral("Save &As"));
    saveAsAction->setObjectName(QStringLiteral("saveasaction"));
    menuButton(QStringLiteral("File"), QStringLiteral("filebutton"), fileMenu, bar);
    auto *optionsMenu = new QMenu(this);
    m_wordwrapAction = optionsMenu->addAction(QStringLiteral("Wordwrap"));
    m_wordwrapAction->setObjectName(QStringLiteral("wordwrapaction"));
    m_wordwrapAction->setCheckable(true);
    menuButton(QStringLiteral("Options"), QStringLiteral("optionsbutton"), optionsMenu, bar);
    m_tagMenu = new QMenu(this);
    // The caption is captured by value, as the loop variable is gone when the action fires. It is
    // also the action's text, from which tagAction() later finds the entry.
    for (const QString &caption : commandTagCaptions()) {
        QAction *a = m_tagMenu->addAction(caption);
        connect(a, &QAction::triggered, this, [this, caption] { insertTag(caption); });
    }
    menuButton(QStringLiteral("Insert Tag"), QStringLiteral("inserttagbutton"), m_tagMenu, bar);

    connect(newAction, &QAction::triggered, this, [this] { newClicked(); });
    connect(openAction, &QAction::triggered, this, [this] { openClicked(); });
    connect(m_saveAction, &QAction::triggered, this, [this] { saveClicked(); });
    connect(saveAsAction, &QAction::triggered, this, [this] { saveAsClicked(); });
    // Wrapping follows the tick through toggled, so the menu, wordwrapClicked() and setChecked()
    // all take the same path.
    connect(m_wordwrapAction, &QAction::toggled, this, [this](bool on) { setWordWrap(m_body, on); });

    QHBoxLayout *buttons = buttonRow(EnterKey::Ok);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("Message Text"), this));
    layout->addWidget(bar);
    layout->addWidget(m_body);
    layout->addWidget(m_status);
    layout->addLayout(buttons);
    // The designed size; smaller only where the screen is (the text box gives way).
    resize(560, 560);
    m_body->setMinimumHeight(3 * fontMetrics().height());

    // textChanged also fires for setText() and clear(), not just for typing. Code that fills the
    // fields therefore has to end with resetState(), or the dialog would count as changed from the
    // start.
    auto markChanged = [this] { m_changed = true; };
    for (QLineEdit *e :
         {m_alias, m_subject, m_description, m_level->edit(), m_enabled->edit(), m_exact->edit()})
        connect(e, &QLineEdit::textChanged, this, markChanged);
    // The body sets two flags: m_changed leads to the question on Cancel, m_bodyChanged to the
    // offer to save the text to a file before New or Open replaces it.
    connect(m_body, &QPlainTextEdit::textChanged, this, [this] {
        m_changed = true;
        m_bodyChanged = true;
    });

    m_wordwrapAction->setChecked(true);
    setWordWrap(m_body, true);
    // Stays last: it needs the tag menu and the Save action to exist, and its resetState() clears
    // the flags that filling the fields has just set.
    startAdd();
}

void Tcommandeditform::startAdd()
{
    m_editMode = false;
    // The id means nothing in add mode; the duplicate check tests m_editMode before it looks at
    // m_rowId.
    m_rowId = 0;
    m_alias->clear();
    // Undoes the lock that startEdit() puts on the alias of a default command.
    m_alias->setEnabled(true);
    m_subject->clear();
    m_description->clear();
    m_level->setText(QStringLiteral("1"));
    m_enabled->setText(QStringLiteral("Yes"));
    m_exact->setText(QStringLiteral("Yes"));
    m_body->clear();
    m_status->clear();
    // Comes after the fields are filled, because each change above marks the dialog as changed,
    // and because it reads the alias and the status line.
    resetState();
}

void Tcommandeditform::startEdit()
{
    // Needs a current row in the table; editRecord() checks for one before it gets here.
    Table &t = m_dm.commands();
    m_editMode = true;
    // Remembered because the duplicate check moves the table to whichever row has the alias, and
    // the edited row must be found again before writing.
    m_rowId = t.rowId();
    m_description->setText(t.asString(field::Description));
    m_alias->setText(t.asString(field::Alias));
    m_alias->setEnabled(!t.asBool(field::DefaultCommand));
    m_subject->setText(t.asString(field::SubjectLine));
    m_level->setText(t.asString(field::UserLevel));
    m_enabled->setText(t.asBool(field::Enabled) ? QStringLiteral("Yes") : QStringLiteral("No"));
    m_exact->setText(t.asBool(field::ExactMatch) ? QStringLiteral("Yes") : QStringLiteral("No"));
    setTextLines(m_body, t.lines(field::ResponseText));
    m_status->clear();
    // Clears the changed flags set by the presets above, and picks the listing tags from the alias
    // just loaded.
    resetState();
}

// Runs the dialog modally. The result is m_stored, which only a successful post sets, and not the
// code that exec() returns.
bool Tcommandeditform::addRecord(Tdm &dm, QWidget *parent)
{
    Tcommandeditform form(dm, parent);
    form.startAdd();
    form.exec();
    return form.stored();
}

bool Tcommandeditform::editRecord(Tdm &dm, QWidget *parent)
{
    // Without a current row there is nothing to preset, so the dialog does not open and nothing
    // counts as stored.
    if (!dm.commands().hasCurrent())
        return false;
    Tcommandeditform form(dm, parent);
    form.startEdit();
    form.exec();
    return form.stored();
}

// The common starting point of both modes, run after the fields are filled and again on showing.
// It leaves the fields and the mode alone.
void Tcommandeditform::resetState()
{
    m_cancelled = false;
    m_changed = false;
    m_bodyChanged = false;
    m_stored = false;
    // The listing tags belong to the one command that lists them, as it was opened.
    const QString alias = m_alias->text().toUpper();
    // Compared in upper case, so "help" enables the command list tag too. A blank alias, as in add
    // mode, disables both tags, and typing an alias later does not enable them. Both tags must be
    // among commandTagCaptions(), as the result of tagAction() is used without a test.
    tagAction(tag::CommandList)->setEnabled(alias == QLatin1String("HELP"));
    tagAction(tag::GetList)->setEnabled(alias == QLatin1String("LIST"));
    // The status line doubles as the name of the text file in use; while it is empty, Save has no
    // target.
    m_saveAction->setEnabled(!m_status->text().isEmpty());
}

// Whatever was put in the fields between startAdd() or startEdit() and exec() is not counted as a
// change by the user.
void Tcommandeditform::showEvent(QShowEvent *event)
{
    resetState();
    QDialog::showEvent(event);
}

// Compares the tag behind each caption, not the caption itself. Returns null when no entry has the
// tag.
QAction *Tcommandeditform::tagAction(const QString &tag) const
{
    for (QAction *a : m_tagMenu->actions())
        if (tagOfCaption(a->text()) == tag)
            return a;
    return nullptr;
}

bool Tcommandeditform::okClicked()
{
    // An earlier Cancel answered with No leaves the flag set; without this line Ok would ask the
    // Cancel question instead of storing.
    m_cancelled = false;
    return tryClose();
}

bool Tcommandeditform::cancelClicked()
{
    // Stays set if the user decides against leaving, until Ok or the next resetState() clears it.
    m_cancelled = true;
    return tryClose();
}

bool Tcommandeditform::closeBoxClicked()
{
    // Leaves m_cancelled as it is: normally the close box checks and stores like Ok, but after a
    // Cancel that was answered with No it asks the Cancel question again.
    return tryClose();
}

void Tcommandeditform::reject()
{
    // Escape only closes: it never stores the command, and asks the Cancel
    // question when something changed.
    cancelClicked();
}

bool Tcommandeditform::tryClose()
{
    // The query does the storing as well, so the dialog is accepted only once the record has been
    // written; a refusal or a failed post keeps it open.
    if (!FormCloseQuery())
        return false;
    done(m_cancelled ? QDialog::Rejected : QDialog::Accepted);
    return true;
}

// Decides whether the dialog may close. After Cancel only the unsaved changes matter and nothing
// is written; otherwise the fields are checked in order, the first refusal ends the check, and
// writeRecord() has the last word.
bool Tcommandeditform::FormCloseQuery()
{
    Dialogs &dialogs = Dialogs::instance();
    if (m_cancelled) {
        if (!m_changed)
            return true;
        return dialogs.askYesNo(this, Dialogs::Kind::Warning, QString::fromLatin1(CancelChanged));
    }
    const QString alias = m_alias->text();
    if (alias.isEmpty()) {
        dialogs.error(this, QString::fromLatin1(AliasBlank));
        m_alias->setFocus();
        return false;
    }
    Table &t = m_dm.commands();
    try {
        const bool found = t.findKey(alias);
        // A hit on the edited row itself is no duplicate. Editing row 7, a match on row 7 passes
        // and one on row 9 is refused; in add mode each match is refused.
        const bool other = found && (!m_editMode || t.rowId() != m_rowId);
        // Moves the table back from the row findKey() found, before the refusal below can return.
        if (m_editMode)
            t.gotoRowId(m_rowId);
        if (other) {
            dialogs.error(this, QString::fromLatin1(AliasExists));
            m_alias->setFocus();
            return false;
        }
    } catch (const StoreError &e) {
        EditorShell::instance().reportError(this, e.message());
        return false;
    }
    if (m_subject->text().isEmpty()) {
        dialogs.error(this, QString::fromLatin1(SubjectBlank));
        m_subject->setFocus();
        return false;
    }
    // Asked after the refusals, so the user confirms an empty message only when the other fields
    // are in order. Yes goes on to the write, No returns to the text.
    if (m_body->toPlainText().isEmpty() &&
        !dialogs.askYesNo(this, Dialogs::Kind::Warning, QString::fromLatin1(BodyEmpty))) {
        m_body->setFocus();
        return false;
    }
    return writeRecord();
}

bool Tcommandeditform::writeRecord()
{
    Table &t = m_dm.commands();
    try {
        // Puts the table into editing, on the remembered row in edit mode or on a new one in add
        // mode. The values below reach the table with post().
        editOrAppend(t, m_editMode, m_rowId, QStringLiteral("command"));
        t.setValue(field::Alias, m_alias->text());
        t.setValue(field::SubjectLine, m_subject->text());
        t.setValue(field::Description, m_description->text());
        t.setValue(field::UserLevel, m_level->text().toInt());
        // Only the exact word "Yes" counts as true here and for the exact match.
        t.setValue(field::Enabled, m_enabled->text() == QLatin1String("Yes"));
        t.setValue(field::ExactMatch, m_exact->text() == QLatin1String("Yes"));
        t.setLines(field::ResponseText, textLines(m_body));
        // Set for new rows only, so a default command that is edited keeps its mark and its locked
        // alias.
        if (!m_editMode)
            t.setValue(field::DefaultCommand, false);
        t.post();
    } catch (const StoreError &e) {
        // The failure can come before editing began or in the middle of it, so only an edit still
        // open is cancelled. The table is then free for another try while the dialog keeps the
        // text.
        if (t.isEditing())
            t.cancel();
        EditorShell::instance().reportError(this, e.message());
        return false;
    }
    m_stored = true;
    return true;
}

// Reports a failure itself, so callers only have to stop when it returns false.
bool Tcommandeditform::writeBodyTo(const QString &fileName)
{
    try {
        writeTextFile(fileName, textLines(m_body));
    } catch (const EditorFileError &e) {
        EditorShell::instance().reportError(this, e.message());
        return false;
    }
    return true;
}

// True means the caller may replace the text: it is unchanged, it was saved, the offer was
// declined or no file name was chosen. Only a failed write returns false.
bool Tcommandeditform::offerSaveFirst()
{
    if (!m_bodyChanged)
        return true;
    Dialogs &dialogs = Dialogs::instance();
    if (!dialogs.askYesNo(this, Dialogs::Kind::Warning, QString::fromLatin1(BodyChangedSaveFirst)))
        return true;
    const QString name = dialogs.saveFileName(this, QString(), QString(), QString());
    if (name.isEmpty())
        return true;
    if (!writeBodyTo(name))
        return false;
    dialogs.information(this, QString::fromLatin1(SavedAs) + name);
    return true;
}

void Tcommandeditform::newClicked()
{
    if (!offerSaveFirst())
        return;
    m_body->clear();
    // Has to follow clear(), whose textChanged sets the flag again. m_changed stays set, as the
    // command still differs from the stored one.
    m_bodyChanged = false;
    m_saveAction->setEnabled(false);
    m_status->clear();
}

void Tcommandeditform::openClicked()
{
    if (!offerSaveFirst())
        return;
    const QString name = Dialogs::instance().openFileName(this, QString(), QString(), QString());
    if (name.isEmpty())
        return;
    // Read into a local list first, so a file that fails to load leaves the message and the status
    // line as they were.
    QStringList lines;
    try {
        lines = readTextFile(name);
    } catch (const EditorFileError &e) {
        EditorShell::instance().reportError(this, e.message());
        return;
    }
    setTextLines(m_body, lines);
    // Loading the text set the flag; it now equals the file, so there is nothing to offer for
    // saving. m_changed stays set for the Cancel question.
    m_bodyChanged = false;
    m_status->setText(name);
    m_saveAction->setEnabled(true);
}

void Tcommandeditform::saveClicked()
{
    const QString name = m_status->text();
    if (!name.isEmpty() && !writeBodyTo(name))
        return;
    // Clears only the flag for the text file. The command itself is not stored by this, so
    // m_changed remains and Cancel still asks.
    m_bodyChanged = false;
}

void Tcommandeditform::saveAsClicked()
{
    const QString name = Dialogs::instance().saveFileName(this, QString(), QString(), QString());
    if (name.isEmpty() || !writeBodyTo(name))
        return;
    m_bodyChanged = false;
    // Changed only after a successful write, so a later Save goes to a file that has already been
    // written once.
    m_status->setText(name);
    m_saveAction->setEnabled(true);
}

void Tcommandeditform::wordwrapClicked()
{
    // The tick toggles; the text area follows it.
    m_wordwrapAction->trigger();
}

// The menu shows captions, but the message has to contain the tag itself, so the caption is
// translated first.
void Tcommandeditform::insertTag(const QString &caption)
{
    InsertText(tagOfCaption(caption), m_body);
}

} // namespace qp
