// The configuration wizard; see configwizard.h.
#include "window/configwizard.h"

#include "engine/connectiontest.h"
#include "store/extrasettings.h"
#include "store/settingkeys.h"
#include "store/settings.h"
#include "widgetbase/controls.h"
#include "widgetbase/dialogs.h"
#include "widgetbase/help.h"
#include "widgetbase/helptopics.h"
#include "window/certificatedialog.h"
#include "window/signinfields.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace qp
{

namespace
{

// Builds a dialog of setting pages from two tables, the field definitions and the extra settings
// keys, and binds the fields to one Settings object. Showing the dialog loads the file and fills
// the fields; after that an edit goes into the settings at once, through storeField or a handler
// from addExtraFields, so tests and checks read Settings and not the widgets. m_loading silences
// those handlers during filling. Finish runs the checks, tries untested passwords and then saves;
// Cancel asks first and switches saving off.
struct PageDef {
    const char *title;
    const char *subtitle; // Welcome's comes from the program's version
    const char *helpTopic;
};

// The row number is the page number, and also the index in m_pages and the row in the route map,
// so all of them must keep one order. addExtraFields matches an extra key's page against these
// titles, so a renamed title needs the same change there. An empty topic hides the Help button.
const PageDef Pages[Tconfigform::PageCount] = {
    {"Welcome", "", ""},
    {"Basic Setup", "", helptopic::BasicSetup},
    {"POP3 Configuration", "Incoming Mail Server Configuration", helptopic::Pop3Setup},
    {"SMTP Configuration", "Outgoing Mail Server Configuration", helptopic::SmtpSetup},
    {"Mail Handling", "How Quillpost Handles Unknown E-Mail", helptopic::MailHandling},
    {"Mail Automation", "Automated Sending and Receiving of E-Mail", helptopic::MailAutomation},
    {"Options", "", helptopic::Options},
};

const char *const CaptionText = "Quillpost Configuration";
const char *const WelcomeHeading = "Welcome to Quillpost";
const char *const WelcomeText =
    "Quillpost is a personal list server: it reads the commands that people send to your list's "
    "mailbox, answers them by e-mail, keeps track of your subscribers and sends your Quilldrops "
    "to them at the time you choose.\n\n"
    "The following pages collect the settings Quillpost needs. Rest the mouse on a field to see "
    "what it is for; the Help button on each page explains its settings in detail.";

const char *const GmailWarning =
    "Warning.  If you are using Google's G-Mail for your SMTP server, use port 465.";
const char *const AuthError = "Error: Not a supported authentication type.";
const char *const NotCompletedQuestion =
    "Warning: Configuration of Quillpost has not been completed.\n\rDo you still wish to exit?";
const char *const ChangedQuestion =
    "Warning: The configuration has changed but will not be saved.\r\nDo you still wish to cancel?";
const char *const SaveFailed = "Error: The configuration could not be saved.\r\n";
const char *const LoginNotAccepted = "The password could not be checked with these settings:\r\n";
const char *const SaveAnyway = "\r\n\r\nSave the settings anyway?";
const char *const LoadFailed = "Error: The configuration could not be read from ";

QString S(const char *s)
{
    return QString::fromUtf8(s);
}

QString controlName(const QString &keyOrName)
{
    // Keeps what stands before the first point, in lower case, so "Name.Text" and "name" find the
    // same field. It has to agree with the way buildPage files its widgets in m_fields.
    return keyOrName.section(QLatin1Char('.'), 0, 0).toLower();
}

} // namespace

Tconfigform::Tconfigform(Settings &settings, QWidget *parent)
    : QDialog(parent), m_settings(settings), m_welcomeSubtitle(defaultWelcomeSubtitle())
{
    setObjectName(QStringLiteral("configform"));
    setWindowTitle(S(CaptionText));

    // The settings file lies in the program directory, beside the help topics.
    m_helpOpener = [this, dir = QFileInfo(settings.fileName()).absolutePath()](const QString &topic) {
        openHelpTopic(dir, topic, this);
    };

    m_routeMap = new QListWidget(this);
    m_routeMap->setObjectName(QStringLiteral("routemap"));
    // The list takes no focus by click or Tab; it shows the current page and serves as a shortcut
    // to the others.
    m_routeMap->setFocusPolicy(Qt::NoFocus);
    for (const PageDef &p : Pages)
        m_routeMap->addItem(S(p.title));
    {
        // As wide as the longest page title in the font in use (large scaling
        // or fonts would cut the titles at a fixed width).
        int widest = 0;
        for (int i = 0; i < m_routeMap->count(); ++i)
            widest =
                std::max(widest, m_routeMap->fontMetrics().horizontalAdvance(m_routeMap->item(i)->text()));
        // With a one-pixel frame, a widest title of 140 gives 140 + 2 + 16 = 158 and the minimum
        // of 170 holds; a title of 200 gives 218.
        const int width = std::max(170, widest + 2 * m_routeMap->frameWidth() + 16);
        m_routeMap->setFixedWidth(width);
        m_routeMap->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    // itemClicked comes from the user's mouse alone. A signal for a changed row would also fire
    // when setCurrentPage moves the row itself, and would call back into it.
    connect(m_routeMap, &QListWidget::itemClicked, this,
            [this](QListWidgetItem *item) { setCurrentPage(m_routeMap->row(item)); });

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("pagetitle"));
    QFont big = m_title->font();
    big.setBold(true);
    big.setPointSizeF(big.pointSizeF() * 1.3);
    m_title->setFont(big);
    m_subtitle = new QLabel(this);
    m_subtitle->setObjectName(QStringLiteral("pagesubtitle"));

    m_pages = new QStackedWidget(this);
    m_pages->addWidget(buildWelcome());
    // Pages are added in ascending order because setCurrentPage uses the page number as the stack
    // index.
    for (int page = BasicPage; page < PageCount; ++page)
        m_pages->addWidget(buildPage(page));
    // Needs the pages built first, as buildPage fills the map that field() searches. The result is
    // used without a null test, so these four names must stay in the field table.
    for (const char *name :
         {"smtpportedit", "smtpauthenticationbox", "automatedmailcheck", "reschedulequilldrops"})
        field(S(name))->installEventFilter(this);
    // buildPage has already connected storeField to this signal, and Qt runs slots in the order
    // they were connected. The setting is therefore up to date when automatedmailcheckClick reads
    // it; connecting this one first would make it act on the old state.
    connect(qobject_cast<QCheckBox *>(field(QStringLiteral("automatedmailcheck"))), &QCheckBox::toggled, this,
            [this] { automatedmailcheckClick(); });

    // Enter in a field must neither page on nor finish.
    auto makeButton = [this](const char *name, const char *caption) {
        return plainButton(S(caption), S(name), this);
    };
    m_back = makeButton("backbutton", "< Back");
    m_next = makeButton("nextbutton", "Next >");
    m_finish = makeButton("finishbutton", "Finish");
    m_cancel = makeButton("cancelbutton", "Cancel");
    m_help = makeButton("helpbutton", "Help");
    connect(m_back, &QPushButton::clicked, this, [this] { backbuttonClick(); });
    connect(m_next, &QPushButton::clicked, this, [this] { nextbuttonClick(); });
    connect(m_finish, &QPushButton::clicked, this, [this] { finishbuttonClick(); });
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelbuttonClick(); });
    connect(m_help, &QPushButton::clicked, this, [this] { helpbuttonClick(); });

    auto *header = new QVBoxLayout;
    header->addWidget(m_title);
    header->addWidget(m_subtitle);
    auto *right = new QVBoxLayout;
    right->addLayout(header);
    right->addWidget(m_pages, 1);
    auto *body = new QHBoxLayout;
    body->addWidget(m_routeMap);
    body->addLayout(right, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_help);
    buttons->addStretch(1);
    buttons->addWidget(m_back);
    buttons->addWidget(m_next);
    buttons->addWidget(m_finish);
    buttons->addWidget(m_cancel);
    auto *top = new QVBoxLayout(this);
    top->addLayout(body, 1);
    top->addLayout(buttons);

    // Comes last because setCurrentPage touches the stack, the route map, both labels and, through
    // updateButtons, the buttons. The fields are still unfilled here; FormShow loads them when the
    // dialog is shown.
    setCurrentPage(WelcomePage);
}

