// The connection test behind the wizard's "Test" buttons and the end of
// `Quillpost /CONFIGURE`: with the settings as they stand, log in to the POP3
// server (and count the waiting messages) and greet the SMTP server (and log
// in when "Login" is chosen), then say goodbye. Nothing is downloaded,
// deleted or sent. Also the one reading of QUILLPOST_CA_FILE, the extra
// certificate authorities every connection of the program trusts.
//
// Never throws: a failure comes back as ok=false with the reason (a port
// that is not a number, the server's refusal, the TLS or socket error). A
// failure on the server's certificate also brings the certificate and the
// errors, so the caller can show them and offer to trust it; the trusted
// fingerprints in the settings count here as for every other connection.
#pragma once

#include "common/protocoltrace.h"
#include "engine/certificatetrust.h"
#include "engine/signin.h"

#include <QList>
#include <QSslCertificate>
#include <QString>

namespace qp
{

class Settings;

struct ConnectionTestResult {
    ConnectionTestResult() = default;
    ConnectionTestResult(bool passed, const QString &line,
                         const CertificateProblem &problem = CertificateProblem())
        : ok(passed), text(line), certificate(problem)
    {
    }

    bool ok = false;
    QString text; // one line: what was reached and how, or why not
    // Failed on the server's certificate: that certificate and what
    // verification said of it; null otherwise.
    CertificateProblem certificate;
};

ConnectionTestResult testPop3Connection(const Settings &settings, const QList<QSslCertificate> &extraCa,
                                        ProtocolTrace *trace = nullptr);
ConnectionTestResult testSmtpConnection(const Settings &settings, const QList<QSslCertificate> &extraCa,
                                        ProtocolTrace *trace = nullptr);
// The same with the sign-in kind given: OAuth2 logs in with a token from
// tokens (the caller's: the settings hold no token) instead of the password,
// and SMTP then always logs in. Password is the two above.
ConnectionTestResult testPop3SignIn(const Settings &settings, const QList<QSslCertificate> &extraCa,
                                    ProtocolTrace *trace, SignInKind signIn, const TokenSource &tokens);
ConnectionTestResult testSmtpSignIn(const Settings &settings, const QList<QSslCertificate> &extraCa,
                                    ProtocolTrace *trace, SignInKind signIn, const TokenSource &tokens);

// The authorities in the PEM file named by the environment variable
// QUILLPOST_CA_FILE (for a private server, such as the test mail stack),
// trusted beside the system's. Read at each call (a small file, read when a
// connection is set up); error says why a named file gave nothing (empty when
// the variable is unset or the file was read).
struct ExtraTrust {
    QList<QSslCertificate> certificates;
    QString error;
};
ExtraTrust extraTrustFromEnvironment();

} // namespace qp
