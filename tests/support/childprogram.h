// A copy of the program run as a child process by the tests that need the
// real thing (signals, kills, exit statuses), and what it wrote to standard
// error. The destructor kills a copy still running.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <csignal>
#include <sys/types.h>

namespace qptest
{

class ChildProgram
{
public:
    ChildProgram(const QString &program, const QStringList &args, const QProcessEnvironment &env = {})
    {
        if (!env.isEmpty())
            m_p.setProcessEnvironment(env);
        m_p.setWorkingDirectory(QFileInfo(program).absolutePath());
        m_p.start(program, args);
        m_p.waitForStarted();
    }
    ~ChildProgram()
    {
        if (m_p.state() != QProcess::NotRunning) {
            m_p.kill();
            m_p.waitForFinished(5000);
        }
    }
    // Waits until standard error holds text `count` times; false at the limit
    // or when the program ended first.
    bool waitFor(const QByteArray &text, int timeoutMs, int count = 1)
    {
        QElapsedTimer t;
        t.start();
        while (m_err.count(text) < count && t.elapsed() < timeoutMs) {
            if (m_p.state() == QProcess::NotRunning) {
                m_err += m_p.readAllStandardError();
                break;
            }
            m_p.waitForReadyRead(50);
            m_err += m_p.readAllStandardError();
        }
        return m_err.count(text) >= count;
    }
    // SIGTERM, then how long it took to end (-1: not within the limit).
    qint64 terminate(int limitMs = 5000)
    {
        QElapsedTimer t;
        t.start();
        ::kill(pid_t(m_p.processId()), SIGTERM);
        if (!m_p.waitForFinished(limitMs))
            return -1;
        m_err += m_p.readAllStandardError();
        return t.elapsed();
    }
    void kill()
    {
        m_p.kill();
        m_p.waitForFinished(5000);
    }
    bool finish(int timeoutMs)
    {
        const bool done = m_p.waitForFinished(timeoutMs);
        m_err += m_p.readAllStandardError();
        return done;
    }
    int exitCode() const { return m_p.exitStatus() == QProcess::NormalExit ? m_p.exitCode() : -1; }
    bool running() const { return m_p.state() != QProcess::NotRunning; }
    QByteArray err() const { return m_err; }

private:
    QProcess m_p;
    QByteArray m_err;
};

} // namespace qptest