QWidget *Tconfigform::buildWelcome()
{
    auto *page = new QWidget;
    auto *heading = new QLabel(S(WelcomeHeading), page);
    heading->setObjectName(QStringLiteral("welcomeheading"));
    QFont f = heading->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.6);
    heading->setFont(f);
    auto *text = new QLabel(S(WelcomeText), page);
    text->setObjectName(QStringLiteral("welcometext"));
    text->setWordWrap(true);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(heading);
    layout->addWidget(text);
    layout->addStretch(1);
    return page;
}

// Makes one row for each definition that belongs to this page, in table order, then adds the
// sign-in part and "Test" on the two server pages and the extra settings at the end. The handlers
// keep a reference to their definition, so the table behind fieldDefs() must outlive the dialog.
QWidget *Tconfigform::buildPage(int page)
{
    auto *w = new QWidget;
    auto *form = new QFormLayout(w);
    for (const FieldDef &def : fieldDefs()) {
        if (def.page != page)
            continue;
        const QString &key = def.key;
        const QString name = key.section(QLatin1Char('.'), 0, 0);
        const QString caption = S(def.caption);
        QWidget *field = nullptr;
        QWidget *row = nullptr; // what goes into the form when it is not the field itself
        switch (def.widget) {
        case Widget::Line:
        case Widget::Password:
        case Widget::Port: {
            auto *edit = new QLineEdit(w);
            if (def.widget == Widget::Password) {
                edit->setEchoMode(QLineEdit::Password);
                edit->setStyleSheet(QStringLiteral("QLineEdit { lineedit-password-character: 42; }"));
            }
            // textChanged also fires for setText from code, which is how the "Default" buttons get
            // their port stored. Filling by loadFields fires it too, and there m_loading makes
            // storeField return.
            connect(edit, &QLineEdit::textChanged, this, [this, &def] { storeField(def); });
            field = edit;
            if (def.widget == Widget::Port) {
                row = new QWidget(w);
                auto *h = new QHBoxLayout(row);
                h->setContentsMargins(0, 0, 0, 0);
                // The button's name swaps the last four letters of the field's name:
                // "smtpportedit" becomes "smtpportdefaultbutton". A port field whose name does not
                // end in "edit" would lose other letters.
                auto *dflt = plainButton(
                    QStringLiteral("Default"),
                    name.left(name.size() - int(qstrlen("edit"))) + QStringLiteral("defaultbutton"), row);
                dflt->setToolTip(QStringLiteral("Set the usual port, ") + S(def.items) + QStringLiteral("."));
                const bool pop = page == Pop3Page;
                connect(dflt, &QPushButton::clicked, this,
                        [this, pop] { pop ? pop3defaultbuttonClick() : smtpdefaultbuttonClick(); });
                h->addWidget(edit, 1);
                h->addWidget(dflt);
            }
            break;
        }
        case Widget::Check: {
            auto *box = new QCheckBox(caption, w);
            connect(box, &QCheckBox::toggled, this, [this, &def] { storeField(def); });
            field = box;
            break;
        }
        case Widget::Spin: {
            auto *spin = new QSpinBox(w);
            // The range is set before the signal is connected, since a minimum above 0 moves the
            // value and would otherwise be stored as if the user had typed it.
            spin->setRange(def.min, def.max);
            connect(spin, &QSpinBox::valueChanged, this, [this, &def] { storeField(def); });
            field = spin;
            break;
        }
        case Widget::List:
        case Widget::Auth: {
            auto *combo = new QComboBox(w);
            // The first item added becomes the current one and emits a change, so the items go in
            // before the connection is made.
            combo->addItems(S(def.items).split(QLatin1Char('|')));
            if (def.widget == Widget::Auth) {
                // Typed text is allowed here and refused when the field is left.
                combo->setEditable(true);
                // Enter in an editable list would normally add the typed text to the drop-down;
                // with NoInsert the choices stay those of the table.
                combo->setInsertPolicy(QComboBox::NoInsert);
                connect(combo, &QComboBox::editTextChanged, this, [this, &def] { storeField(def); });
            } else {
                connect(combo, &QComboBox::currentTextChanged, this, [this, &def] { storeField(def); });
            }
            field = combo;
            break;
        }
        }
        field->setObjectName(name);
        field->setToolTip(S(def.hint));
        // The map holds the input widget itself, not the row around it, so that loadFields and
        // storeField can tell its type by qobject_cast.
        m_fields.insert(name.toLower(), field);
        // A check box carries its own caption and takes the whole row; the others get the caption
        // as a label.
        if (def.widget == Widget::Check)
            form->addRow(field);
        else
            form->addRow(caption, row ? row : field);
    }
    if (page == Pop3Page || page == SmtpPage) {
        const bool pop = page == Pop3Page;
        // Password or OAuth 2.0, and "Sign in...": before "Test", which uses them.
        auto *signIn = new SignInFields(m_settings, pop ? MailServer::Pop3 : MailServer::Smtp, w);
        connect(signIn, &SignInFields::edited, this, [this] { m_changed = true; });
        form->addRow(signIn);
        auto *note = new QLabel(portNote(page), w);
        note->setObjectName(pop ? QStringLiteral("pop3portnote") : QStringLiteral("smtpportnote"));
        note->setWordWrap(true);
        form->addRow(note);
        auto *test =
            plainButton(QStringLiteral("Test"),
                        pop ? QStringLiteral("pop3testbutton") : QStringLiteral("smtptestbutton"), w);
        test->setToolTip(pop ? QStringLiteral("Log in to the POP3 server with these settings now.")
                             : QStringLiteral("Connect to the SMTP server with these settings now."));
        connect(test, &QPushButton::clicked, this,
                [this, pop] { pop ? pop3testbuttonClick() : smtptestbuttonClick(); });
        auto *testRow = new QHBoxLayout;
        testRow->addWidget(test);
        testRow->addStretch(1);
        form->addRow(testRow);
    }
    addExtraFields(form, w, page);
    return w;
}

