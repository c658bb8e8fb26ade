// The certificate dialog of the wizard's "Test": a mail server's certificate
// that failed verification (or is not the one trusted before) shown for a
// person to check (subject, issuer, names, validity, SHA-256 fingerprint and
// the errors), with "Trust this certificate" and "Cancel". It only asks:
// storing the fingerprint is the wizard's business. A certificate trust
// cannot answer (a bad signature, say) is not offered; the button is then
// missing and the dialog says why.
#pragma once

#include "engine/certificatetrust.h"

#include <QDialog>

namespace qp
{

class CertificateDialog : public QDialog
{
    Q_OBJECT

public:
    // server: "POP3 server 127.0.0.1:110" or the like, for the heading.
    CertificateDialog(const CertificateProblem &problem, const QString &server, QWidget *parent = nullptr);

    // Shows the dialog modally; true when "Trust this certificate" was pressed.
    static bool askTrust(const CertificateProblem &problem, const QString &server, QWidget *parent);
};

} // namespace qp
