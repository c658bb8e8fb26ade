// The user editor; see useredit.h.
#include "editors/useredit.h"
#include "common/mailformat.h"

#include "common/datetimetext.h"
#include "editors/editorsupport.h"
#include "engine/addresscheck.h"
#include "store/bouncestore.h"
#include "store/confirmstore.h"
#include "store/dmunit.h"
#include "store/storeerror.h"
#include "store/tabledefs.h"
#include "widgetbase/dialogs.h"
#include "widgetbase/helptopics.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qp
{

namespace
{

// Runs a modal editor for one user row: address, level, dates, last command, mode and
// subscription, with the bounce score and any open confirmation shown for information. addRecord
// and editRecord preset the form, run it and call store only after it was accepted. OK and the
// close box pass through FormCloseQuery, which checks the address, may rewrite it in the field and
// looks for another user who has it; Cancel skips that. m_addMode, m_rowId and m_storedEmail, set
// by the preset, tell the checks and the write which row is meant.
const char *const EmailBlank = "E-Mail address cannot be blank.";
const char *const EmailExists = "That user e-mail already exists.";
const char *const NoBounces = "none";

// The menu offers "Text Only"; the engine knows the format only as "Text only".
QString storedMode(const QString &shown)
{
    // The comparison ignores case, so "Text Only" and "TEXT ONLY" both become the engine's
    // spelling. Other text, such as the HTML mode, is passed on as it is.
    if (shown.compare(mailformat::TextOnly, Qt::CaseInsensitive) == 0)
        return mailformat::TextOnly;
    return shown;
}

// An invalid date, or one at or before midnight on 30 December 1899, is shown as an empty field. A
// second past that midnight is already shown as a date.
QString dateFieldText(const QDateTime &dt)
{
    return dt.isValid() && dt > QDateTime(QDate(1899, 12, 30), QTime(0, 0)) ? dateTimeText(dt) : QString();
}

} // namespace

Tusereditform::Tusereditform(Tdm &dm, QWidget *parent, const Clock &clock)
    : EditorDialog(helptopic::UserList, parent), m_dm(dm), m_clock(clock), m_email(new QLineEdit(this)),
      m_level(new PickerField(QStringLiteral("leveledit"), levelValues(), false, this)),
      m_firstDate(new QLineEdit(this)), m_lastDate(new QLineEdit(this)), m_lastCommand(new QLineEdit(this)),
      m_mode(new PickerField(QStringLiteral("modeedit"), {mailformat::Html, mailformat::TextOnlyShown}, false,
                             this)),
      m_subscribed(new QCheckBox(QStringLiteral("Subscribed"), this)), m_bounces(new QLabel(this)),
      m_confirmation(new QLabel(this))
{
    setObjectName(QStringLiteral("usereditform"));
    setWindowTitle(QStringLiteral("User Editor"));
    setWindowFlags(Qt::Tool | Qt::MSWindowsFixedSizeDialogHint);
    m_email->setObjectName(QStringLiteral("emailedit"));
    m_firstDate->setObjectName(QStringLiteral("firstrecddateedit"));
    // The user can change the date only through Select and Clear, so store parses text that
    // dateTimeText produced, or finds the field empty.
    m_firstDate->setReadOnly(true);
    m_lastDate->setObjectName(QStringLiteral("lastrecddateedit"));
    m_lastDate->setReadOnly(true);
    fitDateTimeField(m_firstDate);
    fitDateTimeField(m_lastDate);
    m_lastCommand->setObjectName(QStringLiteral("lastcommandedit"));
    m_subscribed->setObjectName(QStringLiteral("subscribedcheck"));
    m_bounces->setObjectName(QStringLiteral("bounceslabel"));
    m_confirmation->setObjectName(QStringLiteral("confirmationlabel"));

    auto *heading = new QLabel(QStringLiteral("User Editor"), this);
    heading->setObjectName(QStringLiteral("heading"));
    QFont hf = heading->font();
    hf.setBold(true);
    hf.setPointSizeF(hf.pointSizeF() * 1.4);
    heading->setFont(hf);

    // Builds one date row and hands back its two buttons with it, so each can be connected to the
    // method for its own field. The column name is the prefix of the buttons' object names.
    auto dateRow = [this](QLineEdit *field, const QString &name) {
        auto *row = new QHBoxLayout;
        QPushButton *select =
            plainButton(QStringLiteral("Select"), name + QLatin1String("selectbutton"), this);
        QPushButton *clear = plainButton(QStringLiteral("Clear"), name + QLatin1String("clearbutton"), this);
        row->addWidget(field);
        row->addWidget(select);
        row->addWidget(clear);
        return std::make_tuple(row, select, clear);
    };
    auto [firstRow, firstSelect, firstClear] = dateRow(m_firstDate, field::FirstRecdDate);
    auto [lastRow, lastSelect, lastClear] = dateRow(m_lastDate, field::LastRecdDate);
    connect(firstSelect, &QPushButton::clicked, this, [this] { selectFirstDateClicked(); });
    connect(firstClear, &QPushButton::clicked, this, [this] { clearFirstDateClicked(); });
    connect(lastSelect, &QPushButton::clicked, this, [this] { selectLastDateClicked(); });
    connect(lastClear, &QPushButton::clicked, this, [this] { clearLastDateClicked(); });

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("User E-Mail"), m_email);
    form->addRow(QStringLiteral("Level"), m_level);
    form->addRow(QStringLiteral("First Rec'd Date"), firstRow);
    form->addRow(QStringLiteral("Last Rec'd Date"), lastRow);
    form->addRow(QStringLiteral("Last Command"), m_lastCommand);
    form->addRow(QStringLiteral("Mode"), m_mode);
    form->addRow(QString(), m_subscribed);
    form->addRow(QStringLiteral("Bounce Score"), m_bounces);
    form->addRow(QStringLiteral("Confirmation"), m_confirmation);
    // Kept for showConfirmation, which hides or shows a whole row through it. It must be set
    // before startAdd runs at the end of the constructor.
    m_form = form;

    QHBoxLayout *buttons = buttonRow(EnterKey::Ok);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(form);
    layout->addLayout(buttons);
    // Ties the window to its layout's size hint, so it grows or shrinks when the confirmation row
    // appears or goes.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    startAdd();
}

