// Tcommandeditform: the command editor. Adds a row to `commands` or changes
// the row it was opened on, and writes it itself when it closes with Ok (or
// with the close box and no Cancel before). The message text can be loaded
// from and saved to plain text files and takes tags at the caret.
//
// Refusals show their box, focus the field and keep the dialog open. File
// failures and a failed post go to EditorShell::reportError; the text, the
// table and the dialog stay as they were.
#pragma once

#include "editors/editorsupport.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QToolButton;

namespace qp
{

class Tdm;
class PickerField;

class Tcommandeditform : public EditorDialog
{
    Q_OBJECT
public:
    explicit Tcommandeditform(Tdm &dm, QWidget *parent = nullptr);

    // Add mode with the dialog's own defaults.
    void startAdd();
    // Edit mode on the current row of `commands`: fields preset from it, the
    // alias locked for a default command.
    void startEdit();

    // What the main window calls; true when a record was stored.
    static bool addRecord(Tdm &dm, QWidget *parent);
    static bool editRecord(Tdm &dm, QWidget *parent);

    // The ways to close; each returns whether the dialog closed.
    bool okClicked() override;
    bool cancelClicked() override;
    bool closeBoxClicked() override;
    bool stored() const { return m_stored; }

    // File menu, Options and Insert Tag.
    void newClicked();
    void openClicked();
    void saveClicked();
    void saveAsClicked();
    void wordwrapClicked();
    void insertTag(const QString &caption);

    QLineEdit *aliasEdit() const { return m_alias; }
    QLineEdit *subjectEdit() const { return m_subject; }
    QLineEdit *descriptionEdit() const { return m_description; }
    PickerField *levelPicker() const { return m_level; }
    PickerField *enabledPicker() const { return m_enabled; }
    PickerField *exactMatchPicker() const { return m_exact; }
    QPlainTextEdit *messageText() const { return m_body; }
    QLabel *statusLine() const { return m_status; }
    QAction *saveAction() const { return m_saveAction; }
    QAction *wordwrapAction() const { return m_wordwrapAction; }
    QMenu *insertTagMenu() const { return m_tagMenu; }
    // The Insert Tag entry with this tag ("<%%GETLIST%%>").
    QAction *tagAction(const QString &tag) const;

    bool isEditMode() const { return m_editMode; }
    bool isCancelled() const { return m_cancelled; }
    bool isChanged() const { return m_changed; }
    bool isBodyChanged() const { return m_bodyChanged; }

protected:
    void showEvent(QShowEvent *event) override;
    void reject() override;

private:
    void resetState();
    bool tryClose();
    bool FormCloseQuery();
    bool writeRecord();
    // The question before the text is replaced; false when a save failed.
    bool offerSaveFirst();
    bool writeBodyTo(const QString &fileName);

    Tdm &m_dm;
    bool m_editMode = false;
    bool m_cancelled = false;
    bool m_changed = false;
    bool m_bodyChanged = false;
    bool m_stored = false;
    qint64 m_rowId = 0;

    QLineEdit *m_alias;
    QLineEdit *m_subject;
    QLineEdit *m_description;
    PickerField *m_level;
    PickerField *m_enabled;
    PickerField *m_exact;
    QPlainTextEdit *m_body;
    QLabel *m_status;
    QAction *m_saveAction = nullptr;
    QAction *m_wordwrapAction = nullptr;
    QMenu *m_tagMenu = nullptr;
};

} // namespace qp