// The settings beyond QP.CFG, one field per row of ExtraSettings::keys(): a
// key added there shows up here without more code, on the page the row names
// (the Options page when it names none).
void Tconfigform::addExtraFields(QFormLayout *form, QWidget *page, int pageIndex)
{
    for (const ExtraSettings::KeyDef &def : ExtraSettings::keys()) {
        // Pages are matched by title text, so a row naming a title that no page has would get no
        // field anywhere.
        const QString pageTitle = def.page ? S(def.page) : S(Pages[OptionsPage].title);
        if (pageTitle != S(Pages[pageIndex].title))
            continue;
        const QString name = S(def.key);
        QWidget *field = nullptr;
        switch (def.kind) {
        case ExtraSettings::Kind::Number: {
            auto *spin = new QSpinBox(page);
            // Both limits are cast to int, so a key's range has to fit one. As in buildPage, the
            // range comes before the connection.
            spin->setRange(int(def.minimum), int(def.maximum));
            // The handler holds a reference to the key's row, so ExtraSettings::keys() must return
            // a table that outlives the dialog. It does the work of storeField for extra keys:
            // store the value at once, then note the change.
            connect(spin, &QSpinBox::valueChanged, this, [this, &def](int v) {
                if (m_loading)
                    return;
                m_settings.extra().setNumber(def.key, v);
                m_changed = true;
            });
            field = spin;
            break;
        }
        case ExtraSettings::Kind::Flag: {
            auto *box = new QCheckBox(S(def.label), page);
            connect(box, &QCheckBox::toggled, this, [this, &def](bool on) {
                if (m_loading)
                    return;
                m_settings.extra().setFlag(def.key, on);
                m_changed = true;
            });
            field = box;
            break;
        }
        case ExtraSettings::Kind::Text: {
            auto *edit = new QLineEdit(page);
            connect(edit, &QLineEdit::textChanged, this, [this, &def](const QString &text) {
                if (m_loading)
                    return;
                m_settings.extra().setText(def.key, text);
                m_changed = true;
            });
            field = edit;
            break;
        }
        }
        field->setObjectName(name);
        field->setToolTip(S(def.help));
        m_fields.insert(name.toLower(), field);
        if (def.kind == ExtraSettings::Kind::Flag)
            form->addRow(field);
        else
            form->addRow(S(def.label), field);
    }
}