void Tusereditform::startAdd()
{
    m_addMode = true;
    m_rowId = 0;
    m_email->clear();
    m_mode->setText(mailformat::Html);
    m_level->setText(QStringLiteral("1"));
    m_firstDate->setText(dateTimeText(m_clock.now()));
    m_lastDate->clear();
    m_lastCommand->clear();
    m_subscribed->setChecked(true);
    m_bounces->setText(QString::fromLatin1(NoBounces));
    showConfirmation(QString());
    // With no stored address, whatever is typed differs from it, so FormCloseQuery brings every
    // new address to its stored spelling.
    m_storedEmail.clear();
    m_cancelled = false;
}

// Needs a current row in `users`, which editRecord makes sure of. It only fills the form; the row
// is not put into editing until store.
void Tusereditform::startEdit()
{
    Table &t = m_dm.users();
    m_addMode = false;
    m_rowId = t.rowId();
    m_subscribed->setChecked(t.asBool(field::Subscribed));
    m_email->setText(t.asString(field::Email));
    m_level->setText(t.asString(field::Level));
    m_firstDate->setText(dateFieldText(t.asDateTime(field::FirstRecdDate)));
    m_lastDate->setText(dateFieldText(t.asDateTime(field::LastRecdDate)));
    m_lastCommand->setText(t.asString(field::LastCommand));
    m_mode->setText(t.asString(field::Mode));
    // Taken back from the field, not from the row, so the later comparison differs only if the
    // field was changed after this point.
    m_storedEmail = m_email->text();
    m_bounces->setText(bounceText(m_storedEmail));
    showConfirmation(m_storedEmail);
    m_cancelled = false;
}

// Every outcome becomes label text, a store failure included, so a problem with the bounce records
// does not stop the user from being edited.
QString Tusereditform::bounceText(const QString &email) const
{
    BounceStore bounces(m_dm);
    if (!bounces.exists())
        return QStringLiteral("unknown: the database has no bounces table");
    try {
        const std::optional<BounceStore::Entry> e = bounces.lookup(email, m_clock.now());
        if (!e)
            return QString::fromLatin1(NoBounces);
        // The score fills %1 first, then the status and the date go in together. A status that
        // itself contains "%3" is therefore not taken for a place to fill. A score of 3 with
        // status 5.1.1 reads "3 (last status 5.1.1 on ...)".
        return QStringLiteral("%1 (last status %2 on %3)")
            .arg(e->score)
            .arg(e->lastStatus, dateTimeText(e->lastBounce));
    } catch (const StoreError &err) {
        return err.message();
    }
}

// The row is visible only when there is something to say: an open confirmation or the message of a
// failed lookup. An empty address, as in add mode, skips the lookup and hides the row.
void Tusereditform::showConfirmation(const QString &email)
{
    QString text;
    if (!email.isEmpty()) {
        try {
            if (const auto since = ConfirmStore(m_dm, nullptr).openSince(email, m_clock.now()))
                text = QStringLiteral("awaiting confirmation since ") + dateTimeText(*since);
        } catch (const StoreError &err) {
            text = err.message();
        }
    }
    m_confirmation->setText(text);
    if (m_form)
        m_form->setRowVisible(m_confirmation, !text.isEmpty());
}

