// The list management actions of the main window's pages; see listactions.h.
#include "window/listactions.h"
#include "common/atomicfile.h"
#include "common/textfile.h"

#include "common/textutil.h"

#include "editors/commandedit.h"
#include "editors/errorresponseunit.h"
#include "editors/getedit.h"
#include "editors/templateunit.h"
#include "editors/useredit.h"
#include "scheduler/scheduler.h"
#include "store/dmunit.h"
#include "store/tabledefs.h"
#include "widgetbase/dialogs.h"
#include "window/mailform.h"
#include "window/messageviewer.h"
#include "window/testemailunit.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRegularExpression>
#include <QUrl>

namespace qp
{

namespace
{

using Kind = Dialogs::Kind;

// Carries out the list pages' commands. A handler refuses with a message box when there is nothing
// to work on, moves the table to the wanted row, then opens an editor or viewer through m_ui or
// asks for confirmation, and has the host refresh its grids after a change. The tables and their
// current rows are shared through the host, so a handler has to position a table before it reads,
// edits or deletes a row. Adding and editing run under an AutomationPause; deleting and previewing
// do not. Both previews write the same HTML file and open it.
const QString Users = QStringLiteral("users");
const QString Email = QStringLiteral("email");
const QString Getlist = QStringLiteral("getlist");
const QString Templates = QStringLiteral("templates");
const QString Commands = QStringLiteral("commands");
const QString ErrorResponse = QStringLiteral("errorresponse");
const QString Incoming = QStringLiteral("incoming");

Dialogs &boxes()
{
    return Dialogs::instance();
}

// The listtext constants are plain ASCII, so Latin-1 gives the same text here as the UTF-8
// conversion in namedQuestion.
QString S(const char *text)
{
    return QString::fromLatin1(text);
}

} // namespace

// Turns "Are you sure you wish to delete this entry?" and the name news into "Are you sure you
// wish to delete this entry 'news'?". simplified() folds line breaks and runs of spaces, so a
// subject with several lines stays on one, and a name of spaces alone counts as empty.
QString listtext::namedQuestion(const char *question, const QString &name)
{
    QString q = QString::fromUtf8(question);
    QString shown = name.simplified();
    if (shown.isEmpty())
        return q;
    // 59 characters plus the ellipsis make exactly 60; a name of 60 characters is shown whole.
    if (shown.size() > 60)
        shown = shown.left(59) + QChar(0x2026);
    // Looked up before the name goes in, so a question mark inside the name cannot shift the place
    // of insertion. A question without a mark gets the name at its end.
    const qsizetype mark = q.lastIndexOf(QLatin1Char('?'));
    const QString named = QStringLiteral(" '%1'").arg(shown);
    if (mark < 0)
        return q + named;
    return q.insert(mark, named);
}

// --- the real windows -------------------------------------------------------

bool ListActionsUi::addGetItem(Tdm &dm, QWidget *parent)
{
    return Tgeteditform::addRecord(dm, parent);
}

// Works on the row the table stands on. The edit handlers below call toGridRow first and skip the
// editor when it returns false.
bool ListActionsUi::editGetItem(Tdm &dm, QWidget *parent)
{
    return Tgeteditform::editRecord(dm, parent);
}

bool ListActionsUi::addTemplate(Tdm &dm, QWidget *parent)
{
    return Ttemplateform::addRecord(dm, parent);
}

bool ListActionsUi::editTemplate(Tdm &dm, QWidget *parent)
{
    return Ttemplateform::editRecord(dm, parent);
}

bool ListActionsUi::addUser(Tdm &dm, QWidget *parent)
{
    return Tusereditform::addRecord(dm, parent);
}

bool ListActionsUi::editUser(Tdm &dm, QWidget *parent)
{
    return Tusereditform::editRecord(dm, parent);
}

bool ListActionsUi::addCommand(Tdm &dm, QWidget *parent)
{
    return Tcommandeditform::addRecord(dm, parent);
}

bool ListActionsUi::editCommand(Tdm &dm, QWidget *parent)
{
    return Tcommandeditform::editRecord(dm, parent);
}

bool ListActionsUi::editErrorResponse(Tdm &dm, QWidget *parent)
{
    return Terrorresponseform::editRecord(dm, parent);
}

// Shows the row that is current at the time of the call. exec() runs its own event loop, so the
// table may stand on another row when this returns.
void ListActionsUi::viewMessage(Tdm &dm, QWidget *parent)
{
    Tmessageviewer viewer(parent);
    viewer.showRow(dm.email());
    viewer.exec();
}

// The draft is written back on Cancel as well, so the caller must go by the return value to know
// whether to send.
bool ListActionsUi::compose(QWidget *parent, MailDraft &draft)
{
    Tmailform form(parent);
    form.setDraft(draft);
    const bool send = form.exec() == QDialog::Accepted;
    draft = form.draft();
    return send;
}

// As in compose, the address is handed back whichever way the dialog closes; only the return value
// means Send.
bool ListActionsUi::testEmail(QWidget *parent, QString &address)
{
    Ttestemailform form(parent);
    form.addressEdit()->setText(address);
    const bool send = form.exec() == QDialog::Accepted;
    address = form.address();
    return send;
}

// The path is made absolute first, since a file URL has no working directory to start from.
// fromLocalFile also takes care of characters such as "#" or a space, which mean something else in
// a URL.
void ListActionsUi::openDocument(const QString &fileName)
{
    // A file URL, never a command line: the name is data.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(fileName).absoluteFilePath())))
        throw ListActionError(QStringLiteral("Unable to open \"%1\".").arg(fileName));
}

// --- helpers ------------------------------------------------------------------

QStringList readLinesOf(const QString &fileName)
{
    Result<QStringList> lines = readTextLines(fileName, TextEncoding::Utf8);
    // Turns the error value into an exception. In htmlpreviewClick this happens before the preview
    // file is written, so an unreadable source leaves the previous preview as it was.
    if (!lines)
        throw ListActionError(QStringLiteral("Unable to read \"%1\": %2").arg(fileName, lines.error()));
    return *lines;
}

// Without a given ui, m_ui points at this object's own m_defaultUi, which is why the class must
// not be copied. A ui passed in is not owned and, like host, has to outlive this object.
ListActions::ListActions(ListActionsHost &host, ListActionsUi *ui)
    : m_host(host), m_ui(ui ? ui : &m_defaultUi)
{
}

ListActions::~ListActions() = default;

// The grid's current row decides. When the grid reports none, the row the table already stands on
// is used, provided there is one. False also means that the grid's row id is no longer in the
// table. On success the shared table has been moved, which other users of it will notice.
bool ListActions::toGridRow(const QString &table)
{
    Table &t = m_host.dm().table(table);
    const qint64 id = m_host.currentRowId(table);
    if (id > 0)
        return t.gotoRowId(id);
    return t.hasCurrent() && !t.isEmpty();
}

QString ListActions::currentName(const QString &table, const QString &field)
{
    return toGridRow(table) ? m_host.dm().table(table).asString(field) : QString();
}

// For a marked row, which need not be the grid's current one. A row that has gone gives an empty
// name, and namedQuestion then leaves the question as it is.
QString ListActions::rowName(const QString &table, qint64 rowId, const QString &field)
{
    Table &t = m_host.dm().table(table);
    return t.gotoRowId(rowId) ? t.asString(field) : QString();
}

// The scheduler is null until the database is open; there is nothing to check then.
void ListActions::checkquilldrop()
{
    if (Scheduler *s = m_host.scheduler())
        s->checkquilldrop(false);
}

// The name is fixed, so each preview replaces the one before it.
QString ListActions::previewFileName() const
{
    return QDir(m_host.programDir()).filePath(S(listtext::PreviewFileName));
}

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// The fourth paragraph is closed by the last entry; the two belong together.
const QStringList &ListActions::sampleBody()
{
    static const QStringList lines = {
        QStringLiteral("<p>Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor "
                       "incididunt ut labore et dolore magna aliqua.</p>"),
        QStringLiteral(
            "<p>Ut enim ad minim veniam, quis nostrud exercitation ullamco laboris nisi ut aliquip ex "
            "ea commodo consequat.</p>"),
        QStringLiteral("<p>Duis aute irure dolor in reprehenderit in voluptate velit esse cillum dolore eu "
                       "fugiat nulla pariatur.</p>"),
        QStringLiteral(
            "<p>Excepteur sint occaecat cupidatat non proident, sunt in culpa qui officia deserunt "
            "mollit anim id est laborum.<br>"),
        QStringLiteral("</p>"),
    };
    return lines;
}

QStringList ListActions::previewLines(const QStringList &hhead, const QStringList &body,
                                      const QStringList &hfoot)
{
    return hhead + body + hfoot;
}

// Lines are written as UTF-8, the encoding readLinesOf decodes, so the text of an HTML file comes
// through unchanged while its line breaks become LF. The file is opened only after a successful
// write; a failure throws before that, and an old preview is not shown as if it were new.
void ListActions::writeAndOpenPreview(const QStringList &lines)
{
    const QString name = previewFileName();
    QByteArray bytes;
    for (const QString &l : lines)
        bytes += l.toUtf8() + '\n';
    if (const Result<> written = writeFileAtomically(name, bytes); !written)
        throw ListActionError(QStringLiteral("Unable to write \"%1\": %2").arg(name, written.error()));
    m_ui->openDocument(name);
}

// --- Unknown E-Mail ---------------------------------------------------------

void ListActions::viewunknownmailClick()
{
    Table &email = m_host.dm().email();
    if (email.isEmpty()) {
        boxes().error(m_host.dialogParent(), S(listtext::NoEntriesToView));
        return;
    }
    if (!toGridRow(Email))
        return;
    // The row shown is the row marked read, even if a timed check adds mail
    // (and moves the table) while the viewer is open.
    const qint64 shown = email.rowId();
    m_ui->viewMessage(m_host.dm(), m_host.dialogParent());
    // The message may have been deleted while the viewer was open; then nothing is marked as read.
    // The value has to be set between edit() and post().
    if (email.gotoRowId(shown)) {
        email.edit();
        email.setValue(field::Read, true);
        email.post();
    }
    m_host.refreshGrids();
}

void ListActions::deleteunknownmailClick()
{
    Table &email = m_host.dm().email();
    QWidget *p = m_host.dialogParent();
    if (email.isEmpty()) {
        boxes().error(p, S(listtext::NoEntriesToDelete));
        return;
    }
    const QList<qint64> marked = m_host.markedRowIds(Email);
    if (marked.isEmpty()) {
        boxes().error(p, S(listtext::SelectEmailToDelete));
        return;
    }
    if (marked.size() > 1) {
        if (!boxes().askYesNo(p, Kind::Confirmation, S(listtext::ConfirmDeleteRecords)))
            return;
        // Row ids are used rather than positions, because positions shift as rows are deleted. An
        // id that is no longer found is skipped.
        for (qint64 id : marked)
            if (email.gotoRowId(id))
                email.deleteCurrent();
    } else if (boxes().askYesNo(
                   p, Kind::Confirmation,
                   listtext::namedQuestion(listtext::ConfirmDeleteRecord,
                                           rowName(Email, marked.first(), field::MailSubject)))) {
        if (toGridRow(Email) || email.gotoRowId(marked.first()))
            email.deleteCurrent();
    }
    // The marks may name rows that are now deleted, so they are dropped before the grids are read
    // again. Answering No to the question about several records returns earlier and keeps the
    // marks.
    m_host.clearMarks(Email);
    m_host.refreshGrids();
}

// --- Get List ----------------------------------------------------------------

void ListActions::addgetitemClick()
{
    {
        // The inner block sets how long the pause lasts: it ends before the grids are refreshed,
        // and also when the editor throws.
        AutomationPause pause(m_host.scheduler());
        m_ui->addGetItem(m_host.dm(), m_host.dialogParent());
        // Runs whether or not a record was stored, since the editor's result is not looked at.
        checkquilldrop();
    }
    m_host.refreshGrids();
}

void ListActions::editgetitemClick()
{
    if (m_host.dm().getlist().isEmpty()) {
        boxes().error(m_host.dialogParent(), S(listtext::NoEntriesToEdit));
        return;
    }
    {
        AutomationPause pause(m_host.scheduler());
        // Without a usable row no editor opens, but the check and the refresh below still run.
        if (toGridRow(Getlist))
            m_ui->editGetItem(m_host.dm(), m_host.dialogParent());
        checkquilldrop();
    }
    m_host.refreshGrids();
}

void ListActions::deletegetitemClick()
{
    Table &getlist = m_host.dm().getlist();
    QWidget *p = m_host.dialogParent();
    if (getlist.isEmpty()) {
        boxes().error(p, S(listtext::NoEntriesToDelete));
        return;
    }
    // The marks only show that something is selected. Even with several entries marked, one is
    // named and deleted: the grid's current row.
    if (m_host.markedRowIds(Getlist).isEmpty()) {
        boxes().error(p, S(listtext::SelectEntryToDelete));
        return;
    }
    // The name is read before the box opens and the table is positioned again after it, because
    // the box runs an event loop in which the table can move. If the row has gone by then,
    // toGridRow returns false and nothing is deleted.
    if (boxes().askYesNo(
            p, Kind::Warning,
            listtext::namedQuestion(listtext::ConfirmDeleteEntry, currentName(Getlist, field::Alias))) &&
        toGridRow(Getlist))
        getlist.deleteCurrent();
    // Reached after a No as well; only the refusals above skip it.
    checkquilldrop();
    m_host.refreshGrids();
}

void ListActions::htmlpreviewClick()
{
    Tdm &dm = m_host.dm();
    Table &getlist = dm.getlist();
    QWidget *p = m_host.dialogParent();
    if (getlist.isEmpty()) {
        boxes().error(p, S(listtext::NoEntriesToPreview));
        return;
    }
    if (!toGridRow(Getlist))
        return;
    Table &templates = dm.templates();
    // Finding the item's template moves the shared templates table, so its row is remembered here
    // and restored once the head and foot have been copied.
    const qint64 templatesRow = templates.rowId();
    if (!templates.findKey(getlist.asString(field::Template))) {
        boxes().error(p, S(listtext::TemplateNotFound));
        return;
    }
    const QStringList hhead = templates.lines(field::HtmlHead);
    const QStringList hfoot = templates.lines(field::HtmlFoot);
    templates.gotoRowId(templatesRow);
    const QString html = getlist.asString(field::Html);
    // isFile() also turns away a folder of that name. Neither this refusal nor the one above
    // touches the preview file.
    if (html.isEmpty() || !QFileInfo(html).isFile()) {
        boxes().error(p, S(listtext::HtmlFileMissing));
        return;
    }
    writeAndOpenPreview(previewLines(hhead, readLinesOf(html), hfoot));
}

// --- Templates ------------------------------------------------------------------

void ListActions::viewtemplateClick()
{
    Table &templates = m_host.dm().templates();
    if (templates.isEmpty()) {
        boxes().error(m_host.dialogParent(), S(listtext::NoEntriesToPreview));
        return;
    }
    // Needs a current row but no mark, unlike editing or deleting a template.
    if (!toGridRow(Templates))
        return;
    writeAndOpenPreview(
        previewLines(templates.lines(field::HtmlHead), sampleBody(), templates.lines(field::HtmlFoot)));
}

void ListActions::addtemplateClick()
{
    {
        AutomationPause pause(m_host.scheduler());
        m_ui->addTemplate(m_host.dm(), m_host.dialogParent());
    }
    m_host.refreshGrids();
}

void ListActions::edittemplateClick()
{
    {
        AutomationPause pause(m_host.scheduler());
        // Leaving from inside the block still ends the pause. No box is shown, and the grids are
        // not refreshed because nothing has changed.
        if (m_host.markedRowIds(Templates).isEmpty())
            return;
        if (toGridRow(Templates))
            m_ui->editTemplate(m_host.dm(), m_host.dialogParent());
    }
    m_host.refreshGrids();
}

void ListActions::deletetemplateClick()
{
    Table &templates = m_host.dm().templates();
    QWidget *p = m_host.dialogParent();
    if (templates.isEmpty()) {
        boxes().error(p, S(listtext::NoEntriesToDelete));
        return;
    }
    if (m_host.markedRowIds(Templates).isEmpty()) {
        boxes().error(p, S(listtext::SelectTemplateToDelete));
        return;
    }
    // Follows the same order as deletegetitemClick: name, question, position again, delete.
    if (boxes().askYesNo(
            p, Kind::Warning,
            listtext::namedQuestion(listtext::ConfirmDeleteEntry, currentName(Templates, field::Alias))) &&
        toGridRow(Templates))
        templates.deleteCurrent();
    m_host.refreshGrids();
}

// --- Users -------------------------------------------------------------------------

void ListActions::adduserClick()
{
    edituser(true);
}

void ListActions::edituserClick()
{
    edituser(false);
}

// Adding has to work on an empty table, so only editing is refused there.
void ListActions::edituser(bool addMode)
{
    Tdm &dm = m_host.dm();
    if (!addMode && dm.users().isEmpty()) {
        // Editing nothing must not create a user.
        boxes().error(m_host.dialogParent(), S(listtext::NoEntriesToEdit));
        return;
    }
    {
        AutomationPause pause(m_host.scheduler());
        if (addMode)
            m_ui->addUser(dm, m_host.dialogParent());
        else if (toGridRow(Users))
            m_ui->editUser(dm, m_host.dialogParent());
        // Here the refresh takes place while the pause still holds. It comes before
        // showCurrentSubscribed, which depends on the current users row.
        m_host.refreshGrids();
        m_host.showCurrentSubscribed();
    }
}

void ListActions::deleteusersClick()
{
    Table &users = m_host.dm().users();
    QWidget *p = m_host.dialogParent();
    if (users.isEmpty()) {
        boxes().error(p, S(listtext::NoEntriesToDelete));
        return;
    }
    // Three cases follow: several marked users are deleted by id after one question with their
    // number, a single one is named in its question, and with none marked there is only a notice.
    const QList<qint64> marked = m_host.markedRowIds(Users);
    if (marked.size() > 1) {
        // With three users marked this reads "You are about to delete 3 users.  Continue?". The
        // constants bring their own spaces around the number.
        const QString question = S(listtext::ConfirmDeleteUsersBefore) + QString::number(marked.size()) +
                                 S(listtext::ConfirmDeleteUsersAfter);
        if (!boxes().askYesNo(p, Kind::Warning, question))
            return;
        for (qint64 id : marked)
            if (users.gotoRowId(id))
                users.deleteCurrent();
    } else if (marked.size() == 1) {
        if (boxes().askYesNo(p, Kind::Confirmation,
                             listtext::namedQuestion(listtext::ConfirmDeleteRecord,
                                                     rowName(Users, marked.first(), field::Email))) &&
            (toGridRow(Users) || users.gotoRowId(marked.first())))
            users.deleteCurrent();
    } else {
        boxes().information(p, S(listtext::NoUsersSelected));
    }
    // Also reached when no user was marked or the question about a single user was answered with
    // No; a No to the question about several returns above.
    m_host.clearMarks(Users);
    m_host.refreshGrids();
    // Comes last because a deletion changes the current user, whose state the Subscribed box
    // shows.
    m_host.showCurrentSubscribed();
}

// --- Commands ------------------------------------------------------------------------

void ListActions::addcommandClick()
{
    {
        AutomationPause pause(m_host.scheduler());
        m_ui->addCommand(m_host.dm(), m_host.dialogParent());
    }
    m_host.refreshGrids();
}

void ListActions::editcommandClick()
{
    // There is no separate test for an empty table: without rows nothing is marked, so the same
    // box appears.
    if (m_host.markedRowIds(Commands).isEmpty()) {
        boxes().error(m_host.dialogParent(), S(listtext::SelectCommandToEdit));
        return;
    }
    {
        AutomationPause pause(m_host.scheduler());
        if (toGridRow(Commands))
            m_ui->editCommand(m_host.dm(), m_host.dialogParent());
    }
    m_host.refreshGrids();
}

void ListActions::deletecommandClick()
{
    Table &commands = m_host.dm().commands();
    QWidget *p = m_host.dialogParent();
    if (m_host.markedRowIds(Commands).isEmpty()) {
        boxes().error(p, S(listtext::SelectCommandToDelete));
        return;
    }
    // Both the default flag and the alias in the question are read from the current row, so the
    // table must be positioned before either.
    if (!toGridRow(Commands))
        return;
    // Default commands are turned away before any question is asked, with a note rather than an
    // error box.
    if (commands.asBool(field::DefaultCommand)) {
        boxes().information(p, S(listtext::DefaultCommandNote));
        return;
    }
    if (boxes().askYesNo(
            p, Kind::Warning,
            listtext::namedQuestion(listtext::ConfirmDeleteCommand, commands.asString(field::Alias))))
        commands.deleteCurrent();
    m_host.refreshGrids();
}

// --- Error Responses ---------------------------------------------------------------

void ListActions::editerrorresponseClick()
{
    if (m_host.markedRowIds(ErrorResponse).isEmpty()) {
        boxes().warning(m_host.dialogParent(), S(listtext::SelectErrorResponseToEdit));
        return;
    }
    {
        AutomationPause pause(m_host.scheduler());
        // The mark let the user through, but the row edited is the grid's current one; if it
        // cannot be found, no editor opens.
        if (toGridRow(ErrorResponse))
            m_ui->editErrorResponse(m_host.dm(), m_host.dialogParent());
    }
    m_host.refreshGrids();
}

// --- Pending --------------------------------------------------------------------------

void ListActions::deletependingClick()
{
    Table &incoming = m_host.dm().incoming();
    QWidget *p = m_host.dialogParent();
    if (incoming.isEmpty()) {
        boxes().message(p, Kind::Plain, S(listtext::NoPendingToDelete));
        return;
    }
    if (m_host.markedRowIds(Incoming).isEmpty()) {
        boxes().message(p, Kind::Plain, S(listtext::SelectPendingToDelete));
        return;
    }
    // Automation is not paused here, so the scheduler may work on this table while the question is
    // open. Positioning again after the answer finds the row by its id, or deletes nothing if that
    // row has gone.
    if (boxes().askYesNo(
            p, Kind::Warning,
            listtext::namedQuestion(listtext::ConfirmDeleteEmail, currentName(Incoming, field::Subject))) &&
        toGridRow(Incoming))
        incoming.deleteCurrent();
    m_host.refreshGrids();
}

} // namespace qp
