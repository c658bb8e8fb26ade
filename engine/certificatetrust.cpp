// Certificate trust by fingerprint; see certificatetrust.h.
#include "engine/certificatetrust.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QMultiMap>
#include <QSsl>

namespace qp
{

namespace
{

// Turns a certificate and its verification errors into a trust decision and into text a person can
// read. Fingerprints are parsed to raw bytes before comparing, so "ab:cd" and "ABCD" spell the
// same pin, and are formatted back to upper-case pairs for display. trustCovers judges one error,
// and trustable applies it to the whole list. reason and describeCertificate both rely on
// differsFromTrusted, so the one-line message and the dialog lines agree. The functions keep no
// state, so they can be called in any order.
constexpr qsizetype Sha256Bytes = 32;

// "CN=localhost, O=Example" in the order the certificate holds them.
QString distinguishedName(const QSslCertificate &certificate, bool subject)
{
    QStringList parts;
    const QList<QByteArray> attributes =
        subject ? certificate.subjectInfoAttributes() : certificate.issuerInfoAttributes();
    for (const QByteArray &attribute : attributes) {
        // An attribute may hold several values: two units A and B come out as "OU=A+B".
        const QStringList values =
            subject ? certificate.subjectInfo(attribute) : certificate.issuerInfo(attribute);
        parts << QString::fromLatin1(attribute) + QLatin1Char('=') + values.join(QLatin1Char('+'));
    }
    return parts.join(QStringLiteral(", "));
}

QString dateText(const QDateTime &when)
{
    return when.isValid() ? when.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"))
                          : QStringLiteral("?");
}

} // namespace

QString certificateFingerprint(const QSslCertificate &certificate)
{
    // Without this check the digest of empty data would be returned, which looks like a real
    // fingerprint.
    if (certificate.isNull())
        return QString();
    return QString::fromLatin1(certificate.digest(QCryptographicHash::Sha256).toHex(':').toUpper());
}

QByteArray fingerprintBytes(const QString &text)
{
    QByteArray hex;
    for (const QChar c : text) {
        if (c == u':' || c == u' ')
            continue;
        if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
            return QByteArray();
        hex += char(c.toLatin1());
    }
    // 32 bytes need 64 digits once separators are dropped; a 40-digit SHA-1 fingerprint is
    // therefore refused.
    if (hex.size() != 2 * Sha256Bytes)
        return QByteArray();
    return QByteArray::fromHex(hex);
}

QString normalizedFingerprint(const QString &text)
{
    const QByteArray bytes = fingerprintBytes(text);
    // Unreadable text is handed back unchanged, so a message can show what is actually set.
    return bytes.isEmpty() ? text : QString::fromLatin1(bytes.toHex(':').toUpper());
}

bool trustCovers(const QSslError &error, const QSslCertificate &leaf)
{
    // An error that names no certificate counts as being about the leaf; an expired intermediate
    // names itself, so it is not covered.
    const bool aboutLeaf = error.certificate().isNull() || error.certificate() == leaf;
    switch (error.error()) {
    // No path to a trusted root, wherever in the chain it broke: the trusted
    // fingerprint stands in for the authority.
    case QSslError::SelfSignedCertificate:
    case QSslError::SelfSignedCertificateInChain:
    case QSslError::UnableToGetIssuerCertificate:
    case QSslError::UnableToGetLocalIssuerCertificate:
    case QSslError::UnableToVerifyFirstCertificate:
    case QSslError::CertificateUntrusted:
        return true;
    // Said of the leaf the person looked at and trusted: its names and dates
    // were in the dialog.
    case QSslError::HostNameMismatch:
    case QSslError::CertificateExpired:
    case QSslError::CertificateNotYetValid:
        return aboutLeaf;
    default:
        // A bad signature, a revoked or rejected certificate, one not meant
        // for a server: no fingerprint makes those right.
        return false;
    }
}

bool CertificateProblem::differsFromTrusted() const
{
    // With no pin there is nothing to differ from, which reason tells apart from a mismatch.
    if (trusted.isEmpty())
        return false;
    const QByteArray pinned = fingerprintBytes(trusted);
    // A pin that cannot be parsed counts as different, so a mistyped setting never matches a
    // certificate.
    return pinned.isEmpty() || pinned != certificate.digest(QCryptographicHash::Sha256);
}

bool CertificateProblem::trustable() const
{
    if (certificate.isNull())
        return false;
    // One uncovered error is enough to refuse; an empty list passes. The pin itself is not
    // compared here.
    for (const QSslError &error : errors) {
        if (!trustCovers(error, certificate))
            return false;
    }
    return true;
}

QString CertificateProblem::errorsText() const
{
    QStringList texts;
    for (const QSslError &error : errors)
        texts << error.errorString();
    // Several certificates of a chain can raise the same error; its text is kept once, at its
    // first place.
    texts.removeDuplicates();
    return texts.join(QStringLiteral("; "));
}

QString CertificateProblem::reason() const
{
    if (certificate.isNull())
        return errorsText().isEmpty() ? QStringLiteral("The server showed no certificate.") : errorsText();
    // Tested before the errors, because a changed certificate must be reported even when
    // verification passed. Both values go into one arg call, so a "%2" inside the stored text is
    // not taken for a placeholder.
    if (differsFromTrusted())
        return QStringLiteral(
                   "The server's certificate is not the trusted one: trusted SHA-256 %1, the server "
                   "shows SHA-256 %2.")
            .arg(normalizedFingerprint(trusted), fingerprint());
    // Reached only when the pin matches, so the errors are what remains to explain.
    if (!trusted.isEmpty())
        return QStringLiteral(
                   "The server's certificate is the trusted one (SHA-256 %1), but trusting it cannot "
                   "overlook: %2.")
            .arg(fingerprint(), errorsText());
    return QStringLiteral("The server's certificate is not trusted: %1. Its SHA-256 fingerprint is %2.")
        .arg(errorsText(), fingerprint());
}

QList<CertificateLine> describeCertificate(const CertificateProblem &problem)
{
    const QSslCertificate &c = problem.certificate;
    QList<CertificateLine> lines;
    lines << CertificateLine{QStringLiteral("Subject"), distinguishedName(c, true)};
    lines << CertificateLine{QStringLiteral("Issuer"), distinguishedName(c, false)};
    QStringList names;
    const QMultiMap<QSsl::AlternativeNameEntryType, QString> alternatives = c.subjectAlternativeNames();
    for (auto it = alternatives.cbegin(); it != alternatives.cend(); ++it)
        names << it.value();
    if (!names.isEmpty())
        lines << CertificateLine{QStringLiteral("Names"), names.join(QStringLiteral(", "))};
    lines << CertificateLine{
        QStringLiteral("Valid"),
        QStringLiteral("from %1 to %2").arg(dateText(c.effectiveDate()), dateText(c.expiryDate()))};
    lines << CertificateLine{QStringLiteral("SHA-256"), problem.fingerprint()};
    // When the pin matches, this line would only repeat the SHA-256 line above.
    if (problem.differsFromTrusted())
        lines << CertificateLine{QStringLiteral("Trusted until now"), normalizedFingerprint(problem.trusted)};
    if (!problem.errors.isEmpty())
        lines << CertificateLine{QStringLiteral("Errors"), problem.errorsText()};
    return lines;
}

} // namespace qp
