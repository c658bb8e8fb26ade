// What the record editors share: the Insert Tag entries and InsertText, the
// read-only pickers with a drop-down menu, plain text files of lines, and
// EditorShell — the one door to the world outside a dialog (help topics, the
// operating system's file opener, the program's error handler, the date
// picker). Tests install a RecordingEditorShell so no editor ever opens a
// browser, a modal picker or a box of its own.
//
// File helpers throw EditorFileError; the editors catch it at the operation
// that failed and hand its text to EditorShell::reportError.
#pragma once

#include "common/error.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QPair>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>
#include <stdexcept>

class QCloseEvent;
class QHBoxLayout;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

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

// ---- Picker ----------------------------------------------------------------

// A frameless scroll area that asks for its content's full size, so a dialog
// opens as designed, yet may be made as small as a short screen (large
// scaling) needs: the content then scrolls instead of being cut off.
class FittingScrollArea : public QScrollArea
{
public:
    explicit FittingScrollArea(QWidget *content, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// A text field with a drop-down button whose menu offers values; choosing one
// puts its text into the field. Not typed into unless made editable.
class PickerField : public QWidget
{
    Q_OBJECT
public:
    PickerField(const QString &objectName, const QStringList &values, bool editable,
                QWidget *parent = nullptr);

    QLineEdit *edit() const { return m_edit; }
    QToolButton *button() const { return m_button; }
    QMenu *menu() const { return m_menu; }
    QString text() const;
    void setText(const QString &text);
    // Puts the entry's text into the field, as choosing it from the menu does.
    void choose(const QString &value);

private:
    QLineEdit *m_edit;
    QToolButton *m_button;
    QMenu *m_menu;
};

// ---- EditorDialog ------------------------------------------------------------

// The frame of the record editors: the "Ok", "Cancel" and "Help" row, the Help
// button's topic, the close box and Escape. Each editor decides what closing
// means; the close box closes only when its closeBoxClicked() agrees, and
// Escape cancels unless the editor says otherwise.
class EditorDialog : public QDialog
{
    Q_OBJECT
public:
    EditorDialog(const char *helpTopic, QWidget *parent);

    virtual bool okClicked() = 0;
    virtual bool cancelClicked() = 0;
    virtual bool closeBoxClicked() = 0;
    void helpClicked();

protected:
    // Ok, whether Enter presses "Ok"; Manual, no button takes Enter (editors
    // whose text boxes need it).
    enum class EnterKey { Ok, Manual };
    // "Ok", "Cancel" and "Help" at the right (okbutton, cancelbutton, helpbutton).
    QHBoxLayout *buttonRow(EnterKey enter);
    void closeEvent(QCloseEvent *event) override;
    void reject() override;

private:
    const char *m_helpTopic;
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

// For tests: records every request and answers the date picker from a queue
// (cancelled when it runs dry).
class RecordingEditorShell : public EditorShell
{
public:
    QStringList helpTopics;
    QList<QPair<QString, OpenVerb>> opened;
    QStringList errors;
    QList<bool> pickerModes; // restricted flag of every picker shown
    QList<std::optional<QDateTime>> pickedDates;

    void showHelp(QWidget *, const QString &topic) override { helpTopics << topic; }
    void openDocument(const QString &fileName, OpenVerb verb) override { opened.append({fileName, verb}); }
    void reportError(QWidget *, const QString &text) override { errors << text; }
    std::optional<QDateTime> pickDateTime(QWidget *, bool restricted) override
    {
        pickerModes << restricted;
        return pickedDates.isEmpty() ? std::nullopt : pickedDates.takeFirst();
    }
};

class ScopedRecordingEditorShell : public RecordingEditorShell
{
public:
    ScopedRecordingEditorShell() { EditorShell::setInstance(this); }
    ~ScopedRecordingEditorShell() override { EditorShell::setInstance(nullptr); }
};

// The program directory: where the database file lies.
QString programDirOf(const QString &databaseFileName);

// The user levels an editor offers: "1" to "10".
QStringList levelValues();
// A push button that never takes Enter (only an editor's "Ok" may).
QPushButton *plainButton(const QString &caption, const QString &objectName, QWidget *parent);

// A field that shows a date and time gets the width its longest text needs
// in its own font (so no part of the date scrolls out of sight).
void fitDateTimeField(QLineEdit *field);

class Table;
// Puts the table on the record an editor writes: the one it opened (edit
// mode; StoreError "The <what> being edited no longer exists." when it has
// gone) or a new one.
void editOrAppend(Table &table, bool editMode, qint64 rowId, const QString &what);

} // namespace qp
