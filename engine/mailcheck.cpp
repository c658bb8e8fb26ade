// The mail check: retrieval into `incoming`, then the processing loop.
#include "engine/mailcheck.h"
#include "engine/enginetexts.h"

#include "engine/addresscheck.h"
#include "engine/mailengine.h"
#include "engine/mailerror.h"
#include "engine/mimeparser.h"
#include "engine/oauthtokens.h"
#include "engine/pop3client.h"
#include "engine/responsetables.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/extrasettings.h"
#include "store/processedstore.h"
#include "store/sentmailstore.h"
#include "store/settings.h"
#include "store/tabledefs.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkInformation>

#include <optional>
#include <utility>

namespace qp
{

namespace
{

const QString &Pop = enginetext::SourcePop;

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress a(host);
    return !a.isNull() && a.isLoopback();
}

// The header block ends with an empty line. A message of headers only may
// lack it (RFC 5322); such a one passes only when the server announced its
// size, which then vouches that nothing was cut.
bool hasHeaderEnd(const QByteArray &raw)
{
    return raw.startsWith("\r\n") || raw.contains("\r\n\r\n");
}

} // namespace

MailCheck::MailCheck(MailEngine &engine)
    : m_engine(engine), m_pop3Factory([](ProtocolTrace *trace, std::function<void(QString)> status) {
          return std::unique_ptr<Pop3Connection>(new Pop3Client(trace, std::move(status)));
      })
{
}

ProcessedStore MailCheck::processed()
{
    return ProcessedStore(m_engine.dm().database());
}

bool MailCheck::connectionTest()
{
    static const bool haveBackend = QNetworkInformation::loadDefaultBackend();
    bool up = true;
    // A server on this machine is always reachable, whatever the desktop thinks.
    if (haveBackend && QNetworkInformation::instance() &&
        !isLoopbackHost(m_engine.settings().text(setting::Pop3Host)))
        up = QNetworkInformation::instance()->reachability() !=
             QNetworkInformation::Reachability::Disconnected;
    Q_EMIT m_engine.events().internetFound(up);
    return up;
}

void MailCheck::idpopcliStatus(const QString &text)
{
    if (m_engine.settings().checked(setting::VerboseLogging))
        m_engine.activityLog().log(Pop, text);
}

void MailCheck::checkmailbuttonClick()
{
    if (m_engine.checkInProgress())
        return;
    if (connectionTest())
        checkmail();
    else
        m_engine.activityLog().log(enginetext::SourceQp, enginetext::NoInternet);
}

void MailCheck::abortbuttonClick()
{
    m_engine.requestAbort();
    if (m_broadcastAbort)
        *m_broadcastAbort = true;
    m_engine.activityLog().log(enginetext::SourceQp, enginetext::Aborting);
    Q_EMIT m_engine.events().abortAccepted();
}

