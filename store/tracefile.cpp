// Protocol trace files; see tracefile.h.
#include "store/tracefile.h"

#include "common/clock.h"
#include "common/datetimetext.h"

namespace qp
{

TraceFile::TraceFile(const QString &fileName, const Clock &clock) : m_file(fileName), m_clock(clock)
{
    // Whole server replies go here: the user's alone, also when an earlier
    // run (or another umask) left the file readable by others.
    if (m_file.open(QIODevice::WriteOnly | QIODevice::Append))
        m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

QByteArray TraceFile::escape(const QByteArray &data)
{
    QByteArray out;
    out.reserve(data.size());
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
            out += "<EOL>";
            ++i;
        } else if (c == '\r') {
            out += "<CR>";
        } else if (c == '\n') {
            out += "<LF>";
        } else {
            out += c;
        }
    }
    return out;
}

void TraceFile::received(const QByteArray &data)
{
    writeRecord("Recv " + dateTimeText(m_clock.now()).toLocal8Bit() + ": " + escape(data));
}

void TraceFile::sent(const QByteArray &data)
{
    writeRecord("Sent " + dateTimeText(m_clock.now()).toLocal8Bit() + ": " + escape(data));
}

void TraceFile::status(const QString &text)
{
    // Status texts are single lines; escaping only matters if one is not.
    writeRecord("Stat " + escape(text.toLocal8Bit()));
}

void TraceFile::writeRecord(const QByteArray &record)
{
    if (!m_file.isOpen())
        return;
    m_file.write(record + "\r\n");
    // Flushed at once so the trace shows everything up to a hang or crash.
    m_file.flush();
}

} // namespace qp
