// The terminal configuration; see terminalconfig.h.
#include "core/terminalconfig.h"

#include "core/configfields.h"
#include "core/singleinstance.h"
#include "core/terminalsignin.h"
#include "engine/certificatetrust.h"
#include "engine/connectiontest.h"
#include "store/extrasettings.h"
#include "store/secretbox.h"
#include "store/settings.h"

#include <QStringList>

#include <limits>
#include <optional>
#include <termios.h>
#include <unistd.h>

namespace qp
{

namespace
{

using FieldInfo = ConfigFields::FieldInfo;
using FieldKind = ConfigFields::FieldKind;

// Fills the settings from a terminal dialogue or from key=value lines, then saves them and tests
// the mail servers. runTerminalConfiguration first makes sure that no other copy runs, then
// chooses the way by whether standard input is a terminal. Both ways put typed text through
// checkValue or setExtraValue into a Settings object in memory, and both need
// ConfigFields::firstFailedCheck to find nothing before save writes the result. They differ in
// order: the dialogue tests before it saves, the lines are saved before the tests.
const char *const GmailWarning =
    "Warning.  If you are using Google's G-Mail for your SMTP server, use port 465.";
const char *const AuthError = "Error: Not a supported authentication type.";

// The results of both ways. TestFailed depends on the way: after key=value lines the configuration
// is already saved, while in the dialogue the user declined to save it. NotSaved also covers
// settings that could not be loaded and a copy that is already running.
enum { Saved = 0, TestFailed = 1, NotSaved = 2 };

void print(std::FILE *to, const QString &text)
{
    // The flush matters for prompts: they have no line end, so a buffered stream could hold them
    // back while readLine already waits for the answer.
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

// One line without its line end; nothing at the end of the input.
std::optional<QString> readLine(std::FILE *in)
{
    QByteArray line;
    int c;
    while ((c = std::fgetc(in)) != EOF && c != '\n')
        line.append(char(c));
    // A last line without a line end still counts: "a=1" at the end of the input is returned, and
    // only the next call gives nothing. An empty line gives an empty text, which callers must keep
    // apart from the end.
    if (c == EOF && line.isEmpty())
        return std::nullopt;
    // Lines from a file with CR LF ends lose the CR here; only one is removed.
    if (line.endsWith('\r'))
        line.chop(1);
    return QString::fromLocal8Bit(line);
}

// Reads a line with the terminal's echo off (passwords).
// Echo off on a terminal for as long as it lives. Switched off before the
// prompt is shown, and without discarding typed-ahead input, so an answer
// typed as soon as the prompt appears is neither shown nor lost.
class EchoOff
{
public:
    explicit EchoOff(std::FILE *in) : m_fd(fileno(in))
    {
        // tcgetattr fails when the input is a pipe or a file. m_terminal then stays false, and
        // neither the constructor nor the destructor changes anything.
        m_terminal = ::tcgetattr(m_fd, &m_saved) == 0;
        if (m_terminal) {
            termios quiet = m_saved;
            // Only the echo bit is cleared, so the terminal still collects a whole line and
            // Backspace still works.
            quiet.c_lflag &= ~tcflag_t(ECHO);
            ::tcsetattr(m_fd, TCSANOW, &quiet);
        }
    }
    ~EchoOff()
    {
        if (m_terminal)
            ::tcsetattr(m_fd, TCSANOW, &m_saved);
    }
    // A copy would restore the terminal in its own destructor, switching the echo on while the
    // other object still needs it off.
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;
    bool terminal() const { return m_terminal; }

private:
    int m_fd;
    termios m_saved{};
    bool m_terminal = false;
};

// Prints the prompt and reads a line that is not shown as it is typed.
std::optional<QString> readSecretLine(std::FILE *in, std::FILE *out, const QString &prompt)
{
    EchoOff quiet(in);
    print(out, prompt);
    const std::optional<QString> line = readLine(in);
    // The user's Enter was not echoed either, so without this the next output would continue on
    // the prompt's line.
    if (quiet.terminal())
        print(out, QStringLiteral("\n"));
    return line;
}

// Three results: " Yes " is true, "0" is false, and anything else, an empty text or "on" included,
// is nothing. Callers decide what nothing means: an error for a value, a no for a question.
std::optional<bool> toBool(const QString &text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("true") || t == QLatin1String("y") || t == QLatin1String("yes") ||
        t == QLatin1String("1"))
        return true;
    if (t == QLatin1String("false") || t == QLatin1String("n") || t == QLatin1String("no") ||
        t == QLatin1String("0"))
        return false;
    return std::nullopt;
}

// Finds a key of QP.CFG in any letter case, or gives null. The entry returned carries the table's
// own spelling, which configureFromLines uses to store the value.
const Settings::KeyDef *settingsKey(const QString &key)
{
    for (const Settings::KeyDef &def : Settings::keys()) {
        if (key.compare(QLatin1String(def.key), Qt::CaseInsensitive) == 0)
            return &def;
    }
    return nullptr;
}

const ExtraSettings::KeyDef *extraKey(const QString &key)
{
    for (const ExtraSettings::KeyDef &def : ExtraSettings::keys()) {
        if (key.compare(QLatin1String(def.key), Qt::CaseInsensitive) == 0)
            return &def;
    }
    return nullptr;
}

// These two keys hold a fingerprint, so setExtraValue checks them apart from their kind, and the
// dialogue leaves them to the connection tests.
bool isTrustedCertificateKey(const char *key)
{
    return qstrcmp(key, ExtraSettings::Pop3TrustedCertificate) == 0 ||
           qstrcmp(key, ExtraSettings::SmtpTrustedCertificate) == 0;
}

// A setting beyond QP.CFG (QPEXTRA.CFG) typed as key=value: stored in the
// settings, or why the text does not suit it.
QString setExtraValue(Settings &settings, const ExtraSettings::KeyDef &def, const QString &text)
{
    // Must come before the switch, which would accept any text of one line for a text key. An
    // empty or blank text is allowed and clears the stored fingerprint.
    if (isTrustedCertificateKey(def.key)) {
        if (!text.trimmed().isEmpty() && fingerprintBytes(text).isEmpty())
            return QStringLiteral("expected a SHA-256 fingerprint (64 hexadecimal digits) or nothing");
        settings.extra().setText(def.key, text.trimmed().isEmpty() ? QString() : normalizedFingerprint(text));
        return QString();
    }
    switch (def.kind) {
    case ExtraSettings::Kind::Flag:
        if (const auto b = toBool(text)) {
            settings.extra().setFlag(def.key, *b);
            return QString();
        }
        return QStringLiteral("expected True or False");
    case ExtraSettings::Kind::Number: {
        bool ok = false;
        const qint64 v = text.toLongLong(&ok, 10);
        // toLongLong ignores spaces around the number, so the comparison with the trimmed text is
        // what refuses " 5".
        if (!ok || text.trimmed() != text)
            return QStringLiteral("expected a whole number");
        if (v < def.minimum || v > def.maximum)
            return QStringLiteral("expected a number from %1 to %2").arg(def.minimum).arg(def.maximum);
        settings.extra().setNumber(def.key, v);
        return QString();
    }
    case ExtraSettings::Kind::Text:
        // readLine ends at LF and removes one CR at the end, so what can still arrive from it is a
        // CR inside the text, or one left over from "\r\r\n".
        if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
            return QStringLiteral("a value cannot hold a line break");
        // A client secret or a refresh token is kept only protected.
        if (!text.isEmpty() && !text.startsWith(QLatin1String("qpenc1:")) && settings.secrets() &&
            QByteArray(def.key).endsWith("oauthclientsecret")) {
            // Text that already starts with "qpenc1:" does not come here and is stored as given,
            // so a protected value copied from a configuration is not protected a second time.
            settings.extra().setText(def.key, settings.secrets()->protect(text));
            return QString();
        }
        // An empty text still passes and clears the token, and so does one that is already
        // protected. Only a token typed in plain form is turned away.
        if (!text.isEmpty() && !text.startsWith(QLatin1String("qpenc1:")) &&
            QByteArray(def.key).endsWith("oauthrefreshtoken"))
            return QStringLiteral("set by a sign-in only");
        settings.extra().setText(def.key, text);
        return QString();
    }
    return QString();
}

// Nothing is returned for a key the wizard has no field for; checkValue then applies only the
// checks that follow from the key's own kind.
std::optional<FieldInfo> fieldInfo(const QString &key)
{
    for (const FieldInfo &info : ConfigFields::fieldInfos()) {
        if (info.key.compare(key, Qt::CaseInsensitive) == 0)
            return info;
    }
    return std::nullopt;
}

// The stored text of a value typed for a key, or why it does not suit the
// field (the same limits as the wizard's fields).
struct Checked {
    QString value;
    // Empty when the value is good. Callers must test this and not value, because an empty value
    // can be a valid one.
    QString error;
};

// The kind stored in QP.CFG decides first: a flag, a number or text. The field's information,
// where there is any, then narrows it with a range, a port check or a list of choices. Nothing is
// stored here; the caller does that with the value returned.
Checked checkValue(const Settings::KeyDef &def, const std::optional<FieldInfo> &info, const QString &text)
{
    if (def.kind == Settings::Kind::Checked) {
        if (const auto b = toBool(text))
            return {*b ? QStringLiteral("True") : QStringLiteral("False"), {}};
        return {{}, QStringLiteral("expected True or False")};
    }
    if (def.kind == Settings::Kind::Value) {
        bool ok = false;
        const qint64 v = text.toLongLong(&ok, 10);
        if (!ok || text.trimmed() != text)
            return {{}, QStringLiteral("expected a whole number")};
        if (info && (v < info->min || v > info->max))
            return {{}, QStringLiteral("expected a number from %1 to %2").arg(info->min).arg(info->max)};
        // Written anew from the number, so "007" and "+7" are both stored as "7".
        return {QString::number(v), {}};
    }
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n')))
        return {{}, QStringLiteral("a value cannot hold a line break")};
    if (!info)
        return {text, {}};
    switch (info->kind) {
    case FieldKind::Port: {
        bool ok = false;
        const uint port = text.toUInt(&ok, 10);
        // Empty is allowed and leaves the port unset. "0", "65536" and "smtp" are refused; "587"
        // is returned as typed.
        if (!text.isEmpty() && (!ok || port == 0 || port > 65535))
            return {{}, QStringLiteral("expected a port number from 1 to 65535")};
        return {text, {}};
    }
    case FieldKind::Auth:
        for (const QString &item : info->items) {
            // Letter case does not matter for the match, and the text is kept as the user typed
            // it.
            if (text.compare(item, Qt::CaseInsensitive) == 0)
                return {text, {}};
        }
        return {{}, QString::fromLatin1(AuthError)};
    case FieldKind::Choice:
        for (const QString &item : info->items) {
            // Unlike the authentication type, a choice is returned in the list's own spelling,
            // whatever letter case was typed.
            if (text.compare(item, Qt::CaseInsensitive) == 0)
                return {item, {}};
        }
        return {{}, QStringLiteral("expected one of: %1").arg(info->items.join(QStringLiteral(", ")))};
    default:
        return {text, {}};
    }
}

// Prints the two connection tests; true when both passed. A server
// certificate that failed verification is printed; with ask (the terminal's
// input) the question whether to trust it follows, and a "y" puts its
// fingerprint into the settings (saved with them) and tests again. Without,
// the line that would trust it is printed.
bool connectionTests(Settings &settings, std::FILE *out, std::FILE *ask = nullptr)
{
    print(out, QStringLiteral("Testing the connections...\n"));
    struct Test {
        // The POP3 and SMTP tests share this signature, so one loop can serve both; trustKey names
        // the setting that holds the certificate trusted for that server.
        ConnectionTestResult (*run)(const Settings &, const QList<QSslCertificate> &, ProtocolTrace *);
        const char *trustKey;
    };
    bool ok = true;
    for (const Test &test : {Test{testPop3Connection, ExtraSettings::Pop3TrustedCertificate},
                             Test{testSmtpConnection, ExtraSettings::SmtpTrustedCertificate}}) {
        // Runs the current test and prints its line. It reads the settings afresh at each call,
        // which is why calling it again after a fingerprint was stored can give another result.
        const auto once = [&] {
            const ConnectionTestResult r =
                test.run(settings, extraTrustFromEnvironment().certificates, nullptr);
            print(out, (r.ok ? QStringLiteral("  ok      ") : QStringLiteral("  FAILED  ")) + r.text + u'\n');
            return r;
        };
        ConnectionTestResult r = once();
        // A test can fail without a certificate to show, and then there is nothing to trust and
        // the failure stands.
        if (!r.ok && !r.certificate.isNull()) {
            for (const CertificateLine &line : describeCertificate(r.certificate))
                print(out, QStringLiteral("          %1: %2\n").arg(line.label, line.value));
            if (r.certificate.trustable() && ask) {
                print(out, QStringLiteral("Trust this certificate? [y/N] "));
                const std::optional<QString> answer = readLine(ask);
                // Enter, the end of the input and any answer toBool does not know all count as no.
                if (answer && toBool(*answer).value_or(false)) {
                    settings.extra().setText(test.trustKey, r.certificate.fingerprint());
                    // The second result replaces the first, so a server that passes once its
                    // certificate is trusted no longer counts as failed.
                    r = once();
                }
            } else if (r.certificate.trustable()) {
                print(out, QStringLiteral("          To trust it, give the line %1=%2\n")
                               .arg(QLatin1String(test.trustKey), r.certificate.fingerprint()));
            }
        }
        // The result is gathered instead of returned at once, so the SMTP test still runs and
        // prints its line after POP3 has failed.
        ok &= r.ok;
    }
    return ok;
}

bool save(Settings &settings, std::FILE *out, std::FILE *err)
{
    // Set before saving so that it is written with the rest. On later runs serverDefaults sees it
    // and leaves the user's choices alone.
    settings.setChecked(setting::ConfigCompleted, true);
    if (const Result<> saved = settings.save(); !saved) {
        print(err, QStringLiteral("Error: The configuration could not be saved: %1\n").arg(saved.error()));
        return false;
    }
    print(out, QStringLiteral("Saved the configuration to %1.\n").arg(settings.fileName()));
    return true;
}

// The interactive questions ------------------------------------------------

class Questions
{
public:
    Questions(Settings &settings, std::FILE *in, std::FILE *out) : m_settings(settings), m_in(in), m_out(out)
    {
    }

