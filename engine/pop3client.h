// Pop3Client: the POP3 dialogue of the mail check, over a MailSocket (plain,
// TLS from the first byte, or plain upgraded with STLS).
//
//   connect: greeting "+OK"; on a plain connection "CAPA" ("+OK" list, or
//            "-ERR"), and when the list offers STLS: "STLS" "+OK", TLS
//            handshake; then "USER name" "+OK", "PASS password" "+OK"
//            Signing in with a token (SignInKind::OAuth2) instead: "CAPA" (again
//            after STLS; also over TLS from the first byte) for its "SASL"
//            list, then "AUTH OAUTHBEARER <initial response>" (or XOAUTH2,
//            whichever the server offers, OAUTHBEARER first) "+OK" (RFC 5034:
//            "AUTH mech", "+ ", response, when the command would exceed 255
//            octets). A refused token's error challenge ("+ <base64 JSON>") is
//            answered (OAUTHBEARER: "AQ==", XOAUTH2: an empty line), the final
//            "-ERR" read, and the login tried once more with a renewed token
//            (on a new connection when the server closed this one).
//   "STAT" -> message count; "LIST" -> each message's size; "UIDL" -> each message's unique id (optional
//   in POP3: a server without it answers "-ERR"); "RETR i" -> the message; "DELE i";
//   quit: "QUIT" when connected, then close
//
// Fails by throwing MailError with the server's "-ERR" line or the
// connection's error; the caller ends the connection. One exception: a "-ERR"
// answer to RETR gives an empty message.
//
// Bounds, whatever the server sends: every reply line at most
// MailSocket::maxReplyLineLength; a listing (UIDL, LIST) keeps the entries of
// messages 1 to maxMessages only and may hold no more lines than the mailbox
// has messages (STAT) plus a few; a message at most maxMessageBytes, and at
// most twice its announced size or its announced size plus 64 KiB, whichever
// is more (servers count line ends and dot-stuffing their own way, but no
// honest one is that far off). A message beyond that is read to its end and
// dropped as long as the whole stays within maxMessageBytes; a longer one
// cuts the connection (MessageTooLarge says which). The trace shows "PASS ****", never
// the password. Deadlines (MailSocket::Step): connect, greeting and STLS
// together, login, each RETR (scaled by its announced size), QUIT (a few
// seconds: the deletions count once QUIT is sent). An offered STLS that is refused or whose handshake fails
// (certificate not trusted or not for the host) ends the connection before
// USER: there is no falling back to plain text.
// A token's AUTH line shows as "AUTH XOAUTH2 ****", each continuation line as
// "****": never the token.
#pragma once

#include "common/credential.h"
#include "common/protocoltrace.h"
#include "engine/mailerror.h"
#include "engine/mailsocket.h"
#include "engine/signin.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QString>

#include <functional>
#include <memory>

