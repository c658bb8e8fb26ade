#include "common/datetimetext.h"

#include <QRegularExpression>
#include <optional>

namespace qp {
namespace {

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

QString shortDateFormat()
{
    QString f = textLocale().dateFormat(QLocale::ShortFormat);
    if (!f.contains(QLatin1String("yyyy")))
        f.replace(QLatin1String("yy"), QLatin1String("yyyy"));
    return f;
}

QString longTimeFormat()
{
    QString f = textLocale().timeFormat(QLocale::LongFormat);
    // Time-zone names do not read back reliably; local time is implied.
    f.remove(QRegularExpression(QStringLiteral("\\s*t+\\s*")));
    if (!f.contains(QLatin1Char('s')))
        f += QLatin1String(":ss");
    return f.trimmed();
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
