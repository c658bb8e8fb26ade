// HttpGet: one web GET whose request target goes out byte for byte as it was
// encoded. The error report's query must reach the service with its own
// escapes (lower-case hex), which a QUrl would rewrite; so this client builds
// the request line itself from the address's bytes.
//
// Plain HTTP, or HTTPS from the first byte with the peer verified against the
// system's authorities and any named by QUILLPOST_CA_FILE. One
// request per connection ("Connection: close"); redirects are not followed
// (the status is returned). Owns its socket for one request. Failures
// (address, connection, TLS, a broken or oversized answer, the transfer
// timeout, abort()) end with ok == false and the reason; nothing is thrown.
#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class QSslSocket;

namespace qp
{

class HttpGet : public QObject
{
    Q_OBJECT
public:
    struct Result {
        bool ok = false; // a complete answer arrived (any status)
        int status = 0;
        QByteArray body;
        QString error;
    };
    struct Address {
        bool tls = false;
        QString host;
        quint16 port = 0;
        QByteArray hostHeader; // host[:port] as it goes into "Host:"
        QByteArray target;     // path and query, as sent
    };

    // Splits "http[s]://host[:port][/path][?query]". The path and query keep
    // their bytes; blanks, controls and bytes outside ASCII are escaped
    // ("%0d"), so nothing in an address can end the request line.
    static qp::Result<Address> parseAddress(const QByteArray &address);

    static constexpr qsizetype MaxAnswerBytes = 8 * 1024 * 1024;

    explicit HttpGet(QObject *parent = nullptr);
    ~HttpGet() override;

    // Starts the request; finished() follows (at once for a bad address).
    // transferTimeoutMs runs from the moment the connection is made.
    void start(const QByteArray &address, const QByteArray &userAgent, int transferTimeoutMs);
    void abort(const QString &why);
    bool isFinished() const { return m_finished; }
    const Result &result() const { return m_result; }

Q_SIGNALS:
    // The connection is made (for HTTPS: encrypted) and the request is out.
    void connected();
    void finished();

private:
    void sendRequest();
    void readAnswer();
    // True when m_raw holds a whole answer; fills m_result.
    bool parseAnswer(bool closed);
    void finish(bool ok, const QString &error);

    std::unique_ptr<QSslSocket> m_socket;
    QTimer m_transferTimer;
    Address m_address;
    QByteArray m_userAgent;
    QByteArray m_raw;
    Result m_result;
    bool m_finished = false;
};

} // namespace qp
