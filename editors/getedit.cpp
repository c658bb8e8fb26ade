// The GET item editor; see getedit.h.
#include "editors/getedit.h"

#include "common/datetimetext.h"
#include "common/mailformat.h"
#include "editors/editorsupport.h"
#include "engine/sendnowconfirmations.h"
#include "store/dmunit.h"
#include "store/tabledefs.h"
#include "widgetbase/dialogs.h"
#include "widgetbase/helptopics.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

namespace qp
{

namespace
{

// Lets the administrator add or change one GET item, checks the entries, and writes them to the
// getlist table after the dialog has closed. addRecord and editRecord build the form, fill the
// template menu, load defaults or the current row, and run it modally. Ok, Cancel and the close
// box all meet in tryClose, which asks FormCloseQuery, closes, and then calls writeRecord unless
// cancelled. m_editMode and m_rowId carry the target row from loading to writing,
// m_sendNowConfirmed carries the answer about immediate sending, and m_stored tells the caller
// whether the row was really posted.
const char *const AliasBlank = "Alias cannot be blank!";
const char *const AliasExists = "A command with that alias already exists.";
const char *const SubjectBlank = "Subject cannot be blank!";
const char *const LevelRange = "Level must be between 1 and 10.";
const char *const AvailableYesNo = "Available must be a \"Yes\" or \"No\"!";
// The missing-file message is put together in FormCloseQuery as three lines: this text, the file
// name, and the ending below.
const char *const FileMissing = "ERROR: The text file: ";
const char *const FileMissingEnd = "Does not exist.";
const char *const NoTextFile =
    "You have not selected a text file for the body of this E-Mail.  Do you still wish to exit?";
const char *const NoTemplate =
    "You have not selected a template for this get file.  Do you still wish to exit?";
const char *const AttachmentMissing = "ERROR: The following attached file does not exist!";
// The word stands in the date field and in the table alike for an item without a send time.
const char *const Archive = "Archive";

// A directory does not count as a file, and a relative name is looked up from the current
// directory.
bool fileExists(const QString &name)
{
    return QFileInfo(name).isFile();
}

} // namespace

// Builds the widgets and their connections and ends in add mode with default values. The template
// menu is still empty at that point; buildTemplateMenu has to fill it before the form is shown.
Tgeteditform::Tgeteditform(Tdm &dm, QWidget *parent, const Clock &clock)
    : EditorDialog(helptopic::GetList, parent), m_dm(dm), m_clock(clock), m_alias(new QLineEdit(this)),
      m_subject(new QLineEdit(this)),
      m_level(new PickerField(QStringLiteral("leveledit"), levelValues(), true, this)),
      m_available(new PickerField(QStringLiteral("availableedit"),
                                  {QStringLiteral("Yes"), QStringLiteral("No")}, true, this)),
      m_description(new QLineEdit(this)), m_author(new QLineEdit(this)), m_dateTime(new QLineEdit(this)),
      m_template(new PickerField(QStringLiteral("templateedit"), {}, true, this)),
      m_attachments(new QListWidget(this)), m_html(new QLineEdit(this)), m_text(new QLineEdit(this))
{
    setObjectName(QStringLiteral("geteditform"));
    setWindowTitle(QStringLiteral("'GET' Editor"));
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint);

