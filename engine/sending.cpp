// Outgoing mail: smtpinitialize prepares the connection settings, the caller
// composes a MailMessage, sendmessage sends it, over a connection of its own
// or the send session's, and returns what became of it per recipient. Every
// failure ends in one "ERROR: " log line, the result (also in the outcome of
// the processpopmsg call that sent it) and the window unlocked again;
// nothing propagates to the caller.
#include "engine/addresscheck.h"
#include "engine/enginetexts.h"
#include "engine/mailengine.h"
#include "engine/mimebuilder.h"
#include "engine/oauthtokens.h"
#include "engine/smtpclient.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/extrasettings.h"
#include "store/sentmailstore.h"
#include "store/settings.h"
#include "store/storeerror.h"

#include <QRegularExpression>

namespace qp
{

namespace
{

const QString &Src = enginetext::SourceSmtp;

class RealSmtpConnection : public SmtpConnection
{
public:
    RealSmtpConnection(ProtocolTrace *trace, std::function<void(const QString &)> status)
        : m_client(trace, [status](const QString &s) {
              if (status)
                  status(s);
          })
    {
    }
    void connectToServer(const SmtpConfig &config) override { m_client.connectToServer(config); }
    SendResult sendMail(const OutgoingMail &mail) override
    {
        return m_client.sendMail(mail.mailFrom, mail.recipients, mail.data);
    }
    void quit() override { m_client.quit(); }
    bool reusable() const override { return m_client.isConnected(); }

private:
    SmtpClient m_client;
};

} // namespace

MailEngine::MailEngine(Tdm &dm, Settings &settings, ActivityLog &log, IgnoreList &ignore, WindowHooks &window,
                       Clock &clock)
    : m_dm(dm), m_settings(settings), m_log(log), m_ignore(ignore), m_window(window), m_clock(clock)
{
    m_smtpFactory = [](ProtocolTrace *trace, std::function<void(const QString &)> status) {
        return std::unique_ptr<SmtpConnection>(new RealSmtpConnection(trace, std::move(status)));
    };
}

MailEngine::~MailEngine() = default;

bool MailEngine::isHostName(const QString &name)
{
    // RFC 1035 letters, digits and hyphens, labels of 1 to 63 characters,
    // at least two labels (relays that check want a fully qualified name).
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    if (name.isEmpty() || name.size() > 253)
        return false;
    const QStringList labels = name.split(QLatin1Char('.'));
    if (labels.size() < 2)
        return false;
    for (const QString &l : labels)
        if (!label.match(l).hasMatch())
            return false;
    return true;
}

QString MailEngine::ehloName(const QString &listName, const QString &fromAddress)
{
    if (isHostName(listName))
        return listName;
    const QString domain = fromAddress.trimmed().section(QLatin1Char('@'), -1);
    if (fromAddress.contains(QLatin1Char('@')) && isHostName(domain))
        return domain;
    return QString(); // the client sends the local end's address literal
}

void MailEngine::smtpclientStatus(const QString &text)
{
    if (m_settings.checked(setting::VerboseLogging))
        m_log.log(Src, text);
}

void MailEngine::smtpinitialize()
{
    Q_EMIT m_events.sendingChanged(true);
    m_window.processEvents();
    m_sendInProgress = true;
    m_initError.clear();

    auto config = std::make_unique<SmtpConfig>();
    config->tls = m_settings.checked(setting::SmtpTls);
    config->heloName =
        ehloName(m_settings.text(setting::BlogName), m_settings.text(setting::SmtpFromAddress));
    config->host = m_settings.text(setting::SmtpHost);
    if (const std::optional<quint16> port = m_settings.port(setting::SmtpPort))
        config->port = *port;
    else
        m_initError = Settings::badPortText(m_settings.text(setting::SmtpPort));
    const QString auth = m_settings.text(setting::SmtpAuthentication).toUpper();
    config->authLogin = auth == QLatin1String("LOGIN");
    config->userName = m_settings.text(setting::SmtpUserName);
    config->password = m_settings.credential(setting::SmtpPassword);
    applySignIn(*config, m_settings, MailServer::Smtp);
    config->signInNote = [this](const QString &note) { m_log.log(Src, note); };
    config->connectTimeoutMs = 30000;
    config->extraCaCertificates = m_extraCa;
    config->trustedCertificate = m_settings.extra().text(ExtraSettings::SmtpTrustedCertificate);
    m_smtpConfig = std::move(config);
}

std::unique_ptr<SmtpConnection> MailEngine::connectSmtp()
{
    std::unique_ptr<SmtpConnection> client =
        m_smtpFactory(m_smtpTrace, [this](const QString &s) { smtpclientStatus(s); });
    ++m_smtpConnectionsMade;
    client->connectToServer(*m_smtpConfig);
    if (m_settings.checked(setting::VerboseLogging))
        m_log.log(Src, enginetext::ClientConnected);
    return client;
}

void MailEngine::closeSessionConnection()
{
    std::unique_ptr<SmtpConnection> old = std::move(m_sessionConnection);
    m_sessionConfig.reset();
    m_sessionMessages = 0;
    if (old) {
        try {
            old->quit();
        } catch (const std::exception &) {
            // The connection is gone either way.
        }
    }
}

void MailEngine::beginSendSession()
{
    ++m_sessionDepth;
}

void MailEngine::endSendSession()
{
    if (m_sessionDepth > 0 && --m_sessionDepth == 0 && !m_sessionBusy)
        closeSessionConnection();
}

SendResult MailEngine::sendmessage(MailMessage message)
{
    m_window.processEvents();
    SendResult result;
    // The connection this message goes over: the session's (kept in the
    // session afterwards) or one of its own (closed afterwards).
    std::unique_ptr<SmtpConnection> client;
    SmtpConnection *connection = nullptr;
    // A send started from an event handled while the session's connection
    // waits takes a connection of its own.
    const bool inSession = m_sessionDepth > 0 && !m_sessionBusy;
    struct Busy {
        bool &flag;
        bool on;
        ~Busy()
        {
            if (on)
                flag = false;
        }
    } busy{m_sessionBusy, inSession};
    if (inSession)
        m_sessionBusy = true;
    try {
        QStringList to;
        for (const MailAddress &a : message.to)
            to << a.display();
        QString shownSubject = message.subject;
        if (!m_logMask.isEmpty()) {
            QString masked = m_logMask; // "7K3Q-9F2M" shows as "****-****"
            for (QChar &c : masked)
                if (c.isLetterOrNumber())
                    c = QLatin1Char('*');
            shownSubject.replace(m_logMask, masked, Qt::CaseInsensitive);
        }
        // A step (a message processed) that sends more than one mail shows
        // what became of the last one before it waits on the relay again.
        if (m_sendLinesHeldAt >= 0 && m_sendLinesHeldAt == m_log.entryWrites())
            m_log.writeHeld();
        m_sendLinesHeldAt = -1;
        m_log.log(Src, enginetext::sending(shownSubject, to.join(QStringLiteral(", "))));
        if (!m_initError.isEmpty())
            throw EngineError(m_initError);
        if (++m_sendNumber <= m_acceptedBefore) {
            // The relay took this one before the program was stopped.
            m_log.log(Src, enginetext::AcceptedBeforeStop);
            result.outcome = SendResult::Outcome::Sent;
            result.accepted = envelopeRecipients(message);
            finishSend(result);
            return result;
        }

        for (const auto &h : m_listHeaders)
            message.setHeader(h.first, h.second);
        if (m_autoReply)
            message.setHeader("Auto-Submitted", QStringLiteral("auto-replied"));
        else if (m_autoForward)
            message.setHeader("Auto-Submitted", QStringLiteral("auto-forwarded"));
        if (message.messageId.isEmpty())
            message.messageId = newMessageId(message.from.address);
        const QByteArray data = buildMime(message, m_clock.now());

        const bool reuse = inSession && m_sessionConnection && m_sessionConnection->reusable() &&
                           m_sessionMessages < MaxMessagesPerConnection && m_sessionConfig &&
                           m_sessionConfig->sameConnection(*m_smtpConfig);
        if (inSession && !reuse)
            closeSessionConnection();
        if (reuse) {
            connection = m_sessionConnection.get();
        } else {
            client = connectSmtp();
            connection = client.get();
            if (inSession) {
                m_sessionConnection = std::move(client);
                m_sessionConfig = std::make_unique<SmtpConfig>(*m_smtpConfig);
            }
        }
        const OutgoingMail mail{message, message.from.address, envelopeRecipients(message), data};
        try {
            if (inSession)
                ++m_sessionMessages;
            result = connection->sendMail(mail);
        } catch (const SmtpConnectionLost &) {
            // Closed by the server since its last message: nothing of this one
            // went out, so it goes again over a new connection.
            if (!reuse || m_abortRequest || MailSocket::refusing())
                throw;
            smtpclientStatus(QStringLiteral("The server closed the connection; connecting again."));
            closeSessionConnection();
            m_sessionConnection = connectSmtp();
            m_sessionConfig = std::make_unique<SmtpConfig>(*m_smtpConfig);
            connection = m_sessionConnection.get();
            ++m_sessionMessages;
            result = connection->sendMail(mail);
        }
        // Recorded before anything else can fail: the relay has taken the mail.
        if (result.sent())
            rememberSent(message.messageId, result.accepted);
        if (result.sent() && m_onAccepted)
            m_onAccepted(result);
        for (const SmtpRefusal &r : result.refused)
            m_log.log(Src, enginetext::ErrorPrefix + r.address + QStringLiteral(": ") + r.reply);
        if (result.sent()) {
            m_log.log(Src, enginetext::MessageSent);
            m_log.countSent();
        }
    } catch (const std::exception &e) {
        QString error = QString::fromUtf8(e.what());
        if (error.isEmpty())
            error = QStringLiteral("Unknown error");
        result = SendResult::temporary(error);
        // A conversation that broke is not carried on.
        if (inSession)
            closeSessionConnection();
    }
    if (client) {
        try {
            client->quit();
        } catch (const std::exception &) {
            // The connection is gone either way.
        }
    }
    // The session ended while this message was on its way.
    if (inSession && m_sessionDepth == 0)
        closeSessionConnection();
    finishSend(result);
    return result;
}

void MailEngine::rememberSent(const QString &messageId, const QStringList &accepted)
{
    if (messageId.isEmpty() || accepted.isEmpty())
        return;
    SentRecord record{messageId, m_clock.now(), {}};
    for (const QString &a : accepted)
        record.recipients << storedAddress(a);
    // A broadcast's batches are written together when its sends end; the
    // rest joins whatever transaction records the send (the mail check's).
    if (m_broadcastSends) {
        m_deferredSent.append(record);
        return;
    }
    SentMailStore store(m_dm.database());
    if (const Result<> r = store.record(record.messageId, record.at, record.recipients); !r)
        m_log.log(enginetext::SourceQp, enginetext::sentNotRemembered(r.error()));
}

void MailEngine::flushDeferredSent()
{
    if (m_deferredSent.isEmpty())
        return;
    const QList<SentRecord> records = std::exchange(m_deferredSent, {});
    try {
        SentMailStore store(m_dm.database());
        Transaction t(m_dm);
        for (const SentRecord &record : records)
            if (const Result<> r = store.record(record.messageId, record.at, record.recipients); !r)
                throw StoreError(r.error());
        t.commit();
    } catch (const std::exception &e) {
        m_log.log(enginetext::SourceQp, enginetext::sentNotRemembered(QString::fromUtf8(e.what())));
    }
}

void MailEngine::finishSend(const SendResult &result)
{
    Q_EMIT m_events.sendingChanged(false);
    m_sendInProgress = false;
    m_logMask.clear();
    m_smtpConfig.reset();
    if (m_call) {
        m_call->sends.append(result);
        m_call->failed = result.temporaryFailure();
        if (result.permanentFailure())
            m_call->refused = true;
    }
    if (m_autoReply && result.sent())
        m_tally.bump(DailyStats::RepliesSent);
    else if (m_autoReply && result.permanentFailure())
        m_tally.bump(DailyStats::RepliesRefused);
    if (!result.sent() && !result.error.isEmpty())
        m_log.log(Src, enginetext::ErrorPrefix + result.error);
    m_sendLinesHeldAt = m_log.heldEntries() > 0 ? m_log.entryWrites() : -1;
}

} // namespace qp
