/*
 * Turns the settings file of a running mail stack into one shared, read-only object and gives
 * tests blocking ways to reach its servers. The settings are loaded on the first call of get(),
 * and a failed load is kept with its reason. Mail goes in through an SMTP dialogue run by
 * LineClient and is read back straight from the Maildir files, with polling loops to bridge the
 * delay between the two. The authorization server is reached by hand-written HTTP requests, on
 * which the control and token calls build. TLS connections take their trusted certificates from
 * the same shared object.
 */
#include "support/mailstack.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <algorithm>

namespace qptest
{

namespace
{

// Splits each line at its first '=', so "A=b=c" gives key "A" and value "b=c". Lines starting with
// '#', without '=' or with nothing before it are passed over, and a repeated key keeps its last
// value. A file that can't be opened gives an empty hash, which load() reports as unreadable.
QHash<QString, QString> readEnvFile(const QString &path)
{
    QHash<QString, QString> values;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    while (!f.atEnd()) {
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && !line.startsWith(QLatin1Char('#')))
            values.insert(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// Every early return leaves available false and puts the reason in why, so the caller always gets
// an object it can ask.
MailStack load()
{
    MailStack s;
    s.dir = qEnvironmentVariable("QP_MAILSTACK_DIR");
    if (s.dir.isEmpty()) {
        s.why = QStringLiteral("QP_MAILSTACK_DIR is not set");
        return s;
    }
    const QString envFile = s.dir + QStringLiteral("/stack.env");
    const QHash<QString, QString> v = readEnvFile(envFile);
    if (v.isEmpty()) {
        s.why = QStringLiteral("cannot read %1").arg(envFile);
        return s;
    }
    s.host = v.value(QStringLiteral("HOST"), QStringLiteral("127.0.0.1"));
    s.tlsHost = v.value(QStringLiteral("TLS_HOST"), QStringLiteral("localhost"));
    // toUShort() gives 0 for a missing, malformed or too large number, so 0 stands for "no such
    // port" in all the port fields.
    s.smtpPort = v.value(QStringLiteral("SMTP_PORT")).toUShort();
    s.smtpsPort = v.value(QStringLiteral("SMTPS_PORT")).toUShort();
    s.heloCheckPort = v.value(QStringLiteral("HELO_CHECK_PORT")).toUShort();
    s.pop3Port = v.value(QStringLiteral("POP3_PORT")).toUShort();
    s.pop3sPort = v.value(QStringLiteral("POP3S_PORT")).toUShort();
    s.caFile = v.value(QStringLiteral("CA_FILE"));
    s.mailRoot = v.value(QStringLiteral("MAIL_ROOT"));
    s.domain = v.value(QStringLiteral("DOMAIN"));
    s.password = v.value(QStringLiteral("PASSWORD"));
    s.authServerPort = v.value(QStringLiteral("AUTH_SERVER_PORT")).toUShort();
    s.tokenUser = v.value(QStringLiteral("TOKEN_USER"));
    s.authServerLog = v.value(QStringLiteral("AUTH_SERVER_LOG"));
    // Only these settings are required. The HELO check port, CA file, password and authorization
    // server may be absent without making the stack unavailable.
    if (!s.smtpPort || !s.smtpsPort || !s.pop3Port || !s.pop3sPort || s.mailRoot.isEmpty() ||
        s.domain.isEmpty()) {
        s.why = QStringLiteral("%1 lacks a port, MAIL_ROOT or DOMAIN").arg(envFile);
        return s;
    }
    s.available = true;
    // The programs the tests start (Quillpost itself) trust the test CA
    // through the variable an administrator sets for a private server.
    if (!s.caFile.isEmpty() && qEnvironmentVariableIsEmpty("QUILLPOST_CA_FILE"))
        qputenv("QUILLPOST_CA_FILE", s.caFile.toLocal8Bit());
    return s;
}

// Dovecot names Maildir files "<seconds>.M<microseconds>P<pid>.<host>,...":
// order by that time, then by name.
bool deliveredBefore(const QString &a, const QString &b)
{
    // Static, so the pattern is compiled once and not for every comparison of a sort.
    static const QRegularExpression stamp(QStringLiteral("^(\\d+)\\.M(\\d+)"));
    const auto ma = stamp.match(a);
    const auto mb = stamp.match(b);
    // The parts are compared as numbers because the digits aren't padded: "100.M5P1.h" comes
    // before "100.M12P1.h", while plain text order would put M12 first. Equal stamps fall through
    // to the name, which keeps the order repeatable.
    if (ma.hasMatch() && mb.hasMatch()) {
        const auto ka = std::make_pair(ma.captured(1).toLongLong(), ma.captured(2).toLongLong());
        const auto kb = std::make_pair(mb.captured(1).toLongLong(), mb.captured(2).toLongLong());
        if (ka != kb)
            return ka < kb;
    }
    return a < b;
}

// Turns bare LF into CRLF, dot-stuffs and ends the text with CRLF.
QByteArray smtpData(const QByteArray &raw)
{
    // For example, "a\n.b" becomes "a\r\n..b\r\n". The doubled dot keeps a text line from being
    // taken for the lone dot that ends DATA; the receiving server strips it again.
    QByteArray out;
    out.reserve(raw.size() + raw.size() / 20 + 8);
    bool lineStart = true;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char c = raw.at(i);
        if (lineStart && c == '.')
            out.append('.');
        // A '\n' that already follows '\r' is left alone, so input with CRLF lines passes through
        // without a second '\r'.
        if (c == '\n' && (i == 0 || raw.at(i - 1) != '\r'))
            out.append('\r');
        out.append(c);
        lineStart = c == '\n';
    }
    // The closing CRLF must be there because deliver() appends the final dot directly, and that
    // dot has to stand on a line of its own. Empty input becomes a single CRLF.
    if (!out.endsWith("\r\n"))
        out.append("\r\n");
    return out;
}

} // namespace

const MailStack &MailStack::get()
{
    // Initialized on the first call only; later changes to the environment or the settings file
    // have no effect in this process.
    static const MailStack stack = load();
    return stack;
}

bool runningInCi()
{
    const QString ci = qEnvironmentVariable("CI").trimmed().toLower();
    return !ci.isEmpty() && ci != QLatin1String("false") && ci != QLatin1String("0");
}

QString MailStack::address(const QString &local) const
{
    return local + QLatin1Char('@') + domain;
}

QString MailStack::maildir(const QString &address) const
{
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    const QString local = at < 0 ? address : address.left(at);
    const QString dom = at < 0 ? domain : address.mid(at + 1);
    return QStringLiteral("%1/%2/%3/Maildir").arg(mailRoot, dom.toLower(), local);
}

QList<QByteArray> MailStack::messages(const QString &address) const
{
    const QString root = maildir(address);
    QList<QPair<QString, QString>> files; // name, path
    // Unseen mail lies in new/ and moves to cur/ once a mail reader has picked it up, so both are
    // listed and then sorted together. A message is found whichever side it is on.
    for (const char *sub : {"new", "cur"}) {
        const QDir d(root + QLatin1Char('/') + QLatin1String(sub));
        for (const QString &name : d.entryList(QDir::Files))
            files.append({name, d.filePath(name)});
    }
    std::sort(files.begin(), files.end(),
              [](const auto &a, const auto &b) { return deliveredBefore(a.first, b.first); });
    QList<QByteArray> out;
    for (const auto &[name, path] : files) {
        QFile f(path);
        // A file that has been moved or removed since the listing can't be opened and is left out
        // of the result.
        if (f.open(QIODevice::ReadOnly))
            out.append(f.readAll());
    }
    return out;
}

QList<QByteArray> MailStack::waitForMessages(const QString &address, int count, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QList<QByteArray> found = messages(address);
        // The mailbox is looked at before the deadline is tested, so even a timeout of 0 gets one
        // look. The result may hold more than count messages.
        if (found.size() >= count || deadline.hasExpired())
            return found;
        QThread::msleep(50);
    }
}

bool MailStack::waitForQueueDrained(const QStringList &addresses, int timeoutMs) const
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QProcess queue;
        queue.start(QStringLiteral("postqueue"),
                    {QStringLiteral("-c"), dir + QStringLiteral("/postfix"), QStringLiteral("-j")});
        // A postqueue that can't run, hangs or exits with an error ends the wait at once; it is
        // not retried until the deadline.
        if (!queue.waitForFinished(10000) || queue.exitStatus() != QProcess::NormalExit ||
            queue.exitCode() != 0)
            return false;
        // One JSON object per queued message, with its recipients.
        bool waiting = false;
        for (const QByteArray &line : queue.readAllStandardOutput().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonArray recipients =
                QJsonDocument::fromJson(line).object().value("recipients").toArray();
            for (const QJsonValue &r : recipients)
                if (addresses.contains(r.toObject().value("address").toString(), Qt::CaseInsensitive))
                    waiting = true;
        }
        // One listing without any of the addresses is enough. Queued mail for other recipients
        // doesn't hold up the caller.
        if (!waiting)
            return true;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

void MailStack::clearMailbox(const QString &address) const
{
    const QString root = maildir(address);
    for (const char *sub : {"new", "cur"}) {
        QDir d(root + QLatin1Char('/') + QLatin1String(sub));
        // The names are listed before the removal starts, so a message delivered into the
        // directory after that stays.
        for (const QString &name : d.entryList(QDir::Files))
            d.remove(name);
    }
}

bool MailStack::deliver(const QString &to, const QByteArray &raw, const QString &from, QString *error) const
{
    // Lets each failure below set the optional error text and return false in one statement.
    auto fail = [error](const QString &what) {
        if (error)
            *error = what;
        return false;
    };
    if (!available)
        return fail(QStringLiteral("the test mail stack is not running"));
    LineClient c;
    if (!c.connectPlain(host, smtpPort))
        return fail(c.errorString());
    // "<>" is the null reverse path of bounces and other automatic mail.
    const QString sender = from == QLatin1String("<>") ? QString()
                           : from.isEmpty()            ? address(QStringLiteral("sender"))
                                                       : from;
    // Each step pairs a command with the reply code that allows the next one. The first has no
    // command because the server speaks first with its greeting. In the last, the dot follows the
    // CRLF that smtpData() guarantees, and smtp() adds the CRLF that completes the end mark.
    const QList<QPair<QByteArray, QByteArray>> steps = {
        {QByteArray(), "220"},
        {"EHLO localhost", "250"},
        {"MAIL FROM:<" + sender.toUtf8() + ">", "250"},
        {"RCPT TO:<" + to.toUtf8() + ">", "250"},
        {"DATA", "354"},
        {smtpData(raw) + ".", "250"},
    };
    for (const auto &[command, expected] : steps) {
        const QByteArray reply = command.isEmpty() ? c.readSmtpReply() : c.smtp(command);
        // Matching the start also accepts multi-line replies such as "250-...". The command is cut
        // to 40 bytes for the error text, since the last one is the whole message; an empty reply
        // means the socket's own error is reported.
        if (!reply.startsWith(expected))
            return fail(QStringLiteral("SMTP %1: %2")
                            .arg(QString::fromUtf8(command.left(40)),
                                 reply.isEmpty() ? c.errorString() : QString::fromUtf8(reply)));
    }
    // The server has already accepted the message with its 250, so the answer to QUIT doesn't
    // change the result.
    c.smtp("QUIT");
    return true;
}

QString MailStack::authServerUrl() const
{
    return QStringLiteral("http://%1:%2").arg(host).arg(authServerPort);
}

MailStack::HttpAnswer MailStack::authHttp(const QByteArray &method, const QString &pathAndQuery,
                                          const QByteArray &form, int timeoutMs) const
{
    // Status stays 0 on every early return below, which is how callers recognize that no answer
    // came.
    HttpAnswer answer;
    if (!authServerPort)
        return answer;
    // HTTP/1.0 over a plain socket: one request, the answer ends with the connection.
    QTcpSocket socket;
    socket.connectToHost(host, authServerPort);
    if (!socket.waitForConnected(10000))
        return answer;
    QByteArray request = method + ' ' + pathAndQuery.toUtf8() + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
    if (method == "POST")
        request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                   QByteArray::number(form.size()) + "\r\n";
    socket.write(request + "\r\n" + (method == "POST" ? form : QByteArray()));
    QByteArray raw;
    QDeadlineTimer deadline(timeoutMs);
    // The end of the answer is marked by the server closing the connection, so Content-Length is
    // not looked at. The deadline covers the whole answer, not each read.
    while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
        socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
        raw += socket.readAll();
    }
    // Picks up bytes that arrived together with the close, after the loop's last read.
    raw += socket.readAll();
    const qsizetype end = raw.indexOf("\r\n\r\n");
    if (end < 0)
        return answer;
    // Splitting at '\n' leaves a '\r' on the lines, which trimmed() removes from the location.
    // From "HTTP/1.0 302 Found" the second word gives status 302; a malformed first line gives 0.
    const QList<QByteArray> head = raw.left(end).split('\n');
    answer.status = head.value(0).split(' ').value(1).toInt();
    for (const QByteArray &line : head) {
        if (line.toLower().startsWith("location:"))
            answer.location = line.mid(9).trimmed();
    }
    answer.body = raw.mid(end + 4);
    return answer;
}