    m_alias->setObjectName(QStringLiteral("aliasedit"));
    m_alias->setToolTip(QStringLiteral("This is the title for this gettable file."));
    m_subject->setObjectName(QStringLiteral("subjectedit"));
    m_subject->setToolTip(QStringLiteral("This is the subject line of the message when it's sent to users."));
    m_level->edit()->setToolTip(QStringLiteral("The level of the user required to get this file."));
    m_available->edit()->setToolTip(QStringLiteral("Select whether this file is available to 'get' or not."));
    m_description->setObjectName(QStringLiteral("descriptionedit"));
    m_author->setObjectName(QStringLiteral("authoredit"));
    m_dateTime->setObjectName(QStringLiteral("datetimeedit"));
    fitDateTimeField(m_dateTime);
    // The text can come only from the picker, the Archive button or the loaded row, so a user
    // cannot type a time that does not read.
    m_dateTime->setReadOnly(true);
    m_dateTime->setToolTip(
        QStringLiteral("Select the Date/Time ONLY if you wish to broadcast this to subscribed users "
                       "otherwise, select 'Archive.'"));
    m_template->edit()->setToolTip(
        QStringLiteral("Select the template file you wish to use with this 'get file.'"));
    m_attachments->setObjectName(QStringLiteral("attachmentlist"));
    // The list keeps itself sorted by name, so attachments() returns, and the table stores, that
    // order and not the order of adding.
    m_attachments->setSortingEnabled(true);
    m_html->setObjectName(QStringLiteral("htmledit"));
    m_text->setObjectName(QStringLiteral("textedit"));
    // The file fields show their whole name as hint.
    connect(m_html, &QLineEdit::textChanged, m_html, &QLineEdit::setToolTip);
    connect(m_text, &QLineEdit::textChanged, m_text, &QLineEdit::setToolTip);

    auto *heading = new QLabel(QStringLiteral("'GET' Editor"), this);
    heading->setObjectName(QStringLiteral("heading"));
    QFont hf = heading->font();
    hf.setBold(true);
    hf.setPointSizeF(hf.pointSizeF() * 1.4);
    heading->setFont(hf);

