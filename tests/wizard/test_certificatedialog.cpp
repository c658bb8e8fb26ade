// The certificate dialog of the wizard's "Test" on its own, offscreen: every
// line of the certificate in a label of its own, Cancel the default button,
// and "Trust this certificate" offered only where a trusted fingerprint can
// answer the errors.
#include "engine/certificatetrust.h"
#include "window/certificatedialog.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSslConfiguration>
#include <QTimer>
#include <gtest/gtest.h>

using qp::CertificateDialog;

// The dialog on its own: every line of the certificate, and no trust offered
// for an error a fingerprint cannot answer.
TEST(CertificateDialogAlone, ShowsTheLinesAndOffersTrustOnlyWhereItCanHelp)
{
    const QSslCertificate certificate = QSslConfiguration::systemCaCertificates().value(0);
    ASSERT_FALSE(certificate.isNull()) << "no system root certificates";
    struct Case {
        const char *name;
        QSslError::SslError error;
        bool offered;
    };
    for (const Case &c : {Case{"self-signed", QSslError::SelfSignedCertificate, true},
                          Case{"host name", QSslError::HostNameMismatch, true},
                          Case{"bad signature", QSslError::CertificateSignatureFailed, false}}) {
        SCOPED_TRACE(c.name);
        const qp::CertificateProblem problem{certificate, {QSslError(c.error, certificate)}, QString()};
        CertificateDialog dialog(problem, QStringLiteral("SMTP server mail.example:25"));
        for (const qp::CertificateLine &line : qp::describeCertificate(problem)) {
            QString name = QStringLiteral("cert") + line.label.toLower();
            name.remove(QRegularExpression(QStringLiteral("[^a-z0-9]")));
            auto *label = dialog.findChild<QLabel *>(name);
            ASSERT_NE(label, nullptr) << name.toStdString();
            EXPECT_EQ(label->text().remove(u'\n'), QString(line.value).remove(u'\n')) << name.toStdString();
        }
        EXPECT_NE(dialog.findChild<QLabel *>(QStringLiteral("certsha256")), nullptr);
        EXPECT_EQ(dialog.findChild<QPushButton *>(QStringLiteral("trustbutton")) != nullptr, c.offered);
        ASSERT_NE(dialog.findChild<QPushButton *>(QStringLiteral("certcancelbutton")), nullptr);
        EXPECT_TRUE(dialog.findChild<QPushButton *>(QStringLiteral("certcancelbutton"))->isDefault());
        EXPECT_EQ(dialog.findChild<QLabel *>(QStringLiteral("certadvice"))
                      ->text()
                      .startsWith(QStringLiteral("This certificate cannot be trusted")),
                  !c.offered);
    }
}

// For a look under a real X server (not run by CTest), e.g.
//   xvfb-run -s "-screen 0 1600x1000x24" env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=1.5
//     QP_LOOK_CERT=/tmp/qpstack/tls/server.pem QP_LOOK_PNG=/tmp/look.png
//     build/bin/test_wizard --gtest_also_run_disabled_tests --gtest_filter='*LookAtTheDialog*'
// (one command line) shows the dialog and writes the whole screen to
// QP_LOOK_PNG; QP_LOOK_TRUSTED names a fingerprint trusted before.
TEST(CertificateDialogAlone, DISABLED_LookAtTheDialog)
{
    const QString file = qEnvironmentVariable("QP_LOOK_CERT");
    const QSslCertificate certificate = file.isEmpty() ? QSslConfiguration::systemCaCertificates().value(0)
                                                       : QSslCertificate::fromPath(file).value(0);
    ASSERT_FALSE(certificate.isNull());
    const qp::CertificateProblem problem{
        certificate,
        {QSslError(QSslError::UnableToGetLocalIssuerCertificate, certificate),
         QSslError(QSslError::UnableToVerifyFirstCertificate, certificate)},
        qEnvironmentVariable("QP_LOOK_TRUSTED")};
    CertificateDialog dialog(problem, QStringLiteral("SMTP server 127.0.0.1:30025"));
    QTimer::singleShot(1500, &dialog, [&dialog] {
        const QString png = qEnvironmentVariable("QP_LOOK_PNG");
        if (!png.isEmpty()) {
            EXPECT_TRUE(QGuiApplication::primaryScreen()->grabWindow(0).save(png));
        }
        dialog.reject();
    });
    dialog.exec();
}
