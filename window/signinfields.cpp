// The wizard's sign-in fields; see signinfields.h.
#include "window/signinfields.h"

#include "engine/oauthsignin.h"
#include "store/secretbox.h"
#include "store/settings.h"
#include "widgetbase/controls.h"
#include "widgetbase/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace qp
{

namespace
{

// The prefix keeps the object names of the two pages apart: the same combo box is "pop3signin" on
// one page and "smtpsignin" on the other.
QString prefix(MailServer server)
{
    return server == MailServer::Pop3 ? QStringLiteral("pop3") : QStringLiteral("smtp");
}

QLineEdit *lineEdit(QWidget *parent, const QString &name, const QString &hint)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setToolTip(hint);
    return edit;
}

} // namespace

// Builds one form for both servers; the rows that do not apply are hidden later by updateRows
// rather than left out. The signals are connected before load() fills the fields, so load's
// m_loading flag is what keeps that first filling from being written back. The settings are held
// by reference and must outlive the widget.
SignInFields::SignInFields(Settings &settings, MailServer server, QWidget *parent)
    : QWidget(parent), m_settings(settings), m_server(server),
      m_openBrowser([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    const QString p = prefix(server);
    setObjectName(p + QStringLiteral("signinfields"));
    m_form = new QFormLayout(this);
    m_form->setContentsMargins(0, 0, 0, 0);

    // The order of the two entries is a rule: load, store and updateRows take index 0 for the
    // password and index 1 for OAuth.
    m_kind = new QComboBox(this);
    m_kind->setObjectName(p + QStringLiteral("signin"));
    m_kind->addItems({QLatin1String(SignInPasswordText), QLatin1String(SignInOAuthText)});
    m_kind->setToolTip(
        QStringLiteral("\"Password\": the user name and password above. \"OAuth 2.0\": sign in once "
                       "at the mail provider in the browser (Google, Microsoft and others)."));
    m_form->addRow(QStringLiteral("Sign-in"), m_kind);
    // On the POP3 page m_same stays null, which is why its later uses test it first.
    if (server == MailServer::Smtp) {
        m_same = new QCheckBox(QStringLiteral("Same sign-in as POP3"), this);
        m_same->setObjectName(QStringLiteral("smtpoauthsameaspop3"));
        m_same->setToolTip(
            QStringLiteral("The SMTP server uses the POP3 server's sign-in (the same account)."));
        m_form->addRow(m_same);
    }
    m_provider = new QComboBox(this);
    m_provider->setObjectName(p + QStringLiteral("oauthprovider"));
    m_provider->addItems(oauthProviderNames());
    m_provider->setToolTip(
        QStringLiteral("Who issues the sign-in: Google, Microsoft, or another provider whose "
                       "addresses you type in."));
    m_form->addRow(QStringLiteral("Provider"), m_provider);
    m_tenant = new QComboBox(this);
    m_tenant->setObjectName(p + QStringLiteral("oauthtenant"));
    // Editable, because a tenant id is free text. currentTextChanged then also reports typing, so
    // a typed id is stored like a chosen entry.
    m_tenant->setEditable(true);
    m_tenant->addItems({QStringLiteral("consumers"), QStringLiteral("organizations")});
    m_tenant->setToolTip(
        QStringLiteral("consumers: personal accounts (Outlook.com, Hotmail); organizations: work "
                       "or school accounts; or your organization's tenant id."));
    m_form->addRow(QStringLiteral("Accounts"), m_tenant);
    m_authorize = lineEdit(this, p + QStringLiteral("oauthauthorizeurl"),
                           QStringLiteral("The provider's authorization address (https)."));
    m_form->addRow(QStringLiteral("Authorization URL"), m_authorize);
    m_token = lineEdit(this, p + QStringLiteral("oauthtokenurl"),
                       QStringLiteral("The provider's token address (https)."));
    m_form->addRow(QStringLiteral("Token URL"), m_token);
    m_device = lineEdit(this, p + QStringLiteral("oauthdeviceurl"),
                        QStringLiteral("May be empty: the device authorization address, for /CONFIGURE."));
    m_form->addRow(QStringLiteral("Device URL"), m_device);
    m_userinfo = lineEdit(this, p + QStringLiteral("oauthuserinfourl"),
                          QStringLiteral("May be empty: where the signed-in account is asked."));
    m_form->addRow(QStringLiteral("Userinfo URL"), m_userinfo);
    m_scopes =
        lineEdit(this, p + QStringLiteral("oauthscopes"), QStringLiteral("The scopes, separated by spaces."));
    m_form->addRow(QStringLiteral("Scopes"), m_scopes);
    m_clientId = lineEdit(this, p + QStringLiteral("oauthclientid"),
                          QStringLiteral("The client ID of the application registered with the provider."));
    m_form->addRow(QStringLiteral("Client ID"), m_clientId);
    m_secret = lineEdit(this, p + QStringLiteral("oauthclientsecretedit"),
                        QStringLiteral("The client secret, where the provider gives one; kept encrypted."));
    m_secret->setEchoMode(QLineEdit::Password);
    m_form->addRow(QStringLiteral("Client secret"), m_secret);

    // Button and account label share one container, so updateRows can show or hide them together
    // as a single form row.
    m_signInRow = new QWidget(this);
    auto *row = new QHBoxLayout(m_signInRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_signInButton = plainButton(QStringLiteral("Sign in…"), p + QStringLiteral("signinbutton"), m_signInRow);
    m_signInButton->setToolTip(QStringLiteral("Opens the provider's sign-in in your browser."));
    m_account = new QLabel(m_signInRow);
    m_account->setObjectName(p + QStringLiteral("signedinlabel"));
    m_account->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_signInButton);
    row->addWidget(m_account, 1);
    m_form->addRow(m_signInRow);

    // One button starts and cancels. A click can arrive while signInClick is still waiting for the
    // browser; m_running is set then, and a second flow must not be started on top of the first.
    connect(m_signInButton, &QPushButton::clicked, this, [this] {
        if (m_running)
            m_running->cancel();
        else
            signInClick();
    });
    // The order matters: updateRows reads the settings back to find out which sign-in serves the
    // server, so the fields must have been stored before it runs.
    auto changed = [this] {
        if (m_loading)
            return;
        store();
        updateRows();
        Q_EMIT edited();
    };
    connect(m_kind, &QComboBox::currentTextChanged, this, changed);
    connect(m_provider, &QComboBox::currentTextChanged, this, changed);
    connect(m_tenant, &QComboBox::currentTextChanged, this, changed);
    if (m_same)
        connect(m_same, &QCheckBox::toggled, this, changed);
    // textChanged also fires for setText, so the filling in load() passes through here and is
    // stopped by m_loading. The secret's field is not in this list, as its text needs different
    // handling.
    for (QLineEdit *e : {m_authorize, m_token, m_device, m_userinfo, m_scopes, m_clientId})
        connect(e, &QLineEdit::textChanged, this, changed);
    // An empty field means "keep the stored secret", not "delete it", since load() clears the
    // field without showing what is stored. Typing replaces the secret with the whole text so far
    // at each keystroke. The other values are read first and written back as they were.
    connect(m_secret, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (m_loading || text.isEmpty())
            return;
        OAuthSignIn own = readOwnSignIn(m_settings.extra(), m_server);
        own.clientSecret = m_settings.secrets() ? m_settings.secrets()->protect(text) : text;
        writeSignIn(m_settings.extra(), own);
        Q_EMIT edited();
    });
    load();
}