// Fills the extra fields from the settings in force, choosing the accessor by widget type. A key
// without a field yields a null widget, fails all three casts and is passed over. The earlier
// m_loading is put back rather than cleared, so a call made during a larger load would not switch
// the handlers on too soon.
void Tconfigform::loadExtraFields()
{
    const bool wasLoading = m_loading;
    m_loading = true;
    for (const ExtraSettings::KeyDef &def : ExtraSettings::keys()) {
        QWidget *w = m_fields.value(S(def.key).toLower());
        if (auto *spin = qobject_cast<QSpinBox *>(w))
            spin->setValue(int(m_settings.extra().number(def.key)));
        else if (auto *box = qobject_cast<QCheckBox *>(w))
            box->setChecked(m_settings.extra().flag(def.key));
        else if (auto *edit = qobject_cast<QLineEdit *>(w))
            edit->setText(m_settings.extra().text(def.key));
    }
    m_loading = wasLoading;
}

namespace
{

// Runs one connection test with the busy cursor and the button held down,
// then shows what came of it; true when the test passed. A server
// certificate that failed verification goes to trust instead (the
// certificate dialog): trusted, the test runs once more and that result is
// shown; not trusted, nothing more is shown (the dialog said why).
bool runConnectionTest(QWidget *parent, QWidget *button, const std::function<ConnectionTestResult()> &test,
                       const std::function<bool(const CertificateProblem &)> &trust)
{
    // One run of the test. Cursor and button are restored before anything is shown, so a message
    // or the certificate dialog never appears under the busy cursor. Override cursors stack, so
    // each set needs its own restore.
    const auto once = [&] {
        if (button)
            button->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        ConnectionTestResult r = test();
        QApplication::restoreOverrideCursor();
        if (button)
            button->setEnabled(true);
        return r;
    };
    ConnectionTestResult result = once();
    // A certificate problem that trust cannot answer skips this branch and is reported below as an
    // ordinary error.
    if (!result.ok && !result.certificate.isNull() && result.certificate.trustable()) {
        if (!trust(result.certificate))
            return false;
        // The new result replaces the first and is not offered for trust again. If the certificate
        // is accepted but the login then fails, the login's error is what the user sees.
        result = once();
    }
    if (result.ok)
        Dialogs::instance().information(parent, result.text);
    else
        Dialogs::instance().error(parent, result.text);
    return result.ok;
}

} // namespace

