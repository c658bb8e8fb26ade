// Pop3Client: see pop3client.h.
#include "engine/pop3client.h"

#include "engine/mailerror.h"
#include "engine/sasl.h"

#include <algorithm>

namespace qp
{

namespace
{

// A server that never ends its capability list is not waited for forever.
constexpr int maxCapabilityLines = 1000;
// Lines a listing may hold beyond the messages STAT counted.
constexpr qint64 listingSlack = 1000;
// What a listing's deadline allows per entry kept, at the floor rate.
constexpr qint64 listingBytesPerEntry = 64;
// How far a message may run over its announced size (see pop3client.h).
constexpr qint64 announcedMargin = 64 * 1024;
// RFC 5034: an AUTH command with its initial response is at most this long,
// CRLF included.
constexpr qsizetype maxAuthLine = 255;

bool isEndOfData(const char *line, qsizetype length)
{
    return line[0] == '.' &&
           ((length == 3 && line[1] == '\r' && line[2] == '\n') || (length == 2 && line[1] == '\n'));
}

bool isPositive(const QByteArray &line)
{
    return line == "+OK" || line.startsWith("+OK ");
}

bool hasLineBreak(const QString &text)
{
    return text.contains(u'\r') || text.contains(u'\n');
}

} // namespace

Pop3Client::Pop3Client(ProtocolTrace *trace, std::function<void(QString)> status)
    : m_socket(trace, status ? MailSocket::StatusFunction(std::move(status)) : MailSocket::StatusFunction())
{
}

bool Pop3Client::isConnected() const
{
    return m_socket.isConnected();
}

QByteArray Pop3Client::readStatus()
{
    const QByteArray line = m_socket.readLine(m_config.readTimeoutMs);
    if (!isPositive(line)) {
        if (line.startsWith("-ERR"))
            throw MailError(QString::fromUtf8(line));
        throw MailError(QStringLiteral("Unexpected answer from the server: %1").arg(QString::fromUtf8(line)));
    }
    return line;
}

QByteArray Pop3Client::command(const QByteArray &line, const QByteArray &traceText)
{
    m_socket.writeLine(line, traceText);
    return readStatus();
}

bool Pop3Client::commandUnlessRefused(const QByteArray &line)
{
    m_socket.writeLine(line);
    const QByteArray status = m_socket.readLine(m_config.readTimeoutMs);
    if (status.startsWith("-ERR"))
        return false;
    if (!isPositive(status))
        throw MailError(
            QStringLiteral("Unexpected answer from the server: %1").arg(QString::fromUtf8(status)));
    return true;
}

QList<QByteArray> Pop3Client::capabilityLines()
{
    // A server without CAPA answers "-ERR": it offers nothing, STLS neither.
    m_socket.writeLine("CAPA");
    const QByteArray status = m_socket.readLine(m_config.readTimeoutMs);
    if (!isPositive(status))
        return {};
    QList<QByteArray> lines;
    for (int count = 0;; ++count) {
        if (count == maxCapabilityLines)
            throw MailError(QStringLiteral("The server's capability list does not end."));
        const QByteArray line = m_socket.readLine(m_config.readTimeoutMs);
        if (line == ".")
            break;
        lines << line.trimmed();
    }
    return lines;
}

QList<QByteArray> Pop3Client::capabilities()
{
    QList<QByteArray> names;
    for (const QByteArray &line : capabilityLines())
        names << line.split(' ').value(0).toUpper();
    return names;
}

QList<QByteArray> Pop3Client::open(const Pop3Config &config, bool askCapabilities)
{
    m_upgraded = false;
    m_socket.connectToHost(config.host, config.port, config.tls, config.extraCaCertificates,
                           config.connectTimeoutMs, config.readTimeoutMs);
    readStatus();
    QList<QByteArray> lines;
    if (!config.tls || askCapabilities)
        lines = capabilityLines();
    bool offersStls = false;
    for (const QByteArray &line : std::as_const(lines))
        offersStls = offersStls || line.split(' ').value(0).toUpper() == "STLS";
    if (!config.tls && offersStls) {
        // Offered: the upgrade is a must. A refusal or a failed handshake
        // ends the connection before the user name or password goes out.
        try {
            command("STLS");
        } catch (const MailError &e) {
            m_socket.close();
            throw MailError(QStringLiteral("The server offered STLS but refused it: %1").arg(e.message()));
        }
        m_socket.startTls(config.readTimeoutMs);
        m_upgraded = true;
        // What was offered before the upgrade counts for nothing now.
        lines = askCapabilities ? capabilityLines() : QList<QByteArray>();
    }
    return lines;
}

void Pop3Client::connectToServer(const Pop3Config &config)
{
    m_config = config;
    m_upgraded = false;
    m_count = -1;
    if (config.signIn == SignInKind::OAuth2) {
        signInWithToken(config);
        return;
    }
    // The password in clear for this connect and login only: wiped however
    // they end.
    const RevealedSecret password(config.password);
    if (hasLineBreak(config.userName) || password.bytes().contains('\r') || password.bytes().contains('\n'))
        throw MailError(QStringLiteral("The user name or password holds a line break."));
    MailSocket::Step connecting(m_socket, QStringLiteral("connect and greeting"), config.stepDeadlineMs);
    open(config, false);
    MailSocket::Step login(m_socket, QStringLiteral("login"), config.stepDeadlineMs);
    command("USER " + config.userName.toUtf8());
    QByteArray pass = "PASS " + password.bytes();
    try {
        command(pass, "PASS ****");
    } catch (...) {
        Credential::wipe(pass);
        throw;
    }
    Credential::wipe(pass);
}

void Pop3Client::signInWithToken(const Pop3Config &config)
{
    if (hasLineBreak(config.userName))
        throw MailError(QStringLiteral("The user name holds a line break."));
    if (!config.accessToken)
        throw MailError(QStringLiteral("No access token to sign in with."));
    // Asked before connecting: a source that cannot give one fails the login
    // before anything reaches the server.
    QByteArray token = config.accessToken(false);
    struct Wiper {
        QByteArray &bytes;
        ~Wiper() { Credential::wipe(bytes); }
    } wiper{token};
    if (token.isEmpty())
        throw MailError(QStringLiteral("No access token to sign in with."));

    QByteArray mechanism;
    const auto connectAndChoose = [&]() {
        MailSocket::Step connecting(m_socket, QStringLiteral("connect and greeting"), config.stepDeadlineMs);
        QStringList offered;
        for (const QByteArray &line : open(config, true)) {
            const QList<QByteArray> words = line.simplified().split(' ');
            if (words.value(0).toUpper() == "SASL") {
                for (qsizetype i = 1; i < words.size(); ++i)
                    offered << QString::fromLatin1(words[i]).toUpper();
            }
        }
        mechanism = sasl::tokenMechanism(offered);
        if (mechanism.isEmpty())
            throw MailError(
                QStringLiteral(
                    "The server offers neither OAUTHBEARER nor XOAUTH2 to sign in with a token (%1).")
                    .arg(offered.isEmpty() ? QStringLiteral("it lists no SASL mechanisms")
                                           : QStringLiteral("it offers ") + offered.join(u' ')));
    };
    connectAndChoose();

    MailSocket::Step login(m_socket, QStringLiteral("login"), config.stepDeadlineMs);
    QString refusal;
    if (authenticate(mechanism, token, refusal))
        return;
    const QString note =
        QStringLiteral("The POP3 server refused the access token (%1); asking for a new one.").arg(refusal);
    m_socket.traceStatus(note);
    if (config.signInNote)
        config.signInNote(note);
    Credential::wipe(token);
    token = config.accessToken(true);
    if (token.isEmpty())
        throw MailError(QStringLiteral("No access token to sign in with."));
    bool reopened = false;
    if (!m_socket.isConnected()) {
        connectAndChoose();
        reopened = true;
    }
    bool signedIn = false;
    try {
        signedIn = authenticate(mechanism, token, refusal);
    } catch (const MailError &) {
        // The server closed the connection after the refusal: once more on a
        // new one.
        if (reopened || m_socket.isConnected())
            throw;
        connectAndChoose();
        signedIn = authenticate(mechanism, token, refusal);
    }
    if (!signedIn)
        throw MailError(QStringLiteral("The POP3 server refused the access token: %1").arg(refusal));
}

bool Pop3Client::authenticate(const QByteArray &mechanism, const QByteArray &token, QString &refusal)
{
    QByteArray response =
        mechanism == sasl::OAuthBearer
            ? sasl::oauthBearerResponse(m_config.userName, m_config.host, m_config.port, token)
            : sasl::xoauth2Response(m_config.userName, token);
    QByteArray encoded = response.toBase64();
    Credential::wipe(response);
    QByteArray line = "AUTH " + mechanism + ' ' + encoded;
    const QByteArray masked = "AUTH " + mechanism + " ****";
    QByteArray reply;
    try {
        if (line.size() + 2 <= maxAuthLine) {
            m_socket.writeLine(line, masked);
        } else {
            // Too long for one command: the response follows the server's
            // empty challenge.
            m_socket.writeLine("AUTH " + mechanism);
            reply = m_socket.readLine(m_config.readTimeoutMs);
            if (reply.startsWith("-ERR")) {
                refusal = QString::fromUtf8(reply);
                Credential::wipe(line);
                Credential::wipe(encoded);
                return false;
            }
            if (!reply.startsWith('+') || isPositive(reply))
                throw MailError(
                    QStringLiteral("Unexpected answer from the server: %1").arg(QString::fromUtf8(reply)));
            m_socket.writeLine(encoded, "****");
        }
    } catch (...) {
        Credential::wipe(line);
        Credential::wipe(encoded);
        throw;
    }
    Credential::wipe(line);
    Credential::wipe(encoded);

    reply = m_socket.readLine(m_config.readTimeoutMs);
    if (isPositive(reply))
        return true;
    QString details;
    if (reply.startsWith('+')) {
        // The error challenge (RFC 7628 section 3.2.2): answered so the
        // server can end the exchange with its failure.
        details = sasl::describeErrorChallenge(reply.mid(1));
        m_socket.writeLine(sasl::errorChallengeAnswer(mechanism), "****");
        reply = m_socket.readLine(m_config.readTimeoutMs);
        if (isPositive(reply))
            return true;
    }
    if (!reply.startsWith("-ERR"))
        throw MailError(
            QStringLiteral("Unexpected answer from the server: %1").arg(QString::fromUtf8(reply)));
    refusal = QString::fromUtf8(reply);
    if (!details.isEmpty())
        refusal += QStringLiteral(" (") + details + QLatin1Char(')');
    return false;
}

int Pop3Client::checkMessages()
{
    // "+OK count size"
    const QList<QByteArray> words = command("STAT").split(' ');
    bool ok = false;
    const int count = words.size() >= 2 ? words[1].toInt(&ok) : 0;
    if (!ok || count < 0)
        throw MailError(QStringLiteral("Unexpected answer to STAT."));
    m_count = count;
    return count;
}

void Pop3Client::readListing(const char *name, const std::function<void(int, const QByteArray &)> &take)
{
    // Without STAT asked first the mailbox's size is not known: the cap is.
    const qint64 cap = std::max(m_config.maxMessages, 0);
    const qint64 kept = m_count >= 0 ? std::min<qint64>(m_count, cap) : cap;
    const qint64 maxLines = (m_count >= 0 ? qint64(m_count) : cap) + listingSlack;
    // Its own deadline, grown with what it keeps: a server that sends the
    // entries of a mailbox it does not have (or never ends) is given up on.
    MailSocket::Step listing(
        m_socket, QString::fromLatin1(name),
        MailSocket::transferDeadlineMs(m_config.stepDeadlineMs, kept * listingBytesPerEntry));
    for (qint64 lines = 0;; ++lines) {
        const QByteArray line = m_socket.readLine(m_config.readTimeoutMs);
        if (line == ".")
            break;
        if (lines == maxLines)
            throw MailError(QStringLiteral("The server's %1 listing does not end (more than %2 lines).")
                                .arg(QString::fromLatin1(name))
                                .arg(maxLines));
        const QList<QByteArray> words = line.simplified().split(' ');
        bool ok = false;
        const int n = words.size() >= 2 ? words[0].toInt(&ok) : 0;
        if (ok && n > 0 && n <= kept)
            take(n, words.size() == 2 ? words[1] : QByteArray());
    }
}

QHash<int, QByteArray> Pop3Client::uniqueIds()
{
    QHash<int, QByteArray> ids;
    if (!commandUnlessRefused("UIDL"))
        return ids;
    // "n uid" lines up to ".": a uid is 1 to 70 printable characters. A line
    // that is not of that shape gives no id for its message.
    readListing("UIDL", [&ids](int n, const QByteArray &uid) {
        if (uid.isEmpty() || uid.size() > 70)
            return;
        if (std::any_of(uid.begin(), uid.end(), [](char c) { return c < 0x21 || c > 0x7e; }))
            return;
        ids.insert(n, uid);
    });
    return ids;
}

QHash<int, qint64> Pop3Client::sizes()
{
    QHash<int, qint64> result;
    if (!commandUnlessRefused("LIST"))
        return result;
    // "n size" lines up to "."; a line of another shape gives no size.
    readListing("LIST", [&result](int n, const QByteArray &value) {
        bool ok = false;
        const qint64 size = value.toLongLong(&ok);
        if (ok && size >= 0)
            result.insert(n, size);
    });
    return result;
}

QByteArray Pop3Client::retrieve(int i, qint64 announcedSize)
{
    const qint64 maxBytes = std::max<qint64>(m_config.maxMessageBytes, 1);
    const qint64 limit =
        announcedSize >= 0 ? std::min(maxBytes, std::max(announcedSize * 2, announcedSize + announcedMargin))
                           : maxBytes;
    MailSocket::Step retrieving(
        m_socket, QStringLiteral("RETR %1").arg(i),
        MailSocket::transferDeadlineMs(m_config.stepDeadlineMs, std::max<qint64>(announcedSize, 0)));
    if (!commandUnlessRefused("RETR " + QByteArray::number(i)))
        return QByteArray();

    // The lines land straight in one growing buffer; only the line just read
    // is looked at again, to undo the dot-stuffing and to end it with CRLF.
    QByteArray message;
    if (announcedSize > 0)
        message.reserve(qsizetype(std::min(limit, announcedSize + 1024)));
    qint64 received = 0;
    for (;;) {
        const qsizetype start = message.size();
        // Room for the CRLF a bare LF becomes, and for the final "." line.
        const qsizetype length = m_socket.appendLine(message, m_config.readTimeoutMs, qsizetype(limit) + 4);
        received += length;
        if (!message.endsWith('\n')) {
            message = QByteArray();
            discardRest(i, received, announcedSize, limit, false);
        }
        const char *line = message.constData() + start;
        if (line[0] == '.') {
            if (isEndOfData(line, length)) {
                message.truncate(start);
                break;
            }
            message.remove(start, 1);
        }
        if (!message.endsWith("\r\n")) {
            // A bare LF line end from a sloppy server becomes CRLF.
            message.chop(1);
            message.append("\r\n", 2);
        }
        if (message.size() > limit) {
            message = QByteArray();
            discardRest(i, received, announcedSize, limit, true);
        }
    }
    return message;
}

void Pop3Client::discardRest(int i, qint64 received, qint64 announcedSize, qint64 limit, bool lineStart)
{
    const qint64 maxBytes = std::max<qint64>(m_config.maxMessageBytes, 1);
    const QString beyondAnnounced =
        QStringLiteral("message %1 is larger than the %2 bytes the server announced")
            .arg(i)
            .arg(announcedSize);
    const QString beyondMaximum = QStringLiteral("message %1 is larger than %2 bytes").arg(i).arg(maxBytes);
    const bool announcedBound = announcedSize >= 0 && limit < maxBytes;
    // Read on to its end, a line at a time and nothing kept, while the whole
    // stays within the largest message taken; beyond that the connection is cut.
    QByteArray scrap;
    while (received <= maxBytes) {
        scrap.clear();
        const qsizetype length = m_socket.appendLine(scrap, m_config.readTimeoutMs, 64 * 1024);
        received += length;
        if (lineStart && scrap.endsWith('\n') && isEndOfData(scrap.constData(), length))
            throw MessageTooLarge(announcedBound ? beyondAnnounced : beyondMaximum, received, true);
        lineStart = scrap.endsWith('\n');
    }
    m_socket.close();
    throw MessageTooLarge(beyondMaximum, received, false);
}

void Pop3Client::deleteMessage(int i)
{
    command("DELE " + QByteArray::number(i));
}

void Pop3Client::quit()
{
    if (m_socket.isConnected()) {
        try {
            MailSocket::Step quitting(m_socket, QStringLiteral("QUIT"), m_config.quitWaitMs);
            m_socket.writeLine("QUIT");
            m_socket.readLine(m_config.quitWaitMs);
        } catch (const MailError &) {
            // Deletions count only when the server got QUIT; whether its
            // answer arrived changes nothing here.
        }
    }
    m_socket.close();
}

} // namespace qp