void MailCheck::checkmail()
{
    if (!connectionTest())
        return;
    // However the check ends, "qpl.log" holds every line of it afterwards.
    struct FlushLog {
        ActivityLog &log;
        ~FlushLog() { log.flush(); }
    } flushLog{m_engine.activityLog()};
    Settings &settings = m_engine.settings();
    m_engine.setCheckInProgress(true);
    Q_EMIT m_engine.events().checkRunningChanged(true);
    // However the check ends (an exception included), the next one can run:
    // the flag is cleared, the end is published and the table of pending
    // messages is left browsing.
    struct EndCheck {
        MailEngine &engine;
        ~EndCheck() noexcept
        {
            engine.setCheckInProgress(false);
            try {
                Table &incoming = engine.dm().incoming();
                if (incoming.isEditing())
                    incoming.cancel();
                Q_EMIT engine.events().checkRunningChanged(false);
            } catch (...) {
                // Never thrown from a destructor; the check's own fault is reported.
            }
        }
    } endCheck{m_engine};
    // Nothing of an earlier check or send carries over into this one.
    m_engine.clearAbort();
    m_messageCount = 0;
    m_failed = false;

    Pop3Config config;
    config.host = settings.text(setting::Pop3Host);
    const std::optional<quint16> port = settings.port(setting::Pop3Port);
    if (!port) {
        m_failed = true;
        throw EngineError(Settings::badPortText(settings.text(setting::Pop3Port)));
    }
    config.port = *port;
    config.tls = settings.checked(setting::Pop3Tls);
    config.userName = settings.text(setting::Pop3UserName);
    config.password = settings.credential(setting::Pop3Password);
    applySignIn(config, settings, MailServer::Pop3);
    config.signInNote = [this](const QString &note) { m_engine.activityLog().log(Pop, note); };
    config.extraCaCertificates = m_engine.extraCaCertificates();
    config.trustedCertificate = settings.extra().text(ExtraSettings::Pop3TrustedCertificate);
    config.maxMessageBytes = settings.extra().number(ExtraSettings::MaxMessageMegabytes) * 1000 * 1000;
    config.maxMessages = int(settings.extra().number(ExtraSettings::MaxMessagesPerCheck));

    processed().forgetBefore(m_engine.clock().now().addDays(-RememberDays));
    SentMailStore(m_engine.dm().database())
        .forgetBefore(m_engine.clock().now().addDays(-SentMailStore::RememberDays));
    m_answeredTable = answeredTable();
    {
        const std::unique_ptr<Pop3Connection> connection =
            m_pop3Factory(m_engine.pop3Trace(), [this](const QString &s) { idpopcliStatus(s); });
        Pop3Connection &client = *connection;
        QString error;
        try {
            client.connectToServer(config);
            const int n = client.checkMessages();
            m_messageCount = n;
            if (n == 0)
                m_engine.activityLog().log(Pop, enginetext::NoMessagesOnServer);
            else
                retrieveAll(client, config, n);
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
        }
        if (m_messageCount > 0)
            Q_EMIT m_engine.events().messagesDownloaded(m_messageCount);
        try {
            client.quit();
        } catch (const std::exception &) {
            // Closed either way; the server keeps what was not confirmed.
        }
        if (!error.isEmpty()) {
            m_failed = true;
            m_engine.activityLog().log(Pop, enginetext::ErrorPrefix + error);
        }
    }
    {
        // Every answer of this check goes over one SMTP connection.
        SendSession session(m_engine);
        try {
            processPending();
        } catch (...) {
            m_failed = true;
            throw;
        }
    }
}

void MailCheck::retrieveAll(Pop3Connection &client, const Pop3Config &config, int n)
{
    // Messages found too large: skipped on the connections made again for
    // the rest (known by their UIDL, or by number on a server without UIDL).
    Skipped skipped;
    for (int connection = 1;; ++connection) {
        const int cutAt = retrieveFrom(client, config, n, skipped);
        if (cutAt == 0)
            return;
        if (connection > MaxReconnects)
            throw MailError(QStringLiteral("The server sent too many messages that are too large."));
        m_engine.activityLog().log(Pop, enginetext::reconnecting(cutAt));
        client.quit();
        client.connectToServer(config);
        n = client.checkMessages();
        if (n == 0)
            return;
    }
}

int MailCheck::retrieveFrom(Pop3Connection &client, const Pop3Config &config, int n, Skipped &skipped)
{
    // What holds for the mailbox is said once a check, not once a connection.
    const bool firstConnection = !skipped.noted;
    skipped.noted = true;
    const int taken = std::min(n, std::max(config.maxMessages, 1));
    if (taken < n && firstConnection)
        m_engine.activityLog().log(Pop, enginetext::moreThanTakenPerCheck(n, taken));
    // Taken once per connection: the numbers are this connection's. The
    // UIDLs only name messages to skip; none is deleted for its UIDL, since
    // a server may give one to more than one message.
    const QHash<int, QByteArray> uids = client.uniqueIds();
    const QHash<int, qint64> announced = client.sizes();
    {
        QHash<QByteArray, int> perUid;
        for (auto it = uids.cbegin(); it != uids.cend(); ++it)
            ++perUid[it.value()];
        int repeated = 0;
        for (const int count : std::as_const(perUid))
            if (count > 1)
                repeated += count;
        if (repeated > 0 && firstConnection)
            m_engine.activityLog().log(Pop, enginetext::repeatedUidls(repeated));
    }
    for (int i = 1; i <= taken; ++i) {
        m_engine.window().processEvents();
        if (m_engine.abortRequested())
            break;
        const QByteArray uid = uids.value(i);
        if (uid.isEmpty() ? skipped.numbers.contains(i) : skipped.uids.contains(uid))
            continue; // logged when it was found too large
        // The message's lines reach the log's journal together, once it is
        // stored (or left on the server), and are shown after that.
        ActivityLog::Group step(m_engine.activityLog());
        m_engine.activityLog().log(Pop, enginetext::retrieving(i, n));
        const qint64 size = announced.value(i, -1);
        if (size > config.maxMessageBytes) {
            m_engine.activityLog().log(
                Pop, enginetext::tooLarge(i, enginetext::largerThanMaximum(size, config.maxMessageBytes)));
            continue;
        }
        QByteArray raw;
        try {
            raw = client.retrieve(i, size);
        } catch (const MessageTooLarge &e) {
            m_engine.activityLog().log(Pop, enginetext::tooLarge(i, e.message()));
            if (uid.isEmpty())
                skipped.numbers.insert(i);
            else
                skipped.uids.insert(uid);
            if (!e.connectionKept())
                return i;
            continue;
        }
        if (raw.isEmpty()) {
            // The server would not hand it over: leave it there for the next check.
            m_failed = true;
            m_engine.activityLog().log(Pop, enginetext::notRetrieved(i));
            continue;
        }
        // A message that arrived shorter than announced, or without the blank
        // line that ends its header block, was cut on the way: storing it
        // would answer a message nobody sent, deleting it would lose the real one.
        if (raw.size() < size || (size < 0 && !hasHeaderEnd(raw))) {
            m_failed = true;
            m_engine.activityLog().log(Pop, size >= 0 ? enginetext::arrivedShort(i, raw.size(), size)
                                                      : enginetext::arrivedWithoutHeaderEnd(i, raw.size()));
            continue;
        }
        const ParsedMessage msg = parseMessage(raw);
        if (msg.textTooLong) {
            // Its lines would take several times its size in memory.
            m_engine.activityLog().log(Pop,
                                       enginetext::tooLarge(i, enginetext::textTooLong(MaxBodyTextBytes)));
            continue;
        }
        const QString key = contentKey(raw, !msg.messageId.isEmpty());
        raw.clear();
        if (processed().contains(key)) {
            dropCopy(client, i, QStringLiteral("same content"));
            continue;
        }
        if (!msg.parsedCleanly)
            m_engine.activityLog().log(Pop, enginetext::malformed(i, msg.problem));
        storeMessage(i, msg, key);
        m_engine.activityLog().countDownloaded();
        client.deleteMessage(i);
    }
    return 0;
}

