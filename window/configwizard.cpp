// The configuration wizard; see configwizard.h.
#include "window/configwizard.h"

#include "engine/connectiontest.h"
#include "store/extrasettings.h"
#include "store/settings.h"
#include "window/dialogs.h"
#include "window/help.h"
#include "window/helptopics.h"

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

enum class Widget { Line, Password, Port, Check, Spin, List, Auth };

struct PageDef {
    const char *title;
    const char *subtitle; // Welcome's comes from the program's version
    const char *helpTopic;
};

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

// The closing checks in the order they run.
struct CheckDef {
    const char *key;            // the field that must not be empty
    const char *onlyWhenTicked; // the check runs only while this box is ticked
    int page;
    const char *message;
};

const CheckDef ClosingChecks[] = {
    {"blognameedit.Text", nullptr, Tconfigform::BasicPage, "The blog name cannot be blank"},
    {"blogauthoredit.Text", nullptr, Tconfigform::BasicPage,
     "You provide a name for the author of this Quilldrop."},
    {"POP3hostedit.Text", nullptr, Tconfigform::Pop3Page,
     "You must provide a POP3 address where Quillpost can retrive mail."},
    {"pop3portedit.Text", nullptr, Tconfigform::Pop3Page, "You must supply the POP3 port."},
    {"smtphostedit.Text", nullptr, Tconfigform::SmtpPage,
     "You must supply an SMTP address where Quillpost can send mail."},
    {"smtpportedit.Text", nullptr, Tconfigform::SmtpPage, "You must supply the SMTP port."},
    {"smtpfromaddress.Text", nullptr, Tconfigform::SmtpPage, "You must supply a from address."},
    {"forwardtoedit.Text", "forwardunknowns.Checked", Tconfigform::MailHandlingPage,
     "If you wish to forward unknown e-mail, you must supply a forward-to address."},
};

const char *const Pop3PortNote =
    "Port 995: tick \"Use SSL\" (SSL/TLS from the first byte). Port 110: leave it unticked; the "
    "connection is upgraded with STLS whenever the server offers it, and the password is never "
    "sent in clear to a server that offers it.";
const char *const SmtpPortNote =
    "Port 465: tick \"Use STARTTLS (SSL)\" (SSL/TLS from the first byte). Ports 587 and 25: leave "
    "it unticked; the connection is upgraded with STARTTLS whenever the server offers it, and the "
    "login is never sent in clear to a server that offers it.";

const char *const IntervalKeys[] = {"Days.Value", "Hours.Value", "Minutes.Value", "Seconds.Value"};

QString S(const char *s)
{
    return QString::fromUtf8(s);
}

QString controlName(const QString &keyOrName)
{
    return keyOrName.section(QLatin1Char('.'), 0, 0).toLower();
}

} // namespace

struct Tconfigform::FieldDef {
    const char *key;
    int page;
    Widget widget;
    const char *caption;
    const char *hint;
    int min = 0;                 // Spin
    int max = 0;                 // Spin
    const char *items = nullptr; // List and Auth: "|"-separated; Port: the default port
};

