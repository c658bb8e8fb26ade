// The one pair of date/time text conversions used everywhere a date or time is
// shown or stored as text: tags, log lines, datetimetosend, list exports.
// Texts follow the host's short date and long time formats, with a four-digit
// year and without a time-zone name so that every text reads back exactly.
// Broadcast times are stored in ISO 8601 instead (storedDateTimeText), since
// the text of one locale does not read under another.
#pragma once

#include <QDateTime>
#include <QLocale>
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

QString shortDateFormat();
QString longTimeFormat();
// Tests pin the locale; the program uses the host's.
void setTextLocale(const QLocale &locale);

} // namespace qp
