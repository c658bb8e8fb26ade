// addressProblem: see addresscheck.h.
#include "engine/addresscheck.h"

#include "engine/gmimeptr.h"

#include <QRegularExpression>

namespace qp
{

QString addressProblem(const QString &text)
{
    if (text.trimmed().isEmpty())
        return QStringLiteral("the address is empty");
    if (text.size() > MaxAddressLength)
        return QStringLiteral("the address is longer than %1 characters").arg(MaxAddressLength);
    for (const QChar c : text) {
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return QStringLiteral("the address holds a blank or a control character");
    }
    ensureGMimeInit();
    const QByteArray utf8 = text.toUtf8();
    GObjectPtr<InternetAddressList> list(internet_address_list_parse(nullptr, utf8.constData()));
    if (!list || internet_address_list_length(list.get()) != 1)
        return QStringLiteral("the text is not one address");
    InternetAddress *ia = internet_address_list_get_address(list.get(), 0);
    if (!ia || !INTERNET_ADDRESS_IS_MAILBOX(ia))
        return QStringLiteral("the text is not one address");
    const char *name = internet_address_get_name(ia);
    const QString addr = QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia)));
    if ((name && *name) || addr != text)
        return QStringLiteral("the text is not a bare address");
    const qsizetype at = addr.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at == addr.size() - 1)
        return QStringLiteral("the address has no local part or no domain");
    const QString domain = addr.mid(at + 1);
    static const QRegularExpression hostName(QStringLiteral(
        "^([A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?\\.)+[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    static const QRegularExpression literal(QStringLiteral("^\\[[A-Za-z0-9:.]+\\]$"));
    if (!hostName.match(domain).hasMatch() && !literal.match(domain).hasMatch())
        return QStringLiteral("the domain \"%1\" is not a host name").arg(domain);
    return QString();
}

} // namespace qp