SignInFields::~SignInFields() = default;

// Cancels when the page, or a parent of it inside the window, is hidden, as on a change of wizard
// page. If the window itself is hidden or minimized, isVisibleTo(window()) stays true and the
// sign-in goes on waiting. Cleaning up is left to signInClick, whose wait ends with the cancel.
void SignInFields::hideEvent(QHideEvent *event)
{
    if (m_running && !isVisibleTo(window()))
        m_running->cancel();
    QWidget::hideEvent(event);
}

// Fills the fields from this server's own entry, even when SMTP borrows the POP3 sign-in, so the
// own values are still there once sharing is switched off. m_loading must span the whole filling:
// otherwise the first setter would run store() and overwrite the settings with fields not yet
// filled.
void SignInFields::load()
{
    m_loading = true;
    const OAuthSignIn own = readOwnSignIn(m_settings.extra(), m_server);
    m_kind->setCurrentIndex(own.kind == SignInKind::OAuth2 ? 1 : 0);
    if (m_same)
        m_same->setChecked(m_settings.extra().flag(ExtraSettings::SmtpOAuthSameAsPop3));
    // MatchFixedString ignores case, so a stored "microsoft" finds "Microsoft". An unknown or
    // empty name gives -1 and falls back to the first entry; the settings keep the old name until
    // the next store().
    const int provider = m_provider->findText(own.provider, Qt::MatchFixedString);
    m_provider->setCurrentIndex(provider < 0 ? 0 : provider);
    m_tenant->setCurrentText(own.tenant);
    m_authorize->setText(own.authorizeUrl);
    m_token->setText(own.tokenUrl);
    m_device->setText(own.deviceUrl);
    m_userinfo->setText(own.userinfoUrl);
    m_scopes->setText(own.scopes);
    m_clientId->setText(own.clientId);
    // The stored secret is not put into the field; the placeholder merely tells that there is one.
    m_secret->clear();
    m_secret->setPlaceholderText(own.clientSecret.isEmpty() ? QString()
                                                            : QStringLiteral("(kept; type to replace)"));
    m_loading = false;
    updateRows();
}

