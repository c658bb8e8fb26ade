// The configuration wizard `Tconfigform`: seven pages that edit the settings
// object (store/settings.h) in place; the Options page also shows the
// settings beyond QP.CFG (store/extrasettings.h), saved with it. Every change to a field is written into
// the settings at once, so the running program uses a typed value from that
// moment on; Finish runs the closing checks and writes "QP.CFG", Cancel never
// writes it and switches the save at program end off.
//
// Owns only its widgets; the settings object belongs to the program. Failures:
// a failed check or an unreadable/unwritable "QP.CFG" is shown as an error box
// (through qp::Dialogs) and the wizard stays open.
#pragma once

#include "common/version.h"
#include "core/configfields.h"

#include <QDialog>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QFormLayout;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace qp
{

class Settings;
struct CertificateProblem;
struct ConnectionTestResult;

class Tconfigform : public QDialog, public ConfigFields
{
    Q_OBJECT

public:
    // Opens a help topic ("SMTP Setup.html"); by default through showHelp() (help.h).
    using HelpOpener = std::function<void(const QString &topic)>;

    // The Welcome page's subtitle unless setWelcomeSubtitle() says otherwise.
    static QString defaultWelcomeSubtitle() { return QString::fromLatin1(qp::version::ProductRelease); }
    // The key of the one field that is not stored in "QP.CFG".
    static QString rescheduleKey() { return RescheduleQuilldropsKey; }

    explicit Tconfigform(Settings &settings, QWidget *parent = nullptr);

    // Shows the wizard modally; true when it was closed with Finish.
    static bool run(Settings &settings, QWidget *parent);

    // The fields and checks (fieldInfos(), firstFailedCheck(), portNote(),
    // the pages) come from ConfigFields, shared with `Quillpost /CONFIGURE`.

    // Events. FormShow runs whenever the wizard is shown.
    void FormShow();
    void backbuttonClick();
    void nextbuttonClick();
    void finishbuttonClick();
    void cancelbuttonClick();
    void helpbuttonClick();
    void pop3defaultbuttonClick();
    void smtpdefaultbuttonClick();
    // "Test" on the POP3 and SMTP pages: the connection test with the values
    // as they stand (engine/connectiontest.h); the result in a box. A server
    // certificate that fails verification is shown in the certificate dialog
    // (window/certificatedialog.h) instead; trusted, the test runs again.
    void pop3testbuttonClick();
    void smtptestbuttonClick();
    // Leaving "SMTP Port": the G-Mail port warning.
    void smtpporteditExit();
    // Leaving "SMTP Authentication": refuses anything but None/Login.
    void smtpauthenticationboxExit();
    // "Automated Mail Check" changed or left, "Reschedule Quilldrops" left.
    void automatedmailcheckClick();

    // The checks on closing, in order. On the first failure: shows its page,
    // the error box and puts the focus into the field; returns false. When all
    // pass, `configcompleted.Checked` becomes True.
    bool closingChecks();
    // The Cancel rules; true when the wizard may close (nothing is written).
    bool cancelRequested();

    int currentPage() const;
    void setCurrentPage(int page);
    QString pageTitle(int page) const;
    QString pageSubtitle(int page) const;
    // The help topic of a page; empty for Welcome.
    static QString helpTopic(int page);
    // Set by any change to any field after the last showing.
    bool changed() const { return m_changed; }
    // The widget of a setting key ("smtpportedit.Text") or a control name ("smtpportedit").
    QWidget *field(const QString &keyOrName) const;

    QPushButton *backButton() const { return m_back; }
    QPushButton *nextButton() const { return m_next; }
    QPushButton *finishButton() const { return m_finish; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *helpButton() const { return m_help; }

    void setHelpOpener(HelpOpener opener) { m_helpOpener = std::move(opener); }
    void setWelcomeSubtitle(const QString &subtitle);

public Q_SLOTS:
    // Escape, the window's close button and Cancel all come here.
    void reject() override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildPage(int page);
    QWidget *buildWelcome();
    void loadFields();
    void addExtraFields(QFormLayout *form, QWidget *page, int pageIndex);
    void loadExtraFields();
    void storeField(const FieldDef &def);
    ConnectionTestResult loginTest(int page) const;
    // A certificate "Test" could not verify: shown in the certificate dialog;
    // trusted, its fingerprint goes into the page's trusted-certificate
    // field. True when trusted.
    bool trustCertificate(int page, const CertificateProblem &problem);
    // For each page in m_untestedLogins: the login with the settings as they
    // stand; a failure asks whether to save anyway (No: that page, the focus
    // in its password field, false).
    bool typedPasswordsAccepted();
    void updateButtons();

    Settings &m_settings;
    QHash<QString, QWidget *> m_fields; // lower-case control name -> widget
    QStackedWidget *m_pages = nullptr;
    QListWidget *m_routeMap = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_subtitle = nullptr;
    QPushButton *m_back = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_finish = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_help = nullptr;
    QString m_welcomeSubtitle;
    HelpOpener m_helpOpener;
    bool m_changed = false;
    // The POP3 and SMTP pages whose password was typed in and has not passed
    // a "Test" since; Finish tries those logins before saving.
    QSet<int> m_untestedLogins;
    bool m_loading = false;
    bool m_inExit = false; // a leave check is showing its box or moving the focus
};

} // namespace qp
