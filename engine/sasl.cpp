// SASL responses and error challenges; see sasl.h.
#include "engine/sasl.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace qp::sasl
{

namespace
{

constexpr qsizetype maxShownValue = 120;

// Only strings and numbers yield text. A missing key, null, bool, array or object gives an empty
// string, which describeErrorChallenge leaves out.
QString shown(const QJsonValue &value)
{
    QString text = value.isString()   ? value.toString()
                   : value.isDouble() ? QString::number(value.toDouble())
                                      : QString();
    QString clean;
    for (const QChar c : text) {
        if (c.isPrint())
            clean += c;
    }
    // Cut after the filtering, so the limit counts only characters that are shown; a cut value
    // ends up 123 long with its dots.
    if (clean.size() > maxShownValue)
        clean = clean.left(maxShownValue) + QStringLiteral("...");
    return clean;
}

} // namespace

QByteArray tokenMechanism(const QStringList &offered)
{
    // The order of this list decides, not the server's. Returning the constant's own spelling lets
    // later exact comparisons with OAuthBearer work even when the server wrote it in lower case.
    for (const char *name : {OAuthBearer, XOAuth2}) {
        if (offered.contains(QLatin1String(name), Qt::CaseInsensitive))
            return QByteArray(name);
    }
    return QByteArray();
}

QByteArray plainResponse(const QByteArray &user, const QByteArray &password)
{
    QByteArray out;
    out.reserve(user.size() + password.size() + 2);
    // The NULs are appended as single chars because a C string literal would end at the first one.
    out.append('\0').append(user).append('\0').append(password);
    return out;
}

QByteArray oauthBearerResponse(const QString &user, const QString &host, quint16 port,
                               const QByteArray &token)
{
    // RFC 5801's saslname: ',' is "=2C" and '=' is "=3D".
    QByteArray name;
    // Escaping bytewise is sound, since UTF-8 multi-byte sequences never contain ',' or '='. The
    // name "a=b,c" becomes "a=3Db=2Cc".
    for (const char c : user.toUtf8()) {
        if (c == ',')
            name.append("=2C");
        else if (c == '=')
            name.append("=3D");
        else
            name.append(c);
    }
    QByteArray out =
        "n,a=" + name + ",\1host=" + host.toUtf8() + "\1port=" + QByteArray::number(port) + "\1auth=Bearer ";
    out.append(token).append("\1\1");
    return out;
}

QByteArray xoauth2Response(const QString &user, const QByteArray &token)
{
    QByteArray out = "user=" + user.toUtf8() + "\1auth=Bearer ";
    out.append(token).append("\1\1");
    return out;
}

QByteArray errorChallengeAnswer(const QByteArray &mechanism)
{
    // Already base64, so it is written to the server as it stands.
    return mechanism == OAuthBearer ? QByteArray("\1").toBase64() : QByteArray();
}

QString describeErrorChallenge(const QByteArray &base64Challenge)
{
    const QByteArray json = QByteArray::fromBase64(base64Challenge.trimmed());
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // Text that fails to parse gives a null document and lands here, as does valid JSON whose top
    // level is an array.
    if (!doc.isObject())
        return base64Challenge.trimmed().isEmpty() ? QStringLiteral("no error details")
                                                   : QStringLiteral("error details that are no JSON");
    const QJsonObject o = doc.object();
    QStringList parts;
    for (const char *key : {"status", "scope", "schemes"}) {
        const QString value = shown(o.value(QLatin1String(key)));
        if (!value.isEmpty())
            parts << QLatin1String(key) + QLatin1Char(' ') + value;
    }
    return parts.isEmpty() ? QStringLiteral("no error details") : parts.join(QStringLiteral(", "));
}

} // namespace qp::sasl
