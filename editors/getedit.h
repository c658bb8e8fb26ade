// Tgeteditform: the GET item editor. Adds an item to `getlist` or changes the
// row it was opened on: alias, subject, level, availability, description,
// author, broadcast time, template, HTML and text files and attachments.
// Checks that every named file exists, and writes the row itself once it has
// closed without Cancel. The caller recomputes the next broadcast afterwards.
//
// Refusals show their box, focus the field and keep the dialog open. A level
// that is not a number and a failed post go to EditorShell::reportError; after
// a failed post the dialog has closed and the item is not stored.
#pragma once

#include "common/clock.h"
#include "editors/editorsupport.h"

#include <QDialog>

class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;

namespace qp
{

class Tdm;
class PickerField;

class Tgeteditform : public EditorDialog
{
    Q_OBJECT
public:
    explicit Tgeteditform(Tdm &dm, QWidget *parent = nullptr, const Clock &clock = SystemClock::instance());

    // The template menu: a separator, then one entry per `templates` alias in
    // the table's order, each carrying the template's `index`.
    void buildTemplateMenu();
    // Add mode with the add presets (level "1", available "Yes", to send
    // tomorrow at the start of this hour: never now by default).
    void startAdd();
    // Edit mode, preset from the current row of `getlist`.
    void startEdit();

    // What the main window calls (then `checkquilldrop`); true when stored.
    static bool addRecord(Tdm &dm, QWidget *parent, const Clock &clock = SystemClock::instance());
    static bool editRecord(Tdm &dm, QWidget *parent, const Clock &clock = SystemClock::instance());

    // The ways to close; each returns whether the dialog closed.
    bool okClicked() override;
    bool cancelClicked() override; // also Escape
    bool closeBoxClicked() override;
    bool stored() const { return m_stored; }

    // Field buttons.
    void selectDateClicked();
    void archiveClicked();
    void selectHtmlClicked();
    void clearHtmlClicked();
    void editHtmlClicked();
    void previewHtmlClicked();
    void selectTextClicked();
    void clearTextClicked();
    void editTextClicked();
    void selectAttachmentClicked();
    void deleteAttachmentClicked();
    // Choosing a template menu entry.
    void chooseTemplate(const QString &caption);

    QLineEdit *aliasEdit() const { return m_alias; }
    QLineEdit *subjectEdit() const { return m_subject; }
    PickerField *levelField() const { return m_level; }
    PickerField *availableField() const { return m_available; }
    QLineEdit *descriptionEdit() const { return m_description; }
    QLineEdit *authorEdit() const { return m_author; }
    QLineEdit *dateTimeEdit() const { return m_dateTime; }
    PickerField *templateField() const { return m_template; }
    QListWidget *attachmentList() const { return m_attachments; }
    QLineEdit *htmlEdit() const { return m_html; }
    QLineEdit *textEdit() const { return m_text; }
    QStringList attachments() const;

    bool isEditMode() const { return m_editMode; }
    bool isCancelled() const { return m_cancelled; }

protected:
    void showEvent(QShowEvent *event) override;

    // An item is saved to go out now (or within this many seconds, or with
    // its time passed) only after "Send '<alias>' to N subscribers now?".
    static constexpr int SendNowWindowSecs = 5 * 60;
    // The question for the item being saved.
    QString sendNowQuestion() const;

private:
    bool tryClose();
    bool confirmSendNow();
    bool FormCloseQuery();
    void writeRecord();

    Tdm &m_dm;
    const Clock &m_clock;
    bool m_editMode = false;
    bool m_cancelled = false;
    bool m_stored = false;
    bool m_sendNowConfirmed = false;
    qint64 m_rowId = 0;

    QLineEdit *m_alias;
    QLineEdit *m_subject;
    PickerField *m_level;
    PickerField *m_available;
    QLineEdit *m_description;
    QLineEdit *m_author;
    QLineEdit *m_dateTime;
    PickerField *m_template;
    QListWidget *m_attachments;
    QLineEdit *m_html;
    QLineEdit *m_text;
};

} // namespace qp