void MailCheck::dropCopy(Pop3Connection &client, int i, const QString &seenAs)
{
    m_engine.activityLog().log(Pop, enginetext::receivedBefore(i, seenAs));
    client.deleteMessage(i);
}

QString MailCheck::contentKey(const QByteArray &raw, bool hasMessageId)
{
    // Without a Message-ID every byte counts, so two messages only look alike
    // when they are one. With one, the Message-ID and the rest of the content
    // decide; the trace fields servers add on the way (Received, ...) do not,
    // so the same message delivered twice is one message.
    if (!hasMessageId)
        return QStringLiteral("sha256:") +
               QString::fromLatin1(QCryptographicHash::hash(raw, QCryptographicHash::Sha256).toHex());
    static const QList<QByteArray> traceFields = {
        "received:", "return-path:", "delivered-to:", "x-original-to:", "envelope-to:"};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    qsizetype pos = 0;
    bool skipping = false;
    while (pos < raw.size()) {
        const qsizetype newline = raw.indexOf('\n', pos);
        const qsizetype end = newline < 0 ? raw.size() : newline + 1;
        const QByteArrayView line(raw.constData() + pos, end - pos);
        if (line == "\r\n" || line == "\n")
            break; // the body follows, all of it content
        const bool continuation = line.startsWith(' ') || line.startsWith('\t');
        if (!continuation) {
            skipping = false;
            for (const QByteArray &field : traceFields)
                skipping |= line.size() >= field.size() &&
                            line.first(field.size()).compare(field, Qt::CaseInsensitive) == 0;
        }
        if (!skipping)
            hash.addData(line);
        pos = end;
    }
    hash.addData(QByteArrayView(raw.constData() + pos, raw.size() - pos));
    return QStringLiteral("mid+sha256:") + QString::fromLatin1(hash.result().toHex());
}

