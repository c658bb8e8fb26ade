// Tmailform: the compose dialog ("Send Mail ") of free e-mails, manual
// e-mails, replies and forwards. From is shown only (the sent From is always
// the configured one); To, CC, BCC, Subject, body and a list of attachment
// files with "Add" and "Delete". It only collects a MailDraft: the caller
// sends it when the dialog closes with Send.
//
// Refusals (a duplicate attachment, nothing to delete, Send with To empty)
// are message boxes; the dialog and its fields stay as they were.
#pragma once

#include "window/listactions.h"

#include <QDialog>

class QAction;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;

namespace qp
{

namespace mailtext
{
inline constexpr const char *Title = "Send Mail ";
inline constexpr const char *AddressHint = "To enter multpile addresses, separate each by a comma.";
inline constexpr const char *AttachmentsTitle = "   Attachments";
inline constexpr const char *AlreadyAttached = "Error: This file is already attached to this message.";
inline constexpr const char *NoAttachments = "Error: No attachments to delete";
inline constexpr const char *NoAttachmentSelected = "Error: No attachment selected to delete";
inline constexpr const char *NoRecipient = "You must send this e-mail to someone.";
} // namespace mailtext

class Tmailform : public QDialog
{
    Q_OBJECT
public:
    explicit Tmailform(QWidget *parent = nullptr);

    void setDraft(const MailDraft &draft);
    MailDraft draft() const;

    // Attachment list context menu.
    void addAttachmentClicked();
    void deleteAttachmentClicked();
    // The ways to close; each returns whether the dialog closed.
    bool sendClicked();
    bool cancelClicked();

    QLineEdit *fromEdit() const { return m_from; }
    QLineEdit *toEdit() const { return m_to; }
    QLineEdit *ccEdit() const { return m_cc; }
    QLineEdit *bccEdit() const { return m_bcc; }
    QLineEdit *subjectEdit() const { return m_subject; }
    QPlainTextEdit *bodyEdit() const { return m_body; }
    QListWidget *attachmentList() const { return m_attachments; }
    QMenu *attachmentMenu() const { return m_attachmentMenu; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *cancelButton() const { return m_cancel; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLineEdit *m_from;
    QLineEdit *m_to;
    QLineEdit *m_cc;
    QLineEdit *m_bcc;
    QLineEdit *m_subject;
    QPlainTextEdit *m_body;
    QListWidget *m_attachments;
    QMenu *m_attachmentMenu;
    QPushButton *m_send;
    QPushButton *m_cancel;
};

} // namespace qp
