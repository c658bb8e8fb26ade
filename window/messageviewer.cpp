// The message viewer; see messageviewer.h.
#include "window/messageviewer.h"

#include "store/table.h"
#include "store/tabledefs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace qp
{

// Builds a dialog that shows one message as plain text, with a headers pane that starts hidden.
// showRow reads the fields of a table row and hands them to showMessage, which fills the labels
// and both text panes. The only state besides the widgets is m_open; headersToggleClicked changes
// it and brings the pane and the arrow into line, and headersHeight answers from it.
Tmessageviewer::Tmessageviewer(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("messageviewer"));
    setWindowTitle(QStringLiteral("Message Viewer"));
    resize(620, 520);

    auto *heading = new QLabel(QStringLiteral("Message Viewer  "), this);
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 4);
    heading->setFont(f);

    auto label = [this](const char *name) {
        auto *l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        l->setTextFormat(Qt::PlainText); // outside text is shown, never interpreted
        l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return l;
    };
    m_from = label("fromlabel");
    m_replyTo = label("replytolabel");
    m_subject = label("subjectlabel");
    auto *block = new QFormLayout;
    block->addRow(QStringLiteral("From:"), m_from);
    block->addRow(QStringLiteral("Reply To:"), m_replyTo);
    block->addRow(QStringLiteral("Subject:"), m_subject);

    // The bar, the headers and the body share this container so that its height leaves out the
    // address block; the toggle takes half of that height for the headers.
    m_area = new QWidget(this);
    auto *area = new QVBoxLayout(m_area);
    area->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QHBoxLayout;
    m_arrow = new QToolButton(m_area);
    m_arrow->setObjectName(QStringLiteral("headersarrow"));
    m_arrow->setArrowType(Qt::UpArrow);
    connect(m_arrow, &QToolButton::clicked, this, [this] { headersToggleClicked(); });
    bar->addWidget(new QLabel(QStringLiteral("Headers"), m_area));
    bar->addStretch();
    bar->addWidget(m_arrow);
    area->addLayout(bar);
    m_headers = new QPlainTextEdit(m_area);
    m_headers->setObjectName(QStringLiteral("headerspane"));
    m_headers->setReadOnly(true);
    // Must agree with the initial m_open of false, or the first click would leave the pane as it
    // is.
    m_headers->setVisible(false);
    area->addWidget(m_headers);
    m_body = new QPlainTextEdit(m_area);
    m_body->setObjectName(QStringLiteral("bodyview"));
    m_body->setReadOnly(true);
    // The body alone has a stretch factor, so it gives up the room the headers pane takes when
    // opened.
    area->addWidget(m_body, 1);

    auto *close = new QPushButton(QStringLiteral("Close"), this);
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(close);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(block);
    layout->addWidget(m_area, 1);
    layout->addLayout(buttons);
}

// Reads the row the table's cursor stands on, so the caller must position the table first.
void Tmessageviewer::showRow(const Table &email)
{
    showMessage(email.asString(field::From), email.asString(field::ReplyTo),
                email.asString(field::MailSubject), email.lines(field::Headers), email.lines(field::Body));
}

// Replaces whatever was shown before, but leaves the headers pane open or closed as it was.
void Tmessageviewer::showMessage(const QString &from, const QString &replyTo, const QString &subject,
                                 const QStringList &headers, const QStringList &body)
{
    m_from->setText(from);
    m_replyTo->setText(replyTo);
    m_subject->setText(subject);
    m_headers->setPlainText(headers.join(QLatin1Char('\n')));
    m_body->setPlainText(body.join(QLatin1Char('\n')));
}

void Tmessageviewer::headersToggleClicked()
{
    m_open = !m_open;
    // The height is measured at the moment of opening: an area 400 pixels high gives a pane of
    // 200, which stays 200 if the dialog is resized later. The lower bound of 1 covers an area not
    // yet laid out.
    if (m_open)
        m_headers->setFixedHeight(std::max(1, m_area->height() / 2));
    m_headers->setVisible(m_open);
    // "Up" while closed, "down" while open.
    m_arrow->setArrowType(m_open ? Qt::DownArrow : Qt::UpArrow);
}

int Tmessageviewer::headersHeight() const
{
    // Goes by m_open because a hidden widget still reports its last height.
    return m_open ? m_headers->height() : 0;
}

} // namespace qp
