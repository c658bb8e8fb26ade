// Checks a detached signature (SHA-256, RSA or EC) over a file against the
// vendor's public key in PEM form. Nothing downloaded (a patch's archive, the
// updater's own, a full version) is used unless this says yes.
#pragma once

#include "common/result.h"

#include <QByteArray>
#include <QString>

namespace qp
{

// The vendor key named by VendorPublicKey.Text: PEM text as it is, otherwise a
// file name relative to the program directory. Empty when it cannot be read.
QByteArray loadVendorPublicKey(const QString &setting, const QString &programDir);

// Succeeds only when the signature over the file's bytes verifies with the
// key; the failure says what failed otherwise.
Result<> verifyDetachedSignature(const QString &fileName, const QByteArray &signature,
                                 const QByteArray &publicKeyPem);

} // namespace qp
