// Finisher: the work of FHpud. FHUpdater cannot replace its own file, so it
// ends and starts FHpud with the name of its new archive and the name of the
// main program; FHpud extracts the archive over the old files and starts the
// main program again.
//
// Every failure is silent (no one is there to read a message): a wrong
// argument count, a missing, damaged or refused archive, or a file that cannot
// be replaced just means that nothing is started. Files replaced before such a
// failure stay replaced; the archive is never deleted.
#pragma once

#include <QString>
#include <QStringList>

namespace qp
{

class Finisher
{
public:
    // How long a replacement waits for the updater's file to stop being
    // executed (it is still closing when it starts us) before it goes ahead
    // by rename, which leaves the running copy undisturbed.
    static constexpr int BusyWaitMs = 10000;

    // programDir: the directory of FHpud, which is also where it extracts to
    // and where the program to start lives.
    explicit Finisher(QString programDir);

    // The work on creation: with exactly two arguments (archive name relative
    // to the program directory, program file name) extracts the archive and,
    // when that succeeds, prepares the start. Returns whether it is prepared.
    bool prepare(const QStringList &arguments);

    // Starts the prepared program without arguments and without waiting.
    bool startPrepared() const;

    bool prepared() const { return !m_program.isEmpty(); }
    // Why nothing was prepared or started; for tests and debugging only.
    QString lastError() const { return m_lastError; }

private:
    QString m_programDir;
    QString m_program;
    mutable QString m_lastError;
};

} // namespace qp
