#include "engine/mailcheck.h"

#include "engine/addresscheck.h"
#include "engine/mailengine.h"
#include "engine/mailerror.h"
#include "engine/mimeparser.h"
#include "engine/pop3client.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/extrasettings.h"
#include "store/settings.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QNetworkInformation>
#include <QSqlError>
#include <QSqlQuery>

#include <optional>

namespace qp
{

namespace
{

const QString Pop = QStringLiteral("POP");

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

MailCheck::MailCheck(MailEngine &engine) : m_engine(engine) {}

bool MailCheck::connectionTest()
{
    static const bool haveBackend = QNetworkInformation::loadDefaultBackend();
    bool up = true;
    // A server on this machine is always reachable, whatever the desktop thinks.
    if (haveBackend && QNetworkInformation::instance() &&
        !isLoopbackHost(m_engine.settings().text(QStringLiteral("POP3hostedit.Text"))))
        up = QNetworkInformation::instance()->reachability() !=
             QNetworkInformation::Reachability::Disconnected;
    Q_EMIT m_engine.events().internetFound(up);
    return up;
}

void MailCheck::idpopcliStatus(const QString &text)
{
    if (m_engine.settings().checked(QStringLiteral("Verboselogging.Checked")))
        m_engine.activityLog().log(Pop, text);
}

void MailCheck::checkmailbuttonClick()
{
    if (m_engine.m_checkInProgress)
        return;
    if (connectionTest())
        checkmail();
    else
        m_engine.activityLog().log(QStringLiteral("QP"), QStringLiteral("Internet connection not detected."));
}

void MailCheck::abortbuttonClick()
{
    m_engine.requestAbort();
    if (m_broadcastAbort)
        *m_broadcastAbort = true;
    m_engine.activityLog().log(QStringLiteral("QP"), QStringLiteral("Aborting..."));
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
    m_engine.m_checkInProgress = true;
    Q_EMIT m_engine.events().checkRunningChanged(true);
    // However the check ends (an exception included), the next one can run:
    // the flag is cleared, the end is published and the table of pending
    // messages is left browsing.
    struct EndCheck {
        MailEngine &engine;
        ~EndCheck() noexcept
        {
            engine.m_checkInProgress = false;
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
    m_engine.clearSendFailed();
    m_messageCount = 0;
    m_failed = false;

    Pop3Config config;
    config.host = settings.text(QStringLiteral("POP3hostedit.Text"));
    const QString portText = settings.text(QStringLiteral("pop3portedit.Text"));
    bool ok = false;
    const uint port = portText.toUInt(&ok, 10);
    if (!ok || port > 65535) {
        m_failed = true;
        throw EngineError(QStringLiteral("'%1' is not a valid integer value").arg(portText));
    }
    config.port = quint16(port);
    config.tls = settings.checked(QStringLiteral("popssl.Checked"));
    config.userName = settings.text(QStringLiteral("pop3usernameedit.Text"));
    config.password = settings.text(QStringLiteral("pop3passwordedit.Text"));
    config.extraCaCertificates = m_engine.extraCaCertificates();

    forgetOldProcessed();
    m_answeredTable = answeredTable();
    {
        Pop3Client client(m_engine.m_pop3Trace, [this](const QString &s) { idpopcliStatus(s); });
        QString error;
        try {
            client.connectToServer(config);
            const int n = client.checkMessages();
            m_messageCount = n;
            if (n == 0)
                m_engine.activityLog().log(Pop, QStringLiteral("No messages on server"));
            else
                retrieveAll(client, n, config.userName + QLatin1Char('@') + config.host);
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
            m_engine.activityLog().log(Pop, QStringLiteral("ERROR: ") + error);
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

void MailCheck::retrieveAll(Pop3Client &client, int n, const QString &account)
{
    // Taken once per connection: the numbers are this connection's, the ids
    // the server's own and the same at every check.
    const QHash<int, QByteArray> uids = client.uniqueIds();
    const QHash<int, qint64> announced = client.sizes();
    for (int i = 1; i <= n; ++i) {
        m_engine.window().processEvents();
        if (m_engine.abortRequested())
            break;
        MessageKeys keys;
        if (uids.contains(i))
            keys.serverId = QStringLiteral("pop3-uidl:") + account + QLatin1Char(' ') +
                            QString::fromLatin1(uids.value(i));
        // A copy the server names as one already received is not downloaded again.
        if (!keys.serverId.isEmpty() && alreadyProcessed(keys.serverId)) {
            dropCopy(client, i, QStringLiteral("UIDL %1").arg(QString::fromLatin1(uids.value(i))));
            continue;
        }
        m_engine.activityLog().log(Pop, QString::asprintf("Retrieving messsage %d of %d", i, n));
        const qint64 size = announced.value(i, -1);
        QByteArray raw = client.retrieve(i, size);
        if (raw.isEmpty()) {
            // The server would not hand it over: leave it there for the next check.
            m_failed = true;
            m_engine.activityLog().log(
                Pop,
                QStringLiteral("ERROR: Message %1 could not be retrieved; it stays on the server.").arg(i));
            continue;
        }
        // A message that arrived shorter than announced, or without the blank
        // line that ends its header block, was cut on the way: storing it
        // would answer a message nobody sent, deleting it would lose the real one.
        if (raw.size() < size || (size < 0 && !hasHeaderEnd(raw))) {
            m_failed = true;
            m_engine.activityLog().log(
                Pop,
                size >= 0
                    ? QStringLiteral("ERROR: Message %1 arrived incomplete (%2 of the %3 bytes announced); "
                                     "it stays on the server.")
                          .arg(i)
                          .arg(raw.size())
                          .arg(size)
                    : QStringLiteral("ERROR: Message %1 arrived incomplete (%2 bytes, no end of its "
                                     "header); it stays on the server.")
                          .arg(i)
                          .arg(raw.size()));
            continue;
        }
        const ParsedMessage msg = parseMessage(raw);
        if (msg.messageId.isEmpty())
            keys.digest =
                QStringLiteral("sha256:") +
                QString::fromLatin1(QCryptographicHash::hash(raw, QCryptographicHash::Sha256).toHex());
        raw.clear();
        const QString seenAs = receivedBefore(msg, keys);
        if (!seenAs.isEmpty()) {
            dropCopy(client, i, seenAs);
            continue;
        }
        if (!msg.parsedCleanly)
            m_engine.activityLog().log(
                Pop, QStringLiteral("Message %1 is malformed (%2); stored as far as it could be read.")
                         .arg(i)
                         .arg(msg.problem));
        storeMessage(msg, keys);
        m_engine.activityLog().countDownloaded();
        if (!m_engine.sendFailed())
            client.deleteMessage(i);
    }
}

void MailCheck::dropCopy(Pop3Client &client, int i, const QString &seenAs)
{
    m_engine.activityLog().log(
        Pop, QStringLiteral("Message %1 was received before (%2); it is deleted from the server.")
                 .arg(i)
                 .arg(seenAs));
    client.deleteMessage(i);
}

QString MailCheck::receivedBefore(const ParsedMessage &msg, const MessageKeys &keys)
{
    if (!msg.messageId.isEmpty() &&
        (m_engine.dm().incoming().findKey(msg.messageId) || alreadyProcessed(msg.messageId)))
        return QStringLiteral("Message-ID <%1>").arg(msg.messageId);
    if (!keys.digest.isEmpty() && alreadyProcessed(keys.digest))
        return QStringLiteral("same content");
    return QString();
}

bool MailCheck::alreadyProcessed(const QString &uidl)
{
    QSqlQuery q(m_engine.dm().database());
    q.prepare(QStringLiteral("SELECT 1 FROM processed WHERE \"UIDL\" = ?"));
    q.addBindValue(uidl);
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot read processed messages: ") + q.lastError().text());
    return q.next();
}

void MailCheck::storeMessage(const ParsedMessage &msg, const MessageKeys &keys)
{
    if (msg.senderAddress.isEmpty())
        return;
    if (msg.senderAddress.size() > MaxAddressLength) {
        // Cut to the field it would be another address: refused, not answered.
        m_engine.activityLog().log(Pop,
                                   QStringLiteral("Sender address longer than %1 characters refused: %2...")
                                       .arg(MaxAddressLength)
                                       .arg(msg.senderAddress.left(60)));
        return;
    }
    Tdm &dm = m_engine.dm();
    Table &incoming = dm.incoming();
    // The row and the keys that recognise a later copy of it are one commit:
    // a copy left on the server by a check cut short before QUIT is then
    // known, whether or not the row has been processed yet. The Message-ID
    // follows when processing ends (a pending row is found by its UIDL).
    Transaction t(dm);
    const QString now = m_engine.clock().now().toString(Qt::ISODate);
    for (const QString &key : {keys.serverId, keys.digest}) {
        if (key.isEmpty())
            continue;
        QSqlQuery q(dm.database());
        q.prepare(QStringLiteral("INSERT OR REPLACE INTO processed (\"UIDL\", processedat) VALUES (?, ?)"));
        q.addBindValue(key);
        q.addBindValue(now);
        if (!q.exec())
            throw StoreError(QStringLiteral("Cannot record a received message: ") + q.lastError().text());
    }
    incoming.append();
    incoming.setValue(QStringLiteral("UIDL"), msg.messageId);
    incoming.setValue(QStringLiteral("from"), msg.senderAddress);
    incoming.setValue(QStringLiteral("subject"), msg.subject);
    incoming.setLines(QStringLiteral("body"), msg.bodyLines);
    incoming.setLines(QStringLiteral("headers"), msg.headerLines);
    incoming.setValue(QStringLiteral("sendattempt"), 0);
    incoming.post();
    if (m_answeredTable)
        forgetAnswered(incoming.rowId()); // a row number freed earlier may come back
    t.commit();
}

void MailCheck::forgetOldProcessed()
{
    QSqlQuery q(m_engine.dm().database());
    q.prepare(QStringLiteral("DELETE FROM processed WHERE processedat < ?"));
    q.addBindValue(m_engine.clock().now().addDays(-RememberDays).toString(Qt::ISODate));
    q.exec();
}

bool MailCheck::pendingSinceTable()
{
    QSqlQuery q(m_engine.dm().database());
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(QStringLiteral("pendingsince"));
    const bool there = q.exec() && q.next();
    if (!there)
        m_engine.activityLog().log(
            QStringLiteral("QP"),
            QStringLiteral(
                "ERROR: The database has no \"pendingsince\" table (it was made before \"Give up after\"). "
                "Apply store/sql/upgrade.sql to it; until then unsendable messages are kept for good."));
    return there;
}

QDateTime MailCheck::pendingSince(qint64 row, const QDateTime &now)
{
    QSqlDatabase db = m_engine.dm().database();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("INSERT OR IGNORE INTO pendingsince (\"row\", since) VALUES (?, ?)"));
    q.addBindValue(row);
    q.addBindValue(now.toString(Qt::ISODate));
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot note a pending message: ") + q.lastError().text());
    q.prepare(QStringLiteral("SELECT since FROM pendingsince WHERE \"row\" = ?"));
    q.addBindValue(row);
    if (!q.exec() || !q.next())
        throw StoreError(QStringLiteral("Cannot read a pending message's age: ") + q.lastError().text());
    return QDateTime::fromString(q.value(0).toString(), Qt::ISODate);
}

bool MailCheck::answeredTable()
{
    QSqlQuery q(m_engine.dm().database());
    q.prepare(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?"));
    q.addBindValue(QStringLiteral("answered"));
    const bool there = q.exec() && q.next();
    if (!there)
        m_engine.activityLog().log(
            QStringLiteral("QP"),
            QStringLiteral("ERROR: The database has no \"answered\" table. Apply store/sql/upgrade.sql to "
                           "it; until then a message whose answer was sent just before the program "
                           "stopped may be answered again."));
    return there;
}

int MailCheck::answeredSends(qint64 row)
{
    QSqlQuery q(m_engine.dm().database());
    q.prepare(QStringLiteral("SELECT sends FROM answered WHERE \"row\" = ?"));
    q.addBindValue(row);
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot read what was sent for a pending message: ") +
                         q.lastError().text());
    return q.next() ? q.value(0).toInt() : 0;
}

void MailCheck::noteAnswered(qint64 row)
{
    // Runs right after the relay's 250; nothing is logged before it.
    QSqlQuery q(m_engine.dm().database());
    q.prepare(QStringLiteral("INSERT INTO answered (\"row\", sends) VALUES (?, 1) "
                             "ON CONFLICT (\"row\") DO UPDATE SET sends = sends + 1"));
    q.addBindValue(row);
    if (!q.exec())
        m_engine.activityLog().log(QStringLiteral("QP"),
                                   QStringLiteral("ERROR: Cannot record a sent answer: ") +
                                       q.lastError().text());
}

void MailCheck::forgetAnswered(qint64 row)
{
    QSqlQuery q(m_engine.dm().database());
    q.prepare(QStringLiteral("DELETE FROM answered WHERE \"row\" = ?"));
    q.addBindValue(row);
    if (!q.exec())
        throw StoreError(QStringLiteral("Cannot clear what was sent for a message: ") + q.lastError().text());
}

void MailCheck::processPending()
{
    Tdm &dm = m_engine.dm();
    Table &incoming = dm.incoming();
    incoming.setIndex(QString());
    const bool canGiveUp = pendingSinceTable();
    if (canGiveUp) {
        // Rows the administrator deleted leave their note behind.
        QSqlQuery q(dm.database());
        q.exec(QStringLiteral("DELETE FROM pendingsince WHERE \"row\" NOT IN (SELECT rowid FROM incoming)"));
    }
    const qint64 giveUpDays = m_engine.settings().extra().number(ExtraSettings::GiveUpAfterDays);
    while (true) {
        incoming.first();
        if (incoming.isEmpty())
            break;
        if (m_engine.abortRequested())
            break;
        const qint64 row = incoming.rowId();
        const QString uidl = incoming.asString(QStringLiteral("UIDL"));
        const QString from = incoming.asString(QStringLiteral("from"));
        const QString subject = incoming.asString(QStringLiteral("subject"));
        const bool first = incoming.asInt(QStringLiteral("sendattempt")) == 0;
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
                m_engine.activityLog().log(QStringLiteral("QP"),
                                           QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
            }
            changes.reset();
        };
        try {
            changes.emplace(dm);
            if (first) {
                incoming.edit();
                incoming.setValue(QStringLiteral("sendattempt"), 1);
                incoming.post();
            }
            m_engine.clearSendFailed();
            m_engine.setFirstAttempt(first);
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
                m_engine.setAcceptedBefore(answeredSends(row));
                m_engine.setOnAccepted([this, row, &changes, &dm](const SendResult &) {
                    noteAnswered(row);
                    if (changes) {
                        changes->commit();
                        changes.emplace(dm);
                    }
                });
            }
            m_engine.processpopmsg(false);
        } catch (const std::exception &e) {
            m_failed = true;
            m_engine.activityLog().log(
                QStringLiteral("QP"),
                QStringLiteral("ERROR: Processing stopped, the message stays pending: ") +
                    QString::fromUtf8(e.what()));
            commitChanges();
            break;
        }
        if (!incoming.gotoRowId(row)) {
            commitChanges();
            break; // removed meanwhile by the administrator
        }
        if (m_engine.skippedForAbort()) {
            if (first) {
                incoming.edit();
                incoming.setValue(QStringLiteral("sendattempt"), 0);
                incoming.post();
            }
            commitChanges();
            break;
        }
        if (m_engine.sendFailed()) {
            // Worth another try (server down, 4xx): stop here and keep it,
            // unless it has been failing for longer than the setting allows.
            m_failed = true;
            bool giveUp = false;
            if (canGiveUp) {
                try {
                    const QDateTime now = m_engine.clock().now();
                    const QDateTime since = pendingSince(row, now);
                    giveUp = since.isValid() && since.addDays(giveUpDays) <= now;
                } catch (const std::exception &e) {
                    m_engine.activityLog().log(QStringLiteral("QP"),
                                               QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
                }
            }
            if (!giveUp) {
                commitChanges();
                break;
            }
            m_engine.activityLog().log(
                QStringLiteral("QP"),
                QStringLiteral("Gave up on the message from %1 (subject \"%2\"): its answer "
                               "could not be sent for %3 days.")
                    .arg(from, subject)
                    .arg(giveUpDays));
        } else if (m_engine.sendRefused()) {
            // Refused for good: another try would be refused again and hold
            // up every message behind it. The refusal is logged; this one is done.
            m_failed = true;
            m_engine.activityLog().log(
                QStringLiteral("QP"),
                QStringLiteral("The answer to %1 (subject \"%2\") was refused by the mail "
                               "server; the message is done.")
                    .arg(from, subject));
        }
        try {
            if (!uidl.isEmpty()) {
                QSqlQuery q(dm.database());
                q.prepare(
                    QStringLiteral("INSERT OR REPLACE INTO processed (\"UIDL\", processedat) VALUES (?, ?)"));
                q.addBindValue(uidl);
                q.addBindValue(m_engine.clock().now().toString(Qt::ISODate));
                if (!q.exec())
                    throw StoreError(q.lastError().text());
            }
            if (canGiveUp) {
                QSqlQuery q(dm.database());
                q.prepare(QStringLiteral("DELETE FROM pendingsince WHERE \"row\" = ?"));
                q.addBindValue(row);
                if (!q.exec())
                    throw StoreError(q.lastError().text());
            }
            if (m_answeredTable)
                forgetAnswered(row);
            incoming.deleteCurrent();
            DailyStats(dm).add(m_engine.clock().now().date(), m_engine.takeTally());
            changes->commit();
            changes.reset();
        } catch (const std::exception &e) {
            m_failed = true;
            m_engine.activityLog().log(QStringLiteral("QP"),
                                       QStringLiteral("ERROR: ") + QString::fromUtf8(e.what()));
            changes.reset(); // rolled back: the message stays pending
            incoming.refresh();
            break;
        }
    }
}

} // namespace qp
