// What the record editors share: the Insert Tag entries and InsertText,
// plain text files of lines, the editors' dialog frame, and EditorShell — the one door to the world outside a
// dialog (help topics, the operating system's file opener, the program's error handler, the date picker).
// Tests install a recording shell (tests/support) so no editor ever opens a browser, a modal picker or a box
// of its own. The frame and the controls the editors share with other dialogs are in widgetbase/.
//
// File helpers throw EditorFileError; the editors catch it at the operation
// that failed and hand its text to EditorShell::reportError.
#pragma once

#include "common/error.h"
#include "widgetbase/controls.h"
#include "widgetbase/editorframe.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>

class QPlainTextEdit;

namespace qp
{

// ---- Insert Tag entries -------------------------------------------------

// The eleven entries of the command editor, in menu order.
const QStringList &commandTagCaptions();
// The nine value-tag entries of the template editor, in menu order.
const QStringList &templateTagCaptions();
// The tag an entry inserts: its caption up to the first blank.
QString tagOfCaption(const QString &caption);

// Inserts text into the caret's line at the caret's column; the rest of the
// text is untouched and the caret ends after the inserted text. Counts as a
// change of the text (textChanged is emitted).
void InsertText(const QString &text, QPlainTextEdit *area);

// Wrapped: only a vertical scroll bar; unwrapped: both.
void setWordWrap(QPlainTextEdit *area, bool wrap);

// The lines of a text area (an empty area has none) and back.
QStringList textLines(const QPlainTextEdit *area);
void setTextLines(QPlainTextEdit *area, const QStringList &lines);

// ---- Text files -----------------------------------------------------------

class EditorFileError : public Error
{
public:
    using Error::Error;
};

// One line per line; CR LF, CR or LF breaks are read. Throw EditorFileError.
QStringList readTextFile(const QString &fileName);
void writeTextFile(const QString &fileName, const QStringList &lines);

// ---- EditorDialog ------------------------------------------------------------

// The frame of the record editors (widgetbase/editorframe.h), whose Help
// button goes through the editor shell.
class EditorDialog : public EditorFrame
{
    Q_OBJECT
public:
    using EditorFrame::EditorFrame;
    void helpClicked() override;
};

// ---- EditorShell -------------------------------------------------------------

class EditorShell
{
public:
    enum class OpenVerb { Edit, Preview };

    virtual ~EditorShell() = default;
    // The HTML help topic beside the program, opened as a file URL.
    virtual void showHelp(QWidget *parent, const QString &topic);
    // Hands the file to the desktop's opener (file URL, never a shell); does not wait.
    virtual void openDocument(const QString &fileName, OpenVerb verb);
    // The program's error handler: failures of file and table operations.
    virtual void reportError(QWidget *parent, const QString &text);
    // The date picker; empty when it was cancelled.
    virtual std::optional<QDateTime> pickDateTime(QWidget *parent, bool restricted);

    static EditorShell &instance();
    static void setInstance(EditorShell *shell);
};

// The program directory: where the database file lies.
QString programDirOf(const QString &databaseFileName);

class Table;
// Puts the table on the record an editor writes: the one it opened (edit
// mode; StoreError "The <what> being edited no longer exists." when it has
// gone) or a new one.
void editOrAppend(Table &table, bool editMode, qint64 rowId, const QString &what);

} // namespace qp
