// Where "now" comes from. Everything that reads the time takes a Clock so tests
// can move time without sleeping.
#pragma once

#include <QDateTime>

namespace qp
{

class Clock
{
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    static SystemClock &instance()
    {
        static SystemClock c;
        return c;
    }
};

// A clock that stands still until a test moves it.
class FakeClock : public Clock
{
public:
    explicit FakeClock(QDateTime t = QDateTime::currentDateTime()) : m_now(std::move(t)) {}
    QDateTime now() const override { return m_now; }
    void set(const QDateTime &t) { m_now = t; }
    void advanceMs(qint64 ms) { m_now = m_now.addMSecs(ms); }

private:
    QDateTime m_now;
};

} // namespace qp
