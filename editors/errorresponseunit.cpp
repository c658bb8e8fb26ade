// The error-response editor; see errorresponseunit.h.
#include "editors/errorresponseunit.h"

#include "editors/editorsupport.h"
#include "store/dmunit.h"
#include "store/tabledefs.h"
#include "widgetbase/helptopics.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qp
{

namespace
{
}

// Edits the subject and body of one stored error response while its table row is held in editing.
// editRecord builds the form, startEdit opens the row and fills the fields, and the modal loop
// runs until Ok posts or Cancel drops the edit. m_editing records that this form opened the row,
// so that Ok, Cancel and the destructor agree on who still has to release it. m_saved is set only
// after a successful post and is what the caller gets back. The constructor builds the widgets
// alone, so startEdit must come before the form is run.
Terrorresponseform::Terrorresponseform(Tdm &dm, QWidget *parent)
    : EditorDialog(helptopic::ErrorResponse, parent), m_dm(dm), m_alias(new QLabel(this)),
      m_subject(new QLineEdit(this)), m_body(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("errorresponseform"));
    setWindowTitle(QStringLiteral("Error Response"));
    setWindowFlags(Qt::Tool);
    m_alias->setObjectName(QStringLiteral("aliaslabel"));
    m_subject->setObjectName(QStringLiteral("subjectedit"));
    m_body->setObjectName(QStringLiteral("bodyedit"));

    auto *heading = new QLabel(QStringLiteral("Error Response Edit  "), this);
    heading->setObjectName(QStringLiteral("heading"));
    QFont hf = heading->font();
    hf.setBold(true);
    hf.setPointSizeF(hf.pointSizeF() * 1.4);
    heading->setFont(hf);

    auto *grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("Error:"), this), 0, 0);
    grid->addWidget(m_alias, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Subject:"), this), 1, 0);
    grid->addWidget(m_subject, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Msgbody"), this), 2, 0, Qt::AlignTop);
    grid->addWidget(m_body, 2, 1);
    grid->setRowStretch(2, 1);

    QHBoxLayout *buttons = buttonRow(EnterKey::Manual);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(grid, 1);
    layout->addLayout(buttons);
    resize(520, 380);
}

// Covers a form that goes away without Ok or Cancel; after either of them m_editing is already
// false and nothing happens here.
Terrorresponseform::~Terrorresponseform()
{
    // Released on every path: an edit still open is dropped.
    if (m_editing && m_dm.errorresponse().isEditing())
        m_dm.errorresponse().cancel();
}

bool Terrorresponseform::startEdit()
{
    Table &t = m_dm.errorresponse();
    // With no current row nothing is opened and m_editing stays false, so the destructor leaves
    // the table alone.
    if (!t.hasCurrent())
        return false;
    t.edit();
    // Set only once edit has returned: if it throws, this form has no edit to cancel.
    m_editing = true;
    m_alias->setText(t.asString(field::Alias));
    m_subject->setText(t.asString(field::Subject));
    setTextLines(m_body, t.lines(field::Body));
    return true;
}

bool Terrorresponseform::editRecord(Tdm &dm, QWidget *parent)
{
    Terrorresponseform form(dm, parent);
    if (!form.startEdit())
        return false;
    form.exec();
    // The answer comes from m_saved, not from the dialog's result code.
    return form.saved();
}

bool Terrorresponseform::okClicked()
{
    Table &t = m_dm.errorresponse();
    // The alias is shown in a label and never written back; only subject and body change.
    try {
        t.setValue(field::Subject, m_subject->text());
        t.setLines(field::Body, textLines(m_body));
        t.post();
    } catch (const StoreError &e) {
        // The row stays in editing: the administrator can retry or cancel.
        EditorShell::instance().reportError(this, e.message());
        return false;
    }
    // Cleared after the post, so the destructor does not cancel a row this form no longer holds.
    m_editing = false;
    m_saved = true;
    done(QDialog::Accepted);
    return true;
}

bool Terrorresponseform::cancelClicked()
{
    // The table is asked as well, so cancel is not called on a row that has already left editing.
    if (m_editing && m_dm.errorresponse().isEditing())
        m_dm.errorresponse().cancel();
    m_editing = false;
    done(QDialog::Rejected);
    return true;
}

bool Terrorresponseform::closeBoxClicked()
{
    return cancelClicked();
}

} // namespace qp
