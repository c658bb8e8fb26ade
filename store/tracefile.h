// A protocol trace written to a file ("DebugPOP.log", "DebugSMTP.log"): one
// record per piece of data received or sent and per status text, each ending
// with CR LF. Line breaks inside the data are written as visible marks so
// every record stays on one line. Clients mask passwords before they call
// sent(), so no secret reaches the file.
//
// Failures: a file that cannot be opened or written makes the trace silent
// (isOpen() tells); the conversation itself is never disturbed.
#pragma once

#include "common/protocoltrace.h"

#include <QFile>

namespace qp
{

class Clock;

class TraceFile : public ProtocolTrace
{
public:
    // The caller names the file (relative names are taken from the working
    // directory); an existing file is appended to, a missing one created.
    TraceFile(const QString &fileName, const Clock &clock);

    bool isOpen() const { return m_file.isOpen(); }
    QString errorString() const { return m_file.errorString(); }

    void received(const QByteArray &data) override;
    void sent(const QByteArray &data) override;
    void status(const QString &text) override;

    // CR LF -> "<EOL>", a lone CR -> "<CR>", a lone LF -> "<LF>".
    static QByteArray escape(const QByteArray &data);

private:
    void writeRecord(const QByteArray &record);

    QFile m_file;
    const Clock &m_clock;
};

} // namespace qp
