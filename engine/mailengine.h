// MailEngine: the request side of Quillpost. It owns the check and send
// flags and the SMTP connection of a send session, and runs `processpopmsg` for
// downloaded mail (mail mode: a PendingMessage) and for requests the program
// makes itself (direct mode: a DirectRequest): command matching and the
// built-in commands, reply composition with templates and tags, unknown mail,
// and sending. processpopmsg returns an IntakeOutcome (engine/intakemessage.h)
// that says what became of the message and of each of its sends. Every mail
// is a MailMessage value: composition returns one, sendmessage takes it and
// returns its SendResult; no message is kept between sends.
//
// Everything runs on the one thread of the program. Network waits run a nested
// event loop, so the window may call back in; the flags below, not locks, keep
// a second check or send from starting.
//
// Failures: a send failure is logged ("ERROR: ...", one line per refused
// recipient) and shows in the outcome (a temporary failure when it may pass,
// refused for good when it never will); it never propagates. Table errors and bad numbers in settings or rows
// throw (StoreError / EngineError) out of processpopmsg to its caller.
#pragma once

#include "common/clock.h"
#include "common/error.h"
#include "engine/bouncereader.h"
#include "engine/engineevents.h"
#include "engine/intakemessage.h"
#include "engine/mailmessage.h"
#include "engine/mailsocket.h"
#include "engine/responsetables.h"
#include "engine/sendresult.h"
#include "engine/windowhooks.h"
#include "store/dailystats.h"

#include <QList>
#include <QSslCertificate>
#include <QStringList>
#include <functional>
#include <memory>
#include <stdexcept>

namespace qp
{

class Tdm;
class Table;
class Settings;
class ActivityLog;
class IgnoreList;
class ProtocolTrace;
struct SmtpConfig;

class EngineError : public Error
{
public:
    using Error::Error;
};

// One mail as it is handed to an SMTP conversation: the message it was built
// from (with the headers the engine added), the envelope, and the bytes.
struct OutgoingMail {
    const MailMessage &message;
    QString mailFrom;
    QStringList recipients;
    QByteArray data;
};

// One SMTP conversation. The real one is SmtpClient; tests may substitute.
// connectToServer and sendMail throw when the conversation breaks (taken as a
// temporary failure); sendMail returns what the server said to the message
// (the real one sends the envelope and the bytes).
// A connection that says it is reusable may be handed the next message of a
// send session (see MailEngine::beginSendSession); one that is not serves one
// message and is closed.
class SmtpConnection
{
public:
    virtual ~SmtpConnection() = default;
    virtual void connectToServer(const SmtpConfig &config) = 0;
    virtual SendResult sendMail(const OutgoingMail &mail) = 0;
    virtual void quit() = 0;
    virtual bool reusable() const { return false; }
};
using SmtpFactory = std::function<std::unique_ptr<SmtpConnection>(
    ProtocolTrace *trace, std::function<void(const QString &)> status)>;

// The state of one processpopmsg call.
struct IntakeRequest {
    bool directMode = false;
    QString sender;
    // The requester's `users` row (0: none): the sender's row in mail mode,
    // the caller's DirectRequest::memberRow in direct mode. The built-in
    // commands change it and the reply's format is its `mode`, by this id
    // wherever the table's cursor stands.
    qint64 memberRow = 0;
    QString subject;
    QStringList bodyLines;
    QStringList headerLines;
    QString ccText;
    QString bccText;
    bool matched = false;
    QString alias;
    bool enabled = true;
    quint8 commandLevel = 1;
    quint8 userLevel = 0;
    QString responseSubject;
    QStringList responseText;
    bool ignored = false;
    bool replyReady = false;
    // Set when the request is the reply that confirms it: the action runs
    // without asking again.
    bool confirmed = false;
    // Parts of the answer made while the request is handled (a GET item's
    // text and HTML and its attachments, a confirmation request's forms).
    QList<MailPart> parts;
    // Why no automatic answer may go to this sender (auto-responder, bulk
    // mail, mailer daemon); empty when answering is fine.
    QString noReplyReason;
    // The rows of `commands`, `errorresponse` and `templates` this request is
    // answered from (loaded once per check). Empty: the engine loads them
    // when first needed and keeps them in ownTables.
    const ResponseTables *tables = nullptr;
    std::shared_ptr<const ResponseTables> ownTables;
};

class MailEngine
{
public:
    MailEngine(Tdm &dm, Settings &settings, ActivityLog &log, IgnoreList &ignore, WindowHooks &window,
               Clock &clock = SystemClock::instance());
    ~MailEngine();

