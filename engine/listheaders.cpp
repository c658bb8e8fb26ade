// The list headers of the list's mail to members; see listheaders.h.
#include "engine/listheaders.h"
#include "common/builtincommands.h"
#include "engine/mimebuilder.h"

#include <QRegularExpression>

namespace qp
{

namespace
{

// "<mailto:address?subject=...>" (RFC 6068): characters that would end or
// change the URL are percent-encoded; an address that is not one plain
// mailbox gives nothing.
QString mailtoUrl(const QString &addressText, const QString &subject = QString())
{
    const QString address = addressText.trimmed();
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at <= 0 || at + 1 >= address.size())
        return QString();
    QString url = QStringLiteral("<mailto:");
    for (const QChar c : address) {
        if (c.unicode() <= 32 || c.unicode() >= 127)
            return QString();
        if (c.isLetterOrNumber() || QStringLiteral("@.-_~!$'*+=^`{|}").contains(c))
            url += c;
        else
            url += QStringLiteral("%%1").arg(c.unicode(), 2, 16, QLatin1Char('0')).toUpper();
    }
    if (!subject.isEmpty())
        url += QStringLiteral("?subject=") + subject;
    return url + QLatin1Char('>');
}

} // namespace

QList<QPair<QByteArray, QString>> memberListHeaders(const QString &blogName, const QString &listAddress,
                                                    const QString &ownerAddress)
{
    QList<QPair<QByteArray, QString>> h;
    const QString address = listAddress.trimmed();
    const qsizetype at = address.lastIndexOf(QLatin1Char('@'));
    if (at > 0 && at + 1 < address.size()) {
        // RFC 2919: "<label.namespace>", here "<local part>.<domain>" of the
        // list's own address, which identifies the list for good.
        QString label = address.left(at);
        label.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9_-]")), QStringLiteral("-"));
        const QString id =
            QLatin1Char('<') + label + QLatin1Char('.') + address.mid(at + 1) + QLatin1Char('>');
        QString phrase = blogName.trimmed();
        if (phrase.contains(QRegularExpression(QStringLiteral("[()<>\\[\\]:;@\\\\,.\"]")))) {
            phrase.replace(QLatin1Char('\\'), QStringLiteral("\\\\"))
                .replace(QLatin1Char('"'), QStringLiteral("\\\""));
            phrase = QLatin1Char('"') + phrase + QLatin1Char('"');
        }
        h.append({"List-Id", phrase.isEmpty() ? id : phrase + QLatin1Char(' ') + id});
        h.append({"List-Unsubscribe",
                  QStringLiteral("<mailto:") + address + QStringLiteral("?subject=Unsubscribe>")});
        // The rest of RFC 2369, which mail clients turn into buttons. There is
        // no one-click List-Unsubscribe-Post: it needs an https address.
        const QString help = mailtoUrl(address, builtin::Help);
        if (!help.isEmpty()) {
            h.append({"List-Help", help});
            h.append({"List-Subscribe", mailtoUrl(address, builtin::Subscribe)});
            h.append({"List-Post", QStringLiteral("NO")});
        }
        const MailAddressList owner = parseAddressList(ownerAddress);
        const QString ownerUrl = owner.size() == 1 ? mailtoUrl(owner.first().address) : QString();
        if (!ownerUrl.isEmpty())
            h.append({"List-Owner", ownerUrl});
    }
    return h;
}

} // namespace qp