    auto *dateRow = new QHBoxLayout;
    QPushButton *selectDate = plainButton(QStringLiteral("Select"), QStringLiteral("selectdatebutton"), this);
    QPushButton *archive = plainButton(QStringLiteral("Archive"), QStringLiteral("archivebutton"), this);
    dateRow->addWidget(m_dateTime);
    dateRow->addWidget(selectDate);
    dateRow->addWidget(archive);
    connect(selectDate, &QPushButton::clicked, this, [this] { selectDateClicked(); });
    connect(archive, &QPushButton::clicked, this, [this] { archiveClicked(); });

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("Alias"), m_alias);
    form->addRow(QStringLiteral("Subject"), m_subject);
    form->addRow(QStringLiteral("Level"), m_level);
    form->addRow(QStringLiteral("Available"), m_available);
    form->addRow(QStringLiteral("Description"), m_description);
    form->addRow(QStringLiteral("Author"), m_author);
    form->addRow(QStringLiteral("Date/Time to Send"), dateRow);
    form->addRow(QStringLiteral("Template"), m_template);

    auto *attachGroup = new QGroupBox(QStringLiteral("Attached Files"), this);
    attachGroup->setObjectName(QStringLiteral("attachedfilesgroup"));
    attachGroup->setToolTip(QStringLiteral("Click Select to add attachments or Delete to remove them."));
    QPushButton *attachSelect =
        plainButton(QStringLiteral("Select"), QStringLiteral("selectattachmentbutton"), attachGroup);
    QPushButton *attachDelete =
        plainButton(QStringLiteral("Delete"), QStringLiteral("deleteattachmentbutton"), attachGroup);
    connect(attachSelect, &QPushButton::clicked, this, [this] { selectAttachmentClicked(); });
    connect(attachDelete, &QPushButton::clicked, this, [this] { deleteAttachmentClicked(); });
    auto *attachButtons = new QVBoxLayout;
    attachButtons->addWidget(attachSelect);
    attachButtons->addWidget(attachDelete);
    attachButtons->addStretch();
    auto *attachLayout = new QHBoxLayout(attachGroup);
    attachLayout->addWidget(m_attachments);
    attachLayout->addLayout(attachButtons);

    // Builds the group box for one file field and hands the buttons back, so that each field can
    // connect its own slots. The name is the stem of the object names: "html" gives "htmlgroup"
    // and "htmlclearbutton". Without a preview the last element of the tuple is null.
    auto fileGroup = [this](const QString &title, const QString &name, const QString &hint, QLineEdit *edit,
                            bool withPreview) {
        auto *group = new QGroupBox(title, this);
        group->setObjectName(name + QLatin1String("group"));
        group->setToolTip(hint);
        QPushButton *clear = plainButton(QStringLiteral("Clear"), name + QLatin1String("clearbutton"), group);
        clear->setToolTip(QStringLiteral("Erase the chosen file name."));
        QPushButton *select =
            plainButton(QStringLiteral("Select"), name + QLatin1String("selectbutton"), group);
        QPushButton *editButton =
            plainButton(QStringLiteral("Edit"), name + QLatin1String("editbutton"), group);
        auto *row = new QHBoxLayout;
        row->addWidget(edit);
        row->addWidget(clear);
        auto *buttons = new QHBoxLayout;
        buttons->addWidget(select);
        buttons->addWidget(editButton);
        QPushButton *preview = nullptr;
        if (withPreview) {
            preview = plainButton(QStringLiteral("Preview"), name + QLatin1String("previewbutton"), group);
            buttons->addWidget(preview);
        }
        buttons->addStretch();
        auto *v = new QVBoxLayout(group);
        v->addLayout(row);
        v->addLayout(buttons);
        return std::make_tuple(group, clear, select, editButton, preview);
    };
    // The names bind by position, so their order must match the tuple that fileGroup returns.
    auto [htmlGroup, htmlClear, htmlSelect, htmlEditButton, htmlPreview] = fileGroup(
        QStringLiteral("HTML File"), QStringLiteral("html"),
        QStringLiteral("This file will be the HTML portion of the E-Mail sent to users."), m_html, true);
    auto [textGroup, textClear, textSelect, textEditButton, textPreview] = fileGroup(
        QStringLiteral("Text File"), QStringLiteral("text"),
        QStringLiteral("This file will be the text portion of the E-Mail sent to users."), m_text, false);
    connect(htmlClear, &QPushButton::clicked, this, [this] { clearHtmlClicked(); });
    connect(htmlSelect, &QPushButton::clicked, this, [this] { selectHtmlClicked(); });
    connect(htmlEditButton, &QPushButton::clicked, this, [this] { editHtmlClicked(); });
    connect(htmlPreview, &QPushButton::clicked, this, [this] { previewHtmlClicked(); });
    connect(textClear, &QPushButton::clicked, this, [this] { clearTextClicked(); });
    connect(textSelect, &QPushButton::clicked, this, [this] { selectTextClicked(); });
    connect(textEditButton, &QPushButton::clicked, this, [this] { editTextClicked(); });
    // The text file has no preview, so this pointer is null and must not be connected.
    Q_UNUSED(textPreview);

    QHBoxLayout *buttons = buttonRow(EnterKey::Ok);

    // The fields scroll above the buttons when the screen is too short for them.
    auto *content = new QWidget(this);
    auto *fields = new QVBoxLayout(content);
    fields->setContentsMargins(0, 0, 0, 0);
    fields->addWidget(heading);
    fields->addLayout(form);
    fields->addWidget(attachGroup);
    fields->addWidget(htmlGroup);
    fields->addWidget(textGroup);
    fields->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new FittingScrollArea(content, this), 1);
    layout->addLayout(buttons);

    startAdd();
}

// Walks the whole templates table to make one menu entry per alias. The old entries are cleared
// first, so the menu can be rebuilt after the templates have changed.
void Tgeteditform::buildTemplateMenu()
{
    QMenu *menu = m_template->menu();
    menu->clear();
    menu->addSeparator();
    Table &t = m_dm.templates();
    // The loop below moves the table's current row, which other users of the table share, so its
    // id is noted first. Zero is taken as no row and nothing is restored.
    const qint64 current = t.rowId();
    for (t.first(); !t.eof(); t.next()) {
        const QString caption = t.asString(field::Alias);
        QAction *a = menu->addAction(caption);
        a->setData(t.value(QStringLiteral("index")));
        // The caption is captured by value because it is local to one turn of the loop, while the
        // action fires much later.
        connect(a, &QAction::triggered, this, [this, caption] { chooseTemplate(caption); });
    }
    // The templates page keeps its current row.
    if (current)
        t.gotoRowId(current);
}

