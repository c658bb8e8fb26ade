// Where "now" comes from. Everything that reads the time takes a Clock so tests
// can move time without sleeping (their FakeClock is in tests/support).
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

} // namespace qp