bool Tusereditform::store()
{
    Table &t = m_dm.users();
    try {
        editOrAppend(t, !m_addMode, m_rowId, QStringLiteral("user"));
        // Set for a new user only; an edit leaves the stored value alone.
        if (m_addMode)
            t.setValue(field::Repeats, 0);
        // Relies on FormCloseQuery having put the checked spelling back into the field before the
        // dialog closed.
        t.setValue(field::Email, m_email->text());
        t.setValue(field::Level, m_level->text().toInt());
        // An empty date leaves the stored one (and gives a new user none).
        if (!m_firstDate->text().isEmpty())
            t.setValue(field::FirstRecdDate, parseDateTimeText(m_firstDate->text()));
        if (!m_lastDate->text().isEmpty())
            t.setValue(field::LastRecdDate, parseDateTimeText(m_lastDate->text()));
        t.setValue(field::LastCommand, m_lastCommand->text());
        t.setValue(field::Mode, storedMode(m_mode->text()));
        t.setValue(field::Subscribed, m_subscribed->isChecked());
        t.post();
    } catch (const StoreError &e) {
        // The exception may arrive before the row is in editing, so there is not always something
        // to cancel.
        if (t.isEditing())
            t.cancel();
        EditorShell::instance().reportError(parentWidget(), e.message());
        return false;
    }
    return true;
}

bool Tusereditform::addRecord(Tdm &dm, QWidget *parent, const Clock &clock)
{
    Tusereditform form(dm, parent, clock);
    form.startAdd();
    // The form is local but outlives exec, so store can still read its fields. Nothing is written
    // unless the dialog was accepted.
    return form.exec() == QDialog::Accepted && form.store();
}

bool Tusereditform::editRecord(Tdm &dm, QWidget *parent, const Clock &clock)
{
    if (!dm.users().hasCurrent())
        return false;
    Tusereditform form(dm, parent, clock);
    form.startEdit();
    return form.exec() == QDialog::Accepted && form.store();
}

void Tusereditform::showEvent(QShowEvent *event)
{
    m_cancelled = false;
    QDialog::showEvent(event);
}

// Clears the flag, so closeWith runs the checks and the dialog closes only if they pass.
bool Tusereditform::okClicked()
{
    m_cancelled = false;
    return closeWith(QDialog::Accepted);
}

bool Tusereditform::cancelClicked()
{
    m_cancelled = true;
    return closeWith(QDialog::Rejected);
}

// Leaves m_cancelled alone, so after a fresh show the checks run here too and a blank address
// keeps the dialog open. The result is still Rejected, and the row is not written.
bool Tusereditform::closeBoxClicked()
{
    return closeWith(QDialog::Rejected);
}

bool Tusereditform::closeWith(QDialog::DialogCode code)
{
    // The order matters: a cancelled form never reaches FormCloseQuery, so Cancel closes even with
    // a blank or invalid address.
    if (!m_cancelled && !FormCloseQuery())
        return false;
    done(m_cancelled ? QDialog::Rejected : code);
    return true;
}

// Checks in turn that the address is present, well formed and not used by another user. The lookup
// comes last because it needs the final spelling. Each refusal leaves the dialog open.
bool Tusereditform::FormCloseQuery()
{
    Dialogs &dialogs = Dialogs::instance();
    QString email = m_email->text();
    if (email.isEmpty()) {
        dialogs.error(this, QString::fromLatin1(EmailBlank));
        m_email->setFocus();
        return false;
    }
    // An address stored before addresses were checked may stay as it is
    // while the rest of the record is edited.
    const QString problem = (!m_addMode && email == m_storedEmail) ? QString() : addressProblem(email);
    if (!problem.isEmpty()) {
        dialogs.error(this, QStringLiteral("\"%1\" is not a valid e-mail address: %2.").arg(email, problem));
        m_email->setFocus();
        return false;
    }
    // An international domain is kept in one spelling (Unicode), so the ACE
    // spelling of a member's address finds that member.
    if (email != m_storedEmail) {
        email = storedAddress(email);
        // Written back so that the user sees, and store saves, the same spelling that is looked up
        // below.
        m_email->setText(email);
    }
    Table &t = m_dm.users();
    try {
        const bool found = t.findKey(email);
        // In edit mode a match may be the user's own row. Opened on row 7, finding row 7 is fine,
        // while finding row 9 is a duplicate. In add mode any match is one.
        const bool other = found && (m_addMode || t.rowId() != m_rowId);
        // The lookup can leave the table on another row, so the edited one is made current again,
        // whether or not a duplicate was found. This has to follow the comparison above, which
        // needs the row that was found.
        if (!m_addMode)
            t.gotoRowId(m_rowId);
        if (other) {
            dialogs.error(this, QString::fromLatin1(EmailExists));
            m_email->setFocus();
            return false;
        }
    } catch (const StoreError &e) {
        EditorShell::instance().reportError(this, e.message());
        return false;
    }
    return true;
}

// A picker closed without a choice gives no value, and the field keeps its text.
void Tusereditform::pickInto(QLineEdit *field)
{
    if (const std::optional<QDateTime> chosen = EditorShell::instance().pickDateTime(this, false))
        field->setText(dateTimeText(*chosen));
}

void Tusereditform::selectFirstDateClicked()
{
    pickInto(m_firstDate);
}

// Empties the field alone; the table is not touched before store runs.
void Tusereditform::clearFirstDateClicked()
{
    m_firstDate->clear();
}

void Tusereditform::selectLastDateClicked()
{
    pickInto(m_lastDate);
}

void Tusereditform::clearLastDateClicked()
{
    m_lastDate->clear();
}

} // namespace qp
