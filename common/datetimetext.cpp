#include "common/datetimetext.h"

#include <QRegularExpression>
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
