/*
 * Writes dates and times as text in the current locale's formats and reads such text back.
 * formats() derives a date and a time format and keeps them until the locale's name changes; the
 * writers, parseDateTimeText() and StampReader all use that pair. StampReader cuts it into pieces
 * when constructed, so one made before setTextLocale() keeps the earlier shape and names. When a
 * format cannot be cut, it hands each stamp to parseDateTimeText(). Stored times take a separate,
 * fixed ISO form, and other text falls back to the locale's reading.
 */
#include "common/datetimetext.h"

#include <QRegularExpression>
#include <algorithm>
#include <optional>

namespace qp
{
namespace
{

// Empty means that the host's locale applies. As a local static it is built on first use, whatever
// the order in which other static objects are built.
std::optional<QLocale> &pinnedLocale()
{
    static std::optional<QLocale> l;
    return l;
}

QLocale textLocale()
{
    return pinnedLocale() ? *pinnedLocale() : QLocale::system();
}

} // namespace

void setTextLocale(const QLocale &locale)
{
    pinnedLocale() = locale;
}

namespace
{

// The two formats of one locale, worked out once (texts are made for every
// log line).
struct Formats {
    QString localeName;
    QString date;
    QString time;
};

const Formats &formats()
{
    static Formats cached;
    const QLocale loc = textLocale();
    if (cached.date.isEmpty() || cached.localeName != loc.name()) {
        cached.localeName = loc.name();
        cached.date = loc.dateFormat(QLocale::ShortFormat);
        // M/d/yy becomes M/d/yyyy, so the century is kept. Without the test, a format that already
        // has yyyy would have both its pairs replaced and end with eight letters.
        if (!cached.date.contains(QLatin1String("yyyy")))
            cached.date.replace(QLatin1String("yy"), QLatin1String("yyyy"));
        QString t = loc.timeFormat(QLocale::LongFormat);
        // Time-zone names do not read back reliably; local time is implied.
        t.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
        if (!t.contains(QLatin1Char('s')))
            t += QLatin1String(":ss");
        cached.time = t.trimmed();
    }
    return cached;
}

} // namespace

QString shortDateFormat()
{
    return formats().date;
}

QString longTimeFormat()
{
    return formats().time;
}

QString dateText(const QDate &d)
{
    return textLocale().toString(d, shortDateFormat());
}

QString timeText(const QTime &t)
{
    return textLocale().toString(t, longTimeFormat());
}

QString dateTimeText(const QDateTime &dt)
{
    return dateText(dt.date()) + QLatin1Char(' ') + timeText(dt.time());
}

QString dateTimeTextOmitMidnight(const QDateTime &dt)
{
    // The comparison includes milliseconds: 00:00:00.500 is not midnight here and is written with
    // its time.
    if (dt.time() == QTime(0, 0, 0))
        return dateText(dt.date());
    return dateTimeText(dt);
}

QDateTime parseDateTimeText(const QString &text)
{
    const QLocale loc = textLocale();
    const QString t = text.trimmed();
    QDateTime dt = loc.toDateTime(t, shortDateFormat() + QLatin1Char(' ') + longTimeFormat());
    if (dt.isValid())
        return dt;
    // A date alone is what dateTimeTextOmitMidnight() writes for midnight, so it is read as
    // 00:00:00.
    const QDate d = loc.toDate(t, shortDateFormat());
    if (d.isValid())
        return QDateTime(d, QTime(0, 0, 0));
    return QDateTime();
}

StampReader::StampReader()
{
    const QLocale loc = textLocale();
    // monthName() counts from 1 and the lists from 0, so match() adds 1 to the index it finds.
    for (int m = 1; m <= 12; ++m) {
        m_monthShort << loc.monthName(m, QLocale::ShortFormat);
        m_monthLong << loc.monthName(m, QLocale::LongFormat);
    }
    for (int d = 1; d <= 7; ++d)
        m_dayNames << loc.dayName(d, QLocale::ShortFormat) << loc.dayName(d, QLocale::LongFormat);
    m_amPm << loc.amText() << loc.pmText();
    // One format that cannot be cut sends every stamp to parseDateTimeText(). If the first fails,
    // the second is not tried and m_date stays empty, which read() does not use then.
    m_parse = !shapeOf(shortDateFormat() + QLatin1Char(' ') + longTimeFormat(), &m_dateTime) ||
              !shapeOf(shortDateFormat(), &m_date);
}

// Cuts a format into fields and literal text the way QLocale reads it: a run
// of one field letter is one field, text in single quotes ('' for a quote) is
// literal, and so is any other character. False for a field the shape does
// not know.
bool StampReader::shapeOf(const QString &format, QList<Piece> *pieces) const
{
    using F = Field;
    pieces->clear();
    // Neighbouring literals are joined into one piece: d 'de' MMMM gives Day, the text " de " with
    // its blanks, and MonthLong.
    const auto literal = [pieces](const QString &text) {
        if (!pieces->isEmpty() && pieces->last().field == F::Text)
            pieces->last().text += text;
        else
            pieces->append(Piece{F::Text, text});
    };
    // The AM/PM mark usually follows the hour, so the whole format is searched before the first h
    // is met: with a mark h is a 12-hour field, without one a 24-hour field.
    const bool twelveHour = format.contains(QLatin1Char('A')) || format.contains(QLatin1Char('a'));
    const qsizetype n = format.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = format.at(i);
        if (c == QLatin1Char('\'')) {
            QString text;
            qsizetype j = i + 1;
            while (j < n) {
                if (format.at(j) == QLatin1Char('\'')) {
                    if (j + 1 < n && format.at(j + 1) == QLatin1Char('\'')) {
                        text += QLatin1Char('\'');
                        j += 2;
                        continue;
                    }
                    break;
                }
                text += format.at(j++);
            }
            // '' outside quotes is one quote.
            literal(j == i + 1 ? QStringLiteral("'") : text);
            i = j + 1;
            continue;
        }
        qsizetype run = 1;
        while (i + run < n && format.at(i + run) == c)
            ++run;
        F field = F::Text;
        bool known = true;
        switch (c.unicode()) {
        case 'd':
            field = run == 1 ? F::Day : run == 2 ? F::Day2 : F::DayName;
            known = run <= 4;
            break;
        case 'M':
            field = run == 1 ? F::Month : run == 2 ? F::Month2 : run == 3 ? F::MonthShort : F::MonthLong;
            known = run <= 4;
            break;
        case 'y':
            field = run == 2 ? F::Year2 : F::Year4;
            known = run == 2 || run == 4;
            break;
        case 'h':
            field = twelveHour ? (run == 1 ? F::Hour12 : F::Hour12_2) : (run == 1 ? F::Hour : F::Hour2);
            known = run <= 2;
            break;
        case 'H':
            field = run == 1 ? F::Hour : F::Hour2;
            known = run <= 2;
            break;
        case 'm':
            field = run == 1 ? F::Minute : F::Minute2;
            known = run <= 2;
            break;
        case 's':
            field = run == 1 ? F::Second : F::Second2;
            known = run <= 2;
            break;
        case 'z':
            field = F::Millis;
            known = run == 1 || run == 3;
            break;
        case 'A':
        case 'a':
            // "AP", "ap", "A", "a"
            field = F::AmPm;
            run = 1;
            // run counted equal letters, so AP gave 1. The P is taken here, or it would become
            // literal text after the mark.
            if (i + 1 < n && format.at(i + 1).toLower() == QLatin1Char('p'))
                run = 2;
            break;
        case 't':
            known = false; // a time-zone name
            break;
        default:
            literal(format.mid(i, run));
            i += run;
            continue;
        }
        if (!known)
            return false;
        pieces->append(Piece{field, {}});
        i += run;
    }
    return true;
}

