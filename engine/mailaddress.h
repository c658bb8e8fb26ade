// One address of an outgoing message: an optional display name and the address.
#pragma once

#include <QList>
#include <QString>

namespace qp
{

struct MailAddress {
    QString name;
    QString address;
    // "Name <address>", or the bare address when there is no name.
    QString display() const
    {
        return name.isEmpty() ? address : name + QStringLiteral(" <") + address + QLatin1Char('>');
    }
    bool operator==(const MailAddress &o) const = default;
};
using MailAddressList = QList<MailAddress>;

} // namespace qp
