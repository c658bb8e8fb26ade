// The list headers every mail of the list to its members carries (broadcast
// copies, Get replies, Welcome and Goodbye, command replies, confirmation
// requests), so that a member's filter on List-Id finds them all and mail
// clients offer their buttons: "List-Id" (RFC 2919), and the RFC 2369
// "List-Unsubscribe", "List-Help", "List-Subscribe", "List-Post" (NO: members
// do not post) and, when the owner's address is one plain mailbox,
// "List-Owner". Mail that is no list mail to a member (forwards and notices
// to the administrator) carries none. The headers are written by the MIME
// builder like any other of the program's own.
//
// Cannot fail: a list address that is not one plain mailbox gives the
// headers that do not need it (none, or List-Id alone).
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

namespace qp
{

QList<QPair<QByteArray, QString>> memberListHeaders(const QString &blogName, const QString &listAddress,
                                                    const QString &ownerAddress = QString());

} // namespace qp