int StampReader::nameAt(const QStringList &names, QStringView stamp, qsizetype pos, qsizetype *length)
{
    int found = -1;
    *length = 0;
    for (int k = 0; k < names.size(); ++k) {
        const QString &name = names.at(k);
        // The longest name must win: for "Monday 2" a match on Mon would leave "day 2", and the
        // next piece would fail.
        if (!name.isEmpty() && name.size() > *length &&
            stamp.mid(pos).startsWith(name, Qt::CaseInsensitive)) {
            found = k;
            *length = name.size();
        }
    }
    return found;
}

QDate StampReader::match(const QList<Piece> &pieces, QStringView stamp) const
{
    using F = Field;
    // -1 marks a part not read, and the final test refuses a stamp without day, month or year. The
    // time parts are checked and then dropped.
    int day = -1, month = -1, year = -1, hour = 0, minute = 0, second = 0;
    int amPm = -1; // 0 AM, 1 PM
    int hour12 = -1;
    const qsizetype n = stamp.size();
    qsizetype pos = 0;
    // A number of min to max digits; a shorter field takes a second digit
    // when there is one, as QLocale does.
    const auto number = [&](int minDigits, int maxDigits, int *value) {
        int v = 0;
        int digits = 0;
        while (digits < maxDigits && pos < n && stamp.at(pos) >= QLatin1Char('0') &&
               stamp.at(pos) <= QLatin1Char('9')) {
            v = v * 10 + (stamp.at(pos).unicode() - '0');
            ++pos;
            ++digits;
        }
        *value = v;
        return digits >= minDigits;
    };
    // With M/d/yyyy h:mm:ss AP the stamp 3/1/2026 9:30:05 PM is eaten from left to right: month 3,
    // day 1, year 2026, then 9, 30, 05 and the mark, with the literals compared between them. pos
    // then equals n and the result is 1 March 2026.
    for (const Piece &p : pieces) {
        bool ok = true;
        int ignored = 0;
        qsizetype length = 0;
        switch (p.field) {
        case F::Text:
            ok = stamp.mid(pos).startsWith(p.text);
            pos += p.text.size();
            break;
        case F::Day:
            ok = number(1, 2, &day);
            break;
        case F::Day2:
            ok = number(2, 2, &day);
            break;
        case F::DayName:
            ok = nameAt(m_dayNames, stamp, pos, &length) >= 0;
            pos += length;
            break;
        case F::Month:
            ok = number(1, 2, &month);
            break;
        case F::Month2:
            ok = number(2, 2, &month);
            break;
        case F::MonthShort:
        case F::MonthLong:
            // nameAt() gives -1 for no name, which makes month 0 and fails the next line; March
            // has index 2 and gives 3.
            month = 1 + nameAt(p.field == F::MonthShort ? m_monthShort : m_monthLong, stamp, pos, &length);
            ok = month > 0;
            pos += length;
            break;
        case F::Year2:
            // As QLocale reads a two-digit year.
            ok = number(2, 2, &year);
            year += 1900;
            break;
        case F::Year4:
            ok = number(4, 4, &year);
            break;
        case F::Hour:
            ok = number(1, 2, &hour) && hour < 24;
            break;
        case F::Hour2:
            ok = number(2, 2, &hour) && hour < 24;
            break;
        case F::Hour12:
            // Not combined with the AM/PM mark, since the day does not depend on it.
            ok = number(1, 2, &hour12) && hour12 <= 12;
            break;
        case F::Hour12_2:
            ok = number(2, 2, &hour12) && hour12 <= 12;
            break;
        case F::Minute:
            ok = number(1, 2, &minute) && minute < 60;
            break;
        case F::Minute2:
            ok = number(2, 2, &minute) && minute < 60;
            break;
        case F::Second:
            ok = number(1, 2, &second) && second < 60;
            break;
        case F::Second2:
            ok = number(2, 2, &second) && second < 60;
            break;
        case F::Millis:
            ok = number(1, 3, &ignored);
            break;
        case F::AmPm:
            amPm = nameAt(m_amPm, stamp, pos, &length);
            ok = amPm >= 0;
            pos += length;
            break;
        }
        if (!ok || pos > n)
            return QDate();
    }
    // Left-over text fails too: the date shape reads 3/1/2026 from a stamp with a time after it,
    // but pos is then short of n.
    if (pos != n || day < 0 || month < 0 || year < 0)
        return QDate();
    (void)hour;
    (void)minute;
    (void)second;
    return QDate::isValid(year, month, day) ? QDate(year, month, day) : QDate();
}

