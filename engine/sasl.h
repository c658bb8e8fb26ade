// The SASL pieces the POP3 and SMTP clients share: which mechanism signs in
// with a token (OAUTHBEARER before XOAUTH2, as the server offers them), the
// client responses of PLAIN (RFC 4616), OAUTHBEARER (RFC 7628) and XOAUTH2,
// and the reading of the JSON error challenge a server sends for a refused
// token, reduced to what may be logged (status, scope, schemes: never a
// token, which the challenge does not carry anyway).
//
// Nothing here touches the network or throws; the responses hold secrets, so
// callers wipe them (Credential::wipe) once sent.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qp::sasl
{

inline constexpr char OAuthBearer[] = "OAUTHBEARER";
inline constexpr char XOAuth2[] = "XOAUTH2";

// "OAUTHBEARER" or "XOAUTH2" when offered (names compared without regard to
// case), else empty.
QByteArray tokenMechanism(const QStringList &offered);

// "\0user\0password" (no authorization identity).
QByteArray plainResponse(const QByteArray &user, const QByteArray &password);
// "n,a=user,\1host=H\1port=P\1auth=Bearer T\1\1" (',' and '=' in the user
// name escaped as RFC 5801 says).
QByteArray oauthBearerResponse(const QString &user, const QString &host, quint16 port,
                               const QByteArray &token);
// "user=U\1auth=Bearer T\1\1".
QByteArray xoauth2Response(const QString &user, const QByteArray &token);

// What the client answers to an error challenge: OAUTHBEARER's dummy
// response "\1" (base64 "AQ=="), XOAUTH2's empty line.
QByteArray errorChallengeAnswer(const QByteArray &mechanism);

// The base64 challenge text as received (after "+ " or "334 "): "status 401,
// scope https://mail.example/, schemes bearer"; an unreadable one is said so.
// Each value is cut short and stripped of control characters.
QString describeErrorChallenge(const QByteArray &base64Challenge);

} // namespace qp::sasl
