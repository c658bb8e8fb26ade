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

#include <QString>
#include <QStringList>

namespace qp
{

enum class TextEncoding {
    Utf8,        // UTF-8 (invalid bytes become U+FFFD)
    Local8Bit,   // the system code page
    XmlDeclared, // the encoding an XML header names (see XmlStore::decodeFile)
};

Result<QStringList> readTextLines(const QString &fileName, TextEncoding encoding);

} // namespace qp
