// The application-wide failure handler and its "Error Report" window; see
// exceptionunit.h.
#include "app/exceptionunit.h"

#include "common/clock.h"
#include "common/datetimetext.h"
#include "common/services.h"
#include "common/textutil.h"
#include "scheduler/scheduler.h"
#include "widgetbase/dialogs.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHostAddress>
#include <QLabel>
#include <QNetworkInformation>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace qp
{

namespace
{

QString latin(const char *s)
{
    return QString::fromLatin1(s);
}

// Compares plain ASCII ranges, so the locale has no influence. Bytes of 0x80 and above, the parts
// of a multi-byte UTF-8 character, fall through to the default and are escaped.
bool keptAsIs(char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    switch (c) {
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '-':
    case '.':
    case '@':
    case '_':
        return true;
    default:
        return false;
    }
}

// Answers false only when the system plainly reports that it is disconnected. A service on this
// machine needs no network, and without a working backend nothing is known, so in both cases the
// request is simply tried.
bool systemConnectionUp(const QUrl &service)
{
    const QString host = service.host();
    const QHostAddress address(host);
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        (!address.isNull() && address.isLoopback()))
        return true;
    // Loaded once, by the first call that gets this far; later calls reuse the result.
    static const bool haveBackend = QNetworkInformation::loadDefaultBackend();
    if (!haveBackend || !QNetworkInformation::instance())
        return true;
    return QNetworkInformation::instance()->reachability() != QNetworkInformation::Reachability::Disconnected;
}

// Pauses the automation for the handler's whole run, and resumes it on every
// way out, exceptions included. A pause that was already there (a dialog of
// the window that failed) belongs to its owner and is left in place.
class AutomationPause
{
public:
    explicit AutomationPause(Scheduler *scheduler) : m_scheduler(scheduler)
    {
        if (m_scheduler && !m_scheduler->automationSuspended()) {
            m_scheduler->offautomation();
            m_paused = true;
        }
    }
    ~AutomationPause()
    {
        // m_paused is set only with a scheduler present, so no null test is needed here.
        if (m_paused)
            m_scheduler->onautomation();
    }
    // A copy would resume the automation a second time, and too early.
    AutomationPause(const AutomationPause &) = delete;
    AutomationPause &operator=(const AutomationPause &) = delete;

private:
    Scheduler *m_scheduler;
    bool m_paused = false;
};

// Guards against re-entry on the GUI thread. The report window and the message boxes run their own
// event loops, so a timer or an event that fails meanwhile can lead back into runErrorReport().
bool g_reportRunning = false;

} // namespace

QString reportVersionText(const QString &fileVersion)
{
    return latin(errtext::VersionPrefix) + fileVersion;
}

// The failure text comes last, so a "|" inside it does not shift the version or the time.
QString reportText(const QString &versionText, const QDateTime &when, const QString &failureText)
{
    return versionText + QLatin1Char('|') + dateTimeText(when) + QLatin1Char('|') + failureText;
}

// Works on UTF-8 bytes, not characters, so one character can give several escapes: "a|é" becomes
// "a%7c%c3%a9". The result is pure ASCII.
QString encodeReport(const QString &report)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray bytes = report.toUtf8();
    QString out;
    // Three output characters for each byte is the worst case, so the string does not have to grow
    // in the loop.
    out.reserve(bytes.size() * 3);
    for (const char c : bytes) {
        if (keptAsIs(c)) {
            out += QLatin1Char(c);
        } else {
            // char may be signed, and a byte such as 0xc3 would then give a negative index. As
            // unsigned it splits into 12 and 3, which gives "c3".
            const auto b = static_cast<unsigned char>(c);
            out += QLatin1Char('%');
            out += QLatin1Char(hex[b >> 4]);
            out += QLatin1Char(hex[b & 0x0f]);
        }
    }
    return out;
}

// --- report window ---------------------------------------------------------

