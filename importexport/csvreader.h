// CsvReader: reads the records of a member import file, already cut into
// lines, by the rules of RFC 4180 with the administrator's separator
// character (read from its text as TAwkParser does): a field that begins
// with a double quote runs to the matching closing quote, holding separators
// and line breaks as text, and a doubled quote inside it stands for one
// quote. A quote anywhere else is part of the field as written ("o'neil", a
// stray quote mid-field). A field that only begins with a quoted part
// ("d"@example.org, as the export writes such an address) is read as
// written; when that quoted part held a line break, the text after its
// closing quote is added to it rather than dropped. A line whose quoted
// field the file never closes is read again alone, without quoting, as it
// would have been cut before (unterminated() says so), and the records go on
// with the next line. An empty separator text ("runs of blanks") has no
// quoting: those lines are cut by TAwkParser as before.
//
// Never fails: every line belongs to exactly one record.
#pragma once

#include "common/awkparser.h"

#include <QChar>
#include <QString>
#include <QStringList>

namespace qp
{

class CsvReader
{
public:
    // separator: as TAwkParser reads it (TAwkParser::separatorChar).
    CsvReader(const QStringList &lines, const QString &separator, int firstLine = 0);

    // Reads the next record; false when the lines are used up.
    bool next();
    // Index of the first and the last line of the current record.
    int line() const { return m_first; }
    int lastLine() const { return m_next - 1; }
    int fieldCount() const { return int(m_fields.size()); }
    // 1..fieldCount(): that field; anything else: empty.
    QString field(int n) const { return n >= 1 && n <= m_fields.size() ? m_fields.at(n - 1) : QString(); }
    const QStringList &fields() const { return m_fields; }
    bool unterminated() const { return m_unterminated; }

private:
    const QStringList &m_lines;
    QChar m_separator;
    int m_next = 0;
    int m_first = 0;
    bool m_unterminated = false;
    QStringList m_fields;
    TAwkParser m_blanks;
};

} // namespace qp