    // --- intake ---------------------------------------------------------
    // Mail mode: one received message. The outcome's tally is what it counts
    // for the day's statistics (request kind, reply sent or refused, members,
    // bounces); the mail check adds it in the commit that finishes the
    // message. An abort request skips the message (SkippedForAbort).
    IntakeOutcome processpopmsg(const PendingMessage &message, const ResponseTables &tables);
    // Direct mode: answer the request's subject to its address.
    IntakeOutcome processpopmsg(const DirectRequest &request, const ResponseTables &tables);
    // The same, with the tables read for this one call.
    IntakeOutcome processpopmsg(const PendingMessage &message);
    IntakeOutcome processpopmsg(const DirectRequest &request);

    // --- commands -------------------------------------------------------
    void matchcommand(IntakeRequest &req);
    void dispatch(IntakeRequest &req);
    void errorresponse(IntakeRequest &req, const QString &alias);

    // --- composition ----------------------------------------------------
    // The answer to a request as a message of its own (the list as sender,
    // the requester as recipient, tags replaced, the request's parts).
    MailMessage composeresponse(IntakeRequest &req);
    // A message from the list: From and Reply-To filled in.
    MailMessage listmessage() const;
    // A subject with its value tags replaced, and lines of a body (CR LF
    // after each) with theirs, `subject` standing for <%%SUBJECT%%>.
    QString subjectText(const QString &subject);
    QString sectionText(const QStringList &lines, const QString &subject);
    // A message body: sectionText split back into its lines.
    QStringList bodyLines(const QStringList &lines, const QString &subject);
    static QString sreplace(const QString &text, const QString &tag, const QString &value);
    static QStringList formatlisting(const QStringList &rows);
    void expandgetlist(IntakeRequest &req);
    void expandcommandlist(IntakeRequest &req);
    void getreply(IntakeRequest &req);
    void sendresponse(IntakeRequest &req);

    // --- outgoing mail --------------------------------------------------
    // smtpinitialize (the connection's settings, the send-in-progress state),
    // then sendmessage: sends the message and returns what became of it, per
    // recipient. Never throws; a failure is logged and in the result.
    void smtpinitialize();
    SendResult sendmessage(MailMessage message);
    void smtpclientStatus(const QString &text);

    // A send session: between begin and end every message goes over one SMTP
    // connection (greeting, TLS and login once, RSET between messages, QUIT
    // at the end). A new connection is made when the server closed the last
    // one (a message that found it closed at its RSET is sent again on the
    // new one), after MaxMessagesPerConnection messages, after a failure
    // that broke the conversation, and when the SMTP settings changed.
    // Sessions nest; the outermost end closes the connection. Never throws.
    void beginSendSession();
    void endSendSession();
    static constexpr int MaxMessagesPerConnection = 100;
    // Connections made and messages handed over since the engine was made
    // (for the benchmarks and tests).
    int smtpConnectionsMade() const { return m_smtpConnectionsMade; }

    bool sendInProgress() const { return m_sendInProgress; }

    // --- check state (read by the window and the scheduler) --------------
    bool checkInProgress() const { return m_checkInProgress; }
    // Set by the mail check for as long as it runs.
    void setCheckInProgress(bool on) { m_checkInProgress = on; }
    bool abortRequested() const { return m_abortRequest; }
    // Also cuts the open POP3/SMTP connection at once: a server that is slow
    // to answer cannot hold the abort back.
    void requestAbort()
    {
        m_abortRequest = true;
        MailSocket::abortAll();
    }
    void clearAbort() { m_abortRequest = false; }

