// Terrorresponseform: the error-response editor. Edits the subject and body
// of the current row of `errorresponse`; the row is in editing from the
// moment the dialog starts until it closes. Ok posts the row, Cancel or the
// close box drops the changes. A failed post goes to
// EditorShell::reportError and keeps the dialog open with the edits.
#pragma once

#include "editors/editorsupport.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace qp
{

class Tdm;

class Terrorresponseform : public EditorDialog
{
    Q_OBJECT
public:
    explicit Terrorresponseform(Tdm &dm, QWidget *parent = nullptr);
    ~Terrorresponseform() override;

    // Opens the current `errorresponse` row for editing and shows its fields.
    // False when the table has no current row.
    bool startEdit();

    // What the main window calls; true when the row was saved.
    static bool editRecord(Tdm &dm, QWidget *parent);

    bool okClicked() override;
    bool cancelClicked() override; // also the close box and Escape
    bool closeBoxClicked() override;

    QLabel *aliasLabel() const { return m_alias; }
    QLineEdit *subjectEdit() const { return m_subject; }
    QPlainTextEdit *bodyEdit() const { return m_body; }
    bool saved() const { return m_saved; }

private:
    Tdm &m_dm;
    bool m_editing = false;
    bool m_saved = false;
    QLabel *m_alias;
    QLineEdit *m_subject;
    QPlainTextEdit *m_body;
};

} // namespace qp
