// Trusting one server certificate by its SHA-256 fingerprint, for a mail
// server whose certificate no known authority vouches for (self-signed, a
// private issuer, a name that is not the host's, expired). The fingerprint is
// a setting per server (QPEXTRA.CFG); MailSocket applies it at every TLS
// handshake, and what it finds travels up as a CertificateProblem: the
// certificate the server showed, what verification said of it and the
// fingerprint trusted then. The wizard's certificate dialog and /CONFIGURE
// show the same lines of it (describeCertificate).
//
// The rule: with a fingerprint set, the server must show exactly that leaf
// certificate; its verification errors are overlooked when each is one a
// trust can answer (trustCovers: the path to a root, the host name, the
// validity dates of that leaf). Any other certificate fails, one an authority
// vouches for included, with both fingerprints in the error. Without one,
// verification is as strict as ever.
#pragma once

#include "engine/mailerror.h"

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QSslError>
#include <QString>
#include <QStringList>

namespace qp
{

// "AB:CD:..." (32 bytes as upper-case hex pairs): the form shown and stored.
QString certificateFingerprint(const QSslCertificate &certificate);
// The 32 bytes of a typed or stored fingerprint (hex digits in any case,
// pairs separated by colons or blanks, or none); empty when the text is not one.
QByteArray fingerprintBytes(const QString &text);
// The text in the shown form, or the text as it is when it is no fingerprint.
QString normalizedFingerprint(const QString &text);

// An error a trusted fingerprint may overlook for the leaf certificate leaf.
bool trustCovers(const QSslError &error, const QSslCertificate &leaf);

struct CertificateProblem {
    QSslCertificate certificate; // the leaf the server showed; null: none found
    QList<QSslError> errors;     // what verification said; empty when it passed
    QString trusted;             // the fingerprint in force at the handshake; empty: none

    bool isNull() const { return certificate.isNull(); }
    QString fingerprint() const { return certificateFingerprint(certificate); }
    // A fingerprint was trusted and the server showed another certificate.
    bool differsFromTrusted() const;
    // Trusting this certificate would let the connection through.
    bool trustable() const;
    // The verification errors in one line, "; " between them.
    QString errorsText() const;
    // The one-line reason a connection failed on it (without host or port).
    QString reason() const;
};

// The lines a person checks before trusting: subject, issuer, names, validity,
// SHA-256 fingerprint, and the errors; with a trusted fingerprint that differs,
// that one too. "Label: value" each.
struct CertificateLine {
    QString label;
    QString value;
};
QList<CertificateLine> describeCertificate(const CertificateProblem &problem);

// A TLS handshake that failed on the server's certificate: the MailError the
// clients throw, with the certificate and the errors kept.
class CertificateError : public MailError
{
public:
    CertificateError(const QString &text, CertificateProblem problem)
        : MailError(text), m_problem(std::move(problem))
    {
    }
    const CertificateProblem &problem() const { return m_problem; }

private:
    CertificateProblem m_problem;
};

} // namespace qp
