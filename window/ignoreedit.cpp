// The add/edit dialog of the ignore list; see ignoreedit.h.
#include "window/ignoreedit.h"

#include "common/textutil.h"
#include "widgetbase/controls.h"
#include "widgetbase/dialogs.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qp
{

namespace
{
// Builds a small modal form and decides whether its text may leave it. The constructor keeps the
// starting text and a copy of the list, and okClicked() tests the field against both. A refusal
// shows a box and leaves the form open with the text intact; a pass closes it as accepted. The
// caller then reads address(), which is the raw field text.
const char *const BlankAddress = "The address cannot be blank.";
const char *const AlreadyIgnored = "That address is already being ignored.";
} // namespace

Tignoreedit::Tignoreedit(const QString &prompt, const QString &address, const QStringList &existing,
                         QWidget *parent)
    : QDialog(parent), m_original(address), m_existing(existing)
{
    setObjectName(QStringLiteral("ignoreedit"));
    setWindowTitle(QStringLiteral("Ignore List"));

    auto *title = new QLabel(QStringLiteral("Ignore List"), this);
    title->setObjectName(QStringLiteral("titlelabel"));
    QFont f = title->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    title->setFont(f);
    m_prompt = new QLabel(prompt, this);
    m_prompt->setObjectName(QStringLiteral("promptlabel"));
    m_field = new QLineEdit(address, this);
    m_field->setObjectName(QStringLiteral("addressedit"));
    m_prompt->setBuddy(m_field);

    auto *ok = new QPushButton(QStringLiteral("Ok"), this);
    ok->setObjectName(QStringLiteral("okbutton"));
    // Makes Enter in the field press Ok, so typing an address and pressing Enter runs the same
    // check as a click.
    ok->setDefault(true);
    QPushButton *cancel = plainButton(QStringLiteral("Cancel"), QStringLiteral("cancelbutton"), this);
    connect(ok, &QPushButton::clicked, this, [this] { okClicked(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(m_prompt);
    layout->addWidget(m_field);
    layout->addLayout(buttons);
    m_field->setFocus(Qt::OtherFocusReason);
    // Has to come after the layout is filled, because sizeHint() takes the height from the widgets
    // in it.
    resize(360, sizeHint().height());
}

QString Tignoreedit::prompt() const
{
    return m_prompt->text();
}

QString Tignoreedit::address() const
{
    return m_field->text();
}

void Tignoreedit::setAddress(const QString &address)
{
    m_field->setText(address);
}

// Collects at most one refusal and shows it at the end, so both cases share the same way back to
// the field.
bool Tignoreedit::okClicked()
{
    const QString text = m_field->text();
    QString refusal;
    if (text.isEmpty()) {
        refusal = QString::fromUtf8(BlankAddress);
    } else if (text != m_original) {
        // Confirming the text the dialog opened with is no duplicate of itself.
        const QString upper = asciiUpper(text);
        for (const QString &entry : std::as_const(m_existing)) {
            if (asciiUpper(entry) == upper) {
                refusal = QString::fromUtf8(AlreadyIgnored);
                break;
            }
        }
    }
    if (!refusal.isEmpty()) {
        Dialogs::instance().error(this, refusal);
        m_field->setFocus(Qt::OtherFocusReason);
        return false;
    }
    // Reached only with no refusal; this sets the result that exec() hands back as Accepted.
    accept();
    return true;
}

} // namespace qp
