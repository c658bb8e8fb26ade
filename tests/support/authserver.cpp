// The authorization server for the tests; see authserver.h.
#include "support/authserver.h"

#include <QEventLoop>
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
    // Redirects are not followed, so that authorize() can see the 302 itself and read its
    // Location.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    // Still unfinished here means that the timer ended the loop, not the reply.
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
    m_port = stack.authServerPort;
    m_tokenUser = stack.tokenUser;
}

QString AuthServer::url(const QString &path) const
{
    // The path is filled in last, so a percent escape in it, such as %20, is not taken for a place
    // marker.
    return QStringLiteral("http://127.0.0.1:%1%2").arg(m_port).arg(path);
}

// A reply that is empty or not a JSON object gives an empty object.
QJsonObject AuthServer::control(const QString &whatAndQuery) const
{
    QNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> reply =
        getWaited(manager, QUrl(url(QStringLiteral("/control/") + whatAndQuery)));
    return QJsonDocument::fromJson(reply->readAll()).object();
}

// Returns the redirect target without visiting it; any status but 302, or a timeout without a
// status, gives an empty URL.
QUrl AuthServer::authorize(const QUrl &authorizationAddress) const
{
    QNetworkAccessManager manager;
    const std::unique_ptr<QNetworkReply> reply = getWaited(manager, authorizationAddress);
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 302)
        return {};
    return QUrl(QString::fromUtf8(reply->rawHeader("Location")));
}

// Does not wait: the caller needs a running event loop for the reply to finish, and must drop it
// before this object, whose manager is the reply's parent.
std::unique_ptr<QNetworkReply> AuthServer::visit(const QUrl &address)
{
    return std::unique_ptr<QNetworkReply>(m_manager.get(QNetworkRequest(address)));
}

} // namespace qptest
