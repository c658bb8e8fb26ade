// readTextLines: the one way the program reads a text file as lines. The
// caller names the file's encoding, because the files differ on purpose:
// QPEXTRA.CFG and the list previews are UTF-8, "ignore.dat" is in the
// system code page (as the earlier program wrote it), and QP.CFG /
// QPposition.xml name their encoding in their XML header (XmlStore::decodeFile).
// The line rule is one for all: CR LF, LF or a lone CR ends a line; empty
// lines inside stay; a final line break makes no empty last line.
//
// Failures: a file that cannot be opened or read gives a failure with the
// system's reason. Never throws.
#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;

namespace qp
{

enum class TextEncoding {
    Utf8,        // UTF-8 (invalid bytes become U+FFFD)
    Local8Bit,   // the system code page
    XmlDeclared, // the encoding an XML header names (see XmlStore::decodeFile)
};

Result<QStringList> readTextLines(const QString &fileName, TextEncoding encoding);

// The same line rule over a device, one line at a time and a piece of the
// device at a time, for files too long to hold whole (the activity log). The
// lines come as bytes, each without its line break; a UTF-8 byte-order mark at
// the very start of a file is passed over, as the decoder does. A failed read ends the
// lines early: failed() tells.
class LineReader
{
public:
    // atFileStart: the device stands at the start of the file (where a
    // byte-order mark may be).
    explicit LineReader(QIODevice &device, bool atFileStart = true)
        : m_device(device), m_started(!atFileStart)
    {
    }

    // The next line; false at the end.
    bool next(QByteArray *line);
    // Where the next line starts, counted from where reading began.
    qint64 position() const { return m_base + m_pos; }
    bool failed() const { return m_failed; }

private:
    bool fill();

    QIODevice &m_device;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    qint64 m_base = 0;
    bool m_started = false;
    bool m_end = false;
    bool m_failed = false;
};

// One line of the activity log's files as text: the system code page; a
// byte-order mark at its start is kept (only the file's very first one is
// not part of a line, see LineReader).
QString decodeLogLine(const QByteArray &line);

} // namespace qp
