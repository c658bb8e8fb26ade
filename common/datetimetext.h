// The one pair of date/time text conversions used everywhere a date or time is
// shown or stored as text: tags, log lines, datetimetosend, list exports.
// Texts follow the host's short date and long time formats, with a four-digit
// year and without a time-zone name so that every text reads back exactly.
// Broadcast times are stored in ISO 8601 instead (storedDateTimeText), since
// the text of one locale does not read under another.
#pragma once

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QSet>
#include <QString>

namespace qp
{

QString dateText(const QDate &d);
QString timeText(const QTime &t);
// Short date, a blank, long time.
QString dateTimeText(const QDateTime &dt);
// As dateTimeText, but the time is left out when it is exactly 00:00:00.
QString dateTimeTextOmitMidnight(const QDateTime &dt);
// Reads a text written by any of the above; invalid when it does not read.
QDateTime parseDateTimeText(const QString &text);

// The stored form of a point in time that must read back under any locale
// (a broadcast's datetimetosend): ISO 8601 local time, "2026-03-01T09:30:00".
QString storedDateTimeText(const QDateTime &dt);
// Reads the stored form, and texts of the host's form (rows written before
// the stored form existed); invalid when neither reads.
QDateTime parseStoredDateTime(const QString &text);

// The day of many stamps of log lines (the text before the first "|"), as
// parseDateTimeText(stamp).date() gives it, for start-up's walks over a whole
// log. A busy month holds hundreds of thousands of lines, and parsing each
// stamp with the locale's formats costs tens of microseconds and a look at
// the time zone file. The lines of one day share their date text and their
// times are among the 86,400 texts of a day, so from `lines` = TableFrom on a
// stamp written the way this program writes it is looked up; anything else
// is parsed.
class StampReader
{
public:
    // Below this many lines the table of times costs more than it saves.
    static constexpr int TableFrom = 5000;

    explicit StampReader(int lines) : m_useTable(lines >= TableFrom) {}

    // The day a stamp names; invalid when it is no date and time. The stamp
    // without blanks around it.
    QDate read(const QString &stamp);

private:
    struct Day {
        QString prefix; // the date text and a blank
        QDate date;
    };
    const QSet<QString> &times();

    bool m_useTable;
    QList<Day> m_days;
    QSet<QString> m_times; // every time of a day as dateTimeText writes it
};

QString shortDateFormat();
QString longTimeFormat();
// Tests pin the locale; the program uses the host's.
void setTextLocale(const QLocale &locale);

} // namespace qp
