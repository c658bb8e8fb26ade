// Helpers shared by the protocol client tests: a trace that records what the
// clients report, a loopback port that nothing listens on, and a server
// identity that no authority signed.
#pragma once

#include "common/protocoltrace.h"

#include <QByteArray>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringList>

namespace qptest
{

class RecordingTrace : public qp::ProtocolTrace
{
public:
    void received(const QByteArray &data) override { m_received += data; }
    void sent(const QByteArray &data) override { m_sent += data; }
    void status(const QString &text) override { m_status << text; }

    QByteArray m_received;
    QByteArray m_sent;
    QStringList m_status;
};

// A port on 127.0.0.1 that was free a moment ago and has no listener now.
quint16 closedPort();

// A self-signed certificate for localhost and 127.0.0.1 with its key, made by
// the openssl tool once per test program; error says why when it could not be.
struct TlsIdentity {
    QSslCertificate certificate;
    QSslKey key;
    QString error;
};
const TlsIdentity &selfSignedIdentity();

} // namespace qptest
