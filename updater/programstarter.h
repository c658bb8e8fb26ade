// How the updater starts other programs: the files of the run list (waiting
// for each) and, at the end, the main program or FHpud (without waiting).
// Behind an interface so the updater's rules can be tested without starting
// anything; the real one uses QProcess with an argument list, never a shell.
#pragma once

#include <QString>
#include <QStringList>

namespace qp
{

class ProgramStarter
{
public:
    virtual ~ProgramStarter() = default;
    // Starts the program in dir without waiting; false when it cannot start.
    virtual bool startDetached(const QString &program, const QStringList &arguments, const QString &dir) = 0;
    // Starts the program in dir and waits for it to end while events keep
    // being handled; false when it cannot start.
    virtual bool runAndWait(const QString &program, const QString &dir) = 0;
};

class ProcessStarter : public ProgramStarter
{
public:
    bool startDetached(const QString &program, const QStringList &arguments, const QString &dir) override;
    bool runAndWait(const QString &program, const QString &dir) override;
};

} // namespace qp