// Tests the POP3 settings as they stand in the fields. A pass takes the page off m_untestedLogins,
// so Finish does not log in a second time; a failure leaves the entry as it was.
void Tconfigform::pop3testbuttonClick()
{
    if (runConnectionTest(
            this, findChild<QPushButton *>(QStringLiteral("pop3testbutton")),
            [this] { return loginTest(Pop3Page); },
            [this](const CertificateProblem &p) { return trustCertificate(Pop3Page, p); }))
        m_untestedLogins.remove(Pop3Page);
}

void Tconfigform::smtptestbuttonClick()
{
    if (runConnectionTest(
            this, findChild<QPushButton *>(QStringLiteral("smtptestbutton")),
            [this] { return loginTest(SmtpPage); },
            [this](const CertificateProblem &p) { return trustCertificate(SmtpPage, p); }))
        m_untestedLogins.remove(SmtpPage);
}

// Asks about the certificate and, on yes, puts its fingerprint in force before returning true.
// That order matters: runConnectionTest repeats the test straight away, and the test reads
// m_settings.
bool Tconfigform::trustCertificate(int page, const CertificateProblem &problem)
{
    const bool pop = page == Pop3Page;
    const QString server = QStringLiteral("%1 server %2:%3")
                               .arg(pop ? QStringLiteral("POP3") : QStringLiteral("SMTP"),
                                    m_settings.text(pop ? setting::Pop3Host : setting::SmtpHost),
                                    m_settings.text(pop ? setting::Pop3Port : setting::SmtpPort));
    if (!CertificateDialog::askTrust(problem, server, this))
        return false;
    // Into its field and so into the settings in force; written to the file
    // with the others when the wizard is saved, never before.
    const char *key = pop ? ExtraSettings::Pop3TrustedCertificate : ExtraSettings::SmtpTrustedCertificate;
    // Setting the field's text fires the handler from addExtraFields, which stores the fingerprint
    // and sets m_changed. Without such a field, the other branch does both by hand.
    if (auto *edit = qobject_cast<QLineEdit *>(field(QString::fromLatin1(key)))) {
        edit->setText(problem.fingerprint());
    } else {
        m_settings.extra().setText(key, problem.fingerprint());
        m_changed = true;
    }
    return true;
}

// Works on m_settings, which already holds unsaved edits, so it tests what the pages show and not
// what the file says. Certificates named by the environment are passed along as further trust.
ConnectionTestResult Tconfigform::loginTest(int page) const
{
    const QList<QSslCertificate> ca = extraTrustFromEnvironment().certificates;
    return page == Pop3Page ? testPop3Connection(m_settings, ca) : testSmtpConnection(m_settings, ca);
}

