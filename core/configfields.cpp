// The configuration's fields and closing checks as data; see configfields.h.
#include "core/configfields.h"

#include "store/settingkeys.h"
#include "store/settings.h"

#include <limits>

namespace qp
{

namespace
{

// The closing checks in the order they run.
struct CheckDef {
    QString key;            // the field that must not be empty
    QString onlyWhenTicked; // the check runs only while this box is ticked (empty: always)
    // The page reported with the failure, so that the caller learns where the empty field is as
    // well as which one it is.
    int page;
    // UTF-8 text, turned into a QString by S() only when the check fails.
    const char *message;
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid and later calls cost nothing. Row order matters: firstFailedCheck() stops at the first
// empty field, so moving a row changes which message comes up first.
const QList<CheckDef> &closingChecks()
{
    // Rows follow the pages: basic, POP3, SMTP, mail handling. User names and passwords have no
    // row, so leaving them blank fails no check. Only the last row is conditional: an empty
    // forward-to address counts only while ForwardUnknowns is ticked.
    static const QList<CheckDef> checks = {
        {setting::BlogName, QString(), ConfigFields::BasicPage, "The blog name cannot be blank"},
        {setting::BlogAuthor, QString(), ConfigFields::BasicPage,
         "You provide a name for the author of this Quilldrop."},
        {setting::Pop3Host, QString(), ConfigFields::Pop3Page,
         "You must provide a POP3 address where Quillpost can retrive mail."},
        {setting::Pop3Port, QString(), ConfigFields::Pop3Page, "You must supply the POP3 port."},
        {setting::SmtpHost, QString(), ConfigFields::SmtpPage,
         "You must supply an SMTP address where Quillpost can send mail."},
        {setting::SmtpPort, QString(), ConfigFields::SmtpPage, "You must supply the SMTP port."},
        {setting::SmtpFromAddress, QString(), ConfigFields::SmtpPage, "You must supply a from address."},
        {setting::ForwardTo, setting::ForwardUnknowns, ConfigFields::MailHandlingPage,
         "If you wish to forward unknown e-mail, you must supply a forward-to address."},
    };
    return checks;
}

// The quoted "Use SSL" is the caption of the Pop3Tls row in fieldDefs(). Change both together, or
// the note names a box that the page does not show.
const char *const Pop3PortNote =
    "Port 995: tick \"Use SSL\" (SSL/TLS from the first byte). Port 110: leave it unticked; the "
    "connection is upgraded with STLS whenever the server offers it, and the password is never "
    "sent in clear to a server that offers it.";
// As with the POP3 note, the quoted box name repeats a caption, here that of the SmtpTls row.
const char *const SmtpPortNote =
    "Port 465: tick \"Use STARTTLS (SSL)\" (SSL/TLS from the first byte). Ports 587 and 25: leave "
    "it unticked; the connection is upgraded with STARTTLS whenever the server offers it, and the "
    "login is never sent in clear to a server that offers it.";

// Decodes as UTF-8, so captions, hints and messages in these tables may hold characters outside
// ASCII.
QString S(const char *s)
{
    return QString::fromUtf8(s);
}

} // namespace

// One row per field, read in order: key, page, widget, caption, hint, then where needed minimum,
// maximum and items. Built once and shared by reference; fieldInfos() turns it into the form
// without widgets, keeping the row order.
const QList<ConfigFields::FieldDef> &ConfigFields::fieldDefs()
{
    // The largest int, for a number field with no practical upper bound; MaxBccs uses it.
    constexpr int NoLimit = std::numeric_limits<int>::max();
    // What the last three values mean depends on the widget. Spin rows use minimum and maximum, so
    // MaxRepeats runs from 3 to 10. Port, List and Auth rows use only the items, and their "0, 0"
    // is there just to reach that position. Items of List and Auth are separated by "|", so no
    // single item may contain that character.
    static const QList<FieldDef> defs = {
        {setting::BlogName, BasicPage, Widget::Line, "Blog Name", "The name of your mailing list."},
        {setting::BlogAuthor, BasicPage, Widget::Line, "Blog Author",
         "The name of the person who maintains the list."},

        {setting::Pop3Host, Pop3Page, Widget::Line, "POP3 Host",
         "Host name or IP address of the POP3 server that receives the list's mail."},
        {setting::Pop3Port, Pop3Page, Widget::Port, "POP3 Port", "The port of the POP3 server.", 0, 0, "110"},
        {setting::Pop3UserName, Pop3Page, Widget::Line, "POP3 Username",
         "Your user name on the POP3 server."},
        {setting::Pop3Password, Pop3Page, Widget::Password, "POP3 Password",
         "Your password on the POP3 server."},
        {setting::Pop3Tls, Pop3Page, Widget::Check, "Use SSL",
         "Connect over SSL/TLS from the first byte (port 995). Unticked, the connection is upgraded "
         "with STLS when the server offers it."},

        {setting::SmtpHost, SmtpPage, Widget::Line, "SMTP Host",
         "Host name or IP address of the SMTP server that sends the list's mail."},
        {setting::SmtpPort, SmtpPage, Widget::Port, "SMTP Port", "The port of the SMTP server.", 0, 0, "25"},
        {setting::SmtpUserName, SmtpPage, Widget::Line, "SMTP Username",
         "Your user name on the SMTP server."},
        {setting::SmtpPassword, SmtpPage, Widget::Password, "SMTP Password",
         "Your password on the SMTP server."},
        {setting::SmtpAuthentication, SmtpPage, Widget::Auth, "SMTP Authentication",
         "How Quillpost logs in to the SMTP server: None or Login.", 0, 0, "None|Login"},
        {setting::SmtpFromAddress, SmtpPage, Widget::Line, "From Address",
         "The sender address of all mail that Quillpost sends."},
        {setting::SmtpTls, SmtpPage, Widget::Check, "Use STARTTLS (SSL)",
         "Connect over SSL/TLS from the first byte (port 465). Unticked, the connection is upgraded "
         "with STARTTLS when the server offers it (ports 587 and 25)."},

        {setting::KeepUnknowns, MailHandlingPage, Widget::Check, "Keep Unknowns in Internal Database",
         "Keep mail that matches no command for you to read."},
        {setting::ForwardUnknowns, MailHandlingPage, Widget::Check, "Forward Unknowns",
         "Forward mail that matches no command to the address below."},
        {setting::ForwardTo, MailHandlingPage, Widget::Line,
         "Forward to:", "Where mail that matches no command is forwarded."},
        {setting::SendHelp, MailHandlingPage, Widget::Check, "Send \"HELP\" to Unknowns",
         "Answer mail that matches no command with the help text."},
        {setting::MaxBccs, MailHandlingPage, Widget::Spin, "Maximum Recipients:",
         "The most recipients on one broadcast message; 0 sends one message per recipient.", 0, NoLimit},
        {setting::MaxRepeats, MailHandlingPage, Widget::Spin,
         "Maximum repeated commands before user is ignored.",
         "Identical subject lines from one address before that address is ignored.", 3, 10},

        {setting::AutomatedMailCheck, AutomationPage, Widget::Check, "Automated Mail Check",
         "Check mail at the interval below."},
        {setting::Days, AutomationPage, Widget::Spin, "Days", "Days of the mail check interval.", 0, 365},
        {setting::Hours, AutomationPage, Widget::Spin, "Hours", "Hours of the mail check interval.", 0, 23},
        {setting::Minutes, AutomationPage, Widget::Spin, "Minutes", "Minutes of the mail check interval.", 0,
         59},
        {setting::Seconds, AutomationPage, Widget::Spin, "Seconds", "Seconds of the mail check interval.", 0,
         59},
        {RescheduleQuilldropsKey, AutomationPage, Widget::Check, "Reschedule Quilldrops",
         "Send a Quilldrop whose time was missed a little later instead of holding it."},

        {setting::RunOnStartup, OptionsPage, Widget::Check, "Run on Windows Startup",
         "Start Quillpost minimized when you log on."},
        {setting::VerboseLogging, OptionsPage, Widget::Check, "Verbose Logging",
         "Also log the status messages of the mail connections."},
        {setting::SilentMode, OptionsPage, Widget::Check, "Silent Mode",
         "No notifications while the window is hidden."},
        {setting::NewUserLevel, OptionsPage, Widget::List, "Default new subscriber level:",
         "The level given to a user who subscribes.", 0, 0, "1|2|3|4|5|6|7|8|9|10"},
        {setting::DefaultVisitorLevel, OptionsPage, Widget::List, "Default visitor level:",
         "The level given to an address the first time it writes.", 0, 0, "1|2|3|4|5|6|7|8|9|10"},
        {setting::DefaultMode, OptionsPage, Widget::List,
         "Default e-mail model:", "The mail format given to a new user.", 0, 0, "HTML|Text only"},
    };
    return defs;
}

// Builds a new list on each call, one entry per row of fieldDefs() in the same order; the caller
// owns the result and may change it without touching the table.
QList<ConfigFields::FieldInfo> ConfigFields::fieldInfos()
{
    QList<FieldInfo> out;
    for (const FieldDef &def : fieldDefs()) {
        // Starts as a plain Line with no range and no items; the switch then changes only what the
        // widget needs. The values are matched by position, so they must follow the order of
        // FieldInfo's members.
        FieldInfo info{def.page, def.key, FieldKind::Line, S(def.caption), S(def.hint), 0, 0, {}};
        switch (def.widget) {
        case Widget::Line:
            break;
        case Widget::Password:
            info.kind = FieldKind::Password;
            break;
        case Widget::Port:
            info.kind = FieldKind::Port;
            // A port has a single item, taken whole and not split: "110" gives the list {"110"}.
            info.items = {S(def.items)};
            break;
        case Widget::Check:
            info.kind = FieldKind::Check;
            break;
        case Widget::Spin:
            // The only kind that carries a range; in the others min and max stay 0.
            info.kind = FieldKind::Number;
            info.min = def.min;
            info.max = def.max;
            break;
        case Widget::List:
        case Widget::Auth:
            // The two differ only in kind; both take their choices from the items text.
            info.kind = def.widget == Widget::List ? FieldKind::Choice : FieldKind::Auth;
            // "None|Login" becomes {"None", "Login"}. Empty parts are kept, so a trailing "|"
            // would add a blank choice.
            info.items = S(def.items).split(QLatin1Char('|'));
            break;
        }
        out << info;
    }
    return out;
}

// Returns one failure at a time. With the POP3 host and the SMTP port both empty, the first call
// reports the host on the POP3 page; the port is reported only once the host is filled in.
std::optional<ConfigFields::CheckFailure> ConfigFields::firstFailedCheck(const Settings &settings)
{
    for (const CheckDef &check : closingChecks()) {
        // Skipped before the field is looked at: with ForwardUnknowns unticked, an empty ForwardTo
        // passes.
        if (!check.onlyWhenTicked.isEmpty() && !settings.checked(check.onlyWhenTicked))
            continue;
        // Only emptiness is tested. Whether a port is a number, or an address well formed, is not
        // decided here.
        if (!settings.text(check.key).isEmpty())
            continue;
        return CheckFailure{check.page, check.key, S(check.message)};
    }
    // No value means that every check that applied has passed.
    return std::nullopt;
}

QString ConfigFields::portNote(int page)
{
    if (page == Pop3Page)
        return S(Pop3PortNote);
    if (page == SmtpPage)
        return S(SmtpPortNote);
    // A null string for pages without ports, so the caller can test isEmpty() to see whether there
    // is a note.
    return QString();
}

} // namespace qp
