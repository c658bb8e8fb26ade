// The certificate dialog; see certificatedialog.h.
#include "window/certificatedialog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qp
{

namespace
{

// Builds the whole dialog from one CertificateProblem: the heading depends on whether a
// fingerprint was trusted before, the rows come from describeCertificate(), and trustable()
// decides whether a trust button exists. askTrust() runs it modally and turns the pressed button
// into a yes or no. The problem is read only while the dialog is built and once after it closes.
const char *const CaptionText = "Server Certificate";
const char *const TrustText = "Trust this certificate";
const char *const CancelText = "Cancel";

// "certsubject", "certsha256", ... after the line's label.
QString objectNameFor(const QString &label)
{
    // Drops spaces and punctuation, so "Trusted until now" gives "certtrusteduntilnow". A reworded
    // label therefore changes the object name too.
    QString name = QStringLiteral("cert");
    for (const QChar c : label.toLower()) {
        if (c.isLetterOrNumber())
            name += c;
    }
    return name;
}

// 32 pairs on two lines, so the dialog need not be as wide as all of them.
QString twoLines(const QString &fingerprint)
{
    // 32 pairs of digits and 31 separators make 95 characters. The first 48 are 16 pairs, each
    // with its separator, so the break falls between pairs and 47 characters follow. Text of
    // another length stays on one line.
    return fingerprint.size() == 95 ? fingerprint.left(48) + QLatin1Char('\n') + fingerprint.mid(48)
                                    : fingerprint;
}

} // namespace

CertificateDialog::CertificateDialog(const CertificateProblem &problem, const QString &server,
                                     QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("certificatedialog"));
    setWindowTitle(QString::fromUtf8(CaptionText));

    auto *heading = new QLabel(this);
    heading->setObjectName(QStringLiteral("certheading"));
    heading->setWordWrap(true);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    heading->setText(
        problem.differsFromTrusted()
            ? QStringLiteral("The %1 shows a different certificate from the one trusted until now.")
                  .arg(server)
            : QStringLiteral("The certificate of the %1 could not be verified.").arg(server));

    auto *form = new QFormLayout;
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    for (const CertificateLine &line : describeCertificate(problem)) {
        const bool fingerprint =
            line.label == QLatin1String("SHA-256") || line.label == QLatin1String("Trusted until now");
        auto *value = new QLabel(fingerprint ? twoLines(line.value) : line.value, this);
        value->setObjectName(objectNameFor(line.label));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Fingerprints already have their line break from twoLines(); wrapping them again could
        // split a pair and make two fingerprints harder to compare.
        value->setWordWrap(!fingerprint);
        if (fingerprint)
            value->setFont(fixed);
        form->addRow(line.label + QLatin1Char(':'), value);
    }

    auto *advice = new QLabel(this);
    advice->setObjectName(QStringLiteral("certadvice"));
    advice->setWordWrap(true);
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *cancel = buttons->addButton(QString::fromUtf8(CancelText), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("certcancelbutton"));
    if (problem.trustable()) {
        advice->setText(QStringLiteral(
            "Trust it only when its SHA-256 fingerprint is the one the server's administrator gives you. A "
            "trusted certificate is kept with the other settings when the configuration is saved; from then "
            "on the server must show this certificate and no other."));
        QPushButton *trust = buttons->addButton(QString::fromUtf8(TrustText), QDialogButtonBox::AcceptRole);
        trust->setObjectName(QStringLiteral("trustbutton"));
        // A push button in a dialog is auto-default and would take over Enter once Tab reaches it;
        // with this off, Enter stays with Cancel.
        trust->setAutoDefault(false);
    } else {
        advice->setText(QStringLiteral("This certificate cannot be trusted: %1").arg(problem.errorsText()));
    }
    // Enter cancels: trusting is a choice made with the mouse or Tab.
    cancel->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addLayout(form);
    layout->addWidget(advice);
    layout->addWidget(buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 70);
}

bool CertificateDialog::askTrust(const CertificateProblem &problem, const QString &server, QWidget *parent)
{
    CertificateDialog dialog(problem, server, parent);
    // Accepted alone is not enough: trustable() is asked again, so a problem that trust cannot
    // answer gives false however the dialog was closed.
    return dialog.exec() == QDialog::Accepted && problem.trustable();
}

} // namespace qp
