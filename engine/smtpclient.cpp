// SmtpClient: see smtpclient.h.
#include "engine/smtpclient.h"

#include "engine/addresscheck.h"
#include "engine/mailerror.h"
#include "engine/sasl.h"

#include <QRegularExpression>

#include <cctype>

namespace qp
{

namespace
{

// A server that never ends a multi-line reply is not waited for forever.
constexpr int maxReplyLines = 1000;
const QByteArray maskedCredential("****");
// RFC 4954: the longest AUTH command line a server must take, CRLF included;
// a longer initial response goes after the server's empty challenge.
constexpr qsizetype maxAuthLine = 12288;
const char noSmtpUtf8[] = "the address has a non-ASCII local part and the server does not offer SMTPUTF8";

bool isSafeAddress(const QString &address)
{
    for (const QChar c : address) {
        if (c == u'\r' || c == u'\n' || c == u'<' || c == u'>' || c == QChar(0))
            return false;
    }
    return true;
}

void requireSafeAddress(const QString &address)
{
    if (address.isEmpty() || !isSafeAddress(address))
        throw MailError(QStringLiteral("Invalid e-mail address: %1")
                            .arg(QString(address).replace(u'\r', u' ').replace(u'\n', u' ')));
}

} // namespace

SmtpClient::SmtpClient(ProtocolTrace *trace, std::function<void(QString)> status)
    : m_socket(trace, status ? MailSocket::StatusFunction(std::move(status)) : MailSocket::StatusFunction())
{
}

bool SmtpClient::isConnected() const
{
    return m_socket.isConnected();
}

SmtpClient::Reply SmtpClient::readReply()
{
    Reply reply;
    QList<QByteArray> fullLines;
    for (int count = 0;; ++count) {
        if (count == maxReplyLines)
            throw MailError(QStringLiteral("The server's reply does not end."));
        const QByteArray line = m_socket.readLine(m_config.readTimeoutMs);
        const bool hasCode = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                             std::isdigit(static_cast<unsigned char>(line[1])) &&
                             std::isdigit(static_cast<unsigned char>(line[2])) &&
                             (line.size() == 3 || line[3] == ' ' || line[3] == '-');
        if (!hasCode)
            throw MailError(
                QStringLiteral("Unexpected reply from the server: %1").arg(QString::fromUtf8(line)));
        reply.code = line.left(3).toInt();
        reply.lines << line.mid(4);
        fullLines << line;
        if (line.size() == 3 || line[3] == ' ')
            break;
    }
    reply.text = QString::fromUtf8(fullLines.join(' '));
    return reply;
}

void SmtpClient::expect(const Reply &reply, std::initializer_list<int> expected)
{
    for (int code : expected) {
        if (reply.code == code)
            return;
    }
    throw MailError(reply.text);
}

SmtpClient::Reply SmtpClient::command(const QByteArray &line, std::initializer_list<int> expected,
                                      const QByteArray &traceText)
{
    m_socket.writeLine(line, traceText);
    Reply reply = readReply();
    expect(reply, expected);
    return reply;
}

void SmtpClient::connectToServer(const SmtpConfig &config)
{
    m_config = config;
    m_authMechanisms.clear();
    m_authenticated = false;
    m_upgraded = false;
    m_pipelining = false;
    m_smtpUtf8 = false;
    m_messages = 0;
    if (config.heloName.contains(u'\r') || config.heloName.contains(u'\n'))
        throw MailError(QStringLiteral("Invalid greeting name."));

    MailSocket::Step connecting(m_socket, QStringLiteral("connect and greeting"), config.stepDeadlineMs);
    m_socket.connectToHost(config.host, config.port, config.tls, config.extraCaCertificates,
                           config.connectTimeoutMs, config.readTimeoutMs);
    expect(readReply(), {220});

    const QByteArray name = config.heloName.isEmpty() ? "[" + m_socket.localAddressLiteral().toLatin1() + "]"
                                                      : config.heloName.toUtf8();
    m_socket.writeLine("EHLO " + name);
    const Reply ehlo = readReply();
    if (ehlo.code != 250) {
        command("HELO " + name, {250});
        return;
    }
    if (!readExtensions(ehlo) || m_socket.isEncrypted())
        return;
    // Offered: the upgrade is a must. A refusal or a failed handshake ends
    // the connection; nothing more, least of all the login, goes out in clear.
    try {
        command("STARTTLS", {220});
    } catch (const MailError &e) {
        m_socket.close();
        throw MailError(QStringLiteral("The server offered STARTTLS but refused it: %1").arg(e.message()));
    }
    m_socket.startTls(config.readTimeoutMs);
    m_authMechanisms.clear();
    m_pipelining = false;
    m_smtpUtf8 = false;
    m_upgraded = true;
    // The answer before the upgrade counts for nothing now.
    readExtensions(command("EHLO " + name, {250}));
}

bool SmtpClient::readExtensions(const Reply &ehlo)
{
    // Extension lines follow the greeting line: "AUTH LOGIN PLAIN", or the
    // old form "AUTH=LOGIN"; "STARTTLS" offers the upgrade.
    bool startTls = false;
    for (qsizetype i = 1; i < ehlo.lines.size(); ++i) {
        const QString extension = QString::fromUtf8(ehlo.lines[i]).trimmed().toUpper();
        if (extension == QLatin1String("STARTTLS"))
            startTls = true;
        if (extension == QLatin1String("PIPELINING"))
            m_pipelining = true;
        if (extension == QLatin1String("SMTPUTF8"))
            m_smtpUtf8 = true;
        if (extension.startsWith(QLatin1String("AUTH ")) || extension.startsWith(QLatin1String("AUTH="))) {
            const QStringList words =
                extension.mid(5).split(QRegularExpression(QStringLiteral("[ =]")), Qt::SkipEmptyParts);
            for (const QString &word : words) {
                if (!m_authMechanisms.contains(word))
                    m_authMechanisms << word;
            }
        }
    }
    return startTls;
}

void SmtpClient::authenticate()
{
    command("AUTH LOGIN", {334});
    command(m_config.userName.toUtf8().toBase64(), {334}, maskedCredential);
    const RevealedSecret password(m_config.password);
    QByteArray encoded = password.bytes().toBase64();
    try {
        command(encoded, {235}, maskedCredential);
    } catch (...) {
        Credential::wipe(encoded);
        throw;
    }
    Credential::wipe(encoded);
    m_authenticated = true;
}

void SmtpClient::authenticatePlain()
{
    const RevealedSecret password(m_config.password);
    QByteArray response = sasl::plainResponse(m_config.userName.toUtf8(), password.bytes());
    QByteArray line = "AUTH PLAIN " + response.toBase64();
    Credential::wipe(response);
    try {
        command(line, {235}, "AUTH PLAIN " + maskedCredential);
    } catch (...) {
        Credential::wipe(line);
        throw;
    }
    Credential::wipe(line);
    m_authenticated = true;
}

bool SmtpClient::tokenExchange(const QByteArray &mechanism, const QByteArray &token, QString &refusal,
                               bool &closing)
{
    closing = false;
    QByteArray response =
        mechanism == sasl::OAuthBearer
            ? sasl::oauthBearerResponse(m_config.userName, m_config.host, m_config.port, token)
            : sasl::xoauth2Response(m_config.userName, token);
    QByteArray encoded = response.toBase64();
    Credential::wipe(response);
    QByteArray line = "AUTH " + mechanism + ' ' + encoded;
    Reply reply;
    bool sent = true;
    try {
        if (line.size() + 2 <= maxAuthLine) {
            m_socket.writeLine(line, "AUTH " + mechanism + ' ' + maskedCredential);
        } else {
            m_socket.writeLine("AUTH " + mechanism);
            reply = readReply();
            if (reply.code == 334)
                m_socket.writeLine(encoded, maskedCredential);
            else
                sent = false;
        }
    } catch (...) {
        Credential::wipe(line);
        Credential::wipe(encoded);
        throw;
    }
    Credential::wipe(line);
    Credential::wipe(encoded);
    if (sent)
        reply = readReply();
    if (reply.code == 235)
        return true;
    QString details;
    if (sent && reply.code == 334) {
        // The error challenge (RFC 7628 section 3.2.2): answered so the
        // server can end the exchange with its failure.
        details = sasl::describeErrorChallenge(reply.lines.value(0));
        m_socket.writeLine(sasl::errorChallengeAnswer(mechanism), maskedCredential);
        reply = readReply();
        if (reply.code == 235)
            return true;
    }
    // 5xx: the token (or the name with it) refused; 421: the server closes
    // the connection. A 4xx is the server's own trouble, not the token's.
    if (reply.code != 421 && (reply.code < 500 || reply.code > 599))
        throw MailError(reply.text);
    closing = reply.code == 421;
    refusal = reply.text;
    if (!details.isEmpty())
        refusal += QStringLiteral(" (") + details + QLatin1Char(')');
    return false;
}

void SmtpClient::reopen()
{
    const int messages = m_messages;
    const SmtpConfig config = m_config;
    m_socket.close();
    connectToServer(config);
    m_messages = messages;
}

void SmtpClient::authenticateWithToken()
{
    if (!m_config.accessToken)
        throw MailError(QStringLiteral("No access token to sign in with."));
    const QByteArray mechanism = sasl::tokenMechanism(m_authMechanisms);
    if (mechanism.isEmpty())
        throw MailError(
            QStringLiteral("The server offers neither OAUTHBEARER nor XOAUTH2 to sign in with a token (%1).")
                .arg(m_authMechanisms.isEmpty()
                         ? QStringLiteral("it offers no AUTH")
                         : QStringLiteral("it offers ") + m_authMechanisms.join(u' ')));
    QByteArray token = m_config.accessToken(false);
    struct Wiper {
        QByteArray &bytes;
        ~Wiper() { Credential::wipe(bytes); }
    } wiper{token};
    if (token.isEmpty())
        throw MailError(QStringLiteral("No access token to sign in with."));

    MailSocket::Step login(m_socket, QStringLiteral("login"), m_config.stepDeadlineMs);
    QString refusal;
    bool closing = false;
    if (tokenExchange(mechanism, token, refusal, closing)) {
        m_authenticated = true;
        return;
    }
    const QString note =
        QStringLiteral("The SMTP server refused the access token (%1); asking for a new one.").arg(refusal);
    m_socket.traceStatus(note);
    if (m_config.signInNote)
        m_config.signInNote(note);
    Credential::wipe(token);
    token = m_config.accessToken(true);
    if (token.isEmpty())
        throw MailError(QStringLiteral("No access token to sign in with."));
    bool reopened = false;
    if (closing || !m_socket.isConnected()) {
        reopen();
        reopened = true;
    }
    bool signedIn = false;
    try {
        signedIn = tokenExchange(mechanism, token, refusal, closing);
    } catch (const MailError &) {
        // The server closed the connection after the refusal: once more on a
        // new one.
        if (reopened || m_socket.isConnected())
            throw;
        reopen();
        signedIn = tokenExchange(mechanism, token, refusal, closing);
    }
    if (!signedIn)
        throw MailError(QStringLiteral("The SMTP server refused the access token: %1").arg(refusal));
    m_authenticated = true;
}

bool SmtpClient::login()
{
    if (m_authenticated)
        return true;
    if (m_config.signIn == SignInKind::OAuth2)
        authenticateWithToken();
    else if (m_authMechanisms.contains(QLatin1String("LOGIN")))
        authenticate();
    else if (m_authMechanisms.contains(QLatin1String("PLAIN")))
        authenticatePlain();
    return m_authenticated;
}

SendResult SmtpClient::sendMail(const QString &mailFrom, const QStringList &recipients,
                                const QByteArray &data)
{
    // Addresses come from mail received from anyone: check them all before
    // the first command, so a bad one cannot leave half a transaction.
    // An empty sender is the null reverse path "<>", which is allowed.
    if (!mailFrom.isEmpty())
        requireSafeAddress(mailFrom);
    if (recipients.isEmpty())
        throw MailError(QStringLiteral("No recipients."));
    SendResult result;
    QStringList safe;
    for (const QString &recipient : recipients) {
        if (recipient.isEmpty() || !isSafeAddress(recipient))
            result.refused << SmtpRefusal{QString(recipient).replace(u'\r', u' ').replace(u'\n', u' '),
                                          QStringLiteral("Invalid e-mail address"), true};
        else
            safe << recipient;
    }
    if (safe.isEmpty()) {
        result.outcome = SendResult::Outcome::Permanent;
        return result;
    }
    if (!isConnected())
        throw MailError(QStringLiteral("Not connected."));

    // The envelope carries international domains in ACE form; the local part
    // goes as it is, which for a non-ASCII one needs SMTPUTF8 (RFC 6531).
    // Without it such an address is refused here, before anything is sent.
    QStringList envelope;
    {
        QStringList kept;
        for (const QString &recipient : std::as_const(safe)) {
            if (!m_smtpUtf8 && hasNonAsciiLocalPart(recipient)) {
                result.refused << SmtpRefusal{recipient, QString::fromLatin1(noSmtpUtf8), true};
                continue;
            }
            kept << recipient;
            envelope << envelopeAddress(recipient);
        }
        safe = kept;
    }
    if (safe.isEmpty()) {
        result.outcome = SendResult::Outcome::Permanent;
        return result;
    }
    if (!m_smtpUtf8 && hasNonAsciiLocalPart(mailFrom)) {
        result.outcome = SendResult::Outcome::Permanent;
        result.error = mailFrom + QStringLiteral(": ") + QString::fromLatin1(noSmtpUtf8);
        return result;
    }
    const QString envelopeFrom = envelopeAddress(mailFrom);
    bool utf8 = hasNonAsciiLocalPart(envelopeFrom);
    for (const QString &address : std::as_const(envelope))
        utf8 = utf8 || hasNonAsciiLocalPart(address);
    const QByteArray mailFromLine =
        "MAIL FROM:<" + envelopeFrom.toUtf8() + ">" + (utf8 ? QByteArray(" SMTPUTF8") : QByteArray());

    // 5xx will never change; anything else (4xx, or a code the command does
    // not know) may go with another try.
    const auto isPermanent = [](const Reply &r) { return r.code >= 500 && r.code < 600; };
    const auto fail = [&](const Reply &r) {
        result.outcome = isPermanent(r) ? SendResult::Outcome::Permanent : SendResult::Outcome::Temporary;
        result.error = r.text;
        result.accepted.clear();
        // Leave the server ready for the next message of this connection.
        try {
            command("RSET", {250});
        } catch (const MailError &) {
        }
        return result;
    };

    // A connection that has carried a message may have been closed by the
    // server since (idle time-out, its limit of messages per connection).
    // Found out at the RSET, nothing of this message has gone out yet.
    const bool reused = m_messages > 0;
    ++m_messages;
    Reply reset;
    try {
        m_socket.writeLine("RSET");
        reset = readReply();
    } catch (const MailError &e) {
        if (reused)
            throw SmtpConnectionLost(e.message());
        throw;
    }
    expect(reset, {250});
    if ((m_config.authLogin || m_config.signIn == SignInKind::OAuth2) && !m_authenticated)
        login();

    Reply from, go;
    if (m_pipelining) {
        // One flight: the socket sends what is written before the first wait.
        m_socket.writeLine(mailFromLine);
        for (const QString &address : std::as_const(envelope))
            m_socket.writeLine("RCPT TO:<" + address.toUtf8() + ">");
        m_socket.writeLine("DATA");
        from = readReply();
        // 421: the server is closing the channel; no further answers come.
        if (from.code == 421)
            return fail(from);
    } else {
        m_socket.writeLine(mailFromLine);
        from = readReply();
        if (from.code != 250)
            return fail(from);
    }
    for (qsizetype i = 0; i < safe.size(); ++i) {
        const QString &recipient = safe.at(i);
        if (!m_pipelining)
            m_socket.writeLine("RCPT TO:<" + envelope.at(i).toUtf8() + ">");
        const Reply r = readReply();
        if (r.code == 421)
            return fail(r);
        if (from.code != 250)
            continue; // answers to a transaction that never began
        if (r.code == 250 || r.code == 251)
            result.accepted << recipient;
        else
            result.refused << SmtpRefusal{recipient, r.text, isPermanent(r)};
    }
    if (m_pipelining) {
        go = readReply();
        if (go.code == 354 && (from.code != 250 || result.accepted.isEmpty())) {
            // A server that starts the data of a transaction without a
            // sender or a recipient gets none: the lone "." ends it empty.
            m_socket.writeLine(".");
            readReply();
        }
        if (from.code != 250)
            return fail(from);
    }
    if (result.accepted.isEmpty()) {
        bool allPermanent = true;
        for (const SmtpRefusal &r : result.refused)
            allPermanent = allPermanent && r.permanent;
        result.outcome = allPermanent ? SendResult::Outcome::Permanent : SendResult::Outcome::Temporary;
        try {
            command("RSET", {250});
        } catch (const MailError &) {
        }
        return result;
    }
    MailSocket::Step sending(m_socket, QStringLiteral("DATA"),
                             MailSocket::transferDeadlineMs(m_config.stepDeadlineMs, data.size()));
    if (!m_pipelining) {
        m_socket.writeLine("DATA");
        go = readReply();
    }
    if (go.code != 354)
        return fail(go);
    m_socket.write(encodeData(data));
    const Reply done = readReply();
    if (done.code != 250)
        return fail(done);
    result.outcome = SendResult::Outcome::Sent;
    return result;
}

void SmtpClient::quit()
{
    if (m_socket.isConnected()) {
        try {
            MailSocket::Step quitting(m_socket, QStringLiteral("QUIT"), m_config.quitWaitMs);
            m_socket.writeLine("QUIT");
            readReply();
        } catch (const MailError &) {
            // The message is sent or has failed already; how the goodbye
            // ends changes nothing.
        }
    }
    m_socket.close();
}

QByteArray SmtpClient::encodeData(const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size() + data.size() / 32 + 8);
    bool lineStart = true;
    const qsizetype size = data.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') {
            if (c == '\r' && i + 1 < size && data[i + 1] == '\n')
                ++i;
            out.append("\r\n", 2);
            lineStart = true;
            continue;
        }
        if (lineStart && c == '.')
            out.append('.');
        out.append(c);
        lineStart = false;
    }
    if (!lineStart)
        out.append("\r\n", 2);
    out.append(".\r\n", 3);
    return out;
}

} // namespace qp