    // False when the input ended.
    bool ask(const FieldInfo &info)
    {
        const Settings::KeyDef *def = settingsKey(info.key);
        if (!def)
            return true; // "Reschedule Quilldrops" is not stored
        for (;;) {
            // Read again on each round of the loop. A refused answer was not stored, so the prompt
            // shows the value still in force.
            const QString current = m_settings.raw(info.key);
            QString choices;
            if (info.kind == FieldKind::Check)
                choices = QStringLiteral(" (y/n)");
            else if (info.kind == FieldKind::Number)
                choices = info.max == std::numeric_limits<int>::max()
                              ? QStringLiteral(" (%1 or more)").arg(info.min)
                              : QStringLiteral(" (%1-%2)").arg(info.min).arg(info.max);
            else if (info.kind == FieldKind::Choice || info.kind == FieldKind::Auth)
                choices = QStringLiteral(" (%1)").arg(info.items.join(u'|'));
            QString shown = current;
            if (info.kind == FieldKind::Check)
                shown = m_settings.checked(info.key) ? QStringLiteral("y") : QStringLiteral("n");
            else if (info.kind == FieldKind::Password)
                shown = current.isEmpty() ? QStringLiteral("none") : QStringLiteral("unchanged");
            // A stored password this user's key does not open is asked for
            // again; Enter keeps the stored text as it is.
            for (const Settings::Unopened &u : m_settings.undecryptable()) {
                if (info.kind == FieldKind::Password && u.key.compare(info.key, Qt::CaseInsensitive) == 0) {
                    print(m_out, QStringLiteral("  The stored password could not be decrypted (%1); enter it "
                                                "again.\n")
                                     .arg(u.reason));
                    shown = QStringLiteral("not readable");
                }
            }
            // All three texts go into one arg call, which fills the places together. With chained
            // calls, a current value holding "%3" would itself be taken for a place to fill.
            const QString prompt = QStringLiteral("%1%2 [%3]: ").arg(info.caption, choices, shown);
            std::optional<QString> answer;
            if (info.kind == FieldKind::Password) {
                answer = readSecretLine(m_in, m_out, prompt);
            } else {
                print(m_out, prompt);
                answer = readLine(m_in);
            }
            // The end of the input is not the same as Enter: it returns false, and the caller
            // gives up without saving.
            if (!answer)
                return false;
            // Only a lone "?" asks for the hint; a longer answer that contains one is taken as a
            // value.
            if (*answer == QLatin1String("?")) {
                print(m_out, QStringLiteral("  %1\n").arg(info.hint));
                continue;
            }
            // Enter keeps the stored value, so a text cannot be emptied in the dialogue. A line
            // "key=" given to configureFromLines does that for free text and ports.
            if (answer->isEmpty())
                return true;
            const Checked c = checkValue(*def, info, *answer);
            if (!c.error.isEmpty()) {
                print(m_out, QStringLiteral("  %1\n").arg(c.error));
                continue;
            }
            m_settings.setRaw(info.key, c.value);
            // Only a warning: port 587 is already stored. The host is read from the settings, so
            // it counts as entered up to this moment.
            if (info.key == setting::SmtpPort && c.value == QLatin1String("587") &&
                m_settings.text(setting::SmtpHost).contains(QLatin1String("GMAIL"), Qt::CaseInsensitive))
                print(m_out, QStringLiteral("  %1\n").arg(QString::fromLatin1(GmailWarning)));
            return true;
        }
    }

