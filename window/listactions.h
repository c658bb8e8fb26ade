// ListActions: the actions behind the toolbars, context menus, "Edit" > "Add"
// entries and Delete keys of the main window's pages — view and delete unknown
// mail; add, edit, delete and preview GET items; view, add, edit and delete
// templates; add, edit and delete users and commands; edit error responses;
// delete pending messages.
//
// The main window reaches it through ListActionsHost (its tables, grids and
// timers) and every window it opens goes through ListActionsUi, so tests run
// each action with scripted answers and no modal loop. Every dialog is wrapped
// in the scheduler's offautomation/onautomation pair, which is restored on
// every way out.
//
// Failures: refusals are message boxes and change nothing. A table write or a
// preview file that fails throws (StoreError, ListActionError) to the
// program's error handler; the automation pause is undone first.
#pragma once

#include "common/error.h"
#include "scheduler/automationpause.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

class QWidget;

namespace qp
{

class Tdm;
class Settings;
class MailEngine;
class Scheduler;

// The texts the list actions show, exactly as the administrator sees them.
namespace listtext
{
inline constexpr const char *NoEntriesToDelete = "There are no entries to delete.";
inline constexpr const char *NoEntriesToEdit = "There are no entries to edit.";
inline constexpr const char *NoEntriesToView = "There are no entries to view.";
inline constexpr const char *SelectEmailToDelete = "You must select an e-mail to delete.";
inline constexpr const char *SelectEntryToDelete = "You must select an entry to delete.";
inline constexpr const char *SelectTemplateToDelete = "You must select a template to delete.";
inline constexpr const char *SelectCommandToDelete = "You must select a command to delete.";
inline constexpr const char *SelectCommandToEdit = "You must select a command to edit.";
inline constexpr const char *SelectErrorResponseToEdit = "You must select an error response to edit.";
inline constexpr const char *SelectPendingToDelete = "You must select a pending e-mail to delete";
inline constexpr const char *NoPendingToDelete = "There are no pending e-mails to delete.";
inline constexpr const char *ConfirmDeleteRecords = "Are you sure you wish to delete the selected records?";
inline constexpr const char *ConfirmDeleteRecord = "Are you sure you wish to delete the selected record?";
inline constexpr const char *ConfirmDeleteUsersBefore = "You are about to delete ";
inline constexpr const char *ConfirmDeleteUsersAfter = " users.  Continue?";
inline constexpr const char *NoUsersSelected = "No users selected to delete.";
inline constexpr const char *ConfirmDeleteEntry = "Are you sure you wish to delete this entry?";
inline constexpr const char *ConfirmDeleteCommand = "Are you sure you wish to delete this command?";
inline constexpr const char *ConfirmDeleteEmail = "Are you sure you wish to delete this e-mail?";
// A one-record question with the record's name (an address, alias or
// subject) put before its question mark: "... this entry 'news'?". The name
// is cut to 60 characters; an empty name leaves the question as it is.
QString namedQuestion(const char *question, const QString &name);
inline constexpr const char *DefaultCommandNote =
    "NOTE: This is a Quillpost default command and may not be removed.";
inline constexpr const char *NoEntriesToPreview = "There's no entries to preview";
inline constexpr const char *TemplateNotFound = "Error: Unable to locate specified template.";
inline constexpr const char *HtmlFileMissing =
    "Loading error. Please make sure the HTML file for this entry exists.";
inline constexpr const char *PreviewFileName = "temp.html";
} // namespace listtext

class ListActionError : public Error
{
public:
    using Error::Error;
};

// What the actions need of the main window. Table names are those of the
// database ("users", "email", "getlist", "templates", "commands",
// "errorresponse", "incoming"); a page's grid is named by its table.
class ListActionsHost
{
public:
    virtual ~ListActionsHost() = default;
    virtual Tdm &dm() = 0;
    virtual Settings &settings() = 0;
    virtual MailEngine &engine() = 0;
    // Null before the database is open (then nothing is paused).
    virtual Scheduler *scheduler() const = 0;
    virtual QString programDir() const = 0;
    // Parent of boxes and dialogs.
    virtual QWidget *dialogParent() = 0;