// Tries the login of each page whose password was edited since its last passing test, POP3 before
// SMTP. A pass clears the page; "save anyway" goes on but keeps it listed, so another Finish would
// try it again. A no opens the page with the password field focused and returns false, which stops
// Finish. Pages not listed cost no connection.
bool Tconfigform::typedPasswordsAccepted()
{
    for (int page : {int(Pop3Page), int(SmtpPage)}) {
        if (!m_untestedLogins.contains(page))
            continue;
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const ConnectionTestResult result = loginTest(page);
        QApplication::restoreOverrideCursor();
        if (result.ok) {
            m_untestedLogins.remove(page);
            continue;
        }
        if (Dialogs::instance().askYesNo(this, Dialogs::Kind::Warning,
                                         S(LoginNotAccepted) + result.text + S(SaveAnyway)))
            continue;
        // The page is shown first, because a field on a hidden page cannot take the keyboard
        // focus.
        setCurrentPage(page);
        if (QWidget *f = field(page == Pop3Page ? QStringLiteral("pop3passwordedit")
                                                : QStringLiteral("smtppasswordedit")))
            f->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

// Runs the dialog on the caller's settings object. True comes from finishbuttonClick, which
// accepts after the save has succeeded.
bool Tconfigform::run(Settings &settings, QWidget *parent)
{
    Tconfigform form(settings, parent);
    return form.exec() == QDialog::Accepted;
}

void Tconfigform::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A spontaneous event comes from the window system, for instance when a minimized window is
    // restored. Loading again at that point would throw away what has been typed.
    if (!event->spontaneous())
        FormShow();
}

// Starts a session afresh each time the program shows the dialog: no changes, no untested
// passwords, and saving switched on again, since an earlier Cancel on the same settings turns it
// off. A file that cannot be read is reported, and the fields then show whatever the settings
// object holds.
void Tconfigform::FormShow()
{
    m_changed = false;
    m_untestedLogins.clear();
    m_settings.setSavingEnabled(true);
    if (!m_settings.load())
        Dialogs::instance().error(this, S(LoadFailed) + m_settings.fileName());
    loadFields();
    // Called directly because toggled stays silent when loading leaves the box in the state it
    // already had.
    automatedmailcheckClick();
    setCurrentPage(WelcomePage);
}

// Copies the settings into the fields with m_loading set. Without it, filling would mark the
// configuration as changed and list both passwords as untested. The extra fields and the sign-in
// parts follow, each with its own load.
void Tconfigform::loadFields()
{
    m_loading = true;
    for (const FieldDef &def : fieldDefs()) {
        const QString &key = def.key;
        QWidget *w = field(key);
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            edit->setText(m_settings.text(key));
        } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
            // The reschedule choice is a plain member of Settings, not a keyed value, so it is
            // picked out here and again in storeField.
            box->setChecked(key == rescheduleKey() ? m_settings.rescheduleQuilldrops
                                                   : m_settings.checked(key));
        } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
            const qint64 v = m_settings.value(key);
            // The clamp is done in 64 bits, before the cast. Cast first, a value of 4294967301
            // would turn into 5 and look valid.
            spin->setValue(int(std::clamp<qint64>(v, spin->minimum(), spin->maximum())));
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            const QString v = m_settings.text(key);
            if (combo->isEditable()) {
                combo->setEditText(v);
            } else {
                // A hand-edited value outside the list is shown as it is, not replaced.
                if (combo->findText(v, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
                    combo->addItem(v);
                // The search respects case, so "login" does not match "Login" and is added as its
                // own entry. A later load finds that entry and does not add it twice.
                combo->setCurrentIndex(combo->findText(v, Qt::MatchExactly | Qt::MatchCaseSensitive));
            }
        }
    }
    m_loading = false;
    loadExtraFields();
    for (SignInFields *signIn : findChildren<SignInFields *>())
        signIn->load();
    // A number outside its field's range is in force as the field shows it.
    for (const FieldDef &def : fieldDefs()) {
        // With a field limited to 0 to 59, a stored 75 is shown as 59 and becomes 59 here. The
        // value is written directly, not through storeField, so this correction alone does not
        // count as a change by the user.
        if (auto *spin = qobject_cast<QSpinBox *>(field(def.key));
            spin && m_settings.value(def.key) != spin->value())
            m_settings.setValue(def.key, spin->value());
    }
}

