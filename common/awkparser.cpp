/*
 * Splits a line by noting the start and length of each field beside a kept copy of the line, from
 * which field() cuts the text on demand, so its answers belong to the latest split().
 */
#include "common/awkparser.h"

QChar TAwkParser::separatorChar(const QString &sep)
{
    if (sep.isEmpty())
        return QChar();
    if (sep.size() >= 2 && sep[0] == QLatin1Char('^')) {
        const QChar c = sep[1];
        if ((c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
            (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || c == QLatin1Char('['))
            return QChar(c.toUpper().unicode() - 64);
        return QLatin1Char('^');
    }
    return sep[0];
}

int TAwkParser::split(const QString &line)
{
    m_line = line;
    m_count = 0;
    const int n = int(line.size());
    if (n == 0)
        return 0;
    auto add = [this](int start, int len) {
        if (m_count < MaxFields) {
            m_start[m_count] = start;
            m_length[m_count] = len;
            ++m_count;
        } else {
            // Too many fields: the last one reaches to the end of the line.
            m_length[MaxFields - 1] = start + len - m_start[MaxFields - 1];
        }
    };
    const QChar sep = separatorChar(m_separator);
    if (sep.isNull()) {
        int i = 0;
        while (i < n) {
            // Leading, trailing and repeated blanks make no fields in this mode.
            while (i < n && line[i] == QLatin1Char(' '))
                ++i;
            if (i >= n)
                break;
            const int start = i;
            while (i < n && line[i] != QLatin1Char(' '))
                ++i;
            add(start, i - start);
        }
        return m_count;
    }
    int start = 0;
    for (int i = 0; i < n; ++i) {
        if (line[i] == sep) {
            add(start, i - start);
            start = i + 1;
        }
    }
    // What follows the last separator is a field even when empty: a| gives two fields and a||b
    // three.
    add(start, n - start);
    return m_count;
}

QString TAwkParser::field(int n) const
{
    if (n == 0)
        return m_line;
    if (n < 1 || n > m_count)
        return QString();
    return m_line.mid(m_start[n - 1], m_length[n - 1]);
}
