// HttpGet, the web GET of the update check and the error report: the request
// line carries the address's bytes as written (lower-case escapes stay lower
// case, nothing can end the line early), and the answer is read whole however
// the server frames it. The framing cases come from a scripted server.
#include "app/httpget.h"
#include "support/qtprint.h"
#include "support/scriptedserver.h"
#include "updater/httpserver.h"

#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>

namespace
{

// Tests the web GET on two levels: the address parser alone, and whole requests run to their end
// through get(). The request tests talk to a local server, which either plays a fixed script of
// bytes or serves routes over TLS. The script or route has to be in place before get() is called,
// because get() returns only when the request is over. Failures are judged by the result's ok flag
// and error text, successes by status and body as well.
struct AddressCase {
    const char *name;
    const char *address;
    bool valid;
    bool tls;
    const char *host;
    quint16 port;
    const char *hostHeader;
    const char *target;
};

TEST(HttpGetAddress, IsSplitAndItsTargetKeptAsWritten)
{
    // Rows marked invalid leave the loop before their last five fields are compared, so the zeros
    // and empty strings there are only fillers. In the valid rows the Host header names the port
    // only when it is not the scheme's default: 8443 stays, 443 under https goes. An IPv6 host
    // loses its brackets in host but keeps them in hostHeader. Blank, CR and LF become %20, %0d
    // and %0a, which keeps the target on one line.
    const AddressCase cases[] = {
        {"plain", "http://www.example.com/cgi-bin/db.cgi?a=1&ID=*", true, false, "www.example.com", 80,
         "www.example.com", "/cgi-bin/db.cgi?a=1&ID=*"},
        {"tls and port", "https://h.example:8443/x", true, true, "h.example", 8443, "h.example:8443", "/x"},
        {"default tls port", "HTTPS://h.example:443/x", true, true, "h.example", 443, "h.example", "/x"},
        {"no path", "http://127.0.0.1:81", true, false, "127.0.0.1", 81, "127.0.0.1:81", "/"},
        {"query only", "http://h?-s1", true, false, "h", 80, "h", "/?-s1"},
        {"lower-case escapes", "http://h/p?-s2%7c3%20a%2f", true, false, "h", 80, "h", "/p?-s2%7c3%20a%2f"},
        {"line breaks and blanks", "http://h/p?a b\r\nX-Evil: 1", true, false, "h", 80, "h",
         "/p?a%20b%0d%0aX-Evil:%201"},
        {"outside ASCII", "http://h/caf\xc3\xa9", true, false, "h", 80, "h", "/caf%c3%a9"},
        {"fragment dropped", "http://h/p?q#frag", true, false, "h", 80, "h", "/p?q"},
        {"IPv6", "http://[::1]:8080/p", true, false, "::1", 8080, "[::1]:8080", "/p"},
        {"other scheme", "ftp://h/p", false, false, "", 0, "", ""},
        {"no scheme", "www.example.com/p", false, false, "", 0, "", ""},
        {"no host", "http:///p", false, false, "", 0, "", ""},
        {"blank in host", "http://a b/p", false, false, "", 0, "", ""},
    };
    for (const AddressCase &c : cases) {
        SCOPED_TRACE(c.name);
        const qp::Result<qp::HttpGet::Address> parsed = qp::HttpGet::parseAddress(QByteArray(c.address));
        // Has to be an ASSERT: the code below dereferences the result, which holds an address only
        // when parsing succeeded.
        ASSERT_EQ(parsed.ok(), c.valid) << parsed.error().toStdString();
        if (!c.valid) {
            EXPECT_TRUE(parsed.error().startsWith(QStringLiteral("Invalid address")));
            continue;
        }
        const qp::HttpGet::Address &a = *parsed;
        EXPECT_EQ(a.tls, c.tls);
        EXPECT_EQ(a.host, QString::fromLatin1(c.host));
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(a.hostHeader, QByteArray(c.hostHeader));
        EXPECT_EQ(a.target, QByteArray(c.target));
    }
}

// Runs one request to its end and returns the result. Signals need a running event loop, so a
// local one spins until finished arrives. The transfer timeout should stay below the 30 seconds of
// the guard; otherwise the guard ends the loop first and the isFinished check fails.
qp::HttpGet::Result get(const QByteArray &address, int transferTimeoutMs = 10000)
{
    qp::HttpGet request;
    request.start(address, "Quillpost 219", transferTimeoutMs);
    // A request may already be over when start() returns. Its finished signal would then have come
    // before the connect, and the loop would idle until the guard.
    if (!request.isFinished()) {
        QEventLoop loop;
        QObject::connect(&request, &qp::HttpGet::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(30000, &loop, &QEventLoop::quit); // a guard, not a measure
        loop.exec();
    }
    EXPECT_TRUE(request.isFinished());
    return request.result();
}

TEST(HttpGet, SendsTheRequestLineAndHeadersExactly)
{
    qptest::ScriptedServer server;
    const QByteArray port = QByteArray::number(server.port());
    // Compares the complete header, line by line and in order; the empty expectation is the blank
    // line that ends it. The Host line carries the port because the test server does not listen on
    // 80.
    server.expect("GET /cgi-bin/QPLexceptions.pl?-s219%3a2%7ca%20b HTTP/1.1")
        .expect("Host: 127.0.0.1:" + port)
        .expect("User-Agent: Quillpost 219")
        .expect("Accept: */*")
        .expect("Connection: close")
        .expect("")
        .sendRaw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK")
        .close();
    const auto r = get("http://127.0.0.1:" + port + "/cgi-bin/QPLexceptions.pl?-s219%3a2%7ca%20b");
    EXPECT_TRUE(server.failures().isEmpty()) << server.failures().join(u'\n').toStdString();
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, QByteArray("OK"));
}

// Where closeAfter is false and ok is true, the end of the answer must be found from its own
// bytes, since the server gives no other sign. A failed request reports status 0 and an empty
// body, even if part of the answer had come.
struct FramingCase {
    const char *name;
    QByteArray answer;
    bool closeAfter;
    bool ok;
    int status;
    QByteArray body;
};

TEST(HttpGet, ReadsTheAnswerHoweverItIsFramed)
{
    // The chunked row decodes as 4 bytes "OK\r\n", then 3 bytes "abc" with the extension ";x=y"
    // ignored, then the 0 chunk that ends it. Chunk sizes are hexadecimal, so the "10" in the
    // cut-short row promises 16 bytes and only 2 follow.
    const FramingCase cases[] = {
        // Content-Length: finished without waiting for the server to close.
        {"length, connection kept", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nOK\r\nX", false, true, 200,
         "OK\r\nX"},
        {"until close", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nOK\r\nDBVer 1\r\n", true, true,
         200, "OK\r\nDBVer 1\r\n"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nOK\r\n\r\n3;x=y\r\nabc\r\n0\r\n\r\n",
         false, true, 200, "OK\r\nabc"},
        {"redirect status kept",
         "HTTP/1.1 302 Found\r\nLocation: http://elsewhere/\r\nContent-Length: 0\r\n\r\n", false, true, 302,
         ""},
        {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nOK", true, false, 0, ""},
        {"chunked cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nOK", true, false, 0,
         ""},
        {"broken chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nOK\r\n", false,
         false, 0, ""},
        {"not HTTP", "+OK POP3 ready\r\n\r\n", true, false, 0, ""},
        {"closed at once", "", true, false, 0, ""},
    };
    for (const FramingCase &c : cases) {
        SCOPED_TRACE(c.name);
        qptest::ScriptedServer server;
        // Header lines are matched by name only, as their exact text has its own test. The blank
        // line makes the script read the whole request before it answers.
        server.expectPrefix("GET /p ")
            .expectPrefix("Host:")
            .expectPrefix("User-Agent:")
            .expectPrefix("Accept:")
            .expectPrefix("Connection:")
            .expect("");
        if (!c.answer.isEmpty())
            server.sendRaw(c.answer);
        if (c.closeAfter)
            server.close();
        // A row whose end is not recognised fails after 5 seconds instead of hanging the table.
        const auto r = get("http://127.0.0.1:" + QByteArray::number(server.port()) + "/p", 5000);
        EXPECT_EQ(r.ok, c.ok) << r.error.toStdString();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.body);
        if (!c.ok) {
            EXPECT_FALSE(r.error.isEmpty());
        }
    }
}

TEST(HttpGet, AServerThatNeverAnswersEndsAtTheTransferTimeout)
{
    qptest::ScriptedServer server;
    // The script ends here without an answer or a close, so only the 300 ms limit can finish the
    // request.
    server.expectPrefix("GET ");
    const auto r = get("http://127.0.0.1:" + QByteArray::number(server.port()) + "/p", 300);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("The answer did not arrive in time"));
}