// Writes one field into the settings in force the moment it changes; the file is untouched until
// Finish saves. Signals that arrive while the fields are being filled are ignored.
void Tconfigform::storeField(const FieldDef &def)
{
    if (m_loading)
        return;
    const QString &key = def.key;
    QWidget *w = field(key);
    if (auto *edit = qobject_cast<QLineEdit *>(w))
        m_settings.setText(key, edit->text());
    else if (auto *box = qobject_cast<QCheckBox *>(w); box && key == rescheduleKey())
        m_settings.rescheduleQuilldrops = box->isChecked();
    else if (box)
        m_settings.setChecked(key, box->isChecked());
    else if (auto *spin = qobject_cast<QSpinBox *>(w))
        m_settings.setValue(key, spin->value());
    else if (auto *combo = qobject_cast<QComboBox *>(w))
        m_settings.setText(key, combo->currentText());
    // Any edit of a password puts its page on the list that Finish tries. Changing the server or
    // port alone does not.
    if (def.widget == Widget::Password)
        m_untestedLogins.insert(def.page);
    m_changed = true;
}

// Takes a settings key or a bare widget name, in any case, and gives null when no such field
// exists.
QWidget *Tconfigform::field(const QString &keyOrName) const
{
    return m_fields.value(controlName(keyOrName));
}

int Tconfigform::currentPage() const
{
    return m_pages->currentIndex();
}

// The one place that changes pages, keeping the stack, route map, titles and buttons in step. A
// number outside the range is ignored, so callers need no check.
void Tconfigform::setCurrentPage(int page)
{
    if (page < 0 || page >= PageCount)
        return;
    m_pages->setCurrentIndex(page);
    m_routeMap->setCurrentRow(page);
    m_title->setText(pageTitle(page));
    m_subtitle->setText(pageSubtitle(page));
    // A page without a subtitle, such as Basic Setup, hides the label so that no empty line is
    // left under the title.
    m_subtitle->setVisible(!pageSubtitle(page).isEmpty());
    updateButtons();
}

QString Tconfigform::pageTitle(int page) const
{
    return page >= 0 && page < PageCount ? S(Pages[page].title) : QString();
}

QString Tconfigform::pageSubtitle(int page) const
{
    if (page == WelcomePage)
        return m_welcomeSubtitle;
    return page >= 0 && page < PageCount ? S(Pages[page].subtitle) : QString();
}

QString Tconfigform::helpTopic(int page)
{
    return page >= 0 && page < PageCount ? S(Pages[page].helpTopic) : QString();
}

void Tconfigform::setWelcomeSubtitle(const QString &subtitle)
{
    m_welcomeSubtitle = subtitle;
    if (currentPage() == WelcomePage)
        m_subtitle->setText(subtitle);
}

// Shows the buttons that make sense on the page: Welcome has Next but neither Back nor Help, the
// middle pages from POP3 on have all three, and Options has no Next. Finish and Cancel are not
// touched and stay visible throughout.
void Tconfigform::updateButtons()
{
    const int page = currentPage();
    // Basic Setup has no Back: Welcome holds nothing to go back for.
    m_back->setVisible(page > BasicPage);
    m_next->setVisible(page < OptionsPage);
    m_help->setVisible(!helpTopic(page).isEmpty());
}

void Tconfigform::backbuttonClick()
{
    if (currentPage() > WelcomePage)
        setCurrentPage(currentPage() - 1);
}

void Tconfigform::nextbuttonClick()
{
    if (currentPage() < OptionsPage)
        setCurrentPage(currentPage() + 1);
}

void Tconfigform::helpbuttonClick()
{
    const QString topic = helpTopic(currentPage());
    if (!topic.isEmpty() && m_helpOpener)
        m_helpOpener(topic);
}

// Goes through the field, so that textChanged stores the port. The tooltip takes its number from
// the field table instead, so a new default has to be changed in both places.
void Tconfigform::pop3defaultbuttonClick()
{
    if (auto *edit = qobject_cast<QLineEdit *>(field(QStringLiteral("pop3portedit"))))
        edit->setText(QStringLiteral("110"));
}

void Tconfigform::smtpdefaultbuttonClick()
{
    if (auto *edit = qobject_cast<QLineEdit *>(field(QStringLiteral("smtpportedit"))))
        edit->setText(QStringLiteral("25"));
}

void Tconfigform::smtpporteditExit()
{
    // Both settings are compared as text: the port must read exactly 587, while the host may
    // contain the word anywhere and in any case.
    if (m_settings.text(setting::SmtpPort) == QLatin1String("587") &&
        m_settings.text(setting::SmtpHost).contains(QLatin1String("GMAIL"), Qt::CaseInsensitive))
        Dialogs::instance().warning(this, S(GmailWarning));
}