    // A setting beyond QP.CFG; false when the input ended.
    bool askExtra(const ExtraSettings::KeyDef &def)
    {
        const QString label = QString::fromLatin1(def.label);
        for (;;) {
            QString prompt;
            switch (def.kind) {
            case ExtraSettings::Kind::Flag:
                prompt = QStringLiteral("%1 (y/n) [%2]: ")
                             .arg(label, m_settings.extra().flag(def.key) ? QStringLiteral("y")
                                                                          : QStringLiteral("n"));
                break;
            case ExtraSettings::Kind::Number:
                prompt = QStringLiteral("%1 (%2-%3) [%4]: ")
                             .arg(label)
                             .arg(def.minimum)
                             .arg(def.maximum)
                             .arg(m_settings.extra().number(def.key));
                break;
            case ExtraSettings::Kind::Text:
                prompt = QStringLiteral("%1 [%2]: ").arg(label, m_settings.extra().text(def.key));
                break;
            }
            print(m_out, prompt);
            const std::optional<QString> answer = readLine(m_in);
            if (!answer)
                return false;
            if (*answer == QLatin1String("?")) {
                print(m_out, QStringLiteral("  %1\n").arg(QString::fromLatin1(def.help)));
                continue;
            }
            if (answer->isEmpty())
                return true;
            // setExtraValue both checks and stores, so an empty error means the answer is already
            // in the settings. Otherwise the reason is printed and the question repeated.
            const QString error = setExtraValue(m_settings, def, *answer);
            if (error.isEmpty())
                return true;
            print(m_out, QStringLiteral("  %1\n").arg(error));
        }
    }

private:
    Settings &m_settings;
    std::FILE *m_in;
    std::FILE *m_out;
};

// Indexed by the wizard's page number, so the order must follow the pages of ConfigFields. The
// texts are also compared with the page named by each extra setting; changing one here alone would
// make the dialogue skip that page's extra settings.
const char *const PageTitles[] = {
    "Welcome",         "Basic Setup", "POP3 Configuration", "SMTP Configuration", "Mail Handling",
    "Mail Automation", "Options"};

int configureInteractively(Settings &settings, std::FILE *in, std::FILE *out, std::FILE *err)
{
    print(out, QStringLiteral("Quillpost configuration (%1)\n"
                              "Press Enter to keep the value in brackets, ? for a hint. Passwords are "
                              "not shown as you type.\n")
                   .arg(settings.fileName()));
    Questions questions(settings, in, out);
    const QList<FieldInfo> fields = ConfigFields::fieldInfos();
    // Shared by every place where the input can end. The answers so far exist only in the settings
    // object, so returning is enough to drop them.
    auto ended = [&] {
        print(err, QStringLiteral("\nThe input ended; nothing was saved.\n"));
        return NotSaved;
    };
    for (int page = ConfigFields::BasicPage; page < ConfigFields::PageCount; ++page) {
        print(out, QStringLiteral("\n%1\n").arg(QLatin1String(PageTitles[page])));
        if (!ConfigFields::portNote(page).isEmpty())
            print(out, ConfigFields::portNote(page) + u'\n');
        for (const FieldInfo &info : fields) {
            if (info.page != page)
                continue;
            // The interval is asked only when the automation is on, as the
            // wizard enables those fields only then.
            if (page == ConfigFields::AutomationPage && info.kind == FieldKind::Number &&
                !settings.checked(setting::AutomatedMailCheck))
                continue;
            if (!questions.ask(info))
                return ended();
        }
        // Password or OAuth 2.0, and the sign-in, after the server's fields.
        if (page == ConfigFields::Pop3Page || page == ConfigFields::SmtpPage) {
            // Gives askSignIn this dialogue's streams as three functions: print a text, ask with
            // the answer visible, and ask with the echo off.
            const TerminalIo io{[out](const QString &text) { print(out, text); },
                                [in, out](const QString &prompt) {
                                    print(out, prompt);
                                    return readLine(in);
                                },
                                [in, out](const QString &prompt) { return readSecretLine(in, out, prompt); }};
            if (!askSignIn(settings, page == ConfigFields::Pop3Page ? MailServer::Pop3 : MailServer::Smtp,
                           io))
                return ended();
        }
        // The settings beyond QP.CFG, on the page the wizard shows them. A
        // trusted certificate is not typed in here: the connection test at
        // the end offers the one the server shows.
        for (const ExtraSettings::KeyDef &def : ExtraSettings::keys()) {
            if (isTrustedCertificateKey(def.key))
                continue;
            // A setting that names no page is asked on the last one, Options.
            const char *shownOn = def.page ? def.page : "Options";
            if (qstrcmp(shownOn, PageTitles[page]) == 0 && !questions.askExtra(def))
                return ended();
        }
    }
    // Checks the settings as a whole, after each answer passed on its own. The field named by the
    // failure is asked again and everything is checked anew until nothing fails; pressing Enter
    // there keeps the value and brings the same message back.
    while (const auto failure = ConfigFields::firstFailedCheck(settings)) {
        print(out, failure->message + u'\n');
        const auto info = fieldInfo(failure->key);
        if (!info || !questions.ask(*info))
            return ended();
    }
    print(out, QStringLiteral("\n"));
    // Passing the input lets the tests offer to trust a certificate. A fingerprint accepted there
    // is written by the save below, and is dropped if the user then declines to save.
    if (!connectionTests(settings, out, in)) {
        print(out, QStringLiteral("Save anyway? (y/n) [n]: "));
        const std::optional<QString> answer = readLine(in);
        if (!answer || !toBool(*answer).value_or(false)) {
            print(out, QStringLiteral("Nothing was saved.\n"));
            return TestFailed;
        }
    }
    return save(settings, out, err) ? Saved : NotSaved;
}

// A first configuration from the terminal is a server's: the mail is
// checked automatically, and no desktop autostart entry is made. A
// configuration completed before keeps its choices.
void serverDefaults(Settings &settings)
{
    if (settings.checked(setting::ConfigCompleted))
        return;
    // Called after loading but before any answer or line is taken, so these are only starting
    // values and an explicit answer or line replaces them.
    settings.setChecked(setting::AutomatedMailCheck, true);
    settings.setChecked(setting::RunOnStartup, false);
}

} // namespace

int configureFromLines(const QString &programDir, std::FILE *in, std::FILE *out, std::FILE *err)
{
    // Declared before settings, which keeps a pointer to it: locals are destroyed in reverse
    // order, so the box outlives its user.
    SecretBox secrets(SecretBox::defaultKeyFile());
    Settings settings(programDir, &secrets);
    if (!settings.load()) {
        print(
            err,
            QStringLiteral("Error: The configuration could not be read from %1\n").arg(settings.fileName()));
        return NotSaved;
    }
    serverDefaults(settings);
    int number = 0;
    while (const std::optional<QString> line = readLine(in)) {
        // Blank lines and comments are counted too, so the number in an error message matches the
        // line in the input file.
        ++number;
        const QString trimmed = line->trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        // The first bad line ends the run. Lines accepted before it changed only the object in
        // memory, so the file stays as it was.
        auto bad = [&](const QString &why) {
            print(err, QStringLiteral("Line %1: %2. Nothing was saved.\n").arg(number).arg(why));
            return NotSaved;
        };
        // The first "=" divides the line, so a value may contain more: "key=a=b" gives the value
        // "a=b". The key is trimmed but the value is not, which keeps spaces in a password and
        // makes "key= 5" fail for a number.
        const qsizetype eq = line->indexOf(u'=');
        if (eq < 0)
            return bad(QStringLiteral("expected key=value"));
        const QString key = line->left(eq).trimmed();
        const Settings::KeyDef *def = settingsKey(key);
        // The keys of QP.CFG are looked up first, and only an unknown one is tried as an extra
        // setting.
        if (!def) {
            if (const ExtraSettings::KeyDef *extra = extraKey(key)) {
                const QString error = setExtraValue(settings, *extra, line->mid(eq + 1));
                if (!error.isEmpty())
                    return bad(QStringLiteral("%1: %2").arg(QLatin1String(extra->key), error));
                continue;
            }
            return bad(QStringLiteral("\"%1\" is not a key of QP.CFG or QPEXTRA.CFG").arg(key.left(60)));
        }
        const Checked c = checkValue(*def, fieldInfo(key), line->mid(eq + 1));
        if (!c.error.isEmpty())
            return bad(QStringLiteral("%1: %2").arg(QLatin1String(def->key), c.error));
        settings.setRaw(QLatin1String(def->key), c.value);
    }
    // Waits until all lines are read, so settings that depend on each other may come in any order.
    if (const auto failure = ConfigFields::firstFailedCheck(settings)) {
        print(err, QStringLiteral("%1 (%2). Nothing was saved.\n").arg(failure->message, failure->key));
        return NotSaved;
    }
    if (!save(settings, out, err))
        return NotSaved;
    // Without an input to ask, the tests only print the line that would trust a certificate. A
    // failed test leaves the saved file in place and is reported through the result.
    return connectionTests(settings, out) ? Saved : TestFailed;
}

int runTerminalConfiguration(const QString &programDir, const QString &programPath)
{
    // A running copy would write its own settings over these when it ends.
    SingleInstance instance(programPath);
    // Three outcomes are told apart: the claim could not be made, another copy is running, or this
    // process may go on. The instance object lives until the function returns, and so through the
    // whole configuration.
    const Result<SingleInstance::Claim> claim = instance.claim();
    if (!claim) {
        print(stderr, claim.error() + QLatin1Char('\n'));
        return NotSaved;
    }
    if (*claim == SingleInstance::Claim::Running) {
        print(stderr, QStringLiteral("Quillpost is already running from %1; stop it before configuring.\n")
                          .arg(programDir));
        return NotSaved;
    }
    // Piped or redirected input is read as key=value lines. That way loads its own settings, so
    // nothing is prepared for it here.
    if (!::isatty(STDIN_FILENO))
        return configureFromLines(programDir, stdin, stdout, stderr);
    SecretBox secrets(SecretBox::defaultKeyFile());
    Settings settings(programDir, &secrets);
    if (!settings.load()) {
        print(
            stderr,
            QStringLiteral("Error: The configuration could not be read from %1\n").arg(settings.fileName()));
        return NotSaved;
    }
    serverDefaults(settings);
    return configureInteractively(settings, stdin, stdout, stderr);
}

} // namespace qp
