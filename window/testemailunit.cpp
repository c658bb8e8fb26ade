// The test e-mail dialog; see testemailunit.h.
#include "window/testemailunit.h"

#include "widgetbase/dialogs.h"
#include "window/mailform.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qp
{

// Collects one address and closes with Accepted or Rejected, leaving the sending to its caller.
// The buttons run the same public sendClicked() and cancelClicked() that code can call directly,
// so both routes follow one path, and the click handlers drop the returned bool. After an accepted
// close the field still holds its text, so address() can be read then.
Ttestemailform::Ttestemailform(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("testemailform"));
    setWindowTitle(QStringLiteral("Test E-Mail"));
    auto *heading = new QLabel(QStringLiteral("Send Test E-Mail "), this);
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 4);
    heading->setFont(f);
    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("addressedit"));
    m_send = new QPushButton(QStringLiteral("Send"), this);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_send->setDefault(true);
    connect(m_send, &QPushButton::clicked, this, [this] { sendClicked(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(new QLabel(QStringLiteral("Address to send this test E-Mail to:"), this));
    layout->addWidget(m_address);
    layout->addLayout(buttons);
    setMinimumWidth(380);
}

// Trimming happens on each read and leaves the field itself untouched, so an entry of spaces alone
// counts as empty in sendClicked().
QString Ttestemailform::address() const
{
    return m_address->text().trimmed();
}

bool Ttestemailform::sendClicked()
{
    // Emptiness is the only test here: "abc" passes. On refusal done() is not reached, so the
    // dialog stays open with the focus back in the field.
    if (address().isEmpty()) {
        Dialogs::instance().message(this, Dialogs::Kind::Plain, QString::fromLatin1(mailtext::NoRecipient));
        m_address->setFocus();
        return false;
    }
    done(QDialog::Accepted);
    return true;
}

bool Ttestemailform::cancelClicked()
{
    done(QDialog::Rejected);
    return true;
}

} // namespace qp
