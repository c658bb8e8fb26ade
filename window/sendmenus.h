// SendMenus: the manual mail of the main window — "Create an E-Mail",
// "Manual E-Mail" to the selected user, "Forward To:" and "Manual Reply" of an
// unknown message with the original quoted, the four send menus ("Send
// Command Response" and "Send GET list item" of the users and unknown-mail
// pages) built each time they open, the command and GET sends they make in
// direct mode, and "Test E-Mail" of the selected GET item.
//
// Composed mail is made a MailMessage here (composedMessage) and goes out
// through the engine's smtpinitialize and sendmessage, the path of every
// other mail; command responses, GET items and test mails through
// processpopmsg in direct mode. Every action pauses automation around itself.
//
// Failures: refusals (nothing to send to, no row selected) are message boxes
// and send nothing. Send failures are the engine's log lines; the read and
// replied marks are set all the same. Table errors throw to the program's
// error handler after the pause, the busy state and the grid are restored.
#pragma once

#include "engine/mailmessage.h"
#include "engine/sendresult.h"
#include "window/listactions.h"

#include <QList>
#include <QString>
#include <QStringList>

class QMenu;

namespace qp
{

class MailEngine;

namespace sendtext
{
inline constexpr const char *NoUsers = "Error: There are no users to send e-mail to.";
inline constexpr const char *NoEmails = "Error: There are no e-mails to reply to.";
inline constexpr const char *SelectUser = "You must select a user to send to.";
inline constexpr const char *SelectEmail = "You must select an e-mail to reply to.";
inline constexpr const char *SelectGetItem = "You must select a GET list entry to test.";
inline constexpr const char *NoUserRow =
    "Error: %1 is not in the user list. Add the user before sending this command or GET list item.";
inline constexpr const char *OriginalMessage = "--------- Original Message ---------";
inline constexpr const char *ForwardPrefix = "[Fwd: ";
inline constexpr const char *ReplyPrefix = "Re: ";
} // namespace sendtext

class SendMenus
{
public:
    enum class Menu { Users, Unknown };
    struct Entry {
        QString caption;
        bool enabled = true;
    };

    // ui null: the real windows.
    explicit SendMenus(ListActionsHost &host, ListActionsUi *ui = nullptr);

    void createnewemailbuttonClick();
    void ManualEMail1Click();
    // Forward of the selected unknown message (reply mode while
    // unknownemailmanualreplyClick runs).
    void forwardtobuttonclick();
    void unknownemailmanualreplyClick();
    // Fills the two submenus of a send menu; their entries call
    // SendCommandResponse1Click (users) or SendCommandResponse2Click (unknown mail).
    void buildmenu(Menu menu, QMenu *commandMenu, QMenu *getMenu);
    void SendCommandResponse1Click(const QString &caption);
    void SendCommandResponse2Click(const QString &caption);
    void ToolButton5Click();

    // The entries buildmenu makes, in order.
    QList<Entry> commandEntries();
    QList<Entry> getEntries();
    // The body of a forward or manual reply: two empty lines, the separator,
    // then every header line and every body line with ">" in front.
    static QStringList quotedOriginal(const QStringList &headers, const QStringList &body);
    // A composed e-mail as the message sent: the list as sender, the To, CC
    // and BCC texts parsed, the subject's and body's value tags replaced, the
    // files attached.
    static MailMessage composedMessage(MailEngine &engine, const MailDraft &draft);
    // Sends it as typed; what became of it (a failure is also in the log).
    SendResult sendComposed(const MailDraft &draft);

    // The unknown message an open unknown-mail menu answers (0: none).
    qint64 replyMark() const { return m_replyMark; }
    bool replyMode() const { return m_replyMode; }

private:
    QString fromAddress() const;
    // Level of the user selected in the users grid (0 when none).
    int selectedUserLevel();
    // A direct request for the member's users row (0: none).
    void sendDirect(const QString &recipient, const QString &caption, qint64 memberRow);

    ListActionsHost &m_host;
    ListActionsUi *m_ui;
    ListActionsUi m_defaultUi;
    bool m_replyMode = false;
    bool m_lastComposeSent = false;
    bool m_forwardOpened = false;
    qint64 m_replyMark = 0;
};

} // namespace qp
