// The sign-in fields of the wizard's POP3 and SMTP pages: "Password" or
// "OAuth 2.0", the provider and its fields, the client ID and secret, and
// "Sign in...", which opens the system browser at the provider, takes the
// answer on a loopback port (engine/oauthsignin.h), and shows the account
// that signed in. Every change is written into the settings at once, as the
// wizard's other fields are; the client secret and the refresh token only in
// their protected form.
//
// Fails: a sign-in that does not complete shows one error box (through
// qp::Dialogs) and changes nothing; the sign-in stored before keeps working.
#pragma once

#include "engine/oauthsettings.h"

#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qp
{

class OAuthBrowserSignIn;
class Settings;

class SignInFields : public QWidget
{
    Q_OBJECT
public:
    // Opens the authorization address; by default QDesktopServices::openUrl.
    using BrowserOpener = std::function<bool(const QUrl &)>;

    SignInFields(Settings &settings, MailServer server, QWidget *parent = nullptr);
    ~SignInFields() override;

    // The fields from the settings (the wizard's showing).
    void load();
    void setBrowserOpener(BrowserOpener opener) { m_openBrowser = std::move(opener); }
    // How long "Sign in..." waits for the browser (default five minutes).
    void setBrowserWaitMs(int ms) { m_waitMs = ms; }
    // "Sign in...": true when a sign-in was completed and stored.
    bool signInClick();

Q_SIGNALS:
    // A field changed by the user (the wizard's changed flag).
    void edited();

protected:
    // A sign-in still waiting for the browser ends when the page goes away.
    void hideEvent(QHideEvent *event) override;

private:
    void store();
    void updateRows();
    Settings &m_settings;
    MailServer m_server;
    QFormLayout *m_form = nullptr;
    QComboBox *m_kind = nullptr;
    QCheckBox *m_same = nullptr; // SMTP only
    QComboBox *m_provider = nullptr;
    QComboBox *m_tenant = nullptr;
    QLineEdit *m_authorize = nullptr;
    QLineEdit *m_token = nullptr;
    QLineEdit *m_device = nullptr;
    QLineEdit *m_userinfo = nullptr;
    QLineEdit *m_scopes = nullptr;
    QLineEdit *m_clientId = nullptr;
    QLineEdit *m_secret = nullptr;
    QPushButton *m_signInButton = nullptr;
    QLabel *m_account = nullptr;
    QWidget *m_signInRow = nullptr;
    BrowserOpener m_openBrowser;
    int m_waitMs = 5 * 60 * 1000;
    bool m_loading = false;
    OAuthBrowserSignIn *m_running = nullptr;
};

} // namespace qp
