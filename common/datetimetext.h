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
#include <QString>
#include <QStringList>
#include <QStringView>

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

// The day of a log line's stamp (the text before the first "|"), as
// parseDateTimeText(stamp).date() gives it, read by the stamp's fixed shape:
// the short date and long time formats are cut into their fields once, with
// the month names, day names and AM/PM texts they use, and each stamp is then
// matched field by field. No QDateTime, no locale query and no time-zone
// lookup per stamp: start-up and the statistics' rebuild read hundreds of
// thousands of them. A format with a field the shape does not know (a time
// zone, say) is read with parseDateTimeText instead, slower but the same.
class StampReader
{
public:
    // The formats of the locale the texts are written in now.
    StampReader();

    // The day a stamp names; invalid when it is no date and time (or date
    // alone). The stamp without blanks around it.
    QDate read(QStringView stamp) const;

    enum class Field {
        Text,
        Day,
        Day2,
        DayName,
        Month,
        Month2,
        MonthShort,
        MonthLong,
        Year2,
        Year4,
        Hour,
        Hour2,
        Hour12,
        Hour12_2,
        Minute,
        Minute2,
        Second,
        Second2,
        Millis,
        AmPm
    };
    struct Piece {
        Field field = Field::Text;
        QString text; // the literal text of a Text piece
    };

private:
    bool shapeOf(const QString &format, QList<Piece> *pieces) const;
    QDate match(const QList<Piece> &pieces, QStringView stamp) const;
    // The index of the longest of names (case-insensitive) that stamp starts
    // with at pos, -1 for none; *length is its length.
    static int nameAt(const QStringList &names, QStringView stamp, qsizetype pos, qsizetype *length);

    bool m_parse = false; // a field the shape does not know
    QList<Piece> m_dateTime;
    QList<Piece> m_date;
    QStringList m_monthShort; // January first
    QStringList m_monthLong;
    QStringList m_dayNames; // short and long
    QStringList m_amPm;     // AM, PM
};

QString shortDateFormat();
QString longTimeFormat();
// Tests pin the locale; the program uses the host's.
void setTextLocale(const QLocale &locale);

} // namespace qp