// Reads the stored entry, changes the fields shown on the form and writes it back. Starting from
// an empty OAuthSignIn instead would drop what the form does not hold here, such as the client
// secret and the refresh token. Hidden rows are stored too, so typed addresses survive a change of
// provider and back.
void SignInFields::store()
{
    OAuthSignIn own = readOwnSignIn(m_settings.extra(), m_server);
    own.kind = m_kind->currentIndex() == 1 ? SignInKind::OAuth2 : SignInKind::Password;
    own.provider = m_provider->currentText();
    own.tenant = m_tenant->currentText().trimmed();
    own.authorizeUrl = m_authorize->text().trimmed();
    own.tokenUrl = m_token->text().trimmed();
    own.deviceUrl = m_device->text().trimmed();
    own.userinfoUrl = m_userinfo->text().trimmed();
    // simplified() also shrinks inner white space: "a   b" pasted with extra blanks or line breaks
    // becomes "a b", a list separated by single spaces.
    own.scopes = m_scopes->text().simplified();
    own.clientId = m_clientId->text().trimmed();
    writeSignIn(m_settings.extra(), own);
    if (m_same)
        m_settings.extra().setFlag(ExtraSettings::SmtpOAuthSameAsPop3, m_same->isChecked());
}

// Chooses among three states: password (the OAuth rows hidden), own OAuth sign-in (provider,
// client ID and secret shown) and shared with POP3 (just the check box and the sign-in row). It
// works from the settings as well as the widgets, so store() has to come first after a change.
void SignInFields::updateRows()
{
    const bool oauth = m_kind->currentIndex() == 1;
    const bool shared = m_same && oauth && smtpSharesPop3SignIn(m_settings.extra());
    const bool own = oauth && !shared;
    const QString provider = m_provider->currentText();
    // These texts must equal the entries of oauthProviderNames(); with a renamed entry the tenant
    // or address rows would no longer appear.
    const bool microsoft = provider == QLatin1String("Microsoft");
    const bool other = provider == QLatin1String("Other");
    if (m_same)
        m_form->setRowVisible(m_same, oauth);
    m_form->setRowVisible(m_provider, own);
    m_form->setRowVisible(m_tenant, own && microsoft);
    for (QLineEdit *e : {m_authorize, m_token, m_device, m_userinfo, m_scopes})
        m_form->setRowVisible(e, own && other);
    m_form->setRowVisible(m_clientId, own);
    m_form->setRowVisible(m_secret, own);
    m_form->setRowVisible(m_signInRow, oauth);
    m_signInButton->setVisible(own || !m_running);
    // readSignIn, unlike readOwnSignIn above, is asked for the sign-in that serves the server,
    // which may be the POP3 one. An empty refresh token counts as not signed in, whatever account
    // name is stored.
    const OAuthSignIn serving = readSignIn(m_settings.extra(), m_server);
    if (shared)
        m_account->setText(
            serving.refreshToken.isEmpty()
                ? QStringLiteral("The POP3 page's sign-in serves this server (not signed in yet).")
                : QStringLiteral("The POP3 page's sign-in serves this server: %1.").arg(serving.account));
    else if (serving.refreshToken.isEmpty())
        m_account->setText(QStringLiteral("Not signed in."));
    else
        m_account->setText(
            QStringLiteral("Signed in as %1.")
                .arg(serving.account.isEmpty() ? QStringLiteral("(account not named)") : serving.account));
    m_signInButton->setEnabled(true);
}

