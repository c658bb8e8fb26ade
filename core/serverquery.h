// The server modes that ask the copy already running from the program
// directory, over the single-instance rule's local socket (one request line,
// the answer read until the copy closes the connection; only a peer of the
// same user is trusted):
//  - /STATUS: "STATUS"; prints when the last check ran and its result, the
//    last error, the next check and the next broadcast. Exit 0 when a copy
//    runs and answered, 3 when none runs, 1 when one runs but gave no answer.
//  - /CHECKNOW beside a running copy: "CHECKNOW"; the running copy checks
//    the mail at once and sends back its exit status and the check's log
//    entries, which are written to standard error as a /CHECKNOW of its own
//    would; the exit status is the running copy's (2 when it cannot be asked).
//
// What the running copy answers is shown without control characters, so a
// process posing as it cannot drive the terminal.
#pragma once

#include <QByteArray>
#include <QString>

namespace qp
{

// Exit status of /STATUS when no copy runs from the directory.
constexpr int StatusNotRunning = 3;
// How long a later /CHECKNOW waits for the running copy's check.
constexpr int RemoteCheckTimeoutMs = 30 * 60 * 1000;

int runStatus(const QString &programDir);
int askRunningCopyToCheck(const QString &programDir);

// Whether the lock file of programDir is held by a live process.
bool runningCopyHoldsLock(const QString &programDir);

// text without control characters (line ends kept), as UTF-8.
QByteArray printableText(const QByteArray &text);

} // namespace qp