Texceptionform::Texceptionform(const QString &failureText, const QString &versionText, QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(latin(errtext::Caption));
    errorheading = new QLabel(latin(errtext::Heading), this);
    errorheading->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));
    auto *explanation = new QLabel(latin(errtext::Explanation), this);
    explanation->setWordWrap(true);
    auto *errorWas = new QLabel(latin(errtext::ErrorWas), this);
    errortext = new QLabel(failureText, this);
    errortext->setWordWrap(true);
    // By default a label guesses whether its text is rich text; a failure text with tags in it
    // would be rendered instead of shown as it is.
    errortext->setTextFormat(Qt::PlainText);
    sendbutton = new QPushButton(latin(errtext::Send), this);
    whatinfobutton = new QPushButton(latin(errtext::WhatInfo), this);
    dontsendbutton = new QPushButton(latin(errtext::DontSend), this);

    infopanel = new QWidget(this);
    auto *infoHeading = new QLabel(latin(errtext::InfoHeading), infopanel);
    auto *versionLabel = new QLabel(latin(errtext::VersionLabel), infopanel);
    infoversion = new QLabel(versionText, infopanel);
    infoversion->setTextFormat(Qt::PlainText);
    auto *errorLabel = new QLabel(latin(errtext::ErrorLabel), infopanel);
    infoerror = new QLabel(failureText, infopanel);
    infoerror->setTextFormat(Qt::PlainText);
    infoerror->setWordWrap(true);
    auto *info = new QVBoxLayout(infopanel);
    info->setContentsMargins(0, 0, 0, 0);
    info->addWidget(infoHeading);
    auto *versionRow = new QHBoxLayout;
    versionRow->addWidget(versionLabel);
    versionRow->addWidget(infoversion, 1);
    info->addLayout(versionRow);
    auto *errorRow = new QHBoxLayout;
    errorRow->addWidget(errorLabel);
    errorRow->addWidget(infoerror, 1);
    info->addLayout(errorRow);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(sendbutton);
    buttons->addWidget(whatinfobutton);
    buttons->addWidget(dontsendbutton);
    auto *layout = new QVBoxLayout(this);
    // The window's height is set by hand (289 or 362), not by the layout.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->addWidget(errorheading);
    layout->addWidget(explanation);
    layout->addWidget(errorWas);
    layout->addWidget(errortext);
    layout->addStretch(1);
    layout->addLayout(buttons);
    layout->addWidget(infopanel);

    sendbutton->setDefault(true);
    connect(sendbutton, &QPushButton::clicked, this, &QDialog::accept);
    connect(dontsendbutton, &QPushButton::clicked, this, &QDialog::reject);
    connect(whatinfobutton, &QPushButton::clicked, this, &Texceptionform::whatinfobuttonClick);

    // The window starts short with the panel hidden. Height and panel must change together,
    // because whatinfobuttonClick() decides from the height alone.
    infopanel->setVisible(false);
    setFixedSize(480, ShortHeight);
}

void Texceptionform::whatinfobuttonClick()
{
    // The first click finds 289, which is not above ShortHeight, so the window grows to 362 and
    // the panel appears. The next click finds 362 and takes both back.
    const int h = height() > ShortHeight ? ShortHeight : TallHeight;
    infopanel->setVisible(h > ShortHeight);
    setFixedSize(width(), h);
}

bool Texceptionform::infoShown() const
{
    // isVisible() would be false as long as the window itself is not on screen; isHidden() tells
    // only whether the panel was hidden explicitly.
    return !infopanel->isHidden();
}

// --- the handler -----------------------------------------------------------

