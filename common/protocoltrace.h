// What a mail client reports while it talks to a server: bytes received, bytes
// sent and status texts. The debug trace files ("DebugPOP.log",
// "DebugSMTP.log") implement it; so do tests. Clients mask passwords before
// they call sent(): the trace never sees a secret.
#pragma once

#include <QByteArray>
#include <QString>

namespace qp
{

class ProtocolTrace
{
public:
    virtual ~ProtocolTrace() = default;
    virtual void received(const QByteArray &data) = 0;
    virtual void sent(const QByteArray &data) = 0;
    virtual void status(const QString &text) = 0;
};

} // namespace qp
