// Pop3Client: see pop3client.h.
#include "engine/pop3client.h"

#include "engine/mailerror.h"

#include <algorithm>

namespace qp
{

namespace
{

// A server that never ends its capability list is not waited for forever.
constexpr int maxCapabilityLines = 1000;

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

QList<QByteArray> Pop3Client::capabilities()
{
    // A server without CAPA answers "-ERR": it offers nothing, STLS neither.
    m_socket.writeLine("CAPA");
    const QByteArray status = m_socket.readLine(m_config.readTimeoutMs);
    if (!isPositive(status))
        return {};
    QList<QByteArray> names;
    for (int count = 0;; ++count) {
        if (count == maxCapabilityLines)
            throw MailError(QStringLiteral("The server's capability list does not end."));
        const QByteArray line = m_socket.readLine(m_config.readTimeoutMs);
        if (line == ".")
            break;
        names << line.trimmed().split(' ').value(0).toUpper();
    }
    return names;
}

void Pop3Client::connectToServer(const Pop3Config &config)
{
    m_config = config;
    m_upgraded = false;
    // The password in clear for this connect and login only: wiped however
    // they end.
    const RevealedSecret password(config.password);
    if (hasLineBreak(config.userName) || password.bytes().contains('\r') || password.bytes().contains('\n'))
        throw MailError(QStringLiteral("The user name or password holds a line break."));
    MailSocket::Step connecting(m_socket, QStringLiteral("connect and greeting"), config.stepDeadlineMs);
    m_socket.connectToHost(config.host, config.port, config.tls, config.extraCaCertificates,
                           config.connectTimeoutMs, config.readTimeoutMs);
    readStatus();
    if (!config.tls && capabilities().contains("STLS")) {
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
    }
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

int Pop3Client::checkMessages()
{
    // "+OK count size"
    const QList<QByteArray> words = command("STAT").split(' ');
    bool ok = false;
    const int count = words.size() >= 2 ? words[1].toInt(&ok) : 0;
    if (!ok || count < 0)
        throw MailError(QStringLiteral("Unexpected answer to STAT."));
    return count;
}

QHash<int, QByteArray> Pop3Client::uniqueIds()
{
    QHash<int, QByteArray> ids;
    if (!commandUnlessRefused("UIDL"))
        return ids;
    // "n uid" lines up to ".": a uid is 1 to 70 printable characters. A line
    // that is not of that shape gives no id for its message (it is then
    // recognised by Message-ID or digest instead).
    for (;;) {
        const QByteArray line = m_socket.readLine(m_config.readTimeoutMs);
        if (line == ".")
            break;
        const QList<QByteArray> words = line.simplified().split(' ');
        bool ok = false;
        const int n = words.size() == 2 ? words[0].toInt(&ok) : 0;
        const QByteArray &uid = words.size() == 2 ? words[1] : line;
        if (!ok || n <= 0 || uid.isEmpty() || uid.size() > 70)
            continue;
        if (std::any_of(uid.begin(), uid.end(), [](char c) { return c < 0x21 || c > 0x7e; }))
            continue;
        ids.insert(n, uid);
    }
    return ids;
}

QHash<int, qint64> Pop3Client::sizes()
{
    QHash<int, qint64> result;
    MailSocket::Step listing(m_socket, QStringLiteral("LIST"), m_config.stepDeadlineMs);
    if (!commandUnlessRefused("LIST"))
        return result;
    // "n size" lines up to "."; a line of another shape gives no size.
    for (;;) {
        const QByteArray line = m_socket.readLine(m_config.readTimeoutMs);
        if (line == ".")
            break;
        const QList<QByteArray> words = line.simplified().split(' ');
        bool okNumber = false, okSize = false;
        const int n = words.size() >= 2 ? words[0].toInt(&okNumber) : 0;
        const qint64 size = words.size() >= 2 ? words[1].toLongLong(&okSize) : 0;
        if (okNumber && okSize && n > 0 && size >= 0)
            result.insert(n, size);
    }
    return result;
}

QByteArray Pop3Client::retrieve(int i, qint64 announcedSize)
{
    MailSocket::Step retrieving(
        m_socket, QStringLiteral("RETR %1").arg(i),
        MailSocket::transferDeadlineMs(m_config.stepDeadlineMs, std::max<qint64>(announcedSize, 0)));
    if (!commandUnlessRefused("RETR " + QByteArray::number(i)))
        return QByteArray();

    // The lines land straight in one growing buffer; only the line just read
    // is looked at again, to undo the dot-stuffing and to end it with CRLF.
    QByteArray message;
    for (;;) {
        const qsizetype start = message.size();
        const qsizetype length = m_socket.appendLine(message, m_config.readTimeoutMs);
        const char *line = message.constData() + start;
        if (line[0] == '.') {
            const bool lastLine =
                (length == 3 && line[1] == '\r' && line[2] == '\n') || (length == 2 && line[1] == '\n');
            if (lastLine) {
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
    }
    return message;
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