namespace qp
{

struct Pop3Config {
    QString host;
    quint16 port = 110;
    bool tls = false;
    QString userName;
    // Opened only for the login (see common/credential.h).
    Credential password;
    // Password: USER/PASS with password. OAuth2: SASL with a token from
    // accessToken (see engine/signin.h); password is not used.
    SignInKind signIn = SignInKind::Password;
    TokenSource accessToken;
    // Told of a refused token before the second try, with what the server
    // said (never the token); for the activity log. May be empty.
    std::function<void(const QString &)> signInNote;
    int connectTimeoutMs = 30000;
    int readTimeoutMs = 60000;
    // The overall deadline of connect + greeting (+ STLS), of login, and the
    // base of each RETR's (which adds the announced size at the floor rate).
    qint64 stepDeadlineMs = 60000;
    int quitWaitMs = 5000;
    QList<QSslCertificate> extraCaCertificates;
    // No message larger than this is taken in (see Pop3Client::retrieve).
    qint64 maxMessageBytes = 50 * 1000 * 1000;
    // Messages taken per connection: the listings keep the entries of
    // messages 1 to this only; the others wait for the next check.
    int maxMessages = 100000;
};

// A message larger than Pop3Config::maxMessageBytes, or larger than its
// announced size allows (see Pop3Client::retrieve): not taken in, it stays on
// the server. connectionKept: its end was read and the conversation goes on;
// otherwise the connection was cut and has to be made again.
class MessageTooLarge : public MailError
{
public:
    MessageTooLarge(const QString &text, qint64 received, bool connectionKept)
        : MailError(text), m_received(received), m_connectionKept(connectionKept)
    {
    }
    qint64 received() const { return m_received; }
    bool connectionKept() const { return m_connectionKept; }

private:
    qint64 m_received;
    bool m_connectionKept;
};

// One POP3 conversation as the mail check uses it. The real one is
// Pop3Client; tests may substitute (MailCheck::setPop3Factory). Every call but
// quit throws when the conversation breaks.
class Pop3Connection
{
public:
    virtual ~Pop3Connection() = default;
    virtual void connectToServer(const Pop3Config &config) = 0;
    virtual int checkMessages() = 0;
    // Message number -> the server's unique id, which stays the same for that
    // message across connections; empty when the server has no UIDL command.
    virtual QHash<int, QByteArray> uniqueIds() = 0;
    // Message number -> the size the server announces for it ("LIST"); empty
    // when the server refuses LIST.
    virtual QHash<int, qint64> sizes() = 0;
    // The message as received, dot-unstuffing undone, every line ending in
    // CRLF; empty when the server answers RETR with "-ERR". announcedSize
    // (when known, else -1) stretches the step's deadline and bounds what is
    // taken in; a message beyond the bounds throws MessageTooLarge.
    virtual QByteArray retrieve(int i, qint64 announcedSize = -1) = 0;
    virtual void deleteMessage(int i) = 0;
    // Never throws; safe after any failure.
    virtual void quit() = 0;
};
using Pop3Factory =
    std::function<std::unique_ptr<Pop3Connection>(ProtocolTrace *trace, std::function<void(QString)> status)>;

class Pop3Client : public Pop3Connection
{
public:
    explicit Pop3Client(ProtocolTrace *trace = nullptr, std::function<void(QString)> status = {});

    void connectToServer(const Pop3Config &config) override;
    int checkMessages() override;
    QHash<int, QByteArray> uniqueIds() override;
    QHash<int, qint64> sizes() override;
    QByteArray retrieve(int i, qint64 announcedSize = -1) override;
    void deleteMessage(int i) override;
    void quit() override;
    bool isConnected() const;
    // The connection was upgraded with STLS.
    bool upgraded() const { return m_upgraded; }
    bool encrypted() const { return m_socket.isEncrypted(); }

private:
    // The CAPA answer's capability names, upper-cased; empty when refused.
    QList<QByteArray> capabilities();
    // The CAPA answer's lines, trimmed; empty when refused.
    QList<QByteArray> capabilityLines();
    // Connect, greeting and the STLS upgrade (when offered on a plain
    // connection). With askCapabilities the CAPA lines that count for the
    // login come back (asked again after STLS, asked over TLS too).
    QList<QByteArray> open(const Pop3Config &config, bool askCapabilities);
    void signInWithToken(const Pop3Config &config);
    // One SASL exchange with token; true when signed in, false with refusal
    // set when the server refused it.
    bool authenticate(const QByteArray &mechanism, const QByteArray &token, QString &refusal);
    QByteArray command(const QByteArray &line, const QByteArray &traceText = QByteArray());
    // Sends a command whose refusal ("-ERR") is an answer, not a fault: false
    // then; true on "+OK"; anything else throws MailError.
    bool commandUnlessRefused(const QByteArray &line);
    QByteArray readStatus();
    // Reads a listing's "n value" lines up to "."; calls take(n, value) for
    // each message numbered 1 to maxMessages, reads the others past unkept.
    void readListing(const char *name, const std::function<void(int, const QByteArray &)> &take);
    // Reads past the rest of message i once it has run over its limit (from
    // the start of a line or from the middle of one), then throws MessageTooLarge.
    [[noreturn]] void discardRest(int i, qint64 received, qint64 announcedSize, qint64 limit, bool lineStart);

    MailSocket m_socket;
    int m_count = -1; // the STAT answer; -1 before it
    Pop3Config m_config;
    bool m_upgraded = false;
};

} // namespace qp