void Tgeteditform::chooseTemplate(const QString &caption)
{
    m_template->setText(QString(caption).remove(QLatin1Char('&')));
}

// Puts the form in add mode: with m_editMode false, writeRecord appends a row and m_rowId is not
// used to find one.
void Tgeteditform::startAdd()
{
    m_editMode = false;
    m_rowId = 0;
    m_alias->clear();
    m_subject->clear();
    m_description->clear();
    m_author->clear();
    m_html->clear();
    m_text->clear();
    m_level->setText(QStringLiteral("1"));
    m_available->setText(QStringLiteral("Yes"));
    // Tomorrow at the start of this hour: a new item never goes out the
    // moment it is saved unless its time is set so (and confirmed).
    const QDateTime now = m_clock.now();
    // At 14:37 today the field shows 14:00 tomorrow, which is 23 hours and 23 minutes ahead.
    m_dateTime->setText(dateTimeText(QDateTime(now.date().addDays(1), QTime(now.time().hour(), 0))));
    m_attachments->clear();
    m_template->setText(QString());
    m_cancelled = false;
    m_stored = false;
}

// Needs a current row in getlist; editRecord checks that first. The row is only read here and not
// put into editing, so nothing has to be released on Cancel. writeRecord opens it when the dialog
// has closed.
void Tgeteditform::startEdit()
{
    Table &t = m_dm.getlist();
    m_editMode = true;
    // Kept so that writeRecord can return to this row even if the table has moved meanwhile.
    m_rowId = t.rowId();
    m_template->setText(t.asString(field::Template));
    m_alias->setText(t.asString(field::Alias));
    m_subject->setText(t.asString(field::Subject));
    m_level->setText(t.asString(field::Level));
    m_description->setText(t.asString(field::Description));
    // Shown as a word for the picker field; writeRecord turns the word back into a truth value.
    m_available->setText(t.asBool(field::Available) ? QStringLiteral("Yes") : QStringLiteral("No"));
    m_html->setText(t.asString(field::Html));
    m_text->setText(t.asString(field::Text));
    m_author->setText(t.asString(QStringLiteral("author")));
    // Stored in ISO 8601 (older rows in the host's form); shown in the host's form.
    const QString stored = t.asString(field::DateTimeToSend);
    const QDateTime when = parseStoredDateTime(stored);
    // Text that is not a date, such as "Archive", is shown as it is stored, and writeRecord puts
    // it back unchanged.
    m_dateTime->setText(when.isValid() ? dateTimeText(when) : stored);
    m_attachments->clear();
    m_attachments->addItems(t.lines(field::Attachments));
    m_cancelled = false;
    m_stored = false;
}

bool Tgeteditform::addRecord(Tdm &dm, QWidget *parent, const Clock &clock)
{
    Tgeteditform form(dm, parent, clock);
    form.buildTemplateMenu();
    form.startAdd();
    form.exec();
    // The dialog closes as accepted before the row is written, so only stored() tells whether the
    // post succeeded.
    return form.stored();
}

bool Tgeteditform::editRecord(Tdm &dm, QWidget *parent, const Clock &clock)
{
    // Without a current row there is nothing to load, so no dialog appears.
    if (!dm.getlist().hasCurrent())
        return false;
    Tgeteditform form(dm, parent, clock);
    form.buildTemplateMenu();
    form.startEdit();
    form.exec();
    return form.stored();
}

QStringList Tgeteditform::attachments() const
{
    QStringList l;
    for (int i = 0; i < m_attachments->count(); ++i)
        l << m_attachments->item(i)->text();
    return l;
}

void Tgeteditform::showEvent(QShowEvent *event)
{
    // A form shown again after Cancel would otherwise still count as cancelled, and its close box
    // would drop the entries.
    m_cancelled = false;
    QDialog::showEvent(event);
}

