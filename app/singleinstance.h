// One running copy per program directory. The first copy listens on a local
// socket named from its program path; a later copy from the same path tells it
// to come to the front and ends. A copy from another folder is another instance.
#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <functional>

namespace qp {

class SingleInstance
{
public:
    explicit SingleInstance(const QString &programPath);
    ~SingleInstance();
    // True: this is the first copy (and now owns the name). False: another
    // copy runs from the same path and has been asked to raise itself.
    bool claim();
    // Called in the first copy when a later copy asks it to come forward.
    void setRaiseHandler(std::function<void()> handler) { m_raise = std::move(handler); }
    static QString serverName(const QString &programPath);

private:
    QString m_name;
    QLocalServer m_server;
    std::function<void()> m_raise;
};

} // namespace qp
