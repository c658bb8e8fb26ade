// MailCheck: one mail check. Empties the POP3 mailbox into `incoming`, then
// answers the pending rows one by one through the engine: each row is read
// into a PendingMessage, handed to MailEngine::processpopmsg with the
// response tables read once for the check, and its IntakeOutcome says
// whether the row is done. From the moment it is read the row is known by
// its id alone: it is marked and removed by that id (Table::changeRow,
// Table::deleteRow), never through where the shared `incoming` cursor
// stands. The POP3 conversation comes from a factory
// (Pop3Client unless a test sets another); the `processed`, `pendingsince`
// and `answered` tables are reached through store/processedstore.h.
//
// No message is lost and none is answered twice: a message leaves the server
// only after its row is committed, together with the server's UIDL for it (and
// a digest of it when it has no Message-ID); a row leaves `incoming` only after its
// processing ended without a send failure that may pass (a permanent refusal
// ends it; a temporary one older than "Give up after" days, when set, moves
// the message to the unknown mail), in the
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

#include "engine/pop3client.h"

#include <QDateTime>
#include <QString>

namespace qp
{

class MailEngine;
class ProcessedStore;
class ResponseTables;
struct ParsedMessage;
struct PendingMessage;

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
    // Where the POP3 conversations come from (tests hand in a double).
    void setPop3Factory(Pop3Factory factory) { m_pop3Factory = std::move(factory); }

private:
    // What recognises a later copy of a downloaded message besides its
    // Message-ID: the server's UIDL (when it has one) and, for a message
    // without Message-ID, a digest of the message as received.
    struct MessageKeys {
        QString serverId;
        QString digest;
    };
    void retrieveAll(Pop3Connection &client, int n, const QString &account);
    void dropCopy(Pop3Connection &client, int i, const QString &seenAs);
    QString receivedBefore(const ParsedMessage &msg, const MessageKeys &keys);
    void storeMessage(const ParsedMessage &msg, const MessageKeys &keys);
    void processPending();
    // Processes one pending row in its own commit; false when the loop stops
    // here (the row stays pending, or processing failed).
    bool processOne(const PendingMessage &message, const ResponseTables &tables, bool canGiveUp,
                    qint64 giveUpDays);
    // Whether the database has the table of pending messages' ages, and the
    // one of the mails the relay accepted for a pending row (each says so in
    // the log when not).
    bool pendingSinceTable();
    bool answeredTable();
    ProcessedStore processed();

    MailEngine &m_engine;
    Pop3Factory m_pop3Factory;
    int m_messageCount = 0;
    bool *m_broadcastAbort = nullptr;
    bool m_failed = false;
    bool m_answeredTable = false;
};

} // namespace qp
