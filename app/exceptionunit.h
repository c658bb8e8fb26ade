// The application-wide failure handler (`exceptionunit`): any failure that no
// part of the program catches itself ends here instead of ending the program.
// It pauses the automation, shows the "Error Report" window, sends a short
// report to the vendor's error reporting service only when the administrator
// presses "Send", recommends a restart and lets the program go on.
//
// QuillpostApplication installs the handler for failures thrown out of event
// handlers (window events, menu commands, timers). Owns the report window for
// one failure at a time. Failures of its own: no connection or a failed send
// is shown once; nothing is retried or stored. A failure that arrives while a
// report is being handled is written to standard error and otherwise dropped.
#pragma once

#include "app/twait.h"
#include "common/version.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QString>

#include <exception>
#include <functional>

class QLabel;
class QPushButton;
class QWidget;

namespace qp
{

class Clock;
class Scheduler;

namespace errtext
{
inline constexpr const char *Caption = "Error Report";
inline constexpr const char *Heading = "ERROR!";
inline constexpr const char *Explanation =
    "Quillpost encountered an unrecognized error.  In order to help make Quillpost a better program, please "
    "take a moment to send information to us regarding this error.\r\n\r\nYour help in making Quillpost a "
    "more stable program is greatly appreciated.";
inline constexpr const char *ErrorWas = "The error encountered was:";
inline constexpr const char *Send = "Send";
inline constexpr const char *WhatInfo = "What info will be sent?";
inline constexpr const char *DontSend = "Don't send";
inline constexpr const char *InfoHeading = "Information to be sent:";
inline constexpr const char *VersionLabel = "Quillpost Version:";
inline constexpr const char *ErrorLabel = "Error encountered:";
inline constexpr const char *VersionPrefix = QP_RELEASE_TEXT ":";
inline constexpr const char *ServicePath = "/cgi-bin/QPLexceptions.pl";
inline constexpr const char *QueryPrefix = "?-s";
inline constexpr const char *NoConnection =
    "Quillpost was unable to detect an internet connection.\r\nSending of error report aborted.";
inline constexpr const char *SendFailed =
    "Unable to connect to the Fernhollow error reporting service.\n\rSending of error report aborted.";
inline constexpr const char *InvalidWord = "Invalid";
inline constexpr const char *Invalid = "invalid";
inline constexpr const char *Received = "Error report received. Thank you!";
inline constexpr const char *Recovered =
    "Quillpost has recovered from a serious error.\r\nIt is recommended that you shut down and restart "
    "Quillpost.";
inline constexpr const char *UnknownFailure = "Unknown error";
} // namespace errtext

// the release (qp::version::Release) and ":" and the program file's version.
QString reportVersionText(const QString &fileVersion);
// Version text, "|", date and time (short date, long time), "|", failure text.
QString reportText(const QString &versionText, const QDateTime &when, const QString &failureText);
// Letters, digits and ! $ ' ( ) * - . @ _ stay; every other byte of the UTF-8
// text becomes "%" and two lower-case hex digits (a blank "%20").
QString encodeReport(const QString &report);

// The "Error Report" window. "Send" closes it with Accepted, "Don't send"
// (and any other close) with Rejected.
class Texceptionform : public QDialog
{
    Q_OBJECT
public:
    static constexpr int ShortHeight = 289;
    static constexpr int TallHeight = 362;

    Texceptionform(const QString &failureText, const QString &versionText, QWidget *parent = nullptr);

    // "What info will be sent?": a height above 289 becomes 289, any other 362.
    void whatinfobuttonClick();
    bool infoShown() const;

    QLabel *errorheading = nullptr;
    QLabel *errortext = nullptr;   // the failure text under "The error encountered was:"
    QLabel *infoversion = nullptr; // the version text in the information panel
    QLabel *infoerror = nullptr;   // the failure text in the information panel
    QWidget *infopanel = nullptr;
    QPushButton *sendbutton = nullptr;
    QPushButton *whatinfobutton = nullptr;
    QPushButton *dontsendbutton = nullptr;
};

struct ErrorReportOptions {
    QString failureText;
    Scheduler *scheduler = nullptr; // may be null: no automation to pause
    QWidget *parent = nullptr;
    QString programDir;                   // for the services file
    QString serviceAddress;               // empty: ErrorService.Text of the services file
    QString fileVersion;                  // empty: this build's version
    const Clock *clock = nullptr;         // null: the system clock
    std::function<bool()> connectionTest; // empty: the system's reachability
    // Shows the window modally and returns its result. Default: exec().
    std::function<int(Texceptionform &)> showReport;
    // Test seam: the running watchdog of the request.
    std::function<void(TWait &)> watchdogStarted;
};

// The handler's whole run for one failure; returns when the administrator has
// been told. The automation is paused throughout and resumed on every path
// (when it was already paused by someone else, that pause is left to them).
void runErrorReport(ErrorReportOptions options);

// The handler with the program's defaults (program directory and version of
// the running program).
void reportError(const QString &failureText, Scheduler *scheduler, QWidget *parent);

// The message text of a caught failure.
QString failureText(std::exception_ptr failure);

// The program's application object: failures thrown out of event handlers
// reach handleFailure and the event is abandoned; the program goes on.
class QuillpostApplication : public QApplication
{
    Q_OBJECT
public:
    QuillpostApplication(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The automation the default handler pauses (null until start-up made it).
    void setScheduler(Scheduler *scheduler) { m_scheduler = scheduler; }
    Scheduler *scheduler() const { return m_scheduler; }
    // Replaces the default handler (reportError with the active window).
    void setFailureHandler(std::function<void(const QString &)> handler) { m_handler = std::move(handler); }
    void handleFailure(const QString &failureText);
    // Runs a start-up step; a failure goes to the handler. False when it failed.
    bool runGuarded(const std::function<void()> &step);

private:
    Scheduler *m_scheduler = nullptr;
    std::function<void(const QString &)> m_handler;
};

} // namespace qp