bool Tgeteditform::okClicked()
{
    m_cancelled = false;
    return tryClose();
}

bool Tgeteditform::cancelClicked()
{
    // Must be set before tryClose, which then skips the checks and the writing.
    m_cancelled = true;
    return tryClose();
}

// Leaves m_cancelled as it is, and showing the form has set it to false. The close box therefore
// acts like Ok: the entries are checked and, if they pass, saved. Only Cancel drops them.
bool Tgeteditform::closeBoxClicked()
{
    return tryClose();
}

// Returns whether the dialog closed, not whether the record was stored: a failed write is reported
// after closing and still gives true.
bool Tgeteditform::tryClose()
{
    if (!FormCloseQuery())
        return false;
    // The dialog closes before the write, so writeRecord cannot keep it open for a second try and
    // shows its errors on the parent window.
    done(m_cancelled ? QDialog::Rejected : QDialog::Accepted);
    if (!m_cancelled)
        writeRecord();
    return true;
}

// Runs the checks in a fixed order and stops at the first one that fails, with the focus on the
// field concerned. True means the form may close. Nothing is written here, so a refusal leaves the
// table's data as it was.
bool Tgeteditform::FormCloseQuery()
{
    if (m_cancelled)
        return true;
    Dialogs &dialogs = Dialogs::instance();
    // Always returns false, so that a failed check can show its message, move the focus and leave
    // in one return statement.
    auto refuse = [&](const QString &text, QWidget *field) {
        dialogs.error(this, text);
        field->setFocus();
        return false;
    };
    if (m_alias->text().isEmpty())
        return refuse(QString::fromLatin1(AliasBlank), m_alias);
    // Only a new item is checked against existing aliases; when editing, the item's own row would
    // be found under its unchanged alias.
    if (!m_editMode) {
        try {
            if (m_dm.getlist().findKey(m_alias->text()))
                return refuse(QString::fromLatin1(AliasExists), m_alias);
        } catch (const StoreError &e) {
            // If the lookup itself fails, it is unknown whether the alias is taken, so the form
            // stays open.
            EditorShell::instance().reportError(this, e.message());
            return false;
        }
    }
    if (m_subject->text().isEmpty())
        return refuse(QString::fromLatin1(SubjectBlank), m_subject);
    bool isNumber = false;
    // Blanks around the number are allowed, so " 7 " reads as 7, while "7.5", "abc" and an empty
    // field are reported as no integer.
    const int level = m_level->text().trimmed().toInt(&isNumber);
    if (!isNumber) {
        // The conversion error of a level that is not a whole number.
        EditorShell::instance().reportError(
            this, QStringLiteral("'%1' is not a valid integer value").arg(m_level->text()));
        m_level->edit()->setFocus();
        return false;
    }
    // Both ends are allowed: 1 and 10 pass, 0 and 11 are refused.
    if (level < 1 || level > 10)
        return refuse(QString::fromLatin1(LevelRange), m_level->edit());
    // Compared in upper case, so "yes" and "Yes" both pass. writeRecord folds the case the same
    // way; the two must stay alike.
    const QString available = m_available->text().toUpper();
    if (available != QLatin1String("YES") && available != QLatin1String("NO"))
        return refuse(QString::fromLatin1(AvailableYesNo), m_available->edit());
    // The "%1" stays open in the text so that the HTML and the text field can each put in their
    // own file name.
    const QString missingFile = QString::fromLatin1(FileMissing) + QLatin1Char('\n') + QStringLiteral("%1") +
                                QLatin1Char('\n') + QString::fromLatin1(FileMissingEnd);
    // An empty HTML field passes without a question; a name that is given must exist.
    if (!m_html->text().isEmpty() && !fileExists(m_html->text()))
        return refuse(missingFile.arg(m_html->text()), m_html);
    // Unlike the HTML file, a missing text file has to be confirmed: answering No keeps the form
    // open with the focus here.
    if (!m_text->text().isEmpty()) {
        if (!fileExists(m_text->text()))
            return refuse(missingFile.arg(m_text->text()), m_text);
    } else if (!dialogs.askYesNo(this, Dialogs::Kind::Warning, QString::fromLatin1(NoTextFile))) {
        m_text->setFocus();
        return false;
    }
    // The question is asked only when the field is empty, because the second operand is not
    // evaluated otherwise.
    if (m_template->text().isEmpty() &&
        !dialogs.askYesNo(this, Dialogs::Kind::Warning, QString::fromLatin1(NoTemplate))) {
        m_template->edit()->setFocus();
        return false;
    }
    // Files can disappear after they were chosen or stored, so each name is looked up again; the
    // first missing one ends the check.
    for (const QString &name : attachments()) {
        if (!fileExists(name))
            return refuse(QString::fromLatin1(AttachmentMissing) + QLatin1Char('\n') + name, m_attachments);
    }
    // Comes last, so the question about sending is put only for an item that has passed all other
    // checks.
    return confirmSendNow();
}

