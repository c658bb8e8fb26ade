// Plain text made from an item's HTML, for members who read text when the
// item has no text file, and for the text alternative beside the HTML part.
// Paragraphs, headings and line breaks become lines and blank lines, list
// items become "* " or "1. " lines, and a link becomes its text followed by
// its address in angle brackets, so nothing a member needs is lost.
//
// It reads HTML as written by people and editors, not as a browser would:
// unknown tags are dropped with their markup, the contents of script, style
// and title are left out, and value tags ("<%%BLOGNAME%%>") are kept as they
// are, so the caller replaces them afterwards like any other text line. It
// never fails; malformed markup (an unclosed tag, a stray "<") ends up as
// text or is dropped, never as an error.
#pragma once

#include <QStringList>

namespace qp
{

// Text lines of at most `width` characters where words allow it (a word
// longer than that, such as a long address, keeps a line of its own).
QStringList htmlToText(const QStringList &htmlLines, int width = 76);

} // namespace qp