// Accepts "None" and "Login" in any case, so "login" passes and "Plain" is refused. A refusal
// leaves the typed text alone and brings the user back to the field.
void Tconfigform::smtpauthenticationboxExit()
{
    const QString method = m_settings.text(setting::SmtpAuthentication);
    if (method.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0 ||
        method.compare(QLatin1String("Login"), Qt::CaseInsensitive) == 0)
        return;
    Dialogs::instance().error(this, S(AuthError));
    if (QWidget *f = field(QStringLiteral("smtpauthenticationbox"))) {
        setCurrentPage(SmtpPage);
        f->setFocus(Qt::OtherFocusReason);
    }
}

// Enables the four interval fields by the stored setting rather than the check box, so it must run
// after that setting has been updated.
void Tconfigform::automatedmailcheckClick()
{
    const bool on = m_settings.checked(setting::AutomatedMailCheck);
    for (const QString &key : {setting::Days, setting::Hours, setting::Minutes, setting::Seconds}) {
        if (QWidget *f = field(key))
            f->setEnabled(on);
    }
}

// Runs a field's exit check when the focus leaves one of the four watched widgets. The event
// itself is always passed on to the base class, so normal focus handling is not affected.
bool Tconfigform::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::FocusOut || m_inExit)
        return QDialog::eventFilter(watched, event);
    // Opening a drop-down or another window is not leaving the field.
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
        return QDialog::eventFilter(watched, event);
    // This comparison respects case, unlike field(), so the object names must be spelled exactly
    // as here.
    const QString name = watched->objectName();
    // An exit check may open a message box and move the focus, which can bring further FocusOut
    // events before it returns. The flag keeps those from starting a second check inside the
    // first.
    m_inExit = true;
    if (name == QLatin1String("smtpportedit"))
        smtpporteditExit();
    else if (name == QLatin1String("smtpauthenticationbox"))
        smtpauthenticationboxExit();
    else if (name == QLatin1String("automatedmailcheck") || name == QLatin1String("reschedulequilldrops"))
        automatedmailcheckClick();
    m_inExit = false;
    return QDialog::eventFilter(watched, event);
}

// Stops at the first failed check, opens its page before the message so the user sees the field
// concerned, and focuses that field afterwards. When all pass, the configuration is marked
// completed in memory; the mark reaches the file with the save in finishbuttonClick.
bool Tconfigform::closingChecks()
{
    if (const auto failure = firstFailedCheck(m_settings)) {
        setCurrentPage(failure->page);
        Dialogs::instance().error(this, failure->message);
        if (QWidget *f = field(failure->key))
            f->setFocus(Qt::OtherFocusReason);
        return false;
    }
    m_settings.setChecked(setting::ConfigCompleted, true);
    return true;
}

// Cheap checks come first, then the logins, then the save. Any step that fails returns with the
// dialog still open and the entries kept, so the user can correct them and press Finish again.
void Tconfigform::finishbuttonClick()
{
    if (!closingChecks())
        return;
    // A password typed in without a passing "Test" is tried now: a wrong one
    // would otherwise show only as failed checks later.
    if (!typedPasswordsAccepted())
        return;
    if (const Result<> saved = m_settings.save(); !saved) {
        Dialogs::instance().error(this, S(SaveFailed) + saved.error());
        return;
    }
    QDialog::accept();
}

bool Tconfigform::cancelRequested()
{
    Dialogs &dialogs = Dialogs::instance();
    // Until a configuration has been completed, Cancel asks its question even when nothing was
    // edited, because leaving now means the program has no finished setup.
    if (!m_settings.checked(setting::ConfigCompleted)) {
        if (!dialogs.askYesNo(this, Dialogs::Kind::Warning, S(NotCompletedQuestion)))
            return false;
        // The edits are already in m_settings, as storeField writes them at once, so saving is
        // switched off to keep them from the file. FormShow switches it on again.
        m_settings.setSavingEnabled(false);
        return true;
    }
    if (m_changed && !dialogs.askYesNo(this, Dialogs::Kind::Warning, S(ChangedQuestion)))
        return false;
    m_settings.setSavingEnabled(false);
    return closingChecks();
}

void Tconfigform::cancelbuttonClick()
{
    reject();
}

// Qt calls reject() for Escape and for closing the window as well, so the override puts both
// through the same questions as the Cancel button. When cancelRequested() returns false, the
// dialog stays open.
void Tconfigform::reject()
{
    if (cancelRequested())
        QDialog::reject();
}

} // namespace qp
