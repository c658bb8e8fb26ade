// MailCheck: one mail check. Empties the POP3 mailbox into `incoming`, then
// answers the pending rows one by one through the engine.
//
// No message is lost and none is answered twice: a message leaves the server
// only after its row is committed, together with the server's UIDL for it (and
// a digest of it when it has no Message-ID); a row leaves `incoming` only after its
// processing ended without a send failure that may pass (a permanent refusal
// ends it, as does a temporary one older than "Give up after" days), in the
// same transaction that remembers its Message-ID, so a copy downloaded again
// is taken for a duplicate (a copy downloaded again is recognised by UIDL,
// Message-ID or digest and deleted from the server with a log line). Each
// mail the relay accepts for a row is counted in `answered` right after its
// 250, so a row taken up again after a stop sends only what was not accepted.
// The one gap left is a kill between the relay's 250 and that record.
//
// Failures: POP3 and network errors end the exchange with "ERROR: " in the log;
// the pending rows are still processed. A message that arrives shorter than
// the server's LIST announced (or, without LIST, without the end of its header
// block) is neither stored nor deleted, and logged with both sizes. Every
// failure (an error line, a message announced but not delivered or cut short,
// a database error, which is rethrown) marks the check failed; whatever the
// way out, the check-in-progress flag is cleared and `incoming` is left
// browsing, so the next timer tick runs the next check. A port that is not a number throws
// EngineError before any connection is made.
#pragma once

#include <QDateTime>
#include <QString>

namespace qp
{

class MailEngine;
class ProtocolTrace;
struct ParsedMessage;

class MailCheck
{
public:
    explicit MailCheck(MailEngine &engine);

    // The "Check E-Mail Now" button and menu item.
    void checkmailbuttonClick();
    // One whole check: retrieval, then the processing loop.
    void checkmail();
    // The Abort button.
    void abortbuttonClick();
    // Whether an Internet connection is up; shows or hides the window's red label.
    bool connectionTest();
    void idpopcliStatus(const QString &text);

    // Messages the server reported at this check.
    int messageCount() const { return m_messageCount; }
    // Called by the broadcast run so the Abort button reaches it too.
    void setBroadcastAbort(bool *flag) { m_broadcastAbort = flag; }
    // How long the keys of received and processed messages are remembered.
    static constexpr int RememberDays = 30;
    // Whether processing stopped because of an error (for callers that report a status).
    bool lastCheckFailed() const { return m_failed; }

private:
    // What recognises a later copy of a downloaded message besides its
    // Message-ID: the server's UIDL (when it has one) and, for a message
    // without Message-ID, a digest of the message as received.
    struct MessageKeys {
        QString serverId;
        QString digest;
    };
    void retrieveAll(class Pop3Client &client, int n, const QString &account);
    void dropCopy(class Pop3Client &client, int i, const QString &seenAs);
    QString receivedBefore(const ParsedMessage &msg, const MessageKeys &keys);
    void storeMessage(const ParsedMessage &msg, const MessageKeys &keys);
    bool alreadyProcessed(const QString &uidl);
    void processPending();
    // Whether the database has the table of pending messages' ages (says so
    // in the log when not), and when the given `incoming` row first failed.
    bool pendingSinceTable();
    QDateTime pendingSince(qint64 row, const QDateTime &now);
    void forgetOldProcessed();
    // The mails the relay accepted for a pending row (table `answered`),
    // recorded right after each 250 and cleared with the row.
    bool answeredTable();
    int answeredSends(qint64 row);
    void noteAnswered(qint64 row);
    void forgetAnswered(qint64 row);

    MailEngine &m_engine;
    int m_messageCount = 0;
    bool *m_broadcastAbort = nullptr;
    bool m_failed = false;
    bool m_answeredTable = false;
};

} // namespace qp