QJsonObject MailStack::HttpAnswer::json() const
{
    return QJsonDocument::fromJson(body).object();
}

QJsonObject MailStack::authControl(const QString &what, QString *error) const
{
    auto fail = [error](const QString &why) {
        if (error)
            *error = why;
        return QJsonObject();
    };
    if (!authServerPort)
        return fail(QStringLiteral("this mail stack has no authorization server"));
    const HttpAnswer answer = authHttp("GET", QStringLiteral("/control/") + what);
    if (!answer.status)
        return fail(QStringLiteral("no answer from the authorization server"));
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(answer.body, &parseError);
    if (!doc.isObject())
        return fail(QStringLiteral("the authorization server answered no JSON: ") + parseError.errorString());
    // The return value of fail() is dropped on purpose here: error is set, but the caller still
    // receives the JSON object the server sent with its non-200 status.
    if (answer.status != 200)
        fail(doc.object().value(QStringLiteral("error")).toString());
    return doc.object();
}

QByteArray MailStack::mintAccessToken(const QString &account, QByteArray *refreshToken) const
{
    const QString who = account.isEmpty() ? tokenUser : account;
    // Percent-encoding keeps characters such as '&' or '+' in the account from changing the
    // meaning of the query.
    const QJsonObject o =
        authControl(QStringLiteral("mint?account=") + QString::fromUtf8(QUrl::toPercentEncoding(who)));
    // On failure authControl() gives an object without these keys, so both tokens come out empty.
    if (refreshToken)
        *refreshToken = o.value(QStringLiteral("refresh_token")).toString().toUtf8();
    return o.value(QStringLiteral("access_token")).toString().toUtf8();
}