// Scans the users table and counts the members who are subscribed and whose level is at least that
// of the item.
QString Tgeteditform::sendNowQuestion() const
{
    // FormCloseQuery has already made sure that this reads as a number from 1 to 10.
    const int level = m_level->text().trimmed().toInt();
    int html = 0, text = 0;
    Table &u = m_dm.users();
    // The members the broadcast would reach, by the format each gets.
    u.scan([&] {
        // Only the low byte of the stored level counts: 263 is 0x107 and compares as 7. Members
        // whose mode is not HTML are counted as text.
        if (u.asBool(field::Subscribed) && (u.asInt(field::Level) & 0xFF) >= level)
            ++(u.asString(field::Mode) == mailformat::Html ? html : text);
        return true;
    });
    // With 3 HTML and 5 text members the total is 8, and the addition below reads "(3 HTML, 5
    // text)". With nobody to reach, the question says 0 and has no addition.
    QString question =
        QStringLiteral("Send '%1' to %2 subscribers now?").arg(m_alias->text()).arg(html + text);
    if (html + text > 0)
        question += QStringLiteral(" (%1 HTML, %2 text)").arg(html).arg(text);
    return question;
}

// Asks before an item is stored whose time is so near that it would go out at once. True lets the
// form close, with or without a question; only a Yes sets m_sendNowConfirmed.
bool Tgeteditform::confirmSendNow()
{
    // Reset on each attempt, so that a Yes given for an earlier time or item does not carry over
    // to this one.
    m_sendNowConfirmed = false;
    const QString shown = m_dateTime->text();
    // An item without a send time is not broadcast by time, so there is nothing to confirm.
    if (shown.isEmpty() || shown == QLatin1String(Archive))
        return true;
    const QDateTime when = parseDateTimeText(shown);
    // A time later than now plus the window passes without a question, and so does text that is
    // not a date. A time already past lies below the limit too and therefore asks.
    if (!when.isValid() || when > m_clock.now().addSecs(SendNowWindowSecs))
        return true;
    QString question;
    try {
        question = sendNowQuestion();
    } catch (const StoreError &e) {
        // Without the count the question cannot be put, so the form stays open instead of closing
        // unconfirmed.
        EditorShell::instance().reportError(this, e.message());
        return false;
    }
    // No returns to the date field, where another time or Archive can be chosen.
    if (!Dialogs::instance().askYesNo(this, Dialogs::Kind::Warning, question)) {
        m_dateTime->setFocus();
        return false;
    }
    m_sendNowConfirmed = true;
    return true;
}

