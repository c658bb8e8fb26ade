// One running copy per program directory. The first copy takes an exclusive
// lock file ("Quillpost.lck") in the program directory before anything else;
// the lock is the only thing that decides, so copies started at the same
// moment cannot both run. A lock left by a copy that died (its process is
// gone) is stale and taken over. The lock holder also listens on a local
// socket named from the directory, so that a later windowed copy can ask it
// to come to the front and /STATS can ask it for the figures it keeps in the
// database it holds to itself, /STATUS for its state and a later /CHECKNOW
// to check the mail now. One request line per connection.
//
// Fails: a lock file that cannot be created (directory not writable) is a
// failed claim with the reason; the caller ends the program.
#pragma once

#include "common/result.h"

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

namespace qp
{

class SingleInstance
{
public:
    enum class Claim { First, Running };

    explicit SingleInstance(const QString &programPath);
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // First: this copy holds the lock (until destroyed). Running: another
    // copy holds it. A failure: the lock could not be taken, and why.
    Result<Claim> claim();
    // After First: the lock file was there already, left by a copy that is
    // gone (it did not end cleanly).
    bool staleLockFound() const { return m_staleLock; }
    // In a copy that found another running: ask it to come to the front.
    // False when it could not be reached.
    bool askToRaise();
    // Called in the first copy when a later copy asks it to come forward.
    void setRaiseHandler(std::function<void()> handler) { m_raise = std::move(handler); }
    // Called in the first copy for a request line starting "STATS"; its
    // return value is written back and the connection closed.
    void setStatsHandler(std::function<QByteArray(const QByteArray &)> handler)
    {
        m_stats = std::move(handler);
    }
    // Called in the first copy for "STATUS" (/STATUS) and "CHECKNOW" (a later
    // /CHECKNOW); the return value is written back and the connection closed.
    // The check runs from the event loop, after the request was read; a copy
    // without the handler answers "ERROR" and why.
    void setStatusHandler(std::function<QByteArray()> handler) { m_status = std::move(handler); }
    void setCheckHandler(std::function<QByteArray()> handler) { m_check = std::move(handler); }
    // From any process: sends request (one line) to the copy running from
    // programDir and reads its answer until it closes the connection. False
    // when no copy could be reached or it did not answer within timeoutMs.
    static bool ask(const QString &programDir, const QByteArray &request, QByteArray *answer,
                    int timeoutMs = 10000);

    // After First: why this copy does not listen on its socket (empty when it
    // does); socketTaken() when another process holds the name.
    QString listenProblem() const { return m_listenProblem; }
    bool socketTaken() const { return m_socketTaken; }
    // Like ask(), with the reason when no answer was trusted.
    static bool ask(const QString &programDir, const QByteArray &request, QByteArray *answer, QString *why,
                    int timeoutMs = 10000);

    // The socket's full path, or empty with *why when there is no private
    // directory for it.
    static QString serverName(const QString &programDir, QString *why = nullptr);
    // The directory the socket lives in (see above), made when missing;
    // empty with *why when it is not private to the user.
    static QString socketDir(QString *why);
    // Whether the process at the other end of the connected local socket fd
    // runs as user; false when the system does not say.
    static bool peerIsUser(qintptr fd, uint user);
    // The user this process runs as (the effective one).
    static uint currentUser();
    static QString lockFileName(const QString &programDir);
    static constexpr const char *LockFileName = "Quillpost.lck";

private:
    void listen();
    static bool trustedPeer(qintptr fd, QString *why);

    QString m_dir;
    QString m_nameProblem; // before m_name, which the constructor fills with it
    QString m_name;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    std::function<void()> m_raise;
    std::function<QByteArray(const QByteArray &)> m_stats;
    std::function<QByteArray()> m_status;
    std::function<QByteArray()> m_check;
    bool m_staleLock = false;
    bool m_socketTaken = false;
    QString m_listenProblem;
};

} // namespace qp