QList<QSslCertificate> MailStack::caCertificates() const
{
    return QSslCertificate::fromPath(caFile, QSsl::Pem);
}

QSslConfiguration MailStack::sslConfiguration() const
{
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // The test CA is added to the default ones, not put in their place.
    conf.addCaCertificates(caCertificates());
    return conf;
}

LineClient::LineClient(int timeoutMs) : m_timeoutMs(timeoutMs), m_socket(std::make_unique<QSslSocket>()) {}

LineClient::~LineClient() = default;

bool LineClient::connectPlain(const QString &host, quint16 port)
{
    m_socket->connectToHost(host, port);
    return m_socket->waitForConnected(m_timeoutMs);
}

bool LineClient::connectTls(const QString &host, quint16 port, const QString &peerName)
{
    m_socket->setSslConfiguration(MailStack::get().sslConfiguration());
    m_socket->connectToHostEncrypted(host, port, peerName);
    return m_socket->waitForEncrypted(m_timeoutMs);
}

bool LineClient::startTls(const QString &peerName)
{
    // Does only the handshake. The caller must already have sent STARTTLS or STLS and read the
    // server's consent, and the configuration and name must be set before encryption starts.
    m_socket->setSslConfiguration(MailStack::get().sslConfiguration());
    m_socket->setPeerVerifyName(peerName);
    m_socket->startClientEncryption();
    return m_socket->waitForEncrypted(m_timeoutMs);
}