void MailCheck::storeMessage(int i, const ParsedMessage &msg, const QString &key)
{
    // A message nobody can be answered for is kept for the administrator
    // instead: it leaves the server like any other, never unread.
    QString unanswerable;
    if (msg.senderAddress.isEmpty()) {
        unanswerable = QStringLiteral("no sender address could be read");
    } else if (msg.senderAddress.size() > MaxAddressLength) {
        // Cut to the field it would be another address: refused, not answered.
        m_engine.activityLog().log(Pop,
                                   enginetext::senderTooLong(MaxAddressLength, msg.senderAddress.left(60)));
        unanswerable = QStringLiteral("sender address too long");
    }
    Tdm &dm = m_engine.dm();
    // The row and the key that recognises a later copy of it are one commit:
    // a copy left on the server by a check cut short before QUIT is then
    // known, whether or not the row has been processed yet. The Message-ID
    // follows when processing ends.
    Transaction t(dm);
    ProcessedStore store = processed();
    const QDateTime now = m_engine.clock().now();
    store.remember(key, now, QStringLiteral("Cannot record a received message: "));
    if (!unanswerable.isEmpty()) {
        Table &email = dm.email();
        email.append();
        email.setValue(field::From, QString());
        email.setValue(field::MailSubject, msg.subject.left(255));
        email.setLines(field::Body, msg.bodyLines);
        email.setLines(field::Headers, msg.headerLines);
        email.setValue(field::DateReceived, now);
        email.setValue(field::Read, false);
        email.setValue(field::Replied, false);
        email.setValue(field::Uidl, msg.messageId.left(255));
        email.setValue(field::ReplyTo, QString());
        email.post();
        t.commit();
        m_engine.activityLog().log(Pop, enginetext::keptWithoutSender(i, unanswerable));
        return;
    }
    Table &incoming = dm.incoming();
    incoming.append();
    incoming.setValue(field::Uidl, msg.messageId);
    incoming.setValue(field::From, msg.senderAddress);
    incoming.setValue(field::Subject, msg.subject);
    incoming.setLines(field::Body, msg.bodyLines);
    incoming.setLines(field::Headers, msg.headerLines);
    incoming.setValue(field::SendAttempt, 0);
    incoming.post();
    if (m_answeredTable)
        store.forgetAnswered(incoming.rowId()); // a row number freed earlier may come back
    t.commit();
}

bool MailCheck::pendingSinceTable()
{
    const bool there = processed().hasTable(QStringLiteral("pendingsince"));
    if (!there)
        m_engine.activityLog().log(enginetext::SourceQp, enginetext::NoPendingSinceTable);
    return there;
}

bool MailCheck::answeredTable()
{
    const bool there = processed().hasTable(QStringLiteral("answered"));
    if (!there)
        m_engine.activityLog().log(enginetext::SourceQp, enginetext::NoAnsweredTable);
    return there;
}

void MailCheck::processPending()
{
    Tdm &dm = m_engine.dm();
    Table &incoming = dm.incoming();
    incoming.setIndex(QString());
    const bool canGiveUp = pendingSinceTable();
    if (canGiveUp)
        processed().forgetOrphanPending(); // rows the administrator deleted leave their note behind
    const qint64 giveUpDays = m_engine.settings().extra().number(ExtraSettings::GiveUpAfterDays);
    // The commands, error responses and templates every message of this
    // check is answered from: read once, not once or twice a message.
    std::optional<ResponseTables> tables;
    while (true) {
        incoming.first();
        if (incoming.isEmpty())
            break;
        if (m_engine.abortRequested())
            break;
        if (!tables) {
            try {
                tables = ResponseTables::load(dm);
            } catch (const std::exception &e) {
                m_failed = true;
                m_engine.activityLog().log(
                    enginetext::SourceQp,
                    QStringLiteral("ERROR: Processing stopped, the message stays pending: ") +
                        QString::fromUtf8(e.what()));
                break;
            }
        }
        if (!processOne(PendingMessage::fromCurrentRow(incoming), *tables, canGiveUp, giveUpDays))
            break;
    }
}

