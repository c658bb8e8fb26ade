// TAwkParser: cuts one line into numbered fields at a one-character separator.
// Used for log lines, import files and the update service's answers. A line
// never fails to split: fields past the 255th are folded into the 255th.
#pragma once

#include <QString>
#include <array>

class TAwkParser
{
public:
    static constexpr int MaxFields = 255;

    void setSeparator(const QString &separator) { m_separator = separator; }
    QString separator() const { return m_separator; }

    // Splits the line and returns the field count.
    int split(const QString &line);
    int fieldCount() const { return m_count; }
    // 0: the whole line; 1..count: that field; anything else: empty.
    QString field(int n) const;
    QString line() const { return m_line; }

    // The separator character the rules give for a separator text; a null
    // QChar means "runs of blanks".
    static QChar separatorChar(const QString &separator);

private:
    QString m_separator;
    QString m_line;
    int m_count = 0;
    std::array<int, MaxFields> m_start{};
    std::array<int, MaxFields> m_length{};
};
