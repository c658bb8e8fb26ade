// Helpers for the MIME tests: the header block of built bytes and the part
// tree of a message as short texts, read with GMime independently of the
// code under test.
#pragma once

#include <QByteArray>
#include <QStringList>

#include <ostream>

// Readable QString values in GoogleTest failure messages.
inline void PrintTo(const QString &s, std::ostream *os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace mimetest
{

// The lines before the first empty line, still folded.
QList<QByteArray> headerLines(const QByteArray &message);
// Header names in order, as written.
QStringList headerNames(const QByteArray &message);

// One line per MIME part, indented one blank per level:
// "multipart/mixed", " text/plain", " application/octet-stream attachment a.bin base64".
QStringList partTree(const QByteArray &message);

// The decoded content of the n-th leaf part (depth-first order).
QByteArray leafContent(const QByteArray &message, int n);

// Display name of the first From mailbox, decoded by GMime.
QString fromName(const QByteArray &message);

} // namespace mimetest