QDate StampReader::read(QStringView stamp) const
{
    if (m_parse)
        return parseDateTimeText(stamp.toString()).date();
    const QDate d = match(m_dateTime, stamp);
    return d.isValid() ? d : match(m_date, stamp);
}

} // namespace qp

namespace qp
{

QString storedDateTimeText(const QDateTime &dt)
{
    // No zone and no fraction of a second are written. An invalid dt gives an empty text, which
    // parseStoredDateTime() reads back as invalid.
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QDateTime parseStoredDateTime(const QString &text)
{
    // The whole text must have this shape, seconds being optional. Other text, such as one with a
    // blank instead of the T, goes to the locale's reading.
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}(T\\d{2}:\\d{2}(:\\d{2})?)?$"));
    const QString t = text.trimmed();
    if (iso.match(t).hasMatch()) {
        QDateTime dt = QDateTime::fromString(t, Qt::ISODate);
        // Ten characters are a date alone, which means midnight. An impossible date such as
        // 2026-02-30 stays invalid and is returned so, without a try at the locale's formats.
        if (!dt.isValid() && t.size() == 10)
            dt = QDateTime(QDate::fromString(t, Qt::ISODate), QTime(0, 0, 0));
        return dt;
    }
    return parseDateTimeText(t);
}

} // namespace qp