// Checks the endpoints, then the client, then starts the flow, and leaves with an error box at the
// first failure, before m_running is set. Afterwards it blocks until the browser answers, the user
// cancels or the time runs out.
bool SignInFields::signInClick()
{
    store();
    const OAuthSignIn signIn = readSignIn(m_settings.extra(), m_server);
    const Result<OAuthEndpoints> endpoints = signIn.endpoints();
    if (!endpoints) {
        Dialogs::instance().error(this, QStringLiteral("Sign-in: %1.").arg(endpoints.error()));
        return false;
    }
    const Result<OAuthClientId> client = clientOf(m_settings, signIn);
    if (!client) {
        Dialogs::instance().error(this, QStringLiteral("Sign-in: %1.").arg(client.error()));
        return false;
    }
    OAuthBrowserSignIn flow(*endpoints, *client);
    const Result<QUrl> address = flow.start();
    if (!address) {
        Dialogs::instance().error(this, QStringLiteral("Sign-in: %1.").arg(address.error()));
        return false;
    }
    if (!m_openBrowser(*address)) {
        Dialogs::instance().error(this, QStringLiteral("Sign-in: the browser could not be opened. Open this "
                                                       "address in a browser yourself: %1")
                                            .arg(address->toString(QUrl::FullyEncoded)));
        return false;
    }
    // The flow lives on this function's stack, so the pointer may be set only for the length of
    // the wait. It is cleared straight afterwards, before a click or hideEvent could call cancel()
    // on a flow that is gone.
    m_running = &flow;
    m_signInButton->setText(QStringLiteral("Cancel sign-in"));
    m_account->setText(QStringLiteral("Waiting for the sign-in in the browser…"));
    const Result<SignedIn> signedIn = flow.waitForBrowser(m_waitMs);
    m_running = nullptr;
    m_signInButton->setText(QStringLiteral("Sign in…"));
    // A failed or cancelled sign-in and a grant that could not be stored end in the same Result,
    // so one error box below serves both.
    Result<> stored =
        signedIn ? storeGrant(m_settings, m_server, *signedIn) : Result<>(failure(signedIn.error()));
    // Runs on failure too: it replaces the "Waiting" text with the account that is still stored.
    updateRows();
    if (!stored) {
        Dialogs::instance().error(this,
                                  QStringLiteral("Sign-in: %1. Nothing was changed.").arg(stored.error()));
        return false;
    }
    // Storing the grant changes no field, so the changed handler does not run and the signal has
    // to be sent here.
    Q_EMIT edited();
    return true;
}

} // namespace qp
