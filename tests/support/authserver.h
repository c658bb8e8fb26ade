// The test mail stack's authorization server (tests/mailstack/authserver.py)
// as the OAuth tests drive it: its address, its /control switches, and a
// browser that follows the authorization address to the loopback redirect
// without a window. Not available when the stack runs none.
#pragma once

#include "support/mailstack.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QString>
#include <QUrl>

#include <memory>

namespace qptest
{

class AuthServer
{
public:
    AuthServer();
    bool available() const { return m_port != 0; }
    quint16 port() const { return m_port; }
    QString tokenUser() const { return m_tokenUser; }
    // http://127.0.0.1:<port><path>
    QString url(const QString &path) const;
    // GET /control/<what>?<query>; the JSON answer (empty on failure).
    QJsonObject control(const QString &whatAndQuery) const;
    // What a browser does with the authorization address: GET it, take the
    // 302's Location (empty when the server answered otherwise).
    QUrl authorize(const QUrl &authorizationAddress) const;
    // Starts a GET of the redirect (the loopback listener) and returns at
    // once: the caller's event loop carries it on.
    std::unique_ptr<QNetworkReply> visit(const QUrl &address);

private:
    quint16 m_port = 0;
    QString m_tokenUser;
    QNetworkAccessManager m_manager;
};

} // namespace qptest