QByteArray LineClient::readLine()
{
    QDeadlineTimer deadline(m_timeoutMs);
    // A complete line already in the buffer is returned even if the peer has since closed the
    // connection. The deadline covers the whole line, however many pieces it arrives in.
    while (!m_socket->canReadLine()) {
        if (deadline.hasExpired() || m_socket->state() != QAbstractSocket::ConnectedState)
            return QByteArray();
        m_socket->waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())));
    }
    QByteArray line = m_socket->readLine();
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // Null is reserved for timeout or a closed connection, so an empty line is returned as an
    // empty but non-null array.
    return line.isEmpty() ? QByteArray("") : line;
}

QByteArray LineClient::readSmtpReply()
{
    QByteArray reply;
    for (;;) {
        const QByteArray line = readLine();
        if (line.isNull())
            return reply;
        if (!reply.isEmpty())
            reply.append('\n');
        reply.append(line);
        // A '-' after the three-digit code means more lines follow: "250-SIZE" continues, "250 OK"
        // ends the reply. A line shorter than four characters, such as a bare "250", ends it too.
        if (line.size() < 4 || line.at(3) != '-')
            return reply;
    }
}

bool LineClient::sendLine(const QByteArray &line)
{
    m_socket->write(line + "\r\n");
    // write() only fills the socket's buffer, so the loop waits until it has drained. The timeout
    // applies to each wait, not to the whole line.
    while (m_socket->bytesToWrite() > 0) {
        if (!m_socket->waitForBytesWritten(m_timeoutMs))
            return false;
    }
    return true;
}

QByteArray LineClient::smtp(const QByteArray &line)
{
    // A failed send returns a null array without waiting for a reply.
    if (!sendLine(line))
        return {};
    return readSmtpReply();
}

QString LineClient::errorString() const
{
    return m_socket->errorString();
}

} // namespace qptest