    // --- wiring -----------------------------------------------------------
    void setSmtpFactory(SmtpFactory factory) { m_smtpFactory = std::move(factory); }
    void setSmtpTrace(ProtocolTrace *trace) { m_smtpTrace = trace; }
    void setPop3Trace(ProtocolTrace *trace) { m_pop3Trace = trace; }
    ProtocolTrace *pop3Trace() const { return m_pop3Trace; }
    // Extra trusted CA certificates for TLS (tests run their own CA).
    void setExtraCaCertificates(const QList<QSslCertificate> &certs) { m_extraCa = certs; }
    const QList<QSslCertificate> &extraCaCertificates() const { return m_extraCa; }
    // Called right after the relay accepted a mail (its 250 to the data),
    // before anything is logged: the caller records the send there, so the
    // window in which a kill could make it send the mail again stays as short
    // as it can be. Empty: nothing is called.
    void setOnAccepted(std::function<void(const SendResult &)> onAccepted)
    {
        m_onAccepted = std::move(onAccepted);
    }
    // The next processpopmsg answers a row of which the relay had already
    // accepted this many mails when the program stopped (recorded through
    // setOnAccepted): its first `count` sends are logged and taken as sent,
    // not sent again. Zero (the default) sends everything.
    void setAcceptedBefore(int count)
    {
        m_acceptedBefore = count;
        m_sendNumber = 0;
    }
    // Headers added to every mail of the next sends (broadcasts add list headers).
    void setListHeaders(const QList<QPair<QByteArray, QString>> &headers) { m_listHeaders = headers; }
    // Set by a broadcast run for its sends and cleared at its end: GET replies
    // give "Text only" members text made from the HTML of an item without a
    // text file (a request by mail gets the "No Text" answer instead), and
    // every copy shows `shownTo` in its To header instead of the member (an
    // empty list keeps the member).
    // The run's sent mails are remembered (store/sentmailstore.h) in one
    // commit when it ends (the call with on false).
    void setBroadcastSends(bool on, const MailAddressList &shownTo = {})
    {
        if (!on)
            flushDeferredSent();
        m_broadcastSends = on;
        m_broadcastTo = on ? shownTo : MailAddressList();
    }
    // Sends a message the program itself writes to the administrator
    // (`forwardtoedit.Text`), marked "Auto-Submitted: auto-generated"; a
    // failure ends like any failed send.
    SendResult noticetoadministrator(const QString &subject, const QStringList &body);
    // A pending message whose answer could not be sent for "Give up after"
    // days goes where unknown mail goes: kept in `email` with the reason as
    // its first header line (GivenUpHeader) and forwarded when unknown mail
    // is forwarded. It is kept whatever `keepunknowns.Checked` says unless
    // the forward went out, so it is never dropped. Throws StoreError when it
    // cannot be kept (the caller's transaction then keeps it pending).
    struct GivenUp {
        bool kept = false;
        bool forwarded = false;
    };
    GivenUp keepgivenup(const PendingMessage &message, const QString &reason);
    static constexpr const char *GivenUpHeader = "X-Quillpost-Given-Up";

    Tdm &dm() { return m_dm; }
    Settings &settings() { return m_settings; }
    ActivityLog &activityLog() { return m_log; }
    WindowHooks &window() { return m_window; }
    // The state this engine (and its scheduler) publishes: check running,
    // sending, broadcast running, automation on, and the like.
    EngineEvents &events() { return m_events; }
    Clock &clock() { return m_clock; }

    // The EHLO/HELO name: the list name when it is a fully qualified host
    // name, else the domain of the From address when that is one, else empty
    // (the client then sends the local end's address literal).
    static QString ehloName(const QString &listName, const QString &fromAddress);
    static bool isHostName(const QString &name);
    // Day name of the <%%TODAY%%> tag: English, whatever the locale.
    static QString dayName(int isoWeekday);
    // The reason a received message must get no automatic answer, or empty.
    // listAddress is the list's own address (`smtpfromaddress.Text`); its
    // List-Id is not taken for another list's.
    static QString noAutoReplyReason(const QString &sender, const QStringList &headerLines,
                                     const QString &listAddress = QString());
    // The List-Id the list's own mail carries: "<local.domain>" of its address.
    static QString ownListId(const QString &listAddress);
    // The line a broadcast without a template ends with (text and HTML),
    // unless `unsubscribeline` is off.
    static QString unsubscribeTextLine(const QString &listAddress);
    static QString unsubscribeHtmlLine(const QString &listAddress);
    static DailyStats::Count requestKind(const IntakeRequest &req);