    // The database row ids of the marked rows of a grid (the selection
    // count is their number) and of the grid's current row (0: none).
    virtual QList<qint64> markedRowIds(const QString &table) const = 0;
    virtual qint64 currentRowId(const QString &table) const = 0;
    virtual void clearMarks(const QString &table) = 0;
    // Re-reads the grids after a table changed.
    virtual void refreshGrids() = 0;
    virtual void setGridEnabled(const QString &table, bool enabled) = 0;
    // The Subscribed box follows the current `users` row.
    virtual void showCurrentSubscribed() = 0;
    // The busy state around manual sends.
    virtual void disablecontrols() = 0;
    virtual void enablecontrols() = 0;
    virtual void processEvents() = 0;
};

// A composed e-mail as the compose dialog holds it.
struct MailDraft {
    QString from;
    QString to;
    QString cc;
    QString bcc;
    QString subject;
    QStringList body;
    QStringList attachments;
};

// Every window the actions open. The defaults open the real, modal windows
// (record editors, compose dialog, test e-mail dialog, message viewer) and the
// desktop's opener; tests substitute scripted answers.
class ListActionsUi
{
public:
    virtual ~ListActionsUi() = default;
    // Record editors on the table's current row (edit) or a new one (add);
    // true when a record was stored.
    virtual bool addGetItem(Tdm &dm, QWidget *parent);
    virtual bool editGetItem(Tdm &dm, QWidget *parent);
    virtual bool addTemplate(Tdm &dm, QWidget *parent);
    virtual bool editTemplate(Tdm &dm, QWidget *parent);
    virtual bool addUser(Tdm &dm, QWidget *parent);
    virtual bool editUser(Tdm &dm, QWidget *parent);
    virtual bool addCommand(Tdm &dm, QWidget *parent);
    virtual bool editCommand(Tdm &dm, QWidget *parent);
    virtual bool editErrorResponse(Tdm &dm, QWidget *parent);
    // The message viewer on the current `email` row, modal.
    virtual void viewMessage(Tdm &dm, QWidget *parent);
    // The compose dialog preset from draft; true when it closed with Send,
    // draft then holds what was typed.
    virtual bool compose(QWidget *parent, MailDraft &draft);
    // The test e-mail dialog preset with address; true on Send.
    virtual bool testEmail(QWidget *parent, QString &address);
    // Hands a file to the desktop's opener as a file URL; does not wait.
    virtual void openDocument(const QString &fileName);
};

class ListActions
{
public:
    // ui null: the real windows.
    explicit ListActions(ListActionsHost &host, ListActionsUi *ui = nullptr);
    ~ListActions();
    ListActions(const ListActions &) = delete;
    ListActions &operator=(const ListActions &) = delete;

    ListActionsUi &ui() { return *m_ui; }

    // Unknown E-Mail page.
    void viewunknownmailClick();
    void deleteunknownmailClick();
    // Get List page.
    void addgetitemClick();
    void editgetitemClick();
    void deletegetitemClick();
    void htmlpreviewClick();
    // Templates page.
    void viewtemplateClick();
    void addtemplateClick();
    void edittemplateClick();
    void deletetemplateClick();
    // Users page. edituser runs in add mode for adduserClick.
    void adduserClick();
    void edituserClick();
    void deleteusersClick();
    // Commands page.
    void addcommandClick();
    void editcommandClick();
    void deletecommandClick();
    // Error Responses page.
    void editerrorresponseClick();
    // Pending page.
    void deletependingClick();

    // The preview file's lines: a GET item framed by a template, or a
    // template around the sample body. No tag is replaced.
    static QStringList previewLines(const QStringList &hhead, const QStringList &body,
                                    const QStringList &hfoot);
    static const QStringList &sampleBody();
    QString previewFileName() const;

private:
    void edituser(bool addMode);
    // Moves the table to the grid's current row; false when there is none.
    bool toGridRow(const QString &table);
    // The named field of the grid's current row (empty when none), and of
    // the row rowId; both leave the table on that row.
    QString currentName(const QString &table, const QString &field);
    QString rowName(const QString &table, qint64 rowId, const QString &field);
    void writeAndOpenPreview(const QStringList &lines);
    void checkquilldrop();

    ListActionsHost &m_host;
    ListActionsUi *m_ui;
    ListActionsUi m_defaultUi;
};

// Reads a text file as lines (CR LF, CR or LF breaks). Throws ListActionError.
QStringList readLinesOf(const QString &fileName);

} // namespace qp