// Runs after the dialog has closed and relies on FormCloseQuery having passed. It opens or appends
// the row, fills it, and posts it; m_stored stays false if any of these steps throws.
void Tgeteditform::writeRecord()
{
    Table &t = m_dm.getlist();
    try {
        // Inside the try block, because it throws when the edited row was deleted while the dialog
        // was open.
        editOrAppend(t, m_editMode, m_rowId, QStringLiteral("item"));
        t.setValue(field::Template, m_template->text());
        t.setValue(field::Alias, m_alias->text());
        t.setValue(field::Subject, m_subject->text());
        t.setValue(field::Level, m_level->text().trimmed().toInt());
        t.setValue(field::Description, m_description->text());
        t.setValue(field::Available, m_available->text().toUpper() == QLatin1String("YES"));
        t.setValue(QStringLiteral("author"), m_author->text());
        t.setValue(field::Html, m_html->text());
        t.setValue(field::Text, m_text->text());
        // Three cases: an empty field is stored as "Archive", a readable time in the storage form,
        // and other text, "Archive" included, just as it stands.
        const QDateTime when = parseDateTimeText(m_dateTime->text());
        const QString storedTime = m_dateTime->text().isEmpty() ? QString::fromLatin1(Archive)
                                   : when.isValid()             ? storedDateTimeText(when)
                                                                : m_dateTime->text();
        t.setValue(field::DateTimeToSend, storedTime);
        t.setLines(field::Attachments, attachments());
        t.post();
        // Set only after post has returned, so stored() never reports a row that failed. The
        // confirmation below follows for the same reason, and it passes on the very time text
        // written to the row.
        m_stored = true;
        if (m_sendNowConfirmed)
            SendNowConfirmations::confirm(m_alias->text(), storedTime);
    } catch (const StoreError &e) {
        // The error may have come before a row was opened, so the table is asked first. Cancelling
        // drops a half-filled row and leaves the table out of editing.
        if (t.isEditing())
            t.cancel();
        // This dialog is already closed, so the box belongs to its parent.
        EditorShell::instance().reportError(parentWidget(), e.message());
    }
}

void Tgeteditform::selectDateClicked()
{
    // The true asks for the restricted picker, from now to twelve months ahead. When it is
    // cancelled the field keeps its text.
    if (const std::optional<QDateTime> chosen = EditorShell::instance().pickDateTime(this, true))
        m_dateTime->setText(dateTimeText(*chosen));
}

void Tgeteditform::archiveClicked()
{
    m_dateTime->setText(QString::fromLatin1(Archive));
}

void Tgeteditform::selectHtmlClicked()
{
    const QString name = Dialogs::instance().openFileName(this, QString(), QString(), QString());
    // An empty name means no file was chosen, and the earlier one stays.
    if (!name.isEmpty())
        m_html->setText(name);
}

void Tgeteditform::clearHtmlClicked()
{
    m_html->clear();
}

void Tgeteditform::editHtmlClicked()
{
    EditorShell::instance().openDocument(m_html->text(), EditorShell::OpenVerb::Edit);
}

// The built-in shell ignores the verb and opens the file just as Edit does; only an installed
// shell can tell the two apart.
void Tgeteditform::previewHtmlClicked()
{
    EditorShell::instance().openDocument(m_html->text(), EditorShell::OpenVerb::Preview);
}

void Tgeteditform::selectTextClicked()
{
    const QString name = Dialogs::instance().openFileName(this, QString(), QString(), QString());
    if (!name.isEmpty())
        m_text->setText(name);
}

void Tgeteditform::clearTextClicked()
{
    m_text->clear();
}

void Tgeteditform::editTextClicked()
{
    EditorShell::instance().openDocument(m_text->text(), EditorShell::OpenVerb::Edit);
}

void Tgeteditform::selectAttachmentClicked()
{
    const QString name = Dialogs::instance().openFileName(this, QString(), QString(), QString());
    // Names already in the list are not looked for, so choosing a file twice lists it twice.
    if (!name.isEmpty())
        m_attachments->addItem(name);
}

void Tgeteditform::deleteAttachmentClicked()
{
    QListWidgetItem *item = m_attachments->currentItem();
    // A list can have a current item that is not selected, so both are required before anything is
    // removed. takeItem hands the item over to the caller, which must delete it.
    if (item && item->isSelected())
        delete m_attachments->takeItem(m_attachments->row(item));
}

} // namespace qp