    // --- delivery status notifications (RFC 3464) --------------------------
    struct DeliveryStatus {
        QString address; // Final-Recipient
        QString action;  // lower case: "failed", "delayed", ...
        QString status;  // "5.1.1"
    };
    static bool isDeliveryReport(const QStringList &headerLines);
    static QList<DeliveryStatus> deliveryStatuses(const QStringList &bodyLines);

protected:
    bool m_checkInProgress = false;
    bool m_abortRequest = false;

private:
    // What one processpopmsg call gathers from its sends; calls nest (a
    // window event during a send may start another), each with its own.
    struct CallState {
        QList<SendResult> sends;
        bool failed = false;  // the last send failed for a reason that may pass
        bool refused = false; // a send was refused for good
    };
    class CallScope;
    IntakeOutcome::Kind intake(const PendingMessage &message, IntakeRequest &req);
    // The request's tables, loaded now when it came without.
    const ResponseTables &tables(IntakeRequest &req);
    void unknownmail(IntakeRequest &req);
    SendResult forwardtoadministrator(const QString &subject, const QStringList &body, const QString &logLine,
                                      const QString &originalSender);
    void subscribe(IntakeRequest &req);
    void unsubscribe(IntakeRequest &req);
    // Confirmation by reply (engine/confirmation.cpp). askconfirmation answers
    // a request that needs one and returns true; confirmreply handles a
    // subject carrying a token and returns false when it carries none.
    bool askconfirmation(IntakeRequest &req, const char *settingKey, const QString &action);
    bool confirmreply(IntakeRequest &req);
    void changetohtml(IntakeRequest &req);
    void changetotext(IntakeRequest &req);
    void changeformat(const IntakeRequest &req, const QString &from, const QString &to);
    void listcommand(IntakeRequest &req);
    void replycommand(IntakeRequest &req);
    bool loadcommand(IntakeRequest &req, const QString &alias);
    bool loadlevelledcommand(IntakeRequest &req, const QString &alias);
    void finishSend(const SendResult &result);
    // Remembers a mail the relay took (Message-ID, now, the recipients it
    // took) for the bounce matching; a broadcast's are kept until its end.
    // Never throws: a failure is one log line.
    void rememberSent(const QString &messageId, const QStringList &accepted);
    void flushDeferredSent();
    // The bounce reader's notice applied: scores, unsubscriptions, log lines.
    void bouncenotice(const IntakeRequest &req, const BounceReading &reading);
    std::unique_ptr<SmtpConnection> connectSmtp();
    void closeSessionConnection();
    // The `mode` of the request's member row; empty without one.
    QString userMode(const IntakeRequest &req) const;
    QString replaceValueTags(QString text, const QString &subject, bool withSubject);
    void expandlisting(IntakeRequest &req, const QString &tag, const std::function<QStringList()> &rows);
    quint8 settingLevel(const QString &key) const;

    Tdm &m_dm;
    Settings &m_settings;
    ActivityLog &m_log;
    IgnoreList &m_ignore;
    WindowHooks &m_window;
    EngineEvents m_events;
    Clock &m_clock;
    SmtpFactory m_smtpFactory;
    ProtocolTrace *m_smtpTrace = nullptr;
    ProtocolTrace *m_pop3Trace = nullptr;
    QList<QSslCertificate> m_extraCa;
    QList<QPair<QByteArray, QString>> m_listHeaders;
    bool m_broadcastSends = false;
    // Whether the send under way locked the window itself (no check or
    // broadcast run around it), so finishSend unlocks it.
    MailAddressList m_broadcastTo;
    std::function<void(const SendResult &)> m_onAccepted;
    int m_acceptedBefore = 0;
    int m_sendNumber = 0;
    // The log's write count (ActivityLog::entryWrites) when the last send's
    // lines were left held in a step; -1 when they were not.
    qint64 m_sendLinesHeldAt = -1;
    std::unique_ptr<SmtpConfig> m_smtpConfig;
    // The send session's connection, what it was made with and how many
    // messages it has carried; busy while one of them is being sent.
    int m_sessionDepth = 0;
    std::unique_ptr<SmtpConnection> m_sessionConnection;
    std::unique_ptr<SmtpConfig> m_sessionConfig;
    int m_sessionMessages = 0;
    bool m_sessionBusy = false;
    int m_smtpConnectionsMade = 0;
    QString m_initError;
    bool m_sendInProgress = false;
    CallState *m_call = nullptr;
    struct SentRecord {
        QString messageId;
        QDateTime at;
        QStringList recipients;
    };
    QList<SentRecord> m_deferredSent;
    bool m_firstAttempt = true;
    DailyStats::Tally m_tally;
    bool m_autoReply = false;   // the current send answers a received message
    bool m_autoForward = false; // the current send forwards automatic mail
    // A secret in the current mail's subject (a confirmation token): the
    // "Sending:" log line shows it masked. Cleared when the send ends.
    QString m_logMask;
};

// Holds a send session for as long as it lives (a check, a broadcast run).
class SendSession
{
public:
    explicit SendSession(MailEngine &engine) : m_engine(engine) { m_engine.beginSendSession(); }
    ~SendSession() { m_engine.endSendSession(); }
    SendSession(const SendSession &) = delete;
    SendSession &operator=(const SendSession &) = delete;

private:
    MailEngine &m_engine;
};

} // namespace qp
