// What the speed programs in bench/ share: the private mail stack's addresses
// (read from <dir>/stack.env as tests/mailstack/mailstack.sh writes it), a
// throwaway program directory with a fresh copy of the database, an engine
// wired to the stack, mail dropped straight into a Maildir, the wait for
// Postfix's queue to empty, and the figures (wall time, peak memory).
//
// Fails loudly: anything a benchmark cannot run without (no stack, no
// database copy, a Maildir it cannot write) throws BenchError, which main()
// turns into one line on stderr and a non-zero exit.
#pragma once

#include "common/clock.h"
#include "engine/mailengine.h"
#include "engine/smtpclient.h"
#include "store/activitylog.h"
#include "store/dmunit.h"
#include "store/ignorelist.h"
#include "store/settings.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QTemporaryDir>
#include <memory>
#include <stdexcept>

namespace qpbench
{

class BenchError : public std::runtime_error
{
public:
    explicit BenchError(const QString &m) : std::runtime_error(m.toStdString()) {}
};

struct Stack {
    QString dir;  // the folder given to mailstack.sh start
    QString host; // 127.0.0.1
    quint16 smtpPort = 0;
    quint16 pop3Port = 0;
    QString caFile;
    QString mailRoot; // <mailRoot>/<domain>/<local>/Maildir
    QString domain;
    QString password; // every <local>@<domain> logs in with it

    // Reads <dir>/stack.env; throws BenchError when the stack is not there.
    static Stack load(const QString &dir);
    QString address(const QString &local) const { return local + QLatin1Char('@') + domain; }
    QString maildir(const QString &address) const;
    QList<QSslCertificate> caCertificates() const;

    // Writes each message into the address's Maildir (tmp/ then new/, as a
    // delivery does), owned by the account the stack's Dovecot runs as.
    void dropIntoMaildir(const QString &address, const QList<QByteArray> &messages) const;
    // Messages now in new/ and cur/.
    int messageCount(const QString &address) const;
    // Messages waiting in Postfix's queue (maildrop, incoming, active, deferred).
    int queuedCount() const;
    // Polls until the queue is empty or timeoutMs passed; returns what is left.
    int waitForEmptyQueue(int timeoutMs) const;
    // Waits for the queue to empty and reports how long it took as label,
    // with a warning line when messages are still queued.
    void reportQueueDrain(const QString &label, const QString &unit, int timeoutMs) const;
    // The bare SMTP client's settings for sending as this address (AUTH LOGIN).
    qp::SmtpConfig smtpAs(const QString &address) const;
};

// Command line: [STACK_DIR] [SIZE]. The folder defaults to $QP_MAILSTACK_DIR;
// a lone number is the size.
struct Arguments {
    QString stackDir;
    int size = 0;
};
Arguments parseArguments(int argc, char **argv, int defaultSize);

// Peak resident memory of this process so far, in MiB (getrusage ru_maxrss).
double peakRssMiB();
// Starts the kernel's high-water mark again (/proc/self/clear_refs), so the
// peak of a later phase can be told apart; false when the kernel refuses.
bool resetPeakRss();
// The high-water mark since the last reset (VmHWM), in MiB; 0 when unknown.
double peakRssSinceResetMiB();
double perSecond(qint64 count, qint64 elapsedMs);
// Disk syncs (fsync and fdatasync calls) of this process so far: SQLite's,
// the activity log's journal, the broadcast record's, QSaveFile's. The bench
// programs define both calls themselves (counting, then passing on to the C
// library) and export them, so the SQLite driver loaded later calls them too.
qint64 syncCount();
// True when QP_BENCH_NOSYNC=1 is set: the syncs are still counted but not
// made, to show how much of a figure is the disk's syncs (for measuring only:
// a crash in such a run may lose what was reported).
bool syncsSkipped();

// For the programs that time the real Quillpost (bench_start, bench_startup):
// a local port nothing listens on (taken and given back at once);
quint16 closedLocalPort();
// lines log lines of this month, newest first, in the shapes a check writes
// ("qpl.log" of a busy month);
QByteArray monthOfLog(int lines);
// dir with copies of the built Quillpost and Quillpost.db (beside this
// program) and log as its "qpl.log"; throws BenchError when one is missing.
void prepareProgramDir(const QString &dir, const QByteArray &log);

// A program directory in /tmp with a copy of the Quillpost.db the build made
// beside this executable, and the engine's collaborators opened on it,
// configured for the stack (plain POP3 and SMTP, AUTH LOGIN as the list).
class EngineRig
{
public:
    EngineRig(const Stack &stack, const QString &listAddress, qp::Clock &clock);
    ~EngineRig();
    QString path() const { return m_dir.path(); }
    QString file(const QString &name) const { return m_dir.filePath(name); }
    void writeFile(const QString &name, const QByteArray &bytes) const;

    qp::Tdm &dm() { return *m_dm; }
    qp::Settings &settings() { return *m_settings; }
    qp::ActivityLog &log() { return *m_log; }
    qp::MailEngine &engine() { return *m_engine; }

private:
    QTemporaryDir m_dir;
    qp::WindowHooks m_window;
    std::unique_ptr<qp::Tdm> m_dm;
    std::unique_ptr<qp::Settings> m_settings;
    std::unique_ptr<qp::ActivityLog> m_log;
    std::unique_ptr<qp::IgnoreList> m_ignore;
    std::unique_ptr<qp::MailEngine> m_engine;
};

// A benchmark program's main: the application object, then body; a failure
// ends with "<name>: <why>" and status 1.
int runBenchmark(int argc, char **argv, const char *name, int (*body)(int, char **));

// One line of figures: "<label>  <value> <unit>".
void report(const QString &label, double value, const QString &unit, int decimals = 1);
void note(const QString &text);

} // namespace qpbench
