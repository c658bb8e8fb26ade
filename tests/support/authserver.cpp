// The authorization server for the tests; see authserver.h.
#include "support/authserver.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTimer>

namespace qptest
{

namespace
{

// A GET waited for (10 s at most); the reply, finished or aborted.
std::unique_ptr<QNetworkReply> getWaited(QNetworkAccessManager &manager, const QUrl &url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!reply->isFinished())
        reply->abort();
    return reply;
}

} // namespace

AuthServer::AuthServer()
{
    const MailStack &stack = MailStack::get();
    if (!stack.available)
        return;
    QFile env(stack.dir + QStringLiteral("/stack.env"));
    if (!env.open(QIODevice::ReadOnly))
        return;
    for (const QByteArray &line : env.readAll().split('\n')) {
        if (line.startsWith("AUTH_SERVER_PORT="))
            m_port = quint16(line.mid(17).trimmed().toUInt());
        else if (line.startsWith("TOKEN_USER="))
            m_tokenUser = QString::fromUtf8(line.mid(11).trimmed());
    }
}

QString AuthServer::url(const QString &path) const
{
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

QJsonObject AuthServer::control(const QString &whatAndQuery) const
{
    QNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> reply =
        getWaited(manager, QUrl(url(QStringLiteral("/control/") + whatAndQuery)));
    return QJsonDocument::fromJson(reply->readAll()).object();
}

QUrl AuthServer::authorize(const QUrl &authorizationAddress) const
{
    QNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> reply = getWaited(manager, authorizationAddress);
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 302)
        return {};
    return QUrl(QString::fromUtf8(reply->rawHeader("Location")));
}

std::unique_ptr<QNetworkReply> AuthServer::visit(const QUrl &address)
{
    return std::unique_ptr<QNetworkReply>(m_manager.get(QNetworkRequest(address)));
}

} // namespace qptest