TEST(HttpGet, HttpsIsEncryptedFromTheFirstByteAndVerified)
{
    // A server that answers in clear fails the handshake: no request goes out in clear.
    qptest::ScriptedServer server;
    // No expectation comes first: the clear text is sent without waiting for a request, where the
    // client needs a TLS handshake.
    server.sendRaw("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK").close();
    const auto r = get("https://127.0.0.1:" + QByteArray::number(server.port()) + "/p");
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.error.isEmpty());
    for (const auto &line : server.received())
        EXPECT_FALSE(line.contains("GET")) << line.toStdString();
}

// The test server's certificate is trusted only through QUILLPOST_CA_FILE:
// without it the handshake fails and no request goes out.
TEST(HttpGet, HttpsTrustsThePrivateAuthorityNamedAndNoOther)
{
    qptest::HttpServer server;
    ASSERT_NE(server.port(), 0) << qptest::HttpServer::certificateError().toStdString();
    server.route("/p", qptest::HttpServer::Response{200, "OK", "answer", {}});
    // The variable is kept and put back straight after the refused request, before any check,
    // because it belongs to the whole process and the second GET and later tests need it.
    const QByteArray named = qgetenv("QUILLPOST_CA_FILE");
    qunsetenv("QUILLPOST_CA_FILE");
    const auto refused = get(server.base().toLatin1() + "/p");
    qputenv("QUILLPOST_CA_FILE", named);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(server.requests().isEmpty());

    const auto r = get(server.base().toLatin1() + "/p");
    EXPECT_TRUE(r.ok) << r.error.toStdString();
    EXPECT_EQ(r.body, QByteArray("answer"));
    // One request in total, the second; the refused one never reached the server as a request.
    EXPECT_EQ(server.requests().size(), 1);
}

TEST(HttpGet, AnOversizedAnswerIsRefused)
{
    qptest::HttpServer server;
    // Exceeds the limit by 200000 bytes, so the answer cannot pass as one that just fits.
    server.route("/big", qptest::HttpServer::Response{
                             200, "OK", QByteArray(qp::HttpGet::MaxAnswerBytes + 200000, 'x'), {}});
    const auto r = get(server.base().toLatin1() + "/big");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, QStringLiteral("The answer is too large"));
}

} // namespace
