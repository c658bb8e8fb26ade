// Helpers shared by the protocol client tests: a trace that records what the
// clients report, and a loopback port that nothing listens on.
#pragma once

#include "common/protocoltrace.h"

#include <QByteArray>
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

} // namespace qptest
