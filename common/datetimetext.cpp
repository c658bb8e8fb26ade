#include "common/datetimetext.h"

#include <QRegularExpression>
#include <algorithm>
#include <optional>

namespace qp
{
namespace
{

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
    const QDate d = loc.toDate(t, shortDateFormat());
    if (d.isValid())
        return QDateTime(d, QTime(0, 0, 0));
    return QDateTime();
}

QDate StampReader::read(const QString &stamp)
{
    if (m_useTable) {
        // No QDateTime here: making one in local time looks at the time zone
        // file, once per line.
        for (const Day &day : std::as_const(m_days)) {
            if (stamp.size() > day.prefix.size() && stamp.startsWith(day.prefix) &&
                times().contains(stamp.mid(day.prefix.size())))
                return day.date;
        }
    }
    const QDateTime parsed = parseDateTimeText(stamp);
    if (!parsed.isValid())
        return QDate();
    if (m_useTable) {
        const QString prefix = dateText(parsed.date()) + QLatin1Char(' ');
        const bool known = std::any_of(m_days.cbegin(), m_days.cend(),
                                       [&](const Day &d) { return d.date == parsed.date(); });
        if (!known && stamp.startsWith(prefix))
            m_days.prepend(Day{prefix, parsed.date()}); // the next lines are most likely of this day
    }
    return parsed.date();
}

const QSet<QString> &StampReader::times()
{
    if (m_times.isEmpty()) {
        m_times.reserve(24 * 3600);
        for (int second = 0; second < 24 * 3600; ++second)
            m_times.insert(timeText(QTime(0, 0).addSecs(second)));
    }
    return m_times;
}

} // namespace qp

namespace qp
{

QString storedDateTimeText(const QDateTime &dt)
{
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

QDateTime parseStoredDateTime(const QString &text)
{
    static const QRegularExpression iso(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}(T\\d{2}:\\d{2}(:\\d{2})?)?$"));
    const QString t = text.trimmed();
    if (iso.match(t).hasMatch()) {
        QDateTime dt = QDateTime::fromString(t, Qt::ISODate);
        if (!dt.isValid() && t.size() == 10)
            dt = QDateTime(QDate::fromString(t, Qt::ISODate), QTime(0, 0, 0));
        return dt;
    }
    return parseDateTimeText(t);
}

} // namespace qp
