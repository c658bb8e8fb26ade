// The compose dialog; see mailform.h.
#include "window/mailform.h"

#include "widgetbase/dialogs.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QVBoxLayout>

namespace qp
{

namespace
{
// Shows one draft for editing and hands it back. A caller fills the fields with setDraft, runs the
// dialog and, if it was accepted, reads the result with draft(); between the two calls the widgets
// hold the edited data. Menu entries and buttons lead to the same sendClicked and cancelClicked,
// which end the dialog through done(), so the caller learns the outcome from the dialog's result.
QString S(const char *text)
{
    return QString::fromLatin1(text);
}
} // namespace

Tmailform::Tmailform(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("mailform"));
    setWindowTitle(S(mailtext::Title));
    resize(600, 520);

    auto *menuBar = new QMenuBar(this);
    QMenu *mail = menuBar->addMenu(QStringLiteral("Mail"));
    mail->setObjectName(QStringLiteral("mailmenu"));
    mail->addAction(QStringLiteral("Send"), this, [this] { sendClicked(); });
    QAction *cancelMenu = menuBar->addAction(QStringLiteral("Cancel"));
    connect(cancelMenu, &QAction::triggered, this, [this] { cancelClicked(); });

    auto edit = [this](const char *name) {
        auto *e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    m_from = edit("fromedit");
    m_from->setReadOnly(true);
    m_to = edit("toedit");
    m_cc = edit("ccedit");
    m_cc->setToolTip(S(mailtext::AddressHint));
    m_bcc = edit("bccedit");
    m_bcc->setToolTip(S(mailtext::AddressHint));
    m_subject = edit("subjectedit");

    // The address fields fill the width of their panel (the form's field column).
    auto *fields = new QFormLayout;
    fields->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    fields->addRow(QStringLiteral("From:"), m_from);
    fields->addRow(QStringLiteral("To:"), m_to);
    fields->addRow(QStringLiteral("CC:"), m_cc);
    fields->addRow(QStringLiteral("BCC:"), m_bcc);
    fields->addRow(QStringLiteral("Subject:"), m_subject);

    m_body = new QPlainTextEdit(this);
    m_body->setObjectName(QStringLiteral("bodyedit"));

    auto *attachmentPanel = new QWidget(this);
    auto *al = new QVBoxLayout(attachmentPanel);
    al->setContentsMargins(0, 0, 0, 0);
    al->addWidget(new QLabel(S(mailtext::AttachmentsTitle), attachmentPanel));
    m_attachments = new QListWidget(attachmentPanel);
    m_attachments->setObjectName(QStringLiteral("attachmentlist"));
    m_attachments->setContextMenuPolicy(Qt::CustomContextMenu);
    al->addWidget(m_attachments);
    m_attachmentMenu = new QMenu(this);
    m_attachmentMenu->addAction(QStringLiteral("Add"), this, [this] { addAttachmentClicked(); });
    m_attachmentMenu->addAction(QStringLiteral("Delete"), this, [this] { deleteAttachmentClicked(); });
    // The position comes in the viewport's coordinates, so the viewport does the mapping to the
    // screen. popup returns at once, and the chosen entry runs later through its own handler.
    connect(m_attachments, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        m_attachmentMenu->popup(m_attachments->viewport()->mapToGlobal(pos));
    });

    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_body);
    split->addWidget(attachmentPanel);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);

    m_send = new QPushButton(QStringLiteral("Send"), this);
    m_send->setObjectName(QStringLiteral("sendbutton"));
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelbutton"));
    connect(m_send, &QPushButton::clicked, this, [this] { sendClicked(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelClicked(); });
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_send);
    buttons->addWidget(m_cancel);

    auto *layout = new QVBoxLayout(this);
    // A QDialog has no menu bar of its own, so the layout takes it and keeps it above the fields.
    layout->setMenuBar(menuBar);
    layout->addLayout(fields);
    layout->addWidget(split, 1);
    layout->addLayout(buttons);
}

void Tmailform::setDraft(const MailDraft &draft)
{
    m_from->setText(draft.from);
    m_to->setText(draft.to);
    m_cc->setText(draft.cc);
    m_bcc->setText(draft.bcc);
    m_subject->setText(draft.subject);
    // Lines are joined here and split again in draft(): the lines a and b become one text and come
    // back as a and b. The clear() below keeps a second setDraft from adding to the first one's
    // files.
    m_body->setPlainText(draft.body.join(QLatin1Char('\n')));
    m_attachments->clear();
    m_attachments->addItems(draft.attachments);
}

MailDraft Tmailform::draft() const
{
    MailDraft d;
    d.from = m_from->text();
    d.to = m_to->text();
    d.cc = m_cc->text();
    d.bcc = m_bcc->text();
    d.subject = m_subject->text();
    const QString body = m_body->toPlainText();
    // Splitting an empty text would give a list with one empty line, so an empty editor leaves
    // body an empty list.
    if (!body.isEmpty())
        d.body = body.split(QLatin1Char('\n'));
    for (int i = 0; i < m_attachments->count(); ++i)
        d.attachments << m_attachments->item(i)->text();
    return d;
}

void Tmailform::addAttachmentClicked()
{
    const QString file = Dialogs::instance().openFileName(this, QStringLiteral("Attach a file"), QString(),
                                                          QStringLiteral("All files (*)"));
    if (file.isEmpty())
        return;
    // Compared as full path text, so two files of the same name from different folders can both be
    // attached.
    for (int i = 0; i < m_attachments->count(); ++i) {
        if (m_attachments->item(i)->text() == file) {
            Dialogs::instance().message(this, Dialogs::Kind::Plain, S(mailtext::AlreadyAttached));
            return;
        }
    }
    m_attachments->addItem(file);
}

void Tmailform::deleteAttachmentClicked()
{
    if (m_attachments->count() == 0) {
        Dialogs::instance().message(this, Dialogs::Kind::Plain, S(mailtext::NoAttachments));
        return;
    }
    QListWidgetItem *item = m_attachments->currentItem();
    // The current item can outlive its selection: after it is deselected it is still current, and
    // deleting it would remove a file the user no longer sees marked.
    if (!item || !item->isSelected()) {
        Dialogs::instance().message(this, Dialogs::Kind::Plain, S(mailtext::NoAttachmentSelected));
        return;
    }
    // Deleting a QListWidgetItem also takes it out of its list, so no removal call is needed.
    delete item;
}

bool Tmailform::sendClicked()
{
    // Spaces alone count as no recipient. The dialog stays open and the caret goes to the To
    // field; an address in CC or BCC does not satisfy the test.
    if (m_to->text().trimmed().isEmpty()) {
        Dialogs::instance().message(this, Dialogs::Kind::Plain, S(mailtext::NoRecipient));
        m_to->setFocus();
        return false;
    }
    done(QDialog::Accepted);
    return true;
}

bool Tmailform::cancelClicked()
{
    done(QDialog::Rejected);
    return true;
}

void Tmailform::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Set at each showing and not in the constructor, so a dialog that is shown again starts at
    // the From field as well.
    m_from->setFocus();
}

} // namespace qp
