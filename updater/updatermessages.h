// Every text FHUpdater shows, in one place. Texts that end the updater carry
// their own "Patcher terminating." line; the few that take a value are built
// by the functions below so the wording stays in this file.
#pragma once

#include <QString>

namespace qp::updatertext
{

// Holds the updater's wording as shared constants and small functions that join fixed phrases with
// a program, file, address or status value. The functions keep no state, check nothing and return
// a new string, so the caller must pass values fit to be shown. Values are joined with +, not
// filled into placeholders, so a % in a file name comes out unchanged. Lines are parted by "\r\n",
// which the updater's window turns into "\n" before showing them; a new text should use the same
// form.
inline const QString Caption = QStringLiteral("FHUpdater 1.0");
inline const QString UserAgent = QStringLiteral("FHUpdater 1.0");
// Caption and UserAgent spell out the same number and are not built from this constant, so a new
// version number has to be changed in all three.
inline const QString OwnVersion = QStringLiteral("1.0");
inline const QString Title = QStringLiteral("Updating");
inline const QString ErrorLabel = QStringLiteral("ERROR!");

// The window's status label is created with this text, so it stays visible through the start delay
// until the first status or error replaces it.
inline const QString Initializing = QStringLiteral("Initializing");
inline const QString DownloadingUpdate = QStringLiteral("Downloading update.");
inline const QString CheckingForUpdates = QStringLiteral("Checking for updates.");
inline const QString BeginningUpdate = QStringLiteral("Beginning update...");
inline const QString Success = QStringLiteral("Patch Successfully Completed.\r\nPatcher terminating.");

inline const QString NotCalledByHost =
    QStringLiteral("Error: This patcher must be called by the host program.\r\nPatcher terminating.");
inline const QString NoConnection =
    QStringLiteral("Error: Internet connection unavailable!\r\nPatcher terminating.");
inline const QString QueryFailed =
    QStringLiteral("There was an error checking for updates for this version.\r\nPatcher Terminating.");
// A fixed text that gives no cause; proxyError() opens with the same words and adds a message.
inline const QString SocketError = QStringLiteral("Unknown Windows Socket error\r\nPatcher terminating.");

inline QString notInDirectory(const QString &program)
{
    // The name goes in as given: "host.exe" gives "Error: host.exe is not in the same directory as
    // this patcher."
    return QStringLiteral("Error: ") + program +
           QStringLiteral(" is not in the same directory as this patcher.\r\nPatcher terminating.");
}
inline QString notLocated(const QString &site)
{
    // The address is followed by a line break and no full stop, so nothing sticks to it when it is
    // copied.
    return QStringLiteral("Error: There was an error locating updates for this version.\r\nPlease download "
                          "the latest version from ") +
           site + QStringLiteral("\r\nPatcher terminating.");
}
inline QString patcherOutdated(const QString &site)
{
    return QStringLiteral("Error: This patcher is outdated.\r\nPlease download the latest update from ") +
           site + QStringLiteral("\r\nPatcher terminating.");
}
// The reason must bring its own leading space and full stop, because it is joined straight to the
// product. Product "Host 2" with NoLongerSupported gives "Error: This version of Host 2 is no
// longer supported.", then the download advice.
inline QString versionRefused(const QString &product, const QString &why, const QString &site)
{
    return QStringLiteral("Error: This version of ") + product + why +
           QStringLiteral("\r\nPlease download the latest version from ") + site +
           QStringLiteral("\r\nPatcher terminating.");
}
// A sentence ending for the second argument of versionRefused(), not a message by itself; without
// the leading space the product name and "is" would run together.
inline const QString NoLongerSupported = QStringLiteral(" is no longer supported.");
inline const QString CannotBePatched = QStringLiteral(" cannot be patched.");
inline QString fileInUse(const QString &file, const QString &site)
{
    return QStringLiteral("Error: File ") + file +
           QStringLiteral(" is in use.  Unable to patch.\r\nPlease download the latest update from ") + site +
           QStringLiteral("\r\nPatcher terminating.");
}
inline QString retrieving(const QString &what)
{
    return QStringLiteral("Retrieving ") + what;
}
inline QString downloading(const QString &document)
{
    return QStringLiteral("Downloading: ") + document;
}
inline QString extracting(const QString &archive)
{
    return QStringLiteral("Extracting ") + archive;
}
inline QString retrievalFailed(int status, const QString &reason)
{
    // Status 404 with reason "Not Found" ends in "= 404 ReasonPhrase = Not Found". It is a single
    // line without the "Patcher terminating." ending that redirected() has.
    return QStringLiteral("Retrieval Failed!  StatusCode   = ") + QString::number(status) +
           QStringLiteral(" ReasonPhrase = ") + reason;
}
inline QString redirected(const QString &site)
{
    return QStringLiteral("Retrieval Failed! \r\nPlease download the latest update from ") + site +
           QStringLiteral("\r\nPatcher terminating.");
}
inline QString cannotOpenFile(const QString &reason)
{
    return QStringLiteral("Error opening file: ") + reason + QStringLiteral("\r\nPatcher terminating.");
}
inline QString requestError(int code)
{
    // The code is written in plain decimal without group separators, whatever the locale: 12029
    // stays "12029", and a negative code keeps its minus sign.
    return QStringLiteral("HTTP Request Error = ") + QString::number(code) +
           QStringLiteral("\r\nPatcher terminating.");
}
inline QString proxyError(const QString &message)
{
    return QStringLiteral("Unknown Windows Socket error = ") + message +
           QStringLiteral("\r\nPatcher terminating.");
}

// Our own wording for the integrity refusals: the file is named, nothing that
// failed is started, and the way out is the same as for the other refusals.
inline QString integrityFailed(const QString &file, const QString &site)
{
    return QStringLiteral("Error: ") + file +
           QStringLiteral(
               " failed its integrity check.  Unable to patch.\r\nPlease download the latest update from ") +
           site + QStringLiteral("\r\nPatcher terminating.");
}
inline QString signatureFailed(const QString &file, const QString &site)
{
    return QStringLiteral("Error: ") + file +
           QStringLiteral(
               " does not carry a valid vendor signature.\r\nPlease download the latest version from ") +
           site + QStringLiteral("\r\nPatcher terminating.");
}
// Only https: reaches the update service and the downloads: what they answer
// decides what is fetched and run.
inline QString insecureService(const QString &address, const QString &site)
{
    return QStringLiteral("Error: The update service ") + address +
           QStringLiteral(" is not an https: address.\r\nPlease download the latest update from ") + site +
           QStringLiteral("\r\nPatcher terminating.");
}
inline QString insecureDownload(const QString &address, const QString &site)
{
    // Names the download's own address and adds "Unable to patch.", which sets it apart from
    // insecureService(), where the service address is refused.
    return QStringLiteral("Error: ") + address +
           QStringLiteral(" is not an https: address.  Unable to patch.\r\nPlease download the latest update "
                          "from ") +
           site + QStringLiteral("\r\nPatcher terminating.");
}
inline QString extractionFailed(const QString &archive, const QString &reason)
{
    // Archive and reason share the first line, as in "Error extracting a.zip: disk full"; no
    // download address is offered here.
    return QStringLiteral("Error extracting ") + archive + QStringLiteral(": ") + reason +
           QStringLiteral("\r\nPatcher terminating.");
}
inline QString invalidFileName(const QString &file, const QString &site)
{
    // The quotes make an empty name, or one with blanks at its ends, visible in the message.
    return QStringLiteral("Error: File \"") + file +
           QStringLiteral(
               "\" is not a valid file name.  Unable to patch.\r\nPlease download the latest update from ") +
           site + QStringLiteral("\r\nPatcher terminating.");
}

} // namespace qp::updatertext
