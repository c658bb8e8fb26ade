// writeFileAtomically: the one way the program replaces a file whole (the
// activity log, QP.CFG, the ignore list, the window placement, the broadcast
// record). A new file is made 0600 whatever the umask; a replaced one keeps
// its mode. The bytes go to a temporary file beside the target; every write,
// the flush to disk and the close are checked; only then is the temporary
// file renamed over the target and the directory synced.
//
// Failures: any failed step (a full disk, a read-only directory, a file size
// limit) removes the temporary file, leaves the old file exactly as it was
// and returns a failure with the failed step and the system's reason ("write
// failed: No space left on device"); callers name the file. Never throws.
#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace qp
{

Result<> writeFileAtomically(const QString &fileName, const QByteArray &bytes);

// The same for content written in pieces (a head and a tail), without
// joining them in memory first.
Result<> writeFileAtomically(const QString &fileName, const QByteArray &first, const QByteArray &second);

// The same with the rest made a piece at a time (a long file copied behind a
// new head): pieces() gives the next piece, an empty one at the end, or a
// failure (the reason as the caller words it), which fails the whole.
Result<> writeFileAtomically(const QString &fileName, const QByteArray &first,
                             const std::function<Result<QByteArray>()> &pieces);

} // namespace qp