bool MailCheck::processOne(const PendingMessage &message, const ResponseTables &tables, bool canGiveUp,
                           qint64 giveUpDays)
{
    Tdm &dm = m_engine.dm();
    Table &incoming = dm.incoming();
    ProcessedStore store = processed();
    const qint64 row = message.row;
    // The lines this message logs reach the log's journal in one synced
    // write when its processing ends, after its commits: a line saying it
    // was answered is never on disk before the record of the answer.
    ActivityLog::Group step(m_engine.activityLog());
    // Every row change one message makes, and the record that it is
    // processed, are one commit (one disk sync) instead of one each.
    // Whatever way processing ends, what it did is committed as before.
    std::optional<Transaction> changes;
    const auto commitChanges = [&] {
        try {
            if (changes)
                changes->commit();
        } catch (const std::exception &e) {
            m_failed = true;
            m_engine.activityLog().log(enginetext::SourceQp,
                                       QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
        }
        changes.reset();
    };
    // The first attempt is marked as one, so a second is known as such. The
    // row is reached by its id, wherever the cursor stands.
    const auto setAttempt = [&](int attempt) {
        if (message.firstAttempt)
            incoming.changeRow(row, field::SendAttempt, attempt);
    };
    IntakeOutcome outcome;
    try {
        changes.emplace(dm);
        setAttempt(1);
        // Each mail the relay accepts for this row is recorded and committed
        // at once, so a stop before the row is done never sends it a second time.
        struct AnsweredHook {
            MailEngine &engine;
            ~AnsweredHook()
            {
                engine.setOnAccepted({});
                engine.setAcceptedBefore(0);
            }
        } hook{m_engine};
        if (m_answeredTable) {
            m_engine.setAcceptedBefore(store.answeredSends(row));
            m_engine.setOnAccepted([this, row, &changes, &dm, &store](const SendResult &) {
                // Runs right after the relay's 250; nothing is logged before it.
                if (const Result<> noted = store.noteAnswered(row); !noted)
                    m_engine.activityLog().log(enginetext::SourceQp,
                                               QStringLiteral("ERROR: Cannot record a sent answer: ") +
                                                   noted.error());
                if (changes) {
                    changes->commit();
                    changes.emplace(dm);
                }
            });
        }
        outcome = m_engine.processpopmsg(message, tables);
    } catch (const std::exception &e) {
        m_failed = true;
        m_engine.activityLog().log(enginetext::SourceQp,
                                   QStringLiteral("ERROR: Processing stopped, the message stays pending: ") +
                                       QString::fromUtf8(e.what()));
        commitChanges();
        return false;
    }
    if (!incoming.containsRow(row)) {
        commitChanges();
        return false; // removed meanwhile by the administrator
    }
    bool giveUp = false;
    QString giveUpReason;
    MailEngine::GivenUp givenUp;
    switch (outcome.kind) {
    case IntakeOutcome::Kind::SkippedForAbort:
        setAttempt(0);
        commitChanges();
        return false;
    case IntakeOutcome::Kind::TemporaryFailure: {
        // Worth another try (server down, 4xx): stop here and keep it,
        // unless it has been failing for longer than the setting allows
        // (0: never given up). A message given up on is not dropped: it goes
        // where unknown mail goes, below, in the same commit as its removal.
        m_failed = true;
        if (canGiveUp) {
            try {
                const QDateTime now = m_engine.clock().now();
                const QDateTime since = store.pendingSince(row, now);
                giveUp = giveUpDays > 0 && since.isValid() && since.addDays(giveUpDays) <= now;
            } catch (const std::exception &e) {
                m_engine.activityLog().log(enginetext::SourceQp,
                                           QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
            }
        }
        if (!giveUp) {
            commitChanges();
            return false;
        }
        const QString why = outcome.lastSend().error;
        giveUpReason = QStringLiteral("its answer could not be sent for %1 days (%2)")
                           .arg(giveUpDays)
                           .arg(why.isEmpty() ? QStringLiteral("no reason given") : why);
        break;
    }
    case IntakeOutcome::Kind::RefusedForGood:
        // Refused for good: another try would be refused again and hold
        // up every message behind it. The refusal is logged; this one is done.
        m_failed = true;
        m_engine.activityLog().log(enginetext::SourceQp,
                                   QStringLiteral("The answer to %1 (subject \"%2\") was refused by the mail "
                                                  "server; the message is done.")
                                       .arg(message.sender, message.subject));
        break;
    case IntakeOutcome::Kind::Answered:
    case IntakeOutcome::Kind::Ignored:
    case IntakeOutcome::Kind::NoAutomaticReply:
        break;
    }
    try {
        if (giveUp)
            givenUp = m_engine.keepgivenup(message, giveUpReason);
        const QDateTime now = m_engine.clock().now();
        if (!message.messageId.isEmpty())
            store.remember(message.messageId, now);
        if (canGiveUp)
            store.forgetPending(row);
        if (m_answeredTable)
            store.forgetAnswered(row);
        incoming.deleteRow(row);
        DailyStats(dm).add(now.date(), outcome.tally);
        changes->commit();
        changes.reset();
    } catch (const std::exception &e) {
        m_failed = true;
        m_engine.activityLog().log(enginetext::SourceQp,
                                   QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
        changes.reset(); // rolled back: the message stays pending
        incoming.refresh();
        return false;
    }
    if (giveUp)
        m_engine.activityLog().log(
            enginetext::SourceQp,
            QStringLiteral("Gave up on the message from %1 (subject \"%2\"): %3; %4.")
                .arg(message.sender, message.subject, giveUpReason,
                     givenUp.kept
                         ? (givenUp.forwarded ? QStringLiteral("it is kept with the unknown mail and was "
                                                               "forwarded to the administrator")
                                              : QStringLiteral("it is kept with the unknown mail"))
                         : QStringLiteral("it was forwarded to the administrator")));
    return true;
}

} // namespace qp