void runErrorReport(ErrorReportOptions o)
{
    if (g_reportRunning) {
        qWarning("Failure while an error report is shown: %s", qPrintable(o.failureText));
        return;
    }
    g_reportRunning = true;
    // Clears the flag on every way out, exceptions included. It is declared before the pause and
    // so destroyed after it: the automation resumes while the flag is still set.
    struct Running {
        ~Running() { g_reportRunning = false; }
    } running;

    AutomationPause pause(o.scheduler);
    Dialogs &dialogs = Dialogs::instance();
    QString service =
        o.serviceAddress.isEmpty() ? Services::load(o.programDir).errorService : o.serviceAddress;
    // ServicePath begins with a slash, so a base address ending in one or more slashes would
    // otherwise give a doubled slash in the request.
    while (service.endsWith(QLatin1Char('/')))
        service.chop(1);
    const QString fileVersion = o.fileVersion.isEmpty() ? programVersion() : o.fileVersion;
    const QString versionText = reportVersionText(fileVersion);

    Texceptionform form(o.failureText, versionText, o.parent);
    const int result = o.showReport ? o.showReport(form) : form.exec();
    if (result == QDialog::Accepted) {
        const QUrl probe(service);
        // Tested only after "Send" was pressed, so that a missing connection gets its own message
        // instead of a failed request.
        const bool up = o.connectionTest ? o.connectionTest() : systemConnectionUp(probe);
        if (!up) {
            dialogs.error(o.parent, latin(errtext::NoConnection));
        } else {
            // The cast gives both branches of the conditional the common type const Clock.
            const Clock &clock = o.clock ? *o.clock : static_cast<const Clock &>(SystemClock::instance());
            // Uses the same version text and failure text that the information panel showed. The
            // encoded report is ASCII, so the later conversion to Latin-1 loses nothing.
            const QString report = encodeReport(reportText(versionText, clock.now(), o.failureText));
            // The report goes out exactly as encoded: the service reads its
            // escapes as written, lower-case hex included.
            const QByteArray address =
                service.toUtf8() + errtext::ServicePath + errtext::QueryPrefix + report.toLatin1();
            // No splash exists any more: the retry texts have nowhere to go.
            const WebAnswer answer = watchedGet(address, WebGetHooks{{}, o.watchdogStarted});
            // This early return still runs both destructors above, so the flag is cleared and a
            // pause made here is lifted.
            if (!answer.ok) {
                dialogs.error(o.parent, latin(errtext::SendFailed));
                return;
            }
            if (answerLines(QString::fromUtf8(answer.body))
                    .join(QLatin1Char('\n'))
                    .contains(latin(errtext::InvalidWord)))
                dialogs.message(o.parent, Dialogs::Kind::Plain, latin(errtext::Invalid));
            dialogs.information(o.parent, latin(errtext::Received));
        }
    }
    // Also shown when the administrator chose not to send anything.
    dialogs.message(o.parent, Dialogs::Kind::Error, latin(errtext::Recovered), Dialogs::Buttons::Ok);
}

void reportError(const QString &failureText, Scheduler *scheduler, QWidget *parent)
{
    // The service address, clock, connection test and window hook stay unset, so runErrorReport()
    // falls back to its defaults for them. An empty file version is replaced there by
    // programVersion().
    ErrorReportOptions o;
    o.failureText = failureText;
    o.scheduler = scheduler;
    o.parent = parent;
    o.programDir = QCoreApplication::applicationDirPath();
    o.fileVersion = fileVersionText(QCoreApplication::applicationFilePath());
    runErrorReport(std::move(o));
}

// An exception_ptr can only be examined by throwing it again. A null pointer skips the throw and,
// like a failure not derived from std::exception, ends at the text for an unknown failure.
QString failureText(std::exception_ptr failure)
{
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return latin(errtext::UnknownFailure);
}

// --- application -----------------------------------------------------------

QuillpostApplication::QuillpostApplication(int &argc, char **argv) : QApplication(argc, argv) {}

// Qt delivers events through this method, which makes it the place to stop an exception before it
// passes into the event loop. False tells the sender that the event was not handled.
bool QuillpostApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (...) {
        handleFailure(failureText(std::current_exception()));
    }
    return false;
}

// Runs inside the catch blocks of notify() and runGuarded(), so an exception let out here would
// leave those methods too.
void QuillpostApplication::handleFailure(const QString &text)
{
    try {
        if (m_handler)
            m_handler(text);
        else
            reportError(text, m_scheduler, activeWindow());
    } catch (...) {
        // The handler's own failure must not end the program either.
        qWarning("Failure in the error handler: %s", qPrintable(failureText(std::current_exception())));
    }
}

// For code that is called directly and not delivered as an event, and which notify() therefore
// does not cover.
bool QuillpostApplication::runGuarded(const std::function<void()> &step)
{
    try {
        step();
        return true;
    } catch (...) {
        handleFailure(failureText(std::current_exception()));
    }
    return false;
}

} // namespace qp
