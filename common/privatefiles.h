// What keeps the program's files and memory to the user who runs it. Every
// program (Quillpost in each mode, FHUpdater, FHpud) calls keepPrivate()
// first thing in main(): from then on every file it creates is readable by
// the user only (umask 077; the few creators that set a mode themselves ask
// for 0600 too), and a crash writes no core file (RLIMIT_CORE 0, and the
// process is not dumpable, so no core and no ptrace by other processes of
// the user), since a core would hold the settings, the members and, during a
// login, a password. tightenPrivateFiles() is the start-up's sweep over the
// files a program directory already holds.
//
// Fails: keepPrivate() cannot fail in a way the program could act on (the
// calls only lower limits); tightenPrivateFiles() reports the files it could
// not change beside those it changed, and never throws.
#pragma once

#include <QString>
#include <QStringList>

namespace qp
{

void keepPrivate();

// The names (patterns, matched without case) of the files a program
// directory holds that are the program's own data: settings, database and
// its journals, log and archive, traces, broadcast record, lock file.
const QStringList &privateFilePatterns();

struct TightenResult {
    QStringList tightened; // file names whose group/other bits were removed
    QStringList failed;    // file names that could not be changed, with why
};
// Removes every group and other permission bit from the program's own files
// in dir (not from anything else there, the program and its help included).
TightenResult tightenPrivateFiles(const QString &dir);

} // namespace qp