const QList<Tconfigform::FieldDef> &Tconfigform::fieldDefs()
{
    constexpr int NoLimit = std::numeric_limits<int>::max();
    static const QList<FieldDef> defs = {
        {"blognameedit.Text", BasicPage, Widget::Line, "Blog Name", "The name of your mailing list."},
        {"blogauthoredit.Text", BasicPage, Widget::Line, "Blog Author",
         "The name of the person who maintains the list."},

        {"POP3hostedit.Text", Pop3Page, Widget::Line, "POP3 Host",
         "Host name or IP address of the POP3 server that receives the list's mail."},
        {"pop3portedit.Text", Pop3Page, Widget::Port, "POP3 Port", "The port of the POP3 server.", 0, 0,
         "110"},
        {"pop3usernameedit.Text", Pop3Page, Widget::Line, "POP3 Username",
         "Your user name on the POP3 server."},
        {"pop3passwordedit.Text", Pop3Page, Widget::Password, "POP3 Password",
         "Your password on the POP3 server."},
        {"popssl.Checked", Pop3Page, Widget::Check, "Use SSL",
         "Connect over SSL/TLS from the first byte (port 995). Unticked, the connection is upgraded "
         "with STLS when the server offers it."},

        {"smtphostedit.Text", SmtpPage, Widget::Line, "SMTP Host",
         "Host name or IP address of the SMTP server that sends the list's mail."},
        {"smtpportedit.Text", SmtpPage, Widget::Port, "SMTP Port", "The port of the SMTP server.", 0, 0,
         "25"},
        {"smtpusernameedit.Text", SmtpPage, Widget::Line, "SMTP Username",
         "Your user name on the SMTP server."},
        {"smtppasswordedit.Text", SmtpPage, Widget::Password, "SMTP Password",
         "Your password on the SMTP server."},
        {"smtpauthenticationbox.Text", SmtpPage, Widget::Auth, "SMTP Authentication",
         "How Quillpost logs in to the SMTP server: None or Login.", 0, 0, "None|Login"},
        {"smtpfromaddress.Text", SmtpPage, Widget::Line, "From Address",
         "The sender address of all mail that Quillpost sends."},
        {"sslcheckbox.Checked", SmtpPage, Widget::Check, "Use STARTTLS (SSL)",
         "Connect over SSL/TLS from the first byte (port 465). Unticked, the connection is upgraded "
         "with STARTTLS when the server offers it (ports 587 and 25)."},

        {"keepunknowns.Checked", MailHandlingPage, Widget::Check, "Keep Unknowns in Internal Database",
         "Keep mail that matches no command for you to read."},
        {"forwardunknowns.Checked", MailHandlingPage, Widget::Check, "Forward Unknowns",
         "Forward mail that matches no command to the address below."},
        {"forwardtoedit.Text", MailHandlingPage, Widget::Line,
         "Forward to:", "Where mail that matches no command is forwarded."},
        {"sendhelp.Checked", MailHandlingPage, Widget::Check, "Send \"HELP\" to Unknowns",
         "Answer mail that matches no command with the help text."},
        {"maxbccs.Value", MailHandlingPage, Widget::Spin, "Maximum Recipients:",
         "The most recipients on one broadcast message; 0 sends one message per recipient.", 0, NoLimit},
        {"maxrepeats.Value", MailHandlingPage, Widget::Spin,
         "Maximum repeated commands before user is ignored.",
         "Identical subject lines from one address before that address is ignored.", 3, 10},

        {"automatedmailcheck.Checked", AutomationPage, Widget::Check, "Automated Mail Check",
         "Check mail at the interval below."},
        {"Days.Value", AutomationPage, Widget::Spin, "Days", "Days of the mail check interval.", 0, 365},
        {"Hours.Value", AutomationPage, Widget::Spin, "Hours", "Hours of the mail check interval.", 0, 23},
        {"Minutes.Value", AutomationPage, Widget::Spin, "Minutes", "Minutes of the mail check interval.", 0,
         59},
        {"Seconds.Value", AutomationPage, Widget::Spin, "Seconds", "Seconds of the mail check interval.", 0,
         59},
        {"reschedulequilldrops.Checked", AutomationPage, Widget::Check, "Reschedule Quilldrops",
         "Send a Quilldrop whose time was missed a little later instead of holding it."},

        {"runonstartup.Checked", OptionsPage, Widget::Check, "Run on Windows Startup",
         "Start Quillpost minimized when you log on."},
        {"Verboselogging.Checked", OptionsPage, Widget::Check, "Verbose Logging",
         "Also log the status messages of the mail connections."},
        {"silentmode.Checked", OptionsPage, Widget::Check, "Silent Mode",
         "No notifications while the window is hidden."},
        {"newuserleveledit.Text", OptionsPage, Widget::List, "Default new subscriber level:",
         "The level given to a user who subscribes.", 0, 0, "1|2|3|4|5|6|7|8|9|10"},
        {"defaultvisitorleveledit.Text", OptionsPage, Widget::List, "Default visitor level:",
         "The level given to an address the first time it writes.", 0, 0, "1|2|3|4|5|6|7|8|9|10"},
        {"defaultmodeedit.Text", OptionsPage, Widget::List,
         "Default e-mail model:", "The mail format given to a new user.", 0, 0, "HTML|Text only"},
    };
    return defs;
}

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
        const int width = std::max(170, widest + 2 * m_routeMap->frameWidth() + 16);
        m_routeMap->setFixedWidth(width);
        m_routeMap->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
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
    for (int page = BasicPage; page < PageCount; ++page)
        m_pages->addWidget(buildPage(page));
    for (const char *name :
         {"smtpportedit", "smtpauthenticationbox", "automatedmailcheck", "reschedulequilldrops"})
        field(S(name))->installEventFilter(this);
    connect(qobject_cast<QCheckBox *>(field(QStringLiteral("automatedmailcheck"))), &QCheckBox::toggled, this,
            [this] { automatedmailcheckClick(); });

    auto makeButton = [this](const char *name, const char *caption) {
        auto *b = new QPushButton(S(caption), this);
        b->setObjectName(S(name));
        b->setAutoDefault(false); // Enter in a field must neither page on nor finish
        return b;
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

QWidget *Tconfigform::buildPage(int page)
{
    auto *w = new QWidget;
    auto *form = new QFormLayout(w);
    for (const FieldDef &def : fieldDefs()) {
        if (def.page != page)
            continue;
        const QString key = S(def.key);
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
            connect(edit, &QLineEdit::textChanged, this, [this, &def] { storeField(def); });
            field = edit;
            if (def.widget == Widget::Port) {
                row = new QWidget(w);
                auto *h = new QHBoxLayout(row);
                h->setContentsMargins(0, 0, 0, 0);
                auto *dflt = new QPushButton(QStringLiteral("Default"), row);
                dflt->setObjectName(name.left(name.size() - int(qstrlen("edit"))) +
                                    QStringLiteral("defaultbutton"));
                dflt->setAutoDefault(false);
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
            spin->setRange(def.min, def.max);
            connect(spin, &QSpinBox::valueChanged, this, [this, &def] { storeField(def); });
            field = spin;
            break;
        }
        case Widget::List:
        case Widget::Auth: {
            auto *combo = new QComboBox(w);
            combo->addItems(S(def.items).split(QLatin1Char('|')));
            if (def.widget == Widget::Auth) {
                // Typed text is allowed here and refused when the field is left.
                combo->setEditable(true);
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
        m_fields.insert(name.toLower(), field);
        if (def.widget == Widget::Check)
            form->addRow(field);
        else
            form->addRow(caption, row ? row : field);
    }
    if (page == Pop3Page || page == SmtpPage) {
        const bool pop = page == Pop3Page;
        auto *note = new QLabel(portNote(page), w);
        note->setObjectName(pop ? QStringLiteral("pop3portnote") : QStringLiteral("smtpportnote"));
        note->setWordWrap(true);
        form->addRow(note);
        auto *test = new QPushButton(QStringLiteral("Test"), w);
        test->setObjectName(pop ? QStringLiteral("pop3testbutton") : QStringLiteral("smtptestbutton"));
        test->setAutoDefault(false);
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
        const QString pageTitle = def.page ? S(def.page) : S(Pages[OptionsPage].title);
        if (pageTitle != S(Pages[pageIndex].title))
            continue;
        const QString name = S(def.key);
        QWidget *field = nullptr;
        switch (def.kind) {
        case ExtraSettings::Kind::Number: {
            auto *spin = new QSpinBox(page);
            spin->setRange(int(def.minimum), int(def.maximum));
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

QList<Tconfigform::FieldInfo> Tconfigform::fieldInfos()
{
    QList<FieldInfo> out;
    for (const FieldDef &def : fieldDefs()) {
        FieldInfo info{def.page, S(def.key), FieldKind::Line, S(def.caption), S(def.hint), 0, 0, {}};
        switch (def.widget) {
        case Widget::Line:
            break;
        case Widget::Password:
            info.kind = FieldKind::Password;
            break;
        case Widget::Port:
            info.kind = FieldKind::Port;
            info.items = {S(def.items)};
            break;
        case Widget::Check:
            info.kind = FieldKind::Check;
            break;
        case Widget::Spin:
            info.kind = FieldKind::Number;
            info.min = def.min;
            info.max = def.max;
            break;
        case Widget::List:
        case Widget::Auth:
            info.kind = def.widget == Widget::List ? FieldKind::Choice : FieldKind::Auth;
            info.items = S(def.items).split(QLatin1Char('|'));
            break;
        }
        out << info;
    }
    return out;
}

std::optional<Tconfigform::CheckFailure> Tconfigform::firstFailedCheck(const Settings &settings)
{
    for (const CheckDef &check : ClosingChecks) {
        if (check.onlyWhenTicked && !settings.checked(S(check.onlyWhenTicked)))
            continue;
        if (!settings.text(S(check.key)).isEmpty())
            continue;
        return CheckFailure{check.page, S(check.key), S(check.message)};
    }
    return std::nullopt;
}

QString Tconfigform::portNote(int page)
{
    if (page == Pop3Page)
        return S(Pop3PortNote);
    if (page == SmtpPage)
        return S(SmtpPortNote);
    return QString();
}

namespace
{

// Runs one connection test with the busy cursor and the button held down,
// then shows what came of it; true when the test passed.
bool runConnectionTest(QWidget *parent, QWidget *button, const std::function<ConnectionTestResult()> &test)
{
    if (button)
        button->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const ConnectionTestResult result = test();
    QApplication::restoreOverrideCursor();
    if (button)
        button->setEnabled(true);
    if (result.ok)
        Dialogs::instance().information(parent, result.text);
    else
        Dialogs::instance().error(parent, result.text);
    return result.ok;
}

} // namespace

void Tconfigform::pop3testbuttonClick()
{
    if (runConnectionTest(this, findChild<QPushButton *>(QStringLiteral("pop3testbutton")),
                          [this] { return loginTest(Pop3Page); }))
        m_untestedLogins.remove(Pop3Page);
}

void Tconfigform::smtptestbuttonClick()
{
    if (runConnectionTest(this, findChild<QPushButton *>(QStringLiteral("smtptestbutton")),
                          [this] { return loginTest(SmtpPage); }))
        m_untestedLogins.remove(SmtpPage);
}

ConnectionTestResult Tconfigform::loginTest(int page) const
{
    const QList<QSslCertificate> ca = extraTrustFromEnvironment().certificates;
    return page == Pop3Page ? testPop3Connection(m_settings, ca) : testSmtpConnection(m_settings, ca);
}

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
        setCurrentPage(page);
        if (QWidget *f = field(page == Pop3Page ? QStringLiteral("pop3passwordedit")
                                                : QStringLiteral("smtppasswordedit")))
            f->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

bool Tconfigform::run(Settings &settings, QWidget *parent)
{
    Tconfigform form(settings, parent);
    return form.exec() == QDialog::Accepted;
}

void Tconfigform::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void Tconfigform::FormShow()
{
    m_changed = false;
    m_untestedLogins.clear();
    m_settings.setSavingEnabled(true);
    if (!m_settings.load())
        Dialogs::instance().error(this, S(LoadFailed) + m_settings.fileName());
    loadFields();
    automatedmailcheckClick();
    setCurrentPage(WelcomePage);
}

void Tconfigform::loadFields()
{
    m_loading = true;
    for (const FieldDef &def : fieldDefs()) {
        const QString key = S(def.key);
        QWidget *w = field(key);
        if (auto *edit = qobject_cast<QLineEdit *>(w)) {
            edit->setText(m_settings.text(key));
        } else if (auto *box = qobject_cast<QCheckBox *>(w)) {
            box->setChecked(key == rescheduleKey() ? m_settings.rescheduleQuilldrops
                                                   : m_settings.checked(key));
        } else if (auto *spin = qobject_cast<QSpinBox *>(w)) {
            const qint64 v = m_settings.value(key);
            spin->setValue(int(std::clamp<qint64>(v, spin->minimum(), spin->maximum())));
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            const QString v = m_settings.text(key);
            if (combo->isEditable()) {
                combo->setEditText(v);
            } else {
                // A hand-edited value outside the list is shown as it is, not replaced.
                if (combo->findText(v, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0)
                    combo->addItem(v);
                combo->setCurrentIndex(combo->findText(v, Qt::MatchExactly | Qt::MatchCaseSensitive));
            }
        }
    }
    m_loading = false;
    loadExtraFields();
    // A number outside its field's range is in force as the field shows it.
    for (const FieldDef &def : fieldDefs()) {
        if (auto *spin = qobject_cast<QSpinBox *>(field(S(def.key)));
            spin && m_settings.value(S(def.key)) != spin->value())
            m_settings.setValue(S(def.key), spin->value());
    }
}

void Tconfigform::storeField(const FieldDef &def)
{
    if (m_loading)
        return;
    const QString key = S(def.key);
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
    if (def.widget == Widget::Password)
        m_untestedLogins.insert(def.page);
    m_changed = true;
}

QWidget *Tconfigform::field(const QString &keyOrName) const
{
    return m_fields.value(controlName(keyOrName));
}

int Tconfigform::currentPage() const
{
    return m_pages->currentIndex();
}

void Tconfigform::setCurrentPage(int page)
{
    if (page < 0 || page >= PageCount)
        return;
    m_pages->setCurrentIndex(page);
    m_routeMap->setCurrentRow(page);
    m_title->setText(pageTitle(page));
    m_subtitle->setText(pageSubtitle(page));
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
    if (m_settings.text(QStringLiteral("smtpportedit.Text")) == QLatin1String("587") &&
        m_settings.text(QStringLiteral("smtphostedit.Text"))
            .contains(QLatin1String("GMAIL"), Qt::CaseInsensitive))
        Dialogs::instance().warning(this, S(GmailWarning));
}

void Tconfigform::smtpauthenticationboxExit()
{
    const QString method = m_settings.text(QStringLiteral("smtpauthenticationbox.Text"));
    if (method.compare(QLatin1String("None"), Qt::CaseInsensitive) == 0 ||
        method.compare(QLatin1String("Login"), Qt::CaseInsensitive) == 0)
        return;
    Dialogs::instance().error(this, S(AuthError));
    if (QWidget *f = field(QStringLiteral("smtpauthenticationbox"))) {
        setCurrentPage(SmtpPage);
        f->setFocus(Qt::OtherFocusReason);
    }
}

void Tconfigform::automatedmailcheckClick()
{
    const bool on = m_settings.checked(QStringLiteral("automatedmailcheck.Checked"));
    for (const char *key : IntervalKeys) {
        if (QWidget *f = field(S(key)))
            f->setEnabled(on);
    }
}

bool Tconfigform::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::FocusOut || m_inExit)
        return QDialog::eventFilter(watched, event);
    // Opening a drop-down or another window is not leaving the field.
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
        return QDialog::eventFilter(watched, event);
    const QString name = watched->objectName();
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

bool Tconfigform::closingChecks()
{
    if (const auto failure = firstFailedCheck(m_settings)) {
        setCurrentPage(failure->page);
        Dialogs::instance().error(this, failure->message);
        if (QWidget *f = field(failure->key))
            f->setFocus(Qt::OtherFocusReason);
        return false;
    }
    m_settings.setChecked(QStringLiteral("configcompleted.Checked"), true);
    return true;
}

void Tconfigform::finishbuttonClick()
{
    if (!closingChecks())
        return;
    // A password typed in without a passing "Test" is tried now: a wrong one
    // would otherwise show only as failed checks later.
    if (!typedPasswordsAccepted())
        return;
    QString error;
    if (!m_settings.save(&error)) {
        Dialogs::instance().error(this, S(SaveFailed) + error);
        return;
    }
    QDialog::accept();
}

bool Tconfigform::cancelRequested()
{
    Dialogs &dialogs = Dialogs::instance();
    if (!m_settings.checked(QStringLiteral("configcompleted.Checked"))) {
        if (!dialogs.askYesNo(this, Dialogs::Kind::Warning, S(NotCompletedQuestion)))
            return false;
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

void Tconfigform::reject()
{
    if (cancelRequested())
        QDialog::reject();
}

} // namespace qp
