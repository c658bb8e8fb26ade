// The update check at start-up: asks the vendor's update service which
// versions exist, decides from the answer whether a patch or a new version
// is there for the running copy, offers it in the offer window (`upcheck`,
// class Tupcheckform) and, when the administrator accepts, starts FHUpdater
// from the program directory and tells start-up to end the program.
//
// Owns the offer window for one offer at a time; the "Don't ask again" boxes
// live in "UpCheck" (qp::UpCheckStore). Failures: a request that fails or
// times out, or an answer without "OK", ends the check silently; an update
// service that is not an https: address is not asked, with a log line; a missing
// FHUpdater is shown and ends the program; an FHUpdater that will not start
// is logged and the program goes on.
#pragma once

#include "app/twait.h"
#include "common/version.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>

class QCheckBox;
class QLabel;
class QPushButton;
class QWidget;

namespace qp
{

class ActivityLog;

namespace uptext
{
inline constexpr const char *Product = qp::version::Product;
inline constexpr const char *ProgramFile = "Quillpost";
inline constexpr const char *UpdaterFile = "FHUpdater";
inline constexpr const char *ServicePath = "/cgi-bin/db.cgi";
inline constexpr const char *ServiceQuery = "db=programs&uid=default&view_records=1&ID=*";
inline constexpr const char *Connecting = "Connecting to Fernhollow's Update service";
inline constexpr const char *Connected = "Connected. Checking for updates.";
inline constexpr const char *Caption = "Update/Patch available";
inline constexpr const char *PatchText = "There is a new patch for Quillpost available.";
inline constexpr const char *VersionText = "There is a new version of Quillpost available.";
inline constexpr const char *DownloadNow = "Download it now?";
inline constexpr const char *DontAsk = "Don't ask again";
inline constexpr const char *Yes = "Yes";
inline constexpr const char *No = "No";
inline constexpr const char *Unsupported =
    "WARNING: This version of Quillpost DADU is no longer supported.\r\nDownload the latest version now?";
inline constexpr const char *DontAskWarning =
    "Warning, by enabling this feature,\n\rQuillpost will never again ask if you wish to download "
    "updates.\n\rAre you sure?";
inline constexpr const char *UpdaterMissing =
    "Error: FHUpdater does not exist in the same directory as Quillpost.\r\nQuillpost terminating.";
inline constexpr const char *StartFailed = "ERROR: Starting Patcher";
// Followed by the address from QPServices.cfg.
inline constexpr const char *NotHttps =
    "ERROR: No update check: the update service must be an https: address, not ";
} // namespace uptext

enum class UpdateOffer { Patch, NewVersion };

// The offer window: caption "Update/Patch available", the offer's text,
// "Download it now?", "Yes" and "No", and the offer's "Don't ask again" box
// (`Dontaskupdate` for a patch, `dontaskpatch` for a new version). Both boxes
// are loaded from "UpCheck" when it is made and written when it closes.
class Tupcheckform : public QDialog
{
    Q_OBJECT
public:
    // exec() results: Accepted ("Yes"), Rejected (closed otherwise, which also
    // accepts) and Declined ("No").
    static constexpr int Declined = 2;

    Tupcheckform(UpdateOffer offer, const QString &programDir, QWidget *parent = nullptr);

    UpdateOffer offer() const { return m_offer; }
    // The box this offer shows.
    QCheckBox *dontAskBox() const;
    // True when the shown box is ticked (then no offer is made).
    bool dontAsk() const;
    // Empty when "UpCheck" was written at the last close.
    QString saveError() const { return m_saveError; }

    QLabel *Label1 = nullptr;
    QLabel *Label2 = nullptr;
    QCheckBox *Dontaskupdate = nullptr;
    QCheckBox *dontaskpatch = nullptr;
    QPushButton *yesbutton = nullptr;
    QPushButton *nobutton = nullptr;

    void done(int r) override;

private:
    void dontAskClick(QCheckBox *box, bool checked);

    UpdateOffer m_offer;
    QString m_programDir;
    QString m_saveError;
};

struct UpdateCheckResult {
    bool terminate = false; // the terminate flag: start-up ends the program
};

struct UpdateCheckOptions {
    QString programDir;
    QString programPath;    // the running program file
    QString runningVersion; // empty: the file's version stamp, else this build's
    QString programDigest;  // empty: the digest of programPath
    QString serviceAddress; // empty: UpdateService.Text of the services file
    // The splash window: a progress step (text, bar advanced) and the status line alone.
    std::function<void(const QString &)> progressStep;
    std::function<void(const QString &)> statusText;
    ActivityLog *log = nullptr;
    QWidget *parent = nullptr;
    // Starts a program without waiting; false when it cannot be started.
    // Default: QProcess::startDetached with the argument list (never a shell).
    std::function<bool(const QString &program, const QStringList &arguments, const QString &workingDir)>
        startProgram;
    // Shows the offer window modally and returns its result. Default: exec().
    std::function<int(Tupcheckform &)> showOffer;
    // Test seam: the running watchdog of the request.
    std::function<void(TWait &)> watchdogStarted;
};

class UpdateCheck
{
public:
    explicit UpdateCheck(UpdateCheckOptions options);

    // The whole check: request under the watchdog, then examine().
    UpdateCheckResult run();
    // Steps 2 and 3 on answer lines already split.
    UpdateCheckResult examine(const QStringList &lines);
    // One offer; true when it set the terminate flag.
    bool makeOffer(UpdateOffer offer, const QString &downloadAddress);

    QUrl requestUrl() const;
    QString runningVersion() const { return m_version; }
    QString programDigest() const { return m_digest; }

private:
    void log(const QString &message);

    UpdateCheckOptions m_o;
    QString m_version;
    QString m_digest;
};

// What start-up calls (step 13, when a connection is present). progressStep
// shows a text on the splash and advances its bar; statusText only sets the
// status line (the watchdog's retry texts). log may be null.
UpdateCheckResult runStartupUpdateCheck(const QString &programDir, const QString &programPath,
                                        std::function<void(const QString &)> progressStep,
                                        std::function<void(const QString &)> statusText, ActivityLog *log,
                                        QWidget *parent);

} // namespace qp
