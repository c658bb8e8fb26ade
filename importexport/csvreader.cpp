// CsvReader: see csvreader.h.
#include "importexport/csvreader.h"

namespace qp
{

CsvReader::CsvReader(const QStringList &lines, const QString &separator, int firstLine)
    : m_lines(lines), m_separator(TAwkParser::separatorChar(separator)), m_next(firstLine)
{
    m_blanks.setSeparator(separator);
}

bool CsvReader::next()
{
    m_fields.clear();
    m_unterminated = false;
    if (m_next < 0 || m_next >= m_lines.size())
        return false;
    m_first = m_next;
    const QString *line = &m_lines.at(m_next++);
    if (m_separator.isNull()) {
        const int count = m_blanks.split(*line);
        for (int i = 1; i <= count; ++i)
            m_fields << m_blanks.field(i);
        return true;
    }
    // Most lines of a list hold no quote at all.
    if (!line->contains(QLatin1Char('"'))) {
        m_fields = line->split(m_separator);
        return true;
    }
    enum class State { Start, Plain, Quoted, AfterQuote };
    State state = State::Start;
    QString field;
    // Where the current field began, to read a field that only starts with
    // a quoted part ("d"@example.org) as written.
    const QString *fieldLine = line;
    qsizetype fieldStart = 0;
    const QChar quote(u'"');
    for (;;) {
        const qsizetype n = line->size();
        for (qsizetype i = 0; i < n; ++i) {
            const QChar c = line->at(i);
            if (state == State::Quoted) {
                if (c != quote) {
                    field += c;
                } else if (i + 1 < n && line->at(i + 1) == quote) {
                    field += quote;
                    ++i;
                } else {
                    state = State::AfterQuote;
                }
            } else if (c == m_separator) {
                m_fields << field;
                field.clear();
                state = State::Start;
                fieldLine = line;
                fieldStart = i + 1;
            } else if (state == State::Start && c == quote) {
                state = State::Quoted;
            } else if (state == State::AfterQuote && fieldLine == line) {
                field = line->mid(fieldStart, i - fieldStart + 1);
                state = State::Plain;
            } else {
                field += c;
                if (state == State::Start)
                    state = State::Plain;
            }
        }
        if (state != State::Quoted)
            break;
        // A line break inside quotes belongs to the field.
        if (m_next >= m_lines.size()) {
            // Never closed: rather than swallow the rest of the file, the
            // line is read again without quoting and the next goes on as ever.
            m_unterminated = true;
            m_next = m_first + 1;
            m_fields = m_lines.at(m_first).split(m_separator);
            return true;
        }
        field += QLatin1Char('\n');
        line = &m_lines.at(m_next++);
    }
    m_fields << field;
    return true;
}

} // namespace qp
