// Small text and file helpers shared by Quillpost and FHUpdater.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace qp
{

// A web answer cut into lines at CR, LF or CR LF; no empty line after a final break.
QStringList answerLines(const QString &text);

// MD5 of every byte of the file as 32 lower-case hex digits; an unreadable
// file gives the digest of no data.
QString fileDigest(const QString &fileName);

// The version our build stamps into each of its programs (the project version, e.g. "2.1.9.0"), read from
// the file itself; empty when the file carries no stamp or cannot be read.
QString fileVersionText(const QString &fileName);

// The version of the running build.
QString programVersion();

// Upper-cases ASCII letters only, as every case-blind comparison here does.
QString asciiUpper(const QString &s);

} // namespace qp
