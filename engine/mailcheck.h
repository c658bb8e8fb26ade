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
// only after it is stored (a row of `incoming`, or of `email` when it cannot
// be answered: no sender address, or one too long) and that row is committed
// together with a key of its content, or after its content is recognised by
// that key as one already stored. The key is a digest of the message, its
// Message-ID included (without the trace fields servers add on the way when
// it has a Message-ID, of every byte when it has none). Every message is
// downloaded to be known: a UIDL never deletes one, since a server may give
// the same UIDL to different messages (logged once per check; they are told
// apart by content). A row leaves `incoming` only after its processing ended
// without a send failure that may pass (a permanent refusal ends it, as does a
// temporary one older than "Give up after" days, when set, moves the
// message to the unknown mail), in the same transaction
// that remembers its Message-ID. Each mail the relay accepts for a row is
// counted in `answered` right after its 250, so a row taken up again after a
// stop sends only what was not accepted. The one gap left is a kill between
// the relay's 250 and that record.
//
// Bounds against any server: a check takes at most "maxmessagespercheck"
// messages (the rest wait for the next one); a message larger than
// "maxmessagemb", much larger than the server announced (see
// Pop3Client::retrieve), or with more text than MaxBodyTextBytes (its lines
// take several times that in memory), stays on the server with a log line
// and the check goes on with the next; when stopping it meant cutting the
// connection, a new one is made for the rest (at most MaxReconnects times a
// check), and the message is skipped there by its UIDL (or its number).
// Every kept, skipped or dropped message has a log line.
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
#include <QSet>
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
    // How often one check connects again after cutting a connection to stop
    // a message that is too large.
    static constexpr int MaxReconnects = 3;
    struct Skipped {
        QSet<QByteArray> uids;
        QSet<int> numbers;
        bool noted = false; // the mailbox's notes are logged (first connection)
    };
    void retrieveAll(Pop3Connection &client, const Pop3Config &config, int n);
    // One connection's messages; the number of the message whose connection
    // was cut (it has to be made again for the rest), or 0.
    int retrieveFrom(Pop3Connection &client, const Pop3Config &config, int n, Skipped &skipped);
    void dropCopy(Pop3Connection &client, int i, const QString &seenAs);
    // What recognises a later copy of a downloaded message: a digest of its
    // content, the Message-ID included.
    static QString contentKey(const QByteArray &raw, bool hasMessageId);
    // Stores message i in `incoming`, or as unknown mail when it cannot be
    // answered, with its content key; throws when it cannot be stored.
    void storeMessage(int i, const ParsedMessage &msg, const QString &key);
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
